/*
 * Plays scripted replies from a fake HTTP server to AnswerService and checks what a generation
 * leaves behind: streamed text, the stored record, log lines, haptics, review requests and
 * analytics. A typical test queues its reply first, then builds a service and a ChatProvider,
 * calls generate() and reads the results once generationEnded has come. The shared state (env,
 * server, book()) comes from the fixture, whose start() and stop() run around each data row. The
 * last test drives removeBook() instead, with and without a locked store.
 */
#include "app/analytics.h"
#include "app/haptics.h"
#include "app/preferences.h"
#include "assistant/answerservice.h"
#include "dunefixture.h"
#include "fakes/ssescript.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <sqlite3.h>

using Outcome = ChatProvider::Outcome;
using Ending = AnswerService::Ending;

class TestAnswerService : public QObject, DuneFixture
{
    Q_OBJECT

private:
    // Callers take this count before generating and compare the difference, so entries already in
    // the history do not matter.
    int insightSignals() { return int(env->analytics().history().count(QStringLiteral("generatedInsight"))); }
    // The service is a QObject, which can be neither copied nor moved. Returning the temporary
    // directly builds it in the caller's variable; a named local here would not compile.
    AnswerService makeService()
    {
        return AnswerService(&env->analytics(), env->services.get<Haptics>(), &env->review);
    }
    // Save reports arrive in order: once this one has, every save asked for
    // before has reported (and logged) too.
    void settleSaves()
    {
        // Held by a shared pointer because the report may come after QTRY_VERIFY has given up and
        // this function has returned; a captured local would be gone by then.
        auto reported = std::make_shared<bool>(false);
        context()->save([reported](const StoreResult &) { *reported = true; });
        QTRY_VERIFY(*reported);
    }
    // Works for a request whose input is one plain string; toString() gives an empty string for
    // other JSON types. The index must be that of a request that has arrived.
    QString sentPrompt(int request = 0) const
    {
        return QJsonDocument::fromJson(server->requests.at(request).body).object().value("input").toString();
    }

private Q_SLOTS:
    void init();
    void cleanup();

    void endings_data();
    void endings();
    void cancel_data();
    void cancel();
    void noPromptMakesNoRequest_data();
    void noPromptMakesNoRequest();
    void askAiAnswerIsNotStored();
    void newGenerationDropsTheRunningOne();
    void providerGoneEndsGeneration();
    void noSuccessHapticWhenTurnedOff();
    void removeBook_data();
    void removeBook();
};

void TestAnswerService::init()
{
    start();
}

void TestAnswerService::cleanup()
{
    stop();
}

