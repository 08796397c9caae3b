// A library backup of any content read as a restore reads it (as a stream,
// a book at a time): what is accepted is well-formed JSON, and every book it
// yields is written back in a form that reads the same.
#include "fuzzsupport.h"
#include "transfer/backupreader.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto contents = LibraryBackup::parse(bytes);
    const auto *read = std::get_if<LibraryBackup::Contents>(&contents);
    if (!read)
        return 0;
    // What the stream accepted, the whole-document reader reads too (text
    // that is not UTF-8 is left to the entries).
    if (QString::fromUtf8(bytes).toUtf8() == bytes)
        FUZZ_CHECK(QJsonDocument::fromJson(bytes).isObject());
    for (const SyncRow &row : read->rows) {
        QJsonObject document = SyncDocument::fromRow(row);
        document.insert(QStringLiteral("_rev"), QStringLiteral("backup"));
        const auto again = SyncDocument::toRow(document);
        FUZZ_CHECK(std::holds_alternative<SyncRow>(again));
        FUZZ_CHECK(std::get<SyncRow>(again).id == row.id);
    }
    for (const auto &[position, reason] : read->unreadableEntries)
        FUZZ_CHECK(position >= 1 && !reason.isEmpty());
    return 0;
}
