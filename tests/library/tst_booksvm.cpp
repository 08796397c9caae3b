/*
 * Checks the library screen's view model against a real store in a temporary folder: sorting,
 * searching, following changes, store failures, sheet flags and launch counting. Each test fills
 * the store through addBooks(), builds a BooksVM on the environment's services and compares the
 * titles its list models hold. Model testers watch the row signals meanwhile, so a list with the
 * right content but wrongly reported changes fails too. Expectations that may need the event loop
 * use the QTRY macros, while plain comparisons demand the result at once. The last test runs the
 * app itself as a child process.
 */
#include "app/preferences.h"
#include "fakes/testenvironment.h"
#include "fakes/urlcapture.h"
#include "library/booksvm.h"
#include "library/librarysort.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <sqlite3.h>

namespace {
// QVariant keeps a missing title or release date apart from an empty string, so fixtures can
// describe a record that lacks the field altogether.
struct BookEntry
{
    QVariant title;       // null: no title
    int hoursAgo;         // negative: no timestamp
    QVariant releaseDate; // null: none
};

// Changes the file through SQLite directly, past the app's own store code, to make a state the app
// would not write itself. The caller closes its PersistenceController first.
void sqlite3Exec(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

QStringList titlesOf(const BookListModel *model)
{
    QStringList titles;
    for (TMBook *book : model->books())
        titles.append(book->title().value_or(QStringLiteral("<none>")));
    return titles;
}
} // namespace

class TestBooksVM : public QObject
{
    Q_OBJECT

private:
    // Qt Test calls init() and cleanup() around every test function and every data row, so each
    // row starts with an empty library and default preferences.
    std::unique_ptr<TestEnvironment> m_env;
    ObjectContext *context() { return m_env->context(); }

    // Inserts without saving, so a caller can test how the lists react to a pending book. Fields
    // that the entry leaves out are not set at all, rather than set to empty values.
    TMBook *addBook(const BookEntry &entry)
    {
        TMBook *book = context()->insertBook();
        book->setId(QUuid::createUuid());
        if (!entry.title.isNull())
            book->setText(TMBook::Title, entry.title.toString());
        // Zero means now and larger numbers lie further back: hoursAgo 2 adds -7200 seconds.
        // Giving every dated book its own hour keeps the order by date free of ties.
        if (entry.hoursAgo >= 0)
            book->setTimestamp(QDateTime::currentDateTimeUtc().addSecs(-3600LL * entry.hoursAgo));
        if (!entry.releaseDate.isNull())
            book->setText(TMBook::ReleaseDate, entry.releaseDate.toString());
        return book;
    }
    void addBooks(const QList<BookEntry> &entries)
    {
        for (const BookEntry &entry : entries)
            addBook(entry);
        // save() yields an error on failure, hence the negation. By default a failed QVERIFY
        // leaves only this helper, and the calling test carries on.
        QVERIFY(!context()->save());
    }
    // A timer of the same kind and length, started after handleAppOpen(),
    // fires after the view model's own: the onboarding is decided by then.
    static void waitPastOnboardingDelay()
    {
        // The precise type matters: a coarse timer may fire a few percent early and end the wait
        // before the view model's own timer. QTRY_VERIFY gives up after five seconds by default,
        // so the delay has to stay below that.
        QObject witness;
        bool passed = false;
        QTimer::singleShot(BooksVM::OnboardingDelayMs, Qt::PreciseTimer, &witness,
                           [&passed] { passed = true; });
        QTRY_VERIFY(passed);
    }
    // Fetched (newest first, undated last): Zulu, Alpha, alpha, Mike, <none>.
    void addSortFixture()
    {
        // Alpha and Mike share a release date to show that ties keep their fetched order. "Alpha"
        // and "alpha" differ only in case, and the last book has a release date without a time of
        // day.
        addBooks({{QStringLiteral("Zulu"), 1, QStringLiteral("2012-03-21T07:00:00Z")},
                  {QStringLiteral("Alpha"), 2, QStringLiteral("1999-01-01T00:00:00Z")},
                  {QStringLiteral("alpha"), 3, QVariant()},
                  {QStringLiteral("Mike"), 4, QStringLiteral("1999-01-01T00:00:00Z")},
                  {QVariant(), -1, QStringLiteral("2012-03-21")}});
    }

private Q_SLOTS:
    void init() { m_env = std::make_unique<TestEnvironment>(); }

