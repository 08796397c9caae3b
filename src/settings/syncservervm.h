#pragma once

#include "app/secretstore.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

class Services;
class SyncSettings;

// The "Sync server" row of the settings sheet and its editing sheet: the
// server address, user name and password. The password goes to the system
// keyring, never into the preferences file or the log, and is never read back
// into the form.
class SyncServerVM : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(QString serverAddress READ serverAddress WRITE setServerAddress NOTIFY serverAddressChanged)
    Q_PROPERTY(QString userName READ userName WRITE setUserName NOTIFY userNameChanged)
    // What the user typed; empty keeps the stored password.
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool hasStoredPassword READ hasStoredPassword NOTIFY hasStoredPasswordChanged)
    Q_PROPERTY(bool isConfigured READ isConfigured NOTIFY configurationChanged)
    // The row's caption: "Off" or "user at host".
    Q_PROPERTY(QString summary READ summary NOTIFY configurationChanged)
    // Set by the environment (TOMELY_SYNC_URL): the address cannot be edited.
    Q_PROPERTY(bool addressLocked READ addressLocked CONSTANT)
    // Why the address as typed cannot be used; empty when it can (or is empty).
    Q_PROPERTY(QString addressError READ addressError NOTIFY serverAddressChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    // Made by QML: the settings and keyring come from the engine's services
    // (see classBegin).
    explicit SyncServerVM(QObject *parent = nullptr);
    explicit SyncServerVM(const Services &services, QObject *parent = nullptr);

    void classBegin() override;
    void componentComplete() override {}

    QString serverAddress() const { return m_serverAddress; }
    void setServerAddress(const QString &address);
    QString userName() const { return m_userName; }
    void setUserName(const QString &name);
    QString password() const { return m_password; }
    void setPassword(const QString &password);
    bool hasStoredPassword() const { return m_hasStoredPassword; }
    bool isConfigured() const;
    QString summary() const;
    bool addressLocked() const;
    QString addressError() const;
    QString errorMessage() const { return m_errorMessage; }
    bool busy() const { return m_busy; }

    // Fills the form from the settings (the password field stays empty) and
    // learns whether a password is stored.
    Q_INVOKABLE void load();
    // Checks the form, stores the password in the keyring and then the
    // address and user name; emits saved() or sets errorMessage.
    Q_INVOKABLE void save();
    // Forgets the server, the user name and the stored password: sync stops.
    Q_INVOKABLE void removeServer();

Q_SIGNALS:
    void serverAddressChanged();
    void userNameChanged();
    void passwordChanged();
    void hasStoredPasswordChanged();
    void configurationChanged();
    void errorMessageChanged();
    void busyChanged();
    void saved();
    void removed();

private:
    // The services this model works with, looked up once.
    struct Uses
    {
        Uses() = default;
        explicit Uses(const Services *services);
        SyncSettings *settings = nullptr;
        SecretStore *secrets = nullptr;
    };
    void start();
    Uses m_uses;
    void setBusy(bool busy);
    // Which field a message is about: the message goes once that field is
    // filled in correctly.
    enum class Field { None, Address, User, Password };
    void setErrorMessage(const QString &message, Field field = Field::None);
    void clearErrorAbout(Field field);
    void setHasStoredPassword(bool stored);
    void commit(const QString &address, const QString &user);
    // The answer to keyring operation `generation`: dropped when this model
    // has gone or a newer operation began; a failure is shown, success runs
    // `done` (with this model still alive).
    SecretStore::Callback keyringAnswer(int generation, std::function<void()> done);

    QString m_serverAddress;
    QString m_userName;
    QString m_password;
    bool m_hasStoredPassword = false;
    QString m_errorMessage;
    Field m_errorField = Field::None;
    bool m_busy = false;
    int m_generation = 0; // a newer operation makes older answers stale
};
