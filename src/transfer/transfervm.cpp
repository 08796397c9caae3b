#include "transfer/transfervm.h"

#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "transfer/csvimport.h"
#include "transfer/libraryexport.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <QVariantMap>

namespace {

// Markdown files written per turn of the event loop: the sheet stays
// responsive and Cancel is heard between them.
constexpr int BooksPerStep = 25;
// Line numbers listed before the rest are only counted.
constexpr int ListedNumbers = 10;

// The file on this computer that `url` names (a plain path, a file: or, for
// the app's own samples, a qrc: address); empty for anything else.
QString localPath(const QUrl &url)
{
    if (url.isLocalFile())
        return url.toLocalFile();
    if (url.scheme() == QLatin1String("qrc"))
        return QLatin1Char(':') + url.path();
    if (url.scheme().isEmpty())
        return url.path();
    return {};
}

QVariantMap row(const QString &label, const QString &value)
{
    return {{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
}

QString count(int n)
{
    return QLocale().toString(n);
}

QString numberList(const QList<int> &numbers)
{
    QStringList shown;
    for (qsizetype i = 0; i < numbers.size() && i < ListedNumbers; ++i)
        shown.append(QString::number(numbers[i]));
    const QString list = shown.join(QStringLiteral(", "));
    if (numbers.size() <= ListedNumbers)
        return list;
    return TransferVM::tr("%1 and %n more", nullptr, int(numbers.size() - ListedNumbers)).arg(list);
}

} // namespace

TransferVM::TransferVM(QObject *parent)
    : QObject(parent)
{
}

TransferVM::TransferVM(const Services &services, QObject *parent)
    : QObject(parent)
{
    // Named, not virtual: while constructing, this class's own is the one.
    TransferVM::useServices(&services);
}

TransferVM::~TransferVM() = default;

void TransferVM::useServices(const Services *services)
{
    auto *store = services ? services->get<PersistenceController>() : nullptr;
    // A wiring fault of the app, not a state the sheet could show.
    if (!store)
        qFatal("The transfer model was made without the library store.");
    m_context = store->viewContext();
    if (const TransferSupport *support = services->get<TransferSupport>())
        m_support = *support;
}

void TransferVM::setLookupIntervalMs(int ms)
{
    if (m_lookupIntervalMs == ms)
        return;
    m_lookupIntervalMs = ms;
    if (m_planner)
        m_planner->setLookupIntervalMs(ms);
    Q_EMIT lookupIntervalMsChanged();
}

namespace {

QUrl folderOrHome(QStandardPaths::StandardLocation location)
{
    QString folder = QStandardPaths::writableLocation(location);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return QUrl::fromLocalFile(folder);
}

} // namespace

QUrl TransferVM::readFolder()
{
    return folderOrHome(QStandardPaths::DownloadLocation);
}

QUrl TransferVM::exportFolder()
{
    return folderOrHome(QStandardPaths::DocumentsLocation);
}

QString TransferVM::progressText() const
{
    if (!m_total)
        return {};
    return tr("%1 of %2 books").arg(count(m_progress), count(m_total));
}

QString TransferVM::summaryText() const
{
    QStringList lines{m_summaryTitle};
    for (const QVariant &line : m_summaryRows) {
        const QVariantMap map = line.toMap();
        lines.append(map.value(QStringLiteral("label")).toString() + QStringLiteral(": ") +
                     map.value(QStringLiteral("value")).toString());
    }
    if (!m_summaryNote.isEmpty())
        lines.append(m_summaryNote);
    return lines.join(QLatin1Char('\n'));
}

bool TransferVM::begin(Operation operation)
{
    if (m_busy)
        return false;
    ++m_generation;
    m_operation = operation;
    m_busy = true;
    m_cancelled = false;
    m_errorMessage.clear();
    m_summaryTitle.clear();
    m_summaryRows.clear();
    m_summaryNote.clear();
    m_progress = 0;
    m_total = 0;
    Q_EMIT progressChanged();
    Q_EMIT stateChanged();
    return true;
}

bool TransferVM::refuse(const QString &message)
{
    m_busy = false;
    m_operation = None;
    m_errorMessage = message;
    Q_EMIT stateChanged();
    Q_EMIT finished();
    return false;
}

void TransferVM::setProgress(int progress, int total)
{
    if (progress == m_progress && total == m_total)
        return;
    m_progress = progress;
    m_total = total;
    Q_EMIT progressChanged();
}

void TransferVM::endWith(const QString &title, const QVariantList &rows, const QString &note,
                         const QString &error)
{
    ++m_generation;
    m_busy = false;
    m_summaryTitle = title;
    m_summaryRows = rows;
    m_summaryNote = note;
    m_errorMessage = error;
    Q_EMIT stateChanged();
    Q_EMIT finished();
}

void TransferVM::cancel()
{
    if (!m_busy)
        return;
    m_cancelled = true;
    switch (m_operation) {
    case Import:
        if (m_planner)
            m_planner->cancel(); // reports through finished()
        break;
    case Export:
        endExport();
        break;
    case Restore:
        // Not begun yet (it runs in one step): nothing was changed.
        ++m_generation;
        m_busy = false;
        m_operation = None;
        Q_EMIT stateChanged();
        Q_EMIT finished();
        break;
    case None:
        break;
    }
}

void TransferVM::reset()
{
    if (m_busy)
        return;
    m_operation = None;
    m_errorMessage.clear();
    m_summaryTitle.clear();
    m_summaryRows.clear();
    m_summaryNote.clear();
    setProgress(0, 0);
    Q_EMIT stateChanged();
}

// Import

bool TransferVM::importFile(const QUrl &file)
{
    if (!begin(Import))
        return false;
    const QString path = localPath(file);
    if (path.isEmpty())
        return refuse(tr("Only files on this computer can be imported."));
    auto read = CsvImportReader::fromFile(path);
    if (const QString *error = std::get_if<QString>(&read))
        return refuse(*error);
    const CsvImport &import = std::get<CsvImport>(read);

    if (!m_planner) {
        CatalogueLookup lookup = m_support.lookup;
        if (!lookup) {
            lookup = [](const QString &, std::function<void(CatalogueAnswer)> answer) {
                QTimer::singleShot(0, QCoreApplication::instance(), [answer = std::move(answer)] {
                    answer(CatalogueAnswer::failed(QStringLiteral("no catalogue")));
                });
            };
        }
        m_planner = std::make_unique<ImportPlanner>(m_context, std::move(lookup));
        connect(m_planner.get(), &ImportPlanner::progressChanged, this,
                [this] { setProgress(m_planner->progress(), m_planner->total()); });
        connect(m_planner.get(), &ImportPlanner::finished, this, &TransferVM::onImportFinished);
    }
    m_planner->setLookupIntervalMs(m_lookupIntervalMs);
    m_planner->start(import);
    setProgress(0, m_planner->total());
    return true;
}

void TransferVM::onImportFinished(const ImportSummary &summary)
{
    m_importSummary = summary;
    setProgress(m_planner->progress(), m_planner->total());
    QVariantList rows{row(tr("Imported"), count(summary.imported)),
                      row(tr("Found in the catalogue"), count(summary.matched)),
                      row(tr("Skipped as duplicates"), count(summary.duplicates))};
    if (!summary.unreadableLines.isEmpty()) {
        const QString lines = summary.unreadableLines.size() == 1 ? tr("Line %1") : tr("Lines %1");
        rows.append(row(tr("Unreadable rows"), lines.arg(numberList(summary.unreadableLines))));
    }
    QString note;
    if (summary.cancelled)
        note = tr("The books imported before you cancelled stay in your library.");
    const QString error =
        summary.error.isEmpty()
            ? QString()
            : tr("The library couldn’t be saved, so the import stopped: %1").arg(summary.error);
    endWith(summary.cancelled || !error.isEmpty() ? tr("Import Stopped") : tr("Import Finished"), rows, note,
            error);
}

// Export

QString TransferVM::exportBaseName(const QString &folder, const QDate &date)
{
    const QDir dir(folder);
    const QString base = QStringLiteral("Tomely Library ") + date.toString(Qt::ISODate);
    QString name = base;
    for (int n = 2; dir.exists(name) || dir.exists(name + QStringLiteral(".json")); ++n)
        name = base + QLatin1Char(' ') + QString::number(n);
    return name;
}

bool TransferVM::exportTo(const QUrl &folder)
{
    if (!begin(Export))
        return false;
    const QString path = localPath(folder);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isDir())
        return refuse(tr("Choose a folder on this computer to export into."));
    const QString name = exportBaseName(path, QDate::currentDate());
    const QDir dir(path);
    const QString backup = dir.filePath(name + QStringLiteral(".json"));

    QList<TMBook *> books;
    m_exportBooks.clear();
    for (TMBook *book : m_context->books()) {
        books.append(book);
        m_exportBooks.append(book);
    }
    // The backup first, in one step: a folder it could not be written into
    // gets nothing at all.
    if (auto error = LibraryBackup::write(backup, books))
        return refuse(*error);
    m_writer = std::make_unique<MarkdownExport::FolderWriter>(m_support.answerTitles);
    if (auto error = m_writer->open(dir.filePath(name))) {
        m_writer.reset();
        QFile::remove(backup);
        return refuse(*error);
    }
    m_exportParent = path;
    m_exportedFolder = name;
    m_exportedBackup = name + QStringLiteral(".json");
    setProgress(0, int(m_exportBooks.size()));
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == m_generation)
            exportStep();
    });
    return true;
}

