/*
 * Keeps the last known state of the setup, import and export phases, the account and the network,
 * and boils them down to one summary status and one caption. The constructor first loads the
 * recorded history, then connects to live events, path updates and account changes. Updates are
 * compared with the stored value, and a real difference is stored before its own signal and the
 * general changed() go out. The summary and caption are worked out from those fields on each call,
 * so nothing derived has to be kept up to date.
 */
#include "store/syncmonitor.h"

#include "app/services.h"
#include "store/networkpath.h"

#include <QPointer>
#include <QQmlEngine>

namespace {
bool sameError(const std::optional<SyncError> &a, const std::optional<SyncError> &b)
{
    // Past this check both sides are set or both are empty, so testing a alone is enough below.
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->code == b->code && a->description == b->description);
}
} // namespace

bool SyncState::operator==(const SyncState &other) const
{
    return kind == other.kind && started == other.started && ended == other.ended &&
           sameError(error, other.error);
}

QString statusSymbol(SyncSummaryStatus status)
{
    switch (status) {
    case SyncSummaryStatus::noNetwork:
        return QStringLiteral("bolt.horizontal.icloud");
    case SyncSummaryStatus::accountNotAvailable:
        return QStringLiteral("lock.icloud");
    case SyncSummaryStatus::error:
        return QStringLiteral("exclamationmark.icloud");
    case SyncSummaryStatus::notSyncing:
        return QStringLiteral("xmark.icloud");
    case SyncSummaryStatus::notStarted:
        return QStringLiteral("bolt.horizontal.icloud");
    case SyncSummaryStatus::inProgress:
        return QStringLiteral("arrow.clockwise.icloud");
    case SyncSummaryStatus::succeeded:
        return QStringLiteral("icloud");
    case SyncSummaryStatus::unknown:
        return QStringLiteral("icloud.slash");
    }
    return QStringLiteral("icloud.slash");
}

// A running phase is captioned with its start time and a finished one with its end time. One that
// has not started carries no time.
PhaseCaption phaseCaption(const SyncState &state, const DateFormatter &formatter)
{
    switch (state.kind) {
    case SyncState::Kind::NotStarted:
        return {SyncMonitor::tr("Sync Did Not Start"), std::nullopt};
    case SyncState::Kind::InProgress:
        return {SyncMonitor::tr("Sync In Progress"), formatter(state.started)};
    case SyncState::Kind::Succeeded:
        return {SyncMonitor::tr("Sync Successful"), formatter(state.ended)};
    case SyncState::Kind::Failed:
        return {SyncMonitor::tr("Sync Failed"), formatter(state.ended)};
    }
    return {SyncMonitor::tr("Sync Did Not Start"), std::nullopt};
}

SyncMonitor::SyncMonitor(std::unique_ptr<NetworkPathMonitor> network, SyncEventCenter *center,
                         QObject *parent)
    : QObject(parent)
    , m_center(center)
    , m_network(std::move(network))
{
    // A run that ended before the monitor was made shows as it ended.
    const SyncHistory history = center->account()->history();
    for (const std::optional<SyncEvent> &event : history.events) {
        if (event)
            applyEvent(*event);
    }
    m_accountStatus = history.accountStatus;
    m_networkAvailable = history.networkAvailable;

    // Events and path updates are applied from the event loop, in arrival
    // order, whichever thread posted them.
    connect(center, &SyncEventCenter::eventChanged, this, &SyncMonitor::applyEvent, Qt::QueuedConnection);

    if (m_network) {
        connect(m_network.get(), &NetworkPathMonitor::pathUpdated, this, &SyncMonitor::setNetworkAvailable,
                Qt::QueuedConnection);
        // Started only after the connection is made, so that the first path update is not missed.
        m_network->start();
    }

    refreshAccountStatus();

    // A burst of account changes is answered by one query after it settles.
    m_accountDebounce.setSingleShot(true);
    m_accountDebounce.setInterval(AccountChangeDebounceMs);
    connect(&m_accountDebounce, &QTimer::timeout, this, &SyncMonitor::refreshAccountStatus);
    // Starting a running timer restarts it, so the query goes out one interval after the last
    // change of a burst, not after the first.
    connect(center, &SyncEventCenter::accountChanged, this, [this] { m_accountDebounce.start(); });
}

SyncMonitor::~SyncMonitor() = default;

SyncMonitor *SyncMonitor::create(QQmlEngine *engine, QJSEngine *)
{
    return Services::forQml<SyncMonitor>(engine);
}

// The dates decide the state: only a start means in progress, both mean succeeded or failed, and
// without a valid start the phase counts as not started, even if an end is set.
void SyncMonitor::applyEvent(const SyncEvent &event)
{
    SyncState state;
    if (event.startDate.isValid() && !event.endDate.isValid())
        state = SyncState::inProgress(event.startDate);
    else if (event.startDate.isValid() && event.endDate.isValid())
        state = event.succeeded ? SyncState::succeeded(event.startDate, event.endDate)
                                : SyncState::failed(event.startDate, event.endDate, event.error);
    else
        state = SyncState::notStarted();

    if (event.keptBooks > 0 && event.endDate.isValid()) {
        // Kept apart from the phase states, so later events without kept books don't clear it.
        // rowCaption shows it.
        m_keptRemovedBook = event.endDate;
        Q_EMIT changed();
    }
    switch (SyncEvent::Type(event.type)) {
    case SyncEvent::Type::Setup:
        setPhase(m_setupState, state, &SyncMonitor::setupStateChanged);
        break;
    case SyncEvent::Type::Import:
        setPhase(m_importState, state, &SyncMonitor::importStateChanged);
        break;
    case SyncEvent::Type::Export:
        setPhase(m_exportState, state, &SyncMonitor::exportStateChanged);
        break;
    default:
        break;
    }
}

