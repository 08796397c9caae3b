/*
 * Checks how a sync monitor turns three inputs (network readings, account answers and events for
 * the setup, import and export phases) into phase states, one summary status, a symbol and a row
 * caption. A fake network path and a fake account stand in for the outside world. Both share an
 * event center with the monitor, and a test feeds them by hand and reads the monitor back. Account
 * answers and applyEvent act at once, while network readings and posted events need a turn of the
 * event loop, so those tests wait with QTRY_COMPARE. The data-driven tests build a new monitor for
 * each row, so no state passes from one row to the next.
 */
#include "fakes/fakenetworkpath.h"
#include "fakes/fakesyncaccount.h"
#include "store/syncmonitor.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

// Lets a SyncState travel inside a QVariant, which addColumn and QFETCH need for the columns that
// hold one.
Q_DECLARE_METATYPE(SyncState)

namespace {
// Fixed UTC times keep the ISO strings the same on any machine. T1 is 90 seconds after T0, so
// 07:00:00 becomes 07:01:30, and captions_data spells both out as literals that must change along
// with these.
const QDateTime T0 = QDateTime(QDate(2024, 3, 21), QTime(7, 0), Qt::UTC);
const QDateTime T1 = T0.addSecs(90);

// The wording of both errors is repeated letter for letter in the expected titles of
// rowCaption_data, down to the curly apostrophe.
const SyncError Unreachable{-1, QStringLiteral("The sync server couldn’t be reached (Connection refused).")};
const SyncError Refused{401, QStringLiteral("The sync server didn’t accept the user name and password.")};

// "none", "run", "ok", "fail" (with an error) or "fail-bare" (no error).
SyncEvent eventFor(SyncEvent::Type type, const QString &state,
                   const SyncError &error = {134400, QStringLiteral("Account temporarily unavailable")})
{
    // The event is filled in stages and returned as soon as the wanted state is reached, so each
    // word builds on the one before it.
    SyncEvent e;
    e.type = int(type);
    // An event with a type but no start date leaves its phase at "not started", so applying a
    // "none" event to a new monitor has no effect on that phase's state.
    if (state == QLatin1String("none"))
        return e;
    e.startDate = T0;
    // A start without an end is what marks a phase as still running.
    if (state == QLatin1String("run"))
        return e;
    e.endDate = T1;
    // Any word other than "ok" that gets this far counts as a finished run that did not succeed.
    e.succeeded = state == QLatin1String("ok");
    // For "fail-bare" the error stays as SyncEvent sets it up by default, which the summary rows
    // treat differently from a failure that carries an error.
    if (state == QLatin1String("fail"))
        e.error = error;
    return e;
}

// -1 stands for "not known yet".
struct Fixture
{
    // The order of these members matters. The account and the monitor take the address of the
    // center, so it must be built before them and destroyed after them. The account must also
    // exist before the monitor, because the monitor sends its first account query while it is
    // being constructed.
    SyncEventCenter center;
    FakeSyncAccount account{&center};
    // The monitor takes ownership through the unique_ptr below. This raw pointer is kept so that
    // tests can drive the fake, and it is valid just as long as the monitor lives.
    FakeNetworkPath *network = new FakeNetworkPath;
    SyncMonitor monitor{std::unique_ptr<NetworkPathMonitor>(network), &center};

    // Takes the values of the "network" column: a negative value delivers nothing and leaves the
    // reading unknown, 0 delivers false and 1 delivers true.
    void setNetwork(int value)
    {
        if (value < 0)
            return;
        network->deliver(value == 1);
        // A delivered reading reaches the monitor through the event loop. Without this wait a test
        // would go on with the network still unknown and compare against the wrong summary.
        QTRY_COMPARE(monitor.networkAvailable(), std::optional<bool>(value == 1));
    }
    // Answers the query sent at construction. No wait is needed because the answer is applied
    // during the call; with -1 the query stays open.
    void setAccount(int value)
    {
        if (value >= 0)
            account.answer(SyncAccountStatus(value));
    }
};
} // namespace

