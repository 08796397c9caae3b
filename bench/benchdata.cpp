/*
 * Fills a context with made-up books for measurements and reads memory figures of the running
 * process. Apart from the random id, a book's values follow from its index alone, so two runs
 * store the same text and dates. The two functions share no state; a caller can read memory before
 * and after an insert.
 */
#include "benchdata.h"

#include "store/objectcontext.h"
#include "store/tmbook.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QUuid>

void insertSampleBooks(ObjectContext *context, int count)
{
    // Addresses point at this machine's closed discard port: a cover request
    // is refused at once and nothing leaves the machine.
    const QString about = QStringLiteral(
        "A sweeping story of family, memory and the sea, following three generations through war, exile and "
        "return. Told in luminous prose, it asks what we owe the places that made us and the people we leave "
        "behind. Winner of several prizes and translated into more than thirty languages. ");
    const QString summary = QStringLiteral("## Summary\n\n") + about.repeated(8);
    const QDateTime start(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        TMBook *book = context->insertBook();
        book->setId(QUuid::createUuid());
        book->setBookID(1'000'000'000LL + i);
        book->setText(TMBook::Title, QStringLiteral("Book number %1").arg(i));
        book->setText(TMBook::Author, QStringLiteral("Author %1").arg(i % 97));
        book->setText(TMBook::CoverURL, QStringLiteral("http://127.0.0.1:9/image/%1/100x100bb.jpg").arg(i));
        // Month stays within 01 to 09 and day within 10 to 19, so the date is valid for every
        // index: 95 gives 1915-06-15.
        book->setText(TMBook::ReleaseDate,
                      QStringLiteral("19%1-0%2-1%3T07:00:00Z").arg(10 + i % 90).arg(1 + i % 9).arg(i % 10));
        book->setText(TMBook::StoreURL, QStringLiteral("http://127.0.0.1:9/book/id%1").arg(i));
        book->setText(TMBook::About, about);
        if (i % 3 == 0)
            book->setText(TMBook::Summary, summary);
        book->setTimestamp(start.addSecs(i * 60));
    }
}

double statusMB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon keeps a field from matching a longer name that starts alike.
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        // From "VmRSS:  20480 kB" this takes 20480, then divides to get 20.
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toDouble() / 1024;
    }
    return -1;
}
