/*
 * Holds the state of a form for choosing and setting up an AI service: it checks what the user
 * types, moves keys in and out of the keyring and asks the chosen service for its models.
 * Construction with services, or useServices(), leads to start(), which copies the kept settings;
 * load() then reads the keys. Keyring operations go through keyringCallback(), which counts them
 * and drops stale answers. Model lists and connection tests share requestModels(), and both its
 * refusals and the servers' answers end in land().
 */
#include "settings/aiservicevm.h"

#include "app/network.h"
#include "app/secretstore.h"
#include "app/services.h"

#include <QNetworkAccessManager>

AIServiceVM::AIServiceVM(QObject *parent)
    : QObject(parent)
{
}

AIServiceVM::AIServiceVM(const Services &services, QObject *parent)
    : QObject(parent)
    , m_uses(&services)
{
    start();
}

AIServiceVM::Uses::Uses(const Services *services)
    : settings(Services::lookup<AIServiceSettings>(services))
    , secrets(Services::lookup<SecretStore>(services))
    , network(Services::lookup<QNetworkAccessManager>(services))
{
}

void AIServiceVM::useServices(const Services *services)
{
    m_uses = Uses(services);
    start();
}

void AIServiceVM::start()
{
    // Comes before the check, so the client is given whatever the lookup found, even null.
    m_modelList.setNetwork(m_uses.network);
    if (!m_uses.settings || !m_uses.secrets || !m_uses.network) {
        qCritical("The AI service model has no settings, keyring or network manager.");
        return;
    }
    // The fields are written directly because setService() and setSelectedModel() would store the
    // values again and start or reset other work.
    m_service = Service(int(m_uses.settings->service()));
    m_localServerAddress = m_uses.settings->localServerAddress();
    m_selectedModel = m_uses.settings->localServerModel();
}

AIServiceVM::~AIServiceVM()
{
    // The request's callback holds a bare `this`, so the request is stopped while the object is
    // still whole. Keyring callbacks guard themselves with a QPointer instead.
    abortRequest();
}

// The two enums are converted by number, here and in start(), so their enumerators must keep the
// same values in both.
AIServiceSettings::Service AIServiceVM::settingsService(Service service)
{
    return AIServiceSettings::Service(int(service));
}

// The enum value is the array index, so a new service needs a larger m_storedKeys and
// m_keyGeneration. An unset entry means that no key is known.
std::optional<QString> &AIServiceVM::storedKey(Service service)
{
    return m_storedKeys[size_t(service)];
}

const std::optional<QString> &AIServiceVM::storedKey(Service service) const
{
    return m_storedKeys[size_t(service)];
}

QVariantList AIServiceVM::answerLanguages()
{
    QVariantList list{
        QVariantMap{{QStringLiteral("code"), QString()}, {QStringLiteral("name"), tr("Same as the App")}}};
    // Codes are read as Latin-1, but the names are UTF-8 because each is written in its own
    // script.
    for (const AIServiceSettings::Language &language : AIServiceSettings::answerLanguages())
        list.append(QVariantMap{{QStringLiteral("code"), QString::fromLatin1(language.code)},
                                {QStringLiteral("name"), QString::fromUtf8(language.ownName)}});
    return list;
}

QString AIServiceVM::answerLanguage() const
{
    return m_uses.settings ? m_uses.settings->answerLanguage() : QString();
}

void AIServiceVM::setAnswerLanguage(const QString &code)
{
    // The settings hold the only copy of this choice, so the comparison asks them rather than a
    // field here.
    if (!m_uses.settings || code == answerLanguage())
        return;
    m_uses.settings->setAnswerLanguage(code);
    Q_EMIT answerLanguageChanged();
}

QString AIServiceVM::answerLanguageName() const
{
    // A code with no entry in the language list gives null and is shown as the app's language.
    const AIServiceSettings::Language *language = AIServiceSettings::findAnswerLanguage(answerLanguage());
    return language ? QString::fromUtf8(language->ownName) : tr("Same as the App");
}

