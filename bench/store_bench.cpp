// Saves 10,000 books in one save and reads them all back on a fresh start.
#include "benchdata.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; with five
// rounds the result is v[2], the third smallest.
static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    constexpr int Books = 10'000;
    constexpr int Rounds = 5;
    std::vector<double> saves, loads;
    for (int round = 0; round < Rounds; ++round) {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/Tomely.sqlite");
        {
            // This controller is destroyed at the end of the block, before the timed reopening of
            // the same path.
            PersistenceController controller(path);
            insertSampleBooks(controller.viewContext(), Books);
            // Started after the inserts, so only the save is measured.
            QElapsedTimer timer;
            timer.start();
            if (controller.viewContext()->save())
                return 1;
            saves.push_back(timer.nsecsElapsed() / 1e9);
        }
        QElapsedTimer timer;
        timer.start();
        PersistenceController reopened(path);
        // The timed span covers both constructing the controller and listing the books.
        const qsizetype read = reopened.viewContext()->books().size();
        loads.push_back(timer.nsecsElapsed() / 1e9);
        // A fast but incomplete read ends the run instead of counting as a good time.
        if (read != Books)
            return 2;
    }
    std::printf("store: save %d books in one save: median %.3f s (target <= 0.5 s)\n", Books, median(saves));
    std::printf("store: open and read %d books:    median %.3f s (target <= 0.15 s)\n", Books, median(loads));
    return 0;
}
