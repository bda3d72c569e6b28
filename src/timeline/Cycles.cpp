#include "timeline/Cycles.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace zt {

namespace {

// Counts beyond this cannot name drawings of any real layer; they only have
// to stay clear of overflow when negated and added to an index.
constexpr qint64 largestCount = 1'000'000'000;

// Loops up to this many are multiplied out one by one; beyond it the closed
// form is used so that a damaged, enormously long cycle costs no more.
constexpr qint64 stepByStepLoops = 64;

}  // namespace

qint64 labelInteger(const QString &field) {
  qsizetype i = 0;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  if (i >= field.size()) return 0;
  qint64 v = 0;
  for (; i < field.size(); ++i) {
    const QChar c = field[i];
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c.unicode() - '0');
    if (v > largestCount) return 0;
  }
  return negative ? -v : v;
}

double labelDecimal(const QString &field) {
  if (field.isEmpty() || field.trimmed() != field) return 0;
  bool ok = false;
  const double v = field.toDouble(&ok);
  return ok && std::isfinite(v) ? v : 0;
}

std::optional<Cycle> parseCycleLabel(const QString &label) {
  // Most labels are no cycle: a layer's thousands are looked at on every
  // edit, so those cost no split.
  if (!label.startsWith(QLatin1String("CYCLE "))) return std::nullopt;
  const QStringList f = label.split(QLatin1Char(' '));
  if (f.size() < 2 || f[0] != QLatin1String("CYCLE")) return std::nullopt;
  Cycle c;
  c.count = int(-labelInteger(f[1]));
  if (f.size() >= 5) {
    c.dx = labelDecimal(f[2]);
    c.dy = labelDecimal(f[3]);
    c.scale = labelDecimal(f[4]) / 100;
  }
  if (f.size() >= 6 && f[5] == QLatin1String("PINGPONG")) {
    if (std::abs(qint64(c.count)) > 2) {
      c.pingpong = true;
    } else {
      c.dx = 0;
      c.dy = 0;
      c.scale = 1;
    }
  }
  return c;
}

bool sameCycle(const std::optional<Cycle> &a, const std::optional<Cycle> &b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->count == b->count && a->dx == b->dx && a->dy == b->dy && a->scale == b->scale &&
         a->pingpong == b->pingpong;
}

std::pair<qint64, qint64> getCycleRange(const std::vector<Drawing> &drawings, qint64 i) {
  if (i < 0 || i >= qint64(drawings.size())) return {i, i};
  const std::optional<Cycle> &c = drawings[size_t(i)].cycle;
  if (!c || c->count == 0) return {i, i};
  const qint64 n = c->count;
  if (n < 0) return {i + n, i - 1};
  return {i + 1, i + n};
}

bool isValidCycle(const std::vector<Drawing> &drawings, qint64 i) {
  if (i < 0 || i >= qint64(drawings.size()) || !drawings[size_t(i)].cycle) return false;
  const auto [first, last] = getCycleRange(drawings, i);
  if (first < 0) return false;
  if (last >= qint64(drawings.size())) return false;
  if (first <= i && i <= last) return false;
  for (qint64 j = first; j <= last; ++j)
    if (drawings[size_t(j)].cycle) return false;
  return true;
}

bool walksPingPong(const Cycle &c) {
  return c.pingpong && std::abs(qint64(c.count)) > 2;
}

// ---- the walk ----------------------------------------------------------------------------

CycleWalk::CycleWalk(const std::vector<Drawing> &drawings, qint64 cycleDrawing) : drawings_(drawings) {
  std::tie(first_, last_) = getCycleRange(drawings, cycleDrawing);
  pingpong_ = walksPingPong(*drawings[size_t(cycleDrawing)].cycle);
  // A ping-pong cycle follows drawings that have just shown `last`, so it
  // carries the motion on backwards.
  pos_ = pingpong_ ? last_ - 1 : first_;
  dir_ = pingpong_ ? -1 : 1;
  startPos_ = pos_;
  startDir_ = dir_;
  total_ = heldFrames(drawings_[size_t(pos_)]);
}

void CycleWalk::step() {
  if (!pingpong_) {
    if (pos_ == last_) {
      pos_ = first_;
      ++loop_;
    } else {
      ++pos_;
    }
  } else if (dir_ < 0) {
    // A turning drawing is held once: the walk goes on with its neighbour.
    if (pos_ == first_) {
      dir_ = 1;
      ++pos_;
    } else {
      --pos_;
    }
  } else {
    if (pos_ == last_) {
      dir_ = -1;
      --pos_;
    } else {
      ++pos_;
    }
  }
  total_ += heldFrames(drawings_[size_t(pos_)]);
  if (period_ == 0 && pos_ == startPos_ && dir_ == startDir_) {
    period_ = total_ - heldFrames(drawings_[size_t(pos_)]);
    loopsPerPeriod_ = loop_ - 1;
  }
}

