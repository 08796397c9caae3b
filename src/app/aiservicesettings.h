#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>
#include <optional>

class Preferences;

// An OpenAI-compatible API reached directly, without the Tomely service: its
// base address up to and including the version ("https://api.openai.com/v1")
// and the key sent as "Authorization: Bearer", when there is one.
struct AIServiceTarget
{
    QUrl apiBase;
    QString apiKey;
    // How messages name the service ("The local model server").
    QString description;

    // The address of a path below the base ("/models"), or why there is none.
    // A key travels only over https or to this machine.
    std::optional<QUrl> endpoint(const QString &path, QString *whyNot = nullptr) const;
    // The authentication headers: none without a key.
    QList<QPair<QByteArray, QByteArray>> headers() const;
};

// Which service answers questions about books, and how to reach it. The
// choice and the local server's address and model are preferences; keys live
// in the system keyring only, never in the preferences file or the log. The
// chat provider reads the choice at the start of every generation.
class AIServiceSettings : public QObject
{
    Q_OBJECT

public:
    enum class Service { TomelyService, OpenAI, LocalServer };

    // Preference keys.
    static constexpr const char *ServiceKey = "aiService";
    static constexpr const char *LocalServerAddressKey = "localServerAddress";
    static constexpr const char *LocalServerModelKey = "localServerModel";
    static constexpr const char *OpenAIAddressKey = "openAIURL"; // TOMELY_OPENAI_URL overrides it
    // Keyring entries.
    static constexpr const char *OpenAIKeyName = "openAIKey";
    static constexpr const char *LocalServerKeyName = "localServerKey";

    static constexpr const char *DefaultLocalServerAddress = "http://localhost:11434/v1";
    static constexpr const char *DefaultOpenAIAddress = "https://api.openai.com/v1";
    static constexpr const char *TomelyServiceAddressKey = "proxyURL"; // TOMELY_PROXY_URL overrides it
    static constexpr const char *DefaultTomelyServiceAddress = "https://proxy.tomely.app";
    // The language answers are asked in, as a code ("de"); absent or empty:
    // the app's own language.
    static constexpr const char *AnswerLanguageKey = "answerLanguage";

    // A language answers may be asked in: its code, its name in itself (what
    // the settings list shows) and its English name (what the prompt says).
    struct Language
    {
        const char *code;
        const char *ownName; // UTF-8
        const char *englishName;
    };
    static const QList<Language> &answerLanguages();
    static const Language *findAnswerLanguage(const QString &code);

    // Keeps the choice in `preferences`.
    explicit AIServiceSettings(Preferences *preferences, QObject *parent = nullptr);

    static QString rawValue(Service service);
    static std::optional<Service> serviceFromRawValue(const QString &raw);

    // An unknown stored value reads as the Tomely service.
    Service service() const;
    void setService(Service service);
    QString localServerAddress() const;
    void setLocalServerAddress(const QString &address);
    QString localServerModel() const;
    void setLocalServerModel(const QString &model);
    QUrl openAIAddress() const;
    // The Tomely service's address in use.
    QUrl tomelyServiceAddress() const;
    Preferences *preferences() const { return m_preferences; }

    // The chosen answer language's code; empty for the app's own language,
    // as is a stored code that names none of answerLanguages().
    QString answerLanguage() const;
    // An empty or unknown code chooses the app's own language.
    void setAnswerLanguage(const QString &code);
    // The language the app's own texts are shown in, as the translations
    // picked it ("de", "de_AT"); empty means English.
    QString appLanguage() const { return m_appLanguage; }
    void setAppLanguage(const QString &language) { m_appLanguage = language; }
    // The language answers come in: the chosen one, else the app's own one
    // when answers can be asked in it, else English.
    const Language &effectiveAnswerLanguage() const;
    // What follows every prompt so that the answer comes in that language:
    // nothing for English, so that its prompts stay exactly as they are.
    QString promptLanguageSuffix() const;

    // The keyring entry of a service's key; empty for the Tomely service.
    static QString keyName(Service service);
    // A service's target without its key (the key is read from the keyring).
    AIServiceTarget target(Service service) const;

    // Why a typed local server address cannot be used, or an empty text.
    static QString addressProblem(const QString &address);
    // Why a key as typed cannot be used, or an empty text.
    static QString keyProblem(const QString &key);

Q_SIGNALS:
    void changed();

private:
    void store(const char *key, const QString &value);
    Preferences *m_preferences;
    QString m_appLanguage;
};
