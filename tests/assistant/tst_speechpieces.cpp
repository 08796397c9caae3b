// Cutting a text that arrives bit by bit into the pieces read aloud.
#include "assistant/speechpieces.h"

#include <QTest>

class TestSpeechPieces : public QObject
{
    Q_OBJECT

private:
    // All pieces of `text` handed over in bits of `bit` characters.
    static QStringList cut(const QString &text, qsizetype bit)
    {
        SpeechPieces pieces;
        QStringList out;
        for (qsizetype at = 0; at < text.size(); at += bit) {
            pieces.append(QStringView(text).sliced(at, std::min(bit, text.size() - at)));
            while (std::optional<QString> piece = pieces.next())
                out.append(*piece);
        }
        pieces.finish();
        while (std::optional<QString> piece = pieces.next())
            out.append(*piece);
        if (!pieces.atEnd())
            out.append(QStringLiteral("<not at end>"));
        return out;
    }

private Q_SLOTS:
    void pieces_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("sentences") << "Dune is a novel. Is it? Yes! It is;  long: very."
                                   << QStringList{"Dune is a novel.", "Is it?", "Yes!",
                                                  "It is;",           "long:",  "very."};
        QTest::newRow("paragraphs") << "One line\n\nAnother line\nlast"
                                    << QStringList{"One line", "Another line", "last"};
        QTest::newRow("marks inside words stay")
            << "Version 3.5 of e.g.this one." << QStringList{"Version 3.5 of e.g.this one."};
        QTest::newRow("only whitespace") << " \n\n \t " << QStringList{};
        const QString x = QString(900, u'x');
        QTest::newRow("one long word cut at the limit")
            << x << QStringList{QString(400, u'x'), QString(400, u'x'), QString(100, u'x')};
    }

    void pieces()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        // The same pieces whatever the bits the text arrives in.
        for (qsizetype bit : {text.size() + 1, qsizetype(1), qsizetype(3), qsizetype(64)})
            QCOMPARE(cut(text, bit), expected);
    }

    void surrogatePairsStayWhole()
    {
        // 399 letters, then an emoji across the limit.
        const QString text = QString(399, u'a') + QStringLiteral("😀") + QString(10, u'b');
        const QStringList got = cut(text, 5);
        QCOMPARE(got.size(), 2);
        QCOMPARE(got.at(0), QString(399, u'a'));
        QCOMPARE(got.at(1), QStringLiteral("😀") + QString(10, u'b'));
    }

    void longRunsAreCutAtASpace()
    {
        // One word again and again, no sentence end: pieces end at a space,
        // none is over the limit, and nothing is lost.
        const QString text = QStringLiteral("spice ").repeated(1000);
        const QStringList got = cut(text, 7);
        QVERIFY(got.size() >= 15);
        QCOMPARE(got.join(u' '), text.trimmed());
        for (const QString &piece : got) {
            QVERIFY2(piece.size() <= SpeechPieces::MaxLength, qPrintable(piece));
            QVERIFY2(piece.endsWith(QStringLiteral("spice")), qPrintable(piece));
        }
    }
};

QTEST_APPLESS_MAIN(TestSpeechPieces)
#include "tst_speechpieces.moc"
