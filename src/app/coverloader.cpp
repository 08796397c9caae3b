/*
 * Turns a cover address from QML into a decoded picture. Covers::source packs address and options
 * into an image id, CoverImageProvider unpacks it into a CoverRequest, and CoverLoader answers
 * that from memory, disk or network. The memory lookup runs on the calling thread; disk reads for
 * requests, the download table and the set of animated addresses belong to the GUI thread, while
 * decoding goes to the thread pool. Answers come back through CoverRequest::deliver, whose mutex
 * settles the race between a finished decode, a cancel and the response's destruction. Animated
 * covers are announced only after their bytes were handed to the disk cache.
 */
#include "app/coverloader.h"

#include "app/coverdiskcache.h"
#include "app/imageutils.h"
#include "app/log.h"
#include "app/services.h"
#include "app/symbols.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrlQuery>
#include <QtMath>

namespace {
constexpr qint64 DiskCacheBytes = 200LL * 1024 * 1024;
// Counted in kilobytes because remember() gives each image's cost in that unit.
constexpr int MemoryCacheKilobytes = 96 * 1024;
constexpr int TransferTimeoutMs = 30'000;
constexpr int DeadlineMs = 60'000; // for a whole download, however steadily it trickles

// The host check turns away addresses such as a bare scheme; the scheme check keeps file and other
// local addresses from reaching the network manager.
bool isLoadable(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

// Runs `f` on the thread of `context` (at once when already there).
template <typename F> void onThreadOf(QObject *context, F &&f)
{
    // The queued branch returns before `f` has run, so `f` must own what it uses; the callers here
    // capture the request's shared pointer by value. Qt drops the queued call if `context` is
    // destroyed first.
    if (QThread::currentThread() == context->thread())
        f();
    else
        QMetaObject::invokeMethod(context, std::forward<F>(f), Qt::QueuedConnection);
}
} // namespace

// --- CoverRequest and its response ---

void CoverRequest::deliver(const QImage &image, const QString &error)
{
    // The response's destructor takes the same lock before it clears the pointer, so the response
    // cannot vanish while it is being filled in, whichever thread this runs on.
    QMutexLocker lock(&mutex);
    if (!response)
        return;
    response->m_image = image;
    // An empty error string means success to the engine, so a null image without a reason still
    // gets a text.
    response->m_error = image.isNull() && error.isEmpty() ? QStringLiteral("No image") : error;
    // Queued: the engine connects to the signal only after it got the response.
    QMetaObject::invokeMethod(response, &QQuickImageResponse::finished, Qt::QueuedConnection);
    // Clearing the pointer makes a later deliver() or cancel() do nothing, so `finished` is queued
    // once for a response.
    response = nullptr;
}

CoverImageResponse::CoverImageResponse(std::shared_ptr<CoverRequest> request)
    : m_request(std::move(request))
{
    // The request has to know its response before the loader starts on it: deliver() drops an
    // answer that finds no response.
    QMutexLocker lock(&m_request->mutex);
    m_request->response = this;
}

CoverImageResponse::~CoverImageResponse()
{
    // After this a decode still under way can finish and call deliver(), which then finds null and
    // touches nothing.
    QMutexLocker lock(&m_request->mutex);
    if (m_request->response == this)
        m_request->response = nullptr;
}

QQuickTextureFactory *CoverImageResponse::textureFactory() const
{
    return m_image.isNull() ? nullptr : QQuickTextureFactory::textureFactoryForImage(m_image);
}

void CoverImageResponse::cancel()
{
    {
        QMutexLocker lock(&m_request->mutex);
        // The answer was already given and its `finished` is queued; a second signal must not
        // follow.
        if (m_request->response != this)
            return;
        m_request->response = nullptr;
    }
    // No lock is needed here: with `response` cleared, deliver() can no longer write to this
    // object.
    m_error = QStringLiteral("Cancelled");
    // The engine still waits for the signal before it lets go of the response.
    QMetaObject::invokeMethod(this, &QQuickImageResponse::finished, Qt::QueuedConnection);
    if (m_request->loader)
        m_request->loader->cancel(m_request);
}

// --- CoverLoader ---

CoverLoader::CoverLoader(QNetworkAccessManager *network, const QString &cacheFolder, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_disk(std::make_unique<CoverDiskCache>(cacheFolder, DiskCacheBytes, MaxCoverBytes))
{
    // The limit applies to the sum of the costs passed in remember(), not to the number of images.
    m_memory.setMaxCost(MemoryCacheKilobytes);
}

// Defined here, where CoverDiskCache is a complete type, as the unique_ptr needs that to delete
// it.
CoverLoader::~CoverLoader() = default;

// Size, corners and stretch are part of the key because they are baked into the decoded pixels. A
// 200 by 200 cover with ratio 0.125 ends in "|200x200|0.1250", plus "|stretch" when stretched.
// Four decimals match what Covers::source writes.
QString CoverLoader::cacheKey(const QUrl &url, const QSize &size, qreal cornerRatio, bool stretch)
{
    return url.toString() + QLatin1Char('|') + QString::number(size.width()) + QLatin1Char('x') +
           QString::number(size.height()) + QLatin1Char('|') + QString::number(cornerRatio, 'f', 4) +
           (stretch ? QStringLiteral("|stretch") : QString());
}

QImage CoverLoader::cachedImage(const QString &key) const
{
    QMutexLocker lock(&m_memoryMutex);
    const QImage *image = m_memory.object(key);
    // The copy is taken under the lock, since an insert on another thread may evict and delete the
    // cached object. It shares the pixels, so it is cheap.
    return image ? *image : QImage();
}

void CoverLoader::remember(const QString &key, const QImage &image)
{
    QMutexLocker lock(&m_memoryMutex);
    // The cache owns the new QImage. At four bytes a pixel a 300 by 300 image is 360000 bytes and
    // costs 351, so about 280 of them fit. The minimum of 1 keeps images under a kilobyte from
    // counting as free.
    m_memory.insert(key, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes() / 1024));
}

void CoverLoader::clearMemoryCache()
{
    QMutexLocker lock(&m_memoryMutex);
    m_memory.clear();
}

void CoverLoader::storeInDiskCache(const QUrl &url, const QByteArray &data)
{
    diskCache()->store(url, data);
}

bool CoverLoader::isInDiskCache(const QUrl &url)
{
    return diskCache()->contains(url);
}

// Uses no member state, so pool threads can run it side by side. Without a positive width and
// height the image keeps its own size and shape, and only the corners are applied.
QImage CoverLoader::decode(const QByteArray &data, const QSize &size, qreal cornerRatio, QString *error,
                           bool stretch)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);

    const bool sized = size.width() > 0 && size.height() > 0;
    const QSize original = reader.size();
    // The header's size decides before anything is decoded: a small file can
    // claim a huge picture.
    if (!original.isValid() || qint64(original.width()) * original.height() > MaxDecodedPixels) {
        if (error) {
            *error = original.isValid() ? QStringLiteral("The image is too large (%1 by %2 pixels).")
                                              .arg(original.width())
                                              .arg(original.height())
                                        : reader.errorString();
        }
        return {};
    }
    if (sized && stretch) {
        // Exactly the frame, so that the rounded corners are not stretched.
        reader.setScaledSize(size);
    } else if (sized) {
        // Let the decoder scale down (cheap for JPEG) to just cover the frame.
        const qreal scale =
            qMax(qreal(size.width()) / original.width(), qreal(size.height()) / original.height());
        // The larger ratio makes both sides cover the frame: 1000 by 500 for a 200 by 200 frame
        // gives max(0.2, 0.4) = 0.4, so 400 by 200 is decoded. Rounding up keeps a side from
        // ending a pixel short. A ratio of 1 or more would enlarge, so the image is then read as
        // it is.
        if (scale < 1.0)
            reader.setScaledSize(QSize(qCeil(original.width() * scale), qCeil(original.height() * scale)));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        if (error)
            *error = reader.errorString();
        return {};
    }
    if (sized && !stretch) {
        // Aspect fill: crop the centre to the frame's shape, then fit it.
        const qreal frameAspect = qreal(size.width()) / size.height();
        const qreal imageAspect = qreal(image.width()) / image.height();
        QRect crop = image.rect();
        // Only the side that is too long is cut. The 400 by 200 image has aspect 2 against the
        // frame's 1, so its width becomes 200 and its height stays. The minimum of 1 keeps a very
        // thin image from rounding to an empty crop.
        if (imageAspect > frameAspect)
            crop.setWidth(qMax(1, qRound(image.height() * frameAspect)));
        else
            crop.setHeight(qMax(1, qRound(image.width() / frameAspect)));
        crop.moveCenter(image.rect().center());
        image = image.copy(crop);
        // Rounding up can leave the crop slightly wider than the frame; this brings it to the
        // exact size. A smaller image stays small: 100 by 50 in a 200 by 200 frame ends as 50 by
        // 50.
        if (image.width() > size.width())
            image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (cornerRatio > 0) {
        // The source may have no alpha channel, so the picture is redrawn onto a transparent image
        // that has one.
        QImage rounded(image.size(), QImage::Format_ARGB32_Premultiplied);
        rounded.fill(Qt::transparent);
        QPainter painter(&rounded);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Taken from the final image's width, not the requested one, so the corners keep their
        // proportion when the view enlarges a small image. Ratio 0.1 on 200 pixels gives a radius
        // of 20; 0.5 turns a square into a circle.
        const qreal radius = cornerRatio * image.width();
        QPainterPath path;
        path.addRoundedRect(QRectF(rounded.rect()), radius, radius);
        painter.setClipPath(path);
        painter.drawImage(0, 0, image);
        painter.end();
        image = rounded;
    }
    return image;
}

