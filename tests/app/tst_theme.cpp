// The text styles follow the system's font size: its point size against the
// desktop's default, or TOMELY_TEXT_SCALE; the app's own family stays.
#include "app/theme.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

namespace {
// Builds a font sized in points. Its pixel size is then unset, which is how Qt tells the two kinds
// of size apart.
QFont pointFont(const char *family, qreal points)
{
    QFont font(QString::fromLatin1(family));
    font.setPointSizeF(points);
    return font;
}
} // namespace

class TestTheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { qunsetenv("TOMELY_TEXT_SCALE"); }
    // Qt Test runs init before and cleanup after each row, even when a check has failed, so a
    // forced scale cannot leak into the next Theme.
    void cleanup() { qunsetenv("TOMELY_TEXT_SCALE"); }
    void scaleOfTheSystemFont_data();
    void scaleOfTheSystemFont();
    void forcedScaleSizesEveryStyle_data();
    void forcedScaleSizesEveryStyle();
    void unusableForcedScaleIsIgnored_data();
    void unusableForcedScaleIsIgnored();
    void themeChangeRereadsTheSystemFont();
    void appFontFollowsTheScale();
    void contrastRatio_data();
    void contrastRatio();
    void coloursAreReadable_data();
    void coloursAreReadable();
};

void TestTheme::scaleOfTheSystemFont_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QByteArray>("desktop");
    QTest::addColumn<qreal>("scale");

    // The constructor leaves the size open, so whatever size the font reports must not count as
    // the user's choice.
    QFont noSize(QStringLiteral("DejaVu Sans")); // fontconfig's default, no platform theme
    QTest::newRow("no size given") << noSize << QByteArray("GNOME") << 1.0;
    QTest::newRow("Qt's own fallback") << pointFont("Sans Serif", 9) << QByteArray("KDE") << 1.0;
    QTest::newRow("GNOME default") << pointFont("Cantarell", 11) << QByteArray("GNOME") << 1.0;
    QTest::newRow("GNOME large text") << pointFont("Cantarell", 14) << QByteArray("GNOME") << 14.0 / 11.0;
    // The desktop variable can be a list separated by colons, and GNOME counts in any place: 16.5
    // / 11 = 1.5.
    QTest::newRow("GNOME in a list") << pointFont("Cantarell", 16.5) << QByteArray("ubuntu:GNOME") << 1.5;
    QTest::newRow("KDE default") << pointFont("Noto Sans", 10) << QByteArray("KDE") << 1.0;
    QTest::newRow("KDE 125 %") << pointFont("Noto Sans", 12.5) << QByteArray("KDE") << 1.25;
    // Without a known desktop the default is 10 points, so 15 / 10 = 1.5.
    QTest::newRow("no desktop named") << pointFont("Sans", 15) << QByteArray() << 1.5;
    QFont pixels(QStringLiteral("Sans"));
    // 20 × 72 / 96 = 15 points, and 15 / 10 = 1.5.
    pixels.setPixelSize(20); // 15 pt at 96 dpi
    QTest::newRow("size in pixels") << pixels << QByteArray("XFCE") << 1.5;
    // 2 / 10 = 0.2 would be unreadable, so the result is raised to the lower bound.
    QTest::newRow("tiny, kept to the least")
        << pointFont("Sans", 2) << QByteArray("KDE") << Theme::MinTextScale;
    // 72 / 10 = 7.2 is cut to the upper bound.
    QTest::newRow("huge, kept to the most")
        << pointFont("Sans", 72) << QByteArray("KDE") << Theme::MaxTextScale;
}

void TestTheme::scaleOfTheSystemFont()
{
    QFETCH(QFont, font);
    QFETCH(QByteArray, desktop);
    QFETCH(qreal, scale);
    // QCOMPARE treats floating-point values as equal within a small relative error, so fractions
    // such as 14 / 11 can be compared directly.
    QCOMPARE(Theme::textScaleFor(font, desktop), scale);
}

