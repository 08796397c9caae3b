#include "store/objectcontext.h"

#include "store/sqlitestore.h"

#include <QDateTime>
#include <QMetaMethod>
#include <QTimer>

ObjectContext::ObjectContext(SqliteStore *store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
}

ObjectContext::~ObjectContext() = default;

StoreResult ObjectContext::loadFromStore()
{
    if (!m_store || !m_store->isOpen())
        return StoreError{QStringLiteral("The library store is not available."), QString()};
    QList<TMBook *> loaded;
    auto result = m_store->loadBooks([this, &loaded] {
        auto *book = new TMBook(this);
        loaded.append(book);
        return book;
    });
    if (result) {
        qDeleteAll(loaded);
        return result;
    }
    const bool observed = isSignalConnected(QMetaMethod::fromSignal(&ObjectContext::bookInserted));
    m_books.append(loaded);
    if (observed) {
        for (TMBook *book : std::as_const(loaded))
            Q_EMIT bookInserted(book);
    }
    return std::nullopt;
}

TMBook *ObjectContext::insertBook()
{
    auto *book = new TMBook(this);
    book->m_inserted = true;
    m_inserted.append(book);
    m_books.append(book);
    Q_EMIT bookInserted(book);
    return book;
}

void ObjectContext::deleteBook(TMBook *book)
{
    if (!book || book->m_context != this || book->m_deleted)
        return;
    m_books.removeOne(book);
    if (book->m_inserted) {
        // Never stored: forgetting it is all there is to do.
        m_inserted.removeOne(book);
        book->m_deleted = true;
        Q_EMIT bookRemoved(book);
        book->deleteLater();
        return;
    }
    book->m_deleted = true;
    m_updated.removeOne(book);
    m_deleted.append(book);
    Q_EMIT bookRemoved(book);
}

void ObjectContext::noteChange(TMBook *book, TMBook::Attribute attribute)
{
    if (book->m_deleted)
        return;
    book->parseChangeTimes();
    book->m_dirty.set(attribute);
    book->m_changeTimes[attribute] = QDateTime::currentMSecsSinceEpoch();
    if (!book->m_inserted && !m_updated.contains(book))
        m_updated.append(book);
    Q_EMIT bookChanged(book, attribute);
}

bool ObjectContext::hasChanges() const
{
    return !m_inserted.isEmpty() || !m_updated.isEmpty() || !m_deleted.isEmpty();
}

StoreResult ObjectContext::save()
{
    if (!hasChanges())
        return std::nullopt;
    if (!m_store || !m_store->isOpen()) {
        return StoreError{QStringLiteral("The library store is not available, so the change couldn’t be saved."),
                          QString()};
    }
    if (auto error = m_store->write(m_inserted, m_updated, m_deleted))
        return error;

    for (TMBook *book : std::as_const(m_inserted)) {
        book->m_inserted = false;
        book->m_dirty.reset();
    }
    for (TMBook *book : std::as_const(m_updated))
        book->m_dirty.reset();
    for (TMBook *book : std::as_const(m_deleted))
        book->deleteLater();
    m_inserted.clear();
    m_updated.clear();
    m_deleted.clear();
    Q_EMIT didSave();
    return std::nullopt;
}

void ObjectContext::save(std::function<void(const StoreResult &)> report)
{
    StoreResult result = save();
    QTimer::singleShot(0, this, [report = std::move(report), result] {
        if (report)
            report(result);
    });
}

TMBook *ObjectContext::bookWithId(const QUuid &id) const
{
    for (TMBook *book : m_books) {
        if (book->id() == id)
            return book;
    }
    return nullptr;
}