void TransferVM::exportStep()
{
    int done = m_progress;
    for (int n = 0; n < BooksPerStep && done < m_exportBooks.size(); ++n, ++done) {
        const TMBook *book = m_exportBooks[done];
        if (!book)
            continue; // removed since the export began
        if (auto error = m_writer->write(book)) {
            setProgress(done, m_total);
            endExport(*error);
            return;
        }
    }
    setProgress(done, m_total);
    if (done >= m_exportBooks.size()) {
        endExport();
        return;
    }
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == m_generation)
            exportStep();
    });
}

void TransferVM::endExport(const QString &error)
{
    const int written = m_writer ? m_writer->written() : 0;
    m_writer.reset();
    m_exportBooks.clear();
    const QVariantList rows{row(tr("Books exported"), count(written)),
                            row(tr("Markdown folder"), m_exportedFolder),
                            row(tr("Backup file"), m_exportedBackup)};
    QString note = tr("Saved in %1").arg(QDir::toNativeSeparators(m_exportParent));
    if (m_cancelled)
        note =
            tr("The backup holds every book; the Markdown folder holds those written before you cancelled.") +
            QLatin1Char(' ') + note + QLatin1Char('.');
    endWith(m_cancelled || !error.isEmpty() ? tr("Export Stopped") : tr("Export Finished"), rows, note,
            error);
}

