// What following another process's saves costs the running app, with a
// library of 10,000 books: one look when nothing changed (every 0.5 s while
// the window runs), and taking in one changed answer. Also the store's load
// with the point of the change log the looks go on from, and the time from a
// save of another process to the grid.
#include "benchdata.h"
#include "store/bookfetchmodel.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    constexpr int Books = 10'000;
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/Tomely.sqlite");
    {
        PersistenceController writer(path);
        insertSampleBooks(writer.viewContext(), Books);
        if (writer.viewContext()->save())
            return 1;
    }
    QElapsedTimer load;
    load.start();
    PersistenceController app1(path);
    if (app1.viewContext()->books().size() != Books)
        return 2;
    const double loadSeconds = load.nsecsElapsed() / 1e9;

    // Idle looks: nothing changed.
    constexpr int Looks = 2000;
    const double cpuBefore = threadCpuSeconds();
    QElapsedTimer idle;
    idle.start();
    for (int i = 0; i < Looks; ++i) {
        if (app1.container().takeOutsideChanges())
            return 3;
    }
    const double perLookUs = idle.nsecsElapsed() / 1e3 / Looks;
    const double cpuPerLookUs = (threadCpuSeconds() - cpuBefore) * 1e6 / Looks;

    // One answer changed by another process, taken in.
    PersistenceController other(path);
    std::vector<double> takes;
    for (int round = 0; round < 7; ++round) {
        TMBook *book = other.viewContext()->books().at(round);
        book->setText(TMBook::Summary, QStringLiteral("Changed outside, round %1").arg(round));
        if (other.viewContext()->save())
            return 4;
        QElapsedTimer take;
        take.start();
        if (!app1.container().takeOutsideChanges())
            return 5;
        takes.push_back(take.nsecsElapsed() / 1e6);
    }
    // From the outside save to the book showing in the grid, with the
    // window's half-second looks.
    BookFetchModel grid(app1.viewContext());
    app1.followOutsideChanges();
    std::vector<double> shown;
    for (int round = 0; round < 10; ++round) {
        TMBook *book = other.viewContext()->insertBook();
        book->setId(QUuid::createUuid());
        book->setText(TMBook::Title, QStringLiteral("Added outside %1").arg(round));
        book->setTimestamp(QDateTime::currentDateTimeUtc());
        const int before = grid.count();
        QElapsedTimer since;
        since.start();
        if (other.viewContext()->save())
            return 6;
        while (grid.count() == before && since.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        shown.push_back(since.nsecsElapsed() / 1e9);
    }
    std::sort(shown.begin(), shown.end());
    std::printf("outside changes: save to grid, %d books: median %.2f s, slowest %.2f s (limit 2 s)\n", Books,
                median(shown), shown.back());
    std::printf("outside changes: one look with nothing changed, %d books: %.1f us wall, %.1f us CPU "
                "(every 0.5 s: %.4f%% of one core)\n",
                Books, perLookUs, cpuPerLookUs, cpuPerLookUs / 5e5 * 100);
    std::printf("outside changes: take in one changed answer, %d books: median %.2f ms\n", Books,
                median(takes));
    std::printf("outside changes: open and read %d books: %.3f s\n", Books, loadSeconds);
    return 0;
}
