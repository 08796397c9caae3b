/*
 * Posts a JSON request to an AI service and turns the server-sent events of the answer into
 * signals. ProxyClient chooses the address, headers and secrets, creates a ProxyStream and hands
 * it the reply through start(), or has it report a bad address later. From then on bytes flow from
 * onReadyRead() through the parser into handleEvent(), where decode() reduces two wire formats to
 * one Decoded value. When handleEvent() returns false the parser stops, and any error waits in
 * m_pendingError until onReadyRead() passes it to finish(). Every ending goes through finish()
 * except destruction; m_finished is rechecked after signals because a receiver may cancel.
 */
#include "assistant/proxyclient.h"

#include "app/appconfig.h"
#include "app/log.h"
#include "app/network.h"
#include "app/proxyconfiguration.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

const char *const BuiltInPartialKey = "v1|3c7d2a05|1|Qm8tRbXzLwPn4HcK";
// Caps the part of an error body that is kept at 1 MiB; bytes past it are still read and counted,
// then dropped.
constexpr qsizetype MaxErrorBodyBytes = 1 << 20;
constexpr qint64 ReadBufferBytes = 16 * 1024;
// No book answer comes near this; a stream past it is a runaway.
constexpr qint64 MaxAnswerChars = 1 << 20;

// The message of an error object, wherever the server put it: at the top
// level, or nested under "error" (an object or a plain text).
QString errorMessageOf(const QJsonObject &object)
{
    // The nested message wins, then a plain nested text, then the top level. For
    // {"error":{"message":""},"message":"busy"} the nested message is empty, so the result is
    // "busy". An empty result means no message was found, and callers put their own text in its
    // place.
    const QJsonValue nested = object.value(QLatin1String("error"));
    if (nested.isObject()) {
        const QString message = nested.toObject().value(QLatin1String("message")).toString();
        if (!message.isEmpty())
            return message;
    }
    if (nested.isString() && !nested.toString().isEmpty())
        return nested.toString();
    return object.value(QLatin1String("message")).toString();
}

} // namespace

// ---------------------------------------------------------------------------
// ProxyStream

ProxyStream::ProxyStream(Style style, std::chrono::milliseconds waitLimit, const QStringList &secrets,
                         QObject *parent)
    : QObject(parent)
    , m_style(style)
    , m_waitLimit(waitLimit)
    , m_secrets(secrets)
    , m_parser([this](const SseParser::Event &event) { return handleEvent(event); })
{
    // The limit measures silence, not total time, because the timer is restarted while the answer
    // arrives. With a limit of 60 seconds, an answer that brings an event every 10 seconds can run
    // for many minutes.
    m_silence.setSingleShot(true);
    m_silence.setInterval(waitLimit);
    connect(&m_silence, &QTimer::timeout, this, [this] {
        finish(ProxyError{ProxyError::Kind::TimedOut, 0, {}, QStringLiteral("The request timed out.")});
    });
}

ProxyStream::~ProxyStream()
{
    // Marking the stream as finished first keeps a late callback from doing any work. Destroying a
    // stream therefore drops the request without emitting finished().
    m_finished = true;
    releaseReply();
}

// Takes over the reply: releaseReply() later aborts it if it still runs and schedules its
// deletion, so the caller must not delete it. A stream that was given to failLater() has no reply
// and never comes through here.
void ProxyStream::start(QNetworkReply *reply)
{
    m_reply = reply;
    m_clock.start();
    m_readBuffer.resize(ReadBufferBytes);
    // The arrival of the headers restarts the limit, so the wait for the headers and the wait for
    // the first event each get the full time.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] { m_silence.start(); });
    connect(reply, &QNetworkReply::readyRead, this, &ProxyStream::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &ProxyStream::onReplyFinished);
    m_silence.start();
}

void ProxyStream::failLater(ProxyError error)
{
    // The error is reported from the event loop, so the caller has the returned stream and can
    // connect to finished() before it fires. With this stream as context the call is dropped if
    // the stream is deleted first, and the check inside covers a cancel() in between.
    QTimer::singleShot(0, this, [this, error] {
        if (!m_finished)
            finish(error);
    });
}