void AIServiceVM::setService(Service service)
{
    if (m_service == service)
        return;
    // Must come before m_service changes: land() looks at the current service, so a late answer
    // from the old one would be taken for the new one's.
    abortRequest();
    m_service = service;
    m_uses.settings->setService(settingsService(service));
    // A key typed for one service is not offered to another.
    setKeyEntry(QString());
    setErrorMessage(QString());
    setTest(Untested, QString());
    Q_EMIT serviceChanged();
    // The key's presence and mask are read for the current service, so they change with it even
    // though no key was touched.
    Q_EMIT storedKeyChanged();
    Q_EMIT addressErrorChanged();
    if (m_service == LocalServer)
        refreshModels();
}

void AIServiceVM::setKeyEntry(const QString &key)
{
    if (m_keyEntry == key)
        return;
    m_keyEntry = key;
    Q_EMIT keyEntryChanged();
    // A typed key counts in addressError(), which may refuse plain http as soon as there is a key
    // to protect.
    Q_EMIT addressErrorChanged();
    formEdited();
}

bool AIServiceVM::hasStoredKey() const
{
    const std::optional<QString> &key = storedKey(m_service);
    // An empty string from the keyring counts as no key.
    return key && !key->isEmpty();
}

QString AIServiceVM::storedKeyMask() const
{
    return hasStoredKey() ? maskedKey(*storedKey(m_service)) : QString();
}

QString AIServiceVM::maskedKey(const QString &key)
{
    // The number of dots is fixed, so the mask does not give away the key's length.
    const QString dots(8, QChar(0x2022));
    // Short keys show nothing of themselves.
    if (key.size() < 16)
        return dots;
    // At least 12 characters stay hidden: a 16-character key ending in "wxyz" shows eight dots and
    // "wxyz", while a 15-character key shows the dots alone.
    return dots + key.right(4);
}

void AIServiceVM::setLocalServerAddress(const QString &address)
{
    if (m_localServerAddress == address)
        return;
    // Kept in memory only; commitAddress() is what stores it.
    m_localServerAddress = address;
    Q_EMIT localServerAddressChanged();
    Q_EMIT addressErrorChanged();
    formEdited();
}

QString AIServiceVM::addressError() const
{
    const QString address = m_localServerAddress.trimmed();
    if (address.isEmpty())
        return tr("Enter the server’s address, such as http://localhost:11434/v1.");
    if (const QString problem = AIServiceSettings::addressProblem(address); !problem.isEmpty())
        return problem;
    const QUrl url(address);
    // Either a typed or a stored key counts, since keyToUse() would send one or the other. Over
    // plain http the key would cross the network unencrypted, which does not matter on a loopback
    // host.
    const bool withKey =
        !m_keyEntry.trimmed().isEmpty() || storedKey(LocalServer).value_or(QString()).size() > 0;
    if (withKey && url.scheme().toLower() == QLatin1String("http") && !Network::isLoopbackHost(url.host()))
        return tr("With a key, the address must start with https:// unless the server runs on this machine.");
    return QString();
}

void AIServiceVM::setSelectedModel(const QString &model)
{
    if (m_selectedModel == model)
        return;
    m_selectedModel = model;
    m_uses.settings->setLocalServerModel(model);
    // A test asks about the selected model, so its outcome says nothing about another one.
    setTest(Untested, QString());
    Q_EMIT selectedModelChanged();
}

