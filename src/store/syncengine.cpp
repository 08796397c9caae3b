#include "store/syncengine.h"

#include "app/log.h"
#include "app/network.h"
#include "store/objectcontext.h"
#include "store/sqlitestore.h"
#include "store/syncrecord.h"
#include "store/syncsettings.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

namespace {

// A revision "N-hash" as CouchDB orders them when it picks a winner.
std::pair<qint64, QString> revisionKey(const QString &revision)
{
    const qsizetype dash = revision.indexOf(QLatin1Char('-'));
    return {revision.left(dash).toLongLong(), revision.mid(dash + 1)};
}

// The sequence as text to send back in `since`; servers hand out numbers or
// opaque texts.
QString sequenceText(const QJsonValue &seq)
{
    if (seq.isString())
        return seq.toString();
    if (seq.isDouble())
        return QString::number(seq.toInteger());
    return QString();
}

bool isBookId(const QString &id)
{
    return !id.startsWith(QLatin1String("_design/")) && !id.startsWith(QLatin1String("_local/"));
}

SyncError decodingError()
{
    return {-2, QStringLiteral("The sync server’s answer couldn’t be read.")};
}

SyncError storeError(const StoreError &error)
{
    return {-5, error.description};
}

} // namespace

// ---------------------------------------------------------------------------
// The account layer the sync monitor asks.

class SyncEngine::Account final : public SyncAccount
{
public:
    explicit Account(SyncEngine *engine)
        : m_engine(engine)
    {
    }

    void requestStatus(Completion completion) override
    {
        QPointer<SyncEngine> engine = m_engine;
        m_engine->m_loader(
            [engine, completion](std::optional<CouchConfig> config, std::optional<SyncError> error) {
                if (!engine) {
                    completion(std::nullopt, SyncError{-1, QStringLiteral("Sync has stopped.")});
                    return;
                }
                if (!config) {
                    completion(error ? SyncAccountStatus::CouldNotDetermine : SyncAccountStatus::NoAccount,
                               std::nullopt);
                    return;
                }
                auto *client = new CouchClient(*config, engine->m_manager, engine);
                client->get(QString(), [client, completion](const CouchClient::Reply &reply) {
                    client->deleteLater();
                    if (reply.status == 401 || reply.status == 403)
                        completion(SyncAccountStatus::Restricted, std::nullopt);
                    else if (reply.status == 0 || reply.status >= 500)
                        completion(SyncAccountStatus::CouldNotDetermine, std::nullopt);
                    else
                        completion(SyncAccountStatus::Available, std::nullopt);
                });
            });
    }

private:
    SyncEngine *m_engine;
};

// ---------------------------------------------------------------------------
// One run: setup (when needed), import, export.

class SyncEngine::Run : public QObject
{
public:
    Run(SyncEngine *engine, const CouchConfig &config)
        : m_engine(engine)
        , m_context(engine->m_context)
        , m_store(engine->m_context->store())
        , m_client(new CouchClient(config, engine->m_manager, this))
    {
        m_client->setTransferTimeout(engine->m_options.transferTimeoutMs);
        const QByteArray identity = (config.serverUrl.toString() + QLatin1Char('\n') + config.database +
                                     QLatin1Char('\n') + config.userName)
                                        .toUtf8();
        m_key = QStringLiteral("sync.") +
                QString::fromLatin1(
                    QCryptographicHash::hash(identity, QCryptographicHash::Sha1).toHex().left(16));
    }

    qint64 bytesSent() const { return m_client->bytesSent(); }
    qint64 bytesReceived() const { return m_client->bytesReceived(); }

    void start()
    {
        if (!m_store || !m_store->isOpen()) {
            beginPhase(SyncEvent::Type::Setup);
            fail({-5, QStringLiteral("The library store is not available.")});
            return;
        }
        if (m_engine->m_setupDone)
            startImport();
        else
            startSetup();
    }

private:
    // -- events -------------------------------------------------------------

    void beginPhase(SyncEvent::Type type)
    {
        m_phase = type;
        m_phaseStart = QDateTime::currentDateTime();
        SyncEvent event;
        event.type = int(type);
        event.startDate = m_phaseStart;
        SyncEventCenter::shared()->post(event);
    }

