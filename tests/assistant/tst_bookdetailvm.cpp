/*
 * Drives BookDetailVM as a book screen would and checks what it shows: answer text, progress,
 * notices, sources, announcements, book texts and cover colour. A typical test gives it a book and
 * a ChatProvider, selects a tool if it is not Summary, and calls startGeneration(). The text is
 * then read from the provider, while the object reports the state around it. Replies are queued on
 * the fixture's fake server before the request, and book() lets a test tell text on screen from
 * text that was saved. Other tests cover removing the book and copying an answer.
 */
#include "app/preferences.h"
#include "assistant/answersources.h"
#include "assistant/bookdetailvm.h"
#include "dunefixture.h"
#include "fakes/ssescript.h"

#include "app/coverloader.h"
#include "app/theme.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QJSEngine>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <sqlite3.h>

using Outcome = ChatProvider::Outcome;
Q_DECLARE_METATYPE(BookDetailVM::PanelState)

class TestBookDetailVM : public QObject, DuneFixture
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void storedAnswerShownWithoutRequest_data();
    void storedAnswerShownWithoutRequest();
    void generationStates_data();
    void generationStates();
    void cancelKeepsTextOnScreenAndStoredAnswer();
    void unfinishedStreamKeepsStoredAnswer_data();
    void unfinishedStreamKeepsStoredAnswer();
    void cancelBeforeAnyTextShowsStoredAnswer();
    void lengthLimitNotice();
    void finishedAnswerIsAnnouncedOnce_data();
    void finishedAnswerIsAnnouncedOnce();
    void panelRule_data();
    void panelRule();
    void webLinks_data();
    void webLinks();
    void answerSources();
    void askAiAnswerShownAgain();
    void providerGoneEndsGeneration();
    void removedBookClosesTheScreen();
    void bookRemovedElsewhereClosesTheScreen();
    void removalSavedLaterClosesTheScreen();
    void copyToClipboard_data();
    void copyToClipboard();
    void noHapticsWhenTurnedOff();
    void bookTexts_data();
    void bookTexts();
    void coverBorderTakesTheAverageColour();
};

void TestBookDetailVM::init()
{
    start();
}

void TestBookDetailVM::cleanup()
{
    stop();
}

// The expected response comes from the record for Summary and Themes, is empty for Notes, which
// has nothing stored, and is the object's own question answer for Ask AI.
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
    // The copy is still of type Summary, for which an answer is stored, but with a new id it gets
    // neither text nor message. The type alone does not identify a tool.
    stranger.id = QUuid::createUuid();
    QTest::newRow("a tool that is none of the shared ones") << stranger << ""
                                                            << "";
}

void TestBookDetailVM::storedAnswerShownWithoutRequest()
{
    QFETCH(BookTool, tool);
    QFETCH(QString, response);
    QFETCH(QString, toolMessage);

    BookDetailVM vm(env->services);
    ChatProvider provider(env->services);
    vm.setBook(book());
    vm.setChatProvider(&provider);
    vm.setQuestionResponse(QStringLiteral("Earlier answer"));
    // Puts a foreign text on screen first; the rows that expect an empty response would otherwise
    // pass even if selectTool() changed nothing.
    provider.setResponse(QStringLiteral("something else on screen"));
    QVERIFY(vm.selectTool(tool));
    vm.appeared();
    QCOMPARE(provider.response(), response);
    QCOMPARE(vm.toolMessage(), toolMessage);
    // No stream was started, so nothing can be sent later either.
    QVERIFY(!provider.streamTask());
    QVERIFY(server->requests.isEmpty());
}

void TestBookDetailVM::generationStates_data()
{
    QTest::addColumn<std::optional<QString>>("title");
    QTest::addColumn<ScriptedResponse>("answer");
    QTest::addColumn<QString>("shown");

    const ScriptedResponse completed = ScriptedResponse::eventStream(
        SseScript().responsesDelta(QStringLiteral("New summary")).responsesCompleted());
    QTest::newRow("completed") << std::optional<QString>(QStringLiteral("Dune")) << completed
                               << "New summary";
    QTest::newRow("failed") << std::optional<QString>(QStringLiteral("Dune"))
                            << ScriptedResponse::json(429, R"({"error":"rate"})") << "Stored summary";
    // No request: the generation ends at once.
    QTest::newRow("no title") << std::optional<QString>() << completed << "";
    // An empty title is treated like an absent one. The queued reply is not asked for, and the
    // screen text is left empty.
    QTest::newRow("empty title") << std::optional<QString>(QString()) << completed << "";
}

