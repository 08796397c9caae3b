/*
 * Brings the server's changes into the local store and settles conflicting revisions on the way.
 * takeChanges sorts an answer, fetchDocuments loads the local rows and the server's revisions,
 * decide reduces each book to one remote row, fetchParents adds the record behind a losing
 * deletion, and applyImport merges and saves. The steps mostly continue from reply handlers and
 * share m_changes, m_local, m_remote and m_parentRows, which belong to the batch in hand, so
 * batches must run one after another. lastSeq and more are passed along until applyImport, because
 * the position may advance only once the batch is saved.
 */
#include "store/syncrun.h"

#include "app/log.h"
#include "store/objectcontext.h"
#include "store/sqlitestore.h"

#include <QUrlQuery>

using namespace syncdetail;

// Import: the changes since the checkpoint, batch by batch; each batch and
// its checkpoint are saved in one transaction.

void SyncEngine::Run::startImport()
{
    beginPhase(SyncEvent::Type::Import);
    // The starting position is kept beside m_since so that applyImport can tell at the end whether
    // the import moved at all.
    m_startSince = meta(QStringLiteral("since"));
    m_since = m_startSince;
    m_imported = 0;
    m_ownEchoes = 0;
    m_readOthers = false;
    // The live feed's answer that brought this run holds the first batch.
    if (m_engine->m_feedAnswer && m_since == m_engine->m_feedSince) {
        // The exchange empties the member, so a held answer is used once.
        const QJsonObject answer = *std::exchange(m_engine->m_feedAnswer, std::nullopt);
        takeChanges(answer);
        return;
    }
    // An answer read from another position could skip or repeat changes. It is dropped, and the
    // list is read from the checkpoint.
    m_engine->m_feedAnswer.reset();
    readChanges();
}

void SyncEngine::Run::readChanges()
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("feed"), QStringLiteral("normal"));
    // all_docs lists every leaf revision of a document and not just the winning one. Without it,
    // fetchDocuments and decide would not see conflicts.
    query.addQueryItem(QStringLiteral("style"), QStringLiteral("all_docs"));
    // A sequence is opaque text that may hold characters with a meaning in a query, and QUrlQuery
    // leaves a plus sign as it is, so the value is encoded beforehand. With no checkpoint yet, 0
    // reads from the beginning.
    query.addQueryItem(QStringLiteral("since"), m_since.isEmpty()
                                                    ? QStringLiteral("0")
                                                    : QString::fromLatin1(QUrl::toPercentEncoding(m_since)));
    query.addQueryItem(QStringLiteral("limit"), QString::number(m_engine->m_options.changesBatch));
    m_client->getChanges(QStringLiteral("_changes?") + query.query(QUrl::FullyEncoded),
                         m_engine->m_options.changesBatch, [this](const CouchClient::Reply &reply) {
                             if (!reply.ok()) {
                                 fail(*reply.error);
                                 return;
                             }
                             takeChanges(reply.json.object());
                         });
}

