#pragma once

// The controller of a document's drawing surface. It owns the per-document
// canvas state (tool settings copied in from the controls, the stroke in
// progress, the eyedropper sample, the pictures that show the current layer)
// and the view transform, turns pointer input in canvas pixels into strokes,
// fills and colour picks, and paints the canvas with all its layers.
//
// The canvas widget owns the window side: it converts pointer positions with
// `view` into canvas pixels, calls drawBegan / drawMoved / drawEnded, and
// calls paint() when Qt asks it to; `requestRepaint` is how this class asks
// for a repaint. Everything here runs on the UI thread; pointer input is
// handled in the document's serial action queue, one event per action.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFuture>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QTransform>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "model/Model.h"
#include "paint/BrushShapes.h"
#include "paint/LayerCompose.h"
#include "paint/Selection.h"
#include "paint/StrokeEngine.h"
#include "paint/ViewTransform.h"

class QTimer;

namespace zt {

class Document;
struct Action;

// The canvas interaction mode.
enum class Mode {
  none,
  draw,
  lasso,
  lassozoom,
  zoom,
  transform,
  scaling,
  rotating,
  movePivot,
  clicking,
  eyedrop,
  eyedropper
};

// Tool numbers as stored in the preferences "currentTool" and "previousTool";
// 7 to 9 are not used. The eyedropper is a canvas mode, not a tool.
enum class Tool : int {
  brush = 0,
  eraser = 1,
  bucket = 2,
  lasso = 3,
  pan = 4,
  zoom = 5,
  rotate = 6,
  camera = 10,
  onionBack = 11,
  onionForward = 12
};

// The tools that act on the camera or the onion-skin keys, not on pixels.
inline bool keyframeTool(int tool) {
  return tool == int(Tool::camera) || tool == int(Tool::onionBack) || tool == int(Tool::onionForward);
}

// A recorded picture of the current layer: what drawMe drew, in canvas
// pixels. Images are held as shared handles (no pixel copy); the live stroke
// is drawn from the stroke engine at paint time, so new dabs show without
// re-recording anything but the flag.
struct CanvasPicture {
  QImage contents;
  bool liveStroke = false;
  QRgb strokeColor = 0xFF000000;
  int strokeOpacity = 255;
  QPainter::CompositionMode strokeMode = QPainter::CompositionMode_SourceOver;
  // The floating selection's lifted pixels and the matrix they are shown through.
  QImage floating;
  QTransform floatingMatrix;
};

class CanvasView {
 public:
  // Attaches a new view to `document` (document.canvasView); the document
  // keeps it alive. The view never outlives its document.
  static std::shared_ptr<CanvasView> attach(Document &document);
  explicit CanvasView(Document &document);
  ~CanvasView();
  CanvasView(const CanvasView &) = delete;
  CanvasView &operator=(const CanvasView &) = delete;

  Document &document;

  // ---- window side -----------------------------------------------------------
  ViewTransform view;
  // Set by the widget; called whenever the canvas should be repainted.
  std::function<void()> requestRepaint;
  // Optional: while a stroke is drawn, only the control pixels its new dabs
  // reach need painting; when set, redraws during a stroke call this with
  // that rectangle (control pixels) instead of requestRepaint.
  std::function<void(const QRect &)> requestRepaintRect;
  // Set by the widget; called when the camera at the playhead changed, so
  // that the view through it and the camera frame follow.
  std::function<void()> cameraChanged;
  // Set by the widget; called after the view's zoom or rotation was set
  // from outside (the zoom and rotation menus).
  std::function<void()> viewZoomed;
  // Asks for a repaint (nothing happens while no widget listens).
  void invalidate();
  // Paints the canvas as seen through view.viewMatrix: the background colour
  // over the canvas rectangle, then every layer bottom to top with the
  // current drawing and the live stroke at the current layer's place. Only
  // `exposed` (control pixels) is composed. The painter's device pixel ratio
  // is honoured.
  void paint(QPainter &painter, const QRect &exposed);
  // The composed frame in canvas pixels (tests, the interface freeze).
  QImage composeFrame(bool includeOnion = true);
  // While the view moves (pan, zoom, rotate) every step shows the composed
  // frame kept from the previous step, drawn through the new view matrix,
  // instead of composing every layer again at screen resolution. Once the
  // view rests the exact composition paints again, so what rests on screen
  // never depends on the cache. The cache is remade whenever anything it
  // shows changes (the layer list, a layer's look, the drawing, the
  // selection, onion settings, the background).
  void setViewMoving(bool moving);
  bool viewMoving() const { return viewMoving_; }
  // How many times the moving view's frame was composed (for tests).
  int movingFrameBuilds() const { return movingFrameBuilds_; }
  // Shown stretched over the canvas while playback runs.
  QImage playbackImage;

