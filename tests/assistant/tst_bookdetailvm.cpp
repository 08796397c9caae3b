#include "app/analytics.h"
#include "app/preferences.h"
#include "assistant/bookdetailvm.h"
#include "fakes/fakehttpserver.h"
#include "fakes/ssescript.h"
#include "fakes/testenvironment.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"

#include "app/coverloader.h"
#include "app/theme.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <sqlite3.h>

using Outcome = ChatProvider::Outcome;
Q_DECLARE_METATYPE(ScriptedResponse)

namespace {
const BookTool &tool(BookToolType type)
{
    return BookTool::shared(type);
}

ScriptedResponse stalled(const QByteArray &body)
{
    ScriptedResponse r = ScriptedResponse::eventStream(body);
    r.stallAfterChunks = true;
    return r;
}
} // namespace

class TestBookDetailVM : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<FakeHttpServer> m_server;
    QUuid m_bookId;

    ObjectContext *context() { return m_env->context(); }
    int insightSignals()
    {
        return int(m_env->analytics().history().count(QStringLiteral("generatedInsight")));
    }
    TMBook *book() { return context()->bookWithId(m_bookId); }

    // Reads the book afresh from the file, as the next start of the app would.
    TMBook *reopened()
    {
        m_env->reopenStore();
        return book();
    }

    std::optional<Outcome> generate(BookDetailVM &vm, const BookTool &t, ChatProvider &provider)
    {
        std::optional<Outcome> outcome;
        auto c = connect(&vm, &BookDetailVM::generationEnded, this, [&outcome](Outcome o) { outcome = o; });
        vm.generateContent(t, book(), &provider);
        (void)QTest::qWaitFor([&outcome] { return outcome.has_value(); }, 20'000);
        disconnect(c);
        return outcome;
    }

private Q_SLOTS:
    void init();
    void cleanup();

    void storedAnswerShownWithoutRequest_data();
    void storedAnswerShownWithoutRequest();
    void completedGenerationIsStored();
    void bookWithoutTitleMakesNoRequest_data();
    void bookWithoutTitleMakesNoRequest();
    void cancelKeepsTextOnScreenAndStoredAnswer();
    void unfinishedStreamKeepsStoredAnswer_data();
    void unfinishedStreamKeepsStoredAnswer();
    void cancelBeforeAnyTextShowsStoredAnswer();
    void lengthLimitNotice();
    void webLinks_data();
    void webLinks();
    void answerSources();
    void failedRegenerationKeepsOldAnswer();
    void askAiAnswersStayInMemory();
    void providerGoneEndsGeneration();
    void removeBook_data();
    void removeBook();
    void copyToClipboard_data();
    void copyToClipboard();
    void noHapticsWhenTurnedOff();
    void bookTexts_data();
    void bookTexts();
    void coverBorderTakesTheAverageColour();
};

void TestBookDetailVM::init()
{
    m_env = std::make_unique<TestEnvironment>();
    m_server = std::make_unique<FakeHttpServer>();
    QVERIFY(m_server->listen());
    qputenv("TOMELY_PROXY_URL", m_server->url().toString().toUtf8());

    TMBook *b = context()->insertBook();
    b->setId(QUuid::createUuid());
    b->setText(TMBook::Title, QStringLiteral("Dune"));
    b->setText(TMBook::Author, QStringLiteral("Frank Herbert"));
    b->setText(TMBook::ReleaseDate, QStringLiteral("1965-08-01T07:00:00Z"));
    b->setText(TMBook::Summary, QStringLiteral("Stored summary"));
    b->setText(TMBook::Themes, QStringLiteral("Stored themes"));
    QCOMPARE(context()->save(), std::nullopt);
    m_bookId = b->id();
}

void TestBookDetailVM::cleanup()
{
    m_server.reset();
    m_env.reset();
}