void SyncEngine::Run::takeChanges(const QJsonObject &answer)
{
    const QJsonValue results = answer.value(QStringLiteral("results"));
    QString lastSeq = sequenceText(answer.value(QStringLiteral("last_seq")));
    // Without a position the batch could not be checkpointed, so such an answer fails before
    // anything is stored.
    if (!results.isArray() || lastSeq.isEmpty()) {
        fail(decodingError());
        return;
    }
    QList<Change> changes;
    QList<Change> turnChanges;
    const QJsonArray rows = results.toArray();
    // An empty answer at a new position counts as activity by others, so the checkpoint is still
    // sent to the server at the end.
    m_readOthers |= rows.isEmpty() && lastSeq != m_since;
    // Rows beyond the limit asked for are not taken: the next batch starts
    // after the last one taken.
    const int limit = m_engine->m_options.changesBatch;
    // A full batch may have more behind it: with a limit of 100, 100 rows lead to another read and
    // 99 end the import. If nothing follows, the extra read just brings an empty batch.
    const bool more = rows.size() >= limit;
    // With a limit of 100 and 130 rows, rows 0 to 99 are taken and lastSeq becomes the sequence of
    // row 99, so rows 100 to 129 come again with the next read. Keeping the answer's own last_seq
    // would skip them for good.
    if (rows.size() > limit) {
        lastSeq = sequenceText(rows.at(limit - 1).toObject().value(QStringLiteral("seq")));
        if (lastSeq.isEmpty()) {
            fail(decodingError());
            return;
        }
    }
    for (qsizetype i = 0; i < std::min<qsizetype>(rows.size(), limit); ++i) {
        const QJsonObject object = rows.at(i).toObject();
        Change change;
        change.id = object.value(QStringLiteral("id")).toString();
        change.deleted = object.value(QStringLiteral("deleted")).toBool();
        for (const QJsonValue &rev : object.value(QStringLiteral("changes")).toArray())
            change.revisions.append(rev.toObject().value(QStringLiteral("rev")).toString());
        // Documents that are neither turns nor books are not imported, but they do count as
        // changes by others.
        if (TurnDocument::isTurnDocumentId(change.id))
            turnChanges.append(change);
        else if (!change.id.isEmpty() && isBookId(change.id))
            changes.append(change);
        else
            m_readOthers = true;
    }
    if (turnChanges.isEmpty()) {
        fetchDocuments(changes, lastSeq, more);
        return;
    }
    // The books, and with them the checkpoint, wait in the callback, so the position is not saved
    // before the turns of the same batch have been dealt with.
    importTurns(turnChanges, [this, changes, lastSeq, more] { fetchDocuments(changes, lastSeq, more); });
}

void SyncEngine::Run::fetchDocuments(const QList<Change> &changes, const QString &lastSeq, bool more)
{
    // Kept in a member because decide's successors run from reply handlers and walk the same list
    // again.
    m_changes = changes;
    m_local.clear();
    QList<QUuid> ids;
    for (const Change &change : changes)
        ids.append(QUuid::fromString(change.id));
    if (auto error = m_store->sync().syncRowsWithIds(ids, m_local)) {
        fail(storeError(*error));
        return;
    }
    // A book this device no longer has that comes back: it was removed here
    // (or by an earlier run) and an edit elsewhere won over the deletion.
    QList<QUuid> absent;
    for (const Change &change : std::as_const(m_changes)) {
        if (!change.deleted && !m_local.contains(QUuid::fromString(change.id)))
            absent.append(QUuid::fromString(change.id));
    }
    m_removedHere.clear();
    // applyImport uses the result to count a returning book as kept when it inserts it.
    if (auto error = m_store->sync().removedHere(absent, m_removedHere)) {
        fail(storeError(*error));
        return;
    }
    QJsonArray wanted;
    QJsonArray tombstones;
    for (const Change &change : std::as_const(m_changes)) {
        if (change.deleted) {
            m_readOthers = true;
            // A deletion meets an edit made here that the server has not
            // seen: the later of the two wins, so its time is needed.
            const auto local = m_local.constFind(QUuid::fromString(change.id));
            // Other deletions need no document: without an unsent edit to weigh, applyImport
            // removes the local row straight away.
            if (local != m_local.constEnd() && !local->deleted && local->pending) {
                for (const QString &rev : change.revisions)
                    tombstones.append(
                        QJsonObject{{QStringLiteral("id"), change.id}, {QStringLiteral("rev"), rev}});
            }
            continue;
        }
        const auto local = m_local.constFind(QUuid::fromString(change.id));
        // Our own export coming back: nothing to fetch.
        if (local != m_local.constEnd() && change.revisions.size() == 1 &&
            local->revision == change.revisions.first()) {
            // Two leaves would be a conflict to settle, even with ours among them, so only a
            // single matching leaf is passed over. It gets no entry in m_remote, and applyImport
            // then leaves the local row alone.
            ++m_ownEchoes;
            continue;
        }
        m_readOthers = true;
        for (const QString &rev : change.revisions)
            wanted.append(QJsonObject{{QStringLiteral("id"), change.id}, {QStringLiteral("rev"), rev}});
    }
    m_leaves.clear();
    m_parents.clear();
    m_withHistory = !tombstones.isEmpty();
    for (const QJsonValue &tombstone : std::as_const(tombstones))
        wanted.append(tombstone);
    // With nothing to fetch, decide still has to run: it clears the previous batch's m_remote and
    // leads on to applyImport, which handles plain deletions and saves the checkpoint.
    if (wanted.isEmpty()) {
        decide(lastSeq, more);
        return;
    }
    // With the history of each revision when a deletion may lose: the
    // record it ended is read back from it.
    const QString bulkGet =
        m_withHistory ? QStringLiteral("_bulk_get?revs=true") : QStringLiteral("_bulk_get");
    m_client->post(bulkGet, QJsonDocument(QJsonObject{{QStringLiteral("docs"), wanted}}),
                   [this, lastSeq, more](const CouchClient::Reply &reply) {
                       if (!reply.ok()) {
                           fail(*reply.error);
                           return;
                       }
                       const QJsonValue results = reply.json.object().value(QStringLiteral("results"));
                       if (!results.isArray()) {
                           fail(decodingError());
                           return;
                       }
                       // The leaves of one book may be spread over several results, so they are
                       // gathered under its id. Revisions the server could not deliver have no ok
                       // object and are left out, so a book can reach decide with fewer leaves
                       // than were asked for.
                       for (const QJsonValue &result : results.toArray()) {
                           const QJsonObject object = result.toObject();
                           const QString id = object.value(QStringLiteral("id")).toString();
                           for (const QJsonValue &doc : object.value(QStringLiteral("docs")).toArray()) {
                               const QJsonValue ok = doc.toObject().value(QStringLiteral("ok"));
                               if (ok.isObject())
                                   m_leaves[id].append(ok.toObject());
                           }
                       }
                       decide(lastSeq, more);
                   });
}

