/*
 * Runs a real redis-server and the service binary as child processes, and plays the model API with
 * a scripted HTTP server on the test's own thread. Redis has to be started before baseSettings()
 * reads its port; ServiceProcess::start() then writes the settings to a TOML file and waits for
 * the service to listen. A request sent with post() goes to the service, and what the service
 * sends on is recorded by FakeUpstream and answered from the current script. FakeUpstream works by
 * signals, so it only makes progress while the test runs an event loop, as QSignalSpy::wait() and
 * qWait() do.
 */
#include "servicefixture.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSslServer>
#include <QTest>
#include <QTimer>
#include <sched.h>
#include <sys/resource.h>

namespace servicetest {

// Port 0 lets the system pick an unused port. The probe closes on return, which frees the number
// for the process that is about to bind it.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Each try uses a new socket and may take 200 ms, so the call can run slightly past timeoutMs. The
// qWait() between tries also processes events, which ServiceProcess::start() relies on to notice
// that its child has ended.
bool waitForPort(quint16 port, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(200))
            return true;
        QTest::qWait(50);
    }
    return false;
}

// ---------------------------------------------------------------------------

RedisServer::~RedisServer()
{
    // Members are destroyed in reverse order, the folder before the process, so the server has to
    // be stopped here, while its working folder still exists.
    kill();
}

bool RedisServer::start(quint16 port, const QStringList &extra)
{
    // Passing the port() of a killed server brings it back at the address a running service
    // already has in its configuration. The data does not come back: the folder is new and nothing
    // was persisted.
    m_port = port ? port : freePort();
    m_dir = std::make_unique<QTemporaryDir>();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(QStringLiteral(TOMELY_REDIS_SERVER),
                     QStringList{"--port", QString::number(m_port), "--bind", "127.0.0.1", "--save", "",
                                 "--appendonly", "no", "--daemonize", "no", "--logfile", "", "--dir",
                                 m_dir->path()} +
                         extra);
    if (!m_process->waitForStarted(5000))
        return false;
    return waitForPort(m_port);
}

void RedisServer::kill()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill(); // SIGKILL to its PID
        m_process->waitForFinished(5000);
    }
    m_process.reset();
}

// A failure is not reported separately: if redis-cli cannot start or prints nothing within 5
// seconds, the result is empty. Only standard output is returned, without surrounding white space.
QByteArray RedisServer::cli(const QStringList &args) const
{
    QProcess p;
    p.start(QStringLiteral("redis-cli"), QStringList{"-p", QString::number(m_port)} + args);
    p.waitForFinished(5000);
    return p.readAllStandardOutput().trimmed();
}

// ---------------------------------------------------------------------------

FakeUpstream::FakeUpstream(const QSslConfiguration *tls)
{
    if (tls) {
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(*tls);
        m_server = std::move(server);
        m_tls = true;
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    m_server->listen(QHostAddress::LocalHost, 0);
    // For HTTPS a connection is pending only once its handshake is done.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            ++connectionsAccepted;
            auto c = std::make_shared<Connection>();
            c->socket = socket;
            m_connections.append(c);
            // The handlers keep a plain pointer. It stays valid because m_connections only grows
            // while this object lives, and the shared_ptr keeps the Connection in place when the
            // list reallocates.
            Connection *raw = c.get();
            connect(socket, &QTcpSocket::readyRead, this, [this, raw] { onReadyRead(raw); });
            connect(socket, &QTcpSocket::disconnected, this, [this, raw] {
                // Only a close in the middle of an answer counts. An idle keep-alive connection
                // that the service drops has answering == false and leaves the counters alone.
                if (raw->answering) {
                    ++connectionsClosedByPeer;
                    lastCloseAt = QDateTime::currentMSecsSinceEpoch();
                    raw->answering = false;
                }
            });
        }
    });
}

FakeUpstream::~FakeUpstream()
{
    // The sockets outlive this object's members (they are deleted with it as
    // QObject children): their handlers must not reach the freed connections.
    for (const auto &c : std::as_const(m_connections)) {
        if (c->socket) {
            // Deleting a connected socket emits disconnected(), so the handlers are detached
            // before the delete.
            c->socket->disconnect(this);
            delete c->socket.data();
        }
    }
}

