#include "store/persistencecontroller.h"

#include "app/appconfig.h"
#include "app/log.h"
#include "store/objectcontext.h"
#include "store/sqlitestore.h"

#include <QCoreApplication>

PersistentContainer::PersistentContainer(const QString &name, const QString &storePath)
    : m_name(name)
    , m_storePath(storePath)
    , m_store(std::make_unique<SqliteStore>(storePath))
    , m_viewContext(std::make_unique<ObjectContext>(m_store.get()))
{
}

PersistentContainer::~PersistentContainer()
{
    // The context's books go before the store they came from.
    m_viewContext.reset();
}

void PersistentContainer::loadPersistentStores(const std::function<void(const StoreResult &)> &completion)
{
    StoreResult result = m_store->open();
    if (!result)
        result = m_viewContext->loadFromStore();
    completion(result);
}

PersistenceController::PersistenceController(const QString &storePath)
    : m_container(std::make_unique<PersistentContainer>(QStringLiteral("Tomely"), storePath))
{
    m_container->loadPersistentStores([this](const StoreResult &error) {
        if (!error)
            return;
        m_loadError = error;
        tomely::logLine(QStringLiteral("Unresolved error ") + error->description + QStringLiteral(", ") +
                        error->details);
    });
}

namespace {
// The shared instance lives until the process ends. At exit only the database
// is closed (which folds the write-ahead log back into the file); tearing down
// every book object one by one would only delay the exit.
PersistenceController *&sharedInstance()
{
    static PersistenceController *instance = nullptr;
    return instance;
}

void closeSharedStore()
{
    if (PersistenceController *instance = sharedInstance())
        instance->container().store()->close();
}
} // namespace

PersistenceController &PersistenceController::shared()
{
    PersistenceController *&instance = sharedInstance();
    if (!instance) {
        instance = new PersistenceController(AppConfig::dataDirectory() + QStringLiteral("/Tomely.sqlite"));
        static const bool closesAtExit = [] {
            qAddPostRoutine(closeSharedStore);
            return true;
        }();
        Q_UNUSED(closesAtExit);
    }
    return *instance;
}

void PersistenceController::resetSharedForTesting()
{
    delete sharedInstance();
    sharedInstance() = nullptr;
}
