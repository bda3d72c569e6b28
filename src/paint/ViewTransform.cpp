#include "paint/ViewTransform.h"

#include <algorithm>
#include <cmath>

namespace zt {

namespace {
// The snapping ramp rises from 0 to 90 over a quarter turn minus the two snap
// zones; stretching it by 90 / 86 and lowering it by 2 makes it reach the
// right angles early and leave them late.
constexpr double kRampStretch = 1.0465116279069768;
constexpr double kRampDrop = 2.0;

bool isEmpty(QSizeF s) {
  return !(s.width() > 0 && s.height() > 0);
}
}  // namespace

bool ViewTransform::updateMatrix(QSizeF newSize) {
  const QSizeF oldSize = size;
  size = newSize;
  const bool changed = oldSize.width() != newSize.width() || oldSize.height() != newSize.height();
  if (changed) {
    if (zoomPercent != 0) {
      // Keeping the zoom relative to the fit scale needs two real sizes to
      // compare; across an empty size (the first layout, a collapsed control)
      // the ratios would divide by zero, so the scale is kept as it is.
      if (!isEmpty(oldSize) && !isEmpty(newSize)) {
        const double a = newSize.width() / newSize.height();
        const double b = double(canvasSize.width()) / canvasSize.height();
        const double c = oldSize.width() / oldSize.height();
        double k = newSize.width() / oldSize.width();
        if (a < b && b < c) {
          k = (c / b) * k;  // was height-limited, now width-limited
        } else if (c < b && b < a) {
          k = (b / a) * k;  // was width-limited, now height-limited
        } else if (a > b) {
          k = newSize.height() / oldSize.height();  // height-limited throughout
        }
        viewPan *= k;
        viewScale *= k;
        zoomPercent = int(std::lround(viewScale * 100 * devicePixelRatio));
      }
    } else {
      setZoom(0);
    }
  }
  rebuildMatrix();
  return changed;
}

double ViewTransform::zoomScaleThatFits() const {
  const double w = size.width(), h = size.height();
  const double W = canvasSize.width(), H = canvasSize.height();
  if (W / H > w / h) return w / W;
  return h / H;
}

void ViewTransform::setZoom(int percent) {
  zoomPercent = percent;
  if (percent != 0) {
    const double newScale = percent / 100.0 / devicePixelRatio;
    viewPan = viewScale > 0 ? viewPan * (newScale / viewScale) : QPointF();
    viewScale = newScale;
  } else {
    viewPan = QPointF();
    viewRotation = 0;
    requestedRotation = 0;
    viewScale = zoomScaleThatFits();
  }
  rebuildMatrix();
}

int ViewTransform::maxZoom() const {
  return std::max(1000, int(std::ceil(zoomScaleThatFits() * 2 * 100 * devicePixelRatio)));
}

double ViewTransform::newRotation(double x) {
  double m = std::fmod(x, 90.0);
  if (m < 0) m += 90.0;
  const double t = m / 90.0;
  const double ramp = std::clamp(t * t * (3 - 2 * t) * 90 * kRampStretch - kRampDrop, 0.0, 90.0);
  double r = (x - m) + ramp;
  // Into -180..180; fmod rather than repeated steps, so a huge request cannot stall.
  r = std::fmod(r, 360.0);
  if (r < -180) r += 360;
  if (r > 180) r -= 360;
  return r;
}

void ViewTransform::setRotation(double degrees) {
  const double r = newRotation(degrees);
  const double w = size.width(), h = size.height();
  const double s = viewScale;
  const double W = canvasSize.width(), H = canvasSize.height();
  const QPointF centring((w - W * s) / 2, (h - H * s) / 2);
  // The current view, turned by the change of rotation about the control's centre.
  QTransform m;
  m.translate(-centring.x(), -centring.y());
  m.translate(w / 2, h / 2);
  m.rotate(r - viewRotation);
  m.translate(-w / 2, -h / 2);
  m.translate(centring.x(), centring.y());
  m.translate(viewPan.x(), viewPan.y());
  m.scale(s, s);
  m.rotate(viewRotation);
  viewPan = QPointF(m.dx(), m.dy());
  viewRotation = r;
  requestedRotation = degrees;
  rebuildMatrix();
}

QString ViewTransform::zoomMenuTitleFor(int percent) {
  if (percent == 0) return QStringLiteral("Fit window");
  return QString::number(percent) + QLatin1Char('%');
}

QString ViewTransform::rotationMenuTitle() const {
  return QString::number(qint64(std::trunc(viewRotation))) + QChar(0x00B0);
}

QTransform ViewTransform::cameraMatrixFor(const Keyframe &key, QSize canvasSize) {
  const double cameraZoom = key.zoom / 100;
  QTransform m;
  m.translate(key.x, key.y);
  m.translate(canvasSize.width() / 2.0, canvasSize.height() / 2.0);
  m.rotate(key.rotation);
  m.scale(1 / cameraZoom, 1 / cameraZoom);
  m.translate(-canvasSize.width() / 2.0, -canvasSize.height() / 2.0);
  return m;
}

void ViewTransform::rebuildMatrix() {
  const double s = viewScale;
  QTransform m;
  m.translate((size.width() - canvasSize.width() * s) / 2, (size.height() - canvasSize.height() * s) / 2);
  m.translate(viewPan.x(), viewPan.y());
  m.scale(s, s);
  m.rotate(viewRotation);
  // A camera key that slipped outside its zoom limits could leave the camera
  // singular; the view then shows the canvas without the camera.
  bool invertible = false;
  const QTransform cameraInverse = cameraMatrix.inverted(&invertible);
  viewMatrix = invertible ? cameraInverse * m : m;
}

QRect wholePixelsWithin(const QRectF &r, const QRect &bounds, int margin) {
  const QRectF n = r.normalized();
  // A comparison with NaN fails, so a rectangle that is no longer numbers
  // comes out empty.
  const double l = std::max(n.left() - margin, double(bounds.left()));
  const double t = std::max(n.top() - margin, double(bounds.top()));
  const double rr = std::min(n.right() + margin, double(bounds.right()) + 1);
  const double b = std::min(n.bottom() + margin, double(bounds.bottom()) + 1);
  if (!(l < rr) || !(t < b)) return QRect();
  return QRect(QPoint(int(std::floor(l)), int(std::floor(t))),
               QPoint(int(std::ceil(rr)) - 1, int(std::ceil(b)) - 1));
}

}  // namespace zt
