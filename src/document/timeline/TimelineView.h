#pragma once

#include <QElapsedTimer>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "controls/XoButton.h"
#include "document/Document.h"
#include "document/timeline/DrawingButton.h"
#include "document/timeline/RowsGestures.h"
#include "document/timeline/TimeTicksView.h"

class QLabel;
class QScrollBar;
class QSlider;

namespace zt {

class TimelineView;
class XoScrollBar;

// One drawing drag: from a 500 ms hold on a cell to its release. Moving
// sideways swaps the drawing (or the selection) with its neighbours; moving a
// single drawing up or down splits it instead (add/duplicate mode). The whole
// drag is one undo group.
class Dragger {
 public:
  explicit Dragger(TimelineView &view);
  TimelineView &view;
  Document &doc;
  QPointF startPoint, currentPoint, latestPoint;  // row coordinates of the pressed cell's layer
  qint64 startFrame = 0;
  qint64 targetFrame = 0;
  bool addDupMode = false;
  qint64 sourceLength = 0;
  bool duplicate = false;
  bool movedSideways = false;
  struct Ghost {
    qint64 layer, drawing;
    QRectF origin;  // content box at the start
  };
  std::vector<Ghost> ghosts;
  double ghostDx = 0;

  QCoro::Task<void> startDrag(QPointF point);
  void addDraggerView(qint64 layer, qint64 drawing);
  QCoro::Task<void> drag();
  QCoro::Task<void> split(QPointF point, bool saveCanvas);
  QCoro::Task<void> endDrag();
  QCoro::Task<void> cancel();
  // Undoes the top record when it is of that kind.
  QCoro::Task<bool> canUndo(ActionKind kind);
  QCoro::Task<void> undoUntil(ActionKind kind, std::optional<bool> canvasChangedBefore);
};

// The hint above everything while a single drawing is dragged.
class AddDupOverlay : public QWidget {
 public:
  AddDupOverlay(TimelineView &view, QWidget *window);
  TimelineView &view;
  int alpha = 255;
  void position();
  void positionY();
  void updateAlpha();

 protected:
  void paintEvent(QPaintEvent *) override;

 private:
  void drawOn(QPainter &p, QColor colour);
  double top_ = 0, left_ = 0;
};

// The drag strip at a cell's right end changes its drawing's length.
class DurationDragger {
 public:
  explicit DurationDragger(TimelineView &view);
  TimelineView &view;
  bool isDragging = false;
  qint64 startLength = 0;
  QPointF pressPoint;  // current layer's row coordinates
  bool changed = false;
  bool isVisible = false;
  QCoro::Task<void> onPointerDown(QPointF windowPos);
  QCoro::Task<void> onPointerMove(QPointF windowPos);
  QCoro::Task<void> onPointerUp();
  QCoro::Task<void> cancel();
};

// A sound clip's trim in progress.
struct ClipTrimState {
  bool isDraggingAudio = false;
  timeline::DragType dragType = timeline::DragType::move;
  QPointF pressPoint;
  bool audioMoved = false;
};

// The handle on a layer's row: dragging it moves the layer in the stack.
class LayerDragger : public XoButton {
 public:
  LayerDragger(TimelineView &view, qint64 layer);
  TimelineView &view;
};

// The two handles that change the timeline's height in rows.
class TimelineHeightDragger : public XoButton {
 public:
  explicit TimelineHeightDragger(TimelineView &view);
  TimelineView &view;
  QPointF pressPosition;
  double startRows = 0;
  double maxRows = 0;
};

// One press on a flip button. Its steps run in the action queue, later than
// the press when the window is busy, so each carries its own press: a quick
// next press never changes what an earlier one does when its turn comes.
struct FlipPress {
  double pressY = 0;
  // Taken when the press's turn comes in the queue: a drag flips from where
  // the steps queued before it left the document.
  qint64 startValue = 0;
  qint64 lastValue = 0;
  int stepPixels = 10;
  bool started = false;
  bool flipped = false;
};

// Previous, jog wheel and next: a click runs the side buttons' step, a
// vertical drag on any of them flips through frames or drawings.
class FrameFlipButton : public XoButton {
 public:
  FrameFlipButton(TimelineView &view, const QString &text);
  TimelineView &view;
  // The press held on this button, none once released.
  std::shared_ptr<FlipPress> press;
  // What a click does, run in its turn in the action queue.
  std::function<QCoro::Task<void>(Document &)> step;
  QElapsedTimer throttle;
  bool isWheel() const;

