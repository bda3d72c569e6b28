#include "paint/Thumbnails.h"

#include <qcoro/qcorofuture.h>

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

#include "model/Model.h"
#include "model/ProjectFormat.h"
#include "model/ProjectFormatUpdater.h"
#include "paint/Compositor.h"
#include "paint/LayerCompose.h"
#include "utils/BoundedRead.h"
#include "utils/ImageExtensions.h"
#include "utils/Png.h"
#include "utils/Utils.h"

namespace zt::Thumbnails {

namespace {

// "key:value" lines; a line without a colon says nothing.
std::vector<std::pair<QString, QString>> keyedLines(const QString &path) {
  std::vector<std::pair<QString, QString>> out;
  // Only the project's own files: a link may point anywhere.
  for (const QString &line : readOwnTextFile(path)) {
    const int colon = line.indexOf(':');
    if (colon < 0) continue;
    out.emplace_back(line.left(colon), line.mid(colon + 1).section(':', 0, 0));
  }
  return out;
}

// A whole number as written in the description files; anything else is 0.
qint64 wholeNumber(const QString &text) {
  bool ok = false;
  const qint64 n = text.trimmed().toLongLong(&ok);
  if (ok) return n;
  const double d = text.trimmed().toDouble(&ok);
  return ok && std::isfinite(d) && std::abs(d) < 1e15 ? qint64(d) : 0;
}

struct ThumbLayer {
  QImage image;
  int alpha = 255;
  BlendMode mode = BlendMode::SourceOver;
  bool clipped = false;
};

QImage transparent(int width, int height) {
  QImage img(qMax(1, width), qMax(1, height), QImage::Format_ARGB32_Premultiplied);
  img.fill(0);
  return img;
}

// The first drawing of a layer folder: "0000.png" when there is one, else
// the first picture file in name order.
QString firstDrawing(const QString &layerFolder, const QStringList &names) {
  const QString first = format::drawingFileName(0);
  if (names.contains(first)) return combinePath(layerFolder, first);
  for (const QString &n : names)
    if (n.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) return combinePath(layerFolder, n);
  return {};
}

}  // namespace

QImage decodeAtSize(const QString &path, int width, int height, bool smooth) {
  const QByteArray bytes = readRegularFile(path, readLimit::picture).bytes;
  // Drawings are 8-bit PNG files: our decoder reads them several times
  // faster than Qt's reader. Smooth pictures halve the rows as they are
  // decoded, down to no less than twice the picture's size, so the drawing
  // is never held at full size; one smooth scaling of that small image
  // gives the rest.
  const bool ours =
      bytes.size() > 26 && bytes.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)) && uchar(bytes[24]) <= 8;
  QImage image;
  if (ours) image = smooth ? decodePngShrunk(bytes, width, height) : decodePng(bytes);
  if (image.isNull()) return imageFromFile(path, width, height);
  if (image.size() == QSize(width, height)) return image;
  if (!smooth) return image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  return image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

