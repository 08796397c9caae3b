// A catalogue answer as the search client decodes it.
#include "fuzzsupport.h"
#include "search/itunessearchmanager.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto outcome = iTunesSearchManager::interpretAnswer(200, body);
    if (const auto *response = std::get_if<iTunesSearchResponse>(&outcome)) {
        // Only titled ebooks are kept, and the count says how many.
        FUZZ_CHECK(response->resultCount == response->results.size());
        for (const ISResult &result : response->results)
            FUZZ_CHECK(result.trackName.has_value());
    }
    (void)iTunesSearchManager::interpretAnswer(500, body);
    return 0;
}