bool CoverLoader::isAnimated(const QByteArray &data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.supportsAnimation())
        return false;
    // Zero means that the format does not report a count; any other value settles the question
    // without decoding.
    const int frames = reader.imageCount();
    if (frames != 0)
        return frames > 1;
    // The format cannot tell without decoding: a second frame says it.
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > MaxDecodedPixels)
        return false;
    // The first read moves the reader past frame one, so canRead() then tells whether another
    // frame follows.
    return !reader.read().isNull() && reader.canRead();
}

void CoverLoader::noteAnimated(const QUrl &url)
{
    // Covers are decoded again for other sizes or after leaving the memory cache; the signal still
    // goes out once per address.
    if (m_animated.contains(url))
        return;
    m_animated.insert(url);
    Q_EMIT animationFound(url);
}

std::optional<QByteArray> CoverLoader::animationData(const QUrl &url)
{
    if (!m_animated.contains(url))
        return std::nullopt;
    return diskCache()->read(url);
}

// A memory hit is answered on the calling thread without waiting for the GUI thread. The rest
// moves there because the download table has no lock.
void CoverLoader::start(const std::shared_ptr<CoverRequest> &request)
{
    const QImage cached = cachedImage(request->key);
    if (!cached.isNull()) {
        request->deliver(cached, QString());
        return;
    }
    onThreadOf(this, [this, request] { startOnGuiThread(request); });
}

