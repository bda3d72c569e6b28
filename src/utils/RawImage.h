#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace zt {

// The raw image format keeps pixels compactly in memory (floating selections)
// and on disk (undo backups): premultiplied RGBA rows, byte order R, G, B, A,
// each row exactly width x 4 bytes, no header. The stored form is one zstd
// frame (level -7, content size in the frame header), or a gzip stream once
// zstd has failed in this run. The reader always recognises the format from
// the first bytes, so buffers made before a switch to gzip stay readable.

// A fully transparent 1 x 1 image: what every decoder answers on failure.
QImage transparentPixel();

// The image's pixels as premultiplied RGBA bytes (width x height x 4).
QByteArray rawPixels(const QImage &image);
// An image of width x height from premultiplied RGBA rows; null when the
// buffer is too short or the size is not positive.
QImage decodeImageFromPixels(const QByteArray &bytes, int width, int height);

// Compresses an uncompressed raw buffer into the stored form.
QByteArray compressRaw(const QByteArray &raw);
// Decompresses a stored buffer of either format; empty on any failure or when
// the result is not exactly expectedSize bytes (expectedSize < 0 accepts any).
QByteArray uncompressRaw(const QByteArray &stored, qint64 expectedSize = -1);

// The stored bytes of an image (empty for a null image).
QByteArray compress(const QImage &image);
// The image of stored bytes; a transparent 1 x 1 image on any failure.
QImage uncompress(const QByteArray &stored, int width, int height);

// Writes the stored bytes of the image to path, replacing the file only once
// the new content is complete. False (and printed) when the write fails.
[[nodiscard]] bool saveToRawFile(const QImage &image, const QString &path);
// The image of a raw image file; a transparent 1 x 1 image when the file
// cannot be read (printed) or not decoded.
QImage imageFromRawFile(const QString &path, int width, int height);

// Same length and same bytes.
bool memEquals(const QByteArray &a, const QByteArray &b);

// Set when a zstd compression fails; from then on compression uses gzip.
bool zstdUnavailable();
void setZstdUnavailable(bool unavailable);

}  // namespace zt
