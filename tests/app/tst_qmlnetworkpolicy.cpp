/*
 * Loads a small QML scene whose image and formatted texts point at a local HTTP server, with the
 * engine's network access supplied by OfflineQmlNetworkFactory. The server records what it is
 * asked for, and the test passes if that record stays empty.
 */
#include "app/qmlnetworkpolicy.h"
#include "fakes/fakehttpserver.h"

#include <QNetworkAccessManager>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

// Screens may show text from outside (answers, descriptions). Whatever it
// holds, the QML engine must not fetch anything over http.
class TestQmlNetworkPolicy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void remoteContentInQmlMakesNoRequest();
};

void TestQmlNetworkPolicy::remoteContentInQmlMakesNoRequest()
{
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const RecordedRequest &) { return ScriptedResponse::text(200, "x", "image/png"); });
    const QString url = server.url("/pixel.png").toString();

    QQmlEngine engine;
    OfflineQmlNetworkFactory factory;
    // Set before the scene is created, because the engine asks the factory when it first needs a
    // network manager.
    engine.setNetworkAccessManagerFactory(&factory);
    QQmlComponent component(&engine);
    // arg replaces each %1, so the same address reaches the image and both texts.
    component.setData(QStringLiteral(R"(
        import QtQuick
        Item {
            property alias imageStatus: image.status
            Image { id: image; source: "%1" }
            Text { textFormat: Text.MarkdownText; text: "![cover](%1) and <img src=\"%1\">" }
            Text { textFormat: Text.RichText; text: "<img src=\"%1\">" }
        })")
                          .arg(url)
                          .toUtf8(),
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    const int imageError = 3; // Image.Error
    QTRY_COMPARE(root->property("imageStatus").toInt(), imageError);
    QVERIFY(server.settle());
    // This is the deciding check: "x" is no valid PNG, so a fetched image would end in an error as
    // well.
    QVERIFY(server.requests.isEmpty());
}

QTEST_MAIN(TestQmlNetworkPolicy)
#include "tst_qmlnetworkpolicy.moc"
