/*
 * Builds a block of labelled passages from a book, followed by an instruction to quote only from
 * them. Candidates come from a search or, when that yields nothing, from a sample taken chapter by
 * chapter. They are accepted in the order they arrive while they fit a byte budget, then sorted
 * back into reading order. The reader's progress is applied both when candidates are gathered and
 * when they are chosen, so later chapters stay out.
 */
#include "copy/grounding.h"

#include "copy/copyindex.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace Grounding {

namespace {

// Words are lowercased before the lookup, as the common list is in lower case, and each is kept
// once in order of appearance. "Who was the captain's brother?" gives "captain" and "brother"; the
// lone "s" cannot match, since the pattern needs two characters.
QStringList questionWords(const QString &question)
{
    static const QSet<QString> common = {
        QStringLiteral("the"),   QStringLiteral("and"),   QStringLiteral("what"),  QStringLiteral("who"),
        QStringLiteral("why"),   QStringLiteral("how"),   QStringLiteral("does"),  QStringLiteral("did"),
        QStringLiteral("was"),   QStringLiteral("were"),  QStringLiteral("this"),  QStringLiteral("that"),
        QStringLiteral("with"),  QStringLiteral("for"),   QStringLiteral("from"),  QStringLiteral("about"),
        QStringLiteral("book"),  QStringLiteral("when"),  QStringLiteral("where"), QStringLiteral("which"),
        QStringLiteral("there"), QStringLiteral("their"), QStringLiteral("have"),  QStringLiteral("has"),
        QStringLiteral("are"),   QStringLiteral("is"),    QStringLiteral("into"),  QStringLiteral("its")};
    static const QRegularExpression word(QStringLiteral(R"(\p{L}[\p{L}\p{N}]+)"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    QStringList out;
    auto it = word.globalMatch(question);
    while (it.hasNext()) {
        const QString w = it.next().captured().toLower();
        if (w.size() >= 3 && !common.contains(w) && !out.contains(w))
            out.append(w);
    }
    return out;
}

// The closing ’ is not tested, because it doubles as an apostrophe and a plain "don’t" would then
// pass for speech.
bool quotable(const FoundPassage &p)
{
    const bool speech = p.text.contains(u'“') || p.text.contains(u'"') || p.text.contains(u'‘');
    return speech && p.text.size() >= 80 && p.text.size() <= 900;
}

QList<FoundPassage> spread(const CopyIndex &index, const QString &book, int chapters)
{
    QList<FoundPassage> out;
    if (chapters <= 0)
        return out;
    // Each chapter gets an equal share, so a long opening chapter cannot use up the room of the
    // later ones.
    const qsizetype share = Budget / chapters;
    for (int c = 0; c < chapters; ++c) {
        qsizetype used = 0;
        for (const FoundPassage &p : index.chapterPassages(book, c, 64)) {
            used += p.text.toUtf8().size() + 32;
            // The first passage of a chapter may exceed the share, provided the share is above 256
            // bytes, so that a chapter with long paragraphs is still represented. With a share of
            // 1000 and passages of 400, 500 and 300 bytes, the running total is 432, 964, then
            // 1296, and the third is left out.
            if (used > share && !(used == p.text.toUtf8().size() + 32 && share > 256))
                break;
            out.append(p);
        }
    }
    return out;
}

} // namespace

QString addition(const CopyIndex &index, const QString &book, GroundingKind kind, const QString &question)
{
    const std::optional<CopyInfo> info = index.info(book);
    if (!info || !info->grounding)
        return {};
    const int chapterCount = int(info->chapterTitles.size());
    // Progress counts chapters from 1 while passages count from 0, so a value of 3 admits chapters
    // 0 to 2. Zero means no limit, which the searches receive as -1.
    const int upTo = info->readUpTo > 0 ? std::min(info->readUpTo, chapterCount) : 0;
    const int before = upTo > 0 ? upTo : -1;
    const int chapters = upTo > 0 ? upTo : chapterCount;

    QList<FoundPassage> candidates;
    switch (kind) {
    case GroundingKind::Names:
        candidates = index.search(book, index.names(book), before, 400);
        break;
    case GroundingKind::Quotable: {
        candidates = index.search(book, index.names(book), before, 800);
        // Passages with speech move to the front and so get the budget first; the rest stay behind
        // them as a fallback, and both groups keep their search order.
        std::stable_partition(candidates.begin(), candidates.end(), quotable);
        break;
    }
    case GroundingKind::Words:
        candidates = index.search(book, questionWords(question), before, 400);
        break;
    case GroundingKind::Spread:
        break;
    }
    // Spread arrives here with no candidates by design, and a search without results takes the
    // same path.
    if (candidates.isEmpty())
        candidates = spread(index, book, chapters);

    // The best that fit the budget, then in reading order.
    QList<FoundPassage> chosen;
    qsizetype used = 0;
    const auto label = [](const FoundPassage &p) {
        return p.chapterTitle.isEmpty()
                   ? QStringLiteral("[Chapter %1]").arg(p.chapter + 1)
                   : QStringLiteral("[Chapter %1: %2]").arg(p.chapter + 1).arg(p.chapterTitle);
    };
    for (const FoundPassage &p : std::as_const(candidates)) {
        if (upTo > 0 && p.chapter >= upTo)
            continue;
        // Sizes are in UTF-8 bytes, and the 3 covers the line breaks written around each label and
        // text below. A passage that does not fit is passed over rather than ending the loop,
        // since a shorter one further on may still fit.
        const qsizetype size = label(p).toUtf8().size() + p.text.toUtf8().size() + 3;
        if (used + size > Budget)
            continue;
        used += size;
        chosen.append(p);
    }
    if (chosen.isEmpty())
        return {};
    std::sort(chosen.begin(), chosen.end(),
              [](const FoundPassage &a, const FoundPassage &b) { return a.position < b.position; });

    QString out = QStringLiteral("\n\nPassages from the reader’s own copy of the book:\n");
    for (const FoundPassage &p : std::as_const(chosen))
        out += u'\n' + label(p) + u'\n' + p.text + u'\n';
    out += QStringLiteral("\nQuote only from these passages, and name the chapter of each quotation");
    if (upTo > 0) {
        const QString title = info->chapterTitles.value(upTo - 1);
        out += QStringLiteral(
                   "; the reader has read up to chapter %1%2, so reveal nothing that happens after it")
                   .arg(upTo)
                   .arg(title.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(title));
    }
    out += QStringLiteral(".");
    return out;
}

} // namespace Grounding
