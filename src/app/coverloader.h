#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QQuickAsyncImageProvider>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <memory>

class CoverDiskCache;
class QNetworkReply;
class QQmlEngine;
class QJSEngine;
struct CoverRequest;

// Loads cover images: from a memory cache of decoded images, else from a disk
// cache of downloaded files (<data folder>/covers), else through the process
// network manager. Images are decoded at the size they are shown, cropped to
// fill it, with their corners rounded. Only http and https addresses load.
// Lives on the GUI thread; decoding runs on the global thread pool.
class CoverLoader : public QObject
{
    Q_OBJECT

public:
    static CoverLoader *shared();

    // The decoded image of a previous load, if the memory cache still has it
    // (any thread).
    QImage cachedImage(const QString &key) const;
    static QString cacheKey(const QUrl &url, const QSize &size, qreal cornerRatio);

    // Covers larger than this are neither downloaded to the end nor read
    // from disk; images of more pixels than this are not decoded.
    static constexpr qint64 MaxCoverBytes = 16LL * 1024 * 1024;
    static constexpr qint64 MaxDecodedPixels = 25'000'000;

    // The disk cache of the current data folder.
    CoverDiskCache *diskCache();
    // Puts an encoded image into the disk cache, as a download would.
    void storeInDiskCache(const QUrl &url, const QByteArray &data);
    bool isInDiskCache(const QUrl &url);
    void clearMemoryCache();

    // Network requests started since the process began.
    int networkRequestCount() const { return m_networkRequests; }

    // Decodes encoded image data at `size` (aspect fill, centred crop; no
    // upscaling when the image is smaller) with corners of `cornerRatio` times
    // the width. A null image and `error` on failure.
    static QImage decode(const QByteArray &data, const QSize &size, qreal cornerRatio,
                         QString *error = nullptr);

    // Entry points of the image provider (any thread).
    void start(const std::shared_ptr<CoverRequest> &request);
    void cancel(const std::shared_ptr<CoverRequest> &request);

private:
    explicit CoverLoader(QObject *parent = nullptr);
    ~CoverLoader() override;
    void startOnGuiThread(const std::shared_ptr<CoverRequest> &request);
    void cancelOnGuiThread(const std::shared_ptr<CoverRequest> &request);
    void fetch(const std::shared_ptr<CoverRequest> &request);
    void onReplyFinished(QNetworkReply *reply);
    void decodeAndDeliver(const std::shared_ptr<CoverRequest> &request, const QByteArray &data,
                          bool fromNetwork);
    // A stored cover that does not decode: dropped, and fetched again.
    void refetchBrokenEntry(const std::shared_ptr<CoverRequest> &request);
    void remember(const QString &key, const QImage &image);

    struct Download
    {
        QNetworkReply *reply = nullptr;
        QList<std::shared_ptr<CoverRequest>> waiting;
    };

    mutable QMutex m_memoryMutex;
    QCache<QString, QImage> m_memory;
    std::unique_ptr<CoverDiskCache> m_disk;
    QString m_diskDirectory;
    QHash<QUrl, Download> m_downloads;
    int m_networkRequests = 0;
};

// One cover wanted by the QML engine. Shared by the response and the loader;
// `response` turns null once the answer is given or the engine dropped it.
struct CoverRequest
{
    QMutex mutex;
    class CoverImageResponse *response = nullptr;
    QUrl url;
    QSize size;
    qreal cornerRatio = 0;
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

// Serves "image://cover/<address in base64url>?r=<corner radius / width>".
class CoverImageProvider : public QQuickAsyncImageProvider
{
public:
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;
};

// For QML: the image source of a cover address, and the catalogue's size
// rewrite of cover addresses.
class Covers : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static Covers *create(QQmlEngine *, QJSEngine *);

    // The source for an Image, "" when `address` is empty or not a valid
    // http or https URL (the view then shows its placeholder).
    Q_INVOKABLE QString source(const QString &address, qreal cornerRatio = 0) const;
    // `address` with every "100x100" replaced by "<pixels>x<pixels>".
    Q_INVOKABLE static QString sized(const QString &address, int pixels);

private:
    using QObject::QObject;
};

// Registers the "cover" and "symbol" image providers with an engine.
void installImageProviders(QQmlEngine *engine);
