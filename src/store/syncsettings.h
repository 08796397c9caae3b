#pragma once

#include "store/couchclient.h"
#include "store/syncevent.h"

#include <QObject>

class Preferences;
class SecretStore;
#include <functional>
#include <optional>

// Where the library syncs to: the server address and user name are
// preferences (TOMELY_SYNC_URL overrides the address), the password lives in
// the system keyring. The app has one.
class SyncSettings : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *ServerAddressKey = "syncServerAddress";
    static constexpr const char *UserNameKey = "syncUserName";
    // The keyring entry of the password.
    static constexpr const char *PasswordKey = "syncPassword";

    // Reads and writes `preferences`, the password in `secrets`; a change of
    // the account is posted to `events`.
    SyncSettings(Preferences *preferences, SecretStore *secrets, SyncEventCenter *events,
                 QObject *parent = nullptr);

    QString serverAddress() const;
    // The address in the preferences, whatever the environment says.
    QString storedServerAddress() const;
    QString userName() const;
    bool isConfigured() const { return !serverAddress().isEmpty(); }

    // Stores address and user name (the password goes to the keyring
    // separately) and tells everyone that the account changed.
    void setServer(const QString &address, const QString &userName);
    // The password was written or removed.
    void passwordChanged();

    // Why an address cannot be used, or an empty text when it can: it must
    // be an http(s) address without a user or password in it, https unless it
    // points at this machine, and end in a usable database name.
    static QString addressProblem(const QString &address);

    // What a sync run needs. `config` is absent when no server is set up;
    // `error` tells why a set-up server cannot be used.
    using ConfigCallback =
        std::function<void(std::optional<CouchConfig> config, std::optional<SyncError> error)>;
    void loadConfig(ConfigCallback callback);

Q_SIGNALS:
    void changed();

private:
    void notifyChanged();
    Preferences *m_preferences;
    SecretStore *m_secrets;
    SyncEventCenter *m_events;
    std::optional<QString> m_cachedPassword;
    int m_generation = 0;
};
