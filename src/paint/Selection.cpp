/*
 * Turns a floating selection's stored offset, pivot, rotation, scales and flips into one matrix,
 * and draws, hit-tests and drags the selection with it. layoutHandles computes handle geometry in
 * canvas pixels, drawHandles paints it, and hitTestSelection or KeyframeDrag::began tests a press
 * against that same layout. Drag steps then write into the Stroke or return a changed Keyframe,
 * after which the layout has to be computed again. A step relies on the anchor and start values
 * left by its own begin call, because the gestures share those fields. keyframeStroke wraps a
 * keyframe in a Stroke so it can use the same layout code.
 */
#include "paint/Selection.h"

#include <QLineF>
#include <QPen>
#include <cmath>

#include "paint/Lasso.h"

namespace zt {

namespace {

constexpr double pi = 3.14159265358979323846;

inline double degrees(double radians) {
  return radians * 180.0 / pi;
}

// a / b, or 0 when the quotient is not a finite number (b is 0, say). Used
// for overlay offsets, which collapse onto the selection when it is scaled
// to nothing instead of flying off to infinity.
inline double safeDiv(double a, double b) {
  const double q = a / b;
  return std::isfinite(q) ? q : 0.0;
}

inline bool finite(double v) {
  return std::isfinite(v);
}

inline QRectF squareAround(QPointF c, double half) {
  return QRectF(c.x() - half, c.y() - half, 2 * half, 2 * half);
}

// The transform itself, snapped to exact values, when it maps the pixel grid
// onto itself: a whole-pixel move combined with flips and quarter turns.
std::optional<QTransform> pixelGridTransform(const QTransform &m) {
  // Types above TxRotate are shear and projection, which can never map the grid onto itself.
  if (m.type() > QTransform::TxRotate) return std::nullopt;
  // The tolerance absorbs rounding noise from sines and cosines, while a real fraction such as an
  // offset of 12.5 fails and leaves the matrix to be resampled.
  auto snap = [](double v, double &out) {
    const double r = std::round(v);
    if (std::abs(v - r) > 1e-9) return false;
    out = r;
    return true;
  };
  double a, b, c, d, dx, dy;
  if (!snap(m.m11(), a) || !snap(m.m12(), b) || !snap(m.m21(), c) || !snap(m.m22(), d) || !snap(m.dx(), dx) ||
      !snap(m.dy(), dy))
    return std::nullopt;
  // With entries limited to -1, 0 and 1, a determinant of 1 or -1 leaves turns and flips: a
  // quarter turn (0, 1, -1, 0) gives 1. A 200% scale fails on its entry of 2, and a selection
  // scaled to nothing fails on its determinant of 0.
  if (std::abs(a) > 1 || std::abs(b) > 1 || std::abs(c) > 1 || std::abs(d) > 1 ||
      std::abs(a * d - b * c) != 1)
    return std::nullopt;
  return QTransform(a, b, c, d, dx, dy);
}

}  // namespace

// ---- the selection matrix ---------------------------------------------------

QRectF lassoBounds(const Stroke &stroke) {
  if (!stroke.lassoPath) return QRectF(0, 0, 0, 0);
  return stroke.lassoPath->boundingRect();
}

QPointF selectionCentre(const Stroke &stroke) {
  const QRectF b = lassoBounds(stroke);
  return QPointF((b.left() + b.right()) / 2 + stroke.pivotX, (b.top() + b.bottom()) / 2 + stroke.pivotY);
}

QPointF pivotPoint(const Stroke &stroke) {
  // Keeps the fraction of x and y that selectionMatrix truncates, so this point can lie up to a
  // pixel per axis from where the matrix puts the centre.
  return selectionCentre(stroke) + QPointF(stroke.x, stroke.y);
}

// Each QTransform call here acts on points before the calls above it. A point is therefore first
// taken relative to the centre, then scaled, rotated, flipped, put back and finally offset.
// Reordering the calls changes the result.
QTransform selectionMatrix(const Stroke &stroke) {
  const QPointF c = selectionCentre(stroke);
  QTransform m;
  m.translate(std::trunc(stroke.x), std::trunc(stroke.y));
  m.translate(c.x(), c.y());
  if (stroke.flipX) m.scale(-1, 1);
  if (stroke.flipY) m.scale(1, -1);
  // A single mirror reverses the sense of a turn, so the angle is negated to compensate: with
  // flipX and a rotation of 30 the image appears mirrored and then turned by +30. Two flips equal
  // a half turn and need no correction.
  const double sign = stroke.flipX != stroke.flipY ? -1 : 1;
  m.rotate(stroke.rotation * sign);
  m.scale(stroke.scaleX / 100 * stroke.scale / 100, stroke.scale / 100 * stroke.scaleY / 100);
  m.translate(-c.x(), -c.y());
  return m;
}

bool hasIdentityTransform(const Stroke &s) {
  // The comparison is exact, so an x of 0.4 counts as a move although selectionMatrix truncates it
  // to 0. The pivot is left out because it cancels when nothing turns, scales or flips.
  return s.x == 0 && s.y == 0 && s.rotation == 0 && s.scale == 100 && s.scaleX == 100 && s.scaleY == 100 &&
         !s.flipX && !s.flipY;
}

bool isUntransformedSelection(const Stroke &s) {
  return s.isTransform && !s.pasted && s.liftedImage && !s.deleted && hasIdentityTransform(s);
}

bool hasFiniteTransform(const Stroke &s) {
  // A scale of 0 passes, since it is finite; the matrix then collapses the selection, and callers
  // that divide by the scale need their own guard.
  return finite(s.x) && finite(s.y) && finite(s.rotation) && finite(s.scale) && finite(s.scaleX) &&
         finite(s.scaleY) && finite(s.pivotX) && finite(s.pivotY);
}

void drawSelection(QImage &canvas, const Stroke &stroke, bool smooth) {
  if (stroke.deleted || !stroke.liftedImage || canvas.isNull()) return;
  drawLiftedPixels(canvas, stroke.liftedImage->getImage(), floatingMatrix(stroke), smooth);
}

QTransform floatingMatrix(const Stroke &stroke) {
  // A transform that is not finite would draw garbage (or nothing) over the
  // drawing; such a stroke is drawn where it was lifted instead.
  return hasFiniteTransform(stroke) ? selectionMatrix(stroke) : QTransform();
}

void drawLiftedPixels(QImage &canvas, const QImage &lifted, const QTransform &m, bool smooth) {
  if (lifted.isNull() || canvas.isNull()) return;
  QPainter p(&canvas);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // Moves, flips and quarter turns that land every pixel on a pixel are
  // copied without filtering, so they lose nothing; only real resampling
  // (scales, other angles, half-pixel centres) is smoothed.
  const std::optional<QTransform> grid = pixelGridTransform(m);
  p.setRenderHint(QPainter::SmoothPixmapTransform, smooth && !grid);
  p.setTransform(grid ? *grid : m);
  p.drawImage(0, 0, lifted);
}

// ---- handles ----------------------------------------------------------------

double viewScaleOf(const QTransform &v) {
  // The row lengths are the sizes of the mapped unit vectors, so a turned view still reports its
  // zoom: scale 2 with a quarter turn has m11 = 0 and m12 = 2, giving 2.
  const double sx = std::hypot(v.m11(), v.m12());
  const double sy = std::hypot(v.m21(), v.m22());
  const double s = std::max(sx, sy);
  return finite(s) && s > 0 ? s : 1.0;
}

// Handle points are placed around the untransformed bounds and then mapped through the matrix, so
// they follow the selection. The hit squares are built around the mapped points, which keeps them
// upright and at a constant screen size.
HandleLayout layoutHandles(const Stroke &stroke, double s, bool keyframe) {
  HandleLayout L;
  L.keyframe = keyframe;
  if (!stroke.lassoPath) return L;
  const QRectF B = lassoBounds(stroke);
  if (B.left() == 0 && B.top() == 0 && B.right() == 0 && B.bottom() == 0) return L;
  // Written as a negated comparison so that NaN is caught along with zero and negative scales.
  if (!(s > 0) || !finite(s)) s = 1;
  const double px = 1 / s;
  L.valid = true;
  L.screenPixel = px;
  L.selectionBounds = B;
  L.selectionMatrix = hasFiniteTransform(stroke) ? selectionMatrix(stroke) : QTransform();
  L.selectionOutline = lassoOutline(L.selectionMatrix.map(*stroke.lassoPath));
  L.pivot = pivotPoint(stroke);
  if (!finite(L.pivot.x()) || !finite(L.pivot.y())) L.pivot = B.center();

  const double l = B.left(), r = B.right(), t = B.top(), b = B.bottom();
  const double mx = (l + r) / 2, my = (t + b) / 2;
  const double fx = stroke.scaleX / 100 * stroke.scale / 100;
  const double fy = stroke.scale / 100 * stroke.scaleY / 100;
  // The matrix will multiply these offsets by the scale factors, so they are divided by them
  // first. At 200% and s = 1, dx is 0.5 and maps back to 1, one screen pixel outside the frame.
  const double dx = safeDiv(px, fx), dy = safeDiv(px, fy);
  // The order is relied on below and in drawHandles: even indices are corners, odd ones are sides,
  // and the corners run round the rectangle so they can be joined into a polygon.
  const std::array<QPointF, 8> on = {QPointF(l, t), QPointF(mx, t), QPointF(r, t), QPointF(r, my),
                                     QPointF(r, b), QPointF(mx, b), QPointF(l, b), QPointF(l, my)};
  const std::array<QPointF, 8> out = {
      QPointF(l - dx, t - dy), QPointF(mx, t - dy), QPointF(r + dx, t - dy), QPointF(r + dx, my),
      QPointF(r + dx, b + dy), QPointF(mx, b + dy), QPointF(l - dx, b + dy), QPointF(l - dx, my)};
  for (int i = 0; i < 8; ++i) {
    L.handlePoints[size_t(i)] = L.selectionMatrix.map(on[size_t(i)]);
    L.outerHandlePoints[size_t(i)] = L.selectionMatrix.map(out[size_t(i)]);
  }
  // The target is 30 screen pixels wide, three times the 10-pixel square drawn, so handles are
  // easier to grab.
  const double hitHalf = 15 * px;
  for (int i = 0; i < 8; ++i) {
    const QRectF hit = squareAround(L.outerHandlePoints[size_t(i)], hitHalf);
    if (i == 1 || i == 5) {
      if (!keyframe) L.yHandleRects.push_back(hit);
    } else if (i == 3 || i == 7) {
      if (!keyframe) L.xHandleRects.push_back(hit);
    } else {
      L.cornerHandleRects.push_back(hit);
    }
  }
  // Places the rotate corners 25 screen pixels outside the frame by undoing both scale factors.
  // With s = 1, scale 50 and scaleX 200, rr is 50 and rx is 25, which the combined factor of 1
  // leaves at 25. Their hit squares overlap those of the scale corners, so the order of tests in
  // hitTestSelection matters.
  const double rr = safeDiv(25 * px, stroke.scale / 100);
  const double rx = safeDiv(rr, stroke.scaleX / 100), ry = safeDiv(rr, stroke.scaleY / 100);
  const std::array<QPointF, 4> corners = {QPointF(l - rx, t - ry), QPointF(r + rx, t - ry),
                                          QPointF(r + rx, b + ry), QPointF(l - rx, b + ry)};
  for (int i = 0; i < 4; ++i) {
    L.rotatePoints[size_t(i)] = L.selectionMatrix.map(corners[size_t(i)]);
    L.rotateHandleRects.push_back(squareAround(L.rotatePoints[size_t(i)], hitHalf));
  }
  L.pivotRect = squareAround(L.pivot, 5 * px);
  return L;
}

void drawHandles(QPainter &painter, const HandleLayout &L, const QTransform &viewMatrix, QRgb frameColour,
                 QRgb fill, bool lassoRunning) {
  if (!L.valid) return;
  const double px = L.screenPixel;
  painter.save();
  // Combining with the painter's current transform lets everything below be given in canvas
  // pixels, and a pen of width px then comes out about one view pixel wide.
  painter.setTransform(viewMatrix, true);
  painter.setRenderHint(QPainter::Antialiasing, true);
  auto pen = [&](QRgb c) {
    QPen p{QColor::fromRgba(c)};
    p.setWidthF(px);
    p.setJoinStyle(Qt::MiterJoin);
    return p;
  };
  painter.setBrush(Qt::NoBrush);
  if (!lassoRunning) {
    QPolygonF inner, outer;
    for (int i : {0, 2, 4, 6}) {
      inner << L.handlePoints[size_t(i)];
      outer << L.outerHandlePoints[size_t(i)];
    }
    painter.setPen(pen(frameColour));
    painter.drawPolygon(inner);
    painter.setPen(pen(0xFFFFFFFF));
    painter.drawPolygon(outer);
    for (int i = 0; i < 8; ++i) {
      // Odd indices are the side handles, for which layoutHandles makes no hit squares in keyframe
      // mode.
      if (L.keyframe && (i % 2 == 1)) continue;
      const QPointF c = L.outerHandlePoints[size_t(i)];
      painter.setPen(pen(frameColour));
      // The coloured square sits one screen pixel inside the white one, so the handle stays
      // visible on both light and dark drawings.
      painter.drawRect(squareAround(c, 5 * px - px));
      painter.setPen(pen(0xFFFFFFFF));
      painter.drawRect(squareAround(c, 5 * px));
    }
  }
  if (!L.keyframe) {
    painter.fillPath(L.selectionOutline, QColor::fromRgba(fill));
    // Black and white dashes of 10 canvas pixels alternate along the outline.
    QPen dash = pen(0xFF000000);
    const double unit = 10 / px;  // dash lengths are in pen widths
    dash.setDashPattern({unit, unit});
    painter.strokePath(L.selectionOutline, dash);
    dash.setColor(Qt::white);
    // Shifting the pattern by one dash length puts the white dashes exactly into the gaps of the
    // black ones.
    dash.setDashOffset(unit);
    painter.strokePath(L.selectionOutline, dash);
    if (!lassoRunning) {
      painter.setPen(pen(0xFF000000));
      painter.drawEllipse(L.pivot, 5 * px, 5 * px);
      painter.setPen(pen(0xFFFFFFFF));
      painter.drawEllipse(L.pivot, 5 * px - px, 5 * px - px);
    }
  }
  painter.restore();
}

QTransform keyframeMatrix(const Keyframe &key, int width, int height) {
  QTransform m;
  m.translate(key.x, key.y);
  m.translate(width / 2.0, height / 2.0);
  m.rotate(key.rotation);
  // Zoom works inversely: 200 shrinks the rectangle to 0.5 and 50 doubles it. A zoom of 0 gives a
  // factor of 0, which collapses it onto the canvas centre.
  const double z = safeDiv(100, key.zoom);
  m.scale(z, z);
  m.translate(-width / 2.0, -height / 2.0);
  return m;
}

void drawOnionFrame(QPainter &painter, const Keyframe &key, int width, int height,
                    const QTransform &viewMatrix, QRgb colour) {
  const double px = 1 / viewScaleOf(viewMatrix);
  painter.save();
  // The left factor is applied first: the canvas rectangle goes through the key's matrix and then
  // through the view.
  painter.setTransform(keyframeMatrix(key, width, height) * viewMatrix, true);
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPen p{QColor::fromRgba(colour)};
  p.setWidthF(px);
  painter.setPen(p);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRectF(0, 0, width, height));
  painter.restore();
}