void TestBookDetailVM::generationStates()
{
    QFETCH(std::optional<QString>, title);
    QFETCH(ScriptedResponse, answer);
    QFETCH(QString, shown);
    // The title is changed in memory only; a generation reads the record as it stands, saved or
    // not.
    book()->setText(TMBook::Title, title);
    server->enqueue(answer);

    BookDetailVM vm(env->services);
    ChatProvider provider(env->services);
    QSignalSpy ended(&vm, &BookDetailVM::generationEnded);
    vm.setBook(book());
    vm.setChatProvider(&provider);
    vm.startGeneration();
    // The same condition decides whether a request can be made. With a title the end arrives
    // through the event loop; without one the checks below must already hold when
    // startGeneration() returns.
    if (title && !title->isEmpty()) {
        QVERIFY(vm.isLoading());
        QVERIFY(!vm.didFinishGeneratingContent());
        QVERIFY(vm.timerActive());
        QVERIFY(ended.wait(20'000));
    } else {
        QVERIFY(!provider.streamTask());
    }
    QVERIFY(!vm.isLoading());
    QVERIFY(vm.didFinishGeneratingContent());
    QVERIFY(!vm.timerActive());
    QCOMPARE(provider.response(), shown);
}

void TestBookDetailVM::cancelKeepsTextOnScreenAndStoredAnswer()
{
    server->enqueue(stalled(SseScript().responsesDelta(QStringLiteral("Partial"))));

    BookDetailVM vm(env->services);
    ChatProvider provider(env->services);
    QSignalSpy ended(&vm, &BookDetailVM::generationEnded);
    vm.setBook(book());
    vm.setChatProvider(&provider);
    vm.startGeneration();
    QTRY_COMPARE(provider.response(), QStringLiteral("Partial"));

    // Another tool cannot be chosen while the answer streams.
    QVERIFY(!vm.selectTool(tool(BookToolType::Themes)));
    QVERIFY(vm.inProgressAlertPresented());
    // Summary was not chosen in this test: it is the tool a new object starts with.
    QCOMPARE(vm.selectedTool(), tool(BookToolType::Summary));
    QCOMPARE(vm.inProgressMessage(),
             QStringLiteral("Tomely is still generating content. You can switch tools once this completes."));

    // Cancels through the provider's stream and not through cancelGeneration(), so the object has
    // to learn of it from the generation's end. That arrives inside this call, as the next line
    // checks without running the event loop.
    provider.streamTask()->cancel();
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first().first().value<Outcome>(), Outcome::Cancelled);
    QVERIFY(!vm.isLoading());
    QVERIFY(vm.didFinishGeneratingContent());
    QCOMPARE(provider.response(), QStringLiteral("Partial"));
    // The cut text says so.
    QCOMPARE(vm.answerNotice(), BookDetailVM::AnswerNotice::Stopped);
    QVERIFY(!provider.fetchFailed());
    // Only the refused choice of a tool was felt: no success, no error.
    QCOMPARE(env->haptics.fired, QList<HapticGenerator::Kind>{HapticGenerator::Kind::Warning});

    // The next visit of the tool shows the answer that was kept.
    QVERIFY(vm.selectTool(tool(BookToolType::Themes)));
    // Choosing Themes first matters: the cut text stays on screen until the tool changes.
    QVERIFY(vm.selectTool(tool(BookToolType::Summary)));
    QCOMPARE(provider.response(), QStringLiteral("Stored summary"));
}

// The rows differ in whether text arrived before the failure. If it did, the cut text stays in
// view; if not, the stored answer returns, so the screen does not end up empty.
void TestBookDetailVM::unfinishedStreamKeepsStoredAnswer_data()
{
    QTest::addColumn<ScriptedResponse>("answer");
    QTest::addColumn<QString>("shown");

    ScriptedResponse cut =
        ScriptedResponse::eventStream(SseScript().responsesPrelude().responsesDelta("Partial"));
    cut.abortAfterChunks = true;
    QTest::newRow("cut after some text") << cut << "Partial";
    QTest::newRow("closed before any text")
        << ScriptedResponse::eventStream(SseScript().responsesPrelude()) << "Stored summary";
    QTest::newRow("429") << ScriptedResponse::json(429, R"({"error":"rate"})") << "Stored summary";
}

void TestBookDetailVM::unfinishedStreamKeepsStoredAnswer()
{
    QFETCH(ScriptedResponse, answer);
    QFETCH(QString, shown);
    server->enqueue(answer);

    BookDetailVM vm(env->services);
    ChatProvider provider(env->services);
    vm.setBook(book());
    vm.setChatProvider(&provider);
    // Brings up the stored answer first, so the test starts from a screen that has something to
    // lose.
    vm.appeared();
    QCOMPARE(provider.response(), QStringLiteral("Stored summary"));
    QSignalSpy ended(&vm, &BookDetailVM::generationEnded);
    vm.startGeneration();
    QVERIFY(ended.wait(20'000));

    QCOMPARE(ended.first().first().value<Outcome>(), Outcome::Failed);
    QVERIFY(provider.fetchFailed());
    // Never less than what is stored without saying so.
    QCOMPARE(provider.response(), shown);
    QCOMPARE(vm.answerArea(), BookDetailVM::AnswerArea::Answer);
    // Derived from the expected text: "Partial" gives true, and the two rows that fall back to
    // "Stored summary" give false and expect no notice.
    const bool partial = shown != QStringLiteral("Stored summary");
    QCOMPARE(vm.answerNotice(),
             partial ? BookDetailVM::AnswerNotice::Stopped : BookDetailVM::AnswerNotice::NoNotice);
    QCOMPARE(vm.canShowSavedAnswer(), partial);
    if (partial)
        QCOMPARE(vm.answerNoticeText(), QStringLiteral("Stopped before the end. Your saved answer is kept."));
    QVERIFY(env->haptics.fired.isEmpty());

    // Copy takes what is shown; "Show Saved Answer" brings the stored one back.
    vm.copyAnswer();
    QCOMPARE(env->share.lastCopied(), shown);
    // Also called in the rows where the stored answer is already shown; there it has to change
    // nothing.
    vm.showSavedAnswer();
    QCOMPARE(provider.response(), QStringLiteral("Stored summary"));
    QCOMPARE(vm.answerNotice(), BookDetailVM::AnswerNotice::NoNotice);
}

void TestBookDetailVM::cancelBeforeAnyTextShowsStoredAnswer()
{
    server->enqueue(stalled(SseScript().responsesPrelude()));
    QSignalSpy received(server.get(), &FakeHttpServer::requestReceived);

    BookDetailVM vm(env->services);
    ChatProvider provider(env->services);
    vm.setBook(book());
    vm.setChatProvider(&provider);
    vm.appeared();
    vm.startGeneration();
    // Starting clears the stored answer from the screen at once. With no text and a request
    // running, the panel shows progress.
    QCOMPARE(provider.response(), QString());
    QCOMPARE(vm.answerArea(), BookDetailVM::AnswerArea::Progress);
    // Makes sure that a request is really under way when it is cancelled, since no streamed text
    // could show it in this test.
    QVERIFY(received.wait(5000));
    vm.cancelGeneration();

    QVERIFY(!vm.isLoading());
    // Back without waiting: cancelGeneration() has restored the stored answer by the time it
    // returns.
    QCOMPARE(provider.response(), QStringLiteral("Stored summary"));
    QCOMPARE(vm.answerArea(), BookDetailVM::AnswerArea::Answer);
    QCOMPARE(vm.answerNotice(), BookDetailVM::AnswerNotice::NoNotice);
    QVERIFY(!provider.fetchFailed());
}

void TestBookDetailVM::lengthLimitNotice()
{
    server->enqueue(ScriptedResponse::eventStream(
        SseScript().responsesDelta("A long answer that").responsesIncomplete("max_output_tokens")));

    BookDetailVM vm(env->services);
    ChatProvider provider(env->services);
    vm.setBook(book());
    vm.setChatProvider(&provider);
    vm.appeared();
    QSignalSpy ended(&vm, &BookDetailVM::generationEnded);
    vm.startGeneration();
    QVERIFY(ended.wait(20'000));

    QCOMPARE(ended.first().first().value<Outcome>(), Outcome::Completed);
    QCOMPARE(vm.answerNotice(), BookDetailVM::AnswerNotice::LengthLimit);
    QCOMPARE(vm.answerNoticeText(), QStringLiteral("This answer stopped at the length limit."));
    // The shortened text was stored as the new answer, so there is no older one to go back to; the
    // visit further down finds it again.
    QVERIFY(!vm.canShowSavedAnswer());

    // The notice belongs to that answer: another tool and the way back clear it.
    QVERIFY(vm.selectTool(tool(BookToolType::Themes)));
    QCOMPARE(vm.answerNotice(), BookDetailVM::AnswerNotice::NoNotice);
    QVERIFY(vm.selectTool(tool(BookToolType::Summary)));
    QCOMPARE(provider.response(), QStringLiteral("A long answer that"));
    QCOMPARE(vm.answerNotice(), BookDetailVM::AnswerNotice::NoNotice);
}

void TestBookDetailVM::finishedAnswerIsAnnouncedOnce_data()
{
    QTest::addColumn<ScriptedResponse>("answer");
    QTest::addColumn<QStringList>("announced");

    // The answer comes in a dozen pieces, each in its own write.
    SseScript text;
    // Twelve deltas, "Piece 0. " to "Piece 11. ", shared by the three rows that stream.
    for (int i = 0; i < 12; ++i)
        text.responsesDelta(QStringLiteral("Piece %1. ").arg(i));
    // Appends the closing event to the same pieces, so those rows differ only in how the stream
    // ends. An empty closing gives a stream with no end event at all.
    const auto stream = [&](const QByteArray &closing) {
        return ScriptedResponse::eventStream(text.body() + closing, 40, 5);
    };
    QTest::newRow("answer in pieces")
        << stream(SseScript().responsesCompleted()) << QStringList{QStringLiteral("Answer ready")};
    QTest::newRow("length limit") << stream(SseScript().responsesIncomplete("max_output_tokens"))
                                  << QStringList{
                                         QStringLiteral("Answer ready. It stopped at the length limit.")};
    ScriptedResponse cut = stream(QByteArray());
    cut.abortAfterChunks = true;
    // Announcements are for finished answers: a cut or refused one expects an empty list.
    QTest::newRow("cut short") << cut << QStringList();
    QTest::newRow("429") << ScriptedResponse::json(429, R"({"error":"rate"})") << QStringList();
}

void TestBookDetailVM::finishedAnswerIsAnnouncedOnce()
{
    QFETCH(ScriptedResponse, answer);
    QFETCH(QStringList, announced);
    server->enqueue(answer);

    BookDetailVM vm(env->services);
    ChatProvider provider(env->services);
    vm.setBook(book());
    vm.setChatProvider(&provider);
    vm.appeared();
    QSignalSpy said(&vm, &BookDetailVM::answerAnnounced);
    QSignalSpy ended(&vm, &BookDetailVM::generationEnded);
    // Said once the screen shows the whole answer, never while it grows.
    QStringList texts;
    // Checks the state at the moment of the signal, which a spy could not do afterwards. An early
    // announcement is recorded as "too early" and so fails the comparison below.
    connect(&vm, &BookDetailVM::answerAnnounced, &vm, [&](const QString &text) {
        texts << (vm.didFinishGeneratingContent() && vm.showsAnswerActions() ? text
                                                                             : QStringLiteral("too early"));
    });
    vm.startGeneration();
    QVERIFY(ended.wait(20'000));
    QTRY_VERIFY(!vm.isLoading());
    // Comparing the whole list checks the wording and the number at once: a second announcement
    // would make it one entry too long.
    QCOMPARE(texts, announced);

    // Cancelled by the person: nothing to tell.
    said.clear();
    // The same object goes through a second generation, so nothing left over from the first may
    // cause an announcement.
    server->enqueue(stalled(SseScript().responsesDelta(QStringLiteral("Partial"))));
    vm.startGeneration();
    QTRY_COMPARE(provider.response(), QStringLiteral("Partial"));
    vm.cancelGeneration();
    QTRY_VERIFY(!vm.isLoading());
    QCOMPARE(said.count(), 0);
}

// The rows follow one pattern. An answer gives the area Answer; without one it is Progress while
// loading and Description otherwise. The action is Generate while loading or without an answer,
// else NewQuestion for Ask AI and None for other tools. The question line needs an Ask AI answer,
// a typed question and no open alert. Answer actions need an answer that is no longer loading.
void TestBookDetailVM::panelRule_data()
{
    using Area = BookDetailVM::AnswerArea;
    using Action = BookDetailVM::ActionArea;
    QTest::addColumn<BookDetailVM::PanelState>("state");
    QTest::addColumn<Area>("answerArea");
    QTest::addColumn<Action>("actionArea");
    QTest::addColumn<bool>("questionLine");
    QTest::addColumn<bool>("answerActions");

    // state: answer, Ask AI, loading, question typed, question alert
    QTest::newRow("fresh tool") << BookDetailVM::PanelState{false, false, false, false, false}
                                << Area::Description << Action::Generate << false << false;
    QTest::newRow("waiting for the first text") << BookDetailVM::PanelState{false, false, true, false, false}
                                                << Area::Progress << Action::Generate << false << false;
    // The stop button stays while text streams in.
    QTest::newRow("streaming") << BookDetailVM::PanelState{true, false, true, false, false} << Area::Answer
                               << Action::Generate << false << false;
    QTest::newRow("finished answer") << BookDetailVM::PanelState{true, false, false, false, false}
                                     << Area::Answer << Action::None << false << true;
    QTest::newRow("Ask AI answer") << BookDetailVM::PanelState{true, true, false, true, false} << Area::Answer
                                   << Action::NewQuestion << true << true;
    QTest::newRow("Ask AI streaming") << BookDetailVM::PanelState{true, true, true, true, false}
                                      << Area::Answer << Action::Generate << true << false;
    // While the alert is open the typed question is not the one that was answered, so the line
    // that would show it with the old answer is hidden.
    QTest::newRow("Ask AI, a new question being typed")
        << BookDetailVM::PanelState{true, true, false, true, true} << Area::Answer << Action::NewQuestion
        << false << true;
    QTest::newRow("Ask AI without a question") << BookDetailVM::PanelState{false, true, false, false, false}
                                               << Area::Description << Action::Generate << false << false;
}

void TestBookDetailVM::panelRule()
{
    QFETCH(BookDetailVM::PanelState, state);
    QFETCH(BookDetailVM::AnswerArea, answerArea);
    QFETCH(BookDetailVM::ActionArea, actionArea);
    QFETCH(bool, questionLine);
    QFETCH(bool, answerActions);
    // panelFor() works from the state alone, so no object, provider or server reply is needed
    // here.
    const BookDetailVM::Panel panel = BookDetailVM::panelFor(state);
    QCOMPARE(panel.answerShown, state.hasAnswer);
    QCOMPARE(panel.chatSelected, state.chatSelected);
    QCOMPARE(panel.answerArea, answerArea);
    QCOMPARE(panel.actionArea, actionArea);
    QCOMPARE(panel.showsQuestionLine, questionLine);
    QCOMPARE(panel.showsAnswerActions, answerActions);
}

void TestBookDetailVM::webLinks_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QStringList>("links"); // url|title

    QTest::newRow("none") << "Plain **text**." << QStringList();
    // The first address appears twice but is listed once, with its first title, "Gutenberg" and
    // not "here". Emphasis inside a link's text is dropped, and the quoted title after the second
    // address is ignored.
    QTest::newRow("links in order, once each")
        << "See [Gutenberg](https://www.gutenberg.org/ebooks/1342) and [the *BBC*](http://bbc.example/p "
           "\"t\"),"
           " again [here](https://www.gutenberg.org/ebooks/1342)."
        << QStringList{"https://www.gutenberg.org/ebooks/1342|Gutenberg", "http://bbc.example/p|the BBC"};
    // An address in angle brackets has no text of its own, so the title is empty at this level;
    // BookDetailVM fills in the host later.
    QTest::newRow("autolink") << "Source: <https://example.org/a>" << QStringList{"https://example.org/a|"};
    // Web addresses alone count as sources: the image, the mailto link and the javascript link all
    // leave the list empty.
    QTest::newRow("images and other schemes left out")
        << "![cover](https://img.example/c.png) [mail](mailto:a@b.c) [js](javascript:alert(1))"
        << QStringList();
}

void TestBookDetailVM::webLinks()
{
    QFETCH(QString, markdown);
    QFETCH(QStringList, links);
    QStringList found;
    for (const AnswerSource &link : AnswerSources::webLinks(markdown))
        found.append(link.url + QLatin1Char('|') + link.title);
    QCOMPARE(found, links);
}

void TestBookDetailVM::answerSources()
{
    book()->setText(
        TMBook::Themes,
        QStringLiteral("Ecology, see [Dune wiki](https://dune.example/wiki) and <https://b.example/x>."));
    // The reply holds one link in its text and two citations, of which the ftp one must not be
    // listed. The untitled citation falls back to its host.
    server->enqueue(
        ScriptedResponse::eventStream(SseScript()
                                          .responsesPrelude()
                                          .responsesDelta("Dune [home](https://dune.example/wiki)")
                                          .responsesCitation("https://cited.example/", QString())
                                          .responsesCitation("ftp://files.example/", "Files")
                                          .responsesCompleted()));
    BookDetailVM vm(env->services);
    ChatProvider provider(env->services);
    vm.setBook(book());
    vm.setChatProvider(&provider);
    vm.appeared();
    // Reads the list anew at each call, because it changes with the tool and with the answer.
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
    // Citations come first although the link stands earlier in the stream. The wiki address now
    // has the title "home", so titles come from the current answer.
    QCOMPARE(entries(),
             (QStringList{"https://cited.example/|cited.example", "https://dune.example/wiki|home"}));
}

// Follows one screen through an answered question, a refused one, a stopped one and changes of
// tool. The typed question and the shown one are separate: questionPrompt() is what will be asked
// next, shownQuestion() belongs to the answer in view.
void TestBookDetailVM::askAiAnswerShownAgain()
{
    server->enqueue(ScriptedResponse::eventStream(
        SseScript().responsesDelta(QStringLiteral("Paul is the heir.")).responsesCompleted()));

    BookDetailVM vm(env->services);
    ChatProvider provider(env->services);
    // The tool and the question may be set before the book and the provider; startGeneration() is
    // the call that needs them all.
    QVERIFY(vm.selectTool(tool(BookToolType::Chat)));
    vm.setQuestionPrompt(QStringLiteral("Who is Paul?"));
    QSignalSpy ended(&vm, &BookDetailVM::generationEnded);
    vm.setBook(book());
    vm.setChatProvider(&provider);
    vm.startGeneration();
    QVERIFY(ended.wait(20'000));
    QCOMPARE(ended.first().first().value<Outcome>(), Outcome::Completed);
    QCOMPARE(vm.questionResponse(), QStringLiteral("Paul is the heir."));
    QVERIFY(QJsonDocument::fromJson(server->requests.first().body)
                .object()
                .value("input")
                .toString()
                .endsWith(QStringLiteral(": Who is Paul?")));

    // Back to Ask AI on the same screen: the answer is there again.
    QVERIFY(vm.selectTool(tool(BookToolType::Summary)));
    QVERIFY(vm.selectTool(tool(BookToolType::Chat)));
    QCOMPARE(provider.response(), QStringLiteral("Paul is the heir."));
    QVERIFY(!book()->hasChanges());

    // A next question that gets no answer brings back the last answer under
    // its own question; the typed one stays, and Try Again asks it.
    server->enqueue(ScriptedResponse::json(429, R"({"error":"rate"})"));
    vm.askNewQuestion();
    vm.setQuestionPrompt(QStringLiteral("Who is Leto?"));
    // The alert has to be closed again after typing, because an open one hides the question line
    // that is checked further down.
    vm.setNewQuestionAlertPresented(false);
    vm.startGeneration();
    // While the new request runs, the screen already shows the new question; after the failure it
    // returns to the old one with the old answer.
    QCOMPARE(vm.shownQuestion(), QStringLiteral("Who is Leto?"));
    QVERIFY(ended.wait(20'000));
    QCOMPARE(ended.last().first().value<Outcome>(), Outcome::Failed);
    QCOMPARE(vm.questionPrompt(), QStringLiteral("Who is Leto?"));
    QCOMPARE(vm.shownQuestion(), QStringLiteral("Who is Paul?"));
    QCOMPARE(provider.response(), QStringLiteral("Paul is the heir."));
    QVERIFY(vm.showsQuestionLine());
    server->enqueue(stalled(SseScript().responsesDelta(QStringLiteral("Leto is"))));
    vm.startGeneration(); // "Try Again"
    QTRY_COMPARE(provider.response(), QStringLiteral("Leto is"));
    // The failed question was still in questionPrompt(), so trying again sends it without typing
    // it once more.
    QVERIFY(QJsonDocument::fromJson(server->requests.last().body)
                .object()
                .value("input")
                .toString()
                .endsWith(QStringLiteral(": Who is Leto?")));

    // Stopped part-way: the cut text stays under the question it answers;
    // nothing saved is promised (Ask AI saves nothing).
    vm.cancelGeneration();
    QCOMPARE(vm.shownQuestion(), QStringLiteral("Who is Leto?"));
    QCOMPARE(vm.answerNotice(), BookDetailVM::AnswerNotice::Stopped);
    QVERIFY(!vm.canShowSavedAnswer());
    // Shorter than the notice for a tool whose answers are saved, which goes on with "Your saved
    // answer is kept."
    QCOMPARE(vm.answerNoticeText(), QStringLiteral("Stopped before the end."));
    // Away and back: the last whole answer again, under its own question.
    QVERIFY(vm.selectTool(tool(BookToolType::Summary)));
    QVERIFY(vm.selectTool(tool(BookToolType::Chat)));
    // The cut "Leto is" was not remembered as the screen's answer, so the last complete one comes
    // back.
    QCOMPARE(provider.response(), QStringLiteral("Paul is the heir."));
    QCOMPARE(vm.shownQuestion(), QStringLiteral("Who is Paul?"));
}

void TestBookDetailVM::providerGoneEndsGeneration()
{
    server->enqueue(stalled(SseScript().responsesDelta(QStringLiteral("Partial"))));
    BookDetailVM vm(env->services);
    auto *provider = new ChatProvider(env->services);
    QSignalSpy ended(&vm, &BookDetailVM::generationEnded);
    vm.setBook(book());
    vm.setChatProvider(provider);
    vm.startGeneration();
    QTRY_COMPARE(provider->response(), QStringLiteral("Partial"));
    // The provider is destroyed while its stream runs. That must end the generation at once;
    // otherwise the screen would stay in its loading state for good.
    delete provider;
    QCOMPARE(ended.size(), 1);
    QVERIFY(!vm.isLoading());
    QVERIFY(vm.didFinishGeneratingContent());
    QCOMPARE(book()->text(TMBook::Summary), QStringLiteral("Stored summary"));
}

void TestBookDetailVM::removedBookClosesTheScreen()
{
    BookDetailVM vm(env->services);
    vm.setBook(book());
    QSignalSpy removed(&vm, &BookDetailVM::bookRemoved);
    QSignalSpy wentAway(&vm, &BookDetailVM::bookWentAway);
    QJSEngine js;
    // The script sets up a global counter and yields the function as its last value, so the calls
    // can be counted from C++.
    const QJSValue dismiss =
        js.evaluate(QStringLiteral("var dismissed = 0; (function() { dismissed += 1 })"));
    QVERIFY(dismiss.isCallable());
    vm.removeShownBook(dismiss);
    QCOMPARE(js.globalObject().property("dismissed").toInt(), 0); // only once the save has reported
    QVERIFY(removed.wait(5000));
    QCOMPARE(removed.size(), 1);
    QCOMPARE(js.globalObject().property("dismissed").toInt(), 1);
    QVERIFY(env->log.contains(QStringLiteral("✅ Deleted Book")));
    // The record may be let go a little later than bookRemoved is emitted, hence the waiting
    // check.
    QTRY_VERIFY(!vm.book());
    QVERIFY(wentAway.isEmpty()); // removed here: closed once, by the removal
}

void TestBookDetailVM::bookRemovedElsewhereClosesTheScreen()
{
    server->enqueue(stalled(SseScript().responsesDelta(QStringLiteral("Partial"))));
    BookDetailVM vm(env->services);
    ChatProvider provider(env->services);
    vm.setBook(book());
    vm.setChatProvider(&provider);
    vm.startGeneration();
    QTRY_COMPARE(provider.response(), QStringLiteral("Partial"));
    QSignalSpy wentAway(&vm, &BookDetailVM::bookWentAway);
    QSignalSpy removed(&vm, &BookDetailVM::bookRemoved);

    // Another window removes the record; the store lets it go.
    context()->deleteBook(book());
    // The deletion goes through the context without a call to the object, which has to notice the
    // loss itself, in the middle of a generation.
    QVERIFY(!context()->save());
    QVERIFY(wentAway.wait(5000));
    QVERIFY(!vm.book());
    QVERIFY(!vm.isLoading()); // nothing is generated for a record that is gone
    // bookRemoved is kept for removals asked for through this object; a loss from elsewhere comes
    // as bookWentAway.
    QVERIFY(removed.isEmpty());
}

void TestBookDetailVM::removalSavedLaterClosesTheScreen()
{
    BookDetailVM vm(env->services);
    vm.setBook(book());
    QSignalSpy removed(&vm, &BookDetailVM::bookRemoved);
    QSignalSpy wentAway(&vm, &BookDetailVM::bookWentAway);

    // Another connection that holds the write lock makes the removal's save fail.
    sqlite3 *other = nullptr;
    // Closes the connection once; a second call finds a null pointer. The test calls it before its
    // last save, and the guard calls it again at the end.
    const auto unlock = [&other] {
        if (other) {
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(other);
            other = nullptr;
        }
    };
    // Set up before the connection is opened, so an early return from a check below still gives
    // the lock back.
    const auto unlockOnFailure = qScopeGuard(unlock);
    QCOMPARE(sqlite3_open(env->storePath().toUtf8().constData(), &other), SQLITE_OK);
    QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    const qsizetype linesBefore = env->log.lines.size();
    vm.removeShownBook();
    // A long limit, because the save may first wait for the lock before it gives up and logs.
    QTRY_VERIFY_WITH_TIMEOUT(env->log.lines.size() > linesBefore, 30000); // the failure is logged
    QVERIFY(!env->log.contains(QStringLiteral("✅ Deleted Book")));
    QVERIFY(removed.isEmpty());
    QVERIFY(wentAway.isEmpty()); // the screen stays open for Try Again

    // Try Again: the delete goes out with this save, and the screen, left
    // with no record, closes.
    unlock();
    // The deletion is still pending in the context after the failed save, so a plain save with no
    // further request carries it out.
    QCOMPARE(context()->save(), std::nullopt);
    QVERIFY(wentAway.wait(5000));
    QVERIFY(!vm.book());
}

void TestBookDetailVM::copyToClipboard_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("plain");

    // The shape of the answer stays: paragraphs, list markers and numbers,
    // and every link's address.
    QTest::newRow("heading and emphasis, paragraphs apart") << "# Dune\n\n**Paul** and *Jessica* flee.\n"
                                                            << "Dune\n\nPaul and Jessica flee.";
    QTest::newRow("bullets") << "- one\n- two\n" << QString::fromUtf8("\u2022 one\n\u2022 two");
    // Numbers stay as written, and nested bullets are indented by two spaces where the source has
    // three.
    QTest::newRow("numbered, nested, then a paragraph")
        << "Steps:\n\n1. Arrive\n2. Survive\n   - water\n   - spice\n\nThe end."
        << QString::fromUtf8("Steps:\n\n1. Arrive\n2. Survive\n  \u2022 water\n  \u2022 spice\n\nThe end.");
    QTest::newRow("link address kept, code as text") << "See [the book](https://example.org) and `spice`."
                                                     << "See the book (https://example.org) and spice.";
    // The link's text is split into a plain, a bold and another plain part. The address must
    // follow the last part and not each of them.
    QTest::newRow("a link made of several styles, once")
        << "Read [the **Britannica** entry](https://britannica.com/dune)."
        << "Read the Britannica entry (https://britannica.com/dune).";
    // Text and address are equal, so adding the address in brackets would only repeat it.
    QTest::newRow("an address shown as itself, once") << "Source: <https://example.org/a>"
                                                      << "Source: https://example.org/a";
    // The unclosed tag must not swallow the rest of the line or the next paragraph.
    QTest::newRow("raw HTML stays text") << "a <b>bold claim\n\nnext"
                                         << "a <b>bold claim\n\nnext";
    QTest::newRow("image as its description, as on screen") << "![cover](https://example.org/c.png) text"
                                                            << "cover text";
    QTest::newRow("quote and code") << "> Fear is the mind-killer.\n\n```\nline 1\nline 2\n```\n"
                                    << "> Fear is the mind-killer.\n\nline 1\nline 2";
    // Cells are joined with a bar, while the row of dashes and the outer bars are dropped.
    QTest::newRow("table rows, no trailing line feed") << "| A | B |\n|---|---|\n| 1 | 2 |\n"
                                                       << "A | B\n1 | 2";
}

void TestBookDetailVM::copyToClipboard()
{
    QFETCH(QString, markdown);
    QFETCH(QString, plain);
    BookDetailVM vm(env->services);
    vm.copyToClipboard(markdown);
    QCOMPARE(env->share.lastCopied(), plain);
    QCOMPARE(env->haptics.fired, QList<HapticGenerator::Kind>{HapticGenerator::Kind::Selection});
}

void TestBookDetailVM::noHapticsWhenTurnedOff()
{
    // Set before the copy, which with the setting on fires a Selection haptic, as
    // copyToClipboard() checks.
    env->preferences().setHapticFeedback(false);
    BookDetailVM vm(env->services);
    vm.copyToClipboard(QStringLiteral("Text"));
    QVERIFY(vm.selectTool(tool(BookToolType::Themes)));
    QCOMPARE(env->share.lastCopied(), QStringLiteral("Text"));
    QCOMPARE(env->haptics.generatorsMade, 0);
    QVERIFY(env->haptics.fired.isEmpty());
}

// The texts depend on the record and on the expanded setting. In these rows the navigation title
// is filled only when expanded is on, and an empty title counts as no title.
void TestBookDetailVM::bookTexts_data()
{
    QTest::addColumn<QVariantMap>("record");
    QTest::addColumn<bool>("expanded");
    // For the complete record the year comes from the release date, and both 100x100 parts of the
    // cover address become 1200x1200.
    QTest::addColumn<QStringList>("texts"); // title, byline, navigation title, removal title, cover
    QTest::addColumn<bool>("storePage");

    // No release date the record holds: no year (never the current one).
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
    // Shows the fallbacks for an empty record: Untitled, NA, a removal question without a name and
    // no cover.
    QTest::newRow("nothing but the record, expanded")
        << QVariantMap{} << true << QStringList{"Untitled", "NA", "", "Remove Book?", ""} << false;
    // "2011" is not a full date, so the byline is the author alone. The itms-books link still
    // counts as a store page.
    QTest::newRow("empty title, unreadable date, store-app link")
        << QVariantMap{{"title", ""},
                       {"author", "A"},
                       {"releaseDate", "2011"},
                       {"storeURL", "itms-books://books.example/book/id1"}}
        << false << QStringList{"Untitled", "A", "", "Remove Book?", ""} << true;
    QTest::newRow("store link a desktop must not open")
        << QVariantMap{{"title", "Emma"}, {"storeURL", "javascript:alert(1)"}} << false
        << QStringList{"Emma", "NA", "", "Remove Emma?", ""} << false;
    QTest::newRow("collapsed: no title in the bar")
        << QVariantMap{{"title", "Emma"}} << false << QStringList{"Emma", "NA", "", "Remove Emma?", ""}
        << false;
}

void TestBookDetailVM::bookTexts()
{
    QFETCH(QVariantMap, record);
    QFETCH(bool, expanded);
    QFETCH(QStringList, texts);
    QFETCH(bool, storePage);

    // A second record beside the fixture's own. It is not saved, so the texts come from the record
    // in memory.
    TMBook *b = context()->insertBook();
    b->setId(QUuid::createUuid());
    // The keys of a row have to be attribute names, since the result of attributeNamed() is
    // dereferenced directly.
    for (auto it = record.cbegin(); it != record.cend(); ++it)
        b->setText(*TMBook::attributeNamed(it.key()), it.value().toString());
    env->preferences().setIsBookDetailExpanded(expanded);
    BookDetailVM vm(env->services);
    vm.setBook(b);
    // The extra parentheses keep the commas of the list from splitting the macro's arguments.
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
    // Names under .invalid never resolve, so the picture can only come from the disk cache filled
    // below.
    const QUrl cover(QStringLiteral("https://covers.invalid/red/1200x1200bb.jpg"));
    QImage image(300, 400, QImage::Format_RGB32);
    // A single colour has itself as average, and PNG keeps it without loss, so the result can be
    // compared exactly.
    image.fill(QColor(200, 40, 40));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    env->covers().storeInDiskCache(cover, png);

    BookDetailVM vm(env->services);
    QCOMPARE(vm.headerBackgroundColor(), env->theme().placeholderColor());
    // The address is the key: it must be the same as the one the picture was cached under.
    vm.coverLoaded(cover.toString());
    QCOMPARE(vm.headerBackgroundColor(), QColor(200, 40, 40));
    // A cover that cannot be read has no average colour.
    vm.coverLoaded(QStringLiteral("https://covers.invalid/missing/1200x1200bb.jpg"));
    // The red of the cover before is not kept; a separate theme colour takes its place.
    QCOMPARE(vm.headerBackgroundColor(), env->theme().secondaryGroupedBackgroundColor());
}

// Q_OBJECT in a source file needs its moc output included after the class, hence the line below.
QTEST_MAIN(TestBookDetailVM)
#include "tst_bookdetailvm.moc"
