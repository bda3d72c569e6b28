#include "utils/ImageExtensions.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <cstring>

#include "utils/BoundedRead.h"
#include "utils/CodecCounters.h"
#include "utils/DrawingContext.h"
#include "utils/FFIBridge.h"
#include "utils/ImagesCache.h"
#include "utils/OnExit.h"
#include "utils/Png.h"
#include "utils/Utils.h"

namespace zt {

namespace {
QImage premultiplied(const QImage &image) {
  return image.format() == QImage::Format_ARGB32_Premultiplied
             ? image
             : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
}  // namespace

QCoro::Task<bool> saveToFile(QImage image, QString path) {
  // Leaves the saving list however the coroutine ends, so waits on the path
  // always end.
  OnExit leave([path] { savingRemove(path); });
  // The worker gets its own handle on the pixels: if the caller draws on its
  // image meanwhile, Qt detaches the caller's copy, not the worker's.
  auto task = runInWorker<bool>([image, path] { return FFIBridge::pngEncodeImage(path, image); }, false);
  const bool written = co_await task;
  co_return written;
}

QCoro::Task<QByteArray> getPngEncoded(QImage image) {
  auto task = runInWorker<QByteArray>([image] { return encodePng(image); }, QByteArray());
  co_return co_await task;
}

bool sameAs(const QImage &a, const QImage &b) {
  if (a.isNull() || b.isNull()) return false;
  // Premultiplied RGBA and premultiplied ARGB32 are the same pixels in another
  // byte order, so equal bytes in one mean equal bytes in the other.
  const QImage pa = premultiplied(a), pb = premultiplied(b);
  if (pa.sizeInBytes() != pb.sizeInBytes()) return false;
  return std::memcmp(pa.constBits(), pb.constBits(), size_t(pa.sizeInBytes())) == 0;
}

QRectF fitInsideRect(QSize image, int width, int height) {
  double w = image.width(), h = image.height();
  if (w > width || h > height) {
    const double aspect = w / h;
    if (double(width) / double(height) > aspect) {
      w = aspect * height;
      h = height;
    } else {
      w = width;
      h = width / aspect;
    }
  }
  return QRectF((width - w) / 2, (height - h) / 2, w, h);
}

QImage fitInside(const QImage &image, int width, int height) {
  if (image.width() == width && image.height() == height) return image;
  if (width <= 0 || height <= 0) return transparentPixel();
  DrawingContext surface(width, height);
  QPainter &p = surface.canvas();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(fitInsideRect(image.size(), width, height), image);
  return surface.getImageFinal();
}

QImage tintColor(const QImage &image, const QColor &color) {
  if (image.isNull()) return QImage();
  DrawingContext surface(image);
  QPainter &p = surface.canvas();
  p.setCompositionMode(QPainter::CompositionMode_Plus);
  p.fillRect(QRect(0, 0, surface.width(), surface.height()), color);
  surface.drawImage(image, {255, QPainter::CompositionMode_DestinationIn});
  return surface.getImageFinal();
}

QImage unPremultiplied(const QImage &image) {
  QImage out = premultiplied(image).copy();
  for (int y = 0; y < out.height(); ++y) {
    QRgb *line = reinterpret_cast<QRgb *>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      const QRgb p = line[x];
      const uint a = qAlpha(p);
      if (a == 0)
        line[x] = 0;
      else if (a != 255)
        line[x] = qUnpremultiply(p) | 0xFF000000u;
    }
  }
  return out;
}

QImage imageFromFile(const QString &path, int width, int height) {
  ++codecCounters().imageReads;
  // A FIFO would hold the reader for good, a device or a link to an endless
  // file would fill memory. Like any file that does not decode, it reads
  // as one transparent pixel.
  // The checks are made on the open file, which is then the one decoded.
  QFile file;
  if (openRegularFile(file, path) != ReadFailure::None || file.size() > readLimit::picture)
    return transparentPixel();
  // Drawings are 8-bit PNG files read at full size: libspng decodes them
  // faster than Qt's reader. Anything else goes to Qt (16-bit files too, so
  // their channels are rounded to 8 bits the way Qt rounds them).
  if (width <= 0 && height <= 0) {
    const QByteArray head = file.peek(26);
    if (head.size() == 26 && head.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)) && uchar(head[24]) <= 8) {
      // Into the image itself, converted in place: one canvas-sized buffer
      // of fresh memory instead of two.
      QImage img;
      if (decodePngInto(file.readAll(), img)) return img;
      if (!file.seek(0)) return transparentPixel();
    }
  }
  QImageReader reader(&file);
  const QSize original = reader.size();
  // The declared size is checked before Qt allocates for it, whatever size
  // the pixels are then scaled to.
  if (original.isValid() && !mayDecodeImage(original.width(), original.height())) return transparentPixel();
  if (width > 0 || height > 0) {
    if (!original.isValid() || original.isEmpty()) return transparentPixel();
    QSize target(width, height);
    if (width <= 0) target.setWidth(qMax(1, qRound(double(height) * original.width() / original.height())));
    if (height <= 0) target.setHeight(qMax(1, qRound(double(width) * original.height() / original.width())));
    reader.setScaledSize(target);
  }
  const QImage img = reader.read();
  if (img.isNull()) return transparentPixel();
  return premultiplied(img);
}

QImage imageFromFileShrunk(const QString &path, int width, int height) {
  QFile file;
  if (openRegularFile(file, path) != ReadFailure::None || file.size() > readLimit::picture) return {};
  const QByteArray head = file.peek(29);
  if (head.size() < 29 || !head.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)) || uchar(head[24]) != 8 ||
      uchar(head[25]) != 6 || uchar(head[28]) != 0)
    return {};
  QImage image = decodePngAtDivisor(file.readAll(), width, height);
  if (!image.isNull()) ++codecCounters().imageReads;
  return image;
}

}  // namespace zt
