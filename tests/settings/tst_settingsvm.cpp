/*
 * Drives the settings view model and checks what comes out at the other end: stored preferences,
 * fired haptics, opened URLs, the copied link and the texts of the sync row. The tests build their
 * own TestEnvironment and create the view model from its services, so fakes and settings are in
 * place before it is constructed. Changes are also made behind its back, through the preferences
 * and the sync monitor, to show that it passes them on as signals. The default locale is the one
 * piece of process-wide state changed here, and it is put back after each test.
 */
#include "app/haptics.h"
#include "app/preferences.h"
#include "app/sharing.h"
#include "fakes/fakenetworkpath.h"
#include "fakes/fakesyncaccount.h"
#include "fakes/testenvironment.h"
#include "fakes/urlcapture.h"
#include "settings/settingsvm.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

namespace {
// Local wall-clock times, so the expected texts do not depend on the zone.
const QDateTime Started(QDate(2024, 3, 21), QTime(7, 0));
// The hour tells the two times apart in any format: 19:05 appears as "7:05 PM" or "19:05", while
// the start stays at 7:00. A row showing the wrong one of the two dates is therefore noticed.
const QDateTime Ended(QDate(2024, 3, 21), QTime(19, 5));

// Builds an import event for the monitor. An invalid end date stands for an import that is still
// running. The "run" case also passes succeeded as false and so carries an error, yet the row must
// say "Sync In Progress": a missing end counts for more than the error.
SyncEvent importEvent(const QDateTime &start, const QDateTime &end, bool succeeded)
{
    SyncEvent e;
    e.type = int(SyncEvent::Type::Import);
    e.startDate = start;
    e.endDate = end;
    e.succeeded = succeeded;
    // A successful event keeps its error unset. The message given here comes back in the expected
    // title after "Last sync failed: ".
    if (!succeeded)
        e.error = SyncError{4, QStringLiteral("Server refused the upload")};
    return e;
}
} // namespace