// Collects bytes until a whole request is there, then records and answers it. Requests may arrive
// in fragments, so the buffer is kept between calls; the loop takes further requests already
// buffered, but not while an answer is still being sent.
void FakeUpstream::onReadyRead(Connection *c)
{
    c->buffer += c->socket->readAll();
    for (;;) {
        const int end = c->buffer.indexOf("\r\n\r\n");
        if (end < 0 || c->answering)
            return;
        UpstreamRequest r;
        const QList<QByteArray> lines = c->buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.method = first.value(0);
        r.path = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            // The split at '\n' leaves a '\r' on each line, which trimmed() removes. Lines without
            // a name before the colon are skipped, and a repeated header keeps its last value.
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                r.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // A missing Content-Length gives 0, so the request ends with its headers. For example,
        // with end = 200 and a length of 50 the request takes 254 bytes: headers, the 4-byte blank
        // line and the body. With fewer in the buffer, the next readyRead parses it again from the
        // start.
        const int length = r.headers.value("content-length").toInt();
        if (c->buffer.size() < end + 4 + length)
            return;
        r.body = c->buffer.mid(end + 4, length);
        c->buffer.remove(0, end + 4 + length);
        requests.append(r);
        answer(c);
    }
}

void FakeUpstream::answer(Connection *c)
{
    // The connection gets its own copy, so a later setScript() affects later requests and not an
    // answer under way.
    c->script = m_script;
    c->next = 0;
    c->answering = true;
    c->since.start();
    const UpstreamScript &s = c->script;
    // answering stays true, so the service giving up on a silent upstream is counted in
    // connectionsClosedByPeer.
    if (s.silent)
        return;
    if (s.garbage) {
        c->socket->write("NOT HTTP AT ALL\r\n\r\nreally not");
        c->socket->disconnectFromHost();
        c->answering = false;
        return;
    }
    // A 429 without events is sent as one complete answer with a Content-Length. A 429 with events
    // falls through to the chunked stream below, like a 200.
    if ((s.status < 200 || s.status > 299) && s.events.isEmpty()) {
        c->socket->write("HTTP/1.1 " + QByteArray::number(s.status) + " Failed\r\nContent-Type: " +
                         s.contentType + "\r\nContent-Length: " + QByteArray::number(s.body.size()) +
                         "\r\nRetry-After: 7\r\n\r\n" + s.body);
        c->answering = false;
        return;
    }
    c->socket->write("HTTP/1.1 " + QByteArray::number(s.status) + " OK\r\nContent-Type: " + s.contentType +
                     "\r\nTransfer-Encoding: chunked\r\nx-request-id: " + s.requestId + "\r\n\r\n");
    // Without gating the first piece goes out at once and the timer in sendNext() paces the rest.
    // With gating only the headers are sent until release() is called.
    if (!s.gated)
        sendNext(c);
}

void FakeUpstream::release()
{
    for (const auto &c : m_connections)
        if (c->answering && c->socket && c->script.gated)
            sendNext(c.get());
}

// Sends one step of the answer: the next piece, or the script's ending once the pieces are used
// up. The ending is a step of its own, so a gated script with 2 events needs 3 release() calls to
// finish.
void FakeUpstream::sendNext(Connection *c)
{
    if (!c->socket || !c->answering)
        return;
    const UpstreamScript &s = c->script;
    if (c->next < s.events.size()) {
        const QByteArray &piece = s.events[c->next++];
        // A chunk starts with its size in hexadecimal: 26 bytes are announced as "1a". Events must
        // not be empty, since a chunk of size 0 ends the body.
        c->socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        ++sentPieces;
        if (!s.gated)
            QTimer::singleShot(s.intervalMs, this, [this, c] { sendNext(c); });
        return;
    }
    switch (s.end) {
    case UpstreamScript::End::Finish:
        c->socket->write("0\r\n\r\n");
        c->answering = false;
        break;
    // Nothing more is sent and answering stays true, so the connection hangs in mid-stream until
    // the service closes it.
    case UpstreamScript::End::Stall:
        break;
    case UpstreamScript::End::Reset:
        // Cleared before abort(), which emits disconnected() at once; otherwise this close would
        // be counted as the service's.
        c->answering = false;
        c->socket->abort();
        break;
    }
}

// ---------------------------------------------------------------------------

ServiceProcess::~ServiceProcess()
{
    kill();
}

