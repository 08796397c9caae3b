#include "store/syncengine.h"

#include "store/syncrun.h"

#include "app/log.h"
#include "app/network.h"
#include "store/objectcontext.h"
#include "store/syncsettings.h"

#include <QCoreApplication>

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
        // The answer is also the engine's latest knowledge of the account.
        auto answer = [engine, completion](SyncAccountStatus status) {
            if (engine)
                engine->m_accountStatus = status;
            completion(status, std::nullopt);
        };
        m_engine->m_loader(
            [engine, completion, answer](std::optional<CouchConfig> config, std::optional<SyncError> error) {
                if (!engine) {
                    completion(std::nullopt, SyncError{-1, QStringLiteral("Sync has stopped.")});
                    return;
                }
                if (!config) {
                    answer(error ? SyncAccountStatus::CouldNotDetermine : SyncAccountStatus::NoAccount);
                    return;
                }
                auto *client = new CouchClient(*config, engine->m_manager, engine);
                client->get(QString(), [client, answer](const CouchClient::Reply &reply) {
                    client->deleteLater();
                    if (reply.status == 401 || reply.status == 403)
                        answer(SyncAccountStatus::Restricted);
                    else if (reply.status == 0 || reply.status >= 500)
                        answer(SyncAccountStatus::CouldNotDetermine);
                    else
                        answer(SyncAccountStatus::Available);
                });
            });
    }

    SyncHistory history() const override { return m_engine->history(); }

private:
    SyncEngine *m_engine;
};

SyncEngine::SyncEngine(ObjectContext *context, SyncSettings *settings, SyncEventCenter *events,
                       QNetworkAccessManager *manager, QObject *parent)
    : SyncEngine(
          context, [settings](auto callback) { settings->loadConfig(std::move(callback)); }, events, manager,
          parent)
{
    connect(settings, &SyncSettings::changed, this, &SyncEngine::configurationChanged);
}

SyncEngine::SyncEngine(ObjectContext *context, ConfigLoader loader, SyncEventCenter *events,
                       QNetworkAccessManager *manager, QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_loader(std::move(loader))
    , m_events(events)
    , m_manager(manager)
{
    m_runTimer.setSingleShot(true);
    connect(&m_runTimer, &QTimer::timeout, this, [this] {
        if (isRunning())
            m_runAgain = true;
        else
            beginRun();
    });
    connect(&m_periodic, &QTimer::timeout, this, [this] {
        // A database replaced behind our back answers as an empty one would;
        // only the missing session tells. Each periodic run asks for it.
        m_setupDone = false;
        requestRun();
    });
    m_feedRetry.setSingleShot(true);
    connect(&m_feedRetry, &QTimer::timeout, this, &SyncEngine::openFeed);
    m_feedDeadline.setSingleShot(true);
    connect(&m_feedDeadline, &QTimer::timeout, this, [this] {
        // The server did not answer by its timeout (some never do): poll
        // again; nothing failed.
        closeFeed();
        openFeed();
    });
}

SyncEngine::~SyncEngine()
{
    stop();
    if (m_account && m_events->account() == m_account.get())
        m_events->setAccount(m_previousAccount);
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
    if (!m_account) {
        m_account = std::make_unique<Account>(this);
        m_previousAccount = m_events->setAccount(m_account.get());
    }
    m_events->postAccountChanged();
    m_quitConnection =
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &SyncEngine::stop);
    if (m_context) {
        m_saveConnection = connect(m_context, &ObjectContext::didSave, this, [this] {
            // A quiet moment after the last save; never sooner than a back-off
            // allows; after the run under way when there is one.
            if (isRunning()) {
                m_runAgain = true;
            } else if (m_failures == 0) {
                // With the feed open nothing of others is missed: the run
                // only sends.
                m_exportOnlyNext = m_feedOpen || (m_exportOnlyNext && m_runTimer.isActive());
                m_runTimer.start(m_options.saveDebounceMs);
            }
        });
    }
    m_periodic.start(m_options.periodMs);
    requestRun();
}