    // A store that cannot be opened is not shown as an empty library: the
    // screen says what happened and where the untouched file is; a damaged
    // one can be moved aside for a new library.
    void storeProblemIsTold_data()
    {
        // `says` is a fragment the message must contain; `damaged` decides whether
        // startNewLibrary() may replace the file or has to leave it alone.
        QTest::addColumn<QByteArray>("problem");
        QTest::addColumn<QString>("says");
        QTest::addColumn<bool>("damaged");
        QTest::newRow("damaged") << QByteArray("damaged") << QStringLiteral("damaged") << true;
        QTest::newRow("newer version") << QByteArray("newer") << QStringLiteral("newer version") << false;
    }
    void storeProblemIsTold()
    {
        QFETCH(QByteArray, problem);
        QFETCH(QString, says);
        QFETCH(bool, damaged);
        // A folder of its own, apart from the environment's storePath(), so that the file listings
        // further down hold nothing but this store and what becomes of it.
        const QString path = m_env->dataDir() + QStringLiteral("/library/Tomely.sqlite");
        QVERIFY(QDir().mkpath(m_env->dataDir() + QStringLiteral("/library")));
        QByteArray original;
        if (problem == "damaged") {
            // 2500 bytes of plain text: longer than SQLite's 100-byte file header, but without the
            // signature such a header begins with.
            original = QByteArray("My notes, not a library.\n").repeated(100);
        } else {
            {
                // The inner scope closes this store, with its saved book, before SQLite opens the
                // file to change the version number.
                PersistenceController writer(path);
                writer.viewContext()->insertBook()->setText(TMBook::Title, QStringLiteral("Dune"));
                QVERIFY(!writer.viewContext()->save());
            }
            sqlite3Exec(path, "PRAGMA user_version = 9");
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            original = f.readAll();
        }
        if (problem == "damaged") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(original);
        }

        // Declared before the view model so that it is destroyed after it. Providing it puts this
        // store in place of the environment's own, which would open a different file.
        PersistenceController controller(path);
        QVERIFY(controller.loadError());
        m_env->services.provide(&controller);
        BooksVM model(m_env->services);
        QCOMPARE(model.contentState(), BooksVM::StoreUnavailable);
        QCOMPARE(model.storeProblemTitle(), QStringLiteral("Your Library Couldn’t Be Opened"));
        QVERIFY2(model.storeProblemMessage().contains(says), qPrintable(model.storeProblemMessage()));
        QVERIFY(model.storeProblemMessage().contains(QStringLiteral("left untouched")));
        QCOMPARE(model.storeFilePath(), path);
        QCOMPARE(model.storeDamaged(), damaged);

        UrlCapture urls({QStringLiteral("file")});
        model.openStoreFolder();
        QCOMPARE(urls.opened,
                 QList<QUrl>{QUrl::fromLocalFile(m_env->dataDir() + QStringLiteral("/library"))});