void CoverLoader::cancel(const std::shared_ptr<CoverRequest> &request)
{
    onThreadOf(this, [this, request] { cancelOnGuiThread(request); });
}

void CoverLoader::startOnGuiThread(const std::shared_ptr<CoverRequest> &request)
{
    if (!isLoadable(request->url)) {
        request->deliver({}, QStringLiteral("Not a cover address"));
        return;
    }
    // A stored file is passed on with `fromNetwork` false, which permits one fresh download should
    // it fail to decode.
    if (std::optional<QByteArray> stored = diskCache()->read(request->url)) {
        decodeAndDeliver(request, *stored, false);
        return;
    }
    fetch(request);
}

void CoverLoader::fetch(const std::shared_ptr<CoverRequest> &request)
{
    // Requests for one address share a download even when they differ in size or corners, as each
    // is decoded separately later. The first creates the entry and starts the reply; later ones
    // only join the list.
    Download &download = m_downloads[request->url];
    download.waiting.append(request);
    if (download.reply)
        return;
    QNetworkRequest networkRequest(request->url);
    networkRequest.setTransferTimeout(TransferTimeoutMs);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    ++m_networkRequests;
    QNetworkReply *reply = m_network->get(networkRequest);
    download.reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onReplyFinished(reply); });
    // Too large, or never done: the download stops and the cover fails.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64 total) {
        // `total` is -1 when the server gives no length, so the bytes received are checked too.
        // abort() makes the reply finish with an error, and onReplyFinished then fails the waiting
        // requests.
        if ((received > MaxCoverBytes || total > MaxCoverBytes) && !reply->isFinished())
            reply->abort();
    });
    // As a child of the reply the timer is deleted with it and cannot fire for a reply that is
    // gone.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply] {
        if (!reply->isFinished())
            reply->abort();
    });
    deadline->start(DeadlineMs);
}