QString AIServiceVM::privacyNote() const
{
    const QString sent =
        tr("Only a book’s title, author and release date and your question are sent; nothing "
           "else from your library.");
    switch (m_service) {
    case TomelyService:
        // The address in use, so that a self-hosted service can be told from
        // the default one.
        return tr("Questions go to the Tomely service, which passes them on to OpenAI.") + QLatin1Char(' ') +
               sent + QLatin1Char('\n') +
               tr("Service address: %1")
                   .arg(m_uses.settings->tomelyServiceAddress().toDisplayString(QUrl::RemoveUserInfo));
    case OpenAI:
        return tr("Questions go straight to OpenAI under your own account, with your key.") +
               QLatin1Char(' ') + sent;
    case LocalServer:
        return tr("Questions go only to the server at this address; no other service receives them.") +
               QLatin1Char(' ') + sent;
    }
    return QString();
}

void AIServiceVM::setTest(ConnectionStatus status, const QString &message)
{
    if (m_testStatus == status && m_testMessage == message)
        return;
    // Both fields are set before the one signal, so a listener never sees a new status with an old
    // message.
    m_testStatus = status;
    m_testMessage = message;
    Q_EMIT testChanged();
}

void AIServiceVM::setModelsLoading(bool loading)
{
    if (m_modelsLoading == loading)
        return;
    m_modelsLoading = loading;
    Q_EMIT modelsLoadingChanged();
}

void AIServiceVM::setModelsMessage(const QString &message)
{
    if (m_modelsMessage == message)
        return;
    m_modelsMessage = message;
    Q_EMIT modelsMessageChanged();
}

void AIServiceVM::setErrorMessage(const QString &message)
{
    // Cleared before the early return, so that a keyring failure is not taken for a key problem
    // even when the text is the same. Callers that report a key problem set the flag after this
    // call.
    m_errorAboutKey = false;
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}

SecretStore::Callback AIServiceVM::keyringCallback(Service service,
                                                   std::function<void(const SecretStore::Result &)> answered)
{
    // Each operation takes the next number for its service. If load() takes 1 for OpenAI and
    // saveKey() then takes 2, the late answer to the read finds 2, not 1, and cannot overwrite the
    // newly saved key.
    const int generation = ++m_keyGeneration[size_t(service)];
    // Counted while the callback is being made, before the keyring is called, so even an immediate
    // answer finds the count raised. The count covers all services, and busy changes only between
    // 0 and 1.
    if (m_pendingKeyring++ == 0)
        Q_EMIT busyChanged();
    return [self = QPointer<AIServiceVM>(this), service, generation,
            answered = std::move(answered)](const SecretStore::Result &result) {
        // Has to be first: `answered` captures a bare `this`, and the model may be gone by the
        // time the keyring answers.
        if (!self)
            return;
        // Stale answers are counted down too; otherwise busy would stay true after a newer
        // operation replaced an older one.
        if (--self->m_pendingKeyring == 0)
            Q_EMIT self->busyChanged();
        if (self->m_keyGeneration[size_t(service)] == generation)
            answered(result);
    };
}

// ---------------------------------------------------------------------------
// Keys

void AIServiceVM::load()
{
    setErrorMessage(QString());
    // The Tomely service is left out because it takes no key from the user.
    for (Service service : {OpenAI, LocalServer}) {
        m_uses.secrets->read(AIServiceSettings::keyName(settingsService(service)),
                             keyringCallback(service, [this, service](const SecretStore::Result &result) {
                                 // A failed read leaves the key known so far in place, whereas an
                                 // answer without a key clears it.
                                 if (result.status == SecretStore::Status::Failed) {
                                     setErrorMessage(result.errorText);
                                 } else {
                                     storedKey(service) = result.status == SecretStore::Status::Ok
                                                              ? result.value
                                                              : std::optional<QString>();
                                     if (service == m_service)
                                         Q_EMIT storedKeyChanged();
                                     // Sent whichever service is chosen, because addressError()
                                     // looks at the local server's stored key at any time.
                                     Q_EMIT addressErrorChanged();
                                 }
                                 // The server's models need its key, when it has one.
                                 if (service == LocalServer && m_service == LocalServer)
                                     refreshModels();
                             }));
    }
}