void ProxyStream::cancel()
{
    if (m_finished)
        return;
    // finished() is emitted before cancel() returns, so code that cancels must be ready for its
    // own handler to run inside the call.
    finish(ProxyError{ProxyError::Kind::Cancelled, 0, {}, QStringLiteral("cancelled")});
}

bool ProxyStream::unsuccessful()
{
    // The status is remembered because the reply may be released before it is needed again, as in
    // the log line of finish(). Until a status is known the answer is not treated as unsuccessful.
    // Only 200 to 299 count as success, so a redirect that was not followed, such as 307, ends as
    // an error.
    if (!m_statusKnown) {
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            m_status = status.toInt();
            m_statusKnown = true;
        }
    }
    return m_statusKnown && (m_status < 200 || m_status > 299);
}

void ProxyStream::onReadyRead()
{
    if (m_finished || !m_reply)
        return;
    // Tested before the parser sees anything, because the body of an error answer is usually plain
    // JSON or HTML and not an event stream.
    if (unsuccessful()) {
        // An unsuccessful request: keep (a bounded part of) its body for the error.
        m_silence.start();
        // The whole body is drained even when no more of it is kept. With 1,048,000 bytes stored
        // and 2,000 arriving, left() takes 576 and the rest is discarded.
        const QByteArray more = m_reply->readAll();
        m_bytes += more.size();
        if (m_errorBody.size() < MaxErrorBodyBytes)
            m_errorBody.append(more.left(MaxErrorBodyBytes - m_errorBody.size()));
        return;
    }
    // The reply is tested on each round because a receiver called from feed() may end the stream,
    // which sets m_reply to null.
    while (m_reply && m_reply->bytesAvailable() > 0) {
        const qint64 n = m_reply->read(m_readBuffer.data(), m_readBuffer.size());
        if (n <= 0)
            break;
        m_bytes += n;
        // feed() calls handleEvent() for the events it completes, so signals are emitted and
        // receivers run inside this line. If one of them ended the stream, the status no longer
        // matters.
        const SseParser::Status status = m_parser.feed(QByteArrayView(m_readBuffer.constData(), n));
        if (m_finished)
            return;
        switch (status) {
        case SseParser::Status::Ok:
            break;
        // handleEvent() asked to stop. After a closing event no error is pending and the stream
        // ends well; after a failure or an overlong answer the pending error is handed over. The
        // exchange also empties the member.
        case SseParser::Status::Stopped:
            finish(std::exchange(m_pendingError, std::nullopt));
            return;
        case SseParser::Status::LineTooLong:
            finish(ProxyError{ProxyError::Kind::InvalidResponse,
                              0,
                              {},
                              QStringLiteral("The AI service sent a line longer than %1 KiB.")
                                  .arg(m_parser.limits().maxLineBytes / 1024)});
            return;
        case SseParser::Status::StreamTooLarge:
            finish(ProxyError{ProxyError::Kind::InvalidResponse,
                              0,
                              {},
                              QStringLiteral("The AI service sent an answer longer than %1 MiB.")
                                  .arg(m_parser.limits().maxStreamBytes >> 20)});
            return;
        }
    }
}

void ProxyStream::onReplyFinished()
{
    if (m_finished || !m_reply)
        return;
    // Bytes may still be waiting when the reply finishes, and the closing event may be among them.
    // Reading them can itself end the stream, hence the second check.
    onReadyRead();
    if (m_finished || !m_reply)
        return;
    // Comes before the check of the reply's own error, because Qt also reports statuses such as
    // 404 or 500 as network errors. That path would lose the status code and the server's body.
    if (unsuccessful()) {
        ProxyError error;
        error.kind = ProxyError::Kind::UnsuccessfulRequest;
        error.statusCode = m_status;
        error.body = redacted(QString::fromUtf8(m_errorBody));
        error.message = QStringLiteral("The AI service answered with status %1.").arg(m_status);
        finish(error);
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
        if (!m_statusKnown && m_bytes == 0 && !m_unreachablePrefix.isEmpty())
            message = m_unreachablePrefix + message;
        finish(ProxyError{ProxyError::Kind::Transport, 0, {}, redacted(message)});
        return;
    }
    // The body ended normally. A partial event left without its blank line is
    // dropped. Without its closing event the answer was cut short (a proxy
    // that gave up, a server that stopped): that is no answer.
    if (m_completed)
        finish(std::nullopt);
    else
        finish(ProxyError{ProxyError::Kind::Transport,
                          0,
                          {},
                          QStringLiteral("The answer was cut off before it finished.")});
}

