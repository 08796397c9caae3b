#include "assistant/markdownsections.h"

#include "assistant/markdown.h"

#include <algorithm>
#include <optional>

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

// A list item's marker: a bullet, or up to nine digits and "." or ")", then
// a space.
bool isListItem(QStringView line)
{
    line = line.trimmed();
    if (line.size() >= 2 && (line.front() == u'-' || line.front() == u'*' || line.front() == u'+'))
        return line.at(1) == u' ' || line.at(1) == u'\t';
    qsizetype digits = 0;
    while (digits < line.size() && digits < 10 && line.at(digits).isDigit() &&
           line.at(digits).unicode() < 128)
        ++digits;
    return digits > 0 && digits < 10 && digits + 1 < line.size() &&
           (line.at(digits) == u'.' || line.at(digits) == u')') && line.at(digits + 1).isSpace();
}

// A line within a quote without its quote marks.
QStringView unquoted(QStringView line)
{
    while (!line.isEmpty() && line.front() == u'>')
        line = line.mid(1).trimmed();
    return line;
}

// Whether a setext heading's underline (a line of "=" or of "-") ends on
// `line`, the text above it being `above`.
bool isUnderline(QStringView line, QStringView above)
{
    line = line.trimmed();
    if (line.isEmpty() || !isPlainText(above))
        return false;
    return std::all_of(line.begin(), line.end(), [&line](QChar c) { return c == line.front(); }) &&
           (line.front() == u'=' || line.front() == u'-');
}

// The last line that is not blank above `line`, a line of `text`.
QStringView lineAbove(const QString &text, QStringView line)
{
    const qsizetype start = line.data() - text.constData();
    return start > 0 ? lineBefore(text, start) : QStringView();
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
        if (m_shownBytes > Markdown::ShownLimit) {
            // The shown part ends before the line that crossed the limit: a
            // section cut at its first marks goes with it.
            const qsizetype kept = m_text.lastIndexOf(QLatin1String("\n\n*"));
            qsizetype first = m_sections.size();
            while (first > 1 && m_sections.at(first - 1).start > kept)
                --first;
            if (first < m_sections.size()) {
                beginRemoveRows({}, int(first), int(m_sections.size() - 1));
                m_sections.resize(first);
                endRemoveRows();
            }
        }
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
    m_kinds = {};
    if (!m_text.isEmpty())
        m_sections.append({0, 0});
    bool firstKindChanged = false;
    m_sections.append(newSections(firstKindChanged));
    endResetModel();
}

bool MarkdownSections::isSettled(qsizetype at) const
{
    // The first line is complete, and so is the second where it could make
    // the first a heading.
    const qsizetype next = m_text.indexOf(QLatin1Char('\n'), at) + 1;
    return next > 0 && (!isPlainText(lineAt(m_text, at)) || m_text.indexOf(QLatin1Char('\n'), next) >= 0);
}

qreal MarkdownSections::spaceAbove(qsizetype at, Kind above, Kind kind) const
{
    // The larger of the margins below the block above and above this one.
    const QStringView last = unquoted(lineBefore(m_text, at));
    const bool headingAbove =
        above != Code && (isHeading(last) || (above == Prose && isUnderline(last, lineAbove(m_text, last))));
    const qreal below = above == Code  ? Markdown::CodeSpace
                        : headingAbove ? Markdown::HeadingSpaceBelow
                                       : Markdown::ParagraphSpaceBelow;
    const QStringView line = kind == Quote ? unquoted(lineAt(m_text, at)) : lineAt(m_text, at);
    // (The layout leaves at least twice a paragraph's space above a table.)
    if (kind == Prose && line.startsWith(u'|'))
        return std::max(below, 2 * Markdown::ParagraphSpaceBelow);
    const qsizetype next = m_text.indexOf(QLatin1Char('\n'), at) + 1;
    const bool underlined = kind == Prose && next > 0 && isUnderline(lineAt(m_text, next), line);
    const qreal top = kind == Code                    ? Markdown::CodeSpace
                      : isHeading(line) || underlined ? Markdown::HeadingSpaceAbove
                      : isListItem(line)              ? Markdown::ListSpaceAbove
                                                      : 0;
    return std::max(below, top);
}

