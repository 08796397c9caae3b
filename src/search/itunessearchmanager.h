#pragma once

#include "search/isresult.h"
#include "search/tmerror.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <optional>
#include <variant>

class Preferences;
class QNetworkAccessManager;
class QNetworkReply;

// One catalogue search under way. It emits finished() exactly once, with
// either the kept results or an error; a cancelled search finishes with an
// error of kind Cancelled. Deleting an unfinished task aborts its request
// without a signal.
class iTunesSearchTask : public QObject
{
    Q_OBJECT

public:
    ~iTunesSearchTask() override;

    QUrl url() const { return m_url; }
    bool isFinished() const { return m_finished; }
    // Valid after finished(): the error, or nothing on success.
    const std::optional<TMError> &error() const { return m_error; }
    // Valid after a successful finish.
    const iTunesSearchResponse &response() const { return m_response; }

    // Aborts the request. Does nothing once the task has finished.
    void cancel();

Q_SIGNALS:
    void finished();

private:
    friend class iTunesSearchManager;
    enum class Abort { None, Cancelled, TooLarge, Deadline };

    explicit iTunesSearchTask(QObject *parent);
    void start(const QUrl &url, QNetworkAccessManager *network, int timeoutMs, int deadlineMs);
    void failLater(const TMError &error);
    void readAvailable();
    void checkDeclaredLength();
    void onReplyFinished();
    void finish(std::optional<TMError> error);
    void abortReply(Abort reason);

    QUrl m_url;
    int m_deadlineMs = 0;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_body;
    Abort m_abort = Abort::None;
    bool m_finished = false;
    std::optional<TMError> m_error;
    iTunesSearchResponse m_response;
};

// The client of the ebook catalogue. It keeps nothing between searches (only
// its time-out settings); the app makes one and every search goes through it.
class iTunesSearchManager
{
public:
    // Searches through `network`; the endpoint setting is in `preferences`.
    iTunesSearchManager(QNetworkAccessManager *network, const Preferences *preferences);

    static constexpr int DefaultTimeoutMs = 10'000;
    // The results a search of the search screen or the command line asks for.
    static constexpr int ResultLimit = 25;
    // Answers larger than this are not read to the end.
    static constexpr qint64 MaxBodyBytes = qint64(10) * 1024 * 1024;

    // How long a request may go without receiving anything. Tests shorten it.
    int timeoutMs() const { return m_timeoutMs; }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }
    // How long a request may take in all, however steadily data trickles in.
    static constexpr int DefaultDeadlineMs = 30'000;
    int deadlineMs() const { return m_deadlineMs; }
    void setDeadlineMs(int ms) { m_deadlineMs = ms; }

    // The catalogue's search endpoint: the "catalogueURL" setting,
    // TOMELY_CATALOGUE_URL overriding it.
    QString endpoint() const;
    static QString defaultEndpoint();

    // The term as it goes into the address: lower-cased, trimmed and
    // percent-encoded as one query value (so "&", "=", "+", "#" and "?" stay
    // part of the term).
    static QByteArray normalizedTerm(const QString &term);
    // The request address, or the "Invalid URL" error.
    std::variant<QUrl, TMError> searchURL(const QString &term, int limit) const;

    // Starts a search; the task belongs to `parent` (or to the caller when
    // null). Only results of kind "ebook" that have a title are kept, and
    // `resultCount` is their number.
    iTunesSearchTask *search(const QString &term, int limit, QObject *parent = nullptr);

    // The kept part of a decoded answer.
    static iTunesSearchResponse keepEbooks(iTunesSearchResponse response);

    // What a finished request amounts to: the body decoded and filtered, or
    // an error that tells why not. `status` is 0 when no status is known.
    static std::variant<iTunesSearchResponse, TMError> interpretAnswer(int status, const QByteArray &body);

private:
    QNetworkAccessManager *m_network;
    const Preferences *m_preferences;
    int m_timeoutMs = DefaultTimeoutMs;
    int m_deadlineMs = DefaultDeadlineMs;
};
