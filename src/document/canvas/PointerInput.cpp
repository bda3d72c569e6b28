/*
 * Turns pointer events in view pixels into strokes or view changes on a PointerTarget. The
 * pointerDown, pointerMove and pointerUp entry points map the point to canvas pixels at once, then
 * queue a handler through doInOrder. The handlers keep the pointer count, the stylus flag and the
 * target's mode, and pass a single pointer on to began, moved and ended, which either drag the
 * view or draw. Two-finger gestures take another way: TwoFingerRecognizer calls scaleStart and
 * scaleUpdate directly, and these read the counters and mode left by the queued handlers.
 */
#include "document/canvas/PointerInput.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "document/Await.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace zt {

namespace {
constexpr double kDeg = std::numbers::pi / 180.0;
}

PointerPrefs PointerPrefs::fromPrefs() {
  PointerPrefs p;
  p.penOnly = getPrefs("penonly", false);
  p.undoRedoTaps = getPrefs("undoredotaps", false);
  p.flipCanvas = getPrefs("flipCanvas", false);
  return p;
}

// The result lies above 0 and at most 1. A stylus reading 2048 of 4096 gives 0.5, while other
// pointers or a missing reading give full pressure.
double eventPressure(PointerKind kind, std::optional<double> pressure, double maxPressure) {
  if (kind != PointerKind::Stylus) return 1.0;
  if (!pressure) return 1.0;
  const double p = maxPressure > 0 ? *pressure / maxPressure : *pressure;
  // A zero reading becomes a tiny positive value, because strokePressure takes zero for no
  // pressure at all and would draw it at full width.
  if (p == 0.0) return 0.0001;
  // Written as a negation so that NaN is caught along with negative readings.
  if (!(p > 0)) return 1.0;
  return std::min(p, 1.0);
}

double strokePressure(double pressure, bool pressureSensitive) {
  if (!pressureSensitive || !(pressure > 0)) return 1.0;
  return pressure;
}

PointerInput::PointerInput(PointerTarget *target, PointerPrefs prefs) : prefs(prefs), target_(target) {
  touchStopwatch.start();
}

QPointF PointerInput::toCanvas(QPointF viewPoint) const {
  const ViewTransform &v = target_->view();
  QPointF p = viewPoint;
  // A mirrored canvas is shown flipped about the control's centre; the
  // handlers work on the unmirrored picture.
  if (prefs.flipCanvas) p.setX(v.size.width() - p.x());
  // The inverse undoes pan, zoom and rotation. With flipping on, x 100 in a view 800 wide is first
  // read as 700.
  return v.viewMatrix.inverted().map(p);
}

void PointerInput::pointerDown(PointerKind kind, QPointF viewPoint, double pressure) {
  // Counted when the event arrives, not in the queued handler, so a handler that runs late sees
  // how many fingers are on the surface now.
  if (kind == PointerKind::Touch) ++touchesDown;
  const QPointF c = toCanvas(viewPoint);
  std::weak_ptr<bool> alive = alive_;
  // The task can run after this object is gone, so it holds only a weak reference and checks it
  // before touching any member.
  detach(doInOrder([this, kind, c, pressure, viewPoint, alive]() -> QCoro::Task<void> {
    if (auto a = alive.lock(); !a || !*a) co_return;
    ZT_AWAIT(mousedown(kind, c.x(), c.y(), pressure, viewPoint));
  }));
}

void PointerInput::pointerMove(PointerKind kind, QPointF viewPoint, double pressure) {
  const QPointF c = toCanvas(viewPoint);
  std::weak_ptr<bool> alive = alive_;
  detach(doInOrder([this, kind, c, pressure, viewPoint, alive]() -> QCoro::Task<void> {
    if (auto a = alive.lock(); !a || !*a) co_return;
    ZT_AWAIT(mousemove(kind, c.x(), c.y(), pressure, viewPoint));
  }));
}

