#pragma once

#include "assistant/aidialects.h"
#include "assistant/aiserviceerror.h"
#include "assistant/sseparser.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <optional>

class QNetworkReply;

// One streamed answer of the AI service: reads the reply as it arrives,
// within its limits, and reports each text delta. Started by
// AIServiceClient; it ends exactly once with finished(), after which error()
// tells whether it completed. A stream is an answer only when its closing
// event arrived (Responses: response.completed, or response.incomplete at the
// length limit; Chat Completions: [DONE] or a choice with a finish_reason); a
// body that ends before that is a failure.
class AnswerStream : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        Limits() = default;
        template <class Rep, class Period>
        Limits(std::chrono::duration<Rep, Period> wait)
            : waitLimit(std::chrono::duration_cast<std::chrono::milliseconds>(wait))
        {
        }

        // How long the stream may bring no text (before its first text, too).
        std::chrono::milliseconds waitLimit{60'000};
        // An unsuccessful request's body: read for at most this long and
        // this much, then the failure is reported with what arrived.
        std::chrono::milliseconds errorBodyTime{10'000};
        qint64 errorBodyBytes = 1 << 20;
    };

    ~AnswerStream() override;

    // Aborts the request at once, even when the server is silent, and ends
    // the stream with a Cancelled error. Does nothing once it has ended.
    void cancel();

    bool isFinished() const { return m_finished; }
    // None after a stream that completed.
    const std::optional<AIServiceError> &error() const { return m_error; }
    Dialect dialect() const { return m_dialect; }
    // The closing event said the answer stopped at the output limit.
    bool stoppedAtLengthLimit() const { return m_lengthLimit; }

Q_SIGNALS:
    void textDelta(const QString &text);
    void sourcesFound(const QList<AnswerSource> &sources);
    void finished();

private:
    friend class AIServiceClient;
    AnswerStream(Dialect dialect, const Limits &limits, QObject *parent);
    void start(QNetworkReply *reply);
    void failLater(AIServiceError error);

    // Reads the status once it is known; true for a status outside 2xx.
    bool unsuccessful();
    void onReadyRead();
    void onReplyFinished();
    void finishUnsuccessful();
    bool handleEvent(const SseParser::Event &event);
    void finish(std::optional<AIServiceError> error);
    void releaseReply();

    Dialect m_dialect;
    Limits m_limits;
    QPointer<QNetworkReply> m_reply;
    QTimer m_silence;       // no text for the wait limit
    QTimer m_errorBodyTime; // reading an error body
    SseParser m_parser;
    QByteArray m_readBuffer;
    QByteArray m_errorBody; // the body of an unsuccessful request
    int m_status = 0;
    bool m_statusKnown = false;
    bool m_finished = false;
    bool m_completed = false; // the closing event arrived
    bool m_sawEvent = false;  // any event at all
    bool m_lengthLimit = false;
    bool m_loggedUnreadable = false;
    std::optional<AIServiceError> m_error;
    std::optional<AIServiceError> m_pendingError; // found while parsing, reported at the end of the read
    QElapsedTimer m_clock;
    qint64 m_bytes = 0;
    qint64 m_textLength = 0; // characters of answer text so far
    // For a service reached directly: names the service and its address when
    // the connection fails before any answer (the system's reason follows).
    QString m_unreachablePrefix;
};