QRgb onionFrameColour(const QString &tint) {
  if (tint == QLatin1String("Red")) return 0x80FF3232;
  if (tint == QLatin1String("Green")) return 0x80009900;
  if (tint == QLatin1String("Blue")) return 0x803264FF;
  return 0x80808080;
}

QRgb onionHandleColour(const QString &tint) {
  if (tint == QLatin1String("Red")) return 0xFFFF0000;
  if (tint == QLatin1String("Green")) return 0xFF009900;
  if (tint == QLatin1String("Blue")) return 0xFF0000FF;
  return 0xFF808080;
}

bool hitRect(const QRectF &r, QPointF p) {
  // The right and bottom edges are excluded, so an empty rectangle, such as the pivotRect of an
  // unfilled layout, holds no point.
  return r.left() <= p.x() && p.x() < r.right() && r.top() <= p.y() && p.y() < r.bottom();
}

HitResult hitTestSelection(const HandleLayout &L, QPointF p) {
  HitResult hit;
  if (!L.valid) return hit;
  for (const QRectF &r : L.cornerHandleRects)
    if (hitRect(r, p)) hit = {HandleHit::scale, ScaleMode::both};
  for (const QRectF &r : L.xHandleRects)
    if (hitRect(r, p)) hit = {HandleHit::scale, ScaleMode::x};
  for (const QRectF &r : L.yHandleRects)
    if (hitRect(r, p)) hit = {HandleHit::scale, ScaleMode::y};
  // Scale handles must be settled before the rotate corners, whose squares overlap them; testing
  // rotation first would take over the outer part of each corner handle.
  if (hit.kind != HandleHit::none) return hit;
  for (const QRectF &r : L.rotateHandleRects)
    if (hitRect(r, p)) return {HandleHit::rotate, ScaleMode::both};
  if (hitRect(L.pivotRect, p)) return {HandleHit::pivot, ScaleMode::both};
  // A miss on a valid layout is reported as outside, which callers can tell from the none of an
  // invalid layout.
  return {L.selectionOutline.contains(p) ? HandleHit::inside : HandleHit::outside, ScaleMode::both};
}

