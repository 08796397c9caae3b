// The command line of the real program: its commands, outputs and exit codes,
// against a temporary data folder, a fake catalogue and a fake AI service.
#include "app/aiservicesettings.h"
#include "app/analytics.h"
#include "app/haptics.h"
#include "app/preferences.h"
#include "app/proxyconfiguration.h"
#include "app/secretstore.h"
#include "app/sharing.h"
#include "assistant/audiosession.h"
#include "assistant/booktool.h"
#include "cli/clirunner.h"
#include "copy/copyindex.h"
#include "fakes/fakehttpserver.h"
#include "fakes/ssescript.h"
#include "fakes/testenvironment.h"
#include "root/tomelyapp.h"
#include "search/itunessearchmanager.h"
#include "store/bookfetchmodel.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QUuid>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds the fake catalogue's reply to a search word, compared exactly. “dune” gives two books in
// a fixed order, so --pick 2 means Dune Messiah; the ISBN gives Dune alone; other words give an
// empty result. Dune Messiah has no trackViewUrl, which lets a test check a book without a store
// address.
QByteArray catalogueAnswer(const QString &term)
{
    const QByteArray dune =
        R"({"kind":"ebook","trackId":4242,"trackName":"Dune","artistName":"Frank Herbert",)"
        R"("releaseDate":"1965-08-01T07:00:00Z","trackViewUrl":"https://store.example/4242"})";
    const QByteArray messiah =
        R"({"kind":"ebook","trackId":4243,"trackName":"Dune Messiah","artistName":"Frank Herbert",)"
        R"("releaseDate":"1969-10-15T07:00:00Z"})";
    if (term == QLatin1String("dune"))
        return "{\"resultCount\":2,\"results\":[" + dune + "," + messiah + "]}";
    if (term == QLatin1String("9780441013593"))
        return "{\"resultCount\":1,\"results\":[" + dune + "]}";
    return R"({"resultCount":0,"results":[]})";
}

// True only if write() took all the bytes; earlier content is replaced. The file is closed on
// return, so a program started afterwards reads the full text.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Gives an empty array for a file that can't be opened as well as for an empty one, so compare the
// result with content that is known not to be empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Scripts a complete answer: the opening events, one delta for each piece, then the closing events
// with the whole text. The pieces are joined without a separator, so they must carry their own
// spaces. An empty list gives a stream that ends properly but holds no text.
ScriptedResponse answerStream(const QStringList &pieces)
{
    SseScript script;
    script.responsesPrelude();
    for (const QString &piece : pieces)
        script.responsesDelta(piece);
    script.responsesEpilogue(pieces.join(QString()));
    return ScriptedResponse::eventStream(script);
}

// The first pieces of an answer, then the connection breaks.
ScriptedResponse cutStream(const QString &piece)
{
    // No closing events are scripted, so nothing in the stream says the answer is complete. The
    // program has to treat what came as a part.
    ScriptedResponse response =
        ScriptedResponse::eventStream(SseScript().responsesPrelude().responsesDelta(piece));
    response.abortAfterChunks = true;
    return response;
}

} // namespace

// Apart from servicesWithoutADisplay(), the tests start the built program as a child process on a
// temporary data folder of their own, with both fake servers living in the test process. Runs
// share nothing but that folder, so what a later run prints must have been saved by an earlier
// one. Where printed output isn't proof enough, a test opens the library from disk itself, to
// prepare it or to look at what was kept. A new test should script its model answers first, then
// run commands, then check.
class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void usageAndFailures_data();
    void usageAndFailures();
    void addsAndListsBooks();
    void namesBooksByIdOrTitle();
    void askStoresOnlyCompleteAnswers();
    void askStreamsAsTheAnswerArrives();
    void failedSavesSayWhy();
    void followUpsFormABoundedThread();
    void askInTheAnswerLanguage_data();
    void askInTheAnswerLanguage();
    void askKeepsEchoedCredentialsOffStandardError();
    void exportImportRestoreRoundTrip();
    void listPrintsWhatTheStoreHolds();
    void filesAreTakenForWhatTheyAre();
    void pathsGoThroughAsBytes();
    void failedWritesAreFailures();
    void servicesWithoutADisplay();
    void ownCopyAttachCheckAndGrounding();

private:
    // m_env is read at each call, so a change a test makes to it, such as another data folder or
    // language, holds for the runs that follow.
    CliRun run(const QStringList &arguments) { return runCli(m_env, arguments); }
    QString storedText(const QString &title, TMBook::Attribute attribute);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeHttpServer> m_catalogue;
    std::unique_ptr<FakeHttpServer> m_model;
    // Used from the front, one for each request to the model, in the order the requests arrive.
    // Tests assign the whole list, which also discards leftovers.
    QList<ScriptedResponse> m_answers;
    QProcessEnvironment m_env;
};

void TestCommandLine::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_catalogue = std::make_unique<FakeHttpServer>();
    QVERIFY(m_catalogue->listen());
    m_catalogue->setHandler([](const RecordedRequest &request) {
        // The request target is a path with a query. Full decoding turns percent escapes back into
        // text, so the word can be compared with what was typed on the command line.
        const QString term = QUrlQuery(QUrl(QString::fromUtf8(request.target)).query())
                                 .queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
        return ScriptedResponse::json(200, catalogueAnswer(term));
    });
    m_model = std::make_unique<FakeHttpServer>();
    QVERIFY(m_model->listen());
    m_answers.clear();
    m_model->setHandler([this](const RecordedRequest &) {
        // A request nobody scripted gets an error at once, so an unexpected request shows up as a
        // failed command and not as a run that hangs.
        return m_answers.isEmpty() ? ScriptedResponse::json(500, R"({"error":"no answer scripted"})")
                                   : m_answers.takeFirst();
    });
    // The data folder is a subfolder that isn't created here, so the program begins without a
    // library. Backups and exports go beside it, where they can't be mistaken for the program's
    // own files.
    m_env = cliEnvironment(m_dir->path() + QStringLiteral("/data"),
                           m_catalogue->url(QStringLiteral("/search")), m_model->url());
}

void TestCommandLine::cleanup()
{
    m_model.reset();
    m_catalogue.reset();
    m_dir.reset();
}

// Opens the library from disk in the test process, so it sees what a child saved, not what it
// merely printed. “(none)” means the book has no such text and “(no book)” that no title matched,
// so a failed comparison tells the two apart. The path is the one from init(), even if a test has
// since pointed TOMELY_DATA_DIR elsewhere.
QString TestCommandLine::storedText(const QString &title, TMBook::Attribute attribute)
{
    PersistenceController store(m_dir->path() + QStringLiteral("/data/Tomely.sqlite"));
    for (const TMBook *book : store.viewContext()->books()) {
        if (book->title() == title)
            return book->text(attribute).value_or(QStringLiteral("(none)"));
    }
    return QStringLiteral("(no book)");
}

