// Reading a reader's own copy: EPUB 3 and 2, PDF and plain text into
// chapters and paragraphs, and the files that are refused.
#include "copy/copyreader.h"
#include "copyfixtures.h"

#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

using namespace CopyFixtures;

namespace {

// An untitled chapter contributes an empty string, so the list is as long as the chapter list and
// shows where titles are missing.
QStringList titles(const CopyText &text)
{
    QStringList out;
    for (const CopyChapter &chapter : text.chapters)
        out.append(chapter.title);
    return out;
}

// The reference points into the result passed in. Callers pass a temporary, so they copy the text,
// or use it, within the same statement; binding it to a reference would leave that dangling.
const CopyText &readOrFail(const CopyReadResult &result)
{
    // The reason is logged first, because std::get throws on a refusal and its exception does not
    // carry the text.
    if (const auto *refusal = std::get_if<CopyRefusal>(&result))
        qWarning("refused: %s", qUtf8Printable(refusal->reason));
    return std::get<CopyText>(result);
}

// An accepted file yields "(read)", which contains none of the expected reasons, so the comparison
// fails with a readable message instead of an exception.
QString refusalOf(const CopyReadResult &result)
{
    const auto *refusal = std::get_if<CopyRefusal>(&result);
    return refusal ? refusal->reason : QStringLiteral("(read)");
}

// The first body gathers what extraction has to handle: entities, a numeric character reference, a
// non-breaking space, a line break element, and script and style text that must vanish. Titles are
// markup as well, hence the &amp; in the last one.
const QList<Chapter> threeDocuments = {
    {QStringLiteral("The Arrival"),
     QStringLiteral(
         "<h1>Heading in the text</h1><p>It was a dark &amp; stormy night&#8217;s end&nbsp;now.</p>"
         "<p>Line one<br/>line two</p><script>var hidden = 1;</script><style>p {}</style>")},
    // Left out of the table of contents: it continues the chapter before.
    {QString(), QStringLiteral("<div><p>The second file of the first chapter.</p></div>")},
    {QStringLiteral("The Storm &amp; After"), QStringLiteral("<p>Rain fell on <em>every</em> roof.</p>")},
};

} // namespace

class TestCopyReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void epubChapters_data()
    {
        // Both versions hold the same chapters and share one set of expectations, so only the
        // table of contents format differs.
        QTest::addColumn<int>("version");
        QTest::newRow("EPUB 3, nav") << 3;
        QTest::newRow("EPUB 2, NCX") << 2;
    }
    void epubChapters()
    {
        QFETCH(int, version);
        const CopyText text = readOrFail(CopyReader::readEpubData(epub(version, threeDocuments)));
        QCOMPARE(text.format, QStringLiteral("epub"));
        // Three documents give two chapters, named by the table of contents and not by the h1, in
        // spine order although the manifest runs backwards. The entity in the second title is
        // decoded.
        QCOMPARE(titles(text),
                 (QStringList{QStringLiteral("The Arrival"), QStringLiteral("The Storm & After")}));
        // The h1 stays as a paragraph of its own, the line break becomes a space, and the untitled
        // second file adds its paragraph to the end of chapter 1.
        QCOMPARE(text.chapters.at(0).paragraphs,
                 (QStringList{QStringLiteral("Heading in the text"),
                              QStringLiteral("It was a dark & stormy night’s end now."),
                              QStringLiteral("Line one line two"),
                              QStringLiteral("The second file of the first chapter.")}));
        QCOMPARE(text.chapters.at(1).paragraphs, QStringList{QStringLiteral("Rain fell on every roof.")});
    }

    void epubWithoutTableOfContentsTakesHeadings()
    {
        // Without titles the toc list is empty. Each document then becomes its own chapter, named
        // by its heading or left untitled, instead of being joined to the one before it.
        const CopyText text = readOrFail(
            CopyReader::readEpubData(epub(3, {{QString(), QStringLiteral("<h2>One</h2><p>First.</p>")},
                                              {QString(), QStringLiteral("<p>No heading here.</p>")}})));
        QCOMPARE(titles(text), (QStringList{QStringLiteral("One"), QString()}));
    }

    void fontObfuscationIsNoDrm()
    {
        // This entry names the IDPF method for scrambling embedded fonts and points at a font, so
        // the text stays readable. The mere presence of encryption.xml must not cause a refusal.
        const QByteArray fonts =
            "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
            "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData>"
            "<enc:EncryptionMethod Algorithm=\"http://www.idpf.org/2008/embedding\"/>"
            "<enc:CipherData><enc:CipherReference URI=\"OEBPS/fonts/a.otf\"/></enc:CipherData>"
            "</enc:EncryptedData></encryption>";
        const auto result = CopyReader::readEpubData(
            epub(3, threeDocuments, {{QStringLiteral("META-INF/encryption.xml"), fonts}}));
        QCOMPARE(titles(readOrFail(result)).size(), 2);
    }

    void refusedEpubs_data()
    {
        QTest::addColumn<QByteArray>("file");
        // A fragment of the expected message, not the whole of it.
        QTest::addColumn<QString>("reason");
        // Built like the font case, but with AES and a chapter file as the target, so the decision
        // has to rest on the entry's contents.
        const QByteArray content =
            "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
            "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData>"
            "<enc:EncryptionMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#aes128-cbc\"/>"
            "<enc:CipherData><enc:CipherReference URI=\"OEBPS/text/ch0.xhtml\"/></enc:CipherData>"
            "</enc:EncryptedData></encryption>";
        QTest::newRow("content encrypted")
            << epub(3, threeDocuments, {{QStringLiteral("META-INF/encryption.xml"), content}})
            << QStringLiteral("protected with DRM");
        // Here the file's presence is enough: its content is an empty element.
        QTest::newRow("rights file") << epub(2, threeDocuments,
                                             {{QStringLiteral("META-INF/rights.xml"), "<r/>"}})
                                     << QStringLiteral("protected with DRM");
        // The bytes open with the signature of a zip entry, so a check of the first bytes passes
        // and the failure comes only on opening the archive.
        QTest::newRow("not a zip") << QByteArray("PK\x03\x04 this is not an archive")
                                   << QStringLiteral("damaged");
        // A zip keeps its directory at the end, so the first 300 bytes lack it.
        QTest::newRow("truncated") << epub(3, threeDocuments).left(300) << QStringLiteral("damaged");
        // A valid zip with the right mimetype, but without META-INF/container.xml there is no way
        // to find the package document.
        QTest::newRow("no container") << zip({{QStringLiteral("mimetype"), "application/epub+zip"},
                                              {QStringLiteral("a.xhtml"), "<p/>"}})
                                      << QStringLiteral("damaged");
        // A chapter that unpacks beyond the limit from a small archive.
        QTest::newRow("unpacks too large")
            << epub(3, {{QStringLiteral("Big"), QString(int(CopyReader::MaxEntryBytes) + 16, u' ')}})
            << QStringLiteral("damaged");
        // The only paragraph holds a space. It is dropped, which leaves a well-formed book with
        // nothing to index.
        QTest::newRow("no text") << epub(3, {{QStringLiteral("Empty"), QStringLiteral("<p> </p>")}})
                                 << QStringLiteral("no text");
    }
    void refusedEpubs()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, reason);
        QVERIFY2(refusalOf(CopyReader::readEpubData(file)).contains(reason),
                 qPrintable(refusalOf(CopyReader::readEpubData(file))));
    }

    void deeplyNestedXhtmlIsBounded()
    {
        // At 100,000 levels a walk that calls itself for each element could run out of stack. Only
        // the paragraph before the nest is required, so a reader may stop at a depth limit and
        // drop the rest.
        const int depth = 100000;
        const QByteArray document =
            "<html><body><p>Before the nest.</p>" + QByteArray("<div>").repeated(depth) + "deep" +
            QByteArray("</div>").repeated(depth) + "<p>After the nest.</p></body></html>";
        const CopyReader::XhtmlText text = CopyReader::xhtmlText(document);
        QVERIFY(!text.paragraphs.isEmpty());
        QCOMPARE(text.paragraphs.first(), QStringLiteral("Before the nest."));
    }

    void brokenUtf8InXhtmlKeepsTheRest()
    {
        // The lead byte C3 lacks its second byte, and FF and FE never occur in UTF-8. What
        // replaces them is left open; the paragraphs and the words around them must survive.
        const CopyReader::XhtmlText text =
            CopyReader::xhtmlText("<p>caf\xC3 ok</p><p>Second \xFF\xFE one</p>");
        QCOMPARE(text.paragraphs.size(), 2);
        QVERIFY(text.paragraphs.at(1).startsWith(QStringLiteral("Second")));
        QVERIFY(text.paragraphs.at(1).endsWith(QStringLiteral("one")));
    }

    void textChapters()
    {
        // Headings come in three forms: a digit, a Roman numeral with a title, and a number in
        // words. The sentence about "The chapter" shows that the word alone makes no heading.
        const QByteArray file = "My Book\nby Someone\n\n"
                                "Chapter 7\n\nThe chapter ends in this sentence, which is no heading.\n\n"
                                "CHAPTER VII. The Return\n\nA second paragraph\nover two lines.\n\n"
                                "Part Two\n\nLast words.\n";
        const CopyText text = readOrFail(CopyReader::readTextData(file));
        // Text before the first heading becomes a chapter with an empty title and is not lost.
        QCOMPARE(titles(text),
                 (QStringList{QString(), QStringLiteral("Chapter 7"),
                              QStringLiteral("CHAPTER VII. The Return"), QStringLiteral("Part Two")}));
        // A single line break inside a paragraph turns into a space; only a blank line separates
        // paragraphs.
        QCOMPARE(text.chapters.at(0).paragraphs, QStringList{QStringLiteral("My Book by Someone")});
        QCOMPARE(text.chapters.at(2).paragraphs,
                 QStringList{QStringLiteral("A second paragraph over two lines.")});
    }

    void textEncodings_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("outcome"); // the first paragraph, or the refusal's words
        const QString words = QStringLiteral("Déjà vu, “quoted”.");
        // The byte order mark has to be asked for; it tells the reader that the bytes are UTF-16.
        QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
        QTest::newRow("UTF-8") << words.toUtf8() << words;
        QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF") + words.toUtf8() << words;
        QTest::newRow("UTF-16 with BOM") << QByteArray(utf16(words)) << words;
        // E9 opens a three-byte sequence in UTF-8, but a plain "j" follows.
        QTest::newRow("Latin-1") << QByteArray("D\xE9j\xE0 vu") << QStringLiteral("isn’t UTF-8");
        // The sequence is cut off by the end of the file, so a decoder that merely waits for more
        // bytes would report no error; the end needs its own check.
        QTest::newRow("Latin-1 at the end") << QByteArray("caf\xE9") << QStringLiteral("isn’t UTF-8");
        // The length is given because the literal holds a zero byte and would otherwise end after
        // "text".
        QTest::newRow("binary") << QByteArray("text\0more", 9) << QStringLiteral("isn’t plain text");
        QTest::newRow("empty") << QByteArray("\n \n") << QStringLiteral("no text");
    }
    void textEncodings()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, outcome);
        const CopyReadResult result = CopyReader::readTextData(file);
        // Either the first paragraph or the refusal's reason, so one column serves both kinds of
        // row. A row that is wrongly accepted or refused fails because the other text lacks the
        // expected words.
        const QString got = std::holds_alternative<CopyText>(result)
                                ? std::get<CopyText>(result).chapters.first().paragraphs.first()
                                : refusalOf(result);
        QVERIFY2(got.contains(outcome), qPrintable(got));
    }

    void oneHugeParagraphMakesBoundedPassages()
    {
        // Over three million characters without a line break make a single paragraph. "End. "
        // after every seventeenth word offers sentence ends to split at.
        QString paragraph;
        for (int i = 0; paragraph.size() < 3LL * 1024 * 1024; ++i)
            paragraph +=
                QStringLiteral("word%1 ").arg(i % 1000) + (i % 17 == 0 ? QStringLiteral("End. ") : QString());
        const CopyText text = readOrFail(CopyReader::readTextData(paragraph.toUtf8()));
        const QList<CopyPassage> passages = CopyTextTools::passages(text);
        QVERIFY(passages.size() > 1000);
        QStringList joined;
        for (const CopyPassage &p : passages) {
            QVERIFY(p.text.size() <= CopyTextTools::MaxPassage);
            joined.append(p.text);
        }
        // Joining the passages with single spaces must give back the whole paragraph, which rules
        // out lost or repeated text and also a split inside a word, since that would add a space.
        QCOMPARE(joined.join(u' '), paragraph.trimmed());
    }

    void pdfPages()
    {
        // Page 2 is blank, and page 3 breaks a word with a hyphen at the end of its first line.
        const QByteArray file =
            pdf({{QStringLiteral("The first page speaks"), QStringLiteral("of a harbour town.")},
                 {},
                 {QStringLiteral("Third page, new para-"), QStringLiteral("graph words here.")}});
        const CopyText text = readOrFail(CopyReader::readPdfData(file));
        QCOMPARE(text.format, QStringLiteral("pdf"));
        // The empty page makes no chapter; pages without an outline are the chapters.
        QCOMPARE(titles(text), (QStringList{QStringLiteral("Page 1"), QStringLiteral("Page 3")}));
        // Paragraphs are joined before comparing, so how the lines are grouped into paragraphs is
        // left open.
        QCOMPARE(text.chapters.at(0).paragraphs.join(u' '),
                 QStringLiteral("The first page speaks of a harbour town."));
        // "para-" and "graph" are joined and the hyphen is dropped.
        QCOMPARE(text.chapters.at(1).paragraphs.join(u' '),
                 QStringLiteral("Third page, new paragraph words here."));
    }

    void filesByTheirContent()
    {
        QTemporaryDir dir;
        // The file is closed when the lambda returns, so its data is on disk before read() opens
        // it.
        const auto write = [&](const QString &name, const QByteArray &data) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(data);
        };
        // The name gives no hint of the format, so the book has to be recognised by its bytes.
        write(QStringLiteral("book.bin"), epub(3, threeDocuments));
        write(QStringLiteral("book.txt"), "Chapter 1\n\nHello there.\n");
        // The PDF signature is right but nothing usable follows, so the refusal has to speak of a
        // PDF and not of an unknown kind of file.
        write(QStringLiteral("broken.pdf"), "%PDF-1.4\n garbage without objects");
        write(QStringLiteral("photo.png"), "\x89PNG\r\n");
        QCOMPARE(readOrFail(CopyReader::read(dir.filePath(QStringLiteral("book.bin")))).format,
                 QStringLiteral("epub"));
        QCOMPARE(readOrFail(CopyReader::read(dir.filePath(QStringLiteral("book.txt")))).format,
                 QStringLiteral("text"));
        QVERIFY(refusalOf(CopyReader::read(dir.filePath(QStringLiteral("broken.pdf"))))
                    .contains(QStringLiteral("PDF")));
        QVERIFY(refusalOf(CopyReader::read(dir.filePath(QStringLiteral("photo.png"))))
                    .contains(QStringLiteral("Only")));
        // A missing file comes back as a refusal like the others, with a reason of its own.
        QVERIFY(refusalOf(CopyReader::read(dir.filePath(QStringLiteral("missing.epub"))))
                    .contains(QStringLiteral("opened")));
    }
};

// Besides running the tests, this creates the application object that Qt needs to draw text into
// the PDF fixtures.
QTEST_MAIN(TestCopyReader)
#include "tst_copyreader.moc"
