/*
 * Turns contact counts and scale gestures into scrolling, zooming and flings, all carried out
 * through the hooks. The counter feeds moreThanOneTouch, while scaleStart, scaleUpdate and
 * scaleEnd follow one gesture in that order. scaleEnd may start the timer that drives flingStep
 * until the motion rests.
 */
#include "document/timeline/RowsGestures.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

namespace zt {

void TouchCountRecognizer::addPointer(bool isTouch) {
  if (isTouch) ++touchCount;
  if (onTouchCountChanged) onTouchCountChanged(touchCount);
}

void TouchCountRecognizer::handleEvent(bool isTouch, bool stillDown) {
  if (stillDown) return;
  if (isTouch) touchCount = std::max(0, touchCount - 1);
  if (onTouchCountChanged) onTouchCountChanged(touchCount);
}

RowsGestures::RowsGestures(Hooks hooks) : hooks_(std::move(hooks)) {
  clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
  stopwatchStart = clock();
  counter.onTouchCountChanged = [this](int count) { onMultiTouchUpdated(count); };
  flingTimer_.setInterval(16);
  QObject::connect(&flingTimer_, &QTimer::timeout, [this] { flingStep(16); });
}

void RowsGestures::onMultiTouchUpdated(int count) {
  moreThanOneTouch = count > 1;
  if (hooks_.multiTouchChanged) hooks_.multiTouchChanged();
}

void RowsGestures::pointerDown() {
  // Cleared along with the timer, because flinging() reads the velocity.
  flingVelocity_ = 0;
  flingTimer_.stop();
}

void RowsGestures::scaleStart(int pointers, QPointF focal) {
  pointers_ = pointers;
  lastFocalX = focal.x();
  if (hooks_.cancelCellPress) hooks_.cancelCellPress();
  if (pointers == 2 && hooks_.zoomStart) hooks_.zoomStart();
}

void RowsGestures::scaleUpdate(int pointers, QPointF focal, double scale) {
  const double d = focal.x() - lastFocalX;
  const bool canScroll = hooks_.scrollEnabled && hooks_.scrollEnabled();
  if (pointers == 1 && canScroll) {
    // The content follows the finger: at scroll 300, a move of 12 to the right jumps to 288.
    if (hooks_.jumpToX && hooks_.scrollX) hooks_.jumpToX(hooks_.scrollX() - d);
  } else if (pointers == 2) {
    if (hooks_.zoomUpdate) hooks_.zoomUpdate(focal.x(), scale, d);
  }
  // Updated even when nothing scrolled, so a later update does not jump by the distance missed.
  lastFocalX = focal.x();
}

void RowsGestures::scaleEnd(double velocityX) {
  if (moreThanOneTouch) {
    // Fingers seldom lift together: the last one leaving within 60 ms of this must not fling the
    // rows.
    stopwatchStart = clock();
  } else if (pointers_ == 1 && hooks_.scrollEnabled && hooks_.scrollEnabled() &&
             clock() - stopwatchStart > 60) {
    flingVelocity_ = -velocityX;
    if (std::abs(flingVelocity_) < restSpeed)
      flingVelocity_ = 0;
    else
      flingTimer_.start();
  }
  pointers_ = 0;
  // Runs after pans too, not just after a zoomStart.
  if (hooks_.zoomEnd) hooks_.zoomEnd();
}

void RowsGestures::flingStep(double ms) {
  if (flingVelocity_ == 0 || !hooks_.scrollX || !hooks_.jumpToX) return;
  const double x = hooks_.scrollX();
  const double top = hooks_.maxScrollX ? hooks_.maxScrollX() : x;
  const double next = std::clamp(x + flingVelocity_ * ms / 1000.0, 0.0, std::max(0.0, top));
  hooks_.jumpToX(next);
  // The power ties the loss to elapsed time, not to the number of steps: 1000 pixels a second
  // moves 16 pixels in 16 ms and drops to about 938.
  flingVelocity_ *= std::pow(1.0 - friction, ms);
  // At an end, or slow enough, the motion is at rest.
  if (next <= 0 || next >= top || std::abs(flingVelocity_) < restSpeed) {
    flingVelocity_ = 0;
    flingTimer_.stop();
  }
}

}  // namespace zt