void TestCommandLine::usageAndFailures_data()
{
    QTest::addColumn<QStringList>("arguments");
    // 2 stands for a command line that is wrong in itself, 1 for a well-formed command that
    // failed, 0 for success.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");     // the whole standard output, simplified
    QTest::addColumn<QString>("errSays"); // a part of standard error

    const QString usage = QStringLiteral("Usage: tomely");
    QTest::newRow("unknown command") << QStringList{"frobnicate"} << 2 << ""
                                     << "“frobnicate” is no command";
    QTest::newRow("unknown option") << QStringList{"list", "--bogus"} << 2 << ""
                                    << "bogus";
    QTest::newRow("list with a word") << QStringList{"list", "books"} << 2 << ""
                                      << "Usage: tomely list [--json]";
    QTest::newRow("add without a term") << QStringList{"add"} << 2 << "" << usage;
    QTest::newRow("pick not a number") << QStringList{"add", "dune", "--pick", "zero"} << 2 << ""
                                       << "--pick";
    // Picks count from 1, so 0 is refused as a wrong argument with exit code 2. A pick beyond the
    // results can only be noticed after the search; addsAndListsBooks() expects 1 for that.
    QTest::newRow("pick zero") << QStringList{"add", "dune", "--pick", "0"} << 2 << ""
                               << "--pick";
    QTest::newRow("unknown tool") << QStringList{"ask", "Dune", "poems"} << 2 << ""
                                  << "the tools are: summary, characters, notes, themes";
    QTest::newRow("chat is no tool") << QStringList{"ask", "Dune", "chat"} << 2 << ""
                                     << "is no tool";
    QTest::newRow("tool and question")
        << QStringList{"ask", "Dune", "summary", "--question", "Why?"} << 2 << "" << usage;
    // A follow-up belongs to the thread of one tool's answer, so it needs the tool's name. A free
    // question needs none, and the row above shows that naming one is an error.
    QTest::newRow("follow-up without a tool")
        << QStringList{"ask", "Dune", "--follow-up", "Why?"} << 2 << "" << usage;
    QTest::newRow("follow-up and question")
        << QStringList{"ask", "Dune", "summary", "--follow-up", "Why?", "--question", "How?"} << 2 << ""
        << usage;
    QTest::newRow("conversation of no tool") << QStringList{"conversation", "Dune", "poems"} << 2 << ""
                                             << "is no tool";
    QTest::newRow("conversation without a book") << QStringList{"conversation"} << 2 << ""
                                                 << "conversation takes a book";
    QTest::newRow("export without a target") << QStringList{"export"} << 2 << "" << usage;
    QTest::newRow("export to both") << QStringList{"export", "--markdown", "d", "--json", "f"} << 2 << ""
                                    << usage;
    QTest::newRow("import two files") << QStringList{"import", "a.csv", "b.csv"} << 2 << "" << usage;
    QTest::newRow("unknown window option") << QStringList{"--bogus"} << 2 << ""
                                           << "bogus";
    QTest::newRow("version with a command's option") << QStringList{"--version", "--json"} << 2 << ""
                                                     << "json";
    QTest::newRow("appearance neither light nor dark") << QStringList{"--appearance", "purple"} << 2 << ""
                                                       << "--appearance takes light or dark";
    QTest::newRow("size without a height") << QStringList{"--size", "1280"} << 2 << ""
                                           << "--size takes a width and a height";
    QTest::newRow("size of nothing") << QStringList{"--size", "0x0"} << 2 << ""
                                     << "--size takes a width and a height";
    QTest::newRow("size not a number") << QStringList{"--size=widexhigh"} << 2 << ""
                                       << "--size takes a width and a height";
    // An empty folder (an unset shell variable) would be the default library.
    QTest::newRow("empty data folder") << QStringList{"--data-dir", "", "list"} << 2 << ""
                                       << "--data-dir takes a folder";
    QTest::newRow("empty data folder after the command")
        << QStringList{"add", "dune", "--data-dir="} << 2 << ""
        << "--data-dir takes a folder";
    QTest::newRow("empty data folder for the window") << QStringList{"--data-dir="} << 2 << ""
                                                      << "--data-dir takes a folder";
    QTest::newRow("command after a window option") << QStringList{"--appearance", "dark", "list"} << 2 << ""
                                                   << "“list” goes first";
    QTest::newRow("import a folder") << QStringList{"import", "/tmp"} << 1 << ""
                                     << "“tmp” is a folder, not a file.";
    // /dev/null opens and reads without an error, as if it were an empty file. Only a look at the
    // kind of file leads to this message.
    QTest::newRow("import a device") << QStringList{"import", "/dev/null"} << 1 << ""
                                     << "“null” is a device, not a file.";
    QTest::newRow("restore a folder") << QStringList{"restore", "/tmp"} << 1 << ""
                                      << "“tmp” is a folder, not a file.";
    QTest::newRow("import a missing file") << QStringList{"import", "/nonexistent/books.csv"} << 1 << ""
                                           << "The file “books.csv” doesn’t exist.";
    QTest::newRow("restore a missing file") << QStringList{"restore", "/nonexistent/backup.json"} << 1 << ""
                                            << "tomely: ";
    // The command is well formed, so it gets past the usage checks and fails at the lookup in the
    // still empty library: exit code 1, not 2.
    QTest::newRow("ask about no book") << QStringList{"ask", "Dune", "summary"} << 1 << ""
                                       << "No book in the library is named “Dune”.";
    QTest::newRow("catalogue finds nothing") << QStringList{"add", "nothing"} << 1 << ""
                                             << "The catalogue has no book for “nothing”.";
    QTest::newRow("list an empty library") << QStringList{"list"} << 0 << ""
                                           << "";
    // Qt prints an empty array as two brackets on separate lines; simplified() turns the line
    // break between them into the one space expected here.
    QTest::newRow("list an empty library as JSON") << QStringList{"list", "--json"} << 0 << "[ ]"
                                                   << "";
    // The target is printed as it was given, a relative path, and not made absolute.
    QTest::newRow("export an empty library")
        << QStringList{"export", "--markdown", "md"} << 0 << "Wrote 0 files to md"
        << "";
}

void TestCommandLine::usageAndFailures()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, errSays);
    const CliRun result = run(arguments);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(result.out.simplified(), out);
    // An empty errSays asks for a silent standard error. contains() is true for an empty string,
    // so without this branch such a row would accept any message.
    if (errSays.isEmpty())
        QCOMPARE(result.err, QString());
    else
        QVERIFY2(result.err.contains(errSays), qPrintable(result.err));
    // Holds for the rows with a more specific message too: whatever else a usage error says, it
    // also shows how to call the program.
    if (exitCode == 2)
        QVERIFY2(result.err.contains(QLatin1String("Usage: tomely")), qPrintable(result.err));
}

void TestCommandLine::addsAndListsBooks()
{
    const QString id = QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    CliRun added = run({"add", "dune"});
    QCOMPARE(added.exitCode, 0);
    // The anchors and the final line break make this the whole output: one line with an upper-case
    // id, two spaces, title, author and year. The brackets around the year are escaped because
    // they are meant literally.
    QVERIFY2(
        QRegularExpression(QStringLiteral("^") + id + QStringLiteral("  Dune — Frank Herbert \\(1965\\)\n$"))
            .match(added.out)
            .hasMatch(),
        qPrintable(added.out));
    added = run({"add", "dune", "--pick", "2"});
    QCOMPARE(added.exitCode, 0);
    QVERIFY2(added.out.contains(QStringLiteral("  Dune Messiah — Frank Herbert (1969)")),
             qPrintable(added.out));

    // The same catalogue book again, or one the search did not give.
    CliRun refused = run({"add", "dune"});
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains(QLatin1String("already in the library")), qPrintable(refused.err));
    QCOMPARE(refused.out, QString());
    // The search gives two books, so 3 is a valid number that names nothing. The message has to
    // say how many results there were.
    refused = run({"add", "dune", "--pick", "3"});
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains(QLatin1String("2 results")), qPrintable(refused.err));

    // Newest first, as the grid shows them.
    const CliRun listed = run({"list"});
    QCOMPARE(listed.exitCode, 0);
    const QStringList lines = listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].endsWith(QStringLiteral("  Dune Messiah — Frank Herbert (1969)")));
    QVERIFY(lines[1].endsWith(QStringLiteral("  Dune — Frank Herbert (1965)")));

    const CliRun json = run({"list", "--json"});
    QCOMPARE(json.exitCode, 0);
    const QJsonArray books = QJsonDocument::fromJson(json.out.toUtf8()).array();
    QCOMPARE(books.size(), 2);
    // The JSON listing has the newest book first as well, so Dune, added before Dune Messiah, is
    // at index 1.
    const QJsonObject dune = books[1].toObject();
    QCOMPARE(dune.value("title").toString(), QStringLiteral("Dune"));
    QCOMPARE(dune.value("bookID").toInteger(), 4242);
    QCOMPARE(dune.value("releaseDate").toString(), QStringLiteral("1965-08-01T07:00:00Z"));
    QCOMPARE(dune.value("storeURL").toString(), QStringLiteral("https://store.example/4242"));
    // Dune Messiah came without a store address. toString() gives an empty string for null and for
    // a missing key, so this doesn't tell them apart; listPrintsWhatTheStoreHolds() compares the
    // exact text.
    QCOMPARE(books[0].toObject().value("storeURL").toString(), QString());
    QCOMPARE(dune.value("answers").toArray(), QJsonArray());
    // Both listings must show the same id in the same spelling, since people copy it from either
    // one to name a book.
    QVERIFY(lines[1].startsWith(dune.value("id").toString() + QStringLiteral("  ")));
    // Stable: the same library prints the same text.
    QCOMPARE(run({"list", "--json"}).out, json.out);
}

