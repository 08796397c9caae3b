// Three devices against one sync server, their clocks apart by a minute and
// an hour, driven by a seeded random script: rounds of adds, edits of random
// fields, deletions (some raced by an edit of the same book on another
// device) and offline spells, synced in random order. Afterwards every
// library is the same; a book is gone exactly when a deletion of it was later
// than its last edit, and each field of a kept book holds the latest edit of
// it (by change time, which follows what each device had seen), unless that
// edit was unsent on a device when the book went from it. Devices also add
// turns to conversations (offline as well), remove turns and clear threads:
// every turn added stays on every device unless it was removed or its book
// was deleted, and no turn of a book that is gone stays anywhere.
//
// TOMELY_SYNC_SEED replays a run (the seed is printed with every failure);
// TOMELY_SYNC_ROUNDS sets its length (scripts/sync-convergence.sh runs long).

#include "fakes/testenvironment.h"
#include "syncdevice.h"

#include <QRandomGenerator>
#include <QtTest>
#include <array>

namespace {

constexpr std::array EditableFields{TMBook::Title, TMBook::Author, TMBook::Summary, TMBook::Themes,
                                    TMBook::Notes, TMBook::Quotes, TMBook::Context, TMBook::Trivia};
constexpr std::array<qint64, 3> ClockAheadMs{0, 60'000, -3'600'000};

// What the libraries must hold in the end, kept alongside the devices.
struct ExpectedBook
{
    struct Edit
    {
        QString value;
        qint64 time = 0;
        int device = -1;
        bool sure = true; // false: it went with the book from a device before it was sent
    };
    QMap<int, Edit> fields;
    qint64 lastEdit = 0;
    qint64 deletedAt = 0; // the latest deletion
    bool deleted() const { return deletedAt > lastEdit; }

    void edit(int field, const QString &value, qint64 time, int device)
    {
        lastEdit = std::max(lastEdit, time);
        Edit &current = fields[field];
        // Equal times: the greater value, as the merge settles it.
        if (time > current.time || (time == current.time && value > current.value))
            current = {value, time, device, true};
    }
};

qint64 envNumber(const char *name, qint64 fallback)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok ? value : fallback;
}

} // namespace

