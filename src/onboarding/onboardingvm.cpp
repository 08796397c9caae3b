/*
 * Drives a pager over a fixed table of pages and reports when the user is done. Services arrive
 * either through the constructor or through useServices(), and both paths end in start(), which
 * forwards changes of the preference. Swipes and button taps both go through setSelection(), so
 * clamping, change signals and the delayed review request are handled in one place. The button
 * title is derived from the selection and shares its change signal.
 */
#include "onboarding/onboardingvm.h"

#include "app/analytics.h"
#include "app/haptics.h"
#include "app/preferences.h"
#include "app/services.h"
#include "app/storereview.h"

#include <QVariantMap>

namespace {
struct Page
{
    const char *title;
    const char *subtitle;
    const char *image;
    bool isAsset;
};

// Row order is page order, and the row index is the selection value. The macros only mark the
// texts for extraction; pages() translates them with tr(), so their context has to stay the class
// name.
const Page pageTable[] = {
    {QT_TRANSLATE_NOOP("OnboardingVM", "Welcome to Tomely"),
     QT_TRANSLATE_NOOP(
         "OnboardingVM",
         "Your personal literary assistant powered by AI. Explore the deeper meaning behind every story."),
     "AppIconPreview", true},
    {QT_TRANSLATE_NOOP("OnboardingVM", "AI-Powered Summaries"),
     QT_TRANSLATE_NOOP("OnboardingVM",
                       "Instantly understand any book with concise, smart summaries generated just for you."),
     "text.book.closed.fill", false},
    {QT_TRANSLATE_NOOP("OnboardingVM", "Explore Key Elements"),
     QT_TRANSLATE_NOOP("OnboardingVM",
                       "Dive into characters, themes, symbolism, and more with in-depth analysis tools."),
     "magnifyingglass.circle.fill", false},
    {QT_TRANSLATE_NOOP("OnboardingVM", "Ask Anything About Books"),
     QT_TRANSLATE_NOOP("OnboardingVM", "Have a question? Chat with our AI to get insights, explanations, and "
                                       "book-specific answers."),
     "bubble.left.and.bubble.right.fill", false},
    {QT_TRANSLATE_NOOP("OnboardingVM", "Start Your Reading Journey"),
     QT_TRANSLATE_NOOP(
         "OnboardingVM",
         "Add your favorite books and uncover a new layer of meaning through AI-powered insights."),
     "book.circle.fill", false},
};
// Five rows go with a LastSelection of 4; adding or removing a row without changing the constant
// stops the build.
static_assert(std::size(pageTable) == OnboardingVM::LastSelection + 1);
} // namespace

OnboardingVM::OnboardingVM(QObject *parent)
    : QObject(parent)
{
    m_reviewTimer.setSingleShot(true);
    m_reviewTimer.setInterval(ReviewDelayMs);
    // The services are not known yet when this connection is made, so the lambda looks at m_uses
    // only when the timer fires.
    connect(&m_reviewTimer, &QTimer::timeout, this, [this] {
        if (m_uses.storeReview)
            m_uses.storeReview->request();
    });
}

OnboardingVM::OnboardingVM(const Services &services, QObject *parent)
    : OnboardingVM(parent)
{
    m_uses = Uses(&services);
    start();
}

OnboardingVM::Uses::Uses(const Services *services)
    : preferences(Services::lookup<Preferences>(services))
    , haptics(Services::lookup<Haptics>(services))
    , storeReview(Services::lookup<StoreReview>(services))
    , analytics(Services::lookup<AnalyticsClient>(services))
{
}

void OnboardingVM::useServices(const Services *services)
{
    m_uses = Uses(services);
    start();
}

void OnboardingVM::start()
{
    // Haptics and the store review are not checked here: a missing store review just means the
    // timer does nothing.
    if (!m_uses.preferences || !m_uses.analytics) {
        qCritical("The onboarding model has no preferences or analytics.");
        return;
    }
    connect(m_uses.preferences, &Preferences::onboardingPresentedChanged, this,
            &OnboardingVM::onboardingShownChanged);
}

QVariantList OnboardingVM::pages() const
{
    QVariantList list;
    for (const Page &page : pageTable) {
        list.append(QVariantMap{{QStringLiteral("title"), tr(page.title)},
                                {QStringLiteral("subtitle"), tr(page.subtitle)},
                                {QStringLiteral("image"), QString::fromLatin1(page.image)},
                                {QStringLiteral("isAsset"), page.isAsset}});
    }
    return list;
}

void OnboardingVM::setSelection(int selection)
{
    // A request for 7 becomes 4 and -1 becomes 0. If that is already the current page, nothing is
    // emitted.
    selection = std::clamp(selection, 0, LastSelection);
    if (m_selection == selection)
        return;
    // Stored before the signal so that handlers read the new page and button title.
    m_selection = selection;
    Q_EMIT selectionChanged();
    // One request per presentation: once scheduled, reaching the last page
    // again (even before the delay has run out) schedules nothing more.
    if (m_selection == LastSelection && !m_reviewPromptShown) {
        m_reviewPromptShown = true;
        Q_EMIT reviewPromptShownChanged();
        m_reviewTimer.start();
    }
}

QString OnboardingVM::buttonTitle() const
{
    if (m_selection == 0)
        return tr("Get Started");
    if (m_selection < LastSelection)
        return tr("Continue");
    return tr("Let’s Go");
}

bool OnboardingVM::onboardingShown() const
{
    return m_uses.preferences && m_uses.preferences->onboardingPresented();
}

void OnboardingVM::appear()
{
    if (m_uses.preferences)
        m_uses.preferences->setOnboardingPresented(true);
}

void OnboardingVM::mainButtonTapped()
{
    Haptics::selection(m_uses.haptics);
    // A tap on page 3 moves to page 4 and may start the review timer; only a further tap there
    // finishes.
    if (m_selection < LastSelection) {
        setSelection(m_selection + 1);
        return;
    }
    // Without analytics the signal is skipped, but finished() is still emitted so the pager can
    // close.
    if (m_uses.analytics)
        m_uses.analytics->signal(QStringLiteral("finishedOnboarding"));
    Q_EMIT finished();
}
