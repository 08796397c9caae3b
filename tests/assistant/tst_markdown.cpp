#include "assistant/incrementalmarkdown.h"
#include "assistant/markdown.h"
#include "assistant/markdownsections.h"

#include <QAbstractItemModelTester>
#include <QAbstractTextDocumentLayout>
#include <QSet>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>

namespace {
const char *const LongAnswer = R"(# Dune

**Dune** is a 1965 novel by *Frank Herbert*. See [the book](https://example.org/dune).

## Main **characters** and *places*

- Paul Atreides
  - heir of House Atreides

- Lady Jessica
- Duncan Idaho

1. First point
2. Second point

   continued paragraph of the second point

3. Third point

| Character | Role |
|-----------|------|
| Paul | Hero |
| Jessica | Mother |

> A quoted line
> that continues

```cpp
int main() {

    return 0;
}
```

Closing paragraph with `code` and a <b>tag and an ![image](https://example.org/x.png).
)";

// An answer with every kind of cut: headings after a paragraph, a list, a
// table, a code block and another heading, code blocks and quotes after
// and before each kind of block, and a run of plain paragraphs without
// headings.
QString sectionedAnswer()
{
    QString text = QString::fromUtf8(LongAnswer);
    text +=
        QStringLiteral("\n## After a paragraph\n\nText.\n\n- a list\n- of two\n\n## After a list\n\n"
                       "| A | B |\n|---|---|\n| 1 | 2 |\n\n## After a table\n\n```\ncode\n```\n\n"
                       "## After code\n\n### After a heading\n\n"
                       "## Code after a heading\n```\nx\n```\n- a list after code\n- of two\n\n"
                       "> # A quoted heading\n\n1. A list after a quote\n\n> A quote\n\n"
                       "| A | B |\n|---|---|\n| 1 | 2 |\n\n```\nafter a table\n```\n| C |\n|---|\n| 3 |\n\n"
                       "Underlined\n==========\n```\nafter an underlined heading\n```\n\n"
                       "> quoted\n\n## A heading after a quote\n\n");
    for (int i = 1; i <= 12; ++i)
        text +=
            QStringLiteral("Plain paragraph %1 runs on for a while with nothing but words in it.\n\n").arg(i);
    return text + QStringLiteral("The end.\n");
}

QString withoutEmptyLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    lines.removeAll(QString());
    return lines.join(QLatin1Char('\n'));
}

QString rendered(const QString &markdown, const QFont &font = QFont(), const Markdown::Style &style = {})
{
    QTextDocument document;
    document.setDefaultFont(font);
    Markdown::renderInto(&document, markdown, style);
    return document.toHtml();
}

// The app's look: fonts sized in pixels, the theme's colours.
QFont pixelFont()
{
    QFont font;
    font.setPixelSize(17);
    return font;
}
const Markdown::Style AppStyle{QColor(88, 86, 214), QColor(60, 60, 67, 73), QColor(118, 118, 128, 31)};
} // namespace

class TestMarkdown : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void finishedLength_data();
    void finishedLength();
    void finishedLengthFromAnEarlierEnd();
    void settledLength_data();
    void settledLength();
    void growingTextRendersLikeTheWholeText_data();
    void growingTextRendersLikeTheWholeText();
    void textCutBackToABlockStartRendersLikeTheCutText();
    void rawHtmlAndImagesAreInert();
    void fuzzFindingsRender_data();
    void fuzzFindingsRender();
    void styleSpacesBlocksAndColoursLinks();
    void headingsDrawInlineStylesAtTheirSize_data();
    void headingsDrawInlineStylesAtTheirSize();
    void shownPartCutsLongTexts_data();
    void shownPartCutsLongTexts();
    void plainText_data();
    void plainText();
    void sectionsDependOnTheTextAlone_data();
    void sectionsDependOnTheTextAlone();
    void sectionsOfATextThatGrowsPastTheShownLimit();
    void codeAndQuotesAreSectionsOfTheirKind_data();
    void codeAndQuotesAreSectionsOfTheirKind();
    void veryLongWordsAreBreakableOnScreenOnly();
    void codeBlocksKeepTheirLinesTogether();
};