namespace {

QImage composeOrThrow(const QString &folder, int width, int height, bool smooth) {
  QRgb background = 0;
  double canvasW = 1, canvasH = 1;
  for (const auto &[key, value] : keyedLines(combinePath(folder, QStringLiteral("data.txt")))) {
    if (key == QLatin1String("backgroundColor"))
      background = QRgb(quint32(wholeNumber(value)));
    else if (key == QLatin1String("canvasWidth"))
      canvasW = double(wholeNumber(value));
    else if (key == QLatin1String("canvasHeight"))
      canvasH = double(wholeNumber(value));
  }
  const QRectF picture = pictureRect(canvasW, canvasH, width, height);
  if (picture.isEmpty())
    throw std::runtime_error(
        QStringLiteral("unusable canvas size %1 x %2").arg(canvasW).arg(canvasH).toStdString());
  const int pw = int(picture.width()), ph = int(picture.height());

  std::vector<ThumbLayer> layers;
  for (const QString &name : contentsOfDir(folder)) {
    const QString dir = combinePath(folder, name);
    if (!format::isLayerFolderName(name) || !isDirectory(dir) || !isOwnEntry(dir)) continue;
    qint64 opacity = 0;
    const XoBlendMode *blend = &XoBlendMode::normal;
    bool clipped = false, sound = false;
    for (const auto &[key, value] : keyedLines(combinePath(dir, QStringLiteral("layerData.txt")))) {
      if (key == QLatin1String("layerOpacity")) {
        opacity = wholeNumber(value);
      } else if (key == QLatin1String("layerBlendMode")) {
        blend = XoBlendMode::byName(value);
        if (!blend) throw std::runtime_error(("unknown blend mode \"" + value + "\"").toStdString());
      } else if (key == QLatin1String("layerClippingMask")) {
        clipped = value == QLatin1String("true");
      } else if (key == QLatin1String("audio")) {
        sound = true;
      }
    }
    const QStringList names = contentsOfDir(dir);
    if (sound || opacity == 0 || names.isEmpty()) continue;
    ThumbLayer layer;
    layer.alpha = std::clamp(percentToAlpha(double(opacity)), 0, 255);
    layer.mode = blend->mode;
    layer.clipped = clipped;
    QString drawing = firstDrawing(dir, names);
    // A drawing that is a link would show pixels from outside the project.
    if (!drawing.isEmpty() && !isOwnEntry(drawing)) drawing.clear();
    // An undecodable drawing reads as one transparent pixel, which draws as nothing.
    layer.image = drawing.isEmpty() ? transparent(1, 1) : decodeAtSize(drawing, pw, ph, smooth);
    layers.push_back(std::move(layer));
  }

  LayerCanvas canvas(QSize(width, height));
  {
    QPainter p(&canvas.top());
    p.setRenderHint(QPainter::Antialiasing, smooth);
    p.fillRect(picture, QColor::fromRgba(background));
  }
  const QTransform at = QTransform::fromTranslate(int(picture.left()), int(picture.top()));
  const QImage *base = nullptr;
  for (size_t i = 0; i < layers.size(); ++i) {
    const ThumbLayer &l = layers[i];
    const bool nextClipped = i + 1 < layers.size() && layers[i + 1].clipped;
    const bool startsGroup = !l.clipped && nextClipped;
    const bool endsGroup = l.clipped && !nextClipped;
    if (startsGroup) {
      // The group is composed apart and then as one layer with the base's
      // look; the base is drawn opaque so the clipped layers keep their
      // own alpha where it has any coverage.
      canvas.pushLayer(l.mode, l.alpha);
      canvas.drawImage(unPremultiplied(l.image), at, BlendMode::SourceOver, 255, smooth);
      base = &l.image;
    } else {
      canvas.drawImage(l.image, at, l.mode, l.alpha, smooth);
    }
    if (endsGroup && base) {
      // Cut the group down to the base's shape and soft edges.
      canvas.keepOnlyWhere(*base, at, smooth);
      canvas.popLayer();
      base = nullptr;
    }
  }
  QImage out = canvas.finish().copy();
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing, smooth);
  p.setPen(QPen(QColor::fromRgba(0xFF333334), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(picture.adjusted(0.5, 0.5, -0.5, -0.5));
  return out;
}

}  // namespace

QRectF pictureRect(double canvasWidth, double canvasHeight, int width, int height) {
  if (!(canvasWidth > 0) || !(canvasHeight > 0) || !std::isfinite(canvasWidth) ||
      !std::isfinite(canvasHeight) || width <= 0 || height <= 0)
    return {};
  const double r = canvasWidth / canvasHeight;
  double pw, ph;
  if (r >= double(width) / height) {
    pw = width;
    ph = std::trunc(width / r);
  } else {
    pw = std::trunc(height * r);
    ph = height;
  }
  if (pw < 1 || ph < 1) return {};
  return QRectF((width - pw) / 2, (height - ph) / 2, pw, ph);
}

QImage compose(const QString &projectFolder, int width, int height, bool smooth) {
  try {
    return composeOrThrow(projectFolder, width, height, smooth);
  } catch (const std::exception &e) {
    qInfo().noquote() << "thumbnail of" << projectFolder << "failed:" << e.what();
    return transparent(width, height);
  }
}

QCoro::Task<QImage> getThumbnail(QString projectFolder, int width, int height, bool smooth) {
  QString folder = projectFolder;
  // Removed with everything in it however the picture ends.
  std::optional<QTemporaryDir> scratch;
  ProjectFormatUpdater probe(projectFolder);
  if (probe.getProjectAppVersion() < 2.0) {
    // An upgrade rewrites the folder it is given; the artist's folder is
    // never that folder. The copy goes into a folder of its own beside the
    // temporary folders and never in one of them: without a temporary
    // folder of our own the shared one is another running program's, which
    // empties it.
    const QString area = scratchArea();
    createDir(deletingLastPathComponent(area));
    if (createOwnDirBelow(deletingLastPathComponent(area), area))
      scratch.emplace(combinePath(area, QStringLiteral("thumbnail-XXXXXX")));
    const QString copy = scratch ? combinePath(scratch->path(), QStringLiteral("project")) : QString();
    if (!scratch || !scratch->isValid() || !copyDirSync(projectFolder, copy)) {
      qInfo().noquote() << "thumbnail of" << projectFolder << "failed: the folder could not be copied";
      co_return transparent(width, height);
    }
    ProjectFormatUpdater updater(copy);
    auto upgrade = updater.update();
    co_await upgrade;
    folder = copy;
  }
  auto work =
      QtConcurrent::run([folder, width, height, smooth] { return compose(folder, width, height, smooth); });
  QImage image = co_await work;
  co_return image;
}

}  // namespace zt::Thumbnails
