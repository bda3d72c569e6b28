#pragma once

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QTouchEvent>
#include <QWidget>
#include <memory>
#include <optional>

#include "document/canvas/PointerInput.h"
#include "document/canvas/ToolCursors.h"
#include "document/canvas/ToolSettings.h"
#include "paint/CameraFrame.h"

namespace zt {

class CanvasView;
class Document;

// The last pointer position in global coordinates (the window's logical
// pixels), written for every pointer event that reaches the application; the
// drawn cursor follows it when the pointer moves without an event of the
// canvas's own (predicted points).
extern QPointF lastCursorGlobal;

// The canvas on screen: shows a document's CanvasView (the drawing over the
// background and the other layers, the live stroke, the camera frame veil and
// the cursor), takes tablet, touch, mouse and wheel input and hands it to the
// view through the serial action queue, and holds the document's tool
// selection.
class CanvasWidget : public QWidget, public PointerTarget, public ToolHost {
  Q_OBJECT
 public:
  explicit CanvasWidget(std::shared_ptr<Document> document, QWidget *parent = nullptr);
  ~CanvasWidget() override;

  Document &document() const { return *document_; }
  CanvasView &canvasView() const;
  PointerInput &input() { return input_; }
  ToolSettings &tools() { return *tools_; }
  CameraFrame &cameraFrame() { return cameraFrame_; }
  const ToolCursors &cursors() const { return cursors_; }
  int currentCursor() const { return currentCursor_; }
  // The outline image of the brush or eraser cursor and its on-screen side
  // in device pixels (the image may be rendered smaller and is then scaled).
  QImage brushOutline() const { return brushOutline_; }
  int brushOutlineSide() const { return brushOutlineSide_; }
  // When the last paint ended (for measurements).
  qint64 paintCount() const { return paintCount_; }

  // Recomputes the camera at the playhead and the view matrix, and records
  // the camera frame again.
  void refreshView();
  // Repaints what the canvas view changed: the stroke's new pixels while one
  // is drawn, else everything.
  void repaintCanvas();
  // A picture of what the canvas shows now (its layers, camera frame and
  // handles), drawn instead of the live canvas while the document holds it
  // as its frozen picture; at the control's device pixel ratio.
  std::shared_ptr<const QImage> recordPicture();
  // Repaints one rectangle of the control (view pixels, before mirroring).
  void repaintViewRect(const QRect &area);
  // The cursor for the pointer now (tool, mode, Alt, handles).
  void setcursor() override;
  void refreshBrushCursor() override;
  void refreshEraseCursor();
  // The drawn cursor goes to lastCursorGlobal.
  void followLastCursor();
  // Hides the drawn cursor (the pen left the surface).
  void hideDrawnCursor();
  bool penContactInProgress() const { return penDown_; }
  // Sets the widget's cursor again from the tool's choice, even when the
  // choice has not changed (after something else replaced it).
  void reapplyCursor();

  // ---- PointerTarget ---------------------------------------------------------------
  int currentTool() const override;
  bool playbackRunning() const override;
  PointerMode pointerMode() const override;
  void setPointerMode(PointerMode mode) override;
  bool isLassoing() const override;
  bool eyedropperActive() const override;
  bool pressureSensitive() const override;
  ViewTransform &view() override;
  void viewChanged() override;
  void zoomChanged() override;
  QCoro::Task<void> drawBegan(double x, double y, double pressure) override;
  QCoro::Task<void> drawMoved(double x, double y, double pressure) override;
  QCoro::Task<void> drawEnded(double x, double y) override;
  QCoro::Task<void> cancelFirstPointer(bool pointerDraws) override;
  void focusCanvas() override;
  // Alt held or let go, as the screen's keys saw it (the zoom tool's cursor).
  void setAltHeld(bool held);
  void setHover(double x, double y) override;
  void drawCanvas() override;
  QCoro::Task<void> undoPressed() override;
  QCoro::Task<void> redoPressed() override;

  // ---- ToolHost ----------------------------------------------------------------------
  void stopPlayback() override;
  QCoro::Task<void> ifLassoThenCancel() override;
  QCoro::Task<void> ifLassoOrDrawingThenFinish() override;
  QCoro::Task<void> setBrushType(int index) override;
  void toolChanged(int tool) override;

 signals:
  void toolSelected(int tool);
  void viewStateChanged();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void tabletEvent(QTabletEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  bool event(QEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void keyReleaseEvent(QKeyEvent *event) override;

 private:
  void touchEvent(QTouchEvent *event);
  // The selection and keyframe handles over the camera frame (view pixels).
  void paintOverlay(QPainter &p);
  void paintContent(QPainter &p, QRect exposed);
  void showCursor(int id);
  void noteHover();
  bool keyframeToolNow() const;
  void pointerAt(QPointF local);
  QRect overlayRect() const;
  void updateOverlay();
  bool showsOutline() const;

  std::shared_ptr<Document> document_;
  std::shared_ptr<CanvasView> canvasView_;
  PointerInput input_;
  TwoFingerRecognizer twoFingers_;
  std::unique_ptr<ToolSettings> tools_;
  CameraFrame cameraFrame_;
  ToolCursors cursors_;
  int currentCursor_ = 0;
  QImage brushOutline_;
  int brushOutlineSide_ = 0;
  QImage eraserOutline_;
  int eraserOutlineSide_ = 0;
  QPointF hover_;       // canvas pixels
  QPointF lastCursor_;  // control pixels
  bool overlayShown_ = false;
  bool showCursorPref_ = false;
  bool detectedHover_ = false;
  QRect lastOverlayRect_;
  qint64 paintCount_ = 0;
  // What the control shows now (its paints go through it), at its device
  // pixel ratio: a freeze takes it as the canvas's picture instead of
  // composing every layer again. Complete once a paint has covered the
  // whole control since its size last changed.
  QImage shown_;
  bool shownComplete_ = false;
  // How long the view must keep still before the exact composition paints.
  static constexpr int kViewRestMs = 150;
  QTimer viewRest_;
  // The mouse or pen gesture under way, and where it was last: a gesture
  // whose release never came (taken by a popup, or while the window was
  // busy) ends there when the next event shows no button held.
  bool mousePressed_ = false;
  bool penDown_ = false;
  QPointF mouseAt_, penAt_;
  void endLostMouseGesture();
  // Feeds the stroke the places the pointer went since the last ones taken,
  // from the system's record and the toolkit's move (when one is given).
  void takeRecordedMoves(std::optional<QPointF> move);
  void endLostPenGesture();
};

}  // namespace zt
