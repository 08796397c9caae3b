/*
 * Runs an import, export or restore for the sheet, one at a time, and holds the texts, progress
 * and result it shows. A run passes through begin(), which marks the model busy and clears the
 * last result, and ends in endWith(), refuse() or cancel(), which lead to finished(). Long work is
 * split over turns of the event loop or left to a reading job and a planner that report by signal.
 * Queued steps carry the value m_generation had when they were queued and do nothing if it has
 * changed since, which is how a cancelled run stays stopped.
 */
#include "transfer/transfervm.h"

#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "transfer/csvimport.h"
#include "transfer/libraryexport.h"
#include "transfer/transferfiles.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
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

// The two keys are the ones summaryText() reads back.
QVariantMap row(const QString &label, const QString &value)
{
    return {{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
}

// Grouped as the locale does it, such as 1,234 in English; numberList() writes its positions
// without grouping.
QString count(int n)
{
    return QLocale().toString(n);
}

// Twelve numbers give the first ten and “and 2 more”. tr() fills in %n, and arg() then puts the
// list in place of %1.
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

// Leaves m_uses to a later useServices(), which must come before a run, since start() sets the
// context that runs work on.
TransferVM::TransferVM(QObject *parent)
    : QObject(parent)
{
}

TransferVM::TransferVM(const Services &services, QObject *parent)
    : QObject(parent)
    , m_uses(&services)
{
    start();
}

TransferVM::~TransferVM() = default;

// The support is copied when it is registered; otherwise it stays empty, and onFileRead() then
// supplies a lookup of its own.
TransferVM::Uses::Uses(const Services *services)
    : store(Services::lookup<PersistenceController>(services))
{
    if (const TransferSupport *given = Services::lookup<TransferSupport>(services))
        support = *given;
}

void TransferVM::useServices(const Services *services)
{
    m_uses = Uses(services);
    start();
}

// Both ways of receiving services end here. qFatal() ends the program, so the store is not null
// when its context is taken.
void TransferVM::start()
{
    // A wiring fault of the app, not a state the sheet could show.
    if (!m_uses.store)
        qFatal("The transfer model was made without the library store.");
    m_context = m_uses.store->viewContext();
}

// The value is kept even without a planner; onFileRead() hands it over before each start.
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

// A location that is unnamed or does not exist as a folder gives the home folder, so the file
// dialog opens somewhere real.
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

// Ignored during a run, because cancel() and the texts go by m_mode and must match the work under
// way.
void TransferVM::setMode(Mode mode)
{
    if (m_mode == mode || m_busy)
        return;
    m_mode = mode;
    Q_EMIT modeChanged();
}

// Import leaves the switch for the shared return at the end, here and in the texts below, so a
// value outside the enum still gets a text. Without a default label, compilers can warn when a new
// mode is not handled.
QString TransferVM::title() const
{
    switch (m_mode) {
    case Export:
        return tr("Export Library");
    case Restore:
        return tr("Restore from Backup");
    case Import:
        break;
    }
    return tr("Import from Another App");
}

QString TransferVM::introText() const
{
    switch (m_mode) {
    case Export:
        return tr(
            "Writes one Markdown file per book, with its stored answers, into a new folder, and next to "
            "it a backup file that Tomely can restore.");
    case Restore:
        return tr(
            "Merges a Tomely backup into your library. For each book the newer of every detail is kept; "
            "nothing in your library is deleted.");
    case Import:
        break;
    }
    return tr("Adds the books of a CSV export from Goodreads or StoryGraph. Each book is looked up in the "
              "catalogue; books already in your library are skipped.");
}

QString TransferVM::workingText() const
{
    switch (m_mode) {
    case Export:
        return tr("Exporting…");
    case Restore:
        return tr("Restoring…");
    case Import:
        break;
    }
    return tr("Importing…");
}

QString TransferVM::chooseText() const
{
    switch (m_mode) {
    case Export:
        return tr("Choose Folder…");
    case Restore:
        return tr("Choose Backup…");
    case Import:
        break;
    }
    return tr("Choose File…");
}

QString TransferVM::dialogTitle() const
{
    switch (m_mode) {
    case Export:
        return tr("Choose Where to Export");
    case Restore:
        return tr("Choose a Tomely Backup");
    case Import:
        break;
    }
    return tr("Choose a CSV Export");
}

// Empty for an export, which asks for a folder.
QStringList TransferVM::nameFilters() const
{
    if (m_mode == Restore)
        return {tr("Tomely backups (*.json)"), tr("All files (*)")};
    if (m_mode == Import)
        return {tr("CSV files (*.csv)"), tr("All files (*)")};
    return {};
}

// True means that the work has begun and its outcome comes with finished(). False means either
// that another run is busy, with no signal, or that the choice was refused, in which case
// finished() was emitted before this returns.
bool TransferVM::run(const QUrl &url)
{
    switch (m_mode) {
    case Export:
        return exportTo(url);
    case Restore:
        return restoreFrom(url);
    case Import:
        break;
    }
    return importFile(url);
}

// Reading comes first and is measured in bytes: 50 of 200 give 25 %. A total of 0 or less gives no
// percentage, which also avoids dividing by zero. Afterwards books are counted, and without a
// total the text is empty.
QString TransferVM::progressText() const
{
    if (m_reading && m_reading->isRunning()) {
        const qint64 total = m_reading->bytesTotal();
        if (total <= 0)
            return tr("Reading the file…");
        return tr("Reading the file… %1 %").arg(int(m_reading->bytesRead() * 100 / total));
    }
    if (!m_total)
        return {};
    return tr("%1 of %2 books").arg(count(m_progress), count(m_total));
}

// One line for the title, one “label: value” line per row, then the note if there is one. The
// error message is not part of it.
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

// Returns false and changes nothing while a run is busy. The new generation makes steps left over
// from an earlier run do nothing. The old result and progress are cleared before progressChanged()
// and stateChanged(), so their listeners see the new run from its start.
bool TransferVM::begin(Mode mode)
{
    if (m_busy)
        return false;
    ++m_generation;
    // exportTo() and its siblings can be called without setMode(), so the mode is brought into
    // line here.
    if (m_mode != mode) {
        m_mode = mode;
        Q_EMIT modeChanged();
    }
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

// Ends a run with an error alone, as begin() has already cleared the summary. It returns false so
// that callers can end with “return refuse(…)”. The model is no longer busy when the signals go
// out, so a listener may begin the next run.
bool TransferVM::refuse(const QString &message)
{
    m_busy = false;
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

// Ends a run that has a summary, with or without an error. The generation is raised so that a step
// still queued, as after a cancelled export, finds itself out of date. The fields are set before
// the signals, which listeners answer by reading them.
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
    // Set before endExport() is called below, which reads it to choose the title and the note.
    m_cancelled = true;
    switch (m_mode) {
    case Import:
        // An import has two stages. During reading it can end here at once; later the planner
        // winds down by itself, and the model stays busy until onImportFinished().
        if (m_reading && m_reading->isRunning()) {
            // Nothing was added yet.
            m_reading->cancel();
            ++m_generation;
            m_busy = false;
            Q_EMIT progressChanged();
            Q_EMIT stateChanged();
            Q_EMIT finished();
        } else if (m_planner) {
            m_planner->cancel(); // reports through finished()
        }
        break;
    case Export:
        // Books are written between turns of the event loop, so no file is half done here and the
        // summary can be made at once.
        endExport();
        break;
    // The raised generation turns the call queued by restoreFrom() into one that does nothing.
    case Restore:
        // Not begun yet (it runs in one step): nothing was changed.
        ++m_generation;
        m_busy = false;
        Q_EMIT stateChanged();
        Q_EMIT finished();
        break;
    }
}

// Clears the last result but keeps the mode; during a run it does nothing.
void TransferVM::reset()
{
    if (m_busy)
        return;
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
    // The header at once: a file that is no export is refused here.
    auto opened = CsvImportReader::open(QFile::encodeName(path));
    if (const QString *error = std::get_if<QString>(&opened))
        return refuse(*error);
    // The job is made once and used again, so its signals are connected a single time and one
    // reading is not reported twice.
    if (!m_reading) {
        m_reading = std::make_unique<CsvImportJob>();
        connect(m_reading.get(), &CsvImportJob::progressChanged, this, &TransferVM::progressChanged);
        connect(m_reading.get(), &CsvImportJob::finished, this, &TransferVM::onFileRead);
    }
    // The reader moves into the job, which owns it from here on.
    m_reading->start(std::get<std::unique_ptr<CsvExportReader>>(std::move(opened)));
    Q_EMIT progressChanged();
    return true;
}

// Second stage of an import: takes the rows the job has read and starts the planner on them. A
// reading error ends the run before a book is added.
void TransferVM::onFileRead()
{
    auto read = m_reading->takeResult();
    if (const QString *error = std::get_if<QString>(&read)) {
        refuse(*error);
        return;
    }
    // The planner too is made once, with its connections, and serves later imports.
    if (!m_planner) {
        CatalogueLookup lookup = m_uses.support.lookup;
        if (!lookup) {
            // Stands in when no lookup was given: it answers that the search failed, so rows keep
            // their own data. The zero timer delivers the answer on a later turn, not inside the
            // call that asked.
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
    m_planner->start(std::get<CsvImport>(std::move(read)));
    // The total is known only after start().
    setProgress(0, m_planner->total());
    Q_EMIT progressChanged(); // the reading's text is gone
}

// Reached at the end of the rows, after a cancel and after a failed save. The counts are shown in
// each case; a cancel or an error changes the title to “Import Stopped”.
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
    // The folder and the backup share one name, so both must be free. If either is taken, “ 2” is
    // added to the base name, then “ 3”, until neither exists.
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

    // `books` serves the backup within this call. m_exportBooks lasts over the following steps,
    // during which a book may be removed, so exportStep() checks each entry for null.
    QList<TMBook *> books;
    m_exportBooks.clear();
    for (TMBook *book : m_context->books()) {
        books.append(book);
        m_exportBooks.append(book);
    }
    // The backup first, in one step: a folder it could not be written into
    // gets nothing at all.
    if (auto error = LibraryBackup::write(backup, books, LibraryBackup::turnsOf(m_context->store(), books)))
        return refuse(*error);
    m_writer =
        std::make_unique<MarkdownExport::FolderWriter>(m_uses.support.answerTitles, m_context->store());
    // Without the Markdown folder the export has failed, so the backup just written is removed and
    // nothing of it stays behind.
    if (auto error = m_writer->open(dir.filePath(name))) {
        m_writer.reset();
        QFile::remove(backup);
        return refuse(*error);
    }
    m_exportFailures.clear();
    m_exportParent = path;
    m_exportedFolder = name;
    m_exportedBackup = name + QStringLiteral(".json");
    setProgress(0, int(m_exportBooks.size()));
    // Copied into the timer's function: a cancel before it fires raises m_generation, and the step
    // is dropped.
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == m_generation)
            exportStep();
    });
    return true;
}

// Writes up to BooksPerStep books and queues itself for the rest. m_progress doubles as the
// position in m_exportBooks, so 60 books take three steps that end at 25, 50 and 60. A removed
// book moves the position on but is not counted as written.
void TransferVM::exportStep()
{
    int done = m_progress;
    for (int n = 0; n < BooksPerStep && done < m_exportBooks.size(); ++n, ++done) {
        const TMBook *book = m_exportBooks[done];
        if (!book)
            continue; // removed since the export began
        // A file that can't be written is reported at the end; the others
        // are still written.
        if (auto error = m_writer->write(book))
            m_exportFailures.append(*error);
    }
    setProgress(done, m_total);
    // Also true at the first step of an empty library, which then ends with a count of 0.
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
    // Read before the writer is dropped, as the count lives in it.
    const int written = m_writer ? m_writer->written() : 0;
    m_writer.reset();
    m_exportBooks.clear();
    QVariantList rows{row(tr("Books exported"), count(written)), row(tr("Markdown folder"), m_exportedFolder),
                      row(tr("Backup file"), m_exportedBackup)};
    // An error passed in goes before the failures of single files. Of those the first is quoted
    // and the rest counted: three give the first text with “(and 2 more)”. They leave the title at
    // “Export Finished”, because the other files were written.
    QString failed = error;
    if (!m_exportFailures.isEmpty()) {
        rows.append(row(tr("Files not written"), count(int(m_exportFailures.size()))));
        if (failed.isEmpty())
            failed = m_exportFailures.size() == 1
                         ? m_exportFailures.first()
                         : tr("%1 (and %n more)", nullptr, int(m_exportFailures.size() - 1))
                               .arg(m_exportFailures.first());
    }
    // The folder and backup rows show bare names, so the note says where they are.
    QString note = tr("Saved in %1").arg(QDir::toNativeSeparators(m_exportParent));
    if (m_cancelled)
        note =
            tr("The backup holds every book; the Markdown folder holds those written before you cancelled.") +
            QLatin1Char(' ') + note + QLatin1Char('.');
    endWith(m_cancelled || !error.isEmpty() ? tr("Export Stopped") : tr("Export Finished"), rows, note,
            failed);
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
    // The path is copied into the function, which runs after this method has returned.
    QTimer::singleShot(0, this, [this, generation, path] {
        if (generation == m_generation)
            runRestore(path);
    });
    return true;
}

// Does the whole restore in one call, so the event loop does not turn until the store is done. An
// error may follow batches that were already written; those stay in the library.
void TransferVM::runRestore(const QString &path)
{
    auto outcome = LibraryRestore::restore(m_context, path);
    if (const QString *error = std::get_if<QString>(&outcome)) {
        refuse(*error);
        return;
    }
    m_restoreSummary = std::get<RestoreSummary>(outcome);
    const RestoreSummary &summary = m_restoreSummary;
    // The number of books is not known beforehand, so progress jumps to the end: 3 added, 2
    // updated and 5 unchanged show as 10 of 10. Unreadable entries are not included.
    const int books = summary.added + summary.updated + summary.unchanged;
    setProgress(books, books);
    QVariantList rows{row(tr("Added"), count(summary.added)), row(tr("Updated"), count(summary.updated)),
                      row(tr("Unchanged"), count(summary.unchanged))};
    if (!summary.unreadableEntries.isEmpty()) {
        // The summary's reasons are left out; the row lists positions in the backup, counted from
        // 1.
        QList<int> positions;
        for (const auto &entry : summary.unreadableEntries)
            positions.append(entry.first);
        const QString entries = positions.size() == 1 ? tr("Entry %1") : tr("Entries %1");
        rows.append(row(tr("Unreadable entries"), entries.arg(numberList(positions))));
    }
    endWith(tr("Restore Finished"), rows, tr("Nothing in your library was deleted."));
}
