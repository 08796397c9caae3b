#include "store/bookactions.h"

#include "app/log.h"
#include "store/objectcontext.h"
#include "store/tmbook.h"

#include <QPointer>

BookFields BookActions::fromCatalogue(BookFields result)
{
    if (!result.bookID)
        result.bookID = 0;
    for (std::optional<QString> *text :
         {&result.title, &result.author, &result.coverURL, &result.storeURL, &result.about}) {
        if (!*text)
            *text = QString();
    }
    return result;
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

TMBook *BookActions::insertBook(ObjectContext *context, const BookFields &fields)
{
    if (!context)
        return nullptr;
    TMBook *book = context->insertBook();
    book->setId(QUuid::createUuid());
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
    if (!book)
        return nullptr;
    QPointer<TMBook> saved(book);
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
    const std::optional<QString> title = book ? book->title() : std::nullopt;
    return tr("Remove %1?").arg(title && !title->isEmpty() ? *title : tr("Book"));
}

void BookActions::removeBook(TMBook *book, Report report)
{
    ObjectContext *context = book ? book->context() : nullptr;
    if (!context)
        return;
    context->deleteBook(book);
    context->save([report = std::move(report)](const StoreResult &outcome) {
        if (outcome)
            qCWarning(lcStore, "%s", qUtf8Printable(outcome->description));
        else
            qCInfo(lcStore, "✅ Deleted Book");
        if (report)
            report(outcome);
    });
}
