/*
 * Adds books to a context, removes them, and limits the size of texts that come from outside. A
 * catalogue result goes through fromCatalogue() and insertBook() and is then saved; insertBook()
 * applies the bounds to whatever it is given, which leaves already bounded text unchanged. Nothing
 * is kept between calls, and books belong to their context. Save outcomes arrive in a callback
 * that logs first and then calls the optional report.
 */
#include "store/bookactions.h"

#include "app/log.h"
#include "store/objectcontext.h"
#include "store/tmbook.h"

#include <QPointer>

BookFields BookActions::fromCatalogue(BookFields result)
{
    // Bounding comes before the gaps are filled, because it can create one: a cover address of
    // 5000 characters is dropped here and becomes the empty text below. In the other order it
    // would stay absent.
    result = bounded(std::move(result));
    if (!result.bookID)
        result.bookID = 0;
    for (std::optional<QString> *text :
         {&result.title, &result.author, &result.coverURL, &result.storeURL, &result.about}) {
        if (!*text)
            *text = QString();
    }
    return result;
}

namespace {
// `text` cut to `length` characters, the last of them "…", never between the
// halves of a surrogate pair.
QString cut(const QString &text, qsizetype length)
{
    if (text.size() <= length)
        return text;
    // One place is kept for the "…": with a length of 1000, a text of 1001 becomes its first 999
    // units plus the mark. If the 999th is a high surrogate it goes too, giving 999 in all.
    // Lengths count UTF-16 units.
    qsizetype end = length - 1;
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end) + QChar(0x2026);
}
} // namespace

std::optional<QString> BookActions::bounded(TMBook::Attribute attribute, const std::optional<QString> &text)
{
    // An absent text stays absent, and an empty one stays empty.
    if (!text)
        return text;
    switch (attribute) {
    case TMBook::Title:
    case TMBook::Author:
        return cut(*text, MaxNameLength);
    case TMBook::About:
    case TMBook::Synopsis:
        return cut(*text, MaxDescriptionLength);
    case TMBook::CoverURL:
    case TMBook::StoreURL:
        return text->size() > MaxAddressLength ? std::nullopt : text;
    case TMBook::ReleaseDate:
        return text->size() > MaxDateLength ? std::nullopt : text;
    default:
        return text;
    }
}

BookFields BookActions::bounded(BookFields fields)
{
    fields.title = bounded(TMBook::Title, fields.title);
    fields.author = bounded(TMBook::Author, fields.author);
    fields.coverURL = bounded(TMBook::CoverURL, fields.coverURL);
    fields.releaseDate = bounded(TMBook::ReleaseDate, fields.releaseDate);
    fields.storeURL = bounded(TMBook::StoreURL, fields.storeURL);
    fields.about = bounded(TMBook::About, fields.about);
    return fields;
}

void BookActions::bound(std::array<QVariant, TMBook::AttributeCount> &values)
{
    for (int a = 0; a < TMBook::AttributeCount; ++a) {
        const auto attribute = TMBook::Attribute(a);
        // Values that hold no string, including missing ones, are left as they are.
        if (!TMBook::isTextAttribute(attribute) || values[a].typeId() != QMetaType::QString)
            continue;
        const QString text = values[a].toString();
        const std::optional<QString> within = bounded(attribute, text);
        // A dropped text becomes an invalid variant, meaning no value. Comparing sizes is enough
        // to notice a cut, since cutting always shortens the text; otherwise the variant is not
        // rewritten.
        if (!within)
            values[a] = QVariant();
        else if (within->size() != text.size())
            values[a] = *within;
    }
}

TMBook *BookActions::inLibrary(const QList<TMBook *> &library, std::optional<qint64> bookID)
{
    if (!bookID)
        return nullptr;
    for (TMBook *book : library) {
        if (book->bookID() == *bookID)
            return book;
    }
    return nullptr;
}

TMBook *BookActions::insertBook(ObjectContext *context, const BookFields &given)
{
    if (!context)
        return nullptr;
    const BookFields fields = bounded(given);
    TMBook *book = context->insertBook();
    book->setId(QUuid::createUuid());
    // Absent fields are not set at all, so the book keeps what the context gave it. Empty texts,
    // as filled in by fromCatalogue(), are set.
    if (fields.bookID)
        book->setBookID(*fields.bookID);
    const std::pair<TMBook::Attribute, const std::optional<QString> *> texts[] = {
        {TMBook::Title, &fields.title},
        {TMBook::Author, &fields.author},
        {TMBook::ReleaseDate, &fields.releaseDate},
        {TMBook::StoreURL, &fields.storeURL},
        {TMBook::CoverURL, &fields.coverURL},
        {TMBook::About, &fields.about},
    };
    for (const auto &[attribute, value] : texts) {
        if (*value)
            book->setText(attribute, *value);
    }
    book->setTimestamp(QDateTime::currentDateTimeUtc());
    return book;
}

TMBook *BookActions::addCatalogueBook(ObjectContext *context, const BookFields &result, Report report)
{
    TMBook *book = insertBook(context, fromCatalogue(result));
    // Without a context nothing is saved and the report is not called.
    if (!book)
        return nullptr;
    // The book may be gone when the save answers, so the callback holds a guarded pointer and logs
    // an empty description in that case.
    QPointer<TMBook> saved(book);
    // `outcome` holds the error of a failed save and is empty on success, so the true branch is
    // the failure.
    context->save([saved, report = std::move(report)](const StoreResult &outcome) {
        if (outcome)
            qCWarning(lcStore, "%s", qUtf8Printable(outcome->description));
        else
            qCInfo(lcStore, "%s",
                   qUtf8Printable(QStringLiteral("✅ Saved Book: ") +
                                  (saved ? saved->description() : QString())));
        if (report)
            report(outcome);
    });
    return book;
}

QString BookActions::removalTitle(const TMBook *book)
{
    // No book, no title and an empty title all give "Remove Book?".
    const std::optional<QString> title = book ? book->title() : std::nullopt;
    return tr("Remove %1?").arg(title && !title->isEmpty() ? *title : tr("Book"));
}

void BookActions::removeBook(TMBook *book, Report report)
{
    // Taken before the deletion, because the save below still needs the context. A null book or
    // one without a context is ignored, and the report is not called.
    ObjectContext *context = book ? book->context() : nullptr;
    if (!context)
        return;
    context->deleteBook(book);
    // The callback does not capture the book, which has been deleted by then.
    context->save([report = std::move(report)](const StoreResult &outcome) {
        if (outcome)
            qCWarning(lcStore, "%s", qUtf8Printable(outcome->description));
        else
            qCInfo(lcStore, "✅ Deleted Book");
        if (report)
            report(outcome);
    });
}
