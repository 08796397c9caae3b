/*
 * Checks what the application does at startup and the helpers it relies on: preferences, haptics,
 * colour averaging, date parsing, version and system descriptions, and the desktop entry. Tests
 * that touch storage create a TestEnvironment first and work in its data folder; two of them start
 * a whole TomelyApp there and inspect its services. Some preference tests write preferences.ini by
 * hand and close it before opening a Preferences on it, which lets them choose the stored text
 * exactly. The colour, date and text functions run from data tables that pair an input with its
 * expected result.
 */
#include "app/analytics.h"
#include "app/dateutils.h"
#include "app/haptics.h"
#include "app/imageutils.h"
#include "app/platforminfo.h"
#include "app/preferences.h"
#include "app/proxyconfiguration.h"
#include "app/theme.h"
#include "fakes/testenvironment.h"
#include "root/appshell.h"
#include "root/tomelyapp.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "store/syncmonitor.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using Kind = HapticGenerator::Kind;
// Test data columns need a type that Qt's meta-type system knows; this makes std::optional<QColor>
// usable as one in the averageColor table.
Q_DECLARE_METATYPE(std::optional<QColor>)

class TestAppShell : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startupOrderAndDefaultsOnFreshDataFolder();
    void firstAppOpenIsFalseAfterEveryStart();
    void hapticRule_data();
    void hapticRule();
    void hapticPreferenceTakesEffectAtNextHaptic();
    void averageColor_data();
    void averageColor();
    void isoDate_data();
    void isoDate();
    void preferencesOfWrongTypeReadAsDefaults();
    void preferencesNotifyOnChange();
    void sortChoiceOfEarlierVersionsReadsAsKey_data();
    void sortChoiceOfEarlierVersionsReadsAsKey();
    void versionStrings_data();
    void versionStrings();
    void osDescription_data();
    void osDescription();
    void deviceModelIdentifier();
    void desktopEntryNamesTheWindowClass();
};

void TestAppShell::startupOrderAndDefaultsOnFreshDataFolder()
{
    TestEnvironment env;
    // The proxy configuration belongs to the whole process and is accepted once, so it is cleared
    // before the app sets its own. Otherwise an earlier configuration would make the app's be
    // refused.
    ProxyConfiguration::resetForTesting();
    TomelyApp app;

    // Comparing the whole list makes a step that is missing, added or moved fail the test.
    QCOMPARE(app.startupSteps(), (QStringList{"store", "defaults", "analytics", "appLaunched", "proxy",
                                              "firstAppOpen", "alertTint"}));
    // The shared instance and the service lookup must both lead to the app's own member; a second
    // controller would mean two owners for one store.
    QCOMPARE(&app.persistenceController, PersistenceController::shared());
    QCOMPARE(app.services().get<PersistenceController>(), &app.persistenceController);
    // The sync monitor is not made at start; the first ask makes it, and
    // every later ask gets the same one.
    QVERIFY(!app.services().isMade<SyncMonitor>());
    SyncMonitor *monitor = app.services().get<SyncMonitor>();
    QVERIFY(monitor);
    QVERIFY(app.services().isMade<SyncMonitor>());
    QCOMPARE(app.services().get<SyncMonitor>(), monitor);
    // It listens where the app's sync reports.
    SyncEvent setup;
    // The event gets a start date and no end, so the monitor is expected to show a setup that is
    // still in progress.
    setup.startDate = QDateTime::currentDateTime();
    app.services().get<SyncEventCenter>()->post(setup);
    QTRY_COMPARE(monitor->setupState().kind, SyncState::Kind::InProgress);
    QVERIFY(!app.persistenceController.loadError());
    QVERIFY(QFile::exists(env.storePath()));

    // Direct reads of the store see the registered defaults before any screen
    // wrote them.
    Preferences *prefs = app.services().get<Preferences>();
    QCOMPARE(prefs->boolValue("hapticFeedback"), true);
    // The fallback of -1 differs from the registered 0, so reading 0 proves that the registered
    // default was used. The next line does the same with a fallback of true against a registered
    // false.
    QCOMPARE(prefs->integerValue("appOpenCount", -1), 0);
    QCOMPARE(prefs->boolValue("onboardingPresented", true), false);
    QVERIFY(!prefs->contains("hapticFeedback")); // registered, not written

    const AnalyticsClient *analytics = app.services().get<AnalyticsClient>();
    QVERIFY(analytics->isStarted());
    QCOMPARE(analytics->history(), QStringList{QStringLiteral("appLaunched")});
    QCOMPARE(analytics->configuration().appID, PlatformInfo::analyticsAppID());

    QVERIFY(ProxyConfiguration::isConfigured());
    const ProxyConfiguration proxy = ProxyConfiguration::current();
    QCOMPARE(proxy.printRequestBodies, false);
    QCOMPARE(proxy.printResponseBodies, false);
    QCOMPARE(proxy.dnsOverTLS, true);
    QCOMPARE(proxy.stableClientIdentifier, true);
    // A second configuration in the same process is refused.
    QVERIFY(!ProxyConfiguration::configure(ProxyConfiguration()));
    // The refused call must leave the running configuration in place.
    QCOMPARE(ProxyConfiguration::current().dnsOverTLS, true);

    // The stable identifier is made once and kept with the preferences.
    const QString id = ProxyConfiguration::clientIdentifier(prefs);
    // QUuid::fromString() gives a null UUID for text it cannot parse, so this checks the form of
    // the identifier as well as its presence.
    QVERIFY(!QUuid::fromString(id).isNull());
    QCOMPARE(ProxyConfiguration::clientIdentifier(prefs), id);
    QCOMPARE(prefs->stringValue("proxyClientIdentifier"), id);

    const Theme *theme = app.services().get<Theme>();
    QCOMPARE(theme->alertTint(), theme->themeColor());
}

