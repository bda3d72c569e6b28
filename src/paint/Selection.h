#pragma once

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "model/Model.h"

namespace zt {

// ---- the selection matrix ---------------------------------------------------

// Bounds of the stroke's untransformed outline; the zero rectangle without one.
QRectF lassoBounds(const Stroke &stroke);
// The centre the selection turns and scales about: the middle of the
// outline's bounds moved by the pivot offset.
QPointF selectionCentre(const Stroke &stroke);
// The pivot on the canvas: the centre moved by the stored (real) x and y.
QPointF pivotPoint(const Stroke &stroke);
// The selection matrix: translate by x and y truncated to whole pixels, then
// about the centre flip, rotate (the sign reversed when exactly one flip is
// set) and scale by scale x scaleX and scale x scaleY (percent). Points are
// mapped by it from the lifted image to the canvas.
QTransform selectionMatrix(const Stroke &stroke);
// The transform fields are at their defaults (no move, turn, scale or flip).
bool hasIdentityTransform(const Stroke &stroke);
// A lasso selection whose lifted pixels can simply go back: a transform
// stroke, not pasted, not deleted, with lifted pixels and no transform.
bool isUntransformedSelection(const Stroke &stroke);
// All transform fields are finite numbers.
bool hasFiniteTransform(const Stroke &stroke);

// Draws the stroke's lifted pixels onto `canvas` through the selection matrix
// (source-over), smoothly resampled when `smooth` and the matrix is more than
// a whole-pixel move. Nothing is drawn for a deleted stroke or one without
// lifted pixels.
void drawSelection(QImage &canvas, const Stroke &stroke, bool smooth);
// The matrix drawSelection draws through (none for a transform that is not
// finite), and the drawing itself, apart: the second needs no stroke, so a
// worker thread can draw what the UI thread measured.
QTransform floatingMatrix(const Stroke &stroke);
void drawLiftedPixels(QImage &canvas, const QImage &lifted, const QTransform &m, bool smooth);

// ---- handles ----------------------------------------------------------------

enum class ScaleMode { both, x, y };

// The screen-pixel size of overlay items at the view's zoom: the largest axis
// scale of the view matrix (view pixels per canvas pixel); 1 when degenerate.
double viewScaleOf(const QTransform &viewMatrix);

// Handle geometry of a selection (or of a keyframe's rectangle), laid out by
// the paint of the overlay and read by the next pointer-down. Coordinates are
// canvas pixels; squares are axis-aligned whatever the selection's turn.
struct HandleLayout {
  bool valid = false;
  QRectF selectionBounds;
  QTransform selectionMatrix;
  QPainterPath selectionOutline;
  // 0 top-left, 1 top-middle, 2 top-right, 3 right-middle, 4 bottom-right,
  // 5 bottom-middle, 6 bottom-left, 7 left-middle.
  std::array<QPointF, 8> handlePoints{};
  std::array<QPointF, 8> outerHandlePoints{};
  std::vector<QRectF> cornerHandleRects, xHandleRects, yHandleRects, rotateHandleRects;
  std::array<QPointF, 4> rotatePoints{};
  QRectF pivotRect;
  QPointF pivot;
  double screenPixel = 1;  // one screen pixel in canvas pixels (1/s)
  bool keyframe = false;   // only corner and rotate handles exist
};

// Lays out the handles of `stroke` for a view of scale s (viewScaleOf). With
// `keyframe` (camera and onion tools) the side handles do not exist.
// An invalid layout when the stroke has no outline or its bounds are all 0.
HandleLayout layoutHandles(const Stroke &stroke, double s, bool keyframe);

// Draws the frame, handles, tinted outline and pivot of a layout onto a view
// canvas (the painter is in view pixels). `fill` is the outline's tint; the
// keyframe rectangle has no outline, tint or pivot; while the outline is
// being drawn only its tint and dashes show.
void drawHandles(QPainter &painter, const HandleLayout &layout, const QTransform &viewMatrix,
                 QRgb frameColour, QRgb fill, bool lassoRunning);
// The frame of an onion-skin transform (the canvas rectangle through the
// keyframe's matrix) in `colour`.
void drawOnionFrame(QPainter &painter, const Keyframe &key, int width, int height,
                    const QTransform &viewMatrix, QRgb colour);
// Frame colours by tint preference: the onion frames (half alpha) and the
// frame of the onion tools' own handles (opaque).
QRgb onionFrameColour(const QString &tint);
QRgb onionHandleColour(const QString &tint);

// A rectangle holds p when left <= x < right and top <= y < bottom.
bool hitRect(const QRectF &r, QPointF p);

enum class HandleHit { none, scale, rotate, pivot, inside, outside };
struct HitResult {
  HandleHit kind = HandleHit::none;
  ScaleMode scaleMode = ScaleMode::both;
};
// The pointer-down test over a floating selection: scale handles (corner,
// then side x, then side y; every list is scanned and the last hit wins),
// then the rotate corners, the pivot, and the outline itself.
HitResult hitTestSelection(const HandleLayout &layout, QPointF p);

// ---- dragging a selection ---------------------------------------------------

// The wrap of rotations typed or dragged: above 180 turns back by 360, below
// -180 forward by 360 (once).
double wrapRotation(double degrees);

// State of one drag of a floating selection. Every step rejects results that
// are not finite numbers (the stroke is then left as it was), so a drag that
// starts on the pivot or on a selection scaled to nothing cannot poison the
// transform.
struct SelectionDrag {
  ScaleMode scaleMode = ScaleMode::both;
  double dragStartScale = 1;
  double dragStartMeasure = 1;
  double dragStartRotation = 1;
  double lastX = 0, lastY = 0;

