#include "store/syncrun.h"

#include "app/log.h"
#include "store/objectcontext.h"
#include "store/sqlitestore.h"

#include <QUrlQuery>

using namespace syncdetail;

namespace {
// Allowance for a heartbeat that is late on a busy machine.
constexpr int HeartbeatSlackMs = 500;
} // namespace

// The live feed: between runs of a started engine, one long poll on the
// server's changes feed from where the last run got to. A change of another
// device brings a run at once; our own exports coming back, or an idle poll
// that ends, bring the next poll. The feed never runs beside a run, so the
// engine holds at most one request at a time. When it fails, the run it
// asks for (and that run's back-off) takes over; it opens again after the
// next good run, later each time it failed in a row.

bool SyncEngine::feedAllowed() const
{
    return m_started && m_options.liveChanges && m_liveConfig && m_context && networkReaches(*m_liveConfig) &&
           !isRunning() && m_failures == 0;
}

bool SyncEngine::networkReaches(const CouchConfig &config) const
{
    return m_networkAvailable != false ||
           (m_options.localServerIgnoresNetwork && CouchClient::isOnThisMachine(config.serverUrl));
}

void SyncEngine::openFeedSoon()
{
    if (m_feedOpen || !feedAllowed())
        return;
    int delay = 0;
    if (m_feedStalled) {
        // Polls die on the way (a proxy, a dead connection) while the server
        // answers runs: try again soon, and each dead poll costs a run.
        delay = std::min(m_options.firstRetryMs, m_options.feedHeartbeatMs / 4);
    } else if (m_feedFailures > 0) {
        const qint64 backOff = qint64(m_options.firstRetryMs) << std::min(m_feedFailures - 1, 20);
        delay = int(std::min<qint64>(backOff, m_options.maxRetryMs));
    }
    m_feedRetry.start(delay);
}

