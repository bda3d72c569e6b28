/*
 * Draws the built-in brush shapes, reads the custom ones from PNG files, and keeps an image and a
 * mask of each in a plain and a padded set that share one index. loadbrushes fills both sets;
 * before it has run, the mask lookups find nothing. addBrush and deleteBrush change only the files
 * and the caller's two indices, so loaded shapes stay as they are until loadbrushes runs again.
 */
#include "paint/BrushShapes.h"

#include <QDir>
#include <QPainter>
#include <cmath>
#include <functional>

#include "model/ProjectFormat.h"
#include "utils/BoundedRead.h"
#include "utils/DrawingContext.h"
#include "utils/FFIBridge.h"
#include "utils/Utils.h"

namespace zt {
namespace {

QString listPath(const QString &folder) {
  return combinePath(folder, "brushes");
}
// The "brushes" list is a file anyone can edit: an id that is not a plain
// file name ("../x") would reach outside the settings folder, so it names
// no file at all.
QString shapePath(const QString &folder, const QString &id) {
  if (!format::isBareFileName(id)) return {};
  return combinePath(folder, id + ".png");
}

QImage blackWithAlpha(int side, const std::function<double(double x, double y)> &alphaAt) {
  QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < side; ++y) {
    auto *line = reinterpret_cast<quint32 *>(img.scanLine(y));
    for (int x = 0; x < side; ++x) {
      const double a = std::clamp(alphaAt(x + 0.5, y + 0.5), 0.0, 1.0);
      line[x] = static_cast<quint32>(std::lround(a * 255)) << 24;
    }
  }
  return img;
}

// A repeatable pseudo-random value in [0, 1) per lattice point, so the grain
// of the textured shape is the same in every run.
double lattice(int x, int y) {
  quint32 h = static_cast<quint32>(x) * 374761393u + static_cast<quint32>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return (h & 0xffffff) / double(0x1000000);
}

// Blends the four surrounding lattice values with the weight 3f^2 - 2f^3, which is flat at both
// ends, so no creases show at cell borders. x = 2.25 gives column 3 a weight of 0.15625.
double valueNoise(double x, double y) {
  const int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
  const double fx = x - xi, fy = y - yi;
  const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double top = lattice(xi, yi) * (1 - sx) + lattice(xi + 1, yi) * sx;
  const double bot = lattice(xi, yi + 1) * (1 - sx) + lattice(xi + 1, yi + 1) * sx;
  return top * (1 - sy) + bot * sy;
}

}  // namespace

QImage BrushShapes::builtinShape(int index) {
  constexpr int side = customSide;
  constexpr double c = side / 2.0, r = side / 2.0;
  switch (index) {
    case 2:  // soft round: full in the middle, fading smoothly to the rim
      return blackWithAlpha(side, [&](double x, double y) {
        const double t = std::hypot(x - c, y - c) / r;
        if (t >= 1) return 0.0;
        // Value and slope both reach zero at the rim; halfway out k is 0.75 and the alpha 0.5625.
        const double k = 1 - t * t;
        return k * k;
      });
    case 3:  // grainy round: a soft-edged disc broken up by two octaves of grain
      return blackWithAlpha(side, [&](double x, double y) {
        const double t = std::hypot(x - c, y - c) / r;
        if (t >= 1) return 0.0;
        const double edge = std::min(1.0, (1 - t) * 4);
        // The weights add up to 1, which keeps the grain below 1. The offset of 50 gives the finer
        // octave lattice points that the coarser one, ending near 34, does not use.
        const double grain = 0.6 * valueNoise(x / 9, y / 9) + 0.4 * valueNoise(x / 3.5 + 50, y / 3.5 + 50);
        // Grain up to 0.25 leaves a hole, 0.5 gives 0.45, and about 0.81 is already full.
        return edge * std::clamp((grain - 0.25) * 1.8, 0.0, 1.0);
      });
    default: {  // 0 and 1: the solid disc
      QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
      img.fill(0);
      dab::circle(img, QPoint(0, 0), img.rect(), c, c, side, 255);
      return img;
    }
  }
}

void BrushShapes::setupAliasedCircles() {
  buildAliasedCircles(aliasedCircles_);
}

void BrushShapes::buildAliasedCircles(std::map<int, QImage> &circles) {
  circles.clear();
  for (int d = 1; d <= 300; ++d) {
    QImage img(d, d, QImage::Format_ARGB32_Premultiplied);
    img.fill(0);
    // Coordinates count from 1 here, so pixel centres are whole numbers and c is the middle of
    // 1..d. For d = 4 the top row has q = 1.75 and b = 1.32, spanning 1.18 to 3.82, which fills x
    // = 1 and 2.
    const double r = d / 2.0, c = (d + 1) / 2.0;
    for (int y = 0; y < d; ++y) {
      const double q = r * r - (y + 1 - c) * (y + 1 - c);
      if (q < 0) continue;
      const double b = std::sqrt(q);
      const int from = std::max(0, static_cast<int>(std::ceil(c - b)) - 1);
      const int to = std::min(d - 1, static_cast<int>(std::floor(c + b)) - 1);
      auto *line = reinterpret_cast<quint32 *>(img.scanLine(y));
      for (int x = from; x <= to; ++x) line[x] = 0xFF000000u;
    }
    circles[d] = img;
  }
}