    void endPhase(bool succeeded, const std::optional<SyncError> &error = std::nullopt)
    {
        SyncEvent event;
        event.type = int(m_phase);
        event.startDate = m_phaseStart;
        event.endDate = QDateTime::currentDateTime();
        event.succeeded = succeeded;
        event.error = error;
        SyncEventCenter::shared()->post(event);
    }

    void fail(const SyncError &error)
    {
        static const char *const names[] = {"setup", "import", "export"};
        tomely::logLine(
            QStringLiteral("Sync %1 failed: %2").arg(QLatin1String(names[int(m_phase)]), error.description));
        if (error.code == 401 || error.code == 403)
            m_engine->setAccountStatus(SyncAccountStatus::Restricted);
        else if (error.code == -1)
            m_engine->setAccountStatus(SyncAccountStatus::CouldNotDetermine);
        endPhase(false, error);
        m_engine->finishRun(false, error, true);
    }

    QString meta(const QString &name)
    {
        return m_store->metaValue(m_key + QLatin1Char('.') + name).value_or(QString());
    }
    QString metaKey(const QString &name) const { return m_key + QLatin1Char('.') + name; }

    // -- setup --------------------------------------------------------------

    void startSetup()
    {
        beginPhase(SyncEvent::Type::Setup);
        m_client->get(QString(), [this](const CouchClient::Reply &reply) {
            if (reply.status == 404) {
                createDatabase();
                return;
            }
            if (!reply.ok()) {
                fail(*reply.error);
                return;
            }
            checkCheckpoint();
        });
    }

    void createDatabase()
    {
        m_client->put(QString(), QJsonDocument(), [this](const CouchClient::Reply &reply) {
            // 412: someone else created it in the meantime.
            if (!reply.ok() && reply.status != 412) {
                fail(*reply.error);
                return;
            }
            checkCheckpoint();
        });
    }

    QString checkpointPath()
    {
        QString device = m_store->metaValue(QStringLiteral("sync.device")).value_or(QString());
        if (device.isEmpty()) {
            device = QUuid::createUuid().toString(QUuid::WithoutBraces);
            m_store->setMetaValue(QStringLiteral("sync.device"), device);
        }
        return QStringLiteral("_local/tomely-") + device;
    }

    // The checkpoint lives twice: locally (authoritative for where to go on)
    // and on the server (its session proves that the server still holds what
    // this device sent). A server without our session was replaced or reset:
    // read it from the start and send it whatever it lacks.
    void checkCheckpoint()
    {
        m_client->get(checkpointPath(), [this](const CouchClient::Reply &reply) {
            if (!reply.ok() && reply.status != 404) {
                fail(*reply.error);
                return;
            }
            const QJsonObject doc = reply.ok() ? reply.json.object() : QJsonObject();
            m_engine->m_checkpointRevision = doc.value(QStringLiteral("_rev")).toString();
            const QString session = meta(QStringLiteral("session"));
            if (!session.isEmpty() && doc.value(QStringLiteral("session")).toString() == session) {
                setupDone();
                return;
            }
            m_newSession = QUuid::createUuid().toString(QUuid::WithoutBraces);
            m_revisions.clear();
            if (auto error = m_store->syncedRevisions(m_revisions)) {
                fail(storeError(*error));
                return;
            }
            m_missing.clear();
            verifyRevisions(0);
        });
    }

    void verifyRevisions(qsizetype from)
    {
        if (from >= m_revisions.size()) {
            SyncWrite write;
            write.forgetRevisions = m_missing;
            write.meta = {{metaKey(QStringLiteral("session")), m_newSession},
                          {metaKey(QStringLiteral("since")), QString()}};
            if (auto error = m_context->applySync(write)) {
                fail(storeError(*error));
                return;
            }
            writeCheckpoint(QString(), [this] { setupDone(); });
            return;
        }
        QJsonObject request;
        const qsizetype end = std::min<qsizetype>(from + 500, m_revisions.size());
        for (qsizetype i = from; i < end; ++i)
            request.insert(SyncDocument::idText(m_revisions[i].first), QJsonArray{m_revisions[i].second});
        m_client->post(QStringLiteral("_revs_diff"), QJsonDocument(request),
                       [this, end](const CouchClient::Reply &reply) {
                           if (!reply.ok()) {
                               fail(*reply.error);
                               return;
                           }
                           const QJsonObject answer = reply.json.object();
                           for (auto it = answer.begin(); it != answer.end(); ++it)
                               m_missing.append(QUuid::fromString(it.key()));
                           verifyRevisions(end);
                       });
    }

