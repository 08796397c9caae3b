// A reader's copy of any content is read within its bounds: as an EPUB
// archive, as plain text and as one XHTML document, no input crashes the
// reader, every passage stays within its size, and the quotations found in
// the text as an answer lie inside it.
#include "copy/copyreader.h"
#include "copy/quotecheck.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzApplication();
    return 0;
}

namespace {

void checkPassages(const CopyReadResult &result)
{
    if (const auto *text = std::get_if<CopyText>(&result)) {
        FUZZ_CHECK(!text->chapters.isEmpty());
        for (const CopyPassage &passage : CopyTextTools::passages(*text)) {
            FUZZ_CHECK(!passage.text.isEmpty());
            FUZZ_CHECK(passage.text.size() <= CopyTextTools::MaxPassage);
        }
    } else {
        FUZZ_CHECK(!std::get<CopyRefusal>(result).reason.isEmpty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    checkPassages(CopyReader::readEpubData(bytes));
    checkPassages(CopyReader::readTextData(bytes));
    const CopyReader::XhtmlText xhtml = CopyReader::xhtmlText(bytes);
    for (const QString &paragraph : xhtml.paragraphs)
        FUZZ_CHECK(!paragraph.isEmpty());
    const QString answer = QString::fromUtf8(bytes);
    for (const Quotation &quote : QuoteCheck::quotations(answer)) {
        FUZZ_CHECK(quote.start >= 0 && quote.start + quote.length <= answer.size());
        FUZZ_CHECK(!quote.text.isEmpty());
    }
    FUZZ_CHECK(CopyTextTools::normalised(answer).size() <= answer.size());
    return 0;
}
