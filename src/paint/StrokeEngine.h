#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "model/Model.h"
#include "paint/BrushShapes.h"
#include "paint/TiledImage.h"

namespace zt {

// The shape drawn by the brush; numbered as stored in the preferences.
enum class Shape { freehand = 0, line = 1, square = 2, rectangle = 3, circle = 4, oval = 5 };

// The paint mode of a stroke: the eraser (tool 1) takes coverage away;
// the brush paints in front (0), behind (1) or inside (2) the drawing.
inline QPainter::CompositionMode strokeBlendMode(int tool, int frontBehindInside) {
  if (tool == 1) return QPainter::CompositionMode_DestinationOut;
  switch (frontBehindInside) {
    case 1:
      return QPainter::CompositionMode_DestinationOver;
    case 2:
      return QPainter::CompositionMode_SourceAtop;
    default:
      return QPainter::CompositionMode_SourceOver;
  }
}

// The stroke engine of one canvas: turns input points into the dabs of a
// Stroke (smoothing, Catmull-Rom curve, pressure-scaled spacing), keeps the
// stroke's coverage while it runs (512 x 512 tiles plus the dabs since the last
// tile pass plus the provisional tail), and renders whole strokes into a
// drawing. It owns no timer: its controller runs the tile pass and the idle
// feed on its own clocks and calls rasterizeStrokeSoFar and idleStep.
//
// All coverage is black alpha in premultiplied images; the stroke's colour and
// paint mode are applied once when the coverage is composited.
class StrokeEngine {
 public:
  StrokeEngine();

  // ---- set-up -------------------------------------------------------------
  void setCanvasSize(int width, int height);
  int canvasWidth() const { return width_; }
  int canvasHeight() const { return height_; }
  // The shape lists are the controller's; they must outlive their use here.
  void setShapes(const BrushShapes *shapes) { shapes_ = shapes; }
  const BrushShapes *shapes() const { return shapes_; }
  // One generator per engine: seeded once, from the system's entropy unless
  // a test fixes the seed.
  void seed(quint64 value) { rng_.seed(value); }
  double random();

  // ---- the current tool (copied in by the controller) ----------------------
  int brushSize = 30;
  int spacing = 20;   // percent of the size
  int opacity = 255;  // 0..255
  int flow = 128;     // 0..255
  int brushType = 3;
  bool randomizeRotation = true;
  bool pressureSensitive = true;
  Shape shape = Shape::freehand;
  int smoothingWindow = 0;  // twice the tool's smoothing
  double minSizePref = 0.2;
  double minFlowPref = 0.2;
  bool antialias = true;
  // Mirrors the canvas mode "draw": shape strokes lay out their dabs and the
  // tile pass runs only while it is set.
  bool drawMode = false;
  // Set once redraws of a stroke have been found slow: commits then happen at
  // most about every 8 ms.
  bool slowCanvas = false;

  // ---- the stroke in progress ----------------------------------------------
  // A stroke record for the current tool, with `paint` as its paint.
  std::unique_ptr<Stroke> makeStroke(const Paint &paint) const;
  // Begins `stroke` (owned by the caller's undo record) at a canvas point.
  void startStroke(Stroke *stroke, double x, double y, double pressure);
  // Adds one input point; does nothing when no stroke runs.
  void moveStroke(double x, double y, double pressure);
  // Records the final dabs not yet in the tiles as the live dabs.
  void commitStroke();
  // Drains the smoothing window and closes the curve, so the stroke ends on
  // the last input point; lays out the dabs of a shape stroke.
  void drainStroke();
  // drainStroke, then renders the stroke into `canvas` and forgets it.
  void finishStroke(QImage &canvas);
  // A second pointer took over: the stroke is dropped without rendering.
  void cancelStroke();
  Stroke *currentStroke() const { return stroke_; }
  bool strokeRunning() const { return strokeRunning_; }

  // The tile pass. Returns false when the timer that drives it should stop
  // (no freehand stroke is being drawn).
  bool rasterizeStrokeSoFar();
  // The idle feed: waitForMore arms it; every real move calls noteRealMove;
  // each step feeds the last point again as many times as moves are missing.
  // idleStep returns false when the loop should end.
  void waitForMore() { idleMoves_ = 6; }
  void noteRealMove() { --idleMoves_; }
  bool idleStep();

  // Predicted pen points: fed after the smoothed points, never final.
  std::optional<std::vector<StrokePoint>> predictedPoints;

