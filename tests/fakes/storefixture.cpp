#include "fakes/storefixture.h"

#include "fakes/testenvironment.h"
#include "store/objectcontext.h"
#include "store/tmbook.h"

#include <QUuid>

namespace {
std::optional<QString> optionalText(const QVariant &v)
{
    if (v.isNull() || !v.isValid())
        return std::nullopt;
    return v.toString();
}
} // namespace

ObjectContext *StoreFixture::context() const
{
    return m_env->context();
}

TMBook *StoreFixture::addBook(const QVariant &title, const QVariant &releaseDate, const QVariant &coverURL,
                              int minutesAgo, const QVariant &author)
{
    ObjectContext *context = this->context();
    TMBook *book = context->insertBook();
    book->setId(QUuid::createUuid());
    book->setText(TMBook::Title, optionalText(title));
    book->setText(TMBook::ReleaseDate, optionalText(releaseDate));
    book->setText(TMBook::CoverURL, optionalText(coverURL));
    book->setText(TMBook::Author, optionalText(author));
    if (minutesAgo >= 0)
        book->setTimestamp(QDateTime::currentDateTimeUtc().addSecs(-60LL * minutesAgo));
    context->save();
    return book;
}

void StoreFixture::removeBook(TMBook *book)
{
    ObjectContext *context = this->context();
    context->deleteBook(book);
    context->save();
}

void StoreFixture::removeAll()
{
    ObjectContext *context = this->context();
    const QList<TMBook *> books = context->books();
    for (TMBook *book : books)
        context->deleteBook(book);
    context->save();
}

int StoreFixture::bookCount() const
{
    return int(context()->books().size());
}
