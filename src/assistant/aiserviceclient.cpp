/*
 * Sends a generation's request and returns the AnswerStream that will deliver its answer. Both
 * public stream methods choose a dialect and a path and leave the rest to post, which registers
 * the credentials for redaction, checks the address, builds the request and starts the stream on
 * the network reply. Whether m_direct is set decides between the two modes throughout: the path,
 * the headers and the redirect policy all follow from it. A network manager must be set before a
 * request to a usable address, or the program aborts.
 */
#include "assistant/aiserviceclient.h"

#include "app/appconfig.h"
#include "app/log.h"
#include "app/network.h"
#include "app/proxyconfiguration.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

QString AIServiceClient::defaultPartialKey(const Preferences &preferences)
{
    return AppConfig::setting(preferences, "proxyPartialKey", nullptr,
                              QString::fromLatin1(BuiltInPartialKey));
}

QUrl AIServiceClient::defaultServiceAddress(const AIServiceSettings &settings)
{
    return settings.tomelyServiceAddress();
}

// Leaves m_direct empty, which is what selects the proxy mode in the other methods.
AIServiceClient::AIServiceClient(QString partialKey, QUrl serviceAddress)
    : m_partialKey(std::move(partialKey))
    , m_address(std::move(serviceAddress))
{
}

// The partial key stays empty in this mode, as the credential comes from the target. m_address
// repeats the target's base so that serviceAddress() answers in both modes.
AIServiceClient::AIServiceClient(const AIServiceTarget &target)
    : m_address(target.apiBase)
    , m_direct(target)
{
}

std::optional<QUrl> AIServiceClient::endpoint(const QString &path, QString *whyNot) const
{
    // A direct target judges its own address, so the checks below apply to the proxy only.
    if (m_direct)
        return m_direct->endpoint(path, whyNot);
    auto refuse = [whyNot](const QString &reason) -> std::optional<QUrl> {
        if (whyNot)
            *whyNot = reason;
        return std::nullopt;
    };
    // The host is tested separately because a URL can be valid without one, such as a bare path.
    if (m_address.isEmpty() || !m_address.isValid() || m_address.host().isEmpty())
        return refuse(QStringLiteral("No address of the AI service is set."));
    // Compared in lower case. Plain http passes only together with a loopback host; http to
    // another host, or any third scheme, is refused.
    const QString scheme = m_address.scheme().toLower();
    // The key and the client identifier never travel in the clear, except to
    // this machine.
    if (scheme != QLatin1String("https") &&
        !(scheme == QLatin1String("http") && Network::isLoopbackHost(m_address.host())))
        return refuse(QStringLiteral("The address of the AI service must use https."));
    return Network::endpointUrl(m_address, path);
}

AnswerStream *AIServiceClient::streamResponses(const QJsonObject &body, const AnswerStream::Limits &limits,
                                               const Headers &extraHeaders, QObject *parent)
{
    // The direct path has no "/v1", so a version segment the API needs has to be part of apiBase.
    return post(Dialect::Responses, m_direct ? QStringLiteral("/responses") : QStringLiteral("/v1/responses"),
                body, limits, extraHeaders, parent);
}

AnswerStream *AIServiceClient::streamChatCompletions(const QJsonObject &body,
                                                     const AnswerStream::Limits &limits,
                                                     const Headers &extraHeaders, QObject *parent)
{
    return post(Dialect::ChatCompletions,
                m_direct ? QStringLiteral("/chat/completions") : QStringLiteral("/v1/chat/completions"), body,
                limits, extraHeaders, parent);
}

AnswerStream *AIServiceClient::post(Dialect dialect, const QString &path, QJsonObject body,
                                    const AnswerStream::Limits &limits, const Headers &extraHeaders,
                                    QObject *parent)
{
    // A service reached directly learns nothing of the proxy's key or of this
    // installation's identifier.
    const QString clientIdentifier =
        m_direct ? QString() : ProxyConfiguration::clientIdentifier(m_preferences);
    // Whatever the service sends back (an echo in an error page, an event)
    // is shown and logged with these taken out.
    for (const QString &secret : {m_direct ? m_direct->apiKey : m_partialKey, clientIdentifier})
        tomely::registerSecret(secret);
    // The stream is made before the address is checked, so that a bad address can be reported
    // through it. Callers get a stream in that case too and need no second way to learn of errors.
    auto *stream = new AnswerStream(dialect, limits, parent);
    if (m_direct) {
        // User info and query are cut from the address because this text is meant for people to
        // read and either part may hold a credential.
        stream->m_unreachablePrefix = m_direct->description + QStringLiteral(" at ") +
                                      m_direct->apiBase.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery) +
                                      QStringLiteral(" could not be reached: ");
    }

    QString whyNot;
    const std::optional<QUrl> url = endpoint(path, &whyNot);
    if (!url) {
        // No request is sent on this path, and the reason from endpoint() becomes the error's
        // message.
        stream->failLater(AIServiceError{AIServiceError::Kind::Configuration, 0, {}, whyNot});
        return stream;
    }

    // body is this method's own copy, so the caller's object is unchanged. A "stream" value
    // already in it is replaced, since the answer is read as an event stream.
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
    // These come after the client's own headers, and setRawHeader replaces a header of the same
    // name, so an extra "Accept" would win over the one set above.
    for (const auto &[name, value] : extraHeaders)
        request.setRawHeader(name, value);
    // Each generation has to reach the service: no answer is taken from a cache, and none is
    // stored in one.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    qCInfo(lcProxy, "[Proxy] POST %s",
           qUtf8Printable(url->toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
    // The body holds the user's prompt, so it is logged only when the configuration asks for it.
    if (ProxyConfiguration::current().printRequestBodies)
        qCDebug(lcProxy, "[Proxy] request body: %s", json.constData());

    // Tested only after the address, so a client without a usable address reports that error even
    // when it has no manager.
    if (!m_manager)
        qFatal("A proxy client was used without a network manager.");
    stream->start(m_manager->post(request, json));
    return stream;
}