// Two values describe how a generation finished. Outcome tells success from failure; Ending tells
// what became of the text. A failure is Cut when some text had come and Empty when none had, and a
// stop at the length limit is a Completed outcome with its own Ending.
void TestAnswerService::endings_data()
{
    QTest::addColumn<ScriptedResponse>("answer");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<QStringList>("pieces"); // the answer after each streamed piece
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("errorText"); // the end of the error message

    const QString cutOff = QStringLiteral("\n\nError: The answer was cut off before it finished.");
    QTest::newRow("completed") << ScriptedResponse::eventStream(SseScript()
                                                                    .responsesDelta(QStringLiteral("New "))
                                                                    .responsesDelta(QStringLiteral("summary"))
                                                                    .responsesCompleted(),
                                                                3, 5)
                               << Outcome::Completed << Ending::Answered << QStringList{"New ", "New summary"}
                               << "New summary" << QString();
    // The reply ends as incomplete, yet its text counts as an answer and replaces "Stored summary"
    // in the record. The next row has the same closing event with another reason, and there the
    // record keeps its old answer.
    QTest::newRow("stopped at the length limit")
        << ScriptedResponse::eventStream(
               SseScript().responsesDelta("A long answer that").responsesIncomplete("max_output_tokens"))
        << Outcome::Completed << Ending::LengthLimit << QStringList{"A long answer that"}
        << "A long answer that" << QString();
    QTest::newRow("stopped by the service's content filter")
        << ScriptedResponse::eventStream(
               SseScript().responsesDelta("An answer that").responsesIncomplete("content_filter"))
        << Outcome::Failed << Ending::Cut << QStringList{"An answer that"} << "Stored summary"
        << QStringLiteral("The AI service stopped this answer before it finished.");
    // The body ends normally here; what is lacking is the closing event. That alone has to turn
    // the stream into a failure.
    QTest::newRow("closed after some text, without its end")
        << ScriptedResponse::eventStream(SseScript().responsesPrelude().responsesDelta("Partial text"))
        << Outcome::Failed << Ending::Cut << QStringList{"Partial text"} << "Stored summary" << cutOff;
    ScriptedResponse cut =
        ScriptedResponse::eventStream(SseScript().responsesPrelude().responsesDelta("Partial"));
    cut.abortAfterChunks = true;
    QTest::newRow("cut after some text")
        << cut << Outcome::Failed << Ending::Cut << QStringList{"Partial"} << "Stored summary" << QString();
    QTest::newRow("closed before any text")
        << ScriptedResponse::eventStream(SseScript().responsesPrelude()) << Outcome::Failed << Ending::Empty
        << QStringList() << "Stored summary" << cutOff;
    // A proper closing event is not enough: without text the generation fails, so an empty answer
    // cannot replace the stored one.
    QTest::newRow("completed without text")
        << ScriptedResponse::eventStream(SseScript().responsesPrelude().responsesCompleted())
        << Outcome::Failed << Ending::Empty << QStringList() << "Stored summary"
        << QStringLiteral("\n\nError: The AI service sent an empty answer.");
    QTest::newRow("429") << ScriptedResponse::json(429, R"({"error":"rate"})") << Outcome::Failed
                         << Ending::Empty << QStringList() << "Stored summary"
                         << QStringLiteral("You're sending too many requests. Please wait and try again "
                                           "later.\n\nError: {\"error\":\"rate\"}");
}