// Finds no entry when the cover came from disk or its download has ended; a decode already running
// goes on, and its deliver() does nothing. The download itself stops only when its last waiting
// request leaves.
void CoverLoader::cancelOnGuiThread(const std::shared_ptr<CoverRequest> &request)
{
    const auto it = m_downloads.find(request->url);
    if (it == m_downloads.end())
        return;
    it->waiting.removeAll(request);
    if (it->waiting.isEmpty() && it->reply) {
        QNetworkReply *reply = it->reply;
        m_downloads.erase(it);
        // Disconnected before the abort, which would otherwise call onReplyFinished for a download
        // already taken out of the table. That slot no longer runs, so the reply is scheduled for
        // deletion here.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void CoverLoader::onReplyFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    // The address asked for, which is the table's key; the reply's own url() can differ after a
    // redirect.
    const QUrl url = reply->request().url();
    const auto it = m_downloads.find(url);
    if (it == m_downloads.end() || it->reply != reply)
        return;
    const QList<std::shared_ptr<CoverRequest>> waiting = it->waiting;
    // Taken out before any decoding starts, so that a new request for this address begins a fresh
    // download instead of joining a finished one.
    m_downloads.erase(it);

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
        // Said once per address and run: a cover is asked for each time it is
        // drawn.
        static QSet<QUrl> reported;
        // Downloads stopped by abort() end with OperationCanceledError and are not logged, though
        // their requests still receive the error.
        if (reply->error() != QNetworkReply::OperationCanceledError && !reported.contains(url)) {
            reported.insert(url);
            qCWarning(lcCovers, "%s",
                      qUtf8Printable(QStringLiteral("Cover not loaded from %1: %2")
                                         .arg(url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery),
                                              reply->errorString())));
        }
        for (const auto &request : waiting)
            request->deliver({}, reply->errorString());
        return;
    }
    const QByteArray data = reply->readAll();
    // Only the first request carries `fromNetwork`, so the same bytes are written to disk once and
    // not once per waiting size.
    for (int i = 0; i < waiting.size(); ++i)
        decodeAndDeliver(waiting.at(i), data, i == 0);
}

// The task holds its own references to the request and the bytes, so both outlive the reply and
// the caller.
void CoverLoader::decodeAndDeliver(const std::shared_ptr<CoverRequest> &request, const QByteArray &data,
                                   bool fromNetwork)
{
    QPointer<CoverLoader> self(this);
    QThreadPool::globalInstance()->start([self, request, data, fromNetwork] {
        QString error;
        const QImage image = decode(data, request->size, request->cornerRatio, &error, request->stretch);
        // Only a request not marked as from the network gets another fetch. Alone on that new
        // download it is marked, and a second failure is delivered as an error, so a cover that
        // never decodes does not loop.
        if (image.isNull() && !fromNetwork && self) {
            QMetaObject::invokeMethod(
                self,
                [self, request] {
                    if (self)
                        self->refetchBrokenEntry(request);
                },
                Qt::QueuedConnection);
            return;
        }
        if (!image.isNull() && self) {
            self->remember(request->key, image);
            const bool animated = isAnimated(data);
            // Keep a download only once it proved to be an image; an animated
            // one is played from there.
            if (fromNetwork || animated)
                QMetaObject::invokeMethod(
                    self,
                    [self, url = request->url, data, fromNetwork, animated] {
                        if (!self)
                            return;
                        // Stored before it is announced: listeners of animationFound may ask
                        // animationData() for the bytes at once, and that reads the disk cache.
                        if (fromNetwork)
                            self->storeInDiskCache(url, data);
                        if (animated)
                            self->noteAnimated(url);
                    },
                    Qt::QueuedConnection);
        }
        request->deliver(image, error);
    });
}

void CoverLoader::refetchBrokenEntry(const std::shared_ptr<CoverRequest> &request)
{
    // Removed even when nobody waits any more, or the next request would read the same broken file
    // again.
    diskCache()->remove(request->url);
    {
        QMutexLocker lock(&request->mutex);
        if (!request->response)
            return; // nobody waits for it any more
    }
    fetch(request);
}

// --- Provider and QML helpers ---

