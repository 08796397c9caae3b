/*
 * Accepts local connections, gathers bytes per socket until a whole request is there, records and
 * signals it, then plays back a scripted answer with its pauses, cuts or stalls. Everything runs
 * from the event loop, so a test has to keep that turning. A socket is put in m_answered before
 * this side closes it; the disconnect handler relies on that to tell a finished answer from a
 * client that left early.
 */
#include "fakes/fakehttpserver.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {
const QByteArray SettlePath = "/.settle";
}

ScriptedResponse ScriptedResponse::json(int status, const QByteArray &body)
{
    ScriptedResponse r;
    r.status = status;
    r.chunks = {body};
    return r;
}

ScriptedResponse ScriptedResponse::text(int status, const QByteArray &body, const QByteArray &type)
{
    ScriptedResponse r;
    r.status = status;
    r.contentType = type;
    r.chunks = {body};
    return r;
}

ScriptedResponse ScriptedResponse::eventStream(const QByteArray &body, int pieceSize,
                                               int delayBetweenChunksMs)
{
    ScriptedResponse r;
    r.contentType = "text/event-stream";
    r.chunks = split(body, pieceSize);
    r.delayBetweenChunksMs = delayBetweenChunksMs;
    r.sendContentLength = false;
    return r;
}

QList<QByteArray> ScriptedResponse::split(const QByteArray &body, int pieceSize)
{
    // No piece size means one piece, even for an empty body. Otherwise the last piece may be
    // shorter: 10 bytes cut by 4 give 4, 4 and 2.
    if (pieceSize <= 0)
        return {body};
    QList<QByteArray> pieces;
    for (qsizetype i = 0; i < body.size(); i += pieceSize)
        pieces.append(body.mid(i, pieceSize));
    return pieces;
}

FakeHttpServer::FakeHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
}

FakeHttpServer::~FakeHttpServer()
{
    // The sockets must disconnect while the lists their handler changes still exist; m_server,
    // which owns them, is destroyed after those lists.
    dropAll();
}

bool FakeHttpServer::listen()
{
    // Port 0 lets the system pick a free one, so port() and url() are useful only after this
    // succeeds.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

quint16 FakeHttpServer::port() const
{
    return m_server.serverPort();
}

QUrl FakeHttpServer::url(const QString &path) const
{
    // The path goes in last, so a percent escape in it is not taken for a place marker.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

void FakeHttpServer::dropAll()
{
    // Iterates over a copy, because abort() runs the disconnect handler, which removes the socket
    // from m_sockets.
    const auto sockets = m_sockets;
    for (QTcpSocket *socket : sockets) {
        m_answered.append(socket); // closed by us, not by the client
        socket->abort();
    }
}

bool FakeHttpServer::settle(QNetworkAccessManager *network, int timeoutMs)
{
    std::unique_ptr<QNetworkAccessManager> own;
    if (!network) {
        own = std::make_unique<QNetworkAccessManager>();
        network = own.get();
    }
    QNetworkRequest request(url(QString::fromLatin1(SettlePath)));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Declared after the manager, so the reply is destroyed first. Waiting with qWaitFor keeps
    // events flowing, which this server needs to answer.
    std::unique_ptr<QNetworkReply> reply(network->get(request));
    const bool answered = QTest::qWaitFor([&reply] { return reply->isFinished(); }, timeoutMs);
    return answered && reply->error() == QNetworkReply::NoError;
}

void FakeHttpServer::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        m_sockets.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_sockets.removeOne(socket);
            m_buffers.remove(socket);
            if (!m_answered.removeOne(socket))
                Q_EMIT clientDisconnected();
            // Deletion is deferred because the socket is still emitting its signal here.
            socket->deleteLater();
        });
    }
}

void FakeHttpServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    // A request may arrive in several reads; the buffer keeps what came until the blank line is
    // there.
    if (headerEnd < 0)
        return;
    RecordedRequest request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Skips lines without a name before the colon. The trimming also removes the carriage
        // return left by the split, and a repeated header keeps its last value.
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    // A missing or unreadable length counts as 0, so the request is complete at the blank line.
    const qsizetype length = request.headers.value("content-length").toLongLong();
    if (buffer.size() < headerEnd + 4 + length)
        return;
    request.body = buffer.mid(headerEnd + 4, length);
    // Emptied before the signal and the handler run: a dropAll() from there removes the map entry
    // this reference points to.
    buffer.clear();
    if (request.path() == SettlePath) {
        m_answered.append(socket);
        socket->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    requests.append(request);
    Q_EMIT requestReceived(request);
    respond(socket, request);
}

void FakeHttpServer::respond(QTcpSocket *socket, const RecordedRequest &request)
{
    ScriptedResponse response;
    // A handler takes precedence, and the queue stays untouched while one is set.
    if (m_handler)
        response = m_handler(request);
    else if (!m_queue.isEmpty())
        response = m_queue.takeFirst();
    else
        response = ScriptedResponse::text(404, "not found");

    // The client may leave during a pause, which deletes the socket; the guarded pointer then
    // turns null and the remaining steps do nothing.
    QPointer<QTcpSocket> guarded(socket);
    auto send = [this, guarded, response]() {
        if (!guarded)
            return;
        qsizetype total = 0;
        for (const QByteArray &c : response.chunks)
            total += c.size();
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
        head += "Content-Type: " + response.contentType + "\r\n";
        for (const auto &[name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        // A cut answer announces 1000 bytes too many, so a 20-byte body claims 1020 and the client
        // sees it end early. This holds even when the length was to be left out.
        if (response.sendContentLength || response.abortAfterChunks)
            head += "Content-Length: " + QByteArray::number(total + (response.abortAfterChunks ? 1000 : 0)) +
                    "\r\n";
        head += "Connection: close\r\n\r\n";
        guarded->write(head);

        auto finish = [this, guarded, response]() {
            // A stalled socket stays open and out of m_answered, so a client that gives up is
            // still reported.
            if (!guarded || response.stallAfterChunks)
                return;
            m_answered.append(guarded);
            if (response.abortAfterChunks) {
                // abort() throws away unsent data, so the chunks are pushed out first.
                guarded->flush();
                guarded->abort();
                return;
            }
            guarded->disconnectFromHost();
        };
        if (response.delayBetweenChunksMs <= 0) {
            for (const QByteArray &chunk : response.chunks) {
                guarded->write(chunk);
                guarded->flush();
            }
            finish();
            return;
        }
        // Write the pieces one by one, with the scripted pause between them.
        auto step = std::make_shared<std::function<void()>>();
        // The function holds only a weak reference to itself, as a strong one would be a cycle
        // that is never freed. The pending timer's copy keeps it alive between steps.
        std::weak_ptr<std::function<void()>> weakStep = step;
        auto index = std::make_shared<int>(0);
        *step = [this, guarded, response, index, weakStep, finish]() {
            auto self = weakStep.lock();
            if (!guarded || !self)
                return;
            // Reached one pause after the last piece: two pieces 50 ms apart go out at 0 and 50,
            // and the answer ends at about 100.
            if (*index >= response.chunks.size()) {
                finish();
                return;
            }
            guarded->write(response.chunks.at((*index)++));
            guarded->flush();
            QTimer::singleShot(response.delayBetweenChunksMs, this, [self] { (*self)(); });
        };
        (*step)();
    };
    if (response.delayBeforeMs > 0)
        QTimer::singleShot(response.delayBeforeMs, this, send);
    else
        send();
}