void PointerInput::pointerUp(PointerKind kind, QPointF viewPoint) {
  // Held at zero so that a release without a matching press cannot make the count negative.
  if (kind == PointerKind::Touch) touchesDown = std::max(0, touchesDown - 1);
  const QPointF c = toCanvas(viewPoint);
  std::weak_ptr<bool> alive = alive_;
  detach(doInOrder([this, kind, c, viewPoint, alive]() -> QCoro::Task<void> {
    if (auto a = alive.lock(); !a || !*a) co_return;
    ZT_AWAIT(mouseup(kind, c.x(), c.y(), viewPoint));
  }));
}

QCoro::Task<void> PointerInput::mousedown(PointerKind kind, double x, double y, double pressure,
                                          QPointF view) {
  // Timed from the first finger of a sequence; mouseup reads it to recognise taps, and scaleUpdate
  // to hold a pinch back at first.
  if (kind == PointerKind::Touch && pointersDown == 0) touchStopwatch.restart();
  if (kind == PointerKind::Stylus && pressure == 0.0) pressure = 0.0001;
  target_->focusCanvas();
  // While the stylus is down, touches and the mouse are dropped before they are counted, so a
  // resting hand does not turn the stroke into a pinch.
  if ((stylusDown && kind != PointerKind::Stylus) || target_->playbackRunning()) co_return;
  pointerDraws = !(prefs.penOnly && kind != PointerKind::Stylus);
  if (kind == PointerKind::Stylus) stylusDown = true;
  if (target_->pointerMode() == PointerMode::Eyedrop && !pointerDraws) co_return;
  ++pointersDown;
  if (pointersDown == 1) {
    ZT_AWAIT(began(x, y, pressure, view));
    co_return;
  }
  // A further pointer: what the first one started is discarded.
  ZT_AWAIT(target_->cancelFirstPointer(pointerDraws));
  const PointerMode mode = target_->pointerMode();
  if (kind != PointerKind::Stylus) {
    // LassoZoom records that a lasso was under way, so that mouseup can go back to Lasso when the
    // pinch ends.
    if (target_->isLassoing())
      target_->setPointerMode(PointerMode::LassoZoom);
    else if (!target_->eyedropperActive())
      target_->setPointerMode(PointerMode::Zoom);
    co_return;
  }
  // A stylus landing on a finger's gesture takes over.
  pointersDown = 1;
  // With the count back at one, the stylus's moves and release take the single-pointer path. The
  // mode was read after the cancel, so it reflects what that left.
  if (mode == PointerMode::LassoZoom)
    target_->setPointerMode(PointerMode::Lasso);
  else if (mode != PointerMode::Lasso)
    target_->setPointerMode(PointerMode::None);
  ZT_AWAIT(began(x, y, pressure, view));
}

QCoro::Task<void> PointerInput::mousemove(PointerKind kind, double x, double y, double pressure,
                                          QPointF view) {
  if (pointersDown == 0) co_return;
  if (kind == PointerKind::Stylus && pressure == 0.0) pressure = 0.0001;
  const PointerMode mode = target_->pointerMode();
  if ((stylusDown && kind != PointerKind::Stylus) || mode == PointerMode::Eyedrop ||
      target_->playbackRunning() || mode == PointerMode::Clicking)
    co_return;
  pointerDraws = !(prefs.penOnly && kind != PointerKind::Stylus);
  // With two or more pointers down a move only repaints; the pinch itself arrives through
  // scaleUpdate.
  if (pointersDown == 1 && pointerDraws) {
    target_->setHover(x, y);
    ZT_AWAIT(moved(x, y, pressure, view));
  }
  target_->drawCanvas();
}

