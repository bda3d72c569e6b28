#pragma once

// Fingers and pens on the timeline rows: a counter of the touch contacts
// that are down, and the rows' gesture surface: one pointer (a finger or a
// pen, never the mouse) pans the rows sideways and may fling them, two
// fingers pinch-zoom the timeline, more do nothing. While two or more
// touches are down the rows do not scroll vertically and the cells take no
// taps.

#include <QPointF>
#include <QTimer>
#include <functional>

namespace zt {

// Counts the touch contacts that went down in the area and are not yet
// lifted or cancelled; pens and mice are tracked but never counted.
class TouchCountRecognizer {
 public:
  std::function<void(int)> onTouchCountChanged;
  int touchCount = 0;
  // A pointer went down in the area.
  void addPointer(bool isTouch);
  // A later event of a tracked pointer: a move changes nothing; a lift or a
  // cancel of a touch counts down.
  void handleEvent(bool isTouch, bool stillDown);
};

class RowsGestures {
 public:
  // What the surface moves and asks; the timeline view gives them.
  struct Hooks {
    std::function<double()> scrollX;
    std::function<void(double)> jumpToX;  // held within the range by the view
    std::function<double()> maxScrollX;
    std::function<bool()> scrollEnabled;
    std::function<void()> zoomStart, zoomEnd;
    std::function<void(double focalX, double scale, double dx)> zoomUpdate;
    // A scale gesture began: a pending cell tap or long press is dropped.
    std::function<void()> cancelCellPress;
    // The flag changed: the view follows it at once.
    std::function<void()> multiTouchChanged;
  };
  explicit RowsGestures(Hooks hooks);

  TouchCountRecognizer counter;
  bool moreThanOneTouch = false;
  double lastFocalX = 0;
  // The milliseconds clock of the fling stopwatch; tests step it.
  std::function<qint64()> clock;
  qint64 stopwatchStart = 0;

  void onMultiTouchUpdated(int count);
  // Any pointer going down on the rows stops a fling at once.
  void pointerDown();
  void scaleStart(int pointers, QPointF focal);
  void scaleUpdate(int pointers, QPointF focal, double scale);
  // The release velocity in pixels a second.
  void scaleEnd(double velocityX);

  // The fling: slows to rest under friction and stops at the ends of the
  // range without overshoot.
  bool flinging() const { return flingVelocity_ != 0; }
  double flingVelocity() const { return flingVelocity_; }
  // One step of `ms` milliseconds (the timer's; tests call it directly).
  void flingStep(double ms);
  static constexpr double friction = 0.004;  // velocity lost per ms, as a fraction
  static constexpr double restSpeed = 20.0;  // pixels a second

 private:
  Hooks hooks_;
  int pointers_ = 0;
  double flingVelocity_ = 0;  // pixels a second, in scroll direction
  QTimer flingTimer_;
};

}  // namespace zt
