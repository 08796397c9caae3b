/*
 * Backs the settings sheet, keeping little state of its own: the two switches read and write the
 * preferences directly, and the sync texts and links are worked out on each request. The
 * constructor taking services and useServices() both fill m_uses and then call start(), which has
 * to come before the preference accessors are used because they dereference the pointer unchecked.
 * From then on the change signals of the preferences and of the current monitor are passed on as
 * this object's own, which makes bound properties read again.
 */
#include "settings/settingsvm.h"

#include "app/appconfig.h"
#include "app/platforminfo.h"
#include "app/preferences.h"
#include "app/schemehandlers.h"
#include "app/services.h"
#include "app/sharing.h"
#include "app/storelinks.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLocale>

SettingsVM::SettingsVM(QObject *parent)
    : QObject(parent)
{
}

SettingsVM::SettingsVM(const Services &services, QObject *parent)
    : QObject(parent)
    , m_uses(&services)
{
    start();
}

SettingsVM::Uses::Uses(const Services *services)
    : preferences(Services::lookup<Preferences>(services))
    , handlers(Services::lookup<SchemeHandlers>(services))
    , sharing(Services::lookup<Sharing>(services))
    , sharedMonitor(Services::lookup<SyncMonitor>(services))
{
}

// m_uses is filled before start(), which reads it. This is meant to happen once per object: with
// the same preferences, a second call would connect their signals again and announce each change
// twice.
void SettingsVM::useServices(const Services *services)
{
    m_uses = Uses(services);
    start();
}

void SettingsVM::start()
{
    // A wiring fault of the app, not a state the screen could show.
    if (!m_uses.preferences)
        qFatal("The settings model was made without preferences.");
    connect(m_uses.preferences, &Preferences::hapticFeedbackChanged, this,
            &SettingsVM::hapticsEnabledChanged);
    connect(m_uses.preferences, &Preferences::bookInfoCaptionDisplayedChanged, this,
            &SettingsVM::bookInfoCaptionDisplayedChanged);
    // Going through the setter also makes the connection. Without a shared monitor this does
    // nothing, as m_monitor is already null.
    setMonitor(m_uses.sharedMonitor);
}

void SettingsVM::setSupportViewPresented(bool presented)
{
    if (m_supportViewPresented == presented)
        return;
    m_supportViewPresented = presented;
    Q_EMIT supportViewPresentedChanged();
}

bool SettingsVM::hapticsEnabled() const
{
    return m_uses.preferences->hapticFeedback();
}

// Emits nothing itself; hapticsEnabledChanged comes back through the connection made in start().
void SettingsVM::setHapticsEnabled(bool enabled)
{
    m_uses.preferences->setHapticFeedback(enabled);
}

bool SettingsVM::bookInfoCaptionDisplayed() const
{
    return m_uses.preferences->bookInfoCaptionDisplayed();
}

void SettingsVM::setBookInfoCaptionDisplayed(bool displayed)
{
    m_uses.preferences->setBookInfoCaptionDisplayed(displayed);
}

void SettingsVM::setMonitor(SyncMonitor *monitor)
{
    if (m_monitor == monitor)
        return;
    // A replaced monitor may live on, and its changes would still reach syncChanged if its
    // connection stayed. On the first call the handle is empty and disconnecting it has no effect.
    disconnect(m_monitorConnection);
    m_monitor = monitor;
    if (monitor)
        m_monitorConnection = connect(monitor, &SyncMonitor::changed, this, &SettingsVM::syncChanged);
    Q_EMIT syncChanged();
}

DateFormatter SettingsVM::dateFormatter() const
{
    // The lambda captures nothing, so the formatter may outlive this model. The locale is looked
    // up for each date.
    return [](const QDateTime &date) { return QLocale().toString(date.toLocalTime(), QLocale::ShortFormat); };
}

QString SettingsVM::syncTitle() const
{
    return m_monitor ? m_monitor->rowCaption(dateFormatter()).title
                     : phaseCaption(SyncState::notStarted(), dateFormatter()).title;
}

QString SettingsVM::syncDateText() const
{
    return m_monitor ? m_monitor->rowCaption(dateFormatter()).dateText.value_or(QString()) : QString();
}

QString SettingsVM::syncSymbol() const
{
    return m_monitor ? m_monitor->summaryStatusSymbol() : statusSymbol(SyncSummaryStatus::unknown);
}

QString SettingsVM::appVersionString() const
{
    return PlatformInfo::appVersionString();
}

QUrl SettingsVM::shareURL() const
{
    return StoreLinks::share();
}

namespace {
// Scheme and host (and port) of the configured site; anything that is not a
// plain web address gives the default.
QUrl makerPage(const Preferences &preferences, const QString &path)
{
    // Strict mode makes a malformed address invalid instead of repairing it, so it ends in the
    // default below.
    QUrl site(AppConfig::setting(preferences, SettingsVM::MakerWebsiteSetting, nullptr,
                                 QLatin1String(SettingsVM::DefaultMakerWebsite))
                  .trimmed(),
              QUrl::StrictMode);
    const bool web = site.isValid() &&
                     (site.scheme() == QLatin1String("https") || site.scheme() == QLatin1String("http")) &&
                     !site.host().isEmpty() && site.userInfo().isEmpty();
    if (!web)
        site = QUrl(QLatin1String(SettingsVM::DefaultMakerWebsite));
    // Only scheme, host and port are carried over, so a path or query in the setting is dropped:
    // port 8443 with path "/a" gives port 8443 with path "/termsofuse". A site without a port
    // yields -1, which setPort() takes as none.
    QUrl page;
    page.setScheme(site.scheme());
    page.setHost(site.host());
    page.setPort(site.port());
    page.setPath(path);
    return page;
}
} // namespace

QUrl SettingsVM::privacyPolicyURL() const
{
    return makerPage(*m_uses.preferences, QStringLiteral("/privacypolicy"));
}

QUrl SettingsVM::termsOfUseURL() const
{
    return makerPage(*m_uses.preferences, QStringLiteral("/termsofuse"));
}

void SettingsVM::openReview()
{
    if (!m_uses.handlers)
        return;
    // The page is opened from the callback, once it is known whether something handles the store's
    // scheme.
    m_uses.handlers->queryHandler(StoreLinks::review().scheme(), this, [](bool storeApp) {
        QDesktopServices::openUrl(storeApp ? StoreLinks::review() : StoreLinks::reviewOnWeb());
    });
}

void SettingsVM::openPrivacyPolicy()
{
    QDesktopServices::openUrl(privacyPolicyURL());
}

void SettingsVM::openTermsOfUse()
{
    QDesktopServices::openUrl(termsOfUseURL());
}

void SettingsVM::copyShareLink()
{
    if (m_uses.sharing)
        m_uses.sharing->copy(StoreLinks::share().toString());
}

void SettingsVM::openShareLink()
{
    QDesktopServices::openUrl(StoreLinks::share());
}
