// The screens tool's demo answers everything inside the process.
#include "demonetwork.h"

#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

class TestScreensDemo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void demoNetworkAnswersOnlyItsRoutes();
};

void TestScreensDemo::demoNetworkAnswersOnlyItsRoutes()
{
    DemoNetworkManager network;
    network.addRoute(QStringLiteral("catalogue.invalid"), [](const QNetworkRequest &, const QByteArray &) {
        DemoNetworkManager::Answer answer;
        answer.status = 201;
        answer.chunks = {"{\"a\":", "1}"};
        return answer;
    });
    // A routed host answers piece by piece, as a server would.
    QNetworkReply *routed =
        network.get(QNetworkRequest(QUrl(QStringLiteral("https://catalogue.invalid/search"))));
    QSignalSpy done(routed, &QNetworkReply::finished);
    QVERIFY(done.wait(2000));
    QCOMPARE(routed->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    QCOMPARE(routed->readAll(), QByteArray("{\"a\":1}"));
    QCOMPARE(routed->error(), QNetworkReply::NoError);

    // Every other address is refused inside the app; nothing leaves the machine.
    for (const char *address : {"https://example.org/", "http://127.0.0.1:9/", "https://other.invalid/"}) {
        QNetworkReply *refused = network.get(QNetworkRequest(QUrl(QString::fromLatin1(address))));
        QSignalSpy finished(refused, &QNetworkReply::finished);
        QVERIFY(finished.wait(2000));
        QCOMPARE(refused->error(), QNetworkReply::ConnectionRefusedError);
    }
}

QTEST_MAIN(TestScreensDemo)
#include "tst_screens_demo.moc"