  // ---- pointer input (canvas pixels) ----------------------------------------------
  // Each call queues the event on the document's action queue. Pressure is
  // 0..1; a pen reporting exactly 0 is raised to 0.0001, a negative pressure
  // means "none" and counts as 1.
  void drawBegan(double x, double y, double pressure = -1);
  void drawMoved(double x, double y, double pressure = -1);
  void drawEnded(double x, double y);
  // The same handlers, run at once (the queued actions call these).
  QCoro::Task<void> mousedown(double x, double y, double pressure);
  QCoro::Task<void> mousemove(double x, double y, double pressure);
  QCoro::Task<void> mouseup(double x, double y);
  // Whether brush, eraser, bucket and lasso may edit the current drawing: the
  // layer is not locked, not a sound layer, not at opacity 0 (unless
  // drawings are multi-selected) and the drawing is not a cycle.
  bool drawableLayer() const;
  // A second pointer took over: drops the running stroke and its record.
  QCoro::Task<void> cancelStroke();

  // ---- set-up and the drawing --------------------------------------------------------
  QCoro::Task<void> setup();
  // The drawing being edited. It is the document's canvasImage, so the undo
  // and storage code see the same pixels.
  QImage &canvasContents();
  const QImage &canvasContents() const;
  // canvasContents with every pixel of any alpha made opaque; kept only
  // while the current layer starts a clipping group.
  std::optional<QImage> opaqueContents;
  void canvasContentsEquals(const QImage &image);
  void setMyImage(const QImage &image);
  void clearDrawing();
  void replaceWithImage(QImage image);
  void unPremultiplyCanvasContents();
  // A copy of the drawing (the caller owns it); a floating selection is
  // committed first.
  QCoro::Task<QImage> loadBitmapFromView();
  // The drawing with a floating selection drawn in where it floats (the
  // drawing itself when none floats); nothing is committed.
  QImage drawingWithFloatingSelection() const;
  // Re-records the current layer's picture and asks for a repaint.
  void drawCanvas();

  // ---- tool state (copied in by the tool controls) -------------------------------------
  Mode mode() const { return mode_; }
  void setMode(Mode m);
  double lastX = 0, lastY = 0, lastPressure = 0;
  double pointerX = 0, pointerY = 0;
  int brushType = 3;
  int brushSmoothing = 0, eraseSmoothing = 0;
  int smoothingWindow = 0;
  int brushSize = 30;
  int eraserSize = 30;
  int spacing = 20;
  int opacity = 255;
  int flow = 128;
  bool randomizeRotation = true;
  bool pressureSensitive = true;
  Shape shape = Shape::freehand;
  Paint strokePaint;
  Paint dabPaint;
  int eraseOpacity = 255, eraseFlow = 255, eraseSpacing = 20;
  int fillExpand = 0, fillBlur = 0, fillTolerance = 0, fillGap = 0;
  bool pointerDraws = true;
  bool downPending = false;
  bool showingCycle = false;
  bool eyedropperActive = false;
  bool antialias = true;  // the "antialias" preference read at start-up
  double minSizePref = 0.2, minFlowPref = 0.2;
  std::optional<QByteArray> eyedropperPixels;

  // ---- pictures of the current layer ----------------------------------------------------
  std::optional<CanvasPicture> layerPicture, layerMaskPicture;
  bool deferLayerPicture = false;
  std::optional<CanvasPicture> pendingLayerPicture, pendingLayerMaskPicture;
  bool hasNewDabs() const { return engine.hasNewDabs; }
  bool slowCanvas() const { return engine.slowCanvas; }
  // What the current layer's draw entries read when they draw.
  LayerDrawEnv drawEnv() const;

  // ---- strokes -------------------------------------------------------------------------
  StrokeEngine engine;
  BrushShapes shapes;
  // The tool's values into strokePaint, dabPaint and the stamping settings.
  QCoro::Task<void> setbrush();
  QCoro::Task<void> startStroke(double x, double y, double pressure);
  QCoro::Task<void> moveStroke(double x, double y, double pressure);
  void commitStroke();
  QCoro::Task<void> finishStroke();
  void waitForMore();
  // Starts writing the drawing to a fresh backup; answers its name.
  QString saveToBackup(bool png = false);
  bool rasterizeStrokeSoFar();
  void stampBrush(QImage &dst, QPoint origin, QRect clip, int index, int alpha, double x, double y,
                  double rotation, double size) const;
  QRectF stampBrushes(QImage &dst, QPoint origin, const std::vector<StrokePoint> &points, int start, int end,
                      std::optional<QRectF> clipRect = std::nullopt) const;
  // Renders a recorded stroke or fill into `canvas` (the undo code's
  // renderer too). False when a fill failed; the canvas is then unchanged.
  bool drawstroke(const Stroke &stroke, QImage &canvas);
  void redrawLines(Stroke &stroke);
  void redrawEllipse(Stroke &stroke);
  // True while the raster timer or the idle feed runs (tests).
  bool timersRunning() const;