    void writeCheckpoint(const QString &since, std::function<void()> next)
    {
        QJsonObject doc{{QStringLiteral("session"), meta(QStringLiteral("session"))},
                        {QStringLiteral("since"), since}};
        if (!m_engine->m_checkpointRevision.isEmpty())
            doc.insert(QStringLiteral("_rev"), m_engine->m_checkpointRevision);
        m_client->put(checkpointPath(), QJsonDocument(doc), [this, next](const CouchClient::Reply &reply) {
            if (!reply.ok()) {
                // The server keeps the old checkpoint; the next setup sorts it out.
                m_engine->m_setupDone = false;
                if (m_phase == SyncEvent::Type::Setup) {
                    fail(*reply.error);
                    return;
                }
            } else {
                m_engine->m_checkpointRevision = reply.json.object().value(QStringLiteral("rev")).toString();
            }
            next();
        });
    }

    void setupDone()
    {
        m_engine->m_setupDone = true;
        m_engine->setAccountStatus(SyncAccountStatus::Available);
        endPhase(true);
        startImport();
    }

    // -- import -------------------------------------------------------------

    struct Change
    {
        QString id;
        QStringList revisions; // every leaf
        bool deleted = false;
    };

    void startImport()
    {
        beginPhase(SyncEvent::Type::Import);
        m_startSince = meta(QStringLiteral("since"));
        m_since = m_startSince;
        m_imported = 0;
        readChanges();
    }