QCoro::Task<void> PointerInput::mouseup(PointerKind kind, double x, double y, QPointF view) {
  // Only the last finger's release ends a touch sequence.
  if (kind == PointerKind::Touch && touchesDown > 0) co_return;
  // The count of pointers is not lowered by single releases, so at the last one it still tells how
  // many fingers tapped: two undo, three redo. More than 300 ms or a pinch movement rules a tap
  // out.
  if (prefs.undoRedoTaps && kind == PointerKind::Touch && touchesDown == 0 && !target_->playbackRunning() &&
      touchStopwatch.elapsed() < 300 && !pinchChangedView) {
    if (pointersDown == 2 || pointersDown == 3) {
      if (target_->pointerMode() == PointerMode::LassoZoom) target_->setPointerMode(PointerMode::Lasso);
      if (pointersDown == 2) {
        ZT_AWAIT(target_->undoPressed());
      } else {
        ZT_AWAIT(target_->redoPressed());
      }
    }
  }
  // Cleared only after the tap test above has read it.
  if (touchesDown == 0) pinchChangedView = false;
  if (pointersDown == 0 || (stylusDown && kind != PointerKind::Stylus) || target_->playbackRunning() ||
      target_->pointerMode() == PointerMode::Eyedrop)
    co_return;
  pointerDraws = !(prefs.penOnly && kind != PointerKind::Stylus);
  if (kind == PointerKind::Stylus) stylusDown = false;
  if (pointersDown == 1) {
    ZT_AWAIT(ended(x, y, view));
  } else {
    const PointerMode mode = target_->pointerMode();
    if (mode == PointerMode::LassoZoom)
      target_->setPointerMode(PointerMode::Lasso);
    else if (mode != PointerMode::Lasso)
      target_->setPointerMode(PointerMode::None);
  }
  pointersDown = 0;
  target_->drawCanvas();
}

// Degrees from the view centre, growing clockwise because y points down: in a view of 800 by 600,
// the point (400, 600) gives 90.
double PointerInput::angleAboutCentre(QPointF vp) const {
  const QSizeF s = target_->view().size;
  return std::atan2(vp.y() - s.height() / 2, vp.x() - s.width() / 2) / kDeg;
}

QCoro::Task<void> PointerInput::began(double x, double y, double pressure, QPointF view) {
  pointer = QPointF(x, y);
  const int tool = target_->currentTool();
  // Drags are measured from these start values rather than from the previous move, so moves that
  // are dropped in between lose no distance.
  if (viewTool(tool)) {
    ViewTransform &v = target_->view();
    dragStartPoint_ = view;
    dragStartPan_ = v.viewPan;
    dragStartViewRotation_ = v.viewRotation;
    dragStartMeasure_ = angleAboutCentre(view);
    co_return;
  }
  ZT_AWAIT(target_->drawBegan(x, y, strokePressure(pressure, target_->pressureSensitive())));
}

QCoro::Task<void> PointerInput::moved(double x, double y, double pressure, QPointF view) {
  pointer = QPointF(x, y);
  const int tool = target_->currentTool();
  if (viewTool(tool)) {
    if (tool == 5 || !moveFrameReady) co_return;
    // One view change per displayed frame; moves in between are dropped.
    moveFrameReady = false;
    ViewTransform &v = target_->view();
    if (tool == 4) {
      v.viewPan = dragStartPan_ + (view - dragStartPoint_);
      v.updateMatrix();
    } else {
      // With a start rotation of 10 and a pointer that went from 30 to 50 degrees about the
      // centre, the view is set to 30.
      v.setRotation(dragStartViewRotation_ + angleAboutCentre(view) - dragStartMeasure_);
      target_->zoomChanged();
    }
    target_->viewChanged();
    co_return;
  }
  ZT_AWAIT(target_->drawMoved(x, y, strokePressure(pressure, target_->pressureSensitive())));
}

QCoro::Task<void> PointerInput::ended(double x, double y, QPointF view) {
  pointer = QPointF(x, y);
  const int tool = target_->currentTool();
  if (viewTool(tool)) {
    // The zoom tool acts on release alone, which is why moved does nothing for tool 5.
    if (tool == 5 && pointerDraws) zoomClick(view, altHeld);
    co_return;
  }
  ZT_AWAIT(target_->drawEnded(x, y));
}