void TestBookDetailVM::storedAnswerShownWithoutRequest_data()
{
    QTest::addColumn<BookTool>("tool");
    QTest::addColumn<QString>("response");
    QTest::addColumn<QString>("toolMessage");

    QTest::newRow("summary") << tool(BookToolType::Summary) << "Stored summary"
                             << QString::fromUtf8("Get a clear, concise overview of the book\u2019s plot.");
    QTest::newRow("themes") << tool(BookToolType::Themes) << "Stored themes"
                            << "Uncover the major themes and deeper meanings.";
    QTest::newRow("nothing stored") << tool(BookToolType::Notes) << ""
                                    << "Review important highlights and takeaways from the book.";
    QTest::newRow("Ask AI: the answer of this screen")
        << tool(BookToolType::Chat) << "Earlier answer"
        << "Have a question? Ask anything about the book and get instant AI answers.";
    BookTool stranger = tool(BookToolType::Summary);
    stranger.id = QUuid::createUuid();
    QTest::newRow("a tool that is none of the shared ones") << stranger << ""
                                                            << "";
}

void TestBookDetailVM::storedAnswerShownWithoutRequest()
{
    QFETCH(BookTool, tool);
    QFETCH(QString, response);
    QFETCH(QString, toolMessage);

    BookDetailVM vm(m_env->services);
    ChatProvider provider(m_env->services);
    vm.setQuestionResponse(QStringLiteral("Earlier answer"));
    provider.setResponse(QStringLiteral("something else on screen"));
    QVERIFY(vm.selectTool(tool));
    vm.showStoredAnswer(book(), vm.selectedTool(), &provider);
    QCOMPARE(provider.response(), response);
    QCOMPARE(vm.toolMessage(), toolMessage);
    QTest::qWait(20);
    QVERIFY(m_server->requests.isEmpty());
}

void TestBookDetailVM::completedGenerationIsStored()
{
    m_server->enqueue(ScriptedResponse::eventStream(SseScript()
                                                        .responsesDelta(QStringLiteral("New "))
                                                        .responsesDelta(QStringLiteral("summary"))
                                                        .responsesCompleted(),
                                                    3, 5));
    const int signalsBefore = insightSignals();

    BookDetailVM vm(m_env->services);
    ChatProvider provider(m_env->services);
    std::optional<Outcome> outcome;
    connect(&vm, &BookDetailVM::generationEnded, this, [&outcome](Outcome o) { outcome = o; });
    vm.generateContent(vm.selectedTool(), book(), &provider);
    QVERIFY(vm.isLoading());
    QVERIFY(!vm.didFinishGeneratingContent());
    QVERIFY(vm.timerActive());
    QTRY_VERIFY(outcome.has_value());

    QCOMPARE(*outcome, Outcome::Completed);
    QVERIFY(!vm.isLoading());
    QVERIFY(vm.didFinishGeneratingContent());
    QVERIFY(!vm.timerActive());
    QCOMPARE(provider.response(), QStringLiteral("New summary"));
    QCOMPARE(book()->text(TMBook::Summary), QStringLiteral("New summary"));
    QTRY_VERIFY(m_env->log.contains(QStringLiteral("✅ Updated summary Reponse")));
    // The whole record is a debug line, off unless asked for.
    QVERIFY(!m_env->log.anyStartsWith(QStringLiteral("<TMBook: ")));
    QCOMPARE(m_env->haptics.fired, QList<HapticGenerator::Kind>{HapticGenerator::Kind::Success});
    QCOMPARE(m_env->review.requests, 1);
    QCOMPARE(insightSignals(), signalsBefore + 1);

    // The prompt of the tool for this book was sent.
    QCOMPARE(
        QJsonDocument::fromJson(m_server->requests.first().body).object().value("input").toString(),
        QStringLiteral("Provide a detailed summary of the '1965-08-01T07:00:00Z' book titled 'Dune' by Frank "
                       "Herbert. Include the main plot points, key characters, and overall themes."));

    QCOMPARE(reopened()->text(TMBook::Summary), QStringLiteral("New summary"));
}

void TestBookDetailVM::bookWithoutTitleMakesNoRequest_data()
{
    QTest::addColumn<std::optional<QString>>("title");
    QTest::newRow("no title") << std::optional<QString>();
    QTest::newRow("empty title") << std::optional<QString>(QString());
}

