#pragma once

#include "fakes/fakehttpserver.h"

#include <QObject>
#include <QStringList>
#include <QVariant>
#include <memory>

class QQmlEngine;
class TestEnvironment;
class TMBook;

// A fake server for QML tests (TomelyTest's FakeServer): it listens on
// 127.0.0.1 from its creation, answers from a queue of scripted answers
// (then with the default answer, else 404) and records every request.
//     FakeServer { id: catalogue; Component.onCompleted: serveAs("TOMELY_CATALOGUE_URL", "/search") }
class QmlFakeServer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString url READ url CONSTANT)
    Q_PROPERTY(int requestCount READ requestCount NOTIFY requestsChanged)
    // Requests still waiting for the end of their answer.
    Q_PROPERTY(int openConnections READ openConnections NOTIFY connectionsChanged)

public:
    explicit QmlFakeServer(QObject *parent = nullptr);
    ~QmlFakeServer() override;

    QString url() const;
    int requestCount() const { return int(m_server.requests.size()); }
    int openConnections() const { return m_server.openConnections(); }

    // Points the setting `variable` (TOMELY_CATALOGUE_URL, TOMELY_PROXY_URL)
    // at this server, with `path`, until the server goes away.
    Q_INVOKABLE void serveAs(const QString &variable, const QString &path = QString());

    // One JSON answer, after `delayMs`.
    Q_INVOKABLE void answerJson(int status, const QString &body, int delayMs = 0);
    // Every answer that is not queued.
    Q_INVOKABLE void answerJsonByDefault(int status, const QString &body);
    // One AI answer: a Responses event stream with one text delta per piece,
    // `delayMs` apart; with `stall` the stream stays open after the pieces.
    Q_INVOKABLE void answerDeltas(const QStringList &pieces, int delayMs = 0, bool stall = false);
    // A Responses stream of the pieces that ends as `ending` says:
    // "completed" (with one citation), "length" (response.incomplete at the
    // output limit) or "cut" (the connection closes without an end).
    Q_INVOKABLE void answerStream(const QStringList &pieces, const QString &ending);

    // Waits for the answer to a request of its own (not recorded): what was
    // sent before it has arrived by then.
    Q_INVOKABLE bool settle() { return m_server.settle(); }

    // The request's path and query as sent; its "term" query value decoded.
    Q_INVOKABLE QString requestTarget(int index) const;
    Q_INVOKABLE QString requestTerm(int index) const;

Q_SIGNALS:
    void requestsChanged();
    void connectionsChanged();

private:
    FakeHttpServer m_server;
    QList<ScriptedResponse> m_queue;
    std::optional<ScriptedResponse> m_default;
    QList<QPair<QByteArray, QByteArray>> m_previousEnvironment;
};

// Records what screens hand to the platform (TomelyTest's ScreenFixture): the
// shared texts and opened addresses, spoken answers (a fake speech engine and
// audio session), the haptics; and reads and writes books' attributes.
class ScreenFixture : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList copied READ copied NOTIFY recordsChanged)
    Q_PROPERTY(QStringList opened READ opened NOTIFY recordsChanged)
    Q_PROPERTY(QStringList spoken READ spoken NOTIFY recordsChanged)
    Q_PROPERTY(QStringList haptics READ haptics NOTIFY recordsChanged)

public:
    explicit ScreenFixture(TestEnvironment *environment, QObject *parent = nullptr);
    ~ScreenFixture() override;

    QStringList copied() const;
    QStringList opened() const;
    QStringList spoken() const;
    // "selection", "success", "warning", "error" in the order they played.
    QStringList haptics() const;

    Q_INVOKABLE void clearRecords();
    // Ends the utterance being read, as the engine does at its end.
    Q_INVOKABLE void finishSpeaking();
    // Whether the system has a mail program (it has one unless told otherwise).
    Q_INVOKABLE void setMailProgram(bool registered);
    // The speech engine reports a failure of the utterance it reads.
    Q_INVOKABLE void failSpeaking(const QString &reason);
    Q_INVOKABLE QString clipboardText() const;
    Q_INVOKABLE bool logged(const QString &line) const;

    // A book's text attribute by its name ("summary", "author"); null for none.
    Q_INVOKABLE void setText(TMBook *book, const QString &attribute, const QVariant &value);
    Q_INVOKABLE QVariant text(TMBook *book, const QString &attribute) const;

Q_SIGNALS:
    void recordsChanged();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Makes the fakes above available to the QML of a test (import TomelyTest)
// and gives the engine the app's network policy: nothing over http or https.
void installQuickFixtures(QQmlEngine *engine, ScreenFixture *screen);
