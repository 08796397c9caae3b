#pragma once

#include "store/syncevent.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

class NetworkPathMonitor;
class QQmlEngine;
class QJSEngine;

// The state of one sync phase.
struct SyncState
{
    enum class Kind { NotStarted, InProgress, Succeeded, Failed };

    Kind kind = Kind::NotStarted;
    QDateTime started;              // InProgress, Succeeded, Failed
    QDateTime ended;                // Succeeded, Failed
    std::optional<SyncError> error; // Failed only, and may be absent there

    static SyncState notStarted() { return {}; }
    static SyncState inProgress(const QDateTime &started) { return {Kind::InProgress, started, {}, {}}; }
    static SyncState succeeded(const QDateTime &started, const QDateTime &ended)
    {
        return {Kind::Succeeded, started, ended, {}};
    }
    static SyncState failed(const QDateTime &started, const QDateTime &ended, std::optional<SyncError> error)
    {
        return {Kind::Failed, started, ended, std::move(error)};
    }

    bool operator==(const SyncState &other) const;
};

// Everything the monitor knows, condensed for the user.
class SyncSummary
{
    Q_GADGET

public:
    enum class Status {
        noNetwork,
        accountNotAvailable,
        error,
        notSyncing,
        notStarted,
        inProgress,
        succeeded,
        unknown
    };
    Q_ENUM(Status)
};
using SyncSummaryStatus = SyncSummary::Status;

// The name of the symbol that stands for a summary status.
QString statusSymbol(SyncSummaryStatus status);

// The caption of a phase: a title and, for a phase that has run, the
// formatted date of its start (running) or its end (finished).
struct PhaseCaption
{
    QString title;
    std::optional<QString> dateText;
};
using DateFormatter = std::function<QString(const QDateTime &)>;
PhaseCaption phaseCaption(const SyncState &state, const DateFormatter &formatter);

// Watches library sync: the engine's phase events, the network path and the
// sync account, and condenses them into one summary status. It only observes;
// it never changes the store. The app has one, created on first use.
class SyncMonitor : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString statusSymbol READ summaryStatusSymbol NOTIFY changed)

public:
    // Starts from what the center's sync account has learnt so far (the
    // last event of each phase, the account, the network), listens to
    // `center` (which must outlive it) and `network` (taking ownership of the
    // latter) and asks the account for its status at once.
    SyncMonitor(std::unique_ptr<NetworkPathMonitor> network, SyncEventCenter *center,
                QObject *parent = nullptr);
    ~SyncMonitor() override;

    // The engine's monitor (see Services): the app makes its one monitor
    // the first time something asks for it.
    static SyncMonitor *create(QQmlEngine *engine, QJSEngine *);

    const SyncState &setupState() const { return m_setupState; }
    const SyncState &importState() const { return m_importState; }
    const SyncState &exportState() const { return m_exportState; }
    std::optional<bool> networkAvailable() const { return m_networkAvailable; }
    std::optional<SyncAccountStatus> iCloudAccountStatus() const { return m_accountStatus; }

    // The summary rules, with two mends: a phase that failed with an error
    // shows as `error` whatever the account said (an unreachable server
    // leaves the account undetermined), unless the server refused the user
    // name and password; with no server set up sync is off (`notSyncing`).
    SyncSummaryStatus summaryStatus() const;
    QString summaryStatusSymbol() const { return statusSymbol(summaryStatus()); }

    // The caption of the settings screen's sync row: "Off" with no server,
    // the refusal of a user name or password, "Last sync failed: " and the
    // reason with the failure's date, or else the import phase's caption.
    PhaseCaption rowCaption(const DateFormatter &formatter) const;

    // The error of a failed phase, reported only while the network is known
    // to be available; a failed phase whose event carried no error reports
    // none.
    std::optional<SyncError> phaseError(const SyncState &state) const;
    bool idleAfterSetup() const;

    // Moves the event's phase to the state the event describes.
    void applyEvent(const SyncEvent &event);
    // Asks the sync account for its status; the newest answer wins, an
    // answer with an error keeps the previous status.
    void refreshAccountStatus();

    // Quiet period after the last account change before the account is asked.
    static constexpr int AccountChangeDebounceMs = 500;
    void setAccountChangeDebounce(int ms) { m_accountDebounce.setInterval(ms); }
    // An account query waits for the quiet period to end.
    bool accountQueryPending() const { return m_accountDebounce.isActive(); }

Q_SIGNALS:
    void setupStateChanged();
    void importStateChanged();
    void exportStateChanged();
    void networkAvailableChanged();
    void iCloudAccountStatusChanged();
    // Any of the above.
    void changed();

private:
    void setNetworkAvailable(bool available);
    void setPhase(SyncState &field, const SyncState &state, void (SyncMonitor::*notify)());

    SyncState m_setupState;
    SyncState m_importState;
    SyncState m_exportState;
    std::optional<bool> m_networkAvailable;
    std::optional<SyncAccountStatus> m_accountStatus;

    SyncEventCenter *m_center;
    std::unique_ptr<NetworkPathMonitor> m_network;
    QTimer m_accountDebounce;
    quint64 m_accountQuery = 0;
    QDateTime m_keptRemovedBook; // when a run last kept a book removed elsewhere
};
