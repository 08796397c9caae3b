/*
 * Tests the catalogue search from the typed term to the decoded result or the error shown to the
 * user. For each test, init() starts a fake HTTP server on this machine and points the manager at
 * it through TOMELY_CATALOGUE_URL. A test then queues a scripted answer, runs a search to its end
 * and inspects the task together with the requests the server recorded. The answer has to be
 * queued before the search starts. Decoding and encoding are also tested directly on
 * iTunesSearchResponse, without the server.
 */
#include "fakes/fakehttpserver.h"
#include "fakes/testenvironment.h"
#include "search/isresult.h"
#include "search/itunessearchmanager.h"

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using Kind = TMError::Kind;
// Lets these types be columns of a data table, as answers_data() and QFETCH need.
Q_DECLARE_METATYPE(ScriptedResponse)
Q_DECLARE_METATYPE(TMError::Kind)

namespace {
// Reads one recorded answer from the test data folder, whose path is set at build time. A missing
// file ends the whole run through qFatal, because an empty body would look like a decoding
// failure.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(TOMELY_SEARCH_TEST_DATA "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

// Wraps one result in an otherwise valid answer, so a decoding failure can only come from that
// result. The text is inserted unchecked, which lets rows pass values of the wrong type.
QByteArray answerWith(const QByteArray &resultObject)
{
    return "{\"resultCount\":1,\"results\":[" + resultObject + "]}";
}
} // namespace

class TestCatalogue : public QObject
{
    Q_OBJECT

private:
    // Runs one search to its end.
    iTunesSearchTask *search(const QString &term)
    {
        // The test object is the task's parent, so the returned pointer stays valid after this
        // helper and across a second search in the same test. The spy is attached after the start
        // and relies on finished arriving later, from the event loop.
        auto *task = m_catalogue->search(term, 25, this);
        QSignalSpy finished(task, &iTunesSearchTask::finished);
        // Running out of time only warns and still returns the task, so callers check isFinished()
        // or the error themselves.
        if (!finished.wait(15'000))
            qWarning("search did not finish");
        return task;
    }

    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<iTunesSearchManager> m_catalogue;

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->listen());
        // Set again before each test, so an address that one test put in its place does not reach
        // the next. The manager gets the network and preferences of the same environment.
        qputenv("TOMELY_CATALOGUE_URL", m_server->url(QStringLiteral("/search")).toEncoded());
        m_catalogue = std::make_unique<iTunesSearchManager>(&m_env->network(), &m_env->preferences());
    }

    void cleanup()
    {
        m_server.reset();
        m_env.reset();
    }

