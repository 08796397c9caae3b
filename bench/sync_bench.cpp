// Sync figures against the local test server: the first import of a large
// library, an idle run, the export of one changed answer, the time from a
// save on one device to the change in another device's context through the
// live feed (for a save in the app and for a write by another process to the
// store), next to the same time for a PouchDB peer with its default live
// replication on the same server (tests/syncserver/peer.js), the CPU time of
// an idle app with its live feed open, the first import of as many
// conversation turns next to that of the books, and the peak memory and longest
// main-thread stall of a run against a server whose answers would fill
// memory if read whole (tests/syncserver/bigchanges.js).
//   sync_bench [BOOKS [SAVES [IDLE_SECONDS]]]   (default 10000 100 60)
//   sync_bench --writer STORE   (the other process: reads "ID TEXT" lines,
//                                saves TEXT as the book's notes, prints
//                                "start MICROSECONDS" taken before each save)
#include "app/log.h"
#include "fakes/syncserverprocess.h"
#include "store/conversation.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "store/sqlitestore.h"
#include "store/syncengine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <sys/resource.h>

namespace {

// One simulated installation: its own store in a temporary directory, its own network access,
// events and sync engine. Several can live in one process and meet only through the server. The
// engine gets raw pointers to the other members and a callback holding this, so a Device has to
// stay at the address where it was built.
struct Device
{
    explicit Device(const SyncServerProcess &server)
        : controller(dir.path() + QStringLiteral("/Tomely.sqlite"))
        , config(CouchConfig::fromAddress(server.address()))
    {
        // The address carries no credentials here; they are filled in before the engine exists,
        // and the callback below hands out config as it stands at the time of the call.
        config.userName = QLatin1String(SyncServerProcess::UserName);
        config.password = QLatin1String(SyncServerProcess::UserPassword);
        engine = std::make_unique<SyncEngine>(
            controller.viewContext(), [this](auto callback) { callback(config, std::nullopt); }, &events,
            &nam);
        // Only an export event with a valid end date counts, so one that is still running leaves
        // exportMs alone. The value is that of the last export that ended, and a run without an
        // export leaves the earlier one in place.
        QObject::connect(&events, &SyncEventCenter::eventChanged, engine.get(), [this](const SyncEvent &e) {
            if (e.type == int(SyncEvent::Type::Export) && e.endDate.isValid())
                exportMs = e.startDate.msecsTo(e.endDate);
        });
    }