void TestCommandLine::namesBooksByIdOrTitle()
{
    QCOMPARE(run({"add", "dune"}).exitCode, 0);
    QCOMPARE(run({"add", "dune", "--pick", "2"}).exitCode, 0);
    const QJsonArray books = QJsonDocument::fromJson(run({"list", "--json"}).out.toUtf8()).array();
    const QString messiahId = books[0].toObject().value("id").toString();

    // A part of both titles names no single book: the candidates are listed.
    const CliRun ambiguous = run({"ask", "dun", "summary"});
    QCOMPARE(ambiguous.exitCode, 1);
    QVERIFY2(ambiguous.err.contains(QStringLiteral("“dun” names 2 books")), qPrintable(ambiguous.err));
    QVERIFY(ambiguous.err.contains(QStringLiteral("  Dune — Frank Herbert (1965)")));
    QVERIFY(ambiguous.err.contains(messiahId + QStringLiteral("  Dune Messiah")));
    // The name is settled before anything is sent, so an unclear one costs no request to the
    // model.
    QVERIFY(m_model->requests.isEmpty());

    // A whole title, a part only one title has, an id in either case.
    m_answers = {answerStream({"About Dune."}), answerStream({"About the Messiah."}),
                 answerStream({"Again the Messiah."})};
    // “dune” is also a part of “Dune Messiah”. A whole title, compared without regard to case,
    // wins over parts of titles; otherwise this would be as ambiguous as “dun” above.
    QCOMPARE(run({"ask", "dune", "themes"}).out, QStringLiteral("About Dune.\n"));
    QCOMPARE(run({"ask", "messiah", "themes"}).out, QStringLiteral("About the Messiah.\n"));
    QCOMPARE(run({"ask", messiahId.toLower(), "themes"}).out, QStringLiteral("Again the Messiah.\n"));
    QCOMPARE(storedText(QStringLiteral("Dune"), TMBook::Themes), QStringLiteral("About Dune."));
    // The run by id asked the same tool about the same book, so its answer has replaced “About the
    // Messiah.”, and Dune's own text is untouched.
    QCOMPARE(storedText(QStringLiteral("Dune Messiah"), TMBook::Themes),
             QStringLiteral("Again the Messiah."));
}

void TestCommandLine::askStoresOnlyCompleteAnswers()
{
    QCOMPARE(run({"add", "dune"}).exitCode, 0);
    m_answers = {answerStream({"Dune is ", "about **spice** 🌶."})};
    CliRun asked = run({"ask", "Dune", "summary"});
    QVERIFY2(asked.exitCode == 0, qPrintable(asked.err));
    // The final line break belongs to the printed output only. The stored text, checked below,
    // ends with the emoji.
    QCOMPARE(asked.out, QStringLiteral("Dune is about **spice** 🌶.\n"));
    QCOMPARE(asked.err, QString());
    QCOMPARE(m_model->requests.size(), 1);
    QCOMPARE(m_model->requests[0].path(), QByteArray("/v1/responses"));
    QVERIFY(m_model->requests[0].body.contains("Dune"));
    QCOMPARE(storedText(QStringLiteral("Dune"), TMBook::Summary),
             QStringLiteral("Dune is about **spice** 🌶."));
    QCOMPARE(QJsonDocument::fromJson(run({"list", "--json"}).out.toUtf8())[0]["answers"].toArray(),
             QJsonArray{"summary"});

    // A cut stream shows what came and keeps the stored answer.
    m_answers = {cutStream(QStringLiteral("Half an ans"))};
    asked = run({"ask", "Dune", "summary"});
    QCOMPARE(asked.exitCode, 1);
    // Only the beginning is compared, which leaves room for whatever the program prints after the
    // partial text to end the line.
    QVERIFY(asked.out.startsWith(QLatin1String("Half an ans")));
    QVERIFY2(asked.err.startsWith(QLatin1String("tomely: ")) &&
                 asked.err.contains(QLatin1String("stored answer is kept")),
             qPrintable(asked.err));
    QCOMPARE(storedText(QStringLiteral("Dune"), TMBook::Summary),
             QStringLiteral("Dune is about **spice** 🌶."));
    // A tool without a stored answer has none to keep.
    m_answers = {cutStream(QStringLiteral("Half an ans"))};
    asked = run({"ask", "Dune", "themes"});
    QCOMPARE(asked.exitCode, 1);
    QVERIFY2(!asked.err.isEmpty() && !asked.err.contains(QLatin1String("stored answer")),
             qPrintable(asked.err));
    QCOMPARE(storedText(QStringLiteral("Dune"), TMBook::Themes), QStringLiteral("(none)"));

    // So does an answer without text, and a refusal of the service.
    m_answers = {answerStream({}), ScriptedResponse::json(500, R"({"error":{"message":"Overloaded"}})")};
    // Takes the first of the two scripted replies: a stream that ends properly but carries no
    // text. Being complete is not enough, since saving it would wipe the good summary.
    QCOMPARE(run({"ask", "Dune", "summary"}).exitCode, 1);
    asked = run({"ask", "Dune", "summary"});
    QCOMPARE(asked.exitCode, 1);
    QCOMPARE(asked.out, QString());
    QVERIFY(!asked.err.isEmpty());
    QCOMPARE(storedText(QStringLiteral("Dune"), TMBook::Summary),
             QStringLiteral("Dune is about **spice** 🌶."));

    // A free question streams its answer and stores nothing, as in the app.
    m_answers = {answerStream({"Paul is ", "the heir."})};
    asked = run({"ask", "Dune", "--question", "Who is Paul?"});
    QCOMPARE(asked.exitCode, 0);
    QCOMPARE(asked.out, QStringLiteral("Paul is the heir.\n"));
    QVERIFY(m_model->requests.last().body.contains("Who is Paul?"));
    // The list still holds the summary alone: a free question isn't filed as a tool's answer. It
    // does go into the book's conversation, as followUpsFormABoundedThread() shows.
    QCOMPARE(QJsonDocument::fromJson(run({"list", "--json"}).out.toUtf8())[0]["answers"].toArray(),
             QJsonArray{"summary"});
}

