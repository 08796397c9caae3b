/*
 * Shows an animated picture by feeding the loader's cached bytes to a QMovie and painting its
 * current frame. load() rebuilds the chain from m_data through m_buffer to m_movie whenever the
 * url changes or the loader reports the animation, and each new frame asks for a repaint. Size,
 * stretch and pixel ratio only change the decoding size, while playing, visibility and the window
 * decide in updateRunning() whether frames advance.
 */
#include "app/animatedcover.h"

#include "app/coverloader.h"
#include "app/services.h"

#include <QImageReader>
#include <QMovie>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QtMath>

AnimatedCover::AnimatedCover(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

// Runs before QML sets the properties, so the loader is known by the time load() needs it. Without
// a loader the item stays empty.
void AnimatedCover::classBegin()
{
    QQuickPaintedItem::classBegin();
    const Services *services = Services::of(this);
    m_loader = services ? services->get<CoverLoader>() : nullptr;
    if (!m_loader) {
        qCritical("An animated cover was made without a cover loader.");
        return;
    }
    // The cover may be found animated only after this item was made.
    connect(m_loader, &CoverLoader::animationFound, this, [this](const QUrl &found) {
        // Only an item still without a movie loads, so a cover already playing is not restarted.
        if (!m_movie && !m_url.isEmpty() && QUrl(m_url) == found)
            load();
    });
}

// Defined here because the unique_ptr needs the full QMovie type, which the header only declares.
AnimatedCover::~AnimatedCover() = default;

void AnimatedCover::setUrl(const QString &url)
{
    if (m_url == url)
        return;
    m_url = url;
    Q_EMIT urlChanged();
    // During creation the load is left to componentComplete(), so it happens once, with all the
    // properties set.
    if (isComponentComplete())
        load();
}

void AnimatedCover::setRadius(qreal radius)
{
    if (qFuzzyCompare(m_radius, radius))
        return;
    m_radius = radius;
    Q_EMIT radiusChanged();
    update();
}

void AnimatedCover::setStretch(bool stretch)
{
    if (m_stretch == stretch)
        return;
    m_stretch = stretch;
    Q_EMIT stretchChanged();
    applyScaledSize();
    update();
}

void AnimatedCover::setPlaying(bool playing)
{
    if (m_playing == playing)
        return;
    m_playing = playing;
    Q_EMIT playingChanged();
    updateRunning();
}

bool AnimatedCover::ready() const
{
    // A movie whose first frame could not be decoded is not ready.
    return m_movie && !m_movie->currentImage().isNull();
}

bool AnimatedCover::running() const
{
    return m_movie && m_movie->state() == QMovie::Running;
}

int AnimatedCover::frameNumber() const
{
    return m_movie ? m_movie->currentFrameNumber() : -1;
}

QSize AnimatedCover::frameSize() const
{
    return m_movie ? m_movie->currentImage().size() : QSize();
}

void AnimatedCover::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    load();
}

void AnimatedCover::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        applyScaledSize();
}

void AnimatedCover::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    // isVisible() also reflects the parents, and a scene change may take the window away; both
    // count in updateRunning().
    if (change == ItemVisibleHasChanged || change == ItemSceneChange)
        updateRunning();
    if (change == ItemDevicePixelRatioHasChanged)
        applyScaledSize();
}

