// The server-sent event reader fed in pieces of any size, every event read
// as a model stream's event of either style.
#include "assistant/aidialects.h"
#include "assistant/sseparser.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The low bit of the first byte picks the dialect and the second byte the piece size, from 1
    // to 64: the bytes 3 and 64 give Responses and pieces of one byte.
    const auto style = data[0] & 1 ? Dialect::Responses : Dialect::ChatCompletions;
    const size_t piece = 1 + data[1] % 64;
    data += 2;
    size -= 2;
    SseParser::Limits limits;
    limits.maxLineBytes = 4096;
    limits.maxStreamBytes = 1 << 20;
    // Summed over all events, so the last check covers the whole stream and not only one event at
    // a time.
    qint64 eventBytes = 0;
    SseParser parser(
        [&](const SseParser::Event &event) {
            eventBytes += event.data.size();
            FUZZ_CHECK(event.data.size() <= limits.maxStreamBytes);
            const DecodedEvent decoded = decodeEvent(style, event);
            FUZZ_CHECK(decoded.kind != DecodedEvent::Kind::Failure || decoded.error);
            // False after an event that ends or fails the stream; the loop below stops at the
            // first status other than Ok, so the totals may cover only part of the input.
            return decoded.kind != DecodedEvent::Kind::End && decoded.kind != DecodedEvent::Kind::Failure;
        },
        limits);
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = std::min(piece, size - at);
        if (parser.feed(QByteArrayView(reinterpret_cast<const char *>(data + at), qsizetype(n))) !=
            SseParser::Status::Ok)
            break;
    }
    FUZZ_CHECK(parser.bytesRead() <= qint64(size));
    FUZZ_CHECK(eventBytes <= qint64(size));
    return 0;
}
