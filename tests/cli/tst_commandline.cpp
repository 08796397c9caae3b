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
#include "cli/clirunner.h"
#include "fakes/fakehttpserver.h"
#include "fakes/ssescript.h"
#include "fakes/testenvironment.h"
#include "root/tomelyapp.h"
#include "search/itunessearchmanager.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>

namespace {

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
    ScriptedResponse response =
        ScriptedResponse::eventStream(SseScript().responsesPrelude().responsesDelta(piece));
    response.abortAfterChunks = true;
    return response;
}

} // namespace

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
    void askInTheAnswerLanguage_data();
    void askInTheAnswerLanguage();
    void askKeepsEchoedCredentialsOffStandardError();
    void exportImportRestoreRoundTrip();
    void servicesWithoutADisplay();

private:
    CliRun run(const QStringList &arguments) { return runCli(m_env, arguments); }
    QString storedText(const QString &title, TMBook::Attribute attribute);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeHttpServer> m_catalogue;
    std::unique_ptr<FakeHttpServer> m_model;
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
        const QString term = QUrlQuery(QUrl(QString::fromUtf8(request.target)).query())
                                 .queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
        return ScriptedResponse::json(200, catalogueAnswer(term));
    });
    m_model = std::make_unique<FakeHttpServer>();
    QVERIFY(m_model->listen());
    m_answers.clear();
    m_model->setHandler([this](const RecordedRequest &) {
        return m_answers.isEmpty() ? ScriptedResponse::json(500, R"({"error":"no answer scripted"})")
                                   : m_answers.takeFirst();
    });
    m_env = cliEnvironment(m_dir->path() + QStringLiteral("/data"),
                           m_catalogue->url(QStringLiteral("/search")), m_model->url());
}

void TestCommandLine::cleanup()
{
    m_model.reset();
    m_catalogue.reset();
    m_dir.reset();
}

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
    QTest::newRow("pick zero") << QStringList{"add", "dune", "--pick", "0"} << 2 << ""
                               << "--pick";
    QTest::newRow("unknown tool") << QStringList{"ask", "Dune", "poems"} << 2 << ""
                                  << "the tools are: summary, characters, notes, themes";
    QTest::newRow("chat is no tool") << QStringList{"ask", "Dune", "chat"} << 2 << ""
                                     << "is no tool";
    QTest::newRow("tool and question")
        << QStringList{"ask", "Dune", "summary", "--question", "Why?"} << 2 << "" << usage;
    QTest::newRow("export without a target") << QStringList{"export"} << 2 << "" << usage;
    QTest::newRow("export to both") << QStringList{"export", "--markdown", "d", "--json", "f"} << 2 << ""
                                    << usage;
    QTest::newRow("import two files") << QStringList{"import", "a.csv", "b.csv"} << 2 << "" << usage;
    QTest::newRow("import a missing file") << QStringList{"import", "/nonexistent/books.csv"} << 1 << ""
                                           << "The file “books.csv” doesn’t exist.";
    QTest::newRow("restore a missing file") << QStringList{"restore", "/nonexistent/backup.json"} << 1 << ""
                                            << "tomely: ";
    QTest::newRow("ask about no book") << QStringList{"ask", "Dune", "summary"} << 1 << ""
                                       << "No book in the library is named “Dune”.";
    QTest::newRow("catalogue finds nothing") << QStringList{"add", "nothing"} << 1 << ""
                                             << "The catalogue has no book for “nothing”.";
    QTest::newRow("list an empty library") << QStringList{"list"} << 0 << ""
                                           << "";
    QTest::newRow("list an empty library as JSON") << QStringList{"list", "--json"} << 0 << "[ ]"
                                                   << "";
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
    if (errSays.isEmpty())
        QCOMPARE(result.err, QString());
    else
        QVERIFY2(result.err.contains(errSays), qPrintable(result.err));
    if (exitCode == 2)
        QVERIFY2(result.err.contains(QLatin1String("Usage: tomely")), qPrintable(result.err));
}