// ---- dragging a selection ---------------------------------------------------

double wrapRotation(double d) {
  // For example 190 becomes -170, while 180 and -180 themselves stay. A value more than one turn
  // out of range stays out of range: 800 becomes 440.
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return d;
}

void SelectionDrag::beginScale(const Stroke &stroke, ScaleMode mode, QPointF p) {
  scaleMode = mode;
  // Only the factor that scaleTo will overwrite is remembered, so both must choose the field from
  // scaleMode in the same way.
  dragStartScale = mode == ScaleMode::both ? stroke.scale
                   : mode == ScaleMode::x  ? stroke.scaleX
                                           : stroke.scaleY;
  // For scaling and rotating, the anchor is the pivot and stays fixed for the whole drag. For
  // pivot and move drags it is the last pointer position and advances with each step.
  const QPointF P = pivotPoint(stroke);
  lastX = P.x();
  lastY = P.y();
  dragStartMeasure = QLineF(P, p).length();
}

void SelectionDrag::beginRotate(const Stroke &stroke, QPointF p) {
  dragStartRotation = stroke.rotation;
  const QPointF P = pivotPoint(stroke);
  lastX = P.x();
  lastY = P.y();
  dragStartMeasure = degrees(std::atan2(p.y() - P.y(), p.x() - P.x()));
}

