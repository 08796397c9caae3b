/*
 * Drives an OnboardingVM without any screen and checks what it leaves behind in preferences,
 * analytics, haptics and review requests. Each test makes its own TestEnvironment and hands its
 * services to the view model, so the counts kept by the fakes belong to that test. Pages are
 * reached by setSelection, as a swipe would, or by mainButtonTapped. Reaching the last page starts
 * a delayed review request, which the tests wait for through the event loop.
 */
#include "app/analytics.h"
#include "app/preferences.h"
#include "fakes/testenvironment.h"
#include "onboarding/onboardingvm.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

class TestOnboardingVM : public QObject
{
    Q_OBJECT

    // Timers this short run precisely, so a witness of the same length
    // started later fires after the view model's (if it was started).
    static constexpr int ShortDelayMs = 10;
    // Call it after the selection changes, since the witness has to start last. A failed
    // QTRY_VERIFY returns from this helper only, so the caller's next checks still run; the
    // witness is then destroyed, which keeps the lambda from writing to the dead flag.
    static void waitPastReviewDelay()
    {
        QObject witness;
        bool passed = false;
        QTimer::singleShot(ShortDelayMs, Qt::PreciseTimer, &witness, [&passed] { passed = true; });
        QTRY_VERIFY(passed);
    }

private Q_SLOTS:
    void pages()
    {
        TestEnvironment env;
        OnboardingVM vm(env.services);
        const QVariantList pages = vm.pages();
        // Selections count from zero. Other tests write the last page as a plain 4, so adding a
        // page means changing them too.
        QCOMPARE(pages.size(), vm.lastSelection() + 1);
        const QVariantMap first = pages.constFirst().toMap();
        QCOMPARE(first.value(QStringLiteral("title")).toString(), QStringLiteral("Welcome to Tomely"));
        QCOMPARE(first.value(QStringLiteral("image")).toString(), QStringLiteral("AppIconPreview"));
        QVERIFY(first.value(QStringLiteral("isAsset")).toBool());
        const QVariantMap last = pages.constLast().toMap();
        QCOMPARE(last.value(QStringLiteral("title")).toString(),
                 QStringLiteral("Start Your Reading Journey"));
        QCOMPARE(last.value(QStringLiteral("image")).toString(), QStringLiteral("book.circle.fill"));
        QVERIFY(!last.value(QStringLiteral("isAsset")).toBool());
    }

    void buttonTitle_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("title");
        QTest::newRow("0") << 0 << "Get Started";
        QTest::newRow("1") << 1 << "Continue";
        QTest::newRow("3") << 3 << "Continue";
        QTest::newRow("4") << 4 << QStringLiteral("Let\u2019s Go");
    }

    void buttonTitle()
    {
        QFETCH(int, page);
        QFETCH(QString, title);
        TestEnvironment env;
        OnboardingVM vm(env.services);
        vm.setSelection(page);
        QCOMPARE(vm.buttonTitle(), title);
    }

    void appearanceMarksTheOnboardingShown()
    {
        TestEnvironment env;
        OnboardingVM vm(env.services);
        QVERIFY(!vm.onboardingShown());
        QSignalSpy shown(&vm, &OnboardingVM::onboardingShownChanged);
        vm.appear();
        QCOMPARE(shown.count(), 1);
        QVERIFY(vm.onboardingShown());
        // On disk at once, before any page was turned.
        QSettings file(env.preferences().filePath(), QSettings::IniFormat);
        // A second QSettings reads the file as another program would, and the INI format gives the
        // boolean back as text.
        QCOMPARE(file.value(QLatin1String(Preferences::OnboardingPresented)).toString(),
                 QStringLiteral("true"));
    }

    void buttonWalksThroughAndFinishes()
    {
        TestEnvironment env;
        OnboardingVM vm(env.services);
        QSignalSpy finished(&vm, &OnboardingVM::finished);
        // With a last selection of 4, four taps move to pages 1 to 4, and the fifth tap below
        // finishes instead of moving.
        for (int page = 1; page <= vm.lastSelection(); ++page) {
            vm.mainButtonTapped();
            QCOMPARE(vm.selection(), page);
        }
        QCOMPARE(finished.count(), 0);
        QVERIFY(!env.analytics().history().contains(QStringLiteral("finishedOnboarding")));

        vm.mainButtonTapped();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(vm.selection(), vm.lastSelection());
        QCOMPARE(env.analytics().history().count(QStringLiteral("finishedOnboarding")), 1);
        // The finishing tap is felt as well, hence one more entry than there are moves.
        QCOMPARE(env.haptics.fired,
                 QList<HapticGenerator::Kind>(vm.lastSelection() + 1, HapticGenerator::Kind::Selection));
    }

    void buttonWithoutHaptics()
    {
        TestEnvironment env;
        env.preferences().setHapticFeedback(false);
        OnboardingVM vm(env.services);
        vm.mainButtonTapped();
        QCOMPARE(vm.selection(), 1);
        QVERIFY(env.haptics.fired.isEmpty());
        // With the preference off, no generator is even created, which an empty list of fired
        // haptics alone would not show.
        QCOMPARE(env.haptics.generatorsMade, 0);
    }

    void oneReviewRequestPerPresentation()
    {
        TestEnvironment env;
        OnboardingVM vm(env.services);
        // Swiped to the last page, back, and there again before the delay ran out.
        vm.setSelection(4);
        vm.setSelection(3);
        vm.setSelection(4);
        // The flag turns true as soon as the request is scheduled, while the request itself is
        // still waiting for its delay.
        QVERIFY(vm.reviewPromptShown());
        QCOMPARE(env.review.requests, 0);
        QTRY_COMPARE(env.review.requests, 1);

        // And once more after the request.
        vm.setReviewDelay(ShortDelayMs);
        vm.setSelection(2);
        vm.setSelection(4);
        waitPastReviewDelay();
        QCOMPARE(env.review.requests, 1);

        // A new presentation asks again.
        OnboardingVM next(env.services);
        // The earlier view model is still alive and shares the environment, so the limit of one
        // request is kept per view model, not in the services.
        next.setSelection(4);
        QTRY_COMPARE(env.review.requests, 2);
    }

    void noReviewBeforeTheLastPage()
    {
        TestEnvironment env;
        OnboardingVM vm(env.services);
        vm.setReviewDelay(ShortDelayMs);
        vm.setSelection(3);
        vm.setSelection(1);
        waitPastReviewDelay();
        QVERIFY(!vm.reviewPromptShown());
        QCOMPARE(env.review.requests, 0);
    }

    void selectionStaysOnAPage()
    {
        TestEnvironment env;
        OnboardingVM vm(env.services);
        // Values out of range are clamped, not ignored: 99 becomes the last page and -1 becomes 0.
        vm.setSelection(99);
        QCOMPARE(vm.selection(), vm.lastSelection());
        vm.setSelection(-1);
        QCOMPARE(vm.selection(), 0);
    }
};

QTEST_MAIN(TestOnboardingVM)
#include "tst_onboardingvm.moc"
