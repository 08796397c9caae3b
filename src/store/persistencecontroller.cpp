#include "store/persistencecontroller.h"

#include "app/appfolders.h"
#include "app/log.h"
#include "store/objectcontext.h"
#include "store/sqlitestore.h"
#include "store/syncledger.h"
#include "store/syncrecord.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <system_error>

PersistentContainer::PersistentContainer(QString name, const QString &storePath)
    : m_name(std::move(name))
    , m_storePath(storePath)
    , m_store(std::make_unique<SqliteStore>(storePath))
    , m_viewContext(std::make_unique<ObjectContext>(m_store.get()))
{
}

PersistentContainer::~PersistentContainer()
{
    if (m_reading.valid())
        m_reading.wait(); // the worker still reads through the store
    // The context's books go before the store they came from.
    m_viewContext.reset();
}

ObjectContext *PersistentContainer::viewContext() const
{
    // The first call may block while the file is opened and read.
    finishLoading();
    return m_viewContext.get();
}

SqliteStore *PersistentContainer::store() const
{
    finishLoading();
    return m_store.get();
}

void PersistentContainer::loadPersistentStores(std::function<void(const StoreResult &)> completion)
{
    // Completes an earlier load that is still pending, so its completion isn't overwritten by the
    // new one.
    finishLoading();
    // Opening checks the whole file first, so it happens with the reading:
    // on the worker when asked to read in the background.
    m_completion = std::move(completion);
    m_unread = true;
}

void PersistentContainer::readInBackground()
{
    if (!m_unread || m_reading.valid())
        return;
    try {
        m_reading = std::async(std::launch::async, [store = m_store.get()] { return read(store); });
    } catch (const std::system_error &) {
        // No thread to be had: the records are read when first asked for.
    }
}

std::variant<QString, StoreError> PersistentContainer::startNewStore()
{
    // Waits for a running worker, so isOpen() below gives the final answer and nothing is still
    // reading the file being moved.
    finishLoading();
    if (m_store->isOpen())
        return StoreError{QStringLiteral("The library is open; there is nothing to replace."), QString()};
    const QFileInfo info(m_storePath);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    QString aside;
    for (int n = 1;; ++n) {
        aside = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() +
                (n == 1 ? QStringLiteral(" (set aside %1)").arg(stamp)
                        : QStringLiteral(" (set aside %1, %2)").arg(stamp).arg(n)) +
                QLatin1Char('.') + info.suffix();
        // For "Tomely.sqlite" and a stamp S, the first try is "Tomely (set aside S).sqlite" and
        // the second "Tomely (set aside S, 2).sqlite". A leftover log alone also rules a name out,
        // as it would otherwise be paired with the wrong file.
        if (!QFileInfo::exists(aside) && !QFileInfo::exists(aside + QStringLiteral("-wal")))
            break;
    }
    // The log and its index belong to the file: they move with it, the log
    // first, so that nothing is ever left with half of it.
    for (const char *suffix : {"-wal", "-shm", ""}) {
        const QString from = m_storePath + QLatin1String(suffix);
        // exists() follows links and says no for one whose target is gone, so the link itself is
        // checked as well and moved too.
        if (!QFileInfo::exists(from) && !QFileInfo(from).isSymLink())
            continue;
        if (!QFile::rename(from, aside + QLatin1String(suffix))) {
            return StoreError{
                QStringLiteral("The file “%1” couldn’t be moved aside.").arg(QFileInfo(from).fileName()),
                QStringLiteral("{NSFilePath = \"%1\"}").arg(from), StoreError::Kind::Unreadable};
        }
    }
    // The context keeps its pointer to this same store object, so its saves work again once this
    // succeeds.
    if (StoreResult opened = m_store->open())
        return *opened;
    return aside;
}

PersistentContainer::Loaded PersistentContainer::read(SqliteStore *store)
{
    Loaded loaded;
    loaded.result = store->open();
    // Where the records stand before they are read: a write that comes in
    // between is taken in again by the first look, never missed.
    if (!loaded.result) {
        loaded.dataVersion = store->dataVersion().value_or(0);
        loaded.lastChange = store->lastChange().value_or(0);
        loaded.result = store->readBooks(loaded.rows);
    }
    return loaded;
}

bool PersistentContainer::takeOutsideChanges()
{
    finishLoading();
    // Read in this order: when no other connection has committed by the
    // time the version is read, everything up to `reached` is the app's own
    // (a later commit of another gets a later point), and the next look need
    // not read it again.
    const std::optional<qint64> reached = m_store->lastChange();
    const std::optional<qint64> version = m_store->dataVersion();
    if (!version)
        return false;
    if (*version == m_dataVersion) {
        m_lastChange = std::max(m_lastChange, reached.value_or(0));
        return false;
    }
    std::vector<StoredChange> changes;
    qint64 last = m_lastChange;
    if (StoreResult error = m_store->changesSince(m_lastChange, changes, last)) {
        qCWarning(lcStore, "%s", qUtf8Printable(error->description)); // tried again next time
        return false;
    }
    // The app's own saves since the last look are among them: they are
    // told apart below, by the rows the context holds.
    QSet<QUuid> live;
    QSet<QUuid> gone;
    for (const StoredChange &change : changes) {
        if (!change.id.isNull())
            (change.live ? live : gone).insert(change.id);
    }
    const QList<QUuid> changed(live.cbegin(), live.cend());
    QHash<QUuid, SyncRow> rows;
    if (StoreResult error = m_store->sync().syncRowsWithIds(changed, rows)) {
        qCWarning(lcStore, "%s", qUtf8Printable(error->description));
        return false;
    }
    SyncWrite write;
    for (const SyncRow &row : std::as_const(rows)) {
        // Deleted after the changes were read: a later change, taken in by
        // the next look.
        if (!row.deleted && !m_viewContext->holdsStored(row))
            write.upserts.append(row);
    }
    for (const QUuid &id : std::as_const(gone)) {
        if (!live.contains(id) && m_viewContext->bookWithId(id))
            write.removals.append(id);
    }
    m_lastChange = last;
    m_dataVersion = *version;
    if (write.upserts.isEmpty() && write.removals.isEmpty())
        return false;
    const int count = int(write.upserts.size() + write.removals.size());
    qCInfo(lcStore, "Took in %d %s saved by another program", count, count == 1 ? "change" : "changes");
    m_viewContext->takeOutsideChanges(write);
    return true;
}

