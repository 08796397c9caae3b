#pragma once

#include <QObject>
#include <QVariant>

class TMBook;

// Puts books into the shared library store for QML tests, which cannot make
// books themselves (QML: StoreFixture.addBook(...)).
class StoreFixture : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // A saved book. `title`, `releaseDate` and `coverURL` may be null for
    // none; `minutesAgo` sets the time it was added (negative: never).
    Q_INVOKABLE TMBook *addBook(const QVariant &title, const QVariant &releaseDate = QVariant(),
                                const QVariant &coverURL = QVariant(), int minutesAgo = 0);
    Q_INVOKABLE void removeBook(TMBook *book);
    Q_INVOKABLE void removeAll();
    Q_INVOKABLE int bookCount() const;
};
