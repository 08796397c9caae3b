/*
 * Checks how exported reading lists become import candidates, in two layers: CsvReader::parse
 * turns bytes into records with line numbers, and CsvImportReader recognises the header and turns
 * records into titles, authors, ISBNs and years. Both layers answer with a variant that holds
 * either the value or an error text, so a test first asks which one it got. The shown helpers
 * flatten results into one line of text, which the table-driven tests compare with an expected
 * string.
 */
#include "transfer/csvimport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The error text a result carries, empty when it carries a value.
template <typename Variant> QString errorOf(const Variant &result)
{
    // get_if gives null when the variant holds its other type, so this can be called on a success
    // as well, as the QVERIFY2 messages below do.
    const QString *error = std::get_if<QString>(&result);
    return error ? *error : QString();
}

// Records as one text: "line:field|field" joined by " / ", a broken record
// marked with "!"; line breaks inside fields show as "\n".
QString shown(const QList<CsvRecord> &records)
{
    QStringList out;
    for (const CsvRecord &r : records) {
        QStringList fields = r.fields;
        for (QString &f : fields)
            f.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        out.append(QString::number(r.line) + (r.broken ? QStringLiteral("!:") : QStringLiteral(":")) +
                   fields.join(QLatin1Char('|')));
    }
    return out.join(QStringLiteral(" / "));
}

QString shown(const ImportCandidates &candidates)
{
    QStringList out;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const ImportCandidate c = candidates.at(i);
        // The three texts go in with one arg call, so a percent sign in a title is not taken as
        // the place for the author or the ISBN.
        out.append(QStringLiteral("%1|%2|%3|%4|%5").arg(c.line).arg(c.title, c.author, c.isbn13).arg(c.year));
    }
    return out.join(QStringLiteral(" / "));
}

// Names 24 columns, the number goodreadsRow fills; a column added here needs a value there too.
const QByteArray GoodreadsHeader =
    "Book Id,Title,Author,Author l-f,Additional Authors,ISBN,ISBN13,My Rating,Average "
    "Rating,Publisher,Binding,"
    "Number of Pages,Year Published,Original Publication Year,Date Read,Date Added,Bookshelves,"
    "Bookshelves with positions,Exclusive Shelf,My Review,Spoiler,Private Notes,Read Count,Owned Copies\r\n";

// A Goodreads row the way the site writes it: ISBNs wrapped as ="…".
QByteArray goodreadsRow(const QByteArray &id, const QByteArray &title, const QByteArray &author,
                        const QByteArray &isbn, const QByteArray &isbn13, const QByteArray &published,
                        const QByteArray &original, const QByteArray &review = "")
{
    // Title and review go in as given, so a caller quotes them when they hold commas or line
    // breaks. The author is quoted here for the fourth column and so must come without quotes. An
    // ISBN of 0140268863 is written as "=""0140268863""", which a CSV reader undoes to
    // ="0140268863".
    return id + "," + title + "," + author + ",\"" + author + "\",,\"=\"\"" + isbn + "\"\"\",\"=\"\"" +
           isbn13 + "\"\"\",0,4.05,Penguin,Paperback,320," + published + "," + original +
           ",,2021/03/04,,,read," + review + ",,,1,0\r\n";
}

// Has no column for a publication year, so candidates from such a file are expected with year 0.
const QByteArray StoryGraphHeader =
    "Title,Authors,Contributors,ISBN/UID,Format,Read Status,Date Added,Last Date Read,Dates Read,Read Count,"
    "Moods,Pace,Character- or Plot-Driven?,Strong Character Development?,Loveable Characters?,"
    "Diverse Characters?,Flawed Characters?,Star Rating,Review,Content Warnings,Content Warning Description,"
    "Tags,Owned?\n";

} // namespace

class TestCsvImport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsRecords_data();
    void readsRecords();
    void refusesWhatIsNotCsvText_data();
    void refusesWhatIsNotCsvText();
    void refusesFilesOverTheLimitUnread();
    void readsExports_data();
    void readsExports();
    void refusesUnknownHeaders_data();
    void refusesUnknownHeaders();
    void isbn13_data();
    void isbn13();
};

