#pragma once

#include "store/couchclient.h"
#include "store/syncevent.h"

#include <QDateTime>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class ObjectContext;
class SyncSettings;

// Mirrors a context's library to one database of a CouchDB-compatible server
// with the replication protocol: each book is one document keyed by its id;
// a run sets up (reach the server, check the account, create the database if
// missing, verify the checkpoint), imports the changes since the stored
// checkpoint and exports pending local changes. Conflicts are merged
// attribute by attribute by change time; of a deletion and an edit, the
// later one wins (a deletion of unknown time always does). Everything runs
// on the GUI thread; every phase is reported as a SyncEvent.
class SyncEngine : public QObject
{
    Q_OBJECT

public:
    // Supplies where to sync (absent: no server set up) or why that cannot be
    // used.
    using ConfigLoader = std::function<void(
        std::function<void(std::optional<CouchConfig> config, std::optional<SyncError> error)>)>;

    struct Options
    {
        // After a save, a run this much later (saves made meanwhile join it;
        // saves during a run go in the next one).
        int saveDebounceMs = 0;
        int periodMs = 5 * 60 * 1000; // a run this often while the app is open
        int firstRetryMs = 5'000;     // after a failed run; doubles each time
        int maxRetryMs = 5 * 60 * 1000;
        int changesBatch = 500;                     // changes read per request
        int pushBatch = 200;                        // documents sent per request
        int transferTimeoutMs = 30'000;             // a request without data that long fails
        int requestDeadlineMs = 120'000;            // a request not answered in full by then fails
        qint64 maxAnswerBytes = 64LL * 1024 * 1024; // a larger answer is not read to its end
        // Between runs of a started engine, a long poll on the server's
        // changes feed brings another device's change within a second.
        bool liveChanges = true;
        int feedHeartbeatMs = 10'000; // the server writes a newline this often while it waits
        int feedTimeoutMs = 60'000;   // and answers an idle poll after this long
        // A server on this machine is reached whatever the network reading
        // says (with only loopback, the reading is offline).
        bool localServerIgnoresNetwork = true;
    };

    // The engine of the app: the app's settings (address, user name, keyring
    // password) on the app's network manager. Its events and the account go
    // to `events`, which must outlive it.
    SyncEngine(ObjectContext *context, SyncSettings *settings, SyncEventCenter *events,
               QNetworkAccessManager *manager, QObject *parent = nullptr);
    SyncEngine(ObjectContext *context, ConfigLoader loader, SyncEventCenter *events,
               QNetworkAccessManager *manager, QObject *parent = nullptr);
    ~SyncEngine() override;

    void setOptions(const Options &options);
    const Options &options() const { return m_options; }

    // Answers for the account at the event center, follows saves and
    // settings changes, runs now and then every `periodMs`, and listens for
    // changes between runs.
    void start();
    // Ends the live feed, the timers and a run under way (also when the app
    // quits); start() takes up again.
    void stop();

    // A run soon: at once when idle; after the current run when one is under
    // way; when the back-off ends after a failure.
    void requestRun();
    bool isRunning() const { return m_run != nullptr || m_loading; }

    // The server configuration changed: drop a run under way and the live
    // feed, forget how the old server's phases went, and set up again.
    void configurationChanged();

    // The device's network reading. While there is no network the live feed
    // stays closed; when it comes back, a run.
    void setNetworkAvailable(bool available);
    std::optional<bool> networkAvailable() const { return m_networkAvailable; }

    // A live changes request is open.
    bool isListening() const { return m_feedOpen; }

    // The last event of each phase, the account and the network, for a
    // monitor made later.
    SyncHistory history() const;

    // What the last setup learnt about the account; absent before any.
    std::optional<SyncAccountStatus> accountStatus() const { return m_accountStatus; }
    std::optional<SyncError> lastError() const { return m_lastError; }
    // How long until the retry after the failed runs so far (0 when none).
    int retryDelayMs() const;

    // Bytes moved and requests made by all runs so far.
    qint64 bytesSent() const { return m_bytesSent; }
    int requestsSent() const { return m_requestsSent; }
    qint64 bytesReceived() const { return m_bytesReceived; }

Q_SIGNALS:
    void runFinished(bool succeeded);
    // A batch of imported changes and its checkpoint were saved locally.
    void importBatchSaved(int changes);
    // The live feed opened or closed.
    void listeningChanged(bool listening);

private:
    class Run;
    class Account;
    friend class Run;
    friend class Account;

    void beginRun();
    void finishRun(bool succeeded, const std::optional<SyncError> &error, bool configured);
    void setAccountStatus(SyncAccountStatus status);
    // Posts a phase event and keeps it as the last of its phase.
    void postEvent(const SyncEvent &event);

    // The live feed (synclive.cpp).
    void openFeedSoon();
    void openFeed();
    void closeFeed();
    void feedAnswered(const CouchClient::Reply &reply);
    bool feedAllowed() const;
    // The network reading allows traffic to this server.
    bool networkReaches(const CouchConfig &config) const;

    QPointer<ObjectContext> m_context;
    ConfigLoader m_loader;
    SyncEventCenter *m_events;
    QPointer<QNetworkAccessManager> m_manager;
    Options m_options;
    std::unique_ptr<Run> m_run;
    bool m_loading = false; // the configuration of a run is being read
    int m_generation = 0;
    std::unique_ptr<Account> m_account;
    SyncAccount *m_previousAccount = nullptr;
    bool m_started = false;
    QMetaObject::Connection m_saveConnection;
    QMetaObject::Connection m_quitConnection;
    bool m_setupDone = false;
    QString m_checkpointRevision; // _rev of the checkpoint document on the server
    bool m_runAgain = false;
    int m_failures = 0;
    QTimer m_runTimer;
    QTimer m_periodic;
    std::optional<SyncAccountStatus> m_accountStatus;
    std::optional<SyncError> m_lastError;
    qint64 m_bytesSent = 0;
    int m_requestsSent = 0;
    qint64 m_bytesReceived = 0;
    std::optional<SyncEvent> m_lastEvents[3];
    std::optional<bool> m_networkAvailable;

    // live feed
    std::optional<CouchConfig> m_liveConfig; // the server of the last good run
    QString m_liveSince;                     // where the next poll starts
    std::unique_ptr<CouchClient> m_feedClient;
    std::optional<QJsonObject> m_feedAnswer; // the poll's news, for the run it brings
    QString m_feedSince;                     // where that poll started
    bool m_exportOnlyNext = false;           // the next run sends a save made while the feed was open
    bool m_feedOpen = false;
    int m_feedFailures = 0;
    bool m_feedStalled = false; // the last poll died without a word
    QTimer m_feedRetry;         // opens the feed after its back-off
    QTimer m_feedDeadline;      // ends a poll the server holds past its timeout
};