// Runs one reply through generate() and derives the side effects from the outcome: a completed
// answer brings one success haptic, one review request, one analytics entry and a log line, a
// failed one none of them.
void TestAnswerService::endings()
{
    QFETCH(ScriptedResponse, answer);
    QFETCH(Outcome, outcome);
    QFETCH(Ending, ending);
    QFETCH(QStringList, pieces);
    QFETCH(QString, stored);
    QFETCH(QString, errorText);
    server->enqueue(answer);
    const int signalsBefore = insightSignals();
    const bool completed = outcome == Outcome::Completed;

    AnswerService service = makeService();
    ChatProvider provider(env->services);
    QSignalSpy grew(&service, &AnswerService::answerChanged);
    QSignalSpy ended(&service, &AnswerService::generationEnded);
    QVERIFY(service.generate(tool(BookToolType::Summary), book(), &provider, QString()));
    QVERIFY(service.isGenerating());
    // wait() needs a signal that comes after this call, so it also shows that generate() returned
    // before the generation ended.
    QVERIFY(ended.wait(20'000));

    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first().at(0).value<Outcome>(), outcome);
    QCOMPARE(ended.first().at(1).value<Ending>(), ending);
    QVERIFY(!service.isGenerating());
    QStringList streamed;
    for (const QList<QVariant> &piece : std::as_const(grew))
        streamed.append(piece.first().toString());
    QCOMPARE(streamed, pieces);
    // The text received stays in the provider after a failure as well: the cut rows expect
    // "Partial" here while the record keeps "Stored summary".
    QCOMPARE(provider.response(), pieces.isEmpty() ? QString() : pieces.last());
    QCOMPARE(provider.fetchFailed(), outcome == Outcome::Failed);
    if (!errorText.isEmpty())
        QVERIFY2(provider.errorMessage().endsWith(errorText), qPrintable(provider.errorMessage()));

    // The tool's prompt for this book was sent.
    QCOMPARE(
        sentPrompt(),
        QStringLiteral("Provide a detailed summary of the '1965-08-01T07:00:00Z' book titled 'Dune' by Frank "
                       "Herbert. Include the main plot points, key characters, and overall themes."));

    // Only a completed answer is stored and counts as a success.
    QCOMPARE(book()->text(TMBook::Summary), stored);
    QVERIFY(!book()->hasChanges());
    // The log line is written when the save reports. Without this wait the next check could look
    // too early, and the rows that expect no line would pass without proof.
    settleSaves();
    QCOMPARE(env->log.contains(QStringLiteral("✅ Updated summary Reponse")), completed);
    // The whole record is a debug line, off unless asked for.
    QVERIFY(!env->log.anyStartsWith(QStringLiteral("<TMBook: ")));
    QCOMPARE(env->haptics.fired, completed ? QList<HapticGenerator::Kind>{HapticGenerator::Kind::Success}
                                           : QList<HapticGenerator::Kind>());
    QCOMPARE(env->review.requests, completed ? 1 : 0);
    QCOMPARE(insightSignals(), signalsBefore + (completed ? 1 : 0));
    // The comparison above read the record in memory; this one reads it again through reopened(),
    // so an answer that was set but not saved would make a difference.
    QCOMPARE(reopened()->text(TMBook::Summary), stored);
}

// Neither reply ends by itself, so the cancel is what ends the generation. Whether text had come
// decides between Cut and Empty, as it does for a failure.
void TestAnswerService::cancel_data()
{
    QTest::addColumn<ScriptedResponse>("answer");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<Ending>("ending");

    QTest::newRow("after some text") << stalled(SseScript().responsesDelta(QStringLiteral("Partial")))
                                     << "Partial" << Ending::Cut;
    QTest::newRow("before any text") << stalled(SseScript().responsesPrelude()) << "" << Ending::Empty;
}

void TestAnswerService::cancel()
{
    QFETCH(ScriptedResponse, answer);
    QFETCH(QString, shown);
    QFETCH(Ending, ending);
    server->enqueue(answer);
    QSignalSpy received(server.get(), &FakeHttpServer::requestReceived);
    const int signalsBefore = insightSignals();

    AnswerService service = makeService();
    ChatProvider provider(env->services);
    QSignalSpy ended(&service, &AnswerService::generationEnded);
    QVERIFY(service.generate(tool(BookToolType::Summary), book(), &provider, QString()));
    // Needed for the row without text: response() equals the expected empty string from the start,
    // so the next line alone would let cancel() run before the request was out.
    QVERIFY(received.wait(5000));
    QTRY_COMPARE(provider.response(), shown);
    // No event loop runs between this call and the checks, so generationEnded must be emitted from
    // within cancel().
    service.cancel();

    // The stream ends at once, as cancelled; what arrived stays on screen
    // and the stored answer is kept.
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first().at(0).value<Outcome>(), Outcome::Cancelled);
    QCOMPARE(ended.first().at(1).value<Ending>(), ending);
    QVERIFY(!service.isGenerating());
    QCOMPARE(provider.response(), shown);
    // A cancel is not a failure: there is no error to show, and none of the success effects below
    // may happen either.
    QVERIFY(!provider.fetchFailed());
    QCOMPARE(book()->text(TMBook::Summary), QStringLiteral("Stored summary"));
    QVERIFY(!book()->hasChanges());
    QVERIFY(env->haptics.fired.isEmpty());
    QCOMPARE(env->review.requests, 0);
    QCOMPARE(insightSignals(), signalsBefore);
    QCOMPARE(reopened()->text(TMBook::Summary), QStringLiteral("Stored summary"));
}

// Three ways to have nothing to ask with: a title that is absent, one that is present but empty,
// and a good title with no provider to send it.
void TestAnswerService::noPromptMakesNoRequest_data()
{
    QTest::addColumn<std::optional<QString>>("title");
    QTest::addColumn<bool>("withProvider");
    QTest::newRow("no title") << std::optional<QString>() << true;
    QTest::newRow("empty title") << std::optional<QString>(QString()) << true;
    QTest::newRow("no provider") << std::optional<QString>(QStringLiteral("Dune")) << false;
}

