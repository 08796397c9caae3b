#pragma once

#include "store/storeerror.h"
#include "store/tmbook.h"

#include <QByteArrayView>
#include <QString>
#include <functional>
#include <optional>

// One book as a listing shows it: its catalogue fields as the store holds
// them (UTF-8, valid while the callback runs) and which answers it has, not
// the answers themselves.
struct ListedBook
{
    QByteArrayView id;
    qint64 bookID = 0;
    std::optional<QByteArrayView> title;
    std::optional<QByteArrayView> author;
    std::optional<QByteArrayView> coverURL;
    std::optional<QByteArrayView> releaseDate;
    std::optional<QByteArrayView> storeURL;
    std::optional<qint64> timestamp; // milliseconds since the epoch
    // Bit (attribute - TMBook::About) is set when that answer holds text.
    quint32 answers = 0;

    bool hasAnswer(TMBook::Attribute attribute) const
    {
        return answers & (1u << (attribute - TMBook::About));
    }
};

// Reads the library's books for a listing with one statement, in the grid's
// order (newest first, books without a time last, then as stored), without
// making book objects: memory stays flat however large the library. The
// file is checked and opened as the app opens it, then read on a read-only
// connection. `each` returns false to stop.
StoreResult listBooks(const QString &storePath, const std::function<bool(const ListedBook &)> &each);
