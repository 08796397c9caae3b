// Start-to-first-frame of `tomely --first-frame` with 10,000 books, next to an
// empty Qt Quick window built the same way. Both run offscreen.
#include "benchdata.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

static double timeRun(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    if (!process.waitForFinished(60'000) || process.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

static double medianOf(int rounds, const std::function<double()> &run)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i)
        times.push_back(run());
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir dir;
    {
        PersistenceController controller(dir.path() + QStringLiteral("/Tomely.sqlite"));
        insertSampleBooks(controller.viewContext(), 10'000);
        if (controller.viewContext()->save())
            return 1;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TOMELY_DATA_DIR"), dir.path());
    env.insert(QStringLiteral("TOMELY_ANALYTICS_URL"), QString());
    constexpr int Rounds = 7;
    // Warm the file cache once for both.
    timeRun(QStringLiteral(TOMELY_APP_BINARY), {QStringLiteral("--first-frame")}, env);
    timeRun(QStringLiteral(EMPTY_WINDOW_BINARY), {}, env);
    const double app = medianOf(Rounds, [&] {
        return timeRun(QStringLiteral(TOMELY_APP_BINARY), {QStringLiteral("--first-frame")}, env);
    });
    const double empty = medianOf(Rounds, [&] { return timeRun(QStringLiteral(EMPTY_WINDOW_BINARY), {}, env); });
    std::printf("startup: tomely with 10,000 books to first frame: median %.3f s\n", app);
    std::printf("startup: empty Qt Quick window to first frame:    median %.3f s\n", empty);
    std::printf("startup: ratio %.2f (target <= 1.5)\n", empty > 0 ? app / empty : -1.0);
    return app < 0 || empty < 0 ? 1 : 0;
}
