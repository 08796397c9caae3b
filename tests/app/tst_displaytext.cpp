// Titles and bylines from outside are cut for display, never inside a
// character, and short ones stay as they are.
#include "app/displaytext.h"

#include <QtTest>

class TestDisplayText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bounded_data();
    void bounded();
    void shownTakesOnlyText();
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

QTEST_GUILESS_MAIN(TestDisplayText)
#include "tst_displaytext.moc"