 protected:
  bool keepsRawWhenDisabled() const override { return true; }
};

// The timeline of one document: the names column (a header holding the zoom
// between its minus and plus signs, over the layer names and handles) and the
// timeline area (the ruler with the playhead over the rows of cells, with the
// scroll bars lying over the rows). The screen around it places the zoom
// slider in the header and the two height handles at its own edges. It paints
// only the cells in view and runs every gesture through the action queue.
// It measures in interface units: every size, the zoom (units per frame),
// the scroll offsets and the content coordinates below are units, and only
// the parts' geometry, the painters and the pointer positions meet the
// window's pixels.
class TimelineView : public XoView, public TimelineObserver {
 public:
  explicit TimelineView(std::shared_ptr<Document> document, QWidget *parent = nullptr);
  ~TimelineView() override;
  // After a change of the interface scale: the panel takes its height in
  // the window's pixels again and places its parts.
  void rebuild() override;

  Document &doc() { return *document_; }
  std::shared_ptr<Document> document() const { return document_; }

  // The parts, for the window and tests.
  QWidget *names = nullptr;
  QWidget *ruler = nullptr;
  QWidget *rows = nullptr;
  QScrollBar *hbar = nullptr;
  QScrollBar *vbar = nullptr;
  XoScrollBar *scrollBar = nullptr;
  // Above the names, beside the ruler: the zoom's minus and plus signs with
  // room between them for the screen's zoom slider.
  QWidget *namesHeader = nullptr;
  // Room before the names column (the left-handed screen keeps 2 pixels).
  double leftGap = 0;
  FrameFlipButton *flipPrev = nullptr, *flipWheel = nullptr, *flipNext = nullptr;
  // The last press on any of them: only its release lets the timeline
  // scroll again and the wheel look released.
  std::shared_ptr<FlipPress> lastFlipPress;
  TimelineHeightDragger *height1 = nullptr, *height2 = nullptr;
  std::vector<std::unique_ptr<LayerDragger>> layerDraggers;  // by row, topmost first
  // The layer rows (menu buttons, opacity fields, name boxes) live in the
  // name area; this places them after every move of the rows.
  std::function<void()> onRowsPlaced;
  // Told whenever the zoom or the visible width changes, so the zoom slider
  // shows the zoom.
  std::function<void()> onZoomChanged;
  // Told when the rows scroll up or down.
  std::function<void()> onScrolledY;
  // The rows' viewport height in units. The screen gives its own rule (the
  // preferred rows held to the layers, kept while frozen); without one the
  // preferred rows are shown.
  std::function<double()> rowsHeightRule;
  // Told when a height handle has changed the preferred rows.
  std::function<void()> onRowsHeightChanged;

  TimeTicksView timeTicks;
  TimeTicksThumb thumb;
  std::unique_ptr<Dragger> activeDragger;
  DurationDragger durationDragger;
  std::map<qint64, ClipTrimState> clipTrims;  // by layer
  QPointer<AddDupOverlay> addDupOverlay;
  bool addDupOverlayVisible = false;

  // Cell press state.
  bool cellTapPending = false;
  QTimer cellLongPressTimer;
  // The cell press being held, or the last one: its hold is timed from the
  // press event, not from when its queued step runs.
  std::shared_ptr<PressHold> cellHold;
  bool isDragBusy = false;
  bool isTimelineScrolling = false;
  bool moreThanOneTouch = false;
  // Fingers and pens on the rows: the touch counter, pan, fling and pinch.
  std::unique_ptr<RowsGestures> gestures;
  QPointF pressPoint;  // window position of the last cell press
  qint64 pressLayer = -1, pressDrawing = -1;

  // The layer drag.
  struct LayerDrag {
    bool isDragging = false;
    bool groupOpen = false;
    qint64 tag = 0;  // the dragged layer's index now
    qint64 startIndex = 0, targetIndex = 0;
    QPointF pressPosition, pressLocal, currentLocal;
    QPointF rowOrigin;
    QPointer<QLabel> floatingRow;
  } layerDrag;

  static double timelineHeightPref;  // rows, "timelineheight2"
  // The name area: the layer rows' controls and names.
  double namesWidth = 315;
  void setNamesWidth(double width);
  static constexpr double scrollBarHeight = 12;
  // How long a cell press is held before it drags.
  static constexpr int cellHoldMs = 500;
  // The timeline's height for `rows` rows: the ruler over the rows.
  static double panelHeight(double rows);