void SyncEngine::openFeed()
{
    if (m_feedOpen || !feedAllowed())
        return;
    // A poll lasts up to the server's timeout; a server that holds it longer
    // is given up on a little later. A poll without a heartbeat for two
    // intervals is dead (a connection that died silently, a proxy that
    // holds it).
    const int deadlineMs = m_options.feedTimeoutMs + 2 * m_options.feedHeartbeatMs + 1'000;
    if (!m_feedClient) {
        m_feedClient = std::make_unique<CouchClient>(*m_liveConfig, m_manager);
        m_feedClient->setMaxAnswerBytes(m_options.maxAnswerBytes);
        m_feedClient->setUncompressed(true);
        m_feedClient->setTransferTimeout(2 * m_options.feedHeartbeatMs + HeartbeatSlackMs);
        m_feedClient->setRequestDeadline(deadlineMs + 10'000);
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("feed"), QStringLiteral("longpoll"));
    query.addQueryItem(QStringLiteral("style"), QStringLiteral("all_docs"));
    query.addQueryItem(QStringLiteral("heartbeat"), QString::number(m_options.feedHeartbeatMs));
    query.addQueryItem(QStringLiteral("timeout"), QString::number(m_options.feedTimeoutMs));
    query.addQueryItem(QStringLiteral("since"),
                       m_liveSince.isEmpty() ? QStringLiteral("0")
                                             : QString::fromLatin1(QUrl::toPercentEncoding(m_liveSince)));
    query.addQueryItem(QStringLiteral("limit"), QString::number(m_options.changesBatch));
    m_feedOpen = true;
    m_feedDeadline.start(deadlineMs);
    m_feedClient->getChanges(QStringLiteral("_changes?") + query.query(QUrl::FullyEncoded),
                             m_options.changesBatch,
                             [this](const CouchClient::Reply &reply) { feedAnswered(reply); });
    Q_EMIT listeningChanged(true);
}

void SyncEngine::closeFeed()
{
    m_feedRetry.stop();
    m_feedDeadline.stop();
    if (!m_feedOpen)
        return;
    m_feedOpen = false;
    if (m_feedClient)
        m_feedClient->abortAll();
    Q_EMIT listeningChanged(false);
}

void SyncEngine::feedAnswered(const CouchClient::Reply &reply)
{
    m_feedDeadline.stop();
    m_feedOpen = false;
    Q_EMIT listeningChanged(false);

    const QJsonObject answer = reply.json.object();
    const QJsonValue results = answer.value(QStringLiteral("results"));
    const QString lastSeq = sequenceText(answer.value(QStringLiteral("last_seq")));
    if (!reply.ok() || !results.isArray() || lastSeq.isEmpty()) {
        const SyncError error = reply.error ? *reply.error : decodingError();
        qCInfo(lcSync, "%s",
               qUtf8Printable(QStringLiteral("Sync changes feed failed: %1").arg(error.description)));
        m_feedStalled = reply.silent;
        if (!reply.silent)
            ++m_feedFailures;
        // The server may have gone and come back as another one: set up again.
        m_setupDone = false;
        requestRun();
        return;
    }
    m_feedFailures = 0;
    m_feedStalled = false;

    // Which of the changes are news to this device.
    struct Change
    {
        QUuid id;
        QStringList revisions;
        bool deleted;
    };
    QList<Change> changes;
    QList<QUuid> ids;
    QList<QJsonObject> turnChanges;
    for (const QJsonValue &entry : results.toArray()) {
        const QJsonObject object = entry.toObject();
        const QString id = object.value(QStringLiteral("id")).toString();
        if (id.isEmpty() || !isBookId(id))
            continue;
        if (TurnDocument::isTurnDocumentId(id)) {
            turnChanges.append(object);
            continue;
        }
        Change change{QUuid::fromString(id), {}, object.value(QStringLiteral("deleted")).toBool()};
        for (const QJsonValue &rev : object.value(QStringLiteral("changes")).toArray())
            change.revisions.append(rev.toObject().value(QStringLiteral("rev")).toString());
        changes.append(change);
        ids.append(change.id);
    }
    bool news = false;
    if (!changes.isEmpty()) {
        QHash<QUuid, SyncRow> local;
        SqliteStore *store = m_context->store();
        if (!store || store->sync().syncRowsWithIds(ids, local)) {
            news = true; // let a run sort it out
        } else {
            for (const Change &change : std::as_const(changes)) {
                const auto row = local.constFind(change.id);
                const bool known = row != local.constEnd();
                const bool ours = change.deleted ? !known
                                                 : known && change.revisions.size() == 1 &&
                                                       row->revision == change.revisions.first();
                news |= !ours;
            }
        }
    }
    // A turn is news unless it is this device's own export coming back.
    if (!news && !turnChanges.isEmpty()) {
        SqliteStore *store = m_context->store();
        QList<QUuid> turnIds;
        for (const QJsonObject &object : std::as_const(turnChanges))
            turnIds.append(
                QUuid::fromString(object.value(QStringLiteral("id")).toString().section(':', 2, 2)));
        QHash<QUuid, SyncTurn> local;
        if (!store || store->conversations().syncTurnsWithIds(turnIds, local)) {
            news = true;
        } else {
            for (qsizetype i = 0; i < turnChanges.size() && !news; ++i) {
                const QJsonObject &object = turnChanges.at(i);
                const auto row = local.constFind(turnIds.at(i));
                const bool known = row != local.constEnd();
                const QJsonArray revisions = object.value(QStringLiteral("changes")).toArray();
                const bool ours =
                    object.value(QStringLiteral("deleted")).toBool()
                        ? !known
                        : known && revisions.size() == 1 &&
                              row->revision ==
                                  revisions.first().toObject().value(QStringLiteral("rev")).toString();
                news |= !ours;
            }
        }
    }
    if (news) {
        // The run takes this answer as its first batch instead of asking again.
        m_feedAnswer = answer;
        m_feedSince = m_liveSince;
        requestRun();
        return;
    }
    m_liveSince = lastSeq;
    openFeedSoon();
}
