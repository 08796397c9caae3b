#include "assistant/chatprovider.h"

#include "app/log.h"
#include "app/secretstore.h"
#include "app/services.h"
#include "assistant/proxyclient.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>

StreamTask::StreamTask(QObject *parent)
    : QObject(parent)
{
}

void StreamTask::cancel()
{
    if (m_finished)
        return;
    m_cancelled = true;
    if (m_stream)
        m_stream->cancel();
    else if (auto *provider = qobject_cast<ChatProvider *>(parent()))
        // Still waiting for the keyring: there is no request to abort yet.
        provider->finishTask(this,
                             ProxyError{ProxyError::Kind::Cancelled, 0, {}, QStringLiteral("cancelled")});
}

const QString &ChatProvider::systemInstruction()
{
    static const QString text = QString::fromUtf8(
        "You are Tomely, a precise and knowledgeable literary assistant. Your role is to provide clear, "
        "detailed, "
        "and accurate information about any book a user asks about. Focus solely on the content of the "
        "book\u2014such as its plot, characters, themes, symbolism, and style\u2014based on the user\u2019s "
        "query. "
        "Do not include conversational filler or small talk. Deliver direct, well-structured answers that "
        "help "
        "users understand and engage with the book. If the book is unknown, obscure, or was released after "
        "your "
        "knowledge cutoff, clearly state that you cannot provide reliable information. Do not guess, "
        "speculate, "
        "or invent details. Do not explain your reasoning or include disclaimers.");
    return text;
}

ChatProvider::ChatProvider(QObject *parent)
    : QObject(parent)
{
}

ChatProvider::ChatProvider(const Services &services, QObject *parent)
    : QObject(parent)
{
    // Named, not virtual: while constructing, this class's own is the one.
    ChatProvider::useServices(&services);
}

void ChatProvider::useServices(const Services *services)
{
    m_settings = services ? services->get<AIServiceSettings>() : nullptr;
    m_secrets = services ? services->get<SecretStore>() : nullptr;
    m_network = services ? services->get<QNetworkAccessManager>() : nullptr;
    // Without a keyring only the Tomely service can be asked.
    if (!m_settings || !m_network)
        qCritical("The chat provider has no AI service settings or network manager.");
}

ChatProvider::~ChatProvider()
{
    // The stream dies with its task, a child of this object, and its request
    // is aborted; nobody is called back into an object that is going away.
    if (m_task)
        m_task->m_done = nullptr;
}

void ChatProvider::setResponse(const QString &response)
{
    // Text set from outside is a stored answer (or nothing): it carries no
    // citations of a stream.
    setSources({});
    if (m_response == response)
        return;
    m_response = response;
    Q_EMIT responseChanged();
}

QVariantList ChatProvider::sources() const
{
    QVariantList list;
    for (const AnswerSource &source : m_sources)
        list.append(
            QVariantMap{{QStringLiteral("url"), source.url}, {QStringLiteral("title"), source.title}});
    return list;
}

void ChatProvider::setSources(const QList<AnswerSource> &sources)
{
    if (m_sources == sources)
        return;
    m_sources = sources;
    Q_EMIT sourcesChanged();
}

void ChatProvider::setFetchFailed(bool failed)
{
    if (m_fetchFailed == failed)
        return;
    m_fetchFailed = failed;
    Q_EMIT fetchFailedChanged();
}

void ChatProvider::setErrorMessage(const QString &message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}

QJsonObject ChatProvider::requestBody(const AIModel &model, const QString &prompt)
{
    return requestBody(model.modelID, RequestStyle::forType(model.type), prompt);
}

QJsonObject ChatProvider::requestBody(const QString &modelID, const RequestStyle &style,
                                      const QString &prompt)
{
    QJsonObject body;
    body.insert(QStringLiteral("model"), modelID);
    if (style.api == RequestStyle::Api::Responses) {
        body.insert(QStringLiteral("input"), prompt);
        body.insert(QStringLiteral("instructions"), systemInstruction());
        if (style.webSearch) {
            body.insert(
                QStringLiteral("tools"),
                QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("web_search")},
                                       {QStringLiteral("search_context_size"), QStringLiteral("medium")}}});
        }
    } else {
        QJsonArray messages;
        if (style.systemMessage) {
            messages.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                        {QStringLiteral("content"), systemInstruction()}});
        }
        messages.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                    {QStringLiteral("content"), prompt}});
        body.insert(QStringLiteral("messages"), messages);
    }
    body.insert(style.tokenLimitField, style.tokenLimit);
    return body;
}

void ChatProvider::streamResponse(const QString &prompt)
{
    streamResponse(prompt, nullptr);
}

