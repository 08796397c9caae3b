/*
 * Starts a sync run, reports its phases and carries out the setup phase. Setup makes sure the
 * database exists, then compares the session stored locally with the one in the server's
 * checkpoint. If they match, the import follows at once; if not, the server is asked which known
 * revisions it lacks, those are forgotten locally, and a new session is written on both sides
 * first. Each step continues from the reply callback of the one before. A phase has to be begun
 * before it can end or fail, because both use the recorded phase and start time.
 */
#include "store/syncrun.h"

#include "app/log.h"
#include "store/objectcontext.h"
#include "store/sqlitestore.h"

#include <QCryptographicHash>

using namespace syncdetail;

SyncEngine::Run::Run(SyncEngine *engine, const CouchConfig &config, bool exportOnly)
    : m_engine(engine)
    , m_config(config)
    , m_context(engine->m_context)
    , m_store(engine->m_context->store())
    , m_client(new CouchClient(config, engine->m_manager, this))
{
    m_client->setTransferTimeout(engine->m_options.transferTimeoutMs);
    m_client->setRequestDeadline(engine->m_options.requestDeadlineMs);
    m_client->setMaxAnswerBytes(engine->m_options.maxAnswerBytes);
    m_database = config.database;
    // The hash over server, database and user name gives each combination its own meta keys, so
    // switching servers never picks up another one's session or position. A key reads "sync.", 16
    // hex digits, a dot and the name. Changing how the identity is built would orphan the stored
    // entries.
    const QByteArray identity = (config.serverUrl.toString() + QLatin1Char('\n') + config.database +
                                 QLatin1Char('\n') + config.userName)
                                    .toUtf8();
    m_key =
        QStringLiteral("sync.") +
        QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha1).toHex().left(16));
    m_exportOnly = exportOnly;
}

void SyncEngine::Run::start()
{
    if (!m_store || !m_store->isOpen()) {
        // No phase runs yet, so one is begun for the failure to end.
        beginPhase(SyncEvent::Type::Setup);
        fail({-5, QStringLiteral("The library store is not available.")});
        return;
    }
    // Export-only counts only once setup is done. Otherwise the run takes the full setup, which
    // leads on to the import.
    if (m_engine->m_setupDone && m_exportOnly) {
        m_since = m_engine->m_liveSince; // the feed goes on from where it was
        startExport();
    } else if (m_engine->m_setupDone) {
        startImport();
    } else {
        startSetup();
    }
}

// An event without an end date announces a running phase; endPhase later sends the same start date
// with an end date.
void SyncEngine::Run::beginPhase(SyncEvent::Type type)
{
    m_phase = type;
    m_phaseStart = QDateTime::currentDateTime();
    SyncEvent event;
    event.type = int(type);
    event.startDate = m_phaseStart;
    m_engine->postEvent(event);
}

void SyncEngine::Run::endPhase(bool succeeded, const std::optional<SyncError> &error)
{
    SyncEvent event;
    event.type = int(m_phase);
    event.startDate = m_phaseStart;
    event.endDate = QDateTime::currentDateTime();
    event.succeeded = succeeded;
    event.error = error;
    // The count of kept books goes out with the export's end event only.
    if (m_phase == SyncEvent::Type::Export)
        event.keptBooks = m_kept;
    m_engine->postEvent(event);
}

// Ends the current phase and then the whole run, so callers must return right after it.
void SyncEngine::Run::fail(const SyncError &error)
{
    // Indexed by the phase's number: the order has to follow SyncEvent::Type.
    static const char *const names[] = {"setup", "import", "export"};
    qCWarning(
        lcSync, "%s",
        qUtf8Printable(
            QStringLiteral("Sync %1 failed: %2").arg(QLatin1String(names[int(m_phase)]), error.description)));
    // Other codes, such as -5 for a store error, say nothing about the account and leave its
    // status alone.
    if (error.code == 401 || error.code == 403)
        m_engine->setAccountStatus(SyncAccountStatus::Restricted);
    else if (error.code == -1)
        m_engine->setAccountStatus(SyncAccountStatus::CouldNotDetermine);
    endPhase(false, error);
    m_engine->finishRun(false, error, true);
}

// A key never written reads as empty text, which checkCheckpoint takes as having no session.
QString SyncEngine::Run::meta(const QString &name)
{
    return m_store->metaValue(m_key + QLatin1Char('.') + name).value_or(QString());
}

