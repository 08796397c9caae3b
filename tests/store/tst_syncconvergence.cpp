// Three devices against one sync server, driven by a seeded random script:
// rounds of adds, edits of random fields, deletions and offline spells, synced
// in random order. Afterwards every library is the same, and each field holds
// the latest edit of it unless the book was deleted somewhere.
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

// What the libraries must hold in the end, kept alongside the devices.
struct ExpectedBook
{
    struct Edit
    {
        QString value;
        qint64 time = 0;
    };
    QMap<int, Edit> fields;
    bool deleted = false;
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
    // Change times are milliseconds: each edit gets a moment of its own, so
    // the later edit is always the one made later.
    qint64 m_lastEdit = 0;
    void nextMoment()
    {
        (void)QTest::qWaitFor([this] { return QDateTime::currentMSecsSinceEpoch() > m_lastEdit; }, 1000);
        m_lastEdit = QDateTime::currentMSecsSinceEpoch();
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
        for (auto &d : devices)
            d = std::make_unique<SyncDevice>(server.address());

        QHash<QUuid, ExpectedBook> expected;
        auto liveBooks = [](SyncDevice &d) {
            QList<TMBook *> books = d.context()->books();
            return books;
        };

        int adds = 0, edits = 0, deletions = 0, syncs = 0;
        for (int round = 0; round < rounds; ++round) {
            for (int i = 0; i < int(devices.size()); ++i) {
                SyncDevice &d = *devices[i];
                const int action = random.bounded(10);
                const QList<TMBook *> books = liveBooks(d);
                if (action < 2 || books.isEmpty()) {
                    nextMoment();
                    const QString title = QStringLiteral("book %1.%2").arg(round).arg(i);
                    TMBook *book = d.add(title);
                    expected[book->id()].fields[TMBook::Title] = {title, book->changeTime(TMBook::Title)};
                    m_lastEdit = std::max(m_lastEdit, book->changeTime(TMBook::Title));
                    ++adds;
                } else if (action < 9) {
                    // One to three fields of one book.
                    TMBook *book = books[random.bounded(int(books.size()))];
                    for (int n = 1 + random.bounded(3); n > 0; --n) {
                        nextMoment();
                        const auto field = EditableFields[random.bounded(int(EditableFields.size()))];
                        const QString value = QStringLiteral("%1 by %2 in %3").arg(n).arg(i).arg(round);
                        book->setText(field, value);
                        ExpectedBook::Edit &edit = expected[book->id()].fields[field];
                        const qint64 time = book->changeTime(field);
                        m_lastEdit = std::max(m_lastEdit, time); // the next edit is later still
                        if (time > edit.time)
                            edit = {value, time};
                        ++edits;
                    }
                } else {
                    TMBook *book = books[random.bounded(int(books.size()))];
                    expected[book->id()].deleted = true;
                    d.context()->deleteBook(book);
                    ++deletions;
                }
                QVERIFY2(!d.context()->save(), replay.constData());
            }
            // Devices come online in a random order; some stay offline.
            std::array<int, 3> order{0, 1, 2};
            std::shuffle(order.begin(), order.end(), random);
            for (int i : order) {
                if (random.bounded(10) < 6) {
                    QVERIFY2(devices[i]->sync(),
                             (replay + " (round " + QByteArray::number(round) + ")").constData());
                    ++syncs;
                }
            }
        }
        // Everyone online: two passes carry every change to every device.
        for (int pass = 0; pass < 2; ++pass) {
            for (auto &d : devices)
                QVERIFY2(d->sync(), replay.constData());
        }
        qInfo("%d adds, %d field edits, %d deletions, %d syncs", adds, edits, deletions, syncs + 6);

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
            if (it->deleted) {
                QVERIFY2(!book, (replay + ": a deleted book came back").constData());
                continue;
            }
            QVERIFY2(book, (replay + ": a book was lost").constData());
            ++kept;
            for (auto f = it->fields.cbegin(); f != it->fields.cend(); ++f) {
                const QString got = book->text(TMBook::Attribute(f.key())).value_or(QString());
                QVERIFY2(
                    got == f->value,
                    qPrintable(QStringLiteral("%1: %2 is \"%3\", the latest edit was \"%4\"")
                                   .arg(QString::fromUtf8(replay),
                                        TMBook::attributeName(TMBook::Attribute(f.key())), got, f->value)));
            }
        }
        QCOMPARE(library.size(), kept);
    }
};

QTEST_MAIN(TestSyncConvergence)
#include "tst_syncconvergence.moc"