void TestTheme::forcedScaleSizesEveryStyle_data()
{
    QTest::addColumn<QByteArray>("forced");
    QTest::addColumn<QList<int>>(
        "sizes"); // large title, title 2, title 3, body, subheadline, footnote, caption 2

    QTest::newRow("100 %") << QByteArray("1") << QList<int>{34, 22, 20, 17, 15, 13, 11};
    // Sizes are rounded to whole pixels, with halves going up: 34 × 1.25 = 42.5 gives 43, and 17 ×
    // 1.25 = 21.25 gives 21.
    QTest::newRow("125 %") << QByteArray("1.25") << QList<int>{43, 28, 25, 21, 19, 16, 14};
    QTest::newRow("150 %") << QByteArray("1.5") << QList<int>{51, 33, 30, 26, 23, 20, 17};
}

void TestTheme::forcedScaleSizesEveryStyle()
{
    QFETCH(QByteArray, forced);
    QFETCH(QList<int>, sizes);
    // Set before the Theme is built, which must start out at the forced scale.
    qputenv("TOMELY_TEXT_SCALE", forced);
    Theme theme(nullptr);
    QCOMPARE(theme.textScale(), forced.toDouble());
    // The order must match the sizes column, because the loop below pairs the two lists by index.
    const QList<QFont> fonts{theme.largeTitleFont(), theme.title2Font(),      theme.title3Font(),
                             theme.bodyFont(),       theme.subheadlineFont(), theme.footnoteFont(),
                             theme.caption2Font()};
    for (int i = 0; i < fonts.size(); ++i) {
        QCOMPARE(fonts[i].pixelSize(), sizes[i]);
        QCOMPARE(fonts[i].family(), QStringLiteral("Inter"));
    }
    // Entry 3 is the body size: the app's default font is the body style at the same scale.
    QCOMPARE(Theme::defaultFont().pixelSize(), sizes[3]);
    QCOMPARE(Theme::defaultFont().family(), QStringLiteral("Inter"));
}

void TestTheme::unusableForcedScaleIsIgnored_data()
{
    QTest::addColumn<QByteArray>("forced");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("not a number") << QByteArray("large");
    // The value is refused as a whole. Its leading digits are not read as 125.
    QTest::newRow("per cent") << QByteArray("125%");
    QTest::newRow("zero") << QByteArray("0");
    QTest::newRow("negative") << QByteArray("-1.5");
    // A forced scale out of range is dropped, not cut to the upper bound as a large system font
    // is.
    QTest::newRow("too large") << QByteArray("40");
}

void TestTheme::unusableForcedScaleIsIgnored()
{
    QFETCH(QByteArray, forced);
    qputenv("TOMELY_TEXT_SCALE", forced);
    Theme theme(nullptr);
    // The system's scale instead: offscreen names no font.
    QCOMPARE(theme.textScale(), 1.0);
    // 17 is the body size at scale 1, so the fonts follow the fallback as well as the number does.
    QCOMPARE(theme.bodyFont().pixelSize(), 17);
}

void TestTheme::themeChangeRereadsTheSystemFont()
{
    // The Theme is not told about this window, so it has to notice the event at the level of the
    // application.
    QWindow window;
    {
        // Following the system: a theme change reads its font again (the
        // default size here, offscreen).
        Theme theme(nullptr);
        // Moves the scale away from 1.0, so that reading the system font again has something to
        // change.
        theme.setTextScale(1.5);
        // Created after setTextScale, so the signal of that call is not counted.
        QSignalSpy changed(&theme, &Theme::fontsChanged);
        QEvent themeChange(QEvent::ThemeChange);
        QCoreApplication::sendEvent(&window, &themeChange);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(theme.textScale(), 1.0);
        QCOMPARE(theme.title2Font().pixelSize(), 22);
    }
    {
        // A forced scale stays.
        qputenv("TOMELY_TEXT_SCALE", "1.25");
        // The Theme of the block above is gone by now, so this one alone answers the event.
        Theme theme(nullptr);
        QEvent themeChange(QEvent::ThemeChange);
        QCoreApplication::sendEvent(&window, &themeChange);
        QCOMPARE(theme.textScale(), 1.25);
    }
}