void AnimatedCover::load()
{
    // Taken before the old movie goes, so readyChanged() is emitted only when the outcome differs,
    // not when one cover replaces another.
    const bool wasReady = ready();
    if (m_movie) {
        // The movie goes first, as it reads from m_buffer, which in turn reads m_data.
        m_movie->disconnect(this);
        m_movie.reset();
    }
    m_buffer.close();
    m_data.clear();
    m_originalSize = QSize();

    std::optional<QByteArray> data;
    if (!m_url.isEmpty() && m_loader)
        data = m_loader->animationData(QUrl(m_url));
    if (data) {
        m_data = *data;
        // A buffer of its own for the size check, so m_buffer is later opened at the start of the
        // data.
        QBuffer probe(&m_data);
        probe.open(QIODevice::ReadOnly);
        const QSize size = QImageReader(&probe).size();
        // Never frames of a huge picture, however small the file.
        if (size.isValid() && qint64(size.width()) * size.height() <= CoverLoader::MaxDecodedPixels) {
            // The product above is taken in 64 bits: 50000 by 50000 is 2,500,000,000, more than an
            // int holds.
            m_originalSize = size;
            m_buffer.setBuffer(&m_data);
            m_buffer.open(QIODevice::ReadOnly);
            m_movie = std::make_unique<QMovie>(&m_buffer);
            // Decoded frames are not kept, so memory does not grow with the length of the
            // animation.
            m_movie->setCacheMode(QMovie::CacheNone);
            connect(m_movie.get(), &QMovie::frameChanged, this, [this] {
                Q_EMIT frameChanged();
                update();
            });
            connect(m_movie.get(), &QMovie::stateChanged, this, &AnimatedCover::noteRunning);
            // Set before the first frame is decoded, so that frame already has the size shown.
            applyScaledSize();
            // Gives a still picture even when the item is not playing.
            m_movie->jumpToFrame(0);
        }
    }
    if (wasReady != ready())
        Q_EMIT readyChanged();
    // Sent even when nothing was loaded, so bindings see frame number -1 and an empty size.
    Q_EMIT frameChanged();
    update();
    updateRunning();
}

void AnimatedCover::applyScaledSize()
{
    // An item without a size yet is skipped; geometryChange() calls again once it has one.
    if (!m_movie || !m_originalSize.isValid() || width() <= 0 || height() <= 0)
        return;
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize frame(qCeil(width() * dpr), qCeil(height() * dpr));
    if (m_stretch) {
        m_movie->setScaledSize(frame);
        return;
    }
    // Just large enough to cover the frame; never scaled up.
    const qreal scale =
        qMax(qreal(frame.width()) / m_originalSize.width(), qreal(frame.height()) / m_originalSize.height());
    m_movie->setScaledSize(
        scale < 1.0 ? QSize(qCeil(m_originalSize.width() * scale), qCeil(m_originalSize.height() * scale))
                    : m_originalSize);
}

void AnimatedCover::updateRunning()
{
    if (m_movie) {
        // Hiding pauses rather than stops, so the animation goes on from the same frame when it is
        // shown again.
        const bool wanted = m_playing && isVisible() && window();
        const QMovie::MovieState state = m_movie->state();
        if (wanted && state == QMovie::NotRunning)
            m_movie->start();
        else if (wanted && state == QMovie::Paused)
            m_movie->setPaused(false);
        else if (!wanted && state == QMovie::Running)
            m_movie->setPaused(true);
    }
    noteRunning();
}

void AnimatedCover::noteRunning()
{
    // Compares with the last reported state, because load() can drop a running movie without any
    // stateChanged reaching this item.
    if (running() != m_wasRunning) {
        m_wasRunning = running();
        Q_EMIT runningChanged();
    }
}

void AnimatedCover::paint(QPainter *painter)
{
    if (!m_movie)
        return;
    const QImage image = m_movie->currentImage();
    if (image.isNull())
        return;
    const QRectF target = boundingRect();
    // Also keeps the aspect division below from dividing by zero.
    if (target.isEmpty())
        return;
    QRectF source = image.rect();
    if (!m_stretch) {
        // Aspect fill: the centre of the frame, cut to the item's shape.
        const qreal targetAspect = target.width() / target.height();
        // A 300 by 300 frame in a 100 by 150 item: the target aspect is 0.667, so the source
        // becomes 200 by 300, centred, and 50 pixels are cut on each side.
        if (source.width() / source.height() > targetAspect)
            source.setWidth(source.height() * targetAspect);
        else
            source.setHeight(source.width() / targetAspect);
        source.moveCenter(QRectF(image.rect()).center());
    }
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_radius > 0) {
        QPainterPath path;
        path.addRoundedRect(target, m_radius, m_radius);
        painter->setClipPath(path);
    }
    painter->drawImage(target, image, source);
}
