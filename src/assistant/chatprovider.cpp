/*
 * Runs one AI generation at a time and publishes its text, sources, state and errors.
 * streamResponse() and streamFollowUp() both lead to start(), which cancels the running task,
 * makes a new one, picks the service and builds the request, reading a key first where the service
 * may need one. The stream's pieces are appended to the response as they arrive. Endings,
 * including early failures and cancellation before a request exists, meet in finishTask(), which
 * accepts only the current task while the state is Streaming. That check keeps late callbacks of
 * older tasks from ending a newer generation.
 */
#include "assistant/chatprovider.h"

#include "app/log.h"
#include "app/secretstore.h"
#include "app/services.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>

// The provider is also the QObject parent. That gives it ownership of the task, and provider()
// relies on it.
StreamTask::StreamTask(ChatProvider *provider)
    : QObject(provider)
{
}

// The cast holds only while the task keeps the parent given to its constructor, so a task must not
// be moved to another parent.
ChatProvider *StreamTask::provider() const
{
    return static_cast<ChatProvider *>(parent());
}

// The state belongs to the provider and describes its current task only. Without the comparison
// with m_task, a replaced task would seem to run again as soon as its successor streams.
bool StreamTask::isRunning() const
{
    return provider()->m_task == this && provider()->isStreaming();
}

// Answers for the current task only: once another generation has replaced a cancelled task, this
// is false for it.
bool StreamTask::isCancelled() const
{
    return provider()->m_task == this && provider()->state() == ChatProvider::State::Cancelled;
}

// Does nothing for a task that has ended or been replaced, so it can be called repeatedly.
void StreamTask::cancel()
{
    if (!isRunning())
        return;
    // With a request under way the stream is told to stop, and the task's ending is left to the
    // stream's finished signal.
    if (m_stream)
        m_stream->cancel();
    else
        // Still waiting for the keyring: there is no request to abort yet.
        provider()->finishTask(
            this, AIServiceError{AIServiceError::Kind::Cancelled, 0, {}, QStringLiteral("cancelled")});
}

// Meant for a state in which a generation has ended. Idle and Streaming also give Completed, so a
// caller has to rule them out first.
ChatProvider::Outcome ChatProvider::outcomeOf(State state)
{
    switch (state) {
    case State::Failed:
        return Outcome::Failed;
    case State::Cancelled:
        return Outcome::Cancelled;
    case State::Idle:
    case State::Streaming:
    case State::Finished:
        break;
    }
    return Outcome::Completed;
}

// Decoded as UTF-8 because the text contains a long dash and a curly apostrophe. It is built once
// and shared by all requests.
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

// Has no services yet; useServices() has to supply them before a generation with an OpenAI model
// starts, as start() ends the program otherwise.
ChatProvider::ChatProvider(QObject *parent)
    : QObject(parent)
{
}

ChatProvider::ChatProvider(const Services &services, QObject *parent)
    : QObject(parent)
    , m_uses(&services)
{
    check();
}

ChatProvider::Uses::Uses(const Services *services)
    : settings(Services::lookup<AIServiceSettings>(services))
    , secrets(Services::lookup<SecretStore>(services))
    , network(Services::lookup<QNetworkAccessManager>(services))
{
}

// Replaces the whole set of looked-up services. A generation already streaming keeps the client it
// was started with.
void ChatProvider::useServices(const Services *services)
{
    m_uses = Uses(services);
    check();
}

// Only logs, so a provider without these services can still be created; start() is where their
// absence becomes fatal.
void ChatProvider::check() const
{
    // Without a keyring only the Tomely service can be asked.
    if (!m_uses.settings || !m_uses.network)
        qCritical("The chat provider has no AI service settings or network manager.");
}

// The stream dies with its task, a child of this object, and its request is
// aborted; nobody is called back into an object that is going away.
ChatProvider::~ChatProvider() = default;

// The sources are cleared even when the text is unchanged, because the same words may now come
// from storage. Streamed pieces must not come through here, or each one would wipe the citations
// gathered so far.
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

// Converts each source to a map so that QML can read it by the keys "url" and "title".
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

