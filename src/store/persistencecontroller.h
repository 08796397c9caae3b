#pragma once

#include "store/storeerror.h"

#include <QString>
#include <memory>

class ObjectContext;
class SqliteStore;

// The container of the library: the store file named after the container and
// the one object context of the app.
class PersistentContainer
{
public:
    PersistentContainer(const QString &name, const QString &storePath);
    ~PersistentContainer();

    QString name() const { return m_name; }
    QString storePath() const { return m_storePath; }
    ObjectContext *viewContext() const { return m_viewContext.get(); }
    SqliteStore *store() const { return m_store.get(); }

    // Opens the store and reads it into the view context. The completion runs
    // once with the outcome.
    void loadPersistentStores(const std::function<void(const StoreResult &)> &completion);

private:
    QString m_name;
    QString m_storePath;
    std::unique_ptr<SqliteStore> m_store;
    std::unique_ptr<ObjectContext> m_viewContext;
};

// Owner of the library store. One shared instance for the process, set up on
// first access: container "Tomely" whose file is Tomely.sqlite in the app's
// data folder (TOMELY_DATA_DIR overrides the folder).
class PersistenceController
{
public:
    static PersistenceController &shared();

    PersistentContainer &container() { return *m_container; }
    ObjectContext *viewContext() { return m_container->viewContext(); }
    // The load failure, if the store could not be opened.
    const StoreResult &loadError() const { return m_loadError; }

    // A controller on an explicit file, for tools and tests that need more than
    // the shared one.
    explicit PersistenceController(const QString &storePath);

    // Drops the shared instance so that the next access sets up a new one on
    // the current data folder (tests only).
    static void resetSharedForTesting();

private:
    std::unique_ptr<PersistentContainer> m_container;
    StoreResult m_loadError;
};