bool ProxyStream::handleEvent(const SseParser::Event &event)
{
    // Returning false from this method tells the parser to stop; returning true lets it go on to
    // the next event.
    if (m_finished)
        return false;
    // Only events count as life: a proxy that sends nothing but comments
    // (": keep-alive") forever must still reach the silence limit.
    m_silence.start();
    if (ProxyConfiguration::current().printResponseBodies)
        qCDebug(lcProxy, "[Proxy] event: %s", qUtf8Printable(redacted(QString::fromUtf8(event.data))));
    Decoded decoded = decode(m_style, event);
    // Completion is recorded apart from the kind, since a chat chunk can carry text and the finish
    // reason together. If the connection then closes without "[DONE]", onReplyFinished() still
    // counts the answer as whole.
    if (decoded.completes)
        m_completed = true;
    // Set but never cleared here: a chunk with the reason "length" is followed by "[DONE]", whose
    // flag is false, and the first finding must survive that.
    if (decoded.lengthLimit)
        m_lengthLimit = true;
    if (!decoded.sources.isEmpty()) {
        // Sources go out before the kind is looked at, because a closing event can bring some and
        // they must reach the receiver before finished().
        Q_EMIT sourcesFound(decoded.sources);
        if (m_finished)
            return false;
    }
    switch (decoded.kind) {
    case Decoded::Kind::Nothing:
        return true;
    case Decoded::Kind::Unreadable:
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
    case Decoded::Kind::Text:
        // Counts UTF-16 units, not bytes. A total of exactly 1,048,576 is still accepted; the
        // piece that passes it is not emitted, while the pieces before it have already been
        // delivered.
        m_textLength += decoded.text.size();
        if (m_textLength > MaxAnswerChars) {
            m_pendingError =
                ProxyError{ProxyError::Kind::InvalidResponse,
                           0,
                           {},
                           QStringLiteral("The answer grew past 1 MiB of text and was stopped.")};
            return false;
        }
        Q_EMIT textDelta(decoded.text);
        return !m_finished; // a receiver may have cancelled
    case Decoded::Kind::End:
        return false;
    case Decoded::Kind::Failure:
        // A server may quote the key or identifier it was sent, so its text is cleaned before it
        // is stored, logged or shown.
        decoded.error->message = redacted(decoded.error->message);
        m_pendingError = std::move(decoded.error);
        return false;
    }
    return true;
}

namespace {
ProxyStream::Decoded failure(ProxyError::Kind kind, const QString &message)
{
    // The status code stays 0 because such an error arrives inside a stream whose HTTP status was
    // a success.
    ProxyStream::Decoded d;
    d.kind = ProxyStream::Decoded::Kind::Failure;
    d.error = ProxyError{kind, 0, {}, message};
    return d;
}

ProxyStream::Decoded serverError(QString message)
{
    if (message.isEmpty())
        message = QStringLiteral("The AI service reported an error.");
    return failure(ProxyError::Kind::ServerError, message);
}

ProxyStream::Decoded unreadable(const QString &why)
{
    // An unreadable event does not end the stream: handleEvent() logs the reason for the first one
    // and carries on.
    ProxyStream::Decoded d;
    d.kind = ProxyStream::Decoded::Kind::Unreadable;
    d.why = why;
    return d;
}

// A url_citation annotation as a source, once per address.
void addSource(QList<AnswerSource> &sources, const QJsonObject &annotation)
{
    if (annotation.value(QLatin1String("type")).toString() != QLatin1String("url_citation"))
        return;
    const QString url = annotation.value(QLatin1String("url")).toString();
    if (url.isEmpty())
        return;
    // The first title seen for an address is kept. The list covers a single event, so the same
    // address can be reported again by a later one, as when the final output repeats an
    // annotation.
    for (const AnswerSource &known : std::as_const(sources)) {
        if (known.url == url)
            return;
    }
    sources.append(AnswerSource{url, annotation.value(QLatin1String("title")).toString()});
}

ProxyStream::Decoded text(const QString &piece)
{
    ProxyStream::Decoded d;
    // An empty piece leaves the result as a default Decoded, so no empty text is emitted. Chat
    // chunks that only name the role take this way.
    if (!piece.isEmpty()) {
        d.kind = ProxyStream::Decoded::Kind::Text;
        d.text = piece;
    }
    return d;
}
} // namespace

