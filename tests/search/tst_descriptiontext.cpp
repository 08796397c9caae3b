#include "search/descriptiontext.h"

#include <QRegularExpression>
#include <QTest>

class TestDescriptionText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void styledText_data();
    void styledText();
};

void TestDescriptionText::styledText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("styled");

    QTest::newRow("bold, italic, break") << "<b>Bold</b> and <i>it</i><br>next"
                                         << "<b>Bold</b> and <i>it</i><br>next";
    QTest::newRow("strong, em, heading") << "<h1>Head</h1><strong>strong</strong> <em>em</em>"
                                         << "<b>Head</b><br><b>strong</b> <i>em</i>";
    QTest::newRow("paragraphs become breaks") << "<p>One</p><p>Two</p>"
                                              << "One<br>Two";
    QTest::newRow("breaks at the ends dropped") << "<br><br>lead<br>in<br><br>"
                                                << "lead<br>in";
    QTest::newRow("entities decoded, markup characters escaped")
        << "5 &lt; 6 &amp; \"q\" &mdash; caf&eacute;&nbsp;!"
        << "5 &lt; 6 &amp; &quot;q&quot; \u2014 café&nbsp;!";
    QTest::newRow("unclosed tag loses no text") << "<b>bold start and the rest"
                                                << "<b>bold start and the rest</b>";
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
    for (const QRegularExpressionMatch &m : tag.globalMatch(result)) {
        static const QStringList allowed{"<b>", "</b>", "<i>", "</i>", "<br>"};
        QVERIFY2(allowed.contains(m.captured()), qPrintable(m.captured()));
    }
}

QTEST_MAIN(TestDescriptionText)
#include "tst_descriptiontext.moc"
