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

    Q_PROPERTY(QFont largeTitleFont READ largeTitleFont CONSTANT)
    Q_PROPERTY(QFont title2Font READ title2Font CONSTANT)
    Q_PROPERTY(QFont title3Font READ title3Font CONSTANT)
    Q_PROPERTY(QFont bodyFont READ bodyFont CONSTANT)
    Q_PROPERTY(QFont subheadlineFont READ subheadlineFont CONSTANT)
    Q_PROPERTY(QFont footnoteFont READ footnoteFont CONSTANT)
    Q_PROPERTY(QFont caption2Font READ caption2Font CONSTANT)

public:
    // Light or dark from TOMELY_APPEARANCE, else from the platform palette.
    // (No default constructor: QML would make its own theme with it instead
    // of asking create() for the engine's.)
    explicit Theme(QObject *parent);
    // The engine's theme (see Services).
    static Theme *create(QQmlEngine *engine, QJSEngine *);

    // The body text size, the app's default font.
    static QFont defaultFont() { return font(17); }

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

    QFont largeTitleFont() const { return font(34); }
    QFont title2Font() const { return font(22); }
    QFont title3Font() const { return font(20); }
    QFont bodyFont() const { return font(17); }
    QFont subheadlineFont() const { return font(15); }
    QFont footnoteFont() const { return font(13); }
    QFont caption2Font() const { return font(11); }

Q_SIGNALS:
    void appearanceChanged();

private:
    static QFont font(int pixelSize);
    void loadAsset();

    bool m_dark = false;
    bool m_alertTintSet = false;
    QColor m_themeLight;
    QColor m_themeDark;
};
