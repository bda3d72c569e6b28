/*
 * Shows the document's layers as rows of cells under a frame ruler, and turns mouse, touch, pen
 * and wheel input into edits. The child widgets catch the events and mostly queue them through
 * doInOrder, so a press, its moves and its release run one after another even when a step has to
 * wait. Painting, hit testing and dragging share one content coordinate system in interface units,
 * with the scroll offsets taken from two scroll bars. The cell, strip, clip and layer drags switch
 * timeline scrolling off at the start and on again at the end or cancel, and record their changes
 * in the document's history so a cancel can undo them. While the document asks for snapshots, the
 * ruler and rows are drawn from stored pictures that hold until the snapshot generation or the
 * size changes.
 */
#include "document/timeline/TimelineView.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSlider>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QWheelEvent>
#include <cmath>

#include "controls/Containers.h"
#include "controls/Kit.h"
#include "controls/XoScrollBar.h"
#include "document/Await.h"
#include "document/DocumentHost.h"
#include "document/SelectionBox.h"
#include "paint/DashedPath.h"
#include "timeline/TimelineGeometry.h"
#include "utils/ActionQueue.h"
#include "utils/DebugLog.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

// Counted in rows, not pixels, and fractions are allowed. The negative value means the preference
// has not been read yet: the first view built loads it, with 4 rows as the default, and later
// views share the same static value.
double TimelineView::timelineHeightPref = -1;

namespace timeline_view {

// Fills the band behind the cells, as high as the layers together, so it shows through in the gaps
// between cells and past the last one. Below the bottom layer the darker widget background stays.
constexpr QRgb rowsBackground = 0xFF35383C;
// A locked layer's row of cells is shown at this opacity.
constexpr double lockedRowOpacity = 0.5;

// The view measures in interface units; these meet the window's pixels.
double unitScale() {
  return kit::interfaceScale();
}
using kit::place;
// A painted area in the window's pixels, in units.
QRectF unitArea(const QRect &pixels) {
  // Divides position and size by the same scale. At a scale of 2 the pixel area at (20, 10) of
  // size 100 x 40 becomes (10, 5) of size 50 x 20.
  const double k = unitScale();
  return QRectF(pixels.x() / k, pixels.y() / k, pixels.width() / k, pixels.height() / k);
}

// The view's own calls into commands that stay idle during a drag.
struct OwnStep {
  // A counter rather than a flag, so nested steps work: Dragger::drag can call itself while the
  // outer step is still open, and the count falls back to zero when the outermost scope ends. The
  // destructor also lowers it on an early co_return.
  explicit OwnStep(Document &d) : d(d) { ++d.dragOwnSteps; }
  ~OwnStep() { --d.dragOwnSteps; }
  Document &d;
};

// ---- the parts' widgets ---------------------------------------------------------------

class RulerWidget : public QWidget {
 public:
  // With tracking off Qt sends mouse moves just while a button is held, which is what scrubbing
  // needs. RowsWidget turns tracking on instead, because it changes its cursor on hover.
  explicit RulerWidget(TimelineView &v) : QWidget(&v), view(v) { setMouseTracking(false); }
  TimelineView &view;

 protected:
  // Paints in layers: background, preview indicator, ruler strip, then the playhead box. The strip
  // may come from a picture, but the indicator and the box are drawn live each time, so playback
  // can move them without a new picture.
  void paintEvent(QPaintEvent *event) override {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(0xFF222222));
    Document &d = view.doc();
    // A width of zero means no zoom has been chosen yet; RowsWidget::resizeEvent picks the first
    // one. Until then there is no frame to place, so the plain background is enough.
    if (d.frameWidth <= 0) return;
    const double sx = view.scrollX(), k = unitScale();
    // Under the ruler strip: the frames that hold a preview while playing.
    if (d.renderingIndicatorShown) {
      p.save();
      p.scale(k, k);
      paintRenderingIndicator(p, d, sx);
      p.restore();
    }
    if (d.rulerSnapshot) {
      TimelineView::Snapshot &s = view.rulerPicture;
      const qreal dpr = devicePixelRatioF();
      // The picture has the scroll offset baked in, so a scroll has to make it stale; the
      // horizontal bar's valueChanged does that through takeSnapshotsAgain. The size is compared
      // in device pixels: a widget of 800 x 30 at a ratio of 2 needs a picture of 1600 x 60.
      if (s.generation != view.snapshotGeneration || s.picture.size() != size() * dpr) {
        QPixmap picture(size() * dpr);
        picture.setDevicePixelRatio(dpr);
        // Transparent, because the preview indicator is already painted underneath and has to show
        // through the strip.
        picture.fill(Qt::transparent);
        QPainter pp(&picture);
        pp.scale(k, k);
        paintStrip(pp, d, sx);
        pp.end();
        s = {picture, view.snapshotGeneration};
        ++view.rulerPicturesTaken;
      }
      p.drawPixmap(0, 0, s.picture);
      p.scale(k, k);
    } else {
      // Drops the stored picture once snapshots are off. The next snapshot then finds a null
      // picture whose size does not match, and takes a new one.
      view.rulerPicture = {};
      // The clip is set before the painter is scaled, since the event's area is in widget pixels.
      // After the scale the same numbers would describe a different area.
      p.setClipRect(event->rect());
      p.scale(k, k);
      paintStrip(p, d, sx);
    }
    // The thumb's box is in ruler content coordinates, so the painter is shifted by the scroll
    // offset first. The height of 0 leaves out the edge lines, which RowsWidget::paintEvent draws
    // over the rows.
    p.translate(-sx, 0);
    view.thumb.drawMe(p, view.thumb.box(), 0);
  }
  // In units, through a painter scaled to them.
  void paintStrip(QPainter &p, Document &d, double sx) {
    p.save();
    // The ruler visits only the frames inside the clip.
    p.setClipRect(kit::unitRect(this), Qt::IntersectClip);
    // Moved only after the clip is set, so the clip stays on the visible part while the drawing
    // uses content coordinates. The intersection also keeps the narrower clip of a partial
    // repaint.
    p.translate(-sx, 0);
    const double len = double(view.timeTicks.length());
    // The width passed on reaches half a frame past the ruler's length. With 100 frames of 10
    // units it is 1005, not 1000.
    view.timeTicks.drawMe(p, (len + 0.5) * d.frameWidth, timeline::rulerHeight);
    p.restore();
  }
  // One bar, 5 px high, over every run of frames that holds a preview.
  static void paintRenderingIndicator(QPainter &p, Document &d, double sx) {
    // The runs are inclusive at both ends, so the right edge comes from last + 1. With a frame
    // width of 10 the run from 2 to 4 is a bar from 20 to 50. The clip ends it one unit after the
    // movie's last frame.
    const double fw = d.frameWidth;
    p.save();
    p.translate(-sx, 0);
    p.setClipRect(QRectF(0, 0, double(d.movieLength) * fw + 1, timeline::rulerHeight), Qt::IntersectClip);
    for (const auto &[first, last] : d.renderedRuns())
      p.fillRect(QRectF(QPointF(double(first) * fw, 0), QPointF(double(last + 1) * fw, 5)),
                 QColor::fromRgba(0xFF409C59));
    p.restore();
  }
  // Answers content units: the widget pixel is divided by the interface scale and the scroll
  // offset added. At a scale of 2 and an offset of 300, pixel 100 gives 350.
  double localX(QMouseEvent *e) const { return kit::unscaled(e->position().x()) + view.scrollX(); }
  void mousePressEvent(QMouseEvent *e) override {
    if (e->button() == Qt::LeftButton) view.timeTicks.onPointerDown(localX(e), e->timestamp());
  }
  void mouseMoveEvent(QMouseEvent *e) override {
    // Asks for the held buttons, because Qt reports no single button as the cause of a move.
    if (e->buttons() & Qt::LeftButton) view.timeTicks.onPointerMove(localX(e));
  }
  void mouseReleaseEvent(QMouseEvent *e) override {
    if (e->button() == Qt::LeftButton) view.timeTicks.onPointerUp(e->timestamp());
  }
};

// Catches the pointer input over the cells. The press decides in `press` which gesture is meant,
// and the moves and the release go to the same one even if the pointer leaves the cell. Touch and
// pen feed the pan and zoom gestures and are also passed on as mouse calls, so the cell logic
// exists once.
class RowsWidget : public QWidget {
 public:
  explicit RowsWidget(TimelineView &v) : QWidget(&v), view(v) {
    setMouseTracking(true);
    // Without this attribute Qt turns touches into mouse events, and the two-finger gestures in
    // touch() would never see their pointers.
    setAttribute(Qt::WA_AcceptTouchEvents);
  }
  TimelineView &view;
  enum class Press { none, cell, strip, clip, band } press = Press::none;
  std::shared_ptr<PressHold> hold;  // of a cell press
  // Set by the press and not cleared by the release, so they mean something only together with
  // `press`.
  qint64 pressLayer = -1, pressDrawing = -1;
  // The scale gesture over the pointers down (fingers or a pen): their
  // count, spread at its start and the last focal points for the release
  // velocity.
  int gesturePointers = 0;
  // The spread that counts as scale 1. It stays 1 for a single pointer, which keeps the scale at 1
  // while panning.
  double startSpread = 1;
  QPointF lastFocal;
  qint64 lastSampleAt = 0, prevSampleAt = 0;
  double lastSampleX = 0, prevSampleX = 0;
  // The one pointer that also reaches the cells as a mouse (-1: none).
  int mousePointer = -1;
  void sample(QPointF focal);
  double releaseVelocity() const;
  void forwardMouse(QEvent::Type type, QPointF pos);
  void touch(QTouchEvent *te);

 protected:
  void resizeEvent(QResizeEvent *) override;
  void paintEvent(QPaintEvent *event) override;
  // Everything but the playhead: the background, the cells, the ghosts of a
  // drag and the rubber band.
  // In units, through a painter scaled to them; `area` in units too.
  void paintContent(QPainter &p, const QRectF &area);
  void mousePressEvent(QMouseEvent *e) override;
  void mouseMoveEvent(QMouseEvent *e) override;
  void mouseReleaseEvent(QMouseEvent *e) override;
  void wheelEvent(QWheelEvent *e) override;
  void tabletEvent(QTabletEvent *e) override;
  bool event(QEvent *e) override;
};

// The names column's header: a minus sign at the left, a plus sign at the
// right, each a 1-pixel cream drawing in a 30 x 30 box.
class NamesHeader : public QWidget {
 public:
  explicit NamesHeader(QWidget *parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(kit::panelColor));
    // In interface units.
    p.scale(kit::interfaceScale(), kit::interfaceScale());
    p.setPen(QPen(QColor::fromRgba(0xFFFFF5D5), 1));
    // Gives strokes 11 units long, from 9.5 to 20.5, centred on 15 in the 30-unit box. The plus
    // sign uses the same numbers, moved to a box that ends at the right edge.
    const double m = 9.5, side = 30, mid = side / 2;
    p.drawLine(QPointF(m, mid), QPointF(side - m, mid));
    const double x0 = kit::unitRect(this).width() - side;
    p.drawLine(QPointF(x0 + m, mid), QPointF(x0 + side - m, mid));
    p.drawLine(QPointF(x0 + mid, m), QPointF(x0 + mid, side - m));
  }
};

class NamesWidget : public QWidget {
 public:
  explicit NamesWidget(TimelineView &v) : QWidget(&v), view(v) {}
  TimelineView &view;

 protected:
  // Paints just the background. The layer handles are child widgets that syncLayerRows creates and
  // places, so they paint themselves.
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(kit::panelColor));
  }
  void wheelEvent(QWheelEvent *e) override {
    // Locked like the rows: while scrolling is off, and while two fingers on
    // the rows pinch or pan the timeline.
    if (!view.doc().timelineScrollEnabled || view.moreThanOneTouch) return;
    // One notch of a common wheel is 120, so it moves the view by one row. Turning it away from
    // the user gives a positive delta and lowers the offset, which shows the rows above.
    view.jumpToY(view.scrollY() - e->angleDelta().y() / 120.0 * timeline::rowHeight);
  }
};

// The jog wheel's picture: a ridged cylinder seen from the front.
class FlipWheelFace : public QWidget {
 public:
  // Sized at once, since it is made without a parent and no layout does it. It is a picture source
  // for the wheel button and is deleted in the view's destructor.
  FlipWheelFace() { resize(sizeHint()); }
  QSize sizeHint() const override { return kit::scaledSize(QSizeF(40, 30)); }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double W = width(), H = height();
    p.setClipRect(rect());
    const double a = 0.3 * W;
    // The margin takes half of what is left when the height is divided by the ridge pitch, so the
    // picture stays symmetric. At 40 x 30 the pitch is 12, the remainder 6, and m is 3 + 3 = 6.
    const double m = 0.25 * a + std::fmod(H, a) / 2;
    // The curve is written once and fy maps its heights. The identity draws the top cap and H - y
    // mirrors it to the bottom.
    auto cap = [&](auto fy) {
      QPainterPath c;
      c.moveTo(m, fy(m + a));
      c.cubicTo(m, fy(m + a), 0.5 * a, fy(m), W / 2, fy(m));
      c.cubicTo(W - 0.5 * a, fy(m), W - m, fy(m + a), W - m, fy(m + a));
      c.lineTo(W - m, fy(m + 1.5 * a));
      c.cubicTo(W - m, fy(m + 1.5 * a), W - 0.5 * a, fy(m + a), W / 2, fy(m + a));
      c.cubicTo(0.5 * a, fy(m + a), m, fy(m + 1.5 * a), m, fy(m + 1.5 * a));
      c.closeSubpath();
      p.fillPath(c, QColor::fromRgba(0xFFFFF5D5));
    };
    cap([](double y) { return y; });
    // Fills the space between the caps with straight ridges, half a pitch high, when the face is
    // tall enough. At 40 x 100 m is 5, so ridges start at 29, 41, 53 and 65, and the last one ends
    // at 71, as far from the bottom as the first is from the top.
    for (double y = 2 * a + m; y < H - 2 * a - m; y += a)
      p.fillRect(QRectF(QPointF(m, y), QPointF(W - m, y + 0.5 * a)), QColor::fromRgba(0xFFFFF5D5));
    cap([H](double y) { return H - y; });
  }
};

}  // namespace timeline_view
using namespace timeline_view;

