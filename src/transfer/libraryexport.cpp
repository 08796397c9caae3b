/*
 * Writes the library out in two forms: a JSON backup that holds all books and conversation turns
 * in one document, and a folder with one Markdown file per book. For the backup, toJson() builds
 * the document from rows in the sync format, writeTo() serializes it and write() puts it into a
 * file. For Markdown, a FolderWriter is opened once on a folder and then called for each book; it
 * picks a free name with fileNameFor() and renders the text with markdownOf(). The set of taken
 * names is the state that keeps one file from replacing another, so open() has to come before the
 * first write().
 */
#include "transfer/libraryexport.h"

#include "store/sqlitestore.h"
#include "transfer/transferfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTextBoundaryFinder>

namespace LibraryBackup {

namespace {

QString formatName()
{
    return QString::fromLatin1(FormatName);
}

} // namespace

SyncRow rowOf(const TMBook *book)
{
    SyncRow row;
    row.id = book->id();
    for (int a = 0; a < TMBook::AttributeCount; ++a) {
        const auto attribute = TMBook::Attribute(a);
        // The time of change goes with each single value rather than with the whole book.
        row.values[a] = book->value(attribute);
        row.times[a] = book->changeTime(attribute);
    }
    return row;
}

QList<Turn> turnsOf(SqliteStore *store, const QList<TMBook *> &books)
{
    QList<Turn> turns;
    if (!store)
        return turns;
    for (const TMBook *book : books) {
        // Books without an id are left out here as they are in toJson(), so the backup gets no
        // turns fetched for a book it does not contain.
        if (!book->id().isNull())
            static_cast<void>(store->conversations().allTurns(book->id(), turns));
    }
    return turns;
}

QJsonObject toJson(const QList<TMBook *> &books, const QDateTime &exportedAt, const QList<Turn> &turns)
{
    QJsonArray entries;
    for (const TMBook *book : books) {
        if (book->id().isNull())
            continue; // a book without an id cannot be merged back
        // The sync document without its server bookkeeping.
        SyncRow row = rowOf(book);
        row.revision.clear();
        row.deleted = false;
        entries.append(SyncDocument::fromRow(row));
    }
    QJsonObject root;
    root.insert(QStringLiteral("format"), formatName());
    root.insert(QStringLiteral("version"), Version);
    root.insert(QStringLiteral("exportedAt"), exportedAt.toUTC().toString(Qt::ISODateWithMs));
    root.insert(QStringLiteral("books"), entries);
    // The "turns" key is present only when there is something in it; a reader has to accept a
    // document without it.
    if (!turns.isEmpty()) {
        QJsonArray turnEntries;
        for (const Turn &turn : turns)
            turnEntries.append(TurnDocument::fromTurn(SyncTurn{turn, QString(), false, 0}));
        root.insert(QStringLiteral("turns"), turnEntries);
    }
    return root;
}

bool writeTo(QIODevice &device, const QList<TMBook *> &books, const QList<Turn> &turns)
{
    const QByteArray json =
        QJsonDocument(toJson(books, QDateTime::currentDateTimeUtc(), turns)).toJson(QJsonDocument::Indented);
    // write() on a device returns the number of bytes taken, or -1 on error, so a partial write
    // counts as a failure too.
    return device.write(json) == json.size();
}

// Returns nothing on success and a translated message for the user on failure.
std::optional<QString> write(const QByteArray &path, const QList<TMBook *> &books, const QList<Turn> &turns)
{
    if (auto error = TransferFiles::writeFile(
            path, [&books, &turns](QIODevice &file) { return writeTo(file, books, turns); }))
        return QCoreApplication::translate("LibraryTransfer", "The backup couldn’t be written: %1")
            .arg(*error);
    return std::nullopt;
}

} // namespace LibraryBackup

