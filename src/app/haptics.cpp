#include "app/haptics.h"

#include "app/preferences.h"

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

void Haptics::selection()
{
    play(HapticGenerator::Kind::Selection);
}

void Haptics::notify(Notification kind)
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

Haptics::Factory Haptics::setGeneratorFactory(Factory f)
{
    Factory previous = std::move(factory());
    factory() = std::move(f);
    return previous;
}

void Haptics::play(HapticGenerator::Kind kind)
{
    if (!Preferences::shared()->boolValue(QString::fromLatin1(Preferences::HapticFeedback), true))
        return;
    if (auto generator = factory()(kind))
        generator->fire();
}
