/*
 * Checks that averageColor() gives the rounded mean of an image's pixels, alpha included, or no
 * colour when the image has no pixels.
 */
#include "app/imageutils.h"

#include <QImage>
#include <QTest>

Q_DECLARE_METATYPE(std::optional<QColor>)

class TestImageUtils : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void averageColor_data();
    void averageColor();
};

// Fills row by row and starts the list again when it runs out, so one colour makes a uniform
// image. At a width of 8, pixel 9 lands at x = 9 % 8 = 1, y = 9 / 8 = 1. The list must not be
// empty, as its size is a divisor.
static QImage filled(int w, int h, QImage::Format format, const QList<QColor> &pixels)
{
    QImage image(w, h, format);
    for (int i = 0; i < w * h; ++i)
        image.setPixelColor(i % w, i / w, pixels.at(i % pixels.size()));
    return image;
}

void TestImageUtils::averageColor_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<std::optional<QColor>>("expected");
    QTest::addRow("uniform opaque red")
        << filled(8, 5, QImage::Format_RGB32, {Qt::red}) << std::optional<QColor>(QColor(255, 0, 0, 255));
    // 255 and 0 average to 127.5, which rounds up.
    QTest::addRow("red and blue halves") << filled(2, 1, QImage::Format_ARGB32, {Qt::red, Qt::blue})
                                         << std::optional<QColor>(QColor(128, 0, 128, 255));
    // 31 / 3 is 10.33, so the mean drops to 10; together with the halves above this pins rounding
    // to the nearest value.
    QTest::addRow("three greys round down")
        << filled(3, 1, QImage::Format_ARGB32, {QColor(10, 10, 10), QColor(10, 10, 10), QColor(11, 11, 11)})
        << std::optional<QColor>(QColor(10, 10, 10, 255));
    // Straight alpha: a half-transparent white pixel counts as white, not grey.
    QTest::addRow("premultiplied source, straight mean")
        << filled(2, 1, QImage::Format_ARGB32_Premultiplied,
                  {QColor(255, 255, 255, 128), QColor(255, 255, 255, 255)})
        << std::optional<QColor>(QColor(255, 255, 255, 192));
    QTest::addRow("null image") << QImage() << std::optional<QColor>();
    QTest::addRow("empty image") << QImage(0, 0, QImage::Format_ARGB32) << std::optional<QColor>();
}

void TestImageUtils::averageColor()
{
    QFETCH(QImage, image);
    QFETCH(std::optional<QColor>, expected);
    const std::optional<QColor> actual = ::averageColor(image);
    // A mismatch returns here, so the comparison below dereferences actual only when it holds a
    // colour.
    QCOMPARE(actual.has_value(), expected.has_value());
    if (expected)
        QCOMPARE(actual->rgba(), expected->rgba());
}

QTEST_GUILESS_MAIN(TestImageUtils)
#include "tst_imageutils.moc"
