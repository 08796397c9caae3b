/*
 * Feeds byte streams to the server-sent events parser and compares the events and the final
 * status. The parse() helper collects what the callback receives as plain strings, so that table
 * rows can state the expected result directly. The framing rows are run with several ways of
 * cutting the stream, because network data arrives in arbitrary pieces. The limit rows and the
 * stop test check that an ended parser stays ended.
 */
#include "assistant/sseparser.h"

#include <QTest>

namespace {
// Each event as "type|data" ("message" stands for the default type).
using Events = QStringList;

struct Run
{
    Events events;
    SseParser::Status status = SseParser::Status::Ok;
};

// Feeds every piece even after a limit or a stop, and keeps only the status of the last feed(). A
// parser that forgot its end state would therefore be noticed. With a negative stopAfter the
// callback never asks to stop.
Run parse(const QList<QByteArray> &pieces, SseLimits limits = {}, int stopAfter = -1)
{
    Run run;
    SseParser parser(
        [&run, stopAfter](const SseParser::Event &e) {
            run.events.append(QString::fromUtf8(e.type.isEmpty() ? QByteArray("message") : e.type) + u'|' +
                              QString::fromUtf8(e.data));
            // False tells the parser to stop. With stopAfter 1 the first event makes the size 1,
            // and 1 < 1 is false.
            return stopAfter < 0 || run.events.size() < stopAfter;
        },
        limits);
    for (const QByteArray &piece : pieces)
        run.status = parser.feed(piece);
    return run;
}
} // namespace

class TestSseParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void framing_data();
    void framing();
    void limits_data();
    void limits();
    void stopIgnoresTheRest();
};

void TestSseParser::framing_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<Events>("events");

    QTest::newRow("LF") << QByteArray("data: a\n\ndata: b\n\n") << Events{"message|a", "message|b"};
    QTest::newRow("CRLF") << QByteArray("data: a\r\n\r\ndata: b\r\n\r\n") << Events{"message|a", "message|b"};
    // The last CR has to end its line at once. A parser that waited to see whether LF follows
    // would never deliver b.
    QTest::newRow("CR") << QByteArray("data: a\r\rdata: b\r\r") << Events{"message|a", "message|b"};
    QTest::newRow("mixed line ends") << QByteArray("data: a\r\n\rdata: b\n\r\n")
                                     << Events{"message|a", "message|b"};
    // Cutting between CR and LF is the hard case: if the LF counted as a second line end, the
    // blank line would send "one" off as an event of its own.
    QTest::newRow("multi-line data joined with LF")
        << QByteArray("data: one\r\ndata: two\rdata:three\n\n") << Events{"message|one\ntwo\nthree"};
    QTest::newRow("event names, reset after each event")
        << QByteArray("event: response.output_text.delta\ndata: {}\n\ndata: x\n\n")
        << Events{"response.output_text.delta|{}", "message|x"};
    QTest::newRow("comments and unknown fields skipped")
        << QByteArray(": keep-alive\nid: 7\nretry: 100\nfoo: bar\ndata: x\n:another\n\n")
        << Events{"message|x"};
    QTest::newRow("only one leading blank of the value removed")
        << QByteArray("data:  two blanks\n\n") << Events{"message| two blanks"};
    // A bare field name has an empty value. One such line gives empty data; two are joined by LF,
    // which gives "\n".
    QTest::newRow("field without colon")
        << QByteArray("data\n\ndata\ndata\n\n") << Events{"message|", "message|\n"};
    QTest::newRow("colon inside the value")
        << QByteArray("data: {\"a\":\"b:c\"}\n\n") << Events{"message|{\"a\":\"b:c\"}"};
    // The blank line also discards the type "lonely", so the next event has the default type.
    QTest::newRow("blank lines without data dispatch nothing")
        << QByteArray("\n\n\nevent: lonely\n\ndata: x\n\n") << Events{"message|x"};
    QTest::newRow("partial event at the end dropped")
        << QByteArray("data: a\n\ndata: b\n") << Events{"message|a"};
    // The literal is split because "da" would otherwise be read as further digits of the hex
    // escape.
    QTest::newRow("leading byte order mark") << QByteArray("\xEF\xBB\xBF"
                                                           "data: a\n\n")
                                             << Events{"message|a"};
    QTest::newRow("DONE is plain data") << QByteArray("data: [DONE]\n\n") << Events{"message|[DONE]"};
    QTest::newRow("UTF-8 text") << QByteArray("data: book\xE2\x80\x94such \xF0\x9F\x93\x9A\n\n")
                                << Events{QString::fromUtf8("message|book\u2014such \U0001F4DA")};
}

void TestSseParser::framing()
{
    QFETCH(QByteArray, stream);
    QFETCH(Events, events);

    // Whole, one byte at a time, and cut in two at every position.
    QCOMPARE(parse({stream}).events, events);
    QList<QByteArray> bytes;
    for (char c : stream)
        bytes.append(QByteArray(1, c));
    QCOMPARE(parse(bytes).events, events);
    // Starts at 1 and ends before the size, so both parts hold at least one byte.
    for (qsizetype cut = 1; cut < stream.size(); ++cut) {
        const Run run = parse({stream.left(cut), stream.mid(cut)});
        if (run.events != events)
            QFAIL(qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(run.events.join(u','))));
    }
}

void TestSseParser::limits_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<SseParser::Status>("status");
    QTest::addColumn<Events>("events");

    // A line limit of 16 bytes and a stream limit of 64 bytes.
    QTest::newRow("line at the limit")
        << QList<QByteArray>{"data: 0123456789\n\n"} << SseParser::Status::Ok << Events{"message|0123456789"};
    // One digit more makes 17 bytes. The event before the long line is still delivered, the one
    // after it is not.
    QTest::newRow("long line in one piece")
        << QList<QByteArray>{"data: a\n\ndata: 01234567890\n\ndata: b\n\n"} << SseParser::Status::LineTooLong
        << Events{"message|a"};
    // The unfinished line grows to 10, 14, then 18 bytes, so the third piece breaks the limit
    // although no line end has come.
    QTest::newRow("long line over many pieces, never ended")
        << QList<QByteArray>{"data: 0123", "4567", "8901", "2345"} << SseParser::Status::LineTooLong
        << Events{};
    // 9 bytes and then 60 make 69, over 64. The 60 colons are also too long for a line, so this
    // row fixes which status wins.
    QTest::newRow("stream too large")
        << QList<QByteArray>{"data: a\n\n", QByteArray(60, ':'), "\ndata: b\n\n"}
        << SseParser::Status::StreamTooLarge << Events{"message|a"};
    QTest::newRow("nothing read after a limit")
        << QList<QByteArray>{"data: 0123456789ABCDEF\n", "\ndata: b\n\n"} << SseParser::Status::LineTooLong
        << Events{};
}

void TestSseParser::limits()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(SseParser::Status, status);
    QFETCH(Events, events);
    const Run run = parse(pieces, SseLimits{16, 64});
    QCOMPARE(run.status, status);
    QCOMPARE(run.events, events);
}

void TestSseParser::stopIgnoresTheRest()
{
    // The second piece arrives after the stop and must neither add an event nor change the status.
    const Run run = parse({"data: a\n\ndata: b\n\n", "data: c\n\n"}, {}, 1);
    QCOMPARE(run.events, Events{"message|a"});
    QCOMPARE(run.status, SseParser::Status::Stopped);
}

QTEST_GUILESS_MAIN(TestSseParser)
#include "tst_sseparser.moc"
