#pragma once

#include "store/syncevent.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <optional>

class QNetworkReply;

// Where and as whom the library syncs.
struct CouchConfig
{
    QUrl serverUrl;   // the server's address, up to (not including) the database
    QString database; // the database name
    QString userName;
    QString password;

    // Splits an address as the user enters it: its last path segment names
    // the database ("https://host/couch/books" is database "books" on
    // "https://host/couch/"); an address without a path uses "tomely".
    static CouchConfig fromAddress(const QString &address);
    bool isValid() const;
};

// Talks to one database of a CouchDB-compatible server: JSON in and out,
// credentials with every request (the server may answer 401 without asking
// for them), no redirects followed, every reply on the GUI thread, answers of
// bounded size and time. Counts the bytes it moves.
class CouchClient : public QObject
{
    Q_OBJECT

public:
    struct Reply
    {
        int status = 0;                 // HTTP status; 0 when there was no answer
        QJsonDocument json;             // the body, when it was JSON
        std::optional<SyncError> error; // set unless the status is 2xx with a readable body
        bool silent = false;            // ended since no data came for the transfer timeout
        bool ok() const { return !error; }
    };
    using Callback = std::function<void(const Reply &)>;

    explicit CouchClient(const CouchConfig &config, QNetworkAccessManager *manager,
                         QObject *parent = nullptr);
    ~CouchClient() override;

    // `path` is relative to the database ("_changes?since=0"); an empty path
    // is the database itself. A null document sends no body.
    void request(const QByteArray &method, const QString &path, const QJsonDocument &body, Callback callback)
    {
        send(method, path, body, 0, std::move(callback));
    }
    // A changes feed request: its rows are decoded as they arrive and no
    // more than `maxRows` are read (the answer then ends with the last row
    // read; see ChangesStream).
    void getChanges(const QString &path, int maxRows, Callback callback)
    {
        send("GET", path, QJsonDocument(), maxRows, std::move(callback));
    }
    void get(const QString &path, Callback callback)
    {
        request("GET", path, QJsonDocument(), std::move(callback));
    }
    void post(const QString &path, const QJsonDocument &body, Callback callback)
    {
        request("POST", path, body, std::move(callback));
    }
    void put(const QString &path, const QJsonDocument &body, Callback callback)
    {
        request("PUT", path, body, std::move(callback));
    }

    // Drops every request under way; their callbacks never run.
    void abortAll();

    // Whether the server's address is on this machine (loopback or an
    // address of one of its interfaces): reachable whatever the network
    // reading says.
    static bool isOnThisMachine(const QUrl &serverUrl);

    // A path segment (document id, database name) made safe for a URL.
    static QString escape(const QString &segment);

    qint64 bytesSent() const { return m_bytesSent; }
    int requestsSent() const { return m_requests; }
    qint64 bytesReceived() const { return m_bytesReceived; }

    // How long a request may go without any data before it fails, so a
    // stalled server never holds sync up for good.
    void setTransferTimeout(int ms) { m_transferTimeoutMs = ms; }
    // How long a request may take in all, however steadily data trickles in.
    void setRequestDeadline(int ms) { m_requestDeadlineMs = ms; }
    // Asks for answers as they are, never compressed: a compressed stream
    // holds a long poll's heartbeats back until it ends.
    void setUncompressed(bool uncompressed) { m_uncompressed = uncompressed; }
    // Answers larger than this fail instead of being read to their end.
    void setMaxAnswerBytes(qint64 bytes) { m_maxAnswerBytes = bytes; }

    // The most an answer holds unread in its reply.
    static constexpr qint64 ReadBufferBytes = qint64(256) * 1024;

private:
    void send(const QByteArray &method, const QString &path, const QJsonDocument &body, int maxRows,
              Callback callback);

    CouchConfig m_config;
    QPointer<QNetworkAccessManager> m_manager;
    QByteArray m_authorization;
    QList<QNetworkReply *> m_replies;
    qint64 m_bytesSent = 0;
    int m_requests = 0;
    qint64 m_bytesReceived = 0;
    int m_transferTimeoutMs = 30'000;
    int m_requestDeadlineMs = 120'000;
    qint64 m_maxAnswerBytes = 64LL * 1024 * 1024;
    bool m_uncompressed = false;
};