// ---- panel --------------------------------------------------------------------------------

double TimelineView::panelHeight(double rowsCount) {
  return timeline::rulerHeight + rowsCount * timeline::rowHeight + scrollBarHeight;
}

// The parts take the parameter and not document_, so they do not depend on the order in which the
// members are initialised. The widgets come first, then the gestures and scroll bars that reach
// into them, then the hooks placed in the document; syncLayerRows runs near the end, because it
// needs the names column, the vertical bar and the document.
TimelineView::TimelineView(std::shared_ptr<Document> document, QWidget *parent)
    : XoView(parent), timeTicks(*document), thumb(*document), durationDragger(*this), document_(document) {
  if (timelineHeightPref < 0) timelineHeightPref = getPrefs(QStringLiteral("timelineheight2"), 4.0);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(0xFF222222));
  setPalette(pal);
  names = new NamesWidget(*this);
  ruler = new RulerWidget(*this);
  rows = new RowsWidget(*this);
  hbar = new QScrollBar(Qt::Horizontal, this);
  hbar->hide();  // the controller behind the kit's bar
  {
    // The hooks hold a guarded view pointer and a weak document pointer, because a queued step can
    // run after either is gone. They then do nothing or answer 0, and they keep neither alive.
    QPointer<TimelineView> self(this);
    std::weak_ptr<Document> weakDoc = document;
    RowsGestures::Hooks h;
    h.scrollX = [self] { return self ? self->scrollX() : 0.0; };
    h.jumpToX = [self](double x) {
      // Sets the bar directly, without recomputing the range as TimelineView::jumpToX does. The
      // bar clamps the value, so a pan stops at the ends of the current range.
      if (self) self->hbar->setValue(int(std::lround(std::max(0.0, x))));
    };
    h.maxScrollX = [self] { return self ? double(self->hbar->maximum()) : 0.0; };
    h.scrollEnabled = [weakDoc] {
      auto d = weakDoc.lock();
      return d && d->timelineScrollEnabled;
    };
    h.zoomStart = [weakDoc] {
      detach(doInOrder([weakDoc]() -> QCoro::Task<void> {
        if (auto d = weakDoc.lock()) ZT_AWAIT(d->timelineZoomStart());
      }));
    };
    h.zoomUpdate = [self, weakDoc](double focalX, double scale, double dx) {
      if (!self) return;
      // Worked out when the gesture reports, not when the queued step runs, since an earlier step
      // may have scrolled by then. A focal point at 100 with an offset of 250 anchors the zoom at
      // content position 350.
      const double anchor = focalX + self->scrollX();
      detach(doInOrder([weakDoc, anchor, scale, dx]() -> QCoro::Task<void> {
        if (auto d = weakDoc.lock()) ZT_AWAIT(d->timelineZoomUpdate(anchor, scale, dx));
      }));
    };
    h.zoomEnd = [weakDoc] {
      detach(doInOrder([weakDoc]() -> QCoro::Task<void> {
        if (auto d = weakDoc.lock()) ZT_AWAIT(d->timelineZoomEnd());
      }));
    };
    h.cancelCellPress = [self, weakDoc] {
      if (!self) return;
      self->cellLongPressTimer.stop();
      auto d = weakDoc.lock();
      // A pan means the press is no tap. During a drag the flag has to stay, because clipPointerUp
      // returns early when no tap is pending and would leave a clip trim unfinished.
      if (d && !d->dragInProgress()) self->cellTapPending = false;
    };
    h.multiTouchChanged = [self] {
      if (!self) return;
      self->moreThanOneTouch = self->gestures->moreThanOneTouch;
      self->rows->update();
    };
    gestures = std::make_unique<RowsGestures>(std::move(h));
  }
  vbar = new QScrollBar(Qt::Vertical, this);
  vbar->setSingleStep(int(timeline::rowHeight));  // units, as every offset
  ScrollBarDocument sbd;
  std::weak_ptr<Document> weak = document;
  // The bar's callbacks fall back to one frame of width 1 once the document is gone, so its
  // arithmetic never meets a zero length.
  sbd.movieLength = [weak] {
    auto d = weak.lock();
    return d ? d->movieLength : qint64(1);
  };
  sbd.frameWidth = [weak] {
    auto d = weak.lock();
    return d ? d->frameWidth : 1.0;
  };
  scrollBar = new XoScrollBar(sbd, hbar, this);
  // Keeps the offset in the document as well, then marks the pictures stale, because both the
  // ruler and the rows are drawn with the old offset baked in.
  connect(hbar, &QScrollBar::valueChanged, this, [this](int v) {
    doc().savedTimelineScrollX = v;
    takeSnapshotsAgain();
    ruler->update();
    rows->update();
    scrollBar->invalidate();
  });
  // Besides the repaint the layer handles have to move, as they are real widgets placed at row
  // position minus offset. The ruler does not depend on this offset and is left alone.
  connect(vbar, &QScrollBar::valueChanged, this, [this](int v) {
    doc().savedTimelineScrollY = v;
    takeSnapshotsAgain();
    syncLayerRows();
    rows->update();
    names->update();
    if (onScrolledY) onScrolledY();
  });
  namesHeader = new NamesHeader(this);
  namesHeader->setObjectName(QStringLiteral("timelineNamesHeader"));
  // The rows' own scroll bars lie over them and never fade.
  vbar->setStyleSheet(QStringLiteral(
      "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
      "QScrollBar::handle:vertical { background: rgba(255, 245, 213, 110); border-radius: 4px; min-height: "
      "16px; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
  flipPrev = new FrameFlipButton(*this, QStringLiteral("◀"));
  flipWheel = new FrameFlipButton(*this, QString());
  flipNext = new FrameFlipButton(*this, QStringLiteral("▶"));
  flipWheel->fillChild = new FlipWheelFace();
  flipPrev->padding = QMarginsF(0, 0, 1, 0);
  flipWheel->padding = QMarginsF(1, 0, 1, 0);
  flipNext->padding = QMarginsF(1, 0, 0, 0);
  // Captures the document weakly, so a command still waiting in the queue does not keep a closed
  // document alive.
  auto queueCommand = [this](std::function<QCoro::Task<void>(Document &)> c) {
    std::weak_ptr<Document> w = document_;
    detach(doInOrder([w, c]() -> QCoro::Task<void> {
      if (auto d = w.lock()) ZT_AWAIT(c(*d));
    }));
  };
  // Whether a click steps is decided when its turn comes, after the steps
  // of the clicks before it: the buttons' faces may not show those yet.
  flipPrev->step = [](Document &d) -> QCoro::Task<void> {
    if (d.previousEnabled()) ZT_AWAIT(d.backPressed());
  };
  flipNext->step = [](Document &d) -> QCoro::Task<void> {
    if (d.nextEnabled()) ZT_AWAIT(d.forwardPressed());
  };
  // Queues the same step that the button keeps in `step`. flipUp runs that step directly, as it is
  // already inside a queued turn.
  for (FrameFlipButton *b : {flipPrev, flipNext})
    b->pressAction = [queueCommand, step = b->step] { queueCommand(step); };
  for (FrameFlipButton *b : {flipPrev, flipWheel, flipNext}) b->widget->setParent(this);
  height1 = new TimelineHeightDragger(*this);
  height2 = new TimelineHeightDragger(*this);
  height1->widget->setParent(this);
  height2->widget->setParent(this);
  cellLongPressTimer.setSingleShot(true);
  cellLongPressTimer.setInterval(cellHoldMs);
  connect(&cellLongPressTimer, &QTimer::timeout, this, [this] {
    // The press point and hold are copied when the timer fires. A newer press can overwrite the
    // members before the queue reaches this step, and the drag would then start from the wrong
    // place.
    QPointer<TimelineView> self(this);
    const QPointF at = pressPoint;
    std::shared_ptr<PressHold> press = cellHold;
    detach(doInOrder([self, at, press]() -> QCoro::Task<void> {
      // The button is up but its release has not come in (a busy machine
      // may read it after the timer): its own time decides, so it is
      // waited for. One that never comes ends the press all the same.
      for (int waited = 0; press && press->releaseOnItsWay(); waited += 5) {
        if (waited >= PressHold::releaseWaitMs) co_return;
        ZT_AWAIT(delay(5));
      }
      // Released before the hold was up: a click, which the release gives.
      if (!self || (press && press->tapBefore(cellHoldMs))) co_return;
      ZT_AWAIT(self->startDrag(at));
    }));
  });
  // The rows are painted again too, because the playhead's edge lines run down over them.
  timeTicks.changed = [this] {
    ruler->update();
    rows->update();
    updateStrip();
  };
  // The document reaches its view through this plain pointer. The destructor has to clear it,
  // together with the hooks set below, or the document would call into a deleted view.
  document->timeline = this;
  // One cell's picture changed (a cycle's loop blocks or what it repeats, a
  // sound clip): the rows are painted again at once, their playback
  // picture included.
  document->invalidateCell = [this](qint64, qint64) {
    takeSnapshotsAgain();
    rows->update();
  };
  // Keeps the width above zero until RowsWidget::resizeEvent stores the real one.
  document->visibleTimelineWidth = 1;
  // While playing the ruler is drawn from a picture when it fits one texture.
  document->rulerDevicePixels = [this] {
    const Document &d = doc();
    // Frames times units times interface scale times device ratio. 500 frames of 12 units at a
    // scale of 1.5 and a ratio of 2 come to 18000 device pixels.
    return double(d.movieLength) * d.frameWidth * unitScale() * devicePixelRatioF();
  };
  syncLayerRows();
  setMinimumHeight(kit::scaledPx(panelHeight(1)));
  setFixedHeight(kit::scaledPx(panelHeight(timelineHeightPref)));
}

void TimelineView::rebuild() {
  setMinimumHeight(kit::scaledPx(panelHeight(1)));
  // Goes through rowsVisibleHeight and not the stored preference, so a height rule set from
  // outside is followed. The height is fixed before the parts are placed, because layoutParts
  // measures the widget.
  setFixedHeight(kit::scaledPx(timeline::rulerHeight + rowsVisibleHeight() + scrollBarHeight));
  layoutParts();
  XoView::rebuild();
}

TimelineView::~TimelineView() {
  // Clears the hooks only if they are still this view's own. If another view has registered in the
  // meantime, wiping them would cut it off from the document.
  if (document_->timeline == this) {
    document_->timeline = nullptr;
    document_->rulerDevicePixels = nullptr;
    document_->invalidateCell = nullptr;
  }
  delete flipWheel->fillChild.data();  // a picture source without a parent
  for (XoButton *b : std::initializer_list<XoButton *>{flipPrev, flipWheel, flipNext, height1, height2})
    delete b;
  // The overlay and the floating row are children of the window and not of this view, so Qt would
  // not delete them along with it. If the window has already removed them, the pointer is null and
  // the delete does nothing.
  delete addDupOverlay.data();
  delete layerDrag.floatingRow.data();
}

int TimelineView::layerCount() const {
  return int(document_->layers.size());
}
int TimelineView::rowOfLayer(qint64 layer) const {
  // The highest layer is drawn on top: with 4 layers, layer 3 is row 0 and layer 0 is row 3.
  // layerAtRow is the inverse.
  return int(layerCount() - 1 - layer);
}
qint64 TimelineView::layerAtRow(int row) const {
  // Not limited to existing rows: with 4 layers, row 5 gives layer -2. Callers that take a row
  // from the pointer or from the handle list check validLayer before using it.
  return layerCount() - 1 - row;
}
double TimelineView::rowsVisibleHeight() const {
  // An outside rule, when set, wins over the preference that the height handles change.
  return rowsHeightRule ? rowsHeightRule() : timelineHeightPref * timeline::rowHeight;
}
double TimelineView::scrollX() const {
  return hbar->value();
}
double TimelineView::scrollY() const {
  return vbar->value();
}
void TimelineView::jumpToY(double y) {
  // The bar holds whole units and clamps to its range, so the offset read back can differ from the
  // one asked for.
  vbar->setValue(int(std::lround(y)));
}

// The bar would clamp to its old range: with a maximum of 400 a jump to 900 would stop at 400,
// even if a zoom has just made the content wide enough.
void TimelineView::jumpToX(double x) {
  updateScrollRange();  // the range follows the zoom first
  hbar->setValue(int(std::lround(std::max(0.0, x))));
}

void TimelineView::restoreScroll(double x, double y) {
  QPointer<TimelineView> self(this);
  // A zero timer fires when control is back in the event loop, so the layout done in the current
  // call has set the bars' ranges first. Applied at once, the offsets could be clamped to ranges
  // that are still empty.
  QTimer::singleShot(0, this, [self, x, y] {
    if (!self) return;
    self->jumpToX(x);
    self->jumpToY(y);
  });
}

// Places the children from the names width and the visible rows height, then refreshes what
// depends on the result. The buttons are placed only while this view is still their parent, since
// a screen may have taken them to a place of its own.
void TimelineView::layoutParts() {
  // In units; `place` puts them on the window's pixels.
  const double W = kit::unscaled(width()), H = kit::unscaled(height());
  const double gap = leftGap;
  const double nw = std::floor(namesWidth);
  const double rowsH = std::round(rowsVisibleHeight());
  const double rulerH = timeline::rulerHeight;
  const double areaX = gap + nw, areaW = std::max(1.0, W - areaX);
  place(namesHeader, gap, 0, nw, rulerH);
  place(names, gap, rulerH, nw, rowsH);
  place(ruler, areaX, 0, areaW, rulerH);
  place(rows, areaX, rulerH, areaW, rowsH);
  // Over the rows the vertical bar at the right edge (1 unit in, 2 from its
  // ends); the horizontal one in a strip of its own under them, where it
  // covers no cell of the bottom row. The strip is kept while the bar has
  // nothing to scroll, so the block never changes height with the zoom.
  place(vbar, W - 1 - 8, rulerH + 2, 8, std::max(0.0, rowsH - 4));
  vbar->setVisible(rowsH > 0);
  vbar->raise();
  place(scrollBar, areaX, rulerH + rowsH, std::max(1.0, areaW - 10), scrollBarHeight);
  scrollBar->raise();
  // On their own (without a screen to place them) the flip buttons sit in
  // the header, and one height handle at the bottom edge.
  if (flipPrev->widget && flipPrev->widget->parentWidget() == this) {
    // The header keeps 30 units at each end for the minus and plus signs and shares the rest. A
    // names column of 180 gives three buttons of 40, the first starting 30 units in.
    const double fw = std::max(1.0, std::floor((nw - 60) / 3));
    double x = gap + 30;
    for (FrameFlipButton *b : {flipPrev, flipWheel, flipNext}) {
      place(b->widget, x, 0, fw, rulerH);
      x += fw;
    }
  }
  if (height1->widget->parentWidget() == this) {
    // The 30-unit box is centred on the bottom edge, so its lower half falls outside the panel and
    // is cut off by the parent.
    place(height1->widget, W - 15 - 30, H - 15, 30, 30);
    height1->widget->raise();
  }
  if (height2->widget->parentWidget() == this) height2->widget->hide();
  // The placed sizes can make the pictures, the handles and both scroll ranges out of date.
  // widthChanged comes last, as its range uses the visible width that the rows store in their
  // resizeEvent.
  takeSnapshotsAgain();
  syncLayerRows();
  widthChanged();
}

void TimelineView::resizeEvent(QResizeEvent *) {
  layoutParts();
}

void RowsWidget::resizeEvent(QResizeEvent *) {
  Document &d = view.doc();
  d.visibleTimelineWidth = kit::unscaled(width());
  // Chooses the first zoom once a real width is known; later resizes keep the user's zoom, because
  // the width is then no longer zero.
  if (d.frameWidth == 0 && d.movieLength > 0) {
    // Fits the whole movie into the view less 20 units, within 0.1 to 30 units a frame. In 820
    // units a movie of 100 frames gets 8 a frame, while one of 10 frames would get 80 and is held
    // at 30.
    d.frameWidth = std::clamp((d.visibleTimelineWidth - 20) / double(d.movieLength), 0.1, 30.0);
    QPointer<TimelineView> self(&view);
    // Put off to the event loop so the refresh does not run inside the resize that caused it. The
    // view may be gone by then, hence the guard.
    QTimer::singleShot(0, &view, [self] {
      if (self) self->doc().refreshFrames(false);
    });
  }
  view.updateZoomSlider();
}

// Makes the layer handles, the vertical range and the listeners match the layer count and scroll
// offset. It is cheap to repeat, and it is called after a scroll, a layout, a change of cells and
// each step of a layer drag.
void TimelineView::syncLayerRows() {
  const int n = layerCount();
  // While a layer is dragged its handle keeps the pointer: the handles stay.
  if (!layerDrag.isDragging) {
    while (int(layerDraggers.size()) < n) {
      const qint64 row = qint64(layerDraggers.size());
      layerDraggers.push_back(std::make_unique<LayerDragger>(*this, row));
      layerDraggers.back()->widget->setParent(names);
    }
    while (int(layerDraggers.size()) > n) {
      layerDraggers.pop_back();
    }
  }
  const double sy = scrollY();
  for (size_t r = 0; r < layerDraggers.size(); ++r) {
    const qint64 layer = layerAtRow(int(r));
    const bool valid = document_->validLayer(layer);
    const double y = double(r) * timeline::rowHeight - sy;
    LayerDragger &ld = *layerDraggers[r];
    // A handle belongs to a row, and the layer behind that row changes with the layer count. With
    // 4 layers the top handle stands for layer 3, and after one is added for layer 4, so the tag
    // is set anew each time.
    ld.tag = layer;
    const bool hidden = layerDrag.isDragging && layer == layerDrag.tag;
    // At the end of the layer's row of controls.
    ld.width = 36;
    ld.height = 30;
    place(ld.widget, 154, y + 1, 36, 30);
    // The pressed handle keeps the pointer while its row is away: it stays
    // shown, but draws nothing.
    ld.widget->setVisible(valid && layer > 0);
    // Touches the effect only when the state changes, since this runs on each scroll and drag
    // step. setGraphicsEffect deletes the effect it replaces, so passing null also frees the old
    // one.
    if (hidden != (ld.widget->graphicsEffect() != nullptr)) {
      if (hidden) {
        auto *clear = new QGraphicsOpacityEffect(ld.widget);
        clear->setOpacity(0);
        ld.widget->setGraphicsEffect(clear);
      } else {
        ld.widget->setGraphicsEffect(nullptr);
      }
    }
    ld.setEnabled(valid && !document_->layers[size_t(std::max<qint64>(layer, 0))].locked);
  }
  const int content = int(n * timeline::rowHeight);
  // The offset ends where the last row meets the bottom of the visible part. When all rows fit,
  // the difference is negative and the range becomes empty.
  vbar->setRange(0, std::max(0, content - int(std::lround(rowsVisibleHeight()))));
  vbar->setPageStep(int(rowsVisibleHeight()));
  if (onRowsPlaced) onRowsPlaced();
  // A layer more or less can change how high the rows are: the screen lays
  // itself out again once this change is through.
  if (onRowsHeightChanged &&
      rows->height() !=
          kit::pixelRect(QRectF(0, timeline::rulerHeight, 1, std::round(rowsVisibleHeight()))).height()) {
    QPointer<TimelineView> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self && self->onRowsHeightChanged) self->onRowsHeightChanged();
    });
  }
}

