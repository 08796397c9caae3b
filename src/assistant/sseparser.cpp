/*
 * Cuts incoming bytes into lines and lines into events. feed() reads a line that lies within one
 * piece straight from the caller's buffer and copies only unfinished ones into m_line;
 * processLine() gathers the fields in m_event, and dispatch() hands it on at an empty line.
 * Whatever a piece boundary can split is kept in members between calls. A status other than Ok is
 * final, and feed() then returns at once.
 */
#include "assistant/sseparser.h"

namespace {
constexpr char Bom[] = "\xEF\xBB\xBF";
}

SseParser::SseParser(Handler handler, Limits limits)
    : m_handler(std::move(handler))
    , m_limits(limits)
{
    m_line.reserve(256);
    m_event.data.reserve(256);
}

bool SseParser::appendToLine(QByteArrayView piece)
{
    // Checked before the copy, so m_line never grows past the limit; a line of exactly the limit
    // passes.
    if (m_line.size() + piece.size() > m_limits.maxLineBytes) {
        m_status = Status::LineTooLong;
        m_line = QByteArray();
        return false;
    }
    m_line.append(piece);
    return true;
}

SseParser::Status SseParser::feed(QByteArrayView bytes)
{
    if (m_status != Status::Ok)
        return m_status;
    m_total += bytes.size();
    if (m_total > m_limits.maxStreamBytes) {
        m_status = Status::StreamTooLarge;
        return m_status;
    }

    const char *p = bytes.data();
    const char *const end = p + bytes.size();

    // One byte order mark may open the stream; it is not part of the text.
    while (!m_bomDone && p < end) {
        if (*p == Bom[m_bomMatched]) {
            ++p;
            if (++m_bomMatched == 3)
                m_bomDone = true;
        } else {
            // If EF BB is followed by "d", the two matched bytes go back into m_line and p stays
            // on the "d".
            m_line.append(Bom, m_bomMatched); // what looked like a mark was text
            m_bomDone = true;
        }
    }

    // Without this, a CRLF split between two pieces would count as a line end plus an empty line
    // and hand the event on too early.
    if (m_skipLF && p < end) {
        if (*p == '\n')
            ++p;
        m_skipLF = false;
    }

    while (p < end) {
        const char *q = p;
        while (q < end && *q != '\n' && *q != '\r')
            ++q;
        if (q == end) {
            appendToLine(QByteArrayView(p, end - p));
            return m_status;
        }
        if (m_line.isEmpty()) {
            if (q - p > m_limits.maxLineBytes) {
                m_status = Status::LineTooLong;
                return m_status;
            }
            processLine(QByteArrayView(p, q - p));
        } else {
            if (!appendToLine(QByteArrayView(p, q - p)))
                return m_status;
            processLine(m_line);
            m_line.resize(0);
        }
        if (*q == '\r') {
            if (q + 1 < end) {
                if (q[1] == '\n')
                    ++q;
            } else {
                m_skipLF = true;
            }
        }
        p = q + 1;
        if (m_status != Status::Ok)
            return m_status;
    }
    return m_status;
}

void SseParser::processLine(QByteArrayView line)
{
    if (line.isEmpty()) {
        dispatch();
        return;
    }
    if (line.front() == ':')
        return; // a comment
    QByteArrayView field = line;
    QByteArrayView value;
    if (const qsizetype colon = line.indexOf(':'); colon >= 0) {
        field = line.first(colon);
        value = line.sliced(colon + 1);
        if (!value.isEmpty() && value.front() == ' ')
            value = value.sliced(1);
    }
    if (field == "data") {
        // The flag decides, not the length: "data: a" and "data: b" give "a\nb", and a lone
        // "data:" still makes an event with empty data.
        if (m_hasData)
            m_event.data.append('\n');
        m_event.data.append(value);
        m_hasData = true;
    } else if (field == "event") {
        m_event.type = value.toByteArray();
    }
    // "id", "retry" and unknown fields play no part here: the stream is never
    // resumed.
}

void SseParser::dispatch()
{
    if (m_hasData) {
        if (!m_handler(m_event))
            m_status = Status::Stopped;
    }
    // The type is reset even when no data came, so it cannot leak into the next event.
    m_event.type.resize(0);
    m_event.data.resize(0);
    m_hasData = false;
}