bool ServiceProcess::start(const Settings &settings, const QByteArray &apiKey)
{
    m_port = freePort();
    Settings all = settings;
    // Replaces any port the caller set, so that url() and the wait below match what the service
    // listens on.
    all.insert("server.port", QString::number(m_port));
    // Group by section.
    QMap<QString, QStringList> sections;
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        const int dot = it.key().indexOf('.');
        // Splits at the first dot and copies the value as it is: "redis.port" with 6390 becomes
        // "port = 6390" under [redis]. String values must therefore bring their own TOML quotes.
        sections[it.key().left(dot)].append(it.key().mid(dot + 1) + " = " + it.value());
    }
    QByteArray toml;
    for (auto it = sections.cbegin(); it != sections.cend(); ++it)
        toml += "[" + it.key().toUtf8() + "]\n" + it.value().join('\n').toUtf8() + "\n\n";
    QFile file(m_dir.filePath("service.toml"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(toml);
    file.close();

    m_process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("OPENAI_API_KEY", QString::fromUtf8(apiKey));
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_tls = all.contains("server.tls_cert_file");
    // Runs in the child between fork and exec, so the test process keeps its own cores and limits
    // while the service inherits these. Both the soft and the hard descriptor limit are set, so
    // the service cannot simply raise the soft one again.
    m_process->setChildProcessModifier([set = cpus, files = fileLimit] {
        if (!set.isEmpty()) {
            cpu_set_t allowed;
            CPU_ZERO(&allowed);
            for (int c : set)
                CPU_SET(c, &allowed);
            sched_setaffinity(0, sizeof allowed, &allowed);
        }
        if (files > 0) {
            const rlimit limit{rlim_t(files), rlim_t(files)};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
    m_process->start(QStringLiteral(TOMELY_SERVICE_BINARY), {"--config", file.fileName()});
    if (!m_process->waitForStarted(5000))
        return false;
    // Up, or gone (a refused configuration ends it at once).
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        if (m_process->state() == QProcess::NotRunning)
            return false;
        if (waitForPort(m_port, 250))
            return true;
    }
    return false;
}

void ServiceProcess::terminate()
{
    if (m_process && m_process->state() != QProcess::NotRunning)
        m_process->terminate();
}

// Unlike RedisServer::kill(), this keeps the QProcess, so exitCode() and output() still work
// afterwards.
void ServiceProcess::kill()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

bool ServiceProcess::waitForExit(int timeoutMs)
{
    if (!m_process)
        return true;
    // Checked before waiting, because finished() is not emitted again for a process that has
    // already ended.
    if (m_process->state() == QProcess::NotRunning)
        return true;
    QSignalSpy finished(m_process.get(), &QProcess::finished);
    return finished.wait(timeoutMs);
}

QUrl ServiceProcess::url(const QString &path) const
{
    // The path is filled in last, so a percent-encoded part such as "%20" is not taken for a place
    // marker.
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(m_tls ? "https" : "http").arg(m_port).arg(path));
}

QByteArray ServiceProcess::output()
{
    // readAll() empties the process's buffer, so the text is gathered in m_output and each call
    // returns the whole log. Call it before another start(), which drops what the old process left
    // unread.
    if (m_process)
        m_output += m_process->readAll();
    return m_output;
}

bool TestCertificate::make(const QString &folder, const QString &name)
{
    certFile = folder + "/" + name + ".crt";
    keyFile = folder + "/" + name + ".key";
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                              "-nodes", "-days", "2", "-subj", "/CN=" + name, "-addext",
                              "subjectAltName=IP:127.0.0.1", "-keyout", keyFile, "-out", certFile});
    if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0) {
        qWarning() << "openssl:" << openssl.readAllStandardError();
        return false;
    }
    QFile cert(certFile);
    QFile keyPem(keyFile);
    if (!cert.open(QIODevice::ReadOnly) || !keyPem.open(QIODevice::ReadOnly))
        return false;
    certificate = QSslCertificate(cert.readAll());
    key = QSslKey(keyPem.readAll(), QSsl::Ec);
    return !certificate.isNull() && !key.isNull();
}

