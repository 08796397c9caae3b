/*
 * Keeps the theme's dark flag in step with the desktop from three triggers: the answer to one
 * asynchronous portal read, the portal's change signal, and palette change events seen through an
 * event filter on the application. The first two store the raw scheme number in m_portalScheme,
 * and all three end in apply(), which decides again from that number and the current palette. The
 * signal is connected before the read is sent, so a change made while the answer is pending is
 * still heard.
 */
#include "app/desktopappearance.h"

#include "app/theme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

namespace {
const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString SettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString AppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString ColorSchemeKey = QStringLiteral("color-scheme");

// Read() answers a variant inside a variant (older portals) or one variant.
std::optional<uint> schemeFrom(QVariant value)
{
    // Each pass takes off one QDBusVariant layer: a 1 wrapped twice needs two passes, a bare 1
    // none.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    return ok ? std::optional<uint>(scheme) : std::nullopt;
}
} // namespace

DesktopAppearance::DesktopAppearance(Theme *theme, QDBusConnection bus, QObject *parent, int portalTimeoutMs)
    : QObject(parent)
    , m_theme(theme)
    , m_bus(std::move(bus))
{
    // Installed before the bus check, so that palette changes are followed without a session bus
    // too.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    if (!m_bus.isConnected())
        return;
    // The message form of the slot: connecting one that takes (QString,
    // QString, QDBusVariant) failed with Qt 6.4 on a real bus.
    m_bus.connect(PortalService, PortalPath, SettingsInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(settingChanged(QDBusMessage)));
    QDBusMessage read =
        QDBusMessage::createMethodCall(PortalService, PortalPath, SettingsInterface, QStringLiteral("Read"));
    read << AppearanceGroup << ColorSchemeKey;
    // Asked without waiting: the window does not wait for a portal that is slow
    // to start; the appearance changes when the answer comes.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read, portalTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (reply.isError())
            return; // no portal: the palette decides
        if (const std::optional<uint> scheme = schemeFrom(QVariant::fromValue(reply.value()))) {
            // Numbers other than 1 and 2 are kept as well: portalAnswered() then turns true
            // although the palette still decides.
            m_portalScheme = scheme;
            apply();
        }
    });
}

DesktopAppearance::~DesktopAppearance()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

std::optional<bool> DesktopAppearance::darkForColorScheme(uint value)
{
    if (value == 1)
        return true;
    if (value == 2)
        return false;
    return std::nullopt;
}

bool DesktopAppearance::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application sees the events of its other objects too, hence the check of the
    // receiver.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        apply();
    return QObject::eventFilter(watched, event);
}

void DesktopAppearance::settingChanged(const QDBusMessage &message)
{
    const QList<QVariant> args = message.arguments();
    if (args.size() != 3)
        return;
    const QString group = args.at(0).toString();
    const QString key = args.at(1).toString();
    const QVariant value = args.at(2);
    if (group != AppearanceGroup || key != ColorSchemeKey)
        return;
    // A value that is not a number leaves the last known scheme in force.
    if (const std::optional<uint> scheme = schemeFrom(value)) {
        m_portalScheme = scheme;
        apply();
    }
}

void DesktopAppearance::apply()
{
    if (!qEnvironmentVariableIsEmpty("TOMELY_APPEARANCE"))
        return;
    std::optional<bool> dark = m_portalScheme ? darkForColorScheme(*m_portalScheme) : std::nullopt;
    // The cast keeps palette() from being asked under a plain QCoreApplication. Lightness runs
    // from 0 to 255, so a window colour of 127 counts as dark and 128 as light.
    if (!dark && qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    if (dark)
        m_theme->setDark(*dark);
}