namespace MarkdownExport {

namespace {

QString yearOf(const TMBook *book)
{
    const QString date = book->releaseDate().value_or(QString());
    const QString year = date.left(4);
    bool ok = false;
    year.toInt(&ok);
    // Both checks are needed: "1965-08-01" gives "1965", while a date of just "196" is a number
    // but too short and gives no year.
    return ok && year.size() == 4 ? year : QString();
}

} // namespace

// Builds the page from the top down: title, a short list of facts, one "##" section for each
// answered attribute, then the conversations. Empty values leave no trace, neither a list entry
// nor a heading.
QString markdownOf(const TMBook *book, const QHash<TMBook::Attribute, QString> &titles,
                   const QList<Turn> &turns)
{
    // simplified() also removes line breaks, which would otherwise end the heading in the middle
    // of the title.
    const QString title = book->title().value_or(QString()).simplified();
    QString text = QStringLiteral("# ") + (title.isEmpty() ? QStringLiteral("Untitled") : title) +
                   QStringLiteral("\n\n");
    const auto line = [&text](const QString &label, const QString &value) {
        if (!value.isEmpty())
            text += QStringLiteral("- %1: %2\n").arg(label, value.simplified());
    };
    line(QStringLiteral("Author"), book->author().value_or(QString()));
    line(QStringLiteral("Year"), yearOf(book));
    const QString store = book->storeURL().value_or(QString()).simplified();
    // The check comes before the brackets are added, because "<>" is not empty and line() would
    // print it. The angle brackets make the address a link in Markdown.
    if (!store.isEmpty())
        line(QStringLiteral("Store"), QStringLiteral("<%1>").arg(store));
    // The loop relies on the order of the enum: the attributes from About onwards become sections,
    // in that order.
    for (int a = TMBook::About; a < TMBook::AttributeCount; ++a) {
        const auto attribute = TMBook::Attribute(a);
        const QString answer = book->text(attribute).value_or(QString()).trimmed();
        if (answer.isEmpty())
            continue;
        // An attribute missing from the titles falls back to its internal name, so its answer is
        // still exported.
        const QString heading = titles.value(attribute, TMBook::attributeName(attribute));
        text += QStringLiteral("\n## ") + heading.simplified() + QStringLiteral("\n\n") +
                headingsFrom(answer, 3) + QLatin1Char('\n');
    }
    // Then the threads: each question quoted, each answer below it.
    QString thread;
    for (const Turn &turn : turns) {
        if (turn.bookId != book->id())
            continue;
        // A heading is written whenever the thread differs from that of the book's previous turn,
        // so the turns of a thread have to arrive next to each other to share one heading.
        if (turn.thread != thread) {
            thread = turn.thread;
            const auto attribute = TMBook::attributeNamed(thread);
            const QString name = thread == QLatin1String(Turn::AskThread)
                                     ? QCoreApplication::translate("BookTool", "Ask AI")
                                     : (attribute ? titles.value(*attribute, thread) : thread);
            text +=
                QStringLiteral("\n## ") +
                QCoreApplication::translate("LibraryTransfer", "Conversation: %1").arg(name.simplified()) +
                QStringLiteral("\n");
        }
        if (turn.role == Turn::Role::User) {
            // Each line of the question needs its own mark to stay inside the quote: "a" and "b"
            // on two lines become "> a" and "> b".
            text += QStringLiteral("\n> ") +
                    turn.text.trimmed().replace(QLatin1Char('\n'), QStringLiteral("\n> ")) +
                    QLatin1Char('\n');
        } else {
            text += QLatin1Char('\n') + headingsFrom(turn.text.trimmed(), 3) + QLatin1Char('\n');
        }
    }
    return text;
}

namespace {

// The level of an ATX heading line ("## Text"), 0 for any other line.
int headingLevel(QStringView line)
{
    qsizetype i = 0;
    // Up to three leading spaces are allowed; with a fourth, the next character is a space and not
    // "#", so the level stays 0.
    while (i < line.size() && i < 3 && line[i] == QLatin1Char(' '))
        ++i;
    int level = 0;
    // Counting goes on to 7 so that a line with more than six marks is told apart from a level 6
    // heading and rejected.
    while (i < line.size() && line[i] == QLatin1Char('#') && level < 7) {
        ++level;
        ++i;
    }
    if (level == 0 || level > 6)
        return 0;
    // "#tag" is no heading, because a space, a tab or the end of the line must follow the marks.
    return i == line.size() || line[i] == QLatin1Char(' ') || line[i] == QLatin1Char('\t') ? level : 0;
}

// A line that opens or closes a fenced code block, whose lines are no
// headings.
bool isFence(QStringView line)
{
    const QStringView text = line.trimmed();
    return text.startsWith(QLatin1String("```")) || text.startsWith(QLatin1String("~~~"));
}

} // namespace

// Moves all headings down by the same amount so that the highest one lands on the given level and
// the nesting is kept. With level 3, "# A" and "## B" become "### A" and "#### B". Text whose
// headings are already deep enough is returned unchanged.
QString headingsFrom(const QString &markdown, int level)
{
    const QStringList lines = markdown.split(QLatin1Char('\n'));
    // One more than the deepest level stands for "no heading found", which makes the early return
    // below cover that case.
    int highest = 7;
    bool fenced = false;
    for (const QString &line : lines) {
        if (isFence(line))
            fenced = !fenced;
        else if (!fenced && headingLevel(line))
            highest = qMin(highest, headingLevel(line));
    }
    if (highest >= level)
        return markdown;
    const int shift = level - highest;
    QStringList out;
    out.reserve(lines.size());
    // The second pass has to track the fences from the start again, so that it changes just the
    // headings the first pass measured.
    fenced = false;
    for (const QString &line : lines) {
        if (isFence(line)) {
            fenced = !fenced;
        } else if (const int own = fenced ? 0 : headingLevel(line)) {
            const qsizetype at = line.indexOf(QLatin1Char('#'));
            // Only the marks are replaced; the indentation before them and the text after them
            // stay. Markdown has six levels, so deeper results stop at six.
            out.append(line.left(at) + QString(qMin(own + shift, 6), QLatin1Char('#')) + line.mid(at + own));
            continue;
        }
        out.append(line);
    }
    return out.join(QLatin1Char('\n'));
}

// Turns a title into a file name that is not in the taken set, then adds it there. "AC/DC: Live"
// becomes "AC DC Live.md", since each refused character gives way to a space.
QString fileNameFor(const QString &title, QSet<QString> &taken)
{
    QString base;
    const QString simple = title.simplified();
    for (qsizetype at = 0; at < simple.size(); ++at) {
        // By code point: letters beyond 16 bits and accents stay whole.
        const bool pair =
            simple[at].isHighSurrogate() && at + 1 < simple.size() && simple[at + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(simple[at], simple[at + 1]) : simple[at].unicode();
        const QChar::Category category = QChar::category(c);
        // Folder separators, characters some file systems refuse, control
        // characters: none of them may reach the name.
        if (QChar::isLetterOrNumber(c) || category == QChar::Mark_NonSpacing ||
            category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing || c == U' ' ||
            c == U'-' || c == U'_' || c == U',' || c == U'\'' || c == U'.' || c == U'(' || c == U')' ||
            c == U'&' || c == U'!')
            base += QStringView(simple).sliced(at, pair ? 2 : 1);
        else if (!QChar::isSpace(c) && !base.endsWith(QLatin1Char(' ')))
            base += QLatin1Char(' ');
        // The second half of a surrogate pair was handled together with the first and must not be
        // looked at again.
        if (pair)
            ++at;
    }
    // A replaced character next to a real space leaves two spaces in a row, and a refused one at
    // the start leaves a leading space; both go here.
    base = base.simplified();
    while (base.startsWith(QLatin1Char('.'))) // not hidden, never "." or ".."
        base = base.mid(1).trimmed();
    while (base.endsWith(QLatin1Char('.')))
        base.chop(1);
    // Two limits apply, as the length in UTF-16 units says little about the bytes: 60 Chinese
    // characters of three bytes each take 180 bytes in UTF-8.
    if (base.size() > 100 || base.toUtf8().size() > MaxNameBytes) {
        // Cut between characters (a letter with its accents, an emoji with
        // its modifiers), within both limits.
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, base);
        qsizetype end = 0;
        qsizetype bytes = 0;
        // The end moves forward only after a whole character has fitted. toNextBoundary() gives -1
        // past the last one, which ends the loop, and if even the first does not fit, the name
        // becomes empty and is replaced below.
        for (qsizetype next = characters.toNextBoundary(); next > 0 && next <= 100;
             next = characters.toNextBoundary()) {
            bytes += QStringView(base).sliced(end, next - end).toUtf8().size();
            if (bytes > MaxNameBytes)
                break;
            end = next;
        }
        base = base.left(end).trimmed();
    }
    if (base.isEmpty())
        base = QStringLiteral("Untitled");
    QString name = base + QStringLiteral(".md");
    // Names are compared without case, because "Emma.md" and "emma.md" are one file on some file
    // systems; the second book gets "emma 2.md". The base cannot contain "%", which was replaced
    // above, so the second arg() fills only its own place.
    for (int n = 2; taken.contains(name.toCaseFolded()); ++n)
        name = QStringLiteral("%1 %2.md").arg(base).arg(n);
    taken.insert(name.toCaseFolded());
    return name;
}

std::optional<QString> FolderWriter::open(const QString &folder)
{
    m_dir = QDir(folder);
    m_taken.clear();
    m_written = 0;
    // Creates the folder along with missing parents and also succeeds when it is already there.
    if (!m_dir.mkpath(QStringLiteral(".")))
        return QCoreApplication::translate("LibraryTransfer", "The folder “%1” couldn’t be created.")
            .arg(folder);
    // What the folder already holds counts as taken, hidden entries and subfolders included, so an
    // export into a used folder adds files beside the old ones.
    for (const QString &existing : m_dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System))
        m_taken.insert(existing.toCaseFolded());
    return std::nullopt;
}