void TestAppShell::firstAppOpenIsFalseAfterEveryStart()
{
    TestEnvironment env;
    // Both rounds share one data folder, and the flag is put back to true before each start. The
    // second round shows that the app clears it on later starts too, not just on a fresh folder.
    for (int start = 0; start < 2; ++start) {
        {
            // The inner scope ends this object before the app opens the same file, and sync() has
            // written the value by then.
            Preferences earlier(env.dataDir() + QStringLiteral("/preferences.ini"));
            earlier.setFirstAppOpen(true); // the library counted a launch
            earlier.sync();
        }
        TomelyApp app;
        const Preferences *prefs = app.services().get<Preferences>();
        QCOMPARE(prefs->firstAppOpen(), false);
        // A registered default would also read as false; contains() shows that the app really
        // stored the value.
        QVERIFY(prefs->contains("firstAppOpen"));
    }
}

void TestAppShell::hapticRule_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("kind");
    for (bool enabled : {true, false}) {
        const char *state = enabled ? "on" : "off";
        QTest::addRow("selection %s", state) << enabled << int(Kind::Selection);
        QTest::addRow("success %s", state) << enabled << int(Kind::Success);
        QTest::addRow("warning %s", state) << enabled << int(Kind::Warning);
        QTest::addRow("error %s", state) << enabled << int(Kind::Error);
    }
}

// Takes one row of switch state and haptic kind, fires that haptic twice through the environment's
// recording fake and counts the results.
void TestAppShell::hapticRule()
{
    QFETCH(bool, enabled);
    QFETCH(int, kind);
    TestEnvironment env;
    env.preferences().setHapticFeedback(enabled);
    // Two haptics are needed to tell a new generator each time (2 made) from one that is kept and
    // reused (1 made).
    for (int i = 0; i < 2; ++i) {
        // Selection has its own call; the others are mapped by subtracting one, so Kind value 1
        // becomes Notification value 0. This relies on Kind listing Selection first and then the
        // notification types in Notification's order. Reordering either enum breaks the mapping.
        if (Kind(kind) == Kind::Selection)
            Haptics::selection(env.services.get<Haptics>());
        else
            Haptics::notify(env.services.get<Haptics>(), Haptics::Notification(kind - 1));
    }
    // One new generator per haptic, and none at all while switched off.
    QCOMPARE(env.haptics.generatorsMade, enabled ? 2 : 0);
    const QList<Kind> expected = enabled ? QList<Kind>{Kind(kind), Kind(kind)} : QList<Kind>{};
    QCOMPARE(env.haptics.fired, expected);
}