void SelectionDrag::beginPivot(QPointF p) {
  lastX = p.x();
  lastY = p.y();
}

void SelectionDrag::beginMove(QPointF q) {
  lastX = q.x();
  lastY = q.y();
}

bool SelectionDrag::scaleTo(Stroke &stroke, QPointF p) const {
  // A press right on the pivot gives no length to scale against: such a
  // drag changes nothing rather than dividing by zero.
  if (!(dragStartMeasure >= 0.5) || !finite(dragStartMeasure)) return false;
  // Never below one whole pixel, so an axis squeezed onto the pivot keeps a
  // (tiny) size that a later drag can grow again; the side factors have no
  // slider to bring them back.
  const double d = std::max(1.0, std::trunc(QLineF(QPointF(lastX, lastY), p).length()));
  // Computed from the start of the drag, so steps do not accumulate error. A scale of 80 pressed
  // 40 pixels from the pivot and dragged to 60.9 gives 80 * 60 / 40 = 120.
  const double v = dragStartScale * d / dragStartMeasure;
  if (!finite(v)) return false;
  double &field = scaleMode == ScaleMode::both ? stroke.scale
                  : scaleMode == ScaleMode::x  ? stroke.scaleX
                                               : stroke.scaleY;
  if (field == v) return false;
  field = v;
  return true;
}

