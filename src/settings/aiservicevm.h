#pragma once

#include "app/aiservicesettings.h"
#include "app/secretstore.h"
#include "app/services.h"
#include "settings/modellistclient.h"

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <array>
#include <functional>
#include <optional>

class QNetworkAccessManager;

// The "AI Service" section of the settings sheet: which service answers
// (the Tomely service, the user's own OpenAI key, or a local model server),
// the key of the chosen service (kept in the system keyring, shown masked),
// the local server's address and model, and "Test Connection". The choice is
// stored at once; the chat provider takes it at its next generation.
class AIServiceVM : public QObject, public ServicesClient
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(Service service READ service WRITE setService NOTIFY serviceChanged)
    // What the user typed into the key field; never filled from the keyring.
    Q_PROPERTY(QString keyEntry READ keyEntry WRITE setKeyEntry NOTIFY keyEntryChanged)
    // The chosen service's stored key: whether there is one, and its masked form.
    Q_PROPERTY(bool hasStoredKey READ hasStoredKey NOTIFY storedKeyChanged)
    Q_PROPERTY(QString storedKeyMask READ storedKeyMask NOTIFY storedKeyChanged)
    // The OpenAI service cannot work without a key; a local server may.
    Q_PROPERTY(bool keyRequired READ keyRequired NOTIFY serviceChanged)
    Q_PROPERTY(QString localServerAddress READ localServerAddress WRITE setLocalServerAddress NOTIFY
                   localServerAddressChanged)
    // Why the address as typed cannot be used; empty when it can.
    Q_PROPERTY(QString addressError READ addressError NOTIFY addressErrorChanged)
    Q_PROPERTY(QStringList models READ models NOTIFY modelsChanged)
    Q_PROPERTY(QString selectedModel READ selectedModel WRITE setSelectedModel NOTIFY selectedModelChanged)
    Q_PROPERTY(bool modelsLoading READ modelsLoading NOTIFY modelsLoadingChanged)
    // Why the model list is empty or stale; empty after a good answer.
    Q_PROPERTY(QString modelsMessage READ modelsMessage NOTIFY modelsMessageChanged)
    Q_PROPERTY(ConnectionStatus testStatus READ testStatus NOTIFY testChanged)
    Q_PROPERTY(QString testMessage READ testMessage NOTIFY testChanged)
    // Which service receives what, for the chosen service.
    Q_PROPERTY(QString privacyNote READ privacyNote NOTIFY serviceChanged)
    // Keyring failures and refused keys.
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // The languages answers may come in, as {code, name} maps: "Same as the
    // App" (code "") first, then each language in its own name.
    Q_PROPERTY(QVariantList answerLanguages READ answerLanguages CONSTANT)
    // The chosen code; "" for the app's language.
    Q_PROPERTY(
        QString answerLanguage READ answerLanguage WRITE setAnswerLanguage NOTIFY answerLanguageChanged)
    Q_PROPERTY(QString answerLanguageName READ answerLanguageName NOTIFY answerLanguageChanged)

