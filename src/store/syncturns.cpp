/*
 * Moves conversation turns between the local store and the sync server in both directions. Coming
 * in, importTurns sorts the reported changes against the local rows, fetches the turns not held
 * here and applies the result as one step. Going out, startTurnExport resets the counters and
 * pushTurns sends batch after batch: takeTurnResults records the answers, settleTurnConflicts
 * deals with conflicts, and both lead back to pushTurns until an empty batch hands over to
 * finishExport. Since a turn never changes, a conflict concerns only its revision or its removal,
 * not its text. Store errors and failed requests go to fail(), and the chain stops there.
 */
#include "store/syncrun.h"

#include "app/log.h"
#include "store/sqlitestore.h"

#include <QJsonDocument>

using namespace syncdetail;

namespace {

// "turn:<book>:<turn>" -> the turn's id.
QUuid turnIdOf(const QString &documentId)
{
    // Section 2 of "turn:B:T" is T (0 is "turn", 1 is the book). An id with fewer parts gives a
    // null QUuid.
    return QUuid::fromString(documentId.section(QLatin1Char(':'), 2, 2));
}

// The first live document of each id in a _bulk_get answer.
QHash<QString, QJsonObject> liveDocuments(const QJsonArray &results)
{
    QHash<QString, QJsonObject> live;
    for (const QJsonValue &result : results) {
        const QJsonObject object = result.toObject();
        const QString id = object.value(QStringLiteral("id")).toString();
        for (const QJsonValue &doc : object.value(QStringLiteral("docs")).toArray()) {
            // An entry without an "ok" object, such as an error, reads as an empty object and is
            // passed over.
            const QJsonObject ok = doc.toObject().value(QStringLiteral("ok")).toObject();
            if (!ok.isEmpty() && !ok.value(QStringLiteral("_deleted")).toBool() && !live.contains(id))
                live.insert(id, ok);
        }
    }
    return live;
}

} // namespace

// Sorts each change into the step: a removal, an unknown turn to fetch, an echo of a known
// revision, or a new revision for a turn held here. `next` runs only once the step is stored, so
// after a failure the caller's continuation is not called.
void SyncEngine::Run::importTurns(const QList<Change> &changes, std::function<void()> next)
{
    QList<QUuid> ids;
    for (const Change &change : changes)
        ids.append(turnIdOf(change.id));
    QHash<QUuid, SyncTurn> local;
    if (auto error = m_store->conversations().syncTurnsWithIds(ids, local)) {
        fail(storeError(*error));
        return;
    }
    Conversations::SyncStep step;
    QJsonArray wanted;
    QList<Change> fetched;
    for (const Change &change : changes) {
        const QUuid id = turnIdOf(change.id);
        const auto here = local.constFind(id);
        const bool known = here != local.constEnd();
        if (change.deleted) {
            m_readOthers = true;
            if (known)
                step.gone.append(id);
            continue;
        }
        const QString revision = change.revisions.value(0);
        if (!known) {
            m_readOthers = true;
            wanted.append(QJsonObject{{QStringLiteral("id"), change.id}});
            fetched.append(change);
            continue;
        }
        // The revision stored here is the one reported, so there is nothing to write; such a
        // change is counted and doesn't set m_readOthers.
        if (here->revision == revision) {
            ++m_ownEchoes;
            continue;
        }
        m_readOthers = true;
        // A local removal is kept and moved onto the new revision: a row removed here at 1-a that
        // meets 2-b is sent as a removal on top of 2-b.
        if (here->deleted)
            step.rebase.append({id, revision}); // the removal goes out on it
        else
            step.pushed.append({id, here->pending, revision}); // the same turn, already there
    }
    // Puts removals, revisions and fetched turns into one applySync call. m_imported counts
    // arrivals and removals but not adopted revisions: 3 arrived and 1 gone add 4.
    auto write = [this, step, next](const QList<SyncTurn> &arrived) mutable {
        step.arrived = arrived;
        if (auto error = m_store->conversations().applySync(step)) {
            fail(storeError(*error));
            return;
        }
        m_imported += int(arrived.size() + step.gone.size());
        next();
    };
    if (wanted.isEmpty()) {
        write({});
        return;
    }
    m_client->post(
        QStringLiteral("_bulk_get"), QJsonDocument(QJsonObject{{QStringLiteral("docs"), wanted}}),
        [this, write](const CouchClient::Reply &reply) mutable {
            if (!reply.ok()) {
                fail(*reply.error);
                return;
            }
            const QJsonValue results = reply.json.object().value(QStringLiteral("results"));
            // Without this test a malformed answer would pass for one with no live turns, and the
            // run would go on without them.
            if (!results.isArray()) {
                fail(decodingError());
                return;
            }
            QList<SyncTurn> arrived;
            const QHash<QString, QJsonObject> live = liveDocuments(results.toArray());
            for (auto it = live.cbegin(); it != live.cend(); ++it) {
                auto turn = TurnDocument::toTurn(*it);
                if (auto *reason = std::get_if<QString>(&turn)) {
                    qCWarning(
                        lcSync, "%s",
                        qUtf8Printable(QStringLiteral("Skipped sync record %1: %2").arg(it.key(), *reason)));
                    continue;
                }
                arrived.append(
                    {std::get<Turn>(turn), it->value(QStringLiteral("_rev")).toString(), false, 0});
            }
            write(arrived);
        });
}