class TestSettingsVM : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and each data row, also after a failed one, so a
    // locale set by syncRow() cannot leak into the next run.
    void cleanup() { QLocale::setDefault(QLocale::system()); }

    void switchesWriteThePreferencesAtOnce()
    {
        TestEnvironment env;
        SettingsVM vm(env.services);
        // The starting values matter: captions begin switched off, so turning them on below is a
        // real change that has to give exactly one signal.
        QVERIFY(vm.hapticsEnabled());
        QVERIFY(!vm.bookInfoCaptionDisplayed());
        // What the library grid binds to.
        QSignalSpy captions(&env.preferences(), &Preferences::bookInfoCaptionDisplayedChanged);

        vm.setHapticsEnabled(false);
        // Both kinds of feedback are tried while the switch is off, since each has its own entry
        // point.
        Haptics::selection(env.services.get<Haptics>());
        Haptics::notify(env.services.get<Haptics>(), Haptics::Notification::Error);
        QVERIFY(env.haptics.fired.isEmpty());
        vm.setHapticsEnabled(true);
        Haptics::notify(env.services.get<Haptics>(), Haptics::Notification::Success);
        // The list holds Success alone, so the Error from before was dropped and not kept back
        // until haptics were switched on again.
        QCOMPARE(env.haptics.fired, QList<HapticGenerator::Kind>{HapticGenerator::Kind::Success});

        vm.setBookInfoCaptionDisplayed(true);
        QCOMPARE(captions.count(), 1);
        QVERIFY(env.preferences().bookInfoCaptionDisplayed());
    }

    void switchesFollowOtherWriters()
    {
        TestEnvironment env;
        SettingsVM vm(env.services);
        QSignalSpy captions(&vm, &SettingsVM::bookInfoCaptionDisplayedChanged);
        QSignalSpy haptics(&vm, &SettingsVM::hapticsEnabledChanged);
        // The library's sort menu has its own caption switch.
        env.preferences().setBookInfoCaptionDisplayed(true);
        // Both values are written past the view model, which has to notice them through the
        // preferences and emit one signal of its own for each.
        env.preferences().setHapticFeedback(false);
        QCOMPARE(captions.count(), 1);
        QCOMPARE(haptics.count(), 1);
        QVERIFY(vm.bookInfoCaptionDisplayed());
        QVERIFY(!vm.hapticsEnabled());
    }

    void syncRow_data()
    {
        QTest::addColumn<QString>("locale");
        // 1 reports a working network and 0 a lost one; a negative value delivers nothing to the
        // monitor.
        QTest::addColumn<int>("network"); // -1 unknown
        // "none" applies no event, "run" one without an end, "fail" and "ok" a finished one.
        QTest::addColumn<QString>("import");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("symbol");

        QTest::newRow("not started") << "en_US" << 1 << "none"
                                     << "Sync Did Not Start" << QString() << "bolt.horizontal.icloud";
        QTest::newRow("failed, US") << "en_US" << 1 << "fail"
                                    << "Last sync failed: Server refused the upload"
                                    << "3/21/24 7:05 PM"
                                    << "exclamationmark.icloud";
        // Same event as the row above under another locale: the date changes from "3/21/24 7:05
        // PM" to "21.03.24 19:05", the title stays as it is.
        QTest::newRow("failed, Germany") << "de_DE" << 1 << "fail"
                                         << "Last sync failed: Server refused the upload"
                                         << "21.03.24 19:05"
                                         << "exclamationmark.icloud";
        QTest::newRow("running shows its start") << "en_GB" << 1 << "run"
                                                 << "Sync In Progress"
                                                 << "21/03/2024 07:00"
                                                 << "arrow.clockwise.icloud";
        // Losing the network does not hide the last result: title and date still report the
        // successful import, and the symbol is the one of a sync that did not start.
        QTest::newRow("no network, symbol only") << "en_US" << 0 << "ok"
                                                 << "Sync Successful"
                                                 << "3/21/24 7:05 PM"
                                                 << "bolt.horizontal.icloud";
    }

    void syncRow()
    {
        QFETCH(QString, locale);
        QFETCH(int, network);
        QFETCH(QString, import);
        QFETCH(QString, title);
        QFETCH(QString, date);
        QFETCH(QString, symbol);

        TestEnvironment env;
        // Set before the view model exists, so no date text is made under the system locale.
        QLocale::setDefault(QLocale(locale));
        FakeSyncAccount account{&env.syncEvents};
        auto *path = new FakeNetworkPath;
        // The monitor takes ownership of the path. The raw pointer is kept to deliver network
        // changes and is valid while the monitor lives.
        SyncMonitor monitor{std::unique_ptr<NetworkPathMonitor>(path), &env.syncEvents};
        account.answer(SyncAccountStatus::Available);
        env.services.provide(&monitor);
        SettingsVM vm(env.services);
        QCOMPARE(vm.monitor(), &monitor);
        QSignalSpy changed(&vm, &SettingsVM::syncChanged);

        if (network >= 0) {
            path->deliver(network == 1);
            // Polled, so the test works whether the monitor learns of the network at once or
            // through the event loop.
            QTRY_VERIFY(monitor.networkAvailable().has_value());
        }
        if (import == QLatin1String("run"))
            monitor.applyEvent(importEvent(Started, {}, false));
        else if (import != QLatin1String("none"))
            monitor.applyEvent(importEvent(Started, Ended, import == QLatin1String("ok")));
        // Correct texts alone would not show that a bound view is told to read them again, so at
        // least one change signal is required too.
        if (network >= 0 || import != QLatin1String("none"))
            QVERIFY(changed.count() > 0);

        QCOMPARE(vm.syncTitle(), title);
        QCOMPARE(vm.syncDateText(), date);
        QCOMPARE(vm.syncSymbol(), symbol);
    }

    void reviewLink_data()
    {
        QTest::addColumn<bool>("storeApp");
        QTest::addColumn<QString>("url");
        QTest::newRow("store app registered")
            << true << "itms-apps://apps.apple.com/us/app/apple-store/id7300415528?mt=8&action=write-review";
        // Differs from the row above in the scheme alone; without a handler for itms-apps the same
        // page opens over https.
        QTest::newRow("no store app")
            << false << "https://apps.apple.com/us/app/apple-store/id7300415528?mt=8&action=write-review";
    }

    void reviewLink()
    {
        QFETCH(bool, storeApp);
        QFETCH(QString, url);
        TestEnvironment env;
        if (storeApp)
            env.schemes.handled.insert(QStringLiteral("itms-apps"));
        UrlCapture capture;
        SettingsVM vm(env.services);
        vm.openReview();
        QTRY_COMPARE(capture.opened.size(), 1);
        QCOMPARE(capture.opened.constFirst(), QUrl(url));
        // The handler lookup happens exactly once, whichever link is chosen.
        QCOMPARE(env.schemes.queries, QStringList{QStringLiteral("itms-apps")});
    }

    void makerPages_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("privacy");
        // A null setting means the preference is never written, so the built-in site is used.
        QTest::newRow("default") << QString() << "https://tomely.app/privacypolicy";
        QTest::newRow("configured host") << "https://corvane.example"
                                         << "https://corvane.example/privacypolicy";
        // Scheme, host and port 8080 are kept, while "/site", the query and the fragment give way
        // to the page's own path.
        QTest::newRow("path and query dropped") << "http://localhost:8080/site?x=1#y"
                                                << "http://localhost:8080/privacypolicy";
        QTest::newRow("script") << "javascript:alert(1)"
                                << "https://tomely.app/privacypolicy";
        QTest::newRow("local file") << "file:///etc/passwd"
                                    << "https://tomely.app/privacypolicy";
        // An address with a user name and password is rejected as a whole: the default site is
        // opened, not corvane.example with the credentials cut off.
        QTest::newRow("credentials") << "https://user:pw@corvane.example"
                                     << "https://tomely.app/privacypolicy";
        QTest::newRow("no host") << "https://"
                                 << "https://tomely.app/privacypolicy";
    }

    void makerPages()
    {
        QFETCH(QString, setting);
        QFETCH(QString, privacy);
        TestEnvironment env;
        if (!setting.isNull())
            env.preferences().setValue(QLatin1String(SettingsVM::MakerWebsiteSetting), setting);
        UrlCapture capture;
        SettingsVM vm(env.services);
        vm.openPrivacyPolicy();
        vm.openTermsOfUse();
        // Compared without waiting, so both pages must have been opened by the time the calls
        // return, in the order of the calls.
        QCOMPARE(capture.opened.size(), 2);
        QCOMPARE(capture.opened.at(0), QUrl(privacy));
        QCOMPARE(capture.opened.at(1), QUrl(QString(privacy).replace(QStringLiteral("privacypolicy"),
                                                                     QStringLiteral("termsofuse"))));
    }

    void shareLink()
    {
        TestEnvironment env;
        UrlCapture capture;
        SettingsVM vm(env.services);
        const QUrl page(QStringLiteral("https://apps.apple.com/us/app/tomely/id7300415528"));
        QCOMPARE(vm.shareURL(), page);
        QSignalSpy copied(&env.sharing(), &Sharing::copied);
        vm.copyShareLink();
        QCOMPARE(env.share.copied, QStringList{page.toString()});
        QCOMPARE(copied.size(), 1);
        vm.openShareLink();
        // A single entry also shows that copying the link before did not open it.
        QCOMPARE(capture.opened, QList<QUrl>{page});
    }
};

QTEST_MAIN(TestSettingsVM)
#include "tst_settingsvm.moc"
