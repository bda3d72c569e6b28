#pragma once

#include <qcoro/qcorotask.h>

#include <QElapsedTimer>
#include <QPointF>
#include <QSizeF>
#include <memory>
#include <optional>
#include <vector>

#include "paint/ViewTransform.h"

namespace zt {

enum class PointerKind { Stylus, Touch, Mouse };

// The canvas modes the pointer filters look at; everything else the canvas
// may be doing (transform, handle drags, eyedropper picking) is `Other`.
enum class PointerMode { None, Draw, Lasso, LassoZoom, Zoom, Eyedrop, Eyedropper, Clicking, Other };

// What pointer input needs from the canvas and the document. The drawing
// steps are asynchronous and run inside the queued action of their event.
class PointerTarget {
 public:
  virtual ~PointerTarget() = default;
  virtual int currentTool() const = 0;
  virtual bool playbackRunning() const { return false; }
  virtual PointerMode pointerMode() const = 0;
  virtual void setPointerMode(PointerMode mode) = 0;
  // A floating selection exists or is being edited.
  virtual bool isLassoing() const { return false; }
  virtual bool eyedropperActive() const { return false; }
  // The current tool's pressure sensitivity.
  virtual bool pressureSensitive() const { return true; }
  virtual ViewTransform &view() = 0;
  // The view changed (pan, zoom or rotation): rebuild the matrix consumers.
  virtual void viewChanged() {}
  virtual void zoomChanged() {}

  virtual QCoro::Task<void> drawBegan(double x, double y, double pressure) = 0;
  virtual QCoro::Task<void> drawMoved(double x, double y, double pressure) = 0;
  virtual QCoro::Task<void> drawEnded(double x, double y) = 0;
  // A second pointer discards what the first one started.
  virtual QCoro::Task<void> cancelFirstPointer(bool pointerDraws) {
    (void)pointerDraws;
    co_return;
  }
  virtual void focusCanvas() {}
  virtual void setHover(double x, double y) {
    (void)x;
    (void)y;
  }
  virtual void drawCanvas() {}
  virtual QCoro::Task<void> undoPressed() { co_return; }
  virtual QCoro::Task<void> redoPressed() { co_return; }
};

// Preferences read once at start-up.
struct PointerPrefs {
  bool penOnly = false;       // "penonly": only a stylus draws
  bool undoRedoTaps = false;  // "undoredotaps": two/three-finger taps
  bool flipCanvas = false;    // "flipCanvas"
  static PointerPrefs fromPrefs();
};

// Pressure as the canvas takes it. A stylus reporting exactly 0 is barely
// touching: it draws at the minimum size (0.0001), not at full pressure.
// Pointers without pressure, and a missing or non-positive reading, count
// as 1; so does any reading while the tool is not pressure-sensitive.
double eventPressure(PointerKind kind, std::optional<double> pressure, double maxPressure = 1.0);
double strokePressure(double pressure, bool pressureSensitive);

// One update of the two-finger gesture: focal points, scale and rotation
// (radians) relative to the start, pointers, time stamp (ms).
struct ScaleDetails {
  QPointF focalPoint;       // window coordinates
  QPointF localFocalPoint;  // canvas control coordinates
  double scale = 1.0;
  double rotation = 0.0;
  int pointerCount = 2;
  std::optional<qint64> timestamp;
};

// Pointer input of one canvas: each event is queued on the action queue in
// arrival order, filtered (playback, stylus priority, pen-only), counted, and
// dispatched by tool and mode; the view tools (pan, zoom click, rotate) and
// the two-finger gesture act on the view directly.
class PointerInput {
 public:
  explicit PointerInput(PointerTarget *target, PointerPrefs prefs = {});
  ~PointerInput() { *alive_ = false; }
  PointerInput(const PointerInput &) = delete;
  PointerInput &operator=(const PointerInput &) = delete;

  // The control's entry points; positions in canvas pixels, pressure as
  // eventPressure gives it. Touch counts are taken at once, the rest queued.
  // The view point (control coordinates) is kept with the event, so that the
  // view tools see where the pointer was even when the view moved while the
  // event waited in the queue.
  void pointerDown(PointerKind kind, QPointF viewPoint, double pressure);
  void pointerMove(PointerKind kind, QPointF viewPoint, double pressure);
  void pointerUp(PointerKind kind, QPointF viewPoint);
  // A view point in canvas pixels under the current view (and mirror).
  QPointF toCanvas(QPointF viewPoint) const;

  // The two-finger gesture, handled at once, outside the queue.
  void scaleStart(const ScaleDetails &d);
  void scaleUpdate(const ScaleDetails &d);

  // The queued steps themselves (public for tests that drive them in order).
  QCoro::Task<void> mousedown(PointerKind kind, double x, double y, double pressure, QPointF view);
  QCoro::Task<void> mousemove(PointerKind kind, double x, double y, double pressure, QPointF view);
  QCoro::Task<void> mouseup(PointerKind kind, double x, double y, QPointF view);

  // A tool picked in the middle of a drag takes the drag over from the
  // latest pointer position (pressure 1); nothing when no pointer is down.
  QCoro::Task<void> continueDragWithCurrentTool();

  // Zoom click of the zoom tool at a view point; Alt zooms out.
  void zoomClick(QPointF viewPoint, bool altHeld);

  PointerPrefs prefs;
  bool altHeld = false;
  // Allowed to set moveFrameReady again after the next displayed frame.
  void frameDrawn() { moveFrameReady = true; }

  // Bookkeeping, readable by tests and the cursor overlay.
  int pointersDown = 0;
  int touchesDown = 0;
  bool stylusDown = false;
  bool pointerDraws = true;
  bool pinchChangedView = false;
  bool moveFrameReady = true;
  QPointF pointer;  // canvas point of the latest down, move or up
  QElapsedTimer touchStopwatch;

 private:
  double angleAboutCentre(QPointF viewPoint) const;
  static bool viewTool(int tool) { return tool == 4 || tool == 5 || tool == 6; }
  QCoro::Task<void> began(double x, double y, double pressure, QPointF view);
  QCoro::Task<void> moved(double x, double y, double pressure, QPointF view);
  QCoro::Task<void> ended(double x, double y, QPointF view);

  PointerTarget *target_;
  // Queued events of a canvas that has gone away are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  QPointF dragStartPoint_;
  QPointF dragStartPan_;
  double dragStartViewRotation_ = 0;
  double dragStartMeasure_ = 0;
  QPointF pinchStartFocalPoint_, pinchStartLocalFocalPoint_, pinchStartPan_;
  double pinchStartScale_ = 1, pinchLastScale_ = 1, pinchStartRotation_ = 0, pinchStartRequestedRotation_ = 0;
  std::optional<qint64> pinchStartTime_;
};

// Turns raw touch points into the two-finger gesture: starts when exactly two
// touches are down, reports each change, and ends when the count changes.
class TwoFingerRecognizer {
 public:
  struct Touch {
    int id;
    QPointF global;
    QPointF local;
  };
  // Feed the touches now down; returns true when the gesture started (start
  // set) or moved (update set).
  void update(const std::vector<Touch> &touches, qint64 timestampMs, PointerInput &input);
  void reset() { active_ = false; }
  bool active() const { return active_; }

 private:
  bool active_ = false;
  int ids_[2] = {0, 0};
  QPointF startVector_;
};

}  // namespace zt