class TestSyncConvergence : public QObject
{
    Q_OBJECT

private:
    // Each edit gets a moment of its own on the machine's clock.
    qint64 m_lastMoment = 0;
    void nextMoment()
    {
        (void)QTest::qWaitFor([this] { return QDateTime::currentMSecsSinceEpoch() > m_lastMoment; }, 1000);
        m_lastMoment = QDateTime::currentMSecsSinceEpoch();
    }

private Q_SLOTS:
    void threeDevicesConverge()
    {
        const quint32 seed = quint32(envNumber("TOMELY_SYNC_SEED", QRandomGenerator::global()->generate()));
        const int rounds = int(envNumber("TOMELY_SYNC_ROUNDS", 200));
        const QByteArray replay = "replay with TOMELY_SYNC_SEED=" + QByteArray::number(seed);
        qInfo("seed %u, %d rounds", seed, rounds);
        QRandomGenerator random(seed);

        SyncServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        QVERIFY2(server.prepare(), qPrintable(server.errorText()));
        std::array<std::unique_ptr<SyncDevice>, 3> devices;
        for (size_t i = 0; i < devices.size(); ++i) {
            devices[i] = std::make_unique<SyncDevice>(server.address());
            devices[i]->clockOffsetMs = ClockAheadMs[i];
        }

        QHash<QUuid, ExpectedBook> expected;
        // Fields each device changed since it last synced.
        std::array<QSet<QPair<QUuid, int>>, 3> unsent;
        // The book goes from device `i` with its unsent edits.
        auto goneFrom = [&](int i, const QUuid &id) {
            for (auto it = unsent[i].begin(); it != unsent[i].end();) {
                if (it->first != id) {
                    ++it;
                    continue;
                }
                ExpectedBook::Edit &edit = expected[id].fields[it->second];
                if (edit.device == i)
                    edit.sure = false;
                it = unsent[i].erase(it);
            }
        };
        auto editBook = [&](int i, TMBook *book, int round, int n) {
            nextMoment();
            const auto field = EditableFields[random.bounded(int(EditableFields.size()))];
            const QString value = QStringLiteral("%1 by %2 in %3").arg(n).arg(i).arg(round);
            book->setText(field, value);
            expected[book->id()].edit(field, value, book->changeTime(field), i);
            unsent[i].insert({book->id(), field});
        };
        auto sync = [&](int i) {
            QSet<QUuid> before;
            for (TMBook *b : devices[i]->context()->books())
                before.insert(b->id());
            const bool ok = devices[i]->sync();
            for (TMBook *b : devices[i]->context()->books())
                before.remove(b->id());
            for (const QUuid &id : std::as_const(before))
                goneFrom(i, id);
            if (ok)
                unsent[i].clear();
            return ok;
        };

        // Every turn added: its book, and whether a device removed it.
        struct ExpectedTurn
        {
            QUuid book;
            bool removed = false;
        };
        QHash<QUuid, ExpectedTurn> turns;
        const QStringList threads{QString::fromLatin1(Turn::AskThread), QStringLiteral("themes")};
        auto talk = [&](int i, int round) {
            SyncDevice &d = *devices[i];
            const QList<TMBook *> books = d.context()->books();
            if (books.isEmpty())
                return true;
            const QUuid book = books[random.bounded(int(books.size()))]->id();
            const QString thread = threads[random.bounded(int(threads.size()))];
            QList<Turn> here;
            if (d.conversations().thread(book, thread, here))
                return false;
            const int action = random.bounded(10);
            if (action < 4) {
                Turn turn;
                turn.bookId = book;
                turn.thread = thread;
                turn.role = here.size() % 2 ? Turn::Role::Assistant : Turn::Role::User;
                turn.text = QStringLiteral("turn of %1 in %2").arg(i).arg(round);
                turn.follows = here.isEmpty() ? QUuid() : here.last().id;
                if (d.conversations().add(turn))
                    return false;
                turns.insert(turn.id, {book, false});
            } else if (action == 4 && !here.isEmpty()) {
                const QUuid id = here[random.bounded(int(here.size()))].id;
                if (d.conversations().remove(id))
                    return false;
                turns[id].removed = true;
            } else if (action == 5 && !here.isEmpty()) {
                if (d.conversations().clearThread(book, thread))
                    return false;
                for (const Turn &turn : std::as_const(here))
                    turns[turn.id].removed = true;
            }
            return true;
        };

        int adds = 0, edits = 0, deletions = 0, races = 0, syncs = 0;
        for (int round = 0; round < rounds; ++round) {
            for (int i = 0; i < int(devices.size()); ++i) {
                SyncDevice &d = *devices[i];
                const int action = random.bounded(10);
                const QList<TMBook *> books = d.context()->books();
                if (action < 2 || books.isEmpty()) {
                    nextMoment();
                    const QString title = QStringLiteral("book %1.%2").arg(round).arg(i);
                    TMBook *book = d.add(title);
                    expected[book->id()].edit(TMBook::Title, title, book->changeTime(TMBook::Title), i);
                    unsent[i].insert({book->id(), int(TMBook::Title)});
                    ++adds;
                } else if (action < 9) {
                    // One to three fields of one book.
                    TMBook *book = books[random.bounded(int(books.size()))];
                    for (int n = 1 + random.bounded(3); n > 0; --n) {
                        editBook(i, book, round, n);
                        ++edits;
                    }
                } else {
                    TMBook *book = books[random.bounded(int(books.size()))];
                    const QUuid id = book->id();
                    nextMoment();
                    d.context()->deleteBook(book);
                    ExpectedBook &e = expected[id];
                    e.deletedAt = std::max(e.deletedAt, book->deletedAt());
                    goneFrom(i, id);
                    ++deletions;
                    // Now and then another device edits it before either syncs.
                    const int other = (i + 1 + random.bounded(2)) % 3;
                    if (random.bounded(2) == 0) {
                        if (TMBook *there = devices[other]->context()->bookWithId(id)) {
                            editBook(other, there, round, 0);
                            QVERIFY2(!devices[other]->context()->save(), replay.constData());
                            ++races;
                        }
                    }
                }
                QVERIFY2(!d.context()->save(), replay.constData());
                QVERIFY2(talk(i, round), replay.constData());
            }
            // Devices come online in a random order; some stay offline.
            std::array<int, 3> order{0, 1, 2};
            std::shuffle(order.begin(), order.end(), random);
            for (int i : order) {
                if (random.bounded(10) < 6) {
                    QVERIFY2(sync(i), (replay + " (round " + QByteArray::number(round) + ")").constData());
                    ++syncs;
                }
            }
        }
        // Everyone online: three passes carry every change (a book kept on
        // one device goes back out) to every device.
        for (int pass = 0; pass < 3; ++pass) {
            for (int i = 0; i < 3; ++i)
                QVERIFY2(sync(i), replay.constData());
        }
        qInfo("%d adds, %d field edits, %d deletions (%d raced by an edit), %d syncs", adds, edits, deletions,
              races, syncs + 9);

        const auto library = devices[0]->library();
        QVERIFY2(devices[1]->library() == library, replay.constData());
        QVERIFY2(devices[2]->library() == library, replay.constData());
        int kept = 0;
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            TMBook *book = nullptr;
            for (TMBook *b : devices[0]->context()->books()) {
                if (b->id() == it.key())
                    book = b;
            }
            if (it->deleted()) {
                QVERIFY2(!book, (replay + ": a deleted book came back").constData());
                continue;
            }
            QVERIFY2(book, (replay + ": a book was lost").constData());
            ++kept;
            for (auto f = it->fields.cbegin(); f != it->fields.cend(); ++f) {
                if (!f->sure)
                    continue;
                const QString got = book->text(TMBook::Attribute(f.key())).value_or(QString());
                QVERIFY2(
                    got == f->value,
                    qPrintable(QStringLiteral("%1: %2 is \"%3\", the latest edit was \"%4\"")
                                   .arg(QString::fromUtf8(replay),
                                        TMBook::attributeName(TMBook::Attribute(f.key())), got, f->value)));
            }
        }
        QCOMPARE(library.size(), kept);

        // Conversations: the same turns everywhere, none lost, none of a gone book.
        const QList<QUuid> allBooks = expected.keys();
        const QSet<QUuid> turnIds = devices[0]->turnIds(allBooks);
        QVERIFY2(devices[1]->turnIds(allBooks) == turnIds, replay.constData());
        QVERIFY2(devices[2]->turnIds(allBooks) == turnIds, replay.constData());
        int turnsKept = 0;
        for (auto it = turns.cbegin(); it != turns.cend(); ++it) {
            const ExpectedBook &book = expected.value(it->book);
            if (it->removed || book.deleted()) {
                QVERIFY2(!turnIds.contains(it.key()), (replay + ": a removed turn came back").constData());
            } else if (book.deletedAt == 0) {
                QVERIFY2(turnIds.contains(it.key()), (replay + ": a turn was lost").constData());
                ++turnsKept;
            }
        }
        qInfo("%d turns added, %d kept", int(turns.size()), turnsKept);
    }
};

QTEST_MAIN(TestSyncConvergence)
#include "tst_syncconvergence.moc"
