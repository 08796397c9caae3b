// Titles and bylines from outside are cut for display, never inside a
// character, and short ones stay as they are.
#include "app/displaytext.h"

#include <QFontMetricsF>
#include <QtTest>

class TestDisplayText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bounded_data();
    void bounded();
    void shownTakesOnlyText();
    void wordFit_data();
    void wordFit();
};

void TestDisplayText::bounded_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("shown");

    const QString ellipsis(QChar(0x2026));
    QTest::newRow("short") << u"Emma"_qs << 300 << u"Emma"_qs;
    QTest::newRow("exactly the limit") << QString(300, u'x') << 300 << QString(300, u'x');
    QTest::newRow("one unbroken word") << QString(100000, u'x') << 300 << QString(300, u'x') + ellipsis;
    // "😀" is two UTF-16 units: the cut falls between them and keeps neither.
    QTest::newRow("surrogate pair") << u"ab😀cd"_qs << 3 << u"ab"_qs + ellipsis;
    // "e" and its combining acute accent stay together.
    QTest::newRow("combining accent") << u"abe\u0301cd"_qs << 3 << u"ab"_qs + ellipsis;
    QTest::newRow("empty") << QString() << 300 << QString();
}

void TestDisplayText::bounded()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QString, shown);
    QCOMPARE(DisplayText::bounded(text, limit), shown);
}

void TestDisplayText::shownTakesOnlyText()
{
    DisplayText *text = DisplayText::create(nullptr, nullptr);
    QCOMPARE(text->shown(QVariant()), QString());
    QCOMPARE(text->shown(QVariant(42)), QString());
    QCOMPARE(text->shown(QString(1000, u'y')).size(), DisplayText::Limit + 1);
}

// A tile's title: its widest word sets the size, down to a floor.
void TestDisplayText::wordFit_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<qreal>("width"); // in widths of "Punishment", plus its 2 pixels
    QTest::addColumn<qreal>("fit");

    QTest::newRow("every word fits") << u"Crime and Punishment"_qs << 1.5 << 1.0;
    QTest::newRow("the widest word decides") << u"Crime and Punishment"_qs << 0.9 << 0.9;
    QTest::newRow("never below the floor") << u"Crime and Punishment"_qs << 0.5 << 0.75;
    QTest::newRow("runs of white space") << u"Crime\t and\u00a0\u00a0 Punishment "_qs << 0.9 << 0.9;
    QTest::newRow("only the first twelve words count")
        << u"a b c d e f g h i j k l Punishment"_qs << 0.9 << 1.0;
    QTest::newRow("the twelfth word counts") << u"a b c d e f g h i j k Punishment"_qs << 0.9 << 0.9;
    QTest::newRow("no text") << QString() << 0.5 << 1.0;
}

void TestDisplayText::wordFit()
{
    QFETCH(QString, title);
    QFETCH(qreal, width);
    QFETCH(qreal, fit);
    QFont font;
    font.setPixelSize(20);
    const qreal word = QFontMetricsF(font).horizontalAdvance(u"Punishment"_qs);
    QVERIFY(word > 0);
    const DisplayText *text = DisplayText::create(nullptr, nullptr);
    const qreal line = word * width + 2;
    QCOMPARE(text->wordFit(title, font, line), fit);
    // Asked again (the cache), and for a line of no width.
    QCOMPARE(text->wordFit(title, font, line), fit);
    QCOMPARE(text->wordFit(title, font, 0), 1.0);
}

QTEST_MAIN(TestDisplayText)
#include "tst_displaytext.moc"
