#include "store/persistencecontroller.h"

#include "app/appconfig.h"
#include "app/log.h"
#include "store/objectcontext.h"
#include "store/sqlitestore.h"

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
std::unique_ptr<PersistenceController> &sharedInstance()
{
    static std::unique_ptr<PersistenceController> instance;
    return instance;
}
} // namespace

PersistenceController &PersistenceController::shared()
{
    auto &instance = sharedInstance();
    if (!instance)
        instance = std::make_unique<PersistenceController>(AppConfig::dataDirectory() + QStringLiteral("/Tomely.sqlite"));
    return *instance;
}

void PersistenceController::resetSharedForTesting()
{
    sharedInstance().reset();
}