void TestMarkdown::finishedLength_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    QTest::addRow("one open paragraph") << "Hello wor" << 0;
    QTest::addRow("second paragraph started") << "One.\n\nTwo\n" << 6;
    QTest::addRow("blank line inside a fence") << "```\na\n\nb" << 0;
    QTest::addRow("after a closed fence") << "```\na\n\nb\n```\n\nNext\n" << 14;
    QTest::addRow("list continues after a blank line") << "- a\n\n- b" << 0;
    QTest::addRow("indented continuation") << "1. a\n\n   more" << 0;
    QTest::addRow("table rows stay together") << "| a |\n\n| b |" << 0;
    QTest::addRow("open last line may still turn into a list item") << "- a\n\n1" << 0;
    QTest::addRow("nothing after the blank yet") << "One.\n\n" << 0;
}

void TestMarkdown::finishedLength()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(Markdown::finishedLength(text), qsizetype(expected));
}

void TestMarkdown::finishedLengthFromAnEarlierEnd()
{
    // Scanning on from what a shorter text gave finds what a scan from the
    // start finds, at every length of a growing text.
    const QString text = QString::fromUtf8(LongAnswer);
    qsizetype previous = 0;
    for (qsizetype n = 1; n <= text.size(); ++n) {
        const QString prefix = text.left(n);
        const qsizetype whole = Markdown::finishedLength(prefix);
        QCOMPARE(Markdown::finishedLength(prefix, previous), whole);
        previous = whole;
    }
}

void TestMarkdown::settledLength_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    QTest::addRow("complete line") << "Points:\n" << 8;
    QTest::addRow("words on the last line") << "Points:\n- one" << 13;
    QTest::addRow("a bullet alone would make a heading") << "Points:\n-" << 8;
    QTest::addRow("a rule so far") << "Text\n\n--" << 6;
    QTest::addRow("a number and a mark") << "1. a\n3. *" << 5;
    QTest::addRow("a number alone") << "1. a\n12" << 5;
    QTest::addRow("a number that starts words") << "Text\n1999 was" << 13;
    QTest::addRow("bold words in an item") << "1. a\n3. **The" << 13;
    QTest::addRow("a table's rule row so far") << "| a | b |\n|---|:-" << 10;
    QTest::addRow("a heading's marks") << "Text\n\n##" << 6;
    QTest::addRow("a heading's words") << "Text\n\n## P" << 10;
    QTest::addRow("a fence so far") << "Text\n\n``" << 6;
    QTest::addRow("a negative number") << "Text\n-1" << 7;
    QTest::addRow("nothing") << "" << 0;
}

void TestMarkdown::settledLength()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(Markdown::settledLength(text), qsizetype(expected));
}

void TestMarkdown::growingTextRendersLikeTheWholeText_data()
{
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<bool>("styled");
    QTest::addRow("1 character") << 1 << false;
    QTest::addRow("7 characters") << 7 << false;
    QTest::addRow("64 characters") << 64 << false;
    QTest::addRow("1 character, the app's look") << 1 << true;
    QTest::addRow("13 characters, the app's look") << 13 << true;
}

void TestMarkdown::growingTextRendersLikeTheWholeText()
{
    QFETCH(int, pieceSize);
    QFETCH(bool, styled);
    const QFont font = styled ? pixelFont() : QFont();
    const Markdown::Style style = styled ? AppStyle : Markdown::Style();
    const QString text = QString::fromUtf8(LongAnswer);
    QTextDocument document;
    document.setDefaultFont(font);
    IncrementalMarkdown renderer(&document);
    renderer.setStyle(style);
    for (qsizetype n = pieceSize; n < text.size() + pieceSize; n += pieceSize) {
        renderer.update(text.left(n));
        // Every intermediate state shows all that has arrived, nothing
        // swallowed (an empty line may stand apart for a moment).
        QTextDocument oneShot;
        Markdown::renderInto(&oneShot, text.left(n));
        QCOMPARE(withoutEmptyLines(document.toPlainText()), withoutEmptyLines(oneShot.toPlainText()));
    }
    QCOMPARE(document.toHtml(), rendered(text, font, style));

    // A text that does not extend the shown one is rendered anew.
    renderer.update(QStringLiteral("Other *text*"));
    QCOMPARE(document.toHtml(), rendered(QStringLiteral("Other *text*"), font, style));
}

