/*
 * Drives the search view model from typed text to its visible effects: an edit starts a pause,
 * then a request goes to a fake HTTP server, and the tests look at the rows, flags, haptics, log
 * lines, analytics and stored books that follow. Every test runs on a fresh environment, server
 * and view model built by init(). The server picks its answer from the search term alone, so a
 * test chooses its scenario by what it types. Tests wait where an effect comes later, and check
 * without waiting where it must be immediate. Tapping a result has an effect once a library has
 * been set.
 */
#include "app/analytics.h"
#include "app/services.h"
#include "fakes/fakehttpserver.h"
#include "fakes/testenvironment.h"
#include "search/searchvm.h"
#include "store/bookfetchmodel.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// The QML module is linked in statically, so its plugin has to be imported by hand;
// creatableFromQml() depends on it for "import Tomely".
Q_IMPORT_QML_PLUGIN(TomelyPlugin)

using Kind = HapticGenerator::Kind;

namespace {
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(TOMELY_SEARCH_TEST_DATA "/") + QLatin1String(name));
    // A missing fixture aborts the whole run through qFatal, since an empty answer would otherwise
    // show up as confusing failures in the tests that use it.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

// Cuts the search term out of the request target and decodes it. For
// "/search?term=&entity=ebook&limit=25", "term=" starts at 8, so the rest from 13 is
// "&entity=ebook&limit=25"; its first '&' is at 0 and the term is empty.
QByteArray termOf(const RecordedRequest &request)
{
    const QByteArray query = request.target.mid(request.target.indexOf("term=") + 5);
    return QByteArray::fromPercentEncoding(query.left(query.indexOf('&')));
}

QStringList titles(const SearchVM &vm)
{
    QStringList list;
    // A result without a track name is listed as an empty string, so positions in the list still
    // match the rows.
    for (const ISResult &r : vm.books())
        list.append(r.trackName.value_or(QString()));
    return list;
}

// The order matters as well as the names: tests tap rows by number and expect row 0 to be Pride
// and Prejudice and row 1 to be Dune.
const QStringList FixtureTitles{"Pride and Prejudice", "Dune", "Emma"};
} // namespace

class TestSearchVM : public QObject
{
    Q_OBJECT

private:
    // Declared in order of dependence: the view model is built on the environment's services, and
    // the tester watches the view model's model. Destruction runs the other way round, so nothing
    // outlives what it uses.
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<SearchVM> m_vm;
    std::unique_ptr<QAbstractItemModelTester> m_tester;

    // The catalogue answers by term.
    static ScriptedResponse answerFor(const QByteArray &term)
    {
        // A term of only spaces reaches the server as an empty one, so it gets the same empty
        // answer as "zzz".
        if (term == "zzz" || term.isEmpty())
            return ScriptedResponse::json(200, R"({"resultCount":0,"results":[]})");
        if (term == "slow") {
            auto r = ScriptedResponse::json(200, fixture("mixed-answer.json"));
            // Three seconds leave a test time to type or clear the field while the request is
            // still open. The wait limits of tests that let this answer arrive must be longer than
            // that.
            r.delayBeforeMs = 3'000;
            return r;
        }
        if (term == "fail403")
            return ScriptedResponse::text(403, QByteArray(), "text/html");
        // Status 200 with a body that isn't JSON: the request itself succeeds and the failure
        // comes from reading the answer.
        if (term == "html")
            return ScriptedResponse::text(200, "<html><body>Maintenance</body></html>", "text/html");
        // The result has no identifier, release date, description or cover, which makes it the
        // case for adding books with missing fields.
        if (term == "untracked")
            return ScriptedResponse::json(
                200,
                R"({"resultCount":1,"results":[{"kind":"ebook","trackName":"Untracked","artistName":"A. N. Other"}]})");
        // Other terms, such as "dune", "pride" or "slowly", get the normal answer at once. The
        // comparisons above are exact, so "slowly" does not pick up the delay of "slow".
        return ScriptedResponse::json(200, fixture("mixed-answer.json"));
    }