// Signals only a change, so a second failure in a row is announced only if the flag was set back
// to false in between.
void ChatProvider::setFetchFailed(bool failed)
{
    if (m_fetchFailed == failed)
        return;
    m_fetchFailed = failed;
    Q_EMIT fetchFailedChanged();
}

// The text and the settings offer share one signal and are both stored before it is emitted, so a
// listener never sees a new message with the old offer.
void ChatProvider::setErrorMessage(const QString &message, bool offersSettings)
{
    if (m_errorMessage == message && m_offersServiceSettings == offersSettings)
        return;
    m_errorMessage = message;
    m_offersServiceSettings = offersSettings;
    Q_EMIT errorMessageChanged();
}

// Takes the request style from the model's type. The local server uses the other overload, because
// its model is just a name from the settings.
QJsonObject ChatProvider::requestBody(const AIModel &model, const QString &prompt,
                                      const QList<ChatMessage> &earlier)
{
    return requestBody(model.modelID, RequestStyle::forType(model.type), prompt, earlier);
}

namespace {
QJsonObject message(const QString &role, const QString &content)
{
    return QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("content"), content}};
}
// Whatever is not the user's is sent as the assistant's, so a new role in ChatMessage would need
// its own case here.
QString roleOf(const ChatMessage &m)
{
    return m.role == ChatMessage::Role::User ? QStringLiteral("user") : QStringLiteral("assistant");
}
} // namespace

// Builds the JSON for either of the two request forms. They differ in where the conversation, the
// system instruction and the token limit go, and the earlier turns must be in order, oldest first,
// since they are copied as they come.
QJsonObject ChatProvider::requestBody(const QString &modelID, const RequestStyle &style,
                                      const QString &prompt, const QList<ChatMessage> &earlier)
{
    QJsonObject body;
    body.insert(QStringLiteral("model"), modelID);
    if (style.api == RequestStyle::Api::Responses) {
        // A first question goes as a plain string. With earlier turns the input becomes an array
        // of role and content messages, and the new prompt is its last element: two earlier turns
        // give three elements.
        if (earlier.isEmpty()) {
            body.insert(QStringLiteral("input"), prompt);
        } else {
            QJsonArray input;
            for (const ChatMessage &m : earlier)
                input.append(message(roleOf(m), m.text));
            input.append(message(QStringLiteral("user"), prompt));
            body.insert(QStringLiteral("input"), input);
        }
        // In this form the instruction has its own field and is not a message, so it is sent for
        // first questions and follow-ups alike.
        body.insert(QStringLiteral("instructions"), systemInstruction());
        if (style.webSearch) {
            body.insert(
                QStringLiteral("tools"),
                QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("web_search")},
                                       {QStringLiteral("search_context_size"), QStringLiteral("medium")}}});
        }
    } else {
        QJsonArray messages;
        // Where the style does not allow a system message, the instruction is left out and the
        // conversation starts with the first turn.
        if (style.systemMessage) {
            messages.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                        {QStringLiteral("content"), systemInstruction()}});
        }
        for (const ChatMessage &m : earlier)
            messages.append(message(roleOf(m), m.text));
        // The new prompt comes after the earlier turns, as the model answers the last user
        // message.
        messages.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                    {QStringLiteral("content"), prompt}});
        body.insert(QStringLiteral("messages"), messages);
    }
    // The field's name comes from the style as well as its value. The local server's style, for
    // instance, yields "max_completion_tokens": 10000.
    body.insert(style.tokenLimitField, style.tokenLimit);
    return body;
}

void ChatProvider::streamResponse(const QString &tablePrompt)
{
    // The answer language is read here too, and asked for after the prompt.
    start(tablePrompt + (m_uses.settings ? m_uses.settings->promptLanguageSuffix() : QString()), {});
}

// The language suffix is joined to the question first, so that bounded() receives the same prompt
// that is sent. The earlier turns come from the conversation list and not from the response, which
// start() empties.
void ChatProvider::streamFollowUp(const QList<ChatMessage> &thread, qsizetype keepFirst,
                                  const QString &question)
{
    const QString prompt = question + (m_uses.settings ? m_uses.settings->promptLanguageSuffix() : QString());
    start(prompt, ConversationRequest::bounded(thread, prompt, keepFirst));
}