  // ---- stamping -------------------------------------------------------------
  // One dab of shape `index` into a coverage image whose pixel (0, 0) is the
  // canvas point `origin`, only inside `clip` (canvas pixels).
  void stampBrush(QImage &dst, QPoint origin, QRect clip, int index, int alpha, double x, double y,
                  double rotation, double size) const;
  // Stamps points [start, end) with the tool's size, flow and shape. Returns
  // the union of the dabs' squares (x - s, y - s, x + s, y + s) as a real
  // rectangle (zero for an empty range); with `clipRect` only dabs whose
  // square overlaps it are drawn, but all are counted.
  QRectF stampBrushes(QImage &dst, QPoint origin, const std::vector<StrokePoint> &points, int start, int end,
                      std::optional<QRectF> clipRect = std::nullopt) const;
  // Renders a brush or eraser stroke into `canvas` (premultiplied): its dabs
  // as one coverage layer, coloured source-in with the stroke's colour and
  // composited with its opacity and paint mode. Only the region the dabs reach
  // is touched.
  void drawstroke(const Stroke &stroke, QImage &canvas);

  // ---- shapes ---------------------------------------------------------------
  void redrawLines(Stroke &stroke);
  void redrawEllipse(Stroke &stroke);

  // ---- what the canvas shows ------------------------------------------------
  // The coverage of the running stroke: tiles, then the live dabs, then the
  // provisional dabs at half alpha. Pixels outside the returned rectangle are
  // transparent. The image is the engine's and is overwritten by the next call.
  // With a valid `region`, only that part is composed (and *bounds is cut to it).
  const QImage &liveCoverage(QRect *bounds, QRect region = QRect());
  // Paints the running stroke (or the part of it inside `region`): coverage
  // coloured with `color`, at `opacity` (0..255) in paint mode `mode`.
  void paintLiveStroke(QPainter &painter, QRgb color, int opacity, QPainter::CompositionMode mode,
                       QRect region = QRect());
  // The canvas pixels whose live stroke may have changed since the last call,
  // so a redraw can stay small.
  QRect takeDirtyRect() { return std::exchange(dirty_, QRect()); }
  bool hasNewDabs = false;

  // ---- state, readable for the controller and tests --------------------------
  const TiledImage &tiles() const { return tiles_; }
  int rasterizedCount() const { return rasterizedCount_; }
  const std::vector<StrokePoint> &smoothedPoints() const { return smoothedPoints_; }
  const std::vector<StrokePoint> &curvePoints() const { return curvePoints_; }
  const std::vector<StrokePoint> &provisionalPoints() const { return provisionalPoints_; }
  const std::vector<double> &dabRotations() const { return dabRotations_; }
  const std::vector<double> &dabJitters() const { return dabJitters_; }
  int smoothIndex() const { return smoothIndex_; }
  int idleMoves() const { return idleMoves_; }

 private:
  void moveFreehand(double x, double y, double p);
  void moveShape(double x, double y, double p);
  void commitIfDue();
  void noteProvisional();
  double stepLength(double pressure) const;
  void extendRandom(size_t count);
  QRectF dabSquare(const StrokePoint &pt, int size, double minSize) const;
  // Rectangle of canvas pixels a real square touches, cut to the canvas.
  QRect pixelBounds(const QRectF &r) const;

  int width_ = 0;
  int height_ = 0;
  const BrushShapes *shapes_ = nullptr;
  std::mt19937_64 rng_;

  Stroke *stroke_ = nullptr;
  bool strokeRunning_ = false;
  std::vector<StrokePoint> smoothedPoints_;
  int smoothIndex_ = 0;
  std::vector<StrokePoint> curvePoints_;
  std::vector<StrokePoint> segmentDabs_;
  std::vector<StrokePoint> provisionalPoints_;
  std::vector<double> dabRotations_;
  std::vector<double> dabJitters_;
  double lastX_ = 0, lastY_ = 0, lastPressure_ = 0;
  int idleMoves_ = 0;
  QElapsedTimer commitStopwatch_;

  TiledImage tiles_;
  std::vector<QImage> tilePool_;  // spare 512 x 512 tile buffers
  int rasterizedCount_ = 0;
  // The live dabs: points [rasterizedCount_, liveCount_) stamped into one
  // canvas-sized coverage image that is kept between commits; only the
  // rectangle they reach is ever cleared or stamped.
  QImage live_;
  int liveCount_ = 0;
  QRect liveRect_;
  // Shape strokes are laid out afresh at each move, so their live dabs are
  // stamped afresh at each commit.
  bool liveStale_ = false;
  // Everything the stroke has touched so far (tiles included).
  QRect strokeRect_;
  QRect dirty_;
  QRect provRect_;  // pixels the provisional dabs reach
  // Scratch for composed coverage and for whole-stroke rendering; allocated
  // once per canvas size and cleared only where it was used.
  QImage scratch_;
  QRect scratchUsed_;
  QImage block_;  // one block of a whole-stroke layer
};

}  // namespace zt