    void readChanges()
    {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("feed"), QStringLiteral("normal"));
        query.addQueryItem(QStringLiteral("style"), QStringLiteral("all_docs"));
        query.addQueryItem(QStringLiteral("since"),
                           m_since.isEmpty() ? QStringLiteral("0")
                                             : QString::fromLatin1(QUrl::toPercentEncoding(m_since)));
        query.addQueryItem(QStringLiteral("limit"), QString::number(m_engine->m_options.changesBatch));
        m_client->get(
            QStringLiteral("_changes?") + query.query(QUrl::FullyEncoded),
            [this](const CouchClient::Reply &reply) {
                if (!reply.ok()) {
                    fail(*reply.error);
                    return;
                }
                const QJsonValue results = reply.json.object().value(QStringLiteral("results"));
                const QString lastSeq = sequenceText(reply.json.object().value(QStringLiteral("last_seq")));
                if (!results.isArray() || lastSeq.isEmpty()) {
                    fail(decodingError());
                    return;
                }
                QList<Change> changes;
                for (const QJsonValue &entry : results.toArray()) {
                    const QJsonObject object = entry.toObject();
                    Change change;
                    change.id = object.value(QStringLiteral("id")).toString();
                    change.deleted = object.value(QStringLiteral("deleted")).toBool();
                    for (const QJsonValue &rev : object.value(QStringLiteral("changes")).toArray())
                        change.revisions.append(rev.toObject().value(QStringLiteral("rev")).toString());
                    if (!change.id.isEmpty() && isBookId(change.id))
                        changes.append(change);
                }
                const bool more = results.toArray().size() >= m_engine->m_options.changesBatch;
                fetchDocuments(changes, lastSeq, more);
            });
    }

    void fetchDocuments(const QList<Change> &changes, const QString &lastSeq, bool more)
    {
        m_changes = changes;
        m_local.clear();
        QList<QUuid> ids;
        for (const Change &change : changes)
            ids.append(QUuid::fromString(change.id));
        if (auto error = m_store->syncRowsWithIds(ids, m_local)) {
            fail(storeError(*error));
            return;
        }
        QJsonArray wanted;
        for (const Change &change : std::as_const(m_changes)) {
            if (change.deleted)
                continue;
            const auto local = m_local.constFind(QUuid::fromString(change.id));
            // Our own export coming back: nothing to fetch.
            if (local != m_local.constEnd() && change.revisions.size() == 1 &&
                local->revision == change.revisions.first())
                continue;
            for (const QString &rev : change.revisions)
                wanted.append(QJsonObject{{QStringLiteral("id"), change.id}, {QStringLiteral("rev"), rev}});
        }
        m_leaves.clear();
        if (wanted.isEmpty()) {
            decide(lastSeq, more);
            return;
        }
        m_client->post(QStringLiteral("_bulk_get"),
                       QJsonDocument(QJsonObject{{QStringLiteral("docs"), wanted}}),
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

    // What each fetched document means for the library; conflicting leaves
    // are merged and settled on the server first.
    void decide(const QString &lastSeq, bool more)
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
                    deletedByUser |= leaf.value(QStringLiteral("type")).toString() ==
                                     QLatin1String(SyncDocument::TypeName);
                    continue;
                }
                liveRevisions.append(leaf.value(QStringLiteral("_rev")).toString());
                auto row = SyncDocument::toRow(leaf);
                if (auto *reason = std::get_if<QString>(&row))
                    tomely::logLine(QStringLiteral("Skipped sync record %1: %2").arg(id, *reason));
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

    // Saves one batch and its checkpoint in one transaction.
    void applyImport(const QString &lastSeq, bool more)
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
        write.meta.append({metaKey(QStringLiteral("since")), lastSeq});
        if (auto error = m_context->applySync(write)) {
            fail(storeError(*error));
            return;
        }
        m_since = lastSeq;
        m_imported += count;
        if (count)
            tomely::logLine(QStringLiteral("Sync imported %1 changes").arg(count));
        Q_EMIT m_engine->importBatchSaved(count);
        if (more) {
            readChanges();
            return;
        }
        auto done = [this] {
            endPhase(true);
            startExport();
        };
        if (m_since != m_startSince)
            writeCheckpoint(m_since, done);
        else
            done();
    }

    // -- export -------------------------------------------------------------

    void startExport()
    {
        beginPhase(SyncEvent::Type::Export);
        m_pass = 0;
        m_exported = 0;
        m_exportError.reset();
        startPass();
    }

    void startPass()
    {
        ++m_pass;
        m_cursor = 0;
        m_resolvedInPass = false;
        pushBatch();
    }

    void pushBatch()
    {
        m_batch.clear();
        if (auto error = m_store->pendingSyncRows(m_cursor, m_engine->m_options.pushBatch, m_batch)) {
            fail(storeError(*error));
            return;
        }
        if (m_batch.isEmpty()) {
            if (m_resolvedInPass && m_pass < 3) {
                startPass();
                return;
            }
            finishExport();
            return;
        }
        m_cursor = m_batch.last().rowId;
        QJsonArray docs;
        for (const SyncRow &row : std::as_const(m_batch)) {
            if (!row.id.isNull())
                docs.append(SyncDocument::fromRow(row));
        }
        m_client->post(QStringLiteral("_bulk_docs"),
                       QJsonDocument(QJsonObject{{QStringLiteral("docs"), docs}}),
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

    void takePushResults(const QJsonArray &results)
    {
        QHash<QString, const SyncRow *> byId;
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
                write.pushed.append({row->id, row->pending, result.value(QStringLiteral("rev")).toString()});
            } else if (error == QLatin1String("conflict")) {
                conflicts.append(row->id);
            } else if (!m_exportError) {
                m_exportError =
                    SyncError{0, QStringLiteral("The sync server refused a book: %1")
                                     .arg(result.value(QStringLiteral("reason")).toString(error))};
            }
        }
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

    // The server holds a newer revision than the one a change was based on:
    // merge with it, or learn that the book was deleted there.
    void resolvePushConflicts(const QList<QUuid> &ids)
    {
        QJsonArray wanted;
        for (const QUuid &id : ids)
            wanted.append(QJsonObject{{QStringLiteral("id"), SyncDocument::idText(id)}});
        m_client->post(QStringLiteral("_bulk_get"),
                       QJsonDocument(QJsonObject{{QStringLiteral("docs"), wanted}}),
                       [this, ids](const CouchClient::Reply &reply) {
                           if (!reply.ok()) {
                               fail(*reply.error);
                               return;
                           }
                           QHash<QString, QJsonObject> current;
                           for (const QJsonValue &result :
                                reply.json.object().value(QStringLiteral("results")).toArray()) {
                               const QJsonObject object = result.toObject();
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

    void mergeConflicts(const QList<QUuid> &ids, const QHash<QString, QJsonObject> &current)
    {
        QHash<QUuid, SyncRow> local;
        if (auto error = m_store->syncRowsWithIds(ids, local)) {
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
            if (l->deleted || std::holds_alternative<QString>(row)) {
                if (auto *reason = std::get_if<QString>(&row))
                    tomely::logLine(
                        QStringLiteral("Skipped sync record %1: %2").arg(SyncDocument::idText(id), *reason));
                // Ours replaces it: a deletion, or a book over an unreadable document.
                write.rebase.append({id, serverRevision});
                continue;
            }
            SyncRow merged = SyncDocument::merge(*l, std::get<SyncRow>(row));
            merged.rowId = l->rowId;
            merged.revision = serverRevision;
            merged.pending = l->pending + 1;
            write.upserts.append(merged);
        }
        auto finish = [this, write]() mutable {
            if (auto error = m_context->applySync(write)) {
                fail(storeError(*error));
                return;
            }
            m_resolvedInPass = true;
            pushBatch();
        };
        if (unknown.isEmpty()) {
            finish();
            return;
        }
        // Does the server know the revision we built on? Then the book was
        // deleted there after it, and the deletion wins; otherwise the server
        // never had it and it goes out as new.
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
                                   write.removals.append(id);
                           }
                           finish();
                       });
    }

    void finishExport()
    {
        if (m_exported)
            tomely::logLine(QStringLiteral("Sync exported %1 changes").arg(m_exported));
        if (m_exportError) {
            fail(*m_exportError);
            return;
        }
        endPhase(true);
        m_engine->finishRun(true, std::nullopt, true);
    }

    SyncEngine *m_engine;
    ObjectContext *m_context;
    SqliteStore *m_store;
    CouchClient *m_client;
    QString m_key;
    SyncEvent::Type m_phase = SyncEvent::Type::Setup;
    QDateTime m_phaseStart;

    // setup
    QString m_newSession;
    QList<QPair<QUuid, QString>> m_revisions;
    QList<QUuid> m_missing;

    // import
    QString m_startSince;
    QString m_since;
    int m_imported = 0;
    QList<Change> m_changes;
    QHash<QUuid, SyncRow> m_local;
    QHash<QString, QList<QJsonObject>> m_leaves;
    QHash<QString, SyncRow> m_remote;

    // export
    int m_pass = 0;
    qint64 m_cursor = 0;
    bool m_resolvedInPass = false;
    int m_exported = 0;
    QList<SyncRow> m_batch;
    std::optional<SyncError> m_exportError;
};

// ---------------------------------------------------------------------------

SyncEngine::SyncEngine(ObjectContext *context, QObject *parent)
    : SyncEngine(
          context, [](auto callback) { SyncSettings::shared()->loadConfig(std::move(callback)); },
          Network::manager(), parent)
{
    connect(SyncSettings::shared(), &SyncSettings::changed, this, &SyncEngine::configurationChanged);
}

SyncEngine::SyncEngine(ObjectContext *context, ConfigLoader loader, QNetworkAccessManager *manager,
                       QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_loader(std::move(loader))
    , m_manager(manager)
{
    m_runTimer.setSingleShot(true);
    connect(&m_runTimer, &QTimer::timeout, this, [this] {
        if (isRunning())
            m_runAgain = true;
        else
            beginRun();
    });
    connect(&m_periodic, &QTimer::timeout, this, &SyncEngine::requestRun);
}

SyncEngine::~SyncEngine()
{
    m_run.reset();
    if (m_account && SyncAccount::current() == m_account.get())
        SyncAccount::install(m_previousAccount);
}

void SyncEngine::setOptions(const Options &options)
{
    m_options = options;
    if (m_periodic.isActive())
        m_periodic.start(m_options.periodMs);
}

void SyncEngine::start()
{
    if (m_started)
        return;
    m_started = true;
    m_account = std::make_unique<Account>(this);
    m_previousAccount = SyncAccount::install(m_account.get());
    SyncEventCenter::shared()->postAccountChanged();
    if (m_context) {
        connect(m_context, &ObjectContext::didSave, this, [this] {
            // A quiet moment after the last save; never sooner than a back-off
            // allows; after the run under way when there is one.
            if (isRunning())
                m_runAgain = true;
            else if (m_failures == 0)
                m_runTimer.start(m_options.saveDebounceMs);
        });
    }
    m_periodic.start(m_options.periodMs);
    requestRun();
}

void SyncEngine::requestRun()
{
    if (isRunning()) {
        m_runAgain = true;
        return;
    }
    if (m_failures > 0 && m_runTimer.isActive())
        return; // the retry comes when the back-off ends
    m_runTimer.stop();
    beginRun();
}

void SyncEngine::configurationChanged()
{
    m_run.reset();
    m_loading = false;
    m_setupDone = false;
    m_checkpointRevision.clear();
    m_failures = 0;
    m_runAgain = false;
    m_runTimer.stop();
    if (m_started)
        beginRun();
}

int SyncEngine::retryDelayMs() const
{
    if (m_failures == 0)
        return 0;
    const qint64 delay = qint64(m_options.firstRetryMs) << std::min(m_failures - 1, 20);
    return int(std::min<qint64>(delay, m_options.maxRetryMs));
}

void SyncEngine::beginRun()
{
    if (isRunning() || !m_context)
        return;
    m_loading = true;
    QPointer<SyncEngine> self = this;
    const int generation = ++m_generation;
    // Always on a later turn of the event loop, so a run never finishes
    // inside the call that asked for it.
    QMetaObject::invokeMethod(
        this,
        [self, generation] {
            if (self && self->m_loading && self->m_generation == generation)
                self->m_loader(
                    [self, generation](std::optional<CouchConfig> config, std::optional<SyncError> error) {
                        if (!self || !self->m_loading || self->m_generation != generation)
                            return; // dropped meanwhile
                        self->m_loading = false;
                        if (!config) {
                            if (error) {
                                // Set up but unusable (an address that isn't allowed, a keyring that fails).
                                tomely::logLine(QStringLiteral("Sync setup failed: ") + error->description);
                                SyncEvent event;
                                event.type = int(SyncEvent::Type::Setup);
                                event.startDate = event.endDate = QDateTime::currentDateTime();
                                event.error = error;
                                SyncEventCenter::shared()->post(event);
                                self->finishRun(false, error, true);
                            } else {
                                self->finishRun(true, std::nullopt, false);
                            }
                            return;
                        }
                        self->m_run = std::make_unique<Run>(self, *config);
                        self->m_run->start();
                    });
        },
        Qt::QueuedConnection);
}

void SyncEngine::finishRun(bool succeeded, const std::optional<SyncError> &error, bool configured)
{
    // The run object may be the caller: let it unwind first.
    if (m_run) {
        m_bytesSent += m_run->bytesSent();
        m_bytesReceived += m_run->bytesReceived();
        m_run.release()->deleteLater();
    }
    m_lastError = error;
    if (succeeded) {
        m_failures = 0;
        if (m_runAgain && configured) {
            m_runAgain = false;
            m_runTimer.start(0);
        }
    } else {
        // The server may have been restarted or replaced meanwhile: set up
        // again, which also checks the checkpoint.
        m_setupDone = false;
        ++m_failures;
        m_runAgain = false;
        m_runTimer.start(retryDelayMs());
    }
    Q_EMIT runFinished(succeeded);
}

void SyncEngine::setAccountStatus(SyncAccountStatus status)
{
    if (m_accountStatus == status)
        return;
    m_accountStatus = status;
    SyncEventCenter::shared()->postAccountChanged();
}
