/*
 * Checks how catalogue HTML is cut down to a few harmless-looking tags, once by exact output and
 * once by limits. The first table compares the result of styledText() word for word. The second
 * sends oversized and deeply nested input through both boundedHtml() and styledText(), with
 * nestingOf() measuring the depth independently of the code under test.
 */
#include "search/descriptiontext.h"

#include <QRegularExpression>
#include <QTest>
#include <algorithm>

class TestDescriptionText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void styledText_data();
    void styledText();
    void hostileHtmlIsBounded_data();
    void hostileHtmlIsBounded();
};

void TestDescriptionText::styledText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("styled");

    QTest::newRow("bold, italic, break") << "<b>Bold</b> and <i>it</i><br>next"
                                         << "<b>Bold</b> and <i>it</i><br>next";
    // A heading has no tag of its own in the output: it becomes bold text followed by a break.
    // strong and em are rewritten as b and i.
    QTest::newRow("strong, em, heading") << "<h1>Head</h1><strong>strong</strong> <em>em</em>"
                                         << "<b>Head</b><br><b>strong</b> <i>em</i>";
    QTest::newRow("paragraphs become breaks") << "<p>One</p><p>Two</p>"
                                              << "One<br>Two";
    QTest::newRow("breaks at the ends dropped") << "<br><br>lead<br>in<br><br>"
                                                << "lead<br>in";
    // Entities are decoded first and then only markup characters and the no-break space are
    // escaped again, so &mdash; comes out as the character itself and &lt; stays an entity.
    QTest::newRow("entities decoded, markup characters escaped")
        << "5 &lt; 6 &amp; \"q\" &mdash; caf&eacute;&nbsp;!"
        << "5 &lt; 6 &amp; &quot;q&quot; \u2014 café&nbsp;!";
    QTest::newRow("unclosed tag loses no text") << "<b>bold start and the rest"
                                                << "<b>bold start and the rest</b>";
    // Script and style lose their contents along with their tags, whereas the font and a tags in
    // the next row lose only the tags.
    QTest::newRow("image, script and style leave nothing to load or run")
        << "<style>p{color:red}</style><img src=\"http://127.0.0.1:9/x.png\">Text<script>alert(1)</script> "
           "after"
        << "Text after";
    QTest::newRow("links keep their text only")
        << "<a href=\"javascript:x\">link text</a>, <font color=red>red</font>"
        << "link text, red";
    QTest::newRow("plain text") << "A plain description."
                                << "A plain description.";
}

void TestDescriptionText::styledText()
{
    QFETCH(QString, html);
    QFETCH(QString, styled);
    const QString result = DescriptionText::styledText(html);
    QCOMPARE(result, styled);
    // Whatever came in, only the small set of tags goes out.
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    // Literal angle brackets in the text are escaped, so each match here is a real tag. The list
    // holds bare tags only, and a tag with an attribute fails as well.
    for (const QRegularExpressionMatch &m : tag.globalMatch(result)) {
        static const QStringList allowed{"<b>", "</b>", "<i>", "</i>", "<br>"};
        QVERIFY2(allowed.contains(m.captured()), qPrintable(m.captured()));
    }
}

// How deep the elements of `html` nest, counting every tag that is not
// closed on the spot.
static int nestingOf(const QString &html)
{
    // Group 1 is the slash of a closing tag, group 2 the name and group 3 the slash of a tag
    // closed on the spot.
    static const QRegularExpression tag(QStringLiteral("<(/?)([a-zA-Z0-9]+)[^>]*?(/?)>"));
    int depth = 0, deepest = 0;
    for (const QRegularExpressionMatch &m : tag.globalMatch(html)) {
        // A br has no closing tag, so counting it would raise the depth for good.
        if (!m.captured(3).isEmpty() || m.captured(2).toLower() == QLatin1String("br"))
            continue;
        // For <b><i></i></b> the depth runs 1, 2, 1, 0 and the deepest value is 2.
        depth += m.captured(1).isEmpty() ? 1 : -1;
        deepest = std::max(deepest, depth);
    }
    return deepest;
}

void TestDescriptionText::hostileHtmlIsBounded_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("kept"); // text that must survive

    // Within the length limit, so that the text at the bottom must survive.
    QString tables;
    // Three elements per round make 12,000 nested elements in 60,000 characters.
    for (int i = 0; i < 4'000; ++i)
        tables += QStringLiteral("<table><tr><td>");
    tables += QStringLiteral("deep cell");
    QTest::newRow("4,000 nested tables") << tables << QStringLiteral("deep cell");
    QString divs = QStringLiteral("<div>").repeated(12'000) + QStringLiteral("<b>deep</b> text");
    QTest::newRow("12,000 nested blocks") << divs << QStringLiteral("deep");
    QTest::newRow("5 MB of text") << QStringLiteral("Once upon a time. ").repeated(280'000)
                                  << QStringLiteral("Once upon a time.");
    // Only three characters are left below the limit after the filler, so the cut falls right
    // after "<b " and inside the tag.
    QTest::newRow("cut inside a tag") << QStringLiteral("x").repeated(DescriptionText::MaxHtmlLength - 3) +
                                             QStringLiteral("<b class=\"long\">bold</b>")
                                      << QStringLiteral("xxx");
    // The border between two cells becomes a space, or the words of neighbouring cells would run
    // together.
    QTest::newRow("cells keep their text")
        << QStringLiteral("<table><tr><td>A</td><td>B</td></tr></table>") << QStringLiteral("A B");
}

void TestDescriptionText::hostileHtmlIsBounded()
{
    QFETCH(QString, html);
    QFETCH(QString, kept);
    const QString bounded = DescriptionText::boundedHtml(html);
    QVERIFY(bounded.size() <= DescriptionText::MaxHtmlLength);
    QVERIFY(nestingOf(bounded) <= DescriptionText::MaxDepth);
    QVERIFY(!bounded.contains(QStringLiteral("<table")));
    const QString styled = DescriptionText::styledText(html);
    // The styled text may be longer than the bounded HTML, since escaping turns one character into
    // several. Twice the limit leaves room for that.
    QVERIFY(styled.size() <= 2 * DescriptionText::MaxHtmlLength);
    QVERIFY2(styled.contains(kept), qPrintable(styled.left(200)));
}

QTEST_MAIN(TestDescriptionText)
#include "tst_descriptiontext.moc"
