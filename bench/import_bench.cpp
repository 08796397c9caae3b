// Importing a generated 5,000-row Goodreads export through the import
// sheet's model, with the app's catalogue client against a local fake
// catalogue on 127.0.0.1 and the five-a-second limit switched off: the time,
// the catalogue requests and the peak memory. Then the export of the result
// (Markdown folder and backup) and its restore into the same library.
#include "app/network.h"
#include "app/preferences.h"
#include "app/services.h"
#include "benchdata.h"
#include "procfs.h"
#include "root/transfercatalogue.h"
#include "search/itunessearchmanager.h"
#include "store/objectcontext.h"
#include "store/persistencecontroller.h"
#include "transfer/transfervm.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <cstdio>

namespace {

// Takes one generated library through import, export and restore in a single process and prints a
// time for each stage. makeExport and FakeCatalogue share one numbering: a book's number gives its
// ISBN, its volume title and its author, and its remainder by four decides what the catalogue
// answers. The fake server lives on the main thread and answers while the event loop in waitFor
// runs, so its work is part of the import time. The stages must run in order, since the export
// writes what the import stored and the restore needs the backup name the export leaves behind.
constexpr int Rows = 5000;

// answer() subtracts the same base to get the book number back, so the two constants must change
// together. The LL suffix keeps the sum in 64 bits.
QByteArray isbnOf(int i)
{
    return QByteArray::number(9780000000000LL + i);
}

// Rows in fours: a book the catalogue knows by its ISBN; one it knows only
// by title and author; one it does not know; the last row again.
QByteArray makeExport()
{
    QByteArray csv = "Book Id,Title,Author,Author l-f,ISBN,ISBN13,My Rating,Average Rating,Publisher,"
                     "Year Published,Original Publication Year,Date Read,Date Added,Bookshelves,"
                     "Exclusive Shelf,My Review\n";
    for (int i = 0; i < Rows; ++i) {
        // Row 7 becomes book 6 and repeats the title and author of row 6, but under its own Book
        // Id.
        const int book = i % 4 == 3 ? i - 1 : i;
        const QByteArray n = QByteArray::number(book);
        // The test is on the row, not the book: row 6 has an empty ISBN13, while its repeat, row
        // 7, carries the ISBN of book 6.
        const QByteArray isbn = i % 4 == 2 ? QByteArray() : isbnOf(book);
        // The ISBN cells use the ="..." form, and the review holds doubled quotes and a line
        // break, so one record spans two lines and cannot be read by splitting at newlines.
        csv +=
            QByteArray::number(i) + ",\"The Book of Things, Volume " + n + "\",Author " +
            QByteArray::number(book % 97) + ",\"" + QByteArray::number(book % 97) + ", Author\",=\"\",=\"" +
            isbn +
            "\",4,3.9,Press,2001,1999,2020/01/02,2019/12/31,to-read,read,\"A review, with \"\"quotes\"\"\n" +
            "and a line break.\"\n";
    }
    return csv;
}

// The catalogue: HTTP/1.1 with keep-alive, GET only.
class FakeCatalogue : public QTcpServer
{
public:
    int requests = 0;

    FakeCatalogue()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

private:
    // A request may arrive in pieces or several at once, so the unfinished tail is kept in a
    // property of the socket until the next readyRead. Each blank line ends one request; a request
    // body would be taken for the start of the next head.
    void serve(QTcpSocket *socket)
    {
        QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
        qsizetype end;
        while ((end = buffer.indexOf("\r\n\r\n")) >= 0) {
            const QByteArray head = buffer.left(end);
            buffer.remove(0, end + 4);
            const QByteArray target = head.split(' ').value(1);
            ++requests;
            const QByteArray body = answer(QUrlQuery(QUrl(QString::fromLatin1(target)).query())
                                               .queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded));
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
        }
        socket->setProperty("buffer", buffer);
    }

    // The JSON is joined without escaping, which holds because the only varying parts are digits.
    // The .invalid hosts can never resolve.
    static QByteArray result(int book)
    {
        const QByteArray n = QByteArray::number(book);
        return "{\"kind\":\"ebook\",\"trackId\":" + QByteArray::number(100000 + book) +
               ",\"trackName\":\"The Book of Things, Volume " + n + "\",\"artistName\":\"Author " +
               QByteArray::number(book % 97) + "\",\"artworkUrl100\":\"https://covers.invalid/" + n +
               "/100x100bb.jpg\",\"releaseDate\":\"1999-05-01T07:00:00Z\",\"trackViewUrl\":"
               "\"https://books.invalid/id" +
               n + "\",\"description\":\"<p>A book.</p>\"}";
    }

