// The import planner with the app's own catalogue client as its lookup,
// against a fake catalogue server.
#include "fakes/fakehttpserver.h"
#include "fakes/testenvironment.h"
#include "search/itunessearchmanager.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "transfer/importplanner.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

Q_DECLARE_METATYPE(ImportSummary)

namespace {

// How the app hands catalogue searches to the importer: a 429 answer asks
// it to wait, any other failure leaves the row to its own data.
CatalogueLookup catalogueLookup(iTunesSearchManager &catalogue)
{
    return [&catalogue](const QString &term, std::function<void(CatalogueAnswer)> answer) {
        iTunesSearchTask *task = catalogue.search(term, 10);
        QObject::connect(task, &iTunesSearchTask::finished, task, [task, answer = std::move(answer)] {
            task->deleteLater();
            if (const auto &error = task->error()) {
                answer(error->httpStatus == 429 ? CatalogueAnswer::rateLimited()
                                                : CatalogueAnswer::failed(error->logText()));
                return;
            }
            CatalogueAnswer reply;
            for (const ISResult &r : task->response().results) {
                reply.results.append({r.trackID.value_or(0), r.trackName.value_or(QString()),
                                      r.artistName.value_or(QString()), r.artworkUrl100.value_or(QString()),
                                      r.releaseDate.value_or(QString()), r.trackViewURL.value_or(QString())});
            }
            answer(reply);
        });
    };
}

} // namespace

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
        qputenv("TOMELY_CATALOGUE_URL", server.url(QStringLiteral("/search")).toEncoded());
        int served = 0;
        server.setHandler([&served](const RecordedRequest &request) {
            if (served++ == 0)
                return ScriptedResponse::json(429, "{}");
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
        ImportPlanner planner(controller.viewContext(), catalogueLookup(catalogue));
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
        QVERIFY(server.requests.last().target.contains("term=private%20zine%20me"));

        QCOMPARE(controller.viewContext()->books().size(), 2);
        for (const TMBook *book : controller.viewContext()->books()) {
            if (book->title() == QStringLiteral("Dune")) {
                QCOMPARE(book->bookID(), 4242);
                QCOMPARE(book->coverURL(), QStringLiteral("https://covers.example/4242.jpg"));
            } else {
                QCOMPARE(book->title(), QStringLiteral("Private Zine"));
                QCOMPARE(book->bookID(), 0);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestCatalogueImport)
#include "tst_catalogueimport.moc"
