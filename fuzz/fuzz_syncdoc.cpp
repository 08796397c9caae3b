// A document from the sync server as the sync engine reads it.
#include "fuzzsupport.h"
#include "store/syncrecord.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument json = QJsonDocument::fromJson(
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!json.isObject())
        return 0;
    const auto row = SyncDocument::toRow(json.object());
    if (const auto *accepted = std::get_if<SyncRow>(&row)) {
        // What was accepted is written back in a form that reads the same.
        const auto again = SyncDocument::toRow(SyncDocument::fromRow(*accepted));
        FUZZ_CHECK(std::holds_alternative<SyncRow>(again));
        FUZZ_CHECK(std::get<SyncRow>(again).id == accepted->id);
        (void)SyncDocument::merge(*accepted, std::get<SyncRow>(again));
    }
    return 0;
}