void TimelineView::setNamesWidth(double width) {
  // An unchanged width returns at once, so a listener that reports the same width again does not
  // start another layout.
  if (width == namesWidth) return;
  namesWidth = width;
  layoutParts();
}

void TimelineView::cellsChanged() {
  takeSnapshotsAgain();
  syncLayerRows();
  repaint();
}

void TimelineView::updateScrollRange() {
  Document &d = doc();
  const double content =
      std::max(double(d.movieLength) * d.frameWidth + timeline::rowsEndMargin, d.visibleTimelineWidth);
  // Rounded up so that the last fraction of a frame can still be reached. The content is taken as
  // at least the visible width, which gives an empty range when the movie fits.
  const int max = std::max(0, int(std::ceil(content - d.visibleTimelineWidth)));
  hbar->setRange(0, max);
  hbar->setPageStep(int(d.visibleTimelineWidth));
}

void TimelineView::widthChanged() {
  takeSnapshotsAgain();
  updateScrollRange();
  updateZoomSlider();
  scrollBar->invalidate();
  repaint();
}

void TimelineView::updateZoomSlider() {
  if (onZoomChanged) onZoomChanged();
}

void TimelineView::updateStrip() {
  Document &d = doc();
  d.enableAndDisableFrameFlip();
  flipWheel->setEnabled(d.frameFlipEnabled);
  flipPrev->setEnabled(d.previousEnabled());
  flipNext->setEnabled(d.nextEnabled());
}

void TimelineView::playbackChanged() {
  // The playhead, its colour and the indicator are drawn live over the
  // snapshots, which stay as they are.
  ruler->update();
  rows->update();
  updateStrip();
}

void TimelineView::repaint() {
  // These calls only schedule: Qt merges several updates into one paint. Drag steps can therefore
  // ask for a repaint after each change without painting each time.
  ruler->update();
  rows->update();
  names->update();
  updateStrip();
  if (addDupOverlay) addDupOverlay->update();
}

// ---- geometry ------------------------------------------------------------------------------

QRectF TimelineView::cellBox(qint64 layer, qint64 drawing) const {
  // Answers the cell's whole box in content units, with its left padding and the gap after it, and
  // an empty rectangle when the drawing does not exist. There is no stored position: the widths of
  // the cells before it are added up, so the cost grows with the index.
  Document &d = *document_;
  if (!d.validDrawing(layer, drawing)) return {};
  const auto &ds = d.layers[size_t(layer)].drawings;
  const bool sound = d.layers[size_t(layer)].isSoundLayer();
  double x = 0;
  for (qint64 j = 0; j <= drawing; ++j) {
    // Layer 0 spans the whole movie whatever length its drawing stores. Painting, hit testing and
    // layoutLines make the same choice, and they have to agree or a press would land beside the
    // cell it shows.
    const qint64 len = layer == 0 ? d.movieLength : ds[size_t(j)].length;
    const auto g = timeline::cellGeometry(len, d.frameWidth, j, sound);
    if (j == drawing)
      return QRectF(x, rowOfLayer(layer) * timeline::rowHeight, g.boxWidth(), timeline::rowHeight);
    x += g.boxWidth();
  }
  return {};
}

std::optional<std::pair<double, double>> TimelineView::cellSpan(qint64 layer, qint64 drawing) const {
  const QRectF b = cellBox(layer, drawing);
  // The rectangle is null only if both sides are zero. A real cell has the height of a row, so
  // this tells a missing drawing from a very narrow one.
  if (b.isNull()) return std::nullopt;
  return std::make_pair(b.left(), b.right());
}

std::optional<TimelineView::Hit> TimelineView::hitTest(QPointF c) const {
  Document &d = *document_;
  // Checked before the division, because the conversion to int cuts toward zero: a point slightly
  // above the first row would otherwise count as row 0.
  if (c.y() < 0) return std::nullopt;
  const int row = int(c.y() / timeline::rowHeight);
  const qint64 layer = layerAtRow(row);
  if (!d.validLayer(layer)) return std::nullopt;
  const Layer &l = d.layers[size_t(layer)];
  double x = 0;
  for (qint64 j = 0; j < qint64(l.drawings.size()); ++j) {
    const qint64 len = layer == 0 ? d.movieLength : l.drawings[size_t(j)].length;
    const auto g = timeline::cellGeometry(len, d.frameWidth, j, l.isSoundLayer());
    const double bw = g.boxWidth();
    // The left edge belongs to the cell and the right edge to the next one, so a point on a border
    // hits exactly one cell.
    if (c.x() >= x && c.x() < x + bw) {
      Hit h{layer, j, false, QRectF(x, row * timeline::rowHeight, bw, timeline::rowHeight)};
      const double stripLeft = x + g.padLeft + g.width;
      // The strip is the gap behind the cell's body. For a cell at 100 with no padding, a body of
      // 40 and a gap of 8, it runs from 140 to 148. Layer 0 and sound layers have no strip, as
      // their lengths are not dragged this way.
      h.strip = layer > 0 && !l.isSoundLayer() && g.gapWidth > 0 && c.x() >= stripLeft;
      return h;
    }
    x += bw;
  }
  return std::nullopt;
}

// Writes one text line per visible part, cell and strip, as name, left, top, width and height in
// window pixels. Cells that are scrolled away are listed too, with positions outside the
// timelineRows rectangle.
QByteArray TimelineView::layoutLines() const {
  Document &d = *document_;
  QByteArray out;
  const double k = unitScale(), sx = scrollX(), sy = scrollY();
  auto line = [&](const QByteArray &name, QWidget *in, QRectF units) {
    // The widget's place in the window is already in pixels, while the rectangle is in units, so
    // only the latter is scaled. A widget at 200 with a left edge of 50 units at a scale of 1.5
    // gives 275.
    const QPoint at = in->mapTo(in->window(), QPoint(0, 0));
    const QRectF px(at.x() + units.left() * k, at.y() + units.top() * k, units.width() * k,
                    units.height() * k);
    out += "layout " + name + ' ' + QByteArray::number(qRound(px.left())) + ' ' +
           QByteArray::number(qRound(px.top())) + ' ' + QByteArray::number(qRound(px.width())) + ' ' +
           QByteArray::number(qRound(px.height())) + '\n';
  };
  // The part of the rows in view: what lies outside it is scrolled away.
  line("timelineRows", rows, QRectF(QPointF(0, 0), QSizeF(rows->size()) / k));
  // Limited to the first 100 frames, which keeps the text short for a long movie.
  for (qint64 f = 0; f < std::min<qint64>(d.movieLength, 100); ++f)
    line("rulerFrame" + QByteArray::number(f), ruler,
         QRectF(double(f) * d.frameWidth - sx, 0, d.frameWidth, timeline::rulerHeight));
  for (qint64 l = 0; l < qint64(d.layers.size()); ++l) {
    const Layer &layer = d.layers[size_t(l)];
    for (qint64 j = 0; j < qint64(layer.drawings.size()); ++j) {
      const QRectF box = cellBox(l, j);
      const qint64 len = l == 0 ? d.movieLength : layer.drawings[size_t(j)].length;
      const auto g = timeline::cellGeometry(len, d.frameWidth, j, layer.isSoundLayer());
      const QByteArray name = QByteArray::number(l) + '_' + QByteArray::number(j);
      line("cell" + name, rows, QRectF(box.left() + g.padLeft - sx, box.top() - sy, g.width, box.height()));
      line("strip" + name, rows,
           QRectF(box.left() + g.padLeft + g.width - sx, box.top() - sy, g.gapWidth, box.height()));
    }
  }
  for (const auto &handle : layerDraggers)
    if (handle->widget->isVisible())
      line("layerHandle" + QByteArray::number(handle->tag), handle->widget,
           QRectF(QPointF(0, 0), QSizeF(handle->widget->size()) / k));
  return out;
}

QPointF TimelineView::windowToContent(QPointF windowPos) const {
  // The order matters: the window position becomes a pixel in the rows widget, then units, and
  // then the scroll offset, itself in units, is added.
  const QPointF local = rows->mapFrom(rows->window(), windowPos) / unitScale();
  return QPointF(local.x() + scrollX(), local.y() + scrollY());
}

QPointF TimelineView::windowToRow(QPointF windowPos, qint64 layer) const {
  const QPointF c = windowToContent(windowPos);
  // The height is measured from the top of the layer's own row and may lie outside it. A pointer
  // 20 units above the row gives -20, which Dragger::drag reads as leaving the row upwards.
  return QPointF(c.x(), c.y() - rowOfLayer(layer) * timeline::rowHeight);
}

// ---- painting the rows ----------------------------------------------------------------------