    void termBecomesOneQueryValue_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<QByteArray>("target");
        // The limit matches the 25 that search() passes; changing one means changing the other.
        const QByteArray tail = "&entity=ebook&limit=25";
        // The term is trimmed and lower-cased, and inner spaces become %20, not a plus sign.
        QTest::newRow("trailing space") << "Pride And Prejudice "
                                        << "/search?term=pride%20and%20prejudice" + tail;
        // A term that trims to nothing is still sent, with an empty value.
        QTest::newRow("only spaces") << "   "
                                     << "/search?term=" + tail;
        QTest::newRow("line breaks and tabs") << "\n\tDune \n"
                                              << "/search?term=dune" + tail;
        // A bare ampersand would end the value and start another parameter, leaving only "pride "
        // as the term; %26 keeps it inside.
        QTest::newRow("ampersand") << "Pride & Prejudice"
                                   << "/search?term=pride%20%26%20prejudice" + tail;
        // Servers commonly read a bare plus in a query as a space and # would start the fragment,
        // so both have to be escaped along with = and ?.
        QTest::newRow("query delimiters") << "C++ = fun? #1"
                                          << "/search?term=c%2B%2B%20%3D%20fun%3F%20%231" + tail;
        QTest::newRow("slash") << "Either/Or"
                               << "/search?term=either%2For" + tail;
        // Lower-casing covers letters outside ASCII and comes before the UTF-8 encoding: Ç turns
        // into ç, which is sent as the two bytes C3 A7.
        QTest::newRow("non-ASCII letters") << "Ça Ÿ Éluard"
                                           << "/search?term=%C3%A7a%20%C3%BF%20%C3%A9luard" + tail;
    }

    void termBecomesOneQueryValue()
    {
        QFETCH(QString, term);
        QFETCH(QByteArray, target);
        m_server->enqueue(ScriptedResponse::json(200, R"({"resultCount":0,"results":[]})"));
        auto *task = search(term);
        QVERIFY(task->isFinished());
        // The message is built even when the check passes, so it must not dereference an error
        // that is absent.
        QVERIFY2(!task->error(), qPrintable(task->error() ? task->error()->logText() : QString()));
        QCOMPARE(m_server->requests.size(), 1);
        QCOMPARE(m_server->requests[0].method, QByteArray("GET"));
        // Compares the raw request target, so a different but equivalent escaping fails as well.
        QCOMPARE(m_server->requests[0].target, target);
        // The address goes to the debug log as sent.
        QVERIFY(m_env->log.contains(m_server->url().toString() + QString::fromUtf8(target)));
    }

    void invalidEndpointFails_data()
    {
        QTest::addColumn<QByteArray>("endpoint");
        QTest::newRow("not an address") << QByteArray("not a url");
        QTest::newRow("no host") << QByteArray("http:///search");
        QTest::newRow("other scheme") << QByteArray("ftp://127.0.0.1/search");
    }

    void invalidEndpointFails()
    {
        QFETCH(QByteArray, endpoint);
        // Replaces the address after init() has already made the manager, so the search has to
        // pick up the value current when it runs.
        qputenv("TOMELY_CATALOGUE_URL", endpoint);
        auto *task = search(QStringLiteral("dune"));
        QVERIFY(task->isFinished());
        QVERIFY(task->error());
        QCOMPARE(task->error()->kind, Kind::Message);
        QCOMPARE(task->error()->message, QStringLiteral("Invalid URL"));
        // The precise reason stays in message for the log, while the user gets the generic text.
        QCOMPARE(task->error()->localizedDescription(), TMError::genericDescription());
        // The address is rejected before anything is sent, so the fake server stays untouched.
        QVERIFY(m_server->requests.isEmpty());
    }

    void decodesEveryField()
    {
        const auto response = iTunesSearchResponse::fromJson(fixture("mixed-answer.json"));
        QVERIFY(response);
        QCOMPARE(response->resultCount, 7);
        QCOMPARE(response->results.size(), 7);
        const ISResult &r = response->results[0];
        // The JSON keys and the members differ in spelling: artistIds fills artistIDS, and
        // artistViewUrl fills artistViewURL.
        QCOMPARE(r.artistIDS, QList<qint64>{2034521});
        QCOMPARE(r.genreIDS, (QStringList{"9031", "38", "9007"}));
        QVERIFY(r.description->startsWith(QStringLiteral("<b>Soon to be a major motion picture.</b><br />")));
        QCOMPARE(r.releaseDate, QStringLiteral("2012-01-11T02:06:49Z"));
        QCOMPARE(r.trackID, 495236841);
        QCOMPARE(r.trackName, QStringLiteral("Pride and Prejudice"));
        QCOMPARE(r.kind, QStringLiteral("ebook"));
        QCOMPARE(r.currency, QStringLiteral("USD"));
        QVERIFY(r.artworkUrl60->endsWith(QStringLiteral("/60x60bb.jpg")));
        QVERIFY(r.artworkUrl100->endsWith(QStringLiteral("/100x100bb.jpg")));
        QCOMPARE(r.artistViewURL,
                 QStringLiteral("https://books.example/us/author/jane-austen/id2034521?uo=4"));
        QCOMPARE(r.trackViewURL,
                 QStringLiteral("https://books.example/us/book/pride-and-prejudice/id495236841?uo=4"));
        QCOMPARE(r.trackCensoredName, QStringLiteral("Pride and Prejudice"));
        QCOMPARE(r.fileSizeBytes, 1190854);
        QCOMPARE(r.formattedPrice, QStringLiteral("Free"));
        QCOMPARE(r.price, 0.0);
        QCOMPARE(r.artistID, 2034521);
        QCOMPARE(r.artistName, QStringLiteral("Jane Austen"));
        QCOMPARE(r.genres, (QStringList{"Classics", "Books", "Romance"}));
        QCOMPARE(r.userRatingCount, 14023);
        QCOMPARE(r.averageUserRating, 4.5);
        // A rating written as an integer is still a number.
        QCOMPARE(response->results[1].averageUserRating, 5.0);
        QCOMPARE(response->results[1].price, 4.99);
        // Null values leave the field absent.
        QVERIFY(!response->results[6].averageUserRating);
        QVERIFY(!response->results[6].description);
    }

    void decoding_data()
    {
        // Each row gives a body and whether it decodes. For failures, detail is a part of the
        // logged text, usually the path to the bad value with results counted from zero:
        // results[1].kind is the kind of the second result.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QString>("detail"); // what the log is told, for failures

        QTest::newRow("only kind and title")
            << answerWith(R"({"kind":"ebook","trackName":"Emma"})") << true << "";
        QTest::newRow("every value null")
            << answerWith(
                   R"({"kind":"ebook","trackName":"Emma","trackId":null,"artistIds":null,"price":null,)"
                   R"("genres":null,"averageUserRating":null})")
            << true << "";
        QTest::newRow("unknown keys") << answerWith(R"({"kind":"ebook","trackName":"Emma","wrapperType":"x",)"
                                                    R"("nested":{"a":[1]}})")
                                      << true << "";
        // This is 2^63 - 1, which a double cannot hold exactly, so integers must not be read by
        // way of one. The row "trackId past 64 bits" is one higher and has to fail instead of
        // wrapping or rounding.
        QTest::newRow("largest integer")
            << answerWith(R"({"fileSizeBytes":9223372036854775807})") << true << "";
        // What counts is the value, not the spelling: 12.0 is whole and accepted, while 1.5 below
        // is refused instead of cut to 1.
        QTest::newRow("integer written with a zero fraction")
            << answerWith(R"({"trackId":12.0})") << true << "";
        // The announced count is not checked against the list, so 3 with a single result still
        // decodes.
        QTest::newRow("count differs from the results")
            << QByteArray(R"({"resultCount":3,"results":[{"kind":"ebook","trackName":"Emma"}]})") << true
            << "";
        QTest::newRow("extra envelope keys")
            << QByteArray(R"({"resultCount":0,"results":[],"errorMessage":null})") << true << "";

        QTest::newRow("price as text") << answerWith(R"({"price":"4.99"})") << false << "results[0].price";
        QTest::newRow("trackId as text")
            << answerWith(R"({"trackId":"495236841"})") << false << "results[0].trackId";
        QTest::newRow("trackId with a fraction")
            << answerWith(R"({"trackId":1.5})") << false << "results[0].trackId";
        QTest::newRow("trackId past 64 bits")
            << answerWith(R"({"trackId":9223372036854775808})") << false << "results[0].trackId";
        QTest::newRow("userRatingCount far past 64 bits")
            << answerWith(R"({"userRatingCount":-1e30})") << false << "results[0].userRatingCount";
        QTest::newRow("rating as boolean")
            << answerWith(R"({"averageUserRating":true})") << false << "results[0].averageUserRating";
        QTest::newRow("title as number")
            << answerWith(R"({"trackName":1984})") << false << "results[0].trackName";
        QTest::newRow("artistIds holding a text")
            << answerWith(R"({"artistIds":[1,"2"]})") << false << "results[0].artistIds";
        // Null means absent only for a whole field; as an element of a list it is a wrong type.
        QTest::newRow("artistIds holding null")
            << answerWith(R"({"artistIds":[1,null]})") << false << "results[0].artistIds";
        QTest::newRow("genreIds holding numbers")
            << answerWith(R"({"genreIds":[9031]})") << false << "results[0].genreIds";
        QTest::newRow("genres as one text")
            << answerWith(R"({"genres":"Classics"})") << false << "results[0].genres";
        // One bad result fails the whole answer; the good first result is not kept.
        QTest::newRow("second result wrong")
            << QByteArray(R"({"resultCount":2,"results":[{"kind":"ebook"},{"kind":7}]})") << false
            << "results[1].kind";
        QTest::newRow("result that is not an object")
            << QByteArray(R"({"resultCount":1,"results":["ebook"]})") << false << "results[0]";
        QTest::newRow("result that is null")
            << QByteArray(R"({"resultCount":1,"results":[null]})") << false << "results[0]";
        // The envelope is stricter than the results: resultCount and results must both be there,
        // and null counts as missing.
        QTest::newRow("no resultCount") << QByteArray(R"({"results":[]})") << false << "resultCount";
        QTest::newRow("null resultCount")
            << QByteArray(R"({"resultCount":null,"results":[]})") << false << "resultCount";
        QTest::newRow("resultCount as text")
            << QByteArray(R"({"resultCount":"0","results":[]})") << false << "resultCount";
        QTest::newRow("no results") << QByteArray(R"({"resultCount":0})") << false << "results";
        QTest::newRow("results as object")
            << QByteArray(R"({"resultCount":0,"results":{}})") << false << "results";
        // The first 900 bytes stop inside the document, so it fails as JSON before any field is
        // looked at.
        QTest::newRow("truncated JSON") << fixture("mixed-answer.json").left(900) << false << "not JSON";
        QTest::newRow("empty body") << QByteArray() << false << "empty";
        QTest::newRow("HTML page")
            << QByteArray("<!DOCTYPE html><html><head><title>Maintenance</title></head><body>Back "
                          "soon</body></html>")
            << false << "not JSON";
        QTest::newRow("top-level list") << QByteArray("[]") << false << "top level";
    }

    void decoding()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, decodes);
        QFETCH(QString, detail);
        TMError error;
        const auto response = iTunesSearchResponse::fromJson(body, &error);
        // For a body that decodes, this is the only check; the error is read only after a failure.
        QCOMPARE(response.has_value(), decodes);
        if (decodes)
            return;
        QCOMPARE(error.kind, Kind::Decoding);
        QVERIFY(error.localizedDescription().startsWith(
            QStringLiteral("The catalogue’s answer couldn’t be read")));
        // Looks for the detail anywhere in the text, so the wording around it can change freely.
        QVERIFY2(error.details.contains(detail), qPrintable(error.details));
    }

    void encodingRoundTrips()
    {
        const auto response = iTunesSearchResponse::fromJson(fixture("mixed-answer.json"));
        QVERIFY(response);
        const auto again = iTunesSearchResponse::fromJson(response->toJsonData());
        QVERIFY(again);
        QCOMPARE(*again, *response);

        // Absent fields are left out; unknown keys are not kept.
        const QJsonObject audiobook = response->results[2].toJson();
        // QJsonObject returns its keys in alphabetical order, so the expected list must be sorted
        // too.
        QCOMPARE(audiobook.keys(), (QStringList{"artistId", "artistName", "currency", "releaseDate"}));
        const QJsonObject full = response->results[0].toJson();
        // One key for each of the 21 fields checked in decodesEveryField(); a new field changes
        // this number if the first result carries it.
        QCOMPARE(full.size(), 21);
        QCOMPARE(full.value("trackId").toVariant(), QVariant(qint64(495236841)));
        QCOMPARE(full.value("artistViewUrl").toString(),
                 QStringLiteral("https://books.example/us/author/jane-austen/id2034521?uo=4"));
    }

    void keepsOnlyTitledEbooks()
    {
        m_server->enqueue(ScriptedResponse::json(200, fixture("mixed-answer.json")));
        auto *task = search(QStringLiteral("pride"));
        QVERIFY(!task->error());
        QStringList titles;
        for (const ISResult &r : task->response().results)
            titles.append(r.trackName.value_or(QString()));
        // Dropped: the audiobook, the song, the ebook without a title and the
        // one whose kind is spelt "Ebook".
        QCOMPARE(titles, (QStringList{"Pride and Prejudice", "Dune", "Emma"}));
        // The count is set to what was kept, not to what the catalogue announced: 7 results came
        // in and 3 remain.
        QCOMPARE(task->response().resultCount, 3);

        // Everything dropped: an empty list and a count of 0.
        m_server->enqueue(ScriptedResponse::json(
            200,
            R"({"resultCount":3,"results":[{"kind":"software","trackName":"App"},{"trackName":"No kind"},)"
            R"({"kind":"ebook"}]})"));
        task = search(QStringLiteral("app"));
        QVERIFY(!task->error());
        QVERIFY(task->response().results.isEmpty());
        QCOMPARE(task->response().resultCount, 0);
    }

    void answers_data()
    {
        QTest::addColumn<ScriptedResponse>("answer");
        // Where kept is 0 or more the search succeeds, and the kind, status and text of that row
        // are only fillers that answers() does not read.
        QTest::addColumn<int>("kept"); // -1: the search fails
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");

        const QString formatText =
            QStringLiteral("The catalogue’s answer couldn’t be read because it isn’t in the correct format.");
        QTest::newRow("results") << ScriptedResponse::json(200, fixture("mixed-answer.json")) << 3
                                 << Kind::Message << 0 << "";
        // A body that decodes wins over the status code, so this 500 counts as a success with the
        // usual 3 results.
        QTest::newRow("error status with a decodable body")
            << ScriptedResponse::json(500, fixture("mixed-answer.json")) << 3 << Kind::Message << 0 << "";
        QTest::newRow("rate limited")
            << ScriptedResponse::text(403, QByteArray(), "text/html") << -1 << Kind::HttpStatus << 403
            << "The catalogue is not accepting searches right now. Please wait a moment "
               "and try again.";
        QTest::newRow("bad parameter")
            << ScriptedResponse::json(
                   400,
                   R"({"errorMessage":"Invalid value(s) for key(s): [resultEntity]","queryParameters":{"output":"json"}})")
            << -1 << Kind::HttpStatus << 400 << "The catalogue could not handle this search.";
        QTest::newRow("server down") << ScriptedResponse::text(503, "Service Unavailable") << -1
                                     << Kind::HttpStatus << 503
                                     << "The catalogue is unavailable right now. Please try again later.";
        // The status is fine but the body is not JSON, so the failure is one of decoding and still
        // records the 200 it came with.
        QTest::newRow("HTML page with 200")
            << ScriptedResponse::text(200, "<html><body><h1>We’ll be right back</h1></body></html>",
                                      "text/html")
            << -1 << Kind::Decoding << 200 << formatText;
        // Only the first 500 bytes are sent before the connection is dropped. The loss has to be
        // reported as such, and not as JSON that could not be read.
        ScriptedResponse cut = ScriptedResponse::json(200, fixture("mixed-answer.json").left(500));
        cut.abortAfterChunks = true;
        QTest::newRow("connection lost mid-answer")
            << cut << -1 << Kind::Transport << 0 << "The network connection was lost.";

        // An answer past 10 MiB is refused whether or not it announces its size.
        const QByteArray huge = "{\"resultCount\":0,\"results\":[],\"padding\":\"" +
                                QByteArray(iTunesSearchManager::MaxBodyBytes, 'x') + "\"}";
        // The padding alone is as long as the limit, so the few bytes of JSON around it push the
        // body past it.
        QTest::newRow("too large, announced") << ScriptedResponse::json(200, huge) << -1 << Kind::TooLarge
                                              << 0 << "The catalogue’s answer is too large to read.";
        // Sent in pieces of 1 MiB without a Content-Length, so the size shows only by counting the
        // bytes as they arrive.
        ScriptedResponse unannounced = ScriptedResponse::json(200, QByteArray());
        unannounced.chunks = ScriptedResponse::split(huge, 1 << 20);
        unannounced.sendContentLength = false;
        QTest::newRow("too large, unannounced")
            << unannounced << -1 << Kind::TooLarge << 0 << "The catalogue’s answer is too large to read.";
    }

    void answers()
    {
        QFETCH(ScriptedResponse, answer);
        QFETCH(int, kept);
        QFETCH(Kind, kind);
        QFETCH(int, status);
        QFETCH(QString, text);
        m_server->enqueue(answer);
        auto *task = search(QStringLiteral("pride"));
        QVERIFY(task->isFinished());
        if (kept >= 0) {
            QVERIFY2(!task->error(), qPrintable(task->error() ? task->error()->logText() : QString()));
            QCOMPARE(task->response().results.size(), kept);
            return;
        }
        QVERIFY(task->error());
        QCOMPARE(task->error()->kind, kind);
        QCOMPARE(task->error()->httpStatus, status);
        QCOMPARE(task->error()->localizedDescription(), text);
    }

    void badParameterReasonGoesToTheLog()
    {
        m_server->enqueue(ScriptedResponse::json(
            400, R"({"errorMessage":"Invalid value(s) for key(s): [resultEntity]","queryParameters":{}})"));
        auto *task = search(QStringLiteral("pride"));
        QVERIFY(task->error());
        // The catalogue's own reason is for the log only; the user sees the plain sentence
        // expected by the "bad parameter" row of answers_data().
        QVERIFY(
            task->error()->logText().contains(QStringLiteral("Invalid value(s) for key(s): [resultEntity]")));
        QVERIFY(task->error()->logText().contains(QStringLiteral("400")));
    }

    void transportFailures()
    {
        // Nothing listens on a port that was just released.
        QUrl refused;
        {
            // Listening gets a port, and leaving the block closes it again; the address is copied
            // out first so that it outlives the server.
            FakeHttpServer closed;
            QVERIFY(closed.listen());
            refused = closed.url(QStringLiteral("/search"));
        }
        qputenv("TOMELY_CATALOGUE_URL", refused.toEncoded());
        auto *task = search(QStringLiteral("dune"));
        QVERIFY(task->error());
        QCOMPARE(task->error()->kind, Kind::Transport);
        QCOMPARE(task->error()->localizedDescription(), QStringLiteral("Could not connect to the server."));
    }

    void stalledAnswerTimesOut()
    {
        // The reply Qt closed on the time-out is not read again.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("device not open")));
        // Far below the 15 seconds that search() waits, so the time-out under test comes first.
        m_catalogue->setTimeoutMs(300);
        ScriptedResponse stalled = ScriptedResponse::json(200, "{\"resultCount\":");
        stalled.sendContentLength = false; // the answer ends only when the connection closes
        stalled.stallAfterChunks = true;
        m_server->enqueue(stalled);
        auto *task = search(QStringLiteral("dune"));
        QVERIFY(task->error());
        QCOMPARE(task->error()->kind, Kind::TimedOut);
        QCOMPARE(task->error()->localizedDescription(), QStringLiteral("The request timed out."));
        // A time-out and a cancellation both end the request early, but only the second was asked
        // for, so they have to stay distinct.
        QVERIFY(!task->error()->isCancellation());
    }

    void drippingAnswerMeetsTheDeadline()
    {
        // A byte now and then keeps the transfer alive; the whole request
        // still has a deadline.
        m_catalogue->setTimeoutMs(2'000);
        m_catalogue->setDeadlineMs(1'000);
        // Leading spaces are valid JSON, so nothing is wrong with this answer except its pace. It
        // is 232 bytes long and, at one byte every 100 ms, would take about 23 seconds.
        ScriptedResponse drip = ScriptedResponse::json(200, QByteArray(" ").repeated(200) + answerWith("{}"));
        // Each pause of 100 ms is well within the 2-second time-out, so only the deadline of 1
        // second can end this request.
        drip.chunks = ScriptedResponse::split(drip.chunks.join(), 1);
        drip.delayBetweenChunksMs = 100;
        m_server->enqueue(drip);
        auto *task = search(QStringLiteral("dune"));
        QVERIFY(task->isFinished());
        QVERIFY(task->error());
        QCOMPARE(task->error()->kind, Kind::TimedOut);
        QCOMPARE(task->error()->localizedDescription(), QStringLiteral("The request timed out."));
        QVERIFY(!task->error()->isCancellation());
    }

    void cancelAbortsTheRequest()
    {
        ScriptedResponse slow = ScriptedResponse::json(200, fixture("mixed-answer.json"));
        slow.delayBeforeMs = 5'000;
        m_server->enqueue(slow);
        // Started directly, because the search() helper would wait for the end and leave nothing
        // to cancel.
        auto *task = m_catalogue->search(QStringLiteral("dune"), 25, this);
        QSignalSpy finished(task, &iTunesSearchTask::finished);
        QSignalSpy received(m_server.get(), &FakeHttpServer::requestReceived);
        // Cancelling only after the server has the request makes this the abort of a running
        // transfer. The answer is held back for 5 seconds, so it cannot get in first.
        QVERIFY(received.wait());
        task->cancel();
        // No event loop runs between the two lines, so cancel() has to emit finished before it
        // returns.
        QCOMPARE(finished.size(), 1);
        QVERIFY(task->error());
        QVERIFY(task->error()->isCancellation());
        QCOMPARE(task->error()->kind, Kind::Cancelled);
        // The server sees the connection go; the task never finishes twice.
        QTRY_VERIFY(m_server->openConnections() == 0);
        task->cancel();
        // Gives late events a chance to arrive before the count is checked again; a second
        // finished could otherwise go unnoticed.
        QVERIFY(m_server->settle());
        QCOMPARE(finished.size(), 1);
    }
};

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