    SearchVM &vm() { return *m_vm; }

    // Timers this short run precisely, so a witness of the same length
    // started later fires after the pause (if it was still running).
    static constexpr int ShortDebounceMs = 10;
    // Meaningful only after the view model's pause has been set to ShortDebounceMs; with a longer
    // pause the witness would fire first and prove nothing.
    static void waitPastDebounce()
    {
        QObject witness;
        bool passed = false;
        // The witness is also the timer's context object, so if the wait gives up, destroying it
        // cancels the shot before it can write to a local that is gone.
        QTimer::singleShot(ShortDebounceMs, Qt::PreciseTimer, &witness, [&passed] { passed = true; });
        QTRY_VERIFY(passed);
    }

    // Types `text` and waits until its search has finished.
    void searchFor(const QString &text)
    {
        const auto before = m_server->requests.size();
        vm().editSearchText(text);
        // Both conditions are needed. Right after the edit isLoading() is still false because the
        // pause is running, so only the extra request shows that the search has begun. The text
        // must therefore be one that sends a request: an empty string would run into the timeout.
        QTRY_VERIFY_WITH_TIMEOUT(m_server->requests.size() == before + 1 && !vm().isLoading(), 5'000);
    }

    // Counts entries equal to the name. Tests compare it with a count taken earlier, so events
    // already in the history do no harm.
    int analyticsCount(const QString &name) const { return int(m_env->analytics().history().count(name)); }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, and skips the test if a
    // check in here fails.
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->listen());
        m_server->setHandler([](const RecordedRequest &r) { return answerFor(termOf(r)); });
        // The server must be listening before its address is asked for, and the address is in
        // place before the view model is built. The variable belongs to the process, so each run
        // of init() replaces the address of the server before.
        qputenv("TOMELY_CATALOGUE_URL", m_server->url(QStringLiteral("/search")).toEncoded());
        m_vm = std::make_unique<SearchVM>(m_env->services);
        // Watches the model through the whole test and turns a broken model rule, such as wrong
        // row signals, into a failure of the running test.
        m_tester = std::make_unique<QAbstractItemModelTester>(
            vm().booksModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    // Runs after failed tests too. The tester goes before the model it watches, and the view model
    // before the server and the services it was built on.
    void cleanup()
    {
        m_tester.reset();
        m_vm.reset();
        m_server.reset();
        m_env.reset();
    }

    void keystrokesWithinTheWaitSendOneRequest()
    {
        QSignalSpy loading(&vm(), &SearchVM::isLoadingChanged);
        // Typed 3/5 of the pause apart: by the last check the first pause
        // has run out, so only a restarted pause passes it. Each keystroke
        // comes from a timer started with the pause before it, and timers
        // fire in the order of their deadlines, so this holds however slow
        // the machine is.
        const int gap = SearchVM::DebounceMs * 3 / 5;
        bool checked = false;
        // Starts at -1 so that the comparison with 0 below can pass only if the innermost timer
        // has really stored a count.
        qsizetype startedBeforeTheLastPause = -1;
        vm().editSearchText(QStringLiteral("d"));
        QTimer::singleShot(gap, this, [&] {
            vm().editSearchText(QStringLiteral("du"));
            QTimer::singleShot(gap, this, [&] {
                vm().editSearchText(QStringLiteral("dun"));
                QTimer::singleShot(gap, this, [&] {
                    startedBeforeTheLastPause = loading.size();
                    checked = true;
                });
            });
        });
        QTRY_VERIFY_WITH_TIMEOUT(checked, 60'000);
        QCOMPARE(startedBeforeTheLastPause, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->requests.isEmpty() && !vm().isLoading(), 60'000);
        QVERIFY(m_server->settle(&m_env->network()));
        QCOMPARE(m_server->requests.size(), 1);
        QCOMPARE(termOf(m_server->requests[0]), QByteArray("dun"));
        // Counts signals, not states: a spinner switched on or off for each keystroke would give
        // more than two.
        QCOMPARE(loading.size(), 2); // on, then off

        QCOMPARE(titles(vm()), FixtureTitles);
        QVERIFY(!vm().nothingFound());
        QVERIFY(!vm().fetchFailed());
        QCOMPARE(m_env->haptics.fired, QList<Kind>{Kind::Success});
        QVERIFY(m_env->log.contains(QStringLiteral("Searching")));
    }

    void keystrokeDuringARequestCancelsItSilently()
    {
        QSignalSpy loading(&vm(), &SearchVM::isLoadingChanged);
        QSignalSpy received(m_server.get(), &FakeHttpServer::requestReceived);
        vm().editSearchText(QStringLiteral("slow"));
        // The request has to reach the server before the next edit. Without this wait the edit
        // would merely restart the pause and there would be nothing to cancel.
        QVERIFY(received.wait(5'000));
        QVERIFY(vm().isLoading());

        vm().editSearchText(QStringLiteral("slowly"));
        // The spinner stays while the newer search waits and runs.
        QVERIFY(vm().isLoading());
        // No events are processed between the edit and this check, so the cancellation has to be
        // logged within editSearchText() itself.
        QVERIFY(m_env->log.contains(
            QStringLiteral("Request was cancelled by the user: The search was cancelled.")));
        QTRY_VERIFY_WITH_TIMEOUT(!vm().isLoading(), 5'000);
        // One change to on and one to off across both searches: replacing the first request must
        // not make the spinner flicker.
        QCOMPARE(loading.size(), 2);

        QCOMPARE(m_server->requests.size(), 2);
        QCOMPARE(termOf(m_server->requests[1]), QByteArray("slowly"));
        QTRY_COMPARE(m_server->openConnections(), 0); // the first request was dropped, not awaited
        QVERIFY(!vm().fetchFailed());
        QVERIFY(vm().errorMessage().isEmpty());
        QCOMPARE(titles(vm()), FixtureTitles);
        // The single entry belongs to the second search. A cancelled request plays no haptic, just
        // as it sets no failure flag and no message.
        QCOMPARE(m_env->haptics.fired, QList<Kind>{Kind::Success});
    }

    void clearingTheFieldStopsTheSearch()
    {
        // While waiting: no request at all.
        vm().setDebounceInterval(ShortDebounceMs);
        vm().editSearchText(QStringLiteral("dune"));
        // The empty text arrives before the event loop runs again, so the pause started by "dune"
        // cannot have ended yet and has to be stopped here.
        vm().editSearchText(QString());
        waitPastDebounce();
        QVERIFY(!vm().isLoading());
        QVERIFY(m_server->settle(&m_env->network()));
        QVERIFY(m_server->requests.isEmpty());

        // While a request runs: it is dropped, the results and flags clear.
        searchFor(QStringLiteral("zzz"));
        QVERIFY(vm().nothingFound());
        QSignalSpy received(m_server.get(), &FakeHttpServer::requestReceived);
        vm().editSearchText(QStringLiteral("slow"));
        QVERIFY(received.wait(5'000));
        vm().editSearchText(QString());
        // Checked directly after the edit: clearing the field has to switch loading off at once,
        // not when the dropped request reports back.
        QVERIFY(!vm().isLoading());
        QVERIFY(!vm().nothingFound());
        QCOMPARE(vm().booksModel()->count(), 0);
        QVERIFY(m_env->log.anyStartsWith(QStringLiteral("Request was cancelled by the user: ")));
        QVERIFY(m_server->settle(&m_env->network()));
        QVERIFY(!vm().fetchFailed());
    }

    void textOfOnlySpacesIsSearched()
    {
        searchFor(QStringLiteral("  "));
        // The spaces are removed from the term in the request but kept in searchText(). Unlike an
        // empty field, such text does send a request.
        QCOMPARE(m_server->requests[0].target, QByteArray("/search?term=&entity=ebook&limit=25"));
        QVERIFY(vm().nothingFound());
        QCOMPARE(vm().searchText(), QStringLiteral("  ")); // never trimmed here
    }

    void nothingFoundKeepsTheEarlierResults()
    {
        searchFor(QStringLiteral("dune"));
        QCOMPARE(titles(vm()), FixtureTitles);
        searchFor(QStringLiteral("zzz"));
        QVERIFY(vm().nothingFound());
        QCOMPARE(titles(vm()), FixtureTitles);
        // An empty answer counts as an error for the haptics, although fetchFailed() is a separate
        // flag meant for requests that fail.
        QCOMPARE(m_env->haptics.fired, (QList<Kind>{Kind::Success, Kind::Error}));

        // The next search starts by clearing the flag.
        vm().editSearchText(QStringLiteral("slow"));
        // The flag survives the edit and the pause after it. It is cleared when loading starts, as
        // the next two checks show.
        QVERIFY(vm().nothingFound());
        QTRY_VERIFY_WITH_TIMEOUT(vm().isLoading(), 5'000);
        QVERIFY(!vm().nothingFound());
    }

    void failureKeepsTheResultsAndRaisesTheAlert()
    {
        searchFor(QStringLiteral("dune"));
        searchFor(QStringLiteral("fail403"));
        QVERIFY(vm().fetchFailed());
        QVERIFY(!vm().isLoading());
        const QString rateLimited = QStringLiteral(
            "The catalogue is not accepting searches right now. Please wait a moment and try again.");
        QCOMPARE(vm().errorMessage(), rateLimited);
        QCOMPARE(titles(vm()), FixtureTitles);
        QCOMPARE(m_env->haptics.fired, (QList<Kind>{Kind::Success, Kind::Error}));
        QVERIFY(m_env->log.anyStartsWith(rateLimited));

        // The alert clears its flag; the text stays until the next failure.
        vm().setFetchFailed(false);
        // A successful search in between neither raises the flag again nor wipes the old message.
        searchFor(QStringLiteral("pride"));
        QCOMPARE(vm().errorMessage(), rateLimited);
        QVERIFY(!vm().fetchFailed());
        // Fails at a different stage than "fail403", so the changed message proves that each
        // failure writes its own text.
        searchFor(QStringLiteral("html"));
        QVERIFY(vm().fetchFailed());
        QCOMPARE(vm().errorMessage(),
                 QStringLiteral(
                     "The catalogue’s answer couldn’t be read because it isn’t in the correct format."));
    }

    void addingSavesTheBook()
    {
        ObjectContext *context = m_env->context();
        BookFetchModel library(context);
        // Set before the search, since the library is what a tap adds to and what InLibraryRole is
        // answered from.
        vm().setLibrary(&library);
        searchFor(QStringLiteral("pride"));
        const int addedBefore = analyticsCount(QStringLiteral("addedBook"));
        const QModelIndex first = vm().booksModel()->index(0);
        QCOMPARE(first.data(SearchResultsModel::InLibraryRole).toBool(), false);

        // One second of slack lets a timestamp kept with less precision still pass: if now is
        // 10:00:05.700, the bound is 10:00:04.700 and a value cut to 10:00:05.000 lies inside.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        vm().selectResult(0);
        QCOMPARE(library.count(), 1);
        QCOMPARE(m_env->haptics.fired.last(), Kind::Selection);
        // The same index is read again, so the row must report its new state in place, without a
        // new search.
        QCOMPARE(first.data(SearchResultsModel::InLibraryRole).toBool(), true);
        // The outcome is reported after the save, not during it.
        QVERIFY(!m_env->log.anyStartsWith(QStringLiteral("✅ Saved Book: ")));
        // Lets the event loop run until the save is reported. The second controller below reads
        // the file, so it must not be opened earlier.
        QTRY_VERIFY(m_env->log.anyStartsWith(QStringLiteral("✅ Saved Book: ")));
        QCOMPARE(analyticsCount(QStringLiteral("addedBook")), addedBefore + 1);

        // Read back from the file by a second controller.
        PersistenceController reader(m_env->storePath());
        QCOMPARE(reader.viewContext()->books().size(), 1);
        const TMBook *book = reader.viewContext()->books().first();
        QVERIFY(!book->id().isNull());
        // The identifier is given when the record is made and must be the same after a round trip
        // through the file.
        QCOMPARE(book->id(), library.bookAt(0)->id());
        QCOMPARE(book->title(), QStringLiteral("Pride and Prejudice"));
        QCOMPARE(book->author(), QStringLiteral("Jane Austen"));
        QCOMPARE(book->bookID(), 495236841);
        QCOMPARE(book->releaseDate(), QStringLiteral("2012-01-11T02:06:49Z"));
        QCOMPARE(book->storeURL(),
                 QStringLiteral("https://books.example/us/book/pride-and-prejudice/id495236841?uo=4"));
        QCOMPARE(
            book->coverURL(),
            QStringLiteral("https://covers.example/image/thumb/Publication/v4/8b/2f/1a/pp/100x100bb.jpg"));
        // The stored text is the description as plain text, with tags gone, line breaks kept and
        // the no-break space preserved.
        QCOMPARE(book->about(),
                 QStringLiteral("Soon to be a major motion picture.\n\nElizabeth Bennet’s quick wit "
                                "meets Mr. Darcy’s pride in Pride and Prejudice,\u00a0a novel of "
                                "manners.\nFirst published in 1813."));
        QVERIFY(book->timestamp() >= before && book->timestamp() <= QDateTime::currentDateTimeUtc());
    }

    void tappingAStoredBookOffersItsRemoval()
    {
        ObjectContext *context = m_env->context();
        BookFetchModel library(context);
        vm().setLibrary(&library);
        searchFor(QStringLiteral("pride"));
        vm().selectResult(1);
        QCOMPARE(library.count(), 1);
        TMBook *stored = library.bookAt(0);
        const QUuid storedId = stored->id();

        // The second tap on the same row finds the stored book by its identifier, so it selects
        // that book and raises the alert instead of adding a copy.
        vm().selectResult(1);
        QCOMPARE(library.count(), 1);
        QCOMPARE(vm().activeBook(), stored);
        QVERIFY(vm().deleteAlertPresented());
        QCOMPARE(m_env->haptics.fired.count(Kind::Selection), 2);

        vm().setDeleteAlertPresented(false);
        // Hiding the alert deletes nothing; the removal is this separate call, made with the book
        // that the second tap made active.
        vm().deleteBook(vm().activeBook());
        QCOMPARE(library.count(), 0);
        QVERIFY(!vm().booksModel()->index(1).data(SearchResultsModel::InLibraryRole).toBool());
        // As with adding, the log line marks the end of the save, and only then does a new
        // controller look into the file.
        QTRY_VERIFY(m_env->log.contains(QStringLiteral("✅ Deleted Book")));
        QCOMPARE(PersistenceController(m_env->storePath()).viewContext()->books().size(), 0);

        // Tapping it again adds it anew.
        vm().selectResult(1);
        QCOMPARE(library.count(), 1);
        // Adding again makes a new record with a new identifier of its own; only the catalogue's
        // bookID is the same as before.
        QVERIFY(library.bookAt(0)->id() != storedId);
        QCOMPARE(library.bookAt(0)->bookID(), 1457233918);
    }

    void removalAlertTitle_data()
    {
        QTest::addColumn<QVariant>("title");
        QTest::addColumn<QString>("alertTitle");
        QTest::newRow("title") << QVariant(QStringLiteral("Dune")) << QStringLiteral("Remove Dune?");
        // QVariant(QString()) is valid and holds an empty string, while QVariant() in the next row
        // is invalid. That is how the table tells an empty title from an absent one.
        QTest::newRow("empty title") << QVariant(QString()) << QStringLiteral("Remove Book?");
        QTest::newRow("no title") << QVariant() << QStringLiteral("Remove Book?");
    }

    void removalAlertTitle()
    {
        QFETCH(QVariant, title);
        QFETCH(QString, alertTitle);
        TMBook *book = m_env->context()->insertBook();
        book->setBookID(7);
        book->setText(TMBook::Title, title.isValid() ? std::optional(title.toString()) : std::nullopt);
        // No book is active yet, so this checks the fallback title before the data row's book
        // comes into play.
        QCOMPARE(vm().deleteAlertTitle(), QStringLiteral("Remove Book?"));
        ISResult result;
        result.trackID = 7;
        // The result's trackID 7 equals the bookID of the one stored book passed in, so addBook()
        // offers removal instead of saving.
        vm().addBook(result, {book});
        QVERIFY(vm().deleteAlertPresented());
        QCOMPARE(vm().deleteAlertTitle(), alertTitle);
    }

    void contentStatePrecedence()
    {
        QSignalSpy changed(&vm(), &SearchVM::contentStateChanged);
        QCOMPARE(vm().contentState(), SearchVM::ContentState::Prompt);
        // Blank or missing start terms are refused with false and leave the text alone. An
        // accepted term is kept with its spaces, as the next check shows.
        QVERIFY(!vm().applyStartTerm(QVariant(QStringLiteral(" \n\t"))));
        QVERIFY(!vm().applyStartTerm(QVariant()));
        QCOMPARE(vm().searchText(), QString());
        QVERIFY(vm().applyStartTerm(QVariant(QStringLiteral("  slow  "))));
        QCOMPARE(vm().searchText(), QStringLiteral("  slow  "));
        // The request carries the trimmed term "slow", so the answer is held back for three
        // seconds and the loading state lasts long enough to be seen.
        QTRY_COMPARE(vm().contentState(), SearchVM::ContentState::Loading);
        QTRY_COMPARE_WITH_TIMEOUT(vm().contentState(), SearchVM::ContentState::Results, 6000);
        // Nothing found after results: the results stay on screen.
        searchFor(QStringLiteral("zzz"));
        QVERIFY(vm().nothingFound());
        QCOMPARE(vm().contentState(), SearchVM::ContentState::Results);
        vm().editSearchText(QString());
        QCOMPARE(vm().contentState(), SearchVM::ContentState::Prompt);
        QVERIFY(changed.count() >= 4);
    }

    void resultWithoutIdentifierIsAddedEveryTime()
    {
        BookFetchModel library(m_env->context());
        vm().setLibrary(&library);
        searchFor(QStringLiteral("untracked"));
        vm().selectResult(0);
        vm().selectResult(0);
        // Both records have bookID 0, yet the second tap must not treat the first as a match: a
        // missing identifier equals no stored book.
        QCOMPARE(library.count(), 2);
        QVERIFY(!vm().deleteAlertPresented());
        for (const TMBook *book : library.books()) {
            QCOMPARE(book->bookID(), 0);
            QCOMPARE(book->about(), QString()); // no description: empty, not absent
            QVERIFY(book->about().has_value());
            // Absent and empty are kept apart: the missing release date stays without a value,
            // while the missing description and cover become empty strings.
            QVERIFY(!book->releaseDate().has_value());
            QCOMPARE(book->coverURL(), QString());
        }
        QVERIFY(library.bookAt(0)->id() != library.bookAt(1)->id());
    }

    void withoutALibraryTapsDoNothing()
    {
        searchFor(QStringLiteral("pride"));
        // A copy taken after the search, whose own haptic is already in it, so any entry added by
        // the tap would show as a difference.
        const auto haptics = m_env->haptics.fired;
        vm().selectResult(0);
        QCOMPARE(m_env->context()->books().size(), 0);
        QCOMPARE(m_env->haptics.fired, haptics);
        QVERIFY(!vm().booksModel()->index(0).data(SearchResultsModel::InLibraryRole).toBool());
    }

    void failedSaveIsOnlyLogged()
    {
        // A folder where the store file belongs: the store cannot open.
        m_tester.reset();
        // The view model was built on the old store, so it is let go before the store is replaced
        // and then built anew. The model tester is not needed here and stays unset.
        m_vm.reset();
        // SQLite may keep its write-ahead log and shared memory beside the store file. The store
        // file itself has to go because a folder of the same name cannot be made while it exists.
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(m_env->storePath() + suffix);
        QVERIFY(QDir().mkpath(m_env->storePath()));
        m_env->reopenStore();
        m_vm = std::make_unique<SearchVM>(m_env->services);
        // Drops what reopening the store may have logged, so that the exact comparison below sees
        // only the lines from saving.
        m_env->log.lines.clear();
        const int addedBefore = analyticsCount(QStringLiteral("addedBook"));

        ISResult result;
        result.kind = QStringLiteral("ebook");
        result.trackName = QStringLiteral("Emma");
        vm().saveBook(result);
        QTRY_COMPARE(m_env->log.lines,
                     QStringList{QStringLiteral(
                         "The library store is not available, so the change couldn’t be saved.")});
        // The event stands for a completed save, so a failed one must leave the count unchanged.
        QCOMPARE(analyticsCount(QStringLiteral("addedBook")), addedBefore);
        // The record stays in the context.
        QCOMPARE(m_env->context()->books().size(), 1);
    }

    void plainText_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        // Covers line breaks, inline tags and both kinds of entity, numeric and named. The
        // no-break space must come out as U+00A0, not as a normal space.
        QTest::newRow("catalogue description")
            << QString::fromUtf8(
                   R"(<b>Winner of the Hugo Award.</b><br /><br />On the desert planet Arrakis, )"
                   R"(Paul Atreides&#x2019; family takes charge of <i>the spice</i>&#xa0;trade.<br />)"
                   R"(&#x201C;A triumph.&#x201D; &mdash; <b>The Reviewer</b> &amp; friends)")
            << QStringLiteral(
                   "Winner of the Hugo Award.\n\nOn the desert planet Arrakis, Paul Atreides’ family "
                   "takes charge of the spice\u00a0trade.\n“A triumph.” — The Reviewer & friends");
        // Paragraphs are joined by a single line break, with none left at the end.
        QTest::newRow("paragraphs") << "<p>One</p><p>Two</p>"
                                    << "One\nTwo";
        QTest::newRow("plain text") << "Just words, no markup."
                                    << "Just words, no markup.";
        // The content of a script goes together with its tags, while the space after it stays:
        // "Before" and " after" give "Before after".
        QTest::newRow("script dropped") << "Before<script>alert(1)</script> after"
                                        << "Before after";
        QTest::newRow("empty") << ""
                               << "";
    }

    void plainText()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(SearchVM::plainText(html), text);
    }

    void rowsShowWhatTheScreenNeeds()
    {
        searchFor(QStringLiteral("pride"));
        const SearchResultsModel *model = vm().booksModel();
        const QModelIndex first = model->index(0);
        QCOMPARE(first.data(SearchResultsModel::TrackNameRole).toString(),
                 QStringLiteral("Pride and Prejudice"));
        QCOMPARE(first.data(SearchResultsModel::TrackIdRole).toLongLong(), 495236841);
        QCOMPARE(first.data(SearchResultsModel::ReleaseYearRole).toString(), QStringLiteral("2012"));
        {
            // The year is written in the locale's digits, never grouped.
            const QLocale previous;
            QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
            const QString arabic = first.data(SearchResultsModel::ReleaseYearRole).toString();
            // Restored before the comparison, because a failing QCOMPARE returns at once and would
            // leave the Arabic locale set for the tests that follow.
            QLocale::setDefault(previous);
            QCOMPARE(arabic, QStringLiteral("\u0662\u0660\u0661\u0662"));
        }
        // The row asks for a larger picture than the one stored with a book: the 100x100bb in the
        // result's address becomes 600x600bb.
        QCOMPARE(
            first.data(SearchResultsModel::ThumbnailUrlRole).toString(),
            QStringLiteral("https://covers.example/image/thumb/Publication/v4/8b/2f/1a/pp/600x600bb.jpg"));
        QVERIFY(first.data(SearchResultsModel::DescriptionRole).toString().startsWith(QStringLiteral("<b>")));
        QCOMPARE(first.data(SearchResultsModel::ResultRole).toMap().value("artistName").toString(),
                 QStringLiteral("Jane Austen"));

        ISResult undated;
        undated.trackName = QStringLiteral("Undated");
        ISResult unparsable = undated;
        unparsable.releaseDate = QStringLiteral("sometime in 2011");
        // The static function falls back to the current year when the date is missing or cannot be
        // parsed; the 2011 inside the text is not picked out. The role below shows an empty string
        // for the same results.
        QCOMPARE(SearchResultsModel::releaseYear(undated), QDate::currentDate().year());
        QCOMPARE(SearchResultsModel::releaseYear(unparsable), QDate::currentDate().year());
        // The list shows only a year the result holds.
        for (const ISResult &result : {undated, unparsable}) {
            SearchResultsModel shown;
            shown.setResults({result});
            QCOMPARE(shown.index(0).data(SearchResultsModel::ReleaseYearRole).toString(), QString());
        }
        QVERIFY(!SearchResultsModel::thumbnailURL(undated));

        // One description open at a time.
        auto expanded = [model](int row) {
            return model->index(row).data(SearchResultsModel::ExpandedRole).toBool();
        };
        QVERIFY(!expanded(0) && !expanded(1));
        vm().toggleExpanded(0);
        QVERIFY(expanded(0) && !expanded(1));
        QCOMPARE(vm().expandedBook()->trackID, 495236841);
        vm().toggleExpanded(1);
        QVERIFY(!expanded(0) && expanded(1));
        // Toggling the row that is already open closes it, which leaves no expanded book, and QML
        // then sees a null value.
        vm().toggleExpanded(1);
        QVERIFY(!expanded(0) && !expanded(1));
        QVERIFY(vm().property("expandedBook").isNull());
    }

    void resultsWithoutIdentifierExpandOneByOne()
    {
        ISResult a;
        a.trackName = QStringLiteral("First");
        ISResult b;
        b.trackName = QStringLiteral("Second");
        SearchResultsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setResults({a, b});
        QVERIFY(!model.index(0).data(SearchResultsModel::ExpandedRole).toBool());
        // Neither result has an identifier, so matching on that alone would open both rows. The
        // model has to tell them apart by their other content.
        model.setExpanded(b);
        QVERIFY(!model.index(0).data(SearchResultsModel::ExpandedRole).toBool());
        QVERIFY(model.index(1).data(SearchResultsModel::ExpandedRole).toBool());
    }

    void creatableFromQml()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // An object made by QML gets no services through its constructor and finds them through
        // the engine, so they must be attached before create().
        Services::attach(&engine, &m_env->services);
        QQmlComponent component(&engine);
        component.setData(
            "import Tomely\nSearchVM { searchText: \"dune\"; expandedBook: ({trackId: 1457233918, "
            "trackName: \"Dune\"}) }",
            QUrl());
        // Declared after the engine and the component, so the object is destroyed before them.
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        auto *model = qobject_cast<SearchVM *>(object.get());
        QVERIFY(model);
        QCOMPARE(model->searchText(), QStringLiteral("dune"));
        QVERIFY(model->expandedBook());
        // The plain JavaScript object is turned into a result: its trackId key fills the trackID
        // field.
        QCOMPARE(model->expandedBook()->trackID, 1457233918);
        QCOMPARE(model->expandedBook()->trackName, QStringLiteral("Dune"));
        QVERIFY(model->property("books").value<SearchResultsModel *>());
        QCOMPARE(model->property("isLoading").toBool(), false);
        QVERIFY(model->property("activeBook").value<TMBook *>() == nullptr);
        // It works on the store of the engine's services.
        ISResult result;
        result.kind = QStringLiteral("ebook");
        result.trackName = QStringLiteral("Emma");
        model->saveBook(result);
        // No wait is needed, because the record is in the context as soon as saveBook() returns;
        // only the report of the save comes later.
        QCOMPARE(m_env->context()->books().size(), 1);
    }
};

// Supplies main() with an application object, whose event loop the timers, sockets and waits in
// these tests rely on.
QTEST_MAIN(TestSearchVM)
#include "tst_searchvm.moc"