// Reduces the leaves of each book to one row in m_remote and collects in `resolution` the
// documents that settle its conflict on the server. A book ends up as removed, as a single or
// merged row, or without an entry when its live leaves are unreadable and no deletion applies.
void SyncEngine::Run::decide(const QString &lastSeq, bool more)
{
    m_remote.clear();
    QJsonArray resolution;
    for (auto it = m_leaves.cbegin(); it != m_leaves.cend(); ++it) {
        const QString &id = it.key();
        QList<SyncRow> valid;
        QStringList liveRevisions;
        bool deletedByUser = false;
        qint64 deletedAt = 0;
        QString tombstone; // the deleted leaf that wins when nothing lives
        for (const QJsonObject &leaf : it.value()) {
            if (leaf.value(QStringLiteral("_deleted")).toBool()) {
                // A deletion a person made (not one that settled a conflict).
                if (leaf.value(QStringLiteral("type")).toString() == QLatin1String(SyncDocument::TypeName)) {
                    const auto row = SyncDocument::toRow(leaf);
                    // An unreadable deletion counts as time 0, which means unknown. Leaves dated
                    // 500 and 800 give 800, while 500 and 0 give 0 in either order. The
                    // deletedByUser test keeps the initial 0 from passing for an unknown time when
                    // the first deletion is read.
                    const qint64 at =
                        std::holds_alternative<SyncRow>(row) ? std::get<SyncRow>(row).deletedAt : 0;
                    // Of several deletions, one of unknown time wins outright.
                    deletedAt = deletedByUser && (deletedAt == 0 || at == 0) ? 0 : std::max(deletedAt, at);
                    deletedByUser = true;
                }
                const QString rev = leaf.value(QStringLiteral("_rev")).toString();
                // Revisions are compared through revisionKey because plain text order would put
                // 10-a before 9-b.
                if (tombstone.isEmpty() || revisionKey(tombstone) < revisionKey(rev))
                    tombstone = rev;
                const QStringList ids = leaf.value(QStringLiteral("_revisions"))
                                            .toObject()
                                            .value(QStringLiteral("ids"))
                                            .toVariant()
                                            .toStringList();
                const qint64 start = leaf.value(QStringLiteral("_revisions"))
                                         .toObject()
                                         .value(QStringLiteral("start"))
                                         .toInteger();
                // The history lists the newest revision first, and start is the number of that
                // one. With start 4 and ids c, b, a the deletion is 4-c and the record it ended is
                // 3-b. A deletion without an earlier revision in its history has no parent to
                // note.
                if (ids.size() > 1 && start > 1)
                    m_parents.insert(id, QString::number(start - 1) + QLatin1Char('-') + ids.at(1));
                continue;
            }
            // Noted before the document is read, so an unreadable leaf counts as a live branch
            // too: one readable and one unreadable leaf make two live revisions.
            liveRevisions.append(leaf.value(QStringLiteral("_rev")).toString());
            auto row = SyncDocument::toRow(leaf);
            if (auto *reason = std::get_if<QString>(&row))
                qCWarning(lcSync, "%s",
                          qUtf8Printable(QStringLiteral("Skipped sync record %1: %2").arg(id, *reason)));
            else
                valid.append(std::get<SyncRow>(row));
        }
        // Folds the readable leaves into one row, three of them as merge(merge(a, b), c). With
        // none, `live` stays a default row, so each use below first makes sure that `valid` is not
        // empty.
        SyncRow live;
        for (qsizetype i = 0; i < valid.size(); ++i)
            live = i == 0 ? valid.first() : SyncDocument::merge(live, valid[i]);
        // A deletion loses to an edit made after it.
        if (deletedByUser && !liveRevisions.isEmpty() && !valid.isEmpty() &&
            !SyncDocument::deletionWins(deletedAt, live.lastChange()))
            deletedByUser = false;
        if (liveRevisions.isEmpty() || deletedByUser) {
            SyncRow removed;
            removed.id = QUuid::fromString(id);
            removed.deleted = true;
            removed.deletedAt = deletedAt;
            // A lone tombstone keeps its revision so that applyImport can put a local edit on top
            // of it. With live branches it stays empty, since the revisions that end them do not
            // exist yet.
            removed.revision = liveRevisions.isEmpty() ? tombstone : QString();
            m_remote.insert(id, removed);
            // Ending the live branches makes the deletion hold on the server as well. These stubs
            // carry no type field, so a later import does not take them for a deletion a person
            // made.
            for (const QString &rev : std::as_const(liveRevisions))
                resolution.append(QJsonObject{{QStringLiteral("_id"), id},
                                              {QStringLiteral("_rev"), rev},
                                              {QStringLiteral("_deleted"), true}});
            continue;
        }
        // Live leaves that cannot be read, and no deletion: the book stays as it is, here and on
        // the server.
        if (valid.isEmpty())
            continue;
        SyncRow merged = live;
        // A single live revision is no conflict, so nothing has to be written to the server.
        if (liveRevisions.size() == 1) {
            merged.revision = liveRevisions.first();
            m_remote.insert(id, merged);
            continue;
        }
        // Conflicting revisions: the merge goes onto the winner, the
        // other branches end.
        const QString winner = *std::max_element(
            liveRevisions.begin(), liveRevisions.end(),
            [](const QString &a, const QString &b) { return revisionKey(a) < revisionKey(b); });
        // The merge is sent with the winner's revision as its base, which is why the winner is
        // left out of the branches ended below.
        merged.revision = winner;
        resolution.append(SyncDocument::fromRow(merged));
        for (const QString &rev : std::as_const(liveRevisions)) {
            if (rev != winner)
                resolution.append(QJsonObject{{QStringLiteral("_id"), id},
                                              {QStringLiteral("_rev"), rev},
                                              {QStringLiteral("_deleted"), true}});
        }
        merged.revision.clear(); // known once the server took it
        m_remote.insert(id, merged);
    }
    if (resolution.isEmpty()) {
        fetchParents(lastSeq, more);
        return;
    }
    // The settlement goes to the server before anything is saved here, because a merged row needs
    // the revision the server gives it.
    m_client->post(QStringLiteral("_bulk_docs"),
                   QJsonDocument(QJsonObject{{QStringLiteral("docs"), resolution}}),
                   [this, lastSeq, more](const CouchClient::Reply &reply) {
                       if (!reply.ok()) {
                           fail(*reply.error);
                           return;
                       }
                       for (const QJsonValue &result : reply.json.array()) {
                           const QJsonObject object = result.toObject();
                           const QString id = object.value(QStringLiteral("id")).toString();
                           auto remote = m_remote.find(id);
                           // A merged book has several entries under one id: the merge, which was
                           // sent first, and then the ended branches. The first entry fills in the
                           // revision or erases the row, and this test passes over the others.
                           // Removed books need no revision from here.
                           if (remote == m_remote.end() || remote->deleted || !remote->revision.isEmpty())
                               continue;
                           if (object.contains(QStringLiteral("error")))
                               m_remote.erase(remote); // changed meanwhile: a later change brings it
                           else
                               remote->revision = object.value(QStringLiteral("rev")).toString();
                       }
                       // Merges the server did not confirm wait for their next change.
                       for (auto it = m_remote.begin(); it != m_remote.end();) {
                           if (!it->deleted && it->revision.isEmpty())
                               it = m_remote.erase(it);
                           else
                               ++it;
                       }
                       fetchParents(lastSeq, more);
                   });
}