void SyncEngine::stop()
{
    closeFeed();
    m_run.reset();
    m_loading = false;
    m_runTimer.stop();
    m_periodic.stop();
    disconnect(m_saveConnection);
    disconnect(m_quitConnection);
    m_started = false;
}

void SyncEngine::requestRun()
{
    m_exportOnlyNext = false; // asked for: a whole run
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
    closeFeed();
    m_liveConfig.reset();
    m_feedClient.reset();
    m_feedAnswer.reset();
    m_exportOnlyNext = false;
    m_feedFailures = 0;
    m_accountStatus.reset();
    // What the old server said is no longer true of the new one.
    for (int type = 0; type < 3; ++type) {
        if (m_lastEvents[type] && m_lastEvents[type]->startDate.isValid()) {
            SyncEvent reset;
            reset.type = type;
            postEvent(reset);
        }
    }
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
    // With the default 5000 ms the delays are 5, 10, 20, 40, 80 and 160 seconds; the seventh would
    // be 320 and is capped at 300. The shift limit and 64-bit type keep long failure streaks from
    // overflowing.
    const qint64 delay = qint64(m_options.firstRetryMs) << std::min(m_failures - 1, 20);
    return int(std::min<qint64>(delay, m_options.maxRetryMs));
}

void SyncEngine::beginRun()
{
    if (isRunning() || !m_context)
        return;
    // A run reads every change itself: one request at a time.
    closeFeed();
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
                                qCWarning(lcSync, "Sync setup failed: %s", qPrintable(error->description));
                                SyncEvent event;
                                event.type = int(SyncEvent::Type::Setup);
                                event.startDate = event.endDate = QDateTime::currentDateTime();
                                event.error = error;
                                self->postEvent(event);
                                self->finishRun(false, error, true);
                            } else {
                                self->finishRun(true, std::nullopt, false);
                            }
                            return;
                        }
                        const bool exportOnly = std::exchange(self->m_exportOnlyNext, false) &&
                                                self->m_setupDone && self->m_liveConfig &&
                                                self->m_liveConfig->serverUrl == config->serverUrl &&
                                                self->m_liveConfig->database == config->database &&
                                                self->m_liveConfig->userName == config->userName;
                        self->m_run = std::make_unique<Run>(self, *config, exportOnly);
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
        m_requestsSent += m_run->requestsSent();
        m_bytesReceived += m_run->bytesReceived();
        if (succeeded) {
            m_liveConfig = m_run->config();
            m_liveSince = m_run->since();
            m_feedClient.reset(); // the next poll goes to this run's server as this run's user
        }
        m_run.release()->deleteLater();
    }
    m_lastError = error;
    if (succeeded) {
        m_failures = 0;
        if (!configured) {
            m_liveConfig.reset();
            setAccountStatus(SyncAccountStatus::NoAccount);
        }
        if (m_runAgain && configured) {
            m_runAgain = false;
            m_exportOnlyNext = false;
            m_runTimer.start(0);
        } else {
            openFeedSoon();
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

void SyncEngine::postEvent(const SyncEvent &event)
{
    if (event.type >= 0 && event.type < 3)
        m_lastEvents[event.type] = event;
    m_events->post(event);
}

SyncHistory SyncEngine::history() const
{
    SyncHistory history;
    for (int type = 0; type < 3; ++type)
        history.events[type] = m_lastEvents[type];
    history.accountStatus = m_accountStatus;
    history.networkAvailable = m_networkAvailable;
    return history;
}

void SyncEngine::setNetworkAvailable(bool available)
{
    if (m_networkAvailable == available)
        return;
    m_networkAvailable = available;
    if (!available && !(m_liveConfig && networkReaches(*m_liveConfig)))
        closeFeed();
    else if (m_started)
        requestRun(); // catch up; the feed opens again after it
}

void SyncEngine::setAccountStatus(SyncAccountStatus status)
{
    if (m_accountStatus == status)
        return;
    m_accountStatus = status;
    m_events->postAccountChanged();
}