bool SelectionDrag::rotateTo(Stroke &stroke, QPointF p) const {
  const double a = degrees(std::atan2(p.y() - lastY, p.x() - lastX));
  // The wrap also covers the jump of atan2 at half a turn: going from 170 to -170 with a start
  // rotation of 0 gives -340, which becomes 20.
  const double v = wrapRotation(dragStartRotation + (a - dragStartMeasure));
  if (!finite(v)) return false;
  stroke.rotation = v;
  return true;
}

// Moves the pivot without moving the pixels. The pointer's step is turned, unflipped and unscaled
// into the selection's own frame as (h, k), which goes to the pivot offset, and x and y take up
// the difference. At 200% with no turn, a step of 10 adds 5 to pivotX and 5 to x: the pivot
// travels 10 and the image stays, apart from the truncation in selectionMatrix.
bool SelectionDrag::movePivotTo(Stroke &stroke, QPointF p) {
  const QPointF delta = p - QPointF(lastX, lastY);
  const double rad = -stroke.rotation * pi / 180;
  const double u = delta.x() * std::cos(rad) - delta.y() * std::sin(rad);
  const double v = delta.x() * std::sin(rad) + delta.y() * std::cos(rad);
  const double h = u * (stroke.flipX ? -1 : 1) / (stroke.scaleX / 100 * stroke.scale / 100);
  const double k = v * (stroke.flipY ? -1 : 1) / (stroke.scale / 100 * stroke.scaleY / 100);
  const double pivotX = stroke.pivotX + h, pivotY = stroke.pivotY + k;
  const double x = stroke.x + delta.x() - h, y = stroke.y + delta.y() - k;
  // On a selection scaled to nothing the pivot has no place in its own frame.
  if (!finite(pivotX) || !finite(pivotY) || !finite(x) || !finite(y)) return false;
  // Nothing is written until all four values have passed, because a pivot changed without its
  // matching offset would make the selection jump.
  stroke.pivotX = pivotX;
  stroke.pivotY = pivotY;
  stroke.x = x;
  stroke.y = y;
  lastX = p.x();
  lastY = p.y();
  return true;
}

