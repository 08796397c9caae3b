/*
 * Exercises the book actions against a real library file: adding a book from catalogue fields,
 * removing it, wording the removal question and cutting oversized texts. Where it matters what was
 * stored, a test acts through one controller, lets it close at the end of a block and opens the
 * same file again, so the values compared come from disk and not from memory. Saving is
 * asynchronous, so each action goes through a helper that runs the event loop until the report
 * arrives. The helper's result is empty on success, which is why the checks read as a negation.
 */
#include "store/bookactions.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "store/tmbook.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Qt Test runs each private slot as a test. A slot ending in _data supplies rows for its namesake,
// which then runs once per row.
class TestBookActions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void catalogueResultStoresEveryFieldOneWay();
    void removalTitleNamesTheBook_data();
    void removalTitleNamesTheBook();
    void removedBookIsGoneAfterReopening();
    void fieldsFromOutsideAreBounded_data();
    void fieldsFromOutsideAreBounded();
};

namespace {
// A fresh library in its own folder, and the same file opened again.
struct Library
{
    // Deletes the folder when the Library goes, so declare a Library before the controllers opened
    // from it; they are then destroyed first.
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("Tomely.sqlite")); }
    std::unique_ptr<PersistenceController> open() { return std::make_unique<PersistenceController>(path()); }
};

