// The passage index of a reader's copy: attaching (and refusing) off the GUI
// thread, quotation checks, and the passages that ground a request.
#include "copy/copyindex.h"
#include "copy/copyjob.h"
#include "copy/grounding.h"
#include "copy/quotecheck.h"
#include "copyfixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The id the sample is stored under. Tests use other ids, such as "other", for a book without a
// copy.
const QString Book = QStringLiteral("book-1");

// Three chapters; the third holds the one word ("lighthouse") no earlier one does.
CopyText sampleText()
{
    // Curly quotation marks and an em dash are part of the sample, so a quotation typed with plain
    // characters matches only if both sides are brought to one form.
    CopyText text;
    text.format = QStringLiteral("text");
    // Tests count chapters from 1 in this order: Arrival is 1, The Letter 2, Light 3. Changing a
    // sentence here means changing the quotations in the tests below.
    text.chapters = {
        {QStringLiteral("Arrival"),
         {QStringLiteral("Marian Hale came to Wick in the rain, carrying one suitcase and a letter."),
          QStringLiteral("“You will not find what you are looking for here,” said Tobias Crane, "
                         "closing the shop door behind her."),
          QStringLiteral("The harbour smelled of tar and salt, and Marian thought of home.")}},
        {QStringLiteral("The Letter"),
         {QStringLiteral("Tobias read the letter twice before he folded it into his coat."),
          QStringLiteral("It is a truth seldom admitted that every harbour keeps its own secrets — "
                         "and Wick kept more than most."),
          QStringLiteral("Marian waited by the window while Tobias pretended not to watch her.")}},
        {QStringLiteral("Light"),
         {QStringLiteral("At the end of the pier the lighthouse burned although nobody had lit it in "
                         "thirty years, and Marian Hale understood at last why Tobias Crane was afraid.")}},
    };
    return text;
}

} // namespace

// Tests share one index path but no contents: Qt Test calls init() before each test function and
// each data row, and init() deletes the file. A test therefore opens and fills the index itself,
// and a grounding switch or reading limit set in one row cannot leak into the next.
class TestCopyIndex : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object and takes the index file with it when destroyed.
    QTemporaryDir m_dir;
    QString indexPath() const { return m_dir.filePath(QStringLiteral("Copies.sqlite")); }

    // Opens the index and stores the sample under Book. A failed check returns from this helper
    // only; the failure is recorded while the calling test runs on.
    void storeSample(CopyIndex &index)
    {
        QVERIFY2(index.open(), qPrintable(index.error()));
        CopyInfo info;
        info.format = QStringLiteral("text");
        // Only a recorded path: the passages come from the CopyText handed to store(), so no such
        // file has to exist.
        info.file = QStringLiteral("/nowhere/book.txt");
        QVERIFY2(index.store(Book, info, sampleText()), qPrintable(index.error()));
    }

