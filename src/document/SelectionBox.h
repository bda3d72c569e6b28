#pragma once

// The rubber band that multi-selects drawings across layers. This is the
// model only: the timeline screen lays the box out from left, top, width and
// height, paints it and feeds it pointer events in the coordinates of its
// rows area; the window's keys drive it through the same calls.

#include <qcoro/qcorotask.h>

#include <QPointF>
#include <QtGlobal>
#include <array>
#include <functional>
#include <optional>

namespace zt {

class Document;

class SelectionBox {
 public:
  explicit SelectionBox(Document &document) : document_(document) {}
  SelectionBox(const SelectionBox &) = delete;
  SelectionBox &operator=(const SelectionBox &) = delete;

  static constexpr int rowHeight = 32;

  // The rubber band is in use.
  bool active = false;
  // [first frame, lowest layer, last frame, highest layer].
  std::array<qint64, 4> range{0, 0, 0, 0};
  // The pointer at the last press, in the rows area.
  QPointF downPoint;
  qint64 anchorFrame = 0;
  qint64 anchorLayer = 0;
  // The box in timeline pixels: 10 px of margin around the selected cells.
  double left = 0, top = 0, width = 1, height = 1;

  bool isVisible() const { return visible_; }
  void setIsVisible(bool on);
  // Asks the view to rebuild; the view sets it while it is shown.
  std::function<void()> onInvalidate;
  void invalidate();

  // What the timeline screen tells the box about its geometry; it keeps
  // these current while the band is used.
  double frameWidth = 10;
  double visibleTimelineWidth = 0;
  // The rows' scroll offsets, when the scroll views are attached.
  std::optional<double> scrollX;
  std::optional<double> scrollY;
  // The timeline height in rows (the "timelineheight2" preference).
  double timelineHeightRows = 4.0;
  // Scroll jumps asked for by the latest move; the screen applies them.
  std::optional<double> jumpX;
  std::optional<double> jumpY;
  std::function<void(std::optional<double> x, std::optional<double> y)> scrollTo;

  // Stores the range, selects the drawings in it and places the box.
  void setrange(qint64 f1, qint64 l1, qint64 f2, qint64 l2);
  // A press: only while active. A new press grows the range again from its
  // first frame and lowest layer.
  void onPointerDown(QPointF position);
  // Queued on the action queue: stretch the range to the pointer.
  void onPointerMove(QPointF position);
  // Queued: ends the rubber band.
  void onPointerUp();
  // The move itself (what the queued step runs).
  void pointerMoved(QPointF position);
  // The release itself (what the queued step runs).
  QCoro::Task<void> pointerReleased();

  // Where a press on the cell of `frame` on `layer` lands in the rows area
  // (the cell's middle); the keys of the window press there.
  QPointF cellCentre(qint64 frame, qint64 layer) const;

 private:
  Document &document_;
  bool visible_ = true;
};

}  // namespace zt