bool SelectionDrag::moveTo(Stroke &stroke, QPointF q) {
  // Steps are added to the unrounded position, so slow drags are not lost: four steps of 0.25 from
  // 0 add up to one whole pixel even though the matrix truncates each partial sum.
  const double x = stroke.x + q.x() - lastX, y = stroke.y + q.y() - lastY;
  if (!finite(x) || !finite(y)) return false;
  stroke.x = x;
  stroke.y = y;
  lastX = q.x();
  lastY = q.y();
  return true;
}

bool xTranslateSelection(Stroke &s, double v) {
  if (!finite(v)) return false;
  s.x = v;
  return true;
}

bool yTranslateSelection(Stroke &s, double v) {
  if (!finite(v)) return false;
  s.y = v;
  return true;
}

bool rotateSelection(Stroke &s, double v) {
  if (!finite(v)) return false;
  s.rotation = wrapRotation(v);
  return true;
}

bool scaleSelection(Stroke &s, double v) {
  if (!finite(v)) return false;
  // No range is enforced, so 0 is stored too; layoutHandles copes with it through safeDiv.
  s.scale = v;
  return true;
}

void flipHorizontal(Stroke &s) {
  s.flipX = !s.flipX;
  // Negating the angle mirrors the selection as it is seen: one turned by 30 becomes its mirror
  // image turned by -30. Flipping twice restores both fields.
  s.rotation = -s.rotation;
}

void flipVertical(Stroke &s) {
  s.flipY = !s.flipY;
  s.rotation = -s.rotation;
}

// ---- keyframe handles ---------------------------------------------------------

std::unique_ptr<Stroke> keyframeStroke(const Keyframe &key, int width, int height, const Paint &paint,
                                       std::optional<QSizeF> cameraSize) {
  auto s = std::make_unique<Stroke>(std::vector<StrokePoint>{}, paint, 0, 0, 0, 0, false, 0, 0, 0, 0);
  s->isTransform = true;
  QPainterPath rect;
  rect.moveTo(0, 0);
  rect.lineTo(width, 0);
  rect.lineTo(width, height);
  rect.lineTo(0, height);
  rect.closeSubpath();
  s->lassoPath = lassoOutline(rect);
  s->x = key.x;
  s->y = key.y;
  s->rotation = key.rotation;
  // Zoom 200 gives a scale of 50 percent. A zoom of 0 or one that is not finite ends up as 0 here
  // and is replaced by 100 on the next line.
  const double sc = safeDiv(100, key.zoom) * 100;
  s->scale = sc != 0 ? sc : 100;
  if (cameraSize && width > 0 && height > 0) {
    // A camera 960 wide on a canvas 1920 wide gives scaleX 50, which selectionMatrix multiplies
    // with the key's own scale.
    s->scaleX = cameraSize->width() / width * 100;
    s->scaleY = cameraSize->height() / height * 100;
  }
  return s;
}

