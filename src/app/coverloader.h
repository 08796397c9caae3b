#pragma once

#include <QCache>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QQuickAsyncImageProvider>
#include <QSet>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

class CoverDiskCache;
class QNetworkAccessManager;
class QNetworkReply;
class QQmlEngine;
class QJSEngine;
struct CoverRequest;

// Loads cover images: from a memory cache of decoded images, else from a disk
// cache of downloaded files (the app's cover folder), else through the app's
// network manager. Images are decoded at the size they are shown, cropped to
// fill it (or stretched to it), with their corners rounded. Only http and
// https addresses load. Lives on the GUI thread; decoding runs on the global
// thread pool. The first frame of an animated cover is served like any other;
// AnimatedCover plays the whole of it from the disk cache.
class CoverLoader : public QObject
{
    Q_OBJECT

public:
    // Downloads through `network` into the disk cache in `cacheFolder`. Lives
    // on the GUI thread.
    CoverLoader(QNetworkAccessManager *network, const QString &cacheFolder, QObject *parent = nullptr);
    ~CoverLoader() override;

    // The decoded image of a previous load, if the memory cache still has it
    // (any thread).
    QImage cachedImage(const QString &key) const;
    static QString cacheKey(const QUrl &url, const QSize &size, qreal cornerRatio, bool stretch = false);

    // Covers larger than this are neither downloaded to the end nor read
    // from disk; images of more pixels than this are not decoded.
    static constexpr qint64 MaxCoverBytes = 16LL * 1024 * 1024;
    static constexpr qint64 MaxDecodedPixels = 25'000'000;

    CoverDiskCache *diskCache() { return m_disk.get(); }
    // The average colour of a cover held in the disk cache (just downloaded
    // or read from it), from a small decode; none when it is not there or
    // cannot be read.
    std::optional<QColor> averageColor(const QUrl &address);
    // Puts an encoded image into the disk cache, as a download would.
    void storeInDiskCache(const QUrl &url, const QByteArray &data);
    bool isInDiskCache(const QUrl &url);
    void clearMemoryCache();

    // Network requests started since the process began.
    int networkRequestCount() const { return m_networkRequests; }

    // Decodes encoded image data at `size` (aspect fill, centred crop; no
    // upscaling when the image is smaller; with `stretch` exactly `size`,
    // the aspect ratio not kept) with corners of `cornerRatio` times the
    // width. A null image and `error` on failure.
    static QImage decode(const QByteArray &data, const QSize &size, qreal cornerRatio,
                         QString *error = nullptr, bool stretch = false);

    // Whether encoded image data holds more than one frame (an animated GIF
    // or WebP, as far as an image plugin for it is installed).
    static bool isAnimated(const QByteArray &data);
    // Whether a cover loaded in this run turned out to be animated (GUI thread).
    bool isKnownAnimated(const QUrl &url) const { return m_animated.contains(url); }
    // The stored bytes of a cover known to be animated; nothing otherwise.
    std::optional<QByteArray> animationData(const QUrl &url);

    // Entry points of the image provider (any thread).
    void start(const std::shared_ptr<CoverRequest> &request);
    void cancel(const std::shared_ptr<CoverRequest> &request);

Q_SIGNALS:
    // A loaded cover turned out to be animated; its bytes are in the disk cache.
    void animationFound(const QUrl &url);

private:
    void startOnGuiThread(const std::shared_ptr<CoverRequest> &request);
    void cancelOnGuiThread(const std::shared_ptr<CoverRequest> &request);
    void fetch(const std::shared_ptr<CoverRequest> &request);
    void onReplyFinished(QNetworkReply *reply);
    void decodeAndDeliver(const std::shared_ptr<CoverRequest> &request, const QByteArray &data,
                          bool fromNetwork);
    // A stored cover that does not decode: dropped, and fetched again.
    void refetchBrokenEntry(const std::shared_ptr<CoverRequest> &request);
    void remember(const QString &key, const QImage &image);
    void noteAnimated(const QUrl &url);

    struct Download
    {
        QNetworkReply *reply = nullptr;
        QList<std::shared_ptr<CoverRequest>> waiting;
    };

    mutable QMutex m_memoryMutex;
    QCache<QString, QImage> m_memory;
    QNetworkAccessManager *m_network;
    std::unique_ptr<CoverDiskCache> m_disk;
    QHash<QUrl, Download> m_downloads;
    QSet<QUrl> m_animated;
    int m_networkRequests = 0;
};

// One cover wanted by the QML engine. Shared by the response and the loader;
// `response` turns null once the answer is given or the engine dropped it.
struct CoverRequest
{
    QMutex mutex;
    class CoverImageResponse *response = nullptr;
    CoverLoader *loader = nullptr;
    QUrl url;
    QSize size;
    qreal cornerRatio = 0;
    bool stretch = false;
    QString key;

    // Hands the answer to the engine unless it was given or dropped before.
    void deliver(const QImage &image, const QString &error);
};

class CoverImageResponse : public QQuickImageResponse
{
    Q_OBJECT

public:
    explicit CoverImageResponse(std::shared_ptr<CoverRequest> request);
    ~CoverImageResponse() override;

    QQuickTextureFactory *textureFactory() const override;
    QString errorString() const override { return m_error; }
    void cancel() override;

private:
    friend struct CoverRequest;
    std::shared_ptr<CoverRequest> m_request;
    QImage m_image;
    QString m_error;
};

// Serves "image://cover/<address in base64url>?r=<corner radius / width>",
// with "&fill=stretch" stretched to the requested size.
class CoverImageProvider : public QQuickAsyncImageProvider
{
public:
    explicit CoverImageProvider(CoverLoader *loader)
        : m_loader(loader)
    {
    }
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

private:
    CoverLoader *m_loader;
};

// For QML: the image source of a cover address, and the catalogue's size
// rewrite of cover addresses.
class Covers : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // One for each engine, on the engine's cover loader (see Services).
    static Covers *create(QQmlEngine *engine, QJSEngine *);

    // Grows each time a loaded cover turns out to be animated, so that
    // bindings on isAnimated() are evaluated again.
    Q_PROPERTY(int animationsFound READ animationsFound NOTIFY animationsFoundChanged)

public:
    // The source for an Image, "" when `address` is empty or not a valid
    // http or https URL (the view then shows its placeholder).
    Q_INVOKABLE QString source(const QString &address, qreal cornerRatio = 0, bool stretch = false) const;
    // The cover at `address` was loaded and is animated (AnimatedCover plays it).
    Q_INVOKABLE bool isAnimated(const QString &address) const;
    int animationsFound() const { return m_animationsFound; }
    // `address` with every "100x100" replaced by "<pixels>x<pixels>".
    Q_INVOKABLE static QString sized(const QString &address, int pixels);

Q_SIGNALS:
    void animationsFoundChanged();

private:
    explicit Covers(CoverLoader *loader);
    CoverLoader *m_loader;
    int m_animationsFound = 0;
};

// Registers the "cover" and "symbol" image providers with an engine; covers
// come through `loader`.
void installImageProviders(QQmlEngine *engine, CoverLoader *loader);