private Q_SLOTS:
    void init() { QFile::remove(indexPath()); }

    void quotations_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("quotes");
        // The first two quotations have ten and six words and are kept; the last two have two
        // words each and are dropped, whichever kind of mark surrounds them.
        QTest::newRow("curly and straight, five words or more")
            << QStringLiteral("He says “You will not find what you are looking for here” and later "
                              "\"every harbour keeps its own secrets\" but “too short” or \"two words\".")
            << QStringList{QStringLiteral("You will not find what you are looking for here"),
                           QStringLiteral("every harbour keeps its own secrets")};
        // The two quoted lines become one quotation joined by a space, and the line that opens
        // with a dash is taken as the source and left out.
        QTest::newRow("block quote with its attribution")
            << QStringLiteral(
                   "Intro.\n\n> The harbour smelled of tar and salt,\n> and Marian thought of home.\n"
                   "> — Chapter 1\n\nAfter.")
            << QStringList{
                   QStringLiteral("The harbour smelled of tar and salt, and Marian thought of home.")};
        // The block quote and the marks inside it must give one quotation, not two, and the
        // chapter in brackets is no part of it.
        QTest::newRow("block quote holding a quotation")
            << QStringLiteral("> “Tobias read the letter twice before he folded it” (Chapter 2)")
            << QStringList{QStringLiteral("Tobias read the letter twice before he folded it")};
        // The fenced line has six words between its marks, enough to count as a quotation, so it
        // is the fence alone that keeps it out.
        QTest::newRow("code is skipped")
            << QStringLiteral("```\n\"this is code with five words\"\n```\n`x`") << QStringList{};
        // A blank line lies between the two marks. Pairing them would make a quotation out of the
        // text around the break.
        QTest::newRow("a quote stays in its paragraph")
            << QStringLiteral("An \"opening mark alone\n\nin one paragraph and the close\" later.")
            << QStringList{};
    }
    void quotations()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, quotes);
        QStringList got;
        for (const Quotation &q : QuoteCheck::quotations(answer)) {
            got.append(q.text);
            // Start and length point into the answer as written, while the text is cleaned. A
            // block quote loses its line breaks and "> " marks, so only the first ten characters
            // are looked for in the slice.
            QVERIFY(answer.mid(q.start, q.length).contains(q.text.left(10)));
        }
        QCOMPARE(got, quotes);
    }

    void quotationCheck_data()
    {
        QTest::addColumn<QString>("quote");
        // The chapter column doubles as the expected verdict: above 0 means found, and a quotation
        // that is not found also has an empty title.
        QTest::addColumn<int>("chapter"); // 0: not found
        QTest::addColumn<QString>("title");
        QTest::newRow("exact") << QStringLiteral("You will not find what you are looking for here") << 1
                               << QStringLiteral("Arrival");
        // Capitals, a soft hyphen inside "harbour", a double space and a hyphen for the em dash
        // all differ from the stored sentence, yet it still counts as found in chapter 2.
        QTest::newRow("case, quotes, dashes, soft hyphens and spaces")
            << QStringLiteral("EVERY har\u00ADbour keeps its own  secrets - and Wick kept more than most")
            << 2 << QStringLiteral("The Letter");
        // Two letters are swapped in the last of eleven words, so a search for the exact text
        // would miss it.
        QTest::newRow("a small slip")
            << QStringLiteral("the lighthouse burned although nobody had lit it in thirty yaers") << 3
            << QStringLiteral("Light");
        // The copy has "twice" after "letter". Comparing word by word at fixed positions would put
        // everything after the gap out of step.
        QTest::newRow("a missing word")
            << QStringLiteral("Tobias read the letter before he folded it into his coat") << 2
            << QStringLiteral("The Letter");
        QTest::newRow("invented") << QStringLiteral("The sea took everything she had ever loved from her")
                                  << 0 << QString();
        // Against the sentence in chapter 2, six of the twelve words agree at the same position
        // (Tobias, letter, twice, he, it, his). That much likeness must not be enough, which sets
        // a floor under the tolerance of the two rows before.
        QTest::newRow("too different")
            << QStringLiteral("Tobias wrote a letter twice after he burned it in his stove") << 0
            << QString();
    }
    void quotationCheck()
    {
        QFETCH(QString, quote);
        QFETCH(int, chapter);
        QFETCH(QString, title);
        CopyIndex index(indexPath());
        storeSample(index);
        // check() takes a whole answer and extracts the quotations itself, so the row's text is
        // put between curly marks and needs at least five words.
        const QList<CheckedQuote> checked = QuoteCheck::check(index, Book, QStringLiteral("“%1”").arg(quote));
        // A quotation that is not found is still returned, with found set to false; first() relies
        // on that here and in the check against the other book.
        QCOMPARE(checked.size(), 1);
        QCOMPARE(checked.first().found, chapter > 0);
        QCOMPARE(checked.first().chapter, chapter);
        QCOMPARE(checked.first().chapterTitle, title);
        // Another book's copy has none of them.
        QVERIFY(!QuoteCheck::check(index, QStringLiteral("other"), QStringLiteral("“%1”").arg(quote))
                     .first()
                     .found);
    }

    void summaryAndJson()
    {
        CopyIndex index(indexPath());
        storeSample(index);
        // The first four stand in chapter 1, the last three in chapter 2.
        const QStringList real = {
            QStringLiteral("Marian Hale came to Wick in the rain"),
            QStringLiteral("You will not find what you are looking for here"),
            QStringLiteral("closing the shop door behind her"),
            QStringLiteral("The harbour smelled of tar and salt"),
            QStringLiteral("Tobias read the letter twice before"),
            QStringLiteral("every harbour keeps its own secrets"),
            QStringLiteral("waited by the window while Tobias pretended"),
        };
        QString answer = QStringLiteral("## Quotes\n\n");
        // Each line claims chapter 1, which is untrue for the last three, and they still count as
        // found: the chapter an answer names does not decide the match.
        for (const QString &quote : real)
            answer += QStringLiteral("1. “%1” (Chapter 1)\n").arg(quote);
        // Two invented quotations, one as a block quote and one between straight marks, bring the
        // total to nine, of which seven are found.
        answer += QStringLiteral("\n> The sea will keep her forever and ever\n\n"
                                 "And \"a ghost walked the pier every night\".\n");
        const QList<CheckedQuote> checked = QuoteCheck::check(index, Book, answer);
        QCOMPARE(QuoteCheck::summary(checked), QStringLiteral("7 of 9 quotations found in your copy"));

        const QJsonArray array = QJsonDocument::fromJson(QuoteCheck::json(checked)).array();
        QCOMPARE(array.size(), 9);
        // The array keeps the order of the answer, so entry 1 is the second numbered line and
        // entry 8 the closing sentence's quotation.
        QCOMPARE(array.at(1).toObject(),
                 (QJsonObject{{QStringLiteral("quote"), real.at(1)},
                              {QStringLiteral("found"), true},
                              {QStringLiteral("chapter"), 1},
                              {QStringLiteral("chapterTitle"), QStringLiteral("Arrival")}}));
        // Without a match, chapter and title are written as JSON null, where CheckedQuote itself
        // holds 0 and an empty string.
        QCOMPARE(array.at(8).toObject(), (QJsonObject{{QStringLiteral("quote"),
                                                       QStringLiteral("a ghost walked the pier every night")},
                                                      {QStringLiteral("found"), false},
                                                      {QStringLiteral("chapter"), QJsonValue::Null},
                                                      {QStringLiteral("chapterTitle"), QJsonValue::Null}}));
    }

    void groundingOnlyWhenSwitchedOn_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("question");
        QTest::newRow("characters") << int(GroundingKind::Names) << QString();
        QTest::newRow("quotes") << int(GroundingKind::Quotable) << QString();
        QTest::newRow("summary") << int(GroundingKind::Spread) << QString();
        // Only this kind is given a question here; the other three have to pick passages without
        // one.
        QTest::newRow("question") << int(GroundingKind::Words) << QStringLiteral("Who lit the lighthouse?");
    }
    void groundingOnlyWhenSwitchedOn()
    {
        QFETCH(int, kind);
        QFETCH(QString, question);
        CopyIndex index(indexPath());
        storeSample(index);
        const auto grounding = GroundingKind(kind);
        // The sample is stored without touching the grounding switch, so its default is off and a
        // stored copy alone adds nothing to a request.
        QCOMPARE(Grounding::addition(index, Book, grounding, question), QString());
        QVERIFY(index.setGrounding(Book, true));
        const QString on = Grounding::addition(index, Book, grounding, question);
        // The sample is short enough that each of the four kinds has to reach chapter 3, and a
        // chapter's heading stands directly above its passage.
        QVERIFY2(on.contains(QStringLiteral("[Chapter 3: Light]\nAt the end of the pier the lighthouse")),
                 qPrintable(on));
        QVERIFY(on.endsWith(
            QStringLiteral("Quote only from these passages, and name the chapter of each quotation.")));
        // Sizes are counted in UTF-8 bytes, where a curly quotation mark takes three. The 200
        // bytes on top of the budget leave room for the sentences around the passages.
        QVERIFY(on.toUtf8().size() <= Grounding::Budget + 200);

        // Nothing past the chapter the reader has read up to.
        QVERIFY(index.setReadUpTo(Book, 2));
        // One row's question contains "lighthouse" itself, so the addition must neither use
        // chapter 3 nor repeat the question.
        const QString upTo = Grounding::addition(index, Book, grounding, question);
        QVERIFY(!upTo.contains(QStringLiteral("lighthouse")));
        QVERIFY(upTo.contains(QStringLiteral("[Chapter 2: The Letter]")));
        QVERIFY(upTo.contains(QStringLiteral("read up to chapter 2 (The Letter), so reveal nothing")));
        QCOMPARE(Grounding::addition(index, QStringLiteral("no copy"), grounding, question), QString());
    }

    void groundingKeepsToTheBudget()
    {
        // Thirty chapters of forty paragraphs, each a sentence of some 56 characters repeated six
        // times, give about 400,000 characters to choose from.
        CopyText text;
        text.format = QStringLiteral("text");
        for (int c = 0; c < 30; ++c) {
            CopyChapter chapter{QStringLiteral("Part %1").arg(c + 1), {}};
            for (int p = 0; p < 40; ++p)
                chapter.paragraphs.append(
                    QStringLiteral("Marian spoke to Tobias about the sea, paragraph %1 of %2. ")
                        .arg(p)
                        .arg(c)
                        .repeated(6));
            text.chapters.append(chapter);
        }
        CopyIndex index(indexPath());
        QVERIFY(index.open());
        // The true in this CopyInfo switches grounding on as the copy is stored, so no
        // setGrounding() call follows. No reading limit is set either, as chapter 30 has to appear
        // below.
        QVERIFY(index.store(Book, CopyInfo{QStringLiteral("text"), {}, {}, true, 0, {}, 0}, text));
        for (const GroundingKind kind : {GroundingKind::Names, GroundingKind::Spread, GroundingKind::Words}) {
            const QString added =
                Grounding::addition(index, Book, kind, QStringLiteral("What about the sea?"));
            // The slice runs from the first chapter heading to the closing sentence, so the budget
            // is measured on passages alone. A start above 0 also demands some text before the
            // first heading.
            const qsizetype start = added.indexOf(QStringLiteral("[Chapter"));
            const qsizetype end = added.lastIndexOf(QStringLiteral("\n\nQuote only"));
            QVERIFY(start > 0 && end > start);
            QVERIFY(added.mid(start, end - start).toUtf8().size() <= Grounding::Budget);
            // The lower bound catches a selection that stops early although plenty of text is
            // left.
            QVERIFY(added.mid(start, end - start).toUtf8().size() > Grounding::Budget * 3 / 4);
        }
        // The spread reaches every chapter.
        const QString spread = Grounding::addition(index, Book, GroundingKind::Spread, QString());
        QVERIFY(spread.contains(QStringLiteral("[Chapter 1: Part 1]")));
        QVERIFY(spread.contains(QStringLiteral("[Chapter 30: Part 30]")));
    }

    void attachOffTheGuiThread()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("mine.epub"));
        {
            // The inner block closes the file, so all of it is written before the job opens it.
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(CopyFixtures::epub(
                3, {{QStringLiteral("Only"), QStringLiteral("<p>Some words to find.</p>")}}));
        }
        // Read back from disk to compare the kept copy with it byte for byte later.
        const QByteArray original = [&] {
            QFile file(source);
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        }();
        // Nothing here creates this folder; the job has to.
        const QString area = dir.filePath(QStringLiteral("Copies"));
        CopyJob job({Book, source, indexPath(), area, false});
        // Both spies are connected before start(), so no early signal is lost.
        QSignalSpy progress(&job, &CopyJob::progressed);
        QSignalSpy finished(&job, &CopyJob::finished);
        job.start();
        // wait() runs the event loop, through which signals posted from another thread are
        // delivered.
        QVERIFY(finished.wait(60000));
        // The arguments are success, cancelled and the reason for a refusal, in that order.
        QCOMPARE(finished.first(), (QVariantList{true, false, QString()}));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().first().toDouble(), 1.0);

        // A separate CopyIndex on the same file reads what the job wrote. It stays open while the
        // second job runs, so it also shows whether that job changed anything.
        CopyIndex index(indexPath());
        QVERIFY(index.open());
        const auto info = index.info(Book);
        QVERIFY(info);
        QCOMPARE(info->chapterTitles, QStringList{QStringLiteral("Only")});
        QCOMPARE(info->file, CopyJob::copyPath(area, Book, source));
        QFile kept(info->file);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), original);
        // Exactly one file may be left, so a partial or temporary file in the folder would fail
        // here.
        QCOMPARE(QDir(area).entryList(QDir::Files), QStringList{QFileInfo(info->file).fileName()});

        // A refused file changes nothing: the earlier copy and its passages stay.
        QVERIFY(index.setGrounding(Book, true));
        const QString bad = dir.filePath(QStringLiteral("locked.epub"));
        {
            QFile file(bad);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(CopyFixtures::epub(3, {{QStringLiteral("X"), QStringLiteral("<p>Other.</p>")}},
                                          {{QStringLiteral("META-INF/rights.xml"), "<r/>"}}));
        }
        // It uses the same book id, so a successful attach would have replaced the first copy.
        CopyJob refused({Book, bad, indexPath(), area, false});
        QSignalSpy refusedEnd(&refused, &CopyJob::finished);
        refused.start();
        QVERIFY(refusedEnd.wait(60000));
        QCOMPARE(refusedEnd.first().at(0).toBool(), false);
        QVERIFY(refusedEnd.first().at(2).toString().contains(QStringLiteral("DRM")));
        QCOMPARE(index.info(Book)->chapterTitles, QStringList{QStringLiteral("Only")});
        QVERIFY(index.info(Book)->grounding);
        QCOMPARE(QDir(area).entryList(QDir::Files), QStringList{QFileInfo(info->file).fileName()});
        QVERIFY(QuoteCheck::check(index, Book, QStringLiteral("> Some words to find.")).first().found);

        // Detached: nothing of it is left in the index.
        QVERIFY(index.remove(Book));
        QVERIFY(!index.info(Book));
        QVERIFY(!QuoteCheck::check(index, Book, QStringLiteral("> Some words to find.")).first().found);
    }

    void cancelledAttachChangesNothing()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("long.txt"));
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // 200,000 paragraphs make reading slow enough for a job that ignored the cancellation
            // to do noticeable work.
            for (int i = 0; i < 200000; ++i)
                file.write(QStringLiteral("Paragraph %1 of a long book.\n\n").arg(i).toUtf8());
        }
        const QString area = dir.filePath(QStringLiteral("Copies"));
        CopyJob job({Book, source, indexPath(), area, false});
        QSignalSpy finished(&job, &CopyJob::finished);
        // Cancelling before the start keeps the outcome free of timing, and requires that start()
        // does not reset the request.
        job.cancel();
        job.start();
        QVERIFY(finished.wait(120000));
        // A cancelled job reports failure with the cancelled flag set and no reason, which sets it
        // apart from a refusal.
        QCOMPARE(finished.first(), (QVariantList{false, true, QString()}));
        CopyIndex index(indexPath());
        QVERIFY(index.open());
        QVERIFY(!index.info(Book));
        // The list is also empty when the folder was never made, so either outcome is accepted.
        QVERIFY(QDir(area).entryList(QDir::Files).isEmpty());
    }

    void copyPathStaysInTheArea()
    {
        // Dots, slashes and spaces in the id each become an underscore, so "../../" turns into six
        // of them and no path separator is left. The extension is kept in lower case.
        QCOMPARE(CopyJob::copyPath(QStringLiteral("/data/Copies"), QStringLiteral("../../etc/x y"),
                                   QStringLiteral("/home/me/Book.EPUB")),
                 QStringLiteral("/data/Copies/______etc_x_y.epub"));
        // The extension "sh" is not carried over; the file gets the neutral "copy" instead.
        QCOMPARE(
            CopyJob::copyPath(QStringLiteral("/data/Copies"), QStringLiteral("7"), QStringLiteral("a.sh")),
            QStringLiteral("/data/Copies/7.copy"));
    }
};

// Sets up the application object that the event loop behind the signal spies needs.
QTEST_MAIN(TestCopyIndex)
#include "tst_copyindex.moc"
