// Writes a library of COUNT books into DIR/Tomely.sqlite for the window
// benchmarks: titles made of common words (so that a search narrows step by
// step as a person types), authors, release dates, no covers reachable.
//   library_fill DIR COUNT
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "store/tmbook.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QRandomGenerator>
#include <QUuid>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool ok = false;
    const int count = args.value(2).toInt(&ok);
    if (args.size() != 3 || !ok || count < 0) {
        std::fprintf(stderr, "usage: library_fill DIR COUNT\n");
        return 2;
    }
    QDir().mkpath(args.at(1));
    static const char *words[] = {"Dune",   "River",  "Night",  "Garden", "Empire", "Stone",
                                  "Winter", "Light",  "Shadow", "House",  "Sea",    "Fire",
                                  "Glass",  "Crown",  "Road",   "Song",   "Prince", "Bird",
                                  "Mirror", "Forest", "Storm",  "Island", "Silver", "Letter"};
    constexpr int Words = int(sizeof words / sizeof *words);
    QRandomGenerator random(42);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    PersistenceController controller(args.at(1) + QStringLiteral("/Tomely.sqlite"));
    ObjectContext *context = controller.viewContext();
    for (int i = 0; i < count; ++i) {
        TMBook *book = context->insertBook();
        book->setId(QUuid::createUuid());
        book->setBookID(1'000'000'000LL + i);
        book->setText(TMBook::Title, QStringLiteral("The %1 of the %2 %3")
                                         .arg(QLatin1String(words[random.bounded(Words)]),
                                              QLatin1String(words[random.bounded(Words)]))
                                         .arg(i));
        book->setText(TMBook::Author, QStringLiteral("Author %1").arg(i % 997));
        book->setText(TMBook::ReleaseDate,
                      now.addDays(-random.bounded(40'000)).toString(Qt::ISODate).left(19) + QLatin1Char('Z'));
        // This machine's closed discard port: a cover request fails at once.
        book->setText(TMBook::CoverURL, QStringLiteral("http://127.0.0.1:9/image/%1/100x100bb.jpg").arg(i));
        book->setTimestamp(now.addSecs(-i * 60LL));
    }
    if (context->save()) {
        std::fprintf(stderr, "library_fill: the library could not be saved\n");
        return 1;
    }
    std::printf("%d books in %s\n", count, qPrintable(args.at(1)));
    return 0;
}
