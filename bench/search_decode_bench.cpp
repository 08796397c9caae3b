// Decoding one catalogue answer of 25 ebook results, as the search screen
// receives it for every finished search. Target: well under 1 ms. Also the
// conversion of hostile descriptions (target: well under 100 ms each).
#include "search/descriptiontext.h"
#include "search/isresult.h"
#include "search/itunessearchmanager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <benchmark/benchmark.h>

namespace {

QByteArray answerOf25()
{
    QJsonArray results;
    for (int i = 0; i < 25; ++i) {
        const qint64 id = 495236841 + i;
        QString description;
        for (int p = 0; p < 6; ++p) {
            description +=
                QStringLiteral("<b>Part %1.</b> Elizabeth Bennet&#x2019;s quick wit meets Mr. Darcy&#x2019;s "
                               "pride in <i>Pride and Prejudice</i>,&#xa0;a novel of manners that has "
                               "delighted readers for two centuries.<br /><br />")
                    .arg(p + 1);
        }
        QJsonObject r{
            {"artistIds", QJsonArray{2034521 + i, 4455102}},
            {"genreIds", QJsonArray{"9031", "38", "9007"}},
            {"description", description},
            {"releaseDate", "2012-01-11T02:06:49Z"},
            {"trackId", id},
            {"trackName", QStringLiteral("Pride and Prejudice, volume %1").arg(i + 1)},
            {"kind", "ebook"},
            {"currency", "USD"},
            {"artworkUrl60",
             QStringLiteral("https://covers.example/image/thumb/Publication/v4/8b/%1/60x60bb.jpg").arg(id)},
            {"artworkUrl100",
             QStringLiteral("https://covers.example/image/thumb/Publication/v4/8b/%1/100x100bb.jpg").arg(id)},
            {"artistViewUrl", "https://books.example/us/author/jane-austen/id2034521?uo=4"},
            {"trackViewUrl",
             QStringLiteral("https://books.example/us/book/pride-and-prejudice/id%1?uo=4").arg(id)},
            {"trackCensoredName", QStringLiteral("Pride and Prejudice, volume %1").arg(i + 1)},
            {"fileSizeBytes", 1190854 + i},
            {"formattedPrice", i % 2 ? "$4.99" : "Free"},
            {"price", i % 2 ? 4.99 : 0.0},
            {"artistId", 2034521},
            {"artistName", "Jane Austen"},
            {"genres", QJsonArray{"Classics", "Books", "Romance"}},
            {"userRatingCount", 14023 - i},
            {"averageUserRating", i % 3 ? 4.5 : 5},
        };
        results.append(r);
    }
    // The catalogue writes "</" as "<\/"; QJsonDocument does not, so put it back.
    QByteArray body = QJsonDocument(QJsonObject{{"resultCount", 25}, {"results", results}}).toJson();
    body.replace("</", "<\\/");
    return body;
}

void BM_DecodeAnswerOf25(benchmark::State &state)
{
    const QByteArray body = answerOf25();
    for (auto _ : state) {
        auto outcome = iTunesSearchManager::interpretAnswer(200, body);
        benchmark::DoNotOptimize(outcome);
        if (!std::holds_alternative<iTunesSearchResponse>(outcome) ||
            std::get<iTunesSearchResponse>(outcome).results.size() != 25) {
            state.SkipWithError("the answer did not decode to 25 results");
            break;
        }
    }
    state.counters["bytes"] = double(body.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * body.size());
}

// A row's description as the GUI thread converts it, for hostile HTML: every
// conversion must stay far under the 100 ms in which a typed key is drawn.
void BM_HostileDescription(benchmark::State &state)
{
    QString html;
    switch (state.range(0)) {
    case 0:
        for (int i = 0; i < 12'000; ++i)
            html += QStringLiteral("<table><tr><td>");
        html += QStringLiteral("cell");
        break;
    case 1:
        html = QStringLiteral("<div>").repeated(50'000) + QStringLiteral("deep");
        break;
    default:
        html = QStringLiteral("<b>Once</b> upon a time. ").repeated(200'000);
        break;
    }
    for (auto _ : state) {
        const QString styled = DescriptionText::styledText(html);
        benchmark::DoNotOptimize(styled);
    }
    state.counters["input_chars"] = double(html.size());
}

} // namespace

BENCHMARK(BM_DecodeAnswerOf25)->Unit(benchmark::kMicrosecond);
// 0: 12,000 nested tables, 1: 50,000 nested blocks, 2: 5 MB of text.
BENCHMARK(BM_HostileDescription)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
