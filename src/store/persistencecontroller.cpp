#include "store/persistencecontroller.h"

#include "app/appconfig.h"
#include "app/log.h"
#include "store/objectcontext.h"
#include "store/sqlitestore.h"

#include <QCoreApplication>

#if defined(Q_OS_LINUX)
#include <pthread.h>
#include <sched.h>
#endif

namespace {
// The calling thread runs only on CPU time that nothing else wants: the
// window's first frame goes before reading the library. Waiting for the
// result leaves the CPU to it.
void runWhenIdle()
{
#if defined(Q_OS_LINUX) && defined(SCHED_IDLE)
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
#endif
}
} // namespace

PersistentContainer::PersistentContainer(const QString &name, const QString &storePath)
    : m_name(name)
    , m_storePath(storePath)
    , m_store(std::make_unique<SqliteStore>(storePath))
    , m_viewContext(std::make_unique<ObjectContext>(m_store.get()))
{
}

PersistentContainer::~PersistentContainer()
{
    if (m_loading.valid())
        m_loading.wait(); // the worker still reads through the store
    // The context's books go before the store they came from.
    m_viewContext.reset();
}

ObjectContext *PersistentContainer::viewContext() const
{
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
    finishLoading();
    if (StoreResult opened = m_store->open()) {
        completion(opened);
        return;
    }
    m_completion = std::move(completion);
    m_loading = std::async(std::launch::async, [store = m_store.get()] {
        runWhenIdle();
        Loaded loaded;
        loaded.result = store->readBooks(loaded.rows);
        return loaded;
    });
}

void PersistentContainer::finishLoading() const
{
    if (!m_loading.valid())
        return;
    Loaded loaded = m_loading.get();
    if (!loaded.result)
        m_viewContext->adoptStoredBooks(std::move(loaded.rows));
    if (auto completion = std::exchange(m_completion, nullptr))
        completion(loaded.result);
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
