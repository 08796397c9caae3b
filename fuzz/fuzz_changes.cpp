// A changes feed answer as the sync engine reads it while it arrives: cut
// into pieces anywhere, it reads the same as in one piece, and a small
// answer reads as the whole document does.
#include "fuzzsupport.h"
#include "store/syncchanges.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The first byte picks the rows wanted, the second the size of the pieces.
    const int maxRows = 1 + data[0] % 8;
    const qsizetype piece = 1 + data[1] % 16;
    const QByteArray text(reinterpret_cast<const char *>(data) + 2, qsizetype(size) - 2);

    ChangesStream whole(maxRows);
    whole.feed(text);
    ChangesStream pieces(maxRows);
    for (qsizetype at = 0; at < text.size(); at += piece)
        pieces.feed(text.mid(at, piece));
    FUZZ_CHECK(whole.failed() == pieces.failed());
    FUZZ_CHECK(whole.full() == pieces.full());
    const QJsonObject answer = whole.answer();
    FUZZ_CHECK(answer == pieces.answer());

    // One "results" at the top, fewer rows than wanted, all of them objects:
    // nothing is left out.
    const QJsonDocument document = QJsonDocument::fromJson(text);
    const QJsonValue rows = document.object().value(QStringLiteral("results"));
    if (document.isObject() && rows.isArray() && rows.toArray().size() < maxRows &&
        text.count("results") == 1) {
        bool objects = true;
        for (const QJsonValue &row : rows.toArray())
            objects &= row.isObject();
        if (objects) {
            FUZZ_CHECK(!whole.failed());
            FUZZ_CHECK(answer == document.object());
        }
    }
    return 0;
}