QQuickImageResponse *CoverImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    auto request = std::make_shared<CoverRequest>();
    const qsizetype q = id.indexOf(QLatin1Char('?'));
    const QString encoded = q < 0 ? id : id.left(q);
    const QUrlQuery query(q < 0 ? QString() : id.mid(q + 1));
    request->url = QUrl(QString::fromUtf8(QByteArray::fromBase64(
        encoded.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
    request->size = requestedSize;
    // A missing or unreadable "r" becomes 0, which means square corners; 0.7 becomes 0.5, the
    // largest radius that fits a square.
    request->cornerRatio = qBound(0.0, query.queryItemValue(QStringLiteral("r")).toDouble(), 0.5);
    request->stretch = query.queryItemValue(QStringLiteral("fill")) == QLatin1String("stretch");
    request->key = CoverLoader::cacheKey(request->url, request->size, request->cornerRatio, request->stretch);
    request->loader = m_loader;
    // Created before start(), which may deliver from the memory cache at once and needs a response
    // to deliver to.
    auto *response = new CoverImageResponse(request);
    m_loader->start(request);
    return response;
}

Covers::Covers(CoverLoader *loader)
    : m_loader(loader)
{
    connect(loader, &CoverLoader::animationFound, this, [this] {
        ++m_animationsFound;
        Q_EMIT animationsFoundChanged();
    });
}

Covers *Covers::create(QQmlEngine *engine, QJSEngine *)
{
    const Services *services = Services::of(engine);
    CoverLoader *loader = services ? services->get<CoverLoader>() : nullptr;
    if (!loader) {
        qCritical("No CoverLoader was provided to this QML engine.");
        return nullptr;
    }
    return new Covers(loader); // the engine's, deleted with it
}

bool Covers::isAnimated(const QString &address) const
{
    return !address.isEmpty() && m_loader->isKnownAnimated(QUrl(address));
}

QString Covers::source(const QString &address, qreal cornerRatio, bool stretch) const
{
    const QUrl url(address, QUrl::StrictMode);
    if (address.isEmpty() || !isLoadable(url))
        return {};
    // An address has its own "/", "?" and "&"; encoded in base64url it cannot be confused with the
    // option part that requestImageResponse splits off at the first "?".
    QString source = QStringLiteral("image://cover/") +
                     QString::fromLatin1(address.toUtf8().toBase64(QByteArray::Base64UrlEncoding |
                                                                   QByteArray::OmitTrailingEquals));
    QStringList options;
    // Defaults are left out, so a plain cover has no "?" at all. Ratio 0.125 with stretch appends
    // "?r=0.1250&fill=stretch".
    if (cornerRatio > 0)
        options << QStringLiteral("r=") + QString::number(cornerRatio, 'f', 4);
    if (stretch)
        options << QStringLiteral("fill=stretch");
    if (!options.isEmpty())
        source += QLatin1Char('?') + options.join(QLatin1Char('&'));
    return source;
}

QString Covers::sized(const QString &address, int pixels)
{
    QString result = address;
    // Works on a copy because replace() changes the string in place. With 300 the text becomes
    // "300x300"; an address without "100x100" comes back unchanged.
    return result.replace(QStringLiteral("100x100"), QStringLiteral("%1x%1").arg(pixels));
}

void installImageProviders(QQmlEngine *engine, CoverLoader *loader)
{
    // The engine owns its providers. A second call for the same engine keeps the existing ones,
    // and so also the loader given first.
    if (!engine->imageProvider(QStringLiteral("cover")))
        engine->addImageProvider(QStringLiteral("cover"), new CoverImageProvider(loader));
    if (!engine->imageProvider(QStringLiteral("symbol")))
        engine->addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider());
}

std::optional<QColor> CoverLoader::averageColor(const QUrl &address)
{
    std::unique_ptr<QIODevice> data{m_disk ? m_disk->data(address) : nullptr};
    if (!data)
        return std::nullopt;
    QImageReader reader(data.get());
    const QSize size = reader.size();
    // Decoding happens on the caller's (GUI) thread: never for a huge picture.
    if (!size.isValid() || qint64(size.width()) * size.height() > MaxDecodedPixels)
        return std::nullopt;
    // A 600 by 300 cover is decoded at 64 by 32, which is enough for an average; one at most 64
    // wide is read at full size.
    if (size.width() > 64)
        reader.setScaledSize(size.scaled(64, 64, Qt::KeepAspectRatio));
    // The leading "::" picks the free function; without it the name would find this member.
    return ::averageColor(reader.read());
}
