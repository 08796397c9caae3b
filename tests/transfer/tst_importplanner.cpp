/*
 * Runs the import planner against a fake catalogue and, except where saving must fail, a store in
 * a temporary directory. A test fills a CsvImport with rows, hands the planner a context and a
 * lookup function, and starts it; the planner asks the catalogue term by term, adds books to the
 * context and ends with one finished signal carrying the summary. Checks then look at the summary,
 * at the terms and times the catalogue recorded, and at the books read back from the file. Lookups
 * are paced by default, so tests that are not about pacing set the interval to 0.
 */
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "transfer/importplanner.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

Q_DECLARE_METATYPE(ImportSummary)

namespace {

// A catalogue answering from a table of terms, later on the event loop. It
// keeps every term asked and when; scripted answers (rate limits, failures)
// go first.
class FakeCatalogue
{
public:
    QHash<QString, QList<CatalogueEntry>> results;
    // Answers are taken from the front, one per question; once the list for a term is used up,
    // results answers it.
    QHash<QString, QList<CatalogueAnswer>> scripted;
    bool holdAnswers = false;
    QStringList asked;
    // Runs parallel to asked: entry i is the time of question i, in milliseconds since the
    // catalogue was made.
    QList<qint64> askedAt;
    // Filled while holdAnswers is set; the test then calls an answer itself, at the moment it
    // chooses.
    QList<std::function<void(CatalogueAnswer)>> held;

    FakeCatalogue() { clock.start(); }

    CatalogueLookup lookup()
    {
        // The function keeps a pointer to this catalogue, so the catalogue must outlive the
        // planner; the tests declare it first.
        return [this](const QString &term, std::function<void(CatalogueAnswer)> answer) {
            asked.append(term);
            askedAt.append(clock.elapsed());
            if (holdAnswers) {
                held.append(std::move(answer));
                return;
            }
            CatalogueAnswer reply;
            if (auto it = scripted.find(term); it != scripted.end() && !it->isEmpty())
                reply = it->takeFirst();
            else
                reply.results = results.value(term);
            // The zero timer delivers the answer after the planner's call has returned, as a
            // network would, and not from inside it. Both values are moved or copied into the
            // timer's function because the locals are gone by then.
            QTimer::singleShot(0, [answer = std::move(answer), reply] { answer(reply); });
        };
    }

private:
    QElapsedTimer clock;
};

CatalogueEntry entry(qint64 id, const QString &title, const QString &author)
{
    return {id,
            title,
            author,
            QStringLiteral("https://covers.example/%1.jpg").arg(id),
            QStringLiteral("2010-05-04T07:00:00Z"),
            QStringLiteral("https://store.example/book/%1").arg(id)};
}

// An empty ISBN means the row is looked up by title and author alone, and year 0 means no year is
// known.
ImportCandidate row(int line, const QString &title, const QString &author, const QString &isbn = QString(),
                    int year = 0)
{
    return {line, title, author, isbn, year};
}

struct Library
{
    // Declared before the controller, so it is destroyed after it and the directory outlives the
    // open store.
    QTemporaryDir dir;
    std::unique_ptr<PersistenceController> controller;
    Library()
    {
        controller = std::make_unique<PersistenceController>(dir.filePath(QStringLiteral("Tomely.sqlite")));
    }
    ObjectContext *context() { return controller->viewContext(); }
    // The books as stored, read back from the file.
    QHash<QString, const TMBook *> reopened()
    {
        // The old controller goes first, so the file is closed before it is opened again; a plain
        // assignment would create the new one while the old still lived. Treat contexts and books
        // obtained earlier as gone after this.
        controller.reset();
        controller = std::make_unique<PersistenceController>(dir.filePath(QStringLiteral("Tomely.sqlite")));
        QHash<QString, const TMBook *> byTitle;
        // Keyed by title: two stored books with the same title would count as one, so a duplicate
        // has to be caught through the summary.
        for (const TMBook *book : context()->books())
            byTitle.insert(book->title().value_or(QString()), book);
        return byTitle;
    }
};

// The spy is made before the start so that no signal is missed. Its wait counts only signals that
// arrive while it runs, so the run has to end on the event loop and not inside start. On a timeout
// a default summary comes back.
ImportSummary runToEnd(ImportPlanner &planner, const CsvImport &import, int timeoutMs = 20'000)
{
    QSignalSpy finished(&planner, &ImportPlanner::finished);
    planner.start(import);
    if (!finished.wait(timeoutMs))
        return {};
    return finished.first().first().value<ImportSummary>();
}

} // namespace

class TestImportPlanner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { qRegisterMetaType<ImportSummary>(); }
    void agreement_data();
    void agreement();
    void decidesEachRow();
    void keepsToFiveLookupsASecond();
    void backsOffWhenTheCatalogueRefuses();
    void cancelKeepsWhatWasAdded();
    void stopsWhenTheLibraryCannotSave();
    void absurdFieldsAreShortened();
};