void RowsWidget::paintEvent(QPaintEvent *event) {
  // Works like the ruler: the cells come from a stored picture or are painted for the changed
  // area, and the playhead lines are drawn live on top.
  QPainter p(this);
  Document &d = view.doc();
  const double k = unitScale();
  if (d.rowsSnapshot) {
    TimelineView::Snapshot &s = view.rowsPicture;
    const qreal dpr = devicePixelRatioF();
    if (s.generation != view.snapshotGeneration || s.picture.size() != size() * dpr) {
      QPixmap picture(size() * dpr);
      picture.setDevicePixelRatio(dpr);
      // Not cleared first, unlike the ruler's picture, because paintContent begins by filling the
      // whole widget.
      QPainter pp(&picture);
      pp.scale(k, k);
      paintContent(pp, kit::unitRect(this));
      pp.end();
      s = {picture, view.snapshotGeneration};
      ++view.rowsPicturesTaken;
    }
    p.drawPixmap(0, 0, s.picture);
    p.scale(k, k);
  } else {
    view.rowsPicture = {};
    p.setClipRect(event->rect());
    p.scale(k, k);
    paintContent(p, unitArea(event->rect()));
  }
  if (d.frameWidth <= 0) return;
  // The playhead's edge lines run down from the ruler's thumb.
  QRectF tb = view.thumb.box().translated(-view.scrollX(), -timeline::rulerHeight);
  // The thumb's box is moved up by the ruler's height to fit this widget's coordinates. The same
  // height is added to the line length, so the lines still reach the bottom edge.
  view.thumb.drawMe(p, tb, kit::unscaled(height()) + timeline::rulerHeight);
}

namespace {

// The band: a dashed outline, 3 px wide, white and black by turns every
// 6 px, 10 px inside the box so that it frames the selected cells.
void paintSelectionBox(QPainter &p, const SelectionBox &box, double sx, double sy) {
  const QRectF r = box.rect().translated(-sx, -sy);
  p.save();
  p.setClipRect(r, Qt::IntersectClip);
  p.translate(r.topLeft());
  QPainterPath outline;
  outline.addRect(QRectF(QPointF(10, 10), QPointF(r.width() - 10, r.height() - 10)));
  p.setBrush(Qt::NoBrush);
  // Flat caps end each dash exactly at its length. Caps that stick out would add 1.5 units at both
  // ends and let the white and black dashes run over each other.
  p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::FlatCap));
  p.drawPath(DashedPath::getDashedPath(outline, false, 6, 6));
  p.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::FlatCap));
  p.drawPath(DashedPath::getDashedPath(outline, true, 6, 6));
  p.restore();
}

}  // namespace

// Paints in content order with the offsets subtracted, and visits only rows and cells that touch
// the area. Later parts cover earlier ones: background, cells, veil of locked rows, ghosts,
// selection band.
void RowsWidget::paintContent(QPainter &p, const QRectF &paintArea) {
  Document &d = view.doc();
  ++view.rowsPaintedAnew;
  const QRectF all = kit::unitRect(this);
  p.fillRect(all, QColor::fromRgba(0xFF222222));
  const double sx = view.scrollX(), sy = view.scrollY();
  p.fillRect(QRectF(0, -sy, all.width(), view.layerCount() * timeline::rowHeight),
             QColor::fromRgba(rowsBackground));
  if (d.frameWidth <= 0) return;
  const QRectF area = paintArea.translated(sx, sy);
  // The cells that are being dragged are left out of the rows, as they are painted as ghosts
  // further down. The set relies on the ghosts' indices being kept current when cells change
  // places.
  std::set<std::pair<qint64, qint64>> hidden;
  const Dragger *dragger = view.activeDragger.get();
  if (dragger)
    for (const auto &g : dragger->ghosts) hidden.insert({g.layer, g.drawing});
  for (int r = 0; r < view.layerCount(); ++r) {
    const double y = r * timeline::rowHeight;
    if (y > area.bottom() || y + timeline::rowHeight < area.top()) continue;
    const qint64 layer = view.layerAtRow(r);
    // The row of a dragged layer stays empty here, because the floating copy in the window shows
    // it.
    if (view.layerDrag.isDragging && layer == view.layerDrag.tag) continue;
    const Layer &l = d.layers[size_t(layer)];
    const bool sound = l.isSoundLayer();
    double x = 0;
    for (qint64 j = 0; j < qint64(l.drawings.size()); ++j) {
      const Drawing &drawing = l.drawings[size_t(j)];
      const qint64 len = layer == 0 ? d.movieLength : drawing.length;
      // Every cell after the first is exactly its frames wide with its gap.
      if (j > 0 && x + double(len) * d.frameWidth < area.left()) {
        // The position still advances for a cell that is skipped, since the next ones are placed
        // from it.
        x += double(len) * d.frameWidth;
        continue;
      }
      const auto g = timeline::cellGeometry(len, d.frameWidth, j, sound);
      if (x > area.right()) break;
      // In add or duplicate mode the current cell carries a marker. It has to take the slower path
      // through DrawingButton, as the plain box cannot draw one.
      const bool marker = dragger && dragger->addDupMode && layer == d.currentLayer && j == d.currentDrawing;
      if (x + g.boxWidth() >= area.left() && !sound && !drawing.cycle && !drawing.partOfCycle && !marker) {
        // Most cells are a plain box with an optional label: painted straight
        // onto the rows, without a cell object or a clip of their own.
        if (!hidden.count({layer, j})) {
          const QRectF box(x + g.padLeft - sx, y + 1 - sy, g.width, g.height);
          bool cream = layer == d.currentLayer && j == d.currentDrawing;
          // A cell is highlighted when it is the current one or part of the selection.
          for (const auto &sel : d.selectedDrawings) cream = cream || sel == std::make_pair(layer, j);
          QRgb fill = cream ? cellCream : cellGrey;
          if (drawing.isBlank) fill = cream ? 0xFFDDDDDD : 0xFF4E525A;
          p.fillRect(box, QColor::fromRgba(fill));
          if (!drawing.label.isEmpty()) {
            p.setPen(cream ? QColor(Qt::black) : QColor::fromRgba(cellCream));
            // A clip is set just for a label wider than its box. Most cells do without, which
            // saves the painter state changes when many are visible.
            const bool fits = DrawingButton::labelWidth(drawing.label, 12) <= box.width();
            if (!fits) {
              p.save();
              p.setClipRect(box, Qt::IntersectClip);
            }
            DrawingButton::drawLabel(p, drawing.label, 12, box.center().x(), box.top() + (g.height + 1) / 2);
            if (!fits) p.restore();
          }
        }
      } else if (x + g.boxWidth() >= area.left()) {
        // A short-lived object that exists only to paint this cell: it reads the document, gets
        // the states the drag adds, and is dropped. Sound, cycle and marked cells come this way.
        DrawingButton b(d, layer, j);
        b.loadFromDocument();
        b.isVisible = !hidden.count({layer, j});
        b.addDupMarker = marker;
        // In a sound layer, index 1 is the clip and index 0 the empty lead-in, so the trim state
        // goes to the clip.
        if (auto it = view.clipTrims.find(layer); it != view.clipTrims.end() && j == 1) {
          b.isDraggingAudio = it->second.isDraggingAudio;
          b.dragType = it->second.dragType;
        }
        p.save();
        p.translate(x + b.padLeft - sx, y + 1 - sy);
        // Clipped to the painted area too: a cell can be far wider than the
        // view, and what it paints is visited for the clip only.
        const QRectF painted = area.translated(-(x + b.padLeft), -(y + 1));
        p.setClipRect(QRectF(0, 0, b.width, b.height).intersected(painted));
        b.drawMe(p, b.width, b.height + 1);
        p.restore();
      }
      x += g.boxWidth();
    }
    if (l.locked) {
      // A locked layer's row of cells lies under the half-opaque veil of
      // its row container.
      double rowWidth = 0;
      // The width is summed anew, because the loop above may have stopped at the right edge of the
      // area and its x would be too short.
      for (qint64 j = 0; j < qint64(l.drawings.size()); ++j)
        rowWidth += timeline::cellGeometry(layer == 0 ? d.movieLength : l.drawings[size_t(j)].length,
                                           d.frameWidth, j, sound)
                        .boxWidth();
      LinearLayout::paintVeil(p, QRectF(-sx, y - sy, rowWidth, timeline::rowHeight), lockedRowOpacity);
    }
  }
  if (dragger && !dragger->ghosts.empty()) {
    for (const auto &gh : dragger->ghosts) {
      if (!d.validDrawing(gh.layer, gh.drawing)) continue;
      DrawingButton b(d, gh.layer, gh.drawing);
      b.isGhost = true;
      b.loadFromDocument();
      // A ghost starts from the box its cell had when the drag began and follows the pointer
      // sideways only. It does not jump when the cells below change places.
      const QRectF box = gh.origin.translated(dragger->ghostDx - sx, -sy);
      // Half a unit larger on each side than the cell. The drawing is stretched to match: a cell
      // 40 wide is scaled by 41 / 40. The lower bound of 1 on the width keeps a very narrow cell
      // from dividing by zero.
      const QRectF painted(box.left() + b.padLeft - 0.5, box.top() + 0.5, b.width + 1, b.height + 1);
      p.fillRect(painted.translated(0, 5), QColor(0, 0, 0, 64));
      p.save();
      p.translate(painted.topLeft());
      p.setClipRect(
          QRectF(0, 0, painted.width(), painted.height()).intersected(paintArea.translated(-painted.topLeft())));
      p.scale((b.width + 1) / std::max(b.width, 1.0), (b.height + 1) / b.height);
      b.drawMe(p, b.width, b.height + 1);
      p.restore();
    }
  }
  const SelectionBox &box = *d.selectionBox;
  if (box.isVisible() && box.active) paintSelectionBox(p, box, sx, sy);
}

// ---- pointer on the rows ------------------------------------------------------------------------

void RowsWidget::mousePressEvent(QMouseEvent *e) {
  if (e->button() != Qt::LeftButton) return;
  const QPointF win = mapTo(window(), e->position());
  Document &d = view.doc();
  // Cleared first, so a press that hits nothing or is refused leaves its moves and release without
  // a target.
  press = Press::none;
  // While the rubber band is drawn its box takes the presses over it.
  SelectionBox &box = *d.selectionBox;
  const QPointF content = view.windowToContent(win);
  if (box.isVisible() && box.active && box.rect().contains(content)) {
    press = Press::band;
    box.onPointerDown(content);
    return;
  }
  const auto hit = view.hitTest(content);
  if (!hit) return;
  pressLayer = hit->layer;
  pressDrawing = hit->drawing;
  QPointer<TimelineView> self(&view);
  const qint64 layer = hit->layer, drawing = hit->drawing;
  if (d.layers[size_t(layer)].isSoundLayer()) {
    press = Press::clip;
    // The press still counts as one on the clip, but no trim was started, so clipPointerMove finds
    // nothing to move.
    if (drawing != 1) return;  // the lead-in gap takes no presses
    detach(doInOrder([self, win, layer]() -> QCoro::Task<void> {
      if (self) ZT_AWAIT(self->clipPointerDown(win, layer));
    }));
  } else if (hit->strip) {
    if (d.layers[size_t(layer)].locked) return;
    press = Press::strip;
    // The click runs first, because it makes the cell current and the duration dragger works on
    // the current layer and its duration field. The view is checked again after the wait, as it
    // may have been closed meanwhile.
    detach(doInOrder([self, win, layer, drawing]() -> QCoro::Task<void> {
      if (!self) co_return;
      ZT_AWAIT(self->performClick(layer, drawing));
      if (self) ZT_AWAIT(self->durationDragger.onPointerDown(win));
    }));
  } else {
    press = Press::cell;
    // Made right at the event and shared with the queued step. If the queue is slow the release
    // can be noted here before that step runs, and the step then sees that the press was a tap.
    auto held = std::make_shared<PressHold>(e->timestamp());
    hold = held;
    detach(doInOrder([self, win, layer, drawing, held]() -> QCoro::Task<void> {
      if (self) ZT_AWAIT(self->cellPointerDown(win, layer, drawing, held));
    }));
  }
}

void RowsWidget::mouseMoveEvent(QMouseEvent *e) {
  // Kept in window coordinates, because the rows may scroll before the queued step runs. The step
  // converts it with the offset of its own moment.
  const QPointF win = mapTo(window(), e->position());
  QPointer<TimelineView> self(&view);
  if (!(e->buttons() & Qt::LeftButton)) {
    // The duration strips and the clip's edges show the left-right cursor.
    const auto hit = view.hitTest(view.windowToContent(win));
    Document &d = view.doc();
    bool resize = false;
    if (hit && d.validLayer(hit->layer) && !d.layers[size_t(hit->layer)].locked) {
      if (hit->strip) resize = true;
      if (d.layers[size_t(hit->layer)].isSoundLayer() && hit->drawing == 1) {
        const auto zone =
            timeline::trimZone(view.windowToRow(win, hit->layer).x(), hit->box.left(), hit->box.right(), 0);
        resize = zone && *zone != DragType::move;
      }
    }
    setCursor(resize ? Qt::SizeHorCursor : Qt::ArrowCursor);
    return;
  }
  switch (press) {
    case Press::cell:
      if (view.isDragBusy) return;  // the next accepted move carries the newest position
      detach(doInOrder([self, win]() -> QCoro::Task<void> {
        if (self) ZT_AWAIT(self->cellPointerMove(win));
      }));
      break;
    case Press::strip:
      detach(doInOrder([self, win]() -> QCoro::Task<void> {
        if (self) ZT_AWAIT(self->durationDragger.onPointerMove(win));
      }));
      break;
    case Press::clip: {
      const qint64 layer = pressLayer;
      detach(doInOrder([self, win, layer]() -> QCoro::Task<void> {
        if (self) ZT_AWAIT(self->clipPointerMove(win, layer));
      }));
      break;
    }
    case Press::band:
      // The selection band takes its moves directly and not through the queue.
      view.doc().selectionBox->onPointerMove(view.windowToContent(win));
      break;
    case Press::none:
      break;
  }
}

void RowsWidget::mouseReleaseEvent(QMouseEvent *e) {
  if (e->button() != Qt::LeftButton) return;
  QPointer<TimelineView> self(&view);
  const Press was = press;
  press = Press::none;
  // Noted at once and not in the queued step, so a long press waiting in the queue can compare the
  // real press and release times.
  if (hold) hold->release(e->timestamp());
  hold.reset();
  const qint64 layer = pressLayer, drawing = pressDrawing;
  switch (was) {
    case Press::cell:
      detach(doInOrder([self]() -> QCoro::Task<void> {
        if (self) ZT_AWAIT(self->cellPointerUp());
      }));
      break;
    case Press::strip:
      detach(doInOrder([self]() -> QCoro::Task<void> {
        if (self) ZT_AWAIT(self->durationDragger.onPointerUp());
      }));
      break;
    case Press::clip:
      detach(doInOrder([self, layer, drawing]() -> QCoro::Task<void> {
        if (self) ZT_AWAIT(self->clipPointerUp(layer, drawing));
      }));
      break;
    case Press::band:
      view.doc().selectionBox->onPointerUp();
      break;
    case Press::none:
      break;
  }
}

