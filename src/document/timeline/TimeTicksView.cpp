#include "document/timeline/TimeTicksView.h"

#include <QPainterPath>
#include <cmath>

#include "controls/Kit.h"
#include "document/Await.h"
#include "document/Document.h"
#include "paint/DashedPath.h"
#include "timeline/TimelineGeometry.h"
#include "utils/ActionQueue.h"

namespace zt {

namespace {
constexpr QRgb cream = 0xFFFFF5D5;
QColor creamAt(int alpha) {
  return QColor(0xFF, 0xF5, 0xD5, alpha);
}
}  // namespace

TimeTicksView::TimeTicksView(Document &d) : doc(d) {
  throttle.start();
  longPressTimer.setSingleShot(true);
  longPressTimer.setInterval(longPressMs);
  reScrubTimer.setInterval(25);
  QObject::connect(&longPressTimer, &QTimer::timeout, [this] {
    std::shared_ptr<PressHold> press = hold;
    detach(doInOrder([this, press]() -> QCoro::Task<void> {
      // A release that has happened but not come in yet is waited for:
      // its time decides (one that never comes picks nothing up).
      for (int waited = 0; press && press->releaseOnItsWay(); waited += 5) {
        if (waited >= PressHold::releaseWaitMs) co_return;
        ZT_AWAIT(delay(5));
      }
      // A release less than the hold after the press makes it a tap: the
      // key stays where it is.
      if (!press || press != hold || press->tapBefore(longPressMs)) co_return;
      ZT_AWAIT(startDrag());
    }));
  });
  QObject::connect(&reScrubTimer, &QTimer::timeout, [this] {
    if (lastPointerX) scrub(*lastPointerX);
  });
}

qint64 TimeTicksView::maximum() const {
  return doc.movieLength - 1;
}
qint64 TimeTicksView::length() const {
  return shownLength.value_or(doc.movieLength);
}

bool TimeTicksView::setValue(qint64 frame) {
  if (!doc.setPlayhead(frame)) return false;
  if (changed) changed();
  return true;
}

void TimeTicksView::drawMe(QPainter &p, double W, double H) {
  const double fw = doc.frameWidth;
  if (fw <= 0) return;
  const int fps = std::max(1, int(std::lround(doc.framesPerSecond)));
  p.save();
  p.setClipRect(QRectF(0, 0, W, H), Qt::IntersectClip);
  const qint64 n = std::llround(W / fw);
  const qint64 u = doc.endFrame == -1 || doc.endFrame < 1 ? doc.movieLength : doc.endFrame;
  const qint64 start = std::max<qint64>(doc.startFrame, 1);
  const double v = double(start - 1) * fw + 1;
  p.fillRect(QRectF(QPointF(v, 0), QPointF(double(u) * fw, H)), QColor::fromRgba(0x1AFFFFFF));
  p.fillRect(QRectF(1, 0, 1, H), creamAt(0x40));
  const int B = timeline::rulerLabelStep(fw);
  // Only the boundaries in the painted area are visited.
  const QRectF clip = p.clipBoundingRect();
  const qint64 from = std::max<qint64>(1, qint64(std::floor(clip.left() / fw)) - 1);
  const qint64 to = std::min<qint64>(n, qint64(std::ceil(clip.right() / fw)) + 1);
  for (qint64 i = from; i <= to; ++i) {
    const auto mark = timeline::rulerMark(i, fw, fps);
    if (!mark) continue;
    const double x = double(i) * fw;
    switch (mark->kind) {
      case timeline::RulerMark::labelStep:
        p.fillRect(QRectF(x - 1, 0, 3, 8), creamAt(mark->alpha));
        p.fillRect(QRectF(x - 1, H - 8, 3, 8), creamAt(mark->alpha));
        break;
      case timeline::RulerMark::second:
      case timeline::RulerMark::third:
        p.fillRect(QRectF(x, 0, 2, H), creamAt(mark->alpha));
        break;
      case timeline::RulerMark::frame:
        p.fillRect(QRectF(x, 0, 1, H), creamAt(mark->alpha));
        break;
    }
  }
  p.setFont(kit::font(10, 900));
  p.setPen(creamAt(0xCC));
  const QFontMetricsF fm(p.font());
  // The seconds' labels from the first in the painted area (less half a label).
  const double labelSpan = fw * fps * B;
  const qint64 firstLabel = std::max<qint64>(1, qint64(std::floor(std::max(0.0, clip.left() - 40) / labelSpan))) * B;
  for (qint64 s = firstLabel; double(s) <= double(n) / fps; s += B) {
    const double x = double(s * fps) * fw;
    if (x > clip.right() + 40) break;
    if (x < clip.left() - 40) continue;
    const QString t = QString::number(s);
    const double tw = fm.horizontalAdvance(t);
    p.drawText(QPointF(x - tw / 2 + 0.5, H / 2 - fm.height() / 2 + 0.7 + fm.ascent()), t);
  }
  const auto tb = timeline::thumbBox(fw);
  p.setRenderHint(QPainter::Antialiasing);
  for (const auto &[k, key] : doc.keyframes) {
    (void)key;
    const double x = double(k) * fw + tb.inset;
    if (x > clip.right() || x + tb.width < clip.left()) continue;
    p.fillRect(QRectF(x, 0, tb.width, H), QColor::fromRgba(0xFF2B2B2B));
    QPainterPath d;
    d.moveTo(x, H / 2);
    d.lineTo(x + tb.width / 2, 3);
    d.lineTo(x + tb.width, H / 2);
    d.lineTo(x + tb.width / 2, H - 3);
    d.closeSubpath();
    p.fillPath(d, QColor::fromRgba(0xFFCA8500));
    p.setPen(QPen(QColor::fromRgba(0xFFCA8500), 1));
    p.drawPath(d);
  }
  const QColor dim = QColor::fromRgba(0x8035383C);
  if (start > 1) p.fillRect(QRectF(QPointF(0, 0), QPointF(v, H)), dim);
  if (doc.endFrame != -1)
    p.fillRect(QRectF(QPointF(double(u) * fw, 0), QPointF(double(n) * fw + 20, H)), dim);
  const double A = timeline::rangeBracketArm(v, double(u) * fw, fw);
  auto bracket = [&](double x, double dir, bool softMiddle) {
    QPen pen(Qt::white, 2.3);
    p.setPen(pen);
    p.drawLine(QPointF(x + dir * A, 1), QPointF(x, 1));
    p.drawLine(QPointF(x, H - 1), QPointF(x + dir * A, H - 1));
    if (softMiddle) {
      p.drawLine(QPointF(x, 1), QPointF(x, 10));
      p.drawLine(QPointF(x, H - 10), QPointF(x, H - 1));
      pen.setColor(QColor(255, 255, 255, 153));
      p.setPen(pen);
      p.drawLine(QPointF(x, 10), QPointF(x, H - 10));
    } else {
      p.drawLine(QPointF(x, 1), QPointF(x, H - 1));
    }
  };
  bracket(v, 1, start > 1 && (start - 1) % fps == 0);
  bracket(double(u) * fw, -1, u % (qint64(B) * fps) == 0);
  p.restore();
}

void TimeTicksView::scrub(double x, bool press) {
  if (doc.timeline && (doc.timeline->cellMoveDragging() || doc.timeline->dragging())) return;
  doc.disableTimelineScroll();
  detach(doInOrder([this, x, press]() -> QCoro::Task<void> {
    // Moves come faster than frames are drawn; a press is never one too
    // many, however soon after the last scrub its turn comes.
    if (!press && throttle.elapsed() <= 16) co_return;
    const qint64 frame = timeline::rulerFrameAt(x, doc.frameWidth, maximum());
    setValue(frame);
    ZT_AWAIT(doc.scrub());
    if (changed) changed();
    throttle.restart();
  }));
}

void TimeTicksView::onPointerDown(double x, quint64 stamp) {
  doc.saveDrawingOnScrub = true;
  doc.scrubHeld = true;
  auto press = std::make_shared<PressHold>(stamp);
  hold = press;
  scrub(x, true);
  detach(doInOrder([this, press]() -> QCoro::Task<void> {
    frameAtPress = doc.playhead;
    // On a busy machine this step can run after the release: the hold is
    // timed from the press, and a press already released picks nothing up.
    if (press->released() || press != hold) co_return;
    if (doc.keyframes.count(frameAtPress)) longPressTimer.start(int(press->remainingMs(longPressMs)));
    co_return;
  }));
}

void TimeTicksView::onPointerMove(double x) {
  scrub(x);
  reScrubTimer.stop();
  lastPointerX = x;
  reScrubTimer.start();
  detach(doInOrder([this]() -> QCoro::Task<void> {
    if (doc.playhead != frameAtPress) longPressTimer.stop();
    co_return;
  }));
}

// In the queue's turn, behind the scrubs the press queued: on a busy
// machine they run after the release, and the first that changes drawing
// must still save the one edited before it. A later press, already down,
// keeps both for itself.
void TimeTicksView::endPress(const std::shared_ptr<PressHold> &press) {
  if (press != hold) return;
  doc.scrubHeld = false;
  doc.saveDrawingOnScrub = false;
}

// The scrubs queued while the press was held still belong to it: the press
// lets go of the snippet they find playing only in its turn, and not when
// another press has come meanwhile.
void TimeTicksView::onPointerUp(quint64 stamp) {
  std::shared_ptr<PressHold> press = hold;
  if (hold) hold->release(stamp);
  doc.enableTimelineScroll();
  longPressTimer.stop();
  reScrubTimer.stop();
  lastPointerX.reset();
  detach(doInOrder([this, press]() -> QCoro::Task<void> {
    endPress(press);
    ZT_AWAIT(endDrag());
  }));
}

void TimeTicksView::onPointerCancel() {
  std::shared_ptr<PressHold> press = hold;
  if (hold) hold->release();
  doc.enableTimelineScroll();
  longPressTimer.stop();
  reScrubTimer.stop();
  lastPointerX.reset();
  detach(doInOrder([this, press]() -> QCoro::Task<void> {
    endPress(press);
    ZT_AWAIT(cancelDrag());
  }));
}

QCoro::Task<void> TimeTicksView::startDrag() {
  if (!doc.keyframes.count(doc.playhead)) co_return;
  const Keyframe key = doc.keyAtFrame(doc.playhead);
  doc.addAction(std::make_unique<BeginAction>());
  ZT_AWAIT(doc.deleteKeyframe());
  doc.draggedKeyframe = key;
  pickedFrom = doc.playhead;
  if (changed) changed();
}

QCoro::Task<void> TimeTicksView::endDrag() {
  if (!doc.draggedKeyframe) co_return;
  ZT_AWAIT(doc.setKeyframe());
  doc.draggedKeyframe.reset();
  pickedFrom.reset();
  doc.saveCameraKeyframes();
  doc.addAction(std::make_unique<EndAction>());
  if (changed) changed();
}

QCoro::Task<void> TimeTicksView::cancelDrag() {
  if (!doc.draggedKeyframe) co_return;
  // The key goes back where it was picked up and the group is closed, so
  // the keys and the undo list agree.
  const qint64 back = pickedFrom.value_or(doc.playhead);
  if (doc.playhead != back) {
    setValue(back);
    ZT_AWAIT(doc.scrub());
  }
  ZT_AWAIT(doc.setKeyframe());
  doc.draggedKeyframe.reset();
  pickedFrom.reset();
  doc.saveCameraKeyframes();
  doc.addAction(std::make_unique<EndAction>());
  if (changed) changed();
}

// ---- thumb -------------------------------------------------------------------------------

QRectF TimeTicksThumb::box() const {
  const auto tb = timeline::thumbBox(doc.frameWidth);
  return QRectF(double(doc.playhead) * doc.frameWidth + tb.inset, 0, tb.width, timeline::rulerHeight);
}

void TimeTicksThumb::drawMe(QPainter &p, const QRectF &b, double rowsHeight) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double W = b.width(), H = b.height();
  p.translate(b.topLeft());
  if (doc.selectedDrawings.empty() && !doc.draggedKeyframe)
    p.fillRect(QRectF(0, 0, W, H), QColor::fromRgba(doc.thumbColor));
  const bool dragged = doc.draggedKeyframe.has_value();
  if (dragged || doc.keyframes.count(doc.playhead)) {
    QPainterPath d;
    d.moveTo(0, H / 2);
    d.lineTo(W / 2, 3);
    d.lineTo(W, H / 2);
    d.lineTo(W / 2, H - 3);
    d.closeSubpath();
    p.setPen(QPen(QColor::fromRgba(0xFFCA8500), 1));
    if (dragged) {
      p.fillRect(QRectF(0, 0, W, H), QColor::fromRgba(0xFF2B2B2B));
      p.fillPath(d, Qt::white);
    } else {
      p.fillPath(d, QColor::fromRgba(0xFFCA8500));
    }
    p.drawPath(d);
  }
  p.setRenderHint(QPainter::Antialiasing, false);
  for (double x : {1.0, W - 1}) {
    QPainterPath line(QPointF(x, H));
    line.lineTo(x, H + rowsHeight);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0, 0, 0, 179), 1));
    p.drawPath(DashedPath::getDashedPath(line, true, 2, 2));
    p.setPen(QPen(QColor(255, 255, 255, 179), 1));
    p.drawPath(DashedPath::getDashedPath(line, false, 2, 2));
  }
  p.restore();
}

}  // namespace zt