// Restore

bool TransferVM::restoreFrom(const QUrl &file)
{
    if (!begin(Restore))
        return false;
    const QString path = localPath(file);
    if (path.isEmpty())
        return refuse(tr("Only files on this computer can be restored."));
    // One step on the next turn, so the sheet shows that it is busy.
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation, path] {
        if (generation == m_generation)
            runRestore(path);
    });
    return true;
}

void TransferVM::runRestore(const QString &path)
{
    auto outcome = LibraryRestore::restore(m_context, path);
    if (const QString *error = std::get_if<QString>(&outcome)) {
        refuse(*error);
        return;
    }
    m_restoreSummary = std::get<RestoreSummary>(outcome);
    const RestoreSummary &summary = m_restoreSummary;
    const int books = summary.added + summary.updated + summary.unchanged;
    setProgress(books, books);
    QVariantList rows{row(tr("Added"), count(summary.added)), row(tr("Updated"), count(summary.updated)),
                      row(tr("Unchanged"), count(summary.unchanged))};
    if (!summary.unreadableEntries.isEmpty()) {
        QList<int> positions;
        for (const auto &entry : summary.unreadableEntries)
            positions.append(entry.first);
        const QString entries = positions.size() == 1 ? tr("Entry %1") : tr("Entries %1");
        rows.append(row(tr("Unreadable entries"), entries.arg(numberList(positions))));
    }
    endWith(tr("Restore Finished"), rows, tr("Nothing in your library was deleted."));
}
