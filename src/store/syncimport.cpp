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
    m_startSince = meta(QStringLiteral("since"));
    m_since = m_startSince;
    m_imported = 0;
    m_ownEchoes = 0;
    m_readOthers = false;
    readChanges();
}

void SyncEngine::Run::readChanges()
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("feed"), QStringLiteral("normal"));
    query.addQueryItem(QStringLiteral("style"), QStringLiteral("all_docs"));
    query.addQueryItem(QStringLiteral("since"), m_since.isEmpty()
                                                    ? QStringLiteral("0")
                                                    : QString::fromLatin1(QUrl::toPercentEncoding(m_since)));
    query.addQueryItem(QStringLiteral("limit"), QString::number(m_engine->m_options.changesBatch));
    m_client->get(QStringLiteral("_changes?") + query.query(QUrl::FullyEncoded),
                  [this](const CouchClient::Reply &reply) {
                      if (!reply.ok()) {
                          fail(*reply.error);
                          return;
                      }
                      const QJsonValue results = reply.json.object().value(QStringLiteral("results"));
                      const QString lastSeq =
                          sequenceText(reply.json.object().value(QStringLiteral("last_seq")));
                      if (!results.isArray() || lastSeq.isEmpty()) {
                          fail(decodingError());
                          return;
                      }
                      QList<Change> changes;
                      m_readOthers |= results.toArray().isEmpty() && lastSeq != m_since;
                      for (const QJsonValue &entry : results.toArray()) {
                          const QJsonObject object = entry.toObject();
                          Change change;
                          change.id = object.value(QStringLiteral("id")).toString();
                          change.deleted = object.value(QStringLiteral("deleted")).toBool();
                          for (const QJsonValue &rev : object.value(QStringLiteral("changes")).toArray())
                              change.revisions.append(rev.toObject().value(QStringLiteral("rev")).toString());
                          if (!change.id.isEmpty() && isBookId(change.id))
                              changes.append(change);
                          else
                              m_readOthers = true;
                      }
                      const bool more = results.toArray().size() >= m_engine->m_options.changesBatch;
                      fetchDocuments(changes, lastSeq, more);
                  });
}

void SyncEngine::Run::fetchDocuments(const QList<Change> &changes, const QString &lastSeq, bool more)
{
    m_changes = changes;
    m_local.clear();
    QList<QUuid> ids;
    for (const Change &change : changes)
        ids.append(QUuid::fromString(change.id));
    if (auto error = m_store->sync().syncRowsWithIds(ids, m_local)) {
        fail(storeError(*error));
        return;
    }
    QJsonArray wanted;
    for (const Change &change : std::as_const(m_changes)) {
        if (change.deleted) {
            m_readOthers = true;
            continue;
        }
        const auto local = m_local.constFind(QUuid::fromString(change.id));
        // Our own export coming back: nothing to fetch.
        if (local != m_local.constEnd() && change.revisions.size() == 1 &&
            local->revision == change.revisions.first()) {
            ++m_ownEchoes;
            continue;
        }
        m_readOthers = true;
        for (const QString &rev : change.revisions)
            wanted.append(QJsonObject{{QStringLiteral("id"), change.id}, {QStringLiteral("rev"), rev}});
    }
    m_leaves.clear();
    if (wanted.isEmpty()) {
        decide(lastSeq, more);
        return;
    }
    m_client->post(QStringLiteral("_bulk_get"), QJsonDocument(QJsonObject{{QStringLiteral("docs"), wanted}}),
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

void SyncEngine::Run::decide(const QString &lastSeq, bool more)
{
    m_remote.clear();
    QJsonArray resolution;
    for (auto it = m_leaves.cbegin(); it != m_leaves.cend(); ++it) {
        const QString &id = it.key();
        QList<SyncRow> valid;
        QStringList liveRevisions;
        bool deletedByUser = false;
        for (const QJsonObject &leaf : it.value()) {
            if (leaf.value(QStringLiteral("_deleted")).toBool()) {
                // A deletion a person made (not one that settled a conflict).
                deletedByUser |=
                    leaf.value(QStringLiteral("type")).toString() == QLatin1String(SyncDocument::TypeName);
                continue;
            }
            liveRevisions.append(leaf.value(QStringLiteral("_rev")).toString());
            auto row = SyncDocument::toRow(leaf);
            if (auto *reason = std::get_if<QString>(&row))
                qCWarning(lcSync, "%s",
                          qUtf8Printable(QStringLiteral("Skipped sync record %1: %2").arg(id, *reason)));
            else
                valid.append(std::get<SyncRow>(row));
        }
        if (liveRevisions.isEmpty() || deletedByUser) {
            SyncRow removed;
            removed.id = QUuid::fromString(id);
            removed.deleted = true;
            m_remote.insert(id, removed);
            for (const QString &rev : std::as_const(liveRevisions))
                resolution.append(QJsonObject{{QStringLiteral("_id"), id},
                                              {QStringLiteral("_rev"), rev},
                                              {QStringLiteral("_deleted"), true}});
            continue;
        }
        if (valid.isEmpty())
            continue;
        SyncRow merged = valid.first();
        for (qsizetype i = 1; i < valid.size(); ++i)
            merged = SyncDocument::merge(merged, valid[i]);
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
        applyImport(lastSeq, more);
        return;
    }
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
                       applyImport(lastSeq, more);
                   });
}

void SyncEngine::Run::applyImport(const QString &lastSeq, bool more)
{
    SyncWrite write;
    int count = 0;
    for (const Change &change : std::as_const(m_changes)) {
        const QUuid id = QUuid::fromString(change.id);
        const auto local = m_local.constFind(id);
        const bool hasLocal = local != m_local.constEnd();
        if (change.deleted) {
            if (hasLocal) {
                write.removals.append(id);
                ++count;
            }
            continue;
        }
        const auto remote = m_remote.constFind(change.id);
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
            row.pending = 0;
            write.upserts.append(row);
            ++count;
            continue;
        }
        if (local->deleted) {
            // Deleted here: the deletion wins and goes out on the newest revision.
            write.rebase.append({id, remote->revision});
            continue;
        }
        SyncRow merged = SyncDocument::merge(*local, *remote);
        merged.rowId = local->rowId;
        merged.revision = remote->revision;
        merged.pending = merged.sameContent(*remote) ? 0 : local->pending + 1;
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
    if (auto error = nothingToWrite ? StoreResult() : m_context->applySync(write)) {
        fail(storeError(*error));
        return;
    }
    m_since = lastSeq;
    m_imported += count;
    if (count)
        qCInfo(lcSync, "Sync imported %d changes", count);
    Q_EMIT m_engine->importBatchSaved(count);
    if (more) {
        readChanges();
        return;
    }
    auto done = [this] {
        endPhase(true);
        startExport();
    };
    // Only our own exports came back: the server still holds what this
    // device sent, and the checkpoint there can wait for the next change of
    // another kind (the local one is where runs go on from).
    const bool onlyOwnEchoes = m_ownEchoes > 0 && !m_readOthers;
    if (m_since != m_startSince && !onlyOwnEchoes)
        writeCheckpoint(m_since, done);
    else
        done();
}
