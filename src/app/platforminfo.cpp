#include "app/platforminfo.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <sys/utsname.h>

namespace PlatformInfo {

QVariant appInfoValue(const QString &key)
{
    static const QJsonObject info = [] {
        QFile file(QStringLiteral(":/appinfo/appinfo.json"));
        if (!file.open(QIODevice::ReadOnly))
            return QJsonObject();
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    if (!info.contains(key))
        return {};
    return info.value(key).toVariant();
}

static QString textValue(const QString &key)
{
    const QVariant v = appInfoValue(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

QString appVersionString()
{
    return textValue(QStringLiteral("CFBundleShortVersionString"));
}

QString analyticsAppID()
{
    return textValue(QStringLiteral("TomelyAnalyticsAppID"));
}

QString normalizedVersion(const QString &release)
{
    static const QRegularExpression leading(QStringLiteral(R"(^(\d+)(?:\.(\d+))?(?:\.(\d+))?)"));
    const auto m = leading.match(release.trimmed());
    if (!m.hasMatch())
        return QStringLiteral("0.0.0");
    auto part = [&m](int i) { return m.captured(i).isEmpty() ? 0ULL : m.captured(i).toULongLong(); };
    return QStringLiteral("%1.%2.%3").arg(part(1)).arg(part(2)).arg(part(3));
}

QString osVersionString()
{
    struct utsname names {};
    if (uname(&names) != 0)
        return QStringLiteral("0.0.0");
    return normalizedVersion(QString::fromLocal8Bit(names.release));
}

QString deviceModelIdentifier()
{
    const QByteArray simulated = qgetenv("SIMULATOR_MODEL_IDENTIFIER");
    if (qEnvironmentVariableIsSet("SIMULATOR_MODEL_IDENTIFIER"))
        return QString::fromLocal8Bit(simulated);
    struct utsname names {};
    if (uname(&names) != 0)
        return QString();
    // The field is a zero-terminated C string.
    return QString::fromLocal8Bit(names.machine);
}

} // namespace PlatformInfo
