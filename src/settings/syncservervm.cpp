/*
 * Holds the sync server form and moves it between the settings and the keyring. load() fills the
 * form, save() checks it and writes a typed password before the settings, and removeServer()
 * deletes the password before it clears them. Keyring results come back through callbacks, so
 * these operations take a new m_generation and an answer carrying an older number is ignored.
 * Messages remember the field they concern, which lets the field setters clear them once the input
 * is acceptable.
 */
#include "settings/syncservervm.h"

#include "app/secretstore.h"
#include "app/services.h"
#include "store/syncsettings.h"

#include <QPointer>
#include <QUrl>

SyncServerVM::SyncServerVM(QObject *parent)
    : QObject(parent)
{
}

SyncServerVM::SyncServerVM(const Services &services, QObject *parent)
    : QObject(parent)
    , m_uses(&services)
{
    start();
}

SyncServerVM::Uses::Uses(const Services *services)
    : settings(Services::lookup<SyncSettings>(services))
    , secrets(Services::lookup<SecretStore>(services))
{
}

// QML calls this before it sets the object's properties, so the services are in place by then. The
// constructor taking services does the same work itself.
void SyncServerVM::classBegin()
{
    m_uses = Uses(Services::of(this));
    start();
}

void SyncServerVM::start()
{
    if (!m_uses.settings || !m_uses.secrets) {
        qCritical("The sync server model has no settings or keyring.");
        return;
    }
    connect(m_uses.settings, &SyncSettings::changed, this, &SyncServerVM::configurationChanged);
}

void SyncServerVM::setServerAddress(const QString &address)
{
    if (m_serverAddress == address)
        return;
    m_serverAddress = address;
    Q_EMIT serverAddressChanged();
    // addressError() is also empty for a blank address, so blankness is tested separately;
    // otherwise emptying the field would clear the request to enter an address. The check reads
    // m_serverAddress, which therefore has to be assigned first.
    if (!address.trimmed().isEmpty() && addressError().isEmpty())
        clearErrorAbout(Field::Address);
}

void SyncServerVM::setUserName(const QString &name)
{
    if (m_userName == name)
        return;
    m_userName = name;
    Q_EMIT userNameChanged();
    if (!name.trimmed().isEmpty())
        clearErrorAbout(Field::User);
}

void SyncServerVM::setPassword(const QString &password)
{
    if (m_password == password)
        return;
    m_password = password;
    Q_EMIT passwordChanged();
    // Unlike the address and user name, the password is not trimmed: spaces count as part of it.
    if (!password.isEmpty())
        clearErrorAbout(Field::Password);
}

bool SyncServerVM::isConfigured() const
{
    return m_uses.settings && m_uses.settings->isConfigured();
}

QString SyncServerVM::summary() const
{
    const SyncSettings *settings = m_uses.settings;
    if (!settings || !settings->isConfigured())
        return tr("Off");
    // Only the host is shown, without scheme, port or path: user "ann" on host "books" gives "ann
    // at books", and no user name gives "books".
    const QString host = QUrl(settings->serverAddress()).host();
    return settings->userName().isEmpty() ? host : tr("%1 at %2").arg(settings->userName(), host);
}

bool SyncServerVM::addressLocked() const
{
    // A variable that is set but empty counts as not set.
    return !qEnvironmentVariableIsEmpty("TOMELY_SYNC_URL");
}

QString SyncServerVM::addressError() const
{
    if (m_serverAddress.trimmed().isEmpty())
        return QString();
    return SyncSettings::addressProblem(m_serverAddress);
}

void SyncServerVM::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void SyncServerVM::setErrorMessage(const QString &message, Field field)
{
    // Updated before the early return, because the same text may now concern another field. An
    // empty message belongs to none.
    m_errorField = message.isEmpty() ? Field::None : field;
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}

// Messages without a field, such as keyring failures, are not matched by the setters' calls and
// stay while the user types.
void SyncServerVM::clearErrorAbout(Field field)
{
    if (m_errorField == field)
        setErrorMessage(QString());
}

void SyncServerVM::setHasStoredPassword(bool stored)
{
    if (m_hasStoredPassword == stored)
        return;
    m_hasStoredPassword = stored;
    Q_EMIT hasStoredPasswordChanged();
}