  // Geometry (content coordinates of the rows: x from the movie's start, y
  // from the topmost layer's top).
  int rowOfLayer(qint64 layer) const;
  qint64 layerAtRow(int row) const;
  int layerCount() const;
  double rowsVisibleHeight() const;
  QRectF cellBox(qint64 layer, qint64 drawing) const;
  // The cell under a content point; strip: the point is on its duration strip.
  struct Hit {
    qint64 layer = -1, drawing = -1;
    bool strip = false;
    QRectF box;
  };
  std::optional<Hit> hitTest(QPointF content) const;
  // Where the ruler's frames, the cells, their duration strips and the
  // layer handles lie in the window (pixels), one "layout name x y w h"
  // line each, for the tests that drive the program from outside.
  QByteArray layoutLines() const;
  QPointF windowToContent(QPointF windowPos) const;
  QPointF windowToRow(QPointF windowPos, qint64 layer) const;
  double scrollY() const override;
  void jumpToY(double y) override;
  double visibleRowsHeight() const override { return rowsVisibleHeight(); }

  // TimelineObserver.
  void cellsChanged() override;
  void widthChanged() override;
  void repaint() override;
  double scrollX() const override;
  void jumpToX(double x) override;
  std::optional<std::pair<double, double>> cellSpan(qint64 layer, qint64 drawing) const override;
  bool dragging() const override;
  bool cellMoveDragging() const override;
  bool layerDragging() const override { return layerDrag.isDragging; }
  QCoro::Task<void> cancelDragsForZoom() override;
  QCoro::Task<void> cancelClipTrimsForZoom() override;
  void scrollEnabledChanged() override {}
  void restoreScroll(double x, double y) override;
  double layerNamesWidth() const override { return namesWidth; }
  void playbackChanged() override;

  // The pictures the rows and the ruler are drawn from while the document's
  // snapshot switches are on (during playback): taken at the first paint
  // after the switch, and again after a scroll, a zoom, a change of the
  // cells or of the panel's size. The playhead and the rendering indicator
  // are drawn live over them.
  struct Snapshot {
    QPixmap picture;
    quint64 generation = 0;
  };
  Snapshot rowsPicture, rulerPicture;
  quint64 snapshotGeneration = 1;
  void takeSnapshotsAgain() { ++snapshotGeneration; }
  // How many pictures were taken, and how many times the cells were painted
  // anew (the tests read them).
  int rowsPicturesTaken = 0, rulerPicturesTaken = 0;
  int rowsPaintedAnew = 0;

  // Cell gestures (window positions, in the window's pixels), each queued by
  // the rows' events.
  QCoro::Task<void> cellPointerDown(QPointF windowPos, qint64 layer, qint64 drawing,
                                    std::shared_ptr<PressHold> press = nullptr);
  QCoro::Task<void> cellPointerMove(QPointF windowPos);
  QCoro::Task<void> cellPointerUp();
  QCoro::Task<void> startDrag(QPointF windowPos);
  QCoro::Task<void> performClick(qint64 layer, qint64 drawing);
  // Sound clip trims.
  QCoro::Task<void> clipPointerDown(QPointF windowPos, qint64 layer);
  QCoro::Task<void> clipPointerMove(QPointF windowPos, qint64 layer);
  QCoro::Task<void> clipPointerUp(qint64 layer, qint64 drawing);
  QCoro::Task<void> cancelDragAudio(qint64 layer);
  // Layer drag steps.
  QCoro::Task<void> layerStartDrag(qint64 row, QPointF windowPos);
  QCoro::Task<void> layerDragStep(QPointF windowPos);
  QCoro::Task<void> layerEndDrag();
  // Flip steps.
  void flipDown(FrameFlipButton &b, QPointF windowPos);
  void flipMove(FrameFlipButton &b, QPointF windowPos);
  void flipUp(FrameFlipButton &b);
  // Height handles.
  void heightDown(TimelineHeightDragger &b, QPointF windowPos);
  void heightMove(QPointF windowPos);
  void heightUp();

  void layoutParts();
  void syncLayerRows();
  void updateZoomSlider();
  // The scroll bar's range for the movie's width at the zoom.
  void updateScrollRange();
  void updateStrip();

 protected:
  void resizeEvent(QResizeEvent *event) override;

 private:
  std::shared_ptr<Document> document_;
};

}  // namespace zt