void TestCsvImport::readsRecords_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected");

    QTest::newRow("LF") << QByteArray("a,b\nc,d\n") << "1:a|b / 2:c|d";
    QTest::newRow("CRLF, no final line end") << QByteArray("a,b\r\nc,d") << "1:a|b / 2:c|d";
    QTest::newRow("lone CR") << QByteArray("a,b\rc,d\r") << "1:a|b / 2:c|d";
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBFTitle,x\n1,2\n") << "1:Title|x / 2:1|2";
    // The literal is split in two because b is a hex digit and would otherwise become part of the
    // \xBF escape. Away from the start of the data the mark is text and stays in the field.
    QTest::newRow("byte order mark inside the text") << QByteArray("a,\xEF\xBB\xBF"
                                                                   "b\n")
                                                     << QStringLiteral("1:a|\uFEFFb");
    QTest::newRow("quoted comma and doubled quote")
        << QByteArray("\"Hello, World\",\"He said \"\"hi\"\"\"\n") << "1:Hello, World|He said \"hi\"";
    QTest::newRow("line breaks inside quotes move the line count")
        << QByteArray("h1,h2\n\"one\ntwo\",x\r\n\"three\r\nfour\",y\nlast,z\n")
        << "1:h1|h2 / 2:one\\ntwo|x / 4:three\\nfour|y / 6:last|z";
    QTest::newRow("empty fields and trailing comma") << QByteArray(",a,,\n\"\",b\n") << "1:|a|| / 2:|b";
    QTest::newRow("blank lines are skipped") << QByteArray("a\n\n\r\nb\n") << "1:a / 4:b";
    QTest::newRow("UTF-8 text") << QByteArray("L’Étranger,Камю,三体\n") << "1:L’Étranger|Камю|三体";
    // A quote that never closes ends with its line: the lines after it are
    // records of their own.
    QTest::newRow("quote that never closes") << QByteArray("a,b\n\"open,c\nd,e\n") << "1:a|b / 2!: / 3:d|e";
    QTest::newRow("quote that never closes, no final line end")
        << QByteArray("a,b\r\nc,\"open\r\nd,e") << "1:a|b / 2!: / 3:d|e";
    // The 5000 commas would make 5001 empty fields; the record is marked broken and drops them,
    // and reading goes on at the next line.
    QTest::newRow("more fields than any export") << QByteArray("a,b\n") + QByteArray(5000, ',') + "\nc,d\n"
                                                 << "1:a|b / 2!: / 3:c|d";
    QTest::newRow("text after a closing quote stays in the field") << QByteArray("\"a\"b,c\n") << "1:ab|c";
}

void TestCsvImport::readsRecords()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);
    // The file is read in pieces: wherever they end (inside a quote, between
    // CR and LF, inside a character), the records are the same.
    for (const qint64 piece : {qint64(64 * 1024), qint64(1), qint64(2), qint64(5)}) {
        // With pieces of one byte the byte order mark, each CRLF pair and each accented character
        // is split; 64 KiB takes each sample whole.
        const auto records = CsvReader::parse(data, piece);
        QVERIFY2(std::holds_alternative<QList<CsvRecord>>(records), qPrintable(errorOf(records)));
        QCOMPARE(shown(std::get<QList<CsvRecord>>(records)), expected);
    }
}

void TestCsvImport::refusesWhatIsNotCsvText_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("message");

    // The length is given because the literal contains zero bytes; without it the array would end
    // at the first one.
    QTest::newRow("binary (zip)") << QByteArray("PK\x03\x04\x14\0\0\0\x08\0", 10) << "not a CSV text file";
    QTest::newRow("Latin-1 text") << QByteArray("Title,Author\nL\xE9on,Zola\n") << "not UTF-8";
}

void TestCsvImport::refusesWhatIsNotCsvText()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, message);
    const auto records = CsvReader::parse(data);
    QVERIFY(std::holds_alternative<QString>(records));
    QVERIFY2(std::get<QString>(records).contains(message), qPrintable(errorOf(records)));
    const auto import = CsvImportReader::fromData(data);
    QVERIFY(std::holds_alternative<QString>(import));
}

