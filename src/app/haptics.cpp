/*
 * Plays haptics through one process-wide, replaceable factory. The C++ calls and the QML singleton
 * both end in play(), which reads the preference, has the factory make a generator, fires it and
 * destroys it on return.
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

Haptics::Factory &factory()
{
    static Haptics::Factory f = [](HapticGenerator::Kind) { return std::make_unique<DesktopGenerator>(); };
    return f;
}
} // namespace

HapticsQml *HapticsQml::create(QQmlEngine *engine, QJSEngine *)
{
    // Without Services the object gets null preferences, and play() then does nothing.
    const Services *services = Services::of(engine);
    return new HapticsQml(services ? services->get<Preferences>() : nullptr); // the engine's
}

void Haptics::selection(const Preferences *preferences)
{
    play(preferences, HapticGenerator::Kind::Selection);
}

void Haptics::notify(const Preferences *preferences, Notification kind)
{
    switch (kind) {
    case Notification::Success:
        play(preferences, HapticGenerator::Kind::Success);
        break;
    case Notification::Warning:
        play(preferences, HapticGenerator::Kind::Warning);
        break;
    case Notification::Error:
        play(preferences, HapticGenerator::Kind::Error);
        break;
    }
}

Haptics::Factory Haptics::setGeneratorFactory(Factory f)
{
    // The move leaves the shared factory unspecified until the next line assigns it. The caller
    // can pass the returned one back to restore it.
    Factory previous = std::move(factory());
    factory() = std::move(f);
    return previous;
}

void Haptics::play(const Preferences *preferences, HapticGenerator::Kind kind)
{
    if (!preferences || !preferences->boolValue(QString::fromLatin1(Preferences::HapticFeedback), true))
        return;
    // A factory may return null for a kind it does not support; nothing is fired then.
    if (auto generator = factory()(kind))
        generator->fire();
}
