/*
 * Answers colour and font queries from one dark flag and two colours read from an asset. The
 * constructor loads the asset and then settles the flag. Later setDark() changes the flag and
 * emits the one signal that the colour properties share, so bindings read all of them again.
 */
#include "app/theme.h"

#include "app/services.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPalette>
#include <QQmlEngine>

Theme::Theme(QObject *parent)
    : QObject(parent)
{
    loadAsset();
    // The variable counts only when it is exactly "dark" or "light". Otherwise the palette
    // decides, where a window lightness below 128 of 255 means dark; without a GUI application the
    // flag stays light.
    const QByteArray appearance = qgetenv("TOMELY_APPEARANCE");
    if (appearance == "dark")
        m_dark = true;
    else if (appearance == "light")
        m_dark = false;
    else if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        m_dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

Theme *Theme::create(QQmlEngine *engine, QJSEngine *)
{
    return Services::forQml<Theme>(engine);
}

void Theme::loadAsset()
{
    // Built-in values stand in should the asset ever fail to load.
    m_themeLight = QColor(0x5b, 0x4b, 0xdb);
    m_themeDark = QColor(0x8e, 0x80, 0xff);
    QFile file(QStringLiteral(":/qt/qml/Tomely/assets/AppThemeColor.json"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Malformed JSON gives an empty object and a missing key an empty string. The QColor made from
    // that is invalid, so each built-in value is kept independently of the other.
    const QJsonObject asset = QJsonDocument::fromJson(file.readAll()).object();
    const QColor light(asset.value(QLatin1String("light")).toString());
    const QColor dark(asset.value(QLatin1String("dark")).toString());
    if (light.isValid())
        m_themeLight = light;
    if (dark.isValid())
        m_themeDark = dark;
}

void Theme::setDark(bool dark)
{
    // Writing the same value sends no signal, which spares the bindings a needless update.
    if (m_dark == dark)
        return;
    m_dark = dark;
    Q_EMIT appearanceChanged();
}

// The system colours of both appearances.
QColor Theme::backgroundColor() const
{
    return m_dark ? QColor(0, 0, 0) : QColor(255, 255, 255);
}
QColor Theme::secondaryBackgroundColor() const
{
    return m_dark ? QColor(28, 28, 30) : QColor(242, 242, 247);
}
QColor Theme::groupedBackgroundColor() const
{
    // In the light appearance the grouped pair is the plain pair swapped, a grey page with white
    // blocks; in the dark one both pairs are equal.
    return m_dark ? QColor(0, 0, 0) : QColor(242, 242, 247);
}
QColor Theme::secondaryGroupedBackgroundColor() const
{
    return m_dark ? QColor(28, 28, 30) : QColor(255, 255, 255);
}
QColor Theme::labelColor() const
{
    return m_dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
}
QColor Theme::secondaryLabelColor() const
{
    return m_dark ? QColor::fromRgbF(235 / 255.f, 235 / 255.f, 245 / 255.f, 0.6f)
                  : QColor::fromRgbF(60 / 255.f, 60 / 255.f, 67 / 255.f, 0.6f);
}
QColor Theme::placeholderColor() const
{
    return m_dark ? QColor::fromRgbF(235 / 255.f, 235 / 255.f, 245 / 255.f, 0.3f)
                  : QColor::fromRgbF(60 / 255.f, 60 / 255.f, 67 / 255.f, 0.3f);
}
QColor Theme::separatorColor() const
{
    return m_dark ? QColor::fromRgbF(84 / 255.f, 84 / 255.f, 88 / 255.f, 0.6f)
                  : QColor::fromRgbF(60 / 255.f, 60 / 255.f, 67 / 255.f, 0.29f);
}
QColor Theme::destructiveColor() const
{
    return m_dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
}

QFont Theme::font(int pixelSize)
{
    // Inter (installed by the set-up script) with the system's fallbacks for
    // scripts and emoji it lacks.
    QFont f(QStringLiteral("Inter"));
    // A pixel size, unlike a point size, does not depend on the screen's logical DPI.
    f.setPixelSize(pixelSize);
    f.setHintingPreference(QFont::PreferVerticalHinting);
    return f;
}