void RowsWidget::wheelEvent(QWheelEvent *e) {
  Document &d = view.doc();
  const QPoint delta = e->angleDelta();
  if (e->modifiers() & Qt::ControlModifier) {
    // The mouse's stand-in for two fingers: zoom about the pointer.
    if (!d.timelineScrollEnabled) return;
    const double anchor = kit::unscaled(e->position().x()) + view.scrollX();
    // Each notch multiplies the zoom, so equal turns back and forth cancel out. A frame width of
    // 10 becomes 12 after one notch forward and about 8.33 after one back. The point under the
    // pointer is passed as the anchor.
    d.setTimelineZoom(d.frameWidth * std::pow(1.2, delta.y() / 120.0), anchor);
    return;
  }
  if (!d.timelineScrollEnabled) return;
  if (delta.x() != 0 || (e->modifiers() & Qt::ShiftModifier)) {
    // A sideways delta, as from a touchpad, is used as it is; otherwise Shift turns the normal
    // wheel sideways. One notch of 120 moves the view by 60 units.
    const int dx = delta.x() != 0 ? delta.x() : delta.y();
    view.jumpToX(view.scrollX() - dx / 120.0 * 60);
  } else if (!view.moreThanOneTouch) {
    view.jumpToY(view.scrollY() - delta.y() / 120.0 * timeline::rowHeight);
  }
}

void RowsWidget::sample(QPointF focal) {
  const qint64 now = view.gestures->clock();
  // Keeps the last two samples, which is all that releaseVelocity needs. The older one is dropped.
  prevSampleAt = lastSampleAt;
  prevSampleX = lastSampleX;
  lastSampleAt = now;
  lastSampleX = focal.x();
  lastFocal = focal;
}

// Answers units per second from the last two samples: 12 units in 16 ms give 750. Two samples with
// the same time give 0, which also avoids dividing by zero.
double RowsWidget::releaseVelocity() const {
  const qint64 dt = lastSampleAt - prevSampleAt;
  // A pointer that rested before the release flings nothing.
  if (dt <= 0 || view.gestures->clock() - lastSampleAt > 100) return 0;
  return (lastSampleX - prevSampleX) * 1000.0 / double(dt);
}

void RowsWidget::forwardMouse(QEvent::Type type, QPointF pos) {
  // Follows Qt's own convention: a move names no button as its cause, and a release no longer
  // lists the button as held. The handlers test exactly these fields.
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent me(type, pos, mapToGlobal(pos), button, held, Qt::NoModifier);
  if (type == QEvent::MouseButtonPress)
    mousePressEvent(&me);
  else if (type == QEvent::MouseMove)
    mouseMoveEvent(&me);
  else
    mouseReleaseEvent(&me);
}

// Feeds one touch event to the pan and zoom gesture first and to the cells last. The order of the
// loops matters: fingers that land are counted before the gesture looks, those that lift
// afterwards, and the cells are pressed only when the count is settled.
void RowsWidget::touch(QTouchEvent *te) {
  RowsGestures &g = *view.gestures;
  const bool cancel = te->type() == QEvent::TouchCancel;
  // The gesture pans and zooms in units; the cells take pixels.
  const double k = unitScale();
  int down = 0;
  QPointF sum;
  std::vector<QPointF> downAt;
  // Every finger going down is counted first, so a second finger landing
  // during a pan ends it already as a two-finger moment.
  for (const QEventPoint &pt : te->points()) {
    if (pt.state() == QEventPoint::Pressed && !cancel) {
      g.pointerDown();
      g.counter.addPointer(true);
    }
    if (pt.state() != QEventPoint::Released && !cancel) {
      ++down;
      sum += pt.position() / k;
      downAt.push_back(pt.position() / k);
    }
  }
  // When the last finger lifts there is no position to average, so the last known focal point is
  // used.
  const QPointF focal = down > 0 ? sum / down : lastFocal;
  // Measured between the first two fingers, and at least 1, so that dividing by the starting
  // spread is possible even when they touch the same spot.
  const double spread = downAt.size() >= 2 ? std::max(1.0, QLineF(downAt[0], downAt[1]).length()) : 1.0;
  // A finger more or less ends the gesture and starts a new one with its own focal point and
  // spread. Carried on, the average would jump to another place and the content with it.
  if (down != gesturePointers) {
    if (gesturePointers > 0) g.scaleEnd(releaseVelocity());
    gesturePointers = down;
    if (down > 0) {
      startSpread = spread;
      g.scaleStart(down, focal);
      // Taken twice so that both samples hold the starting point. The velocity then starts at 0
      // and does not use a position from the gesture before.
      sample(focal);
      sample(focal);
    }
  } else if (down > 0) {
    sample(focal);
    // The scale is relative to the start of this gesture, not to the last event: fingers 100 apart
    // at first and 150 now give 1.5.
    g.scaleUpdate(down, focal, spread / startSpread);
  }
  // Lifts and cancels are counted after the gesture has seen them.
  for (const QEventPoint &pt : te->points())
    if (pt.state() == QEventPoint::Released || cancel) g.counter.handleEvent(true, false);
  // A lone finger also presses, drags and releases the cells.
  for (const QEventPoint &pt : te->points()) {
    // Only the first finger presses a cell, and only while it is alone. Its id is kept, so later
    // events of other fingers do not move or release that press.
    if (pt.state() == QEventPoint::Pressed && mousePointer < 0 && g.counter.touchCount == 1 && !cancel) {
      mousePointer = pt.id();
      forwardMouse(QEvent::MouseButtonPress, pt.position());
    } else if (pt.id() == mousePointer) {
      // A cancelled touch also releases the press, so the cells never stay held by a finger that
      // is gone.
      if (pt.state() == QEventPoint::Released || cancel) {
        mousePointer = -1;
        forwardMouse(QEvent::MouseButtonRelease, pt.position());
      } else if (pt.state() == QEventPoint::Updated) {
        forwardMouse(QEvent::MouseMove, pt.position());
      }
    }
  }
  // An accepted TouchBegin is what makes Qt send the updates and the end that follow.
  te->accept();
}

void RowsWidget::tabletEvent(QTabletEvent *e) {
  // A pen pans like one finger and is never counted as a touch.
  RowsGestures &g = *view.gestures;
  const QPointF at = e->position() / unitScale();
  switch (e->type()) {
    case QEvent::TabletPress:
      g.pointerDown();
      g.counter.addPointer(false);
      gesturePointers = 1;
      startSpread = 1;
      g.scaleStart(1, at);
      sample(at);
      sample(at);
      forwardMouse(QEvent::MouseButtonPress, e->position());
      break;
    case QEvent::TabletMove:
      // A pen reports moves while it hovers. Without this test these would pan the rows and move
      // cells with no press before them.
      if (gesturePointers == 1) {
        sample(at);
        g.scaleUpdate(1, at, 1);
        forwardMouse(QEvent::MouseMove, e->position());
      }
      break;
    case QEvent::TabletRelease:
      if (gesturePointers == 1) {
        g.scaleEnd(releaseVelocity());
        gesturePointers = 0;
        g.counter.handleEvent(false, false);
        forwardMouse(QEvent::MouseButtonRelease, e->position());
      }
      break;
    default:
      break;
  }
  // Qt sends an ignored tablet event again as a mouse event. Accepting it prevents a second press
  // on the cell that forwardMouse has already pressed.
  e->accept();
}

bool RowsWidget::event(QEvent *e) {
  if (e->type() == QEvent::TouchBegin || e->type() == QEvent::TouchUpdate || e->type() == QEvent::TouchEnd ||
      e->type() == QEvent::TouchCancel) {
    touch(static_cast<QTouchEvent *>(e));
    return true;
  }
  return QWidget::event(e);
}

// ---- cell gestures ---------------------------------------------------------------------------

QCoro::Task<void> TimelineView::performClick(qint64 layer, qint64 drawing) {
  // A shared pointer of its own keeps the document alive across the wait, even if the view lets go
  // of it.
  auto d = document_;
  ZT_AWAIT(d->performClick(layer, drawing));
  d->scrollToDrawing();
  repaint();
}

QCoro::Task<void> TimelineView::cellPointerDown(QPointF windowPos, qint64 layer, qint64 drawing,
                                                std::shared_ptr<PressHold> press) {
  if (isTimelineScrolling) co_return;
  Document &d = doc();
  // Set before the test for a locked layer: a click on a locked cell still selects it on release,
  // while the hold that would start a drag is never armed.
  cellTapPending = true;
  pressLayer = layer;
  pressDrawing = drawing;
  if (!d.validLayer(layer) || d.layers[size_t(layer)].locked) co_return;
  pressPoint = windowPos;
  cellLongPressTimer.stop();
  cellHold = press;
  // A press already released when this step runs was a tap: no hold.
  if (press && press->released()) co_return;
  // The timer gets what is left of the hold, so time the press spent waiting in the queue is not
  // added to it.
  cellLongPressTimer.start(press ? int(press->remainingMs(cellHoldMs)) : cellHoldMs);
}

QCoro::Task<void> TimelineView::cellPointerMove(QPointF windowPos) {
  Document &d = doc();
  if (!activeDragger) {
    if (!d.validLayer(pressLayer) || d.layers[size_t(pressLayer)].locked) co_return;
    // Only sideways movement beyond 18 units ends the hold, measured in units so it feels the same
    // at each scale: at 1.5 it is 27 pixels. Smaller trembling still allows a click or a long
    // press.
    if (kit::unscaled(std::abs(windowPos.x() - pressPoint.x())) > 18) {
      cellLongPressTimer.stop();
      if (!d.dragInProgress()) cellTapPending = false;
    }
    co_return;
  }
  activeDragger->latestPoint = windowToRow(windowPos, pressLayer);
  // While the step runs, mouseMoveEvent drops further moves, so they do not pile up in the queue
  // behind a slow one.
  isDragBusy = true;
  QPointer<TimelineView> self(this);
  ZT_AWAIT(activeDragger->drag());
  if (self) isDragBusy = false;
}

// Either ends the running drag or makes the click; never both. The timer is stopped first, so a
// hold cannot turn into a drag after the button is up.
QCoro::Task<void> TimelineView::cellPointerUp() {
  cellLongPressTimer.stop();
  auto d = document_;
  if (activeDragger) {
    ZT_AWAIT(activeDragger->endDrag());
    // The dragger has to finish before it is destroyed, and scrolling comes back only after it is
    // gone.
    activeDragger.reset();
    d->enableTimelineScroll();
    d->setDurationDraggerFrame();
    repaint();
    co_return;
  }
  if (cellTapPending) {
    cellTapPending = false;
    // The click is dropped if the press turned out to be part of a scroll, a zoom or a two-finger
    // gesture.
    if (!isTimelineScrolling && !d->isTimelineZooming && !moreThanOneTouch)
      ZT_AWAIT(performClick(pressLayer, pressDrawing));
  }
}

// Begins moving the pressed cell after a long press. A cell in the selection drags the whole
// selection, if that can move at least one way; any other cell is clicked first and moved alone.
QCoro::Task<void> TimelineView::startDrag(QPointF windowPos) {
  auto d = document_;
  if (activeDragger || moreThanOneTouch) co_return;
  const qint64 layer = pressLayer, drawing = pressDrawing;
  if (!d->validDrawing(layer, drawing)) co_return;
  bool selected = false;
  for (const auto &s : d->selectedDrawings)
    if (s.first == layer && s.second == drawing) selected = true;
  if (selected) {
    if (!d->canMoveMultiple(true) && !d->canMoveMultiple(false)) co_return;
  } else {
    if (layer == 0 || d->layers[size_t(layer)].isSoundLayer()) co_return;
    d->audioSnippetArmed = false;
    // Makes the pressed cell current, which Dragger::startDrag relies on: it reads the current
    // layer and drawing and is not told the cell.
    ZT_AWAIT(performClick(layer, drawing));
  }
  d->disableTimelineScroll();
  activeDragger = std::make_unique<Dragger>(*this);
  ZT_AWAIT(activeDragger->startDrag(windowToRow(windowPos, layer)));
  repaint();
}

bool TimelineView::cellMoveDragging() const {
  // Adding or duplicating also runs through the dragger, but it does not move the cell and is not
  // counted here.
  return activeDragger && !activeDragger->addDupMode;
}

bool TimelineView::dragging() const {
  if (cellMoveDragging() || durationDragger.isDragging || layerDrag.isDragging) return true;
  for (const auto &[l, t] : clipTrims)
    if (t.isDraggingAudio) return true;
  return false;
}

QCoro::Task<void> TimelineView::cancelDragsForZoom() {
  QPointer<TimelineView> self(this);
  if (activeDragger) {
    ZT_AWAIT(activeDragger->cancel());
    // The wait may outlive the view, and the lines after it touch its members.
    if (!self) co_return;
    activeDragger.reset();
    doc().enableTimelineScroll();
    repaint();
  }
  if (durationDragger.isDragging) ZT_AWAIT(durationDragger.cancel());
}

QCoro::Task<void> TimelineView::cancelClipTrimsForZoom() {
  // The layers are collected first, because cancelDragAudio can wait and the map may change before
  // it returns. Iterating over the map across that wait could leave an invalid iterator.
  std::vector<qint64> trims;
  for (const auto &[l, t] : clipTrims)
    if (t.isDraggingAudio) trims.push_back(l);
  for (qint64 l : trims) ZT_AWAIT(cancelDragAudio(l));
}

// ---- Dragger ---------------------------------------------------------------------------------

Dragger::Dragger(TimelineView &v) : view(v), doc(v.doc()) {}

