// A CSV file of any content read as an import reads it: the records are the
// same whatever the pieces the file arrives in, every record starts on a
// later line than the one before, and the rows of an export are read
// without a crash.
#include "fuzzsupport.h"
#include "transfer/csvimport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto whole = CsvReader::parse(bytes);
    const auto pieces = CsvReader::parse(bytes, 3);
    FUZZ_CHECK(whole.index() == pieces.index());
    if (const auto *records = std::get_if<QList<CsvRecord>>(&whole)) {
        const auto &again = std::get<QList<CsvRecord>>(pieces);
        FUZZ_CHECK(records->size() == again.size());
        int line = 0;
        for (qsizetype i = 0; i < records->size(); ++i) {
            const CsvRecord &record = records->at(i);
            FUZZ_CHECK(record.line > line);
            FUZZ_CHECK(record.fields == again[i].fields && record.broken == again[i].broken);
            FUZZ_CHECK(record.fields.size() <= CsvReader::MaxFields);
            line = record.line;
        }
    }
    const auto import = CsvImportReader::fromData(bytes);
    if (const auto *read = std::get_if<CsvImport>(&import)) {
        for (qsizetype i = 0; i < read->candidates.size(); ++i) {
            const ImportCandidate candidate = read->candidates.at(i);
            FUZZ_CHECK(!candidate.title.isEmpty());
            FUZZ_CHECK(candidate.isbn13.isEmpty() || candidate.isbn13.size() == 13);
        }
    }
    return 0;
}