void TestMarkdown::textCutBackToABlockStartRendersLikeTheCutText()
{
    // A section ends where the next one starts: once the line that starts
    // the next block has arrived, its text is cut back to that start.
    const QString text = sectionedAnswer();
    for (const qsizetype start : Markdown::blockStarts(text)) {
        const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), start) + 1;
        QTextDocument document;
        document.setDefaultFont(pixelFont());
        IncrementalMarkdown renderer(&document);
        renderer.setStyle(AppStyle);
        for (qsizetype n = 7; n < lineEnd; n += 7)
            renderer.update(text.left(n));
        renderer.update(text.left(lineEnd));
        renderer.update(text.left(start));
        QCOMPARE(document.toHtml(), rendered(text.left(start), pixelFont(), AppStyle));
        // And it grows on from there as one that was never cut.
        renderer.update(text.left(lineEnd));
        QTextDocument uncut;
        uncut.setDefaultFont(pixelFont());
        IncrementalMarkdown uncutRenderer(&uncut);
        uncutRenderer.setStyle(AppStyle);
        for (qsizetype n = 7; n < lineEnd; n += 7)
            uncutRenderer.update(text.left(n));
        uncutRenderer.update(text.left(lineEnd));
        QCOMPARE(document.toHtml(), uncut.toHtml());
    }
}

void TestMarkdown::fuzzFindingsRender_data()
{
    // Inputs the fuzzer found crashing (base64; the first byte picks the
    // piece size of the growing run, as in fuzz/fuzz_markdown.cpp).
    QTest::addColumn<QByteArray>("input");
    QTest::addRow("format merged while walking a block's fragments") << QByteArray::fromBase64(
        "//////////8qIHdpdGggAS94Ij4gPGJyPiBhbmQgLS0tIAoqKioKCjx6ZW1waGFzaXMqIGFuZCBgCmBvZQpkaXY+"
        "cmF3PC9kaXY+ZC5jLSBvbs8KLS0AAAAgdHdvCiAgLSBuZXN0ZWQKCjJkIGAKYG9lCmQuYy0gb27PCgotIHR3"
        "bwogIC0gdHRwczo=");
}

void TestMarkdown::fuzzFindingsRender()
{
    QFETCH(QByteArray, input);
    const QString markdown = QString::fromUtf8(input.mid(1));
    const qsizetype piece = std::max<qsizetype>(1 + quint8(input.at(0)) % 32, markdown.size() / 32);
    QTextDocument whole;
    Markdown::renderInto(&whole, markdown, AppStyle);
    QVERIFY(!whole.isEmpty());
    QTextDocument growing;
    IncrementalMarkdown incremental(&growing);
    incremental.setStyle(AppStyle);
    for (qsizetype at = 0; at < markdown.size(); at += piece)
        incremental.update(markdown.left(at + piece));
    QCOMPARE(incremental.text(), markdown);
}

void TestMarkdown::rawHtmlAndImagesAreInert()
{
    const QString text = QStringLiteral("Before <img src=\"https://example.org/x.png\"> <b>bold and after\n\n"
                                        "![cover](https://example.org/cover.jpg)\n\n```\n![kept](x)\n```\n");
    QTextDocument document;
    Markdown::renderInto(&document, text);
    const QString plain = document.toPlainText();
    QVERIFY2(plain.contains(QLatin1String("<b>bold and after")), qPrintable(plain));
    QVERIFY(plain.contains(QLatin1String("<img src=")));
    QVERIFY(plain.contains(QLatin1String("![kept](x)")));
    // No image is left in the document: nothing would be loaded.
    QVERIFY(!document.toHtml().contains(QLatin1String("<img")));
    QVERIFY(document.toHtml().contains(QLatin1String("href=\"https://example.org/cover.jpg\"")));
}