void TestImportPlanner::agreement_data()
{
    QTest::addColumn<QString>("rowTitle");
    QTest::addColumn<QString>("rowAuthor");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("author");
    QTest::addColumn<bool>("agrees");

    QTest::newRow("same") << "Dune"
                          << "Frank Herbert"
                          << "Dune"
                          << "Frank Herbert" << true;
    QTest::newRow("case and accents") << "LES MISERABLES"
                                      << "Victor Hugo"
                                      << "Les Misérables"
                                      << "victor hugo" << true;
    // A match needs the apostrophe to vanish and not to become a word break, or Philosophers would
    // differ from Philosopher’s; J.K. and J. K. must come out alike too.
    QTest::newRow("punctuation") << "Harry Potter and the Philosophers Stone"
                                 << "J.K. Rowling"
                                 << "Harry Potter and the Philosopher’s Stone"
                                 << "J. K. Rowling" << true;
    QTest::newRow("series note") << "Dune (Dune, #1)"
                                 << "Frank Herbert"
                                 << "Dune"
                                 << "Frank Herbert" << true;
    // The catalogue's part after the colon may be missing from the row.
    QTest::newRow("subtitle") << "Emma"
                              << "Jane Austen"
                              << "Emma: A Novel"
                              << "Jane Austen" << true;
    QTest::newRow("co-author in the catalogue") << "Emma"
                                                << "Jane Austen"
                                                << "Emma"
                                                << "Jane Austen & Fiona Stafford" << true;
    QTest::newRow("several authors in the row") << "Good Omens"
                                                << "Terry Pratchett, Neil Gaiman"
                                                << "Good Omens"
                                                << "Terry Pratchett" << true;
    QTest::newRow("other author") << "Dune"
                                  << "Frank Herbert"
                                  << "Dune"
                                  << "Brian Herbert" << false;
    // Herb is the beginning of Herbert, so a plain substring test would wrongly accept this row.
    QTest::newRow("part of a name is not the author") << "Dune"
                                                      << "Herb"
                                                      << "Dune"
                                                      << "Frank Herbert" << false;
    // The row's title begins with the catalogue's, but Messiah is neither a note in brackets nor a
    // subtitle after a colon.
    QTest::newRow("other title") << "Dune Messiah"
                                 << "Frank Herbert"
                                 << "Dune"
                                 << "Frank Herbert" << false;
    // A title alone is not enough to accept an entry.
    QTest::newRow("no author in the row") << "Dune"
                                          << ""
                                          << "Dune"
                                          << "Frank Herbert" << false;
}

void TestImportPlanner::agreement()
{
    QFETCH(QString, rowTitle);
    QFETCH(QString, rowAuthor);
    QFETCH(QString, title);
    QFETCH(QString, author);
    QFETCH(bool, agrees);
    QCOMPARE(ImportMatching::agrees(row(2, rowTitle, rowAuthor), entry(1, title, author)), agrees);
}