void TestCsvImport::refusesFilesOverTheLimitUnread()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray data = GoodreadsHeader;
    // Stops with the first row past 3 MiB, so the file lies between the 2 MiB limit that refuses
    // it and the 4 MiB limit that accepts it.
    while (data.size() <= qsizetype(3) * 1024 * 1024)
        data += goodreadsRow("1", "Title", "Author", "", "", "2000", "2000");
    file.write(data);
    file.close();

    const auto refused = CsvImportReader::fromFile(path, qint64(2) * 1024 * 1024);
    QVERIFY(std::holds_alternative<QString>(refused));
    QVERIFY2(std::get<QString>(refused).contains(QStringLiteral("too large")), qPrintable(errorOf(refused)));
    QCOMPARE(QFileInfo(path).size(), data.size());

    const auto read = CsvImportReader::fromFile(path, qint64(4) * 1024 * 1024);
    QVERIFY(std::holds_alternative<CsvImport>(read));
    // The rows are identical, so this also shows that the reader keeps duplicates.
    QVERIFY(std::get<CsvImport>(read).candidates.size() > 1000);

    const auto missing = CsvImportReader::fromFile(dir.filePath(QStringLiteral("none.csv")));
    QVERIFY(std::holds_alternative<QString>(missing));
}

void TestCsvImport::readsExports_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("candidates");
    QTest::addColumn<QList<int>>("unreadable");

    QTest::newRow("Goodreads")
        << "\xEF\xBB\xBF" + GoodreadsHeader +
               goodreadsRow("1", "\"The Odyssey\"", "Homer", "0140268863", "9780140268867", "1997", "-800",
                            "\"Loved it,\r\nreally\"") +
               goodreadsRow("2", "\"Dune (Dune, #1)\"", "Frank Herbert", "", "", "2005", "1965") +
               goodreadsRow("3", "Emma", "Jane Austen", "0141439580", "", "", "")
        << int(ImportFormat::Goodreads)
        << "2|The Odyssey|Homer|9780140268867|1997 / 4|Dune (Dune, #1)|Frank Herbert||1965 / "
           "5|Emma|Jane Austen|9780141439587|0"
        << QList<int>();
    // The comma inside the quoted authors does not split them, and a UID that is not an ISBN
    // leaves the ISBN empty.
    QTest::newRow("StoryGraph")
        << StoryGraphHeader +
               "Good Omens,\"Terry Pratchett, Neil Gaiman\",,9780060853983,paperback,read,2022/01/02,,,1,"
               ",,,,,,,,,,,,No\n" +
               "Zine,Someone,,sg-uid-123abc,digital,to-read,2022/01/02,,,0,,,,,,,,,,,,,No\n"
        << int(ImportFormat::StoryGraph)
        << "2|Good Omens|Terry Pratchett, Neil Gaiman|9780060853983|0 / 3|Zine|Someone||0" << QList<int>();
    // A row with four fields under 24 columns, one without a title and one whose quote never
    // closes are listed by line and skipped. A line break inside a title becomes a space, and an
    // empty original year falls back to the year published, 2001.
    QTest::newRow("broken rows are reported by line")
        << GoodreadsHeader + goodreadsRow("1", "Fine", "A Writer", "", "", "2001", "") +
               "2,Too,few,fields\n"                                                        // line 3
               + goodreadsRow("3", "\"\"", "Nobody", "", "", "", "")                       // line 4: no title
               + goodreadsRow("4", "\"Spans\ntwo lines\"", "B Writer", "", "", "", "2010") // lines 5-6
               + "5,\"never closed,Author\n"                                               // line 7 only
               + goodreadsRow("6", "Not swallowed", "C Writer", "", "", "", "")
        << int(ImportFormat::Goodreads)
        << "2|Fine|A Writer||2001 / 5|Spans two lines|B Writer||2010 / 8|Not swallowed|C Writer||0"
        << QList<int>{3, 4, 7};
    // One stray opening quote in row 3 of 20: the 17 rows after it are read.
    QByteArray stray = "Title,Author,ISBN13,My Rating,Date Read\n";
    for (int row = 1; row <= 20; ++row) {
        const QByteArray n = QByteArray::number(row);
        stray += (row == 3 ? "\"Book " + n : "\"Book " + n + ", a novel\"") + ",Writer " + n +
                 ",,4,2020/01/0" + QByteArray::number(row % 9 + 1) + "\n";
    }
    QString strayRows;
    for (int row = 1; row <= 20; ++row) {
        if (row != 3)
            strayRows += QStringLiteral("%1%2|Book %3, a novel|Writer %3||0")
                             .arg(strayRows.isEmpty() ? QString() : QStringLiteral(" / "))
                             .arg(row + 1)
                             .arg(row);
    }
    QTest::newRow("stray quote") << stray << int(ImportFormat::Goodreads) << strayRows << QList<int>{4};
    // The columns an export needs, not one identifier column.
    QTest::newRow("Goodreads without Book Id")
        << QByteArray("Title,Author,ISBN,ISBN13,My Rating,Date Read,Date Added,Bookshelves,Exclusive Shelf\n"
                      "Candide,Voltaire,,=\"9780140455106\",5,2021/01/02,2021/01/01,,read\n")
        << int(ImportFormat::Goodreads) << "2|Candide|Voltaire|9780140455106|0" << QList<int>();
    // Authors in the plural marks a StoryGraph file; Title and Author alone, as in the sample
    // below, are read as Goodreads.
    QTest::newRow("StoryGraph without ISBN/UID")
        << QByteArray("Title,Authors\nDune,Herbert\n") << int(ImportFormat::StoryGraph) << "2|Dune|Herbert||0"
        << QList<int>();
    QTest::newRow("a field longer than any export's")
        << QByteArray("Title,Author\n\"") + QByteArray(CsvReader::MaxRecordChars + 10, 'x') +
               "\",Long\nShort,Writer\n"
        << int(ImportFormat::Goodreads) << "3|Short|Writer||0" << QList<int>{2};
}