void TestCommandLine::addsAndListsBooks()
{
    const QString id = QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    CliRun added = run({"add", "dune"});
    QCOMPARE(added.exitCode, 0);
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
    const QJsonObject dune = books[1].toObject();
    QCOMPARE(dune.value("title").toString(), QStringLiteral("Dune"));
    QCOMPARE(dune.value("bookID").toInteger(), 4242);
    QCOMPARE(dune.value("releaseDate").toString(), QStringLiteral("1965-08-01T07:00:00Z"));
    QCOMPARE(dune.value("storeURL").toString(), QStringLiteral("https://store.example/4242"));
    QCOMPARE(books[0].toObject().value("storeURL").toString(), QString());
    QCOMPARE(dune.value("answers").toArray(), QJsonArray());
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
    QVERIFY(m_model->requests.isEmpty());

    // A whole title, a part only one title has, an id in either case.
    m_answers = {answerStream({"About Dune."}), answerStream({"About the Messiah."}),
                 answerStream({"Again the Messiah."})};
    QCOMPARE(run({"ask", "dune", "themes"}).out, QStringLiteral("About Dune.\n"));
    QCOMPARE(run({"ask", "messiah", "themes"}).out, QStringLiteral("About the Messiah.\n"));
    QCOMPARE(run({"ask", messiahId.toLower(), "themes"}).out, QStringLiteral("Again the Messiah.\n"));
    QCOMPARE(storedText(QStringLiteral("Dune"), TMBook::Themes), QStringLiteral("About Dune."));
    QCOMPARE(storedText(QStringLiteral("Dune Messiah"), TMBook::Themes),
             QStringLiteral("Again the Messiah."));
}

void TestCommandLine::askStoresOnlyCompleteAnswers()
{
    QCOMPARE(run({"add", "dune"}).exitCode, 0);
    m_answers = {answerStream({"Dune is ", "about **spice** 🌶."})};
    CliRun asked = run({"ask", "Dune", "summary"});
    QCOMPARE(asked.exitCode, 0);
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
    QVERIFY(asked.out.startsWith(QLatin1String("Half an ans")));
    QVERIFY2(asked.err.startsWith(QLatin1String("tomely: ")) &&
                 asked.err.contains(QLatin1String("stored answer is kept")),
             qPrintable(asked.err));
    QCOMPARE(storedText(QStringLiteral("Dune"), TMBook::Summary),
             QStringLiteral("Dune is about **spice** 🌶."));

    // So does an answer without text, and a refusal of the service.
    m_answers = {answerStream({}), ScriptedResponse::json(500, R"({"error":{"message":"Overloaded"}})")};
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
    QCOMPARE(QJsonDocument::fromJson(run({"list", "--json"}).out.toUtf8())[0]["answers"].toArray(),
             QJsonArray{"summary"});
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
    QTest::newRow("English chosen, German app") << "en"
                                                << "de_DE.UTF-8"
                                                << "";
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
        preferences.sync();
    }
    m_env.insert(QStringLiteral("LANG"), locale);
    m_env.remove(QStringLiteral("LC_ALL"));
    m_env.remove(QStringLiteral("LC_MESSAGES"));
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
    QVERIFY2(input(0).endsWith(english + sentence), qPrintable(input(0)));
    QCOMPARE(input(0).count(QLatin1String("Answer in")), sentence.isEmpty() ? 0 : 1);
    QCOMPARE(input(1), question + sentence);
}

