#include "paint/CameraFrame.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <cmath>

#include "paint/ViewTransform.h"

namespace zt {

QRectF CameraFrame::cameraRectFor(QSize canvasSize, QSize cameraSize) {
  const double W = canvasSize.width(), H = canvasSize.height();
  const double cw = cameraSize.width(), ch = cameraSize.height();
  return QRectF((W - cw) / 2, (H - ch) / 2, cw, ch);
}

double CameraFrame::largestScale(const QTransform &m) {
  // Lengths of the images of the two unit axes; for a similarity transform
  // (the view and camera matrices) both are the uniform scale.
  const double sx = std::hypot(m.m11(), m.m12());
  const double sy = std::hypot(m.m21(), m.m22());
  return std::max(sx, sy);
}

double CameraFrame::outlineWidthFor(const QTransform &viewMatrix, double cameraZoom) {
  const double s = largestScale(viewMatrix);
  return s > 0 ? 2.0 / s * cameraZoom : 0.0;
}

void CameraFrame::drawVeil(QPainter &painter, const Inputs &in) {
  const double W = in.canvasSize.width(), H = in.canvasSize.height();
  const QTransform toView = in.cameraMatrix * in.viewMatrix;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  // The veil with the camera area cut out. Filling one even-odd path gives
  // what a layer with a cleared hole gives, without a layer the size of the
  // screen.
  QPainterPath veil;
  veil.addPolygon(in.viewMatrix.map(QPolygonF(QRectF(-4, -4, W + 8, H + 8))));
  veil.closeSubpath();
  veil.addPolygon(toView.map(QPolygonF(cameraRectFor(in.canvasSize, in.cameraSize))));
  veil.closeSubpath();
  veil.setFillRule(Qt::OddEvenFill);
  QColor veilColor = QColor::fromRgba(CameraFrame::veilColor);
  veilColor.setAlpha(veilAlpha(in.playbackRunning));
  painter.fillPath(veil, veilColor);
  painter.restore();
}

void CameraFrame::drawOutline(QPainter &painter, const Inputs &in) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  // In camera coordinates so that its width follows the camera zoom: a line
  // two view pixels wide at zoom 100 scales with the camera.
  painter.setTransform(in.cameraMatrix * in.viewMatrix, true);
  QPen pen(QColor::fromRgba(outlineColor));
  pen.setWidthF(outlineWidthFor(in.viewMatrix, in.cameraZoom));
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(cameraRectFor(in.canvasSize, in.cameraSize));
  painter.restore();
}

void CameraFrame::drawMe(QPainter &painter, const Inputs &in,
                         const std::function<void(QPainter &)> &drawHandles) {
  drawVeil(painter, in);
  drawOutline(painter, in);
  if (!in.playbackRunning && drawHandles) {
    painter.save();
    drawHandles(painter);
    painter.restore();
  }
}