void TestAppShell::hapticPreferenceTakesEffectAtNextHaptic()
{
    TestEnvironment env;
    // A fresh install reads true through the registered default.
    Preferences *prefs = &env.preferences();
    Haptics::selection(env.services.get<Haptics>());
    QCOMPARE(env.haptics.fired.size(), 1);
    prefs->setHapticFeedback(false);
    Haptics::notify(env.services.get<Haptics>(), Haptics::Notification::Success);
    // The count stays at 1: the switch is read when a haptic is asked for, with no restart in
    // between.
    QCOMPARE(env.haptics.fired.size(), 1);
    prefs->setHapticFeedback(true);
    Haptics::notify(env.services.get<Haptics>(), Haptics::Notification::Error);
    // Success is absent because it was asked for while the preference was off, and it is not made
    // up for later.
    QCOMPARE(env.haptics.fired, (QList<Kind>{Kind::Selection, Kind::Error}));
}

// Fills an image row by row, repeating the colours when there are fewer of them than pixels. In an
// image 3 wide, pixel 4 lands at x = 4 % 3 = 1, y = 4 / 3 = 1. The list must not be empty, because
// its size is used as a divisor.
static QImage filled(int w, int h, QImage::Format format, const QList<QColor> &pixels)
{
    QImage image(w, h, format);
    for (int i = 0; i < w * h; ++i)
        image.setPixelColor(i % w, i / w, pixels.at(i % pixels.size()));
    return image;
}

void TestAppShell::averageColor_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<std::optional<QColor>>("expected");
    QTest::addRow("uniform opaque red")
        << filled(8, 5, QImage::Format_RGB32, {Qt::red}) << std::optional<QColor>(QColor(255, 0, 0, 255));
    // 255 and 0 average to 127.5, which rounds up.
    QTest::addRow("red and blue halves") << filled(2, 1, QImage::Format_ARGB32, {Qt::red, Qt::blue})
                                         << std::optional<QColor>(QColor(128, 0, 128, 255));
    // The mean is (10 + 10 + 11) / 3 = 10.33, which gives 10; together with the row above, this
    // pins down rounding to nearest.
    QTest::addRow("three greys round down")
        << filled(3, 1, QImage::Format_ARGB32, {QColor(10, 10, 10), QColor(10, 10, 10), QColor(11, 11, 11)})
        << std::optional<QColor>(QColor(10, 10, 10, 255));
    // Straight alpha: a half-transparent white pixel counts as white, not grey.
    QTest::addRow("premultiplied source, straight mean")
        << filled(2, 1, QImage::Format_ARGB32_Premultiplied,
                  {QColor(255, 255, 255, 128), QColor(255, 255, 255, 255)})
        << std::optional<QColor>(QColor(255, 255, 255, 192));
    // Without pixels there is no mean, so the result is an empty optional and not black, which
    // would be a valid answer.
    QTest::addRow("null image") << QImage() << std::optional<QColor>();
    QTest::addRow("empty image") << QImage(0, 0, QImage::Format_ARGB32) << std::optional<QColor>();
}

void TestAppShell::averageColor()
{
    QFETCH(QImage, image);
    QFETCH(std::optional<QColor>, expected);
    // The leading :: picks the free function; the plain name would find this test method. Alpha is
    // averaged like the colour channels: in the premultiplied row, 128 and 255 give 191.5, which
    // becomes 192.
    const std::optional<QColor> actual = ::averageColor(image);
    QCOMPARE(actual.has_value(), expected.has_value());
    // The line above has already made sure that both hold a value or neither does, so neither
    // dereference can hit an empty optional. rgba() compares the channels as 8-bit values.
    if (expected)
        QCOMPARE(actual->rgba(), expected->rgba());
}