void TestImportPlanner::decidesEachRow()
{
    Library library;
    TMBook *existing = library.context()->insertBook();
    existing->setId(QUuid::createUuid());
    existing->setBookID(111);
    existing->setText(TMBook::Title, QStringLiteral("Existing Book"));
    existing->setText(TMBook::Author, QStringLiteral("Ann Author"));
    // Saved before the run, so the planner meets this book as part of the library; save gives a
    // true value on failure, hence the negation.
    QVERIFY(!library.context()->save());

    FakeCatalogue catalogue;
    catalogue.results.insert(QStringLiteral("9780000000001"),
                             {entry(501, QStringLiteral("Dune"), QStringLiteral("Frank Herbert"))});
    // The ISBN leads to another book; the title search finds the right one.
    catalogue.results.insert(QStringLiteral("9780000000002"),
                             {entry(777, QStringLiteral("Cookbook"), QStringLiteral("Chef"))});
    // The first entry has the right author but another title, so the planner must look past it to
    // the second.
    catalogue.results.insert(QStringLiteral("Emma Jane Austen"),
                             {entry(888, QStringLiteral("Emma Approved"), QStringLiteral("Jane Austen")),
                              entry(502, QStringLiteral("Emma: A Novel"), QStringLiteral("Jane Austen"))});
    // The row's title differs from that of the stored book, so the duplicate shows only when the
    // lookup returns id 111, which the library already has.
    catalogue.results.insert(
        QStringLiteral("Existing Book, the Sequel? Ann Author"),
        {entry(111, QStringLiteral("Existing Book, the Sequel"), QStringLiteral("Ann Author"))});
    catalogue.scripted.insert(QStringLiteral("Offline Book Some Writer"),
                              {CatalogueAnswer::failed(QStringLiteral("no connection"))});

    CsvImport import;
    import.candidates = {
        row(2, QStringLiteral("Dune (Dune, #1)"), QStringLiteral("Frank Herbert"),
            QStringLiteral("9780000000001"), 1965),
        row(3, QStringLiteral("Emma"), QStringLiteral("Jane Austen"), QStringLiteral("9780000000002"), 1815),
        row(4, QStringLiteral("Unknown Zine"), QStringLiteral("Nobody Known"), QString(), 2019),
        row(5, QStringLiteral("existing book!"), QStringLiteral("ANN AUTHOR")), // same title and author
        row(6, QStringLiteral("Existing Book, the Sequel?"),
            QStringLiteral("Ann Author")), // same catalogue id
        row(8, QStringLiteral("Dune"), QStringLiteral("Frank Herbert"),
            QStringLiteral("9780000000001")), // twice in the file
        row(9, QStringLiteral("Offline Book"), QStringLiteral("Some Writer"), QString(), 2001),
    };
    import.unreadableLines = {7, 12};

    ImportPlanner planner(library.context(), catalogue.lookup());
    planner.setLookupIntervalMs(0);
    const ImportSummary summary = runToEnd(planner, import);
    QCOMPARE(summary.imported, 4);
    QCOMPARE(summary.matched, 2);
    QCOMPARE(summary.duplicates, 3);
    QCOMPARE(summary.unreadableLines, (QList<int>{7, 12}));
    QVERIFY(!summary.cancelled);
    QVERIFY(summary.error.isEmpty());
    // Duplicates and failed lookups must advance the progress too, or it would stop short of the
    // total.
    QCOMPARE(planner.progress(), planner.total());

    // ISBN first, then title and author; a known duplicate is never looked up.
    QCOMPARE(catalogue.asked,
             (QStringList{QStringLiteral("9780000000001"), QStringLiteral("9780000000002"),
                          QStringLiteral("Emma Jane Austen"), QStringLiteral("Unknown Zine Nobody Known"),
                          QStringLiteral("Existing Book, the Sequel? Ann Author"),
                          QStringLiteral("Offline Book Some Writer")}));

    const auto books = library.reopened();
    QCOMPARE(books.size(), 5);
    const TMBook *dune = books.value(QStringLiteral("Dune"));
    QVERIFY(dune);
    QCOMPARE(dune->bookID(), 501);
    QCOMPARE(dune->author(), QStringLiteral("Frank Herbert"));
    QCOMPARE(dune->coverURL(), QStringLiteral("https://covers.example/501.jpg"));
    QCOMPARE(dune->storeURL(), QStringLiteral("https://store.example/book/501"));
    QCOMPARE(dune->releaseDate(), QStringLiteral("2010-05-04T07:00:00Z"));
    QVERIFY(!dune->id().isNull());
    QVERIFY(dune->timestamp().isValid());
    const TMBook *emma = books.value(QStringLiteral("Emma: A Novel"));
    QVERIFY(emma);
    QCOMPARE(emma->bookID(), 502);
    for (const QString &own : {QStringLiteral("Unknown Zine"), QStringLiteral("Offline Book")}) {
        const TMBook *book = books.value(own);
        QVERIFY2(book, qPrintable(own));
        QCOMPARE(book->bookID(), 0);
        QCOMPARE(book->coverURL(), std::nullopt);
        // With no catalogue entry the date comes from the row's year; the check below compares the
        // first four characters, the year, and leaves the rest open.
        QVERIFY(book->releaseDate().has_value());
        QVERIFY(!book->id().isNull());
        QVERIFY(book->timestamp().isValid());
    }
    QCOMPARE(books.value(QStringLiteral("Unknown Zine"))->author(), QStringLiteral("Nobody Known"));
    QCOMPARE(books.value(QStringLiteral("Unknown Zine"))->releaseDate()->left(4), QStringLiteral("2019"));
}