    // Runs one sync to its end and returns the success flag that runFinished carries, or false
    // after five minutes without that signal.
    bool sync()
    {
        // The spy only counts a signal that arrives while wait() is running its event loop, so
        // this relies on the run ending after requestRun() has returned. On a timeout the && keeps
        // the empty spy from being indexed.
        QSignalSpy finished(engine.get(), &SyncEngine::runFinished);
        engine->requestRun();
        return finished.wait(300'000) && finished.first().first().toBool();
    }

    // Declaration order matters: the controller's initializer reads dir.path(), and destruction
    // runs backwards, so the engine goes before the context, network manager and event center it
    // points to, and the directory goes last.
    QTemporaryDir dir;
    PersistenceController controller;
    QNetworkAccessManager nam;
    SyncEventCenter events;
    CouchConfig config;
    // Held by pointer so that main can end one device's syncing while its store and context stay
    // alive.
    std::unique_ptr<SyncEngine> engine;
    // In milliseconds; -1 until a first export has ended.
    qint64 exportMs = -1;
};

// Builds the server document of a sample book. The id is random, so two calls with the same i give
// two different books; the other fields depend on i alone. Authors repeat every 500 books: books 7
// and 507 are both by "Author 7".
QJsonObject book(int i)
{
    // One millisecond apart per book, and used as the edit time of both fields listed under times.
    const qint64 t = 1'700'000'000'000 + i;
    return QJsonObject{
        {QStringLiteral("_id"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("type"), QStringLiteral("TMBook")},
        {QStringLiteral("title"), QStringLiteral("Book number %1").arg(i)},
        {QStringLiteral("author"), QStringLiteral("Author %1").arg(i % 500)},
        {QStringLiteral("bookID"), 100'000 + i},
        {QStringLiteral("timestamp"), QStringLiteral("2024-01-01T00:00:00.000Z")},
        {QStringLiteral("about"), QString(400, QLatin1Char('a'))},
        {QStringLiteral("summary"), QString(1500, QLatin1Char('s'))},
        {QStringLiteral("times"), QJsonObject{{QStringLiteral("title"), t}, {QStringLiteral("summary"), t}}}};
}

// Prints one aligned row of the report. The target is only text beside the figure: nothing
// compares the two, and a missed target does not change the exit code.
void print(const char *what, double value, const char *unit, const char *target, int decimals = 1)
{
    std::printf("%-58s %10.*f %-6s (target %s)\n", what, decimals, value, unit, target);
    std::fflush(stdout);
}

// User and system CPU time of this process so far.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds are summed apart and then joined, so the microseconds may pass a
    // million: 1.9 s of user time and 0.3 s of system time give 1 + 1,200,000 / 1e6 = 2.2.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop until `done` or `ms` pass; false on timeout.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds even with no
    // time left. Between tests a nested event loop runs for about 5 ms, which lets sync, timers
    // and child processes go on. Code that needs finer times must take them in a signal handler,
    // not after this returns.
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Nearest-rank percentile with p from 0 to 1, sorting its own copy so the caller's list keeps its
// order. The list must not be empty, as the index would then be -1.
double percentile(QList<double> values, double p)
{
    std::sort(values.begin(), values.end());
    // Adding 0.5 before the cast rounds to the nearest index. For 100 values, p = 0.99 gives 98.01
    // + 0.5, so index 98, the second largest; p = 1.0 gives 99, the largest.
    const qsizetype i = std::min(values.size() - 1, qsizetype(p * double(values.size() - 1) + 0.5));
    return values.at(i);
}

// Wall-clock time, because a start taken in the writer process is subtracted from an arrival taken
// in this one. A step of the system clock in between would show up in the figure.
qint64 epochMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}

// Resident memory of this process now and at its peak, in kB.
std::pair<qint64, qint64> residentKb()
{
    QFile file(QStringLiteral("/proc/self/status"));
    qint64 now = 0, peak = 0;
    if (file.open(QIODevice::ReadOnly)) {
        // Files under /proc report a size of 0, so the whole text is read at once and then split.
        // A line such as "VmRSS:    51200 kB" becomes three parts after simplified(), the second
        // being the number. Both figures stay 0 if the file can't be opened.
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() >= 2 && parts.first() == "VmRSS:")
                now = parts.at(1).toLongLong();
            else if (parts.size() >= 2 && parts.first() == "VmHWM:")
                peak = parts.at(1).toLongLong();
        }
    }
    return {now, peak};
}

// The probe process of the memory figures: one run against the server at
// `address`; prints "probe BASELINE_KB PEAK_KB LONGEST_STALL_MS SUCCEEDED".
int runMemoryProbe(const QString &address)
{
    QTemporaryDir dir;
    PersistenceController controller(dir.path() + QStringLiteral("/Tomely.sqlite"));
    controller.viewContext();
    QNetworkAccessManager nam;
    SyncEventCenter events;
    const CouchConfig config = CouchConfig::fromAddress(address);
    SyncEngine engine(
        controller.viewContext(), [config](auto callback) { callback(config, std::nullopt); }, &events, &nam);
    SyncEngine::Options options;
    // The probe measures a single requested run, so the live feed stays off.
    options.liveChanges = false;
    engine.setOptions(options);
    // Read once the store is open and the engine built, so that their memory is not charged to the
    // run. The peak read at the end is the high-water mark of the whole process, which is why the
    // probe needs a process of its own.
    const qint64 baseline = residentKb().first;
    // The longest time the event loop did not come round.
    QElapsedTimer tick;
    // The ticker is due every 10 ms and restart() returns the time since the previous tick. A free
    // event loop therefore gives about 10, while a call that blocks the main thread for 250 ms
    // gives about 250 at the next tick.
    tick.start();
    qint64 longestStall = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longestStall = std::max(longestStall, tick.restart()); });
    ticker.start(10);
    QSignalSpy finished(&engine, &SyncEngine::runFinished);
    engine.requestRun();
    const bool ended = finished.wait(300'000);
    // A failed or timed-out run is still a result: it is reported as 0 in the last figure, and the
    // process exits with 0 all the same.
    std::printf("probe %lld %lld %lld %d\n", static_cast<long long>(baseline),
                static_cast<long long>(residentKb().second), static_cast<long long>(longestStall),
                ended && finished.first().first().toBool() ? 1 : 0);
    return 0;
}

