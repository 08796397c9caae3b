/*
 * Reads facts about the build from a JSON resource, and facts about the system from uname and
 * os-release. The build values come from one object that is parsed once and shared, and the text
 * getters filter it by type. For the system, osVersionString does the reading and passes plain
 * texts to osDescription, which formats them without touching a file. What can't be read ends as
 * an empty text or a fallback, not as an error.
 */
#include "app/platforminfo.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <sys/utsname.h>

namespace PlatformInfo {

QVariant appInfoValue(const QString &key)
{
    // Filled on the first call and kept from then on; a resource that can't be opened or parsed
    // leaves an empty object, so every key counts as missing.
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
    // A number or Boolean is not converted: a JSON 1 gives an empty text, not "1".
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
    // An absent part captures nothing and counts as 0, as does a number too large for 64 bits.
    // Leading zeros go: "22.04" becomes 22.4.0.
    auto part = [&m](int i) { return m.captured(i).isEmpty() ? 0ULL : m.captured(i).toULongLong(); };
    return QStringLiteral("%1.%2.%3").arg(part(1)).arg(part(2)).arg(part(3));
}

// One value of an os-release file: shell-like, optionally in single or double
// quotes, with backslash escapes inside double quotes.
static QString osReleaseValue(const QString &text, QStringView key)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
        // The whole name must match, so VERSION_ID is not taken for VERSION; the first matching
        // line wins.
        if (eq <= 0 || QStringView(trimmed).left(eq) != key)
            continue;
        const QString raw = trimmed.mid(eq + 1);
        if (raw.size() >= 2 && raw.front() == QLatin1Char('\'') && raw.back() == QLatin1Char('\''))
            return raw.mid(1, raw.size() - 2);
        if (raw.size() >= 2 && raw.front() == QLatin1Char('"') && raw.back() == QLatin1Char('"')) {
            QString value;
            for (qsizetype i = 1; i < raw.size() - 1; ++i) {
                // The backslash is dropped and the next character kept as it is. One right before
                // the closing quote has nothing to escape and stays.
                if (raw[i] == QLatin1Char('\\') && i + 1 < raw.size() - 1)
                    ++i;
                value.append(raw[i]);
            }
            return value;
        }
        return raw;
    }
    return QString();
}

QString osDescription(const QString &osRelease, const QString &kernelRelease)
{
    QString name = osReleaseValue(osRelease, u"NAME").trimmed();
    const QString version = osReleaseValue(osRelease, u"VERSION_ID").trimmed();
    if (name.isEmpty())
        name = osReleaseValue(osRelease, u"PRETTY_NAME").trimmed();
    QString system = version.isEmpty() ? name : name + QLatin1Char(' ') + version;
    const QString kernel = kernelRelease.trimmed();
    // A version without a name leaves a leading space in `system`, hence the trimming here and
    // below.
    if (system.trimmed().isEmpty())
        return normalizedVersion(kernel);
    if (kernel.isEmpty())
        return system.trimmed();
    return system.trimmed() + QStringLiteral(" (kernel ") + kernel + QLatin1Char(')');
}

QString osVersionString()
{
    struct utsname names
    {
    };
    const QString kernel = uname(&names) == 0 ? QString::fromLocal8Bit(names.release) : QString();
    QString osRelease;
    // The second path is tried only when the first can't be opened, not when it lacks a name.
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly)) {
            osRelease = QString::fromUtf8(file.read(64 * 1024));
            break;
        }
    }
    return osDescription(osRelease, kernel);
}

QString deviceModelIdentifier()
{
    const QByteArray simulated = qgetenv("SIMULATOR_MODEL_IDENTIFIER");
    // Tests presence, not content: a variable set to nothing gives an empty text, not the uname
    // field.
    if (qEnvironmentVariableIsSet("SIMULATOR_MODEL_IDENTIFIER"))
        return QString::fromLocal8Bit(simulated);
    struct utsname names
    {
    };
    if (uname(&names) != 0)
        return QString();
    // The field is a zero-terminated C string.
    return QString::fromLocal8Bit(names.machine);
}

} // namespace PlatformInfo