QCoro::Task<void> Dragger::startDrag(QPointF point) {
  doc.audioSnippetsEnabled = false;
  startPoint = currentPoint = point;
  // Both frames start at the cell's first frame. startFrame stays as the reference for the
  // pointer's distance, while targetFrame follows the place the cell has reached.
  startFrame = targetFrame = doc.firstFrameOfDrawing(doc.currentLayer, doc.currentDrawing);
  if (!doc.selectedDrawings.empty()) {
    for (const auto &[l, j] : doc.selectedDrawings) addDraggerView(l, j);
  } else {
    // Adding and duplicating are offered for a single cell only, so a multiple selection gets
    // ghosts but no overlay.
    addDraggerView(doc.currentLayer, doc.currentDrawing);
    if (!view.addDupOverlay) view.addDupOverlay = new AddDupOverlay(view, view.window());
    view.addDupOverlayVisible = true;
  }
  doc.layersReady = false;
  // Opens a group in the history. undoUntil stops at this record when the drag goes back to its
  // start, and endDrag closes the group.
  doc.addAction(std::make_unique<BeginAction>());
  movedSideways = false;
  addDupMode = false;
  if (view.addDupOverlay) {
    view.addDupOverlay->positionY();
    view.addDupOverlay->position();
  }
  latestPoint = currentPoint;
  co_return;
}

void Dragger::addDraggerView(qint64 layer, qint64 drawing) {
  // Stores the box as it is now. paintContent draws the ghost at this place plus the drag
  // distance.
  ghosts.push_back({layer, drawing, view.cellBox(layer, drawing)});
  view.rows->update();
}

// Does more than ask: if the newest record is of this kind it is undone, and true is answered. A
// cell moved right and then back left thus leaves no record instead of two opposite ones.
QCoro::Task<bool> Dragger::canUndo(ActionKind kind) {
  Action *top = doc.history.top();
  if (!top || top->kind() != kind) co_return false;
  ZT_AWAIT(doc.undoAction());
  co_return true;
}

// Undoes records from the newest down and stops before the first one of `kind`, which stays on the
// list. With Begin, AddDrawing and two more records, asking for AddDrawing undoes the last two. A
// given flag is written to canvasChanged before each step.
QCoro::Task<void> Dragger::undoUntil(ActionKind kind, std::optional<bool> canvasChangedBefore) {
  for (int guard = 0; guard < 100000; ++guard) {
    Action *top = doc.history.top();
    if (!top || top->kind() == kind) break;
    if (canvasChangedBefore) doc.canvasChanged = *canvasChangedBefore;
    const size_t before = doc.history.actions().size();
    ZT_AWAIT(doc.undoAction());
    if (doc.history.actions().size() >= before) break;  // a step that could not be undone
  }
}

// Brings the document in line with the newest pointer position. It either moves the cell past its
// neighbours or, once the pointer has left the row, splits or extends it in add or duplicate mode.
// It may call itself when the pointer is several cells ahead.
QCoro::Task<void> Dragger::drag() {
  DocumentHost *host = doc.host();
  DocumentHost::FreezeScope frozen(*host, true, &doc);
  OwnStep own(doc);
  currentPoint = latestPoint;
  const double dx = currentPoint.x() - startPoint.x();
  const double fw = doc.frameWidth;
  // In add or duplicate mode the frame is the one under the pointer, kept inside the source cell
  // or at its end. A cell starting at 10 with length 5 allows 11 to 15, so x 127 at 10 units a
  // frame gives 12.
  qint64 a = addDupMode ? std::clamp<qint64>(qint64(std::trunc(currentPoint.x() / fw)), startFrame + 1,
                                             startFrame + sourceLength)
                        : timeline::dragWantedFrame(startFrame, dx, fw, doc.movieLength);
  // The mode starts when the pointer leaves the row by height, above -15 or below 45, and only for
  // a single cell that has not changed places yet. Once the overlay has faded out the way in is
  // closed.
  if (doc.selectedDrawings.empty() && (currentPoint.y() < -15 || currentPoint.y() > 45) && !addDupMode &&
      !movedSideways && view.addDupOverlay && view.addDupOverlay->alpha > 0) {
    addDupMode = true;
    duplicate = currentPoint.y() < 0;
    ghosts.clear();
    // Goes back to the start of the group before the source's length is read, so the length is
    // that of the untouched cell.
    ZT_AWAIT(undoUntil(ActionKind::Begin, std::nullopt));
    sourceLength = doc.getCurrentDrawing().length;
    a = std::clamp<qint64>(qint64(std::trunc(currentPoint.x() / fw)), startFrame + 1,
                           startFrame + sourceLength);
  }
  Action *top = doc.history.top();
  // A Begin record on top means nothing has been added yet in this mode, so the first split is
  // made at once, whatever the frame.
  if (addDupMode && top && top->is<BeginAction>()) {
    ZT_AWAIT(split(currentPoint, true));
  } else if (addDupMode) {
    if (a != targetFrame) {
      // The frame just after the source. Crossing it in either direction changes the kind of edit,
      // so split() redoes it from the start.
      const qint64 c = startFrame + sourceLength;
      if ((a < c) != (targetFrame < c)) {
        ZT_AWAIT(split(currentPoint, false));
      } else if (a < c && targetFrame < c) {
        // Still inside the source: the added drawing stays and only its length is redone. With the
        // end at 15 and the pointer at 12 the new cell gets 3 frames.
        ZT_AWAIT(undoUntil(ActionKind::AddDrawing, false));
        targetFrame = a;
        const int old = doc.linkSetting;
        // The setting is changed just for this length step, and both the change and its return are
        // recorded around it. Undo and redo thus pass through the same settings as the edit
        // itself.
        auto r1 = std::make_unique<LinkSettingAction>();
        r1->int3 = old;
        r1->int6 = 2;
        doc.addAction(std::move(r1));
        doc.linkSetting = 2;
        doc.durationField = c - a;
        ZT_AWAIT(doc.drawingDurationSliderChanged());
        doc.linkSetting = old;
        auto r2 = std::make_unique<LinkSettingAction>();
        r2->int3 = 2;
        r2->int6 = old;
        doc.addAction(std::move(r2));
        view.timeTicks.setValue(targetFrame);
        ZT_AWAIT(doc.scrub());
        if (view.addDupOverlay) view.addDupOverlay->position();
      }
      doc.canvasChanged = true;
    }
  } else {
    if (!ghosts.empty()) ghostDx = dx;
    if (view.addDupOverlay) view.addDupOverlay->position();
    const double o = view.scrollX();
    const auto jump = timeline::edgeScroll(currentPoint.x(), o, doc.visibleTimelineWidth, 50,
                                           double(doc.movieLength) * fw - doc.visibleTimelineWidth + 20);
    // Near an edge of the view the rows scroll along, so the cell can be taken to a place that was
    // out of sight.
    if (jump) view.jumpToX(*jump);
    const qint64 t = targetFrame;
    const qint64 i = doc.currentDrawing;
    const auto &ds = doc.layers[size_t(doc.currentLayer)].drawings;
    const bool multi = !doc.selectedDrawings.empty();
    std::optional<std::vector<qint64>> back, fwd;
    using Steps = std::optional<std::vector<qint64>>;
    qint64 next = t, prev = t;
    // next and prev are the frames where the cell would start after passing one neighbour. A cell
    // at 10 with a neighbour of 6 frames after it and one of 3 before it gets 16 and 7. The
    // neighbour's length counts, not the cell's own.
    if (!multi) {
      if (i + 1 < qint64(ds.size())) next = t + ds[size_t(i + 1)].length;
      if (i > 0) prev = t - ds[size_t(i - 1)].length;
    } else {
      // The outermost selected cells in the current layer, since the cells to be passed lie
      // outside these two.
      qint64 first = i, last = i;
      for (const auto &[l, j] : doc.selectedDrawings)
        if (l == doc.currentLayer) first = std::min(first, j), last = std::max(last, j);
      back = doc.canMoveMultiple(true);
      fwd = doc.canMoveMultiple(false);
      const std::function<qint64(const Steps &)> count = [&](const Steps &v) -> qint64 {
        if (!v || doc.currentLayer >= qint64(v->size())) return 1;
        return (*v)[size_t(doc.currentLayer)];
      };
      // A selection may have to pass several cells in one step, so their lengths are added. The
      // loop also stops at the end of the layer.
      for (qint64 k = 1; fwd && k <= count(fwd) && last + k < qint64(ds.size()); ++k)
        next += ds[size_t(last + k)].length;
      for (qint64 k = 1; back && k <= count(back) && first - k >= 0; ++k)
        prev -= ds[size_t(first - k)].length;
    }
    const std::function<void(const Steps &, qint64)> shift = [&](const Steps &v, qint64 sign) {
      // The ghosts' indices follow the cells they stand for. Without this, paintContent would hide
      // the wrong cell after a move.
      for (auto &g : ghosts) {
        qint64 n = 1;
        if (v && g.layer < qint64(v->size())) n = (*v)[size_t(g.layer)];
        g.drawing += sign * n;
      }
    };
    const bool canFwd = multi ? fwd.has_value() : i + 1 < qint64(ds.size());
    const bool canBack = multi ? back.has_value() : i > 0;
    if (canFwd && a >= next) {
      doc.layersReady = false;
      targetFrame = next;
      // Going back over a step just made undoes it; otherwise a new move is recorded.
      if (!co_await canUndo(ActionKind::MoveBack)) ZT_AWAIT(doc.moveForward());
      shift(fwd, +1);
      view.addDupOverlayVisible = false;
      movedSideways = true;
      if (targetFrame < a) {
        // The pointer is still further on, so another step follows. The freeze is released first,
        // as the next call takes its own. The refresh is left to the last step, so passing several
        // cells refreshes the layers once.
        frozen.release();
        ZT_AWAIT(drag());
        co_return;
      }
      doc.layersReady = true;
      ZT_AWAIT(doc.refreshLayers());
    } else if (canBack && prev >= a) {
      // The mirror image of the forward step, with the lengths before the cell and the ghosts'
      // indices going down.
      doc.layersReady = false;
      targetFrame = prev;
      if (!co_await canUndo(ActionKind::MoveForward)) ZT_AWAIT(doc.moveBack());
      shift(back, -1);
      view.addDupOverlayVisible = false;
      movedSideways = true;
      if (a < targetFrame) {
        frozen.release();
        ZT_AWAIT(drag());
        co_return;
      }
      doc.layersReady = true;
      ZT_AWAIT(doc.refreshLayers());
    }
  }
  frozen.release();
  if (view.addDupOverlay) {
    // Runs after the move has settled, so the fade and visibility use the state just reached.
    view.addDupOverlay->updateAlpha();
    view.addDupOverlay->setVisible(view.addDupOverlayVisible);
    view.addDupOverlay->update();
  }
  view.repaint();
}

// Redoes the add or duplicate from scratch for the frame under the pointer: everything since the
// group began is undone, then one new drawing is added.
QCoro::Task<void> Dragger::split(QPointF point, bool saveCanvas) {
  doc.layersReady = true;
  // Automatic scrolling to the drawing is off while the old split is undone, and on again before
  // the new one is added.
  doc.autoScrollToDrawing = false;
  targetFrame = std::clamp<qint64>(qint64(std::trunc(point.x() / doc.frameWidth)), startFrame + 1,
                                   startFrame + sourceLength);
  ZT_AWAIT(undoUntil(ActionKind::Begin, saveCanvas));
  doc.autoScrollToDrawing = true;
  doc.canvasChanged = true;
  // Inside the source the playhead moves to the target frame first, and the new drawing is added
  // there. At the end of the source it is added without moving the playhead. For a source at 10
  // with length 5, frames 11 to 14 take the first way and 15 the second.
  if (targetFrame < startFrame + sourceLength) {
    view.timeTicks.setValue(targetFrame);
    ZT_AWAIT(doc.scrub());
    ZT_AWAIT(doc.addDrawing(duplicate ? 5 : 2));
  } else {
    ZT_AWAIT(doc.addDrawing(duplicate ? 3 : 0));
  }
  if (view.addDupOverlay) view.addDupOverlay->position();
}

QCoro::Task<void> Dragger::endDrag() {
  ghosts.clear();
  view.addDupOverlayVisible = false;
  if (view.addDupOverlay) view.addDupOverlay->hide();
  // Closes the group opened in startDrag, so one undo covers the whole drag.
  doc.addAction(std::make_unique<EndAction>());
  doc.layersReady = true;
  ZT_AWAIT(doc.refreshLayers());
  doc.audioSnippetsEnabled = true;
  doc.canvasChanged = true;
  view.repaint();
}

// Undoes the group's content, then ends the drag in the normal way, so the ghosts, the overlay and
// the document's flags are reset in one place.
QCoro::Task<void> Dragger::cancel() {
  DocumentHost *host = doc.host();
  DocumentHost::FreezeScope frozen(*host, true, &doc);
  {
    OwnStep own(doc);
    ZT_AWAIT(undoUntil(ActionKind::Begin, std::nullopt));
  }
  ZT_AWAIT(endDrag());
  // The group is empty now: one more step takes it off the list.
  ZT_AWAIT(doc.undoAction());
  frozen.release();
}

// ---- AddDupOverlay ----------------------------------------------------------------------------

AddDupOverlay::AddDupOverlay(TimelineView &v, QWidget *window) : QWidget(window), view(v) {
  // The overlay lies under the pointer during the drag. If it took mouse events, the rows would
  // stop getting the moves.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  resize(kit::scaledSize(QSizeF(200, 90)));
  hide();
}

// Works out the top edge only, once at the start of the drag; position() then moves the overlay
// sideways. For a row 32 high it begins 29.5 units above the row's top.
void AddDupOverlay::positionY() {
  Document &d = view.doc();
  const QRectF box = view.cellBox(d.currentLayer, d.currentDrawing);
  const double k = kit::interfaceScale();
  const QPointF topLeft = view.rows->mapTo(window(), QPointF(0, (box.top() - view.scrollY()) * k));
  top_ = topLeft.y() + (2.5 - box.height()) * k;
}

void AddDupOverlay::position() {
  Document &d = view.doc();
  const Dragger *g = view.activeDragger.get();
  const double fw = d.frameWidth;
  double px = double(d.playhead) * fw;
  // Before the mode starts the overlay stays at the left edge of the frame where the drag began: x
  // 127 at 10 units a frame gives 120. Afterwards it follows the playhead, which marks the split.
  if (g && !g->addDupMode) px = std::floor(g->startPoint.x() / fw) * fw;
  const QPoint rowsLeft = view.rows->mapTo(window(), QPoint(0, 0));
  // Moves the 200-unit overlay left by about half its width, so it is centred on the frame's edge.
  left_ = rowsLeft.x() + kit::scaled(px - view.scrollX() - 99);
  resize(kit::scaledSize(QSizeF(200, 90)));
  move(int(std::lround(left_)), int(std::lround(top_)));
  updateAlpha();
  setVisible(view.addDupOverlayVisible);
  raise();
  update();
}

