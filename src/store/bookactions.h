#pragma once

#include "store/storeerror.h"
#include "store/tmbook.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QVariant>
#include <array>
#include <functional>
#include <optional>

class ObjectContext;

// What a new book takes from outside the library: a catalogue result or a
// row of an imported file. An empty optional is a field the source lacks.
struct BookFields
{
    std::optional<qint64> bookID;
    std::optional<QString> title;
    std::optional<QString> author;
    std::optional<QString> coverURL;
    std::optional<QString> releaseDate; // ISO 8601 text as the source wrote it
    std::optional<QString> storeURL;
    std::optional<QString> about; // plain text
};

// The rules for the library's books that the screens, the import, the
// restore and the command line share: how a book is added, what is taken
// from outside, how a book is removed and what the removal alert is called.
class BookActions
{
    Q_DECLARE_TR_FUNCTIONS(BookActions)

public:
    // Called after a save with its outcome, once the outcome is logged.
    using Report = std::function<void(const StoreResult &)>;

    // A catalogue result's fields as the book stores them: every text the
    // result lacks is the empty text, except the release date, which stays
    // absent (it is read as a date), and a missing catalogue id is 0. Every
    // field of such a book then has a value and a change time, so copies of
    // it on two devices merge field by field by time alone.
    static BookFields fromCatalogue(BookFields result);

    // What the library takes from outside (a catalogue result, an imported
    // file, a backup) is bounded, so that no field is beyond what a person
    // reads or a screen lays out in good time: a title or author longer than
    // MaxNameLength characters is cut there and ends with "…"; a description
    // (about, synopsis) is cut at MaxDescriptionLength; a cover or store
    // address longer than MaxAddressLength and a release date longer than
    // MaxDateLength are dropped (cut short they would point nowhere). Stored
    // answers are not touched here.
    static constexpr qsizetype MaxNameLength = 1000;
    static constexpr qsizetype MaxDescriptionLength = 100'000;
    static constexpr qsizetype MaxAddressLength = 4096;
    static constexpr qsizetype MaxDateLength = 64;
    // `text` of `attribute` within those bounds (none when dropped).
    static std::optional<QString> bounded(TMBook::Attribute attribute, const std::optional<QString> &text);
    static BookFields bounded(BookFields fields);
    // Every text value of a record as read from a backup, within the bounds.
    static void bound(std::array<QVariant, TMBook::AttributeCount> &values);

    // The first book of `library` (in its order) that has the catalogue id
    // `bookID`; none for a result without an id.
    static TMBook *inLibrary(const QList<TMBook *> &library, std::optional<qint64> bookID);

    // Inserts a new book with a new id, the current moment as its timestamp
    // and `fields` within the bounds, without saving.
    static TMBook *insertBook(ObjectContext *context, const BookFields &fields);
    // Inserts the catalogue result (see fromCatalogue) and saves; the log
    // gets "✅ Saved Book: " with the record or the error. A failed save
    // keeps the book in memory.
    static TMBook *addCatalogueBook(ObjectContext *context, const BookFields &result, Report report = {});

    // The title of the alert that asks before `book` is removed.
    static QString removalTitle(const TMBook *book);
    // Deletes `book` and saves; the log gets "✅ Deleted Book" or the error.
    static void removeBook(TMBook *book, Report report = {});
};
