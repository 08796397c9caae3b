#include "transfer/libraryexport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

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
        row.values[a] = book->value(attribute);
        row.times[a] = book->changeTime(attribute);
    }
    return row;
}

QJsonObject toJson(const QList<TMBook *> &books, const QDateTime &exportedAt)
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
    return root;
}

std::optional<QString> write(const QString &path, const QList<TMBook *> &books)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QCoreApplication::translate("LibraryTransfer", "The backup couldn’t be written: %1")
            .arg(file.errorString());
    file.write(QJsonDocument(toJson(books, QDateTime::currentDateTimeUtc())).toJson(QJsonDocument::Indented));
    if (!file.commit())
        return QCoreApplication::translate("LibraryTransfer", "The backup couldn’t be written: %1")
            .arg(file.errorString());
    return std::nullopt;
}

std::variant<Contents, QString> parse(const QByteArray &data)
{
    const QString notBackup =
        QCoreApplication::translate("LibraryTransfer", "The file isn’t a Tomely library backup.");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return notBackup;
    const QJsonObject root = document.object();
    if (root.value(QStringLiteral("format")).toString() != formatName())
        return notBackup;
    const QJsonValue version = root.value(QStringLiteral("version"));
    if (!version.isDouble() || version.toDouble() != double(version.toInt()) || version.toInt() < 1)
        return notBackup;
    if (version.toInt() > Version)
        return QCoreApplication::translate(
            "LibraryTransfer",
            "The backup was made by a newer version of Tomely; update the app to restore it.");
    const QJsonValue books = root.value(QStringLiteral("books"));
    if (!books.isArray())
        return notBackup;

    Contents contents;
    contents.exportedAt =
        QDateTime::fromString(root.value(QStringLiteral("exportedAt")).toString(), Qt::ISODateWithMs);
    const QJsonArray entries = books.toArray();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const int position = int(i + 1);
        if (!entries[i].isObject()) {
            contents.unreadableEntries.append({position, QStringLiteral("it is not an object")});
            continue;
        }
        QJsonObject entry = entries[i].toObject();
        if (entry.contains(QStringLiteral("_deleted")) || entry.contains(QStringLiteral("_rev"))) {
            contents.unreadableEntries.append({position, QStringLiteral("it is not a book of a backup")});
            continue;
        }
        // A backup keeps no server revision; the document reader asks for one.
        entry.insert(QStringLiteral("_rev"), QStringLiteral("backup"));
        auto row = SyncDocument::toRow(entry);
        if (const QString *reason = std::get_if<QString>(&row)) {
            contents.unreadableEntries.append({position, *reason});
            continue;
        }
        SyncRow &book = std::get<SyncRow>(row);
        book.revision.clear();
        contents.rows.append(book);
    }
    return contents;
}

std::variant<Contents, QString> read(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return QCoreApplication::translate("LibraryTransfer", "The file “%1” doesn’t exist.")
            .arg(info.fileName());
    if (info.size() > MaxBytes)
        return QCoreApplication::translate("LibraryTransfer",
                                           "The file “%1” is too large to be a Tomely library backup.")
            .arg(info.fileName());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QCoreApplication::translate("LibraryTransfer", "The file “%1” couldn’t be opened: %2")
            .arg(info.fileName(), file.errorString());
    return parse(file.read(MaxBytes + 1));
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
    return ok && year.size() == 4 ? year : QString();
}

} // namespace

QString markdownOf(const TMBook *book, const QHash<TMBook::Attribute, QString> &titles)
{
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
    if (!store.isEmpty())
        line(QStringLiteral("Store"), QStringLiteral("<%1>").arg(store));
    for (int a = TMBook::About; a < TMBook::AttributeCount; ++a) {
        const auto attribute = TMBook::Attribute(a);
        const QString answer = book->text(attribute).value_or(QString()).trimmed();
        if (answer.isEmpty())
            continue;
        const QString heading = titles.value(attribute, TMBook::attributeName(attribute));
        text += QStringLiteral("\n## ") + heading.simplified() + QStringLiteral("\n\n") + answer +
                QLatin1Char('\n');
    }
    return text;
}

QString fileNameFor(const QString &title, QSet<QString> &taken)
{
    QString base;
    for (const QChar c : title.simplified()) {
        // Folder separators, characters some file systems refuse, control
        // characters: none of them may reach the name.
        if (c.isLetterOrNumber() || c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('_') ||
            c == QLatin1Char(',') || c == QLatin1Char('\'') || c == QLatin1Char('.') ||
            c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char('&') || c == QLatin1Char('!'))
            base += c;
        else if (!c.isSpace() && !base.endsWith(QLatin1Char(' ')))
            base += QLatin1Char(' ');
    }
    base = base.simplified();
    while (base.startsWith(QLatin1Char('.'))) // not hidden, never "." or ".."
        base = base.mid(1).trimmed();
    while (base.endsWith(QLatin1Char('.')))
        base.chop(1);
    if (base.size() > 100)
        base = base.left(100).trimmed();
    if (base.isEmpty())
        base = QStringLiteral("Untitled");
    QString name = base + QStringLiteral(".md");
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
    if (!m_dir.mkpath(QStringLiteral(".")))
        return QCoreApplication::translate("LibraryTransfer", "The folder “%1” couldn’t be created.")
            .arg(folder);
    for (const QString &existing : m_dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System))
        m_taken.insert(existing.toCaseFolded());
    return std::nullopt;
}

std::optional<QString> FolderWriter::write(const TMBook *book)
{
    const QString name = fileNameFor(book->title().value_or(QString()), m_taken);
    QSaveFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return QCoreApplication::translate("LibraryTransfer", "“%1” couldn’t be written: %2")
            .arg(name, file.errorString());
    file.write(markdownOf(book, m_titles).toUtf8());
    if (!file.commit())
        return QCoreApplication::translate("LibraryTransfer", "“%1” couldn’t be written: %2")
            .arg(name, file.errorString());
    ++m_written;
    return std::nullopt;
}

std::variant<int, QString> write(const QString &folder, const QList<TMBook *> &books,
                                 const QHash<TMBook::Attribute, QString> &titles)
{
    FolderWriter writer(titles);
    if (auto error = writer.open(folder))
        return *error;
    for (const TMBook *book : books) {
        if (auto error = writer.write(book))
            return *error;
    }
    return writer.written();
}

} // namespace MarkdownExport
