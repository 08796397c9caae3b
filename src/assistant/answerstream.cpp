#include "assistant/answerstream.h"

#include "app/log.h"
#include "app/proxyconfiguration.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
constexpr qint64 ReadBufferBytes = qint64(16) * 1024;
// What the network layer may hold unread for us: past it, it stops reading
// from the socket until we have caught up, however fast the server sends.
constexpr qint64 ReplyBufferBytes = qint64(256) * 1024;
// No book answer comes near this; a stream past it is a runaway.
constexpr qint64 MaxAnswerChars = 1 << 20;
} // namespace

AnswerStream::AnswerStream(Dialect dialect, const Limits &limits, QObject *parent)
    : QObject(parent)
    , m_dialect(dialect)
    , m_limits(limits)
    , m_parser([this](const SseParser::Event &event) { return handleEvent(event); })
{
    m_silence.setSingleShot(true);
    m_silence.setInterval(limits.waitLimit);
    connect(&m_silence, &QTimer::timeout, this, [this] {
        finish(
            AIServiceError{AIServiceError::Kind::TimedOut, 0, {}, QStringLiteral("The request timed out.")});
    });
    m_errorBodyTime.setSingleShot(true);
    m_errorBodyTime.setInterval(limits.errorBodyTime);
    connect(&m_errorBodyTime, &QTimer::timeout, this, &AnswerStream::finishUnsuccessful);
}

AnswerStream::~AnswerStream()
{
    m_finished = true;
    releaseReply();
}

void AnswerStream::start(QNetworkReply *reply)
{
    m_reply = reply;
    m_clock.start();
    m_readBuffer.resize(ReadBufferBytes);
    reply->setReadBufferSize(ReplyBufferBytes);
    // The reply starts its request on the next turn of the event loop; the
    // limit told just after that reaches the network thread before the
    // first byte of the answer can, whatever the load on this thread.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_finished && m_reply)
                m_reply->setReadBufferSize(ReplyBufferBytes);
        },
        Qt::QueuedConnection);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        if (m_finished || !m_reply)
            return;
        // The limit set before the request went out never reaches the
        // network thread (it is told to a part of the reply made only once
        // the request starts): told again now, it holds back a server that
        // sends faster than the screen reads, instead of buffering without
        // end.
        m_reply->setReadBufferSize(ReplyBufferBytes);
        // An error body gets its own, shorter time; an answer its first text.
        if (unsuccessful()) {
            m_silence.stop();
            if (!m_errorBodyTime.isActive())
                m_errorBodyTime.start();
        } else {
            m_silence.start();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, &AnswerStream::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &AnswerStream::onReplyFinished);
    m_silence.start();
}

void AnswerStream::failLater(AIServiceError error)
{
    QTimer::singleShot(0, this, [this, error] {
        if (!m_finished)
            finish(error);
    });
}

void AnswerStream::cancel()
{
    if (m_finished)
        return;
    finish(AIServiceError{AIServiceError::Kind::Cancelled, 0, {}, QStringLiteral("cancelled")});
}

bool AnswerStream::unsuccessful()
{
    if (!m_statusKnown) {
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A redirect may still be followed: its status is known only once
        // the reply has ended on it.
        const bool redirect = status.toInt() >= 300 && status.toInt() <= 399;
        if (status.isValid() && !(redirect && m_reply->isRunning())) {
            m_status = status.toInt();
            m_statusKnown = true;
        }
    }
    return m_statusKnown && (m_status < 200 || m_status > 299);
}

void AnswerStream::onReadyRead()
{
    if (m_finished || !m_reply)
        return;
    if (unsuccessful()) {
        // An unsuccessful request: keep a bounded part of its body for the
        // error, read within a bounded time (a body that drips or never ends
        // must not hold the answer up).
        m_silence.stop();
        if (!m_errorBodyTime.isActive())
            m_errorBodyTime.start();
        const QByteArray more = m_reply->read(m_limits.errorBodyBytes - m_errorBody.size());
        m_bytes += more.size();
        m_errorBody.append(more);
        if (m_errorBody.size() >= m_limits.errorBodyBytes)
            finishUnsuccessful();
        return;
    }
    while (m_reply && m_reply->bytesAvailable() > 0) {
        const qint64 n = m_reply->read(m_readBuffer.data(), m_readBuffer.size());
        if (n <= 0)
            break;
        m_bytes += n;
        const SseParser::Status status = m_parser.feed(QByteArrayView(m_readBuffer.constData(), n));
        if (m_finished)
            return;
        switch (status) {
        case SseParser::Status::Ok:
            break;
        case SseParser::Status::Stopped:
            finish(std::exchange(m_pendingError, std::nullopt));
            return;
        case SseParser::Status::LineTooLong:
            finish(AIServiceError{AIServiceError::Kind::InvalidResponse,
                                  0,
                                  {},
                                  QStringLiteral("The AI service sent a line longer than %1 KiB.")
                                      .arg(m_parser.limits().maxLineBytes / 1024)});
            return;
        case SseParser::Status::StreamTooLarge:
            finish(AIServiceError{AIServiceError::Kind::InvalidResponse,
                                  0,
                                  {},
                                  QStringLiteral("The AI service sent an answer longer than %1 MiB.")
                                      .arg(m_parser.limits().maxStreamBytes >> 20)});
            return;
        }
    }
}

