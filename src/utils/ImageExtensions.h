#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

#include "utils/RawImage.h"

namespace zt {

// Whole-image operations used outside the canvas. Images are
// Format_ARGB32_Premultiplied; every result is in that format too.

// Writes the image as a PNG file (straight alpha) on a worker thread; the
// image stays usable. The caller has put `path` into the saving list; it
// leaves the list when the write has ended, whether it worked or not.
// Answers true only when the file was written.
QCoro::Task<bool> saveToFile(QImage image, QString path);
// The PNG bytes of the image, encoded on a worker thread; empty on failure.
QCoro::Task<QByteArray> getPngEncoded(QImage image);

// True when both images' premultiplied RGBA bytes are equal; the sizes
// themselves are not compared (a blank 2 x 8 equals a blank 4 x 4).
bool sameAs(const QImage &a, const QImage &b);
// An image of exactly width x height: the image itself when it already has
// that size, else the image (shrunk to fit, keeping its aspect ratio, never
// enlarged) centred on transparency.
QImage fitInside(const QImage &image, int width, int height);
// Where fitInside puts an image of that size: shrunk (never enlarged) to fit
// width x height, keeping its aspect ratio, centred.
QRectF fitInsideRect(QSize image, int width, int height);
// The image's own rectangle, (0, 0) to (width, height).
inline QRect rect(const QImage &image) {
  return QRect(0, 0, image.width(), image.height());
}
// The colour added over the image, kept only where the image has alpha.
QImage tintColor(const QImage &image, const QColor &color);
// Every pixel with any coverage made opaque in its straight colour; fully
// transparent pixels stay transparent. The mask of a clipping group.
QImage unPremultiplied(const QImage &image);

// The first frame of an image file in any format Qt reads. With a width
// and/or height the image is scaled to it while decoding (one given side
// keeps the aspect ratio). A transparent 1 x 1 image on any failure.
QImage imageFromFile(const QString &path, int width = 0, int height = 0);
// A drawing file read straight at width x height when it is an 8-bit RGBA
// PNG a whole number of times that size (see decodePngAtDivisor); null, with
// nothing counted as read, for any other file.
QImage imageFromFileShrunk(const QString &path, int width, int height);

}  // namespace zt