// Works from its arguments alone and leaves the stream untouched; handleEvent() applies the
// result. Chat completions are told apart by their fields, the Responses format by the type of
// each event.
ProxyStream::Decoded ProxyStream::decode(Style style, const SseParser::Event &event)
{
    // This closing mark is not valid JSON, so it has to be recognised before parsing. It is
    // accepted in both styles.
    if (event.data == "[DONE]") {
        Decoded d{Decoded::Kind::End, {}, {}, {}, true, false, {}};
        return d;
    }
    const QJsonDocument document = QJsonDocument::fromJson(event.data);
    // Valid JSON that is not an object, such as an array, is turned away here as well. The log
    // text is cut to 40 bytes to keep it short.
    if (!document.isObject()) {
        QString shown = QString::fromUtf8(event.data.left(40));
        return unreadable(QStringLiteral("not JSON: ") + shown);
    }
    const QJsonObject object = document.object();

    if (style == Style::ChatCompletions) {
        if (object.contains(QLatin1String("error")))
            return serverError(errorMessageOf(object));
        const QJsonValue choicesValue = object.value(QLatin1String("choices"));
        if (!choicesValue.isArray())
            return unreadable(QStringLiteral("a chunk without choices"));
        const QJsonArray choices = choicesValue.toArray();
        // A chunk with no choices, such as one that only reports token usage, is legitimate and
        // adds nothing.
        if (choices.isEmpty())
            return {};
        const QJsonObject choice = choices.first().toObject();
        // Missing or null fields read as empty objects and strings in Qt's JSON classes, so the
        // chain needs no checks of its own.
        Decoded d =
            text(choice.value(QLatin1String("delta")).toObject().value(QLatin1String("content")).toString());
        // The reason is null until the last chunk of the choice. A chunk with the content "end"
        // and the reason "length" gives the text "end" with both flags set; its kind stays Text,
        // so reading continues up to "[DONE]" or the end of the body.
        const QJsonValue reason = choice.value(QLatin1String("finish_reason"));
        if (reason.isString() && !reason.toString().isEmpty()) {
            d.completes = true;
            d.lengthLimit = reason.toString() == QLatin1String("length");
        }
        return d;
    }

    // The type inside the JSON takes precedence; the event name of the stream is used only when
    // that one is missing or empty.
    QString type = object.value(QLatin1String("type")).toString();
    if (type.isEmpty())
        type = QString::fromUtf8(event.type);
    if (type == QLatin1String("response.output_text.delta")) {
        // Checked by type because toString() would turn a missing delta into an empty text and
        // hide a malformed event.
        const QJsonValue delta = object.value(QLatin1String("delta"));
        if (!delta.isString())
            return unreadable(QStringLiteral("a text delta without its text"));
        return text(delta.toString());
    }
    if (type == QLatin1String("response.output_text.annotation.added")) {
        Decoded d;
        addSource(d.sources, object.value(QLatin1String("annotation")).toObject());
        return d;
    }
    if (type == QLatin1String("error"))
        return serverError(errorMessageOf(object));
    if (type == QLatin1String("response.failed")) {
        // Here the error sits inside the "response" object, not at the top level as in a plain
        // "error" event.
        QString message = errorMessageOf(object.value(QLatin1String("response")).toObject());
        if (message.isEmpty())
            message = QStringLiteral("The response failed.");
        return serverError(message);
    }
    // An incomplete response also ends as a success, so the text received so far is kept. Only the
    // reason "max_output_tokens" sets the length flag; an answer stopped for another reason, such
    // as a content filter, leaves it false.
    if (type == QLatin1String("response.completed") || type == QLatin1String("response.incomplete")) {
        const QJsonObject response = object.value(QLatin1String("response")).toObject();
        Decoded d;
        d.kind = Decoded::Kind::End;
        d.completes = true;
        d.lengthLimit = type == QLatin1String("response.incomplete") &&
                        response.value(QLatin1String("incomplete_details"))
                                .toObject()
                                .value(QLatin1String("reason"))
                                .toString() == QLatin1String("max_output_tokens");
        // The final output repeats the citations; a client that missed an
        // annotation event still gets them.
        const QJsonArray output = response.value(QLatin1String("output")).toArray();
        // Items without content and parts without annotations give empty arrays, so the loops pass
        // over them. All go into one list, so an address cited in several parts appears once.
        for (const QJsonValue &item : output) {
            const QJsonArray content = item.toObject().value(QLatin1String("content")).toArray();
            for (const QJsonValue &part : content) {
                const QJsonArray annotations = part.toObject().value(QLatin1String("annotations")).toArray();
                for (const QJsonValue &annotation : annotations)
                    addSource(d.sources, annotation.toObject());
            }
        }
        return d;
    }
    // The API's other events (creation, progress, search, item and part
    // boundaries) carry nothing the answer needs.
    if (type.startsWith(QLatin1String("response.")))
        return {};
    return unreadable(type.isEmpty() ? QStringLiteral("an event without a type")
                                     : QStringLiteral("an event of unknown type ") + type.left(60));
}

