/*
 * Fills an empty library with sample books and draws a cover for each. seed() walks the table
 * once, and a book's place in it decides its cover address, its catalogue number and its age. For
 * each book it stores two drawn covers in the disk cache before inserting the record that refers
 * to them, and it saves once at the end. Drawing uses fonts, so the QGuiApplication must exist
 * before seed() is called.
 */
#include "demolibrary.h"

#include "app/coverloader.h"
#include "store/objectcontext.h"
#include "store/tmbook.h"

#include <QBuffer>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QUuid>

namespace {
struct DemoBook
{
    const char *title;
    const char *author;
    const char *released; // "" for none
    int hue;
};

// The order matters: the catalogue's sample rows refer to these books by position, as 1000 + index
// and as cover index + 1. Dracula, at index 5, is number 1005 with cover 6. New books belong at
// the end.
constexpr DemoBook Books[] = {
    {"Pride and Prejudice", "Jane Austen", "1813-01-28T08:00:00Z", 340},
    {"Moby-Dick", "Herman Melville", "1851-10-18T08:00:00Z", 205},
    {"Frankenstein", "Mary Shelley", "1818-01-01T08:00:00Z", 150},
    {"The Great Gatsby", "F. Scott Fitzgerald", "1925-04-10T08:00:00Z", 45},
    {"Jane Eyre", "Charlotte Brontë", "1847-10-16T08:00:00Z", 280},
    {"Dracula", "Bram Stoker", "1897-05-26T08:00:00Z", 0},
    {"Little Women", "Louisa May Alcott", "1868-09-30T08:00:00Z", 20},
    {"Wuthering Heights", "Emily Brontë", "1847-12-01T08:00:00Z", 230},
    {"The Odyssey", "Homer", "", 190},
    {"Crime and Punishment", "Fyodor Dostoevsky", "1866-01-01T08:00:00Z", 260},
    {"Middlemarch", "George Eliot", "1871-12-01T08:00:00Z", 100},
    {"War and Peace", "Leo Tolstoy", "1869-01-01T08:00:00Z", 310},
};

QByteArray drawCover(const DemoBook &book, const QSize &size)
{
    // A new QImage has undefined pixels; the opaque gradient below covers them all.
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, size.width() * 0.4, size.height());
    gradient.setColorAt(0, QColor::fromHsl(book.hue, 120, 92));
    // The remainder keeps the hue within 0 to 359: 340 + 25 becomes 5.
    gradient.setColorAt(1, QColor::fromHsl((book.hue + 25) % 360, 140, 40));
    p.fillRect(image.rect(), gradient);
    // All measures are in hundredths of the width, so both cover sizes get the same layout. At 420
    // pixels wide a unit is 4.2 and the title 46 pixels high; at 700 it is 7 and the title 77.
    const qreal unit = size.width() / 100.0;
    p.setPen(QPen(QColor(255, 255, 255, 90), unit * 0.6));
    p.drawRect(QRectF(6 * unit, 6 * unit, size.width() - 12 * unit, size.height() - 12 * unit));

    QFont titleFont(QStringLiteral("Inter"));
    titleFont.setPixelSize(qRound(11 * unit));
    titleFont.setWeight(QFont::Bold);
    p.setFont(titleFont);
    p.setPen(Qt::white);
    p.drawText(QRectF(12 * unit, 24 * unit, size.width() - 24 * unit, size.height() * 0.5),
               Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, QString::fromUtf8(book.title));
    QFont authorFont(QStringLiteral("Inter"));
    authorFont.setPixelSize(qRound(5.5 * unit));
    authorFont.setWeight(QFont::Medium);
    p.setFont(authorFont);
    p.setPen(QColor(255, 255, 255, 220));
    p.drawText(QRectF(10 * unit, size.height() - 26 * unit, size.width() - 20 * unit, 14 * unit),
               Qt::AlignCenter, QString::fromUtf8(book.author).toUpper());
    // Painting has to be finished before the image is encoded.
    p.end();

    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 88);
    return data;
}
} // namespace

namespace DemoLibrary {

int seed(ObjectContext *context, CoverLoader *covers)
{
    // A library with even one book is left alone, so a second run adds nothing.
    if (!context || !context->books().isEmpty())
        return 0;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    int added = 0;
    for (const DemoBook &demo : Books) {
        const QString cover = QStringLiteral("https://covers.invalid/demo/%1/100x100bb.jpg").arg(added + 1);
        // Covers as the catalogue serves them, at the sizes the screens ask for.
        covers->storeInDiskCache(QUrl(Covers::sized(cover, 600)), drawCover(demo, QSize(420, 600)));
        covers->storeInDiskCache(QUrl(Covers::sized(cover, 1200)), drawCover(demo, QSize(700, 1000)));

        TMBook *book = context->insertBook();
        book->setId(QUuid::createUuid());
        book->setBookID(1000 + added);
        book->setText(TMBook::Title, QString::fromUtf8(demo.title));
        book->setText(TMBook::Author, QString::fromUtf8(demo.author));
        // The table marks a missing date with an empty string, not null, so the first character is
        // tested and the field stays unset.
        if (*demo.released)
            book->setText(TMBook::ReleaseDate, QString::fromLatin1(demo.released));
        book->setText(TMBook::CoverURL, cover);
        book->setText(TMBook::StoreURL, QStringLiteral("https://books.invalid/book/id%1").arg(1000 + added));
        // Each book is one hour older than the one before it, which gives distinct times in table
        // order; the twelfth is 11 hours old.
        book->setTimestamp(now.addSecs(-3600LL * added));
        // Until this line `added` is the current book's index, so it must be raised after its last
        // use.
        ++added;
    }
    context->save();
    return added;
}

} // namespace DemoLibrary
