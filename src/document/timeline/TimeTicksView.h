#pragma once

#include <qcoro/qcorotask.h>

#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>
#include <memory>
#include <optional>

#include "model/Model.h"
#include "utils/PressHold.h"

namespace zt {

class Document;

// The frame ruler: the time scale, the playback range and the camera keys;
// pressing scrubs, holding a key 500 ms picks it up. The playhead is the
// document's playhead frame.
class TimeTicksView {
 public:
  explicit TimeTicksView(Document &doc);
  static constexpr int longPressMs = 500;
  Document &doc;
  qint64 frameAtPress = 0;
  std::optional<double> lastPointerX;  // ruler-local
  // When set, the ruler is drawn this many frames long.
  std::optional<qint64> shownLength;
  // The press being held, or the last one; the long press is decided by
  // its times.
  std::shared_ptr<PressHold> hold;
  QTimer longPressTimer;
  QTimer reScrubTimer;
  QElapsedTimer throttle;
  // The frame the picked-up key came from (put back there on a cancel).
  std::optional<qint64> pickedFrom;
  bool enabled = true;
  // Called after the playhead or the ruler changed.
  std::function<void()> changed;

  qint64 maximum() const;
  qint64 length() const;
  // Stores the playhead when in range and different; answers whether it moved.
  bool setValue(qint64 frame);
  void drawMe(QPainter &p, double W, double H);

  // Pointer handlers with the ruler's local x and the events' time stamps.
  void onPointerDown(double x, quint64 stamp = 0);
  void onPointerMove(double x);
  void onPointerUp(quint64 stamp = 0);
  void onPointerCancel();
  void scrub(double x, bool press = false);
  QCoro::Task<void> startDrag();
  QCoro::Task<void> endDrag();
  QCoro::Task<void> cancelDrag();
  // The release's or cancel's end of `press`, in the queue's turn.
  void endPress(const std::shared_ptr<PressHold> &press);
};

// The playhead's box over the ruler and its dashed edge lines down the rows.
class TimeTicksThumb {
 public:
  explicit TimeTicksThumb(Document &doc) : doc(doc) {}
  Document &doc;
  // The box in ruler content coordinates.
  QRectF box() const;
  // Paints the box (in the document's thumbColor: white, or yellow while
  // playback waits for previews) and the diamond; the edge lines are
  // rowsHeight long below it.
  void drawMe(QPainter &p, const QRectF &box, double rowsHeight);
};

}  // namespace zt
