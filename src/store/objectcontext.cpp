/*
 * Keeps the in-memory set of books in step with the store in both directions. Local edits collect
 * in the inserted, updated and deleted lists until save() hands all three to the store and clears
 * them once the write succeeds. Incoming rows take the other way: applySync() writes them first,
 * takeOutsideChanges() finds them already written, and both end in showStored(), which merges them
 * attribute by attribute according to change times. A book leaves the list of books and the id
 * index as soon as it is deleted, while a stored one stays in the deleted list until a save
 * succeeds.
 */
#include "store/objectcontext.h"

#include "store/sqlitestore.h"
#include "store/syncrecord.h"

#include <QDateTime>
#include <QMetaMethod>
#include <QTimer>
#include <algorithm>

ObjectContext::ObjectContext(SqliteStore *store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
}

ObjectContext::~ObjectContext() = default;

void ObjectContext::adoptStoredBooks(std::vector<StoredBookRow> &&rows)
{
    // Looked up once for the whole load: a receiver that connects while the loop runs gets no
    // bookInserted unless another was connected before it.
    const bool observed = isSignalConnected(QMetaMethod::fromSignal(&ObjectContext::bookInserted));
    m_books.reserve(m_books.size() + qsizetype(rows.size()));
    m_byId.reserve(m_byId.size() + qsizetype(rows.size()));
    for (StoredBookRow &row : rows) {
        auto *book = new TMBook(this);
        book->m_rowId = row.rowId;
        book->m_faulted = true;
        for (size_t a = 0; a < row.values.size(); ++a) {
            if (row.values[a].isValid()) // absent stays at the object's default
                book->m_values[a] = std::move(row.values[a]);
        }
        book->m_revision = std::move(row.revision);
        // Kept as text to make loading cheap, so code that reads m_changeTimes must call
        // parseChangeTimes() first.
        book->m_changeTimesJson = std::move(row.changeTimesJson);
        m_books.append(book);
        if (!book->id().isNull())
            m_byId.insert(book->id(), book);
        if (observed)
            Q_EMIT bookInserted(book);
    }
    rows.clear();
}

TMBook *ObjectContext::insertBook()
{
    // No entry in m_byId is made here; noteChange() adds it when the Id attribute is set.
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
    forget(book);
    if (book->m_inserted) {
        // Never stored: forgetting it is all there is to do.
        m_inserted.removeOne(book);
        book->m_deleted = true;
        Q_EMIT bookRemoved(book);
        book->deleteLater();
        return;
    }
    book->m_deleted = true;
    // Being later than every change time of the book, the deletion also outranks its latest edit.
    book->m_deletedAt = nextChangeTime(book);
    m_updated.removeOne(book);
    // The object must outlive this call, because save() passes it to the store and releases it
    // only after the write succeeds.
    m_deleted.append(book);
    Q_EMIT bookRemoved(book);
}

void ObjectContext::noteChange(TMBook *book, TMBook::Attribute attribute)
{
    if (book->m_deleted)
        return;
    book->parseChangeTimes();
    book->m_dirty.set(attribute);
    book->m_changeTimes[attribute] = nextChangeTime(book);
    if (attribute == TMBook::Id && !book->id().isNull())
        m_byId.insert(book->id(), book); // an entry under an earlier id is ignored by bookWithId
    // An inserted book is left out because save() already writes it through m_inserted; listing it
    // twice would hand it to the store as an update too.
    if (!book->m_inserted && !m_updated.contains(book))
        m_updated.append(book);
    Q_EMIT bookChanged(book, attribute);
}

qint64 ObjectContext::nextChangeTime(const TMBook *book) const
{
    const qint64 now = m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
    book->parseChangeTimes();
    // With the clock at 1000 and a newest held time of 1500, the result is 1501; with the clock at
    // 2000 it is 2000.
    const qint64 seen = *std::max_element(book->m_changeTimes.begin(), book->m_changeTimes.end());
    return std::max(now, seen + 1);
}

bool ObjectContext::hasChanges() const
{
    return !m_inserted.isEmpty() || !m_updated.isEmpty() || !m_deleted.isEmpty();
}

StoreResult ObjectContext::save()
{
    // With nothing pending this succeeds even when the store is closed, and an earlier save error
    // is cleared.
    if (!hasChanges()) {
        setSaveError(std::nullopt);
        return std::nullopt;
    }
    if (!m_store || !m_store->isOpen()) {
        return StoreError{
            QStringLiteral("The library store is not available, so the change couldn’t be saved."),
            QString()};
    }
    if (auto error = m_store->write(m_inserted, m_updated, m_deleted)) {
        setSaveError(error);
        return error;
    }

    for (TMBook *book : std::as_const(m_inserted)) {
        book->m_inserted = false;
        book->m_dirty.reset();
    }
    for (TMBook *book : std::as_const(m_updated))
        book->m_dirty.reset();
    for (TMBook *book : std::as_const(m_deleted))
        book->deleteLater();
    // Emptied before the signals below, so a handler that asks hasChanges() sees the saved state.
    m_inserted.clear();
    m_updated.clear();
    m_deleted.clear();
    setSaveError(std::nullopt);
    Q_EMIT didSave();
    return std::nullopt;
}