// Waits for the save report that a book action queues.
StoreResult saved(const std::function<void(BookActions::Report)> &action)
{
    bool done = false;
    StoreResult result;
    action([&](const StoreResult &outcome) {
        result = outcome;
        done = true;
    });
    // Waiting processes events, without which a queued report could not be delivered. After ten
    // seconds an error is returned instead, so a missing report fails the caller's check rather
    // than hanging the test.
    if (!QTest::qWaitFor([&] { return done; }, 10'000))
        return StoreError{QStringLiteral("no report"), QString()};
    return result;
}
} // namespace

void TestBookActions::catalogueResultStoresEveryFieldOneWay()
{
    Library library;
    {
        auto controller = library.open();
        BookFields bare; // a result with nothing but its name
        bare.title = QStringLiteral("Bare");
        BookFields full;
        full.bookID = 42;
        full.title = QStringLiteral("Full");
        full.author = QStringLiteral("Ann Author");
        full.coverURL = QStringLiteral("https://covers.example/42.jpg");
        full.releaseDate = QStringLiteral("2012-03-21T07:00:00Z");
        full.storeURL = QStringLiteral("https://store.example/42");
        full.about = QStringLiteral("About it.");
        for (const BookFields &fields : {bare, full}) {
            // The inner check sits in a lambda, so its failure leaves only the lambda; the outer
            // check still waits for the report.
            QVERIFY(!saved([&](BookActions::Report report) {
                QVERIFY(BookActions::addCatalogueBook(controller->viewContext(), fields, std::move(report)));
            }));
        }
    }
    auto reopened = library.open();
    QCOMPARE(reopened->viewContext()->books().size(), 2);
    for (const TMBook *book : reopened->viewContext()->books()) {
        QVERIFY(!book->id().isNull());
        QVERIFY(book->timestamp().isValid());
        if (book->title() == QStringLiteral("Bare")) {
            // Absent texts are empty texts, the release date stays absent.
            QCOMPARE(book->bookID(), 0);
            // A missing text must come back as present but empty, with a change time like any
            // written value. Comparing with an empty string alone would not spell out that
            // difference, hence the separate has_value check.
            for (TMBook::Attribute a : {TMBook::Author, TMBook::CoverURL, TMBook::StoreURL, TMBook::About}) {
                QVERIFY2(book->text(a).has_value(), qPrintable(TMBook::attributeName(a)));
                QCOMPARE(book->text(a), QString());
                QVERIFY(book->changeTime(a) > 0);
            }
            QCOMPARE(book->releaseDate(), std::nullopt);
        } else {
            QCOMPARE(book->bookID(), 42);
            QCOMPARE(book->author(), QStringLiteral("Ann Author"));
            QCOMPARE(book->coverURL(), QStringLiteral("https://covers.example/42.jpg"));
            QCOMPARE(book->releaseDate(), QStringLiteral("2012-03-21T07:00:00Z"));
            QCOMPARE(book->storeURL(), QStringLiteral("https://store.example/42"));
            QCOMPARE(book->about(), QStringLiteral("About it."));
        }
    }
}

void TestBookActions::removalTitleNamesTheBook_data()
{
    QTest::addColumn<std::optional<QString>>("title");
    QTest::addColumn<QString>("expected");
    QTest::newRow("titled") << std::optional<QString>(QStringLiteral("Dune"))
                            << QStringLiteral("Remove Dune?");
    // Both an empty title and an absent one fall back to the word "Book".
    QTest::newRow("empty title") << std::optional<QString>(QString()) << QStringLiteral("Remove Book?");
    QTest::newRow("no title") << std::optional<QString>() << QStringLiteral("Remove Book?");
}

void TestBookActions::removalTitleNamesTheBook()
{
    QFETCH(std::optional<QString>, title);
    QFETCH(QString, expected);
    Library library;
    auto controller = library.open();
    TMBook *book = controller->viewContext()->insertBook();
    book->setText(TMBook::Title, title);
    QCOMPARE(BookActions::removalTitle(book), expected);
    QCOMPARE(BookActions::removalTitle(nullptr), QStringLiteral("Remove Book?"));
}

void TestBookActions::removedBookIsGoneAfterReopening()
{
    Library library;
    {
        auto controller = library.open();
        BookFields fields;
        fields.title = QStringLiteral("Gone");
        // Declared outside the lambda because the second action needs the pointer that the first
        // one obtained.
        TMBook *book = nullptr;
        QVERIFY(!saved([&](BookActions::Report report) {
            book = BookActions::addCatalogueBook(controller->viewContext(), fields, std::move(report));
        }));
        QVERIFY(
            !saved([&](BookActions::Report report) { BookActions::removeBook(book, std::move(report)); }));
        // Checks the open context first; the line after the block then checks the file itself.
        QVERIFY(controller->viewContext()->books().isEmpty());
    }
    QVERIFY(library.open()->viewContext()->books().isEmpty());
}

void TestBookActions::fieldsFromOutsideAreBounded_data()
{
    QTest::addColumn<int>("attribute");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored"); // what the book keeps
    // 999 letters plus the one-character ellipsis make exactly 1,000, so the mark counts towards
    // the limit.
    const QString cutTitle = QString(999, QLatin1Char('t')) + QChar(0x2026);
    QTest::newRow("5 MB title") << int(TMBook::Title) << QString(5 << 20, QLatin1Char('t')) << cutTitle;
    // A title exactly at the limit stays whole, without an ellipsis.
    QTest::newRow("title of 1,000") << int(TMBook::Title) << QString(1000, QLatin1Char('t'))
                                    << QString(1000, QLatin1Char('t'));
    // Never half a character: the pair that would be split goes.
    QString emoji;
    // Each of these characters takes two UTF-16 units, giving 2,000 in all. Keeping 999 units
    // would end on the first half of the 500th pair, so 998 are kept and the result is 999 long
    // with the ellipsis.
    for (int i = 0; i < 1000; ++i)
        emoji += QString::fromUtf8("\xF0\x9F\x93\x9A");
    QTest::newRow("title of surrogate pairs")
        << int(TMBook::Title) << emoji << emoji.left(998) + QChar(0x2026);
    QTest::newRow("long author") << int(TMBook::Author) << QString(20'000, QLatin1Char('a'))
                                 << QString(999, QLatin1Char('a')) + QChar(0x2026);
    // Descriptions have a larger limit than titles and authors: 99,999 letters and the ellipsis
    // make 100,000.
    QTest::newRow("long description") << int(TMBook::About) << QString(300'000, QLatin1Char('d'))
                                      << QString(99'999, QLatin1Char('d')) + QChar(0x2026);
    // An overlong address is dropped whole, since a shortened one would no longer be the same
    // address.
    QTest::newRow("long cover address")
        << int(TMBook::CoverURL)
        << QStringLiteral("https://covers.example/") + QString(5000, QLatin1Char('c'))
        << QString(); // dropped: an empty text, as for a result without one
    // Here "(none)" stands for an absent value: a release date that is too long is not stored at
    // all, unlike the cover address, which becomes an empty text.
    QTest::newRow("long release date")
        << int(TMBook::ReleaseDate) << QString(100, QLatin1Char('2')) << QStringLiteral("(none)");
}

void TestBookActions::fieldsFromOutsideAreBounded()
{
    QFETCH(int, attribute);
    QFETCH(QString, text);
    QFETCH(QString, stored);
    const auto a = TMBook::Attribute(attribute);
    BookFields fields;
    fields.title = QStringLiteral("Bounded");
    // Points at the member that matches the row's attribute, so one body serves all rows. An
    // attribute without an entry here gives null and stops the row at the check below. For the
    // title row the placeholder "Bounded" is overwritten.
    std::optional<QString> *field = a == TMBook::Title         ? &fields.title
                                    : a == TMBook::Author      ? &fields.author
                                    : a == TMBook::About       ? &fields.about
                                    : a == TMBook::CoverURL    ? &fields.coverURL
                                    : a == TMBook::ReleaseDate ? &fields.releaseDate
                                                               : nullptr;
    QVERIFY(field);
    *field = text;

    Library library;
    {
        auto controller = library.open();
        QVERIFY(!saved([&](BookActions::Report report) {
            BookActions::addCatalogueBook(controller->viewContext(), fields, std::move(report));
        }));
    }
    auto reopened = library.open();
    QCOMPARE(reopened->viewContext()->books().size(), 1);
    const TMBook *book = reopened->viewContext()->books().first();
    QCOMPARE(book->text(a).value_or(QStringLiteral("(none)")), stored);

    // A record read from a backup keeps to the same bounds.
    std::array<QVariant, TMBook::AttributeCount> values;
    // Only the tested entry is filled; the others remain invalid variants, as for a record that
    // lacks them.
    values[a] = text;
    BookActions::bound(values);
    // The two paths differ for a dropped address: the catalogue path stores an empty text, while
    // bound() leaves no value. A row that expects empty from a non-empty input therefore expects
    // "(none)" here; cut texts are the same on both paths.
    const QString expected = stored == QLatin1String("(none)") || (stored.isEmpty() && !text.isEmpty())
                                 ? QStringLiteral("(none)")
                                 : stored;
    QCOMPARE(values[a].isValid() ? values[a].toString() : QStringLiteral("(none)"), expected);
}

// Provides a main with a QCoreApplication, enough for the event loop the waits need, without a
// display.
QTEST_GUILESS_MAIN(TestBookActions)
#include "tst_bookactions.moc"
