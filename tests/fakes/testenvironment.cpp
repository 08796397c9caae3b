#include "fakes/testenvironment.h"

#include "app/preferences.h"
#include "store/persistencecontroller.h"

namespace {
class RecordingGenerator final : public HapticGenerator
{
public:
    RecordingGenerator(RecordingHaptics *owner, Kind kind)
        : m_owner(owner)
        , m_kind(kind)
    {
    }
    void fire() override { m_owner->fired.append(m_kind); }

private:
    RecordingHaptics *m_owner;
    Kind m_kind;
};
} // namespace

RecordingHaptics::RecordingHaptics()
{
    m_previous = Haptics::setGeneratorFactory([this](HapticGenerator::Kind kind) {
        ++generatorsMade;
        return std::make_unique<RecordingGenerator>(this, kind);
    });
}

RecordingHaptics::~RecordingHaptics()
{
    Haptics::setGeneratorFactory(std::move(m_previous));
}

RecordingStoreReview::RecordingStoreReview()
    : m_previous(StoreReview::install(this))
{
    setActiveWindowCheck([] { return true; });
}

RecordingStoreReview::~RecordingStoreReview()
{
    StoreReview::install(m_previous);
}

TestEnvironment::TestEnvironment()
{
    m_previousDataDir = qgetenv("TOMELY_DATA_DIR");
    qputenv("TOMELY_DATA_DIR", m_dir.path().toLocal8Bit());
    Preferences::shared()->setFilePath(m_dir.path() + QStringLiteral("/preferences.ini"));
    PersistenceController::resetSharedForTesting();
}

TestEnvironment::~TestEnvironment()
{
    PersistenceController::resetSharedForTesting();
    Preferences::shared()->setFilePath(QString());
    if (m_previousDataDir.isEmpty())
        qunsetenv("TOMELY_DATA_DIR");
    else
        qputenv("TOMELY_DATA_DIR", m_previousDataDir);
}
