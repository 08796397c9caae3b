/*
 * Asks a server for its model list over HTTP and turns whatever comes back into a verdict and
 * message for the settings form. fetch() keeps the running request in m_reply, and when it
 * finishes passes its status, error text and body to classify(), which is static and works from
 * its arguments alone. A new fetch() and the destructor both go through abort() first, so a
 * replaced request never reaches its callback. setNetwork() has to be called before fetch() can
 * send anything.
 */
#include "settings/modellistclient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
// 4 × 1,048,576 = 4,194,304 bytes; a body of exactly this size still passes.
constexpr qint64 MaxListBytes = 4 << 20;
} // namespace

ModelListClient::ModelListClient(QObject *parent)
    : QObject(parent)
{
}

ModelListClient::~ModelListClient()
{
    abort();
}

void ModelListClient::abort()
{
    if (QNetworkReply *reply = m_reply) {
        // QNetworkReply::abort() emits finished() at once, so the pointer is cleared and the
        // connections are cut before it; otherwise the ended request would still call its
        // callback.
        m_reply = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
}

bool ModelListClient::fetch(const Ask &ask, std::function<void(const Answer &)> done, QString *whyNot)
{
    // Runs before the checks below, so the earlier request ends even when the new one cannot be
    // sent.
    abort();
    if (!m_network) {
        if (whyNot)
            *whyNot = QStringLiteral("No network manager was given.");
        return false;
    }
    const std::optional<QUrl> url = ask.target.endpoint(QStringLiteral("/models"), whyNot);
    if (!url)
        return false;

    QNetworkRequest request(*url);
    request.setRawHeader("Accept", "application/json");
    for (const auto &[name, value] : ask.target.headers())
        request.setRawHeader(name, value);
    // The key goes to the address the user chose and nowhere else.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The form wants to know what the server says now, so a cached list must not answer for it.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(RequestTimeoutMs);

    QNetworkReply *reply = m_network->get(request);
    m_reply = reply;
    // Aborting from here still emits finished(), so the handler below runs and the caller gets an
    // answer.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > MaxListBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, ask, done = std::move(done)] {
        if (reply != m_reply)
            return;
        // Cleared before done() runs, so a callback that starts another fetch() finds no request
        // to abort.
        m_reply = nullptr;
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        QString failure;
        // An HTTP error such as 500 also sets reply->error(), so the status decides whether a
        // server answered. abort() disconnects first, which leaves the transfer timeout to explain
        // a cancel without a status: 15000 / 1000 gives "15 seconds".
        if (!status.isValid()) {
            failure = reply->error() == QNetworkReply::OperationCanceledError
                          ? tr("no answer within %1 seconds").arg(RequestTimeoutMs / 1000)
                          : reply->errorString();
        }
        done(classify(status.isValid() ? std::optional<int>(status.toInt()) : std::nullopt, failure,
                      status.isValid() ? reply->readAll() : QByteArray(), ask));
    });
    return true;
}

ModelListClient::Answer ModelListClient::classify(std::optional<int> status, const QString &failure,
                                                  const QByteArray &body, const Ask &ask)
{
    // Keeps a user name, password or query in the address out of the messages.
    const QString address = ask.target.apiBase.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    if (!status)
        return {Unreachable, tr("No server could be reached at %1 (%2).").arg(address, failure),
                std::nullopt};
    if (*status == 401 || *status == 403) {
        if (ask.target.apiKey.isEmpty())
            return {KeyRejected, tr("The server at %1 asks for a key.").arg(address), std::nullopt};
        return {KeyRejected, ask.openAI ? tr("OpenAI rejected the key.") : tr("The server rejected the key."),
                std::nullopt};
    }
    const QString usualAddress = tr("The address of an OpenAI-compatible server usually ends in /v1.");
    if (*status == 404)
        return {Failed,
                tr("The server at %1 answered with status 404.").arg(address) + QLatin1Char(' ') +
                    usualAddress,
                std::nullopt};
    // Redirects aren't followed, so a 301 ends here as Failed.
    if (*status < 200 || *status > 299)
        return {Failed, tr("The server at %1 answered with status %2.").arg(address).arg(*status),
                std::nullopt};

    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue data =
        document.isObject() ? document.object().value(QLatin1String("data")) : QJsonValue();
    if (!data.isArray())
        return {Failed,
                tr("The server at %1 sent no list of models.").arg(address) + QLatin1Char(' ') + usualAddress,
                std::nullopt};
    QStringList models;
    // Entries without a text id are skipped and repeats dropped: ids "a", "a" and a bare number
    // give just "a".
    for (const QJsonValue &entry : data.toArray()) {
        const QString id = entry.toObject().value(QLatin1String("id")).toString();
        if (!id.isEmpty() && !models.contains(id))
            models.append(id);
    }

    if (ask.openAI)
        return {Works, tr("The connection works: OpenAI accepted the key."), models};
    if (models.isEmpty())
        return {ModelMissing, tr("The server offers no models. Load a model into it first."), models};
    // first() relies on the empty list having been handled above. With models "a" and "b", an
    // empty wish picks "a", while "c" gives ModelMissing along with the list to choose from.
    const QString model = ask.wantedModel.isEmpty() ? models.first() : ask.wantedModel;
    if (!models.contains(model))
        return {ModelMissing, tr("The server doesn’t offer the model “%1”. Choose another one.").arg(model),
                models};
    return {Works, tr("The connection works: the server offers “%1”.").arg(model), models};
}
