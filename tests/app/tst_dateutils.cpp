/*
 * Checks that isoDate() reads a full timestamp with its zone as the right instant and answers the
 * current moment, marked by an invalid expected date, for the incomplete or malformed texts in the
 * table.
 */
#include "app/dateutils.h"

#include <QTest>

class TestDateUtils : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isoDate_data();
    void isoDate();
};

void TestDateUtils::isoDate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected"); // invalid: the current moment
    const QDateTime march21(QDate(2012, 3, 21), QTime(7, 0), Qt::UTC);
    QTest::addRow("utc") << "2012-03-21T07:00:00Z" << march21;
    QTest::addRow("positive offset") << "2012-03-21T09:00:00+02:00" << march21;
    // 02:30 at an offset of -04:30 is 02:30 + 4:30 = 07:00 UTC, the same instant as in the rows
    // above.
    QTest::addRow("negative offset") << "2012-03-21T02:30:00-04:30" << march21;
    QTest::addRow("date only") << "2012-03-21" << QDateTime();
    QTest::addRow("no zone") << "2012-03-21T07:00:00" << QDateTime();
    QTest::addRow("fractional seconds") << "2012-03-21T07:00:00.5Z" << QDateTime();
    QTest::addRow("month 13") << "2012-13-21T07:00:00Z" << QDateTime();
    QTest::addRow("space for T") << "2012-03-21 07:00:00Z" << QDateTime();
    QTest::addRow("empty") << "" << QDateTime();
    QTest::addRow("words") << "yesterday" << QDateTime();
}

void TestDateUtils::isoDate()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    // The fallback moment can't be known beforehand, so clock readings on both sides of the call
    // bound it.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QDateTime actual = ::isoDate(text);
    const QDateTime after = QDateTime::currentDateTimeUtc();
    if (expected.isValid()) {
        QCOMPARE(actual.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
    } else {
        QVERIFY(actual >= before && actual <= after);
    }
}

QTEST_GUILESS_MAIN(TestDateUtils)
#include "tst_dateutils.moc"