void SyncMonitor::setPhase(SyncState &field, const SyncState &state, void (SyncMonitor::*notify)())
{
    if (field == state)
        return;
    field = state;
    Q_EMIT(this->*notify)();
    Q_EMIT changed();
}

void SyncMonitor::setNetworkAvailable(bool available)
{
    if (m_networkAvailable == available)
        return;
    m_networkAvailable = available;
    Q_EMIT networkAvailableChanged();
    Q_EMIT changed();
}

void SyncMonitor::refreshAccountStatus()
{
    // Each query takes a number and its answer counts only while that number is the latest: once
    // query 5 is out, the answer to 4 is dropped. The QPointer covers an answer that arrives after
    // the monitor is gone.
    const quint64 query = ++m_accountQuery;
    QPointer<SyncMonitor> self(this);
    m_center->account()->requestStatus(
        [self, query](std::optional<SyncAccountStatus> status, std::optional<SyncError> error) {
            // A newer query is under way: its answer is the one to keep.
            if (!self || query != self->m_accountQuery)
                return;
            // A failed or empty answer keeps the last known status instead of clearing it.
            if (error || !status || self->m_accountStatus == status)
                return;
            self->m_accountStatus = status;
            Q_EMIT self->iCloudAccountStatusChanged();
            Q_EMIT self->changed();
        });
}

// A failure counts only while the network is known to be up. With the network state unknown, a
// failed import after a good setup and export gives no error here, and summaryStatus ends at
// unknown.
std::optional<SyncError> SyncMonitor::phaseError(const SyncState &state) const
{
    if (m_networkAvailable != true || state.kind != SyncState::Kind::Failed)
        return std::nullopt;
    return state.error;
}

bool SyncMonitor::idleAfterSetup() const
{
    // summaryStatus has already ruled out errors and other account states when it asks this. What
    // is left to decide there is whether the network is known to be up and setup succeeded.
    return m_accountStatus == SyncAccountStatus::Available && m_networkAvailable == true &&
           !phaseError(m_setupState) && !phaseError(m_importState) && !phaseError(m_exportState) &&
           m_setupState.kind == SyncState::Kind::Succeeded;
}

// The first match wins, so the order of the checks is the ranking. An export that failed before
// the network went down reads as noNetwork, and a restricted account hides the phase errors that
// come with it.
SyncSummaryStatus SyncMonitor::summaryStatus() const
{
    using Kind = SyncState::Kind;
    if (m_networkAvailable == false)
        return SyncSummaryStatus::noNetwork;
    if (m_accountStatus == SyncAccountStatus::NoAccount)
        return SyncSummaryStatus::notSyncing;
    if (m_accountStatus == SyncAccountStatus::Restricted)
        return SyncSummaryStatus::accountNotAvailable;
    if (phaseError(m_setupState) || phaseError(m_importState) || phaseError(m_exportState))
        return SyncSummaryStatus::error;
    // Placed after the error check, so a phase error still shows while the account status is not
    // known yet.
    if (m_accountStatus != SyncAccountStatus::Available)
        return SyncSummaryStatus::accountNotAvailable;
    if (m_importState.kind == Kind::NotStarted && idleAfterSetup())
        return SyncSummaryStatus::notSyncing;
    if (m_importState.kind == Kind::NotStarted && m_exportState.kind == Kind::NotStarted &&
        m_setupState.kind == Kind::NotStarted)
        return SyncSummaryStatus::notStarted;
    if (m_setupState.kind == Kind::InProgress || m_importState.kind == Kind::InProgress ||
        m_exportState.kind == Kind::InProgress)
        return SyncSummaryStatus::inProgress;
    if (m_importState.kind == Kind::Succeeded && m_exportState.kind == Kind::Succeeded)
        return SyncSummaryStatus::succeeded;
    // Reached by mixed states, such as setup and import succeeded while export has not started.
    return SyncSummaryStatus::unknown;
}

PhaseCaption SyncMonitor::rowCaption(const DateFormatter &formatter) const
{
    // No server set up reads the same whatever the network says (a fresh
    // install is often offline at first).
    if (m_accountStatus == SyncAccountStatus::NoAccount)
        return {tr("Off"), std::nullopt};
    switch (summaryStatus()) {
    case SyncSummaryStatus::accountNotAvailable:
        if (m_accountStatus == SyncAccountStatus::Restricted)
            return {tr("The sync server didn’t accept the user name and password."), std::nullopt};
        break;
    case SyncSummaryStatus::error:
        // Only one error fits the caption, so the earliest phase in this order wins: an export
        // error shows only if setup and import have none.
        for (const SyncState *state : {&m_setupState, &m_importState, &m_exportState}) {
            if (const auto error = phaseError(*state))
                return {tr("Last sync failed: %1").arg(error->description), formatter(state->ended)};
        }
        break;
    case SyncSummaryStatus::succeeded:
    case SyncSummaryStatus::inProgress:
        if (m_keptRemovedBook.isValid())
            return {tr("A removed book was kept because it changed elsewhere"), formatter(m_keptRemovedBook)};
        break;
    default:
        break;
    }
    // Whatever has no caption of its own falls back to the import phase. Offline after a good
    // import, the row still shows that success and its end time.
    return phaseCaption(m_importState, formatter);
}
