#include "app/preferences.h"

#include "app/appfolders.h"
#include "app/log.h"
#include "app/services.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaProperty>
#include <QQmlEngine>
#include <sys/stat.h>

Preferences::Preferences(QString filePath, QObject *parent)
    : QObject(parent)
    , m_path(std::move(filePath))
{
}

Preferences *Preferences::create(QQmlEngine *engine, QJSEngine *)
{
    return Services::forQml<Preferences>(engine);
}

void Preferences::setFilePath(const QString &path)
{
    // Writes still pending go to the old file before it is let go; the next access opens the new
    // one. The registered defaults are dropped too and must be registered again.
    if (m_settings)
        m_settings->sync();
    m_settings.reset();
    m_registered.clear();
    m_path = path;
}

QString Preferences::filePath() const
{
    return m_path.isEmpty() ? AppFolders::preferencesPath() : m_path;
}

namespace {
// Only a regular file (or a link to one) is read as preferences: opening a
// FIFO waits forever for a writer, and a folder or device never holds them.
// Anything else of that name is moved aside, never deleted, and a new file
// starts in its place. Gives the path to read: `path`, or where preferences
// go for this run when even moving aside failed.
QString usablePreferencesPath(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode))
        return path; // none yet, or a file
    QString aside = path + QStringLiteral(".not-a-file");
    for (int n = 2; QFileInfo(aside).exists() || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".not-a-file-%1").arg(n);
    if (QFile::rename(path, aside)) {
        qCWarning(lcApp, "Set aside %s: preferences are read only from a regular file (moved to %s)",
                  qUtf8Printable(path), qUtf8Printable(aside));
        return path;
    }
    const QString forThisRun =
        QDir::tempPath() +
        QStringLiteral("/tomely-preferences-%1.ini").arg(QCoreApplication::applicationPid());
    qCWarning(lcApp,
              "Preferences not read from %s: it is not a regular file and could not be moved aside; "
              "using %s for this run",
              qUtf8Printable(path), qUtf8Printable(forThisRun));
    return forThisRun;
}
} // namespace

QSettings &Preferences::settings() const
{
    if (!m_settings) {
        const QString path = filePath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        m_settings = std::make_unique<QSettings>(usablePreferencesPath(path), QSettings::IniFormat);
    }
    return *m_settings;
}

void Preferences::registerDefaults(const QList<QPair<QString, QVariant>> &defaults)
{
    for (const auto &[key, value] : defaults) {
        const bool had = contains(key);
        // A stored value hides the default, so only a key with nothing stored can change here.
        // Registering 5 twice signals once; 5 and then 6 signals twice.
        const QVariant before = had ? QVariant() : m_registered.value(key);
        m_registered.insert(key, value);
        if (!had && before != value)
            notifyKey(key);
    }
}

namespace {
// QSettings hands INI values back as text, so a Boolean arrives as "true" or
// "false" and an integer as its digits. Anything else is the wrong type.
std::optional<bool> asBool(const QVariant &v)
{
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString();
        if (s == QLatin1String("true"))
            return true;
        if (s == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

std::optional<qint64> asInteger(const QVariant &v)
{
    // A double, a Boolean or a text such as "1.5" gives nothing, which sends the reader to its
    // next source.
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return v.toLongLong();
    case QMetaType::QString: {
        bool ok = false;
        const qint64 n = v.toString().toLongLong(&ok);
        if (ok)
            return n;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QString> asString(const QVariant &v)
{
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    return std::nullopt;
}
} // namespace

bool Preferences::contains(const QString &key) const
{
    return settings().contains(key);
}

bool Preferences::boolValue(const QString &key, bool fallback) const
{
    // The condition tests whether there is a value, not what it is, so a stored false is returned.
    if (auto v = asBool(settings().value(key)))
        return *v;
    if (auto v = asBool(m_registered.value(key)))
        return *v;
    return fallback;
}

qint64 Preferences::integerValue(const QString &key, qint64 fallback) const
{
    if (auto v = asInteger(settings().value(key)))
        return *v;
    if (auto v = asInteger(m_registered.value(key)))
        return *v;
    return fallback;
}

QString Preferences::stringValue(const QString &key, const QString &fallback) const
{
    if (auto v = asString(settings().value(key)))
        return *v;
    if (auto v = asString(m_registered.value(key)))
        return *v;
    return fallback;
}

void Preferences::setValue(const QString &key, const QVariant &value)
{
    QSettings &s = settings();
    const QVariant before = s.value(key);
    // Store Booleans and numbers as their text form so the file reads the same
    // whichever writer produced it.
    const QVariant stored = value.typeId() == QMetaType::Bool ? QVariant(value.toBool() ? "true" : "false")
                                                              : QVariant(value.toString());
    // Setting 5 over a stored "5" neither writes nor signals. The validity test lets an empty text
    // be stored under a new key.
    if (before.isValid() && before.toString() == stored.toString())
        return;
    s.setValue(key, stored);
    s.sync();
    notifyKey(key);
}

void Preferences::removeValue(const QString &key)
{
    // A key that has only a registered default counts as absent here. After a removal, reads give
    // that default again.
    if (!settings().contains(key))
        return;
    settings().remove(key);
    settings().sync();
    notifyKey(key);
}

void Preferences::sync()
{
    settings().sync();
}

void Preferences::notifyKey(const QString &key)
{
    const QMetaObject *mo = metaObject();
    const int index = mo->indexOfProperty(key.toLatin1().constData());
    if (index >= 0) {
        const QMetaProperty property = mo->property(index);
        // The signal is invoked without arguments, so handlers have to read the property for its
        // value.
        if (property.hasNotifySignal())
            property.notifySignal().invoke(this);
    }
    Q_EMIT valueChanged(key);
}

namespace {
// What earlier versions stored: the English labels.
QString keyOfStoredLabel(const QString &stored,
                         std::initializer_list<std::pair<const char *, const char *>> labels)
{
    for (const auto &[label, key] : labels) {
        if (stored == QLatin1String(label))
            return QString::fromLatin1(key);
    }
    return stored;
}
} // namespace

QString Preferences::bookSortingOption() const
{
    return keyOfStoredLabel(stringValue(BookSortingOption, QStringLiteral("dateAdded")),
                            {{"Date Added", "dateAdded"}, {"Name", "name"}, {"Release Date", "releaseDate"}});
}

QString Preferences::bookOrderOption() const
{
    return keyOfStoredLabel(stringValue(BookOrderOption, QStringLiteral("ascending")),
                            {{"Ascending", "ascending"}, {"Descending", "descending"}});
}
