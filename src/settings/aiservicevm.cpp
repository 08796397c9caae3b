#include "settings/aiservicevm.h"

#include "app/network.h"
#include "app/secretstore.h"
#include "app/services.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
constexpr int RequestTimeoutMs = 15'000;
constexpr qint64 MaxListBytes = 4 << 20;
} // namespace

AIServiceVM::AIServiceVM(QObject *parent)
    : QObject(parent)
{
}

AIServiceVM::AIServiceVM(const Services &services, QObject *parent)
    : QObject(parent)
{
    useServices(&services);
}

void AIServiceVM::classBegin()
{
    useServices(Services::of(this));
}

void AIServiceVM::useServices(const Services *services)
{
    m_settings = services ? services->get<AIServiceSettings>() : nullptr;
    m_secrets = services ? services->get<SecretStore>() : nullptr;
    m_network = services ? services->get<QNetworkAccessManager>() : nullptr;
    if (!m_settings || !m_secrets || !m_network) {
        qCritical("The AI service model has no settings, keyring or network manager.");
        return;
    }
    m_service = Service(int(m_settings->service()));
    m_localServerAddress = m_settings->localServerAddress();
    m_selectedModel = m_settings->localServerModel();
}

AIServiceVM::~AIServiceVM()
{
    abortRequest();
}

AIServiceSettings::Service AIServiceVM::settingsService(Service service)
{
    return AIServiceSettings::Service(int(service));
}

std::optional<QString> &AIServiceVM::storedKey(Service service)
{
    return m_storedKeys[size_t(service)];
}

const std::optional<QString> &AIServiceVM::storedKey(Service service) const
{
    return m_storedKeys[size_t(service)];
}

void AIServiceVM::setService(Service service)
{
    if (m_service == service)
        return;
    abortRequest();
    m_service = service;
    m_settings->setService(settingsService(service));
    // A key typed for one service is not offered to another.
    setKeyEntry(QString());
    setErrorMessage(QString());
    setTest(Untested, QString());
    Q_EMIT serviceChanged();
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
    Q_EMIT addressErrorChanged();
    formEdited();
}

bool AIServiceVM::hasStoredKey() const
{
    const std::optional<QString> &key = storedKey(m_service);
    return key && !key->isEmpty();
}

QString AIServiceVM::storedKeyMask() const
{
    return hasStoredKey() ? maskedKey(*storedKey(m_service)) : QString();
}

QString AIServiceVM::maskedKey(const QString &key)
{
    const QString dots(8, QChar(0x2022));
    // Short keys show nothing of themselves.
    if (key.size() < 16)
        return dots;
    return dots + key.right(4);
}

void AIServiceVM::setLocalServerAddress(const QString &address)
{
    if (m_localServerAddress == address)
        return;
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
    m_settings->setLocalServerModel(model);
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
                   .arg(m_settings->tomelyServiceAddress().toDisplayString(QUrl::RemoveUserInfo));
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
    m_errorAboutKey = false;
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}

