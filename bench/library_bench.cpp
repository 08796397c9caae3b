// Library with 10,000 books: the time to re-sort and re-filter the grid's
// lists on one keystroke or sort change, and the number of tile delegates the
// grid creates when it first shows at 1280 by 800.
#include "app/coverloader.h"
#include "app/preferences.h"
#include "library/booklistmodel.h"
#include "library/booksvm.h"
#include "library/librarysort.h"
#include "root/tomelyapp.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickView>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <functional>

Q_IMPORT_QML_PLUGIN(TomelyPlugin)

namespace {
constexpr int BookCount = 10'000;

void fill(ObjectContext *context)
{
    static const char *words[] = {"Dune",   "River", "Night", "Garden", "Empire", "Stone", "Winter", "Light",
                                  "Shadow", "House", "Sea",   "Fire",   "Glass",  "Crown", "Road",   "Song"};
    QRandomGenerator random(42);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < BookCount; ++i) {
        TMBook *book = context->insertBook();
        book->setId(QUuid::createUuid());
        book->setText(TMBook::Title, QStringLiteral("The %1 of %2 %3")
                                         .arg(QLatin1String(words[random.bounded(16)]),
                                              QLatin1String(words[random.bounded(16)]))
                                         .arg(i));
        book->setText(TMBook::ReleaseDate,
                      now.addDays(-random.bounded(40'000)).toString(Qt::ISODate).left(19) + QLatin1Char('Z'));
        book->setText(TMBook::CoverURL, QStringLiteral("https://covers.invalid/%1/100x100bb.jpg").arg(i));
        book->setTimestamp(now.addSecs(-i * 60LL));
    }
    context->save();
}

struct Timing
{
    double average = 0;
    double slowest = 0;
};

template <typename F> Timing measure(const QStringList &steps, F &&step)
{
    Timing t;
    for (const QString &s : steps) {
        QElapsedTimer timer;
        timer.start();
        step(s);
        const double ms = timer.nsecsElapsed() / 1e6;
        t.average += ms;
        t.slowest = std::max(t.slowest, ms);
    }
    t.average /= steps.size();
    return t;
}
} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("TOMELY_DATA_DIR", dir.path().toLocal8Bit());
    TomelyApp tomely; // the app's services, on the temporary folder
    Preferences *preferences = tomely.services().get<Preferences>();
    preferences->setOnboardingPresented(true);
    preferences->setFirstAppOpen(true);
    fill(tomely.persistenceController.viewContext());

    // The first keystroke typed the moment the library is built, before the
    // search keys could be derived ahead.
    double unpreparedMs = 0;
    {
        BooksVM fresh(tomely.services());
        unpreparedMs = measure({QStringLiteral("d")}, [&fresh](const QString &text) {
                           fresh.setSearchText(text);
                       }).slowest;
    }

    BooksVM vm(tomely.services());
    std::printf("Library of %d books\n", vm.sortedBooks()->count());
    // The library on screen for a moment, as before any real keystroke.
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    // Keystrokes: typing a word letter by letter, then deleting it again.
    const QStringList typing = {"d", "du", "dun", "dune", "dun", "du", "d", ""};
    QList<double> perKey;
    const Timing keys = measure(typing, [&vm, &perKey](const QString &text) {
        QElapsedTimer timer;
        timer.start();
        vm.setSearchText(text);
        perKey.append(timer.nsecsElapsed() / 1e6);
    });
    std::printf(
        "Re-filter per keystroke: average %.2f ms, slowest %.2f ms, first %.2f ms (target under 5 ms)\n",
        keys.average, keys.slowest, perKey.first());
    std::printf("First keystroke the moment the library is built, keys not yet derived: %.2f ms\n",
                unpreparedMs);

    // Sort changes with a search active: the lists' own work, as the model
    // does it (sort the fetch, then filter the sorted list into the models).
    const QStringList sorts = {"Name", "Release Date", "Date Added", "Name", "Release Date", "Date Added"};
    {
        BookKeyCache cache;
        BookListModel sorted;
        BookListModel filtered;
        const QList<TMBook *> fetched = vm.books()->books();
        sorted.setBooks(LibrarySort::sorted(fetched, QStringLiteral("Date Added"),
                                            QStringLiteral("Ascending"), QDateTime::currentDateTimeUtc(),
                                            cache));
        filtered.setBooks(LibrarySort::filtered(sorted.books(), QStringLiteral("e"), cache));
        const Timing t = measure(sorts, [&](const QString &key) {
            sorted.setOrder(LibrarySort::sorted(fetched, key, QStringLiteral("Ascending"),
                                                QDateTime::currentDateTimeUtc(), cache));
            filtered.setOrder(LibrarySort::filtered(sorted.books(), QStringLiteral("e"), cache));
        });
        std::printf(
            "Re-sort and re-filter per sort change: average %.2f ms, slowest %.2f ms (target under 5 ms)\n",
            t.average, t.slowest);
    }
    // The same through the model, including the write of the preference.
    vm.setSearchText(QStringLiteral("e"));
    const Timing sorting = measure(sorts, [&vm](const QString &key) { vm.setSelectedSortingOption(key); });
    std::printf(
        "Sort change through the model, preference write included: average %.2f ms, slowest %.2f ms\n",
        sorting.average, sorting.slowest);
    vm.setSearchText(QString());

    // The screen: tile delegates made when the grid first shows.
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    Services::attach(view.engine(), &tomely.services());
    installImageProviders(view.engine(), tomely.services().get<CoverLoader>());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1280, 800);
    QElapsedTimer shown;
    shown.start();
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Tomely/library/BooksView.qml")));
    view.show();
    bool drawn = false;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &app, [&drawn] { drawn = true; });
    while (!drawn)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double firstFrameMs = shown.nsecsElapsed() / 1e6;
    // Tiles are visual children of the grid's content, not QObject children.
    std::function<int(QQuickItem *)> countTiles = [&countTiles](QQuickItem *item) {
        int n = item->objectName() == QLatin1String("bookTile") && item->isVisible() ? 1 : 0;
        for (QQuickItem *child : item->childItems())
            n += countTiles(child);
        return n;
    };
    const int tiles = countTiles(view.rootObject());
    auto *grid = view.rootObject()->findChild<QQuickItem *>(QStringLiteral("libraryGrid"));
    const int columns = grid ? grid->property("columns").toInt() : 0;
    const double cellHeight = grid ? grid->property("cellHeight").toDouble() : 0;
    std::printf("Grid at 1280x800: %d columns, rows %.0f px high, %lld tile delegates created for %d books "
                "(visible rows plus the cache buffer), first frame after %.0f ms\n",
                columns, cellHeight, static_cast<long long>(tiles), BookCount, firstFrameMs);
    return 0;
}