void ProxyStream::finish(std::optional<ProxyError> error)
{
    if (m_finished)
        return;
    // The first ending wins: set before anything else, this makes a later timeout, cancel or reply
    // signal do nothing. finished() is emitted last, so receivers find the final error in place
    // and the reply already released.
    m_finished = true;
    m_error = std::move(error);
    m_silence.stop();
    releaseReply();
    if (!m_error) {
        qCInfo(lcProxy, "[Proxy] %d after %lld ms, %lld bytes", m_status, m_clock.elapsed(), m_bytes);
    } else if (m_error->kind == ProxyError::Kind::Cancelled) {
        qCInfo(lcProxy, "[Proxy] cancelled after %lld ms", m_clock.elapsed());
    } else {
        qCWarning(lcProxy, "[Proxy] failed after %lld ms: %s", m_clock.elapsed(),
                  qUtf8Printable(m_error->message));
    }
    Q_EMIT finished();
}

void ProxyStream::releaseReply()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    // The pointer is cleared and the signals are cut before abort(), which emits finished() at
    // once and would otherwise lead back into onReplyFinished(). Deletion is deferred because this
    // often runs inside one of the reply's own signals.
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
}

QString ProxyStream::redacted(QString text) const
{
    for (const QString &secret : m_secrets)
        text.replace(secret, QStringLiteral("[redacted]"));
    return text;
}

// ---------------------------------------------------------------------------
// ProxyClient

QString ProxyClient::defaultPartialKey(const Preferences &preferences)
{
    return AppConfig::setting(preferences, "proxyPartialKey", nullptr,
                              QString::fromLatin1(BuiltInPartialKey));
}

QUrl ProxyClient::defaultServiceAddress(const AIServiceSettings &settings)
{
    return settings.tomelyServiceAddress();
}

ProxyClient::ProxyClient(const QString &partialKey, const QUrl &serviceAddress)
    : m_partialKey(partialKey)
    , m_address(serviceAddress)
{
}

// The presence of m_direct is the switch for the whole class: it decides the paths, the headers,
// the redirect policy and which secrets are redacted. The partial key stays empty in this mode.
ProxyClient::ProxyClient(const AIServiceTarget &target)
    : m_address(target.apiBase)
    , m_direct(target)
{
}

// Gives no address when the settings do not allow one, and puts the reason into whyNot, which may
// be null.
std::optional<QUrl> ProxyClient::endpoint(const QString &path, QString *whyNot) const
{
    if (m_direct)
        return m_direct->endpoint(path, whyNot);
    auto refuse = [whyNot](const QString &reason) -> std::optional<QUrl> {
        if (whyNot)
            *whyNot = reason;
        return std::nullopt;
    };
    if (m_address.isEmpty() || !m_address.isValid() || m_address.host().isEmpty())
        return refuse(QStringLiteral("No address of the AI service is set."));
    const QString scheme = m_address.scheme().toLower();
    // The key and the client identifier never travel in the clear, except to
    // this machine.
    if (scheme != QLatin1String("https") &&
        !(scheme == QLatin1String("http") && Network::isLoopbackHost(m_address.host())))
        return refuse(QStringLiteral("The address of the AI service must use https."));
    return Network::endpointUrl(m_address, path);
}

