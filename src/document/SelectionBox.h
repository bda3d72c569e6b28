#pragma once

// The rubber band that multi-selects drawings across layers. This is the
// model only: the timeline screen lays the box out from rect(), paints it
// and feeds it pointer events in the coordinates of its rows area; the
// window's keys drive it through the same calls. The zoom, the visible width
// and the scroll positions are read from the document and its timeline.

#include <qcoro/qcorotask.h>

#include <QPointF>
#include <QRectF>
#include <QtGlobal>
#include <array>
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
  // The box in timeline pixels (10 px of margin around the selected
  // cells), worked out from the range and the document's zoom whenever it
  // is asked for, so a zoom never leaves it behind.
  double left() const;
  double top() const;
  double width() const;
  double height() const;
  QRectF rect() const { return QRectF(left(), top(), width(), height()); }
  // Pixels per frame for the pointer's steps: the document's zoom, or 1
  // before the timeline has laid itself out.
  double frameStep() const;

  bool isVisible() const { return visible_; }
  void setIsVisible(bool on);
  // Asks the timeline to repaint the box.
  void invalidate();

  // Scroll jumps made by the latest move (none when the pointer's cell was
  // in view or no timeline is shown).
  std::optional<double> jumpX;
  std::optional<double> jumpY;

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
  bool visible_ = false;
};

}  // namespace zt
