/*
 * Checks how Preferences reads, converts and writes its ini file. Most tests put something at the
 * path first, build a Preferences on it and compare what the getters return. Where writing
 * matters, sync comes before a second Preferences is opened on the same path. The cases cover
 * unusable values, labels stored by earlier versions, change signals and paths that hold something
 * other than a regular file.
 */
#include "app/preferences.h"
#include "fakes/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <sys/stat.h>

class TestPreferences : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void preferencesOfWrongTypeReadAsDefaults();
    void preferencesNotifyOnChange();
    void sortChoiceOfEarlierVersionsReadsAsKey_data();
    void sortChoiceOfEarlierVersionsReadsAsKey();
    void onlyARegularFileIsReadAsPreferences_data();
    void onlyARegularFileIsReadAsPreferences();
};

void TestPreferences::preferencesOfWrongTypeReadAsDefaults()
{
    TestEnvironment env;
    const QString path = env.dataDir() + "/preferences.ini";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Only the last line holds a value its getter can use. The comma in "Name, Title" makes the
    // ini reader see a list, and "1" is not taken as a yes for the caption setting.
    file.write("[General]\nhapticFeedback=maybe\nappOpenCount=three\nbookSortingOption=Name, Title\n"
               "bookInfoCaptionDisplayed=1\nonboardingPresented=true\n");
    // Closing writes out the buffered text, so it has to happen before Preferences reads the path.
    file.close();
    Preferences preferences(path);
    Preferences *prefs = &preferences;

    // The default here is true, so this tells a real fallback from a failed conversion that merely
    // yields false.
    QCOMPARE(prefs->hapticFeedback(), true);
    QCOMPARE(prefs->appOpenCount(), 0);
    QCOMPARE(prefs->bookSortingOption(), QStringLiteral("dateAdded")); // a list is not a text
    QCOMPARE(prefs->bookInfoCaptionDisplayed(), false);
    QCOMPARE(prefs->onboardingPresented(), true);

    // Registering defaults never overwrites a value the user has.
    prefs->registerDefaults({{"onboardingPresented", false}, {"appOpenCount", 7}});
    // The stored true is usable, so it wins over the registered false.
    QCOMPARE(prefs->onboardingPresented(), true);
    QCOMPARE(prefs->appOpenCount(), 7); // the stored text is unusable, so the registered default applies
}

void TestPreferences::preferencesNotifyOnChange()
{
    TestEnvironment env;
    Preferences *prefs = &env.preferences();
    QSignalSpy captions(prefs, &Preferences::bookInfoCaptionDisplayedChanged);
    // valueChanged is the general signal: its first argument names the preference, while the other
    // spy watches one preference alone.
    QSignalSpy any(prefs, &Preferences::valueChanged);
    prefs->setBookInfoCaptionDisplayed(true);
    prefs->setBookInfoCaptionDisplayed(true); // unchanged: no second signal
    QCOMPARE(captions.size(), 1);
    QCOMPARE(any.size(), 1);
    QCOMPARE(any.first().first().toString(), QStringLiteral("bookInfoCaptionDisplayed"));
    // Reads through the meta-object, the way QML reaches the property.
    QCOMPARE(prefs->property("bookInfoCaptionDisplayed").toBool(), true);
}

void TestPreferences::sortChoiceOfEarlierVersionsReadsAsKey_data()
{
    QTest::addColumn<QByteArray>("stored"); // the preferences file's sort lines
    QTest::addColumn<QString>("sortKey");
    QTest::addColumn<QString>("order");
    // Earlier versions stored the English labels.
    QTest::newRow("date added, ascending")
        << QByteArray("bookSortingOption=Date Added\nbookOrderOption=Ascending\n") << "dateAdded"
        << "ascending";
    QTest::newRow("name, descending")
        << QByteArray("bookSortingOption=Name\nbookOrderOption=Descending\n") << "name"
        << "descending";
    // No order line is stored here, so the order falls back to ascending while the label still
    // becomes a key.
    QTest::newRow("release date") << QByteArray("bookSortingOption=Release Date\n") << "releaseDate"
                                  << "ascending";
    QTest::newRow("keys as stored now")
        << QByteArray("bookSortingOption=name\nbookOrderOption=descending\n") << "name"
        << "descending";
    QTest::newRow("nothing stored") << QByteArray() << "dateAdded"
                                    << "ascending";
    // Not a choice the app offers: the library sorts it as unknown.
    QTest::newRow("unknown text") << QByteArray("bookSortingOption=Author\nbookOrderOption=Sideways\n")
                                  << "Author"
                                  << "Sideways";
}

void TestPreferences::sortChoiceOfEarlierVersionsReadsAsKey()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, sortKey);
    QFETCH(QString, order);
    TestEnvironment env;
    const QString path = env.dataDir() + "/preferences.ini";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The extra preference keeps the group from being empty in the row that stores no sort choice.
    file.write("[General]\nonboardingPresented=true\n" + stored);
    file.close();

    Preferences prefs(path);
    QCOMPARE(prefs.bookSortingOption(), sortKey);
    QCOMPARE(prefs.bookOrderOption(), order);
    // Reading leaves the file as it was; a new choice is stored as its key.
    QCOMPARE(prefs.contains("bookSortingOption"), stored.contains("bookSortingOption"));
    // No old label is involved any more: the setter takes the key itself.
    prefs.setBookOrderOption(QStringLiteral("descending"));
    prefs.sync();
    // stringValue is asked for the stored text, since bookOrderOption would also turn an old label
    // such as "Descending" into its key and hide what was written.
    QCOMPARE(Preferences(path).stringValue("bookOrderOption"), QStringLiteral("descending"));
}

void TestPreferences::onlyARegularFileIsReadAsPreferences_data()
{
    QTest::addColumn<QString>("kind");
    // A FIFO blocks the open until a writer comes; /dev/zero never ends.
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("folder") << "folder";
    QTest::newRow("link to a device") << "device";
}

void TestPreferences::onlyARegularFileIsReadAsPreferences()
{
    QFETCH(QString, kind);
    TestEnvironment env;
    const QString path = env.dataDir() + "/preferences.ini";
    // mkfifo takes a path in the file system's own encoding. The byte array is a named variable so
    // that constData stays valid during the call.
    const QByteArray encoded = QFile::encodeName(path);
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(encoded.constData(), 0600), 0);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    else
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));

    // Neither building the object nor the first read may wait for a writer on the FIFO or for an
    // end of /dev/zero.
    Preferences prefs(path);
    QCOMPARE(prefs.hapticFeedback(), true); // the default, read at once
    prefs.setBookOrderOption(QStringLiteral("descending"));
    // The choice has to reach the disk here, which means moving the obstacle out of the way first.
    prefs.sync();
    QVERIFY(env.log.anyStartsWith(QStringLiteral("Set aside ") + path));

    // The new preferences are a file of their own; what was there is kept.
    const QFileInfo file(path);
    // isFile follows links, so a link to a regular file would pass it. The second condition rules
    // that out.
    QVERIFY(file.isFile() && !file.isSymLink());
    QCOMPARE(Preferences(path).bookOrderOption(), QStringLiteral("descending"));
    const QFileInfo aside(path + QStringLiteral(".not-a-file"));
    // exists follows links too, so isSymLink covers a link whose target is absent.
    QVERIFY(aside.exists() || aside.isSymLink());
    // What was set aside must still be the FIFO, folder or link, not a regular file made from it.
    QVERIFY(!aside.isFile() || aside.isSymLink());
}

QTEST_MAIN(TestPreferences)
#include "tst_preferences.moc"