void TestAnswerService::noPromptMakesNoRequest()
{
    QFETCH(std::optional<QString>, title);
    QFETCH(bool, withProvider);
    book()->setText(TMBook::Title, title);
    // save() returns an optional error, so nullopt means that it worked.
    QCOMPARE(context()->save(), std::nullopt);

    AnswerService service = makeService();
    ChatProvider provider(env->services);
    QSignalSpy ended(&service, &AnswerService::generationEnded);
    QVERIFY(!service.generate(tool(BookToolType::Summary), book(), withProvider ? &provider : nullptr,
                              QString()));
    QVERIFY(!service.isGenerating());
    // No stream was started, so nothing can be sent later either.
    QVERIFY(!provider.streamTask());
    QVERIFY(server->requests.isEmpty());
    // A refused generate() reports through its return value alone. Code that waits for
    // generationEnded has to handle false itself, because no signal follows.
    QCOMPARE(ended.size(), 0);
    QCOMPARE(book()->text(TMBook::Summary), QStringLiteral("Stored summary"));
    QVERIFY(env->haptics.fired.isEmpty());
    QCOMPARE(env->review.requests, 0);
}

// The Chat tool sends the caller's question at the end of the prompt. Its answer counts as a
// success but stays with the provider, so the test searches the whole record for it.
void TestAnswerService::askAiAnswerIsNotStored()
{
    server->enqueue(ScriptedResponse::eventStream(
        SseScript().responsesDelta(QStringLiteral("Paul is the heir.")).responsesCompleted()));

    AnswerService service = makeService();
    ChatProvider provider(env->services);
    QSignalSpy ended(&service, &AnswerService::generationEnded);
    QVERIFY(service.generate(tool(BookToolType::Chat), book(), &provider, QStringLiteral("Who is Paul?")));
    QVERIFY(ended.wait(20'000));
    QCOMPARE(ended.first().at(1).value<Ending>(), Ending::Answered);
    QCOMPARE(provider.response(), QStringLiteral("Paul is the heir."));
    QVERIFY(sentPrompt().endsWith(QStringLiteral("book titled 'Dune' by Frank Herbert: Who is Paul?")));
    // Still a success.
    QCOMPARE(env->review.requests, 1);

    // Nothing was written.
    QVERIFY(!book()->hasChanges());
    settleSaves();
    QVERIFY(!env->log.anyStartsWith(QStringLiteral("✅ Updated")));
    TMBook *stored = reopened();
    // Goes through all attributes instead of a chosen few, so an answer written to the wrong text
    // field is found as well.
    for (int a = 0; a < TMBook::AttributeCount; ++a) {
        if (TMBook::isTextAttribute(TMBook::Attribute(a)))
            QVERIFY(stored->text(TMBook::Attribute(a)) != std::optional(QStringLiteral("Paul is the heir.")));
    }
}

void TestAnswerService::newGenerationDropsTheRunningOne()
{
    // The first reply stalls after its text, so it is still running when the second generation
    // starts; otherwise there would be nothing to drop.
    server->enqueue(stalled(SseScript().responsesDelta(QStringLiteral("First"))));
    server->enqueue(ScriptedResponse::eventStream(
        SseScript().responsesDelta(QStringLiteral("Second themes")).responsesCompleted()));

    AnswerService service = makeService();
    ChatProvider provider(env->services);
    QSignalSpy ended(&service, &AnswerService::generationEnded);
    QVERIFY(service.generate(tool(BookToolType::Summary), book(), &provider, QString()));
    QTRY_COMPARE(provider.response(), QStringLiteral("First"));

    // The first stream is cancelled by the second; only the second ends, and
    // its answer goes to its own tool.
    QVERIFY(service.generate(tool(BookToolType::Themes), book(), &provider, QString()));
    // Read before the event loop runs again: dropping the first generation emits nothing, so a
    // listener hears one ending for the two calls.
    QCOMPARE(ended.size(), 0);
    QVERIFY(ended.wait(20'000));
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first().at(0).value<Outcome>(), Outcome::Completed);
    QCOMPARE(book()->text(TMBook::Themes), QStringLiteral("Second themes"));
    QCOMPARE(book()->text(TMBook::Summary), QStringLiteral("Stored summary"));
}

void TestAnswerService::providerGoneEndsGeneration()
{
    server->enqueue(stalled(SseScript().responsesDelta(QStringLiteral("Partial"))));
    AnswerService service = makeService();
    auto *provider = new ChatProvider(env->services);
    QSignalSpy ended(&service, &AnswerService::generationEnded);
    QVERIFY(service.generate(tool(BookToolType::Summary), book(), provider, QString()));
    QTRY_COMPARE(provider->response(), QStringLiteral("Partial"));
    delete provider;

    // The ending is emitted during the delete itself, with the outcome of a cancel. The service
    // drops its pointer too, so provider() is null afterwards and not dangling.
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first().at(0).value<Outcome>(), Outcome::Cancelled);
    QVERIFY(!service.isGenerating());
    QVERIFY(!service.provider());
    QCOMPARE(book()->text(TMBook::Summary), QStringLiteral("Stored summary"));
    QVERIFY(!book()->hasChanges());
}

void TestAnswerService::noSuccessHapticWhenTurnedOff()
{
    env->preferences().setHapticFeedback(false);
    server->enqueue(ScriptedResponse::eventStream(
        SseScript().responsesDelta(QStringLiteral("Text")).responsesCompleted()));
    AnswerService service = makeService();
    ChatProvider provider(env->services);
    QSignalSpy ended(&service, &AnswerService::generationEnded);
    QVERIFY(service.generate(tool(BookToolType::Summary), book(), &provider, QString()));
    QVERIFY(ended.wait(20'000));
    QCOMPARE(ended.first().at(0).value<Outcome>(), Outcome::Completed);
    // Stronger than an empty fired list: with the setting off, no generator is even made.
    QCOMPARE(env->haptics.generatorsMade, 0);
    QVERIFY(env->haptics.fired.isEmpty());
}

void TestAnswerService::removeBook_data()
{
    QTest::addColumn<bool>("storeLocked");
    QTest::newRow("saved") << false;
    QTest::newRow("save fails") << true;
}

void TestAnswerService::removeBook()
{
    QFETCH(bool, storeLocked);

    // Another connection that holds the write lock makes the save fail.
    sqlite3 *other = nullptr;
    if (storeLocked) {
        QCOMPARE(sqlite3_open(env->storePath().toUtf8().constData(), &other), SQLITE_OK);
        // An exclusive transaction keeps the store's own connection from writing until the
        // rollback, so its save ends in an error.
        QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // Can be called twice: the pointer is set to null after closing, and the guard's copy of the
    // lambda refers to the same variable. The failing row calls it by hand, and the guard then
    // finds nothing to do.
    const auto unlock = [&other] {
        if (other) {
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(other);
            other = nullptr;
        }
    };
    const auto unlockOnFailure = qScopeGuard(unlock);

    AnswerService service = makeService();
    int removed = 0;
    const qsizetype linesBefore = env->log.lines.size();
    service.removeBook(book(), [&removed] { ++removed; });
    QCOMPARE(removed, 0); // only once the save has reported
    // The report logs one line, then (after a success) calls back.
    QTRY_COMPARE(env->log.lines.size(), linesBefore + 1);

    if (storeLocked) {
        QCOMPARE(removed, 0);
        // The error is logged instead.
        QVERIFY(!env->log.contains(QStringLiteral("✅ Deleted Book")));
        QVERIFY(!env->log.lines.last().isEmpty());
        // Released before reopened(), because an exclusive lock can also keep other connections
        // from reading.
        unlock();
        QVERIFY(reopened());
    } else {
        // The wait above sees the new line once control is back in the test, and by then the
        // callback, which follows the logging, has run too.
        QCOMPARE(removed, 1);
        QCOMPARE(env->log.lines.last(), QStringLiteral("✅ Deleted Book"));
        QVERIFY(!reopened());
    }
}

QTEST_MAIN(TestAnswerService)
#include "tst_answerservice.moc"
