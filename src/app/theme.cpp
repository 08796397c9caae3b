#include "app/theme.h"

#include "app/services.h"

#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPalette>
#include <QQmlEngine>
#include <cmath>

Theme::Theme(QObject *parent)
    : QObject(parent)
{
    loadAsset();
    const QByteArray appearance = qgetenv("TOMELY_APPEARANCE");
    if (appearance == "dark")
        m_dark = true;
    else if (appearance == "light")
        m_dark = false;
    else if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        m_dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    m_textScale = startTextScale();
    // A changed system font reaches the windows as a theme change.
    if (qEnvironmentVariableIsEmpty("TOMELY_TEXT_SCALE") && QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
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
    // Readable (4.5:1) on every background and field of its appearance.
    return m_dark ? QColor::fromRgbF(235 / 255.f, 235 / 255.f, 245 / 255.f, 0.65f)
                  : QColor::fromRgbF(60 / 255.f, 60 / 255.f, 67 / 255.f, 0.78f);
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
    // Readable (4.5:1) as text on the backgrounds and raised cards.
    return m_dark ? QColor(255, 105, 97) : QColor(215, 0, 21);
}

qreal Theme::startTextScale()
{
    bool ok = false;
    const qreal forced = qEnvironmentVariable("TOMELY_TEXT_SCALE").toDouble(&ok);
    if (ok && forced >= MinTextScale && forced <= MaxTextScale)
        return forced;
    return systemTextScale();
}

qreal Theme::systemTextScale()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return 1;
    // The platform theme's font, not QGuiApplication::font(): that one is the
    // app's own, set at start.
    return textScaleFor(QFontDatabase::systemFont(QFontDatabase::GeneralFont),
                        qgetenv("XDG_CURRENT_DESKTOP"));
}

qreal Theme::textScaleFor(const QFont &systemFont, const QByteArray &desktop)
{
    // Without a platform theme (offscreen) the font comes from fontconfig
    // with no size of its own; Qt's themes fall back to "Sans Serif" 9 pt
    // where the desktop names no font.
    if (!(systemFont.resolveMask() & QFont::SizeResolved))
        return 1;
    const qreal points =
        systemFont.pointSizeF() > 0 ? systemFont.pointSizeF() : systemFont.pixelSize() * 72.0 / 96.0;
    if (points <= 0 || (systemFont.family() == QLatin1String("Sans Serif") && qFuzzyCompare(points, 9.0)))
        return 1;
    // GNOME's interface font is 11 pt out of the box (Cantarell, then Adwaita
    // Sans); KDE's, Xfce's and MATE's are 10 pt.
    qreal base = 10;
    for (const QByteArray &name : desktop.toLower().split(':')) {
        if (name == "gnome" || name == "unity")
            base = 11;
    }
    return qBound(MinTextScale, points / base, MaxTextScale);
}

void Theme::setTextScale(qreal scale)
{
    scale = qBound(MinTextScale, scale, MaxTextScale);
    if (qFuzzyCompare(m_textScale, scale))
        return;
    // The app's default font (texts that set none) follows where it is still
    // the body style of the old scale.
    const QFont oldDefault = font(BodySize, m_textScale);
    m_textScale = scale;
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) &&
        QGuiApplication::font() == oldDefault)
        QGuiApplication::setFont(font(BodySize, m_textScale));
    Q_EMIT fontsChanged();
}

bool Theme::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ThemeChange && watched->isWindowType())
        setTextScale(systemTextScale());
    return QObject::eventFilter(watched, event);
}

QFont Theme::font(int pixelSize, qreal scale)
{
    // Inter (installed by the set-up script) with the system's fallbacks for
    // scripts and emoji it lacks.
    QFont f(QStringLiteral("Inter"));
    f.setPixelSize(qMax(1, qRound(pixelSize * scale)));
    f.setHintingPreference(QFont::PreferVerticalHinting);
    return f;
}

qreal Theme::contrast(const QColor &a, const QColor &b)
{
    // WCAG 2 relative luminance of opaque sRGB colours.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](qreal v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const qreal la = luminance(a);
    const qreal lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

QColor Theme::over(const QColor &top, const QColor &bottom)
{
    const qreal a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

QColor Theme::filledColor(const QColor &tint) const
{
    // Darkened in small steps until a white label reads at 4.5:1; a tint
    // that already does stays as it is.
    QColor fill = over(tint, backgroundColor());
    for (int step = 0; step < 40 && contrast(fill, Qt::white) < 4.5; ++step)
        fill = fill.darker(103);
    return fill;
}