void TestAppShell::isoDate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected"); // invalid: the current moment
    const QDateTime march21(QDate(2012, 3, 21), QTime(7, 0), Qt::UTC);
    QTest::addRow("utc") << "2012-03-21T07:00:00Z" << march21;
    // 09:00 at two hours ahead of UTC is 07:00 UTC.
    QTest::addRow("positive offset") << "2012-03-21T09:00:00+02:00" << march21;
    // 02:30 at four and a half hours behind UTC is also 07:00 UTC.
    QTest::addRow("negative offset") << "2012-03-21T02:30:00-04:30" << march21;
    // From here on the texts do not parse. A missing time, a missing zone, a fraction of a second
    // or a space for the T is enough to get the current moment instead of a partly read date.
    QTest::addRow("date only") << "2012-03-21" << QDateTime();
    QTest::addRow("no zone") << "2012-03-21T07:00:00" << QDateTime();
    QTest::addRow("fractional seconds") << "2012-03-21T07:00:00.5Z" << QDateTime();
    QTest::addRow("month 13") << "2012-13-21T07:00:00Z" << QDateTime();
    QTest::addRow("space for T") << "2012-03-21 07:00:00Z" << QDateTime();
    QTest::addRow("empty") << "" << QDateTime();
    QTest::addRow("words") << "yesterday" << QDateTime();
}

void TestAppShell::isoDate()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    // The fallback moment cannot be known in advance, so the call is bracketed by two clock
    // readings and the result must lie between them.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QDateTime actual = ::isoDate(text);
    const QDateTime after = QDateTime::currentDateTimeUtc();
    if (expected.isValid()) {
        // Milliseconds since the epoch compare the instant itself, whatever zone the result is
        // expressed in.
        QCOMPARE(actual.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
    } else {
        QVERIFY(actual >= before && actual <= after);
    }
}

void TestAppShell::preferencesOfWrongTypeReadAsDefaults()
{
    TestEnvironment env;
    const QString path = env.dataDir() + "/preferences.ini";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The first four values do not fit their keys: a word for a switch, a word for a number, a
    // text that the unquoted comma turns into a list, and 1 where a switch wants true or false.
    // The last line is valid and shows that the file was read at all.
    file.write("[General]\nhapticFeedback=maybe\nappOpenCount=three\nbookSortingOption=Name, Title\n"
               "bookInfoCaptionDisplayed=1\nonboardingPresented=true\n");
    // Closing flushes the text, so that Preferences finds it on disk.
    file.close();
    Preferences preferences(path);
    Preferences *prefs = &preferences;

    QCOMPARE(prefs->hapticFeedback(), true);
    QCOMPARE(prefs->appOpenCount(), 0);
    QCOMPARE(prefs->bookSortingOption(), QStringLiteral("dateAdded")); // a list is not a text
    QCOMPARE(prefs->bookInfoCaptionDisplayed(), false);
    QCOMPARE(prefs->onboardingPresented(), true);

    // Registering defaults never overwrites a value the user has.
    prefs->registerDefaults({{"onboardingPresented", false}, {"appOpenCount", 7}});
    QCOMPARE(prefs->onboardingPresented(), true);
    QCOMPARE(prefs->appOpenCount(), 7); // the stored text is unusable, so the registered default applies
}

