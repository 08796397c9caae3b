/*
 * Tests how covers are fetched, decoded, cached and shown, from the QML item down to the files on
 * disk. One local HTTP server lives for the whole run and picks its answer by the end of the
 * requested path, while init() gives each test a new environment and an empty request list. Tests
 * of the item write a small QML file, load it in a view with the services and image providers
 * attached, and poll the status of the objects inside. Others pass generated image bytes straight
 * to the loader. Views are local to a test, so they are gone before cleanup() drops the
 * environment they use.
 */
#include "app/coverdiskcache.h"
#include "app/coverloader.h"
#include "app/services.h"
#include "fakes/fakehttpserver.h"
#include "fakes/testenvironment.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The buffer writes into `data`, which holds the encoded picture once save() returns. The single
// flat colour keeps the file small and makes any decoded pixel easy to predict.
QByteArray pngOf(const QSize &size, const QColor &color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// An animated GIF of one frame per colour, `size` big, 40 ms a frame, looping
// for ever. Pixels are written as literal codes with a clear code after every
// second one, so the code width stays at three bits.
QByteArray gifOf(const QSize &size, const QList<QColor> &frames)
{
    QByteArray gif("GIF89a");
    // GIF stores 16-bit numbers low byte first: a height of 256 becomes the bytes 00 01.
    auto le16 = [&gif](int v) {
        gif.append(char(v & 0xff));
        gif.append(char((v >> 8) & 0xff));
    };
    le16(size.width());
    le16(size.height());
    gif.append(char(0xF1)); // global colour table of 4 entries
    gif.append(char(0));
    gif.append(char(0));
    // The table always has the four entries announced above, with black for missing ones. Each
    // frame uses its own index as its colour, so at most four frames can be asked for.
    for (int i = 0; i < 4; ++i) {
        const QColor c = frames.value(i, Qt::black);
        gif.append(char(c.red()));
        gif.append(char(c.green()));
        gif.append(char(c.blue()));
    }
    // The length is given because the data contains zero bytes; without it, append() would stop at
    // the first one. The 19 bytes are 3 + 11 for the name + 5.
    gif.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int frame = 0; frame < frames.size(); ++frame) {
        gif.append("\x21\xF9\x04\x00", 4);
        le16(4); // hundredths of a second
        gif.append("\x00\x00", 2);
        gif.append(char(0x2C));
        le16(0);
        le16(0);
        le16(size.width());
        le16(size.height());
        gif.append(char(0));
        gif.append(char(2)); // minimum code size
        QByteArray bits;
        quint32 buffer = 0;
        int filled = 0;
        // Packs 3-bit codes with the lowest bits first and moves out each full byte. For frame 1
        // the first codes are 4, 1, 1: 4 + (1 << 3) + (1 << 6) = 76 with nine bits held, so the
        // byte 76 goes out and one bit stays for the next code.
        auto put = [&](int code) {
            buffer |= quint32(code) << filled;
            filled += 3;
            while (filled >= 8) {
                bits.append(char(buffer & 0xff));
                buffer >>= 8;
                filled -= 8;
            }
        };
        const int pixels = size.width() * size.height();
        for (int i = 0; i < pixels; ++i) {
            if (i % 2 == 0)
                put(4); // clear
            put(frame);
        }
        put(5); // end of information
        // The last codes rarely end on a byte boundary; the remaining bits go out in a byte padded
        // with zeros, or the end code could be lost.
        if (filled > 0)
            bits.append(char(buffer & 0xff));
        // The length in front of each block is a single byte, so no block can hold more than 255
        // bytes.
        for (qsizetype at = 0; at < bits.size(); at += 255) {
            const QByteArray block = bits.mid(at, 255);
            gif.append(char(block.size()));
            gif.append(block);
        }
        // A block of length zero ends the frame's data.
        gif.append(char(0));
    }
    gif.append(char(0x3B));
    return gif;
}

// Follows the order of the status values of QML's Image, because status() reads the property as a
// plain int. The order must not change.
enum ImageStatus { Null, Ready, Loading, Error };
} // namespace