void TestMarkdown::styleSpacesBlocksAndColoursLinks()
{
    QTextDocument document;
    document.setDefaultFont(pixelFont());
    Markdown::renderInto(
        &document,
        QStringLiteral("## Head\n\nOne [link](https://example.org) and `code`.\n\n- a\n- b\n\n"
                       "| A | B |\n|---|---|\n| 1 | 2 |\n\nLast\n"),
        AppStyle);
    QTextBlock block = document.begin();
    QCOMPARE(block.text(), QStringLiteral("Head"));
    QVERIFY(block.blockFormat().bottomMargin() > 0);
    block = block.next();
    // With a font sized in pixels, paragraphs still stand apart.
    QVERIFY(block.blockFormat().bottomMargin() >= 8);
    bool sawLink = false;
    bool sawCode = false;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        if (format.isAnchor()) {
            QCOMPARE(format.foreground().color(), AppStyle.linkColor);
            sawLink = true;
        }
        if (format.fontFixedPitch()) {
            QCOMPARE(format.background().color(), AppStyle.codeBackground);
            sawCode = true;
        }
    }
    QVERIFY(sawLink && sawCode);
    // List items sit close together; the list as a whole stands apart.
    const QTextBlock first = block.next();
    const QTextBlock second = first.next();
    QVERIFY(first.textList() && second.textList());
    QVERIFY(first.blockFormat().bottomMargin() < second.blockFormat().bottomMargin());

    QTextTable *table = nullptr;
    for (QTextFrame *frame : document.rootFrame()->childFrames())
        table = table ? table : qobject_cast<QTextTable *>(frame);
    QVERIFY(table);
    QVERIFY(table->format().borderCollapse());
    QCOMPARE(table->format().borderBrush().color(), AppStyle.ruleColor);
}

void TestMarkdown::headingsDrawInlineStylesAtTheirSize_data()
{
    QTest::addColumn<int>("pieceSize"); // 0: rendered at once
    QTest::addRow("at once") << 0;
    QTest::addRow("streamed") << 3;
}

void TestMarkdown::headingsDrawInlineStylesAtTheirSize()
{
    QFETCH(int, pieceSize);
    const QString text = QStringLiteral("# Dune and **its** motifs *again* with `code`\n\n"
                                        "Body with **bold** text.\n\n### Small **bold** and *italic* end\n");
    QTextDocument document;
    document.setDefaultFont(pixelFont());
    if (pieceSize == 0) {
        Markdown::renderInto(&document, text, AppStyle);
    } else {
        IncrementalMarkdown renderer(&document);
        renderer.setStyle(AppStyle);
        for (qsizetype n = pieceSize; n < text.size() + pieceSize; n += pieceSize)
            renderer.update(text.left(n));
    }
    document.setTextWidth(2000);
    document.documentLayout()->documentSize();

    // The sizes the fragments of a block are drawn at (their formats' fonts,
    // resolved against the document's default font).
    const auto drawn = [](const QTextBlock &block) {
        QSet<int> sizes;
        for (auto it = block.begin(); !it.atEnd(); ++it)
            sizes.insert(it.fragment().charFormat().font().pixelSize());
        return sizes;
    };
    const QTextBlock title = document.begin();
    const QTextBlock body = title.next();
    const QTextBlock small = body.next();
    QCOMPARE(title.text(), QStringLiteral("Dune and its motifs again with code"));
    QCOMPARE(small.text(), QStringLiteral("Small bold and italic end"));
    const QSet<int> titleSizes = drawn(title);
    const QSet<int> bodySizes = drawn(body);
    const QSet<int> smallSizes = drawn(small);
    QCOMPARE(titleSizes.size(), 1);
    QCOMPARE(bodySizes.size(), 1);
    QCOMPARE(smallSizes.size(), 1);
    QVERIFY(*titleSizes.begin() > *bodySizes.begin());
    // Every fragment of a heading is bold, styled or not; inline code keeps
    // its own face.
    for (const QTextBlock &heading : {title, small}) {
        for (auto it = heading.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            QVERIFY2(format.fontFixedPitch() || format.fontWeight() == QFont::Bold,
                     qPrintable(it.fragment().text()));
        }
    }
    // Inline styles keep their own look.
    bool sawItalic = false;
    for (auto it = title.begin(); !it.atEnd(); ++it)
        sawItalic = sawItalic || (it.fragment().text() == QLatin1String("again") &&
                                  it.fragment().charFormat().fontItalic());
    QVERIFY(sawItalic);
}

