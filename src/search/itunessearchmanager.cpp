/*
 * Sends catalogue searches over HTTP and turns each into one outcome, a list of ebooks or an
 * error. The manager builds the address and hands it to a new task, which collects the body while
 * watching its size and the time. Whatever stops a running request first records its reason and
 * then aborts the reply, so all endings of a request meet in one handler that tells them apart.
 * The task then stores the outcome and signals it once; the caller reads it from the task and
 * disposes of the task.
 */
#include "search/itunessearchmanager.h"

#include "app/appconfig.h"
#include "app/log.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

// The texts the user sees, translated in the manager's own context.
struct Texts
{
    Q_DECLARE_TR_FUNCTIONS(iTunesSearchManager)
};

// Errors that Qt derives from an HTTP status: a complete answer arrived, and
// its body decides what the search returns.
bool isStatusError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    // Here no complete answer can be assumed, so the caller reports a transport error instead of
    // reading the body.
    default:
        return false;
    }
}

// Qt's own wording goes only into the details, while the user sees a translated sentence.
// Time-outs get a kind of their own so that callers can tell them from other connection failures.
TMError transportError(QNetworkReply::NetworkError code, const QString &qtText)
{
    using Kind = TMError::Kind;
    const QString details = qtText;
    switch (code) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return TMError::make(Kind::TimedOut, Texts::tr("The request timed out."), details);
    case QNetworkReply::HostNotFoundError:
        return TMError::make(Kind::Transport,
                             Texts::tr("A server with the specified hostname could not be found."), details);
    case QNetworkReply::ConnectionRefusedError:
        return TMError::make(Kind::Transport, Texts::tr("Could not connect to the server."), details);
    case QNetworkReply::RemoteHostClosedError:
        return TMError::make(Kind::Transport, Texts::tr("The network connection was lost."), details);
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
        return TMError::make(Kind::Transport, Texts::tr("The Internet connection appears to be offline."),
                             details);
    case QNetworkReply::SslHandshakeFailedError:
        return TMError::make(Kind::Transport,
                             Texts::tr("A secure connection to the catalogue could not be made."), details);
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return TMError::make(Kind::Transport, Texts::tr("Could not connect to the proxy server."), details);
    default:
        return TMError::make(Kind::Transport, Texts::tr("The catalogue could not be reached."), details);
    }
}

// Describes an HTTP failure whose body was not a usable answer. The status picks the user's text:
// 429 asks for patience, 503 says the service is unavailable, 404 says the search could not be
// handled. The details come from the server's message if there is one, then from the note on an
// empty body, and otherwise from the decoding error.
TMError statusError(int status, const QByteArray &body, const TMError &decodeError)
{
    QString text;
    if (status == 403 || status == 429)
        text = Texts::tr(
            "The catalogue is not accepting searches right now. Please wait a moment and try again.");
    else if (status >= 500)
        text = Texts::tr("The catalogue is unavailable right now. Please try again later.");
    else
        text = Texts::tr("The catalogue could not handle this search.");
    TMError error = TMError::make(TMError::Kind::HttpStatus, text, decodeError.details);
    error.httpStatus = status;
    // A bad request names its problem in "errorMessage"; that goes to the log.
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    // A body that is not a JSON object gives an empty object here and so an empty message.
    const QString serverMessage = object.value(QLatin1String("errorMessage")).toString();
    // The server decides the length of this text, so it is cut to 300 characters.
    if (!serverMessage.isEmpty())
        error.details = serverMessage.left(300);
    else if (body.trimmed().isEmpty())
        error.details = QStringLiteral("empty answer");
    return error;
}

} // namespace

// ---------------------------------------------------------------------------

iTunesSearchTask::iTunesSearchTask(QObject *parent)
    : QObject(parent)
{
}

