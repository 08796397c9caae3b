/*
 * Plays a haptic by asking a factory for a generator of the wanted kind and firing it, with
 * selection() and notify() both going through play(). The QML singleton forwards to the Haptics
 * found in its engine's services and stays silent when there is none.
 */
#include "app/haptics.h"

#include "app/preferences.h"
#include "app/services.h"

namespace {
class DesktopGenerator final : public HapticGenerator
{
public:
    void fire() override {}
};
} // namespace

HapticsQml *HapticsQml::create(QQmlEngine *engine, QJSEngine *)
{
    const Services *services = Services::of(engine);
    return new HapticsQml(services ? services->get<Haptics>() : nullptr); // the engine's
}

Haptics::Factory Haptics::desktopFactory()
{
    return [](HapticGenerator::Kind) { return std::make_unique<DesktopGenerator>(); };
}

Haptics::Haptics(const Preferences *preferences, Factory factory)
    : m_preferences(preferences)
    , m_factory(std::move(factory))
{
}

void Haptics::selection() const
{
    play(HapticGenerator::Kind::Selection);
}

void Haptics::notify(Notification kind) const
{
    switch (kind) {
    case Notification::Success:
        play(HapticGenerator::Kind::Success);
        break;
    case Notification::Warning:
        play(HapticGenerator::Kind::Warning);
        break;
    case Notification::Error:
        play(HapticGenerator::Kind::Error);
        break;
    }
}

void Haptics::play(HapticGenerator::Kind kind) const
{
    if (!m_preferences || !m_preferences->boolValue(QString::fromLatin1(Preferences::HapticFeedback), true))
        return;
    // An empty factory, or one that returns null, plays nothing. The generator is destroyed as
    // this statement ends.
    if (auto generator = m_factory ? m_factory(kind) : nullptr)
        generator->fire();
}