// The limits are generous so that a test meets one only after lowering it in the returned map.
// String values carry their TOML quotes inside the C++ string.
Settings baseSettings(const FakeUpstream &upstream, const RedisServer &redis)
{
    return {
        {"server.address", "\"127.0.0.1\""},
        {"server.header_timeout_ms", "1500"},
        {"server.body_timeout_ms", "1500"},
        {"server.shutdown_grace_ms", "3000"},
        // More threads than a small machine's cores: the hand-over between
        // them is exercised everywhere.
        {"server.threads", "3"},
        {"upstream.url", "\"" + QString::fromUtf8(upstream.url()) + "\""},
        {"upstream.first_byte_timeout_ms", "4000"},
        {"upstream.idle_timeout_ms", "1500"},
        {"policy.models", "[\"gpt-5.4-mini\", \"gpt-4o\"]"},
        {"policy.max_output_tokens", "10000"},
        {"limits.requests_per_minute", "1000"},
        {"limits.requests_per_day", "100000"},
        {"limits.open_streams", "50"},
        {"limits.global_requests_per_second", "10000"},
        {"limits.output_tokens_per_day", "100000000"},
        {"limits.stream_lease_ms", "4000"},
        {"redis.port", QString::number(redis.port())},
        {"redis.retry_interval_ms", "200"},
        {"redis.timeout_ms", "500"},
    };
}

// ---------------------------------------------------------------------------

QNetworkRequest modelRequest(const QUrl &url, const QByteArray &key, const QByteArray &client)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // A null key leaves the header out, while an empty but non-null one still sends it, so both
    // cases can be tested.
    if (!key.isNull())
        request.setRawHeader("X-Tomely-Partial-Key", key);
    if (!client.isNull())
        request.setRawHeader("X-Tomely-Client-Identifier", client);
    return request;
}

namespace {
// Gathers the reply while an event loop runs, for at most timeoutMs, and takes ownership of it.
// Pieces follow the network's delivery, so one may hold several chunks; bytes left for the final
// readAll() go into body only. The status is 0 when no HTTP answer came.
Answer finish(QNetworkReply *reply, int timeoutMs)
{
    Answer a;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, &a] {
        const QByteArray piece = reply->readAll();
        if (!piece.isEmpty()) {
            a.pieces.append(piece);
            a.body += piece;
        }
    });
    if (!reply->isFinished()) {
        QSignalSpy done(reply, &QNetworkReply::finished);
        done.wait(timeoutMs);
    }
    a.body += reply->readAll();
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.error = reply->error();
    for (const auto &pair : reply->rawHeaderPairs())
        a.headers.insert(pair.first.toLower(), pair.second);
    // Stops a reply that ran out of time, as its handler refers to the local answer. Status and
    // error are read earlier because abort() would set an error of its own.
    reply->abort();
    reply->deleteLater();
    return a;
}
} // namespace

Answer post(QNetworkAccessManager &nam, const QNetworkRequest &request, const QByteArray &body, int timeoutMs)
{
    return finish(nam.post(request, body), timeoutMs);
}

Answer get(QNetworkAccessManager &nam, const QUrl &url, int timeoutMs)
{
    return finish(nam.get(QNetworkRequest(url)), timeoutMs);
}

// Nothing is escaped: extra is one or more JSON members without a leading comma, such as
// "store":false in its quoted form.
QByteArray responsesBody(const QByteArray &model, const QByteArray &extra)
{
    return "{\"model\":\"" + model + "\",\"input\":\"Summarise Emma\",\"stream\":true" +
           (extra.isEmpty() ? QByteArray() : "," + extra) + "}";
}

// Gives one event per delta plus the opening and closing ones, so 3 deltas make 5 events. Deltas
// pass through QJsonDocument, so quotes and line breaks in them are escaped.
QList<QByteArray> responsesEvents(const QStringList &deltas, int outputTokens)
{
    QList<QByteArray> events;
    events.append("event: response.created\ndata: {\"type\":\"response.created\"}\n\n");
    for (const QString &d : deltas) {
        const QJsonObject o{{"type", "response.output_text.delta"}, {"delta", d}};
        events.append("event: response.output_text.delta\ndata: " +
                      QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n\n");
    }
    events.append("event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":{\"usage\":"
                  "{\"input_tokens\":10,\"output_tokens\":" +
                  QByteArray::number(outputTokens) + "}}}\n\n");
    return events;
}

QByteArray rawExchange(quint16 port, const QByteArray &bytes, int timeoutMs)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(bytes);
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < timeoutMs) {
        // Waits in short slices so the time limit is checked about every 100 ms. This blocks
        // without running the event loop, so a FakeUpstream on the same thread does not answer
        // meanwhile.
        socket.waitForReadyRead(100);
        got += socket.readAll();
    }
    // Picks up bytes that arrived together with the close. A failed connection also gives an empty
    // result.
    got += socket.readAll();
    return got;
}

} // namespace servicetest
