/*
 * Keeps the sync account's settings and turns them into the configuration a sync run needs.
 * Address and user name go to the preferences, while the password is read from the secret store on
 * demand and then cached. Each change passes through notifyChanged(), which drops that cache
 * before telling listeners. loadConfig() checks the address first, so the secret store is asked
 * only for a usable one.
 */
#include "store/syncsettings.h"

#include "app/appconfig.h"
#include "app/network.h"
#include "app/preferences.h"
#include "app/secretstore.h"

#include <QCoreApplication>

SyncSettings::SyncSettings(Preferences *preferences, SecretStore *secrets, SyncEventCenter *events,
                           QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_secrets(secrets)
    , m_events(events)
{
}

QString SyncSettings::serverAddress() const
{
    return AppConfig::setting(*m_preferences, ServerAddressKey, "TOMELY_SYNC_URL", QString()).trimmed();
}

QString SyncSettings::storedServerAddress() const
{
    return m_preferences->stringValue(QString::fromLatin1(ServerAddressKey));
}

QString SyncSettings::userName() const
{
    return m_preferences->stringValue(QString::fromLatin1(UserNameKey));
}

void SyncSettings::setServer(const QString &address, const QString &userName)
{
    Preferences *prefs = m_preferences;
    // An empty value removes its key instead of storing an empty text. The address is trimmed, the
    // user name is kept exactly as given.
    if (address.trimmed().isEmpty())
        prefs->removeValue(QString::fromLatin1(ServerAddressKey));
    else
        prefs->setValue(QString::fromLatin1(ServerAddressKey), address.trimmed());
    if (userName.isEmpty())
        prefs->removeValue(QString::fromLatin1(UserNameKey));
    else
        prefs->setValue(QString::fromLatin1(UserNameKey), userName);
    prefs->sync();
    notifyChanged();
}

void SyncSettings::passwordChanged()
{
    notifyChanged();
}

void SyncSettings::notifyChanged()
{
    // Both steps come before the signals, so a listener that calls loadConfig() at once reads the
    // password afresh. The raised generation also stops a read already under way from filling the
    // cache with the old one.
    m_cachedPassword.reset();
    ++m_generation;
    Q_EMIT changed();
    m_events->postAccountChanged();
}

QString SyncSettings::addressProblem(const QString &address)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("SyncSettings", text); };
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // An address without a scheme, such as "couch.example.com/tomely", parses as a bare path with
    // no host and is refused here.
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return tr("Enter the server’s address, such as https://couch.example.com/tomely.");
    if (!url.userInfo().isEmpty())
        return tr("Enter the user name and password in their own fields, not in the address.");
    if (scheme == QLatin1String("http") && !Network::isLoopbackHost(url.host()))
        return tr("The address must start with https:// so that your password and library travel encrypted.");
    if (!CouchConfig::fromAddress(address).isValid())
        return tr("The database name at the end of the address may only hold lower-case letters, digits and "
                  "_$()+-/, and must start with a letter.");
    return QString();
}

// Without a server the callback gets neither value; otherwise it gets a configuration or an error.
// Answers that need no password read are queued, so the callback does not run before loadConfig()
// returns.
void SyncSettings::loadConfig(ConfigCallback callback)
{
    const QString address = serverAddress();
    if (address.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [callback] { callback(std::nullopt, std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    if (const QString problem = addressProblem(address); !problem.isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [callback, problem] {
                callback(std::nullopt, SyncError{-3, problem});
            },
            Qt::QueuedConnection);
        return;
    }
    CouchConfig config = CouchConfig::fromAddress(address);
    config.userName = userName();
    // The optional tells "not read yet" from an empty password, so an account without one is not
    // looked up each time.
    if (m_cachedPassword) {
        config.password = *m_cachedPassword;
        QMetaObject::invokeMethod(
            this, [callback, config] { callback(config, std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    m_secrets->read(QString::fromLatin1(PasswordKey), [this, callback, config, generation = m_generation](
                                                          const SecretStore::Result &result) mutable {
        if (result.status == SecretStore::Status::Failed) {
            callback(std::nullopt, SyncError{-4, result.errorText});
            return;
        }
        // No password stored: the server decides whether it needs one.
        config.password = result.value;
        // If the read began at generation 3 and setServer() has since raised it to 4, the password
        // is not cached. The callback still gets the address and user name as they were at the
        // call.
        if (generation == m_generation)
            m_cachedPassword = result.value;
        callback(config, std::nullopt);
    });
}
