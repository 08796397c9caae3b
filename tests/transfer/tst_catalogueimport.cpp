// The import planner with the app's own catalogue client as its lookup
// (a 429 answer asks it to wait, any other failure leaves the row to its own
// data), against a fake catalogue server.
#include "fakes/fakehttpserver.h"
#include "fakes/testenvironment.h"
#include "root/transfercatalogue.h"
#include "search/itunessearchmanager.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "transfer/importplanner.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

// Lets the summary be kept in a QVariant, which is how QSignalSpy stores signal arguments and how
// value<ImportSummary>() gets it back.
Q_DECLARE_METATYPE(ImportSummary)

class TestCatalogueImport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void importsThroughTheCatalogueClient()
    {
        qRegisterMetaType<ImportSummary>();
        TestEnvironment env;
        FakeHttpServer server;
        QVERIFY(server.listen());
        // Set before the catalogue client is constructed, so the searches reach the fake server
        // whether the variable is read then or at the first search.
        qputenv("TOMELY_CATALOGUE_URL", server.url(QStringLiteral("/search")).toEncoded());
        int served = 0;
        server.setHandler([&served](const RecordedRequest &request) {
            // The post-increment makes this true for the first request alone, whatever its term:
            // the 429 goes to the ISBN search of the Dune row.
            if (served++ == 0)
                return ScriptedResponse::json(429, "{}");
            // The target is percent-encoded, so the term is decoded before it is compared.
            const QString term = QUrlQuery(QUrl(QString::fromUtf8(request.target)).query())
                                     .queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
            if (term == QLatin1String("9780441013593")) {
                return ScriptedResponse::json(
                    200,
                    "{\"resultCount\":1,\"results\":[{\"kind\":\"ebook\",\"trackId\":4242,\"trackName\":"
                    "\"Dune\","
                    "\"artistName\":\"Frank Herbert\",\"artworkUrl100\":\"https://covers.example/4242.jpg\","
                    "\"releaseDate\":\"1965-08-01T07:00:00Z\",\"trackViewUrl\":\"https://store.example/"
                    "4242\"}]}");
            }
            return ScriptedResponse::json(200, "{\"resultCount\":0,\"results\":[]}");
        });

        PersistenceController controller(env.storePath());
        iTunesSearchManager catalogue(&env.network(), &env.preferences());
        // Declared after the context, the client and the environment it depends on, so it is
        // destroyed before them.
        ImportPlanner planner(controller.viewContext(), catalogueLookupOf(&catalogue));
        // A short wait, so that the retry after the 429 costs little test time.
        planner.setBackoffMs(50);
        CsvImport import;
        import.candidates = {{2, QStringLiteral("Dune (Dune, #1)"), QStringLiteral("Frank Herbert"),
                              QStringLiteral("9780441013593"), 1965},
                             { 3,
                               QStringLiteral("Private Zine"),
                               QStringLiteral("Me"),
                               QString(),
                               2020 }};
        QSignalSpy finished(&planner, &ImportPlanner::finished);
        planner.start(import);
        QVERIFY(finished.wait(20'000));
        const auto summary = finished.first().first().value<ImportSummary>();
        QCOMPARE(summary.imported, 2);
        QCOMPARE(summary.matched, 1);
        // The refused first search was asked again; the second row was searched by title and author.
        QCOMPARE(server.requests.size(), 3);
        // Requests one and two ask for the ISBN; the zine has none, so the third joins title and
        // author, here in lower case with encoded spaces.
        QVERIFY(server.requests.last().target.contains("term=private%20zine%20me"));

        QCOMPARE(controller.viewContext()->books().size(), 2);
        for (const TMBook *book : controller.viewContext()->books()) {
            // The row said "Dune (Dune, #1)", so finding plain "Dune" shows that the catalogue's
            // title was stored.
            if (book->title() == QStringLiteral("Dune")) {
                QCOMPARE(book->bookID(), 4242);
                QCOMPARE(book->coverURL(), QStringLiteral("https://covers.example/4242.jpg"));
            } else {
                QCOMPARE(book->title(), QStringLiteral("Private Zine"));
                // An id of 0 marks a book added without a catalogue entry.
                QCOMPARE(book->bookID(), 0);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestCatalogueImport)
#include "tst_catalogueimport.moc"