  // ---- brush shapes ---------------------------------------------------------------------
  void setupAliasedCircles();
  void loadbrushes();
  // The folder of the "brushes" file and custom shapes; the settings folder
  // unless a test points it elsewhere.
  QString brushFolder;
  // Adds a custom shape from a picked image; its index, or -1 when it could
  // not be written.
  int addBrush(const QImage &picked);
  // Deletes custom shape `index` (4 and up) once the artist confirms.
  // Recorded strokes name shapes by index, so the undo lists of every open
  // document are emptied. False when nothing was deleted.
  QCoro::Task<bool> deleteBrush(int index);

  // ---- fill and eyedropper --------------------------------------------------------------
  // Fills at a canvas point with the brush colour; recorded as a one-point
  // stroke. False (nothing changed, nothing recorded) when the fill failed.
  QCoro::Task<bool> bucketFill(double x, double y);
  // The sample image by source (0 the drawing, 1 this layer and those above,
  // 2 background and all layers), canvas-sized. With rebuild, sources 1 and 2
  // are composed from layers rebuilt at full size.
  QCoro::Task<QImage> getAllLayers(int source, bool rebuild = true);
  // The same from the installed layers, at once (preview images scaled up).
  QImage sampleNow(int source);
  // Takes the eyedropper's sample (pointer-down) and drops it (pointer-up).
  void takeEyedropperSample();
  void dropEyedropperSample() { eyedropperPixels.reset(); }
  // Picks the colour at canvas pixel (x, y) into the brush colour; none
  // without a sample.
  std::optional<QRgb> getcolor(int x, int y);

  // ---- compositing -----------------------------------------------------------------------
  // Closes the clipping group whose base is the current layer.
  void endClippingGroup(LayerCanvas &canvas) const;

  // ---- lasso selection, selection transform, copy and paste (CanvasSelection.cpp,
  //      CanvasClipboard.cpp) ------------------------------------------------------------
  // The lasso outline as drawn so far, without predicted points.
  QPainterPath lassoPath;
  bool lassoRunning = false;
  // Feather radius for new selections (preference "feather"); the setter saves it.
  int feather = 0;
  void setFeather(int radius);
  // The fill tool draws lasso fills (preference "lassoFill").
  bool lassoFill = false;
  // Handle geometry of what is handled now (the floating selection or the
  // keyframe of the current tool), laid out again from its state by every
  // paint and every press: a press that comes before the next paint (right
  // after an outline is closed) still meets the selection's handles.
  HandleLayout handles;
  void layOutHandles();
  SelectionDrag selectionDrag;
  KeyframeDrag keyframeDrag;
  // What the lasso panel shows; the document screen mirrors it.
  struct LassoPanel {
    bool selectEnabled = true, pasteEnabled = true, transformEnabled = false, copyEnabled = false,
         deleteEnabled = false, featherEnabled = false;
    int x = 0, y = 0, rotate = 0, scale = 100, feather = 0;
  } lassoPanel;
  // The select button's label for the mode: "Select none" while lassoing.
  QString selectButtonLabel() const;
  // A message for the artist (too large a paste); the screen shows it.
  std::function<void(const QString &)> showMessage;