void TestMarkdown::shownPartCutsLongTexts_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("shownBeforeNotice"); // empty: shown unchanged
    QTest::addRow("within the limit") << "One.\n\nTwo." << 10 << "";
    QTest::addRow("cut after the last whole line")
        << "One.\n\nTwo.\n\nThree and more" << 16 << "One.\n\nTwo.";
    QTest::addRow("list cut between items")
        << "Intro\n\n- a\n- b\n- c long item" << 16 << "Intro\n\n- a\n- b";
    QTest::addRow("open code fence closed") << "```\ncode line\nmore code" << 18 << "```\ncode line\n```";
    QTest::addRow("one long line cut at the limit") << "abcdefghijklmnop" << 10 << "abcdefghij";
    // "é" is two bytes of UTF-8: five of them are the limit, six are over.
    QTest::addRow("bytes of UTF-8, not characters") << QStringLiteral("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9")
                                                    << 10 << QStringLiteral("\u00e9\u00e9\u00e9\u00e9\u00e9");
    // A character outside the basic plane is never split.
    QTest::addRow("no half of a surrogate pair") << QStringLiteral("ab\U0001F600cd") << 4 << "ab";
}

void TestMarkdown::shownPartCutsLongTexts()
{
    QFETCH(QString, markdown);
    QFETCH(int, limit);
    QFETCH(QString, shownBeforeNotice);
    const QString shown = Markdown::shownPart(markdown, limit);
    if (shownBeforeNotice.isEmpty()) {
        QCOMPARE(shown, markdown);
        return;
    }
    QVERIFY2(shown.startsWith(shownBeforeNotice + QLatin1String("\n\n*")), qPrintable(shown));
    QVERIFY(shown.endsWith(QLatin1Char('*')));
    // The notice is a paragraph of its own, in italics.
    QTextDocument document;
    Markdown::renderInto(&document, shown);
    const QTextBlock notice = document.lastBlock();
    QVERIFY2(notice.text().contains(QLatin1String("too long to show in full")), qPrintable(notice.text()));
    QVERIFY(notice.begin().fragment().charFormat().fontItalic());
}

void TestMarkdown::plainText_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("expected");
    QTest::addRow("emphasis and heading") << "# Title\n\n**Bold** and *it*.\n"
                                          << "Title\nBold and it.";
    QTest::addRow("link keeps its text") << "[Dune](https://example.org)"
                                         << "Dune";
    QTest::addRow("only one line feed dropped") << "a\n\n\n"
                                                << "a";
    QTest::addRow("empty") << ""
                           << "";
}

void TestMarkdown::plainText()
{
    QFETCH(QString, markdown);
    QFETCH(QString, expected);
    QCOMPARE(Markdown::toPlainText(markdown), expected);
}

void TestMarkdown::sectionsDependOnTheTextAlone_data()
{
    QTest::addColumn<int>("pieceSize"); // 0: the whole text at once
    QTest::addColumn<int>("sectionLength");
    QTest::addRow("at once, short sections") << 0 << 40;
    QTest::addRow("1 character, short sections") << 1 << 40;
    QTest::addRow("7 characters, short sections") << 7 << 40;
    QTest::addRow("64 characters, long sections") << 64 << 300;
}

