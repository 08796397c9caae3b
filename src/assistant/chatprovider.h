#pragma once

#include "app/aiservicesettings.h"
#include "app/services.h"
#include "assistant/aimodel.h"
#include "assistant/proxyclient.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class SecretStore;

// One running generation. The screen cancels it to stop an answer; the
// network request is aborted at once.
class StreamTask : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Stream tasks are started by a ChatProvider")

    Q_PROPERTY(bool running READ isRunning NOTIFY finished)
    Q_PROPERTY(bool cancelled READ isCancelled NOTIFY finished)

public:
    bool isRunning() const { return !m_finished; }
    bool isCancelled() const { return m_cancelled; }

    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void finished();

private:
    friend class ChatProvider;
    explicit StreamTask(QObject *parent);

    QPointer<ProxyStream> m_stream;
    std::function<void(int)> m_done;
    bool m_finished = false;
    bool m_cancelled = false;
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
    Q_PROPERTY(QString systemMessage READ systemMessage CONSTANT)
    Q_PROPERTY(StreamTask *streamTask READ streamTask NOTIFY streamTaskChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY isStreamingChanged)
    // The web pages the model cited for the answer being streamed, as
    // {url, title} maps, one per address; emptied whenever `response` is
    // set from outside (a stored answer has none).
    Q_PROPERTY(QVariantList sources READ sources NOTIFY sourcesChanged)

public:
    // How a generation ended.
    enum class Outcome { Completed, Cancelled, Failed };
    Q_ENUM(Outcome)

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
    QString systemMessage() const { return systemInstruction(); }
    StreamTask *streamTask() const { return m_task; }
    bool isStreaming() const { return m_task && m_task->isRunning(); }
    QVariantList sources() const;
    const QList<AnswerSource> &sourceList() const { return m_sources; }
    // The last completed answer stopped at the model's output limit.
    bool stoppedAtLengthLimit() const { return m_lengthLimit; }

    // Runs one generation: empties `response`, then appends each delta as it
    // arrives. Ends with streamFinished(); `done`, when given, is called with
    // the outcome just before. A generation still running is cancelled first,
    // so two answers never mix.
    Q_INVOKABLE void streamResponse(const QString &prompt);
    void streamResponse(const QString &prompt, std::function<void(Outcome)> done);

    // Cancels the running generation, if any.
    Q_INVOKABLE void cancel();

    // The model used instead of the catalogue's (other request styles).
    void setModel(const std::optional<AIModel> &model) { m_model = model; }
    // How long the stream may stay silent before it fails (60 s).
    void setWaitLimit(std::chrono::milliseconds limit) { m_waitLimit = limit; }

    // The request body of a model and a prompt, without the "stream" flag the
    // client adds.
    static QJsonObject requestBody(const AIModel &model, const QString &prompt);
    static QJsonObject requestBody(const QString &modelID, const RequestStyle &style, const QString &prompt);
    // How a local model server is asked: Chat Completions with the system
    // message, up to 10000 tokens, no web search.
    static RequestStyle localServerStyle();

Q_SIGNALS:
    void responseChanged();
    void errorMessageChanged();
    void fetchFailedChanged();
    void streamTaskChanged();
    void isStreamingChanged();
    void sourcesChanged();
    void streamFinished(ChatProvider::Outcome outcome);

private:
    friend class StreamTask;
    void useServices(const Services *services) override;
    void startWithKey(StreamTask *task, AIServiceSettings::Service service, AIServiceTarget target,
                      const RequestStyle &style, const QJsonObject &body);
    void startStream(StreamTask *task, const ProxyClient &client, const RequestStyle &style,
                     const QJsonObject &body);
    void failSoon(StreamTask *task, const ProxyError &error);
    void onStreamFinished(StreamTask *task, ProxyStream *stream);
    void finishTask(StreamTask *task, const std::optional<ProxyError> &error);
    Outcome handleFailure(const ProxyError &error);
    void setErrorMessage(const QString &message);

    void setSources(const QList<AnswerSource> &sources);

    const AIServiceSettings *m_settings = nullptr;
    SecretStore *m_secrets = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    QString m_response;
    QList<AnswerSource> m_sources;
    bool m_lengthLimit = false;
    QString m_errorMessage;
    bool m_fetchFailed = false;
    QPointer<StreamTask> m_task;
    std::optional<AIModel> m_model;
    std::chrono::milliseconds m_waitLimit{60'000};
};