void TestBookDetailVM::bookWithoutTitleMakesNoRequest()
{
    QFETCH(std::optional<QString>, title);
    book()->setText(TMBook::Title, title);
    BookDetailVM vm(m_env->services);
    ChatProvider provider(m_env->services);
    QSignalSpy ended(&vm, &BookDetailVM::generationEnded);
    vm.generateContent(vm.selectedTool(), book(), &provider);
    QVERIFY(!vm.isLoading());
    QVERIFY(vm.didFinishGeneratingContent());
    QVERIFY(!vm.timerActive());
    QTest::qWait(50);
    QVERIFY(m_server->requests.isEmpty());
    QCOMPARE(book()->text(TMBook::Summary), QStringLiteral("Stored summary"));
    QVERIFY(m_env->haptics.fired.isEmpty());
    QCOMPARE(m_env->review.requests, 0);
}

void TestBookDetailVM::cancelKeepsTextOnScreenAndStoredAnswer()
{
    m_server->enqueue(stalled(SseScript().responsesDelta(QStringLiteral("Partial"))));
    const int signalsBefore = insightSignals();

    BookDetailVM vm(m_env->services);
    ChatProvider provider(m_env->services);
    QSignalSpy ended(&vm, &BookDetailVM::generationEnded);
    vm.generateContent(vm.selectedTool(), book(), &provider);
    QTRY_COMPARE(provider.response(), QStringLiteral("Partial"));

    // Another tool cannot be chosen while the answer streams.
    QVERIFY(!vm.selectTool(tool(BookToolType::Themes)));
    QVERIFY(vm.inProgressAlertPresented());
    QCOMPARE(vm.selectedTool(), tool(BookToolType::Summary));
    QCOMPARE(vm.inProgressMessage(),
             QStringLiteral("Tomely is still generating content. You can switch tools once this completes."));

    provider.streamTask()->cancel();
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first().first().value<Outcome>(), Outcome::Cancelled);
    QVERIFY(!vm.isLoading());
    QVERIFY(vm.didFinishGeneratingContent());
    QCOMPARE(provider.response(), QStringLiteral("Partial"));
    // The cut text says so.
    QCOMPARE(vm.answerNotice(), BookDetailVM::AnswerNotice::Stopped);
    QVERIFY(!provider.fetchFailed());
    QCOMPARE(book()->text(TMBook::Summary), QStringLiteral("Stored summary"));
    // Only the refused choice of a tool was felt: no success, no error.
    QCOMPARE(m_env->haptics.fired, QList<HapticGenerator::Kind>{HapticGenerator::Kind::Warning});
    QCOMPARE(m_env->review.requests, 0);
    QCOMPARE(insightSignals(), signalsBefore);

    // The next visit of the tool shows the answer that was kept.
    QVERIFY(vm.selectTool(tool(BookToolType::Themes)));
    vm.showStoredAnswer(book(), vm.selectedTool(), &provider);
    QVERIFY(vm.selectTool(tool(BookToolType::Summary)));
    vm.showStoredAnswer(book(), vm.selectedTool(), &provider);
    QCOMPARE(provider.response(), QStringLiteral("Stored summary"));
    QCOMPARE(reopened()->text(TMBook::Summary), QStringLiteral("Stored summary"));
}

void TestBookDetailVM::unfinishedStreamKeepsStoredAnswer_data()
{
    QTest::addColumn<ScriptedResponse>("answer");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("errorText");

    const QString cutOff = QStringLiteral("The answer was cut off before it finished.");
    QTest::newRow("closed after some text, without its end")
        << ScriptedResponse::eventStream(SseScript().responsesPrelude().responsesDelta("Partial text"))
        << "Partial text" << cutOff;
    ScriptedResponse cut =
        ScriptedResponse::eventStream(SseScript().responsesPrelude().responsesDelta("Partial"));
    cut.abortAfterChunks = true;
    QTest::newRow("cut after some text") << cut << "Partial" << QString();
    QTest::newRow("closed before any text")
        << ScriptedResponse::eventStream(SseScript().responsesPrelude()) << "Stored summary" << cutOff;
    QTest::newRow("completed without text")
        << ScriptedResponse::eventStream(SseScript().responsesPrelude().responsesCompleted())
        << "Stored summary" << QStringLiteral("The AI service sent an empty answer.");
    QTest::newRow("429") << ScriptedResponse::json(429, R"({"error":"rate"})") << "Stored summary"
                         << QString();
}