void AnswerStream::onReplyFinished()
{
    if (m_finished || !m_reply)
        return;
    onReadyRead();
    if (m_finished || !m_reply)
        return;
    if (unsuccessful()) {
        finishUnsuccessful();
        return;
    }
    // A connection that breaks after the closing event loses nothing.
    if (m_completed) {
        finish(std::nullopt);
        return;
    }
    if (m_reply->error() != QNetworkReply::NoError) {
        QString message = m_reply->errorString();
        // Nothing was ever heard from the server: say which one could not be reached.
        const bool unreachable = !m_statusKnown && m_bytes == 0;
        if (unreachable && !m_unreachablePrefix.isEmpty())
            message = m_unreachablePrefix + message;
        finish(AIServiceError{
            AIServiceError::Kind::Transport, 0, {}, tomely::redactSecrets(message), unreachable});
        return;
    }
    // The body ended normally. A partial event left without its blank line is
    // dropped. Without its closing event the answer was cut short (a proxy
    // that gave up, a server that stopped): that is no answer.
    if (m_completed) {
        finish(std::nullopt);
        return;
    }
    // Not one event, and not the stream's type: a sign-in page of the
    // network, or a server that ignored the request to stream. Nothing was
    // cut off, so say what came instead.
    const QByteArray type = m_reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    const QByteArray mime =
        type.left(type.contains(';') ? type.indexOf(';') : type.size()).trimmed().toLower();
    if (!m_sawEvent && !mime.isEmpty() && mime != "text/event-stream") {
        finish(AIServiceError{AIServiceError::Kind::InvalidResponse,
                              0,
                              {},
                              QStringLiteral("The AI service sent %1 instead of a streamed answer.")
                                  .arg(tomely::redactSecrets(QString::fromLatin1(mime.left(100))))});
        return;
    }
    finish(AIServiceError{AIServiceError::Kind::Transport,
                          0,
                          {},
                          QStringLiteral("The answer was cut off before it finished.")});
}

void AnswerStream::finishUnsuccessful()
{
    if (m_finished || !m_reply)
        return;
    // A redirect the request may not follow (to another origin, or any for a
    // service reached directly) has no body worth showing: say where it led.
    if (m_status >= 300 && m_status <= 399) {
        const QUrl target =
            m_reply->url().resolved(QUrl::fromEncoded(m_reply->rawHeader(QByteArrayLiteral("Location"))));
        const QString where = target.isValid() && !target.host().isEmpty()
                                  ? target.toString(QUrl::RemoveUserInfo | QUrl::RemovePath |
                                                    QUrl::RemoveQuery | QUrl::RemoveFragment)
                                  : QStringLiteral("an unknown address");
        finish(AIServiceError{
            AIServiceError::Kind::Transport,
            0,
            {},
            QStringLiteral(
                "The AI service sent the request on to %1, where Tomely does not send it (status %2).")
                .arg(tomely::redactSecrets(where))
                .arg(m_status)});
        return;
    }
    AIServiceError error;
    error.kind = AIServiceError::Kind::UnsuccessfulRequest;
    error.statusCode = m_status;
    error.body = tomely::redactSecrets(QString::fromUtf8(m_errorBody));
    error.message = QStringLiteral("The AI service answered with status %1.").arg(m_status);
    finish(error);
}

bool AnswerStream::handleEvent(const SseParser::Event &event)
{
    if (m_finished)
        return false;
    m_sawEvent = true;
    if (ProxyConfiguration::current().printResponseBodies)
        qCDebug(lcProxy, "[Proxy] event: %s",
                qUtf8Printable(tomely::redactSecrets(QString::fromUtf8(event.data))));
    DecodedEvent decoded = decodeEvent(m_dialect, event);
    if (decoded.completes)
        m_completed = true;
    if (decoded.lengthLimit)
        m_lengthLimit = true;
    if (!decoded.sources.isEmpty()) {
        Q_EMIT sourcesFound(decoded.sources);
        if (m_finished)
            return false;
    }
    switch (decoded.kind) {
    case DecodedEvent::Kind::Nothing:
        return true;
    case DecodedEvent::Kind::Unreadable:
        // Keep-alive lines ("data: ping") and events this client does not
        // know are no reason to lose the answer; one log line is enough.
        if (!m_loggedUnreadable) {
            m_loggedUnreadable = true;
            qCWarning(
                lcAi, "%s",
                qUtf8Printable(QStringLiteral("Skipped an event of the AI service that could not be read: ") +
                               decoded.why));
        }
        return true;
    case DecodedEvent::Kind::Text:
        // Only text is progress: keep-alives ("data: ping", comments) and
        // the API's progress events do not hold off the silence limit.
        m_silence.start();
        m_textLength += decoded.text.size();
        if (m_textLength > MaxAnswerChars) {
            m_pendingError =
                AIServiceError{AIServiceError::Kind::InvalidResponse,
                               0,
                               {},
                               QStringLiteral("The answer grew past 1 MiB of text and was stopped.")};
            return false;
        }
        Q_EMIT textDelta(decoded.text);
        return !m_finished; // a receiver may have cancelled
    case DecodedEvent::Kind::End:
        return false;
    case DecodedEvent::Kind::Failure:
        decoded.error->message = tomely::redactSecrets(decoded.error->message);
        m_pendingError = std::move(decoded.error);
        return false;
    }
    return true;
}

void AnswerStream::finish(std::optional<AIServiceError> error)
{
    if (m_finished)
        return;
    m_finished = true;
    m_error = std::move(error);
    m_silence.stop();
    m_errorBodyTime.stop();
    releaseReply();
    if (!m_error) {
        qCInfo(lcProxy, "[Proxy] %d after %lld ms, %lld bytes", m_status, m_clock.elapsed(), m_bytes);
    } else if (m_error->kind == AIServiceError::Kind::Cancelled) {
        qCInfo(lcProxy, "[Proxy] cancelled after %lld ms", m_clock.elapsed());
    } else {
        qCWarning(lcProxy, "[Proxy] failed after %lld ms: %s", m_clock.elapsed(),
                  qUtf8Printable(m_error->message));
    }
    Q_EMIT finished();
}

void AnswerStream::releaseReply()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
}