// Ids that are no plain file name are returned too: the position in this list must match the brush
// index, and deleteBrush counts the same lines.
QStringList BrushShapes::customIds(const QString &folder) {
  QStringList ids;
  for (const QString &line : readTextFile(listPath(folder)))
    if (!line.isEmpty()) ids.append(line);
  return ids;
}

void BrushShapes::loadbrushes(const QString &folder) {
  QVector<QImage> images;
  for (int i = 0; i < builtinCount; ++i) images.append(builtinShape(i));
  QVector<QImage> padded = images;
  for (const QString &id : customIds(folder)) {
    const QString path = shapePath(folder, id);
    QImage img;
    if (fitsReadLimit(path, readLimit::picture)) img.load(path);
    if (img.isNull()) {
      // A missing shape keeps its index so later shapes keep theirs.
      img = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
      img.fill(0);
    }
    img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    images.append(img);
    QImage pad(img.width() + 2 * padding, img.height() + 2 * padding, QImage::Format_ARGB32_Premultiplied);
    pad.fill(0);
    {
      // The inner scope ends the painter before the padded image is copied into the list.
      QPainter p(&pad);
      p.drawImage(padding, padding, img);
    }
    padded.append(pad);
  }
  brushImages_ = images;
  paddedBrushImages_ = padded;
  // Without clearing, new masks would land behind the old ones and no longer match the image
  // indices.
  masks_.clear();
  paddedMasks_.clear();
  // The solid and soft round shapes are discs: turning them changes nothing.
  for (int i = 0; i < brushImages_.size(); ++i) masks_.emplace_back(brushImages_[i], i <= 2);
  for (int i = 0; i < paddedBrushImages_.size(); ++i)
    paddedMasks_.emplace_back(paddedBrushImages_[i], i <= 2);
}

const ShapeMask &BrushShapes::mask(int index) const {
  static const ShapeMask none;
  return index >= 0 && index < static_cast<int>(masks_.size()) ? masks_[index] : none;
}

const ShapeMask &BrushShapes::paddedMask(int index) const {
  static const ShapeMask none;
  return index >= 0 && index < static_cast<int>(paddedMasks_.size()) ? paddedMasks_[index] : none;
}

const QImage &BrushShapes::aliasedCircle(int d) const {
  static const QImage none;
  // A reference returned from this map holds only until setupAliasedCircles rebuilds it.
  if (aliasedCircles_.empty()) buildAliasedCircles(aliasedCircles_);
  auto it = aliasedCircles_.find(d);
  return it == aliasedCircles_.end() ? none : it->second;
}

QImage BrushShapes::fitShape(const QImage &picked) {
  DrawingContext surface(customSide, customSide);
  if (picked.isNull() || picked.width() <= 0 || picked.height() <= 0) return surface.getImageFinal();
  const double w = picked.width(), h = picked.height();
  double tw, th;
  // The longer side fills the square: 600 x 200 becomes 300 x 100, drawn 100 below the top.
  if (w > h) {
    tw = customSide;
    th = h / w * customSide;
  } else {
    th = customSide;
    tw = w / h * customSide;
  }
  QPainter &p = surface.canvas();
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  p.drawImage(QRectF((customSide - tw) / 2, (customSide - th) / 2, tw, th), picked);
  // SourceIn scales the black fill by the alpha already there, so empty areas stay transparent.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(QRect(0, 0, customSide, customSide), Qt::black);
  return surface.getImageFinal();
}

QString BrushShapes::addBrush(const QString &folder, const QImage &shape) {
  QDir().mkpath(folder);
  const QString id = uniqueId();
  // A 300 x 300 shape: written at once, through the same encoder as drawings.
  if (!FFIBridge::pngEncodeImage(shapePath(folder, id), shape)) {
    qInfo().noquote() << "cannot write brush shape" << shapePath(folder, id);
    return {};
  }
  QStringList lines = readTextFile(listPath(folder));
  lines.append(id);
  // The image is written before the list, and removed again if the list fails, so no unlisted file
  // stays behind.
  if (!writeTextFile(listPath(folder), lines.join("\n"))) {
    deleteFileOrDirSync(shapePath(folder, id));
    return {};
  }
  return id;
}

bool BrushShapes::deleteBrush(const QString &folder, int index, int &brushType, int &eraseType) {
  QStringList kept;
  QString gone;
  int count = 0;
  for (const QString &line : readTextFile(listPath(folder))) {
    if (line.isEmpty()) continue;
    // Counts non-empty lines only: with three ids, index 5 matches the second one.
    if (count + builtinCount == index)
      gone = line;
    else
      kept.append(line);
    ++count;
  }
  if (gone.isEmpty()) return false;
  QString text;
  for (const QString &id : kept) text += id + "\n";
  // The list goes first: if this write fails, the image and both indices are still untouched.
  if (!writeTextFile(listPath(folder), text)) return false;
  if (const QString path = shapePath(folder, gone); !path.isEmpty()) deleteFileOrDirSync(path);
  // A selected shape that is itself deleted gives way to its predecessor; since index is at least
  // 4 here, the result is at least 3.
  if (brushType >= index) --brushType;
  if (eraseType >= index) --eraseType;
  return true;
}

}  // namespace zt