// A growing answer is cut where the same answer given at once is cut, and
// its sections drawn one under the other are as tall as the whole answer
// drawn as one text.
void TestMarkdown::sectionsDependOnTheTextAlone()
{
    QFETCH(int, pieceSize);
    QFETCH(int, sectionLength);
    const QString text = sectionedAnswer();
    MarkdownSections streamed;
    QAbstractItemModelTester tester(&streamed, QAbstractItemModelTester::FailureReportingMode::QtTest);
    streamed.setSectionLength(sectionLength);
    if (pieceSize == 0) {
        streamed.setMarkdown(text);
    } else {
        for (qsizetype n = pieceSize; n < text.size() + pieceSize; n += pieceSize)
            streamed.setMarkdown(text.left(n));
    }
    MarkdownSections atOnce;
    atOnce.setSectionLength(sectionLength);
    atOnce.setMarkdown(text);
    const QStringList sections = streamed.sections();
    QCOMPARE(sections, atOnce.sections());
    QCOMPARE(sections.join(QString()), text);
    QVERIFY2(sections.size() >= (sectionLength < 100 ? 5 : 2),
             qPrintable(sections.join(QLatin1String("\n~~~~\n"))));
    QCOMPARE(streamed.rowCount(), sections.size());
    for (int row = 0; row < sections.size(); ++row)
        QCOMPARE(streamed.data(streamed.index(row), MarkdownSections::TextRole).toString(), sections.at(row));

    // Drawn apart with the space the model gives, the sections stand as the
    // whole text does.
    const auto height = [](const QString &markdown) {
        QTextDocument document;
        document.setDocumentMargin(0);
        document.setDefaultFont(pixelFont());
        Markdown::renderInto(&document, markdown, AppStyle);
        document.setTextWidth(400);
        return document.size().height();
    };
    qreal stacked = 0;
    for (int row = 0; row < sections.size(); ++row) {
        const qreal space = streamed.data(streamed.index(row), MarkdownSections::SpaceAboveRole).toReal();
        QCOMPARE(space > 0, row > 0);
        stacked += qRound(pixelFont().pixelSize() * space) + height(sections.at(row));
    }
    QCOMPARE(stacked, height(text));

    // A text that does not extend the shown one is cut anew.
    streamed.setMarkdown(QStringLiteral("Other *text*"));
    QCOMPARE(streamed.sections(), QStringList{QStringLiteral("Other *text*")});
}

void TestMarkdown::codeAndQuotesAreSectionsOfTheirKind_data()
{
    // The sections, "|" between them, each after the first letter of its
    // kind: P(rose), C(ode) or Q(uote).
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("expected");
    QTest::addRow("code after a paragraph, prose without a last line feed")
        << "Intro:\n```\ncode\n```\nAfter"
        << "PIntro:\n|C```\ncode\n```\n|PAfter";
    QTest::addRow("a blank line inside code, blank lines after it") << "```py\nx\n\ny\n```\n\n\nText."
                                                                    << "C```py\nx\n\ny\n```\n\n\n|PText.";
    QTest::addRow("code opened by tildes, never closed") << "A\n\n~~~\nx\n\nB"
                                                         << "PA\n\n|C~~~\nx\n\nB";
    QTest::addRow("two code blocks") << "```\na\n```\n```\nb\n```\n"
                                     << "C```\na\n```\n|C```\nb\n```\n";
    QTest::addRow("quotes apart by a blank line are one")
        << "Text\n\n> quoted\n> on\n\n> again\n\nAfter\n"
        << "PText\n\n|Q> quoted\n> on\n\n> again\n\n|PAfter\n";
    QTest::addRow("a quote's line runs on") << "> lazy\ncontinued\n\nNext"
                                            << "Q> lazy\ncontinued\n\n|PNext";
    QTest::addRow("code ends a quote") << "> q\n```\nc\n```"
                                       << "Q> q\n|C```\nc\n```";
    QTest::addRow("a quote after code") << "```\nc\n```\n> q\n"
                                        << "C```\nc\n```\n|Q> q\n";
    QTest::addRow("leading blank lines go with the first section") << "\n\n> first"
                                                                   << "Q\n\n> first";
    QTest::addRow("code in a list item stays in the list") << "- item\n\n  ```\n  nested\n  ```\n"
                                                           << "P- item\n\n  ```\n  nested\n  ```\n";
    QTest::addRow("quote marks in code are code") << "```\n> not a quote\n```\n"
                                                  << "C```\n> not a quote\n```\n";
    QTest::addRow("inline code is prose") << "``not a fence``\n\n`x`"
                                          << "P``not a fence``\n\n`x`";
    QTest::addRow("a fence in a quote") << "> ```\n> c\n> ```\n"
                                        << "Q> ```\n> c\n> ```\n";
}

