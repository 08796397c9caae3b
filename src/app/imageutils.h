#pragma once

#include <QColor>
#include <QImage>
#include <optional>

// The average colour of an image: the exact mean of every pixel's red, green,
// blue and alpha in straight (not premultiplied) 8-bit form, each rounded to
// the nearest integer with halves rounded up. None for a null or empty image.
std::optional<QColor> averageColor(const QImage &image);
