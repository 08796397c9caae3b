#pragma once

#include "app/aiservicesettings.h"
#include "assistant/sseparser.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

class Preferences;
class QNetworkAccessManager;
class QNetworkReply;

// How a proxy request ended when it did not complete.
struct ProxyError
{
    enum class Kind {
        Cancelled,           // the caller cancelled
        TimedOut,            // nothing arrived within the wait limit
        Transport,           // the connection failed or broke off
        UnsuccessfulRequest, // an HTTP status outside 2xx; statusCode and body are set
        ServerError,         // the stream carried an error or a failed response
        InvalidResponse,     // the stream could not be read (bad JSON, limits passed)
        Configuration,       // no usable service address
    };

    Kind kind = Kind::Transport;
    int statusCode = 0; // UnsuccessfulRequest only
    QString body;       // UnsuccessfulRequest only: the response body as text
    QString message;    // the human description of the failure

    QString localizedDescription() const { return message; }
};

// A web page the model cited for its answer.
struct AnswerSource
{
    QString url;
    QString title; // may be empty
    bool operator==(const AnswerSource &) const = default;
};

// The events of one streamed answer, decoded into text deltas. Started by
// ProxyClient; it reports each delta as it arrives and ends exactly once with
// finished(), after which error() tells whether it completed. A stream is an
// answer only when its closing event arrived (Responses: response.completed
// or response.incomplete; Chat Completions: [DONE] or a choice with a
// finish_reason); a body that ends before that is a failure.
class ProxyStream : public QObject
{
    Q_OBJECT

public:
    enum class Style { Responses, ChatCompletions };

    ~ProxyStream() override;

    // What one event of a stream means for the answer.
    struct Decoded
    {
        // Unreadable: not JSON, an unknown type, or without the expected
        // fields; such an event is skipped.
        enum class Kind { Nothing, Text, End, Failure, Unreadable };
        Kind kind = Kind::Nothing;
        QString text;                    // Text: the next piece of the answer
        std::optional<ProxyError> error; // Failure
        QString why;                     // Unreadable: what was wrong, for the log
        bool completes = false;          // End, or a Chat Completions choice with a finish_reason
        bool lengthLimit = false;        // the answer stopped at the model's output limit
        QList<AnswerSource> sources;     // url citations carried by the event
    };
    static Decoded decode(Style style, const SseParser::Event &event);

    // Aborts the request at once, even when the server is silent, and ends
    // the stream with a Cancelled error. Does nothing once it has ended.
    void cancel();

    bool isFinished() const { return m_finished; }
    // None after a stream that completed.
    const std::optional<ProxyError> &error() const { return m_error; }
    Style style() const { return m_style; }
    // The closing event said the answer stopped at the output limit.
    bool stoppedAtLengthLimit() const { return m_lengthLimit; }

Q_SIGNALS:
    void textDelta(const QString &text);
    void sourcesFound(const QList<AnswerSource> &sources);
    void finished();

private:
    friend class ProxyClient;
    ProxyStream(Style style, std::chrono::milliseconds waitLimit, const QStringList &secrets,
                QObject *parent);
    void start(QNetworkReply *reply);
    void failLater(ProxyError error);

    // Reads the status once it is known; true for a status outside 2xx.
    bool unsuccessful();
    void onReadyRead();
    void onReplyFinished();
    bool handleEvent(const SseParser::Event &event);
    void finish(std::optional<ProxyError> error);
    void releaseReply();
    QString redacted(QString text) const;

    Style m_style;
    std::chrono::milliseconds m_waitLimit;
    QStringList m_secrets;
    QPointer<QNetworkReply> m_reply;
    QTimer m_silence;
    SseParser m_parser;
    QByteArray m_readBuffer;
    QByteArray m_errorBody; // the body of an unsuccessful request
    int m_status = 0;
    bool m_statusKnown = false;
    bool m_finished = false;
    bool m_completed = false; // the closing event arrived
    bool m_lengthLimit = false;
    bool m_loggedUnreadable = false;
    std::optional<ProxyError> m_error;
    std::optional<ProxyError> m_pendingError; // found while parsing, reported at the end of the read
    QElapsedTimer m_clock;
    qint64 m_bytes = 0;
    qint64 m_textLength = 0; // characters of answer text so far
    // For a service reached directly: names the service and its address when
    // the connection fails before any answer (the system's reason follows).
    QString m_unreachablePrefix;
};

// A client of the key-protecting proxy service that forwards requests to the
// model API. Each request carries the partial key and the installation's client
// identifier in headers; neither is ever written to the log.
//
// The same client also reaches an OpenAI-compatible API directly (the user's
// own OpenAI account or a local model server): then a request carries only
// the user's key, as "Authorization: Bearer", which is likewise never logged
// nor shown, and it is not redirected anywhere else.
class ProxyClient
{
public:
    static constexpr const char *PartialKeyHeader = "X-Tomely-Partial-Key";
    static constexpr const char *ClientIdentifierHeader = "X-Tomely-Client-Identifier";

    // The "proxyPartialKey" setting (the app's built-in key by default).
    static QString defaultPartialKey(const Preferences &preferences);
    // The "proxyURL" setting, overridden by TOMELY_PROXY_URL.
    static QUrl defaultServiceAddress(const AIServiceSettings &settings);

    ProxyClient(const QString &partialKey, const QUrl &serviceAddress);
    // A client of an API reached directly: requests go to <apiBase>/responses
    // and <apiBase>/chat/completions.
    explicit ProxyClient(const AIServiceTarget &target);

    QUrl serviceAddress() const { return m_address; }
    void setNetworkManager(QNetworkAccessManager *manager) { m_manager = manager; }
    // Where this installation's identifier is kept (see ProxyConfiguration).
    void setPreferences(Preferences *preferences) { m_preferences = preferences; }

    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // POST <address>/v1/responses (directly: <apiBase>/responses) with the
    // body plus "stream": true.
    ProxyStream *streamResponses(const QJsonObject &body, std::chrono::milliseconds waitLimit,
                                 const Headers &extraHeaders = {}, QObject *parent = nullptr);
    // POST <address>/v1/chat/completions (directly: <apiBase>/chat/completions)
    // with the body plus "stream": true.
    ProxyStream *streamChatCompletions(const QJsonObject &body, std::chrono::milliseconds waitLimit,
                                       const Headers &extraHeaders = {}, QObject *parent = nullptr);

    // The address a path is sent to, or the reason there is none.
    std::optional<QUrl> endpoint(const QString &path, QString *whyNot = nullptr) const;

private:
    ProxyStream *post(ProxyStream::Style style, const QString &path, QJsonObject body,
                      std::chrono::milliseconds waitLimit, const Headers &extraHeaders, QObject *parent);

    QString m_partialKey;
    QUrl m_address;
    std::optional<AIServiceTarget> m_direct;
    QNetworkAccessManager *m_manager = nullptr;
    Preferences *m_preferences = nullptr;
};
