/*
 * Runs a Node sync server as a child process, prepares its database and lets tests look at what
 * reached it. start() blocks until the server prints its port; the other lines it prints pile up
 * as the log that waitForRequest() searches. prepare() needs a running server, and addresses and
 * requests use the port last reported. Output arrives through one signal, which fires both inside
 * blocking process waits and from the event loop, so the log fills in either case.
 */
#include "fakes/syncserverprocess.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTimer>

#ifndef TOMELY_SYNC_SERVER_DIR
#error "TOMELY_SYNC_SERVER_DIR must name tests/syncserver"
#endif

SyncServerProcess::SyncServerProcess()
{
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readOutput(); });
}

SyncServerProcess::~SyncServerProcess()
{
    kill();
}

void SyncServerProcess::readOutput()
{
    m_buffer += m_process.readAllStandardOutput();
    qsizetype newline;
    // Output comes in arbitrary pieces, so only text up to a newline is used and the rest stays in
    // the buffer for the next read.
    while ((newline = m_buffer.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_buffer.left(newline));
        m_buffer.remove(0, newline + 1);
        // "listening 5984" sets the port to 5984, as the prefix is 10 characters long. start()
        // waits for this line, and it is kept out of the log.
        if (line.startsWith(QLatin1String("listening ")))
            m_port = quint16(line.mid(10).toUInt());
        else
            m_lines.append(line);
    }
}

bool SyncServerProcess::start(quint16 port, const QStringList &arguments)
{
    const QString dir = QStringLiteral(TOMELY_SYNC_SERVER_DIR);
    if (!QFile::exists(dir + QStringLiteral("/node_modules/express-pouchdb/package.json"))) {
        m_error = QStringLiteral("The test server's npm packages are missing: run scripts/setup.sh");
        return false;
    }
    // A port left from an earlier run would end the wait below before the new server is ready.
    m_port = 0;
    m_lines.clear();
    m_buffer.clear();
    m_process.setWorkingDirectory(dir);
    // Only standard output is parsed; the server's errors go straight to the test's own error
    // output.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(
        QStringLiteral("node"),
        QStringList{QStringLiteral("server.js"), QStringLiteral("--port"), QString::number(port),
                    QStringLiteral("--admin"),
                    QStringLiteral("%1:%2").arg(QLatin1String(AdminName), QLatin1String(AdminPassword))} +
            arguments);
    if (!m_process.waitForStarted(10'000)) {
        m_error = QStringLiteral("node could not be started: ") + m_process.errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // No event loop runs here: waitForReadyRead() itself emits the signal that leads to
    // readOutput(). The 200 ms slices let the loop notice the time limit or a server that exited
    // early; both leave the port at 0.
    while (m_port == 0 && timer.elapsed() < 20'000 && m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(200);
    if (m_port == 0) {
        m_error = QStringLiteral("The test server did not start listening.");
        kill();
        return false;
    }
    return true;
}

void SyncServerProcess::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill(); // our own child, by its PID
    // QProcess cannot be started again while it is running, so a restart depends on waiting for
    // the end here.
    m_process.waitForFinished(5'000);
}

QString SyncServerProcess::address() const
{
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(QLatin1String(Database));
}

bool SyncServerProcess::waitForRequest(const QString &text, int count, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        // Counts matching lines since start(), not since this call, so waiting for a second
        // request with the same text takes a count of 2.
        if (m_lines.filter(text).size() >= count)
            return true;
        // The spy's wait runs the event loop, so a client in this process can go on working; after
        // at most 50 ms the log is checked again.
        QSignalSpy spy(&m_process, &QProcess::readyReadStandardOutput);
        spy.wait(50);
    }
    return false;
}

SyncServerProcess::Answer SyncServerProcess::request(const QByteArray &method, const QString &path,
                                                     const QJsonDocument &body)
{
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)));
    request.setRawHeader("Authorization",
                         "Basic " + QByteArray(AdminName).append(':').append(AdminPassword).toBase64());
    QByteArray payload;
    if (!body.isNull()) {
        payload = body.toJson(QJsonDocument::Compact);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    }
    QNetworkReply *reply = m_manager.sendCustomRequest(request, method, payload);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop is the timer's context, so the timer goes away with it when the reply comes in
    // time. Without any HTTP answer the status is 0, which prepare() counts as a failure.
    QTimer::singleShot(15'000, &loop, &QEventLoop::quit);
    loop.exec();
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.json = QJsonDocument::fromJson(reply->readAll());
    reply->deleteLater();
    return answer;
}

bool SyncServerProcess::prepare()
{
    const QString db = QStringLiteral("/") + QLatin1String(Database);
    const QJsonObject user{{QStringLiteral("name"), QLatin1String(UserName)},
                           {QStringLiteral("password"), QLatin1String(UserPassword)},
                           {QStringLiteral("roles"), QJsonArray()},
                           {QStringLiteral("type"), QStringLiteral("user")}};
    const QJsonObject security{
        {QStringLiteral("admins"),
         QJsonObject{{QStringLiteral("names"), QJsonArray()}, {QStringLiteral("roles"), QJsonArray()}}},
        {QStringLiteral("members"),
         QJsonObject{{QStringLiteral("names"), QJsonArray{QLatin1String(UserName)}},
                     {QStringLiteral("roles"), QJsonArray()}}}};
    // The database comes first because its security settings need it. All three requests run
    // before the check, so the error can show each status: 201, 409 and 200 pass, but 412 for a
    // database that already exists does not.
    const int created = request("PUT", db).status;
    const int userMade = request("PUT", QStringLiteral("/_users/org.couchdb.user:") + QLatin1String(UserName),
                                 QJsonDocument(user))
                             .status;
    const int secured = request("PUT", db + QStringLiteral("/_security"), QJsonDocument(security)).status;
    // The account stays when the database is made again.
    if (created / 100 != 2 || (userMade / 100 != 2 && userMade != 409) || secured / 100 != 2) {
        m_error = QStringLiteral("Preparing the test database failed (%1, %2, %3).")
                      .arg(created)
                      .arg(userMade)
                      .arg(secured);
        return false;
    }
    return true;
}

QHash<QString, QJsonObject> SyncServerProcess::documents()
{
    QHash<QString, QJsonObject> docs;
    // A failed request ends in an empty hash, just as an empty database does. conflicts=true adds
    // the conflicting revisions to the documents that have some.
    const Answer answer = request(
        "GET", QStringLiteral("/%1/_all_docs?include_docs=true&conflicts=true").arg(QLatin1String(Database)));
    for (const QJsonValue &row : answer.json.object().value(QStringLiteral("rows")).toArray()) {
        const QJsonObject doc = row.toObject().value(QStringLiteral("doc")).toObject();
        if (!doc.isEmpty())
            docs.insert(doc.value(QStringLiteral("_id")).toString(), doc);
    }
    return docs;
}