// A fenced code block and a quote are each a section of their kind, cut the
// same whether the text streams or comes at once; whatever follows them is
// a section of its own from its first mark on.
void TestMarkdown::codeAndQuotesAreSectionsOfTheirKind()
{
    QFETCH(QString, markdown);
    QFETCH(QString, expected);
    const auto described = [](const MarkdownSections &model) {
        QStringList parts;
        for (int row = 0; row < model.rowCount(); ++row) {
            const auto kind =
                MarkdownSections::Kind(model.data(model.index(row), MarkdownSections::KindRole).toInt());
            parts.append(QLatin1Char(kind == MarkdownSections::Code    ? 'C'
                                     : kind == MarkdownSections::Quote ? 'Q'
                                                                       : 'P') +
                         model.sections().at(row));
        }
        return parts.join(QLatin1Char('|'));
    };
    MarkdownSections atOnce;
    atOnce.setMarkdown(markdown);
    QCOMPARE(described(atOnce), expected);
    MarkdownSections streamed;
    QAbstractItemModelTester tester(&streamed, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (qsizetype n = 1; n <= markdown.size(); ++n) {
        streamed.setMarkdown(markdown.left(n));
        // Every section but the open last one is final: it is a section of
        // the whole text too.
        const QStringList sections = streamed.sections();
        for (qsizetype row = 0; row + 1 < sections.size(); ++row)
            QCOMPARE(sections.at(row), atOnce.sections().at(row));
    }
    QCOMPARE(described(streamed), expected);
}

// A streamed answer that grows past what is shown is cut as the same answer
// given at once: its sections end with the notice, and stay so as it grows.
// A longer text that differs from the shown one is cut anew.
void TestMarkdown::sectionsOfATextThatGrowsPastTheShownLimit()
{
    QString text;
    for (int i = 1; text.size() <= Markdown::ShownLimit + 30'000; ++i)
        text += QStringLiteral("## Part %1\n\nThe answer goes on with **words** \u00e9t\u00e9 and more.\n\n")
                    .arg(i);
    MarkdownSections streamed;
    streamed.setSectionLength(2000);
    for (qsizetype n = 9'999; n < text.size() + 9'999; n += 9'999)
        streamed.setMarkdown(text.left(n));
    MarkdownSections atOnce;
    atOnce.setSectionLength(2000);
    atOnce.setMarkdown(text);
    const QStringList sections = streamed.sections();
    QCOMPARE(sections, atOnce.sections());
    QCOMPARE(sections.join(QString()), Markdown::shownPart(text));
    QVERIFY(sections.last().contains(QLatin1String("too long to show in full")));

    // The same length, other words at the start or in the open section.
    QString other = text;
    other[3] = u'X';
    streamed.setMarkdown(other.left(200'000));
    streamed.setMarkdown(other.left(200'010));
    QCOMPARE(streamed.sections().join(QString()), other.left(200'010));
    // A code block whose first line crosses the limit, cut as a section at
    // its first marks, goes with that line.
    QString filler;
    while (filler.size() < Markdown::ShownLimit - 100)
        filler += QStringLiteral("Filler words for the limit.\n\n");
    filler += QString(Markdown::ShownLimit - 10 - filler.size(), u'x');
    const QString crossing = filler + QStringLiteral("\n```python and a long line of marks\ncode\n```\n");
    MarkdownSections growing;
    growing.setMarkdown(filler);
    for (qsizetype n = filler.size() + 1; n <= crossing.size(); ++n)
        growing.setMarkdown(crossing.left(n));
    MarkdownSections whole;
    whole.setMarkdown(crossing);
    QCOMPARE(growing.sections(), whole.sections());

    QString changedTail = other.left(200'020);
    changedTail[200'005] = u'Y';
    streamed.setMarkdown(changedTail);
    QCOMPARE(streamed.sections().join(QString()), changedTail);
}

// A word of 300,000 characters is drawn with a place to break at least every
// 8 characters after its first 64 (laid out unbroken, it held the window for seconds), the same
// whether it streams or comes at once; its plain text (what is copied)
// is the word itself.
void TestMarkdown::veryLongWordsAreBreakableOnScreenOnly()
{
    const QString word = QStringLiteral("Ab\u00e9\U0001F600").repeated(60'000);
    const QString text =
        QStringLiteral("Before\n\n") + word + QStringLiteral(" after *it*\n\nShort words stay.");
    QTextDocument document;
    Markdown::renderInto(&document, text, AppStyle);
    const QString shown = document.toPlainText();
    QString unbroken = shown;
    unbroken.remove(QChar(0x200B));
    QCOMPARE(unbroken, Markdown::toPlainText(text));
    QVERIFY(!Markdown::toPlainText(text).contains(QChar(0x200B)));
    qsizetype longest = 0;
    qsizetype run = 0;
    for (const QChar c : shown) {
        run = c.isSpace() || c == QChar(0x200B) ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    QVERIFY2(longest <= 64 + 8, qPrintable(QString::number(longest)));
    QVERIFY(shown.endsWith(QLatin1String("Short words stay.")));

    QTextDocument growing;
    IncrementalMarkdown renderer(&growing);
    renderer.setStyle(AppStyle);
    for (qsizetype n = 4'999; n < text.size() + 4'999; n += 4'999)
        renderer.update(text.left(n));
    QCOMPARE(growing.toPlainText(), shown);
}

// A fenced code block is drawn as one block: its lines (a blank one too)
// without space between them, in a fixed-pitch font on the code background,
// set in from the sides and with room above and below for the background
// the screen draws around them; a long line wraps.
void TestMarkdown::codeBlocksKeepTheirLinesTogether()
{
    QTextDocument document;
    document.setDefaultFont(pixelFont());
    Markdown::renderInto(
        &document, QStringLiteral("Text\n\n```\nint main() {\n\n    return 0;\n}\n```\n\nAfter"), AppStyle);
    QList<QTextBlock> code;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().hasProperty(QTextFormat::BlockCodeFence))
            code.append(block);
    }
    QCOMPARE(code.size(), 4);
    QCOMPARE(code.at(2).text(), QStringLiteral("    return 0;"));
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QTextBlockFormat format = code.at(i).blockFormat();
        QCOMPARE(format.background().color(), AppStyle.codeBackground);
        QCOMPARE(format.topMargin() > 0, i == 0);
        QCOMPARE(format.bottomMargin() > 0, i == code.size() - 1);
        QVERIFY(format.leftMargin() > 0 && format.rightMargin() > 0);
        QVERIFY(!format.nonBreakableLines());
        for (auto it = code.at(i).begin(); !it.atEnd(); ++it) {
            QVERIFY(it.fragment().charFormat().fontFixedPitch());
            QCOMPARE(it.fragment().charFormat().background().color(), AppStyle.codeBackground);
        }
    }
}

QTEST_MAIN(TestMarkdown)
#include "tst_markdown.moc"
