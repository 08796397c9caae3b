// tomely-service speaking HTTPS itself, and TLS to the model API through its
// pool of connections: answers arrive whole both ways, one connection carries
// several answers, a certificate that does not fit stops the start or the
// request. And on either kind of connection (plain HTTP beside HTTPS): a
// client that leaves cancels the API request, a reader that stops is cut.

#include "servicefixture.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QTest>

using namespace servicetest;

class TestServiceTls : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    RedisServer m_redis;
    TestCertificate m_serviceCert;
    TestCertificate m_upstreamCert;
    TestCertificate m_strangerCert;
    std::unique_ptr<FakeUpstream> m_upstream;
    ServiceProcess m_service;
    FakeUpstream m_plainUpstream;
    ServiceProcess m_plainService;
    QNetworkAccessManager m_nam;

    Settings settings() const
    {
        Settings s = baseSettings(*m_upstream, m_redis);
        s.insert("server.tls_cert_file", "\"" + m_serviceCert.certFile + "\"");
        s.insert("server.tls_key_file", "\"" + m_serviceCert.keyFile + "\"");
        s.insert("upstream.ca_file", "\"" + m_upstreamCert.certFile + "\"");
        s.insert("server.write_timeout_ms", "1000");
        return s;
    }

    static QByteArray requestBytes()
    {
        const QByteArray body = responsesBody();
        return "POST /v1/responses HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
               "X-Tomely-Partial-Key: " +
               AppKey + "\r\nX-Tomely-Client-Identifier: " + ClientId +
               "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }

    // The service and its API, with TLS on both sides or on neither.
    struct Side
    {
        FakeUpstream &upstream;
        ServiceProcess &service;
    };
    Side side(bool tls) { return tls ? Side{*m_upstream, m_service} : Side{m_plainUpstream, m_plainService}; }
    bool connectTo(QSslSocket &socket, bool tls)
    {
        if (tls)
            return connectTls(socket);
        socket.connectToHost("127.0.0.1", m_plainService.port());
        return socket.waitForConnected(10000);
    }

    // A TLS connection to the service that trusts its certificate.
    bool connectTls(QSslSocket &socket)
    {
        QSslConfiguration config = socket.sslConfiguration();
        config.setCaCertificates({m_serviceCert.certificate});
        socket.setSslConfiguration(config);
        socket.connectToHostEncrypted("127.0.0.1", m_service.port());
        return socket.waitForEncrypted(10000);
    }

    // Reads one chunked answer to its last chunk, with the event loop running
    // (the fake API lives in this process).
    static QByteArray readAnswer(QSslSocket &socket)
    {
        QByteArray got;
        (void)QTest::qWaitFor(
            [&] {
                got += socket.readAll();
                return got.contains("\r\n0\r\n\r\n");
            },
            10000);
        return got;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_serviceCert.make(m_dir.path(), "service"));
        QVERIFY(m_upstreamCert.make(m_dir.path(), "upstream"));
        QVERIFY(m_strangerCert.make(m_dir.path(), "stranger"));
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        trusting.setCaCertificates({m_serviceCert.certificate});
        QSslConfiguration::setDefaultConfiguration(trusting);

        QSslConfiguration upstreamTls = QSslConfiguration::defaultConfiguration();
        upstreamTls.setLocalCertificate(m_upstreamCert.certificate);
        upstreamTls.setPrivateKey(m_upstreamCert.key);
        m_upstream = std::make_unique<FakeUpstream>(&upstreamTls);
        QVERIFY(m_upstream->url().startsWith("https://"));

        QVERIFY(m_redis.start());
        QVERIFY2(m_service.start(settings()), m_service.output().constData());
        QCOMPARE(m_service.url("/").scheme(), "https");
        QTRY_COMPARE_WITH_TIMEOUT(get(m_nam, m_service.url("/healthz")).status, 200, 10000);

        Settings plain = baseSettings(m_plainUpstream, m_redis);
        plain.insert("server.write_timeout_ms", "1000");
        QVERIFY(m_plainService.start(plain));
        QTRY_COMPARE_WITH_TIMEOUT(get(m_nam, m_plainService.url("/healthz")).status, 200, 10000);
    }

    void init()
    {
        m_upstream->setScript(streamOf(responsesEvents({"Hello", " world"})));
        m_plainUpstream.setScript(streamOf(responsesEvents({"Hello", " world"})));
    }

    void answersArriveWholeOverTlsBothWays_data()
    {
        QTest::addColumn<int>("intervalMs");
        QTest::newRow("quick") << 2;
        // Longer than the body timeout: the client is watched for leaving
        // through TLS, and that watch must not inherit the body's deadline.
        QTest::newRow("slower than the body timeout") << 700;
    }

    void answersArriveWholeOverTlsBothWays()
    {
        QFETCH(int, intervalMs);
        const QList<QByteArray> events = responsesEvents({"Emma ", "is ", "clever."}, 3);
        UpstreamScript script = streamOf(events);
        script.intervalMs = intervalMs;
        m_upstream->setScript(script);
        const Answer a = post(m_nam, modelRequest(m_service.url("/v1/responses")), responsesBody());
        QCOMPARE(a.error, QNetworkReply::NoError);
        QCOMPARE(a.status, 200);
        QCOMPARE(a.body, events.join());
        // The key went to the API over TLS, as always.
        QCOMPARE(m_upstream->requests.last().headers.value("authorization"), "Bearer " + OpenAIKey);
    }

    void oneConnectionCarriesSeveralAnswers()
    {
        // Each side keeps its connection: the client's to the service and the
        // service's pooled one to the API.
        QSslSocket socket;
        QVERIFY(connectTls(socket));
        const int upstreamBefore = m_upstream->connectionsAccepted;
        for (int i = 0; i < 3; ++i) {
            socket.write(requestBytes());
            const QByteArray answer = readAnswer(socket);
            QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.left(200).constData());
            QVERIFY(answer.contains("\"delta\":\" world\""));
            QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
        }
        QVERIFY(m_upstream->connectionsAccepted - upstreamBefore <= 1);
    }

    void clientGoneCancelsUpstream_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("afterFirstPiece");
        for (const bool tls : {false, true}) {
            const QByteArray kind = tls ? "TLS" : "plain";
            QTest::newRow(kind + ", waiting for the answer") << tls << false;
            QTest::newRow(kind + ", in the middle of the answer") << tls << true;
        }
    }
    void clientGoneCancelsUpstream()
    {
        QFETCH(bool, tls);
        QFETCH(bool, afterFirstPiece);
        Side s = side(tls);
        UpstreamScript script = streamOf(responsesEvents({"one", "two", "three"}));
        script.gated = true;
        script.silent = !afterFirstPiece;
        s.upstream.setScript(script);
        const qsizetype requestsBefore = s.upstream.requests.size();
        const int closedBefore = s.upstream.connectionsClosedByPeer;
        QSslSocket socket;
        QVERIFY(connectTo(socket, tls));
        socket.write(requestBytes());
        QTRY_VERIFY_WITH_TIMEOUT(s.upstream.requests.size() > requestsBefore, 10000);
        if (afterFirstPiece) {
            // The first piece is through: the answer is streaming when the client leaves.
            s.upstream.release();
            QByteArray got;
            QTRY_VERIFY_WITH_TIMEOUT((got += socket.readAll()).contains("response.created"), 10000);
        }
        const qint64 left = QDateTime::currentMSecsSinceEpoch();
        socket.abort();
        QTRY_COMPARE_WITH_TIMEOUT(s.upstream.connectionsClosedByPeer, closedBefore + 1, 5000);
        const qint64 after = s.upstream.lastCloseAt - left;
        qInfo("the API's connection was closed %lld ms after the app left", after);
        // Sooner than any of the service's own time limits (1.5 s idle, 4 s first
        // byte) could have closed it: the app's leaving did.
        QVERIFY(after < 1400);
        QTRY_VERIFY_WITH_TIMEOUT(get(m_nam, s.service.url("/metrics")).body.contains("tomely_open_streams 0"),
                                 5000);
    }

    void readerThatStopsIsCut_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain") << false;
        QTest::newRow("TLS") << true;
    }
    void readerThatStopsIsCut()
    {
        // Far more than the sockets between here and the service can hold, to
        // a client that reads nothing. The service reads nothing from the API
        // while its write waits, so no idle time runs out there: only the
        // write time limit (kept below TLS) can end this stream, and then the
        // service closes both ends.
        QFETCH(bool, tls);
        Side s = side(tls);
        UpstreamScript script;
        const QByteArray big = "data: " + QByteArray(qsizetype(64) * 1024, 'x') + "\n\n";
        for (int i = 0; i < 300; ++i)
            script.events.append(big);
        script.intervalMs = 1;
        script.end = UpstreamScript::End::Stall; // the API's connection stays open
        s.upstream.setScript(script);
        const int closedBefore = s.upstream.connectionsClosedByPeer;
        QSslSocket socket;
        socket.setReadBufferSize(4096); // Qt stops reading from the system here
        QVERIFY(connectTo(socket, tls));
        socket.write(requestBytes());
        QTRY_COMPARE_WITH_TIMEOUT(s.upstream.connectionsClosedByPeer, closedBefore + 1, 20000);
        QVERIFY(s.upstream.sentPieces > 0);
        socket.setReadBufferSize(0);
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(get(m_nam, s.service.url("/metrics")).body.contains("tomely_open_streams 0"),
                                 5000);
    }

    void plainHttpOnTheTlsPortIsRefused()
    {
        const QByteArray got =
            rawExchange(m_service.port(), "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", 3000);
        QVERIFY2(!got.contains("200"), got.constData());
        // ...and the service goes on serving.
        QCOMPARE(get(m_nam, m_service.url("/healthz")).status, 200);
    }

    void unknownApiCertificateIsRefused()
    {
        Settings s = settings();
        s.insert("upstream.ca_file", "\"" + m_strangerCert.certFile + "\"");
        ServiceProcess service;
        QVERIFY(service.start(s));
        const int requestsBefore = int(m_upstream->requests.size());
        const Answer a = post(m_nam, modelRequest(service.url("/v1/responses")), responsesBody());
        QCOMPARE(a.status, 502);
        const QJsonObject error = QJsonDocument::fromJson(a.body).object().value("error").toObject();
        QCOMPARE(error.value("code").toString(), "upstream_unreachable");
        QCOMPARE(m_upstream->requests.size(), requestsBefore); // nothing, the key least of all, was sent
    }

    void certificateProblemsStopTheStart_data()
    {
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("certificate without key")
            << "service.crt" << QString() << QByteArray("set both or neither");
        QTest::newRow("key of another certificate") << "service.crt"
                                                    << "stranger.key" << QByteArray("cannot use the TLS key");
        QTest::newRow("missing certificate") << "nowhere.crt"
                                             << "service.key" << QByteArray("cannot use the TLS certificate");
    }

    void certificateProblemsStopTheStart()
    {
        QFETCH(QString, cert);
        QFETCH(QString, key);
        QFETCH(QByteArray, message);
        Settings s = settings();
        s.insert("server.tls_cert_file", "\"" + m_dir.filePath(cert) + "\"");
        if (key.isEmpty())
            s.remove("server.tls_key_file");
        else
            s.insert("server.tls_key_file", "\"" + m_dir.filePath(key) + "\"");
        ServiceProcess service;
        QVERIFY(!service.start(s));
        QVERIFY(service.waitForExit(5000));
        QVERIFY(service.exitCode() != 0);
        QVERIFY2(service.output().contains(message), service.output().constData());
    }
};

QTEST_MAIN(TestServiceTls)
#include "tst_service_tls.moc"