void SyncServerVM::load()
{
    const SyncSettings *settings = m_uses.settings;
    setServerAddress(settings->serverAddress());
    setUserName(settings->userName());
    setPassword(QString());
    setErrorMessage(QString());
    // Raised before the early return too, so that an answer still on its way cannot alter the
    // freshly loaded form. If load() takes 4 and a later save() takes 5, the answer to 4 is
    // dropped.
    const int generation = ++m_generation;
    if (!settings->isConfigured()) {
        setHasStoredPassword(false);
        // An operation overtaken by this load no longer clears the busy state itself, as its
        // answer is ignored.
        setBusy(false);
        return;
    }
    setBusy(true);
    QPointer<SyncServerVM> self = this;
    m_uses.secrets->read(QString::fromLatin1(SyncSettings::PasswordKey),
                         [self, generation](const SecretStore::Result &result) {
                             if (!self || self->m_generation != generation)
                                 return;
                             self->setBusy(false);
                             // An empty stored value counts as no password, so save() will ask for
                             // one.
                             self->setHasStoredPassword(result.status == SecretStore::Status::Ok &&
                                                        !result.value.isEmpty());
                             if (result.status == SecretStore::Status::Failed)
                                 self->setErrorMessage(result.errorText);
                         });
}

void SyncServerVM::save()
{
    // The trimmed copies are what gets checked and stored; the form keeps the text as typed. The
    // checks stop at the first problem, so one message shows at a time.
    const QString address = m_serverAddress.trimmed();
    const QString user = m_userName.trimmed();
    if (address.isEmpty()) {
        setErrorMessage(tr("Enter the server’s address."), Field::Address);
        return;
    }
    if (const QString problem = SyncSettings::addressProblem(address); !problem.isEmpty()) {
        setErrorMessage(problem, Field::Address);
        return;
    }
    if (user.isEmpty()) {
        setErrorMessage(tr("Enter your user name."), Field::User);
        return;
    }
    if (m_password.isEmpty() && !m_hasStoredPassword) {
        setErrorMessage(tr("Enter your password."), Field::Password);
        return;
    }
    setErrorMessage(QString());
    const int generation = ++m_generation;
    // An empty field here means a stored password exists, which is kept without touching the
    // keyring.
    if (m_password.isEmpty()) {
        commit(address, user);
        return;
    }
    // The password first: the settings change only once it is safely kept.
    setBusy(true);
    // Address and user are captured by value, so edits made while the keyring works do not change
    // what is committed.
    m_uses.secrets->write(QString::fromLatin1(SyncSettings::PasswordKey), m_password,
                          keyringAnswer(generation, [this, address, user] { commit(address, user); }));
}

void SyncServerVM::commit(const QString &address, const QString &user)
{
    setPassword(QString());
    // True on both ways here: the password was either just written or already stored.
    setHasStoredPassword(true);
    SyncSettings *settings = m_uses.settings;
    // An address set by the environment is not copied into the preferences.
    settings->setServer(addressLocked() ? settings->storedServerAddress() : address, user);
    Q_EMIT saved();
}

void SyncServerVM::removeServer()
{
    const int generation = ++m_generation;
    setBusy(true);
    // The settings are cleared only after the keyring reports success. On a failure the error is
    // shown and the server stays configured.
    m_uses.secrets->remove(QString::fromLatin1(SyncSettings::PasswordKey), keyringAnswer(generation, [this] {
                               m_uses.settings->setServer(QString(), QString());
                               setServerAddress(QString());
                               setUserName(QString());
                               setPassword(QString());
                               setHasStoredPassword(false);
                               setErrorMessage(QString());
                               Q_EMIT removed();
                           }));
}

SecretStore::Callback SyncServerVM::keyringAnswer(int generation, std::function<void()> done)
{
    QPointer<SyncServerVM> self = this;
    return [self, generation, done = std::move(done)](const SecretStore::Result &result) {
        // The pointer is tested first, since the generation can only be read from a living model.
        // A stale answer also leaves the busy state alone, because that now belongs to the newer
        // operation.
        if (!self || self->m_generation != generation)
            return;
        // Cleared before `done` runs, so handlers of saved() and removed() already find the model
        // idle.
        self->setBusy(false);
        if (result.status != SecretStore::Status::Ok) {
            self->setErrorMessage(result.errorText);
            return;
        }
        done();
    };
}
