#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

class Preferences;
class QQmlEngine;
class QJSEngine;

// One feedback generator lives for exactly one haptic.
class HapticGenerator
{
public:
    enum class Kind { Selection, Success, Warning, Error };
    virtual ~HapticGenerator() = default;
    virtual void fire() = 0;
};

// The app's haptic feedback. Every haptic reads the `hapticFeedback`
// preference at the moment it is due and, when on, makes a new generator of
// the needed kind and fires it once.
class Haptics
{
public:
    enum class Notification { Success, Warning, Error };

    // Nothing without preferences.
    static void selection(const Preferences *preferences);
    static void notify(const Preferences *preferences, Notification kind);

    // The platform's generators. The desktop has no haptic hardware, so the
    // default factory makes generators that do nothing; tests install a
    // recording one. Returns the previous factory.
    using Factory = std::function<std::unique_ptr<HapticGenerator>(HapticGenerator::Kind)>;
    static Factory setGeneratorFactory(Factory factory);

private:
    static void play(const Preferences *preferences, HapticGenerator::Kind kind);
};

// The same rule for QML: Haptics.selection(), Haptics.notify(Haptics.Success).
class HapticsQml : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Haptics)
    QML_SINGLETON

public:
    enum NotificationKind { Success, Warning, Error };
    Q_ENUM(NotificationKind)

    // One for each engine, on the engine's preferences (see Services).
    static HapticsQml *create(QQmlEngine *engine, QJSEngine *);

    Q_INVOKABLE void selection() { Haptics::selection(m_preferences); }
    Q_INVOKABLE void notify(NotificationKind kind)
    {
        Haptics::notify(m_preferences, Haptics::Notification(int(kind)));
    }

private:
    explicit HapticsQml(const Preferences *preferences)
        : m_preferences(preferences)
    {
    }
    const Preferences *m_preferences;
};
