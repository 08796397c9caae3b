#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QStringList>
#include <QUrl>

// The in-memory CouchDB-compatible server of tests/syncserver, run as a child
// process on 127.0.0.1. Its admin account is admin/admin-secret; prepare()
// adds a member account and a database with its security document. The
// process is ended by its PID when the object goes.
class SyncServerProcess
{
public:
    static constexpr const char *AdminName = "admin";
    static constexpr const char *AdminPassword = "admin-secret";
    static constexpr const char *UserName = "reader";
    static constexpr const char *UserPassword = "reader-secret";
    static constexpr const char *Database = "tomely";

    SyncServerProcess();
    ~SyncServerProcess();

    // Starts the server (port 0: a free one) and waits until it listens.
    // `arguments` go to the script (--log, --slow SUFFIX:MS).
    bool start(quint16 port = 0, const QStringList &arguments = {});
    // Ends the process at once (SIGKILL to our child's PID).
    void kill();
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    // The member account (unless it exists), the test database and its
    // security document.
    bool prepare();

    quint16 port() const { return m_port; }
    // The address the app is given: the server with the database as its path.
    QString address() const;
    QString errorText() const { return m_error; }
    QProcess &process() { return m_process; }
    // Request lines seen so far (with --log).
    QStringList requestLines() const { return m_lines; }
    // Waits until `count` request lines containing `text` arrived (with --log).
    bool waitForRequest(const QString &text, int count = 1, int timeoutMs = 20'000);

    struct Answer
    {
        int status = 0;
        QJsonDocument json;
    };
    // A request as the admin, path from the server root; waits for the answer.
    Answer request(const QByteArray &method, const QString &path, const QJsonDocument &body = {});
    // Every document of the test database with its conflicts, by id.
    QHash<QString, QJsonObject> documents();

private:
    void readOutput();

    QProcess m_process;
    QNetworkAccessManager m_manager;
    quint16 m_port = 0;
    QString m_error;
    QByteArray m_buffer;
    QStringList m_lines;
};