void TestCsvImport::readsExports()
{
    QFETCH(QByteArray, data);
    QFETCH(int, format);
    QFETCH(QString, candidates);
    QFETCH(QList<int>, unreadable);
    const auto read = CsvImportReader::fromData(data);
    QVERIFY2(std::holds_alternative<CsvImport>(read), qPrintable(errorOf(read)));
    const CsvImport &import = std::get<CsvImport>(read);
    QCOMPARE(int(import.format), format);
    QCOMPARE(shown(import.candidates), candidates);
    QCOMPARE(import.unreadableLines, unreadable);
}

void TestCsvImport::refusesUnknownHeaders_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("other columns") << QByteArray("Name,Writer,Code\nDune,Herbert,1\n");
    QTest::newRow("a title but no author") << QByteArray("Title,Pages\nDune,412\n");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("only a byte order mark") << QByteArray("\xEF\xBB\xBF");
}

void TestCsvImport::refusesUnknownHeaders()
{
    QFETCH(QByteArray, data);
    const auto read = CsvImportReader::fromData(data);
    QVERIFY(std::holds_alternative<QString>(read));
    QVERIFY(!std::get<QString>(read).isEmpty());
}

void TestCsvImport::isbn13_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Goodreads wrapping") << "=\"9780143105428\""
                                        << "9780143105428";
    QTest::newRow("dashes") << "978-0-14-310542-8"
                            << "9780143105428";
    // The old check digit 6 is dropped and 978 put in front; the weighted sum of 978014310542 is
    // 82, which gives the new check digit 8.
    QTest::newRow("ISBN-10 converted") << "0143105426"
                                       << "9780143105428";
    QTest::newRow("ISBN-10 ending in X") << "=\"080442957X\""
                                         << "9780804429573";
    // A cell without a usable ISBN gives an empty text, not an error, as the rows from here on
    // show.
    QTest::newRow("empty wrapping") << "=\"\""
                                    << "";
    QTest::newRow("StoryGraph UID") << "sg-12ab"
                                    << "";
    QTest::newRow("too short") << "12345"
                               << "";
}

void TestCsvImport::isbn13()
{
    QFETCH(QString, cell);
    QFETCH(QString, expected);
    QCOMPARE(CsvImportReader::isbn13(cell), expected);
}

QTEST_GUILESS_MAIN(TestCsvImport)
#include "tst_csvimport.moc"
