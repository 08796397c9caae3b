/*
 * Turns stored preferences into the service to ask, its address and the language of its answers,
 * and checks what the user types. Getters read the preferences at each call, so a new value counts
 * from the next call on; setters write through store(), which emits changed() only for a real
 * change. target() leaves the key empty for its caller to fill in; then endpoint() decides whether
 * that key may travel to the address, and headers() only formats it.
 */
#include "app/aiservicesettings.h"

#include "app/appconfig.h"
#include "app/network.h"
#include "app/preferences.h"

#include <QCoreApplication>

namespace {
// These texts are what the preferences hold: a renamed one would turn a saved choice into the
// default service. A new Service needs a row here, else rawValue() gives an empty text for it.
constexpr std::pair<AIServiceSettings::Service, const char *> RawValues[] = {
    {AIServiceSettings::Service::TomelyService, "tomelyService"},
    {AIServiceSettings::Service::OpenAI, "openAI"},
    {AIServiceSettings::Service::LocalServer, "localServer"},
};
} // namespace

// ---------------------------------------------------------------------------
// AIServiceTarget

std::optional<QUrl> AIServiceTarget::endpoint(const QString &path, QString *whyNot) const
{
    auto refuse = [whyNot](const QString &reason) -> std::optional<QUrl> {
        if (whyNot)
            *whyNot = reason;
        return std::nullopt;
    };
    const QString scheme = apiBase.scheme().toLower();
    if (!apiBase.isValid() || apiBase.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return refuse(AIServiceSettings::tr("No usable address of the AI service is set."));
    // Comes before the key check because that one's message quotes the whole address, and a
    // password in it would be shown.
    if (!apiBase.userInfo().isEmpty())
        return refuse(
            AIServiceSettings::tr("The address of the AI service may not hold a user name or password."));
    // Only a key makes plain http a problem: without one, an http address on another machine
    // passes.
    if (!apiKey.isEmpty() && scheme == QLatin1String("http") && !Network::isLoopbackHost(apiBase.host()))
        return refuse(AIServiceSettings::tr(
                          "The key is sent only over https or to a server on this machine; the address %1 "
                          "uses plain http.")
                          .arg(apiBase.toString()));
    return Network::endpointUrl(apiBase, path);
}

QList<QPair<QByteArray, QByteArray>> AIServiceTarget::headers() const
{
    if (apiKey.isEmpty())
        return {};
    return {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + apiKey.toUtf8()}};
}

// ---------------------------------------------------------------------------
// AIServiceSettings