// Prepares the shared state before any request is made, since both finishTask() and isRunning()
// depend on it. Every path from here either starts a stream, waits for the key or schedules a
// failure, so the new task always has a way to end.
void ChatProvider::start(const QString &prompt, const QList<ChatMessage> &earlier)
{
    // The old task has to be cancelled while m_task still points to it. After the switch it would
    // no longer count as running, and its request would go on.
    if (m_task && m_task->isRunning())
        m_task->cancel();

    // Emptied only after the old generation was cancelled, so the text that one produced is still
    // there for whoever handles its end.
    setResponse(QString());
    m_lengthLimit = false;
    auto *task = new StreamTask(this);
    // Deleted later and not at once, because this call may come from a handler of the old task's
    // own signal.
    if (m_task)
        m_task->deleteLater();
    // The task and the state are both set before the signals go out, so a listener already finds
    // the new task running.
    m_task = task;
    m_state = State::Streaming;
    Q_EMIT streamTaskChanged();
    Q_EMIT stateChanged();

    const AIModel model = m_model.value_or(AIModel::defaultModel());
    // Forgets the service of the previous generation. Otherwise a failure of a model without a
    // service here would be explained in the words for the last service used.
    m_service.reset();
    // Only OpenAI models have a service here; any other provider gets a client
    // without key or address, whose requests fail at once.
    if (model.provider != AIModelProvider::OpenAI) {
        // Uses the ordinary stream even though it cannot succeed, so the failure is reported in
        // the same way as that of a real request.
        startStream(task, AIServiceClient(QString(), QUrl()), RequestStyle::forType(model.type),
                    requestBody(model, prompt, earlier));
        return;
    }

    // The service is read here, once: a change in the settings applies from
    // the next generation on.
    const AIServiceSettings *settings = m_uses.settings;
    // Going on would dereference a null pointer, so a missing service ends the program here with a
    // clear message.
    if (!settings || !m_uses.network)
        qFatal("A chat provider was used without its AI service settings or network manager.");
    // Without a keyring only the Tomely service can be asked.
    const AIServiceSettings::Service service =
        m_uses.secrets ? settings->service() : AIServiceSettings::Service::TomelyService;
    // Kept for handleFailure(), whose wording depends on the service that was asked, even if the
    // settings have changed since.
    m_service = service;
    switch (service) {
    case AIServiceSettings::Service::TomelyService:
        // Takes its partial key from the preferences and not from the keyring, so the stream
        // starts within this call.
        startStream(task,
                    AIServiceClient(AIServiceClient::defaultPartialKey(*settings->preferences()),
                                    AIServiceClient::defaultServiceAddress(*settings)),
                    RequestStyle::forType(model.type), requestBody(model, prompt, earlier));
        return;
    case AIServiceSettings::Service::OpenAI:
        // The body is built now, before the key is read, so the request keeps the model and prompt
        // of this moment however long the keyring takes.
        startWithKey(task, service, settings->target(service), RequestStyle::forType(model.type),
                     requestBody(model, prompt, earlier));
        return;
    case AIServiceSettings::Service::LocalServer: {
        const QString modelID = settings->localServerModel();
        // Without a model name there is no request to build, so the generation fails before the
        // keyring is asked.
        if (modelID.isEmpty()) {
            failSoon(task, AIServiceError{AIServiceError::Kind::Configuration,
                                          0,
                                          {},
                                          tr("No model of the local model server is chosen. Choose one in "
                                             "Settings under AI Service.")});
            return;
        }
        // The style does not depend on the model selected in the app, because the server's model
        // is chosen separately in its settings.
        const RequestStyle style = localServerStyle();
        startWithKey(task, service, settings->target(service), style,
                     requestBody(modelID, style, prompt, earlier));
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

// Completes the target with its key and then starts the stream. The target is taken by value and
// the callback is mutable because the key is filled in only when the keyring has answered.
void ChatProvider::startWithKey(StreamTask *task, AIServiceSettings::Service service, AIServiceTarget target,
                                const RequestStyle &style, const QJsonObject &body)
{
    // The task may be deleted while the keyring is being read. As the provider owns its tasks, a
    // null guard also covers a provider that has gone, so the callback tests it before touching
    // any member.
    QPointer<StreamTask> guard(task);
    m_uses.secrets->read(AIServiceSettings::keyName(service), [this, guard, service, target, style, body](
                                                                  const SecretStore::Result &result) mutable {
        // The task (a child of this provider) was cancelled or replaced meanwhile.
        if (!guard || !guard->isRunning())
            return;
        // Failed means that the keyring could not be read, which is different from a read that
        // found no key; that case goes on to the checks below.
        if (result.status == SecretStore::Status::Failed) {
            // A local server mostly wants no key: without a keyring it is
            // still asked, keyless.
            if (service != AIServiceSettings::Service::LocalServer) {
                finishTask(guard,
                           AIServiceError{AIServiceError::Kind::Configuration, 0, {}, result.errorText});
                return;
            }
            qCWarning(lcAi, "%s", qUtf8Printable(result.errorText));
        }
        // Any status but Ok leaves the key empty, so the next check covers a missing key and an
        // empty stored one alike.
        target.apiKey = result.status == SecretStore::Status::Ok ? result.value : QString();
        // OpenAI cannot be asked without a key, so the generation ends here with advice and sends
        // nothing. A local server passes this check and is asked without one.
        if (service == AIServiceSettings::Service::OpenAI && target.apiKey.isEmpty()) {
            finishTask(guard, AIServiceError{AIServiceError::Kind::Configuration,
                                             0,
                                             {},
                                             tr("No OpenAI key is stored. Enter your key in Settings under "
                                                "AI Service.")});
            return;
        }
        startStream(guard, AIServiceClient(target), style, body);
    });
}

// Sends the body and connects the stream's three signals: text, sources and end. The task must
// already be the current one, or its ending would be ignored.
void ChatProvider::startStream(StreamTask *task, const AIServiceClient &client, const RequestStyle &style,
                               const QJsonObject &body)
{
    // The client arrives as a const reference, so the network manager and preferences are set on a
    // local copy.
    AIServiceClient sender = client;
    sender.setNetworkManager(m_uses.network);
    sender.setPreferences(m_uses.settings ? m_uses.settings->preferences() : nullptr);
    // The style that built the body also chooses the call, so the two must belong together: an
    // "input" body suits only the first call and a "messages" body only the second.
    AnswerStream *stream = style.api == RequestStyle::Api::Responses
                               ? sender.streamResponses(body, m_limits, {}, task)
                               : sender.streamChatCompletions(body, m_limits, {}, task);
    // From here on StreamTask::cancel() stops the request itself instead of just ending the task.
    task->m_stream = stream;
    // Appends to the member directly, since setResponse() would drop the sources. The signal
    // carries no text, so listeners read the whole response again.
    connect(stream, &AnswerStream::textDelta, this, [this](const QString &delta) {
        m_response.append(delta);
        Q_EMIT responseChanged();
    });
    connect(stream, &AnswerStream::sourcesFound, this, [this](const QList<AnswerSource> &found) {
        // Merged into a copy, so that setSources() can compare it with the current list and stay
        // silent when nothing new was found.
        QList<AnswerSource> merged = m_sources;
        AnswerSources::merge(merged, found);
        setSources(merged);
    });
    connect(stream, &AnswerStream::finished, this, [this, task, stream] { onStreamFinished(task, stream); });
}

// Lets the caller return and connect to the task before it ends. The task is the timer's context,
// so the call is dropped if the task is deleted first, and finishTask() ignores it if the task was
// cancelled meanwhile.
void ChatProvider::failSoon(StreamTask *task, const AIServiceError &error)
{
    QTimer::singleShot(0, task, [this, task, error] { finishTask(task, error); });
}

void ChatProvider::cancel()
{
    if (m_task)
        m_task->cancel();
}

// Decides whether the end of a stream counts as a success, then hands the result to finishTask().
void ChatProvider::onStreamFinished(StreamTask *task, AnswerStream *stream)
{
    std::optional<AIServiceError> error = stream->error();
    // Deletion waits for the event loop, which is needed because the stream is still emitting its
    // signal and is read once more below.
    stream->deleteLater();
    if (task != m_task)
        return; // a replaced generation has already ended
    // A completed answer without text would replace a stored one with nothing.
    if (!error && m_response.trimmed().isEmpty())
        error = AIServiceError{AIServiceError::Kind::InvalidResponse,
                               0,
                               {},
                               QStringLiteral("The AI service sent an empty answer.")};
    // Recorded only for a completed answer and before the task is finished, so a listener that
    // reacts to the end already sees the right value.
    if (!error)
        m_lengthLimit = stream->stoppedAtLengthLimit();
    finishTask(task, error);
}

// The state check makes the first ending win: a cancellation followed by a late stream error
// leaves the generation cancelled and shows no error text.
void ChatProvider::finishTask(StreamTask *task, const std::optional<AIServiceError> &error)
{
    // Only the current generation ends here, and only once.
    if (task != m_task || m_state != State::Streaming)
        return;
    // Failure details are published before the state changes, so whoever handles the end can
    // already read the error message.
    const Outcome outcome = error ? handleFailure(*error) : Outcome::Completed;
    m_state = outcome == Outcome::Completed ? State::Finished
              : outcome == Outcome::Failed  ? State::Failed
                                            : State::Cancelled;
    // The state has its final value before either signal, and the task's listeners are told before
    // those of the provider.
    Q_EMIT task->finished();
    Q_EMIT stateChanged();
}

namespace {
// A gateway's error page is shown as its text, not its markup.
QString readableBody(const QString &body)
{
    using RE = QRegularExpression;
    // Matches only at the start of the body, after optional white space. A JSON error that merely
    // contains a tag further on is shown unchanged.
    static const RE html(QStringLiteral(R"(^\s*(<!doctype\s+html|<html[\s>]|<head[\s>]|<body[\s>]))"),
                         RE::CaseInsensitiveOption);
    if (!html.match(body).hasMatch())
        return body;
    // The back-reference ties the closing tag to the one that was opened, and the dot also matches
    // line ends, so a script or style block of several lines goes as a whole.
    static const RE hidden(QStringLiteral(R"(<(script|style)\b[^>]*>.*?</\1\s*>)"),
                           RE::CaseInsensitiveOption | RE::DotMatchesEverythingOption);
    // These tags mark the ends of blocks. Turning them into line breaks keeps a heading from
    // running into the paragraph after it.
    static const RE breaks(QStringLiteral(R"(<(br|hr|/?p|/div|/h[1-6]|/li|/tr|/title|/center)\b[^>]*>)"),
                           RE::CaseInsensitiveOption);
    static const RE tags(QStringLiteral("<[^>]*>"));
    QString text = body;
    // Hidden blocks go first, contents included: removing just their tags would leave script code
    // in the message. The general tag pattern comes last, or it would take the block tags before
    // they became line breaks.
    text.remove(hidden);
    text.replace(breaks, QStringLiteral("\n"));
    text.remove(tags);
    // The ampersand comes last so that text is decoded once only: "&amp;lt;" becomes "&lt;" and
    // not "<".
    for (const auto &[entity, character] : {std::pair{"&nbsp;", " "},
                                            {"&lt;", "<"},
                                            {"&gt;", ">"},
                                            {"&quot;", "\""},
                                            {"&#39;", "'"},
                                            {"&amp;", "&"}})
        text.replace(QLatin1String(entity), QLatin1String(character), Qt::CaseInsensitive);
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // Collapses inner white space, then drops empty lines and a line equal to the one before.
        // A page with "502 Bad Gateway" as both title and first heading thus shows it once.
        const QString simple = line.simplified();
        if (!simple.isEmpty() && (lines.isEmpty() || lines.constLast() != simple))
            lines.append(simple);
    }
    return lines.join(QLatin1Char('\n'));
}
} // namespace

// Turns an error into an outcome and, unless it was a cancellation, into a message for the user.
// The checks run from the specific to the general, and the last one takes whatever is left.
ChatProvider::Outcome ChatProvider::handleFailure(const AIServiceError &error)
{
    using Service = AIServiceSettings::Service;
    // False for the Tomely service and also when no service was chosen, since an empty optional
    // equals neither value.
    const bool ownService = m_service == Service::OpenAI || m_service == Service::LocalServer;
    if (error.kind == AIServiceError::Kind::UnsuccessfulRequest) {
        qCWarning(
            lcAi, "%s",
            qUtf8Printable(QStringLiteral("Received %1 with body: ").arg(error.statusCode) + error.body));
        QString text;
        // A refused key of the user's own: there is no account of ours to
        // log in to, the key is the thing to check.
        const bool ownKeyRefused = error.statusCode == 401 && ownService;
        // The status decides the text. A 401 is worded by service: OpenAI and the local server
        // point to the stored key, while the Tomely service points to the login. Codes without a
        // case of their own, such as 404, get the general text.
        if (error.statusCode == 429)
            text = tr("You're sending too many requests. Please wait and try again later.\n\nError: ");
        else if (error.statusCode >= 500 && error.statusCode <= 599)
            text = tr("Our servers are having issues right now. Check the status page or try "
                      "again shortly.\n\nError: ");
        else if (ownKeyRefused && m_service == Service::OpenAI)
            text =
                tr("OpenAI refused your key. Check the key in Settings under AI Service, or choose another "
                   "AI service.\n\nError: ");
        else if (ownKeyRefused)
            text = tr("The local model server refused the key. Check the key in Settings under AI "
                      "Service.\n\nError: ");
        else if (error.statusCode == 401)
            text = tr("Authentication failed. Please log in again or contact support.\n\nError: ");
        else
            text = tr("We couldn't process your request right now. Please try again later.\n\nError: ");
        // Settings are offered only for a refused key of the user's own, as a change there does
        // not help against a 429 or a 503.
        setErrorMessage(text + readableBody(error.body), ownKeyRefused);
        setFetchFailed(true);
        return Outcome::Failed;
    }
    qCWarning(lcAi, "%s", qUtf8Printable(QStringLiteral("Streaming error: ") + error.localizedDescription()));
    // Returns before any message or flag is set, so stopping a generation does not appear as an
    // error.
    if (error.kind == AIServiceError::Kind::Cancelled) {
        qCInfo(lcAi, "Request was cancelled by the user");
        return Outcome::Cancelled;
    }
    if (error.kind == AIServiceError::Kind::StoppedByService) {
        setErrorMessage(tr("The AI service stopped this answer before it finished."));
        setFetchFailed(true);
        return Outcome::Failed;
    }
    // Only a transport error marked unreachable gets this advice; other transport errors fall
    // through to the general message.
    if (error.kind == AIServiceError::Kind::Transport && error.unreachable) {
        // No answer at all: the network, or the address of the chosen service.
        const QString text =
            ownService ? tr("Tomely couldn't reach the chosen AI service. Check that it is running and its "
                            "address in Settings under AI Service, or choose another one.\n\nError: ")
                       : tr("Tomely couldn't reach the AI service. Check your internet connection, or choose "
                            "another AI service in Settings.\n\nError: ");
        // Settings are offered for every service here, because choosing another one is a way out
        // in both texts.
        setErrorMessage(text + error.localizedDescription(), true);
        setFetchFailed(true);
        return Outcome::Failed;
    }
    // Configuration errors, such as a missing key or model, also offer the settings. An empty
    // answer is an InvalidResponse, so it gets the same introduction without that offer.
    setErrorMessage(tr("Something went wrong while generating your content. Please try again.\n\nError: ") +
                        error.localizedDescription(),
                    error.kind == AIServiceError::Kind::Configuration);
    setFetchFailed(true);
    return Outcome::Failed;
}
