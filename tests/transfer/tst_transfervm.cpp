// The import, export and restore sheet's model against a fake catalogue
// server, with the app's own catalogue client.
#include "fakes/fakehttpserver.h"
#include "fakes/testenvironment.h"
#include "root/transfercatalogue.h"
#include "search/itunessearchmanager.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "transfer/transfervm.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {

// Rows in the tests below follow this order of six columns. The ISBN13 may come wrapped as ="...",
// the way the import test writes it.
const QByteArray GoodreadsHeader = "Book Id,Title,Author,ISBN,ISBN13,Year Published\n";

// The catalogue knows Dune by its ISBN; every other search finds nothing.
ScriptedResponse catalogueAnswer(const RecordedRequest &request)
{
    // The target holds path and query; the term is decoded so that it can be compared as plain
    // text.
    const QString term = QUrlQuery(QUrl(QString::fromUtf8(request.target)).query())
                             .queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
    // Matches just the bare digits, so the import has to strip the ="..." around the ISBN before
    // it searches.
    if (term == QLatin1String("9780441013593")) {
        return ScriptedResponse::json(
            200,
            "{\"resultCount\":1,\"results\":[{\"kind\":\"ebook\",\"trackId\":4242,\"trackName\":\"Dune\","
            "\"artistName\":\"Frank Herbert\",\"releaseDate\":\"1965-08-01T07:00:00Z\"}]}");
    }
    // Finding nothing is still a successful answer with status 200, so the import goes on and
    // keeps the book with the data from its row.
    return ScriptedResponse::json(200, "{\"resultCount\":0,\"results\":[]}");
}

// Sets up a library, a catalogue server on this machine and a TransferVM that uses both. The order
// of the members matters: the TransferVM is declared last and so destroyed first, while the
// support, server and environment it was built on still exist.
struct Fixture
{
    TestEnvironment env;
    FakeHttpServer server;
    QTemporaryDir files;
    TransferSupport support;
    std::unique_ptr<TransferVM> vm;

    Fixture()
    {
        if (!server.listen())
            qFatal("The fake catalogue could not listen.");
        // The address is asked for after listen() has succeeded. The variable belongs to the whole
        // process, so a second Fixture replaces the value set by the first.
        qputenv("TOMELY_CATALOGUE_URL", server.url(QStringLiteral("/search")).toEncoded());
        server.setHandler(catalogueAnswer);
        support = makeTransferSupport(env.services.get<iTunesSearchManager>());
        // Handed over by address and before the TransferVM is made, since that gets its services
        // in the constructor. The support must stay where it is for as long as the services are
        // used.
        env.services.provide(&support);
        vm = std::make_unique<TransferVM>(env.services);
    }
    ObjectContext *context() { return env.context(); }
    // Ends the run with qFatal because QVERIFY contains a plain return and does not compile in a
    // function that returns a value. The file is closed on return, so its content is complete when
    // the URL is used.
    QUrl file(const QString &name, const QByteArray &content)
    {
        QFile f(files.filePath(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            qFatal("The test file could not be written.");
        return QUrl::fromLocalFile(f.fileName());
    }
    // Saves at once, so the book is in the store before the operation under test begins. Later
    // changes to the returned book need a save of their own.
    TMBook *addBook(const QString &title, const QString &author)
    {
        TMBook *book = context()->insertBook();
        book->setId(QUuid::createUuid());
        book->setText(TMBook::Title, title);
        book->setText(TMBook::Author, author);
        book->setTimestamp(QDateTime::currentDateTimeUtc());
        if (context()->save())
            qFatal("The test book could not be saved.");
        return book;
    }
    // Sorted, so that comparisons do not depend on the order in which the context lists its books.
    // A book without a title appears as an empty string.
    QStringList titles()
    {
        QStringList out;
        for (const TMBook *book : context()->books())
            out.append(book->title().value_or(QString()));
        out.sort();
        return out;
    }
    // A missing row gives a text naming the label, which a failed comparison then prints.
    // Converted to a number that text is 0, so a check for more than none fails too.
    QString row(const QString &label) const
    {
        for (const QVariant &line : vm->summaryRows()) {
            const QVariantMap map = line.toMap();
            if (map.value(QStringLiteral("label")) == label)
                return map.value(QStringLiteral("value")).toString();
        }
        return QStringLiteral("(no row %1)").arg(label);
    }
};

} // namespace

// Operations are started by a call and finish later through the event loop. The tests therefore
// check the state right after the call and then wait with QTRY macros or a signal spy, which keep
// the loop running.
class TestTransferVM : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void importShowsProgressAndSummary();
    void cancelKeepsWhatWasImported();
    void refusedFileChangesNothing_data();
    void refusedFileChangesNothing();
    void exportThenRestore();
    void cancelledExportKeepsTheBackup();
};