AIServiceSettings::AIServiceSettings(Preferences *preferences, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
{
}

QString AIServiceSettings::rawValue(Service service)
{
    for (const auto &[value, raw] : RawValues) {
        if (value == service)
            return QString::fromLatin1(raw);
    }
    return QString();
}

std::optional<AIServiceSettings::Service> AIServiceSettings::serviceFromRawValue(const QString &raw)
{
    for (const auto &[value, text] : RawValues) {
        if (raw == QLatin1String(text))
            return value;
    }
    return std::nullopt;
}

AIServiceSettings::Service AIServiceSettings::service() const
{
    return serviceFromRawValue(m_preferences->stringValue(QString::fromLatin1(ServiceKey)))
        .value_or(Service::TomelyService);
}

void AIServiceSettings::setService(Service service)
{
    store(ServiceKey, rawValue(service));
}

QString AIServiceSettings::localServerAddress() const
{
    return m_preferences->stringValue(QString::fromLatin1(LocalServerAddressKey),
                                      QString::fromLatin1(DefaultLocalServerAddress));
}

void AIServiceSettings::setLocalServerAddress(const QString &address)
{
    // Stored even when unusable: addressProblem() is a separate call that trims the same way, and
    // endpoint() refuses a bad address when it is used.
    store(LocalServerAddressKey, address.trimmed());
}

QString AIServiceSettings::localServerModel() const
{
    return m_preferences->stringValue(QString::fromLatin1(LocalServerModelKey));
}

void AIServiceSettings::setLocalServerModel(const QString &model)
{
    store(LocalServerModelKey, model);
}

QUrl AIServiceSettings::openAIAddress() const
{
    return QUrl(AppConfig::setting(*m_preferences, OpenAIAddressKey, "TOMELY_OPENAI_URL",
                                   QString::fromLatin1(DefaultOpenAIAddress)));
}

QUrl AIServiceSettings::tomelyServiceAddress() const
{
    return QUrl(AppConfig::setting(*m_preferences, TomelyServiceAddressKey, "TOMELY_PROXY_URL",
                                   QString::fromLatin1(DefaultTomelyServiceAddress)));
}

QString AIServiceSettings::keyName(Service service)
{
    // There is no default case, so that compilers can warn when a new Service is not handled; the
    // return below serves values outside the enum.
    switch (service) {
    case Service::TomelyService:
        return QString();
    case Service::OpenAI:
        return QString::fromLatin1(OpenAIKeyName);
    case Service::LocalServer:
        return QString::fromLatin1(LocalServerKeyName);
    }
    return QString();
}

AIServiceTarget AIServiceSettings::target(Service service) const
{
    switch (service) {
    case Service::TomelyService:
        // The empty address makes endpoint() refuse, so this service can't be reached through a
        // target.
        return {};
    case Service::OpenAI:
        return {openAIAddress(), QString(), tr("The OpenAI API")};
    case Service::LocalServer:
        return {QUrl(localServerAddress()), QString(), tr("The local model server")};
    }
    return {};
}

QString AIServiceSettings::addressProblem(const QString &address)
{
    // Strict parsing reports a mistyped address instead of repairing it. A forgotten scheme is
    // caught too: "localhost:11434/v1" parses with "localhost" as its scheme and no host.
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return tr("Enter the server’s address, such as http://localhost:11434/v1.");
    if (!url.userInfo().isEmpty())
        return tr("Enter the key in its own field, not in the address.");
    return QString();
}

QString AIServiceSettings::keyProblem(const QString &key)
{
    for (const QChar c : key) {
        // Passes 0x21 to 0x7e: the space (0x20) and DEL (0x7f) lie just outside. The key goes into
        // an HTTP header, which a line break would cut short. An empty key has no problem.
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return tr("A key has no spaces, line breaks or characters outside ASCII.");
    }
    return QString();
}

const QList<AIServiceSettings::Language> &AIServiceSettings::answerLanguages()
{
    // English must stay first: effectiveAnswerLanguage() falls back to the first entry and
    // promptLanguageSuffix() adds nothing for it. The list is static, so pointers from
    // findAnswerLanguage() stay valid.
    static const QList<Language> languages = {
        {"en", "English", "English"},  {"de", "Deutsch", "German"},   {"fr", "Français", "French"},
        {"es", "Español", "Spanish"},  {"it", "Italiano", "Italian"}, {"pt", "Português", "Portuguese"},
        {"nl", "Nederlands", "Dutch"}, {"pl", "Polski", "Polish"},    {"sv", "Svenska", "Swedish"},
        {"ja", "日本語", "Japanese"},  {"zh", "中文", "Chinese"},
    };
    return languages;
}

const AIServiceSettings::Language *AIServiceSettings::findAnswerLanguage(const QString &code)
{
    for (const Language &language : answerLanguages()) {
        if (code == QLatin1String(language.code))
            return &language;
    }
    return nullptr;
}

QString AIServiceSettings::answerLanguage() const
{
    const QString code = m_preferences->stringValue(QString::fromLatin1(AnswerLanguageKey));
    return findAnswerLanguage(code) ? code : QString();
}

void AIServiceSettings::setAnswerLanguage(const QString &code)
{
    if (findAnswerLanguage(code)) {
        store(AnswerLanguageKey, code);
        return;
    }
    const QString name = QString::fromLatin1(AnswerLanguageKey);
    // With nothing stored the app's language is already in use, so no changed() is sent.
    if (!m_preferences->contains(name))
        return;
    m_preferences->removeValue(name);
    m_preferences->sync();
    Q_EMIT changed();
}

const AIServiceSettings::Language &AIServiceSettings::effectiveAnswerLanguage() const
{
    if (const Language *chosen = findAnswerLanguage(answerLanguage()))
        return *chosen;
    // "de_AT" is answered in "de".
    const QString app = m_appLanguage.section(QLatin1Char('_'), 0, 0).toLower();
    // An app language outside the list, such as "ru", or an empty one finds nothing and ends at
    // English.
    if (const Language *own = findAnswerLanguage(app))
        return *own;
    return answerLanguages().first();
}

QString AIServiceSettings::promptLanguageSuffix() const
{
    const Language &language = effectiveAnswerLanguage();
    // Compares pointers, not texts. That works because both sides come from the same static list;
    // a Language built elsewhere need not match.
    if (language.code == answerLanguages().first().code)
        return QString();
    // For "de" this gives a blank line and "Answer in German."
    return QStringLiteral("\n\nAnswer in ") + QString::fromLatin1(language.englishName) + QLatin1Char('.');
}

void AIServiceSettings::store(const char *key, const QString &value)
{
    Preferences *prefs = m_preferences;
    const QString name = QString::fromLatin1(key);
    // contains() is asked as well because an absent key can read the same as the value to store,
    // which must still be written.
    if (prefs->contains(name) && prefs->stringValue(name) == value)
        return;
    prefs->setValue(name, value);
    // Comes before changed(), so that whoever reads the preferences on that signal finds the new
    // value.
    prefs->sync();
    Q_EMIT changed();
}