void AddDupOverlay::updateAlpha() {
  const Dragger *g = view.activeDragger.get();
  if (!g) return;
  if (g->addDupMode) {
    alpha = 255;
    return;
  }
  const double fw = view.doc().frameWidth;
  const double dist =
      std::clamp(std::abs(g->currentPoint.x() - std::floor(g->startPoint.x() / fw) * fw) - fw, 0.0, 50.0);
  alpha = int(std::lround((1 - dist / 50) * 255));
}

void AddDupOverlay::paintEvent(QPaintEvent *) {
  if (!view.activeDragger) return;
  QPainter p(this);
  p.setOpacity(alpha / 255.0);
  p.scale(kit::interfaceScale(), kit::interfaceScale());
  // Drawn twice: black, moved by one unit, and then cream on top. The dark copy keeps the text
  // readable over light cells.
  p.save();
  p.translate(1, 1);
  drawOn(p, Qt::black);
  p.restore();
  drawOn(p, QColor::fromRgba(0xFFFFF5D5));
}

void AddDupOverlay::drawOn(QPainter &p, QColor colour) {
  const Dragger *g = view.activeDragger.get();
  // Before a choice is made both words are shown, each with an arrow head pointing its way. In the
  // mode only the chosen word remains, with side marks, as the pointer now sets the frame. Needs
  // an active dragger, which paintEvent has checked.
  const bool fresh = !g->movedSideways && !g->addDupMode;
  const QRectF units = kit::unitRect(this);
  const double W = units.width(), H = units.height();
  p.setPen(QPen(colour, 0));
  p.setFont(kit::font(12, 400));
  const QFontMetricsF fm(p.font());
  if (fresh || (g->addDupMode && g->duplicate)) {
    const QString t = g->addDupMode ? QStringLiteral("< Duplicate >") : QStringLiteral("Duplicate");
    p.drawText(QPointF(W / 2 - fm.horizontalAdvance(t) / 2, H / 2 - 22 - fm.descent()), t);
    if (g->addDupMode) {
      p.drawLine(QPointF(W / 2, H / 3), QPointF(W / 2, H / 3 - 6));
    } else {
      p.drawLine(QPointF(W / 2 - 4, H / 3 - 3), QPointF(W / 2, H / 3 - 7));
      p.drawLine(QPointF(W / 2, H / 3 - 7), QPointF(W / 2 + 4, H / 3 - 3));
    }
  }
  if (fresh || (g->addDupMode && !g->duplicate)) {
    const QString t = g->addDupMode ? QStringLiteral("< Add >") : QStringLiteral("Add");
    p.drawText(QPointF(W / 2 - fm.horizontalAdvance(t) / 2, H / 2 + 22 + fm.ascent()), t);
    if (g->addDupMode) {
      p.drawLine(QPointF(W / 2, 2 * H / 3), QPointF(W / 2, 2 * H / 3 + 6));
    } else {
      p.drawLine(QPointF(W / 2 - 4, 2 * H / 3 + 2), QPointF(W / 2, 2 * H / 3 + 6));
      p.drawLine(QPointF(W / 2, 2 * H / 3 + 6), QPointF(W / 2 + 4, 2 * H / 3 + 2));
    }
  }
}

// ---- DurationDragger -----------------------------------------------------------------------------

DurationDragger::DurationDragger(TimelineView &v) : view(v) {}

QCoro::Task<void> DurationDragger::onPointerDown(QPointF windowPos) {
  Document &d = view.doc();
  if (d.isTimelineZooming) co_return;
  d.disableTimelineScroll();
  pressPoint = view.windowToRow(windowPos, d.currentLayer);
  // The field holds the length of the cell under the strip, because the press was clicked before
  // this step. Later moves count from this value, not from the last one.
  startLength = d.durationField;
  isDragging = true;
  changed = false;
  view.repaint();
}

QCoro::Task<void> DurationDragger::onPointerMove(QPointF windowPos) {
  if (!isDragging) co_return;
  auto d = view.document();
  const double x = view.windowToRow(windowPos, d->currentLayer).x();
  const double fw = d->frameWidth;
  // Whole frames are counted from the press point and cut toward zero, and the length stays at
  // least 1. From 5 frames at 10 units each, 37 units to the right give 8, and 80 to the left give
  // 1.
  const qint64 n = std::max<qint64>(1, startLength + qint64(std::trunc((x - pressPoint.x()) / fw)));
  // Stays set once the length has differed, so coming back to the starting length is still applied
  // to the document.
  if (n != startLength) changed = true;
  if (changed) {
    d->durationField = n;
    {
      OwnStep own(*d);
      ZT_AWAIT(d->drawingDurationSliderChanged());
    }
    d->updateChanged();
  }
  // No right limit is passed, because a longer cell can make the movie itself longer.
  const auto jump = timeline::edgeScroll(x, view.scrollX(), d->visibleTimelineWidth, fw, std::nullopt);
  if (jump) view.jumpToX(*jump);
  view.repaint();
}

QCoro::Task<void> DurationDragger::onPointerUp() {
  if (!isDragging) co_return;
  auto d = view.document();
  // Cleared before the click below, since commands may stay idle while a drag is reported.
  isDragging = false;
  // A press that never changed the length is treated as a click on the cell under it. The press
  // point is relative to the row, so the row's top is added back before it is compared with the
  // boxes.
  if (!changed) {
    const auto &ds = d->layers[size_t(d->currentLayer)].drawings;
    for (qint64 j = 0; j < qint64(ds.size()); ++j) {
      const QRectF box = view.cellBox(d->currentLayer, j);
      const QPointF p(pressPoint.x(), pressPoint.y() + box.top());
      if (p.x() >= box.left() && p.x() < box.right() && p.y() >= box.top() && p.y() < box.bottom()) {
        ZT_AWAIT(view.performClick(d->currentLayer, j));
        break;
      }
    }
  }
  d->enableTimelineScroll();
  view.repaint();
}

QCoro::Task<void> DurationDragger::cancel() {
  if (!isDragging) co_return;
  auto d = view.document();
  if (changed) {
    // Puts the old length through the same command that changed it. The drag still counts as
    // running here, hence the OwnStep.
    d->durationField = startLength;
    OwnStep own(*d);
    ZT_AWAIT(d->drawingDurationSliderChanged());
  }
  isDragging = false;
  d->enableTimelineScroll();
  view.repaint();
}

// ---- sound clip trims ---------------------------------------------------------------------------------

QCoro::Task<void> TimelineView::clipPointerDown(QPointF windowPos, qint64 layer) {
  if (isTimelineScrolling) co_return;
  auto d = document_;
  // Set before the checks that may refuse the trim, so a click on a locked clip still reaches
  // performClick in clipPointerUp.
  cellTapPending = true;
  if (!d->validDrawing(layer, 1) || d->layers[size_t(layer)].locked || d->dragInProgress()) co_return;
  d->disableTimelineScroll();
  ClipTrimState &t = clipTrims[layer];
  t.pressPoint = windowToRow(windowPos, layer);
  const QRectF box = cellBox(layer, 1);
  const auto g = timeline::cellGeometry(d->layers[size_t(layer)].drawings[1].length, d->frameWidth, 1, true);
  const auto zone = timeline::trimZone(t.pressPoint.x(), box.left(), box.right(), g.gapWidth);
  if (!zone) co_return;
  auto record = std::make_unique<AudioDurationAction>();
  record->dragType = *zone;
  const auto &ds = d->layers[size_t(layer)].drawings;
  // The record keeps the state at the press: the lead-in's length, the clip's length and the
  // in-point, which is stored as text in the clip's label. The moves compute from these values,
  // and undo needs them.
  record->int1 = ds[0].length;
  record->int2 = ds[1].length;
  record->int3 = stringToInt(ds[1].label);
  record->int4 = layer;
  record->int6 = 0;
  // Held on the list while the press lasts; it clears the redo list only
  // once the clip has really changed.
  d->history.appendDirect(std::move(record));
  t.dragType = *zone;
  t.isDraggingAudio = true;
  t.audioMoved = false;
  rows->update();
}

QCoro::Task<void> TimelineView::clipPointerMove(QPointF windowPos, qint64 layer) {
  auto d = document_;
  auto it = clipTrims.find(layer);
  if (it == clipTrims.end() || !it->second.isDraggingAudio || d->layers[size_t(layer)].locked) co_return;
  ClipTrimState &t = it->second;
  const double x = windowToRow(windowPos, layer).x();
  const double dd = x - t.pressPoint.x();
  // Whole frames since the press, cut toward zero, so less than one frame either way changes
  // nothing.
  const qint64 q = qint64(std::trunc(dd / d->frameWidth));
  // A small dead zone, so a click with a slight tremble stays a click. Once the clip has moved, it
  // may be brought back to any position, this zone included.
  if (std::abs(dd) < 5 && !t.audioMoved) co_return;
  Action *top = d->history.top();
  if (!top || !top->is<AudioDurationAction>()) co_return;
  // The record is taken off, updated and put back by one of two ways below. The trim is computed
  // from the press values each time, so rounding does not build up over many moves.
  auto taken = d->history.removeTop();
  auto *rec = taken->as<AudioDurationAction>();
  Layer &l = d->layers[size_t(layer)];
  std::optional<double> soundFrames;
  // The length is counted in milliseconds, so 2500 at 24 frames a second is 60 frames. Without a
  // known duration the limit stays empty.
  if (l.soundDuration) soundFrames = double(l.soundDuration->count()) / 1000.0 * d->framesPerSecond;
  const auto r = timeline::trimClip(t.dragType, q, rec->int1.value_or(0), rec->int2.value_or(1),
                                    rec->int3.value_or(0), soundFrames);
  l.drawings[0].length = r.leadIn;
  l.drawings[1].length = r.clip;
  l.drawings[1].label = QString::number(r.inPoint);
  rec->int6 = r.change;
  d->refreshMovieLength();
  if (r.change != 0) {
    t.audioMoved = true;
    d->addAction(std::move(taken));
    d->updateChanged();
  } else {
    // A trim held against the sound's own ends changes nothing.
    d->history.appendDirect(std::move(taken));
  }
  const auto jump =
      timeline::edgeScroll(x, scrollX(), d->visibleTimelineWidth, 10,
                           double(d->movieLength) * d->frameWidth - d->visibleTimelineWidth + 20);
  if (jump) jumpToX(*jump);
  repaint();
}

QCoro::Task<void> TimelineView::clipPointerUp(qint64 layer, qint64 drawing) {
  cellLongPressTimer.stop();
  auto d = document_;
  // A gesture that has turned into a scroll or zoom has cleared the flag, and this release then
  // does nothing.
  if (!cellTapPending) co_return;
  cellTapPending = false;
  if (isTimelineScrolling || d->isTimelineZooming || moreThanOneTouch) co_return;
  if (drawing != 1 || !d->validDrawing(layer, 1)) co_return;
  d->enableTimelineScroll();
  if (d->layers[size_t(layer)].locked) {
    ZT_AWAIT(performClick(layer, 1));
    co_return;
  }
  auto it = clipTrims.find(layer);
  if (it == clipTrims.end() || !it->second.isDraggingAudio) co_return;
  ClipTrimState &t = it->second;
  t.isDraggingAudio = false;
  rows->update();
  std::optional<DragType> removed;
  Action *top = d->history.top();
  // A record without a change is taken off again, so a plain press leaves nothing to undo. Its
  // drag type is kept to decide what the press meant.
  if (top && top->is<AudioDurationAction>() && top->int6.value_or(0) == 0) {
    removed = top->as<AudioDurationAction>()->dragType;
    d->history.removeTop();
  }
  top = d->history.top();
  // A real change, or a press on one of the edges, saves the layer and mixes the sound anew. A
  // press on the clip's middle that never moved is a click.
  if (!removed || *removed != DragType::move) {
    d->saveLayerData(layer);
    d->mixAudio();
  } else if (!t.audioMoved) {
    ZT_AWAIT(performClick(layer, 1));
  }
  (void)top;
}

QCoro::Task<void> TimelineView::cancelDragAudio(qint64 layer) {
  auto d = document_;
  d->enableTimelineScroll();
  auto it = clipTrims.find(layer);
  if (it == clipTrims.end() || !it->second.isDraggingAudio) co_return;
  // Cleared before the undo, so the document no longer sees a drag under way when the record is
  // taken back.
  it->second.isDraggingAudio = false;
  Action *top = d->history.top();
  if (top && top->is<AudioDurationAction>()) {
    ZT_AWAIT(d->undoAction());
    d->saveLayerData(layer);
  }
  rows->update();
}

// ---- layer drag ------------------------------------------------------------------------------------

LayerDragger::LayerDragger(TimelineView &v, qint64 row) : XoButton(QStringLiteral("↕")), view(v) {
  rawPointerMode = true;
  imagePadding = 1;
  disabledOpacity = 0.5;
  tag = row;
  QPointer<TimelineView> self(&v);
  onRawDown = [self, this](QPointF pos) {
    if (!self) return;
    // Read at the press and not in the queued step, because syncLayerRows can give the handle
    // another layer before that step runs.
    const qint64 layer = tag;
    detach(doInOrder([self, layer, pos]() -> QCoro::Task<void> {
      if (self) ZT_AWAIT(self->layerStartDrag(layer, pos));
    }));
  };
  onRawMove = [self](QPointF pos) {
    detach(doInOrder([self, pos]() -> QCoro::Task<void> {
      if (self) ZT_AWAIT(self->layerDragStep(pos));
    }));
  };
  onRawUp = [self] {
    detach(doInOrder([self]() -> QCoro::Task<void> {
      if (self) ZT_AWAIT(self->layerEndDrag());
    }));
  };
}