QCoro::Task<void> PointerInput::continueDragWithCurrentTool() {
  // Starts the current tool's drag afresh at the last known point. There is no event to take a
  // pressure from, so it passes full pressure.
  if (pointersDown != 1) co_return;
  const QPointF view = target_->view().viewMatrix.map(pointer);
  ZT_AWAIT(began(pointer.x(), pointer.y(), 1.0, view));
}

void PointerInput::zoomClick(QPointF viewPoint, bool alt) {
  ViewTransform &v = target_->view();
  const double r = v.devicePixelRatio;
  int percent = v.zoomPercent;
  // Zero stands for a view fitted to the window, as scaleUpdate leaves it, so the percentage must
  // then be worked out from the actual scale. A scale of 0.4 at pixel ratio 2 is 80 percent:
  // zooming in gives 100, zooming out 75.
  if (percent != 0) {
    percent += alt ? -25 : 25;
  } else {
    const double P = v.viewScale * 100 * r;
    const int base = int(std::lround(P - std::fmod(P, 25.0)));
    percent = alt ? base : base + 25;
  }
  // The inner max keeps the upper bound from falling below 25, since std::clamp is undefined with
  // crossed bounds.
  percent = std::clamp(percent, 25, std::max(25, v.maxZoom()));
  // Keeps the canvas point under the pointer in place: setZoom scales the
  // pan about the view centre, so move the pointer there first.
  const QPointF f = viewPoint - QPointF(v.size.width() / 2, v.size.height() / 2);
  v.viewPan -= f;
  v.setZoom(percent);
  v.viewPan += f;
  v.updateMatrix();
  target_->zoomChanged();
  target_->viewChanged();
}

void PointerInput::scaleStart(const ScaleDetails &d) {
  const ViewTransform &v = target_->view();
  pinchStartFocalPoint_ = d.focalPoint;
  pinchStartLocalFocalPoint_ = d.localFocalPoint;
  pinchStartPan_ = v.viewPan;
  pinchStartScale_ = v.viewScale;
  pinchStartRotation_ = v.viewRotation;
  pinchStartRequestedRotation_ = v.requestedRotation;
  // The reported scale is relative to the start of the gesture, so the first step is measured from
  // 1.
  pinchLastScale_ = 1;
  pinchStartTime_ = d.timestamp.value_or(0);
}

