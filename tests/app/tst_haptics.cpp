/*
 * Checks that a haptic fires only while the preference is on, and that a change of the preference
 * counts from the next haptic. The tests call the static Haptics functions with the service from a
 * TestEnvironment, whose fake keeps the generators made and the kinds fired. Each test and row
 * builds its own environment, so those records start afresh.
 */
#include "app/haptics.h"
#include "app/preferences.h"
#include "fakes/testenvironment.h"

#include <QTest>

using Kind = HapticGenerator::Kind;

class TestHaptics : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hapticRule_data();
    void hapticRule();
    void hapticPreferenceTakesEffectAtNextHaptic();
};

void TestHaptics::hapticRule_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("kind");
    for (bool enabled : {true, false}) {
        const char *state = enabled ? "on" : "off";
        QTest::addRow("selection %s", state) << enabled << int(Kind::Selection);
        QTest::addRow("success %s", state) << enabled << int(Kind::Success);
        QTest::addRow("warning %s", state) << enabled << int(Kind::Warning);
        QTest::addRow("error %s", state) << enabled << int(Kind::Error);
    }
}

void TestHaptics::hapticRule()
{
    QFETCH(bool, enabled);
    QFETCH(int, kind);
    TestEnvironment env;
    env.preferences().setHapticFeedback(enabled);
    for (int i = 0; i < 2; ++i) {
        // Selection has its own function; the other kinds go through notify(). The cast needs each
        // Notification value to lie one below its Kind, so reordering either enum breaks it.
        if (Kind(kind) == Kind::Selection)
            Haptics::selection(env.services.get<Haptics>());
        else
            Haptics::notify(env.services.get<Haptics>(), Haptics::Notification(kind - 1));
    }
    // One new generator per haptic, and none at all while switched off.
    QCOMPARE(env.haptics.generatorsMade, enabled ? 2 : 0);
    const QList<Kind> expected = enabled ? QList<Kind>{Kind(kind), Kind(kind)} : QList<Kind>{};
    QCOMPARE(env.haptics.fired, expected);
}

void TestHaptics::hapticPreferenceTakesEffectAtNextHaptic()
{
    TestEnvironment env;
    // A fresh install reads true through the registered default.
    Preferences *prefs = &env.preferences();
    Haptics::selection(env.services.get<Haptics>());
    QCOMPARE(env.haptics.fired.size(), 1);
    prefs->setHapticFeedback(false);
    Haptics::notify(env.services.get<Haptics>(), Haptics::Notification::Success);
    // Still one: the haptic asked for while switched off is dropped, and the last comparison shows
    // that it isn't made up for later.
    QCOMPARE(env.haptics.fired.size(), 1);
    prefs->setHapticFeedback(true);
    Haptics::notify(env.services.get<Haptics>(), Haptics::Notification::Error);
    QCOMPARE(env.haptics.fired, (QList<Kind>{Kind::Selection, Kind::Error}));
}

QTEST_MAIN(TestHaptics)
#include "tst_haptics.moc"