        QSignalSpy changed(&model, &BooksVM::storeProblemChanged);
        // Called in both rows on purpose: for the newer version it has to do nothing, which the
        // unchanged file list and content state then show.
        model.startNewLibrary();
        const QStringList files = QDir(m_env->dataDir() + QStringLiteral("/library")).entryList(QDir::Files);
        if (!damaged) {
            // Only a damaged file is ever replaced.
            QCOMPARE(files, QStringList{QStringLiteral("Tomely.sqlite")});
            QCOMPARE(model.contentState(), BooksVM::StoreUnavailable);
            return;
        }
        QCOMPARE(changed.size(), 1);
        QCOMPARE(model.contentState(), BooksVM::EmptyLibrary);
        QVERIFY(model.storeProblemTitle().isEmpty());
        QVERIFY(!controller.loadError());
        QVERIFY(files.contains(QStringLiteral("Tomely.sqlite"))); // the new library
        // Exactly one file is moved aside, and its bytes must equal what was written at the start,
        // so the user's data survives the replacement.
        QCOMPARE(files.filter(QStringLiteral("set aside")).size(), 1);
        const QString aside = files.filter(QStringLiteral("set aside")).value(0);
        QVERIFY2(!aside.isEmpty(), qPrintable(files.join(", ")));
        QFile old(m_env->dataDir() + QStringLiteral("/library/") + aside);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), original);
        // The new library takes saves.
        controller.viewContext()->insertBook()->setText(TMBook::Title, QStringLiteral("Emma"));
        QVERIFY(!controller.viewContext()->save());
        // The same view model has to recover without being rebuilt: from StoreUnavailable to
        // EmptyLibrary, and to Grid once the new store holds a book.
        QTRY_COMPARE(model.contentState(), BooksVM::Grid);
    }
    // By now the test function's locals are gone, so a view model made on the environment's
    // services is destroyed before the environment is.
    void cleanup() { m_env.reset(); }

    void sortsByKeyAndOrder_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("order");
        QTest::addColumn<QStringList>("expected");
        // "ascending" puts the greater key first; undated books count as now.
        QTest::newRow("date added, ascending")
            << "dateAdded"
            << "ascending" << QStringList{"<none>", "Zulu", "Alpha", "alpha", "Mike"};
        QTest::newRow("date added, descending")
            << "dateAdded"
            << "descending" << QStringList{"Mike", "alpha", "Alpha", "Zulu", "<none>"};
        // Comparison is by code point and respects case: "alpha" (a is 0x61) is greater than
        // "Zulu" (Z is 0x5A) and so comes first when ascending. A book without a title ranks
        // lowest.
        QTest::newRow("name, ascending")
            << "name"
            << "ascending" << QStringList{"alpha", "Zulu", "Mike", "Alpha", "<none>"};
        QTest::newRow("name, descending")
            << "name"
            << "descending" << QStringList{"<none>", "Alpha", "Mike", "Zulu", "alpha"};
        QTest::newRow("release date, ascending")
            << "releaseDate"
            << "ascending" << QStringList{"alpha", "<none>", "Zulu", "Alpha", "Mike"};
        QTest::newRow("release date, descending")
            << "releaseDate"
            << "descending" << QStringList{"Alpha", "Mike", "Zulu", "alpha", "<none>"};
        QTest::newRow("unknown key, ascending")
            << "author"
            << "ascending" << QStringList{"<none>", "Zulu", "Alpha", "alpha", "Mike"};
        // With an unknown key the order option has no effect: both rows expect the list that date
        // added, ascending gives.
        QTest::newRow("unknown key, descending")
            << "author"
            << "descending" << QStringList{"<none>", "Zulu", "Alpha", "alpha", "Mike"};
        // An order that is not recognised sorts like "descending".
        QTest::newRow("unknown order")
            << "dateAdded"
            << "Sideways" << QStringList{"Mike", "alpha", "Alpha", "Zulu", "<none>"};
    }
    void sortsByKeyAndOrder()
    {
        QFETCH(QString, key);
        QFETCH(QString, order);
        QFETCH(QStringList, expected);
        addSortFixture();
        BooksVM vm(m_env->services);
        // Attached before the options change, so the testers check the signals sent while
        // re-sorting and not just the final rows.
        QAbstractItemModelTester sortedTester(vm.sortedBooks(),
                                              QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester filteredTester(vm.filteredBooks(),
                                                QAbstractItemModelTester::FailureReportingMode::QtTest);
        vm.setSelectedSortingOption(key);
        vm.setSelectedOrderOption(order);
        // Written through to the preference store, and re-sorted at once.
        QCOMPARE(m_env->preferences().stringValue(QStringLiteral("bookSortingOption")), key);
        QCOMPARE(m_env->preferences().stringValue(QStringLiteral("bookOrderOption")), order);
        QCOMPARE(titlesOf(vm.sortedBooks()), expected);
        QCOMPARE(titlesOf(vm.filteredBooks()), expected);
    }

    void titlesCompareByCodePoint()
    {
        // U+1D400 (a surrogate pair in UTF-16) comes after U+FF21 by code
        // point, though its first UTF-16 unit is smaller.
        const QString mathA = QString::fromUcs4(U"\U0001D400");
        const QString fullwidthA = QString::fromUcs4(U"\uFF21");
        // The result is the sign of the comparison, and a text that is a prefix of another is the
        // smaller one.
        QCOMPARE(LibrarySort::compareCodePoints(mathA, fullwidthA), 1);
        QCOMPARE(LibrarySort::compareCodePoints(QStringLiteral("Ab"), QStringLiteral("Ab")), 0);
        QCOMPARE(LibrarySort::compareCodePoints(QStringLiteral("Ab"), QStringLiteral("Abc")), -1);
        addBooks({{fullwidthA, 1, QVariant()}, {mathA, 2, QVariant()}});
        BooksVM vm(m_env->services);
        vm.setSelectedSortingOption(QStringLiteral("name"));
        vm.setSelectedOrderOption(QStringLiteral("descending"));
        // Descending puts the smaller title first, here U+FF21. Comparing UTF-16 units would
        // reverse the two, because the pair for U+1D400 begins with 0xD835.
        QCOMPARE(titlesOf(vm.sortedBooks()), (QStringList{fullwidthA, mathA}));
    }

    void undatedBooksStayNewestInFetchedOrder()
    {
        // Many books without a date: one moment for the whole sort keeps them
        // equal, so they stay together, first, in the order they were fetched.
        QList<BookEntry> entries;
        // "dated 0" is one hour old and "dated 39" forty hours old, so the dated half runs in the
        // order of its numbers once sorted newest first.
        for (int i = 0; i < 40; ++i)
            entries.append({QStringLiteral("dated %1").arg(i), i + 1, QVariant()});
        for (int i = 0; i < 40; ++i)
            entries.append({QStringLiteral("undated %1").arg(i), -1, QVariant()});
        addBooks(entries);
        BooksVM vm(m_env->services);
        // No option is set here: the default is by date added with the greatest first, so
        // positions 0 to 39 are the undated books and 40 to 79 the dated ones.
        const QStringList sorted = titlesOf(vm.sortedBooks());
        QStringList fetchedUndated;
        // The expected order is read from the unsorted list instead of being written out, since
        // the test relies only on the sort keeping whatever order undated books were fetched in.
        for (TMBook *book : vm.books()->books()) {
            if (!book->timestamp().isValid())
                fetchedUndated.append(*book->title());
        }
        QCOMPARE(sorted.mid(0, 40), fetchedUndated);
        QCOMPARE(sorted.at(40), QStringLiteral("dated 0"));
        QCOMPARE(sorted.last(), QStringLiteral("dated 39"));
    }

    void filtersByTitle_data()
    {
        QTest::addColumn<QString>("searchText");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("state");
        // The untitled book is listed while the search is empty and drops out as soon as there is
        // text to match.
        QTest::newRow("empty keeps all")
            << "" << QStringList{"Dune", "Children of Dune", "DUNE MESSIAH", "Emma", "<none>"}
            << int(BooksVM::Grid);
        QTest::newRow("any letter case")
            << "dune" << QStringList{"Dune", "Children of Dune", "DUNE MESSIAH"} << int(BooksVM::Grid);
        QTest::newRow("upper-case search")
            << "DuNe" << QStringList{"Dune", "Children of Dune", "DUNE MESSIAH"} << int(BooksVM::Grid);
        // The blank is part of the search: only "Children of Dune" has one right before the word.
        QTest::newRow("leading blank is kept")
            << " dune" << QStringList{"Children of Dune"} << int(BooksVM::Grid);
        // The dot would match any letter in a regular expression; taken literally, it occurs in no
        // title.
        QTest::newRow("literal, not a pattern") << "d.ne" << QStringList{} << int(BooksVM::NoResults);
        QTest::newRow("nothing matches") << "zz" << QStringList{} << int(BooksVM::NoResults);
    }
    void filtersByTitle()
    {
        QFETCH(QString, searchText);
        QFETCH(QStringList, expected);
        QFETCH(int, state);
        addBooks({{QStringLiteral("Dune"), 1, QVariant()},
                  {QStringLiteral("Children of Dune"), 2, QVariant()},
                  {QStringLiteral("DUNE MESSIAH"), 3, QVariant()},
                  {QStringLiteral("Emma"), 4, QVariant()},
                  {QVariant(), 5, QVariant()}});
        BooksVM vm(m_env->services);
        QAbstractItemModelTester tester(vm.filteredBooks(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        vm.setSearchText(searchText);
        QCOMPARE(titlesOf(vm.filteredBooks()), expected);
        // Searching narrows only the filtered list; the sorted list still holds all five books.
        QCOMPARE(vm.sortedBooks()->count(), 5);
        QCOMPARE(int(vm.contentState()), state);
    }

    void typingReportsRowChangesThatAddUp()
    {
        // Rows come and go in runs between kept ones; the tester checks that
        // every reported change matches the list.
        addBooks({{QStringLiteral("ab"), 1, QVariant()},
                  {QStringLiteral("b"), 2, QVariant()},
                  {QStringLiteral("abc"), 3, QVariant()},
                  {QStringLiteral("c"), 4, QVariant()},
                  {QStringLiteral("bc"), 5, QVariant()},
                  {QStringLiteral("a"), 6, QVariant()}});
        BooksVM vm(m_env->services);
        QAbstractItemModelTester tester(vm.filteredBooks(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Going from "a" to "b" mixes both kinds of change: "b" is inserted between "ab" and
        // "abc", "bc" comes in and "a" goes. The last steps empty the list and fill it again.
        const QList<QPair<QString, QStringList>> steps = {
            {"a", {"ab", "abc", "a"}}, {"b", {"ab", "b", "abc", "bc"}},          {"bc", {"abc", "bc"}},
            {"c", {"abc", "c", "bc"}}, {"", {"ab", "b", "abc", "c", "bc", "a"}}, {"x", {}},
            {"a", {"ab", "abc", "a"}}};
        for (const auto &[text, expected] : steps) {
            vm.setSearchText(text);
            QCOMPARE(titlesOf(vm.filteredBooks()), expected);
        }
        vm.setSelectedSortingOption(QStringLiteral("name"));
        // The search "a" is still active, so the new sorting has to reach the filtered list
        // without a new search. Ascending puts the greatest first, and "abc" is greater than its
        // prefix "ab".
        QCOMPARE(titlesOf(vm.filteredBooks()), (QStringList{"abc", "ab", "a"}));
    }

    // A change scattered over many runs reaches a view as one reset (applying
    // it run by run costs the view the square of the runs); a change of a few
    // runs stays rows removed and inserted, so the view keeps its items.
    void scatteredChangeIsOneReset()
    {
        QList<BookEntry> entries;
        // Even and odd titles alternate, so searching for "odd" removes 100 separate runs of one
        // row each, the worst case for reporting run by run.
        for (int i = 0; i < 200; ++i)
            entries.append({QStringLiteral("%1 %2").arg(i % 2 ? "odd" : "even").arg(i), i + 1, QVariant()});
        addBooks(entries);
        BooksVM vm(m_env->services);
        QAbstractItemModelTester tester(vm.filteredBooks(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(vm.filteredBooks(), &QAbstractItemModel::modelReset);
        QSignalSpy removed(vm.filteredBooks(), &QAbstractItemModel::rowsRemoved);
        vm.setSearchText(QStringLiteral("odd"));
        QCOMPARE(vm.filteredBooks()->count(), 100);
        QVERIFY(titlesOf(vm.filteredBooks()).filter(QStringLiteral("even")).isEmpty());
        QCOMPARE(resets.size(), 1);
        QCOMPARE(removed.size(), 0);
        // Typing on narrows within the shown books: two runs go.
        vm.setSearchText(QStringLiteral("odd 1"));
        QCOMPARE(resets.size(), 1);
        // Of the odd numbers, 3 to 9 and 21 to 99 go: 4 and 40 rows in two runs. That is few
        // enough for row signals, and 100 - 44 leaves the 56 counted below.
        QVERIFY(removed.size() > 0);
        QVERIFY(removed.size() <= 32);
        for (const QString &title : titlesOf(vm.filteredBooks()))
            QVERIFY2(title.startsWith(QLatin1String("odd 1")), qPrintable(title));
        QCOMPARE(vm.filteredBooks()->count(), 56); // 1, 11 to 19, 101 to 199
    }

    // Typing on looks only at the books shown and deleting a letter goes back
    // to what the shorter text found, unless the library changed since: a
    // book renamed or saved between two keys is found either way.
    void typingFollowsChangesBetweenKeys()
    {
        addBooks({{QStringLiteral("Dune"), 1, QVariant()}, {QStringLiteral("Emma"), 2, QVariant()}});
        BooksVM vm(m_env->services);
        QAbstractItemModelTester tester(vm.filteredBooks(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        vm.setSearchText(QStringLiteral("d"));
        vm.setSearchText(QStringLiteral("du"));
        QCOMPARE(titlesOf(vm.filteredBooks()), QStringList{"Dune"});
        // "Emma" was ruled out by the search "d" already, so looking only through the books now
        // shown would never find it under its new title.
        for (TMBook *book : context()->books())
            if (book->title() == QStringLiteral("Emma"))
                book->setText(TMBook::Title, QStringLiteral("Dusk"));
        QVERIFY(!context()->save());
        QTRY_COMPARE(titlesOf(vm.filteredBooks()), (QStringList{"Dune", "Dusk"}));
        // Before the rename, "d" had found Dune alone; a remembered result from then would leave
        // out Dusk.
        vm.setSearchText(QStringLiteral("d"));
        QCOMPARE(titlesOf(vm.filteredBooks()), (QStringList{"Dune", "Dusk"}));
        vm.setSearchText(QStringLiteral("du"));
        // "Dinosaurs" does not match the current "du", so nothing shown changes. Only the shorter
        // search that follows tells whether the older result for "d" was dropped.
        addBooks({{QStringLiteral("Dinosaurs"), 0, QVariant()}});
        vm.setSearchText(QStringLiteral("d"));
        QTRY_COMPARE(titlesOf(vm.filteredBooks()), (QStringList{"Dinosaurs", "Dune", "Dusk"}));
        vm.setSearchText(QStringLiteral("dun"));
        QCOMPARE(titlesOf(vm.filteredBooks()), QStringList{"Dune"});
        vm.setSearchText(QString());
        QCOMPARE(titlesOf(vm.filteredBooks()), (QStringList{"Dinosaurs", "Dune", "Dusk"}));
    }

    // A tile shows only a year its record holds: none for a missing or
    // unreadable date (the sort's fallback is the current moment).
    void releaseYearOnlyFromTheRecord()
    {
        // The year is taken from a date that can be parsed, not from digits found in the text:
        // "sometime in 2011" gives nothing.
        QCOMPARE(BookListModel::releaseYear(QVariant()), QString());
        QCOMPARE(BookListModel::releaseYear(QStringLiteral("sometime in 2011")), QString());
        QCOMPARE(BookListModel::releaseYear(QStringLiteral("")), QString());
        QCOMPARE(BookListModel::releaseYear(QStringLiteral("2012-03-21T07:00:00Z")), QStringLiteral("2012"));
    }

    void emptyLibraryStates()
    {
        BooksVM vm(m_env->services);
        QCOMPARE(vm.contentState(), BooksVM::EmptyLibrary);
        // Search text takes precedence: even with no books at all the state is NoResults, and
        // clearing the text brings EmptyLibrary back.
        vm.setSearchText(QStringLiteral("dune"));
        QCOMPARE(vm.contentState(), BooksVM::NoResults);
        vm.setSearchText(QString());
        QCOMPARE(vm.contentState(), BooksVM::EmptyLibrary);
    }

    void listsFollowTheStore()
    {
        // Built on an empty store, so every book below reaches the lists through change
        // notifications and not through the first fetch.
        BooksVM vm(m_env->services);
        QAbstractItemModelTester sortedTester(vm.sortedBooks(),
                                              QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester filteredTester(vm.filteredBooks(),
                                                QAbstractItemModelTester::FailureReportingMode::QtTest);
        vm.setSelectedSortingOption(QStringLiteral("name"));
        vm.setSelectedOrderOption(QStringLiteral("descending"));
        vm.setSearchText(QStringLiteral("a"));

        addBooks({{QStringLiteral("Beta"), 1, QVariant()}, {QStringLiteral("Delta"), 2, QVariant()}});
        QTRY_COMPARE(titlesOf(vm.sortedBooks()), (QStringList{"Beta", "Delta"}));
        QCOMPARE(vm.contentState(), BooksVM::Grid);

        // A new book arrives sorted in; a renamed one moves and is filtered again.
        TMBook *alpha = addBook({QStringLiteral("Alpha"), 0, QVariant()});
        // addBook() does not save, so pending books and renames have to show up as well.
        QTRY_COMPARE(titlesOf(vm.filteredBooks()), (QStringList{"Alpha", "Beta", "Delta"}));
        alpha->setText(TMBook::Title, QStringLiteral("Omega"));
        QTRY_COMPARE(titlesOf(vm.sortedBooks()), (QStringList{"Beta", "Delta", "Omega"}));
        alpha->setText(TMBook::Title, QStringLiteral("Epsilon"));
        // "Epsilon" sorts last but has no "a", so only the sorted list is compared here.
        QTRY_COMPARE(titlesOf(vm.sortedBooks()), (QStringList{"Beta", "Delta", "Epsilon"}));
        alpha->setText(TMBook::Title, QStringLiteral("Zed"));
        QTRY_COMPARE(titlesOf(vm.filteredBooks()), (QStringList{"Beta", "Delta"}));

        // A deleted book leaves both lists at once.
        context()->deleteBook(alpha);
        // No waiting here, unlike after a rename: the book must have left the list by the time
        // deleteBook() returns.
        QCOMPARE(titlesOf(vm.sortedBooks()), (QStringList{"Beta", "Delta"}));
        for (TMBook *book : context()->books())
            context()->deleteBook(book);
        QCOMPARE(vm.sortedBooks()->count(), 0);
        // The search "a" is still set, so an emptied library shows as NoResults until the text is
        // cleared.
        QCOMPARE(vm.contentState(), BooksVM::NoResults);
        vm.setSearchText(QString());
        QCOMPARE(vm.contentState(), BooksVM::EmptyLibrary);
    }

    void searchSheetFlags()
    {
        BooksVM vm(m_env->services);
        vm.setSearchText(QStringLiteral("dune "));
        vm.findInCatalogue();
        // The trailing blank survives: the catalogue search is given exactly what was typed.
        QCOMPARE(vm.prefilledSearch(), QVariant(QStringLiteral("dune ")));
        QVERIFY(vm.addBookViewPresented());
        QCOMPARE(m_env->haptics.fired, (QList<HapticGenerator::Kind>{HapticGenerator::Kind::Selection}));

        vm.addBookViewDismissed();
        QVERIFY(!vm.addBookViewPresented());
        // Dismissing clears the prefilled text too; otherwise the next plain "add book" would open
        // with the old search.
        QVERIFY(vm.prefilledSearch().isNull());

        vm.presentAddBook();
        QVERIFY(vm.addBookViewPresented());
        QVERIFY(vm.prefilledSearch().isNull());
        QCOMPARE(m_env->haptics.fired.size(), 2);

        m_env->preferences().setHapticFeedback(false);
        vm.addBookViewDismissed();
        vm.presentAddBook();
        // The preference is read at each use: switched off after the view model was built, it
        // still keeps the count at 2.
        QCOMPARE(m_env->haptics.fired.size(), 2);
    }

    void captionToggleWritesTheNegation()
    {
        BooksVM vm(m_env->services);
        QSignalSpy spy(&vm, &BooksVM::bookInfoCaptionDisplayedChanged);
        QVERIFY(!vm.bookInfoCaptionDisplayed());
        vm.toggleBookInfoCaption();
        QVERIFY(m_env->preferences().boolValue(QStringLiteral("bookInfoCaptionDisplayed")));
        vm.toggleBookInfoCaption();
        // The fallback is true here, so the check passes only if false was really written; a
        // missing key would fail it.
        QVERIFY(!m_env->preferences().boolValue(QStringLiteral("bookInfoCaptionDisplayed"), true));
        QCOMPARE(spy.count(), 2);
    }

    void countsOneLaunchPerProcess()
    {
        // As the app's start leaves it: this process's launch not yet counted.
        m_env->preferences().setFirstAppOpen(false);
        {
            BooksVM first(m_env->services);
            first.handleAppOpen();
            first.handleAppOpen(); // shown again after a detail screen
            // firstAppOpen works as the "already counted" mark: the first call raises the count
            // and sets it, and the second call leaves the count at 1.
            QCOMPARE(first.appOpenCount(), 1);
            QVERIFY(first.firstAppOpen());
            // Onboarding is not there right after the call; it appears only once the delay has run
            // out.
            QVERIFY(!first.onboardingViewPresented());
            QTRY_VERIFY(first.onboardingViewPresented());
        }
        // A second view model on the same preferences stands for the screen being rebuilt within
        // one process: it must neither count again nor bring onboarding back.
        BooksVM second(m_env->services);
        second.handleAppOpen();
        QCOMPARE(second.appOpenCount(), 1);
        // Without this wait the next check would pass simply because the timer had not fired yet.
        waitPastOnboardingDelay();
        QVERIFY(!second.onboardingViewPresented());
        QCOMPARE(m_env->log.lines.filter(QStringLiteral("App Open Count: ")),
                 QStringList{QStringLiteral("App Open Count: 1")});
    }

    void onboardingOnlyUntilShown()
    {
        m_env->preferences().setFirstAppOpen(false);
        // This launch is still uncounted, as in the test before, so onboarding stays away only
        // because it is recorded as presented.
        m_env->preferences().setOnboardingPresented(true);
        BooksVM vm(m_env->services);
        vm.handleAppOpen();
        waitPastOnboardingDelay();
        QVERIFY(!vm.onboardingViewPresented());
    }

    void countsEachProcessStart()
    {
        // Two starts of the app on one data folder count two launches.
        QStringList output;
        for (int run = 0; run < 2; ++run) {
            QProcess app;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // Both runs are pointed at the test's folder, so the second start finds the count that
            // the first one saved.
            env.insert(QStringLiteral("TOMELY_DATA_DIR"), m_env->dataDir());
            app.setProcessEnvironment(env);
            app.start(QStringLiteral(TOMELY_APP_PATH), {QStringLiteral("--self-test")});
            // Also false if the program could not be started, so a wrong path fails here and not
            // in the output comparison.
            QVERIFY(app.waitForFinished(60'000));
            QCOMPARE(app.exitCode(), 0);
            output += QString::fromUtf8(app.readAllStandardOutput()).split(QLatin1Char('\n'));
        }
        // filter() picks lines by a part of their text, but the comparison needs whole lines:
        // exactly one count per run, in the order of the runs.
        QCOMPARE(output.filter(QStringLiteral("App Open Count: ")),
                 (QStringList{QStringLiteral("App Open Count: 1"), QStringLiteral("App Open Count: 2")}));
        // Reads the file independently of Preferences, to show that the count reached the disk. An
        // INI file stores text, hence the comparison as a string.
        QSettings stored(m_env->dataDir() + QStringLiteral("/preferences.ini"), QSettings::IniFormat);
        QCOMPARE(stored.value(QStringLiteral("appOpenCount")).toString(), QStringLiteral("2"));
    }
};

QTEST_MAIN(TestBooksVM)
#include "tst_booksvm.moc"
