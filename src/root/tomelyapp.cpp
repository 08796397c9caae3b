#include "root/tomelyapp.h"

#include "app/analytics.h"
#include "app/desktopappearance.h"
#include "app/platforminfo.h"
#include "app/preferences.h"
#include "app/proxyconfiguration.h"
#include "app/theme.h"
#include "store/persistencecontroller.h"

PersistenceController &TomelyApp::takeStore(QStringList &steps)
{
    steps.append(QStringLiteral("store"));
    return PersistenceController::shared();
}

TomelyApp::TomelyApp()
    : persistenceController(takeStore(m_steps))
{
    Preferences *prefs = Preferences::shared();
    prefs->registerDefaults({{QString::fromLatin1(Preferences::HapticFeedback), true},
                             {QString::fromLatin1(Preferences::AppOpenCount), 0},
                             {QString::fromLatin1(Preferences::OnboardingPresented), false},
                             {QString::fromLatin1(Preferences::FirstAppOpen), false}});
    m_steps.append(QStringLiteral("defaults"));

    AnalyticsClient *analytics = AnalyticsClient::shared();
    AnalyticsClient::Configuration configuration;
    configuration.appID = PlatformInfo::analyticsAppID();
    configuration.endpoint = AnalyticsClient::defaultEndpoint();
    analytics->configure(configuration);
    analytics->start();
    m_steps.append(QStringLiteral("analytics"));

    analytics->signal(QStringLiteral("appLaunched"));
    m_steps.append(QStringLiteral("appLaunched"));

    ProxyConfiguration proxy;
    proxy.printRequestBodies = false;
    proxy.printResponseBodies = false;
    proxy.dnsOverTLS = true;
    proxy.stableClientIdentifier = true;
    ProxyConfiguration::configure(proxy);
    m_steps.append(QStringLiteral("proxy"));

    prefs->setFirstAppOpen(false);
    m_steps.append(QStringLiteral("firstAppOpen"));

    Theme::shared()->tintAlerts();
    m_steps.append(QStringLiteral("alertTint"));

    if (qEnvironmentVariableIsEmpty("TOMELY_APPEARANCE"))
        m_appearance = std::make_unique<DesktopAppearance>(Theme::shared());
}

TomelyApp::~TomelyApp() = default;
