#include "paint/CursorOutline.h"

#include <QPainter>
#include <cmath>

#include "paint/CameraFrame.h"
#include "utils/DrawingContext.h"

namespace zt {

int CursorOutlineCache::outlineSide(double size, const QTransform &viewMatrix, double devicePixelRatio) {
  double d = size * CameraFrame::largestScale(viewMatrix) * devicePixelRatio;
  if (!(d >= minSide)) d = minSide;  // also catches NaN
  // Far beyond any screen; keeps the integer arithmetic safe.
  d = std::min(d, 1.0e6);
  return 2 * int(std::ceil(d / 2));
}

QImage CursorOutlineCache::renderOutline(int side, int shapeIndex, const QImage &shapeImage) {
  DrawingContext surface(side, side);
  QPainter &p = surface.canvas();
  const double s = side;
  if (shapeIndex == 1 || shapeIndex == 2) {
    // Two hairline circles, white inside black, so the outline shows on any
    // colour.
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);
    QPen pen(Qt::white);
    pen.setWidth(0);
    p.setPen(pen);
    p.drawEllipse(QPointF(s / 2, s / 2), s / 2 - 2, s / 2 - 2);
    pen.setColor(Qt::black);
    p.setPen(pen);
    p.drawEllipse(QPointF(s / 2, s / 2), s / 2 - 1, s / 2 - 1);
  } else if (!shapeImage.isNull()) {
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The shape itself, then a white copy one pixel smaller, then everything
    // a copy two pixels smaller covers cut away: a black rim, a white band,
    // and a hole.
    p.drawImage(QRectF(0, 0, s, s), shapeImage);
    DrawingContext whiteSurface(shapeImage);
    QPainter &w = whiteSurface.canvas();
    w.setCompositionMode(QPainter::CompositionMode_SourceIn);
    w.fillRect(QRect(0, 0, whiteSurface.width(), whiteSurface.height()), Qt::white);
    const QImage white = whiteSurface.getImageFinal();
    p.drawImage(QRectF(1, 1, s - 2, s - 2), white);
    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    p.drawImage(QRectF(2, 2, s - 4, s - 4), white);
  }
  return surface.getImageFinal();
}

QImage CursorOutlineCache::createCursor(int side, int shapeIndex, const QImage &shapeImage) {
  const int rendered = renderedSide(side);
  auto &bySide = images_[shapeIndex];
  auto it = bySide.find(rendered);
  if (it != bySide.end()) return it->second;
  QImage image = renderOutline(rendered, shapeIndex, shapeImage);
  const qint64 cost = image.sizeInBytes();
  while (!order_.empty() && bytes_ + cost > maxCacheBytes) {
    auto [shape, s] = order_.front();
    order_.pop_front();
    auto &m = images_[shape];
    auto victim = m.find(s);
    if (victim != m.end()) {
      bytes_ -= victim->second.sizeInBytes();
      m.erase(victim);
    }
  }
  images_[shapeIndex][rendered] = image;
  order_.emplace_back(shapeIndex, rendered);
  bytes_ += cost;
  return image;
}

void CursorOutlineCache::clear() {
  images_.clear();
  order_.clear();
  bytes_ = 0;
}

CursorOutlineCache &cursorCache() {
  static CursorOutlineCache cache;
  return cache;
}

}  // namespace zt
