/*
 * Exercises where the app keeps its files and how one old folder is split into separate data,
 * config and cover folders. A temporary home is filled with known bytes, settle() runs on it, and
 * the test compares the returned places, the files on disk and, in some cases, the log. Limiting
 * the number of renames stands in for a crash; a later settle() then has to finish the move or
 * take it back.
 */
#include "app/appfolders.h"
#include "fakes/logcapture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using AppFolders::Places;
using Files = QMap<QString, QByteArray>; // relative path -> bytes

namespace {

// Random content makes a truncated or swapped file show up when the bytes are compared. The buffer
// may start uninitialized because the loop sets each byte.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Makes missing parent folders first and replaces a file that is already there, so tests can place
// an obstacle anywhere in the temporary home.
void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Every file under the folder with its bytes.
Files filesUnder(const QString &folder)
{
    Files files;
    // Hidden files are included so that leftovers with a leading dot are noticed. Folders are not
    // reported, so an empty one left behind needs a check of its own.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // A file that cannot be opened is left out and so counts as missing in the comparison.
        if (file.open(QIODevice::ReadOnly))
            files.insert(QDir(folder).relativeFilePath(path), file.readAll());
    }
    return files;
}

// A home as earlier versions left it: everything in .local/share/Tomely/Tomely.
struct OldHome
{
    QTemporaryDir home;
    QString old() const { return home.path() + "/.local/share/Tomely/Tomely"; }
    // The old folder lies inside the new data folder, so both share the path up to the first
    // "Tomely", and the store files move up by one level only.
    Places target() const
    {
        return {home.path() + "/.local/share/Tomely", home.path() + "/.config/Tomely",
                home.path() + "/.cache/Tomely/covers"};
    }
    // The record of what was written, keyed by path within each group. The checks below compare
    // against it, so a test that adds a file to the old folder has to enter it here as well.
    Files store, preferences, covers;