iTunesSearchTask::~iTunesSearchTask()
{
    if (m_reply) {
        // abort() emits finished() at once, so the reply has to be disconnected first or it would
        // call into a task that is being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

// Two time limits work together. The transfer time-out ends a request on which nothing moves for
// timeoutMs, and each bit of progress restarts it; the deadline bounds the whole request, so an
// answer that trickles in cannot keep the task alive for ever.
void iTunesSearchTask::start(const QUrl &url, QNetworkAccessManager *network, int timeoutMs, int deadlineMs)
{
    m_url = url;
    m_deadlineMs = deadlineMs;
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    m_reply = network->get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &iTunesSearchTask::checkDeclaredLength);
    connect(m_reply, &QNetworkReply::readyRead, this, &iTunesSearchTask::readAvailable);
    connect(m_reply, &QNetworkReply::finished, this, &iTunesSearchTask::onReplyFinished);
    // As a child of the reply the timer goes away with it.
    auto *deadline = new QTimer(m_reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this] {
        // The reply is gone once the task has finished, and a reason that is already recorded must
        // not be overwritten.
        if (m_reply && m_abort == Abort::None)
            abortReply(Abort::Deadline);
    });
    deadline->start(deadlineMs);
}

void iTunesSearchTask::failLater(const TMError &error)
{
    // Callers connect after search() returns, so even an error known at once
    // arrives through the event loop.
    QTimer::singleShot(0, this, [this, error] {
        // cancel() may have finished the task before this timer fires, and finished() must not be
        // emitted twice.
        if (!m_finished)
            finish(error);
    });
}

// Safe to call at any time, with no effect once the task has finished. The finished() signal is
// emitted before this call returns, so callers must be ready for their slot to run inside it.
void iTunesSearchTask::cancel()
{
    if (m_finished)
        return;
    if (m_reply)
        abortReply(Abort::Cancelled);
    else
        finish(TMError::make(TMError::Kind::Cancelled, Texts::tr("The search was cancelled.")));
}

void iTunesSearchTask::abortReply(Abort reason)
{
    // Has to be set before the abort, because onReplyFinished() runs inside that call and reads
    // it.
    m_abort = reason;
    // Emits finished() at once, which lands in onReplyFinished().
    m_reply->abort();
}

// Refuses an answer that announces its excess size before its body is collected. A server need not
// declare a length, so readAvailable() counts the bytes as well.
void iTunesSearchTask::checkDeclaredLength()
{
    if (!m_reply || m_abort != Abort::None)
        return;
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > iTunesSearchManager::MaxBodyBytes)
        abortReply(Abort::TooLarge);
}

void iTunesSearchTask::readAvailable()
{
    // A reply Qt aborted itself (the transfer time-out) is closed: reading it
    // only warns on standard error.
    if (!m_reply || m_abort != Abort::None || !m_reply->isOpen())
        return;
    m_body += m_reply->readAll();
    // Checked after each portion, so a body of exactly MaxBodyBytes still passes.
    if (m_body.size() > iTunesSearchManager::MaxBodyBytes)
        abortReply(Abort::TooLarge);
}

// The single end of every request, whether it was answered, failed or was aborted by the task. The
// task's own reasons are examined before the reply's error code, since Qt reports all of its
// aborts as the same cancellation.
void iTunesSearchTask::onReplyFinished()
{
    if (m_finished || !m_reply)
        return;
    QNetworkReply *reply = m_reply;
    // The reply is still emitting its signal and is read further down, so it may only be deleted
    // later.
    reply->deleteLater();

    if (m_abort == Abort::Cancelled) {
        finish(TMError::make(TMError::Kind::Cancelled, Texts::tr("The search was cancelled.")));
        return;
    }
    // Collects what arrived since the last readyRead. This can itself set Abort::TooLarge, so the
    // size check has to come after it.
    if (m_abort == Abort::None)
        readAvailable();
    if (m_abort == Abort::Deadline) {
        // A partial body is of no use to anyone and is freed before the slots run.
        m_body.clear();
        finish(TMError::make(TMError::Kind::TimedOut, Texts::tr("The request timed out."),
                             QStringLiteral("no complete answer within %1 ms").arg(m_deadlineMs)));
        return;
    }
    if (m_abort == Abort::TooLarge) {
        m_body.clear();
        finish(TMError::make(TMError::Kind::TooLarge,
                             Texts::tr("The catalogue’s answer is too large to read."),
                             QStringLiteral("more than %1 bytes").arg(iTunesSearchManager::MaxBodyBytes)));
        return;
    }

    const QNetworkReply::NetworkError code = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A 404 with a body counts as an answer and is interpreted; a refused connection has no status
    // and goes on to the transport errors.
    if (code == QNetworkReply::NoError || (status.isValid() && isStatusError(code))) {
        auto outcome = iTunesSearchManager::interpretAnswer(status.toInt(), m_body);
        m_body.clear();
        if (auto *error = std::get_if<TMError>(&outcome)) {
            finish(*error);
        } else {
            m_response = std::move(std::get<iTunesSearchResponse>(outcome));
            finish(std::nullopt);
        }
        return;
    }
    m_body.clear();
    // The transfer time-out aborts the reply, which Qt reports as a
    // cancellation; only our own cancel() counts as one.
    if (code == QNetworkReply::OperationCanceledError)
        finish(transportError(QNetworkReply::TimeoutError, reply->errorString()));
    else
        finish(transportError(code, reply->errorString()));
}

