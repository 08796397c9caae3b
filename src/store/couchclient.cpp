/*
 * Sends requests to one CouchDB database and hands each result to a callback as a status, JSON and
 * an error. The body is collected while it arrives, under a size limit and two timers, and a
 * request that breaks a limit is aborted with its reason noted. Aborted or not, a reply ends in
 * the finished handler, which builds the result from what the other handlers left in shared state.
 * Only abortAll ends requests without calling back.
 */
#include "store/couchclient.h"

#include "app/log.h"
#include "store/syncchanges.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace {
const QRegularExpression &databaseNamePattern()
{
    // Names may hold a slash, which is why send percent-encodes the name before it goes into the
    // path.
    static const QRegularExpression pattern(QStringLiteral("^[a-z][a-z0-9_$()+/-]*$"));
    return pattern;
}
} // namespace

// Takes the last path segment as the database and the rest as the server: "/couch/books/" gives
// "books" on "/couch/", "/books" gives "books" on "/", and an empty path gives the default name on
// "/". An unusable address gives an empty config, which isValid refuses.
CouchConfig CouchConfig::fromAddress(const QString &address)
{
    CouchConfig config;
    QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return config;
    QString path = url.path(QUrl::FullyDecoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    config.database = slash >= 0 ? path.mid(slash + 1) : path;
    if (config.database.isEmpty())
        config.database = QStringLiteral("tomely");
    url.setPath(slash > 0 ? path.left(slash + 1) : QStringLiteral("/"));
    url.setQuery(QString());
    url.setFragment(QString());
    config.serverUrl = url;
    return config;
}

bool CouchConfig::isValid() const
{
    // fromAddress takes the last segment as it comes, so a name with capitals, such as "Books", is
    // refused only here.
    return serverUrl.isValid() && !serverUrl.host().isEmpty() &&
           databaseNamePattern().match(database).hasMatch();
}

CouchClient::CouchClient(const CouchConfig &config, QNetworkAccessManager *manager, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_manager(manager)
    , m_authorization("Basic " + (config.userName + QLatin1Char(':') + config.password).toUtf8().toBase64())
{
    // Servers echo them back in error reasons; those reach the log.
    tomely::registerCredentials(config.userName, config.password);
}

CouchClient::~CouchClient()
{
    // Replies belong to the network manager and would otherwise run on after the client is gone.
    abortAll();
}

bool CouchClient::isOnThisMachine(const QUrl &serverUrl)
{
    const QString host = serverUrl.host();
    // These names are judged by their spelling alone, without a lookup.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive))
        return true;
    const QHostAddress address(host);
    if (address.isNull())
        return false; // a name: only a lookup could tell, and the network decides that
    if (address.isLoopback())
        return true;
    // An address of one of this machine's own network interfaces counts as well, not just
    // loopback.
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    return std::any_of(own.begin(), own.end(), [&address](const QHostAddress &a) {
        // Tolerant, so an IPv4 address matches its IPv6-mapped form.
        return a.isEqual(address, QHostAddress::TolerantConversion);
    });
}

QString CouchClient::escape(const QString &segment)
{
    // A slash is encoded too: "a/b" becomes "a%2Fb" and stays one path segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(segment));
}

void CouchClient::abortAll()
{
    // The list is emptied before the loop, so nothing that happens during an abort can change what
    // is being walked through.
    const auto replies = std::exchange(m_replies, {});
    for (QNetworkReply *reply : replies) {
        // Disconnected before the abort, which would otherwise run the finished handler and its
        // callback. That handler also deletes the reply, so this is done here instead.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void CouchClient::send(const QByteArray &method, const QString &path, const QJsonDocument &body, int maxRows,
                       Callback callback)
{
    // The path must arrive already escaped, with any query; only the database name is encoded
    // here. The address is put together as encoded text so that a "%2F" in it survives.
    QString target = m_config.serverUrl.toString(QUrl::FullyEncoded);
    if (!target.endsWith(QLatin1Char('/')))
        target += QLatin1Char('/');
    target += escape(m_config.database);
    if (!path.isEmpty())
        target += QLatin1Char('/') + path;
    const QUrl url = QUrl::fromEncoded(target.toUtf8(), QUrl::StrictMode);

    QNetworkRequest request(url);
    request.setRawHeader("Authorization", m_authorization);
    request.setRawHeader("Accept", "application/json");
    // Once this header is set by hand, Qt neither asks for compression nor undoes it.
    if (m_uncompressed)
        request.setRawHeader("Accept-Encoding", "identity");
    // Redirects aren't followed, so the credentials don't travel on to another address; the
    // finished handler reports a 3xx status as an error.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QByteArray payload;
    if (!body.isNull()) {
        payload = body.toJson(QJsonDocument::Compact);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    }
    // The request line and headers as they go over the wire, near enough
    // (Qt adds a few standard headers of its own).
    qint64 sent = method.size() + url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority).size() + 12 +
                  url.authority().size() + 8 + payload.size() + 2;
    // Each header adds a colon, a space and a two-byte line end: "Accept: application/json" counts
    // 6 + 16 + 4 = 26.
    for (const QByteArray &name : request.rawHeaderList())
        sent += name.size() + request.rawHeader(name).size() + 4;
    if (!payload.isEmpty())
        sent += 70; // Content-Type and Content-Length
    m_bytesSent += sent;
    ++m_requests;

    if (!m_manager) {
        // Queued, so the callback runs after send has returned, as it does for a request that
        // really goes out. If the client is destroyed first, it isn't called.
        QMetaObject::invokeMethod(
            this,
            [callback] {
                callback({0, {}, SyncError{-1, QStringLiteral("The sync server couldn’t be reached.")}});
            },
            Qt::QueuedConnection);
        return;
    }
    QNetworkReply *reply = m_manager->sendCustomRequest(request, method, payload);
    // The socket is read no faster than the answer is taken, so a fast
    // endless body never piles up in the reply.
    reply->setReadBufferSize(ReadBufferBytes);
    // The transfer thread takes the bound only once it has set the request
    // up, which may be after this first word: it is said again at each step
    // the reply reports, the earliest before the request leaves.
    const auto bound = [reply] { reply->setReadBufferSize(ReadBufferBytes); };
    connect(reply, &QNetworkReply::socketStartedConnecting, reply, bound);
    connect(reply, &QNetworkReply::requestSent, reply, bound);
    connect(reply, &QNetworkReply::metaDataChanged, reply, bound);
    m_replies.append(reply);
    // Set when the answer is cut short here; the abort then ends the reply.
    auto stopped = std::make_shared<std::optional<SyncError>>();
    auto silent = std::make_shared<bool>(false);
    // The first reason wins; later calls do nothing. It is stored before the abort, because the
    // abort can run the finished handler straight away.
    const auto stop = [reply, stopped](const SyncError &error) {
        if (*stopped || reply->isFinished())
            return;
        *stopped = error;
        reply->abort();
    };
    // Read once, so a later change of the limit doesn't touch a request under way. Code -2 marks
    // an answer that is too large or unreadable, -1 a request that got no complete answer.
    const qint64 maxBytes = m_maxAnswerBytes;
    const SyncError tooLarge{-2, QStringLiteral("The sync server’s answer is larger than %1 MB.")
                                     .arg(maxBytes / (qint64(1024) * 1024))};
    // The body is taken as it arrives, so its size is known at every step.
    // The pieces as they came: no copy of what arrived so far per piece.
    auto received = std::make_shared<QList<QByteArray>>();
    // A changes answer is taken row by row (never whole), and no further
    // than the rows asked for.
    std::shared_ptr<ChangesStream> rows = maxRows > 0 ? std::make_shared<ChangesStream>(maxRows) : nullptr;
    // Shared pointers, because the handlers below go on using these after send has returned.
    auto receivedBytes = std::make_shared<qint64>(0);
    auto enough = std::make_shared<bool>(false);
    auto statusSeen = std::make_shared<int>(0);
    // A request that moves no data for the transfer timeout is given up on
    // (a long poll's heartbeats count as data).
    auto *silence = new QTimer(reply);
    // A child of the reply, so it goes when the reply goes.
    silence->setSingleShot(true);
    const int silenceMs = m_transferTimeoutMs;
    // The flag reaches the callback and tells this case from the other errors with code -1.
    connect(silence, &QTimer::timeout, this, [stop, silenceMs, silent] {
        *silent = true;
        stop(SyncError{-1, QStringLiteral("The sync server didn’t answer in %1 s.")
                               .arg(QString::number(silenceMs / 1000.0, 'g', 3))});
    });
    silence->start(silenceMs);
    // Progress in sending restarts the wait, so a large upload isn't taken for silence.
    connect(reply, &QNetworkReply::uploadProgress, silence, [silence] { silence->start(); });
    connect(reply, &QNetworkReply::readyRead, this,
            [reply, received, rows, receivedBytes, enough, statusSeen, stop, maxBytes, tooLarge, silence] {
                silence->start();
                if (!reply->isOpen() || *enough)
                    return;
                *statusSeen = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                QByteArray data = reply->readAll();
                *receivedBytes += data.size();
                if (rows) {
                    rows->feed(data);
                    // Having all the rows asked for is a success: the flag is set before the
                    // abort, so the finished handler uses the rows and doesn't report an error.
                    // The size check below is skipped.
                    if (rows->full() && !reply->isFinished()) {
                        *enough = true;
                        reply->abort();
                        return;
                    }
                } else {
                    received->append(std::move(data));
                }
                if (*receivedBytes > maxBytes)
                    stop(tooLarge);
            });
    // Refuses an answer by its announced length, before the body has arrived. An unknown length is
    // -1 and passes; the count in the handler above then sets the limit.
    connect(reply, &QNetworkReply::downloadProgress, this, [stop, maxBytes, tooLarge](qint64, qint64 total) {
        if (total > maxBytes)
            stop(tooLarge);
    });
    // Never restarted, unlike the silence timer, so it also ends an answer that keeps trickling
    // in.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [stop] {
        stop(SyncError{-1, QStringLiteral("The sync server took too long to answer.")});
    });
    deadline->start(m_requestDeadlineMs);
    connect(
        reply, &QNetworkReply::finished, this,
        [this, reply, stopped, silent, received, rows, receivedBytes, enough, statusSeen,
         callback = std::move(callback)] {
            // Taken off the list before any callback runs, so an abortAll called from there
            // doesn't meet this reply again.
            m_replies.removeOne(reply);
            reply->deleteLater();
            // Checked first: what arrived of a stopped request is incomplete, so the callback gets
            // status 0 and the noted reason, with no JSON.
            if (*stopped) {
                m_bytesReceived += *receivedBytes;
                callback({0, {}, **stopped, *silent});
                return;
            }
            // Fetches bytes that no readyRead has taken yet. After a deliberate abort there is
            // nothing more to want.
            if (reply->isOpen() && !*enough) {
                const QByteArray rest = reply->readAll();
                *receivedBytes += rest.size();
                if (rows)
                    rows->feed(rest);
                else
                    received->append(rest);
            }
            m_bytesReceived += *receivedBytes;
            for (const auto &[name, value] : reply->rawHeaderPairs())
                m_bytesReceived += name.size() + value.size() + 4;

            Reply result;
            result.status =
                *enough ? *statusSeen : reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            QJsonParseError parseError{};
            if (rows) {
                const QJsonObject answer = rows->answer();
                // The row stream has no parser error of its own, so one is set here and both kinds
                // of answer meet the same check at the end.
                if (rows->failed() || answer.isEmpty())
                    parseError.error = QJsonParseError::IllegalValue;
                result.json = QJsonDocument(answer);
            } else {
                const QByteArray body =
                    received->size() == 1 ? received->first() : received->join(); // one piece when small
                received->clear();
                result.json = QJsonDocument::fromJson(body, &parseError);
            }
            // The status is judged before the parse result, so an error page in HTML with status
            // 502 is reported by its status and not as unreadable.
            if (result.status == 0) {
                result.error = SyncError{-1, QStringLiteral("The sync server couldn’t be reached (%1).")
                                                 .arg(tomely::redactSecrets(reply->errorString()))};
            } else if (result.status == 401 || result.status == 403) {
                result.error =
                    SyncError{result.status,
                              QStringLiteral("The sync server didn’t accept the user name and password.")};
            } else if (result.status >= 300 && result.status < 400) {
                result.error = SyncError{
                    result.status, QStringLiteral("The sync server sent the request elsewhere; enter the "
                                                  "address it answers at.")};
            } else if (result.status >= 400) {
                // Empty when the body is no JSON object or gives no reason; the message then names
                // the status alone.
                const QString reason =
                    tomely::redactSecrets(result.json.object().value(QStringLiteral("reason")).toString());
                result.error = SyncError{
                    result.status,
                    reason.isEmpty()
                        ? QStringLiteral("The sync server answered with status %1.").arg(result.status)
                        : QStringLiteral("The sync server answered with status %1: %2")
                              .arg(result.status)
                              .arg(reason)};
            } else if (parseError.error != QJsonParseError::NoError) {
                result.error = SyncError{-2, QStringLiteral("The sync server’s answer couldn’t be read.")};
            }
            // The last step: no member is used after the callback.
            callback(result);
        });
}
