#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <functional>

// An incremental reader of a server-sent event stream. Bytes may arrive in
// pieces of any size, split anywhere (inside a line, between CR and LF, inside
// a UTF-8 sequence). Lines end in LF, CRLF or CR; "data:" lines of one event
// are joined with LF; comment lines (":") and unknown fields are skipped. An
// event is handed on at the blank line that ends it; a partial event at the
// end of the stream is dropped, as the format demands.
//
// Memory stays bounded: a line longer than the line limit or a stream longer
// than the stream limit stops the parser with an error.
struct SseLimits
{
    qsizetype maxLineBytes = 1 << 20; // 1 MiB
    // An answer is at most 10000 tokens; its stream, a few hundred bytes per
    // token with the Responses API's padding and the closing event's copy of
    // the output, stays far below this. The network layer may hold several
    // times what has been read while the screen is busy, so this bounds the
    // memory of a runaway stream too.
    qint64 maxStreamBytes = qint64(16) << 20; // 16 MiB
};

class SseParser
{
public:
    struct Event
    {
        QByteArray type; // the "event:" field; empty for the default "message"
        QByteArray data;
    };

    enum class Status { Ok, Stopped, LineTooLong, StreamTooLarge };

    using Limits = SseLimits;

    // The handler returns false to stop reading (the end of the stream was
    // reached, or the event was a failure); later bytes are then ignored.
    using Handler = std::function<bool(const Event &event)>;

    explicit SseParser(Handler handler, Limits limits = {});

    // Reads more bytes. Returns Ok while more may come, Stopped after the
    // handler stopped, or the limit that was passed (the parser then stays in
    // that state and ignores further input).
    Status feed(QByteArrayView bytes);

    Status status() const { return m_status; }
    qint64 bytesRead() const { return m_total; }
    const Limits &limits() const { return m_limits; }

private:
    void processLine(QByteArrayView line);
    void dispatch();
    bool appendToLine(QByteArrayView piece);

    Handler m_handler;
    Limits m_limits;
    Status m_status = Status::Ok;
    qint64 m_total = 0;
    int m_bomMatched = 0; // bytes of a leading UTF-8 byte order mark seen so far
    bool m_bomDone = false;
    bool m_skipLF = false; // the last piece ended in CR: a leading LF belongs to it
    QByteArray m_line;     // an unfinished line carried over between pieces
    Event m_event;
    bool m_hasData = false;
};