void TestTheme::appFontFollowsTheScale()
{
    // The application font is shared by the whole process, so it is kept here and put back at the
    // end.
    const QFont before = QGuiApplication::font();
    Theme theme(nullptr);
    // Makes the theme's own font the application font. That is the state in which a change of
    // scale may replace it.
    QGuiApplication::setFont(Theme::defaultFont());
    theme.setTextScale(1.5);
    // 17 × 1.5 = 25.5, rounded up to 26.
    QCOMPARE(QGuiApplication::font().pixelSize(), 26);
    QCOMPARE(QGuiApplication::font().family(), QStringLiteral("Inter"));
    // A font the app set for itself is left alone.
    QGuiApplication::setFont(QFont(QStringLiteral("Serif"), 30));
    // The scale really changes here, from 1.5 to 1.25, so the theme has a reason to touch the font
    // and must still leave it.
    theme.setTextScale(1.25);
    QCOMPARE(QGuiApplication::font().family(), QStringLiteral("Serif"));
    QGuiApplication::setFont(before);
}

void TestTheme::contrastRatio_data()
{
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    QTest::addColumn<qreal>("ratio");
    // The ratio is (lighter + 0.05) / (darker + 0.05) in relative luminance: 1.05 / 0.05 = 21.
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("same") << QColor(0x5b4bdb) << QColor(0x5b4bdb) << 1.0;
    // #767676 is the lightest grey that reads at 4.5:1 on white.
    QTest::newRow("grey on white") << QColor(0x767676) << QColor(Qt::white) << 4.54;
}

void TestTheme::contrastRatio()
{
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(qreal, ratio);
    // The expected 4.54 is a rounded figure, so a small difference is allowed.
    QVERIFY2(qAbs(Theme::contrast(a, b) - ratio) < 0.01, qPrintable(QString::number(Theme::contrast(a, b))));
    // The order of the two colours must not matter: the lighter one goes on top of the fraction
    // either way.
    QCOMPARE(Theme::contrast(b, a), Theme::contrast(a, b));
}

// Every text colour reads at 4.5:1 on every background of its appearance,
// and white labels on filled buttons too (WCAG AA for body text).
void TestTheme::coloursAreReadable_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestTheme::coloursAreReadable()
{
    QFETCH(bool, dark);
    Theme theme(nullptr);
    theme.setDark(dark);
    // The names serve the failure message, which has to say which pair is too faint.
    const QList<std::pair<const char *, QColor>> backgrounds = {
        {"background", theme.backgroundColor()},
        {"secondary background", theme.secondaryBackgroundColor()},
        {"grouped background", theme.groupedBackgroundColor()},
        {"grouped row", theme.secondaryGroupedBackgroundColor()},
        // Raised cards (alerts, menus) and the sheets of the dark appearance,
        // as the shared view pieces draw them.
        {"raised card", dark ? QColor(0x2c2c2e) : QColor(Qt::white)},
        {"menu", dark ? QColor(0x252527) : QColor(0xf9f9fb)},
        {"sheet", dark ? QColor(0x1c1c1e) : theme.groupedBackgroundColor()},
    };
    const QList<std::pair<const char *, QColor>> texts = {
        {"label", theme.labelColor()},
        {"secondary label", theme.secondaryLabelColor()},
        {"theme colour", theme.themeColor()},
        {"destructive", theme.destructiveColor()},
    };
    for (const auto &[backgroundName, background] : backgrounds) {
        for (const auto &[textName, text] : texts) {
            // A text colour can be translucent, so it is blended onto the background first. The
            // ratio then describes the colour that is really seen.
            const qreal ratio = Theme::contrast(Theme::over(text, background), background);
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3")
                                                  .arg(QLatin1String(textName), QLatin1String(backgroundName))
                                                  .arg(ratio, 0, 'f', 2)));
        }
    }
    // Here the tint is the background and white is the text. filledColor may darken the tint to
    // reach the ratio.
    for (const QColor &tint : {theme.themeColor(), theme.destructiveColor()}) {
        const qreal ratio = Theme::contrast(theme.filledColor(tint), Qt::white);
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("white on %1: %2").arg(tint.name()).arg(ratio)));
    }
    // The light tint of the light appearance stays as it is.
    if (!dark)
        QCOMPARE(theme.filledColor(theme.themeColor()), theme.themeColor());
}

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
