#pragma once

// Local stand-ins for what tomely-service talks to (Redis, the model API)
// and a way to run the service itself, all on 127.0.0.1.

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>

namespace servicetest {

inline const QByteArray AppKey = "v1|3c7d2a05|1|Qm8tRbXzLwPn4HcK";
inline const QByteArray ClientId = "0b6f1c2e-7d4a-4c1b-9e8f-2a3b4c5d6e7f";
inline const QByteArray OpenAIKey = "sk-test-0123456789abcdefSECRET";

quint16 freePort();
// Waits until something accepts connections on the port.
bool waitForPort(quint16 port, int timeoutMs = 15000);

// A redis-server of its own on a free loopback port, without persistence.
class RedisServer
{
public:
    ~RedisServer();
    // port 0: a new free port; else the same one again. extra: more
    // redis-server options (its working folder is a fresh temporary one).
    bool start(quint16 port = 0, const QStringList &extra = {});
    void kill(); // by its PID, at once
    quint16 port() const { return m_port; }
    // One command through redis-cli; its output.
    QByteArray cli(const QStringList &args) const;

private:
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<QTemporaryDir> m_dir;
    quint16 m_port = 0;
};

// What the fake model API does with the next requests.
struct UpstreamScript
{
    int status = 200;
    QByteArray contentType = "text/event-stream";
    QList<QByteArray> events; // 2xx: body pieces, each sent as one chunk (other statuses too, when set)
    QByteArray body;          // other statuses without events: the whole body
    QByteArray requestId = "req_test";
    int intervalMs = 2;
    bool gated = false; // send the next piece only on release()
    enum class End { Finish, Stall, Reset } end = End::Finish;
    bool silent = false;  // never answer at all
    bool garbage = false; // answer with something that is not HTTP
};

inline UpstreamScript streamOf(const QList<QByteArray> &events)
{
    UpstreamScript script;
    script.events = events;
    return script;
}

// A recorded request to the fake API.
struct UpstreamRequest
{
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
};

class FakeUpstream : public QObject
{
    Q_OBJECT
public:
    // With a TLS configuration it speaks HTTPS.
    explicit FakeUpstream(const QSslConfiguration *tls = nullptr);
    ~FakeUpstream() override;
    quint16 port() const { return m_server->serverPort(); }
    QByteArray url() const
    {
        return (m_tls ? "https" : "http") + QByteArray("://127.0.0.1:") + QByteArray::number(port());
    }
    void setScript(const UpstreamScript &script) { m_script = script; }
    void release(); // the next gated piece, on every streaming connection

    QList<UpstreamRequest> requests;
    int connectionsClosedByPeer = 0; // the service closed while we were answering
    qint64 lastCloseAt = -1;         // when (ms since the epoch) that last happened
    int sentPieces = 0;
    int connectionsAccepted = 0; // after the TLS handshake, for HTTPS

private:
    struct Connection
    {
        QPointer<QTcpSocket> socket;
        QByteArray buffer;
        UpstreamScript script;
        int next = 0;
        bool answering = false;
        QElapsedTimer since;
    };
    void onReadyRead(Connection *c);
    void answer(Connection *c);
    void sendNext(Connection *c);

    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    UpstreamScript m_script;
    QList<std::shared_ptr<Connection>> m_connections;
};

// Settings for one service instance, in TOML's "section.key = value" form.
using Settings = QMap<QString, QString>;

class ServiceProcess
{
public:
    ~ServiceProcess();
    bool start(const Settings &settings, const QByteArray &apiKey = OpenAIKey);
    QList<int> cpus;                    // when set, the next start runs on these cores only
    int fileLimit = 0;                  // when set, the next start may open this many descriptors
    QMap<QString, QString> environment; // more variables for the next start
    qint64 pid() const { return m_process ? m_process->processId() : 0; }
    void terminate(); // SIGTERM
    void kill();      // SIGKILL
    bool waitForExit(int timeoutMs);
    int exitCode() const { return m_process ? m_process->exitCode() : -1; }
    quint16 port() const { return m_port; }
    QUrl url(const QString &path) const; // https when a certificate is set
    QByteArray output();                 // what it logged so far (both streams)

private:
    std::unique_ptr<QProcess> m_process;
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    bool m_tls = false;
    QByteArray m_output;
};

// A self-signed certificate for 127.0.0.1 and its key, as PEM files made by
// the openssl tool.
struct TestCertificate
{
    bool make(const QString &folder, const QString &name);
    QString certFile;
    QString keyFile;
    QSslCertificate certificate;
    QSslKey key;
};

// Settings every test starts from: short timeouts, the fake API, Redis.
Settings baseSettings(const FakeUpstream &upstream, const RedisServer &redis);

// An answer read to its end, with each piece as it arrived.
struct Answer
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QByteArray> pieces;
    QMap<QByteArray, QByteArray> headers;
};

QNetworkRequest modelRequest(const QUrl &url, const QByteArray &key = AppKey,
                             const QByteArray &client = ClientId);
Answer post(QNetworkAccessManager &nam, const QNetworkRequest &request, const QByteArray &body,
            int timeoutMs = 20000);
Answer get(QNetworkAccessManager &nam, const QUrl &url, int timeoutMs = 20000);
QByteArray responsesBody(const QByteArray &model = "gpt-5.4-mini", const QByteArray &extra = {});
// A Responses stream of the given text deltas, ending with the usage.
QList<QByteArray> responsesEvents(const QStringList &deltas, int outputTokens = 1);
// Sends raw bytes on a new connection and returns what came back until the
// service closed it (or the time ran out).
QByteArray rawExchange(quint16 port, const QByteArray &bytes, int timeoutMs = 10000);

} // namespace servicetest
