/*
 * Sends pending local rows to the server, one batch per request, with each reply handler starting
 * the next step. startPass puts the cursor back to the beginning, pushBatch reads and posts a
 * batch, and takePushResults stores what the server accepted. Conflicts go through
 * resolvePushConflicts and mergeConflicts, which save the settled rows before the walk goes on;
 * whatever is still pending then waits for a later pass. An empty batch ends the pass and leads to
 * the turn export, and finishExport closes the phase.
 */
#include "store/syncrun.h"

#include "app/log.h"
#include "store/objectcontext.h"
#include "store/sqlitestore.h"

using namespace syncdetail;

// Export: pending local changes in batches; conflicts are merged with the
// server's revision and sent again.

void SyncEngine::Run::startExport()
{
    beginPhase(SyncEvent::Type::Export);
    m_pass = 0;
    m_exported = 0;
    m_exportError.reset();
    startPass();
}

void SyncEngine::Run::startPass()
{
    ++m_pass;
    m_cursor = 0;
    m_resolvedInPass = false;
    pushBatch();
}

void SyncEngine::Run::pushBatch()
{
    m_batch.clear();
    if (auto error = m_store->sync().pendingSyncRows(m_cursor, m_engine->m_options.pushBatch, m_batch)) {
        fail(storeError(*error));
        return;
    }
    if (m_batch.isEmpty()) {
        // Settled rows keep their row id and so lie behind the cursor; only a new pass from 0 can
        // send them. Passes 1 and 2 may be followed by another, pass 3 may not, so a row that
        // keeps conflicting cannot hold the run in a loop. It stays pending instead.
        if (m_resolvedInPass && m_pass < 3) {
            startPass();
            return;
        }
        startTurnExport();
        return;
    }
    // The cursor moves on whatever the server answers, so a refused row is not read again in this
    // pass and the walk comes to an end.
    m_cursor = m_batch.last().rowId;
    QJsonArray docs;
    for (const SyncRow &row : std::as_const(m_batch)) {
        // A row without an id cannot be addressed on the server. It is left out of the request,
        // while the cursor still passes it.
        if (!row.id.isNull())
            docs.append(SyncDocument::fromRow(row));
    }
    m_client->post(QStringLiteral("_bulk_docs"), QJsonDocument(QJsonObject{{QStringLiteral("docs"), docs}}),
                   [this](const CouchClient::Reply &reply) {
                       if (!reply.ok()) {
                           fail(*reply.error);
                           return;
                       }
                       if (!reply.json.isArray()) {
                           fail(decodingError());
                           return;
                       }
                       takePushResults(reply.json.array());
                   });
}

void SyncEngine::Run::takePushResults(const QJsonArray &results)
{
    QHash<QString, const SyncRow *> byId;
    // The map points into m_batch, so the batch must not change until the results are worked
    // through. The pushBatch call further down is what clears it.
    for (const SyncRow &row : std::as_const(m_batch))
        byId.insert(SyncDocument::idText(row.id), &row);
    SyncWrite write;
    QList<QUuid> conflicts;
    for (const QJsonValue &value : results) {
        const QJsonObject result = value.toObject();
        const SyncRow *row = byId.value(result.value(QStringLiteral("id")).toString());
        if (!row)
            continue;
        const QString error = result.value(QStringLiteral("error")).toString();
        if (error.isEmpty() && result.contains(QStringLiteral("rev"))) {
            // The pending count is the one read with the batch, so it describes the content the
            // server accepted and not an edit made while the request was under way.
            write.pushed.append({row->id, row->pending, result.value(QStringLiteral("rev")).toString()});
        } else if (error == QLatin1String("conflict")) {
            conflicts.append(row->id);
        } else if (!m_exportError) {
            // Only the first refusal is remembered, and it does not stop the export: the other
            // rows are still stored and sent, and finishExport reports it. If the server gives no
            // reason, the message shows the error name.
            m_exportError = SyncError{0, QStringLiteral("The sync server refused a book: %1")
                                             .arg(result.value(QStringLiteral("reason")).toString(error))};
        }
    }
    // Accepted revisions are saved before the next request goes out, so a later failure in this
    // run does not lose them.
    if (auto error = m_context->applySync(write)) {
        fail(storeError(*error));
        return;
    }
    m_exported += int(write.pushed.size());
    if (conflicts.isEmpty()) {
        pushBatch();
        return;
    }
    resolvePushConflicts(conflicts);
}

