/*
 * Checks that a list model over an object context stays sorted by timestamp while books are
 * inserted, changed and deleted, and that it sorts books loaded from a file the same way. The
 * first test changes the context directly and reads the model back after each step, without any
 * refresh call in between. The second writes with one controller and reads with another. In both,
 * Qt's model tester watches the signals for inconsistencies.
 */
#include "fakes/testenvironment.h"
#include "store/bookfetchmodel.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

class TestBookFetchModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void followsInsertsChangesAndDeletes();
    void loadsStoredBooksNewestFirst();
};

// Reads the titles through index() and data() as a view would, so the comparisons cover row order
// and role handling together.
static QStringList titles(const BookFetchModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.data(model.index(row), BookFetchModel::TitleRole).toString();
    return out;
}

// Adds a book without saving it. An invalid date makes it an undated one.
static TMBook *add(ObjectContext *context, const QString &title, const QDateTime &at)
{
    TMBook *book = context->insertBook();
    book->setText(TMBook::Title, title);
    book->setTimestamp(at);
    return book;
}

void TestBookFetchModel::followsInsertsChangesAndDeletes()
{
    TestEnvironment env;
    ObjectContext *context = env.context();
    BookFetchModel model(context);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QDateTime t0 = QDateTime::currentDateTimeUtc();

    add(context, "middle", t0.addSecs(-60));
    TMBook *oldest = add(context, "oldest", t0.addSecs(-120));
    add(context, "newest", t0);
    add(context, "undated A", QDateTime());
    add(context, "undated B", QDateTime());
    add(context, "twin", t0.addSecs(-60)); // equal key: after the earlier one
    // Newest first: t0, then the two at minus 60 seconds in order of insertion, then minus 120,
    // and the undated ones last, also in order of insertion.
    QCOMPARE(titles(model), (QStringList{"newest", "middle", "twin", "oldest", "undated A", "undated B"}));

    // A new timestamp moves the book to its place.
    oldest->setTimestamp(t0.addSecs(10));
    QCOMPARE(titles(model), (QStringList{"oldest", "newest", "middle", "twin", "undated A", "undated B"}));

    // Other attributes change the row in place.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    oldest->setText(TMBook::Title, QStringLiteral("renamed"));
    // One signal for row 0 and no move, because the title is not part of the sort key.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().first().toModelIndex().row(), 0);
    QCOMPARE(titles(model).first(), QStringLiteral("renamed"));

    QVERIFY(!context->save());
    // Row 1 is "newest" at this point, since the renamed book was moved in front of it.
    context->deleteBook(model.bookAt(1));
    QCOMPARE(titles(model), (QStringList{"renamed", "middle", "twin", "undated A", "undated B"}));
    QCOMPARE(model.count(), 5);
    QVERIFY(!context->save());

    // A second model over the same context sees the same list.
    BookFetchModel second(context);
    QCOMPARE(titles(second), titles(model));
}

void TestBookFetchModel::loadsStoredBooksNewestFirst()
{
    TestEnvironment env;
    const QDateTime t0(QDate(2025, 1, 1), QTime(12, 0), Qt::UTC);
    {
        PersistenceController writer(env.storePath());
        // Odd numbers go forward and even ones back: the offsets for 0 to 4 are 0, +1, -2, +3 and
        // -4 days. Sorted from the newest, that gives 3, 1, 0, 2, 4, which differs from the order
        // of insertion.
        for (int i = 0; i < 5; ++i)
            add(writer.viewContext(), QString::number(i), t0.addDays(i * (i % 2 ? 1 : -1)));
        QVERIFY(!writer.viewContext()->save());
    }
    PersistenceController reader(env.storePath());
    BookFetchModel model(reader.viewContext());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(titles(model), (QStringList{"3", "1", "0", "2", "4"}));
    // The role hands out the context's own object and not a copy, so a change made through it
    // reaches the store.
    QCOMPARE(model.data(model.index(0), BookFetchModel::BookRole).value<TMBook *>(), model.bookAt(0));
}

QTEST_MAIN(TestBookFetchModel)
#include "tst_bookfetchmodel.moc"
