#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// What the sync engine reports and the sync monitor reads: one event per
// phase run (setup, import, export) and the state of the user's sync account.

// A failure as the sync machinery words it.
struct SyncError
{
    int code = 0;
    QString description;
};

struct SyncEvent
{
    enum class Type { Setup = 0, Import = 1, Export = 2 };

    int type = 0;        // a Type value; anything else is ignored by readers
    QDateTime startDate; // invalid when absent
    QDateTime endDate;   // invalid while the run is still going
    bool succeeded = false;
    std::optional<SyncError> error;
    // Books the run kept although they were removed here, since they changed
    // later elsewhere (set on the end of an export).
    int keptBooks = 0;
};

// The account the library syncs with. Mirrors the account states a platform
// sync service reports.
enum class SyncAccountStatus {
    CouldNotDetermine = 0, // e.g. the server could not be reached
    Available = 1,
    Restricted = 2, // credentials rejected
    NoAccount = 3,  // no server configured
    TemporarilyUnavailable = 4,
};

// What the sync machinery has learnt so far, kept so that a monitor made
// after a run shows how that run ended: the last event of each phase, the
// last account answer and the last network reading.
struct SyncHistory
{
    std::optional<SyncEvent> events[3]; // by SyncEvent::Type
    std::optional<SyncAccountStatus> accountStatus;
    std::optional<bool> networkAvailable;
};

// Answers "what is the state of the sync account?".
class SyncAccount
{
public:
    using Completion = std::function<void(std::optional<SyncAccountStatus>, std::optional<SyncError>)>;
    virtual ~SyncAccount() = default;
    // Calls `completion` later, on the GUI thread, exactly once.
    virtual void requestStatus(Completion completion) = 0;
    // Nothing is known before the engine has run.
    virtual SyncHistory history() const { return {}; }
};

// Where the sync engine and whoever watches it meet: the engine posts its
// phase events and account changes here (a post may come from any thread)
// and, once started, answers for the account; the monitor follows both. The
// app has one, made by its composition root.
class SyncEventCenter : public QObject
{
    Q_OBJECT

public:
    explicit SyncEventCenter(QObject *parent = nullptr);
    ~SyncEventCenter() override;

    void post(const SyncEvent &event) { Q_EMIT eventChanged(event); }
    void postAccountChanged() { Q_EMIT accountChanged(); }

    // The account of the engine that started last, while it lives; until
    // then no server is set up. Never null.
    SyncAccount *account() const;
    // Ownership stays with the caller; returns the previous account (null
    // for none).
    SyncAccount *setAccount(SyncAccount *account);

Q_SIGNALS:
    void eventChanged(const SyncEvent &event);
    void accountChanged();

private:
    class NoServerAccount;
    std::unique_ptr<NoServerAccount> m_noServer;
    SyncAccount *m_account = nullptr;
};