    void fill()
    {
        // Only the names imitate a database with its side files; the content is not valid SQLite
        // and is never opened as such here.
        store = {{"Tomely.sqlite", randomBytes(300'000)},
                 {"Tomely.sqlite-wal", randomBytes(120'000)},
                 {"Tomely.sqlite-shm", randomBytes(32'768)},
                 {"Tomely (set aside 2026-01-02).sqlite", randomBytes(5000)}};
        preferences = {{"preferences.ini", "[General]\nappOpenCount=7\nhapticFeedback=false\n"}};
        // One cover has zero bytes, to show that an empty file survives the move too.
        covers = {{"a1b2.img", randomBytes(40'000)}, {"c3d4.img", randomBytes(0)}};
        for (const Files *files : {&store, &preferences})
            for (auto it = files->begin(); it != files->end(); ++it)
                write(old() + "/" + it.key(), it.value());
        for (auto it = covers.begin(); it != covers.end(); ++it)
            write(old() + "/covers/" + it.key(), it.value());
    }

    // Everything at the target places, byte for byte, and nothing left behind.
    void verifyMoved() const
    {
        const Places t = target();
        // The listing descends into subfolders, so a file left in the old folder would appear here
        // as "Tomely/..." and break the comparison.
        Files data = filesUnder(t.data);
        QCOMPARE(data, store);
        QCOMPARE(filesUnder(t.config), preferences);
        QCOMPARE(filesUnder(t.covers), covers);
        // Needed on top of the listing, which would not show an old folder that is still there but
        // empty.
        QVERIFY(!QFileInfo::exists(old()));
        QVERIFY(!QFileInfo::exists(t.data + "/" + AppFolders::JournalName));
    }

    // Everything still in the old folder, byte for byte.
    void verifyUnmoved() const
    {
        // Rebuilds the old layout as one map: store and preferences side by side, covers under
        // their "covers/" prefix.
        Files expected = store;
        expected.insert(preferences);
        for (auto it = covers.begin(); it != covers.end(); ++it)
            expected.insert("covers/" + it.key(), it.value());
        QCOMPARE(filesUnder(old()), expected);
        // Expects the target to hold neither a store nor preferences, so a test that puts such a
        // file there has to remove it before calling this.
        QVERIFY(!QFileInfo::exists(target().data + "/Tomely.sqlite"));
        QVERIFY(!QFileInfo::exists(target().config + "/preferences.ini"));
        QVERIFY(!QFileInfo::exists(target().data + "/" + AppFolders::JournalName));
    }
};

} // namespace

class TestAppFolders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void standardPlacesFollowXdg()
    {
        // Environment variables belong to the whole process, so the real HOME is kept and put back
        // at the end for the tests that follow.
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", "/home/reader");
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            qunsetenv(name);
        QCOMPARE(AppFolders::standardPlaces(),
                 (Places{"/home/reader/.local/share/Tomely", "/home/reader/.config/Tomely",
                         "/home/reader/.cache/Tomely/covers"}));
        QCOMPARE(AppFolders::oldFolder(), QStringLiteral("/home/reader/.local/share/Tomely/Tomely"));

        qputenv("XDG_DATA_HOME", "/d");
        // The trailing slash must not lead to a doubled one: "/c/" gives "/c/Tomely".
        qputenv("XDG_CONFIG_HOME", "/c/");
        // The XDG rules accept absolute paths only, so this value counts as unset and the cache
        // stays below HOME.
        qputenv("XDG_CACHE_HOME", "relative/is/ignored");
        QCOMPARE(AppFolders::standardPlaces(),
                 (Places{"/d/Tomely", "/c/Tomely", "/home/reader/.cache/Tomely/covers"}));
        QCOMPARE(AppFolders::oldFolder(), QStringLiteral("/d/Tomely/Tomely"));
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            qunsetenv(name);
        qputenv("HOME", home);
    }

    void oneFolderForEverythingWithDataDir()
    {
        // One variable puts data and config into the same folder with the covers beneath it, the
        // same shape as the old layout.
        qputenv("TOMELY_DATA_DIR", "/tmp/one-folder");
        QCOMPARE(AppFolders::current(),
                 (Places{"/tmp/one-folder", "/tmp/one-folder", "/tmp/one-folder/covers"}));
        QCOMPARE(AppFolders::storePath(), QStringLiteral("/tmp/one-folder/Tomely.sqlite"));
        QCOMPARE(AppFolders::preferencesPath(), QStringLiteral("/tmp/one-folder/preferences.ini"));
        QCOMPARE(AppFolders::coverFolder(), QStringLiteral("/tmp/one-folder/covers"));
        qunsetenv("TOMELY_DATA_DIR");
    }

    void newInstallHasNothingToMove()
    {
        OldHome h;
        LogCapture log;
        // With no old folder, the new places are returned at once, although none of them exists
        // yet.
        QCOMPARE(AppFolders::settle(h.old(), h.target()), h.target());
        QVERIFY(log.lines.isEmpty());
        // Nothing is made until something is written there.
        QVERIFY(QDir(h.home.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }

    void oldFolderIsMovedIntoPlace()
    {
        OldHome h;
        h.fill();
        // The old folder may also hold something of no known kind; it moves
        // along with the store.
        h.store.insert(".hidden note", "kept");
        write(h.old() + "/.hidden note", "kept");
        LogCapture log;
        QCOMPARE(AppFolders::settle(h.old(), h.target()), h.target());
        h.verifyMoved();
        QVERIFY(log.anyStartsWith("Moved the app's files from " + h.old()));
        // The next start finds nothing more to do.
        QCOMPARE(AppFolders::settle(h.old(), h.target()), h.target());
        h.verifyMoved();
    }

    // A crash after any number of renames: the next start finishes the move.
    void crashHalfwayIsFinishedAtNextStart_data()
    {
        // The covers folder moves as a single rename, which makes six in all. The values 0 to 5
        // therefore stop at each point before the last rename.
        QTest::addColumn<int>("renames");
        // covers, preferences.ini, four store files
        for (int n = 0; n < 6; ++n)
            QTest::addRow("after %d renames", n) << n;
    }

    void crashHalfwayIsFinishedAtNextStart()
    {
        QFETCH(int, renames);
        OldHome h;
        h.fill();
        // The third argument is the number of renames allowed before the move breaks off. Empty
        // places report that it was cut short.
        QCOMPARE(AppFolders::settle(h.old(), h.target(), renames), Places());
        // This holds even after 0 renames, so the journal has to be written before the first file
        // is moved. It is what tells the next start that a move is under way.
        QVERIFY(QFileInfo::exists(h.target().data + "/" + AppFolders::JournalName));
        // The store's main file goes last, after its -wal and -shm files.
        QVERIFY(QFileInfo::exists(h.old() + "/Tomely.sqlite"));

        QCOMPARE(AppFolders::settle(h.old(), h.target()), h.target());
        h.verifyMoved();
    }

    void impossibleMoveKeepsTheOldFolder_data()
    {
        // "obstacle" selects what is put in the way, and "why" is the part of the log line that
        // has to name the reason.
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("why");
        QTest::newRow("a store already in the new place") << "store"
                                                          << "Tomely.sqlite already exists";
        QTest::newRow("preferences already in the new place") << "preferences"
                                                              << "preferences.ini already exists";
        QTest::newRow("a file where the config folder goes") << "config file"
                                                             << "cannot be made";
        QTest::newRow("the cache on another file system") << "other file system"
                                                          << "on another file system";
    }

    void impossibleMoveKeepsTheOldFolder()
    {
        QFETCH(QString, obstacle);
        QFETCH(QString, why);
        OldHome h;
        h.fill();
        Places target = h.target();
        QByteArray inTheWay = "someone else's";
        std::unique_ptr<QTemporaryDir> elsewhere;
        if (obstacle == "store") {
            write(target.data + "/Tomely.sqlite", inTheWay);
        } else if (obstacle == "preferences") {
            write(target.config + "/preferences.ini", inTheWay);
        } else if (obstacle == "config file") {
            // A plain file now has the path of the config folder, so no folder can be made there.
            write(target.config, inTheWay);
        } else {
            // On Linux /dev/shm is usually a file system in memory. The pointer keeps this folder
            // alive until the test ends, and the other rows do not create it.
            elsewhere = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/tomely-cache-XXXXXX"));
            struct stat a, b;
            // A rename cannot cross file systems. Equal device numbers mean that both folders are
            // on the same one, where there would be no obstacle to test, so the row is skipped.
            if (!elsewhere->isValid() || ::stat(qPrintable(h.home.path()), &a) != 0 ||
                ::stat(qPrintable(elsewhere->path()), &b) != 0 || a.st_dev == b.st_dev)
                QSKIP("no second file system at hand");
            target.covers = elsewhere->path() + "/Tomely/covers";
        }

        LogCapture log;
        // The fallback has the shape of the old layout: data and config in the old folder itself,
        // covers in its subfolder.
        const Places old{h.old(), h.old(), h.old() + "/covers"};
        QCOMPARE(AppFolders::settle(h.old(), target), old);
        QCOMPARE(log.lines.size(), 1);
        QVERIFY2(log.lines.first().startsWith("Kept using " + h.old() + " for the app's files: "),
                 qPrintable(log.lines.first()));
        QVERIFY2(log.lines.first().contains(why), qPrintable(log.lines.first()));

        // Nothing moved, nothing overwritten; the next start tries again.
        Files expected = h.store;
        // Spelled out here because verifyUnmoved() expects no store or preferences at the target,
        // while two of the rows put one there themselves.
        expected.insert(h.preferences);
        for (auto it = h.covers.begin(); it != h.covers.end(); ++it)
            expected.insert("covers/" + it.key(), it.value());
        QCOMPARE(filesUnder(h.old()), expected);
        QVERIFY(!QFileInfo::exists(target.data + "/" + AppFolders::JournalName));
        if (obstacle == "store") {
            QCOMPARE(filesUnder(target.data).value("Tomely.sqlite"), inTheWay);
            // Preferences are moved before the store files, so their absence shows that a blocked
            // store does not leave the move half done.
            QVERIFY(!QFileInfo::exists(target.config + "/preferences.ini"));
        }
        if (obstacle == "preferences")
            QCOMPARE(filesUnder(target.config), (Files{{"preferences.ini", inTheWay}}));
    }

    // Something in the way of a move that a crash interrupted: everything goes
    // back to the old folder, which stays in use.
    void unfinishableMoveGoesBack()
    {
        OldHome h;
        h.fill();
        // Three renames cover the covers folder, preferences.ini and one store file, so the second
        // start finds files in both places.
        QCOMPARE(AppFolders::settle(h.old(), h.target(), 3), Places());
        // Takes the name that the last rename needs, so the move can no longer be completed.
        write(h.target().data + "/Tomely.sqlite", "made meanwhile");

        LogCapture log;
        QCOMPARE(AppFolders::settle(h.old(), h.target()), (Places{h.old(), h.old(), h.old() + "/covers"}));
        QVERIFY(log.anyStartsWith("Kept using " + h.old()));
        // The obstacle is not one of the moved files, so the test clears it away itself;
        // verifyUnmoved() would otherwise take it for a moved store.
        QFile::remove(h.target().data + "/Tomely.sqlite");
        h.verifyUnmoved();
    }
};

QTEST_GUILESS_MAIN(TestAppFolders)
#include "tst_appfolders.moc"