SecretStore::Callback AIServiceVM::keyringCallback(Service service,
                                                   std::function<void(const SecretStore::Result &)> answered)
{
    const int generation = ++m_keyGeneration[size_t(service)];
    if (m_pendingKeyring++ == 0)
        Q_EMIT busyChanged();
    return [self = QPointer<AIServiceVM>(this), service, generation,
            answered = std::move(answered)](const SecretStore::Result &result) {
        if (!self)
            return;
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
    for (Service service : {OpenAI, LocalServer}) {
        m_secrets->read(AIServiceSettings::keyName(settingsService(service)),
                        keyringCallback(service, [this, service](const SecretStore::Result &result) {
                            if (result.status == SecretStore::Status::Failed) {
                                setErrorMessage(result.errorText);
                            } else {
                                storedKey(service) = result.status == SecretStore::Status::Ok
                                                         ? result.value
                                                         : std::optional<QString>();
                                if (service == m_service)
                                    Q_EMIT storedKeyChanged();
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
        m_errorAboutKey = true;
        return;
    }
    if (const QString problem = AIServiceSettings::keyProblem(key); !problem.isEmpty()) {
        setErrorMessage(problem);
        m_errorAboutKey = true;
        return;
    }
    setErrorMessage(QString());
    const Service service = m_service;
    m_secrets->write(AIServiceSettings::keyName(settingsService(service)), key,
                     keyringCallback(service, [this, service, key](const SecretStore::Result &result) {
                         if (result.status != SecretStore::Status::Ok) {
                             setErrorMessage(result.errorText); // the typed key stays, to try again
                             return;
                         }
                         storedKey(service) = key;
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
    m_secrets->remove(AIServiceSettings::keyName(settingsService(service)),
                      keyringCallback(service, [this, service](const SecretStore::Result &result) {
                          if (result.status != SecretStore::Status::Ok) {
                              setErrorMessage(result.errorText);
                              return;
                          }
                          storedKey(service).reset();
                          if (service == m_service) {
                              setTest(Untested, QString());
                              Q_EMIT storedKeyChanged();
                          }
                          Q_EMIT addressErrorChanged();
                          Q_EMIT keyRemoved();
                      }));
}

QString AIServiceVM::keyToUse() const
{
    const QString typed = m_keyEntry.trimmed();
    return typed.isEmpty() ? storedKey(m_service).value_or(QString()) : typed;
}

// ---------------------------------------------------------------------------
// The local server's address and models, and the connection test

void AIServiceVM::commitAddress()
{
    if (!addressError().isEmpty())
        return;
    const QString address = m_localServerAddress.trimmed();
    setLocalServerAddress(address);
    m_settings->setLocalServerAddress(address);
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
    if (QNetworkReply *reply = m_reply) {
        m_reply = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    setModelsLoading(false);
}

QString AIServiceVM::formProblem(AIServiceTarget *out) const
{
    AIServiceTarget target = m_settings->target(settingsService(m_service));
    if (m_service == LocalServer) {
        if (const QString problem = addressError(); !problem.isEmpty())
            return problem;
        // What the form shows, even before it was kept.
        target.apiBase = QUrl(m_localServerAddress.trimmed());
    }
    target.apiKey = keyToUse();
    if (const QString problem = AIServiceSettings::keyProblem(target.apiKey); !problem.isEmpty())
        return problem;
    if (m_service == OpenAI && target.apiKey.isEmpty())
        return tr("Enter your OpenAI key first.");
    if (out)
        *out = target;
    return QString();
}

void AIServiceVM::formEdited()
{
    if (m_errorAboutKey && !m_keyEntry.trimmed().isEmpty() &&
        AIServiceSettings::keyProblem(m_keyEntry.trimmed()).isEmpty())
        setErrorMessage(QString());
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
    abortRequest();
    AIServiceTarget target;
    if (const QString problem = formProblem(&target); !problem.isEmpty()) {
        land(Answer{Failed, problem, std::nullopt}, isTest);
        m_refusedForm = true;
        return;
    }
    QString whyNot;
    const std::optional<QUrl> url = target.endpoint(QStringLiteral("/models"), &whyNot);
    if (!url)
        return land(Answer{Failed, whyNot, std::nullopt}, isTest);

    QNetworkRequest request(*url);
    request.setRawHeader("Accept", "application/json");
    for (const auto &[name, value] : target.headers())
        request.setRawHeader(name, value);
    // The key goes to the address the user chose and nowhere else.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(RequestTimeoutMs);

    if (isTest)
        setTest(Testing, tr("Testing…"));
    if (m_service == LocalServer)
        setModelsLoading(true);
    if (!m_network)
        return;
    QNetworkReply *reply = m_network->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > MaxListBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, target, isTest] {
        if (reply != m_reply)
            return;
        m_reply = nullptr;
        reply->deleteLater();
        setModelsLoading(false);
        land(classify(reply, target), isTest);
    });
}

AIServiceVM::Answer AIServiceVM::classify(QNetworkReply *reply, const AIServiceTarget &target) const
{
    const QString address = target.apiBase.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid()) {
        const QString reason = reply->error() == QNetworkReply::OperationCanceledError
                                   ? tr("no answer within %1 seconds").arg(RequestTimeoutMs / 1000)
                                   : reply->errorString();
        return {Unreachable, tr("No server could be reached at %1 (%2).").arg(address, reason), std::nullopt};
    }
    const int status = statusAttribute.toInt();
    if (status == 401 || status == 403) {
        if (target.apiKey.isEmpty())
            return {KeyRejected, tr("The server at %1 asks for a key.").arg(address), std::nullopt};
        return {KeyRejected,
                m_service == OpenAI ? tr("OpenAI rejected the key.") : tr("The server rejected the key."),
                std::nullopt};
    }
    const QString usualAddress = tr("The address of an OpenAI-compatible server usually ends in /v1.");
    if (status == 404)
        return {Failed,
                tr("The server at %1 answered with status 404.").arg(address) + QLatin1Char(' ') +
                    usualAddress,
                std::nullopt};
    if (status < 200 || status > 299)
        return {Failed, tr("The server at %1 answered with status %2.").arg(address).arg(status),
                std::nullopt};

    const QByteArray body = reply->readAll();
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue data =
        document.isObject() ? document.object().value(QLatin1String("data")) : QJsonValue();
    if (!data.isArray())
        return {Failed,
                tr("The server at %1 sent no list of models.").arg(address) + QLatin1Char(' ') + usualAddress,
                std::nullopt};
    QStringList models;
    for (const QJsonValue &entry : data.toArray()) {
        const QString id = entry.toObject().value(QLatin1String("id")).toString();
        if (!id.isEmpty() && !models.contains(id))
            models.append(id);
    }

    if (m_service == OpenAI)
        return {Works, tr("The connection works: OpenAI accepted the key."), models};
    if (models.isEmpty())
        return {ModelMissing, tr("The server offers no models. Load a model into it first."), models};
    const QString model = m_selectedModel.isEmpty() ? models.first() : m_selectedModel;
    if (!models.contains(model))
        return {ModelMissing, tr("The server doesn’t offer the model “%1”. Choose another one.").arg(model),
                models};
    return {Works, tr("The connection works: the server offers “%1”.").arg(model), models};
}

void AIServiceVM::land(const Answer &answer, bool isTest)
{
    m_refusedForm = false;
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
    if (isTest)
        setTest(answer.status, answer.message);
}
