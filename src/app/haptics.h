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

    // The platform's generators. The desktop has no haptic hardware, so its
    // generators do nothing; tests give a recording factory.
    using Factory = std::function<std::unique_ptr<HapticGenerator>(HapticGenerator::Kind)>;
    static Factory desktopFactory();

    // Plays nothing without preferences.
    explicit Haptics(const Preferences *preferences, Factory factory = desktopFactory());

    void selection() const;
    void notify(Notification kind) const;
    // For callers that may have none (a view model made without services).
    static void selection(const Haptics *haptics)
    {
        if (haptics)
            haptics->selection();
    }
    static void notify(const Haptics *haptics, Notification kind)
    {
        if (haptics)
            haptics->notify(kind);
    }

private:
    void play(HapticGenerator::Kind kind) const;

    const Preferences *m_preferences;
    Factory m_factory;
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

    // One for each engine, on the engine's haptics (see Services).
    static HapticsQml *create(QQmlEngine *engine, QJSEngine *);

    Q_INVOKABLE void selection()
    {
        if (m_haptics)
            m_haptics->selection();
    }
    Q_INVOKABLE void notify(NotificationKind kind)
    {
        if (m_haptics)
            m_haptics->notify(Haptics::Notification(int(kind)));
    }

private:
    explicit HapticsQml(const Haptics *haptics)
        : m_haptics(haptics)
    {
    }
    const Haptics *m_haptics;
};
