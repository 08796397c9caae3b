#pragma once

#include "app/aiservicesettings.h"
#include "app/services.h"
#include "assistant/aimodel.h"
#include "assistant/aiserviceclient.h"
#include "assistant/answersources.h"
#include "assistant/conversationrequest.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <optional>

class QNetworkAccessManager;
class SecretStore;

class ChatProvider;

// The handle of one generation. The screen cancels it to stop an answer; the
// network request is aborted at once. Whether it runs is its provider's
// state: only the provider's current task can run.
class StreamTask : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Stream tasks are started by a ChatProvider")

    Q_PROPERTY(bool running READ isRunning NOTIFY finished)
    Q_PROPERTY(bool cancelled READ isCancelled NOTIFY finished)

public:
    bool isRunning() const;
    bool isCancelled() const;

    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void finished();

private:
    friend class ChatProvider;
    explicit StreamTask(ChatProvider *provider);

    ChatProvider *provider() const;

    QPointer<AnswerStream> m_stream;
};

// Sends one prompt to the catalogue's model and streams the answer into
// `response`, delta by delta. The service comes from the settings, read at
// the start of each generation: the Tomely service (through the proxy), the
// user's own OpenAI account, or a local model server. Failures become the
// user-facing `errorMessage` with `fetchFailed` raised; a cancellation is
// logged and never shown.
class ChatProvider : public QObject, public ServicesClient
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(QString response READ response WRITE setResponse NOTIFY responseChanged FINAL)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool fetchFailed READ fetchFailed WRITE setFetchFailed NOTIFY fetchFailedChanged)
    // The last failure lies with the connection or the chosen service (no
    // network, an unknown host, a refused key, nothing set up): the error
    // alert offers the AI service settings.
    Q_PROPERTY(bool offersServiceSettings READ offersServiceSettings NOTIFY errorMessageChanged)
    Q_PROPERTY(QString systemMessage READ systemMessage CONSTANT)
    Q_PROPERTY(StreamTask *streamTask READ streamTask NOTIFY streamTaskChanged)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY stateChanged)
    // The web pages the model cited for the answer being streamed, as
    // {url, title} maps, one per address; emptied whenever `response` is
    // set from outside (a stored answer has none).
    Q_PROPERTY(QVariantList sources READ sources NOTIFY sourcesChanged)

public:
    // The one state of the current generation; every "is it running" of the
    // screen derives from it. Idle before the first one.
    enum class State { Idle, Streaming, Finished, Failed, Cancelled };
    Q_ENUM(State)
    // How a generation ended.
    enum class Outcome { Completed, Cancelled, Failed };
    Q_ENUM(Outcome)
    // The outcome of an ended state (Completed for Idle and Streaming).
    static Outcome outcomeOf(State state);

    static const QString &systemInstruction();

    // Made by QML: the AI service settings and keyring come from the
    // engine's services (see classBegin).
    explicit ChatProvider(QObject *parent = nullptr);
    explicit ChatProvider(const Services &services, QObject *parent = nullptr);
    ~ChatProvider() override;

    QString response() const { return m_response; }
    void setResponse(const QString &response);
    QString errorMessage() const { return m_errorMessage; }
    bool fetchFailed() const { return m_fetchFailed; }
    void setFetchFailed(bool failed);
    bool offersServiceSettings() const { return m_offersServiceSettings; }
    QString systemMessage() const { return systemInstruction(); }
    StreamTask *streamTask() const { return m_task; }
    State state() const { return m_state; }
    bool isStreaming() const { return m_state == State::Streaming; }
    QVariantList sources() const;
    const QList<AnswerSource> &sourceList() const { return m_sources; }
    // The last completed answer stopped at the model's output limit.
    bool stoppedAtLengthLimit() const { return m_lengthLimit; }

    // Runs one generation: empties `response`, then appends each delta as it
    // arrives. `state` is Streaming until it ends (Finished, Failed or
    // Cancelled). A generation still running is cancelled first, so two
    // answers never mix. Unless answers come in English, one sentence after
    // the prompt asks for the answer language of the settings.
    Q_INVOKABLE void streamResponse(const QString &prompt);
    // A follow-up: as streamResponse(), the question sent after the messages
    // of its thread (the answer it is asked under last), bounded as
    // ConversationRequest::bounded() says.
    void streamFollowUp(const QList<ChatMessage> &thread, qsizetype keepFirst, const QString &question);

    // Cancels the running generation, if any.
    Q_INVOKABLE void cancel();

    // The model used instead of the catalogue's (other request styles).
    void setModel(const std::optional<AIModel> &model) { m_model = model; }
    // How long the stream may stay silent before it fails (60 s).
    void setWaitLimit(std::chrono::milliseconds limit) { m_limits.waitLimit = limit; }
    // How long and how much of an unsuccessful request's body is read (10 s, 1 MiB).
    void setErrorBodyLimits(std::chrono::milliseconds time, qint64 bytes)
    {
        m_limits.errorBodyTime = time;
        m_limits.errorBodyBytes = bytes;
    }

    // The request body of a model and a prompt, without the "stream" flag the
    // client adds.
    // Earlier messages of a conversation come before the prompt (Responses:
    // `input` becomes a list of messages); without them the body is the
    // one-shot request.
    static QJsonObject requestBody(const AIModel &model, const QString &prompt,
                                   const QList<ChatMessage> &earlier = {});
    static QJsonObject requestBody(const QString &modelID, const RequestStyle &style, const QString &prompt,
                                   const QList<ChatMessage> &earlier = {});
    // How a local model server is asked: Chat Completions with the system
    // message, up to 10000 tokens, no web search.
    static RequestStyle localServerStyle();

Q_SIGNALS:
    void responseChanged();
    void errorMessageChanged();
    void fetchFailedChanged();
    void streamTaskChanged();
    void stateChanged();
    void sourcesChanged();

private:
    friend class StreamTask;
    // The services this provider works with, looked up once.
    struct Uses
    {
        Uses() = default;
        explicit Uses(const Services *services);
        const AIServiceSettings *settings = nullptr;
        SecretStore *secrets = nullptr;
        QNetworkAccessManager *network = nullptr;
    };
    void useServices(const Services *services) override;
    void check() const;
    void start(const QString &prompt, const QList<ChatMessage> &earlier);
    void startWithKey(StreamTask *task, AIServiceSettings::Service service, AIServiceTarget target,
                      const RequestStyle &style, const QJsonObject &body);
    void startStream(StreamTask *task, const AIServiceClient &client, const RequestStyle &style,
                     const QJsonObject &body);
    void failSoon(StreamTask *task, const AIServiceError &error);
    void onStreamFinished(StreamTask *task, AnswerStream *stream);
    void finishTask(StreamTask *task, const std::optional<AIServiceError> &error);
    Outcome handleFailure(const AIServiceError &error);
    void setErrorMessage(const QString &message, bool offersSettings = false);

    void setSources(const QList<AnswerSource> &sources);

    Uses m_uses;
    QString m_response;
    QList<AnswerSource> m_sources;
    bool m_lengthLimit = false;
    QString m_errorMessage;
    bool m_fetchFailed = false;
    bool m_offersServiceSettings = false;
    // The service of the running generation; none for a model no service serves.
    std::optional<AIServiceSettings::Service> m_service;
    QPointer<StreamTask> m_task;
    State m_state = State::Idle;
    std::optional<AIModel> m_model;
    AnswerStream::Limits m_limits;
};