Keyframe truncatedKeyframe(const Keyframe &key) {
  Keyframe k = key;
  k.x = std::trunc(k.x);
  k.y = std::trunc(k.y);
  // A zoom between 0 and 1 becomes 0, which keyframeMatrix collapses to a point and keyframeStroke
  // shows unscaled.
  k.zoom = std::trunc(k.zoom);
  k.rotation = std::trunc(k.rotation);
  return k;
}

// Handles are tested with canvasPoint, because the layout is in canvas pixels, while lengths and
// angles are measured from viewPoint to the centre mapped into the view. The two must not be
// mixed.
KeyDrag KeyframeDrag::began(const Keyframe &key, const HandleLayout &layout, const QTransform &viewMatrix,
                            int width, int height, QPointF viewPoint, QPointF canvasPoint) {
  transformKeyframe = key;
  const QPointF centre =
      viewMatrix.map(keyframeMatrix(key, width, height).map(QPointF(width / 2.0, height / 2.0)));
  lastX = centre.x();
  lastY = centre.y();
  // Resetting first makes a press that hits nothing end any earlier drag, since moved then returns
  // nothing.
  mode = KeyDrag::none;
  for (const QRectF &r : layout.cornerHandleRects) {
    if (!hitRect(r, canvasPoint)) continue;
    mode = KeyDrag::scaling;
    dragStartScale = key.zoom;
    dragStartMeasure = QLineF(centre, viewPoint).length();
    return mode;
  }
  for (const QRectF &r : layout.rotateHandleRects) {
    if (!hitRect(r, canvasPoint)) continue;
    mode = KeyDrag::rotating;
    dragStartRotation = key.rotation;
    dragStartMeasure = degrees(std::atan2(viewPoint.y() - centre.y(), viewPoint.x() - centre.x()));
    return mode;
  }
  if (layout.valid && layout.selectionOutline.contains(canvasPoint)) {
    lastX = canvasPoint.x();
    lastY = canvasPoint.y();
    mode = KeyDrag::transform;
  }
  return mode;
}

// Scaling and rotating are worked out from the start values, but a move adds a step to the key
// passed in, so the caller has to pass the key as left by the previous step.
std::optional<Keyframe> KeyframeDrag::moved(int tool, const Keyframe &key, QPointF viewPoint,
                                            QPointF canvasPoint) {
  Keyframe k = key;
  switch (mode) {
    case KeyDrag::scaling: {
      const double dist = QLineF(QPointF(lastX, lastY), viewPoint).length();
      // The ratio is inverted because a smaller zoom means a larger frame: zoom 100 pressed 50
      // pixels from the centre and dragged to 100 gives 50, which doubles the rectangle.
      const double z = dragStartScale * dragStartMeasure / dist;
      // At the centre itself (or from a press on it) there is no zoom to
      // give: the key keeps its last good zoom.
      if (!finite(z) || !(z > 0)) return std::nullopt;
      k.zoom = z;
      return k;
    }
    case KeyDrag::rotating: {
      const double a = degrees(std::atan2(viewPoint.y() - lastY, viewPoint.x() - lastX));
      const double r = dragStartRotation + (a - dragStartMeasure);
      if (!finite(r)) return std::nullopt;
      k.rotation = r;
      return k;
    }
    case KeyDrag::transform: {
      const QPointF delta = canvasPoint - QPointF(lastX, lastY);
      if (!finite(delta.x()) || !finite(delta.y())) return std::nullopt;
      k.x += delta.x();
      k.y += delta.y();
      // The view follows a camera key at once, so the canvas point under a
      // still pointer moves by delta too: the doubled step keeps the anchor
      // under the pointer.
      const double step = tool == 10 ? 2 : 1;
      lastX += step * delta.x();
      lastY += step * delta.y();
      return k;
    }
    case KeyDrag::none:
      break;
  }
  return std::nullopt;
}

}  // namespace zt
