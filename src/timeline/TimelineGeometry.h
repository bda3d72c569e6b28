#pragma once

// The timeline's horizontal scale and the numbers its view paints and its
// gestures move by: pure functions, so that each rule can be checked by
// table without a window.

#include <QRectF>
#include <QtGlobal>
#include <limits>
#include <optional>
#include <vector>

#include "model/Action.h"

namespace zt::timeline {

constexpr double rowHeight = 32;  // one layer row: a 30 px cell with 1 px above and below
constexpr double cellHeight = 30;
constexpr double rulerHeight = 30;
constexpr double maxFrameWidth = 50;
constexpr double rowsEndMargin = 17;  // the rows' content runs this far past the movie's end

// A cell's geometry from its length in frames (see DrawingButton::setLength).
struct CellGeometry {
  double gapWidth = 2;
  double padLeft = 0;  // half the gap on a layer's first drawing
  double width = 1;    // the painted area, without the gap
  double height = cellHeight;
  double boxWidth() const { return padLeft + width + gapWidth; }
};
CellGeometry cellGeometry(qint64 frames, double frameWidth, qint64 drawingIndex, bool soundLayer);

// The smallest zoom: the whole movie with a 20 px margin, within [0.1, 5].
double minFramewidth(double visibleWidth, qint64 movieLength);
// The rows' scroll offset after a zoom from o to n px per frame about the
// content point a (at the old zoom), the old offset being s.
double zoomOffset(double a, double o, double n, double s, double visibleWidth, qint64 movieLength);
// Where scrollToDrawing jumps for a cell from L to R at offset s; none: stay.
std::optional<double> scrollToCellJump(double L, double R, double s, double visibleWidth);
// The auto-scroll of a drag near the view's edges: the new offset for a
// pointer at content x with margin m, or none when it stays.
// maxOffset: the largest offset allowed (none: unbounded above).
std::optional<double> edgeScroll(double x, double offset, double visibleWidth, double margin,
                                 std::optional<double> maxOffset);

// ---- ruler ----------------------------------------------------------------------------

// Seconds between labels for a zoom.
int rulerLabelStep(double frameWidth);
// One painted mark of the ruler at frame boundary i.
struct RulerMark {
  enum Kind { labelStep, second, third, frame } kind;
  qint64 boundary;
  int alpha;  // of the cream colour
};
// The mark drawn at boundary i, or none.
std::optional<RulerMark> rulerMark(qint64 i, double frameWidth, int fps);
// The arm length of the playback range's brackets.
double rangeBracketArm(double rangeLeft, double rangeRight, double frameWidth);
// The playhead thumb's (and a key diamond's box) left inset and width.
struct ThumbBox {
  double inset;
  double width;
};
ThumbBox thumbBox(double frameWidth);
// The frame a press at the ruler's local x scrubs to.
qint64 rulerFrameAt(double localX, double frameWidth, qint64 maximum);

// ---- cycles -----------------------------------------------------------------------------

// The loop blocks a valid cycle paints: forward blocks and, for ping-pong,
// the back walks before each, in cell pixels, for loop length u, back walk d,
// cycle length v frames. Only the blocks that reach into [left, right] (cell
// pixels) are given, with a block on either side: a cell of a drawing held a
// million frames is far wider than any view of it.
struct CycleBlock {
  QRectF rect;
  bool back;
};
std::vector<CycleBlock> cycleBlocks(qint64 u, qint64 d, qint64 v, bool pingpong, double frameWidth, double H,
                                    double left = -std::numeric_limits<double>::infinity(),
                                    double right = std::numeric_limits<double>::infinity());
// The alpha of loop outlines and run separators.
int cycleOutlineAlpha(double frameWidth);

// ---- flips and trims -------------------------------------------------------------------

// The value a flip press shows after a vertical travel d (down positive).
qint64 flipValue(qint64 startValue, double d, int stepPixels);

using zt::DragType;
struct ClipTrim {
  qint64 leadIn, clip, inPoint, change;
};
// A sound clip trimmed by q frames from its state at the press. soundFrames:
// the sound's full length in frames (seconds x fps), none while unknown.
ClipTrim trimClip(DragType type, qint64 q, qint64 leadIn, qint64 clip, qint64 inPoint,
                  std::optional<double> soundFrames);
// Which trim a press at row x starts on a clip box from L to R with gap g.
std::optional<DragType> trimZone(double x, double L, double R, double g);

// The move mode of a drawing drag: the wanted first frame.
qint64 dragWantedFrame(qint64 startFrame, double dx, double frameWidth, qint64 movieLength);

}  // namespace zt::timeline
