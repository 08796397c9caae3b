#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>
#include <memory>

class CoverLoader;
class QMovie;

// Plays an animated cover (GIF, WebP) that the cover loader has stored, from
// its disk cache: decoded at the size shown, filling the frame (centred crop)
// or stretched to it, corners rounded by `radius`. Frames advance only while
// `playing` is true, so a cover scrolled out of view costs nothing. Shows
// nothing (`ready` false) when the cover is not known to be animated.
class AnimatedCover : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(bool stretch READ stretch WRITE setStretch NOTIFY stretchChanged)
    Q_PROPERTY(bool playing READ playing WRITE setPlaying NOTIFY playingChanged)
    // A frame is there to show.
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    // Frames are advancing right now.
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(int frameNumber READ frameNumber NOTIFY frameChanged)
    // The size the frames are decoded at.
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY frameChanged)

public:
    explicit AnimatedCover(QQuickItem *parent = nullptr);
    ~AnimatedCover() override;

    QString url() const { return m_url; }
    void setUrl(const QString &url);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    bool stretch() const { return m_stretch; }
    void setStretch(bool stretch);
    bool playing() const { return m_playing; }
    void setPlaying(bool playing);
    bool ready() const;
    bool running() const;
    int frameNumber() const;
    QSize frameSize() const;

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void urlChanged();
    void radiusChanged();
    void stretchChanged();
    void playingChanged();
    void readyChanged();
    void runningChanged();
    void frameChanged();

protected:
    void classBegin() override;
    void componentComplete() override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    CoverLoader *m_loader = nullptr;
    void load();
    void applyScaledSize();
    void updateRunning();
    void noteRunning();

    QString m_url;
    qreal m_radius = 0;
    bool m_stretch = false;
    bool m_playing = true;
    bool m_wasRunning = false;
    QSize m_originalSize;
    QByteArray m_data;
    QBuffer m_buffer;
    std::unique_ptr<QMovie> m_movie;
};