std::pair<qint64, qint64> CycleWalk::shownAt(qint64 offset) {
  if (offset < 1) offset = 1;
  if (period_ > 0 && offset - total_ > period_) {
    // The walk repeats itself every period: skip whole rounds, keeping the
    // total below the offset.
    const qint64 rounds = (offset - total_ - 1) / period_;
    total_ += rounds * period_;
    loop_ += rounds * loopsPerPeriod_;
  }
  while (total_ < offset) step();
  return {pos_, loop_};
}

CycleTarget getCycleTarget(qint64 layer, const std::vector<Drawing> &drawings, qint64 i, qint64 offset) {
  if (!isValidCycle(drawings, i)) return {layer, i};
  CycleWalk walk(drawings, i);
  const auto [shown, loop] = walk.shownAt(offset);
  return {layer, shown, i, loop};
}

// ---- transforms --------------------------------------------------------------------------

LoopTransform transformForCycle(const LoopTransform &t, const std::vector<Drawing> &drawings, qint64 i,
                                qint64 loop) {
  if (!isValidCycle(drawings, i)) return t;
  const Cycle &c = *drawings[size_t(i)].cycle;
  if (walksPingPong(c) || c.pingpong) return t;
  const double s = c.scale;
  double factor = 1, sum = 0;  // s^k and 1 + s + ... + s^(k-1)
  if (loop <= stepByStepLoops) {
    for (qint64 k = 0; k < loop; ++k) {
      sum += factor;
      factor *= s;
    }
  } else {
    factor = std::pow(s, double(loop));
    sum = s == 1 ? double(loop) : (1 - factor) / (1 - s);
  }
  return {t.dx * factor + c.dx * sum, t.dy * factor + c.dy * sum, t.scale * factor};
}

LoopTransform transformDrawingsForCycle(const std::vector<Drawing> &drawings, const CycleTarget &target) {
  LoopTransform t;
  // Pairs of (cycle drawing, loop) follow the layer and the shown drawing,
  // the outermost cycle first; the innermost is applied first.
  for (qsizetype p = qsizetype(target.size()) - 2; p >= 2; p -= 2)
    t = transformForCycle(t, drawings, target[size_t(p)], target[size_t(p) + 1]);
  return t;
}

QRectF transformDrawingsForCycleAndResize(const LoopTransform &t, const QRectF &rect, double canvasWidth) {
  const double l = rect.left(), top = rect.top();
  const double w = rect.width(), h = rect.height();
  const double k = canvasWidth > 0 ? w / canvasWidth : 0;
  const double left = l + t.dx * k + w / 2 - t.scale * w / 2;
  // The vertical shift is scaled by the width ratio as well: the output keeps
  // the canvas's proportions.
  const double newTop = top + t.dy * k + h / 2 - t.scale * h / 2;
  return QRectF(left, newTop, t.scale * w, t.scale * h);
}

std::vector<std::pair<qint64, qint64>> getConsolidatedCycleTargets(const std::vector<Drawing> &drawings,
                                                                   qint64 i) {
  if (i < 0 || i >= qint64(drawings.size())) return {};
  return getConsolidatedCycleTargets(drawings, i, 0, heldFrames(drawings[size_t(i)]) - 1).runs;
}

TargetRuns getConsolidatedCycleTargets(const std::vector<Drawing> &drawings, qint64 i, qint64 from, qint64 to) {
  TargetRuns out;
  if (i < 0 || i >= qint64(drawings.size())) return out;
  const qint64 n = heldFrames(drawings[size_t(i)]);
  if (!isValidCycle(drawings, i)) {
    out.runs.emplace_back(i, n);
    return out;
  }
  from = std::clamp<qint64>(from, 0, n - 1);
  to = std::clamp<qint64>(to, from, n - 1);
  CycleWalk walk(drawings, i);
  // The walk skips whole rounds to the visit that holds `from`, which
  // begins right after the visit before it. Two visits in a row never show
  // the same target (each step changes the drawing or the loop), so no run
  // reaches back over that start.
  const std::pair<qint64, qint64> first = walk.shownAt(from + 1);
  qint64 a = std::max<qint64>(1, walk.visitEnd() - heldFrames(drawings[size_t(first.first)]) + 1);
  out.start = a - 1;
  std::pair<qint64, qint64> previous{-1, -1};
  // One visit at a time: every frame of a visit shows the same target.
  while (a <= to + 1) {
    const std::pair<qint64, qint64> shown = walk.shownAt(a);
    const qint64 frames = std::min(walk.visitEnd(), n) - a + 1;
    if (shown == previous)
      out.runs.back().second += frames;
    else
      out.runs.emplace_back(shown.first, frames);
    previous = shown;
    a += frames;
  }
  return out;
}

qint64 findPartofcycle(const std::vector<Drawing> &drawings, qint64 i) {
  for (qint64 c = 0; c < qint64(drawings.size()); ++c) {
    if (!drawings[size_t(c)].cycle || !isValidCycle(drawings, c)) continue;
    const auto [first, last] = getCycleRange(drawings, c);
    if (first <= i && i <= last) return c;
  }
  return -1;
}

}  // namespace zt