QCoro::Task<void> TimelineView::layerStartDrag(qint64 layer, QPointF pos) {
  auto d = document_;
  // Layer 0 keeps its place at the bottom, and a second drag must not start while another one
  // runs.
  if (!d->validLayer(layer) || layer == 0 || d->layers[size_t(layer)].locked || d->dragInProgress())
    co_return;
  ZT_AWAIT(d->ifLassoThenCancel());
  d->disableTimelineScroll();
  const int row = rowOfLayer(layer);
  const double y = row * timeline::rowHeight - scrollY();
  // The floating copy: the row's handles, name and visible cells as they look now.
  const QRect band = kit::pixelRect(QRectF(0, y, 1, timeline::rowHeight));
  // As wide as the whole view, so the names and the cells fit side by side. The rows are rendered
  // at their distance from the names column.
  QPixmap picture(int(width()), band.height());
  picture.fill(Qt::transparent);
  {
    QPainter p(&picture);
    names->render(&p, QPoint(0, 0), QRegion(0, band.top(), names->width(), band.height()));
    rows->render(&p, QPoint(rows->x() - names->x(), 0), QRegion(0, band.top(), rows->width(), band.height()));
  }
  layerDrag = LayerDrag{};
  layerDrag.rowOrigin = names->mapTo(window(), QPoint(0, band.top()));
  delete layerDrag.floatingRow.data();
  layerDrag.floatingRow = new QLabel(window());
  layerDrag.floatingRow->setAttribute(Qt::WA_TransparentForMouseEvents);
  layerDrag.floatingRow->setPixmap(picture);
  const int shadow = kit::scaledPx(5);
  layerDrag.floatingRow->setStyleSheet(
      QStringLiteral("border-bottom: %1px solid rgba(0,0,0,64);").arg(shadow));
  layerDrag.floatingRow->resize(picture.width(), picture.height() + shadow);
  layerDrag.floatingRow->move(int(layerDrag.rowOrigin.x()) - kit::scaledPx(3), int(layerDrag.rowOrigin.y()));
  layerDrag.floatingRow->show();
  layerDrag.floatingRow->raise();
  layerDrag.pressPosition = pos;
  // The scroll offset is included, so the distance dragged also grows when the rows scroll under a
  // resting pointer.
  layerDrag.pressLocal = layerDrag.currentLocal =
      names->mapFrom(window(), pos) / unitScale() + QPointF(0, scrollY());
  layerDrag.startIndex = layerDrag.targetIndex = layerDrag.tag = layer;
  layerDrag.isDragging = true;
  syncLayerRows();
  repaint();
}

QCoro::Task<void> TimelineView::layerDragStep(QPointF pos) {
  if (!layerDrag.isDragging) co_return;
  auto d = document_;
  LayerDrag &g = layerDrag;
  g.currentLocal = names->mapFrom(window(), pos) / unitScale() + QPointF(0, scrollY());
  // Rows count downwards and layers upwards, hence the minus sign. With rows of 32 units, 70 down
  // is 2 rows and so 2 layers lower. The count is always from the starting layer.
  const qint64 n = -qint64(std::trunc((g.currentLocal.y() - g.pressLocal.y()) / timeline::rowHeight));
  // Never below 1, as layer 0 stays at the bottom, and never above the top layer.
  const qint64 target = std::clamp<qint64>(g.startIndex + n, 1, qint64(d->layers.size()) - 1);
  const double floatTop = g.rowOrigin.y() + (pos.y() - g.pressPosition.y());
  if (g.floatingRow) g.floatingRow->move(int(g.rowOrigin.x()) - kit::scaledPx(3), int(std::lround(floatTop)));
  // Near the rows' edges the view creeps 1 unit per move.
  const double T = kit::unscaled(names->mapFrom(window(), QPointF(0, floatTop)).y()) + scrollY();
  const double S = scrollY();
  if (T + 32 < S + 40)
    jumpToY(std::max(0.0, S - 1));
  else if (T > S + rowsVisibleHeight() - 40)
    jumpToY(S + 1);
  if (target == g.targetIndex) co_return;
  // The group opens at the first move that changes the stack, so a click
  // leaves the undo and redo lists alone.
  if (!g.groupOpen) {
    d->addAction(std::make_unique<BeginAction>());
    g.groupOpen = true;
  }
  OwnStep own(*d);
  g.targetIndex = target;
  // Walks one layer at a time, because each move changes places with one neighbour. Every step has
  // a freeze of its own.
  while (g.tag != g.targetIndex) {
    DocumentHost::FreezeScope frozen(*d->host(), true, d.get());
    const size_t records = d->history.actions().size();
    Action *top = d->history.top();
    const bool up = g.targetIndex > g.tag;
    // If the newest record is the opposite move, undoing it takes the layer where it should go and
    // keeps the history short.
    if (top && top->kind() == (up ? ActionKind::LayerDown : ActionKind::LayerUp)) {
      ZT_AWAIT(d->undoAction());
    } else if (up) {
      ZT_AWAIT(d->moveLayerUp(g.tag));
    } else {
      ZT_AWAIT(d->moveLayerDown(g.tag));
    }
    frozen.release();
    // A move or undo that could not be made leaves the list as it was and
    // ends the walk where the layer is.
    if (d->history.actions().size() == records) {
      g.targetIndex = g.tag;
      break;
    }
    // The tag follows the layer to its new index. syncLayerRows and paintContent use it to know
    // which row to leave empty.
    g.tag += up ? 1 : -1;
  }
  syncLayerRows();
  repaint();
}

QCoro::Task<void> TimelineView::layerEndDrag() {
  if (!layerDrag.isDragging) co_return;
  auto d = document_;
  // Cleared before syncLayerRows runs, which only then may add or remove handles and show the
  // hidden one again.
  layerDrag.isDragging = false;
  delete layerDrag.floatingRow.data();
  layerDrag.floatingRow = nullptr;
  // The End record is added only if a Begin was, so a press without a move leaves the history as
  // it was.
  if (layerDrag.groupOpen) d->addAction(std::make_unique<EndAction>());
  layerDrag.groupOpen = false;
  d->enableTimelineScroll();
  d->setDurationDraggerFrame();
  for (auto &b : layerDraggers) b->isPressed = false, b->invalidate();
  syncLayerRows();
  repaint();
}

// ---- height handles ----------------------------------------------------------------------------------

TimelineHeightDragger::TimelineHeightDragger(TimelineView &v) : XoButton(QStringLiteral("↕")), view(v) {
  rawPointerMode = true;
  color = 0xB2545454;
  cursor = kit::upDownCursor ? kit::upDownCursor->toCursor() : QCursor(Qt::SizeVerCursor);
  onHoverEnter = [this] {
    // The two handles act as one: hovering or pressing either lights up both.
    view.height1->setHovered(true);
    view.height2->setHovered(true);
  };
  onHoverExit = [this] {
    view.height1->setHovered(false);
    view.height2->setHovered(false);
  };
  onRawDown = [this](QPointF pos) { view.heightDown(*this, pos); };
  onRawMove = [this](QPointF pos) { view.heightMove(pos); };
  onRawUp = [this] { view.heightUp(); };
}

void TimelineView::heightDown(TimelineHeightDragger &b, QPointF pos) {
  for (auto *h : {height1, height2}) h->isPressed = true, h->invalidate();
  b.pressPosition = pos;
  // Leaves 440 units of the window for everything else, and allows at least one row. With a window
  // of 1080 units and rows of 32 that makes 20 rows.
  const double windowRows = std::max((kit::unscaled(window()->height()) - 440) / timeline::rowHeight, 1.0);
  b.maxRows = std::min(double(layerCount()), windowRows);
  // Starts from what can really be shown. With a preference of 8 and 5 layers the drag begins at
  // 5, so the first movement upwards already has an effect.
  b.startRows = std::min(timelineHeightPref, b.maxRows);
  // Copied to both handles, because heightMove reads the first one whichever was pressed.
  height1->pressPosition = height2->pressPosition = pos;
  height1->maxRows = height2->maxRows = b.maxRows;
  height1->startRows = height2->startRows = b.startRows;
}

void TimelineView::heightMove(QPointF pos) {
  if (!height1->isPressed) return;
  // Each row's height down adds a row, not rounded.
  const double rowsNow = std::clamp(
      height1->startRows + kit::unscaled(pos.y() - height1->pressPosition.y()) / timeline::rowHeight, 1.0,
      std::max(1.0, height1->maxRows));
  timelineHeightPref = rowsNow;
  // A screen that listens lays out the whole window, this panel included. Without one the view
  // resizes itself.
  if (onRowsHeightChanged) {
    onRowsHeightChanged();
    return;
  }
  setFixedHeight(kit::scaledPx(timeline::rulerHeight + rowsVisibleHeight() + scrollBarHeight));
  layoutParts();
}

void TimelineView::heightUp() {
  if (!height1->isPressed) return;
  // Saved at the release and not during the drag, so the preferences are written once.
  detach(savePrefs({{QStringLiteral("timelineheight2"), PrefValue(timelineHeightPref)}}));
  for (auto *h : {height1, height2}) h->isPressed = false, h->invalidate();
}

// ---- flip buttons --------------------------------------------------------------------------------------

FrameFlipButton::FrameFlipButton(TimelineView &v, const QString &t) : XoButton(t), view(v) {
  leftPadding = 20;
  arrowWidth = 40;
  rawPointerMode = true;
  // Started here so that flipMove has a valid elapsed time at the first move.
  throttle.start();
  onRawDown = [this](QPointF pos) { view.flipDown(*this, pos); };
  onRawMove = [this](QPointF pos) { view.flipMove(*this, pos); };
  onRawUp = [this] { view.flipUp(*this); };
}

bool FrameFlipButton::isWheel() const {
  return this == view.flipWheel;
}

void TimelineView::flipDown(FrameFlipButton &b, QPointF pos) {
  Document &d = doc();
  if (b.press && debugLogOn()) debugLog(QStringLiteral("flip button: a press came before the last one's release"));
  b.press.reset();
  if (d.dragInProgress()) {
    if (debugLogOn()) debugLog(QStringLiteral("flip button: a press dropped while a drag is under way"));
    return;
  }
  d.disableTimelineScroll();
  // Each press has a state object of its own, shared with its queued steps. A new press can begin
  // while steps of the last one still wait, and neither disturbs the other.
  auto press = std::make_shared<FlipPress>();
  press->pressY = pos.y();
  b.press = press;
  lastFlipPress = press;
  flipWheel->isPressed = true;
  if (b.isEnabled) b.isPressed = true;
  flipWheel->invalidate();
  b.invalidate();
  QPointer<TimelineView> self(this);
  detach(doInOrder([self, press]() -> QCoro::Task<void> {
    if (!self) co_return;
    Document &d = self->doc();
    const bool drawingMode = d.scrollByDrawingPref && d.validLayer(d.currentLayer) &&
                             !d.layers[size_t(d.currentLayer)].isSoundLayer();
    // Read in the queue's turn, after the steps of earlier clicks have changed the drawing or the
    // playhead. Read at the press, the value could be out of date.
    press->startValue = drawingMode ? d.currentDrawing : d.playhead;
    press->stepPixels = drawingMode ? 20 : 15;
    press->lastValue = press->startValue;
    d.saveDrawingOnScrub = true;
    co_return;
  }));
}

void TimelineView::flipMove(FrameFlipButton &b, QPointF pos) {
  Document &d = doc();
  std::shared_ptr<FlipPress> press = b.press;
  if (!press || !flipWheel->isEnabled || d.dragInProgress()) return;
  QPointer<TimelineView> self(this);
  FrameFlipButton *button = &b;
  detach(doInOrder([self, button, press, pos]() -> QCoro::Task<void> {
    if (!self) co_return;
    TimelineView &v = *self;
    FrameFlipButton &b = *button;
    auto d = v.document();
    // At most one step about every 16 ms: a move that comes sooner is dropped, and the next one
    // carries the newer position.
    if (b.throttle.elapsed() <= 16) co_return;
    const double dy = kit::unscaled(pos.y() - press->pressY);
    // The wheel begins to turn only after two steps' worth of movement, 40 units by drawing or 30
    // by frame. Below that the press remains a click.
    if (std::abs(dy) > 2 * press->stepPixels) press->started = true;
    const qint64 value = timeline::flipValue(press->startValue, dy, press->stepPixels);
    if (value != press->lastValue && press->started) {
      press->flipped = true;
      // The value can pass the ends; only what is applied is limited. lastValue keeps the
      // unlimited one, so holding beyond an end does not repeat the same step.
      const qint64 val = std::max<qint64>(value, 0);
      const bool drawingMode = d->scrollByDrawingPref && d->validLayer(d->currentLayer) &&
                               !d->layers[size_t(d->currentLayer)].isSoundLayer();
      if (drawingMode) {
        const qint64 n = qint64(d->layers[size_t(d->currentLayer)].drawings.size());
        ZT_AWAIT(v.performClick(d->currentLayer, std::min(val, n - 1)));
      } else {
        d->scrubHeld = true;
        // The playhead is limited to the ruler's last position, and the scrub then shows the
        // frame.
        v.timeTicks.setValue(std::min(val, v.timeTicks.maximum()));
        ZT_AWAIT(d->scrub());
      }
      if (!self) co_return;
      press->lastValue = value;
      if (!b.isWheel()) b.isPressed = false;
    }
    v.flipWheel->invalidate();
    b.invalidate();
    v.repaint();
    b.throttle.restart();
  }));
}

void TimelineView::flipUp(FrameFlipButton &b) {
  // Every press taken is paired with its release, and a click makes its
  // step in its turn, whatever runs or comes meanwhile.
  std::shared_ptr<FlipPress> press = std::exchange(b.press, nullptr);
  if (!press) return;
  QPointer<TimelineView> self(this);
  FrameFlipButton *button = &b;
  detach(doInOrder([self, button, press]() -> QCoro::Task<void> {
    if (!self) co_return;
    TimelineView &v = *self;
    FrameFlipButton &b = *button;
    std::shared_ptr<Document> d = v.document();
    if (!d) co_return;
    // A later press, already down, keeps the look and the scroll it set.
    if (v.lastFlipPress == press) {
      d->enableTimelineScroll();
      v.flipWheel->isPressed = false;
      v.lastFlipPress.reset();
    }
    // A new press on the same button may already be down, and its look must not be reset by the
    // old release.
    if (!b.press) b.isPressed = false;
    d->saveDrawingOnScrub = false;
    d->scrubHeld = false;
    v.flipWheel->invalidate();
    b.invalidate();
    if (press->flipped && debugLogOn()) debugLog(QStringLiteral("flip button: a click that flipped makes no step"));
    // Run directly, since this is already the click's turn in the queue. The wheel has no step of
    // its own, so a click on it does nothing more.
    if (!press->flipped && b.step) ZT_AWAIT(b.step(*d));
  }));
}

}  // namespace zt