void SyncEngine::Run::startTurnExport()
{
    m_turnCursor = 0;
    m_turnPass = 1;
    m_turnsRebased = false;
    m_turnsExported = 0;
    pushTurns();
}

void SyncEngine::Run::pushTurns()
{
    QList<QPair<qint64, SyncTurn>> batch;
    if (auto error =
            m_store->conversations().pendingTurns(m_turnCursor, m_engine->m_options.pushBatch, batch)) {
        fail(storeError(*error));
        return;
    }
    if (batch.isEmpty()) {
        // Removals that met a newer revision go again on top of it.
        if (m_turnsRebased && m_turnPass < 3) {
            // m_turnPass runs 1, 2, 3, which gives rebased removals two more rounds. After the
            // third the export finishes even if one met yet another revision, so steady changes on
            // the server can't keep it going.
            ++m_turnPass;
            m_turnCursor = 0;
            m_turnsRebased = false;
            pushTurns();
            return;
        }
        if (m_turnsExported)
            qCInfo(lcSync, "Sync exported %d turns", m_turnsExported);
        finishExport();
        return;
    }
    // Moves past the batch before it is answered, so a turn the server refuses isn't offered again
    // in this pass and the loop ends.
    m_turnCursor = batch.last().first;
    QJsonArray docs;
    for (const auto &entry : std::as_const(batch))
        docs.append(TurnDocument::fromTurn(entry.second));
    // The batch is captured by value because the answer comes after this function has returned,
    // and takeTurnResults points into it.
    m_client->post(QStringLiteral("_bulk_docs"), QJsonDocument(QJsonObject{{QStringLiteral("docs"), docs}}),
                   [this, batch](const CouchClient::Reply &reply) {
                       if (!reply.ok()) {
                           fail(*reply.error);
                           return;
                       }
                       if (!reply.json.isArray()) {
                           fail(decodingError());
                           return;
                       }
                       takeTurnResults(batch, reply.json.array());
                   });
}

void SyncEngine::Run::takeTurnResults(const QList<QPair<qint64, SyncTurn>> &batch, const QJsonArray &results)
{
    QHash<QString, const SyncTurn *> byId;
    for (const auto &entry : batch)
        byId.insert(TurnDocument::documentId(entry.second.turn.bookId, entry.second.turn.id), &entry.second);
    Conversations::SyncStep step;
    QList<SyncTurn> conflicts;
    for (const QJsonValue &value : results) {
        const QJsonObject result = value.toObject();
        const SyncTurn *row = byId.value(result.value(QStringLiteral("id")).toString());
        if (!row)
            continue;
        // A new revision means accepted, a conflict is set aside for settling, and of the other
        // refusals the first reason is kept in m_exportError while the export goes on.
        const QString error = result.value(QStringLiteral("error")).toString();
        if (error.isEmpty() && result.contains(QStringLiteral("rev")))
            step.pushed.append({row->turn.id, row->pending, result.value(QStringLiteral("rev")).toString()});
        else if (error == QLatin1String("conflict"))
            conflicts.append(*row);
        else if (!m_exportError)
            m_exportError = SyncError{0, QStringLiteral("The sync server refused a turn: %1")
                                             .arg(result.value(QStringLiteral("reason")).toString(error))};
    }
    // Accepted revisions are stored before the next request, so they are kept if a later step
    // fails.
    if (auto error = m_store->conversations().applySync(step)) {
        fail(storeError(*error));
        return;
    }
    m_turnsExported += int(step.pushed.size());
    if (conflicts.isEmpty()) {
        pushTurns();
        return;
    }
    settleTurnConflicts(conflicts);
}

void SyncEngine::Run::settleTurnConflicts(const QList<SyncTurn> &conflicts)
{
    QJsonArray wanted;
    for (const SyncTurn &row : conflicts)
        wanted.append(
            QJsonObject{{QStringLiteral("id"), TurnDocument::documentId(row.turn.bookId, row.turn.id)}});
    m_client->post(QStringLiteral("_bulk_get"), QJsonDocument(QJsonObject{{QStringLiteral("docs"), wanted}}),
                   [this, conflicts](const CouchClient::Reply &reply) {
                       if (!reply.ok()) {
                           fail(*reply.error);
                           return;
                       }
                       const QHash<QString, QJsonObject> live =
                           liveDocuments(reply.json.object().value(QStringLiteral("results")).toArray());
                       Conversations::SyncStep step;
                       for (const SyncTurn &row : conflicts) {
                           const auto doc =
                               live.constFind(TurnDocument::documentId(row.turn.bookId, row.turn.id));
                           if (doc == live.constEnd()) {
                               // Removed on the server: a removal wins over the turn.
                               step.gone.append(row.turn.id);
                               continue;
                           }
                           const QString revision = doc->value(QStringLiteral("_rev")).toString();
                           if (row.deleted) {
                               step.rebase.append({row.turn.id, revision});
                               // The cursor is already past this row, so the flag is what makes
                               // pushTurns start over and send the removal again.
                               m_turnsRebased = true;
                           } else {
                               // The server has this very turn (a turn never changes).
                               step.pushed.append({row.turn.id, row.pending, revision});
                           }
                       }
                       if (auto error = m_store->conversations().applySync(step)) {
                           fail(storeError(*error));
                           return;
                       }
                       pushTurns();
                   });
}
