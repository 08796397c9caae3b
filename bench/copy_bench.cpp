// A reader's own copy: attaching a generated EPUB of about 180,000 words
// (read, copied and indexed off the GUI thread, as the app and `tomely
// attach` do) and checking a 40,000-character answer with 30 quotations
// against it. Prints times, the peak memory above the process's baseline
// and the load average.
#include "copy/copyjob.h"
#include "copy/owncopies.h"
#include "procfs.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

namespace {

// The field must include its colon, as in "VmRSS:". The number parser skips the blanks after it
// and stops at the unit, so the result is in kB; a missing field gives 0.
long statusKb(const char *field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

void resetPeak()
{
    // Writing 5 makes the kernel reset the peak resident size (VmHWM) to the current one. The
    // temporary stream is flushed and closed at the end of the statement.
    std::ofstream("/proc/self/clear_refs") << "5";
}

const QStringList Words = QStringLiteral("the a harbour light sea Marian Tobias letter rain wind door window "
                                         "pier house town night morning said "
                                         "walked looked thought remembered quietly slowly under over before "
                                         "after because although while stone "
                                         "salt tar boat rope bell clock shadow voice silence answer question "
                                         "secret promise winter summer road")
                              .split(u' ');

// A book's vocabulary: its common words half of the time, else one of
// 6,000 rarer ones made of syllables (prose of a few common words only
// would make every piece of a quotation match every passage).
QString word(QRandomGenerator &random)
{
    // Built once, on the first call, with a generator of its own, so the list is the same in every
    // run and takes no draws from the caller's. Entries may repeat, as 22 syllables make only 484
    // pairs.
    static const QStringList rare = [] {
        const QStringList syllables = QStringLiteral("ka lo mi ter an sel dor ven ith ru ga pel sor win "
                                                     "bra fen hol ost mar cle dun eth")
                                          .split(u' ');
        QRandomGenerator make(3);
        QStringList out;
        for (int i = 0; i < 6000; ++i) {
            QString w;
            // The count is drawn once, before the loop, and gives two or three syllables.
            for (int s = 0, n = 2 + int(make.bounded(2)); s < n; ++s)
                w += syllables.at(int(make.bounded(syllables.size())));
            out.append(w);
        }
        return out;
    }();
    return random.bounded(2) ? Words.at(int(random.bounded(Words.size())))
                             : rare.at(int(random.bounded(rare.size())));
}

QString sentence(QRandomGenerator &random)
{
    // Gives 8 to 21 words. The only full stop is the one at the end, which the quotation code in
    // main relies on to cut out sentences.
    const int length = 8 + int(random.bounded(14));
    QStringList words;
    for (int i = 0; i < length; ++i)
        words.append(word(random));
    words.first()[0] = words.first().at(0).toUpper();
    return words.join(u' ') + u'.';
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // A fixed seed gives the same book in every run, so timings can be compared.
    QRandomGenerator random(7);

    // 30 chapters of paragraphs, about 180,000 words.
    QList<QStringList> chapters(30);
    qsizetype words = 0;
    // Paragraphs are dealt to the chapters in turn, which keeps them about equally long. The loop
    // stops at the first paragraph that reaches the total.
    for (int c = 0; words < 180000; c = (c + 1) % 30) {
        QString paragraph;
        for (int s = 0; s < 6; ++s)
            paragraph += sentence(random) + u' ';
        // Counting spaces counts words: an 8-word sentence has 7 inside and one added after it.
        // This must come before trimming, which drops the last.
        words += paragraph.count(u' ');
        chapters[c].append(paragraph.trimmed());
    }
    const QString epubPath = dir.filePath(QStringLiteral("book.epub"));
    {
        // The block ends the archive's life before the file is attached.
        QuaZip zip(epubPath);
        zip.open(QuaZip::mdCreate);
        const auto add = [&](const QString &name, const QByteArray &data) {
            // An archive can have one entry open for writing at a time; the destructor closes this
            // one when the lambda returns, before the next is added.
            QuaZipFile file(&zip);
            // Stored as they are: the file is about 1 MB, as such a book's EPUB is.
            file.open(QIODevice::WriteOnly, QuaZipNewInfo(name), nullptr, 0, 0, 0);
            file.write(data);
        };
        // The EPUB format wants this entry first and uncompressed.
        add(QStringLiteral("mimetype"), "application/epub+zip");
        add(QStringLiteral("META-INF/container.xml"),
            "<container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
            "<rootfile full-path=\"content.opf\"/></rootfiles></container>");
        // These three grow along with the chapters, so the navigation and package files that hold
        // them are written after the loop.
        QString manifest, spine, nav;
        for (int c = 0; c < chapters.size(); ++c) {
            manifest +=
                QStringLiteral("<item id=\"c%1\" href=\"c%1.xhtml\" media-type=\"application/xhtml+xml\"/>")
                    .arg(c);
            spine += QStringLiteral("<itemref idref=\"c%1\"/>").arg(c);
            nav += QStringLiteral("<li><a href=\"c%1.xhtml\">Chapter %2</a></li>").arg(c).arg(c + 1);
            // File names count from 0 and titles from 1: c0.xhtml holds Chapter 1. The generated
            // words are plain letters, so no escaping is needed.
            add(QStringLiteral("c%1.xhtml").arg(c),
                (QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><h1>Chapter %1</h1><p>")
                     .arg(c + 1) +
                 chapters.at(c).join(QStringLiteral("</p>\n<p>")) + QStringLiteral("</p></body></html>"))
                    .toUtf8());
        }
        add(QStringLiteral("nav.xhtml"),
            QStringLiteral(
                "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
                "<body><nav epub:type=\"toc\"><ol>%1</ol></nav></body></html>")
                .arg(nav)
                .toUtf8());
        add(QStringLiteral("content.opf"),
            QStringLiteral("<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\"><manifest>%1"
                           "<item id=\"nav\" href=\"nav.xhtml\" properties=\"nav\" "
                           "media-type=\"application/xhtml+xml\"/>"
                           "</manifest><spine>%2</spine></package>")
                .arg(manifest, spine)
                .toUtf8());
        // Writes the central directory, without which the archive cannot be read.
        zip.close();
    }

    OwnCopies copies(OwnCopies::indexPathIn(dir.path()), OwnCopies::copiesAreaIn(dir.path()));
    // Taken once the book exists, so the chapters still held in memory count as baseline and not
    // as a cost of attaching. The peak is reset next, or it would still show the generation above.
    const long baseline = statusKb("VmRSS:");
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<CopyJob> job = copies.attach(QStringLiteral("bench"), epubPath);
    bool attached = false;
    // Connected before the job starts so that its end cannot be missed. Success and failure both
    // leave the event loop; the flag tells them apart afterwards.
    QObject::connect(job.get(), &CopyJob::finished, &app, [&](bool ok, bool, const QString &reason) {
        attached = ok;
        if (!ok)
            std::fprintf(stderr, "attach failed: %s\n", qPrintable(reason));
        app.quit();
    });
    job->start();
    app.exec();
    // Time and peak are read straight after the loop, before building the answer can add to
    // either.
    const qint64 attachMs = timer.elapsed();
    const long peak = statusKb("VmHWM:");
    if (!attached)
        return 1;
    const auto info = copies.info(QStringLiteral("bench"));

    // The answer: 30 quotations (20 from the copy, 5 of them with a slip,
    // 10 invented) in about 40,000 characters of prose.
    QString answer = QStringLiteral("## Quotes\n\n");
    // A separate generator keeps the choice of quotations independent of how many draws the book
    // took.
    QRandomGenerator pick(11);
    for (int q = 0; q < 30; ++q) {
        QString quote;
        if (q < 20) {
            const QStringList &chapter = chapters.at(int(pick.bounded(chapters.size())));
            const QString paragraph = chapter.at(int(pick.bounded(chapter.size())));
            // Takes the second and third sentences of a paragraph: "A. B. C. D." gives "B. C",
            // without the closing stop.
            quote = paragraph.section(u'.', 1, 2).trimmed();
            // Hits q = 0, 4, 8, 12 and 16. No generated word contains an x, so the replaced middle
            // character always differs from the book.
            if (q % 4 == 0)
                quote.replace(quote.size() / 2, 1, QStringLiteral("x"));
        } else {
            quote =
                QStringLiteral("Invented words number %1 that no chapter of this book has ever held").arg(q);
        }
        answer += QStringLiteral("%1. “%2”\n\n").arg(q + 1).arg(quote);
        // Pads with prose up to 1,330 characters per quotation so far, which spreads the
        // quotations evenly and brings the answer to at least 39,900.
        while (answer.size() < qsizetype(q + 1) * 1330)
            answer += sentence(pick) + u' ';
        answer += QStringLiteral("\n\n");
    }
    const int rounds = 50;
    QList<qint64> times;
    int found = 0;
    for (int r = 0; r < rounds; ++r) {
        timer.restart();
        // Only this call is timed; counting the matches comes after the clock is read. Each round
        // repeats the same check, so the last count stands for all.
        const QList<CheckedQuote> checked = copies.check(QStringLiteral("bench"), answer);
        times.append(timer.nsecsElapsed());
        found = int(
            std::count_if(checked.cbegin(), checked.cend(), [](const CheckedQuote &c) { return c.found; }));
    }
    // After sorting, index 25 of the 50 times serves as the median and the last one is the
    // slowest.
    std::sort(times.begin(), times.end());

    std::printf("copy_bench: EPUB %.2f MB, %lld words, %d chapters, %d passages\n",
                double(QFile(epubPath).size()) / 1e6, qint64(words), int(info->chapterTitles.size()),
                info->passageCount);
    // Memory figures are in kB and divided by 1024, while the file size above uses millions of
    // bytes.
    std::printf("  attach (read, copy, index): %lld ms; peak memory %.1f MB above the %.1f MB baseline\n",
                attachMs, double(peak - baseline) / 1024.0, double(baseline) / 1024.0);
    std::printf(
        "  check %lld-character answer, 30 quotations (%d found): median %.2f ms, slowest %.2f ms of %d\n",
        qint64(answer.size()), found, double(times.at(rounds / 2)) / 1e6, double(times.last()) / 1e6, rounds);
    std::printf("  load average: %s\n", benchproc::loadAverage().c_str());
    return 0;
}
