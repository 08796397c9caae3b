#include "assistant/markdownsections.h"

#include "assistant/markdown.h"

#include <algorithm>

namespace {

bool isHeading(QStringView line)
{
    qsizetype level = 0;
    while (level < line.size() && line.at(level) == u'#')
        ++level;
    return level >= 1 && level <= 6 &&
           (level == line.size() || line.at(level) == u' ' || line.at(level) == u'\t');
}

// A line of plain paragraph text (not a table row, list item, quote, code or
// a heading's underline).
bool isPlainText(QStringView line)
{
    return !line.isEmpty() && line.front().isLetter() && !line.contains(u'|');
}

QStringView lineAt(const QString &text, qsizetype pos)
{
    const qsizetype end = text.indexOf(QLatin1Char('\n'), pos);
    return QStringView(text).mid(pos, (end < 0 ? text.size() : end) - pos);
}

QStringView lineBefore(const QString &text, qsizetype pos)
{
    // The last line before `pos` that is not blank.
    qsizetype end = pos;
    while (end > 0) {
        const qsizetype start = text.lastIndexOf(QLatin1Char('\n'), end - 2) + 1;
        const QStringView line = QStringView(text).mid(start, end - 1 - start);
        if (!line.trimmed().isEmpty())
            return line;
        end = start;
    }
    return {};
}

} // namespace

MarkdownSections::MarkdownSections(QObject *parent)
    : QAbstractListModel(parent)
{
}

void MarkdownSections::setMarkdown(const QString &markdown)
{
    if (m_markdown == markdown)
        return;
    const bool grows = extends(markdown);
    const qsizetype before = m_markdown.size();
    m_markdown = markdown;
    if (!grows) {
        m_shownBytes = Markdown::utf8Length(markdown);
        m_text = m_shownBytes <= Markdown::ShownLimit ? markdown : Markdown::shownPart(markdown);
        resplit();
    } else if (m_shownBytes <= Markdown::ShownLimit) {
        // Only the new part is counted and scanned: a long answer costs the
        // same for each piece as a short one.
        m_shownBytes += Markdown::utf8Length(QStringView(markdown).mid(before));
        m_text = m_shownBytes <= Markdown::ShownLimit ? markdown : Markdown::shownPart(markdown);
        const qsizetype sections = m_sections.size();
        cutNewSections();
        // The section that was last has grown, or has ended where a new one
        // starts.
        if (sections > 0)
            Q_EMIT dataChanged(index(int(sections - 1)), index(int(sections - 1)), {TextRole});
    }
    // (Grown past the limit, the shown part stays as it is.)
    Q_EMIT markdownChanged();
}

bool MarkdownSections::extends(const QString &markdown) const
{
    // A streaming answer only grows at its end; any other change (another
    // answer, a stored one) starts anew. So the text is compared where it
    // is still open (the last section, at most its last few thousand
    // characters) and at its start, not whole for every piece.
    if (m_markdown.isEmpty() || markdown.size() <= m_markdown.size())
        return false;
    const qsizetype head = std::min<qsizetype>(m_markdown.size(), 256);
    const qsizetype open = m_sections.isEmpty() ? 0 : m_sections.last().start;
    const qsizetype from = std::max({open, m_markdown.size() - 4096, qsizetype(0)});
    const QStringView before(m_markdown);
    const QStringView after(markdown);
    return after.left(head) == before.left(head) && after.mid(from, before.size() - from) == before.mid(from);
}

void MarkdownSections::setSectionLength(int length)
{
    length = std::max(length, 1);
    if (m_sectionLength == length)
        return;
    m_sectionLength = length;
    resplit();
    Q_EMIT sectionLengthChanged();
}

void MarkdownSections::resplit()
{
    beginResetModel();
    m_sections.clear();
    m_scanFrom = 0;
    if (!m_text.isEmpty())
        m_sections.append({0, 0});
    m_sections.append(newSections());
    endResetModel();
}

QList<MarkdownSections::Section> MarkdownSections::newSections()
{
    QList<Section> added;
    if (m_sections.isEmpty())
        return added;
    const QList<qsizetype> starts = Markdown::blockStarts(m_text, m_scanFrom);
    if (starts.isEmpty())
        return added;
    m_scanFrom = starts.last();
    qsizetype sectionStart = m_sections.last().start;
    for (const qsizetype start : starts) {
        const qsizetype length = start - sectionStart;
        qreal space = -1;
        // Cut only where the space between the two sections is known: the
        // whole rendering leaves its own margin above a heading, and a plain
        // paragraph's below one.
        if (length >= m_sectionLength && isHeading(lineAt(m_text, start)))
            space = Markdown::HeadingSpaceAbove;
        else if (length >= 4 * qsizetype(m_sectionLength) && isPlainText(lineAt(m_text, start)) &&
                 isPlainText(lineBefore(m_text, start)))
            space = Markdown::ParagraphSpaceBelow;
        if (space < 0)
            continue;
        added.append({start, space});
        sectionStart = start;
    }
    return added;
}

void MarkdownSections::cutNewSections()
{
    const QList<Section> added = newSections();
    if (added.isEmpty())
        return;
    const int first = int(m_sections.size());
    beginInsertRows({}, first, first + int(added.size()) - 1);
    m_sections.append(added);
    endInsertRows();
}

QString MarkdownSections::sectionText(qsizetype row) const
{
    const qsizetype start = m_sections.at(row).start;
    const qsizetype end = row + 1 < m_sections.size() ? m_sections.at(row + 1).start : m_text.size();
    return m_text.mid(start, end - start);
}

QStringList MarkdownSections::sections() const
{
    QStringList texts;
    for (qsizetype row = 0; row < m_sections.size(); ++row)
        texts.append(sectionText(row));
    return texts;
}

QString MarkdownSections::plainText(int row) const
{
    if (row < 0 || row >= m_sections.size())
        return {};
    return Markdown::toPlainText(sectionText(row));
}

int MarkdownSections::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_sections.size());
}

QVariant MarkdownSections::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_sections.size())
        return {};
    switch (role) {
    case TextRole:
        return sectionText(index.row());
    case SpaceAboveRole:
        return m_sections.at(index.row()).spaceAbove;
    default:
        return {};
    }
}

QHash<int, QByteArray> MarkdownSections::roleNames() const
{
    return {{TextRole, "text"}, {SpaceAboveRole, "spaceAbove"}};
}
