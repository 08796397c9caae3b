#pragma once

#include <QObject>
#include <QVariant>

class ObjectContext;
class TestEnvironment;
class TMBook;

// Puts books into the test's library store for QML tests, which cannot make
// books themselves (QML: StoreFixture.addBook(...)).
class StoreFixture : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    void setEnvironment(TestEnvironment *environment) { m_env = environment; }

    // A saved book. `title`, `releaseDate`, `coverURL` and `author` may be
    // null for none; `minutesAgo` sets the time it was added (negative: never).
    Q_INVOKABLE TMBook *addBook(const QVariant &title, const QVariant &releaseDate = QVariant(),
                                const QVariant &coverURL = QVariant(), int minutesAgo = 0,
                                const QVariant &author = QVariant());
    Q_INVOKABLE void removeBook(TMBook *book);
    Q_INVOKABLE void removeAll();
    Q_INVOKABLE int bookCount() const;
    // While `failing`, every save of the store fails ("database or disk is
    // full"), as another writer's trigger makes it; the changes stay in memory.
    Q_INVOKABLE void failSaves(bool failing);
    // The number of books a fresh look at the store file finds.
    Q_INVOKABLE int storedBookCount() const;

private:
    ObjectContext *context() const;
    TestEnvironment *m_env = nullptr;
};