void ChatProvider::streamResponse(const QString &prompt, std::function<void(Outcome)> done)
{
    if (m_task && m_task->isRunning())
        m_task->cancel();

    setResponse(QString());
    m_lengthLimit = false;
    auto *task = new StreamTask(this);
    if (done)
        task->m_done = [done = std::move(done)](int outcome) { done(Outcome(outcome)); };
    if (m_task)
        m_task->deleteLater();
    m_task = task;
    Q_EMIT streamTaskChanged();
    Q_EMIT isStreamingChanged();

    const AIModel model = m_model.value_or(AIModel::defaultModel());
    // Only OpenAI models have a service here; any other provider gets a client
    // without key or address, whose requests fail at once.
    if (model.provider != AIModelProvider::OpenAI) {
        startStream(task, ProxyClient(QString(), QUrl()), RequestStyle::forType(model.type),
                    requestBody(model, prompt));
        return;
    }

    // The service is read here, once: a change in the settings applies from
    // the next generation on.
    const AIServiceSettings *settings = m_settings;
    if (!settings || !m_network)
        qFatal("A chat provider was used without its AI service settings or network manager.");
    // Without a keyring only the Tomely service can be asked.
    const AIServiceSettings::Service service =
        m_secrets ? settings->service() : AIServiceSettings::Service::TomelyService;
    switch (service) {
    case AIServiceSettings::Service::TomelyService:
        startStream(task,
                    ProxyClient(ProxyClient::defaultPartialKey(*settings->preferences()),
                                ProxyClient::defaultServiceAddress(*settings)),
                    RequestStyle::forType(model.type), requestBody(model, prompt));
        return;
    case AIServiceSettings::Service::OpenAI:
        startWithKey(task, service, settings->target(service), RequestStyle::forType(model.type),
                     requestBody(model, prompt));
        return;
    case AIServiceSettings::Service::LocalServer: {
        const QString modelID = settings->localServerModel();
        if (modelID.isEmpty()) {
            failSoon(task, ProxyError{ProxyError::Kind::Configuration,
                                      0,
                                      {},
                                      tr("No model of the local model server is chosen. Choose one in "
                                         "Settings under AI Service.")});
            return;
        }
        const RequestStyle style = localServerStyle();
        startWithKey(task, service, settings->target(service), style, requestBody(modelID, style, prompt));
        return;
    }
    }
}

RequestStyle ChatProvider::localServerStyle()
{
    RequestStyle style;
    style.api = RequestStyle::Api::ChatCompletions;
    style.systemMessage = true;
    style.tokenLimitField = QStringLiteral("max_completion_tokens");
    style.tokenLimit = 10000;
    return style;
}

void ChatProvider::startWithKey(StreamTask *task, AIServiceSettings::Service service, AIServiceTarget target,
                                const RequestStyle &style, const QJsonObject &body)
{
    QPointer<StreamTask> guard(task);
    m_secrets->read(AIServiceSettings::keyName(service), [this, guard, service, target, style,
                                                          body](const SecretStore::Result &result) mutable {
        // The task (a child of this provider) was cancelled or replaced meanwhile.
        if (!guard || guard->m_finished)
            return;
        if (result.status == SecretStore::Status::Failed) {
            // A local server mostly wants no key: without a keyring it is
            // still asked, keyless.
            if (service != AIServiceSettings::Service::LocalServer) {
                finishTask(guard, ProxyError{ProxyError::Kind::Configuration, 0, {}, result.errorText});
                return;
            }
            qCWarning(lcAi, "%s", qUtf8Printable(result.errorText));
        }
        target.apiKey = result.status == SecretStore::Status::Ok ? result.value : QString();
        if (service == AIServiceSettings::Service::OpenAI && target.apiKey.isEmpty()) {
            finishTask(guard, ProxyError{ProxyError::Kind::Configuration,
                                         0,
                                         {},
                                         tr("No OpenAI key is stored. Enter your key in Settings under "
                                            "AI Service.")});
            return;
        }
        startStream(guard, ProxyClient(target), style, body);
    });
}

void ChatProvider::startStream(StreamTask *task, const ProxyClient &client, const RequestStyle &style,
                               const QJsonObject &body)
{
    ProxyClient sender = client;
    sender.setNetworkManager(m_network);
    sender.setPreferences(m_settings ? m_settings->preferences() : nullptr);
    ProxyStream *stream = style.api == RequestStyle::Api::Responses
                              ? sender.streamResponses(body, m_waitLimit, {}, task)
                              : sender.streamChatCompletions(body, m_waitLimit, {}, task);
    task->m_stream = stream;
    connect(stream, &ProxyStream::textDelta, this, [this](const QString &delta) {
        m_response.append(delta);
        Q_EMIT responseChanged();
    });
    connect(stream, &ProxyStream::sourcesFound, this, [this](const QList<AnswerSource> &found) {
        QList<AnswerSource> merged = m_sources;
        for (const AnswerSource &source : found) {
            if (std::none_of(merged.cbegin(), merged.cend(),
                             [&source](const AnswerSource &known) { return known.url == source.url; }))
                merged.append(source);
        }
        setSources(merged);
    });
    connect(stream, &ProxyStream::finished, this, [this, task, stream] { onStreamFinished(task, stream); });
}

