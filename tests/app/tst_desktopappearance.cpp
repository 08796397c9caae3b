// The app follows the desktop's light or dark appearance while it runs: a
// fake portal on a private message bus answers and changes its setting.
#include "app/coverloader.h"
#include "app/desktopappearance.h"
#include "app/preferences.h"
#include "app/services.h"
#include "app/theme.h"
#include "fakes/fakesecretstore.h"
#include "fakes/testenvironment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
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

namespace {
// Ceilings for what a loaded machine (two cores, load 30, the sanitizers)
// may take: the portal's answer through the message bus, and a screen or
// sheet made for the first time. The waits end as soon as the condition
// holds.
constexpr int PortalMs = 60'000;
constexpr int ScreenMs = 60'000;

// What a screen shows: its most common colour (the background) and the
// colours of its visible texts.
struct Look
{
    QColor background;
    QList<QColor> texts;
};

void collectTextColors(QQuickItem *item, QList<QColor> &colors)
{
    if (!item->isVisible() || item->opacity() == 0)
        return;
    if (item->inherits("QQuickText") && !item->property("text").toString().isEmpty())
        colors.append(item->property("color").value<QColor>());
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        collectTextColors(child, colors);
}

Look lookOf(QQuickView &view)
{
    Look look;
    const QImage image = view.grabWindow();
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4)
            ++counts[image.pixel(x, y)];
    }
    QRgb commonest = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > counts.value(commonest))
            commonest = it.key();
    }
    look.background = QColor::fromRgb(commonest);
    collectTextColors(view.contentItem(), look.texts);
    return look;
}
} // namespace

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
    void screensFollowThePortal_data();
    void screensFollowThePortal();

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
    qunsetenv("TOMELY_APPEARANCE");
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                QStringLiteral("--print-address=1")});
    QVERIFY2(m_bus.waitForStarted(10'000), "dbus-daemon (package dbus) is needed");
    QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), PortalMs);
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
    QDBusConnection portalBus = QDBusConnection::connectToBus(m_address, QStringLiteral("portal"));
    QVERIFY(portalBus.isConnected());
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
    theme->setDark(false);
    m_portal.scheme = 1;
    DesktopAppearance appearance(theme, QDBusConnection::connectToBus(m_address, QStringLiteral("app")),
                                 nullptr, PortalMs);
    // The setting at start...
    QTRY_VERIFY_WITH_TIMEOUT(appearance.portalAnswered(), PortalMs);
    QVERIFY(theme->dark());
    QCOMPARE(theme->backgroundColor(), QColor(0, 0, 0));
    QCOMPARE(theme->labelColor(), QColor(255, 255, 255));

    // ...and each change while the app runs, with the colours that follow.
    QSignalSpy changed(theme, &Theme::appearanceChanged);
    announce(2);
    QTRY_VERIFY_WITH_TIMEOUT(!theme->dark(), PortalMs);
    QCOMPARE(theme->backgroundColor(), QColor(255, 255, 255));
    QCOMPARE(theme->labelColor(), QColor(0, 0, 0));
    QCOMPARE(changed.size(), 1);
    announce(1);
    QTRY_VERIFY_WITH_TIMEOUT(theme->dark(), PortalMs);

    // No preference: the platform palette decides (light here).
    QGuiApplication::setPalette(QPalette(Qt::white));
    announce(0);
    QTRY_VERIFY_WITH_TIMEOUT(!theme->dark(), PortalMs);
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

void TestDesktopAppearance::screensFollowThePortal_data()
{
    QTest::addColumn<QByteArray>("flag");      // the library's flag that brings the screen up
    QTest::addColumn<QByteArray>("presenter"); // what shows it
    QTest::newRow("library") << QByteArray() << QByteArray();
    QTest::newRow("settings") << QByteArray("settingsViewPresented") << QByteArray("settingsSheet");
    QTest::newRow("onboarding") << QByteArray("onboardingViewPresented") << QByteArray("onboardingCover");
}

// Real screens change to the dark colours when the portal says so, while
// they are shown.
void TestDesktopAppearance::screensFollowThePortal()
{
    QFETCH(QByteArray, flag);
    QFETCH(QByteArray, presenter);
    TestEnvironment env;
    FakeSecretStore keyring;
    env.services.provide<SecretStore>(&keyring);
    env.preferences().setOnboardingPresented(true);
    Theme &theme = env.theme();
    m_portal.scheme = 2;
    const QString connection = QStringLiteral("screens ") + QString::fromLatin1(QTest::currentDataTag());
    DesktopAppearance appearance(&theme, QDBusConnection::connectToBus(m_address, connection), nullptr,
                                 PortalMs);
    QTRY_VERIFY_WITH_TIMEOUT(appearance.portalAnswered(), PortalMs);
    QVERIFY(!theme.dark());

    QFile file(env.dataDir() + QStringLiteral("/screen.qml"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("import Tomely\nBooksView { width: 430; height: 900 }\n");
    file.close();
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    Services::attach(view.engine(), &env.services);
    installImageProviders(view.engine(), &env.covers());
    view.setSource(QUrl::fromLocalFile(file.fileName()));
    QVERIFY2(view.rootObject(),
             qPrintable(view.errors().isEmpty() ? QString() : view.errors().first().toString()));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, ScreenMs));
    if (!flag.isEmpty()) {
        view.rootObject()->property("model").value<QObject *>()->setProperty(flag, true);
        QObject *shown = view.rootObject()->property(presenter).value<QObject *>();
        QTRY_VERIFY_WITH_TIMEOUT(shown->property("opened").toBool(), ScreenMs);
    }

    // The screen is looked at until it shows what it should (parts of it
    // may still be loading), then once more to say what was wrong.
    const auto isLight = [](const Look &look) {
        return look.background.lightness() > 200 && look.texts.contains(QColor(0, 0, 0));
    };
    QTRY_VERIFY_WITH_TIMEOUT(isLight(lookOf(view)), ScreenMs);

    announce(1);
    QTRY_VERIFY_WITH_TIMEOUT(theme.dark(), PortalMs);
    const auto isDark = [](const Look &look) {
        return look.background.lightness() < 50 && look.texts.contains(QColor(255, 255, 255)) &&
               !look.texts.contains(QColor(0, 0, 0));
    };
    QTRY_VERIFY_WITH_TIMEOUT(isDark(lookOf(view)), ScreenMs);
    const Look dark = lookOf(view);
    QVERIFY2(dark.background.lightness() < 50, qPrintable(dark.background.name()));
    QVERIFY2(!dark.texts.contains(QColor(0, 0, 0)), "a text kept the light label colour");
    QDBusConnection::disconnectFromBus(connection);
}

QTEST_MAIN(TestDesktopAppearance)
#include "tst_desktopappearance.moc"
