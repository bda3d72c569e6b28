#pragma once

// Cycles: a drawing whose label makes it repeat a run of its neighbours for
// its own length. Everything that shows a layer at a frame (the canvas, the
// timeline cells, playback, export) resolves cycles through the functions
// here, so that they always agree on what a frame shows.

#include <QRectF>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <utility>
#include <vector>

#include "model/Model.h"

namespace zt {

// What a layer shows at one frame: {layer, drawing} for a plain drawing (or a
// cycle that cannot be used), {layer, shown drawing, cycle drawing, loop}
// inside a usable cycle. Two frames show the same thing exactly when their
// targets are equal.
using CycleTarget = std::vector<qint64>;

// A loop transform: scale by `scale` about the canvas centre, then shift by
// (dx, dy) canvas pixels.
struct LoopTransform {
  double dx = 0;
  double dy = 0;
  double scale = 1;
  bool operator==(const LoopTransform &) const = default;
};

// A signed whole number: an optional sign and decimal digits, nothing else.
// Anything else (and a number too large to mean anything) counts as 0.
qint64 labelInteger(const QString &field);
// A finite decimal number ("12.5", "-3", "+7"); anything else counts as 0.
// Offsets and scales are read this way, so a scale of 12.5 % is 12.5 %.
double labelDecimal(const QString &field);

// The cycle a label describes, or none when the label is not a cycle label.
// Fields are separated by single spaces: "CYCLE", the number of drawings n,
// dx, dy, the scale in percent and "FORWARD" or "PINGPONG".
std::optional<Cycle> parseCycleLabel(const QString &label);
// Whether two parsed cycles differ in anything that changes what they show.
bool sameCycle(const std::optional<Cycle> &a, const std::optional<Cycle> &b);

// How many frames a drawing of a drawing layer holds. A damaged layer file
// can give a length below 1; it holds 1 frame, so that every walk over the
// drawings moves on and ends.
inline qint64 heldFrames(const Drawing &d) {
  return d.length < 1 ? 1 : d.length;
}

// The drawings a cycle drawing repeats, [first, last] inclusive; [i, i] for a
// drawing without a cycle or a count of 0.
std::pair<qint64, qint64> getCycleRange(const std::vector<Drawing> &drawings, qint64 i);
// A cycle that can be used: its range lies inside the layer, does not hold
// the cycle drawing itself and holds no other cycle drawing (valid or not).
bool isValidCycle(const std::vector<Drawing> &drawings, qint64 i);
// Whether a usable cycle walks back and forth (it needs at least 3 drawings).
bool walksPingPong(const Cycle &c);

// A walk through a usable cycle, frame by frame. Asking for offsets that never
// go down costs, in all, one step per drawing visited; whole rounds of the
// cycle are skipped, so even a very long cycle is answered quickly.
class CycleWalk {
 public:
  CycleWalk(const std::vector<Drawing> &drawings, qint64 cycleDrawing);
  // The drawing shown at a 1-based offset within the cycle drawing (0 counts
  // as 1) and its loop number. Offsets must not go down between calls.
  std::pair<qint64, qint64> shownAt(qint64 offset);
  // The last offset of the visit that the latest answer came from.
  qint64 visitEnd() const { return total_; }

 private:
  void step();
  const std::vector<Drawing> &drawings_;
  qint64 first_ = 0, last_ = 0;
  bool pingpong_ = false;
  qint64 pos_ = 0, dir_ = 1, loop_ = 1;
  qint64 total_ = 0;  // frames up to the end of the current visit
  qint64 startPos_ = 0, startDir_ = 1;
  qint64 period_ = 0, loopsPerPeriod_ = 0;  // once the walk came round
};

// The target of drawing i of layer `layer` at a 1-based offset (0 counts as 1).
CycleTarget getCycleTarget(qint64 layer, const std::vector<Drawing> &drawings, qint64 i, qint64 offset);

// The transform of loop `loop` of cycle drawing i applied after `t`. A cycle
// that cannot be used gives `t`; a ping-pong cycle never moves or scales.
LoopTransform transformForCycle(const LoopTransform &t, const std::vector<Drawing> &drawings, qint64 i,
                                qint64 loop);
// The transform of a whole target (its (cycle drawing, loop) pairs, the last
// pair applied first); the identity for a plain drawing.
LoopTransform transformDrawingsForCycle(const std::vector<Drawing> &drawings, const CycleTarget &target);
// The rectangle the shown drawing is drawn into when the frame goes into
// `rect` instead of a canvas-sized picture; canvasWidth sets the ratio.
QRectF transformDrawingsForCycleAndResize(const LoopTransform &t, const QRectF &rect, double canvasWidth);

// The runs of a drawing's frames that show the same target, in order:
// {shown drawing, frames}. Their frames add up to the drawing's length.
std::vector<std::pair<qint64, qint64>> getConsolidatedCycleTargets(const std::vector<Drawing> &drawings,
                                                                   qint64 i);
// The same runs for the frames from..to (0-based within the drawing) only:
// from the run that holds `from` to the one that holds `to`, `start` being
// the first frame of the first. Its cost follows the frames asked for, not
// the drawing's length, so a view of a cycle held a million frames is quick.
struct TargetRuns {
  qint64 start = 0;
  std::vector<std::pair<qint64, qint64>> runs;
};
TargetRuns getConsolidatedCycleTargets(const std::vector<Drawing> &drawings, qint64 i, qint64 from, qint64 to);

// The first usable cycle of the layer whose range holds drawing i, or -1.
qint64 findPartofcycle(const std::vector<Drawing> &drawings, qint64 i);

// The loop transform as the compositor takes it.
inline Cycle asCycle(const LoopTransform &t) {
  Cycle c;
  c.dx = t.dx;
  c.dy = t.dy;
  c.scale = t.scale;
  return c;
}

}  // namespace zt
