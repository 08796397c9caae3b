/*
 * Talks to a fake HTTP server through BookConversation and checks the follow-up thread under a
 * tool's answer: what a request carries, what the store keeps and what a stop leaves. A
 * conversation is given its book, tool, tool answer and provider, and then takes one question at a
 * time. The tests compare the requests the server recorded with the turns held by the conversation
 * and those in the store.
 */
#include "assistant/bookconversation.h"
#include "fakes/fakehttpserver.h"
#include "fakes/ssescript.h"
#include "fakes/testenvironment.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "store/sqlitestore.h"
#include "store/tmbook.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

namespace {

ScriptedResponse answered(const QString &text)
{
    return ScriptedResponse::eventStream(SseScript().responsesDelta(text).responsesCompleted());
}

// What a request sent: "role:text" per message.
QStringList sent(const RecordedRequest &request)
{
    QStringList out;
    // The input here is an array of messages, since a follow-up is sent together with what was
    // said before it.
    for (const QJsonValue &m : QJsonDocument::fromJson(request.body)["input"].toArray())
        out.append(m["role"].toString() + QLatin1Char(':') + m["content"].toString());
    return out;
}

} // namespace

class TestBookConversation : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<FakeHttpServer> m_server;
    // Comes from the context of m_env, so it must not be used once cleanup() has reset that.
    TMBook *m_book = nullptr;

    // Reads the thread from the store instead of asking the conversation, so a turn that was shown
    // but not saved is noticed.
    QList<Turn> stored(const QString &thread)
    {
        QList<Turn> turns;
        (void)m_env->store().container().store()->conversations().thread(m_book->id(), thread, turns);
        return turns;
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->listen());
        // Points the app at the fake server, which must be listening by now because its URL is
        // read here.
        qputenv("TOMELY_PROXY_URL", m_server->url().toString().toUtf8());
        ObjectContext *context = m_env->store().viewContext();
        m_book = context->insertBook();
        m_book->setId(QUuid::createUuid());
        m_book->setText(TMBook::Title, QStringLiteral("Dune"));
        m_book->setText(TMBook::Author, QStringLiteral("Frank Herbert"));
        m_book->setText(TMBook::Summary, QStringLiteral("The summary."));
        QVERIFY(!context->save());
    }
    void cleanup()
    {
        m_server.reset();
        m_env.reset();
    }

    void threadOfThreeTurns()
    {
        for (const char *answer : {"Spice.", "Worms.", "Paul."})
            m_server->enqueue(answered(QString::fromLatin1(answer)));
        ChatProvider provider(m_env->services);
        BookConversation conversation;
        conversation.setBook(m_book);
        conversation.setTool(BookTool::shared(BookToolType::Summary));
        QVERIFY(!conversation.canFollowUp()); // no answer on screen yet
        conversation.setToolAnswer(QStringLiteral("The summary."));
        conversation.setProvider(&provider);
        QVERIFY(conversation.canFollowUp());

        const QStringList questions{"Why spice?", "And worms?", "Who leads?"};
        for (const QString &question : questions) {
            QVERIFY(conversation.askFollowUp(question));
            QVERIFY(conversation.isStreaming());
            QVERIFY(!conversation.askFollowUp(QStringLiteral("meanwhile"))); // one at a time
            QTRY_VERIFY_WITH_TIMEOUT(!conversation.isStreaming(), 20'000);
        }
        QCOMPARE(m_server->requests.size(), 3);
        const QStringList first = sent(m_server->requests.at(0));
        QCOMPARE(first.size(), 3);
        QVERIFY(first.at(0).startsWith(QLatin1String("user:")) &&
                first.at(0).contains(QLatin1String("Dune")));
        QCOMPARE(first.mid(1), QStringList({"assistant:The summary.", "user:Why spice?"}));
        // The third request repeats the thread so far: after the prompt come the tool's answer,
        // two finished question and answer pairs and the new question, 1 + 4 + 1 = 6 messages.
        QCOMPARE(sent(m_server->requests.at(2)).mid(1),
                 QStringList({"assistant:The summary.", "user:Why spice?", "assistant:Spice.",
                              "user:And worms?", "assistant:Worms.", "user:Who leads?"}));
        QCOMPARE(conversation.turns().size(), 6);
        QCOMPARE(conversation.turns().last().toMap().value("text"), QStringLiteral("Paul."));
        QCOMPARE(stored(QStringLiteral("summary")).size(), 6);

        // A regenerated answer keeps the thread, which goes on from the new answer.
        m_server->enqueue(answered(QStringLiteral("New.")));
        conversation.setToolAnswer(QStringLiteral("Another summary."));
        QVERIFY(conversation.askFollowUp(QStringLiteral("Again?")));
        QTRY_VERIFY_WITH_TIMEOUT(!conversation.isStreaming(), 20'000);
        // The six earlier turns belong to the old answer and are not sent, so the prompt is
        // followed by just two messages.
        QCOMPARE(sent(m_server->requests.at(3)).mid(1),
                 QStringList({"assistant:Another summary.", "user:Again?"}));
        const QList<Turn> turns = stored(QStringLiteral("summary"));
        QCOMPARE(turns.size(), 8);
        QCOMPARE(turns.at(0).answer, QStringLiteral("The summary."));
        // A question's turn remembers the tool answer it was asked about: turn 0 has the first
        // one, and turn 6, asked after the change, has the regenerated one.
        QCOMPARE(turns.at(6).answer, QStringLiteral("Another summary."));

        // Removing a question takes its answer; clearing empties the thread.
        conversation.removeTurn(turns.at(2).id.toString());
        // Index 2 is the question "And worms?" and index 3 its answer, so 8 turns become 6.
        QCOMPARE(stored(QStringLiteral("summary")).size(), 6);
        QCOMPARE(conversation.turns().size(), 6);
        conversation.clearConversation();
        QVERIFY(stored(QStringLiteral("summary")).isEmpty());
        QVERIFY(conversation.turns().isEmpty());
    }

    void stoppedFollowUpKeepsNothing()
    {
        ScriptedResponse stalled = ScriptedResponse::eventStream(SseScript().responsesDelta("Half"));
        stalled.stallAfterChunks = true;
        m_server->enqueue(stalled);
        ChatProvider provider(m_env->services);
        BookConversation conversation;
        conversation.setBook(m_book);
        conversation.setTool(BookTool::shared(BookToolType::Summary));
        conversation.setToolAnswer(QStringLiteral("The summary."));
        conversation.setProvider(&provider);
        QVERIFY(conversation.askFollowUp(QStringLiteral("Why?")));
        // Waits until text has arrived, so that stop() cuts a running answer.
        QTRY_COMPARE_WITH_TIMEOUT(provider.response(), QStringLiteral("Half"), 20'000);
        conversation.stop();
        QVERIFY(!conversation.isStreaming()); // at once
        QVERIFY(conversation.stopped());
        // The question is still there to be asked again, but neither it nor "Half" becomes a turn,
        // in the conversation or in the store.
        QCOMPARE(conversation.askedQuestion(), QStringLiteral("Why?"));
        QVERIFY(conversation.turns().isEmpty());
        QVERIFY(stored(QStringLiteral("summary")).isEmpty());
        QVERIFY(conversation.canFollowUp());
    }
};

QTEST_MAIN(TestBookConversation)
#include "tst_bookconversation.moc"