// Runs the memory probe against the misbehaving server in `arguments` and
// prints its figures.
bool probeMemory(const char *what, const QStringList &arguments)
{
    QProcess fake;
    fake.setWorkingDirectory(QStringLiteral(TOMELY_SYNC_SERVER_DIR));
    fake.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    fake.start(QStringLiteral("node"), QStringList{QStringLiteral("bigchanges.js")} + arguments);
    // The server's first line of output holds its port, so nothing can connect before that line is
    // there.
    if (!fake.waitForStarted() || !waitFor([&] { return fake.canReadLine(); }, 30'000))
        return false;
    // Skips the ten characters in front of the port number.
    const QByteArray port = fake.readLine().trimmed().mid(10);
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Starts this same executable again, in its probe mode, so that each measurement begins with a
    // fresh memory peak.
    probe.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--memory-probe"),
                 QStringLiteral("http://127.0.0.1:%1/tomely").arg(QString::fromLatin1(port))});
    const bool ran =
        probe.waitForStarted() && waitFor([&] { return probe.state() == QProcess::NotRunning; }, 300'000);
    fake.terminate();
    fake.waitForFinished(5'000);
    // Expects exactly five fields. "probe 51200 153600 40 1" means a peak of (153600 - 51200) /
    // 1024 = 100 MB above the baseline, a longest stall of 40 ms and a run that succeeded. Other
    // output makes the probe count as not run, whereas a failed sync run is still printed and
    // returns true.
    const QList<QByteArray> figures = probe.readAllStandardOutput().trimmed().split(' ');
    if (!ran || figures.size() != 5 || figures.first() != "probe")
        return false;
    std::printf("%s (%s)\n", what, figures.at(4) == "1" ? "the run succeeded" : "the run failed");
    print("  peak resident memory above the baseline (MB)",
          double(figures.at(2).toLongLong() - figures.at(1).toLongLong()) / 1024.0, "MB", "< 200 MB");
    print("  longest main-thread stall (ms)", figures.at(3).toDouble(), "ms", "-", 0);
    return true;
}

// The other process of the outside-write figures.
int runWriter(const QString &storePath)
{
    // Opens the store file that the parent process has open too. The exit codes tell the failures
    // apart: 3 for the store, 4 for an unknown book, 5 for a save.
    PersistenceController controller(storePath);
    if (controller.loadError())
        return 3;
    ObjectContext *context = controller.viewContext();
    std::string line;
    // Blocks on standard input without an event loop, and ends normally when the parent closes its
    // end of the pipe.
    while (std::getline(std::cin, line)) {
        const QString text = QString::fromStdString(line);
        // Splits at the first space only; an id has none, so the text may contain spaces of its
        // own.
        const qsizetype space = text.indexOf(QLatin1Char(' '));
        TMBook *book = context->bookWithId(QUuid::fromString(text.left(space)));
        if (!book)
            return 4;
        const qint64 start = epochMicroseconds();
        book->setText(TMBook::Notes, text.mid(space + 1));
        if (context->save())
            return 5;
        // The start is printed only after the save has succeeded, so a line also tells the parent
        // that the write is done. Standard output is a pipe here and would hold the line back
        // without the flush.
        std::printf("start %lld\n", static_cast<long long>(start));
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The two child modes have to be handled before the positional arguments, which would
    // otherwise take the mode's name for a book count.
    if (argc > 2 && qstrcmp(argv[1], "--writer") == 0)
        return runWriter(QString::fromLocal8Bit(argv[2]));
    if (argc > 2 && qstrcmp(argv[1], "--memory-probe") == 0) {
        QLoggingCategory::setFilterRules(QStringLiteral("tomely.*=false"));
        return runMemoryProbe(QString::fromLocal8Bit(argv[2]));
    }
    std::printf("Load average at start: %s\n", loadAverage().constData());
    // atoi gives 0 for text that is not a number, and the lower bound turns that into 1. At least
    // one book and one save are needed later, for the modulo and for the percentiles.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 10'000;
    const int saves = argc > 2 ? std::max(1, atoi(argv[2])) : 100;
    const int idleSeconds = argc > 3 ? std::max(1, atoi(argv[3])) : 60;
    QLoggingCategory::setFilterRules(QStringLiteral("tomely.*=false")); // the figures only

    // Answers that would fill memory if read whole.
    if (!probeMemory("Memory: 700,000 changes rows for a limit of 500",
                     {QStringLiteral("rows"), QStringLiteral("700000")}) ||
        !probeMemory("Memory: an answer that never ends", {QStringLiteral("endless")})) {
        std::fprintf(stderr, "The memory probe did not run\n");
        return 1;
    }

    SyncServerProcess server;
    if (!server.start() || !server.prepare()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorText()));
        return 1;
    }
    // Seeds in batches of at most 1000 documents: a count of 2500 is sent as 1000, 1000 and 500.
    for (int from = 0; from < count; from += 1000) {
        QJsonArray docs;
        for (int i = from; i < std::min(count, from + 1000); ++i)
            docs.append(book(i));
        if (server
                .request("POST", QStringLiteral("/tomely/_bulk_docs"),
                         QJsonDocument(QJsonObject{{QStringLiteral("docs"), docs}}))
                .status != 201) {
            std::fprintf(stderr, "Seeding the server failed\n");
            return 1;
        }
    }

    Device device(server);
    QElapsedTimer timer;
    timer.start();
    if (!device.sync())
        return 1;
    const double importSeconds = timer.elapsed() / 1000.0;
    // A bulk request can answer 201 although single documents were refused, and a run can succeed
    // without them, so the import time only counts when every book is there.
    if (device.controller.viewContext()->books().size() != count) {
        std::fprintf(stderr, "Imported %lld of %d books\n",
                     qlonglong(device.controller.viewContext()->books().size()), count);
        return 1;
    }
    std::printf("Books: %d\n", count);
    print("First import (s)", importSeconds, "s", "< 10 s");

    // As many conversation turns, a hundred to a book, to a new device of
    // their own server: next to the books' import of the same count.
    {
        SyncServerProcess turnServer;
        if (!turnServer.start() || !turnServer.prepare()) {
            std::fprintf(stderr, "%s\n", qPrintable(turnServer.errorText()));
            return 1;
        }
        const int perBook = 100;
        // 10,000 books give 100 books with 10,000 turns, 250 give 2 with 200, and fewer than 100
        // still give one book with 100 turns. The ratio printed below compares equal counts only
        // when count is a multiple of 100.
        const int turnBooks = std::max(1, count / perBook);
        QJsonArray docs;
        // Sends the collected documents and empties the list, even when the request fails; the
        // callers stop in that case. An empty list counts as success, which the last call relies
        // on when nothing is left over.
        auto flush = [&turnServer, &docs] {
            const bool ok =
                docs.isEmpty() || turnServer
                                          .request("POST", QStringLiteral("/tomely/_bulk_docs"),
                                                   QJsonDocument(QJsonObject{{QStringLiteral("docs"), docs}}))
                                          .status == 201;
            docs = QJsonArray();
            return ok;
        };
        QList<QUuid> bookIds;
        for (int b = 0; b < turnBooks; ++b) {
            QJsonObject doc = book(b);
            bookIds.append(QUuid::fromString(doc.value(QStringLiteral("_id")).toString()));
            docs.append(doc);
            const QString bookText = doc.value(QStringLiteral("_id")).toString();
            for (int t = 0; t < perBook; ++t) {
                const QString turnId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
                const bool asked = t % 2 == 0;
                // Even turns are short questions and odd ones answers of 1500 characters; the
                // first 50 of a book go to one thread, the rest to the other. The time is unique
                // across books: turn 5 of book 2 lies 2 * 100 + 5 = 205 ms after the base.
                docs.append(QJsonObject{
                    {QStringLiteral("_id"), QStringLiteral("turn:%1:%2").arg(bookText, turnId)},
                    {QStringLiteral("type"), QStringLiteral("TMTurn")},
                    {QStringLiteral("book"), bookText},
                    {QStringLiteral("thread"),
                     t < perBook / 2 ? QStringLiteral("chat") : QStringLiteral("summary")},
                    {QStringLiteral("role"), asked ? QStringLiteral("user") : QStringLiteral("assistant")},
                    {QStringLiteral("text"), asked ? QStringLiteral("Question %1 about the book?").arg(t)
                                                   : QString(1500, QLatin1Char('r'))},
                    {QStringLiteral("time"), 1'700'000'000'000 + qint64(b) * perBook + t},
                    {QStringLiteral("follows"), QJsonValue()},
                    {QStringLiteral("answer"), QJsonValue()}});
                if (docs.size() >= 1000 && !flush()) {
                    std::fprintf(stderr, "Seeding the server with turns failed\n");
                    return 1;
                }
            }
        }
        if (!flush()) {
            std::fprintf(stderr, "Seeding the server with turns failed\n");
            return 1;
        }
        Device turnDevice(turnServer);
        QElapsedTimer turnTimer;
        turnTimer.start();
        if (!turnDevice.sync())
            return 1;
        const double turnSeconds = turnTimer.elapsed() / 1000.0;
        qsizetype arrived = 0;
        // Turns are counted in the store, book by book, with the ids remembered while seeding, so
        // an incomplete import ends the benchmark instead of giving a flattering time.
        for (const QUuid &id : std::as_const(bookIds)) {
            QList<Turn> turns;
            if (turnDevice.controller.container().store()->conversations().allTurns(id, turns))
                return 1;
            arrived += turns.size();
        }
        if (arrived != qsizetype(turnBooks) * perBook) {
            std::fprintf(stderr, "Imported %lld of %d turns\n", qlonglong(arrived), turnBooks * perBook);
            return 1;
        }
        std::printf("Turns: %d on %d books\n", turnBooks * perBook, turnBooks);
        print("First import of the turns (s)", turnSeconds, "s", "within 1.5x the books' import");
        print("  against the books' import", turnSeconds / importSeconds, "x", "<= 1.5x", 2);
    }

    // Settle: the run after the first one finds nothing new.
    device.sync();
    // The engine's counters are running totals, so the cost of the idle run is the difference
    // around it.
    const qint64 sent = device.engine->bytesSent();
    const qint64 received = device.engine->bytesReceived();
    if (!device.sync())
        return 1;
    print("Idle run, bytes sent", double(device.engine->bytesSent() - sent), "B", "sent + received < 2048 B");
    print("Idle run, bytes received", double(device.engine->bytesReceived() - received), "B",
          "sent + received < 2048 B");

    // Pushes of one changed answer each, one after another as a user makes
    // them: each run also reads the previous push back from the changes feed.
    const int pushes = 20;
    QList<double> pushMs;
    QList<double> exportMs;
    const int requests = device.engine->requestsSent();
    for (int i = 0; i < pushes; ++i) {
        // Starts in the middle of the library and wraps at its end: books 5000 to 5019 of 10,000,
        // but 2, 3, 4, 0, 1, 2 and so on of 5. The number at the end of the text keeps each value
        // new even when a book comes round again.
        TMBook *changed = device.controller.viewContext()->books().at((count / 2 + i) % count);
        changed->setText(TMBook::Themes, QString(3000, QLatin1Char('t')) + QString::number(i));
        if (device.controller.viewContext()->save())
            return 1;
        // Started after the local save, so only the sync run is timed.
        QElapsedTimer push;
        push.start();
        if (!device.sync())
            return 1;
        pushMs.append(push.nsecsElapsed() / 1e6);
        exportMs.append(double(device.exportMs));
    }
    std::printf("Pushes: %d\n", pushes);
    print("Push of one changed answer, run p50 (ms)", percentile(pushMs, 0.5), "ms", "<= 15 ms");
    print("Push of one changed answer, run worst (ms)", percentile(pushMs, 1.0), "ms", "<= 15 ms");
    print("  of which the export phase, p50 (ms)", percentile(exportMs, 0.5), "ms", "<= 15 ms");
    print("  HTTP requests per push (one at a time)",
          double(device.engine->requestsSent() - requests) / pushes, "", "-", 1);

    // Live: A (the library above) and a second device B, both started as the
    // app starts them (default options). Each save on A is timed until B's
    // context shows it.
    Device other(server);
    // The second device needs the whole library first, or the lookup of A's book by id in B's
    // context would find nothing.
    if (!other.sync())
        return 1;
    device.engine->start();
    other.engine->start();
    const auto bothListening = [&] { return device.engine->isListening() && other.engine->isListening(); };
    if (!waitFor(bothListening, 60'000)) {
        std::fprintf(stderr, "The live feeds did not open\n");
        return 1;
    }
    ObjectContext *a = device.controller.viewContext();
    ObjectContext *b = other.controller.viewContext();
    TMBook *onA = a->books().at(count / 3);
    TMBook *onB = b->bookWithId(onA->id());
    QString expected;
    QElapsedTimer latency;
    qint64 arrivedMs = -1;
    // Takes the time in the handler itself, so the 5 ms polling of waitFor adds nothing to it.
    // Comparing the text as well as the book and attribute keeps a late arrival of an earlier edit
    // from ending the current round.
    QObject::connect(b, &ObjectContext::bookChanged, b, [&](TMBook *book, int attribute) {
        if (book == onB && attribute == TMBook::Notes && book->text(TMBook::Notes) == expected)
            arrivedMs = latency.elapsed();
    });
    QList<double> latencies;
    for (int i = 0; i < saves; ++i) {
        // Both sides idle, feeds open: as a user would find them.
        if (!waitFor(bothListening, 60'000))
            return 1;
        expected = QStringLiteral("Notes, edit %1").arg(i);
        arrivedMs = -1;
        // The edit and the local save are part of the latency; the clock starts before both.
        latency.start();
        onA->setText(TMBook::Notes, expected);
        if (a->save())
            return 1;
        if (!waitFor([&] { return arrivedMs >= 0; }, 30'000)) {
            std::fprintf(stderr, "Save %d did not arrive\n", i);
            return 1;
        }
        latencies.append(double(arrivedMs));
    }
    std::printf("Saves: %d\n", saves);
    print("Live: save on A to B's context, p50 (ms)", percentile(latencies, 0.5), "ms", "<= peer's p50");
    print("Live: save on A to B's context, p99 (ms)", percentile(latencies, 0.99), "ms", "< 100 ms");

    // Another process (as the command line) writes A's store: from the
    // start of its save to B's context.
    device.controller.followOutsideChanges();
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--writer"), device.dir.path() + QStringLiteral("/Tomely.sqlite")});
    if (!writer.waitForStarted())
        return 1;
    qint64 arrivedUs = -1;
    // A second handler, on the wall clock, since these saves start in another process. The first
    // one stays connected and goes on setting arrivedMs, which this loop does not read.
    QObject::connect(b, &ObjectContext::bookChanged, b, [&](TMBook *book, int attribute) {
        if (book == onB && attribute == TMBook::Notes && book->text(TMBook::Notes) == expected)
            arrivedUs = epochMicroseconds();
    });
    QList<double> outside;
    for (int i = 0; i < saves; ++i) {
        if (!waitFor(bothListening, 60'000))
            return 1;
        expected = QStringLiteral("Notes, outside edit %1").arg(i);
        arrivedMs = arrivedUs = -1;
        // One edit is one line, so the text must not contain a line break.
        writer.write(
            (onA->id().toString(QUuid::WithoutBraces) + QLatin1Char(' ') + expected + QLatin1Char('\n'))
                .toUtf8());
        // The start line and the change can come in either order: arrivedUs keeps its value while
        // the line is awaited, and the line stays buffered while the change is.
        if (!waitFor([&] { return writer.canReadLine(); }, 30'000) ||
            !waitFor([&] { return arrivedUs >= 0; }, 30'000)) {
            std::fprintf(stderr, "Outside write %d did not arrive\n", i);
            return 1;
        }
        const QByteArray started = writer.readLine().trimmed();
        if (!started.startsWith("start "))
            return 1;
        // Microseconds to milliseconds: a start at 1,000,000 and an arrival at 1,042,500 give 42.5
        // ms.
        outside.append(double(arrivedUs - started.mid(6).toLongLong()) / 1000.0);
    }
    // End of input ends the writer's loop, so it exits by itself.
    writer.closeWriteChannel();
    writer.waitForFinished(30'000);
    print("Live: another process's write on A to B, p50 (ms)", percentile(outside, 0.5), "ms",
          "<= peer's p50");
    print("Live: another process's write on A to B, p99 (ms)", percentile(outside, 0.99), "ms", "< 100 ms");

    // The peer in the same run, on the same server (a database of its own).
    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.setWorkingDirectory(QStringLiteral(TOMELY_SYNC_SERVER_DIR));
    // The peer gets the same number of saves, so its percentiles rest on as many samples as those
    // above.
    peer.start(QStringLiteral("node"), {QStringLiteral("peer.js"),
                                        QStringLiteral("http://%1:%2@127.0.0.1:%3/peerbench")
                                            .arg(QLatin1String(SyncServerProcess::AdminName),
                                                 QLatin1String(SyncServerProcess::AdminPassword))
                                            .arg(server.port()),
                                        QString::number(saves)});
    if (!peer.waitForStarted() || !waitFor([&] { return peer.state() == QProcess::NotRunning; }, 300'000)) {
        std::fprintf(stderr, "The peer did not run\n");
        return 1;
    }
    const QList<QByteArray> peerFigures = peer.readAllStandardOutput().trimmed().split(' ');
    if (peerFigures.size() != 4 || peerFigures.first() != "peer") {
        std::fprintf(stderr, "The peer gave no figures\n");
        return 1;
    }
    print("Peer (PouchDB live): save to the other client, p50 (ms)", peerFigures.at(2).toDouble(), "ms", "-");
    print("Peer (PouchDB live): save to the other client, p99 (ms)", peerFigures.at(3).toDouble(), "ms", "-");

    // One app, idle, with its live feed open.
    other.engine.reset();
    if (!waitFor([&] { return device.engine->isListening(); }, 60'000))
        return 1;
    const double cpuBefore = cpuSeconds();
    {
        QEventLoop loop;
        QTimer::singleShot(idleSeconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const double cpu = cpuSeconds() - cpuBefore;
    // An app whose feed has closed would idle more cheaply, so the report says when that happened.
    const bool stillListening = device.engine->isListening();
    std::printf("Idle with the live feed open: %d s%s\n", idleSeconds,
                stillListening ? "" : " (the feed had closed!)");
    // The figure covers the whole idle time, not 60 seconds: 0.3 s over a run of 120 is 0.15 s per
    // 60 s.
    print("Idle app, live feed open, CPU time (s)", cpu, "s", "< 0.2 s per 60 s", 3);
    std::printf("Load average at the end: %s\n", loadAverage().constData());
    return 0;
}