void SyncEngine::Run::resolvePushConflicts(const QList<QUuid> &ids)
{
    QJsonArray wanted;
    for (const QUuid &id : ids)
        wanted.append(QJsonObject{{QStringLiteral("id"), SyncDocument::idText(id)}});
    m_client->post(QStringLiteral("_bulk_get"), QJsonDocument(QJsonObject{{QStringLiteral("docs"), wanted}}),
                   [this, ids](const CouchClient::Reply &reply) {
                       if (!reply.ok()) {
                           fail(*reply.error);
                           return;
                       }
                       QHash<QString, QJsonObject> current;
                       for (const QJsonValue &result :
                            reply.json.object().value(QStringLiteral("results")).toArray()) {
                           const QJsonObject object = result.toObject();
                           // A missing document or an error entry gives an empty object here,
                           // since at(0) on an empty array and toObject on a missing value both
                           // fall back to nothing. Such an id stays out of the map, which
                           // mergeConflicts reads as no live document.
                           const QJsonObject ok = object.value(QStringLiteral("docs"))
                                                      .toArray()
                                                      .at(0)
                                                      .toObject()
                                                      .value(QStringLiteral("ok"))
                                                      .toObject();
                           if (!ok.isEmpty())
                               current.insert(object.value(QStringLiteral("id")).toString(), ok);
                       }
                       mergeConflicts(ids, current);
                   });
}

void SyncEngine::Run::mergeConflicts(const QList<QUuid> &ids, const QHash<QString, QJsonObject> &current)
{
    // The rows are read again instead of taken from m_batch, because they may have been edited
    // during the requests. One that has gone meanwhile is skipped.
    QHash<QUuid, SyncRow> local;
    if (auto error = m_store->sync().syncRowsWithIds(ids, local)) {
        fail(storeError(*error));
        return;
    }
    SyncWrite write;
    QJsonObject unknown; // rows the server has no live document for
    for (const QUuid &id : ids) {
        const auto l = local.constFind(id);
        if (l == local.constEnd())
            continue;
        const QJsonObject doc = current.value(SyncDocument::idText(id));
        if (doc.isEmpty() || doc.value(QStringLiteral("_deleted")).toBool()) {
            if (!l->revision.isEmpty())
                unknown.insert(SyncDocument::idText(id), QJsonArray{l->revision});
            continue;
        }
        const QString serverRevision = doc.value(QStringLiteral("_rev")).toString();
        auto row = SyncDocument::toRow(doc);
        if (l->deleted && std::holds_alternative<SyncRow>(row) &&
            !SyncDocument::deletionWins(l->deletedAt, std::get<SyncRow>(row).lastChange())) {
            // Edited elsewhere after it was deleted here: it comes back.
            SyncRow kept = std::get<SyncRow>(row);
            kept.rowId = l->rowId;
            kept.revision = serverRevision;
            // The server's content is taken over unchanged, so there is nothing left to send.
            kept.pending = 0;
            write.upserts.append(kept);
            ++m_kept;
            continue;
        }
        // A local deletion gets here when it is the later change, or when the server's document is
        // unreadable and has no time to compare with.
        if (l->deleted || std::holds_alternative<QString>(row)) {
            if (auto *reason = std::get_if<QString>(&row))
                qCWarning(
                    lcSync, "%s",
                    qUtf8Printable(
                        QStringLiteral("Skipped sync record %1: %2").arg(SyncDocument::idText(id), *reason)));
            // Ours replaces it: a deletion, or a book over an unreadable document.
            write.rebase.append({id, serverRevision});
            continue;
        }
        SyncRow merged = SyncDocument::merge(*l, std::get<SyncRow>(row));
        merged.rowId = l->rowId;
        merged.revision = serverRevision;
        // Raising the count keeps the merged row pending, so the next pass picks it up: a row read
        // with 2 is stored with 3.
        merged.pending = l->pending + 1;
        write.upserts.append(merged);
    }
    auto finish = [this, write]() mutable {
        if (auto error = m_context->applySync(write)) {
            fail(storeError(*error));
            return;
        }
        // Asks pushBatch for another pass once this one has run out of rows.
        m_resolvedInPass = true;
        pushBatch();
    };
    if (unknown.isEmpty()) {
        finish();
        return;
    }
    // Does the server know the revision we built on? Then the book was
    // deleted there after it: the next import weighs the deletion against
    // the change (the change stays pending until then). Otherwise the
    // server never had it and it goes out as new.
    m_client->post(QStringLiteral("_revs_diff"), QJsonDocument(unknown),
                   [this, unknown, write, finish](const CouchClient::Reply &reply) mutable {
                       if (!reply.ok()) {
                           fail(*reply.error);
                           return;
                       }
                       const QJsonObject missing = reply.json.object();
                       for (auto it = unknown.begin(); it != unknown.end(); ++it) {
                           const QUuid id = QUuid::fromString(it.key());
                           if (missing.contains(it.key()))
                               write.forgetRevisions.append(id);
                           else
                               m_deletedMeanwhile = true;
                       }
                       finish();
                   });
}

void SyncEngine::Run::finishExport()
{
    if (m_exported)
        qCInfo(lcSync, "Sync exported %d changes", m_exported);
    // A refusal noted in takePushResults fails the run only now, after the other rows have had
    // their turn.
    if (m_exportError) {
        fail(*m_exportError);
        return;
    }
    // This run's import is already over, so weighing the deletion against the local change takes
    // another run.
    if (m_deletedMeanwhile)
        m_engine->m_runAgain = true;
    endPhase(true);
    m_engine->finishRun(true, std::nullopt, true);
}
