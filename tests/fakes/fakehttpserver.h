#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QUrl>
#include <functional>

class QNetworkAccessManager;
class QTcpSocket;

// One request as the fake server received it.
struct RecordedRequest
{
    QByteArray method;
    QByteArray target;                    // path and query as sent
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray path() const
    {
        return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
    }
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

// What the fake server answers, and how it delivers it.
struct ScriptedResponse
{
    int status = 200;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;
    QList<QByteArray> chunks; // the body, written piece by piece
    int delayBeforeMs = 0;    // before the status line
    int delayBetweenChunksMs = 0;
    bool sendContentLength = true; // false: the closing connection ends the body
    bool abortAfterChunks = false; // promise more than is sent, then drop the connection
    bool stallAfterChunks = false; // keep the connection open and send nothing more

    static ScriptedResponse json(int status, const QByteArray &body);
    static ScriptedResponse text(int status, const QByteArray &body, const QByteArray &type = "text/plain");
    // A server-sent event stream cut into pieces of `pieceSize` bytes.
    static ScriptedResponse eventStream(const QByteArray &body, int pieceSize = 0,
                                        int delayBetweenChunksMs = 0);
    static QList<QByteArray> split(const QByteArray &body, int pieceSize);
};

// A small HTTP/1.1 server on 127.0.0.1 for tests. It records every request
// and answers from a handler (or a queue of scripted responses, then 404).
// Each connection carries one request and is closed after the answer.
class FakeHttpServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<ScriptedResponse(const RecordedRequest &)>;

    explicit FakeHttpServer(QObject *parent = nullptr);
    ~FakeHttpServer() override;

    bool listen();
    quint16 port() const;
    QUrl url(const QString &path = QString()) const;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void enqueue(const ScriptedResponse &response) { m_queue.append(response); }

    QList<RecordedRequest> requests;
    int openConnections() const { return int(m_sockets.size()); }
    // Closes every open connection at once.
    void dropAll();
    // Sends a request of its own through `network` (a new manager if none)
    // and waits for the answer, so what was sent before it has had a round
    // trip's time to arrive: a check for "no further request" can follow.
    // That request is answered here and never recorded or signalled.
    bool settle(QNetworkAccessManager *network = nullptr, int timeoutMs = 10'000);

Q_SIGNALS:
    void requestReceived(const RecordedRequest &request);
    // The client went away before the answer was complete.
    void clientDisconnected();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const RecordedRequest &request);

    QTcpServer m_server;
    Handler m_handler;
    QList<ScriptedResponse> m_queue;
    QList<QTcpSocket *> m_sockets;
    QList<QTcpSocket *> m_answered; // the whole answer was written
    QMap<QTcpSocket *, QByteArray> m_buffers;
};
