#include "config.h"
#include "serviceprotocol.h"

#include <QTest>

// The example configuration that the service's package installs.
class TestServiceConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exampleIsReadAndLetsThisAppBuildIn()
    {
        // The example names a server's key file; the upstream key is not what
        // this is about.
        qputenv("TOMELY_SERVICE_UPSTREAM_API_KEY_FILE", "");
        const tomely::ConfigResult result = tomely::loadConfig(TOMELY_SERVICE_EXAMPLE);
        QVERIFY2(result.config, result.error.c_str());
        const std::vector<std::string> &keys = result.config->auth.appKeys;
        QCOMPARE(keys.size(), std::size_t(1));
        QCOMPARE(QByteArray::fromStdString(keys.front()), QByteArray(ServiceProtocol::BuiltInAppKey));
    }
};

QTEST_GUILESS_MAIN(TestServiceConfig)
#include "tst_service_config.moc"
