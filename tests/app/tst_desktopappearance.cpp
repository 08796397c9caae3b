// The app follows the desktop's light or dark appearance while it runs: a
// fake portal on a private message bus answers and changes its setting.
#include "app/desktopappearance.h"
#include "app/theme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QtTest>

// The portal's settings interface, as much of it as the app reads.
class FakePortalSettings : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // Read() hands out whatever stands here at the moment of the call, so a test sets it before
    // the app asks.
    uint scheme = 0;

public Q_SLOTS:
    // Older portals answer a variant inside a variant, as here.
    QDBusVariant Read(const QString &group, const QString &key)
    {
        // Only this one group and key gets the scheme. Any other question is answered with an
        // empty string in a variant, not with a D-Bus error.
        if (group == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
        return QDBusVariant(QString());
    }
};

class TestDesktopAppearance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void darkForColorScheme_data();
    void darkForColorScheme();
    void followsThePortalWhileRunning();
    void paletteDecidesWithoutPortal();

private:
    void announce(uint scheme);

    QProcess m_bus;
    // Address of the private daemon, taken from its first line of output. Both the portal and the
    // app connect through it, so the desktop's real session bus is never involved.
    QString m_address;
    FakePortalSettings m_portal;
};

void TestDesktopAppearance::initTestCase()
{
    // Removed before the first DesktopAppearance exists, so that a value set in the calling shell
    // cannot reach the code under test.
    qunsetenv("TOMELY_APPEARANCE");
    // Without forking, the daemon stays the very process that m_bus holds, which lets
    // cleanupTestCase() end it. The address goes to standard output, where it is read below.
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                QStringLiteral("--print-address=1")});
    QVERIFY2(m_bus.waitForStarted(10'000), "dbus-daemon (package dbus) is needed");
    // Waits for a whole line, since a read before the line feed could return half an address.
    QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 10'000);
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
    QDBusConnection portalBus = QDBusConnection::connectToBus(m_address, QStringLiteral("portal"));
    QVERIFY(portalBus.isConnected());
    // The object is registered before the service name, so whoever sees the name on the bus also
    // finds something answering behind it.
    QVERIFY(portalBus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &m_portal,
                                     QDBusConnection::ExportAllSlots));
    QVERIFY(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
}

void TestDesktopAppearance::cleanupTestCase()
{
    // The connections are looked up by the names they were opened with and closed while the daemon
    // still runs. The "app" one comes from followsThePortalWhileRunning().
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    QDBusConnection::disconnectFromBus(QStringLiteral("app"));
    m_bus.kill();
    m_bus.waitForFinished();
}

void TestDesktopAppearance::announce(uint scheme)
{
    // The field changes before the signal leaves, so that a Read() made in reply to the signal
    // agrees with what it said.
    m_portal.scheme = scheme;
    QDBusMessage changed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                      QStringLiteral("org.freedesktop.portal.Settings"),
                                                      QStringLiteral("SettingChanged"));
    // The signal wraps the number in one variant, whereas Read() wraps it in two, so the app has
    // to cope with both shapes.
    changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
            << QVariant::fromValue(QDBusVariant(scheme));
    QVERIFY(QDBusConnection(QStringLiteral("portal")).send(changed));
}

void TestDesktopAppearance::darkForColorScheme_data()
{
    QTest::addColumn<uint>("scheme");
    QTest::addColumn<int>("dark"); // -1: no preference
    QTest::newRow("no preference") << 0u << -1;
    QTest::newRow("prefers dark") << 1u << 1;
    QTest::newRow("prefers light") << 2u << 0;
    QTest::newRow("unknown value") << 7u << -1;
}

void TestDesktopAppearance::darkForColorScheme()
{
    QFETCH(uint, scheme);
    QFETCH(int, dark);
    const std::optional<bool> result = DesktopAppearance::darkForColorScheme(scheme);
    // Folds the three possible results into one number: no value gives -1, false gives 0 and true
    // gives 1. Scheme 2 yields false and so compares as 0.
    QCOMPARE(result.has_value() ? int(*result) : -1, dark);
}

void TestDesktopAppearance::followsThePortalWhileRunning()
{
    Theme light(nullptr);
    Theme *theme = &light;
    // Theme and portal start out opposed, light against 1 for dark, so the dark theme checked
    // below can only come from the portal's answer.
    theme->setDark(false);
    m_portal.scheme = 1;
    DesktopAppearance appearance(theme, QDBusConnection::connectToBus(m_address, QStringLiteral("app")));
    // The setting at start...
    QTRY_VERIFY(appearance.portalAnswered());
    QVERIFY(theme->dark());
    QCOMPARE(theme->backgroundColor(), QColor(0, 0, 0));
    QCOMPARE(theme->labelColor(), QColor(255, 255, 255));

    // ...and each change while the app runs, with the colours that follow.
    QSignalSpy changed(theme, &Theme::appearanceChanged);
    announce(2);
    QTRY_VERIFY(!theme->dark());
    QCOMPARE(theme->backgroundColor(), QColor(255, 255, 255));
    QCOMPARE(theme->labelColor(), QColor(0, 0, 0));
    // The spy was attached after the first answer had been applied, so the one signal counted is
    // the turn from dark to light.
    QCOMPARE(changed.size(), 1);
    announce(1);
    QTRY_VERIFY(theme->dark());

    // No preference: the platform palette decides (light here).
    QGuiApplication::setPalette(QPalette(Qt::white));
    // The theme is dark at this point, so turning light shows that 0 really hands the decision to
    // the palette instead of leaving the last state in place.
    announce(0);
    QTRY_VERIFY(!theme->dark());
}

void TestDesktopAppearance::paletteDecidesWithoutPortal()
{
    Theme themeOfTheTest(nullptr);
    Theme *theme = &themeOfTheTest;
    // This constructor only looks up a connection by name. None was opened under this one, so the
    // object is not connected and no portal can answer.
    DesktopAppearance appearance(theme, QDBusConnection(QStringLiteral("no bus")));
    // A dark grey and then a light grey are tried, so the state the theme starts in cannot satisfy
    // both waits.
    QGuiApplication::setPalette(QPalette(QColor(30, 30, 30)));
    QTRY_VERIFY(theme->dark());
    QGuiApplication::setPalette(QPalette(QColor(240, 240, 240)));
    QTRY_VERIFY(!theme->dark());
    QVERIFY(!appearance.portalAnswered());
}

QTEST_MAIN(TestDesktopAppearance)
#include "tst_desktopappearance.moc"
