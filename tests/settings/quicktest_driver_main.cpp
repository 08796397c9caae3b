#include "app/coverloader.h"
#include "app/secretstore.h"
#include "app/services.h"
#include "app/theme.h"
#include "fakes/storefixture.h"
#include "fakes/testdriver.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(TomelyPlugin)

// QML tests of screens that open links, prepare mail or show the sync state:
// the standard set-up (tests/quicktest_main.cpp) plus the context property
// "driver", which sets up and observes the fakes around them.
class Setup : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        m_driver = std::make_unique<TestDriver>();
        m_driver->environment().services.provide<SecretStore>(&m_keyring);
        m_driver->environment().theme().tintAlerts();
    }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        Services::attach(engine, &m_driver->environment().services);
        m_fixture.setEnvironment(&m_driver->environment());
        installImageProviders(engine, &m_driver->environment().covers());
        qmlRegisterSingletonInstance("TomelyTest", 1, 0, "StoreFixture", &m_fixture);
        engine->rootContext()->setContextProperty(QStringLiteral("driver"), m_driver.get());
    }
    void cleanupTestCase() { m_driver.reset(); }

private:
    KeychainSecretStore m_keyring; // the system's, as in the app
    std::unique_ptr<TestDriver> m_driver;
    StoreFixture m_fixture;
};

QUICK_TEST_MAIN_WITH_SETUP(tomely_quick, Setup)

#include "quicktest_driver_main.moc"
