#pragma once

#include "store/couchclient.h"
#include "store/syncevent.h"

#include <QDateTime>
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
// attribute by attribute by change time; a deletion wins over a concurrent
// change. Everything runs on the GUI thread; every phase is reported as a
// SyncEvent.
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
        int saveDebounceMs = 2'000;   // quiet time after a save before a run
        int periodMs = 5 * 60 * 1000; // a run this often while the app is open
        int firstRetryMs = 5'000;     // after a failed run; doubles each time
        int maxRetryMs = 5 * 60 * 1000;
        int changesBatch = 500;                     // changes read per request
        int pushBatch = 200;                        // documents sent per request
        int transferTimeoutMs = 30'000;             // a request without data that long fails
        int requestDeadlineMs = 120'000;            // a request not answered in full by then fails
        qint64 maxAnswerBytes = 64LL * 1024 * 1024; // a larger answer is not read to its end
    };

    // The engine of the app: the app's settings (address, user name, keyring
    // password) on the app's network manager.
    SyncEngine(ObjectContext *context, SyncSettings *settings, QNetworkAccessManager *manager,
               QObject *parent = nullptr);
    SyncEngine(ObjectContext *context, ConfigLoader loader, QNetworkAccessManager *manager,
               QObject *parent = nullptr);
    ~SyncEngine() override;

    void setOptions(const Options &options);
    const Options &options() const { return m_options; }

    // Installs the account layer, follows saves and settings changes, runs
    // now and then every `periodMs`.
    void start();

    // A run soon: at once when idle; after the current run when one is under
    // way; when the back-off ends after a failure.
    void requestRun();
    bool isRunning() const { return m_run != nullptr || m_loading; }

    // The server configuration changed: drop a run under way and set up
    // again.
    void configurationChanged();

    // What the last setup learnt about the account; absent before any.
    std::optional<SyncAccountStatus> accountStatus() const { return m_accountStatus; }
    std::optional<SyncError> lastError() const { return m_lastError; }
    // How long until the retry after the failed runs so far (0 when none).
    int retryDelayMs() const;

    // Bytes moved by all runs so far.
    qint64 bytesSent() const { return m_bytesSent; }
    qint64 bytesReceived() const { return m_bytesReceived; }

Q_SIGNALS:
    void runFinished(bool succeeded);
    // A batch of imported changes and its checkpoint were saved locally.
    void importBatchSaved(int changes);

private:
    class Run;
    class Account;
    friend class Run;
    friend class Account;

    void beginRun();
    void finishRun(bool succeeded, const std::optional<SyncError> &error, bool configured);
    void setAccountStatus(SyncAccountStatus status);

    QPointer<ObjectContext> m_context;
    ConfigLoader m_loader;
    QPointer<QNetworkAccessManager> m_manager;
    Options m_options;
    std::unique_ptr<Run> m_run;
    bool m_loading = false; // the configuration of a run is being read
    int m_generation = 0;
    std::unique_ptr<Account> m_account;
    SyncAccount *m_previousAccount = nullptr;
    bool m_started = false;
    bool m_setupDone = false;
    QString m_checkpointRevision; // _rev of the checkpoint document on the server
    bool m_runAgain = false;
    int m_failures = 0;
    QTimer m_runTimer;
    QTimer m_periodic;
    std::optional<SyncAccountStatus> m_accountStatus;
    std::optional<SyncError> m_lastError;
    qint64 m_bytesSent = 0;
    qint64 m_bytesReceived = 0;
};
