#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// The shared colours and fonts. `themeColor` comes from the one colour asset
// "AppThemeColor" (a light and a dark value); every other colour follows the
// system's light or dark appearance.
class Theme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY appearanceChanged)
    Q_PROPERTY(QColor themeColor READ themeColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor alertTint READ alertTint NOTIFY appearanceChanged)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor secondaryBackgroundColor READ secondaryBackgroundColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor groupedBackgroundColor READ groupedBackgroundColor NOTIFY appearanceChanged)
    Q_PROPERTY(
        QColor secondaryGroupedBackgroundColor READ secondaryGroupedBackgroundColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor labelColor READ labelColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor secondaryLabelColor READ secondaryLabelColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor placeholderColor READ placeholderColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor separatorColor READ separatorColor NOTIFY appearanceChanged)
    Q_PROPERTY(QColor destructiveColor READ destructiveColor NOTIFY appearanceChanged)

    // How much larger than their own sizes the text styles are drawn.
    Q_PROPERTY(qreal textScale READ textScale WRITE setTextScale NOTIFY fontsChanged)
    Q_PROPERTY(QFont largeTitleFont READ largeTitleFont NOTIFY fontsChanged)
    Q_PROPERTY(QFont title2Font READ title2Font NOTIFY fontsChanged)
    Q_PROPERTY(QFont title3Font READ title3Font NOTIFY fontsChanged)
    Q_PROPERTY(QFont bodyFont READ bodyFont NOTIFY fontsChanged)
    Q_PROPERTY(QFont subheadlineFont READ subheadlineFont NOTIFY fontsChanged)
    Q_PROPERTY(QFont footnoteFont READ footnoteFont NOTIFY fontsChanged)
    Q_PROPERTY(QFont caption2Font READ caption2Font NOTIFY fontsChanged)

public:
    // Light or dark from TOMELY_APPEARANCE, else from the platform palette;
    // the text scale from TOMELY_TEXT_SCALE, else from the system font (and
    // its changes while the app runs).
    // (No default constructor: QML would make its own theme with it instead
    // of asking create() for the engine's.)
    explicit Theme(QObject *parent);
    // The engine's theme (see Services).
    static Theme *create(QQmlEngine *engine, QJSEngine *);

    // The body text style, the app's default font, at the scale of the start.
    static QFont defaultFont() { return font(BodySize, startTextScale()); }

    // The scale at start: TOMELY_TEXT_SCALE where it holds a number from
    // MinTextScale to MaxTextScale, else systemTextScale().
    static qreal startTextScale();
    // The system font's size against the desktop's default size (the platform
    // theme's font, as Qt reads it).
    static qreal systemTextScale();
    // The scale for one system font on one desktop (XDG_CURRENT_DESKTOP): its
    // point size over the desktop's default, 11 pt on GNOME and Unity, 10 pt
    // elsewhere; 1 where the desktop named no font (no size given, or Qt's
    // own "Sans Serif" 9 pt); kept within MinTextScale and MaxTextScale.
    static qreal textScaleFor(const QFont &systemFont, const QByteArray &desktop);
    static constexpr qreal MinTextScale = 0.5;
    static constexpr qreal MaxTextScale = 3.0;

    qreal textScale() const { return m_textScale; }
    // Kept within MinTextScale and MaxTextScale.
    void setTextScale(qreal scale);

    bool dark() const { return m_dark; }
    void setDark(bool dark);

    QColor themeColor() const { return m_dark ? m_themeDark : m_themeLight; }
    // The tint of every alert's buttons; set once at startup.
    QColor alertTint() const { return m_alertTintSet ? themeColor() : QColor(); }
    void tintAlerts()
    {
        m_alertTintSet = true;
        Q_EMIT appearanceChanged();
    }

    QColor backgroundColor() const;
    QColor secondaryBackgroundColor() const;
    QColor groupedBackgroundColor() const;
    QColor secondaryGroupedBackgroundColor() const;
    QColor labelColor() const;
    QColor secondaryLabelColor() const;
    QColor placeholderColor() const;
    QColor separatorColor() const;
    QColor destructiveColor() const;

    // The theme colour of one appearance, read from the asset.
    QColor themeColorFor(bool dark) const { return dark ? m_themeDark : m_themeLight; }

    // The contrast ratio of two opaque colours (1 to 21), as WCAG 2 counts it.
    static qreal contrast(const QColor &a, const QColor &b);
    // `top` (with its alpha) drawn over the opaque `bottom`.
    static QColor over(const QColor &top, const QColor &bottom);
    // The fill of a button in `tint` whose label is white: the tint itself,
    // or darker where white on it would not be readable (4.5:1).
    Q_INVOKABLE QColor filledColor(const QColor &tint) const;

    QFont largeTitleFont() const { return font(34, m_textScale); }
    QFont title2Font() const { return font(22, m_textScale); }
    QFont title3Font() const { return font(20, m_textScale); }
    QFont bodyFont() const { return font(BodySize, m_textScale); }
    QFont subheadlineFont() const { return font(15, m_textScale); }
    QFont footnoteFont() const { return font(13, m_textScale); }
    QFont caption2Font() const { return font(11, m_textScale); }

Q_SIGNALS:
    void appearanceChanged();
    void fontsChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static constexpr int BodySize = 17;
    static QFont font(int pixelSize, qreal scale);
    void loadAsset();

    bool m_dark = false;
    qreal m_textScale = 1;
    bool m_alertTintSet = false;
    QColor m_themeLight;
    QColor m_themeDark;
};