  bool isLassoing() const;
  // The selection that floats on the canvas: the SelectAction's stroke on top
  // of the undo list, or a placed picture's stroke not drawn yet; none while
  // not lassoing or while an outline is being drawn.
  Stroke *floatingSelection() const;
  // Select all asks for a selection whatever the tool (never a lasso fill).
  QCoro::Task<void> startLassoStroke(double x, double y, bool forceSelection = false);
  void moveLassoStroke(double x, double y);
  QCoro::Task<void> finishLassoStroke();
  QCoro::Task<void> cancelLassoStroke();
  // `image` with the selection removed; the lifted pixels go into the stroke.
  QImage cutoutlasso(const QImage &image, Stroke &stroke) const;
  QImage featherPath(const Stroke &stroke) const;
  QCoro::Task<void> featherChanged(int value);
  void newSelectAction();
  QCoro::Task<void> deleteSelection();
  // Commits the floating selection into the drawing (the selection part of
  // finishing a stroke): a StrokeAction copy is pushed, and the pixels are
  // restored from the backup or drawn through the selection matrix.
  QCoro::Task<void> commitSelection();
  // Renders a transform stroke (selection commit or lasso fill) into a canvas.
  bool drawTransformStroke(const Stroke &stroke, QImage &canvas) const;
  // Pointer dispatch of the lasso and keyframe tools; true when handled.
  QCoro::Task<bool> lassoPointerDown(double x, double y);
  QCoro::Task<bool> lassoPointerMove(double x, double y);
  QCoro::Task<bool> lassoPointerUp(double x, double y);
  // Handles and outline onto the overlay (painter in view pixels).
  void drawhandles(QPainter &painter);
  std::unique_ptr<Stroke> getTransformStroke(int tool) const;
  void startTransformStroke(double x, double y);
  void moveTransformStroke(double x, double y);
  void xTranslateSelection(double value);
  void yTranslateSelection(double value);
  void rotateSelection(double value);
  void scaleSelection(double value);
  void flipHorizontal();
  void flipVertical();
  // Keyframe drags of tools 10 to 12 (view point in view pixels).
  void transformBegan(int tool, QPointF viewPoint, QPointF canvasPoint);
  void transformMoved(int tool, QPointF viewPoint, QPointF canvasPoint);
  QCoro::Task<void> transformCancel();
  void cameraEnded();
  QCoro::Task<void> cameraCancel();
  QCoro::Task<void> copytoclipboard();
  void recordFloatingSelection(CanvasPicture &pic) const;
  void paintFloatingSelection(QPainter &p, const CanvasPicture &pic) const;
  void resetLassoPanel();
  void showSelectionInPanel(const Stroke &stroke);
  // A press of the lasso tool waits for the first move; a press inside the
  // selection waits for the first move to start a move.
  bool lassoDownPending = false;
  bool selectionMovePending = false;
  // Where the press that waits to move the selection was: the move is
  // measured from there, so the selection follows the pointer's whole way.
  QPointF selectionMovePress;
  // The camera at the playhead and the way a dragged camera key is stored;
  // without these the document's camera at the playhead is read and the key
  // is stored through its setKeyframeTo (the drag keeps its own record).
  std::function<Keyframe()> cameraKeyAtPlayhead;
  std::function<void(const Keyframe &)> setKeyframeTo;
  Keyframe cameraKey() const;
  void storeCameraKey(const Keyframe &key);
  // The camera record of the running camera drag.
  Action *cameraRecord_ = nullptr;

 private:
  QCoro::Task<void> startDrawing(double x, double y, double pressure);
  void startTimers();
  void stopTimers();
  void syncEngineSettings();
  void recordPicture(std::optional<CanvasPicture> &slot, bool opaque);
  void releaseContentsHandles();
  // While a stroke runs, a worker copies a drawing that something else
  // (the image cache) still shares, so the stroke's end writes into pixels
  // of its own instead of copying a whole canvas on the UI thread.
  struct ContentsCopy {
    qint64 key = 0;
    std::shared_ptr<QImage> image;
    QFuture<void> done;
  };
  std::optional<ContentsCopy> contentsCopy_;
  void copyContentsAside();
  void takeContentsCopy();
  // Marks the drawing changed and brings its blank flag up to date.
  void noteDrawingChanged(bool erased);
  // Re-records the pictures when the document replaced or changed the
  // drawing behind the view's back (loading a frame, undo).
  void syncPictures();
  void ensureCanvas();
  void paintPicture(QPainter &p, const CanvasPicture &pic) const;
  QRect paintRegion_;

  // What the moving view's frame was composed from; any difference makes
  // it stale.
  struct MovingFrameKey {
    std::shared_ptr<const std::vector<LayerDrawEntry>> entries;
    std::vector<int> looks;       // alpha and mode of each entry's layer, and the current paint
    std::vector<double> numbers;  // onion transforms
    QRgb background = 0;
    int previewDivisor = 1;
    QSize canvas;
    bool antialias = true;
    std::vector<qint64> pictures;  // the current layer's pictures
    QTransform floatingMatrix, maskFloatingMatrix;
    bool operator==(const MovingFrameKey &) const = default;
  };
  std::optional<MovingFrameKey> movingFrameKey() const;
  bool paintMovingFrame(QPainter &painter, const QRect &target);
  bool viewMoving_ = false;
  std::optional<MovingFrameKey> movingKey_;
  // The composed frame in preview pixels, then each half-size level.
  std::vector<QImage> movingLevels_;
  QImage movingTarget_;  // what one step puts on screen, kept for the next
  int movingFrameBuilds_ = 0;

  Mode mode_ = Mode::none;
  double downX_ = 0, downY_ = 0, downPressure_ = 1;
  bool strokeStarted_ = false;
  std::unique_ptr<QTimer> rasterTimer_;
  std::unique_ptr<QTimer> idleTimer_;
  QElapsedTimer drawStopwatch_;
  qint64 drawNanos_ = 0;
  // Alive while the view is; queued work checks it before touching `this`.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zt
