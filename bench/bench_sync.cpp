// Sync figures against the local test server: the first import of a large
// library, an idle run, and the export of one changed answer.
//   bench_sync [BOOKS]   (default 10000)
#include "app/log.h"
#include "fakes/syncserverprocess.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "store/syncengine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>

namespace {

// The order of the members matters: the store is opened inside `dir`, and the engine, declared
// after the store, the network manager and the configuration it uses, is destroyed before them.
struct Device
{
    explicit Device(const SyncServerProcess &server)
        : controller(dir.path() + QStringLiteral("/Tomely.sqlite"))
        , config(CouchConfig::fromAddress(server.address()))
    {
        config.userName = QLatin1String(SyncServerProcess::UserName);
        config.password = QLatin1String(SyncServerProcess::UserPassword);
        // The lambda reads `config` through `this` at the time of the call, so the device must
        // stay where it was built.
        engine = std::make_unique<SyncEngine>(
            controller.viewContext(), [this](auto callback) { callback(config, std::nullopt); }, &nam);
        QObject::connect(SyncEventCenter::shared(), &SyncEventCenter::eventChanged, engine.get(),
                         [this](const SyncEvent &e) {
                             // Events without a valid end date are skipped, so this keeps the
                             // duration of the latest finished export, and stays -1 until there is
                             // one.
                             if (e.type == int(SyncEvent::Type::Export) && e.endDate.isValid())
                                 exportMs = e.startDate.msecsTo(e.endDate);
                         });
    }

    // Runs the event loop until the run ends, for at most 300 seconds. On a timeout the result is
    // false, and the short circuit keeps first() from being called on an empty list.
    bool sync()
    {
        QSignalSpy finished(engine.get(), &SyncEngine::runFinished);
        engine->requestRun();
        return finished.wait(300'000) && finished.first().first().toBool();
    }

    QTemporaryDir dir;
    PersistenceController controller;
    QNetworkAccessManager nam;
    CouchConfig config;
    std::unique_ptr<SyncEngine> engine;
    qint64 exportMs = -1;
};

// Each book gets a new random id, while the other fields depend on `i` alone. Authors repeat after
// 500, so 10,000 books share 500 authors, 20 books each.
QJsonObject book(int i)
{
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

void print(const char *what, double value, const char *unit, const char *target)
{
    std::printf("%-52s %10.1f %-6s (target %s)\n", what, value, unit, target);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Text that is not a number reads as 0 and is raised to 1, so there is at least one book to
    // change later.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 10'000;
    QLoggingCategory::setFilterRules(QStringLiteral("tomely.*=false")); // the figures only

    SyncServerProcess server;
    if (!server.start() || !server.prepare()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorText()));
        return 1;
    }
    // Batches of at most 1000 keep single requests small: 2500 books go up as 1000, 1000 and 500.
    for (int from = 0; from < count; from += 1000) {
        QJsonArray docs;
        for (int i = from; i < std::min(count, from + 1000); ++i)
            docs.append(book(i));
        // The 201 answers for the request as a whole, not for each document; the count after the
        // import shows whether all the books came through.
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
    // The time means something only if the whole library arrived, so a partial import ends the
    // bench without a figure.
    if (device.controller.viewContext()->books().size() != count) {
        std::fprintf(stderr, "Imported %lld of %d books\n",
                     qlonglong(device.controller.viewContext()->books().size()), count);
        return 1;
    }
    std::printf("Books: %d\n", count);
    print("First import (s)", importSeconds, "s", "< 10 s");

    // Settle: the run after the first one finds nothing new.
    device.sync();
    // The engine's counters keep adding up over its runs, so the idle run's share is the
    // difference from these two values.
    const qint64 sent = device.engine->bytesSent();
    const qint64 received = device.engine->bytesReceived();
    if (!device.sync())
        return 1;
    print("Idle run, bytes sent", double(device.engine->bytesSent() - sent), "B", "sent + received < 2048 B");
    print("Idle run, bytes received", double(device.engine->bytesReceived() - received), "B",
          "sent + received < 2048 B");

    // The index is valid for any count from 1 up: 10,000 books give 5000, a single book gives 0.
    TMBook *changed = device.controller.viewContext()->books().at(count / 2);
    changed->setText(TMBook::Themes, QString(3000, QLatin1Char('t')));
    // A true result is treated as a failed save. Saving comes before the timer restarts, so the
    // figure covers the run alone and not the local write.
    if (device.controller.viewContext()->save())
        return 1;
    timer.restart();
    if (!device.sync())
        return 1;
    print("Run exporting one changed answer (ms)", double(timer.elapsed()), "ms", "< 100 ms");
    // Set by the listener in Device while the run was going on; the figure above also includes the
    // run's other phases.
    print("  of which the export phase (ms)", double(device.exportMs), "ms", "< 100 ms");
    return 0;
}