ProxyStream *ProxyClient::streamResponses(const QJsonObject &body, std::chrono::milliseconds waitLimit,
                                          const Headers &extraHeaders, QObject *parent)
{
    // The proxy's address gets "/v1" added here, while a direct service's base address is used
    // without it.
    return post(ProxyStream::Style::Responses,
                m_direct ? QStringLiteral("/responses") : QStringLiteral("/v1/responses"), body, waitLimit,
                extraHeaders, parent);
}

ProxyStream *ProxyClient::streamChatCompletions(const QJsonObject &body, std::chrono::milliseconds waitLimit,
                                                const Headers &extraHeaders, QObject *parent)
{
    return post(ProxyStream::Style::ChatCompletions,
                m_direct ? QStringLiteral("/chat/completions") : QStringLiteral("/v1/chat/completions"), body,
                waitLimit, extraHeaders, parent);
}

ProxyStream *ProxyClient::post(ProxyStream::Style style, const QString &path, QJsonObject body,
                               std::chrono::milliseconds waitLimit, const Headers &extraHeaders,
                               QObject *parent)
{
    // A service reached directly learns nothing of the proxy's key or of this
    // installation's identifier.
    const QString clientIdentifier =
        m_direct ? QString() : ProxyConfiguration::clientIdentifier(m_preferences);
    QStringList secrets;
    for (const QString &secret : {m_direct ? m_direct->apiKey : m_partialKey, clientIdentifier}) {
        // Empty secrets must stay out: replacing an empty string would put the redaction mark
        // between all the characters of a text.
        if (!secret.isEmpty())
            secrets.append(secret);
    }
    // Created before the address is checked, so that a configuration error reaches the caller
    // through the same stream and signal as other failures. The caller therefore always gets a
    // stream, never null.
    auto *stream = new ProxyStream(style, waitLimit, secrets, parent);
    if (m_direct) {
        stream->m_unreachablePrefix = m_direct->description + QStringLiteral(" at ") +
                                      m_direct->apiBase.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery) +
                                      QStringLiteral(" could not be reached: ");
    }

    QString whyNot;
    const std::optional<QUrl> url = endpoint(path, &whyNot);
    if (!url) {
        stream->failLater(ProxyError{ProxyError::Kind::Configuration, 0, {}, whyNot});
        return stream;
    }

    // Replaces any "stream" value the caller put in the body, since the answer is read as an event
    // stream. The body is passed by value, so the caller's object is unchanged.
    body.insert(QStringLiteral("stream"), true);
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);

    QNetworkRequest request(*url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "text/event-stream");
    if (m_direct) {
        for (const auto &[name, value] : m_direct->headers())
            request.setRawHeader(name, value);
        // The key goes to the address the user chose and nowhere else.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    } else {
        request.setRawHeader(PartialKeyHeader, m_partialKey.toUtf8());
        request.setRawHeader(ClientIdentifierHeader, clientIdentifier.toUtf8());
        // Redirects carry the headers along: only within the service's origin.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::SameOriginRedirectPolicy);
    }
    // Applied last, so an extra header with the same name as one set above replaces it.
    for (const auto &[name, value] : extraHeaders)
        request.setRawHeader(name, value);
    // Answers are neither read from a cache nor written to one.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    qCInfo(lcProxy, "[Proxy] POST %s",
           qUtf8Printable(url->toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
    if (ProxyConfiguration::current().printRequestBodies)
        qCDebug(lcProxy, "[Proxy] request body: %s", json.constData());

    // A manager must be set before the first request that has a valid address; without one the
    // program ends here. A stream that failed on its address has already been returned and needs
    // none.
    if (!m_manager)
        qFatal("A proxy client was used without a network manager.");
    stream->start(m_manager->post(request, json));
    return stream;
}