void TestAppShell::sortChoiceOfEarlierVersionsReadsAsKey_data()
{
    QTest::addColumn<QByteArray>("stored"); // the preferences file's sort lines
    QTest::addColumn<QString>("sortKey");
    QTest::addColumn<QString>("order");
    // Earlier versions stored the English labels.
    QTest::newRow("date added, ascending")
        << QByteArray("bookSortingOption=Date Added\nbookOrderOption=Ascending\n") << "dateAdded"
        << "ascending";
    QTest::newRow("name, descending")
        << QByteArray("bookSortingOption=Name\nbookOrderOption=Descending\n") << "name"
        << "descending";
    // The order line is left out here, so the order falls back to ascending while the old label is
    // still translated.
    QTest::newRow("release date") << QByteArray("bookSortingOption=Release Date\n") << "releaseDate"
                                  << "ascending";
    QTest::newRow("keys as stored now")
        << QByteArray("bookSortingOption=name\nbookOrderOption=descending\n") << "name"
        << "descending";
    QTest::newRow("nothing stored") << QByteArray() << "dateAdded"
                                    << "ascending";
    // Not a choice the app offers: the library sorts it as unknown.
    QTest::newRow("unknown text") << QByteArray("bookSortingOption=Author\nbookOrderOption=Sideways\n")
                                  << "Author"
                                  << "Sideways";
}

void TestAppShell::sortChoiceOfEarlierVersionsReadsAsKey()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, sortKey);
    QFETCH(QString, order);
    TestEnvironment env;
    const QString path = env.dataDir() + "/preferences.ini";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The extra line gives the section an entry even in the row that stores nothing about sorting.
    file.write("[General]\nonboardingPresented=true\n" + stored);
    file.close();

    Preferences prefs(path);
    QCOMPARE(prefs.bookSortingOption(), sortKey);
    QCOMPARE(prefs.bookOrderOption(), order);
    // Reading leaves the file as it was; a new choice is stored as its key.
    QCOMPARE(prefs.contains("bookSortingOption"), stored.contains("bookSortingOption"));
    prefs.setBookOrderOption(QStringLiteral("descending"));
    prefs.sync();
    // A second object reads the value back through the path, which is why sync() has to come
    // first.
    QCOMPARE(Preferences(path).stringValue("bookOrderOption"), QStringLiteral("descending"));
}

void TestAppShell::preferencesNotifyOnChange()
{
    TestEnvironment env;
    Preferences *prefs = &env.preferences();
    QSignalSpy captions(prefs, &Preferences::bookInfoCaptionDisplayedChanged);
    // valueChanged reports a change of any preference and carries its key, while the other spy
    // watches the signal of one preference.
    QSignalSpy any(prefs, &Preferences::valueChanged);
    prefs->setBookInfoCaptionDisplayed(true);
    prefs->setBookInfoCaptionDisplayed(true); // unchanged: no second signal
    QCOMPARE(captions.size(), 1);
    QCOMPARE(any.size(), 1);
    QCOMPARE(any.first().first().toString(), QStringLiteral("bookInfoCaptionDisplayed"));
    // The key is also the name of a Qt property, so the value can be reached by name through the
    // meta-object.
    QCOMPARE(prefs->property("bookInfoCaptionDisplayed").toBool(), true);
}

void TestAppShell::versionStrings_data()
{
    QTest::addColumn<QString>("release");
    QTest::addColumn<QString>("expected");
    QTest::addRow("kernel release") << "6.1.0-18-amd64"
                                    << "6.1.0";
    QTest::addRow("patch missing") << "17.4"
                                   << "17.4.0";
    QTest::addRow("major only") << "12"
                                << "12.0.0";
    QTest::addRow("extra parts") << "5.15.153.1-microsoft"
                                 << "5.15.153";
    QTest::addRow("no number") << "unknown"
                               << "0.0.0";
}

void TestAppShell::versionStrings()
{
    QFETCH(QString, release);
    QFETCH(QString, expected);
    QCOMPARE(PlatformInfo::normalizedVersion(release), expected);
    QCOMPARE(PlatformInfo::appVersionString(), QStringLiteral(TOMELY_VERSION));
}

