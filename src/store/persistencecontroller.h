#pragma once

#include "store/sqlitestore.h"
#include "store/storeerror.h"

#include <QHash>
#include <QString>
#include <functional>
#include <future>
#include <memory>
#include <variant>
#include <vector>

class ObjectContext;
class QFileSystemWatcher;
class QTimer;

// The container of the library: the store file named after the container and
// the one object context of the app.
class PersistentContainer
{
public:
    PersistentContainer(QString name, const QString &storePath);
    ~PersistentContainer();

    QString name() const { return m_name; }
    QString storePath() const { return m_storePath; }
    // Both wait for the load to finish the first time they are asked for.
    ObjectContext *viewContext() const;
    SqliteStore *store() const;

    // Opens the store and reads its books the first time the context or the
    // store is asked for (or on a worker, see readInBackground). The
    // completion runs once with the outcome, when the books are taken into
    // the context or the store turned out unusable.
    void loadPersistentStores(std::function<void(const StoreResult &)> completion);
    // Reads the records on a worker thread from now on while the caller goes
    // on; asking for the context or the store then waits for them.
    void readInBackground();
    // For a store that could not be opened: moves its file aside (never
    // deletes it) and opens a new, empty one in its place. Returns where the
    // old file went, or the error.
    std::variant<QString, StoreError> startNewStore();

    // Takes into the context what another process (the command line) saved
    // to the store since the books were read or last taken in: records added,
    // changed and deleted there. Costs one statement when nothing changed,
    // and otherwise reads only the records written since the last look.
    // True when something was taken in.
    bool takeOutsideChanges();

private:
    struct Loaded
    {
        StoreResult result;
        std::vector<StoredBookRow> rows;
        qint64 dataVersion = 0;
        qint64 lastChange = 0;
    };
    static Loaded read(SqliteStore *store);
    void finishLoading() const;

    QString m_name;
    QString m_storePath;
    std::unique_ptr<SqliteStore> m_store;
    std::unique_ptr<ObjectContext> m_viewContext;
    mutable bool m_unread = false; // to be opened, records not taken yet
    mutable std::future<Loaded> m_reading;
    mutable std::function<void(const StoreResult &)> m_completion;
    // Where the context last took the records from the store: the
    // connection's data version and the point of the change sequence.
    mutable qint64 m_dataVersion = 0;
    mutable qint64 m_lastChange = 0;
};

// Owner of the library store. The app builds one at start, on container
// "Tomely" whose file is Tomely.sqlite in the app's data folder (AppFolders;
// TOMELY_DATA_DIR overrides the folder), and hands it to whoever needs it.
class PersistenceController
{
public:
    // The app's instance while the app lives (set by the composition root);
    // null before and after.
    static PersistenceController *shared();
    static void setShared(PersistenceController *controller);

    PersistentContainer &container() { return *m_container; }
    ObjectContext *viewContext() { return m_container->viewContext(); }
    // See PersistentContainer::readInBackground.
    void readInBackground() { m_container->readInBackground(); }
    // The load failure, if the store could not be opened or read.
    const StoreResult &loadError() const
    {
        m_container->viewContext();
        return m_loadError;
    }

    // See PersistentContainer::startNewStore; on success the load error is
    // gone and saves go to the new store.
    std::variant<QString, StoreError> startNewLibrary();

    // Creates the container on `storePath` and starts loading its store.
    explicit PersistenceController(const QString &storePath);
    ~PersistenceController();

    // While the app runs, what another process saves to the store is taken
    // into the context (see PersistentContainer::takeOutsideChanges) as soon
    // as the file system reports the store's files changed, and looked for
    // every `intervalMs` besides.
    static constexpr int OutsideChangesIntervalMs = 2'000;
    void followOutsideChanges(int intervalMs = OutsideChangesIntervalMs);

private:
    std::unique_ptr<PersistentContainer> m_container;
    std::unique_ptr<QTimer> m_outsideChanges;
    std::unique_ptr<QFileSystemWatcher> m_storeFiles;
    std::unique_ptr<QTimer> m_storeSettle;
    int m_settleLooks = 0;
    StoreResult m_loadError;
};
