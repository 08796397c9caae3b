/*
 * Exercises the shared symbol table and the image provider on top of it. The tests render each
 * symbol in the table, resolve names to their fill variants, request images by id string, parse a
 * small table text with bad lines in it, and compare the names used in the app's QML with the
 * table. Apart from the parsing test, which builds its own table, they read the one shared table
 * or go through a provider, and none depends on another having run first.
 */
#include "app/symbols.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

class TestSymbols : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everySymbolDrawsInItsColour()
    {
        const SymbolTable &table = SymbolTable::shared();
        // An empty table would let the loop below pass without checking a single symbol.
        QVERIFY(table.names().size() > 50);
        const QColor tint(200, 30, 60);
        for (const QString &name : table.names()) {
            const QImage image =
                table.render(name, QSize(40, 40), tint).convertToFormat(QImage::Format_ARGB32);
            QVERIFY2(!image.isNull(), qPrintable(name));
            int covered = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    // Only fully opaque pixels are compared, since antialiased edge pixels may
                    // carry rounded colour values. Counting them also catches a symbol that
                    // renders as an empty but valid image.
                    if (c.alpha() == 255) {
                        ++covered;
                        QCOMPARE(c.rgb(), tint.rgb());
                    }
                }
            }
            QVERIFY2(covered > 10, qPrintable(name + QStringLiteral(" draws nothing")));
        }
    }

    void fillVariants_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("fill");
        QTest::addColumn<QString>("drawn");
        QTest::newRow("has a fill variant")
            << "magnifyingglass.circle" << true << "magnifyingglass.circle.fill";
        QTest::newRow("outline asked") << "magnifyingglass.circle" << false << "magnifyingglass.circle";
        QTest::newRow("no fill variant") << "atom" << true << "atom";
        QTest::newRow("already a fill name")
            << "books.vertical.circle.fill" << true << "books.vertical.circle.fill";
    }
    void fillVariants()
    {
        QFETCH(QString, name);
        QFETCH(bool, fill);
        QFETCH(QString, drawn);
        QCOMPARE(SymbolTable::shared().resolve(name, fill), drawn);
    }

    void unknownSymbolsDrawNothing()
    {
        QVERIFY(
            SymbolTable::shared().render(QStringLiteral("no.such.symbol"), QSize(20, 20), Qt::red).isNull());
        // The table answers an unknown name with a null image, while the provider answers with a
        // transparent one of the requested size.
        SymbolImageProvider provider;
        QSize size;
        const QImage image =
            provider.requestImage(QStringLiteral("no.such.symbol?color=ffff0000"), &size, QSize(20, 20));
        QCOMPARE(size, QSize(20, 20));
        QCOMPARE(image.pixelColor(10, 10).alpha(), 0);
    }

    void providerReadsColourAndSize()
    {
        SymbolImageProvider provider;
        QSize size;
        // The colour is written as alpha, red, green, blue: 80 00 00 ff is alpha 128 with full
        // blue. The alpha check allows one step of rounding.
        const QImage image =
            provider.requestImage(QStringLiteral("stop.fill?color=800000ff"), &size, QSize(30, 30));
        QCOMPARE(size, QSize(30, 30));
        // The middle of a filled square: blue at half alpha.
        const QColor c = image.convertToFormat(QImage::Format_ARGB32).pixelColor(15, 15);
        QCOMPARE(c.blue(), 255);
        QVERIFY(qAbs(c.alpha() - 128) <= 1);
    }

    void tableLinesAreChecked()
    {
        QStringList errors;
        // Of the four lines, the comment is skipped, "xmark" is accepted, and the other two add
        // one error each without stopping the parse.
        const SymbolTable table =
            SymbolTable::parse(QStringLiteral("# comment\nxmark outline x\nbroken line\nstar sparkly star\n"),
                               QStringLiteral(":/x"), &errors);
        QVERIFY(table.contains(QStringLiteral("xmark")));
        QCOMPARE(errors.size(), 2);
    }

    void everySymbolTheScreensNameIsInTheTable()
    {
        // Symbol names written in the QML of every screen.
        static const QRegularExpression use(
            QStringLiteral(R"re((?:symbol|image|placeholderSymbol)\s*:\s*"([a-z0-9.]+)")re"));
        QStringList missing;
        int seen = 0;
        QDirIterator it(QStringLiteral(":/qt/qml/Tomely"), {QStringLiteral("*.qml")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            // Only names written as literals are found: symbol: "stop.fill" yields stop.fill,
            // while a name computed by an expression is not seen.
            for (auto m = use.globalMatch(text); m.hasNext();) {
                const QString name = m.next().captured(1);
                ++seen;
                if (!SymbolTable::shared().contains(name))
                    missing.append(it.fileName() + QStringLiteral(": ") + name);
            }
        }
        // Guards against a wrong resource path or a pattern that no longer matches, either of
        // which would leave the missing list empty.
        QVERIFY(seen > 10);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
    }
};

QTEST_MAIN(TestSymbols)
#include "tst_symbols.moc"