void SyncEngine::Run::fetchParents(const QString &lastSeq, bool more)
{
    // Only deletions that lose to an edit made here need the record they
    // ended: the edit comes back on top of it.
    QJsonArray wanted;
    for (const Change &change : std::as_const(m_changes)) {
        const auto local = m_local.constFind(QUuid::fromString(change.id));
        const auto remote = m_remote.constFind(change.id);
        // Nearly the same conditions guard the kept edit in applyImport, where m_parentRows is
        // read, so a change to one belongs in the other too.
        if (!change.deleted || local == m_local.constEnd() || remote == m_remote.constEnd() ||
            !m_parents.contains(change.id) || local->deleted || !local->pending ||
            SyncDocument::deletionWins(remote->deletedAt, local->lastChange()))
            continue;
        wanted.append(QJsonObject{{QStringLiteral("id"), change.id},
                                  {QStringLiteral("rev"), m_parents.value(change.id)}});
    }
    m_parentRows.clear();
    if (wanted.isEmpty()) {
        applyImport(lastSeq, more);
        return;
    }
    m_client->post(
        QStringLiteral("_bulk_get"), QJsonDocument(QJsonObject{{QStringLiteral("docs"), wanted}}),
        [this, lastSeq, more](const CouchClient::Reply &reply) {
            // Without it (compacted away, a server that fails) the
            // edit comes back with what this device knows.
            for (const QJsonValue &result : reply.json.object().value(QStringLiteral("results")).toArray()) {
                const QJsonObject object = result.toObject();
                for (const QJsonValue &doc : object.value(QStringLiteral("docs")).toArray()) {
                    const auto row =
                        SyncDocument::toRow(doc.toObject().value(QStringLiteral("ok")).toObject());
                    // Only a readable, live record is of use as the base for the edit; for
                    // anything else applyImport falls back to the local row.
                    if (const auto *parent = std::get_if<SyncRow>(&row); parent && !parent->deleted)
                        m_parentRows.insert(object.value(QStringLiteral("id")).toString(), *parent);
                }
            }
            applyImport(lastSeq, more);
        });
}