// The state is settled before the signal, since slots read the error and the response straight
// away. With m_finished set, a cancel() from such a slot does nothing, and with m_reply cleared
// the destructor leaves the reply alone.
void iTunesSearchTask::finish(std::optional<TMError> error)
{
    m_finished = true;
    m_error = std::move(error);
    m_reply = nullptr;
    Q_EMIT finished();
}

// ---------------------------------------------------------------------------

iTunesSearchManager::iTunesSearchManager(QNetworkAccessManager *network, const Preferences *preferences)
    : m_network(network)
    , m_preferences(preferences)
{
}

QString iTunesSearchManager::defaultEndpoint()
{
    return QStringLiteral("https://itunes.apple.com/search");
}

QString iTunesSearchManager::endpoint() const
{
    // The preferences are dereferenced without a check, so the manager needs a valid object for as
    // long as it searches.
    return AppConfig::setting(*m_preferences, "catalogueURL", "TOMELY_CATALOGUE_URL", defaultEndpoint());
}

// "  War & Peace " becomes "war%20%26%20peace", so searches that differ only in case or outer
// spaces send the same address.
QByteArray iTunesSearchManager::normalizedTerm(const QString &term)
{
    // Everything but letters, digits and "-._~" is encoded, so the term is
    // always one query value.
    return QUrl::toPercentEncoding(term.toLower().trimmed());
}

// The endpoint must not contain a query of its own, because "?term=" is appended to it directly.
std::variant<QUrl, TMError> iTunesSearchManager::searchURL(const QString &term, int limit) const
{
    const QByteArray address = endpoint().toUtf8() + "?term=" + normalizedTerm(term) +
                               "&entity=ebook&limit=" + QByteArray::number(limit);
    const QUrl url = QUrl::fromEncoded(address, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return TMError::fromMessage(QStringLiteral("Invalid URL"));
    return url;
}

// Returns a task in every case, also for an unusable address, so callers need only one way to
// handle errors. The task does not delete itself: it lives until its parent goes or the caller
// deletes it.
iTunesSearchTask *iTunesSearchManager::search(const QString &term, int limit, QObject *parent)
{
    auto *task = new iTunesSearchTask(parent);
    auto url = searchURL(term, limit);
    if (auto *error = std::get_if<TMError>(&url)) {
        task->failLater(*error);
        return task;
    }
    const QUrl &address = std::get<QUrl>(url);
    qCInfo(lcCatalogue, "%s", address.toEncoded().constData());
    task->start(address, m_network, m_timeoutMs, m_deadlineMs);
    return task;
}

// Keeps the order of the results and drops those of another or no kind and those without a name.
// The count is then set to what is left: ten results with three audiobooks among them give 7.
iTunesSearchResponse iTunesSearchManager::keepEbooks(iTunesSearchResponse response)
{
    QList<ISResult> kept;
    kept.reserve(response.results.size());
    for (ISResult &result : response.results) {
        if (result.kind == QLatin1String("ebook") && result.trackName)
            kept.append(std::move(result));
    }
    response.results = std::move(kept);
    response.resultCount = response.results.size();
    return response;
}

// The body is tried before the status is looked at, so a readable answer is returned whatever its
// status. Only when decoding fails does a status of 400 or more turn the error into an HTTP one.
std::variant<iTunesSearchResponse, TMError> iTunesSearchManager::interpretAnswer(int status,
                                                                                 const QByteArray &body)
{
    TMError error;
    auto decoded = iTunesSearchResponse::fromJson(body, &error);
    if (decoded)
        return keepEbooks(std::move(*decoded));
    if (status >= 400)
        return statusError(status, body, error);
    // A malformed body with status 200 stays a decoding error that also carries the 200; status 0
    // means that the reply had none, and the field is left alone.
    if (status > 0)
        error.httpStatus = status;
    return error;
}