void AIServiceVM::saveKey()
{
    if (m_service == TomelyService)
        return;
    const QString key = m_keyEntry.trimmed();
    if (key.isEmpty()) {
        setErrorMessage(tr("Enter a key first."));
        // Set after setErrorMessage(), which clears it. It lets formEdited() remove the message
        // once the typed key is acceptable.
        m_errorAboutKey = true;
        return;
    }
    if (const QString problem = AIServiceSettings::keyProblem(key); !problem.isEmpty()) {
        setErrorMessage(problem);
        m_errorAboutKey = true;
        return;
    }
    setErrorMessage(QString());
    // The user may switch services before the keyring answers, so the callback works with the
    // service the key was typed for.
    const Service service = m_service;
    m_uses.secrets->write(AIServiceSettings::keyName(settingsService(service)), key,
                          keyringCallback(service, [this, service, key](const SecretStore::Result &result) {
                              if (result.status != SecretStore::Status::Ok) {
                                  setErrorMessage(result.errorText); // the typed key stays, to try again
                                  return;
                              }
                              // Stored before the entry is cleared: clearing can run
                              // formProblem(), which must find the key through keyToUse() or an
                              // OpenAI form would look as if it had none.
                              storedKey(service) = key;
                              // After a switch, the entry and the test status belong to another
                              // service and are left alone.
                              if (service == m_service) {
                                  setKeyEntry(QString());
                                  setTest(Untested, QString());
                                  Q_EMIT storedKeyChanged();
                              }
                              Q_EMIT addressErrorChanged();
                              Q_EMIT keySaved();
                              if (service == LocalServer && m_service == LocalServer)
                                  refreshModels();
                          }));
}

void AIServiceVM::removeKey()
{
    if (m_service == TomelyService)
        return;
    setErrorMessage(QString());
    const Service service = m_service;
    m_uses.secrets->remove(AIServiceSettings::keyName(settingsService(service)),
                           keyringCallback(service, [this, service](const SecretStore::Result &result) {
                               if (result.status != SecretStore::Status::Ok) {
                                   setErrorMessage(result.errorText);
                                   return;
                               }
                               // Only the stored key goes; a key being typed stays in the entry.
                               // Unlike saveKey(), this asks for no new model list.
                               storedKey(service).reset();
                               if (service == m_service) {
                                   setTest(Untested, QString());
                                   Q_EMIT storedKeyChanged();
                               }
                               Q_EMIT addressErrorChanged();
                               Q_EMIT keyRemoved();
                           }));
}

// The typed key wins over the stored one, so a key can be tested before it is saved.
QString AIServiceVM::keyToUse() const
{
    const QString typed = m_keyEntry.trimmed();
    return typed.isEmpty() ? storedKey(m_service).value_or(QString()) : typed;
}

// ---------------------------------------------------------------------------
// The local server's address and models, and the connection test

void AIServiceVM::commitAddress()
{
    // An unusable address is not stored, so the settings keep the last good one.
    if (!addressError().isEmpty())
        return;
    const QString address = m_localServerAddress.trimmed();
    // Puts the trimmed form back into the field, so that the form and the settings agree.
    setLocalServerAddress(address);
    m_uses.settings->setLocalServerAddress(address);
    refreshModels();
}

void AIServiceVM::refreshModels()
{
    if (m_service == LocalServer)
        requestModels(false);
}

void AIServiceVM::testConnection()
{
    if (m_service != TomelyService)
        requestModels(true);
}

void AIServiceVM::abortRequest()
{
    m_modelList.abort();
    // Lowered here rather than left to the callback of a request that has just been stopped.
    setModelsLoading(false);
}