void TestAppShell::osDescription_data()
{
    QTest::addColumn<QString>("osRelease");
    QTest::addColumn<QString>("kernel");
    QTest::addColumn<QString>("expected");
    // NAME and VERSION_ID take precedence over PRETTY_NAME, so the result reads 12 without the
    // word in brackets. The kernel release is kept whole, suffix included.
    QTest::addRow("debian") << "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                               "VERSION_ID=\"12\"\nID=debian\n"
                            << "6.18.44-fc-v1782"
                            << "Debian GNU/Linux 12 (kernel 6.18.44-fc-v1782)";
    // Without VERSION_ID the name stands alone, with no gap left for the version.
    QTest::addRow("unquoted, no version") << "NAME=Arch\nID=arch\n"
                                          << "6.6.1-arch1"
                                          << "Arch (kernel 6.6.1-arch1)";
    QTest::addRow("single quotes") << "NAME='Fedora Linux'\nVERSION_ID=41\n"
                                   << "6.11.4"
                                   << "Fedora Linux 41 (kernel 6.11.4)";
    // Once C++ has read the literal, the file text holds \" inside a double-quoted value. The
    // backslashes must go while the inner quotes stay.
    QTest::addRow("escaped quotes") << "NAME=\"My \\\"Own\\\" OS\"\nVERSION_ID='1.0'\n"
                                    << "6.1"
                                    << "My \"Own\" OS 1.0 (kernel 6.1)";
    // PRETTY_NAME is the fallback when NAME is missing.
    QTest::addRow("pretty name only") << "PRETTY_NAME=\"Some OS\"\n"
                                      << "5.4.0"
                                      << "Some OS (kernel 5.4.0)";
    // PRETTY_NAME and CODENAME both come before NAME and end with it, so a search for NAME= that
    // ignores the start of the line would return P or x.
    QTest::addRow("key that only ends like NAME") << "PRETTY_NAME=\"P\"\nCODENAME=x\nNAME=N\n"
                                                  << "1.2"
                                                  << "N (kernel 1.2)";
    // With no system name to show, the result is just the normalized kernel version, without the
    // brackets.
    QTest::addRow("no os-release") << ""
                                   << "6.1.0-18-amd64"
                                   << "6.1.0";
}

void TestAppShell::osDescription()
{
    QFETCH(QString, osRelease);
    QFETCH(QString, kernel);
    QFETCH(QString, expected);
    // Both texts are passed in, so the result does not depend on the machine that runs the test.
    QCOMPARE(PlatformInfo::osDescription(osRelease, kernel), expected);
}

void TestAppShell::deviceModelIdentifier()
{
    // A value inherited from the surrounding environment would be returned in place of the real
    // machine name, so it is removed first.
    qunsetenv("SIMULATOR_MODEL_IDENTIFIER");
    const QString machine = PlatformInfo::deviceModelIdentifier();
    QVERIFY(!machine.isEmpty());
    // A name copied whole from a fixed-size C buffer would bring its zero padding along.
    QVERIFY(!machine.contains(QChar(0)));
    qputenv("SIMULATOR_MODEL_IDENTIFIER", "iPhone15,2");
    QCOMPARE(PlatformInfo::deviceModelIdentifier(), QStringLiteral("iPhone15,2"));
    // The variable belongs to the process, so it is removed again to keep the override out of
    // later tests.
    qunsetenv("SIMULATOR_MODEL_IDENTIFIER");
}

// Launchers group a window with its desktop entry by the entry's
// StartupWMClass, which must be the class X11 windows carry: the
// application name (the instance is the binary's name).
void TestAppShell::desktopEntryNamesTheWindowClass()
{
    // This must run before the comparison below: without a name set, Qt reports the executable's
    // name, here that of the test binary.
    AppStart::setIdentity();
    QFile entry(QStringLiteral(TOMELY_DESKTOP_ENTRY));
    QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList classes;
    for (const QByteArray &line : entry.readAll().split('\n')) {
        // sizeof counts the literal's terminating zero, so 16 - 1 = 15 is the length of the prefix
        // to cut off.
        if (line.startsWith("StartupWMClass="))
            classes << QString::fromUtf8(line.mid(int(sizeof("StartupWMClass=")) - 1)).trimmed();
    }
    // Comparing with a list of one entry also fails when the line is missing or appears twice.
    QCOMPARE(classes, QStringList{QCoreApplication::applicationName()});
}

QTEST_MAIN(TestAppShell)
#include "tst_appshell.moc"