std::optional<std::vector<CameraFrame::Recording::Band>> CameraFrame::rasterise(const Inputs &in) {
  const qreal dpr = in.devicePixelRatio;
  // Strips of whole device pixels, in a view that neither turns nor shears.
  const QTransform toView = in.cameraMatrix * in.viewMatrix;
  if (in.viewSize.isEmpty() || in.canvasSize.isEmpty() || dpr < 1 || dpr > 4 || dpr != std::floor(dpr) ||
      in.viewMatrix.type() > QTransform::TxScale || toView.type() > QTransform::TxScale)
    return std::nullopt;
  const double W = in.canvasSize.width(), H = in.canvasSize.height();
  const QRectF outer = in.viewMatrix.mapRect(QRectF(-4, -4, W + 8, H + 8));
  const QRectF hole = toView.mapRect(cameraRectFor(in.canvasSize, in.cameraSize));
  // Half the outline and what antialiasing adds on either side of an edge.
  const double m = outlineWidthFor(in.viewMatrix, in.cameraZoom) * largestScale(toView) / 2 + 2;
  if (!std::isfinite(m) || !outer.isValid() || !hole.isValid()) return std::nullopt;
  const QRect view(QPoint(0, 0), in.viewSize);
  // Nothing is drawn outside `all`, nothing inside `clear`. A camera far
  // from the canvas, or zoomed far in, puts these rectangles beyond the range
  // of int: they are cut to the view while still in floating point.
  const QRect all = wholePixelsWithin(outer.united(hole.adjusted(-m, -m, m, m)), view, 1);
  std::vector<Recording::Band> bands;
  if (all.isEmpty()) return bands;
  const QRectF inside =
      hole.adjusted(m, m, -m, -m).intersected(outer.adjusted(2, 2, -2, -2)).intersected(QRectF(view));
  QRect clear;
  if (inside.isValid())
    clear = QRect(QPoint(int(std::ceil(inside.left())), int(std::ceil(inside.top()))),
                  QPoint(int(std::floor(inside.right())) - 1, int(std::floor(inside.bottom())) - 1)) &
            all;
  std::vector<QRect> strips;
  if (clear.isEmpty()) {
    strips.push_back(all);
  } else {
    strips = {QRect(QPoint(all.left(), all.top()), QPoint(all.right(), clear.top() - 1)),
              QRect(QPoint(all.left(), clear.bottom() + 1), QPoint(all.right(), all.bottom())),
              QRect(QPoint(all.left(), clear.top()), QPoint(clear.left() - 1, clear.bottom())),
              QRect(QPoint(clear.right() + 1, clear.top()), QPoint(all.right(), clear.bottom()))};
  }
  // Kept only while they are a small part of the view (the usual ring
  // around a camera as large as the canvas): a small camera veils most of
  // the view, and two copies of that would cost more memory than the
  // painting costs time.
  qint64 area = 0;
  for (const QRect &r : strips)
    if (!r.isEmpty()) area += qint64(r.width()) * r.height();
  if (area * 4 > qint64(view.width()) * view.height()) return std::nullopt;
  for (const QRect &r : strips) {
    if (r.isEmpty()) continue;
    Recording::Band band;
    band.at = r.topLeft();
    for (QImage *image : {&band.veil, &band.outline}) {
      *image = QImage((QSizeF(r.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
      if (image->isNull()) return std::nullopt;
      image->setDevicePixelRatio(dpr);
      image->fill(0);
      // Shifted by whole pixels: each pixel is covered exactly as it is
      // when painted in place.
      QPainter p(image);
      p.translate(-r.topLeft());
      if (image == &band.veil)
        drawVeil(p, in);
      else
        drawOutline(p, in);
    }
    bands.push_back(std::move(band));
  }
  return bands;
}

void CameraFrame::drawCameraFrame(const Inputs &in, const std::function<void(QPainter &)> &drawHandles) {
  cameraRect_ = cameraRectFor(in.canvasSize, in.cameraSize);
  // The view's repaints ask again with what they asked before.
  if (framePicture_ && !drawHandles && !framePicture_->withHandles && framePicture_->inputs == in) return;
  auto recording = std::make_shared<Recording>();
  recording->inputs = in;
  recording->withHandles = bool(drawHandles);
  {
    QPainter p(&recording->picture);
    drawMe(p, in, drawHandles);
  }
  if (auto bands = rasterise(in)) {
    recording->rasterised = true;
    recording->bands = std::move(*bands);
  }
  if (recording->rasterised && !in.playbackRunning && drawHandles) {
    QPainter p(&recording->handles);
    drawHandles(p);
  }
  framePicture_ = std::move(recording);
}

namespace {

// Whether strips rasterised at `dpr` land pixel on pixel, blended as the
// veil's own fill would be.
bool stripsFit(const QPainter &painter, qreal dpr) {
  const QPaintDevice *device = painter.device();
  if (!device || device->devType() != QInternal::Image || device->devicePixelRatioF() != dpr) return false;
  const QImage::Format format = static_cast<const QImage *>(device)->format();
  if (format != QImage::Format_ARGB32_Premultiplied && format != QImage::Format_RGB32) return false;
  if (painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() != 1.0)
    return false;
  // The device's own scale, then a shift by whole device pixels.
  const QTransform t = painter.combinedTransform();
  return t.type() <= QTransform::TxScale && t.m11() == dpr && t.m22() == dpr &&
         t.dx() == std::round(t.dx()) && t.dy() == std::round(t.dy());
}

}  // namespace

void CameraFrame::paint(QPainter &painter) const {
  const std::shared_ptr<const Recording> &r = frozenFramePicture_ ? frozenFramePicture_ : framePicture_;
  if (!r) return;
  if (!r->rasterised || !stripsFit(painter, r->inputs.devicePixelRatio)) {
    painter.drawPicture(0, 0, r->picture);
    return;
  }
  for (const Recording::Band &b : r->bands) painter.drawImage(b.at, b.veil);
  for (const Recording::Band &b : r->bands) painter.drawImage(b.at, b.outline);
  if (!r->handles.isNull()) painter.drawPicture(0, 0, r->handles);
}

}  // namespace zt
