#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace zt {

// Our PNG writer: 8-bit RGBA (colour type 6), a per-row filter chosen by the
// smallest sum of absolute residuals, and libdeflate at a low level. Drawings
// are mostly transparent line art, where this is several times faster than a
// general-purpose encoder at about the same file size.
//
// Row filters: Auto samples the rows and leaves line art unfiltered (its
// exact pixel repeats are what deflate finds best) while smooth content gets
// a filter per row; the other two force one way.
enum class PngFilters { Auto, Adaptive, Unfiltered };

// `rgba` is straight (not premultiplied) alpha, bytes R, G, B, A, rows of
// `stride` bytes (at least width x 4). Empty result on failure.
QByteArray encodePng(const uchar *rgba, int width, int height, qsizetype stride,
                     PngFilters filters = PngFilters::Auto);
// Any image, converted to straight RGBA first.
QByteArray encodePng(const QImage &image, PngFilters filters = PngFilters::Auto);

// Writes the PNG to path. The old file is replaced only once the new one is
// complete, so a failed write never leaves a truncated drawing behind.
// True only when the file was written.
[[nodiscard]] bool writePngFile(const QString &path, const uchar *rgba, int width, int height,
                                qsizetype stride);
[[nodiscard]] bool writePngFile(const QString &path, const QImage &image);
// The image as straight (not premultiplied) RGBA rows of width x 4 bytes,
// written to `dst`, which holds width x height x 4 bytes.
void straightRgbaRows(const QImage &image, uchar *dst);

// Decodes PNG bytes with libspng to straight RGBA8 rows (width x 4 bytes a
// row). Empty on failure; width and height are set on success.
QByteArray decodePngToRgba(const QByteArray &png, int *width, int *height);
// Decodes PNG bytes to a premultiplied image; null on failure.
QImage decodePng(const QByteArray &png);
// An 8-bit RGBA PNG without interlacing (what our writer makes) that is a
// whole number d (1 to 8) of times width x height, decoded straight to that
// size: each pixel the rounded mean of the d x d premultiplied pixels it
// covers. The full-size image is never made. Null for any other file.
QImage decodePngAtDivisor(const QByteArray &png, int width, int height);
// The same into `image`, whose pixel buffer is reused when it is an unshared
// 32-bit image of the PNG's size: a worker decoding drawing after drawing
// then touches no fresh memory. False (and `image` unusable) on failure.
bool decodePngInto(const QByteArray &png, QImage &image);
// Decodes PNG bytes to a premultiplied image halved while it stays at least
// twice minWidth x minHeight (each halving rounds up, each pixel the mean of
// the 2 x 2 it covers), as a chain of halvings of the whole image would. The
// rows are halved as they are decoded, so the full-size image is never held.
// Null on failure.
QImage decodePngShrunk(const QByteArray &png, int minWidth, int minHeight);

}  // namespace zt
