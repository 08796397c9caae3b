/*
 * Reads a setting afresh on each call, from the environment first and then the preferences; a
 * variable set to an empty text counts as unset.
 */
#include "app/appconfig.h"

#include "app/preferences.h"

namespace AppConfig {

QString setting(const Preferences &preferences, const char *settingKey, const char *envName,
                const QString &fallback)
{
    if (envName) {
        const QByteArray fromEnv = qgetenv(envName);
        if (!fromEnv.isEmpty())
            return QString::fromLocal8Bit(fromEnv);
    }
    return preferences.stringValue(QString::fromLatin1(settingKey), fallback);
}

} // namespace AppConfig
