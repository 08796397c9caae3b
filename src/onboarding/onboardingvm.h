#pragma once

#include "app/services.h"

#include <QObject>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class AnalyticsClient;
class Haptics;
class Preferences;
class StoreReview;

// The first-run pager: five pages walked through with one button, a store
// review request shortly after the last page is first reached, and a usage
// signal when the user finishes. Lives for one presentation.
class OnboardingVM : public QObject, public ServicesClient
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(QVariantList pages READ pages CONSTANT)
    Q_PROPERTY(int selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(int lastSelection READ lastSelection CONSTANT)
    Q_PROPERTY(QString buttonTitle READ buttonTitle NOTIFY selectionChanged)
    Q_PROPERTY(bool reviewPromptShown READ reviewPromptShown NOTIFY reviewPromptShownChanged)
    Q_PROPERTY(bool onboardingShown READ onboardingShown NOTIFY onboardingShownChanged)

public:
    // Made by QML: the preferences and analytics come from the engine's
    // services (see classBegin).
    explicit OnboardingVM(QObject *parent = nullptr);
    explicit OnboardingVM(const Services &services, QObject *parent = nullptr);

    // Each page: title, subtitle, image (a symbol name, or the name of a
    // picture asset when isAsset is true).
    QVariantList pages() const;
    int selection() const { return m_selection; }
    // Moves to a page (by the button or by swiping); out-of-range values are
    // clamped.
    void setSelection(int selection);
    int lastSelection() const { return LastSelection; }
    QString buttonTitle() const;
    // True once this presentation's review request has been scheduled.
    bool reviewPromptShown() const { return m_reviewPromptShown; }
    // The "onboardingPresented" preference.
    bool onboardingShown() const;

    // The pager is on screen: it counts as shown from now on, even if the
    // app is closed on the first page.
    Q_INVOKABLE void appear();
    // The main button: the next page, or on the last page the end.
    Q_INVOKABLE void mainButtonTapped();

    static constexpr int LastSelection = 4;
    static constexpr int ReviewDelayMs = 500;
    // The wait before the review request (tests shorten it).
    void setReviewDelay(int ms) { m_reviewTimer.setInterval(ms); }

Q_SIGNALS:
    void selectionChanged();
    void reviewPromptShownChanged();
    void onboardingShownChanged();
    // The user finished: the presenter dismisses the pager.
    void finished();

private:
    // The services this model works with, looked up once.
    struct Uses
    {
        Uses() = default;
        explicit Uses(const Services *services);
        Preferences *preferences = nullptr;
        const Haptics *haptics = nullptr;
        StoreReview *storeReview = nullptr;
        AnalyticsClient *analytics = nullptr;
    };
    void useServices(const Services *services) override;
    void start();

    Uses m_uses;
    int m_selection = 0;
    bool m_reviewPromptShown = false;
    QTimer m_reviewTimer;
};