void TestImportPlanner::keepsToFiveLookupsASecond()
{
    Library library;
    FakeCatalogue catalogue;
    CsvImport import;
    // No row has an ISBN and the catalogue knows none of them, so each costs one lookup.
    for (int i = 0; i < 8; ++i)
        import.candidates.append(row(i + 2, QStringLiteral("Book %1").arg(i), QStringLiteral("Writer")));
    ImportPlanner planner(library.context(), catalogue.lookup());
    const ImportSummary summary = runToEnd(planner, import);
    QCOMPARE(summary.imported, 8);
    // Also guards the loop below: eight times give the three windows 0 to 5, 1 to 6 and 2 to 7,
    // while fewer than six would check nothing.
    QCOMPARE(catalogue.askedAt.size(), 8);
    // Any six lookups in a row span at least a second.
    for (qsizetype i = 0; i + 5 < catalogue.askedAt.size(); ++i)
        QVERIFY2(catalogue.askedAt[i + 5] - catalogue.askedAt[i] >= 1000,
                 qPrintable(QStringLiteral("lookups %1 to %2 within %3 ms")
                                .arg(i)
                                .arg(i + 5)
                                .arg(catalogue.askedAt[i + 5] - catalogue.askedAt[i])));
}

void TestImportPlanner::backsOffWhenTheCatalogueRefuses()
{
    Library library;
    FakeCatalogue catalogue;
    const QString patient = QStringLiteral("Dune Frank Herbert");
    catalogue.scripted.insert(patient, {CatalogueAnswer::rateLimited(), CatalogueAnswer::rateLimited()});
    catalogue.results.insert(patient, {entry(501, QStringLiteral("Dune"), QStringLiteral("Frank Herbert"))});
    const QString refused = QStringLiteral("Emma Jane Austen");
    QList<CatalogueAnswer> always;
    // Holds three more refusals than the planner should use up, so one question too many would be
    // refused again and show in the count.
    for (int i = 0; i <= ImportPlanner::MaxRateLimitedRetries + 3; ++i)
        always.append(CatalogueAnswer::rateLimited());
    catalogue.scripted.insert(refused, always);

    CsvImport import;
    import.candidates = {row(2, QStringLiteral("Dune"), QStringLiteral("Frank Herbert")),
                         row(3, QStringLiteral("Emma"), QStringLiteral("Jane Austen"), QString(), 1815)};
    ImportPlanner planner(library.context(), catalogue.lookup());
    planner.setLookupIntervalMs(0);
    planner.setBackoffMs(40);
    const ImportSummary summary = runToEnd(planner, import);
    QCOMPARE(summary.imported, 2);
    QCOMPARE(summary.matched, 1);

    // Asked again after each refusal, waiting twice as long each time.
    QCOMPARE(catalogue.asked.count(patient), 3);
    // Dune is the first row and rows are handled one after another, so its three questions are the
    // first three times: a wait of 40 ms, then twice that.
    QVERIFY(catalogue.askedAt[1] - catalogue.askedAt[0] >= 40);
    QVERIFY(catalogue.askedAt[2] - catalogue.askedAt[1] >= 80);
    // A catalogue that keeps refusing is given up on: the row keeps its own data.
    QCOMPARE(catalogue.asked.count(refused), ImportPlanner::MaxRateLimitedRetries + 1);
    const auto books = library.reopened();
    QCOMPARE(books.value(QStringLiteral("Dune"))->bookID(), 501);
    QCOMPARE(books.value(QStringLiteral("Emma"))->bookID(), 0);
}