void TestCommandLine::askKeepsEchoedCredentialsOffStandardError()
{
    QCOMPARE(run({"add", "dune"}).exitCode, 0);
    // A service that quotes what it was sent, encoded, in its refusal.
    QByteArray key, client;
    m_model->setHandler([&key, &client](const RecordedRequest &request) {
        key = request.header("X-Tomely-Partial-Key");
        client = request.header("X-Tomely-Client-Identifier");
        QByteArray escaped;
        for (char c : key)
            escaped += "\\u" + QByteArray::number(uchar(c), 16).rightJustified(4, '0');
        return ScriptedResponse::json(401, "{\"key\":\"" + escaped + "\",\"client\":\"" + client.toBase64() +
                                               "\",\"both\":\"" + (key + ":" + client).toBase64() + "\"}");
    });
    const CliRun asked = run({"ask", "Dune", "summary"});
    QCOMPARE(asked.exitCode, 1);
    QVERIFY(!key.isEmpty() && !client.isEmpty());
    QVERIFY2(asked.err.contains(QLatin1String("[redacted]")), qPrintable(asked.err));
    for (const QByteArray &secret : {key, client}) {
        QVERIFY2(!asked.err.contains(QString::fromUtf8(secret)), qPrintable(asked.err));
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
    process.start(QStringLiteral(TOMELY_APP_PATH), {"ask", "Dune", "summary"});
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("First piece"), 30'000);
    QCOMPARE(process.state(), QProcess::Running);
    process.kill();
    QVERIFY(process.waitForFinished(10'000));
    m_model->dropAll();
    QCOMPARE(storedText(QStringLiteral("Dune"), TMBook::Summary), QStringLiteral("(none)"));
}

void TestCommandLine::exportImportRestoreRoundTrip()
{
    QCOMPARE(run({"add", "dune"}).exitCode, 0);
    QCOMPARE(run({"add", "dune", "--pick", "2"}).exitCode, 0);
    m_answers = {answerStream({"# Spice\n\nDune is about spice."})};
    QCOMPARE(run({"ask", "Dune", "summary"}).exitCode, 0);
    const QString listed = run({"list", "--json"}).out;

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
    QVERIFY(dune.readAll().contains("Dune is about spice."));

    // Restored into a new library (chosen with --data-dir), it lists the
    // same; restoring again changes nothing.
    const QString other = m_dir->filePath(QStringLiteral("other"));
    CliRun restored = run({"restore", backup, "--data-dir", other});
    QCOMPARE(restored.exitCode, 0);
    QCOMPARE(restored.out, QStringLiteral("Restored: 2 added, 0 updated, 0 unchanged\n"));
    QVERIFY(QFile::exists(other + QStringLiteral("/Tomely.sqlite")));
    QCOMPARE(run({"--data-dir", other, "list", "--json"}).out, listed);
    m_env.insert(QStringLiteral("TOMELY_DATA_DIR"), other);
    QCOMPARE(run({"restore", backup}).out, QStringLiteral("Restored: 0 added, 0 updated, 2 unchanged\n"));
    QFile notBackup(m_dir->filePath(QStringLiteral("not-a-backup.json")));
    QVERIFY(notBackup.open(QIODevice::WriteOnly));
    notBackup.write(R"({"format":"something else","version":1,"books":[]})");
    notBackup.close();
    restored = run({"restore", notBackup.fileName()});
    QCOMPARE(restored.exitCode, 1);
    QVERIFY(!restored.err.isEmpty());

    // A reading app's export: the first row is found in the catalogue, the
    // second keeps its own data, the third is already in the library.
    QFile csv(m_dir->filePath(QStringLiteral("goodreads.csv")));
    QVERIFY(csv.open(QIODevice::WriteOnly));
    csv.write("Book Id,Title,Author,ISBN13,Year Published\n"
              "1,\"Dune (Dune, #1)\",Frank Herbert,=\"9780441013593\",1965\n"
              "2,Private Zine,Me,,2020\n"
              "3,Dune Messiah,Frank Herbert,,1969\n");
    csv.close();
    m_env.insert(QStringLiteral("TOMELY_DATA_DIR"), m_dir->filePath(QStringLiteral("imported")));
    QCOMPARE(run({"add", "dune", "--pick", "2"}).exitCode, 0);
    const CliRun imported = run({"import", csv.fileName()});
    QCOMPARE(imported.exitCode, 0);
    QCOMPARE(imported.out,
             QStringLiteral("Imported 2 books (1 found in the catalogue); 1 already in the library\n"));
    QCOMPARE(run({"list"}).out.count(QLatin1Char('\n')), 3);
    QFile notCsv(m_dir->filePath(QStringLiteral("notes.csv")));
    QVERIFY(notCsv.open(QIODevice::WriteOnly));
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
    ProxyConfiguration::resetForTesting();
    TomelyApp app(nullptr, TomelyApp::Mode::CommandLine);
    QCOMPARE(app.startupSteps(), (QStringList{"store", "proxy"}));
    const Services &services = app.services();
    QVERIFY(services.get<Preferences>() && services.get<SecretStore>() && services.get<AIServiceSettings>() &&
            services.get<iTunesSearchManager>() && services.get<QNetworkAccessManager>());
    QCOMPARE(services.get<PersistenceController>(), &app.persistenceController);
    QCOMPARE(services.get<Haptics>(), nullptr);
    QCOMPARE(services.get<ShareService>(), nullptr);
    QCOMPARE(services.get<SpeechPlatform>(), nullptr);
    QVERIFY(!services.get<AnalyticsClient>()->isStarted());
    QCOMPARE(services.get<AnalyticsClient>()->history(), QStringList());
    QVERIFY(!services.get<Preferences>()->contains(Preferences::FirstAppOpen));
    QVERIFY(ProxyConfiguration::isConfigured());
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