QList<MarkdownSections::Section> MarkdownSections::kindCuts()
{
    QList<Section> cuts;
    KindScan &scan = m_kinds;
    // The kind of section a line opens, if its first marks decide one now.
    const auto opened = [&scan](QStringView line, bool complete) -> std::optional<Kind> {
        if (scan.inFence || line.isEmpty())
            return std::nullopt;
        const QChar first = line.front();
        if (first == u'`' || first == u'~') {
            if (line.startsWith(QString(3, first)))
                return Code;
            if (!complete && std::all_of(line.begin(), line.end(), [first](QChar c) { return c == first; }))
                return std::nullopt; // a fence, or not, once it has three marks
        } else if (first == u'>') {
            return scan.kind == Quote ? std::nullopt : std::optional<Kind>(Quote);
        }
        if (!scan.ended)
            return std::nullopt; // prose goes on, or a quote's line runs on
        // After a code block or a quote, anything but blank space (or the
        // quote going on) starts prose.
        const QStringView text = line.trimmed();
        if (text.isEmpty() || (scan.kind == Quote && text.front() == u'>'))
            return std::nullopt;
        return Prose;
    };
    qsizetype pos = scan.from;
    while (pos < m_text.size()) {
        qsizetype end = m_text.indexOf(QLatin1Char('\n'), pos);
        const bool complete = end >= 0;
        if (!complete)
            end = m_text.size();
        const QStringView line = QStringView(m_text).mid(pos, end - pos);
        if (const std::optional<Kind> kind = opened(line, complete); kind && pos != scan.cutAt) {
            // Leading blank lines go with the first section: it takes the
            // kind instead.
            if (cuts.isEmpty() && m_sections.size() == 1 && QStringView(m_text).left(pos).trimmed().isEmpty())
                m_sections.first().kind = *kind;
            else
                cuts.append({pos, spaceAbove(pos, scan.kind, *kind), *kind, isSettled(pos)});
            scan.cutAt = pos;
            scan.kind = *kind;
            scan.ended = false;
        }
        if (!complete)
            break; // read again once it is
        if (Markdown::isFence(line)) {
            scan.inFence = !scan.inFence;
            scan.ended = !scan.inFence && scan.kind == Code;
        } else if (!scan.inFence && scan.kind == Quote) {
            if (line.trimmed().isEmpty())
                scan.ended = true;
            else if (line.trimmed().front() == u'>')
                scan.ended = false;
        }
        pos = end + 1;
        scan.from = pos;
    }
    return cuts;
}

QList<MarkdownSections::Section> MarkdownSections::newSections(bool &firstKindChanged)
{
    QList<Section> added;
    if (m_sections.isEmpty())
        return added;
    const Kind firstKind = m_sections.first().kind;
    const QList<Section> kinds = kindCuts();
    firstKindChanged = m_sections.first().kind != firstKind;
    const QList<qsizetype> starts = Markdown::blockStarts(m_text, m_scanFrom);
    if (!starts.isEmpty())
        m_scanFrom = starts.last();
    qsizetype sectionStart = m_sections.last().start;
    Kind kind = m_sections.last().kind;
    qsizetype nextKind = 0;
    for (const qsizetype start : starts) {
        // The cuts of a kind up to here come first.
        for (; nextKind < kinds.size() && kinds.at(nextKind).start <= start; ++nextKind) {
            added.append(kinds.at(nextKind));
            sectionStart = kinds.at(nextKind).start;
            kind = kinds.at(nextKind).kind;
        }
        // Code and quotes stay whole; prose is cut at blocks.
        if (kind != Prose || start == sectionStart)
            continue;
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
        added.append({start, space, Prose});
        sectionStart = start;
    }
    for (; nextKind < kinds.size(); ++nextKind)
        added.append(kinds.at(nextKind));
    return added;
}

void MarkdownSections::cutNewSections()
{
    // A section cut at the first marks of its line learns the space above it
    // once that line is complete.
    if (const qsizetype last = m_sections.size() - 1; last > 0 && !m_sections.at(last).settled) {
        Section &open = m_sections[last];
        open.settled = isSettled(open.start);
        const qreal space = spaceAbove(open.start, m_sections.at(last - 1).kind, open.kind);
        if (space != open.spaceAbove) {
            open.spaceAbove = space;
            Q_EMIT dataChanged(index(int(last)), index(int(last)), {SpaceAboveRole});
        }
    }
    bool firstKindChanged = false;
    const QList<Section> added = newSections(firstKindChanged);
    if (firstKindChanged)
        Q_EMIT dataChanged(index(0), index(0), {KindRole});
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
    case KindRole:
        return m_sections.at(index.row()).kind;
    default:
        return {};
    }
}

QHash<int, QByteArray> MarkdownSections::roleNames() const
{
    return {{TextRole, "text"}, {SpaceAboveRole, "spaceAbove"}, {KindRole, "kind"}};
}