std::optional<QString> FolderWriter::write(const TMBook *book)
{
    // The name is reserved before the file is opened, so it stays taken even if writing fails.
    const QString name = fileNameFor(book->title().value_or(QString()), m_taken);
    QSaveFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return QCoreApplication::translate("LibraryTransfer", "“%1” couldn’t be written: %2")
            .arg(name, file.errorString());
    QList<Turn> turns;
    if (m_store && !book->id().isNull())
        static_cast<void>(m_store->conversations().allTurns(book->id(), turns));
    // The result of write() needs no check here: QSaveFile remembers a write error and commit()
    // then fails, leaving no partial file under the final name.
    file.write(markdownOf(book, m_titles, turns).toUtf8());
    if (!file.commit())
        return QCoreApplication::translate("LibraryTransfer", "“%1” couldn’t be written: %2")
            .arg(name, file.errorString());
    ++m_written;
    return std::nullopt;
}

std::variant<Written, QString> write(const QString &folder, const QList<TMBook *> &books,
                                     const QHash<TMBook::Attribute, QString> &titles, SqliteStore *store)
{
    FolderWriter writer(titles, store);
    if (auto error = writer.open(folder))
        return *error;
    Written written;
    for (const TMBook *book : books) {
        // One failed book does not stop the export; its message is collected and the rest are
        // still written. Only a folder that cannot be opened makes the whole call return an error.
        if (auto error = writer.write(book))
            written.failures.append(*error);
    }
    written.files = writer.written();
    return written;
}

} // namespace MarkdownExport