class TestCovers : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    FakeHttpServer m_server;
    // Larger than the frames the tests show, so a cover decoded at the size shown can be told from
    // one decoded at full size.
    QByteArray m_png = pngOf(QSize(300, 450), QColor(20, 120, 220));
    // Twice the 80 by 128 frame of the animation test in each direction, for the same reason.
    QByteArray m_gif = gifOf(QSize(160, 256), {Qt::red, Qt::green, Qt::blue});

    // A view with one cover of `size` loading `url`.
    std::unique_ptr<QQuickView> showCover(const QString &url, const QSize &size)
    {
        const QString path = m_env->dataDir() + QStringLiteral("/cover.qml");
        QFile file(path);
        // The path is the same for each call, so a second view in one test overwrites the first
        // one's file; truncating leaves no old text behind.
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(QStringLiteral(
                       "import QtQuick\nimport Tomely\nCoverImage { width: %1; height: %2; url: \"%3\" }\n")
                       .arg(size.width())
                       .arg(size.height())
                       .arg(url)
                       .toUtf8());
        file.close();
        auto view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Services and image providers must be on the engine before setSource(), because loading
        // the QML creates the cover and starts its request.
        Services::attach(view->engine(), &m_env->services);
        installImageProviders(view->engine(), &m_env->covers());
        view->setSource(QUrl::fromLocalFile(path));
        view->show();
        return view;
    }
    static int status(QQuickView &view)
    {
        // Looks inside the cover for the object that loads the still picture. The QML must have
        // loaded, since there is no root object otherwise.
        return view.rootObject()
            ->findChild<QObject *>(QStringLiteral("coverImage"))
            ->property("status")
            .toInt();
    }
    static bool placeholderShown(QQuickView &view)
    {
        return view.rootObject()->findChild<QQuickItem *>(QStringLiteral("coverPlaceholder"))->isVisible();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_server.listen());
        m_server.setHandler([this](const RecordedRequest &request) {
            // Tested before the general .png case, which would match this path too and answer
            // without delay.
            if (request.path().endsWith("/slow.png")) {
                ScriptedResponse r = ScriptedResponse::text(200, m_png, "image/png");
                // The pause leaves time to see the loading state and the placeholder before the
                // picture arrives.
                r.delayBeforeMs = 400;
                return r;
            }
            if (request.path().endsWith(".png"))
                return ScriptedResponse::text(200, m_png, "image/png");
            if (request.path().endsWith(".gif"))
                return ScriptedResponse::text(200, m_gif, "image/gif");
            if (request.path().endsWith("/endless.jpg")) {
                ScriptedResponse r;
                r.contentType = "image/jpeg";
                // Without a length the client cannot refuse the body up front; it has to count
                // what it receives. The chunks add up to 40 MiB, and then the connection stalls
                // instead of closing.
                r.sendContentLength = false;
                r.chunks = QList<QByteArray>(40, QByteArray(1024 * 1024, 'x'));
                r.stallAfterChunks = true;
                return r;
            }
            if (request.path().endsWith("/text.jpg"))
                return ScriptedResponse::text(200, "not an image", "image/jpeg");
            return ScriptedResponse::text(404, "gone");
        });
    }
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_env->covers().clearMemoryCache();
        // The tests count requests from zero, while the server itself is shared.
        m_server.requests.clear();
    }
    void cleanup() { m_env.reset(); }

    void placeholderThenImageThenDiskCache()
    {
        const QString url = m_server.url(QStringLiteral("/art/600x600bb/slow.png")).toString();
        auto first = showCover(url, QSize(100, 143));
        QCOMPARE(status(*first), int(Loading));
        QVERIFY(placeholderShown(*first));
        QTRY_COMPARE(status(*first), int(Ready));
        QVERIFY(!placeholderShown(*first));
        QCOMPARE(m_server.requests.size(), 1);
        QCOMPARE(m_server.requests.first().method, QByteArray("GET"));
        // Polled, since the file may be written after the picture is already on screen.
        QTRY_VERIFY(m_env->covers().isInDiskCache(QUrl(url)));

        // Decoded at the size shown (rounded up to steps of 8), not at 300 by 450.
        const QString key = CoverLoader::cacheKey(QUrl(url), QSize(104, 149), 10.0 / 104);
        // The width 100 rounds up to 104 and the height follows in proportion: 143 * 104 / 100 =
        // 148.7, so 149. The last part of the key is the corner radius as a fraction of that
        // width.
        QCOMPARE(m_env->covers().cachedImage(key).size(), QSize(104, 149));

        // Another size, memory cache emptied: served from disk, no request.
        first.reset();
        // The first view is already gone, so neither it nor the memory cache can supply the
        // picture, and the disk is what remains.
        m_env->covers().clearMemoryCache();
        auto second = showCover(url, QSize(60, 86));
        QTRY_COMPARE(status(*second), int(Ready));
        QCOMPARE(m_server.requests.size(), 1);
    }

    void failuresKeepThePlaceholder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("requests");
        QTest::newRow("not found") << "/missing.jpg" << 1;
        QTest::newRow("not an image") << "/text.jpg" << 1;
        // This address and the next never start a load, so the status stays Null and no request is
        // made.
        QTest::newRow("empty address") << "" << 0;
        QTest::newRow("not http") << "file:///etc/hostname" << 0;
    }
    void failuresKeepThePlaceholder()
    {
        QFETCH(QString, path);
        QFETCH(int, requests);
        // A leading slash marks a path on the test server; anything else is used as it stands.
        const QString url = path.startsWith(QLatin1Char('/')) ? m_server.url(path).toString() : path;
        auto view = showCover(url, QSize(80, 120));
        // An error arrives later and has to be waited for, whereas a refused address is Null from
        // the start.
        if (requests > 0)
            QTRY_COMPARE(status(*view), int(Error));
        else
            QCOMPARE(status(*view), int(Null));
        QVERIFY(placeholderShown(*view));
        // The symbol alone: nothing fills the frame around it.
        const QImage shot = view->grabWindow();
        // The point is centred and close to the top of the 80 by 120 frame, away from the symbol,
        // so the window's white must show there. A grabbed image is measured in device pixels,
        // hence the factor.
        QCOMPARE(shot.pixelColor(40 * shot.devicePixelRatio(), 15 * shot.devicePixelRatio()),
                 QColor(Qt::white));
        // Waiting until the traffic has settled gives a second attempt the chance to show up in
        // the count.
        QVERIFY(m_server.settle(&m_env->network()));
        QCOMPARE(m_server.requests.size(), requests); // no second try
        if (!url.isEmpty())
            QVERIFY(!m_env->covers().isInDiskCache(QUrl(url)));
    }

    void sizeRewrite_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        QTest::newRow("catalogue artwork") << "https://is1.example/a/100x100bb.jpg"
                                           << "https://is1.example/a/600x600bb.jpg";
        // Each size in the address is replaced, including one that is a folder name.
        QTest::newRow("twice") << "https://x.example/100x100/100x100bb.jpg"
                               << "https://x.example/600x600/600x600bb.jpg";
        QTest::newRow("no size in it") << "https://x.example/cover.jpg"
                                       << "https://x.example/cover.jpg";
        // A capital X is not taken for a size, so the address comes back unchanged.
        QTest::newRow("case matters") << "https://x.example/100X100.jpg"
                                      << "https://x.example/100X100.jpg";
        QTest::newRow("empty") << ""
                               << "";
    }
    void sizeRewrite()
    {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        QCOMPARE(Covers::sized(address, 600), expected);
    }

    // A small file may claim a huge picture: the size in its header decides,
    // before anything is decoded.
    void hugePictureIsNotDecoded()
    {
        // 64 million pixels of one flat colour shrink to a small PNG, so a limit on the number of
        // bytes would let it through.
        QImage huge(8000, 8000, QImage::Format_Mono);
        huge.fill(0);
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(huge.save(&buffer, "PNG"));
        // Guards the premise of the test: the file itself has to be small.
        QVERIFY(data.size() < 1024 * 1024);
        QString error;
        QVERIFY(CoverLoader::decode(data, QSize(100, 150), 0, &error).isNull());
        // The text shows that the size caused the refusal and not, for example, a broken file.
        QVERIFY2(error.contains(QStringLiteral("too large")), qPrintable(error));
    }

    void endlessDownloadStops()
    {
        // Set up before the view, so that an early disconnect is not missed.
        QSignalSpy gone(&m_server, &FakeHttpServer::clientDisconnected);
        auto view = showCover(m_server.url(QStringLiteral("/endless.jpg")).toString(), QSize(80, 120));
        // The size limit normally ends it within a second. Now and then Qt's
        // network thread takes in the whole body before it reports any
        // progress, and then the loader's 30 s transfer timeout ends it: the
        // ceiling lies past that.
        QTRY_COMPARE_WITH_TIMEOUT(status(*view), int(Error), 65'000);
        QVERIFY(placeholderShown(*view));
        QTRY_VERIFY(!gone.isEmpty()); // the client stopped reading, long before the body ended
    }

    // Whatever sits in a cover's place in the cache folder, only a regular
    // file of that folder is read; anything else is removed and the cover
    // fetched again. A stored cover that does not decode is fetched again too.
    void cacheEntriesAreRegularFilesOrFetchedAgain_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::newRow("FIFO") << QByteArray("fifo");
        QTest::newRow("link out of the folder") << QByteArray("link");
        QTest::newRow("link to a device") << QByteArray("device");
        QTest::newRow("broken cover") << QByteArray("junk");
    }
    void cacheEntriesAreRegularFilesOrFetchedAgain()
    {
        QFETCH(QByteArray, entry);
        // The row's name is part of the address, so each kind of entry has its own cache file.
        const QUrl url = m_server.url(QStringLiteral("/art/%1.png").arg(QString::fromLatin1(entry)));
        CoverDiskCache *disk = m_env->covers().diskCache();
        // Nothing has been stored yet, so the folder may not exist, and the entries below are
        // planted without the cache's help.
        QVERIFY(QDir().mkpath(disk->directory()));
        const QString path = disk->pathFor(url);
        const QByteArray localPath = QFile::encodeName(path);
        const QString outside = m_env->dataDir() + QStringLiteral("/outside.png");
        // Differs from the server's picture in size and colour, so bytes read through the link
        // could not pass for the fetched ones.
        const QByteArray outsideBytes = pngOf(QSize(30, 40), Qt::red);
        if (entry == "fifo") {
            // Opening a FIFO for reading normally blocks until a writer appears, so a loader that
            // just opened the path would hang here.
            QCOMPARE(::mkfifo(localPath.constData(), 0600), 0);
        } else if (entry == "link") {
            QFile f(outside);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(outsideBytes);
            f.close();
            QVERIFY(QFile::link(outside, path));
        } else if (entry == "device") {
            // Reading /dev/zero never reaches an end.
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else {
            // This entry is a regular file and gets past the file check; the failed decode has to
            // lead to the new request.
            m_env->covers().storeInDiskCache(url, "not an image");
        }

        auto view = showCover(url.toString(), QSize(80, 120));
        QTRY_COMPARE_WITH_TIMEOUT(status(*view), int(Ready), 10'000);
        // Exactly one request: the planted entry was not used, and fetching once was enough.
        QCOMPARE(m_server.requests.size(), 1);
        QTRY_VERIFY(m_env->covers().isInDiskCache(url));
        const QFileInfo stored(path);
        // isFile() follows links, so it would accept a link to a regular file; the link has to be
        // ruled out separately.
        QVERIFY(!stored.isSymLink());
        QVERIFY(stored.isFile());
        QCOMPARE(disk->read(url), std::optional<QByteArray>(m_png));
        // The fetched cover must replace the link itself. Writing through it would have changed
        // the file outside the folder.
        if (entry == "link") {
            QFile f(outside);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), outsideBytes);
        }
    }

    void decodeFillsAndCrops()
    {
        // A wide image in a tall frame: the centre is cut out, at the frame's size.
        QImage wide(400, 100, QImage::Format_RGB32);
        wide.fill(Qt::red);
        // The green band covers columns 150 to 249. Filling a 50 by 80 frame scales by 80 / 100 to
        // 320 by 80, and the middle 50 columns come from source columns 169 to 231, all of them
        // green.
        for (int x = 150; x < 250; ++x)
            for (int y = 0; y < 100; ++y)
                wide.setPixelColor(x, y, Qt::green);
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        wide.save(&buffer, "PNG");
        const QImage cover = CoverLoader::decode(data, QSize(50, 80), 0);
        QCOMPARE(cover.size(), QSize(50, 80));
        QCOMPARE(cover.pixelColor(25, 40), QColor(Qt::green));
        // Rounded corners leave the corner pixel transparent.
        const QImage rounded = CoverLoader::decode(data, QSize(50, 80), 0.2);
        QCOMPARE(rounded.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(rounded.pixelColor(25, 40).alpha(), 255);
        // Stretched: all of it, squeezed into the frame, nothing cut off.
        const QImage stretched = CoverLoader::decode(data, QSize(50, 80), 0, nullptr, true);
        QCOMPARE(stretched.size(), QSize(50, 80));
        // Column 2 of 50 comes from about column 16 of 400, which is red, and column 25 from about
        // column 200, which is green. The cropped cover is green at the same spot, which tells the
        // two modes apart.
        QCOMPARE(stretched.pixelColor(2, 40), QColor(Qt::red));
        QCOMPARE(stretched.pixelColor(25, 40), QColor(Qt::green));
        QCOMPARE(cover.pixelColor(2, 40), QColor(Qt::green));
        QString error;
        QVERIFY(CoverLoader::decode("junk", QSize(10, 10), 0, &error).isNull());
        QVERIFY(!error.isEmpty());
    }

    void animationIsFoundInTheData_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("animated");
        QTest::newRow("GIF of three frames") << gifOf(QSize(8, 8), {Qt::red, Qt::green, Qt::blue}) << true;
        // gifOf() writes the looping block for a single frame too, so that block alone must not
        // count as animation.
        QTest::newRow("GIF of one frame") << gifOf(QSize(8, 8), {Qt::red}) << false;
        QTest::newRow("PNG") << pngOf(QSize(8, 8), Qt::red) << false;
        // Begins with a valid GIF signature, so looking at the signature is not enough.
        QTest::newRow("junk") << QByteArray("GIF89a junk") << false;
    }
    void animationIsFoundInTheData()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, animated);
        QCOMPARE(CoverLoader::isAnimated(data), animated);
        // The still frame is the first one.
        if (animated)
            QCOMPARE(CoverLoader::decode(data, QSize(8, 8), 0).pixelColor(4, 4), QColor(Qt::red));
    }

    // An animated cover plays, decoded at the size shown, and stops while it
    // is scrolled out of view; a still one gets no player.
    void animatedCoverPlaysOnlyOnScreen()
    {
        const QString gif = m_server.url(QStringLiteral("/art/cover.gif")).toString();
        const QString png = m_server.url(QStringLiteral("/art/still.png")).toString();
        const QString path = m_env->dataDir() + QStringLiteral("/scroll.qml");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The content is ten times as high as the view, which leaves room to scroll. Both covers
        // lie within the first 268 pixels and are visible at the start.
        file.write(QStringLiteral(
                       "import QtQuick\nimport Tomely\n"
                       "Flickable { width: 200; height: 300; contentHeight: 3000\n"
                       "  CoverImage { objectName: \"animated\"; width: 80; height: 128; url: \"%1\" }\n"
                       "  CoverImage { objectName: \"still\"; y: 140; width: 80; height: 128; url: \"%2\" }\n"
                       "}\n")
                       .arg(gif, png)
                       .toUtf8());
        file.close();
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        Services::attach(view.engine(), &m_env->services);
        installImageProviders(view.engine(), &m_env->covers());
        view.setSource(QUrl::fromLocalFile(path));
        QVERIFY(view.rootObject());
        view.show();

        auto cover = [&view](const char *name) {
            return view.rootObject()->findChild<QQuickItem *>(QLatin1String(name));
        };
        // Looks the player up on each call, so the polling checks below do not hold on to an
        // object that the cover may have replaced.
        auto player = [&](const char *name = "animated") {
            return cover(name)->findChild<QObject *>(QStringLiteral("coverAnimation"));
        };
        QTRY_COMPARE(cover("animated")->property("status").toInt(), int(Ready));
        QTRY_COMPARE(cover("still")->property("status").toInt(), int(Ready));
        QTRY_VERIFY(player()->property("running").toBool());
        // The file's frames are 160 by 256; the player must report the size shown.
        QCOMPARE(player()->property("frameSize").toSize(), QSize(80, 128));
        QVERIFY(!player("still")->property("ready").toBool());
        QCOMPARE(player("still")->property("url").toString(), QString());
        // Frames follow each other.
        const int first = player()->property("frameNumber").toInt();
        // Compared for inequality because the number starts over after the third frame.
        QTRY_VERIFY(player()->property("frameNumber").toInt() != first);

        // Scrolled away: paused; back in view: playing again.
        view.rootObject()->setProperty("contentY", 1000);
        // At 1000 the cover, which ends at 128, lies entirely above the visible part.
        QTRY_VERIFY(!player()->property("running").toBool());
        // Read after the player has stopped, so the number stays put until playback resumes.
        const int paused = player()->property("frameNumber").toInt();
        // Rows 60 to 127 of the cover remain visible, and that part is enough for it to play.
        view.rootObject()->setProperty("contentY", 60); // partly in view
        QTRY_VERIFY(player()->property("running").toBool());
        QTRY_VERIFY(player()->property("frameNumber").toInt() != paused);
    }
};

QTEST_MAIN(TestCovers)
#include "tst_covers.moc"
