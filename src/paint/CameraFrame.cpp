#include "paint/CameraFrame.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <cmath>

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

void CameraFrame::drawMe(QPainter &painter, const Inputs &in,
                         const std::function<void(QPainter &)> &drawHandles) {
  const double W = in.canvasSize.width(), H = in.canvasSize.height();
  const QRectF camRect = cameraRectFor(in.canvasSize, in.cameraSize);
  const QTransform toView = in.cameraMatrix * in.viewMatrix;

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  // The veil with the camera area cut out. Filling one even-odd path gives
  // what a layer with a cleared hole gives, without a layer the size of the
  // screen.
  QPainterPath veil;
  veil.addPolygon(in.viewMatrix.map(QPolygonF(QRectF(-4, -4, W + 8, H + 8))));
  veil.closeSubpath();
  veil.addPolygon(toView.map(QPolygonF(camRect)));
  veil.closeSubpath();
  veil.setFillRule(Qt::OddEvenFill);
  QColor veilColor = QColor::fromRgba(CameraFrame::veilColor);
  veilColor.setAlpha(veilAlpha(in.playbackRunning));
  painter.fillPath(veil, veilColor);

  // The outline, in camera coordinates so that its width follows the camera
  // zoom: a line two view pixels wide at zoom 100 scales with the camera.
  painter.setTransform(toView, true);
  QPen pen(QColor::fromRgba(outlineColor));
  pen.setWidthF(outlineWidthFor(in.viewMatrix, in.cameraZoom));
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(camRect);
  painter.restore();

  if (!in.playbackRunning && drawHandles) {
    painter.save();
    drawHandles(painter);
    painter.restore();
  }
}

void CameraFrame::drawCameraFrame(const Inputs &in, const std::function<void(QPainter &)> &drawHandles) {
  QPicture picture;
  {
    QPainter p(&picture);
    drawMe(p, in, drawHandles);
  }
  framePicture_ = std::move(picture);
  cameraRect_ = cameraRectFor(in.canvasSize, in.cameraSize);
}

void CameraFrame::paint(QPainter &painter) const {
  if (frozenFramePicture_)
    painter.drawPicture(0, 0, *frozenFramePicture_);
  else if (framePicture_)
    painter.drawPicture(0, 0, *framePicture_);
}

}  // namespace zt