public:
    enum Service { TomelyService, OpenAI, LocalServer };
    Q_ENUM(Service)
    enum ConnectionStatus { Untested, Testing, Works, KeyRejected, Unreachable, ModelMissing, Failed };
    Q_ENUM(ConnectionStatus)

    // Made by QML: the settings and keyring come from the engine's services
    // (see classBegin).
    explicit AIServiceVM(QObject *parent = nullptr);
    explicit AIServiceVM(const Services &services, QObject *parent = nullptr);

    ~AIServiceVM() override;

    Service service() const { return m_service; }
    void setService(Service service);
    QString keyEntry() const { return m_keyEntry; }
    void setKeyEntry(const QString &key);
    bool hasStoredKey() const;
    QString storedKeyMask() const;
    bool keyRequired() const { return m_service == OpenAI; }
    QString localServerAddress() const { return m_localServerAddress; }
    void setLocalServerAddress(const QString &address);
    QString addressError() const;
    QStringList models() const { return m_models; }
    QString selectedModel() const { return m_selectedModel; }
    void setSelectedModel(const QString &model);
    bool modelsLoading() const { return m_modelsLoading; }
    QString modelsMessage() const { return m_modelsMessage; }
    ConnectionStatus testStatus() const { return m_testStatus; }
    QString testMessage() const { return m_testMessage; }
    QString privacyNote() const;
    QString errorMessage() const { return m_errorMessage; }
    bool busy() const { return m_pendingKeyring > 0; }
    static QVariantList answerLanguages();
    QString answerLanguage() const;
    void setAnswerLanguage(const QString &code);
    QString answerLanguageName() const;

    // A key shown masked: its last four characters at most.
    static QString maskedKey(const QString &key);

    // Learns which keys are stored and, for a local server, loads its models.
    Q_INVOKABLE void load();
    // Stores the typed key of the chosen service in the keyring.
    Q_INVOKABLE void saveKey();
    // Removes the chosen service's key from the keyring.
    Q_INVOKABLE void removeKey();
    // Keeps the typed local server address when it can be used, then loads
    // the server's models.
    Q_INVOKABLE void commitAddress();
    Q_INVOKABLE void refreshModels();
    // A small request to the chosen service; the outcome lands in testStatus
    // and testMessage.
    Q_INVOKABLE void testConnection();

Q_SIGNALS:
    void serviceChanged();
    void keyEntryChanged();
    void storedKeyChanged();
    void localServerAddressChanged();
    void addressErrorChanged();
    void modelsChanged();
    void selectedModelChanged();
    void modelsLoadingChanged();
    void modelsMessageChanged();
    void testChanged();
    void errorMessageChanged();
    void busyChanged();
    void answerLanguageChanged();
    void keySaved();
    void keyRemoved();

private:
    struct Answer
    {
        ConnectionStatus status = Failed;
        QString message;
        std::optional<QStringList> models; // a list the server sent
    };

    // The services this model works with, looked up once.
    struct Uses
    {
        Uses() = default;
        explicit Uses(const Services *services);
        AIServiceSettings *settings = nullptr;
        SecretStore *secrets = nullptr;
        QNetworkAccessManager *network = nullptr;
    };
    void useServices(const Services *services) override;
    void start();
    static AIServiceSettings::Service settingsService(Service service);
    std::optional<QString> &storedKey(Service service);
    const std::optional<QString> &storedKey(Service service) const;
    QString keyToUse() const;
    void requestModels(bool isTest);
    // Why the form as filled in cannot be tried (the address or the key);
    // empty when it can. `target` gets the address and key to try.
    QString formProblem(AIServiceTarget *target = nullptr) const;
    // After an edit: a refusal or a key message the edit has answered goes.
    void formEdited();
    static ConnectionStatus statusOf(ModelListClient::Outcome outcome);
    void land(const Answer &answer, bool isTest);
    void abortRequest();
    void setTest(ConnectionStatus status, const QString &message);
    void setModelsLoading(bool loading);
    void setModelsMessage(const QString &message);
    void setErrorMessage(const QString &message);
    // One keyring operation for `service`, counted while it runs: `answered`
    // gets its result unless this model has gone or a newer operation for the
    // same service has begun since.
    SecretStore::Callback keyringCallback(Service service,
                                          std::function<void(const SecretStore::Result &)> answered);

    Uses m_uses;
    Service m_service = TomelyService;
    QString m_keyEntry;
    std::array<std::optional<QString>, 3> m_storedKeys; // by Service; never published
    QString m_localServerAddress;
    QStringList m_models;
    QString m_selectedModel;
    bool m_modelsLoading = false;
    QString m_modelsMessage;
    ConnectionStatus m_testStatus = Untested;
    QString m_testMessage;
    QString m_errorMessage;
    bool m_refusedForm = false;   // the test or models message is formProblem()'s
    bool m_errorAboutKey = false; // errorMessage is about the typed key
    // By Service: a newer keyring operation on a key makes older answers stale.
    std::array<int, 3> m_keyGeneration{};
    int m_pendingKeyring = 0;
    ModelListClient m_modelList;
};