    static QByteArray answer(const QString &term)
    {
        QList<QByteArray> results;
        bool ok = false;
        // Only a term that is a number from end to end counts as an ISBN. 9780000000004 gives book
        // 4 and a hit; 9780000000001 gives book 1 and an empty list, which leaves that book to be
        // found by title.
        const qint64 isbn = term.toLongLong(&ok);
        if (ok) {
            const int book = int(isbn - 9780000000000LL);
            if (book % 4 == 0)
                results.append(result(book));
        } else if (const qsizetype at = term.indexOf(QLatin1String("volume "), 0, Qt::CaseInsensitive);
                   at >= 0) {
            // The client sends the title and author in lower case.
            const int book = term.mid(at + 7).section(QLatin1Char(' '), 0, 0).toInt();
            // For "volume 5 author 5" the number is 5, so the real book comes first and the near
            // miss second. For volume 6 only the near miss is returned.
            if (book % 4 == 1)
                results.append(result(book));
            // With 5 this is volume 100005 by Author 95: the offset lies far above the row count,
            // so it never equals a book in the export.
            results.append(result(book + 100000)); // a near miss that does not agree
        }
        QByteArray joined;
        for (const QByteArray &r : results)
            joined += (joined.isEmpty() ? "" : ",") + r;
        return "{\"resultCount\":" + QByteArray::number(results.size()) + ",\"results\":[" + joined + "]}";
    }
};

// Waits for the model's operation to end.
void waitFor(TransferVM &vm)
{
    QEventLoop loop;
    QObject::connect(&vm, &TransferVM::finished, &loop, &QEventLoop::quit);
    if (vm.busy())
        loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    FakeCatalogue catalogue;
    if (!catalogue.listen(QHostAddress::LocalHost)) {
        std::fprintf(stderr, "The fake catalogue could not listen.\n");
        return 1;
    }
    // The port is known only after listen() has let the system choose one. The variables are set
    // before the client objects are built, so they hold however early they are read.
    qputenv("TOMELY_CATALOGUE_URL",
            QByteArray("http://127.0.0.1:") + QByteArray::number(catalogue.serverPort()) + "/search");
    qputenv("QT_LOGGING_RULES", "tomely.*=false");

    const QString csvPath = dir.filePath(QStringLiteral("goodreads_library_export.csv"));
    {
        // The inner scope closes the file, which flushes it to disk before the import opens it.
        QFile csv(csvPath);
        if (!csv.open(QIODevice::WriteOnly) || csv.write(makeExport()) < 0)
            return 1;
    }

    // Later objects are given pointers to earlier ones, and destruction runs in reverse, so the
    // model goes first and the network manager outlives the search client.
    Preferences preferences(dir.filePath(QStringLiteral("preferences.ini")));
    std::unique_ptr<QNetworkAccessManager> network = Network::makeManager();
    iTunesSearchManager searches(network.get(), &preferences);
    PersistenceController store(dir.filePath(QStringLiteral("Tomely.sqlite")));
    TransferSupport support = makeTransferSupport(&searches);
    Services services;
    services.provide(&store);
    services.provide(&support);
    TransferVM vm(services);
    vm.setLookupIntervalMs(0);

    // VmHWM is a high-water mark that does not fall when memory is freed, so this baseline already
    // includes building the CSV text.
    const double startMB = statusMB("VmHWM");
    QElapsedTimer timer;
    timer.start();
    if (!vm.importFile(QUrl::fromLocalFile(csvPath))) {
        std::fprintf(stderr, "The import was refused: %s\n", qPrintable(vm.errorMessage()));
        return 1;
    }
    waitFor(vm);
    const qint64 importMs = timer.elapsed();
    const ImportSummary &summary = vm.importSummary();
    // 5,000 rows in 2,500 ms print as 2,000 rows/s; the floor of 1 ms avoids a division by zero.
    std::printf("import of %d rows (%.1f MB CSV): %lld ms, %.0f rows/s, %d catalogue requests\n", Rows,
                QFileInfo(csvPath).size() / (1024.0 * 1024.0), importMs,
                Rows * 1000.0 / qMax<qint64>(1, importMs), catalogue.requests);
    std::printf("  imported %d, matched %d, duplicates %d, unreadable %lld%s\n", summary.imported,
                summary.matched, summary.duplicates, qlonglong(summary.unreadableLines.size()),
                summary.error.isEmpty() ? "" : qPrintable(QStringLiteral(", error: ") + summary.error));
    std::printf("  peak memory (VmHWM): %.1f MB (%.1f MB before the import)\n", statusMB("VmHWM"), startMB);

    QTemporaryDir out;
    timer.restart();
    vm.exportTo(QUrl::fromLocalFile(out.path()));
    waitFor(vm);
    std::printf("export of %lld books (Markdown folder and backup): %lld ms\n",
                qlonglong(store.viewContext()->books().size()), timer.elapsed());
    timer.restart();
    // The library still holds the books the backup was made from, so the unchanged count printed
    // below can be compared with the number exported.
    vm.restoreFrom(QUrl::fromLocalFile(QDir(out.path()).filePath(vm.exportedBackup())));
    waitFor(vm);
    std::printf("restore of that backup into the same library: %lld ms (%d unchanged)\n", timer.elapsed(),
                vm.restoreSummary().unchanged);
    std::printf("peak memory (VmHWM) at the end: %.1f MB\n", statusMB("VmHWM"));
    std::printf("load average: %s\n", benchproc::loadAverage().c_str());
    return 0;
}