void PointerInput::scaleUpdate(const ScaleDetails &d) {
  if (pinchStartTime_) {
    // A gesture whose first update comes late began as something else (two
    // taps, a palm); it does not move the view.
    const bool late = d.timestamp && *d.timestamp - *pinchStartTime_ > 50;
    pinchStartTime_.reset();
    if (late) return;
  }
  const QPointF moved = d.focalPoint - pinchStartFocalPoint_;
  // Movement beyond 10 pixels stops the gesture from counting as an undo or redo tap, even if the
  // checks below keep the view still.
  if (std::hypot(moved.x(), moved.y()) > 10) pinchChangedView = true;
  if (touchStopwatch.elapsed() < 100 || d.pointerCount != 2) return;
  const bool playing = target_->playbackRunning();
  // During playback mousedown does not count pointers or set the zoom mode, so a pinch is let
  // through then without those checks.
  if (pointersDown != 0 && pointersDown != 2 && !playing) return;
  const PointerMode mode = target_->pointerMode();
  if (mode != PointerMode::Zoom && mode != PointerMode::LassoZoom && touchesDown > 0 && !playing) return;
  pinchChangedView = true;

  ViewTransform &v = target_->view();
  const double W = v.canvasSize.width(), H = v.canvasSize.height();
  const double w = v.size.width(), h = v.size.height();
  const double r = v.devicePixelRatio;
  double rho = d.rotation / kDeg;
  // Mirroring reverses the sense of a turn.
  if (prefs.flipCanvas) rho = -rho;
  const double theta = ViewTransform::newRotation(pinchStartRequestedRotation_ + rho);

  // Carry the start focal point onto the current one and turn about it.
  const double z0 = pinchStartScale_;
  // The corner of the canvas when centred at the starting scale: a canvas 800 wide at 0.5 in a
  // view 1000 wide starts at x 300.
  const QPointF c((w - W * z0) / 2, (h - H * z0) / 2);
  const QPointF F = d.localFocalPoint;
  const QPointF q = pinchStartPan_ + c - pinchStartLocalFocalPoint_;
  const double a = (theta - pinchStartRotation_) * kDeg;
  const QPointF turned(q.x() * std::cos(a) - q.y() * std::sin(a), q.x() * std::sin(a) + q.y() * std::cos(a));
  v.viewPan = turned + F - c;
  v.viewRotation = theta;
  v.requestedRotation = pinchStartRequestedRotation_ + rho;

  // Only the step since the last update is applied to the clamped scale, so after pushing past a
  // limit, reversing the fingers takes effect at once.
  double z = v.viewScale * d.scale / pinchLastScale_;
  z = std::clamp(z, 0.2 / r, std::max(0.2 / r, v.maxZoom() / 100.0 / r));
  pinchLastScale_ = d.scale;
  const QPointF f = F - QPointF(w / 2, h / 2);
  // The pan above was worked out for the starting scale, hence the full ratio to it and not the
  // last step. With no pan, a focal point 100 right of centre and a doubled scale, the pan becomes
  // -100.
  v.viewPan = (v.viewPan - f) * (z / z0) + f;
  v.viewScale = z;
  v.zoomPercent = int(std::lround(100 * z * r));

  const double fit = v.zoomScaleThatFits();
  const double ratio = fit > 0 ? z / fit : 0;
  // Close to the fitted view it snaps there exactly. If no fit scale exists the ratio is 0 and
  // this cannot happen.
  if (ratio > 0.99 && ratio < 1.01 && v.viewRotation > -3 && v.viewRotation < 3 && v.viewPan.x() >= -100 &&
      v.viewPan.x() < 100 && v.viewPan.y() >= -100 && v.viewPan.y() < 100) {
    v.viewScale = fit;
    v.viewPan = QPointF();
    v.viewRotation = 0;
    v.requestedRotation = 0;
    v.zoomPercent = 0;
  }
  v.updateMatrix();
  target_->zoomChanged();
  target_->viewChanged();
}

void TwoFingerRecognizer::update(const std::vector<Touch> &touches, qint64 timestampMs, PointerInput &input) {
  if (touches.size() != 2) {
    active_ = false;
    return;
  }
  const QPointF v = touches[1].local - touches[0].local;
  ScaleDetails d;
  d.focalPoint = (touches[0].global + touches[1].global) / 2;
  d.localFocalPoint = (touches[0].local + touches[1].local) / 2;
  d.timestamp = timestampMs;
  d.pointerCount = 2;
  // A changed or swapped finger begins a new gesture, because the start vector belongs to the old
  // pair and would make the view jump.
  if (!active_ || ids_[0] != touches[0].id || ids_[1] != touches[1].id) {
    active_ = true;
    ids_[0] = touches[0].id;
    ids_[1] = touches[1].id;
    startVector_ = v;
    input.scaleStart(d);
    return;
  }
  const double l0 = std::hypot(startVector_.x(), startVector_.y());
  // Fingers going from 100 to 150 pixels apart give 1.5; if both started on one point the scale
  // stays 1 instead of dividing by zero.
  d.scale = l0 > 0 ? std::hypot(v.x(), v.y()) / l0 : 1.0;
  d.rotation = std::atan2(v.y(), v.x()) - std::atan2(startVector_.y(), startVector_.x());
  input.scaleUpdate(d);
}

}  // namespace zt