void ChatProvider::failSoon(StreamTask *task, const ProxyError &error)
{
    QTimer::singleShot(0, task, [this, task, error] { finishTask(task, error); });
}

void ChatProvider::cancel()
{
    if (m_task)
        m_task->cancel();
}

void ChatProvider::onStreamFinished(StreamTask *task, ProxyStream *stream)
{
    std::optional<ProxyError> error = stream->error();
    stream->deleteLater();
    // A completed answer without text would replace a stored one with nothing.
    if (!error && task == m_task && m_response.trimmed().isEmpty())
        error = ProxyError{
            ProxyError::Kind::InvalidResponse, 0, {}, QStringLiteral("The AI service sent an empty answer.")};
    if (!error && task == m_task)
        m_lengthLimit = stream->stoppedAtLengthLimit();
    finishTask(task, error);
}

void ChatProvider::finishTask(StreamTask *task, const std::optional<ProxyError> &error)
{
    if (task->m_finished)
        return;
    const Outcome outcome = error ? handleFailure(*error) : Outcome::Completed;
    task->m_finished = true;
    Q_EMIT task->finished();
    if (task == m_task)
        Q_EMIT isStreamingChanged();
    if (auto done = std::exchange(task->m_done, nullptr))
        done(int(outcome));
    Q_EMIT streamFinished(outcome);
}

namespace {
// A gateway's error page is shown as its text, not its markup.
QString readableBody(const QString &body)
{
    using RE = QRegularExpression;
    static const RE html(QStringLiteral(R"(^\s*(<!doctype\s+html|<html[\s>]|<head[\s>]|<body[\s>]))"),
                         RE::CaseInsensitiveOption);
    if (!html.match(body).hasMatch())
        return body;
    static const RE hidden(QStringLiteral(R"(<(script|style)\b[^>]*>.*?</\1\s*>)"),
                           RE::CaseInsensitiveOption | RE::DotMatchesEverythingOption);
    static const RE breaks(QStringLiteral(R"(<(br|hr|/?p|/div|/h[1-6]|/li|/tr|/title|/center)\b[^>]*>)"),
                           RE::CaseInsensitiveOption);
    static const RE tags(QStringLiteral("<[^>]*>"));
    QString text = body;
    text.remove(hidden);
    text.replace(breaks, QStringLiteral("\n"));
    text.remove(tags);
    for (const auto &[entity, character] : {std::pair{"&nbsp;", " "},
                                            {"&lt;", "<"},
                                            {"&gt;", ">"},
                                            {"&quot;", "\""},
                                            {"&#39;", "'"},
                                            {"&amp;", "&"}})
        text.replace(QLatin1String(entity), QLatin1String(character), Qt::CaseInsensitive);
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString simple = line.simplified();
        if (!simple.isEmpty() && (lines.isEmpty() || lines.constLast() != simple))
            lines.append(simple);
    }
    return lines.join(QLatin1Char('\n'));
}
} // namespace

ChatProvider::Outcome ChatProvider::handleFailure(const ProxyError &error)
{
    if (error.kind == ProxyError::Kind::UnsuccessfulRequest) {
        qCWarning(
            lcAi, "%s",
            qUtf8Printable(QStringLiteral("Received %1 with body: ").arg(error.statusCode) + error.body));
        QString text;
        if (error.statusCode == 429)
            text = tr("You're sending too many requests. Please wait and try again later.\n\nError: ");
        else if (error.statusCode >= 500 && error.statusCode <= 599)
            text = tr("Our servers are having issues right now. Check the status page or try "
                      "again shortly.\n\nError: ");
        else if (error.statusCode == 401)
            text = tr("Authentication failed. Please log in again or contact support.\n\nError: ");
        else
            text = tr("We couldn't process your request right now. Please try again later.\n\nError: ");
        setErrorMessage(text + readableBody(error.body));
        setFetchFailed(true);
        return Outcome::Failed;
    }
    qCWarning(lcAi, "%s", qUtf8Printable(QStringLiteral("Streaming error: ") + error.localizedDescription()));
    if (error.kind == ProxyError::Kind::Cancelled) {
        qCInfo(lcAi, "Request was cancelled by the user");
        return Outcome::Cancelled;
    }
    setErrorMessage(tr("Something went wrong while generating your content. Please try again.\n\nError: ") +
                    error.localizedDescription());
    setFetchFailed(true);
    return Outcome::Failed;
}