void TestBookDetailVM::unfinishedStreamKeepsStoredAnswer()
{
    QFETCH(ScriptedResponse, answer);
    QFETCH(QString, shown);
    QFETCH(QString, errorText);
    m_server->enqueue(answer);
    const int signalsBefore = insightSignals();

    BookDetailVM vm(m_env->services);
    ChatProvider provider(m_env->services);
    vm.setBook(book());
    vm.setChatProvider(&provider);
    vm.appeared();
    QCOMPARE(provider.response(), QStringLiteral("Stored summary"));
    QSignalSpy ended(&vm, &BookDetailVM::generationEnded);
    vm.startGeneration();
    QVERIFY(ended.wait(20'000));

    QCOMPARE(ended.first().first().value<Outcome>(), Outcome::Failed);
    QVERIFY(provider.fetchFailed());
    if (!errorText.isEmpty())
        QVERIFY2(provider.errorMessage().endsWith(QStringLiteral("\n\nError: ") + errorText),
                 qPrintable(provider.errorMessage()));
    // Never less than what is stored without saying so.
    QCOMPARE(provider.response(), shown);
    QCOMPARE(vm.answerArea(), BookDetailVM::AnswerArea::Answer);
    const bool partial = shown != QStringLiteral("Stored summary");
    QCOMPARE(vm.answerNotice(),
             partial ? BookDetailVM::AnswerNotice::Stopped : BookDetailVM::AnswerNotice::NoNotice);
    QCOMPARE(vm.canShowSavedAnswer(), partial);
    if (partial)
        QCOMPARE(vm.answerNoticeText(), QStringLiteral("Stopped before the end. Your saved answer is kept."));

    // The stored answer is untouched and nothing counts as a success.
    QCOMPARE(book()->text(TMBook::Summary), QStringLiteral("Stored summary"));
    QVERIFY(!book()->hasChanges());
    QTest::qWait(20);
    QVERIFY(!m_env->log.anyStartsWith(QStringLiteral("✅ Updated")));
    QVERIFY(m_env->haptics.fired.isEmpty());
    QCOMPARE(m_env->review.requests, 0);
    QCOMPARE(insightSignals(), signalsBefore);

    // Copy takes what is shown; "Show Saved Answer" brings the stored one back.
    vm.copyAnswer();
    QCOMPARE(m_env->share.lastCopied(), shown);
    vm.showSavedAnswer();
    QCOMPARE(provider.response(), QStringLiteral("Stored summary"));
    QCOMPARE(vm.answerNotice(), BookDetailVM::AnswerNotice::NoNotice);
    QCOMPARE(reopened()->text(TMBook::Summary), QStringLiteral("Stored summary"));
}

void TestBookDetailVM::cancelBeforeAnyTextShowsStoredAnswer()
{
    m_server->enqueue(stalled(SseScript().responsesPrelude()));
    QSignalSpy received(m_server.get(), &FakeHttpServer::requestReceived);

    BookDetailVM vm(m_env->services);
    ChatProvider provider(m_env->services);
    vm.setBook(book());
    vm.setChatProvider(&provider);
    vm.appeared();
    vm.startGeneration();
    QCOMPARE(provider.response(), QString());
    QCOMPARE(vm.answerArea(), BookDetailVM::AnswerArea::Progress);
    QVERIFY(received.wait(5000));
    vm.cancelGeneration();

    QVERIFY(!vm.isLoading());
    QCOMPARE(provider.response(), QStringLiteral("Stored summary"));
    QCOMPARE(vm.answerArea(), BookDetailVM::AnswerArea::Answer);
    QCOMPARE(vm.answerNotice(), BookDetailVM::AnswerNotice::NoNotice);
    QVERIFY(!provider.fetchFailed());
}

void TestBookDetailVM::lengthLimitNotice()
{
    m_server->enqueue(ScriptedResponse::eventStream(
        SseScript().responsesDelta("A long answer that").responsesIncomplete("max_output_tokens")));

    BookDetailVM vm(m_env->services);
    ChatProvider provider(m_env->services);
    vm.setBook(book());
    vm.setChatProvider(&provider);
    vm.appeared();
    QSignalSpy ended(&vm, &BookDetailVM::generationEnded);
    vm.startGeneration();
    QVERIFY(ended.wait(20'000));

    QCOMPARE(ended.first().first().value<Outcome>(), Outcome::Completed);
    QVERIFY(!provider.fetchFailed());
    QCOMPARE(book()->text(TMBook::Summary), QStringLiteral("A long answer that"));
    QCOMPARE(vm.answerNotice(), BookDetailVM::AnswerNotice::LengthLimit);
    QCOMPARE(vm.answerNoticeText(), QStringLiteral("This answer stopped at the length limit."));
    QVERIFY(!vm.canShowSavedAnswer());

    // The notice belongs to that answer: another tool and the way back clear it.
    QVERIFY(vm.selectTool(tool(BookToolType::Themes)));
    QCOMPARE(vm.answerNotice(), BookDetailVM::AnswerNotice::NoNotice);
    QVERIFY(vm.selectTool(tool(BookToolType::Summary)));
    QCOMPARE(provider.response(), QStringLiteral("A long answer that"));
    QCOMPARE(vm.answerNotice(), BookDetailVM::AnswerNotice::NoNotice);
}

void TestBookDetailVM::webLinks_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QStringList>("links"); // url|title

    QTest::newRow("none") << "Plain **text**." << QStringList();
    QTest::newRow("links in order, once each")
        << "See [Gutenberg](https://www.gutenberg.org/ebooks/1342) and [the *BBC*](http://bbc.example/p "
           "\"t\"),"
           " again [here](https://www.gutenberg.org/ebooks/1342)."
        << QStringList{"https://www.gutenberg.org/ebooks/1342|Gutenberg", "http://bbc.example/p|the BBC"};
    QTest::newRow("autolink") << "Source: <https://example.org/a>" << QStringList{"https://example.org/a|"};
    QTest::newRow("images and other schemes left out")
        << "![cover](https://img.example/c.png) [mail](mailto:a@b.c) [js](javascript:alert(1))"
        << QStringList();
}

void TestBookDetailVM::webLinks()
{
    QFETCH(QString, markdown);
    QFETCH(QStringList, links);
    QStringList found;
    for (const AnswerSource &link : BookDetailVM::webLinks(markdown))
        found.append(link.url + QLatin1Char('|') + link.title);
    QCOMPARE(found, links);
}

void TestBookDetailVM::answerSources()
{
    book()->setText(
        TMBook::Themes,
        QStringLiteral("Ecology, see [Dune wiki](https://dune.example/wiki) and <https://b.example/x>."));
    m_server->enqueue(
        ScriptedResponse::eventStream(SseScript()
                                          .responsesPrelude()
                                          .responsesDelta("Dune [home](https://dune.example/wiki)")
                                          .responsesCitation("https://cited.example/", QString())
                                          .responsesCitation("ftp://files.example/", "Files")
                                          .responsesCompleted()));
    BookDetailVM vm(m_env->services);
    ChatProvider provider(m_env->services);
    vm.setBook(book());
    vm.setChatProvider(&provider);
    vm.appeared();
    const auto entries = [&vm] {
        QStringList list;
        for (const QVariant &entry : vm.answerSources())
            list.append(entry.toMap().value("url").toString() + '|' +
                        entry.toMap().value("title").toString());
        return list;
    };
    QCOMPARE(entries(), QStringList());

    // A stored answer: the links in its text, the host where there is no title.
    QVERIFY(vm.selectTool(tool(BookToolType::Themes)));
    QCOMPARE(entries(),
             (QStringList{"https://dune.example/wiki|Dune wiki", "https://b.example/x|b.example"}));

    // A streamed answer: its citations (web addresses only), then its links.
    QSignalSpy ended(&vm, &BookDetailVM::generationEnded);
    vm.startGeneration();
    QVERIFY(ended.wait(20'000));
    QCOMPARE(entries(),
             (QStringList{"https://cited.example/|cited.example", "https://dune.example/wiki|home"}));
}

void TestBookDetailVM::failedRegenerationKeepsOldAnswer()
{
    ScriptedResponse r = ScriptedResponse::json(429, R"({"error":"rate"})");
    m_server->enqueue(r);
    const int signalsBefore = insightSignals();

    BookDetailVM vm(m_env->services);
    ChatProvider provider(m_env->services);
    vm.showStoredAnswer(book(), vm.selectedTool(), &provider);
    provider.setResponse(QString()); // the screen empties the answer before it starts
    QCOMPARE(generate(vm, vm.selectedTool(), provider), Outcome::Failed);

    QVERIFY(provider.fetchFailed());
    QCOMPARE(provider.errorMessage(),
             QStringLiteral("You're sending too many requests. Please wait and try again later.\n\nError: "
                            "{\"error\":\"rate\"}"));
    QVERIFY(!vm.isLoading());
    QVERIFY(vm.didFinishGeneratingContent());
    QCOMPARE(book()->text(TMBook::Summary), QStringLiteral("Stored summary"));
    QVERIFY(!book()->hasChanges());
    QVERIFY(m_env->haptics.fired.isEmpty());
    QCOMPARE(m_env->review.requests, 0);
    QCOMPARE(insightSignals(), signalsBefore);
}

void TestBookDetailVM::askAiAnswersStayInMemory()
{
    m_server->enqueue(ScriptedResponse::eventStream(
        SseScript().responsesDelta(QStringLiteral("Paul is the heir.")).responsesCompleted()));

    BookDetailVM vm(m_env->services);
    ChatProvider provider(m_env->services);
    QVERIFY(vm.selectTool(tool(BookToolType::Chat)));
    vm.setQuestionPrompt(QStringLiteral("Who is Paul?"));
    QCOMPARE(generate(vm, vm.selectedTool(), provider), Outcome::Completed);
    QCOMPARE(vm.questionResponse(), QStringLiteral("Paul is the heir."));
    QVERIFY(QJsonDocument::fromJson(m_server->requests.first().body)
                .object()
                .value("input")
                .toString()
                .endsWith(QStringLiteral("book titled 'Dune' by Frank Herbert: Who is Paul?")));

    // Back to Ask AI on the same screen: the answer is there again.
    QVERIFY(vm.selectTool(tool(BookToolType::Summary)));
    vm.showStoredAnswer(book(), vm.selectedTool(), &provider);
    QVERIFY(vm.selectTool(tool(BookToolType::Chat)));
    vm.showStoredAnswer(book(), vm.selectedTool(), &provider);
    QCOMPARE(provider.response(), QStringLiteral("Paul is the heir."));

    // Nothing was written.
    QVERIFY(!book()->hasChanges());
    QTest::qWait(20);
    QVERIFY(!m_env->log.anyStartsWith(QStringLiteral("✅ Updated")));
    TMBook *stored = reopened();
    for (int a = 0; a < TMBook::AttributeCount; ++a) {
        if (TMBook::isTextAttribute(TMBook::Attribute(a)))
            QVERIFY(stored->text(TMBook::Attribute(a)) != std::optional(QStringLiteral("Paul is the heir.")));
    }
}

void TestBookDetailVM::providerGoneEndsGeneration()
{
    m_server->enqueue(stalled(SseScript().responsesDelta(QStringLiteral("Partial"))));
    BookDetailVM vm(m_env->services);
    auto *provider = new ChatProvider(m_env->services);
    QSignalSpy ended(&vm, &BookDetailVM::generationEnded);
    vm.generateContent(vm.selectedTool(), book(), provider);
    QTRY_COMPARE(provider->response(), QStringLiteral("Partial"));
    delete provider;
    QCOMPARE(ended.size(), 1);
    QVERIFY(!vm.isLoading());
    QVERIFY(vm.didFinishGeneratingContent());
    QCOMPARE(book()->text(TMBook::Summary), QStringLiteral("Stored summary"));
}

void TestBookDetailVM::removeBook_data()
{
    QTest::addColumn<bool>("storeLocked");
    QTest::newRow("saved: the screen closes") << false;
    QTest::newRow("save fails: the screen stays") << true;
}

void TestBookDetailVM::removeBook()
{
    QFETCH(bool, storeLocked);

    // Another connection that holds the write lock makes the save fail.
    sqlite3 *other = nullptr;
    if (storeLocked) {
        QCOMPARE(sqlite3_open(m_env->storePath().toUtf8().constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }

    BookDetailVM vm(m_env->services);
    vm.setBook(book());
    QSignalSpy removed(&vm, &BookDetailVM::bookRemoved);
    int dismissed = 0;
    const qsizetype linesBefore = m_env->log.lines.size();
    vm.removeBook(book(), [&dismissed] { ++dismissed; });
    QCOMPARE(dismissed, 0); // only once the save has reported
    QTRY_COMPARE(m_env->log.lines.size(), linesBefore + 1);
    QTest::qWait(20);

    if (other) {
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
    }
    if (storeLocked) {
        QCOMPARE(dismissed, 0);
        QCOMPARE(removed.size(), 0);
        // The error is logged instead.
        QVERIFY(!m_env->log.contains(QStringLiteral("✅ Deleted Book")));
        QVERIFY(!m_env->log.lines.last().isEmpty());
        QVERIFY(reopened());
    } else {
        QCOMPARE(dismissed, 1);
        QCOMPARE(removed.size(), 1);
        QVERIFY(m_env->log.contains(QStringLiteral("✅ Deleted Book")));
        QCOMPARE(m_env->log.lines.last(), QStringLiteral("✅ Deleted Book"));
        QTRY_VERIFY(!vm.book());
        QVERIFY(!reopened());
    }
}

void TestBookDetailVM::copyToClipboard_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("plain");

    QTest::newRow("heading and emphasis") << "# Dune\n\n**Paul** and *Jessica* flee.\n"
                                          << "Dune\nPaul and Jessica flee.";
    QTest::newRow("list") << "- one\n- two\n"
                          << "one\ntwo";
    QTest::newRow("link and code") << "See [the book](https://example.org) and `spice`."
                                   << "See the book and spice.";
    QTest::newRow("raw HTML stays text") << "a <b>bold claim\n\nnext"
                                         << "a <b>bold claim\nnext";
    QTest::newRow("image as its description, as on screen") << "![cover](https://example.org/c.png) text"
                                                            << "cover text";
    QTest::newRow("one trailing line feed dropped") << "| A | B |\n|---|---|\n| 1 | 2 |\n"
                                                    << "\nA\nB\n1\n2";
}

void TestBookDetailVM::copyToClipboard()
{
    QFETCH(QString, markdown);
    QFETCH(QString, plain);
    BookDetailVM vm(m_env->services);
    vm.copyToClipboard(markdown);
    QCOMPARE(m_env->share.lastCopied(), plain);
    QCOMPARE(m_env->haptics.fired, QList<HapticGenerator::Kind>{HapticGenerator::Kind::Selection});
}

void TestBookDetailVM::noHapticsWhenTurnedOff()
{
    m_env->preferences().setHapticFeedback(false);
    m_server->enqueue(ScriptedResponse::eventStream(
        SseScript().responsesDelta(QStringLiteral("Text")).responsesCompleted()));
    BookDetailVM vm(m_env->services);
    ChatProvider provider(m_env->services);
    QCOMPARE(generate(vm, vm.selectedTool(), provider), Outcome::Completed);
    vm.copyToClipboard(provider.response());
    QCOMPARE(m_env->share.lastCopied(), QStringLiteral("Text"));
    QCOMPARE(m_env->haptics.generatorsMade, 0);
    QVERIFY(m_env->haptics.fired.isEmpty());
}

void TestBookDetailVM::bookTexts_data()
{
    QTest::addColumn<QVariantMap>("record");
    QTest::addColumn<bool>("expanded");
    QTest::addColumn<QStringList>("texts"); // title, byline, navigation title, removal title, cover
    QTest::addColumn<bool>("storePage");

    const QString year = QString::number(QDate::currentDate().year());
    QTest::newRow("complete record, expanded")
        << QVariantMap{{"title", "Dune"},
                       {"author", "Frank Herbert"},
                       {"releaseDate", "1965-08-01T07:00:00Z"},
                       {"coverURL", "https://c.example/100x100/a/100x100bb.jpg"},
                       {"storeURL", "https://books.example/dune"}}
        << true
        << QStringList{"Dune", "Frank Herbert, 1965", "Dune", "Remove Dune?",
                       "https://c.example/1200x1200/a/1200x1200bb.jpg"}
        << true;
    QTest::newRow("nothing but the record, expanded")
        << QVariantMap{} << true << QStringList{"Untitled", "NA, " + year, "", "Remove Book?", ""} << false;
    QTest::newRow("empty title, unreadable date, store-app link")
        << QVariantMap{{"title", ""},
                       {"author", "A"},
                       {"releaseDate", "2011"},
                       {"storeURL", "itms-books://books.example/book/id1"}}
        << false << QStringList{"Untitled", "A, " + year, "", "Remove Book?", ""} << true;
    QTest::newRow("store link a desktop must not open")
        << QVariantMap{{"title", "Emma"}, {"storeURL", "javascript:alert(1)"}} << false
        << QStringList{"Emma", "NA, " + year, "", "Remove Emma?", ""} << false;
    QTest::newRow("collapsed: no title in the bar")
        << QVariantMap{{"title", "Emma"}} << false
        << QStringList{"Emma", "NA, " + year, "", "Remove Emma?", ""} << false;
}

void TestBookDetailVM::bookTexts()
{
    QFETCH(QVariantMap, record);
    QFETCH(bool, expanded);
    QFETCH(QStringList, texts);
    QFETCH(bool, storePage);

    TMBook *b = context()->insertBook();
    b->setId(QUuid::createUuid());
    for (auto it = record.cbegin(); it != record.cend(); ++it)
        b->setText(*TMBook::attributeNamed(it.key()), it.value().toString());
    m_env->preferences().setIsBookDetailExpanded(expanded);
    BookDetailVM vm(m_env->services);
    vm.setBook(b);
    QCOMPARE((QStringList{vm.bookTitle(), vm.byline(), vm.navigationTitle(), vm.deleteAlertTitle(),
                          vm.coverImageUrl()}),
             texts);
    QCOMPARE(vm.canViewInStore(), storePage);

    // The texts follow the record.
    QSignalSpy changed(&vm, &BookDetailVM::bookTextsChanged);
    b->setText(TMBook::Title, QStringLiteral("Renamed"));
    QVERIFY(changed.count() > 0);
    QCOMPARE(vm.bookTitle(), QStringLiteral("Renamed"));
}

void TestBookDetailVM::coverBorderTakesTheAverageColour()
{
    const QUrl cover(QStringLiteral("https://covers.invalid/red/1200x1200bb.jpg"));
    QImage image(300, 400, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    m_env->covers().storeInDiskCache(cover, png);

    BookDetailVM vm(m_env->services);
    QCOMPARE(vm.headerBackgroundColor(), m_env->theme().placeholderColor());
    vm.coverLoaded(cover.toString());
    QCOMPARE(vm.headerBackgroundColor(), QColor(200, 40, 40));
    // A cover that cannot be read has no average colour.
    vm.coverLoaded(QStringLiteral("https://covers.invalid/missing/1200x1200bb.jpg"));
    QCOMPARE(vm.headerBackgroundColor(), m_env->theme().secondaryGroupedBackgroundColor());
}

QTEST_MAIN(TestBookDetailVM)
#include "tst_bookdetailvm.moc"
