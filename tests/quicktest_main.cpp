#include "app/coverloader.h"
#include "app/services.h"
#include "app/theme.h"
#include "fakes/fakesecretstore.h"
#include "fakes/quickfixtures.h"
#include "fakes/storefixture.h"
#include "fakes/testenvironment.h"

#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(TomelyPlugin)

// Every QML test runs with preferences and the library in a fresh temporary
// data folder and an in-memory keyring, and imports the app's module from its
// resources, with the app's image providers and alert tint, as the app sets
// them at start. `import TomelyTest` gives StoreFixture, to put books into the
// store, and the screen fakes of quickfixtures.h. As in the app, the QML engine
// itself reaches nothing over http or https.
class Setup : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_keyring = std::make_unique<FakeSecretStore>();
        m_env->services.provide<SecretStore>(m_keyring.get());
        m_screen = std::make_unique<ScreenFixture>(m_env.get());
        m_env->theme().tintAlerts();
    }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        Services::attach(engine, &m_env->services);
        m_fixture.setEnvironment(m_env.get());
        installImageProviders(engine, &m_env->covers());
        qmlRegisterSingletonInstance("TomelyTest", 1, 0, "StoreFixture", &m_fixture);
        installQuickFixtures(engine, m_screen.get());
    }
    void cleanupTestCase()
    {
        m_screen.reset();
        m_keyring.reset();
        m_env.reset();
    }

private:
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<FakeSecretStore> m_keyring;
    std::unique_ptr<ScreenFixture> m_screen;
    StoreFixture m_fixture;
};

QUICK_TEST_MAIN_WITH_SETUP(tomely_quick, Setup)

#include "quicktest_main.moc"