void ObjectContext::setSaveError(const StoreResult &error)
{
    // Only going from no error to no error is silent; a repeated failure is signalled again.
    if (!error && !m_saveError)
        return;
    m_saveError = error;
    Q_EMIT saveErrorChanged();
}

void ObjectContext::save(std::function<void(const StoreResult &)> report)
{
    StoreResult result = save();
    // The context is the timer's receiver, so the report is dropped if the context is destroyed
    // first.
    QTimer::singleShot(0, this, [report = std::move(report), result] {
        if (report)
            report(result);
    });
}

TMBook *ObjectContext::bookWithId(const QUuid &id) const
{
    TMBook *book = m_byId.value(id);
    // Guards against an index entry left under an id the book no longer has.
    return book && book->id() == id ? book : nullptr;
}

void ObjectContext::forget(TMBook *book)
{
    m_books.removeOne(book);
    // The entry may point to another book that took the same id later; that one must stay
    // findable.
    if (m_byId.value(book->id()) == book)
        m_byId.remove(book->id());
}

StoreResult ObjectContext::applySync(SyncWrite &write)
{
    if (!m_store || !m_store->isOpen())
        return StoreError{QStringLiteral("The library store is not available."), QString()};
    // The store comes first: if the write fails, the books in memory are still untouched.
    if (auto error = m_store->sync().applySync(write))
        return error;
    showStored(write);
    return std::nullopt;
}

void ObjectContext::takeOutsideChanges(const SyncWrite &write)
{
    if (write.upserts.isEmpty() && write.removals.isEmpty())
        return;
    showStored(write);
    Q_EMIT didSave();
}

bool ObjectContext::holdsStored(const SyncRow &row) const
{
    const TMBook *book = bookWithId(row.id);
    if (!book || book->hasChanges() || book->m_revision != row.revision)
        return false;
    // Values are not compared: equal revision and equal change times for every attribute count as
    // the same row.
    for (int attribute = 0; attribute < TMBook::AttributeCount; ++attribute) {
        if (book->changeTime(TMBook::Attribute(attribute)) != row.times[size_t(attribute)])
            return false;
    }
    return true;
}

void ObjectContext::showStored(const SyncWrite &write)
{
    for (const QUuid &id : std::as_const(write.removals)) {
        TMBook *book = bookWithId(id);
        if (!book)
            continue;
        forget(book);
        m_updated.removeOne(book);
        book->m_deleted = true;
        Q_EMIT bookRemoved(book);
        book->deleteLater();
    }

    // Books deleted here are no longer in m_byId, so without this set the loop below would take
    // their rows for new books and bring them back.
    QSet<QUuid> deletedHere;
    for (const TMBook *book : std::as_const(m_deleted))
        deletedHere.insert(book->id());

    for (const SyncRow &row : std::as_const(write.upserts)) {
        if (deletedHere.contains(row.id))
            continue; // deleted here and not yet saved: the deletion wins
        TMBook *book = bookWithId(row.id);
        if (!book) {
            book = new TMBook(this);
            book->m_rowId = row.rowId;
            book->m_values = row.values;
            book->m_values[TMBook::Id] = QVariant::fromValue(row.id);
            book->m_changeTimes = row.times;
            book->m_revision = row.revision;
            m_books.append(book);
            m_byId.insert(row.id, book);
            Q_EMIT bookInserted(book);
            continue;
        }
        // Compare against the whole record: read what was deferred first.
        book->fireFault();
        book->parseChangeTimes();
        book->m_revision = row.revision;
        if (!book->m_rowId)
            book->m_rowId = row.rowId;
        bool changedAny = false;
        for (int a = 0; a < TMBook::AttributeCount; ++a) {
            if (a == TMBook::Id)
                continue;
            const QVariant &incoming = row.values[a];
            const QVariant &current = book->m_values[a];
            const bool same =
                current.isValid() == incoming.isValid() && (!current.isValid() || current == incoming);
            // An unsaved edit at 1500 survives a row time of 1400, but at equal times the incoming
            // value wins.
            if (book->m_dirty.test(a) && book->m_changeTimes[a] > row.times[a])
                continue; // the user's unsaved change is newer
            // Done even when the values are equal, so the book takes on the row's change time and
            // the attribute no longer counts as unsaved.
            book->m_dirty.reset(a);
            book->m_changeTimes[a] = row.times[a];
            if (same)
                continue;
            book->m_values[a] = incoming;
            changedAny = true;
            Q_EMIT bookChanged(book, a);
        }
        if (changedAny)
            Q_EMIT book->changed();
    }
}