// Compares each change with the local row and gathers the outcome in one SyncWrite. `count` covers
// books added, changed or removed here; rebased deletions and rows that stay the same are not
// counted.
void SyncEngine::Run::applyImport(const QString &lastSeq, bool more)
{
    SyncWrite write;
    int count = 0;
    for (const Change &change : std::as_const(m_changes)) {
        const QUuid id = QUuid::fromString(change.id);
        const auto local = m_local.constFind(id);
        const bool hasLocal = local != m_local.constEnd();
        if (change.deleted) {
            const auto tombstone = m_remote.constFind(change.id);
            if (hasLocal && !local->deleted && local->pending && tombstone != m_remote.constEnd() &&
                !tombstone->revision.isEmpty() &&
                !SyncDocument::deletionWins(tombstone->deletedAt, local->lastChange())) {
                // Edited here after it was deleted elsewhere: the book stays
                // and goes back to the server on top of the deletion.
                const auto parent = m_parentRows.constFind(change.id);
                SyncRow kept =
                    parent != m_parentRows.constEnd() ? SyncDocument::merge(*local, *parent) : *local;
                kept.rowId = local->rowId;
                // The tombstone's revision becomes the base of the book, so the next push
                // continues from the deletion. The raised count keeps the row pending for the
                // export that follows.
                kept.revision = tombstone->revision;
                kept.pending = local->pending + 1;
                write.upserts.append(kept);
                ++count;
                continue;
            }
            // A deletion of a book this device does not have needs no write.
            if (hasLocal) {
                write.removals.append(id);
                ++count;
            }
            continue;
        }
        const auto remote = m_remote.constFind(change.id);
        // No remote row means our own export came back, the document was unreadable or
        // undelivered, or the server did not confirm the merge. The local row stays untouched.
        if (remote == m_remote.constEnd())
            continue;
        if (remote->deleted) {
            if (hasLocal) {
                write.removals.append(id);
                ++count;
            }
            continue;
        }
        if (!hasLocal) {
            SyncRow row = *remote;
            row.rowId = 0;
            // The content came from the server, so there is nothing to send back.
            row.pending = 0;
            write.upserts.append(row);
            if (m_removedHere.contains(id))
                ++m_kept;
            ++count;
            continue;
        }
        if (local->deleted) {
            if (SyncDocument::deletionWins(local->deletedAt, remote->lastChange())) {
                // Deleted here after the last edit: the deletion goes out on
                // the newest revision.
                write.rebase.append({id, remote->revision});
                continue;
            }
            // Edited elsewhere after it was deleted here: it comes back.
            SyncRow row = *remote;
            // The returning book takes over the row of its local deletion instead of becoming a
            // second row.
            row.rowId = local->rowId;
            row.pending = 0;
            write.upserts.append(row);
            ++m_kept;
            ++count;
            continue;
        }
        SyncRow merged = SyncDocument::merge(*local, *remote);
        merged.rowId = local->rowId;
        merged.revision = remote->revision;
        // If the merge equals the server's content, nothing is left to send and the count falls to
        // 0. Otherwise it rises, for example from 0 to 1, so that the export sends the merged
        // content.
        merged.pending = merged.sameContent(*remote) ? 0 : local->pending + 1;
        // The write is skipped only if content, revision and pending count all stay the same. A
        // new revision alone must still be saved, or the next push would build on an outdated one.
        if (merged.sameContent(*local) && local->revision == remote->revision &&
            merged.pending == local->pending)
            continue;
        write.upserts.append(merged);
        ++count;
    }
    // A batch that brings nothing and leaves the checkpoint where it was
    // costs no write (and no wait for the disk).
    const bool nothingToWrite =
        write.upserts.isEmpty() && write.removals.isEmpty() && write.rebase.isEmpty() && lastSeq == m_since;
    write.meta.append({metaKey(QStringLiteral("since")), lastSeq});
    // An empty StoreResult means success, so a skipped write goes on like one that worked.
    if (auto error = nothingToWrite ? StoreResult() : m_context->applySync(write)) {
        fail(storeError(*error));
        return;
    }
    // The position moves only after the write succeeded. After a failure the stored checkpoint
    // still points before this batch, and the next run reads it again.
    m_since = lastSeq;
    m_imported += count;
    if (count)
        qCInfo(lcSync, "Sync imported %d changes", count);
    // Sent for each batch that gets this far, with 0 when it changed no book.
    Q_EMIT m_engine->importBatchSaved(count);
    if (more) {
        readChanges();
        return;
    }
    // The export starts only after the last batch, so local changes go out on top of the revisions
    // just imported.
    auto done = [this] {
        endPhase(true);
        startExport();
    };
    // Only our own exports came back: the server still holds what this
    // device sent, and the checkpoint there can wait for the next change of
    // another kind (the local one is where runs go on from).
    const bool onlyOwnEchoes = m_ownEchoes > 0 && !m_readOthers;
    // A position that did not move is not sent either. From 40 to 45 with nothing but our own
    // exports, the export starts at once; with one foreign book among them, writeCheckpoint comes
    // first and is handed `done` to go on with.
    if (m_since != m_startSince && !onlyOwnEchoes)
        writeCheckpoint(m_since, done);
    else
        done();
}
