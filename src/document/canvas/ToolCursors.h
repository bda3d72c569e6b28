#pragma once

#include <QCursor>
#include <QImage>
#include <QPainterPath>
#include <QPoint>
#include <QRectF>
#include <optional>
#include <vector>

#include "document/canvas/PointerInput.h"

namespace zt {

// A cursor over the canvas: the platform cursor and, for cursors the overlay
// draws, the image with its hot spot (none: the image centre).
struct CanvasCursor {
  QCursor cursor;
  QImage sourceImage;
  std::optional<QPoint> hotSpot;
  int id = 0;  // identity, for "did the cursor change"

  // A cursor from one of the drawn cursor images; the hot spot is in the
  // image's pixels.
  static CanvasCursor fromImage(const QImage &image, std::optional<QPoint> hotSpot, int id);
  static CanvasCursor system(Qt::CursorShape shape, int id);
};

// The tool cursors of a canvas view, in the order the canvas declares them,
// plus the application-wide ones.
struct ToolCursors {
  enum Id {
    Brush = 1,
    Eraser,
    Rotate,
    ZoomIn,
    ZoomOut,
    Lasso,
    LassoFill,
    Bucket,
    Eyedropper,
    Nesw,
    Senw,
    Basic,
    Click,
    LeftRight,
    UpDown
  };
  CanvasCursor brushCursor, eraserCursor, rotateCursor, zoomInCursor, zoomOutCursor, lassoCursor,
      lassoFillCursor, bucketCursor, eyedropperCursor, neswCursor, senwCursor;
  CanvasCursor basicCursor, clickCursor, leftRightCursor, upDownCursor;

  ToolCursors();
  const CanvasCursor &byId(int id) const;

  // The drawn cursor images (36 x 36 device pixels, for a ratio of 2), with
  // the hot spots the canvas expects.
  static QImage cursorImage(Id id);
};

// What the cursor choice depends on.
struct CursorChoiceInputs {
  int tool = 0;
  PointerMode mode = PointerMode::None;
  bool altHeld = false;
  bool lassoFill = false;
  bool lassoRunning = false;
  QPointF hover;  // canvas pixels
  int currentCursor = 0;
  // Handles of a selection or frame (empty when none is shown).
  std::vector<QRectF> cornerHandleRects, xHandleRects, yHandleRects, rotateHandleRects;
  QRectF pivotRect;
  QPainterPath selectionOutline;
  QPointF strokeCentre;  // centre of the selection's outline bounds, moved by its position
  double strokeRotation = 0;
};

// The cursor for the pointer: the first rule that matches wins. Handle drags
// keep the cursor they started with.
int chooseCursor(const CursorChoiceInputs &in);

}  // namespace zt
