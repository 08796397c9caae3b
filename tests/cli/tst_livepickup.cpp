// The app and the command line at once: what the real program writes to the
// library shows in the running app's grid and open detail screen, and the
// app's sync engine sends it on.
#include "assistant/bookdetailvm.h"
#include "assistant/booktool.h"
#include "assistant/chatprovider.h"
#include "cli/clirunner.h"
#include "fakes/fakehttpserver.h"
#include "fakes/ssescript.h"
#include "fakes/syncserverprocess.h"
#include "fakes/testenvironment.h"
#include "store/bookfetchmodel.h"
#include "store/couchclient.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "store/syncengine.h"

#include <QNetworkAccessManager>

class TestLivePickup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void appFollowsTheCommandLine();
};

void TestLivePickup::appFollowsTheCommandLine()
{
    SyncServerProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    QVERIFY2(server.prepare(), qPrintable(server.errorText()));
    FakeHttpServer catalogue;
    QVERIFY(catalogue.listen());
    catalogue.setHandler([](const RecordedRequest &) {
        return ScriptedResponse::json(200, R"({"resultCount":1,"results":[{"kind":"ebook","trackId":4242,)"
                                           R"("trackName":"Dune","artistName":"Frank Herbert"}]})");
    });
    FakeHttpServer model;
    QVERIFY(model.listen());
    model.setHandler([](const RecordedRequest &) {
        return ScriptedResponse::eventStream(SseScript()
                                                 .responsesPrelude()
                                                 .responsesDelta(QStringLiteral("Dune is "))
                                                 .responsesDelta(QStringLiteral("about spice."))
                                                 .responsesEpilogue(QStringLiteral("Dune is about spice.")));
    });

    // The running app: its library, grid and sync engine.
    TestEnvironment env;
    ObjectContext *context = env.context();
    BookFetchModel grid(context);
    CouchConfig config = CouchConfig::fromAddress(server.address());
    config.userName = QLatin1String(SyncServerProcess::UserName);
    config.password = QLatin1String(SyncServerProcess::UserPassword);
    QNetworkAccessManager network;
    SyncEngine sync(
        context, [config](auto callback) { callback(std::optional<CouchConfig>(config), std::nullopt); },
        &env.syncEvents, &network);
    sync.start();
    env.store().followOutsideChanges();
    const QProcessEnvironment cli =
        cliEnvironment(env.dataDir(), catalogue.url(QStringLiteral("/search")), model.url());

    // A book added on the command line shows in the grid and reaches the server.
    QCOMPARE(runCli(cli, {"add", "dune"}).exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(grid.count(), 1, 2000);
    TMBook *book = grid.bookAt(0);
    QCOMPARE(book->title(), QStringLiteral("Dune"));
    const QString id = book->id().toString(QUuid::WithoutBraces).toUpper();
    QTRY_VERIFY_WITH_TIMEOUT(server.documents().value(id).value("title").toString() == QLatin1String("Dune"),
                             20'000);

    // An open detail screen on the book shows the answer the command line stores.
    BookDetailVM detail(env.services);
    ChatProvider provider(env.services);
    detail.setBook(book);
    detail.setChatProvider(&provider);
    QVERIFY(detail.selectTool(BookTool::shared(BookToolType::Summary)));
    detail.appeared();
    QCOMPARE(provider.response(), QString());
    QCOMPARE(runCli(cli, {"ask", "Dune", "summary"}).exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(provider.response(), QStringLiteral("Dune is about spice."), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(server.documents().value(id).value("summary").toString() ==
                                 QLatin1String("Dune is about spice."),
                             20'000);

    // A book deleted by another program leaves the grid and the screen.
    {
        PersistenceController other(env.storePath());
        other.viewContext()->deleteBook(other.viewContext()->bookWithId(book->id()));
        QCOMPARE(other.viewContext()->save(), std::nullopt);
    }
    QTRY_COMPARE_WITH_TIMEOUT(grid.count(), 0, 2000);
    QTRY_COMPARE(detail.book(), nullptr);
    sync.stop();
}

QTEST_MAIN(TestLivePickup)
#include "tst_livepickup.moc"
