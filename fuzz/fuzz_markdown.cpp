// An answer rendered as Markdown: whole, as plain text, and growing piece by
// piece as a stream delivers it.
#include "assistant/incrementalmarkdown.h"
#include "assistant/markdown.h"
#include "fuzzsupport.h"

#include <QTextDocument>
#include <algorithm>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QString markdown = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    // At most 32 steps of growth, so a run stays quick.
    const qsizetype piece = std::max<qsizetype>(1 + data[0] % 32, markdown.size() / 32);
    (void)Markdown::toPlainText(markdown);
    const qsizetype finished = Markdown::finishedLength(markdown);
    FUZZ_CHECK(finished >= 0 && finished <= markdown.size());
    QTextDocument whole;
    Markdown::renderInto(&whole, markdown);
    QTextDocument growing;
    IncrementalMarkdown incremental(&growing);
    for (qsizetype at = 0; at < markdown.size(); at += piece)
        incremental.update(markdown.left(at + piece));
    FUZZ_CHECK(incremental.text() == markdown || markdown.isEmpty());
    return 0;
}
