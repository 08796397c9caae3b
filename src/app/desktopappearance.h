#pragma once

#include <QDBusConnection>
#include <QObject>
#include <optional>

class QDBusMessage;
class Theme;

// Follows the desktop's light or dark appearance while the app runs: the
// freedesktop portal's "color-scheme" setting where a portal answers, and the
// platform palette (its changes included) where there is none or the setting
// states no preference. Nothing follows when TOMELY_APPEARANCE chose one.
class DesktopAppearance : public QObject
{
    Q_OBJECT

public:
    // How long the portal may take to answer the first question; tests on
    // a busy machine give it longer.
    static constexpr int PortalTimeoutMs = 5000;

    explicit DesktopAppearance(Theme *theme, QDBusConnection bus = QDBusConnection::sessionBus(),
                               QObject *parent = nullptr, int portalTimeoutMs = PortalTimeoutMs);
    ~DesktopAppearance() override;

    // The portal's values: 1 prefers dark, 2 prefers light; anything else is
    // no preference (std::nullopt).
    static std::optional<bool> darkForColorScheme(uint value);

    // Whether a portal answered with its setting.
    bool portalAnswered() const { return m_portalScheme.has_value(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void settingChanged(const QDBusMessage &message);

private:
    void apply();

    Theme *m_theme;
    QDBusConnection m_bus;
    std::optional<uint> m_portalScheme;
};