void SyncEngine::Run::startSetup()
{
    beginPhase(SyncEvent::Type::Setup);
    // The empty path addresses the database itself, so 404 means it does not exist yet.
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

void SyncEngine::Run::createDatabase()
{
    m_client->put(QString(), QJsonDocument(), [this](const CouchClient::Reply &reply) {
        // The status stays the error code, so fail still marks the account as restricted; only the
        // text is replaced by a clearer one.
        if (reply.status == 401 || reply.status == 403) {
            fail({reply.status, QStringLiteral("The database “%1” doesn’t exist on the sync server, and this "
                                               "account may not create it.")
                                    .arg(m_database)});
            return;
        }
        // 412: someone else created it in the meantime.
        if (!reply.ok() && reply.status != 412) {
            fail(*reply.error);
            return;
        }
        checkCheckpoint();
    });
}

// The device id is made once and kept outside the per-server keys, so it is the same for every
// server. CouchDB neither replicates "_local/" documents nor lists them in the changes feed, so
// devices don't see each other's checkpoints as changes.
QString SyncEngine::Run::checkpointPath()
{
    QString device = m_store->metaValue(QStringLiteral("sync.device")).value_or(QString());
    if (device.isEmpty()) {
        device = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_store->setMetaValue(QStringLiteral("sync.device"), device);
    }
    return QStringLiteral("_local/tomely-") + device;
}

void SyncEngine::Run::checkCheckpoint()
{
    m_client->get(checkpointPath(), [this](const CouchClient::Reply &reply) {
        // 404 is normal here: this device has not written a checkpoint to this database yet.
        if (!reply.ok() && reply.status != 404) {
            fail(*reply.error);
            return;
        }
        const QJsonObject doc = reply.ok() ? reply.json.object() : QJsonObject();
        // CouchDB overwrites a document only when given its current revision, so writeCheckpoint
        // needs this one. It is empty after a 404.
        m_engine->m_checkpointRevision = doc.value(QStringLiteral("_rev")).toString();
        const QString session = meta(QStringLiteral("session"));
        // The test for an empty session matters: on a first sync both sides are empty and would
        // otherwise pass as a match.
        if (!session.isEmpty() && doc.value(QStringLiteral("session")).toString() == session) {
            setupDone();
            return;
        }
        m_newSession = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_revisions.clear();
        if (auto error = m_store->sync().syncedRevisions(m_revisions)) {
            fail(storeError(*error));
            return;
        }
        m_missing.clear();
        verifyRevisions(0);
    });
}

// Handles one batch per call and calls itself from the reply. With 1200 revisions the calls start
// at 0, 500, 1000 and 1200, and the last one finishes; an empty list finishes at once.
void SyncEngine::Run::verifyRevisions(qsizetype from)
{
    if (from >= m_revisions.size()) {
        // Forgetting the revisions, storing the new session and clearing the position belong in
        // one write: a stored session without the other two could pass the next check with rows
        // still unsent.
        SyncWrite write;
        write.forgetRevisions = m_missing;
        write.meta = {{metaKey(QStringLiteral("session")), m_newSession},
                      {metaKey(QStringLiteral("since")), QString()}};
        if (auto error = m_context->applySync(write)) {
            fail(storeError(*error));
            return;
        }
        // Only after the local write, since writeCheckpoint reads the session back from the meta
        // table.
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
                       // The answer to _revs_diff names only documents with missing revisions;
                       // whatever it leaves out the server still has.
                       for (auto it = answer.begin(); it != answer.end(); ++it)
                           m_missing.append(QUuid::fromString(it.key()));
                       verifyRevisions(end);
                   });
}

// Outside setup a failed write does not stop the run: `next` is still called, and clearing the
// setup flag makes a later run check the session again.
void SyncEngine::Run::writeCheckpoint(const QString &since, std::function<void()> next)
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
            // The next write of this checkpoint must carry the new revision, or the server answers
            // with a conflict.
            m_engine->m_checkpointRevision = reply.json.object().value(QStringLiteral("rev")).toString();
        }
        next();
    });
}

void SyncEngine::Run::setupDone()
{
    m_engine->m_setupDone = true;
    m_engine->setAccountStatus(SyncAccountStatus::Available);
    // The setup phase must end before the import starts, because endPhase reports whichever phase
    // is current.
    endPhase(true);
    startImport();
}