void TestCommandLine::followUpsFormABoundedThread()
{
    QCOMPARE(run({"add", "dune"}).exitCode, 0);
    // Nothing to follow yet.
    CliRun asked = run({"ask", "Dune", "summary", "--follow-up", "Why?"});
    QCOMPARE(asked.exitCode, 1);
    QVERIFY2(asked.err.contains(QLatin1String("no answer")), qPrintable(asked.err));

    // The sizes are chosen around the limit of 48 KiB, which is 49,152 bytes. One text of 30,000
    // bytes fits beside the short turns, but two make 60,000 and don't. So the third follow-up
    // still carries the full thread, and the fourth is the first that has to leave something out.
    const QString big1(30'000, QLatin1Char('x'));
    const QString big2(30'000, QLatin1Char('y'));
    m_answers = {answerStream({"The summary."}), answerStream({"Spice."}), answerStream({big1}),
                 answerStream({big2}), answerStream({"Sandworms."})};
    QCOMPARE(run({"ask", "Dune", "summary"}).exitCode, 0);
    const QStringList questions{"Why spice?", "Tell me more.", "And the worms?", "Last?"};
    for (const QString &question : questions) {
        asked = run({"ask", "Dune", "summary", "--follow-up", question});
        QVERIFY2(asked.exitCode == 0, qPrintable(asked.err));
    }
    // One request for the summary and one for each of the four follow-ups. The refused follow-up
    // at the top sent nothing.
    QCOMPARE(m_model->requests.size(), 5);
    // A first question sends its input as one string, a follow-up as an array of messages. The
    // prompt is kept here because each follow-up has to repeat it word for word.
    const QString prompt = QJsonDocument::fromJson(m_model->requests.at(0).body)["input"].toString();
    // Each request: the prompt and the answer the thread follows, the
    // earlier turns in order, the question last.
    auto sent = [this](int request) {
        // Gives the messages as “role:content” lines, and the size of their contents in UTF-8
        // bytes. The JSON around them isn't counted; the size of the whole body is checked
        // separately, against 64 KiB.
        QStringList out;
        qsizetype text = 0;
        for (const QJsonValue &m :
             QJsonDocument::fromJson(m_model->requests.at(request).body)["input"].toArray()) {
            out.append(m["role"].toString() + QLatin1Char(':') + m["content"].toString());
            text += m["content"].toString().toUtf8().size();
        }
        return std::pair(out, text);
    };
    QCOMPARE(sent(1).first, QStringList({"user:" + prompt, "assistant:The summary.", "user:Why spice?"}));
    QCOMPARE(sent(2).first, QStringList({"user:" + prompt, "assistant:The summary.", "user:Why spice?",
                                         "assistant:Spice.", "user:Tell me more."}));
    // Seven messages: the prompt and the summary, two earlier turns of question and answer, and
    // the new question. With one big answer among them they still fit.
    QCOMPARE(sent(3).first.size(), 7);
    // Over 48 KiB the oldest turns stay home; what the thread follows and the
    // answer asked under always go.
    const auto [fourth, fourthText] = sent(4);
    // Turns are dropped from the oldest on. “Why spice?” and “Spice.” are tiny and would fit, yet
    // they go as well, because keeping them without the turn after them would leave a gap. The
    // turn with big1 goes next, and about 30,000 bytes remain.
    QCOMPARE(fourth, QStringList({"user:" + prompt, "assistant:The summary.", "user:And the worms?",
                                  "assistant:" + big2, "user:Last?"}));
    QVERIFY(fourthText <= qsizetype(48) * 1024);
    QVERIFY(m_model->requests.at(4).body.size() < qsizetype(64) * 1024);

    // A cut follow-up keeps nothing.
    m_answers = {cutStream(QStringLiteral("Half"))};
    asked = run({"ask", "Dune", "summary", "--follow-up", "Cut?"});
    QCOMPARE(asked.exitCode, 1);

    // Everything stays stored and is printed in order.
    const CliRun printed = run({"conversation", "Dune", "summary", "--json"});
    // The limit applies to what is sent, not to what is stored. All four turns must come back,
    // including those left out of the last request, while the cut question must be missing.
    QVERIFY2(printed.exitCode == 0, qPrintable(printed.err));
    const QJsonArray turns = QJsonDocument::fromJson(printed.out.toUtf8()).array();
    QStringList got;
    for (const QJsonValue &turn : turns) {
        got.append(turn["role"].toString() + QLatin1Char(':') + turn["text"].toString());
        QVERIFY(QDateTime::fromString(turn["time"].toString(), Qt::ISODateWithMs).isValid());
        // keys() returns the names sorted, so this fixes which fields a turn has, not the order
        // they are printed in.
        QCOMPARE(turn.toObject().keys(), QStringList({"role", "text", "time"}));
    }
    QCOMPARE(got,
             QStringList({"user:Why spice?", "assistant:Spice.", "user:Tell me more.", "assistant:" + big1,
                          "user:And the worms?", "assistant:" + big2, "user:Last?", "assistant:Sandworms."}));

    // Ask AI's questions form its history, apart from the tool's thread.
    m_answers = {answerStream({"Paul is the heir."})};
    // The same book now has two separate threads. Without a tool's name, conversation prints the
    // one made of free questions, so the eight messages about the summary must not turn up in it.
    QCOMPARE(run({"ask", "Dune", "--question", "Who is Paul?"}).exitCode, 0);
    const QJsonArray history =
        QJsonDocument::fromJson(run({"conversation", "Dune", "--json"}).out.toUtf8()).array();
    QCOMPARE(history.size(), 2);
    QCOMPARE(history[0]["text"].toString(), QStringLiteral("Who is Paul?"));
    QCOMPARE(history[1]["role"].toString(), QStringLiteral("assistant"));
    // The readable form marks a question with “> ” and leaves the answer as it is, with an empty
    // line after each of them.
    QCOMPARE(run({"conversation", "Dune"}).out, QStringLiteral("> Who is Paul?\n\nPaul is the heir.\n\n"));
}

void TestCommandLine::askInTheAnswerLanguage_data()
{
    QTest::addColumn<QString>("chosen");   // the stored code; empty: none stored
    QTest::addColumn<QString>("locale");   // LANG, and LANGUAGE when it is German
    QTest::addColumn<QString>("sentence"); // what follows the prompt

    QTest::newRow("English app") << ""
                                 << "C.UTF-8"
                                 << "";
    QTest::newRow("German app, same as the app") << ""
                                                 << "de_DE.UTF-8"
                                                 << "\n\nAnswer in German.";
    QTest::newRow("German chosen, English app") << "de"
                                                << "C.UTF-8"
                                                << "\n\nAnswer in German.";
    // A stored choice beats the language of the app. The prompts are already in English, so for
    // English no sentence is added.
    QTest::newRow("English chosen, German app") << "en"
                                                << "de_DE.UTF-8"
                                                << "";
    // “German” is a name and not a language code, so it counts as no choice. The app's language
    // decides, and the result is the same as in the second row.
    QTest::newRow("unknown code, German app") << "German"
                                              << "de_DE.UTF-8"
                                              << "\n\nAnswer in German.";
    QTest::newRow("Japanese chosen, German app") << "ja"
                                                 << "de_DE.UTF-8"
                                                 << "\n\nAnswer in Japanese.";
}

void TestCommandLine::askInTheAnswerLanguage()
{
    QFETCH(QString, chosen);
    QFETCH(QString, locale);
    QFETCH(QString, sentence);
    QCOMPARE(run({"add", "dune"}).exitCode, 0);
    if (!chosen.isEmpty()) {
        Preferences preferences(m_dir->path() + QStringLiteral("/data/preferences.ini"));
        preferences.setValue(QStringLiteral("answerLanguage"), chosen);
        // The child reads the file by itself, so the value has to be on disk before the program
        // starts.
        preferences.sync();
    }
    m_env.insert(QStringLiteral("LANG"), locale);
    // LC_ALL and LC_MESSAGES take precedence over LANG. Left over from the shell that runs the
    // tests, they would override the row's locale.
    m_env.remove(QStringLiteral("LC_ALL"));
    m_env.remove(QStringLiteral("LC_MESSAGES"));
    // LANGUAGE is consulted before LANG when texts are translated, so it must agree with the row:
    // set for German, and taken away otherwise so that the tester's own setting has no effect.
    if (locale.startsWith(QLatin1String("de")))
        m_env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("de"));
    else
        m_env.remove(QStringLiteral("LANGUAGE"));

    const QString english =
        QStringLiteral("Include the main plot points, key characters, and overall themes.");
    const QString question = QStringLiteral("Answer the following question about the '1965-08-01T07:00:00Z' "
                                            "book titled 'Dune' by Frank Herbert: Who is Paul?");
    m_answers = {answerStream({"Dune."}), answerStream({"Paul."})};
    QCOMPARE(run({"ask", "Dune", "summary"}).exitCode, 0);
    QCOMPARE(run({"ask", "Dune", "--question", "Who is Paul?"}).exitCode, 0);
    QCOMPARE(m_model->requests.size(), 2);
    const auto input = [this](int request) {
        return QJsonDocument::fromJson(m_model->requests.at(request).body)["input"].toString();
    };
    // The prompt stays in English in each row, and just the closing sentence depends on the
    // language. Comparing the end shows that nothing comes between the two or after them.
    QVERIFY2(input(0).endsWith(english + sentence), qPrintable(input(0)));
    QCOMPARE(input(0).count(QLatin1String("Answer in")), sentence.isEmpty() ? 0 : 1);
    // A free question is compared as a whole. It shows that the release date is used as stored,
    // and that the language sentence comes after the user's own words.
    QCOMPARE(input(1), question + sentence);
}

void TestCommandLine::askKeepsEchoedCredentialsOffStandardError()
{
    QCOMPARE(run({"add", "dune"}).exitCode, 0);
    // A service that quotes what it was sent, encoded, in its refusal.
    QByteArray key, client;
    // Takes the place of the handler from init(). It keeps the two header values in local
    // variables, so it must not be called after this function has returned.
    m_model->setHandler([&key, &client](const RecordedRequest &request) {
        key = request.header("X-Tomely-Partial-Key");
        client = request.header("X-Tomely-Client-Identifier");
        QByteArray escaped;
        for (char c : key)
            escaped += "\\u" + QByteArray::number(uchar(c), 16).rightJustified(4, '0');
        // The reply holds three disguises: the key in escapes, the client identifier in Base64,
        // and both joined by a colon in Base64.
        return ScriptedResponse::json(401, "{\"key\":\"" + escaped + "\",\"client\":\"" + client.toBase64() +
                                               "\",\"both\":\"" + (key + ":" + client).toBase64() + "\"}");
    });
    const CliRun asked = run({"ask", "Dune", "summary"});
    QCOMPARE(asked.exitCode, 1);
    // Shows that the request really carried both values, so the loop below searches for something
    // that was there to leak.
    QVERIFY(!key.isEmpty() && !client.isEmpty());
    QVERIFY2(asked.err.contains(QLatin1String("[redacted]")), qPrintable(asked.err));
    for (const QByteArray &secret : {key, client}) {
        QVERIFY2(!asked.err.contains(QString::fromUtf8(secret)), qPrintable(asked.err));
        // Twelve Base64 characters stand for the first nine bytes and don't depend on what
        // follows. This finds the key even at the front of the joined text, where the end of its
        // encoding differs, and also in a message that was cut short.
        QVERIFY2(!asked.err.contains(QString::fromLatin1(secret.toBase64().left(12))), qPrintable(asked.err));
        QVERIFY2(!asked.err.contains(QStringLiteral("\\u0076\\u0031")), qPrintable(asked.err));
    }
    QVERIFY2(!asked.out.contains(QString::fromUtf8(client)), qPrintable(asked.out));
}

void TestCommandLine::askStreamsAsTheAnswerArrives()
{
    QCOMPARE(run({"add", "dune"}).exitCode, 0);
    // The service sends the first piece and then nothing: it must be on
    // standard output while the answer is still open.
    ScriptedResponse stalled = ScriptedResponse::eventStream(
        SseScript().responsesPrelude().responsesDelta(QStringLiteral("First piece")));
    stalled.stallAfterChunks = true;
    m_answers = {stalled};
    QProcess process;
    process.setProcessEnvironment(m_env);
    // Started directly, because run() returns only after the program has ended, and this one has
    // to be looked at while it waits.
    process.start(QStringLiteral(TOMELY_APP_PATH), {"ask", "Dune", "summary"});
    QByteArray out;
    // The condition is evaluated again and again, and each read empties the process's buffer.
    // Adding to out keeps the earlier bytes, so the piece is found even if it arrives in two
    // halves.
    QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("First piece"), 30'000);
    // If the program had ended, the text might have come out only when it closed its output. Still
    // running, it must have written the piece as it arrived.
    QCOMPARE(process.state(), QProcess::Running);
    process.kill();
    QVERIFY(process.waitForFinished(10'000));
    m_model->dropAll();
    // A killed program gets no chance to tidy up. That no summary is found shows the partial text
    // wasn't written to the library along the way.
    QCOMPARE(storedText(QStringLiteral("Dune"), TMBook::Summary), QStringLiteral("(none)"));
}

void TestCommandLine::failedSavesSayWhy()
{
    QCOMPARE(run({"add", "dune"}).exitCode, 0);
    // Another program holds the library's write lock longer than a save waits.
    sqlite3 *other = nullptr;
    QCOMPARE(
        sqlite3_open(QFile::encodeName(m_dir->path() + QStringLiteral("/data/Tomely.sqlite")).constData(),
                     &other),
        SQLITE_OK);
    // A failing check returns from the function at once, so the connection is closed by a guard.
    // Closing it also ends the open transaction and frees the lock.
    const auto close = qScopeGuard([other] { sqlite3_close(other); });
    // Takes the write lock immediately, without changing anything. Other programs can still read,
    // so the commands below find the library and its book and fail only when they save.
    QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    const CliRun added = run({"add", "dune", "--pick", "2"});
    QCOMPARE(added.exitCode, 1);
    QVERIFY2(added.err.startsWith(QStringLiteral("tomely: The book couldn’t be added: ")) &&
                 added.err.contains(QLatin1String("database is locked")),
             qPrintable(added.err));
    // The answer has to be scripted although it will be lost: ask reads the book and gets its
    // reply before it tries to save, and only then meets the lock.
    m_answers = {answerStream({"About Dune."})};
    const CliRun asked = run({"ask", "Dune", "summary"});
    QCOMPARE(asked.exitCode, 1);
    QVERIFY2(asked.err.startsWith(QStringLiteral("tomely: The answer couldn’t be saved: ")) &&
                 asked.err.contains(QLatin1String("database is locked")),
             qPrintable(asked.err));

    // The lock is released before the library is read again, so the checks that follow see its
    // final state and aren't disturbed by the lock.
    QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    QCOMPARE(storedText(QStringLiteral("Dune"), TMBook::Summary), QStringLiteral("(none)"));
    QCOMPARE(run({"list"}).out.count(QLatin1Char('\n')), 1);
}

void TestCommandLine::exportImportRestoreRoundTrip()
{
    QCOMPARE(run({"add", "dune"}).exitCode, 0);
    QCOMPARE(run({"add", "dune", "--pick", "2"}).exitCode, 0);
    m_answers = {answerStream({"# Spice\n\nDune is about spice."}), answerStream({"# Why\n\nBecause."}),
                 answerStream({"The heir."})};
    QCOMPARE(run({"ask", "Dune", "summary"}).exitCode, 0);
    QCOMPARE(run({"ask", "Dune", "summary", "--follow-up", "Why spice?"}).exitCode, 0);
    QCOMPARE(run({"ask", "Dune", "--question", "Who is Paul?"}).exitCode, 0);
    // The three listings are kept as plain text. After the restore they are compared character by
    // character, which covers ids, times and order without naming each field.
    const QString listed = run({"list", "--json"}).out;
    const QString thread = run({"conversation", "Dune", "summary", "--json"}).out;
    const QString history = run({"conversation", "Dune", "--json"}).out;
    QCOMPARE(QJsonDocument::fromJson(thread.toUtf8()).array().size(), 2);

    const QString backup = m_dir->filePath(QStringLiteral("library.json"));
    CliRun exported = run({"export", "--json", backup});
    QCOMPARE(exported.exitCode, 0);
    QCOMPARE(exported.out, QStringLiteral("Wrote the backup of 2 books to %1\n").arg(backup));
    const QString folder = m_dir->filePath(QStringLiteral("markdown"));
    exported = run({"export", "--markdown", folder});
    QCOMPARE(exported.exitCode, 0);
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);
    QFile dune(folder + QStringLiteral("/Dune.md"));
    QVERIFY(dune.open(QIODevice::ReadOnly));
    const QByteArray markdown = dune.readAll();
    QVERIFY(markdown.contains("Dune is about spice."));
    // The threads follow the answers, questions quoted, answers' headings below the thread's.
    const qsizetype conversation = markdown.indexOf("\n## Conversation: Summary\n");
    QVERIFY2(conversation > markdown.indexOf("Dune is about spice."), markdown.constData());
    // The search begins at the thread's heading, so the same words further up don't count. A
    // missing text gives -1, which fails the comparison as well.
    QVERIFY(markdown.indexOf("\n> Why spice?\n", conversation) > conversation);
    // The answer was written as “# Why”. Under a thread's heading of level two it has to move to
    // level three, or it would look like a new part of the document.
    QVERIFY(markdown.indexOf("\n### Why\n", conversation) > conversation);
    // Ask AI's history first, then the tools' threads.
    const qsizetype askAI = markdown.indexOf("\n## Conversation: Ask AI\n");
    QVERIFY(askAI > markdown.indexOf("Dune is about spice.") && askAI < conversation);

    // Restored into a new library (chosen with --data-dir), it lists the
    // same; restoring again changes nothing.
    const QString other = m_dir->filePath(QStringLiteral("other"));
    CliRun restored = run({"restore", backup, "--data-dir", other});
    QCOMPARE(restored.exitCode, 0);
    QCOMPARE(restored.out, QStringLiteral("Restored: 2 added, 0 updated, 0 unchanged\n"));
    QVERIFY(QFile::exists(other + QStringLiteral("/Tomely.sqlite")));
    // The environment still names the first library, so this also shows that --data-dir wins over
    // it. The option is accepted before the command here and after it in the restore above.
    QCOMPARE(run({"--data-dir", other, "list", "--json"}).out, listed);
    m_env.insert(QStringLiteral("TOMELY_DATA_DIR"), other);
    QCOMPARE(run({"conversation", "Dune", "summary", "--json"}).out, thread);
    // Books are matched with those already there, so nothing is doubled. The threads compared
    // below must not grow either.
    QCOMPARE(run({"restore", backup}).out, QStringLiteral("Restored: 0 added, 0 updated, 2 unchanged\n"));
    QCOMPARE(run({"conversation", "Dune", "summary", "--json"}).out, thread);
    QCOMPARE(run({"conversation", "Dune", "--json"}).out, history);
    QFile notBackup(m_dir->filePath(QStringLiteral("not-a-backup.json")));
    QVERIFY(notBackup.open(QIODevice::WriteOnly));
    // This is valid JSON with fields named as in a backup, so parsing alone wouldn't refuse it.
    // The format's name has to be checked.
    notBackup.write(R"({"format":"something else","version":1,"books":[]})");
    notBackup.close();
    restored = run({"restore", notBackup.fileName()});
    QCOMPARE(restored.exitCode, 1);
    QVERIFY(!restored.err.isEmpty());

    // A reading app's export: the first row is found in the catalogue, the
    // second keeps its own data, the third is already in the library.
    QFile csv(m_dir->filePath(QStringLiteral("goodreads.csv")));
    QVERIFY(csv.open(QIODevice::WriteOnly));
    // The first title has a comma inside quotes and a series in brackets, and its ISBN is wrapped
    // as a spreadsheet formula, ="…". The digits must come out bare, since the fake catalogue
    // knows the book by 9780441013593 only.
    csv.write("Book Id,Title,Author,ISBN13,Year Published\n"
              "1,\"Dune (Dune, #1)\",Frank Herbert,=\"9780441013593\",1965\n"
              "2,Private Zine,Me,,2020\n"
              "3,Dune Messiah,Frank Herbert,,1969\n");
    csv.close();
    m_env.insert(QStringLiteral("TOMELY_DATA_DIR"), m_dir->filePath(QStringLiteral("imported")));
    QCOMPARE(run({"add", "dune", "--pick", "2"}).exitCode, 0);
    const CliRun imported = run({"import", csv.fileName()});
    QCOMPARE(imported.exitCode, 0);
    // Row 1 is found by its ISBN and row 2 isn't found, so two books are imported and one of them
    // has catalogue data. Row 3 is the Dune Messiah added just before. Together that makes the
    // three lines listed below.
    QCOMPARE(imported.out,
             QStringLiteral("Imported 2 books (1 found in the catalogue); 1 already in the library\n"));
    // Its progress on standard error: the file read, then the rows looked up.
    QVERIFY2(imported.err.contains(QLatin1String("tomely: reading the file: 100%\n")),
             qPrintable(imported.err));
    QVERIFY2(imported.err.endsWith(QLatin1String("tomely: looked up 3 of 3 books\n")),
             qPrintable(imported.err));
    QCOMPARE(run({"list"}).out.count(QLatin1Char('\n')), 3);
    QFile notCsv(m_dir->filePath(QStringLiteral("notes.csv")));
    QVERIFY(notCsv.open(QIODevice::WriteOnly));
    // A readable table whose columns say nothing about books. It has to be a failure, not an
    // import of zero books.
    notCsv.write("Name,Colour\nx,y\n");
    notCsv.close();
    QCOMPARE(run({"import", notCsv.fileName()}).exitCode, 1);

    // One of a kind is reported in the singular.
    QVERIFY(csv.open(QIODevice::WriteOnly | QIODevice::Truncate));
    csv.write("Book Id,Title,Author,ISBN13,Year Published\n2,Private Zine,Me,,2020\n");
    csv.close();
    m_env.insert(QStringLiteral("TOMELY_DATA_DIR"), m_dir->filePath(QStringLiteral("single")));
    QCOMPARE(run({"import", csv.fileName()}).out,
             QStringLiteral("Imported 1 book (0 found in the catalogue); 0 already in the library\n"));
    // The backup file from the first part still exists, so this also covers writing over an older
    // backup.
    QCOMPARE(run({"export", "--json", backup}).out,
             QStringLiteral("Wrote the backup of 1 book to %1\n").arg(backup));
    const QString single = m_dir->filePath(QStringLiteral("single-markdown"));
    QCOMPARE(run({"export", "--markdown", single}).out, QStringLiteral("Wrote 1 file to %1\n").arg(single));
}

void TestCommandLine::servicesWithoutADisplay()
{
    // On a QCoreApplication, as the commands run: the services they use are
    // there, the platform's are not, and no launch is counted.
    TestEnvironment env;
    // The configuration is kept for the whole process, so it is cleared first. The last check then
    // shows that it was set up by the TomelyApp made here.
    ProxyConfiguration::resetForTesting();
    TomelyApp app(nullptr, TomelyApp::Mode::CommandLine);
    QVERIFY(!app.persistenceController.loadError());
    const Services &services = app.services();
    QVERIFY(services.get<Preferences>() && services.get<SecretStore>() && services.get<AIServiceSettings>() &&
            services.get<iTunesSearchManager>() && services.get<QNetworkAccessManager>());
    QCOMPARE(services.get<PersistenceController>(), &app.persistenceController);
    QCOMPARE(services.get<Haptics>(), nullptr);
    QCOMPARE(services.get<ShareService>(), nullptr);
    QCOMPARE(services.get<SpeechPlatform>(), nullptr);
    // The analytics client has to exist, because code may ask for it, but a command must not start
    // it. The empty history and the missing first-open mark show that nothing was recorded.
    QVERIFY(!services.get<AnalyticsClient>()->isStarted());
    QCOMPARE(services.get<AnalyticsClient>()->history(), QStringList());
    QVERIFY(!services.get<Preferences>()->contains(Preferences::FirstAppOpen));
    QVERIFY(ProxyConfiguration::isConfigured());
}

namespace {

// Keeps a text that was never set apart from an empty one: the first becomes null, the second an
// empty string.
QJsonValue orNull(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

} // namespace

void TestCommandLine::listPrintsWhatTheStoreHolds()
{
    // Texts JSON must escape, a book without a time or a year, answers: the
    // listing read from the store prints what the books' own JSON would.
    QStringList expectedLines;
    QJsonArray expected;
    {
        // The store is limited to this block, so it is closed before the program opens the same
        // file.
        PersistenceController store(m_dir->path() + QStringLiteral("/data/Tomely.sqlite"));
        ObjectContext *context = store.viewContext();
        // Leaves the time unset when the given one is invalid, which makes the book without a
        // time. insertBook() alone isn't relied on for an id; each book gets a fresh one here.
        const auto add = [context](const QString &title, const QDateTime &added) {
            TMBook *book = context->insertBook();
            book->setId(QUuid::createUuid());
            book->setText(TMBook::Title, title);
            if (added.isValid())
                book->setTimestamp(added);
            return book;
        };
        // Covers the kinds of characters that a hand-written JSON printer gets wrong: tab, quotes,
        // backslash, line break, a control character, an accent, an emoji made of two UTF-16
        // units, and the line separator U+2028.
        TMBook *odd = add(QStringLiteral("Tab\there \"quoted\" back\\slash\nline \u0001 é 😀 \u2028"),
                          QDateTime(QDate(2026, 5, 1), QTime(8, 30, 0, 250), Qt::UTC));
        odd->setText(TMBook::Author, QStringLiteral("Ödön von Horváth"));
        odd->setText(TMBook::ReleaseDate, QStringLiteral("1931-01-01T12:00:00Z"));
        odd->setText(TMBook::Summary, QStringLiteral("An answer."));
        // Set but empty, so it must not count as an answer: this book's list is to hold the
        // summary and nothing else.
        odd->setText(TMBook::Quotes, QString());
        // This is 2 to the power of 53, plus 1, the first whole number a double can't hold. Passed
        // through a double it would be printed as 9007199254740992.
        odd->setBookID(9007199254740993LL);
        TMBook *plain = add(QStringLiteral("Plain"), QDateTime(QDate(2026, 6, 1), QTime(9, 0), Qt::UTC));
        plain->setText(TMBook::Themes, QStringLiteral("Themes."));
        plain->setText(TMBook::Trivia, QStringLiteral("Trivia."));
        plain->setText(TMBook::StoreURL, QStringLiteral("https://store.example/plain"));
        add(QStringLiteral("No time"), QDateTime());
        // save() returns an error if there is one, so a false value means the books were written.
        QVERIFY(!context->save());
        BookFetchModel library(context);
        for (const TMBook *book : library.books()) {
            QJsonArray answers;
            for (BookToolType type : allBookToolTypes()) {
                // Some tools may have no stored text, so the attribute is tested before it is
                // used. The order of the answers is that of allBookToolTypes(), and the program
                // has to print them in the same order.
                if (storedAttribute(type) &&
                    !book->text(*storedAttribute(type)).value_or(QString()).isEmpty())
                    answers.append(rawValue(type));
            }
            const QString id = book->id().toString(QUuid::WithoutBraces).toUpper();
            expected.append(QJsonObject{
                {"id", id},
                {"bookID", book->bookID()},
                {"title", orNull(book->title())},
                {"author", orNull(book->author())},
                {"releaseDate", orNull(book->releaseDate())},
                {"storeURL", orNull(book->storeURL())},
                {"coverURL", orNull(book->coverURL())},
                {"added", book->timestamp().isValid()
                              ? QJsonValue(book->timestamp().toUTC().toString(Qt::ISODateWithMs))
                              : QJsonValue(QJsonValue::Null)},
                {"answers", answers},
            });
            QString line = id + QStringLiteral("  ") + book->title().value_or(QString());
            if (!book->author().value_or(QString()).isEmpty())
                line += QStringLiteral(" — ") + *book->author();
            // The year is the first four characters of the stored text: “1931-01-01T12:00:00Z”
            // gives 1931. A book without a release date gets no brackets at all.
            if (book->releaseDate())
                line += QStringLiteral(" (") + book->releaseDate()->left(4) + QLatin1Char(')');
            expectedLines.append(line);
        }
    }
    QCOMPARE(expected.size(), 3);
    // The book without a time comes last, after the two dated ones. This pins the order that both
    // listings below are compared with.
    QCOMPARE(expected[2].toObject().value("title").toString(), QStringLiteral("No time"));
    const CliRun json = run({"list", "--json"});
    QCOMPARE(json.exitCode, 0);
    // The whole text is compared, not the parsed values, so indentation, the order of keys and the
    // way characters are escaped have to match Qt's own printing.
    QCOMPARE(json.out, QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Indented)));
    const CliRun lines = run({"list"});
    QCOMPARE(lines.exitCode, 0);
    QCOMPARE(lines.out, expectedLines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

void TestCommandLine::filesAreTakenForWhatTheyAre()
{
    QCOMPARE(run({"add", "dune"}).exitCode, 0);

    // A named pipe is written into, not replaced by a file.
    const QByteArray pipe = QFile::encodeName(m_dir->filePath(QStringLiteral("backup.pipe")));
    QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
    // A pipe opened for reading without blocking opens at once, even with no writer. It has to be
    // open before the export, because a program that opens a pipe for writing normally waits until
    // there is a reader.
    const int reader = ::open(pipe.constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    CliRun exported = run({"export", "--json", QFile::decodeName(pipe)});
    QCOMPARE(exported.exitCode, 0);
    QByteArray piped(1 << 20, '\0');
    // The program has ended by now, so the whole backup is waiting in the pipe and one read can
    // take it. Nobody reads while it writes, so the backup must fit into the pipe's own buffer, or
    // the export would wait forever.
    const ssize_t got = ::read(reader, piped.data(), size_t(piped.size()));
    ::close(reader);
    QVERIFY(got > 0);
    QCOMPARE(QJsonDocument::fromJson(piped.left(got))["books"].toArray().size(), 1);
    QVERIFY(QFileInfo(QFile::decodeName(pipe)).isFile() == false);
    struct stat info = {};
    // lstat() looks at the name itself and doesn't follow links, so it would notice if the pipe
    // had been replaced by a link or a file.
    QCOMPARE(::lstat(pipe.constData(), &info), 0);
    QVERIFY(S_ISFIFO(info.st_mode));
    // A pipe to restore from is named for what it is.
    const CliRun fromPipe = run({"restore", QFile::decodeName(pipe)});
    // No writer has the pipe open. A program that simply opened it for reading would wait, so the
    // kind of file has to be found out first.
    QCOMPARE(fromPipe.exitCode, 1);
    QVERIFY2(fromPipe.err.contains(QStringLiteral("“backup.pipe” is a named pipe, not a file.")),
             qPrintable(fromPipe.err));

    // A symbolic link is replaced by the new file; what it pointed to stays.
    const QString target = m_dir->filePath(QStringLiteral("elsewhere.json"));
    QVERIFY(writeFile(target, "keep"));
    const QString link = m_dir->filePath(QStringLiteral("backup.json"));
    QVERIFY(QFile::link(target, link));
    exported = run({"export", "--json", link});
    QCOMPARE(exported.exitCode, 0);
    // The backup takes the link's own place. If the program had written through the link, the file
    // it points to would have lost its “keep”.
    QVERIFY(!QFileInfo(link).isSymLink());
    QCOMPARE(QJsonDocument::fromJson(readFile(link))["books"].toArray().size(), 1);
    QCOMPARE(readFile(target), QByteArray("keep"));

    // A link to a device (as /dev/stdout to a terminal) is refused, not
    // replaced; one to a pipe is written into.
    const QString toDevice = m_dir->filePath(QStringLiteral("device.json"));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), toDevice));
    exported = run({"export", "--json", toDevice});
    QCOMPARE(exported.exitCode, 1);
    QVERIFY2(exported.err.contains(QStringLiteral("“device.json” is a device, not a file.")),
             qPrintable(exported.err));
    QVERIFY(QFileInfo(toDevice).isSymLink());
    const QString toPipe = m_dir->filePath(QStringLiteral("pipe.json"));
    QVERIFY(QFile::link(QFile::decodeName(pipe), toPipe));
    // The first reader was closed, and a pipe without one would make the export wait, so a new one
    // is opened before the run.
    const int again = ::open(pipe.constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(again >= 0);
    exported = run({"export", "--json", toPipe});
    QCOMPARE(exported.exitCode, 0);
    const ssize_t more = ::read(again, piped.data(), size_t(piped.size()));
    ::close(again);
    QVERIFY(more > 0);
    QVERIFY(QFileInfo(toPipe).isSymLink());

    // "-" is standard output.
    exported = run({"export", "--json", "-"});
    QCOMPARE(exported.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(exported.out.toUtf8())["books"].toArray().size(), 1);
    // The program inherits the working directory of the test, so a “-” taken for a file name would
    // have left a file here.
    QVERIFY(!QFileInfo::exists(QStringLiteral("-")));
}

void TestCommandLine::pathsGoThroughAsBytes()
{
    // Names that are not UTF-8, given through a shell as a person would.
    const QByteArray csvName = "goodreads-\xe9.csv";
    {
        // The path is put together as bytes and opened with the system call. The byte 0xE9 alone
        // isn't valid UTF-8, so a name that went through QString could come out changed.
        const QByteArray path = QFile::encodeName(m_dir->path()) + '/' + csvName;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(fd >= 0);
        const QByteArray csv = "Title,Author\nPrivate Zine,Me\n";
        QCOMPARE(::write(fd, csv.constData(), size_t(csv.size())), ssize_t(csv.size()));
        ::close(fd);
    }
    const auto shell = [this](const QString &script) {
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.setWorkingDirectory(m_dir->path());
        // With -c, the first argument after the script becomes $0. The scripts call the program
        // that way, so its path needs no quoting inside them.
        process.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), script, QStringLiteral(TOMELY_APP_PATH)});
        CliRun result;
        if (!process.waitForFinished(60'000))
            return result;
        result.exitCode = process.exitCode();
        // Latin-1 gives each byte the character of the same number, so toLatin1() below gets the
        // exact bytes back. Read as UTF-8, the 0xE9 would be replaced.
        result.out = QString::fromLatin1(process.readAllStandardOutput()); // byte by byte
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    };
    // printf turns the octal \351 into the byte 0xE9, so the script itself stays plain ASCII. exec
    // puts the program in the shell's place, and the exit code is the program's own.
    const CliRun imported = shell(QStringLiteral("exec \"$0\" import \"$(printf 'goodreads-\\351.csv')\""));
    QCOMPARE(imported.exitCode, 0);
    QVERIFY2(imported.out.startsWith(QLatin1String("Imported 1 book")), qPrintable(imported.err));
    const CliRun exported = shell(QStringLiteral("exec \"$0\" export --markdown \"$(printf 'out-\\351')\""));
    QCOMPARE(exported.exitCode, 0);
    const QByteArray folder = QFile::encodeName(m_dir->path()) + "/out-\xe9";
    struct stat info = {};
    QCOMPARE(::stat(folder.constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(::stat((folder + "/Private Zine.md").constData(), &info), 0);
    // The folder's name has to be printed with the same byte it was given, not with a replacement
    // character.
    QCOMPARE(exported.out.toLatin1(), QByteArray("Wrote 1 file to out-\xe9\n"));
    // Names the temporary folder could not remove by text.
    ::unlink((folder + "/Private Zine.md").constData());
    ::rmdir(folder.constData());
    ::unlink((QFile::encodeName(m_dir->path()) + '/' + csvName).constData());
}

void TestCommandLine::failedWritesAreFailures()
{
    QCOMPARE(run({"add", "dune"}).exitCode, 0);
    // The help texts too: lost, they are no success.
    for (const QStringList &arguments :
         {QStringList{"list"}, QStringList{"list", "--json"}, QStringList{"help"}, QStringList{"--help"},
          QStringList{"--version"}}) {
        QProcess process;
        process.setProcessEnvironment(m_env);
        // Each write to /dev/full fails for lack of space. Buffered output may seem to succeed
        // until it is flushed, so the program has to flush and check before it settles on its exit
        // code.
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(QStringLiteral(TOMELY_APP_PATH), arguments);
        QVERIFY(process.waitForFinished(60'000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(process.exitCode() == 1, qPrintable(arguments.join(' ') + QStringLiteral(": exit ") +
                                                     QString::number(process.exitCode()) + ' ' + err));
        QVERIFY2(err.contains(QStringLiteral("tomely: Standard output couldn’t be written: No space left")),
                 qPrintable(arguments.join(' ') + QStringLiteral(": ") + err));
    }

    // A title too long for a file name (100 characters of three bytes each)
    // is cut between characters; the export writes every book.
    m_catalogue->setHandler([](const RecordedRequest &) {
        // 100 characters of three bytes make 300 bytes, and file names commonly end at 255. With
        // three bytes for “.md”, 252 are left, which is 84 whole characters. A cut by characters
        // alone would not notice that the name is too long.
        const QByteArray title = QString(100, QChar(0x4E09)).toUtf8();
        return ScriptedResponse::json(200, R"({"resultCount":1,"results":[{"kind":"ebook","trackId":7,)"
                                           R"("trackName":")" +
                                               title + R"(","artistName":"Someone"}]})");
    });
    QCOMPARE(run({"add", "long"}).exitCode, 0);
    const QString folder = m_dir->filePath(QStringLiteral("markdown"));
    const CliRun exported = run({"export", "--markdown", folder});
    QCOMPARE(exported.exitCode, 0);
    QCOMPARE(exported.out, QStringLiteral("Wrote 2 files to %1\n").arg(folder));
    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    QCOMPARE(names.size(), 2);
    QVERIFY(names.contains(QStringLiteral("Dune.md")));
    for (const QString &name : names)
        QVERIFY2(name.toUtf8().size() <= 255, qPrintable(name));
}