void TestImportPlanner::cancelKeepsWhatWasAdded()
{
    Library library;
    FakeCatalogue catalogue;
    catalogue.holdAnswers = true;
    CsvImport import;
    import.candidates = {row(2, QStringLiteral("First"), QStringLiteral("Writer")),
                         row(3, QStringLiteral("Second"), QStringLiteral("Writer")),
                         row(4, QStringLiteral("Third"), QStringLiteral("Writer"))};
    ImportPlanner planner(library.context(), catalogue.lookup());
    planner.setLookupIntervalMs(0);
    QSignalSpy finished(&planner, &ImportPlanner::finished);
    planner.start(import);
    QTRY_COMPARE(catalogue.held.size(), 1);
    // An empty answer means no match, so First is added from its own row and the planner goes on
    // to ask for Second.
    catalogue.held.takeFirst()(CatalogueAnswer{});
    QTRY_COMPARE(catalogue.held.size(), 1);
    // Books go into the context during the run and not at its end, which is why a cancel can keep
    // them.
    QCOMPARE(library.context()->books().size(), 1);

    planner.cancel();
    // Checked without running the event loop: cancel has to emit finished before it returns.
    QCOMPARE(finished.size(), 1);
    const auto summary = finished.first().first().value<ImportSummary>();
    QVERIFY(summary.cancelled);
    QCOMPARE(summary.imported, 1);
    // The answer that arrives after the cancel adds nothing and asks nothing more.
    catalogue.held.takeFirst()(CatalogueAnswer{});
    // Gives a late lookup or a second signal time to appear before the counts are checked.
    QTest::qWait(50);
    QCOMPARE(catalogue.asked.size(), 2);
    QCOMPARE(finished.size(), 1);
    QVERIFY(!planner.isRunning());
    const auto books = library.reopened();
    QCOMPARE(books.keys(), QStringList{QStringLiteral("First")});
}

void TestImportPlanner::stopsWhenTheLibraryCannotSave()
{
    ObjectContext unsaved(nullptr); // no store: every save fails
    FakeCatalogue catalogue;
    CsvImport import;
    import.candidates = {row(2, QStringLiteral("First"), QStringLiteral("Writer")),
                         row(3, QStringLiteral("Second"), QStringLiteral("Writer"))};
    ImportPlanner planner(&unsaved, catalogue.lookup());
    planner.setLookupIntervalMs(0);
    const ImportSummary summary = runToEnd(planner, import);
    // A failed save ends the run with an error text, and the book that could not be saved is not
    // counted as imported.
    QVERIFY(!summary.error.isEmpty());
    QCOMPARE(summary.imported, 0);
    QCOMPARE(catalogue.asked.size(), 1); // nothing more after the failed save
    QVERIFY(!planner.isRunning());
}

void TestImportPlanner::absurdFieldsAreShortened()
{
    // A quoted field of a few megabytes became a title.
    Library library;
    FakeCatalogue catalogue;
    CsvImport import;
    import.candidates = {row(2, QString(3 << 20, QLatin1Char('t')), QString(50'000, QLatin1Char('a')))};
    ImportPlanner planner(library.context(), catalogue.lookup());
    planner.setLookupIntervalMs(0);
    QCOMPARE(runToEnd(planner, import).imported, 1);
    const auto books = library.reopened();
    QCOMPARE(books.size(), 1);
    const TMBook *book = *books.cbegin();
    // From 3,145,728 letters to 999 and the ellipsis, which counts towards the 1000.
    QCOMPARE(book->title()->size(), 1000);
    QVERIFY(book->title()->endsWith(QChar(0x2026)));
    QCOMPARE(book->author()->size(), 1000);
}

QTEST_GUILESS_MAIN(TestImportPlanner)
#include "tst_importplanner.moc"
