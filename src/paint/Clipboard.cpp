#include "paint/Clipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>

namespace zt {

QStringList clipboardPngFormats() {
  return {QStringLiteral("PNG"), QStringLiteral("public.png"), QStringLiteral("image/png")};
}

std::unique_ptr<QMimeData> pngMimeData(const QByteArray &png) {
  auto data = std::make_unique<QMimeData>();
  for (const QString &f : clipboardPngFormats()) data->setData(f, png);
  return data;
}

std::optional<QByteArray> pngFromMimeData(const QMimeData *data) {
  if (!data) return std::nullopt;
  for (const QString &f : clipboardPngFormats()) {
    if (!data->hasFormat(f)) continue;
    QByteArray bytes = data->data(f);
    if (!bytes.isEmpty()) return bytes;
  }
  return std::nullopt;
}

PastedImage decodeClipboardImage(const QByteArray &bytes) {
  PastedImage r;
  if (bytes.isEmpty()) return r;
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // Only the header is read here: the check comes before any pixel memory.
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return r;  // not an image we can read
  if (size.width() > maxPasteSide || size.height() > maxPasteSide ||
      qint64(size.width()) * qint64(size.height()) > maxPastePixels) {
    r.error = QStringLiteral("The image on the clipboard is too large to paste (%1 x %2 pixels).")
                  .arg(size.width())
                  .arg(size.height());
    return r;
  }
  // Our own check above bounds the pixels; decoders of deep formats (16-bit
  // PNG) may need up to twice the 32-bit size on the way.
  reader.setAllocationLimit(1024);
  QImage image = reader.read();
  if (image.isNull()) return r;
  r.image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return r;
}

void writePngToClipboard(const QByteArray &png) {
  QClipboard *cb = QGuiApplication::clipboard();
  if (!cb) return;
  cb->setMimeData(pngMimeData(png).release());
}

std::optional<QByteArray> readPngFromClipboard() {
  QClipboard *cb = QGuiApplication::clipboard();
  if (!cb) return std::nullopt;
  return pngFromMimeData(cb->mimeData());
}

QPointF pasteShift(QSize canvas, QSize lifted) {
  if (canvas == lifted) return QPointF(0, 0);
  return QPointF((canvas.width() - lifted.width()) / 2.0, (canvas.height() - lifted.height()) / 2.0);
}

}  // namespace zt