void TestCommandLine::ownCopyAttachCheckAndGrounding()
{
    QCOMPARE(run({"add", "dune"}).exitCode, 0);
    const QString bookFile = m_dir->filePath(QStringLiteral("dune.txt"));
    // Each chapter has a heading and one paragraph, hence the 3 chapters and 3 passages reported
    // below. The word “sleeper” occurs in the third chapter only, so it can reveal text from
    // beyond the reading position.
    const QByteArray bookText = "Chapter 1\n\nA beginning is the time for taking the most delicate care "
                                "that the balances are correct.\n\n"
                                "Chapter 2\n\nI must not fear. Fear is the mind-killer.\n\n"
                                "Chapter 3\n\nThe sleeper must awaken and the desert will follow.\n";
    {
        QFile file(bookFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bookText);
    }
    // One quotation for each case: the first differs from the book in a hyphen, the second is just
    // the beginning of a longer sentence, the third isn't in the book.
    const QString answer = QStringLiteral("1. “I must not fear. Fear is the mind killer.”\n"
                                          "2. “A beginning is the time for taking the most delicate care”\n"
                                          "3. “The spice must flow across every world of the empire”\n");
    const auto inputOf = [this](qsizetype request) {
        return QJsonDocument::fromJson(m_model->requests.at(request).body)["input"].toString();
    };

    // Without a copy, and with one whose switch is off: the same request.
    m_answers = {answerStream({answer}), answerStream({answer})};
    QCOMPARE(run({"ask", "Dune", "quotes"}).exitCode, 0);
    CliRun attached = run({"attach", "Dune", bookFile});
    QVERIFY2(attached.exitCode == 0, qPrintable(attached.err));
    QCOMPARE(attached.out, QStringLiteral("Attached “dune.txt” to “Dune”: 3 chapters, 3 passages.\n"));
    QCOMPARE(run({"ask", "Dune", "quotes"}).exitCode, 0);
    QCOMPARE(m_model->requests.size(), 2);
    // Comparing whole bodies shows that an attached copy alone changes nothing in what is sent.
    // Its text goes out only after the switch is turned on.
    QCOMPARE(m_model->requests.at(1).body, m_model->requests.at(0).body);
    // The copy lives in the data folder's copies area, unchanged.
    const QString dataDir = m_dir->filePath(QStringLiteral("data"));
    const QStringList kept = QDir(dataDir + QStringLiteral("/Copies")).entryList(QDir::Files);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(readFile(dataDir + QStringLiteral("/Copies/") + kept.first()), bookText);

    // Switched on, up to chapter 2: the passages follow the prompt, nothing of chapter 3.
    {
        CopyIndex index(dataDir + QStringLiteral("/Copies.sqlite"));
        QVERIFY(index.open());
        const QString id = QJsonDocument::fromJson(run({"list", "--json"}).out.toUtf8())[0]["id"].toString();
        // The switch and the reading position are set in the index directly, under the id that
        // list prints. The block closes the index before the next question is asked.
        QVERIFY(index.setGrounding(id, true));
        QVERIFY(index.setReadUpTo(id, 2));
    }
    m_answers = {answerStream({answer})};
    QCOMPARE(run({"ask", "Dune", "quotes"}).exitCode, 0);
    const QString grounded = inputOf(2);
    // Takes the plain prompt up to and including the first “Dune”, four characters long, and
    // expects the new one to begin the same way. The rest may differ, because instructions about
    // the passages are added.
    QVERIFY2(grounded.startsWith(inputOf(0).left(inputOf(0).indexOf(QStringLiteral("Dune")) + 4)),
             qPrintable(grounded));
    QVERIFY(grounded.contains(
        QStringLiteral("[Chapter 2: Chapter 2]\nI must not fear. Fear is the mind-killer.")));
    QVERIFY(grounded.contains(QStringLiteral("Quote only from these passages")));
    QVERIFY(!grounded.contains(QStringLiteral("sleeper")));

    CliRun checked = run({"check", "Dune", "quotes", "--json"});
    QVERIFY2(checked.exitCode == 0, qPrintable(checked.err));
    const QJsonArray marks = QJsonDocument::fromJson(checked.out.toUtf8()).array();
    QCOMPARE(marks.size(), 3);
    // “mind killer” is found although the book has “mind-killer”, so punctuation doesn't decide.
    // The quotation is reported in the answer's words, not in the book's.
    QCOMPARE(marks.at(0).toObject(), (QJsonObject{{"quote", "I must not fear. Fear is the mind killer."},
                                                  {"found", true},
                                                  {"chapter", 2},
                                                  {"chapterTitle", "Chapter 2"}}));
    QCOMPARE(marks.at(1)["chapter"].toInt(), 1);
    QCOMPARE(marks.at(2).toObject(),
             (QJsonObject{{"quote", "The spice must flow across every world of the empire"},
                          {"found", false},
                          {"chapter", QJsonValue::Null},
                          {"chapterTitle", QJsonValue::Null}}));
    checked = run({"check", "Dune", "quotes"});
    QCOMPARE(checked.exitCode, 0);
    QVERIFY2(checked.out.contains(QStringLiteral("  In your copy · Chapter 2\n")), qPrintable(checked.out));
    QVERIFY(checked.out.contains(QStringLiteral("  Not found in your copy\n")));
    // The first two quotations are found and the third isn't. The command still ends with 0, since
    // a quotation that isn't found is a result and not a failure.
    QVERIFY(checked.out.endsWith(QStringLiteral("2 of 3 quotations found in your copy.\n")));

    // A refused file changes nothing; detaching removes the copy and its passages.
    const QString locked = m_dir->filePath(QStringLiteral("locked.txt"));
    {
        QFile file(locked);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // In UTF-8 the byte 0xE9 opens a sequence of three bytes, but a space follows it here, so
        // the file can't be read as UTF-8.
        file.write("caf\xE9 in Latin-1");
    }
    CliRun refused = run({"attach", "Dune", locked});
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains(QStringLiteral("isn’t UTF-8")), qPrintable(refused.err));
    // The answer can still be checked against three quotations, so the copy attached before is in
    // place: a new file has to be accepted before the old one is given up.
    QCOMPARE(QJsonDocument::fromJson(run({"check", "Dune", "quotes", "--json"}).out.toUtf8()).array().size(),
             3);
    QCOMPARE(run({"detach", "Dune"}).out, QStringLiteral("Detached your copy from “Dune”.\n"));
    QVERIFY(QDir(dataDir + QStringLiteral("/Copies")).entryList(QDir::Files).isEmpty());
    const CliRun none = run({"check", "Dune", "quotes"});
    QCOMPARE(none.exitCode, 1);
    QVERIFY(none.err.contains(QStringLiteral("no copy attached")));
    // There is nothing left to detach, and that is reported as a failure, not passed over in
    // silence.
    QCOMPARE(run({"detach", "Dune"}).exitCode, 1);
}

// Runs the tests on a QCoreApplication: there is an event loop, which the fake servers need, but
// no display. servicesWithoutADisplay() relies on that too.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
