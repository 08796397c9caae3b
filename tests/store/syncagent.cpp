// The app's sync, alone in a process, for tests that end it abruptly.
//   syncagent DATA_DIR ADDRESS USER PASSWORD CHANGES_PER_BATCH
// Prints "saved N" after each imported batch is stored and exits 0 after a
// successful run, 1 after a failed one.
#include "store/persistencecontroller.h"
#include "store/syncengine.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6)
        return 2;
    PersistenceController controller(args[1] + QStringLiteral("/Tomely.sqlite"));
    CouchConfig config = CouchConfig::fromAddress(args[2]);
    config.userName = args[3];
    config.password = args[4];
    QNetworkAccessManager nam;
    SyncEventCenter events;
    SyncEngine engine(
        controller.viewContext(), [config](auto callback) { callback(config, std::nullopt); }, &events, &nam);
    SyncEngine::Options options;
    options.changesBatch = args[5].toInt();
    engine.setOptions(options);
    QObject::connect(&engine, &SyncEngine::importBatchSaved, [](int changes) {
        std::printf("saved %d\n", changes);
        std::fflush(stdout);
    });
    QObject::connect(&engine, &SyncEngine::runFinished, &app,
                     [](bool ok) { QCoreApplication::exit(ok ? 0 : 1); });
    engine.requestRun();
    return app.exec();
}