  void beginScale(const Stroke &stroke, ScaleMode mode, QPointF p);
  void beginRotate(const Stroke &stroke, QPointF p);
  void beginPivot(QPointF p);
  void beginMove(QPointF q);
  // Each answers whether the stroke changed.
  bool scaleTo(Stroke &stroke, QPointF p) const;
  bool rotateTo(Stroke &stroke, QPointF p) const;
  bool movePivotTo(Stroke &stroke, QPointF p);
  bool moveTo(Stroke &stroke, QPointF q);
};

// The sliders' and buttons' edits; each answers whether the stroke changed
// (a value that is not a finite number changes nothing).
bool xTranslateSelection(Stroke &stroke, double value);
bool yTranslateSelection(Stroke &stroke, double value);
bool rotateSelection(Stroke &stroke, double value);  // wrapped into -180..180
bool scaleSelection(Stroke &stroke, double value);
void flipHorizontal(Stroke &stroke);
void flipVertical(Stroke &stroke);

// ---- keyframe handles (camera and onion tools) -----------------------------

// The rectangle standing for a keyframe: the canvas rectangle with the key's
// x, y and rotation and scale 100 / zoom x 100; with a camera size, scaleX and
// scaleY make it the camera frame. A zoom that is 0 or not finite gives the
// unscaled rectangle rather than an infinite one.
std::unique_ptr<Stroke> keyframeStroke(const Keyframe &key, int width, int height, const Paint &paint,
                                       std::optional<QSizeF> cameraSize);
// The keyframe matrix: translate by the key's x and y, then rotate by its
// rotation and scale by 100 / zoom about the canvas centre.
QTransform keyframeMatrix(const Keyframe &key, int width, int height);
// The key with x, y, zoom and rotation truncated toward zero.
Keyframe truncatedKeyframe(const Keyframe &key);

enum class KeyDrag { none, scaling, rotating, transform };

// A drag of the camera (tool 10) or an onion transform (11, 12) by its
// handles. The anchor is in view pixels for scaling and rotating, in canvas
// pixels for a move.
struct KeyframeDrag {
  KeyDrag mode = KeyDrag::none;
  Keyframe transformKeyframe;  // the key as the drag began
  double dragStartScale = 1, dragStartMeasure = 1, dragStartRotation = 1;
  double lastX = 0, lastY = 0;

  // The pointer-down: what the press grabbed (none when it missed).
  KeyDrag began(const Keyframe &key, const HandleLayout &layout, const QTransform &viewMatrix, int width,
                int height, QPointF viewPoint, QPointF canvasPoint);
  // A move: the keyframe changed by the drag, or nothing when the drag does
  // not run or the result would not be a finite, positive zoom.
  std::optional<Keyframe> moved(int tool, const Keyframe &key, QPointF viewPoint, QPointF canvasPoint);
};

}  // namespace zt