// Checks the address, then the key, and returns the first problem. `out` is written only when
// there is none, so a caller never gets a half-filled target.
QString AIServiceVM::formProblem(AIServiceTarget *out) const
{
    AIServiceTarget target = m_uses.settings->target(settingsService(m_service));
    if (m_service == LocalServer) {
        if (const QString problem = addressError(); !problem.isEmpty())
            return problem;
        // What the form shows, even before it was kept.
        target.apiBase = QUrl(m_localServerAddress.trimmed());
    }
    target.apiKey = keyToUse();
    if (const QString problem = AIServiceSettings::keyProblem(target.apiKey); !problem.isEmpty())
        return problem;
    // Only OpenAI insists on a key; a local server may be asked without one.
    if (m_service == OpenAI && target.apiKey.isEmpty())
        return tr("Enter your OpenAI key first.");
    if (out)
        *out = target;
    return QString();
}

void AIServiceVM::formEdited()
{
    // A key message stays while the entry is empty or still faulty, and goes once the typed key
    // passes the check.
    if (m_errorAboutKey && !m_keyEntry.trimmed().isEmpty() &&
        AIServiceSettings::keyProblem(m_keyEntry.trimmed()).isEmpty())
        setErrorMessage(QString());
    // Messages that came from a server's answer are not tied to the form's contents, so an edit
    // leaves them.
    if (!m_refusedForm)
        return;
    const QString problem = formProblem();
    if (m_testStatus == Failed && m_testMessage != problem)
        setTest(Untested, QString());
    if (m_modelsMessage != problem)
        setModelsMessage(QString());
    m_refusedForm = false;
}

void AIServiceVM::requestModels(bool isTest)
{
    // One request runs at a time: a new test or refresh replaces the one before it.
    abortRequest();
    ModelListClient::Ask ask;
    if (const QString problem = formProblem(&ask.target); !problem.isEmpty()) {
        land(Answer{Failed, problem, std::nullopt}, isTest);
        // Set after land(), which clears it for every outcome.
        m_refusedForm = true;
        return;
    }
    ask.openAI = m_service == OpenAI;
    ask.wantedModel = m_selectedModel;
    QString whyNot;
    const bool sent = m_modelList.fetch(
        ask,
        [this, isTest](const ModelListClient::Answer &answer) {
            setModelsLoading(false);
            land(Answer{statusOf(answer.outcome), answer.message, answer.models}, isTest);
        },
        &whyNot);
    // Nothing was sent, so no callback will come; the reason is delivered here instead.
    if (!sent)
        return land(Answer{Failed, whyNot, std::nullopt}, isTest);
    // Set only once the request is under way. This relies on the callback running after fetch()
    // has returned, or "Testing" would replace the outcome.
    if (isTest)
        setTest(Testing, tr("Testing…"));
    // A test of the local server also brings its model list, so it shows as loading in both cases.
    if (m_service == LocalServer)
        setModelsLoading(true);
}

AIServiceVM::ConnectionStatus AIServiceVM::statusOf(ModelListClient::Outcome outcome)
{
    switch (outcome) {
    case ModelListClient::Works:
        return Works;
    case ModelListClient::KeyRejected:
        return KeyRejected;
    case ModelListClient::Unreachable:
        return Unreachable;
    case ModelListClient::ModelMissing:
        return ModelMissing;
    case ModelListClient::Failed:
        // Leaves the switch for the shared return, which also serves any value without a case.
        break;
    }
    return Failed;
}

void AIServiceVM::land(const Answer &answer, bool isTest)
{
    m_refusedForm = false;
    // Without a list the old models stay on show, as after a lost connection; an empty list that
    // did arrive replaces them.
    if (m_service == LocalServer && answer.models) {
        if (m_models != *answer.models) {
            m_models = *answer.models;
            Q_EMIT modelsChanged();
        }
        // A first list picks its first model.
        if (m_selectedModel.isEmpty() && !m_models.isEmpty())
            setSelectedModel(m_models.first());
    }
    if (m_service == LocalServer)
        setModelsMessage(answer.status == Works ? QString() : answer.message);
    // Comes last because picking a first model above resets the test to Untested, which would wipe
    // out this outcome.
    if (isTest)
        setTest(answer.status, answer.message);
}