// Four data rows with four fates: Dune is found in the catalogue, Emma is here already, the zine
// is imported without a match and the last row is unreadable. That makes 2 imported, 1 found and 1
// duplicate.
void TestTransferVM::importShowsProgressAndSummary()
{
    Fixture f;
    f.addBook(QStringLiteral("Emma"), QStringLiteral("Jane Austen"));
    // No pause between searches, so the test does not wait for the app's usual pace.
    f.vm->setLookupIntervalMs(0);
    const QUrl csv = f.file(QStringLiteral("goodreads.csv"),
                            GoodreadsHeader + "1,\"Dune (Dune, #1)\",Frank Herbert,,=\"9780441013593\",1965\n"
                                              "2,Emma,Jane Austen,,,1815\n"
                                              "3,Private Zine,Me,,,2020\n"
                                              "4,\"Broken, row\",Someone\n");
    QList<QPair<int, int>> steps;
    QStringList texts;
    connect(f.vm.get(), &TransferVM::progressChanged, f.vm.get(), [&] {
        texts.append(f.vm->progressText());
        // The file is read first (on a worker), then the rows are counted.
        if (f.vm->total())
            steps.append({f.vm->progress(), f.vm->total()});
    });
    // True means the import has begun, not that it is done. The checks that follow run before the
    // event loop does, so they see the stage of reading the file.
    QVERIFY(f.vm->importFile(csv));
    QVERIFY(f.vm->busy());
    QCOMPARE(f.vm->mode(), TransferVM::Import);
    QVERIFY(f.vm->progressText().startsWith(QStringLiteral("Reading the file")));
    QTRY_VERIFY_WITH_TIMEOUT(!steps.isEmpty(), 20'000);
    // The total is 3, not 4: the unreadable row is not a book to work through.
    QCOMPARE(steps.first(), qMakePair(0, 3));
    QVERIFY(texts.contains(QStringLiteral("0 of 3 books")));
    QTRY_VERIFY_WITH_TIMEOUT(f.vm->hasSummary(), 20'000);
    QVERIFY(!f.vm->busy());
    QCOMPARE(f.vm->errorMessage(), QString());

    // The count rises to the rows with a book, never backwards.
    QVERIFY(!steps.isEmpty());
    for (qsizetype i = 0; i < steps.size(); ++i) {
        QCOMPARE(steps[i].second, 3);
        if (i > 0)
            QVERIFY(steps[i].first >= steps[i - 1].first);
    }
    QCOMPARE(steps.last().first, 3);
    QCOMPARE(f.vm->progressText(), QStringLiteral("3 of 3 books"));

    QCOMPARE(f.vm->summaryTitle(), QStringLiteral("Import Finished"));
    QCOMPARE(f.row(QStringLiteral("Imported")), QStringLiteral("2"));
    QCOMPARE(f.row(QStringLiteral("Found in the catalogue")), QStringLiteral("1"));
    QCOMPARE(f.row(QStringLiteral("Skipped as duplicates")), QStringLiteral("1"));
    QCOMPARE(f.row(QStringLiteral("Unreadable rows")), QStringLiteral("Line 5"));
    QVERIFY(f.vm->summaryText().contains(QStringLiteral("Unreadable rows: Line 5")));
    QCOMPARE(f.titles(),
             QStringList({QStringLiteral("Dune"), QStringLiteral("Emma"), QStringLiteral("Private Zine")}));
}

// Stopping an import keeps the books already added and reports how many there are. The exact
// number depends on timing, so the test accepts 1 to 5 and compares the other counts with it.
void TestTransferVM::cancelKeepsWhatWasImported()
{
    Fixture f;
    // At the app's pace (five searches a second) there is time to cancel.
    QByteArray csv = GoodreadsHeader;
    for (int i = 1; i <= 6; ++i)
        csv += QByteArray::number(i) + ",Notebook " + QByteArray::number(i) + ",Me,,,2020\n";
    QVERIFY(f.vm->importFile(f.file(QStringLiteral("six.csv"), csv)));
    // Waits until one row is done, so there is something to keep; with six rows at this pace the
    // others are still to come.
    QTRY_VERIFY_WITH_TIMEOUT(f.vm->progress() >= 1, 10'000);
    f.vm->cancel();
    // cancel() acts at once: the state and the summary are checked without letting the event loop
    // run in between.
    QVERIFY(!f.vm->busy());
    QCOMPARE(f.vm->summaryTitle(), QStringLiteral("Import Stopped"));
    QVERIFY(f.vm->summaryNote().contains(QStringLiteral("stay in your library")));
    const int kept = f.vm->importSummary().imported;
    QVERIFY(kept >= 1 && kept < 6);
    // The library holds exactly the number reported, so a row whose search was under way when the
    // import stopped was not added.
    QCOMPARE(f.context()->books().size(), kept);
    QCOMPARE(f.row(QStringLiteral("Imported")), QString::number(kept));

    // A second import runs to its end; the cancelled one adds nothing more
    // meanwhile, and what it kept is now a duplicate.
    f.vm->setLookupIntervalMs(0);
    // One row repeats a book kept by the first import, the other is new. The final count of kept +
    // 1 would be too high if an answer to the stopped import still added its book.
    QVERIFY(f.vm->importFile(f.file(QStringLiteral("one.csv"), GoodreadsHeader + "1,Notebook 1,Me,,,2020\n"
                                                                                 "9,Letters,You,,,2021\n")));
    QTRY_VERIFY_WITH_TIMEOUT(f.vm->hasSummary(), 10'000);
    QCOMPARE(f.vm->summaryTitle(), QStringLiteral("Import Finished"));
    QCOMPARE(f.vm->importSummary().duplicates, 1);
    QCOMPARE(f.context()->books().size(), kept + 1);
}

// Each row names an operation, the content of its file and a part of the expected message. The
// operation is stored as an int, so the enum needs no registration with Qt's type system.
void TestTransferVM::refusedFileChangesNothing_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QByteArray>("content"); // "" for no file, "SPARSE" for a 100 MB file
    QTest::addColumn<QString>("message");

    // The length is given because the data contains zero bytes: without it QByteArray would stop
    // at the first one and keep 8 of the 16 bytes.
    QTest::newRow("binary") << int(TransferVM::Import) << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)
                            << QStringLiteral("not a CSV text file");
    QTest::newRow("wrong header") << int(TransferVM::Import) << QByteArray("Name,Pages\nDune,412\n")
                                  << QStringLiteral("isn’t a Goodreads or StoryGraph export");
    QTest::newRow("100 MB") << int(TransferVM::Import) << QByteArray("SPARSE") << QStringLiteral("too large");
    QTest::newRow("missing") << int(TransferVM::Import) << QByteArray() << QStringLiteral("doesn’t exist");
    QTest::newRow("broken backup") << int(TransferVM::Restore)
                                   << QByteArray("{\"format\": \"tomely-library\",")
                                   << QStringLiteral("isn’t a Tomely library backup");
    QTest::newRow("newer backup") << int(TransferVM::Restore)
                                  << QByteArray("{\"format\":\"tomely-library\",\"version\":2,\"books\":[]}")
                                  << QStringLiteral("newer version of Tomely");
    // A valid export for the import is still no backup, so the restore has to judge the content.
    QTest::newRow("csv as backup") << int(TransferVM::Restore)
                                   << GoodreadsHeader + "1,Dune,Frank Herbert,,,1965\n"
                                   << QStringLiteral("isn’t a Tomely library backup");
    // Empty content leaves the URL on a path where nothing exists, which for an export is a
    // missing folder.
    QTest::newRow("export into a missing folder")
        << int(TransferVM::Export) << QByteArray() << QStringLiteral("Choose a folder");
}

// Whatever the operation, a refusal must leave the library, the folder and the catalogue server
// untouched, and the model ready for another file.
void TestTransferVM::refusedFileChangesNothing()
{
    QFETCH(int, operation);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);

    Fixture f;
    f.addBook(QStringLiteral("Emma"), QStringLiteral("Jane Austen"));
    // Stays in use when the row has no content: nothing is ever created at this path.
    QUrl url = QUrl::fromLocalFile(f.files.filePath(QStringLiteral("absent")));
    if (content == "SPARSE") {
        QFile big(f.files.filePath(QStringLiteral("big.csv")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.write(GoodreadsHeader) > 0);
        // resize() sets the length without writing 100 MB. The file begins with a valid header, so
        // its size is the reason left for refusing it.
        QVERIFY(big.resize(100LL * 1024 * 1024));
        url = QUrl::fromLocalFile(big.fileName());
    } else if (!content.isEmpty()) {
        url = f.file(QStringLiteral("input"), content);
    }
    // Listed after the input was written, so the comparison at the end shows files the operation
    // itself created or removed.
    const QStringList before = QDir(f.files.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);

    // Set up before the operation starts, so that a signal sent early is not missed.
    QSignalSpy finished(f.vm.get(), &TransferVM::finished);
    bool began = false;
    if (operation == TransferVM::Import)
        began = f.vm->importFile(url);
    else if (operation == TransferVM::Restore)
        began = f.vm->restoreFrom(url);
    else
        began = f.vm->exportTo(url);
    // A refusal may come at once, with false as the result, or later through finished(). In both
    // cases the message is in errorMessage(), which is why one check serves both.
    if (began) // a restore reads its file on the next turn
        QVERIFY(finished.wait(5000));
    QVERIFY2(f.vm->errorMessage().contains(message), qPrintable(f.vm->errorMessage()));
    QVERIFY(!f.vm->busy());
    QVERIFY(!f.vm->hasSummary());
    QCOMPARE(f.titles(), QStringList{QStringLiteral("Emma")});
    // The file is refused before the first search, so no request has reached the server.
    QCOMPARE(f.server.requests.size(), 0);
    QCOMPARE(QDir(f.files.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), before);

    // The sheet can go on with another file.
    f.vm->reset();
    QCOMPARE(f.vm->errorMessage(), QString());
}

// Exports twice, changes the library and restores the first backup, so that the names, the files
// and the merge are tested in one run.
void TestTransferVM::exportThenRestore()
{
    Fixture f;
    TMBook *emma = f.addBook(QStringLiteral("Emma"), QStringLiteral("Jane Austen"));
    emma->setText(TMBook::Summary, QStringLiteral("Emma meddles."));
    TMBook *dune = f.addBook(QStringLiteral("Dune"), QStringLiteral("Frank Herbert"));
    // addBook saved Emma before she had a summary, so this second save is needed to store it.
    QVERIFY(!f.context()->save());
    QTemporaryDir out;

    QVERIFY(f.vm->exportTo(QUrl::fromLocalFile(out.path())));
    QTRY_VERIFY(f.vm->hasSummary());
    const QString name = QStringLiteral("Tomely Library ") + QDate::currentDate().toString(Qt::ISODate);
    QCOMPARE(f.vm->summaryTitle(), QStringLiteral("Export Finished"));
    QCOMPARE(f.row(QStringLiteral("Books exported")), QStringLiteral("2"));
    QCOMPARE(f.row(QStringLiteral("Markdown folder")), name);
    QCOMPARE(f.row(QStringLiteral("Backup file")), name + QStringLiteral(".json"));
    QCOMPARE(f.vm->progress(), 2);
    const QDir folder(out.filePath(name));
    QCOMPARE(folder.entryList(QDir::Files),
             QStringList({QStringLiteral("Dune.md"), QStringLiteral("Emma.md")}));
    QFile emmaFile(folder.filePath(QStringLiteral("Emma.md")));
    QVERIFY(emmaFile.open(QIODevice::ReadOnly));
    // The answer goes under its tool's title.
    QVERIFY(emmaFile.readAll().contains("## Summary\n\nEmma meddles."));

    // A second export the same day takes new names; nothing is overwritten.
    QVERIFY(f.vm->exportTo(QUrl::fromLocalFile(out.path())));
    QTRY_VERIFY(f.vm->hasSummary());
    QCOMPARE(f.vm->exportedBackup(), name + QStringLiteral(" 2.json"));
    // Folder and backup of the second export carry the same number, so the pairs stay
    // recognisable. The first pair keeps its names.
    QCOMPARE(QDir(out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList({name, name + QStringLiteral(" 2"), name + QStringLiteral(" 2.json"),
                          name + QStringLiteral(".json")}));

    // Since the backup: Emma's summary changed here, Dune was removed.
    emma->setText(TMBook::Summary, QStringLiteral("Emma learns."));
    // The pointer to Dune may not be used after this; the book is looked for by its title below.
    f.context()->deleteBook(dune);
    QVERIFY(!f.context()->save());

    QVERIFY(f.vm->restoreFrom(QUrl::fromLocalFile(out.filePath(name + QStringLiteral(".json")))));
    QVERIFY(f.vm->busy());
    QTRY_VERIFY(f.vm->hasSummary());
    QCOMPARE(f.vm->summaryTitle(), QStringLiteral("Restore Finished"));
    // Dune is missing here and comes back as added. Emma's summary is newer here than in the
    // backup, so nothing of hers is taken and she counts as unchanged, not updated.
    QCOMPARE(f.row(QStringLiteral("Added")), QStringLiteral("1"));
    QCOMPARE(f.row(QStringLiteral("Updated")), QStringLiteral("0"));
    QCOMPARE(f.row(QStringLiteral("Unchanged")), QStringLiteral("1"));
    QCOMPARE(f.titles(), QStringList({QStringLiteral("Dune"), QStringLiteral("Emma")}));
    for (const TMBook *book : f.context()->books()) {
        if (book->title() == QStringLiteral("Emma"))
            QCOMPARE(book->text(TMBook::Summary), QStringLiteral("Emma learns.")); // the newer side
    }
}

// An export writes a backup and a folder of Markdown files. Stopping it may leave the folder
// incomplete, but the backup must still hold the whole library.
void TestTransferVM::cancelledExportKeepsTheBackup()
{
    Fixture f;
    // Enough books that the Markdown files take several turns of the event loop, which leaves room
    // to cancel between them.
    for (int i = 0; i < 200; ++i)
        f.addBook(QStringLiteral("Book %1").arg(i), QStringLiteral("Me"));
    QTemporaryDir out;
    QVERIFY(f.vm->exportTo(QUrl::fromLocalFile(out.path())));
    // Known as soon as exportTo() returns, before the first Markdown file is counted.
    QCOMPARE(f.vm->total(), 200);
    // The Markdown files are written a few at a time: stopped after the first.
    QTRY_VERIFY(f.vm->progress() > 0);
    f.vm->cancel();
    QVERIFY(!f.vm->busy());
    QCOMPARE(f.vm->summaryTitle(), QStringLiteral("Export Stopped"));
    const int written = f.row(QStringLiteral("Books exported")).toInt();
    // Both bounds are needed: with 0 or 200 files the export would not have been stopped halfway
    // and the test would prove nothing.
    QVERIFY(written > 0 && written < 200);
    const QString name = f.vm->exportedFolder();
    // The number reported equals the files on disk, so no file was begun and left uncounted.
    QCOMPARE(QDir(out.filePath(name)).entryList(QDir::Files).size(), written);

    // The backup is whole: restored into an empty library, it brings all 200.
    Fixture other;
    // exportedBackup() gives a name without its folder, so it is joined with the export's target
    // here.
    QVERIFY(other.vm->restoreFrom(QUrl::fromLocalFile(out.filePath(f.vm->exportedBackup()))));
    QTRY_VERIFY(other.vm->hasSummary());
    QCOMPARE(other.vm->restoreSummary().added, 200);
    QCOMPARE(other.context()->books().size(), 200);
}

// The waits and signals above need an event loop, which the QCoreApplication made here provides
// without a display.
QTEST_GUILESS_MAIN(TestTransferVM)
#include "tst_transfervm.moc"
