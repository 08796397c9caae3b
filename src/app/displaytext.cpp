#include "app/displaytext.h"

#include <QFontMetricsF>
#include <QQmlEngine>
#include <QTextBoundaryFinder>

DisplayText *DisplayText::create(QQmlEngine *, QJSEngine *)
{
    static DisplayText *instance = new DisplayText();
    QQmlEngine::setObjectOwnership(instance, QQmlEngine::CppOwnership);
    return instance;
}

QString DisplayText::bounded(const QString &text, int limit)
{
    if (limit <= 0 || text.size() <= limit)
        return text;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(limit);
    qsizetype end = limit;
    if (!graphemes.isAtBoundary())
        end = graphemes.toPreviousBoundary();
    if (end <= 0)
        end = limit;
    return text.left(end) + QChar(0x2026);
}

QString DisplayText::shown(const QVariant &text, int limit) const
{
    if (text.typeId() != QMetaType::QString)
        return {};
    return bounded(text.toString(), limit);
}

namespace {
// White space as a script's /\s/ has it (no U+0085, but U+FEFF).
bool isWordBreak(QChar c)
{
    return c.unicode() == 0xfeff || (c.unicode() != 0x85 && c.isSpace());
}

// Fits kept before the cache starts again (a few screens of tiles, at a few
// widths and text sizes).
constexpr qsizetype KeptFits = 4096;
constexpr qsizetype WordsMeasured = 12;
} // namespace

qreal DisplayText::wordFit(const QString &text, const QFont &font, qreal width, qreal smallest) const
{
    if (width <= 0 || text.isEmpty())
        return 1;
    QString key = font.key();
    key += QChar(0x1f);
    key += QString::number(width);
    key += QChar(0x1f);
    key += QString::number(smallest);
    key += QChar(0x1f);
    key += text;
    if (const auto kept = m_wordFits.constFind(key); kept != m_wordFits.constEnd())
        return *kept;

    const QFontMetricsF metrics(font);
    qreal widest = 0;
    qsizetype words = 0;
    qsizetype start = 0;
    // The pieces between single breaks, as a script's split(/\s+/) makes
    // them (an empty piece measures nothing).
    while (start <= text.size() && words < WordsMeasured) {
        qsizetype end = start;
        while (end < text.size() && !isWordBreak(text.at(end)))
            ++end;
        widest =
            std::max(widest, metrics.horizontalAdvance(QStringView(text).mid(start, end - start).toString()));
        ++words;
        while (end < text.size() && isWordBreak(text.at(end)))
            ++end;
        if (end >= text.size())
            break;
        start = end;
    }
    const qreal fit = widest > width - 2 ? std::max(smallest, (width - 2) / widest) : 1;
    if (m_wordFits.size() >= KeptFits)
        m_wordFits.clear();
    m_wordFits.insert(key, fit);
    return fit;
}