void PersistentContainer::finishLoading() const
{
    if (!m_unread)
        return;
    m_unread = false;
    Loaded loaded;
    if (m_reading.valid())
        loaded = m_reading.get();
    else
        loaded = read(m_store.get());
    if (!loaded.result) {
        m_dataVersion = loaded.dataVersion;
        m_lastChange = loaded.lastChange;
        m_viewContext->adoptStoredBooks(std::move(loaded.rows));
    } else {
        m_store->closeWithoutWriting(); // saves then fail instead of going into a file we cannot read
    }
    if (auto completion = std::exchange(m_completion, nullptr))
        completion(loaded.result);
}

std::variant<QString, StoreError> PersistenceController::startNewLibrary()
{
    auto outcome = m_container->startNewStore();
    if (std::holds_alternative<QString>(outcome)) {
        // Cleared only on success; if the new store can't be started, the earlier load error
        // stays.
        m_loadError.reset();
        qCWarning(lcStore, "%s",
                  qUtf8Printable(QStringLiteral("Started a new library; the old file is at ") +
                                 std::get<QString>(outcome)));
    }
    return outcome;
}

PersistenceController::PersistenceController(const QString &storePath)
    : m_container(std::make_unique<PersistentContainer>(QStringLiteral("Tomely"), storePath))
{
    // This runs on first access to the container's context or store, not during construction, so
    // m_loadError isn't settled when the constructor returns.
    m_container->loadPersistentStores([this](const StoreResult &error) {
        if (!error)
            return;
        m_loadError = error;
        qCWarning(lcStore, "%s",
                  qUtf8Printable(QStringLiteral("Unresolved error ") + error->description +
                                 QStringLiteral(", ") + error->details));
    });
}

PersistenceController::~PersistenceController() = default;

void PersistenceController::followOutsideChanges(int intervalMs)
{
    if (!m_outsideChanges) {
        m_outsideChanges = std::make_unique<QTimer>();
        QObject::connect(m_outsideChanges.get(), &QTimer::timeout,
                         [this] { m_container->takeOutsideChanges(); });
        // Another process's commit writes the write-ahead log: noticed from
        // the file system at once; the timer is there for file systems that
        // report nothing.
        m_storeFiles = std::make_unique<QFileSystemWatcher>();
        const QString store = m_container->storePath();
        const QStringList files{store + QStringLiteral("-wal"), store};
        // The last write of a commit comes just before the shared index is
        // updated: a look at once may come too early, so a few follow soon
        // after (each is one cheap query when nothing changed).
        m_storeSettle = std::make_unique<QTimer>();
        m_storeSettle->setSingleShot(true);
        QObject::connect(m_storeSettle.get(), &QTimer::timeout, [this] {
            if (m_container->takeOutsideChanges() || ++m_settleLooks >= 6)
                return;
            m_storeSettle->start(1 << m_settleLooks); // 2, 4, ... 32 ms
        });
        auto look = [this, files] {
            // A file that was replaced or removed drops out of the watch.
            for (const QString &file : files) {
                if (!m_storeFiles->files().contains(file) && QFileInfo::exists(file))
                    m_storeFiles->addPath(file);
            }
            if (m_container->takeOutsideChanges())
                return;
            m_settleLooks = 0;
            m_storeSettle->start(0);
        };
        QObject::connect(m_storeFiles.get(), &QFileSystemWatcher::fileChanged, look);
        QObject::connect(m_storeFiles.get(), &QFileSystemWatcher::directoryChanged, look);
        m_storeFiles->addPath(QFileInfo(store).absolutePath());
        for (const QString &file : files) {
            if (QFileInfo::exists(file))
                m_storeFiles->addPath(file);
        }
        // What was saved before following started is taken at once.
        QTimer::singleShot(0, m_outsideChanges.get(), [this] { m_container->takeOutsideChanges(); });
    }
    m_outsideChanges->start(intervalMs);
}

namespace {
PersistenceController *sharedInstance = nullptr;
}

PersistenceController *PersistenceController::shared()
{
    return sharedInstance;
}

void PersistenceController::setShared(PersistenceController *controller)
{
    // Only the pointer is kept: the controller still belongs to the caller, who has to set another
    // or null before destroying it.
    sharedInstance = controller;
}
