// A catalogue description converted for a result row.
#include "fuzzsupport.h"
#include "search/descriptiontext.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString html = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString bounded = DescriptionText::boundedHtml(html);
    // The slack grows with the input: 10 characters in allow MaxHtmlLength + 40 out.
    FUZZ_CHECK(bounded.size() <= DescriptionText::MaxHtmlLength + 4 * html.size());
    const QString styled = DescriptionText::styledText(html);
    // Only the small set of tags goes out.
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    // The comparison is exact, so a tag with an attribute or a space, such as "<b >", traps. A "<"
    // with no ">" after it is not matched and passes as text.
    for (const QRegularExpressionMatch &m : tag.globalMatch(styled)) {
        const QString t = m.captured();
        FUZZ_CHECK(t == QLatin1String("<b>") || t == QLatin1String("</b>") || t == QLatin1String("<i>") ||
                   t == QLatin1String("</i>") || t == QLatin1String("<br>"));
    }
    return 0;
}