// Qt Test runs each private slot as a test, and a slot with the same name plus "_data" supplies
// its rows. A new test therefore needs no registration beyond being declared here.
class TestSyncMonitor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Building the monitor is enough to start the network path and send one account query. With
    // nothing answered, the missing account decides the summary before the "nothing started" rule
    // is reached.
    void startsUnknown()
    {
        Fixture f;
        QVERIFY(f.network->started);
        QCOMPARE(f.account.queries, 1);
        QCOMPARE(f.monitor.setupState(), SyncState::notStarted());
        QCOMPARE(f.monitor.importState(), SyncState::notStarted());
        QCOMPARE(f.monitor.exportState(), SyncState::notStarted());
        QVERIFY(!f.monitor.networkAvailable().has_value());
        QVERIFY(!f.monitor.iCloudAccountStatus().has_value());
        QCOMPARE(f.monitor.summaryStatus(), SyncSummaryStatus::accountNotAvailable);
    }

    // The numbered groups follow the order in which the rules are tried, and the first one that
    // fits gives the summary. Rows that meet several rules at once pin down that order, so moving
    // a rule in the monitor should break at least one of them.
    void summary_data()
    {
        // Values in a row are matched to columns by position and their types are checked at run
        // time, so each row must list network, account, setup, import, export and expected status
        // in this order.
        QTest::addColumn<int>("network"); // -1 unknown, 0 unsatisfied, 1 satisfied
        QTest::addColumn<int>("account"); // -1 no answer yet, else SyncAccountStatus
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("import");
        QTest::addColumn<QString>("exportPhase");
        QTest::addColumn<SyncSummaryStatus>("expected");

        // The cast is needed because the column holds an int, which lets -1 stand beside the real
        // enum values.
        const int ok = int(SyncAccountStatus::Available);
        using S = SyncSummaryStatus;
        // 1. No network wins over everything.
        QTest::newRow("no network, all synced") << 0 << ok << "ok"
                                                << "ok"
                                                << "ok" << S::noNetwork;
        // Here the account is unknown, two phases failed and one is running, yet the known lack of
        // network decides. This holds for 0 but not for -1, which falls through to the later
        // rules.
        QTest::newRow("no network beats no account and failures") << 0 << -1 << "fail"
                                                                  << "fail"
                                                                  << "run" << S::noNetwork;
        // 2. Account.
        QTest::newRow("account unknown") << 1 << -1 << "ok"
                                         << "ok"
                                         << "ok" << S::accountNotAvailable;
        // An unknown network is not the same as no network, so the missing account answer decides
        // here.
        QTest::newRow("network and account unknown") << -1 << -1 << "none"
                                                     << "none"
                                                     << "none" << S::accountNotAvailable;
        QTest::newRow("restricted") << 1 << int(SyncAccountStatus::Restricted) << "ok"
                                    << "ok"
                                    << "ok" << S::accountNotAvailable;
        // No server set up: sync is off.
        QTest::newRow("no account") << 1 << int(SyncAccountStatus::NoAccount) << "ok"
                                    << "ok"
                                    << "ok" << S::notSyncing;
        QTest::newRow("temporarily unavailable")
            << 1 << int(SyncAccountStatus::TemporarilyUnavailable) << "ok"
            << "ok"
            << "ok" << S::accountNotAvailable;
        QTest::newRow("could not determine") << 1 << int(SyncAccountStatus::CouldNotDetermine) << "ok"
                                             << "ok"
                                             << "ok" << S::accountNotAvailable;
        // NoAccount is decided before failures are looked at, so an old error does not show once
        // sync is off.
        QTest::newRow("no account beats a failure") << 1 << int(SyncAccountStatus::NoAccount) << "ok"
                                                    << "fail"
                                                    << "ok" << S::notSyncing;
        // Restricted also comes before failures, unlike CouldNotDetermine and a missing answer,
        // which give way to a failure in the next group.
        QTest::newRow("refused credentials beat a failure")
            << 1 << int(SyncAccountStatus::Restricted) << "fail"
            << "none"
            << "none" << S::accountNotAvailable;
        // 3. Phase errors, only while the network is known to work, whatever
        // else the account said (an unreachable server leaves it undetermined).
        QTest::newRow("failure, account undetermined")
            << 1 << int(SyncAccountStatus::CouldNotDetermine) << "fail"
            << "none"
            << "none" << S::error;
        QTest::newRow("failure, account not answered yet") << 1 << -1 << "ok"
                                                           << "ok"
                                                           << "fail" << S::error;
        // The same missing answer as in the row above, but with the network at -1 the failure does
        // not count and the account rule applies again.
        QTest::newRow("failure, account not answered, network unknown") << -1 << -1 << "fail"
                                                                        << "none"
                                                                        << "none" << S::accountNotAvailable;
        QTest::newRow("setup failed") << 1 << ok << "fail"
                                      << "none"
                                      << "none" << S::error;
        QTest::newRow("export failed after import succeeded") << 1 << ok << "ok"
                                                              << "ok"
                                                              << "fail" << S::error;
        // Import is running while export has failed. The failure is looked for first, so the
        // summary does not switch to "in progress".
        QTest::newRow("failure beats a running phase") << 1 << ok << "ok"
                                                       << "run"
                                                       << "fail" << S::error;
        // With the failure skipped, no later rule fits: import is neither unstarted, nor running,
        // nor done. The result is therefore "unknown".
        QTest::newRow("failure ignored while network unknown") << -1 << ok << "ok"
                                                               << "fail"
                                                               << "ok" << S::unknown;
        // The network works, but a failure counts as an error just when it carries an error
        // object, so this row also falls through to "unknown".
        QTest::newRow("failure without an error object") << 1 << ok << "ok"
                                                         << "fail-bare"
                                                         << "ok" << S::unknown;
        // 4. Set up and idle.
        QTest::newRow("idle after setup") << 1 << ok << "ok"
                                          << "none"
                                          << "none" << S::notSyncing;
        // The idle rule depends on import not having started. A finished export does not change
        // it.
        QTest::newRow("idle after setup, export done") << 1 << ok << "ok"
                                                       << "none"
                                                       << "ok" << S::notSyncing;
        // Being idle after setup can be claimed just while the network is known to work; with -1
        // the same phases give "unknown".
        QTest::newRow("set up, network unknown") << -1 << ok << "ok"
                                                 << "none"
                                                 << "none" << S::unknown;
        // Import has not started, so the idle rule would fit too, but the failure is found before
        // it.
        QTest::newRow("set up, export failed") << 1 << ok << "ok"
                                               << "none"
                                               << "fail" << S::error;
        // 5. Nothing happened yet.
        QTest::newRow("nothing started") << 1 << ok << "none"
                                         << "none"
                                         << "none" << S::notStarted;
        // Unlike the idle rule, this one does not depend on the network reading.
        QTest::newRow("nothing started, network unknown") << -1 << ok << "none"
                                                          << "none"
                                                          << "none" << S::notStarted;
        // 6. Running.
        QTest::newRow("setup running") << 1 << ok << "run"
                                       << "none"
                                       << "none" << S::inProgress;
        QTest::newRow("import running") << 1 << ok << "ok"
                                        << "run"
                                        << "none" << S::inProgress;
        QTest::newRow("export running") << 1 << ok << "ok"
                                        << "ok"
                                        << "run" << S::inProgress;
        // The setup failure is skipped because the network is unknown, which leaves the running
        // import to decide.
        QTest::newRow("running, failure ignored offline-unknown") << -1 << ok << "fail"
                                                                  << "run"
                                                                  << "none" << S::inProgress;
        // 7. Both directions done.
        QTest::newRow("all succeeded") << 1 << ok << "ok"
                                       << "ok"
                                       << "ok" << S::succeeded;
        // Success needs import and export but not setup. It also shows that "not started" takes
        // more than an unstarted setup phase.
        QTest::newRow("import and export succeeded, setup not seen") << 1 << ok << "none"
                                                                     << "ok"
                                                                     << "ok" << S::succeeded;
        // 8. Anything else.
        QTest::newRow("import done, export not started") << 1 << ok << "ok"
                                                         << "ok"
                                                         << "none" << S::unknown;
    }

    void summary()
    {
        QFETCH(int, network);
        QFETCH(int, account);
        QFETCH(QString, setup);
        QFETCH(QString, import);
        QFETCH(QString, exportPhase);
        QFETCH(SyncSummaryStatus, expected);

        Fixture f;
        f.setNetwork(network);
        f.setAccount(account);
        // Events go straight into the monitor instead of through the center, so the summary can be
        // read right away without running the event loop.
        f.monitor.applyEvent(eventFor(SyncEvent::Type::Setup, setup));
        f.monitor.applyEvent(eventFor(SyncEvent::Type::Import, import));
        f.monitor.applyEvent(eventFor(SyncEvent::Type::Export, exportPhase));

        QCOMPARE(f.monitor.summaryStatus(), expected);
        // This checks that the monitor uses the mapping for the expected status. The mapping
        // itself is checked against literal names in symbols().
        QCOMPARE(f.monitor.summaryStatusSymbol(), statusSymbol(expected));
    }

    // A monitor made after sync ran (the settings screen makes it on first
    // use) starts from what the engine kept, before any event loop turn.
    void startsFromWhatSyncLearnt()
    {
        // The shared fixture cannot be used here: it builds the monitor together with the account,
        // and the kept values must be in place before the monitor reads them in its constructor.
        SyncEventCenter center;
        FakeSyncAccount account{&center};
        // Kept events are indexed by the numeric value of their phase type.
        account.kept.events[int(SyncEvent::Type::Setup)] =
            eventFor(SyncEvent::Type::Setup, QStringLiteral("ok"));
        account.kept.events[int(SyncEvent::Type::Import)] =
            eventFor(SyncEvent::Type::Import, QStringLiteral("ok"));
        account.kept.events[int(SyncEvent::Type::Export)] =
            eventFor(SyncEvent::Type::Export, QStringLiteral("fail"), Unreachable);
        account.kept.accountStatus = SyncAccountStatus::CouldNotDetermine;
        account.kept.networkAvailable = true;

        SyncMonitor monitor{std::make_unique<FakeNetworkPath>(), &center};
        // No event loop turn has happened yet, so these values can come just from what was read
        // during construction.
        QCOMPARE(monitor.setupState(), SyncState::succeeded(T0, T1));
        QCOMPARE(monitor.importState(), SyncState::succeeded(T0, T1));
        QCOMPARE(monitor.exportState(), SyncState::failed(T0, T1, Unreachable));
        QCOMPARE(monitor.iCloudAccountStatus(), SyncAccountStatus::CouldNotDetermine);
        QCOMPARE(monitor.networkAvailable(), std::optional<bool>(true));
        // The kept network reading is true and CouldNotDetermine does not hide failures, so the
        // failed export gives the summary.
        QCOMPARE(monitor.summaryStatus(), SyncSummaryStatus::error);
        // It still asks, and later news replaces what was kept.
        QCOMPARE(account.queries, 1);
        // With the account available and export now succeeded, the summary becomes "succeeded".
        // Setup and import still hold their kept results, so fresh news replaces just the part it
        // concerns.
        account.answer(SyncAccountStatus::Available);
        monitor.applyEvent(eventFor(SyncEvent::Type::Export, QStringLiteral("ok")));
        QCOMPARE(monitor.summaryStatus(), SyncSummaryStatus::succeeded);
    }

    // The settings row: what went wrong, in words, or the last import.
    void rowCaption_data()
    {
        QTest::addColumn<int>("network");
        QTest::addColumn<int>("account");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("import");
        QTest::addColumn<QString>("exportPhase");
        // One choice serves the whole row: each phase marked "fail" gets the same error, and it
        // has no effect on rows without a failure.
        QTest::addColumn<int>("failure"); // error of a failed phase: 0 unreachable, 1 refused
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("symbol");

        const int ok = int(SyncAccountStatus::Available);
        // Must use the same format as the function passed to rowCaption below, or the dates would
        // differ in form alone.
        const QString end = T1.toString(Qt::ISODate);
        QTest::newRow("no server set up") << 1 << int(SyncAccountStatus::NoAccount) << "none"
                                          << "none"
                                          << "none" << 0 << "Off" << QString() << "xmark.icloud";
        // A fresh install offline or before its first network reading: the
        // same words as after a server was removed.
        QTest::newRow("no server set up, offline")
            << 0 << int(SyncAccountStatus::NoAccount) << "none"
            << "none"
            << "none" << 0 << "Off" << QString() << "bolt.horizontal.icloud";
        // A refused login shows the error text on its own, with neither the "Last sync failed"
        // lead-in nor a date.
        QTest::newRow("password refused")
            << 1 << int(SyncAccountStatus::Restricted) << "fail"
            << "none"
            << "none" << 1 << "The sync server didn’t accept the user name and password." << QString()
            << "lock.icloud";
        // The date is the end of the failed run. The title joins a fixed lead-in to the error's
        // own text.
        QTest::newRow("server unreachable")
            << 1 << int(SyncAccountStatus::CouldNotDetermine) << "fail"
            << "none"
            << "none" << 0 << "Last sync failed: The sync server couldn’t be reached (Connection refused)."
            << end << "exclamationmark.icloud";
        // The good import would give "Sync Successful", but a failure in another phase takes the
        // row over.
        QTest::newRow("export failed after a good import")
            << 1 << ok << "ok"
            << "ok"
            << "fail" << 0 << "Last sync failed: The sync server couldn’t be reached (Connection refused)."
            << end << "exclamationmark.icloud";
        QTest::newRow("working") << 1 << ok << "ok"
                                 << "ok"
                                 << "ok" << 0 << "Sync Successful" << end << "icloud";
        // A running import shows its start, T0, even though the export has already finished at T1.
        QTest::newRow("importing") << 1 << ok << "ok"
                                   << "run"
                                   << "ok" << 0 << "Sync In Progress" << T0.toString(Qt::ISODate)
                                   << "arrow.clockwise.icloud";
        // While offline the setup failure is not told. The row falls back to the import phase,
        // which never started and so has no date, while the symbol still reports the missing
        // network.
        QTest::newRow("offline: the import's caption")
            << 0 << ok << "fail"
            << "none"
            << "none" << 0 << "Sync Did Not Start" << QString() << "bolt.horizontal.icloud";
    }

    void rowCaption()
    {
        QFETCH(int, network);
        QFETCH(int, account);
        QFETCH(QString, setup);
        QFETCH(QString, import);
        QFETCH(QString, exportPhase);
        QFETCH(int, failure);
        QFETCH(QString, title);
        QFETCH(QString, date);
        QFETCH(QString, symbol);

        Fixture f;
        f.setNetwork(network);
        f.setAccount(account);
        const SyncError error = failure == 1 ? Refused : Unreachable;
        f.monitor.applyEvent(eventFor(SyncEvent::Type::Setup, setup, error));
        f.monitor.applyEvent(eventFor(SyncEvent::Type::Import, import, error));
        f.monitor.applyEvent(eventFor(SyncEvent::Type::Export, exportPhase, error));

        // Passing the date format in keeps the expected text free of locale and time zone
        // settings.
        const PhaseCaption caption =
            f.monitor.rowCaption([](const QDateTime &d) { return d.toString(Qt::ISODate); });
        QCOMPARE(caption.title, title);
        QCOMPARE(caption.dateText.value_or(QString()), date);
        // The comparison above treats a missing date and an empty one alike, so this one makes
        // sure that no date means no value at all.
        QCOMPARE(caption.dateText.has_value(), !date.isEmpty());
        QCOMPARE(f.monitor.summaryStatusSymbol(), symbol);
    }

    // A run that kept a book removed here since it changed elsewhere says
    // so in the row while sync works; a failure still comes first.
    void keptBookIsTold()
    {
        Fixture f;
        f.setNetwork(1);
        f.setAccount(int(SyncAccountStatus::Available));
        f.monitor.applyEvent(eventFor(SyncEvent::Type::Setup, QStringLiteral("ok")));
        f.monitor.applyEvent(eventFor(SyncEvent::Type::Import, QStringLiteral("ok")));
        SyncEvent exported = eventFor(SyncEvent::Type::Export, QStringLiteral("ok"));
        // The count travels on the export event, so the run itself must succeed for the note to
        // appear in place of the usual caption.
        exported.keptBooks = 1;
        f.monitor.applyEvent(exported);
        const auto format = [](const QDateTime &d) { return d.toString(Qt::ISODate); };
        PhaseCaption caption = f.monitor.rowCaption(format);
        QCOMPARE(caption.title, QStringLiteral("A removed book was kept because it changed elsewhere"));
        QCOMPARE(caption.dateText.value_or(QString()), T1.toString(Qt::ISODate));
        // Later runs that keep nothing leave the note.
        f.monitor.applyEvent(eventFor(SyncEvent::Type::Export, QStringLiteral("ok")));
        QCOMPARE(f.monitor.rowCaption(format).title,
                 QStringLiteral("A removed book was kept because it changed elsewhere"));
        // The note from the earlier run is still held at this point, so this shows that a failure
        // outranks it.
        f.monitor.applyEvent(eventFor(SyncEvent::Type::Export, QStringLiteral("fail"), Unreachable));
        QVERIFY(f.monitor.rowCaption(format).title.startsWith(QStringLiteral("Last sync failed: ")));
    }

    void applyEvent_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QDateTime>("end");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<SyncState>("expected");

        // Must equal the error that applyEvent() builds for unsuccessful rows, because the states
        // are compared with their error included.
        const SyncError error{2, QStringLiteral("Network unavailable")};
        const auto setup = int(SyncEvent::Type::Setup);
        const auto import = int(SyncEvent::Type::Import);
        const auto exprt = int(SyncEvent::Type::Export);
        // Without an end date the run counts as running. The false success flag, and the error
        // that applyEvent() adds because of it, are both ignored.
        QTest::newRow("running setup") << setup << T0 << QDateTime() << false << SyncState::inProgress(T0);
        QTest::newRow("finished import") << import << T0 << T1 << true << SyncState::succeeded(T0, T1);
        QTest::newRow("failed export keeps its error")
            << exprt << T0 << T1 << false << SyncState::failed(T0, T1, error);
        // A missing start date outweighs both the end date and the success flag. The phase goes
        // back to "not started" and does not keep its earlier failure.
        QTest::newRow("no start date") << import << QDateTime() << T1 << true << SyncState::notStarted();
    }

    void applyEvent()
    {
        QFETCH(int, type);
        QFETCH(QDateTime, start);
        QFETCH(QDateTime, end);
        QFETCH(bool, succeeded);
        QFETCH(SyncState, expected);

        Fixture f;
        // Start from a state that every row changes: an earlier failed run.
        SyncEvent earlier = eventFor(SyncEvent::Type(type), QStringLiteral("fail"));
        // Moving the earlier run back a day makes it differ from the failed row in its dates as
        // well as its error, so an event that was ignored could not pass for one that was applied.
        earlier.startDate = T0.addDays(-1);
        earlier.endDate = T1.addDays(-1);
        f.monitor.applyEvent(earlier);
        // Created after the earlier event so that its signal is not counted.
        QSignalSpy changed(&f.monitor, &SyncMonitor::changed);

        SyncEvent e;
        e.type = type;
        e.startDate = start;
        e.endDate = end;
        e.succeeded = succeeded;
        if (!succeeded)
            e.error = SyncError{2, QStringLiteral("Network unavailable")};
        f.monitor.applyEvent(e);

        // The order must follow the numeric phase types, because the loop compares the index with
        // the event's type: setup 0, import 1, export 2.
        const SyncState states[] = {f.monitor.setupState(), f.monitor.importState(), f.monitor.exportState()};
        for (int phase = 0; phase < 3; ++phase) {
            // The other two phases must stay untouched, which catches an event stored under the
            // wrong phase.
            const SyncState want = phase == type ? expected : SyncState::notStarted();
            QVERIFY2(states[phase] == want, qPrintable(QStringLiteral("phase %1").arg(phase)));
        }
        QCOMPARE(changed.count(), 1);
    }

    void eventOfUnknownTypeChangesNothing()
    {
        Fixture f;
        f.monitor.applyEvent(eventFor(SyncEvent::Type::Import, QStringLiteral("ok")));
        QSignalSpy changed(&f.monitor, &SyncMonitor::changed);
        SyncEvent e = eventFor(SyncEvent::Type::Import, QStringLiteral("run"));
        // One past the last phase. The event otherwise describes a running import, so a monitor
        // that fell back to the import phase would show "in progress" here.
        e.type = 3;
        f.monitor.applyEvent(e);
        QCOMPARE(f.monitor.importState(), SyncState::succeeded(T0, T1));
        QCOMPARE(f.monitor.setupState(), SyncState::notStarted());
        QCOMPARE(f.monitor.exportState(), SyncState::notStarted());
        QCOMPARE(changed.count(), 0);
    }

    void postedEventsArriveThroughTheEventLoop()
    {
        Fixture f;
        f.center.post(eventFor(SyncEvent::Type::Export, QStringLiteral("run")));
        // Handed over asynchronously, never applied inside the poster's call.
        QCOMPARE(f.monitor.exportState(), SyncState::notStarted());
        QTRY_COMPARE(f.monitor.exportState(), SyncState::inProgress(T0));

        // Posted from another thread: still applied, on the monitor's thread.
        QThread *poster =
            QThread::create([&f] { f.center.post(eventFor(SyncEvent::Type::Export, QStringLiteral("ok"))); });
        poster->start();
        // Waiting blocks this thread's event loop, so the posted event stays queued until
        // QTRY_COMPARE runs the loop below. The thread must also have ended before it is deleted,
        // since Qt aborts when a running QThread is destroyed.
        QVERIFY(poster->wait(5000));
        delete poster;
        QTRY_COMPARE(f.monitor.exportState(), SyncState::succeeded(T0, T1));
    }

    void networkPathUpdates()
    {
        Fixture f;
        QSignalSpy changed(&f.monitor, &SyncMonitor::networkAvailableChanged);
        f.network->deliver(true);
        // Still unknown right after the call, which shows that a reading is queued and not applied
        // inside deliver.
        QVERIFY(!f.monitor.networkAvailable().has_value());
        QTRY_COMPARE(f.monitor.networkAvailable(), std::optional<bool>(true));
        f.network->deliver(false);
        QTRY_COMPARE(f.monitor.networkAvailable(), std::optional<bool>(false));
        f.network->deliver(false);
        // The repeated reading changes no value that could be waited for, so the loop is run by
        // hand to let it arrive before signals are counted.
        QCoreApplication::processEvents();
        // Two changes: unknown to true, then true to false. The second false adds none.
        QCOMPARE(changed.count(), 2);
    }

    void accountAnswers()
    {
        Fixture f;
        QSignalSpy changed(&f.monitor, &SyncMonitor::iCloudAccountStatusChanged);
        f.account.answer(SyncAccountStatus::Available);
        QCOMPARE(f.monitor.iCloudAccountStatus(), SyncAccountStatus::Available);

        // A failed query keeps what was known.
        f.monitor.refreshAccountStatus();
        // This answer has an error and no status. The next one has both, and there too the error
        // decides and the status is ignored.
        f.account.answer(std::nullopt, SyncError{3, QStringLiteral("Server unreachable")});
        QCOMPARE(f.monitor.iCloudAccountStatus(), SyncAccountStatus::Available);
        f.monitor.refreshAccountStatus();
        f.account.answer(SyncAccountStatus::NoAccount, SyncError{3, QStringLiteral("Server unreachable")});
        QCOMPARE(f.monitor.iCloudAccountStatus(), SyncAccountStatus::Available);

        // An older answer that arrives after a newer query was sent is dropped.
        f.monitor.refreshAccountStatus();
        // Two queries are now open. The first answer below belongs to the older one and is
        // dropped, and the second belongs to the newer one and counts.
        f.monitor.refreshAccountStatus();
        f.account.answer(SyncAccountStatus::NoAccount);
        QCOMPARE(f.monitor.iCloudAccountStatus(), SyncAccountStatus::Available);
        f.account.answer(SyncAccountStatus::Restricted);
        QCOMPARE(f.monitor.iCloudAccountStatus(), SyncAccountStatus::Restricted);
        // Unknown to Available and Available to Restricted. Failed and outdated answers send no
        // signal.
        QCOMPARE(changed.count(), 2);
    }

    void accountChangesAreDebounced()
    {
        Fixture f;
        // A short delay keeps the test quick, and it must be set before the notices are posted.
        f.monitor.setAccountChangeDebounce(50);
        QCOMPARE(f.account.queries, 1);
        for (int i = 0; i < 3; ++i)
            f.center.postAccountChanged();
        // The count is still the one query from construction, so a notice starts a delay and does
        // not ask at once.
        QCOMPARE(f.account.queries, 1);
        QTRY_COMPARE(f.account.queries, 2);
        // Nothing else is waiting to ask: the burst made one query.
        QCoreApplication::processEvents();
        // Neither query has been answered yet, so "pending" here means a delayed query still
        // waiting to be sent, not one waiting for its answer.
        QVERIFY(!f.monitor.accountQueryPending());
        QCOMPARE(f.account.queries, 2);

        // Answers the query from construction, which the delayed one has since replaced, so
        // NoAccount is dropped and the next answer is kept.
        f.account.answer(SyncAccountStatus::NoAccount);
        f.account.answer(SyncAccountStatus::Available);
        QCOMPARE(f.monitor.iCloudAccountStatus(), SyncAccountStatus::Available);
    }

    void captions_data()
    {
        QTest::addColumn<SyncState>("state");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("date"); // empty: no date text

        QTest::newRow("not started") << SyncState::notStarted() << "Sync Did Not Start" << QString();
        // The expected dates are written out instead of being computed from T0 and T1, so these
        // rows also check the text that reaches the caption.
        QTest::newRow("in progress shows the start") << SyncState::inProgress(T0) << "Sync In Progress"
                                                     << "2024-03-21T07:00:00Z";
        QTest::newRow("succeeded shows the end") << SyncState::succeeded(T0, T1) << "Sync Successful"
                                                 << "2024-03-21T07:01:30Z";
        // A failed state may carry no error. The caption then still has a title and the end date.
        QTest::newRow("failed shows the end") << SyncState::failed(T0, T1, std::nullopt) << "Sync Failed"
                                              << "2024-03-21T07:01:30Z";
    }

    void captions()
    {
        QFETCH(SyncState, state);
        QFETCH(QString, title);
        QFETCH(QString, date);
        const PhaseCaption caption =
            phaseCaption(state, [](const QDateTime &d) { return d.toString(Qt::ISODate); });
        QCOMPARE(caption.title, title);
        QCOMPARE(caption.dateText.has_value(), !date.isEmpty());
        // Guards the dereference for the "not started" row, where no date text exists.
        if (caption.dateText)
            QCOMPARE(*caption.dateText, date);
    }

    void symbols_data()
    {
        QTest::addColumn<SyncSummaryStatus>("status");
        QTest::addColumn<QString>("symbol");
        using S = SyncSummaryStatus;
        // Shares its symbol with notStarted below, so the symbol alone does not tell these two
        // statuses apart.
        QTest::newRow("noNetwork") << S::noNetwork << "bolt.horizontal.icloud";
        QTest::newRow("accountNotAvailable") << S::accountNotAvailable << "lock.icloud";
        QTest::newRow("error") << S::error << "exclamationmark.icloud";
        QTest::newRow("notSyncing") << S::notSyncing << "xmark.icloud";
        QTest::newRow("notStarted") << S::notStarted << "bolt.horizontal.icloud";
        QTest::newRow("inProgress") << S::inProgress << "arrow.clockwise.icloud";
        QTest::newRow("succeeded") << S::succeeded << "icloud";
        QTest::newRow("unknown") << S::unknown << "icloud.slash";
    }

    void symbols()
    {
        QFETCH(SyncSummaryStatus, status);
        QFETCH(QString, symbol);
        QCOMPARE(statusSymbol(status), symbol);
    }
};

// Creates a QCoreApplication without a GUI, which supplies the event loop that the waiting tests
// rely on. The moc include after it is needed because the Q_OBJECT class is defined in a source
// file and not in a header.
QTEST_GUILESS_MAIN(TestSyncMonitor)
#include "tst_syncmonitor.moc"
