// Start-to-first-frame of `tomely-screens --first-frame` (the app as `tomely` starts it) with 10,000 books,
// next to an empty Qt Quick window built the same way. Both run offscreen.
#include "benchdata.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

struct Run
{
    double firstFrame = -1;   // process start to the first frame, seconds
    double libraryFrame = -1; // to the first frame with the library's books (the app only)
    double whole = -1;        // process start to its exit
};

// Both programs print the monotonic clock at their first frame, so the time
// to it leaves out how long shutting down takes.
static Run timeRun(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    const auto started = std::chrono::steady_clock::now().time_since_epoch();
    timer.start();
    process.start(program, args);
    Run run;
    if (!process.waitForFinished(60'000) || process.exitCode() != 0)
        return run;
    run.whole = timer.nsecsElapsed() / 1e9;
    const QByteArray output = process.readAllStandardOutput();
    const long long origin = std::chrono::nanoseconds(started).count();
    auto moment = [&output, origin](const QByteArray &label) {
        const QByteArray key = label + ' ';
        const qsizetype at = output.indexOf(key);
        if (at < 0)
            return -1.0;
        const qsizetype end = output.indexOf('\n', at);
        return (output.mid(at + key.size(), end < 0 ? -1 : end - at - key.size()).toLongLong() - origin) /
               1e9;
    };
    run.firstFrame = moment("first-frame-clock-ns");
    run.libraryFrame = moment("library-frame-clock-ns");
    return run;
}

static double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir dir;
    // --keep leaves the library behind for profiling by hand.
    const bool keep = application.arguments().contains(QStringLiteral("--keep"));
    dir.setAutoRemove(!keep);
    {
        PersistenceController controller(dir.path() + QStringLiteral("/Tomely.sqlite"));
        insertSampleBooks(controller.viewContext(), 10'000);
        if (controller.viewContext()->save())
            return 1;
    }
    if (keep)
        std::printf("startup: library kept in %s\n", qPrintable(dir.path()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TOMELY_DATA_DIR"), dir.path());
    env.insert(QStringLiteral("TOMELY_ANALYTICS_URL"), QString());
    constexpr int Rounds = 15;
    const QString app = QStringLiteral(TOMELY_APP_BINARY);
    const QString empty = QStringLiteral(EMPTY_WINDOW_BINARY);
    // Warm the file cache once for both.
    timeRun(app, {QStringLiteral("--first-frame")}, env);
    timeRun(empty, {}, env);
    std::vector<double> appFrame, appLibrary, appWhole, emptyFrame, emptyWhole;
    bool failed = false;
    for (int i = 0; i < Rounds; ++i) { // interleaved, so both see the same machine load
        const Run a = timeRun(app, {QStringLiteral("--first-frame")}, env);
        const Run e = timeRun(empty, {}, env);
        failed = failed || a.firstFrame < 0 || a.libraryFrame < 0 || e.firstFrame < 0;
        appFrame.push_back(a.firstFrame);
        appLibrary.push_back(a.libraryFrame);
        appWhole.push_back(a.whole);
        emptyFrame.push_back(e.firstFrame);
        emptyWhole.push_back(e.whole);
    }
    if (failed) {
        std::printf("startup: a run failed or reported no first frame\n");
        return 1;
    }
    const double a = median(appFrame), e = median(emptyFrame);
    std::printf("startup: tomely with 10,000 books to first frame: median %.3f s (whole run %.3f s)\n", a,
                median(appWhole));
    std::printf("startup: tomely, first frame with the library's books:  median %.3f s\n",
                median(appLibrary));
    std::printf("startup: empty Qt Quick window to first frame:    median %.3f s (whole run %.3f s)\n", e,
                median(emptyWhole));
    std::printf("startup: ratio %.2f (target <= 1.5)\n", a / e);
    return 0;
}
