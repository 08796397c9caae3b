#include "app/appconfig.h"

#include "app/preferences.h"

#include <QStandardPaths>

namespace AppConfig {

QString dataDirectory()
{
    const QByteArray fromEnv = qgetenv("TOMELY_DATA_DIR");
    if (!fromEnv.isEmpty())
        return QString::fromLocal8Bit(fromEnv);
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::HomeLocation) +
              QStringLiteral("/.local/share/Tomely");
    return dir;
}

QString setting(const char *settingKey, const char *envName, const QString &fallback)
{
    if (envName) {
        const QByteArray fromEnv = qgetenv(envName);
        if (!fromEnv.isEmpty())
            return QString::fromLocal8Bit(fromEnv);
    }
    return Preferences::shared()->stringValue(QString::fromLatin1(settingKey), fallback);
}

} // namespace AppConfig
