// Saves books one by one into the store at argv[1] and prints "saved N" after
// each save that reported success. The durability test kills it midway.
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "store/tmbook.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    PersistenceController controller(QString::fromLocal8Bit(argv[1]));
    if (controller.loadError())
        return 3;
    ObjectContext *context = controller.viewContext();
    TMBook *previous = nullptr;
    for (int n = 1;; ++n) {
        TMBook *book = context->insertBook();
        book->setId(QUuid::createUuid());
        book->setText(TMBook::Title, QStringLiteral("Book %1").arg(n));
        book->setTimestamp(QDateTime::currentDateTimeUtc());
        // A long answer makes each transaction span several pages.
        book->setText(TMBook::About, QString(3000, QLatin1Char('a' + n % 26)));
        if (previous)
            previous->setText(TMBook::Summary, QStringLiteral("Summary of book %1").arg(n - 1));
        if (context->save())
            return 4;
        std::printf("saved %d\n", n);
        std::fflush(stdout);
        previous = book;
    }
}
