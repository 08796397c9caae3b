/*
 * Brings an image to one byte layout, sums each channel over its pixels and divides by the pixel
 * count in whole numbers.
 */
#include "app/imageutils.h"

std::optional<QColor> averageColor(const QImage &image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return std::nullopt;
    // Fixes four bytes per pixel in the order red, green, blue, alpha, which the offsets below
    // rely on.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull())
        return std::nullopt;
    quint64 sum[4] = {0, 0, 0, 0};
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar *line = rgba.constScanLine(y);
        for (int x = 0; x < rgba.width(); ++x) {
            sum[0] += line[4 * x];
            sum[1] += line[4 * x + 1];
            sum[2] += line[4 * x + 2];
            sum[3] += line[4 * x + 3];
        }
    }
    const quint64 n = quint64(rgba.width()) * quint64(rgba.height());
    // Adding half the divisor rounds to nearest: a sum of 5 over 2 pixels gives (5 + 1) / 2 = 3.
    auto mean = [n](quint64 s) { return int((s + n / 2) / n); };
    return QColor(mean(sum[0]), mean(sum[1]), mean(sum[2]), mean(sum[3]));
}
