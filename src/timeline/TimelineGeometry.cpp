/*
 * Converts between frames and pixels for the timeline: cell and thumbnail sizes, ruler marks,
 * scroll offsets, cycle blocks, and the frames or trims that a drag asks for. The functions keep
 * no state; the caller passes in the frame width, scroll offset and movie length and applies the
 * result. Where a function returns an optional, an empty one means there is no scroll to make, no
 * mark to draw or no zone hit.
 */
#include "timeline/TimelineGeometry.h"

#include <algorithm>
#include <cmath>

namespace zt::timeline {

CellGeometry cellGeometry(qint64 frames, double fw, qint64 drawingIndex, bool soundLayer) {
  CellGeometry g;
  const double w0 = double(frames) * fw;
  g.gapWidth = 2;
  // A cell under 2 pixels gets no gap, so subtracting the gap never makes the width negative.
  if (w0 < 2)
    g.gapWidth = 0;
  else if (fw < 5)
    g.gapWidth = 1;
  g.padLeft = drawingIndex == 0 ? g.gapWidth / 2 : 0;
  g.width = w0 - g.gapWidth;
  if (drawingIndex == 0) g.width = soundLayer ? std::max(g.width, 1.0) : std::max(g.width - 0.5, 0.0);
  g.height = cellHeight;
  return g;
}

double minFramewidth(double visibleWidth, qint64 movieLength) {
  return std::clamp((visibleWidth - 20) / double(std::max<qint64>(movieLength, 1)), 0.1, 5.0);
}

double zoomOffset(double a, double o, double n, double s, double visibleWidth, qint64 movieLength) {
  double offset = 0;
  // Keeps the content point a at the same place in the view. With a = 300, s = 100 and the frame
  // width going from 2 to 4, the point moves to 600 and stood 200 into the view, so the offset
  // becomes 400.
  if (visibleWidth < double(movieLength) * n) offset = a * n / o - (a - s);
  return std::max(offset, 0.0);
}

std::optional<double> scrollToCellJump(double L, double R, double s, double visibleWidth) {
  if (R < s + 10) return L;
  if (L > s + visibleWidth - 10) return R - visibleWidth;
  return std::nullopt;
}

std::optional<double> edgeScroll(double x, double o, double visibleWidth, double m,
                                 std::optional<double> maxOffset) {
  if (o >= x - m) return std::max(x - m, 0.0);
  if (o + visibleWidth <= x + m) {
    double to = x + m - visibleWidth;
    // The limit is applied before the floor of 0, so a negative limit still gives 0.
    if (maxOffset) to = std::min(to, *maxOffset);
    return std::max(to, 0.0);
  }
  return std::nullopt;
}

int rulerLabelStep(double fw) {
  if (fw >= 3) return 1;
  if (fw >= 2) return 2;
  if (fw >= 0.5) return 5;
  return 10;
}

std::optional<RulerMark> rulerMark(qint64 i, double fw, int fps) {
  fps = std::max(fps, 1);
  const int B = rulerLabelStep(fw);
  // The tests run from the strongest mark to the weakest, because a frame on a label step is also
  // on a second. The step counts seconds: at a width of 1 and 24 fps, labels fall every 120
  // frames.
  if (i % (qint64(B) * fps) == 0) return RulerMark{RulerMark::labelStep, i, 0xCC};
  if (i % fps == 0) return RulerMark{RulerMark::second, i, B > 4 ? 0x40 : 0xCC};
  // A rate divisible by 3 is at least 3 here, so fps / 3 is never 0.
  if (B <= 4 && fps % 3 == 0 && i % (fps / 3) == 0)
    return RulerMark{RulerMark::third, i, int(std::min(fw, 4.0) / 4 * 255 * 0.5)};
  if (B == 1) return RulerMark{RulerMark::frame, i, int(std::min(fw, 10.0) / 10 * 255 * 0.25)};
  return std::nullopt;
}

double rangeBracketArm(double v, double right, double fw) {
  return std::max(std::min(right - v, 5.0), fw / 2);
}

ThumbBox thumbBox(double fw) {
  const double a = fw >= 6 ? 2 : std::max(fw - 4, 0.0);
  // A width of 10 gives an inset of 2 and a box of 7; a width of 5 gives 1 and the minimum of 4.
  const double bw = std::max(fw - 4 + std::max(2 - a, 1.0), 4.0);
  return {a, bw};
}

qint64 rulerFrameAt(double localX, double fw, qint64 maximum) {
  const qint64 f = qint64(std::trunc((localX - 2) / fw));
  return std::clamp<qint64>(f, 0, std::max<qint64>(maximum, 0));
}

std::vector<CycleBlock> cycleBlocks(qint64 u, qint64 d, qint64 v, bool pingpong, double fw, double H,
                                    double left, double right) {
  std::vector<CycleBlock> out;
  if (u + d <= 0) return out;
  // Loop k takes the cell's pixels from k (u + d) fw to (k + 1) (u + d) fw.
  const double loops = double(v) / double(u + d);
  const double span = double(u + d) * fw;
  double from = 0, to = loops;
  // Finite bounds limit the loops to those near the given pixels, with one spare on each side, so
  // a long cycle does not build every block. With a span of 40, left 400 and right 600, k runs
  // from 9 to at most 16.
  if (span > 0 && std::isfinite(left) && left > 0) from = std::max(0.0, std::floor(left / span) - 1);
  if (span > 0 && std::isfinite(right)) to = std::min(loops, std::ceil(std::max(right, 0.0) / span) + 1);
  for (qint64 k = qint64(from); double(k) <= to; ++k) {
    if (pingpong) {
      const double L = double(k * (u + d)) * fw + 1;
      out.push_back({QRectF(QPointF(L, 1), QPointF(L + std::max(double(d) * fw - 3, 1.0), H - 2)), true});
    }
    const double L = double(k * u + (k + 1) * d) * fw + 1;
    const double w = std::max(double(u) * fw - (pingpong ? 3 : 4), 1.0);
    out.push_back({QRectF(QPointF(L, 1), QPointF(L + w, H - 2)), false});
  }
  return out;
}

int cycleOutlineAlpha(double fw) {
  return int(std::min(fw, 10.0) / 10 * 255);
}

qint64 flipValue(qint64 startValue, double d, int stepPixels) {
  // One step is taken off the distance first, so the value changes only after two full steps. With
  // steps of 10, dragging 15 changes nothing and dragging 25 lowers the value by 1.
  double dd = d;
  if (d > 0)
    dd = d - stepPixels;
  else if (d < 0)
    dd = d + stepPixels;
  return startValue - qint64(std::trunc(dd / stepPixels));
}

ClipTrim trimClip(DragType type, qint64 q, qint64 leadIn, qint64 clip, qint64 inPoint,
                  std::optional<double> soundFrames) {
  qint64 e = q;
  ClipTrim t{leadIn, clip, inPoint, 0};
  switch (type) {
    case DragType::inPoint:
      // The start cannot pass frame 0 or the sound's beginning, and at least one frame of the clip
      // stays. With leadIn 5, inPoint 3, clip 10 and q -8, e becomes -3, giving 2, 0 and 13; the
      // clip's end does not move.
      e = std::max({e, -leadIn, -inPoint});
      e = std::min(e, clip - 1);
      t.leadIn = leadIn + e;
      t.clip = clip - e;
      t.inPoint = inPoint + e;
      break;
    case DragType::outPoint:
      e = std::max(e, 1 - clip);
      // A sound whose length is not known yet cannot be opened past the clip.
      if (!soundFrames) {
        e = std::min<qint64>(e, 0);
      } else if (double(clip + e) > *soundFrames - double(inPoint)) {
        e = qint64(std::llround(*soundFrames)) - inPoint - clip;
      }
      t.clip = clip + e;
      break;
    case DragType::move:
      e = std::max(e, -leadIn);
      t.leadIn = leadIn + e;
      break;
  }
  // Reports the change after limiting, which may be smaller than the q asked for.
  t.change = e;
  return t;
}

std::optional<DragType> trimZone(double x, double L, double R, double g) {
  // Each handle takes at most a third of the clip, so a short one can still be moved: 12 pixels
  // wide, it has 4 for each zone.
  const double e = std::min((R - L) / 3, 10.0);
  if (L - g < x && x < L + e) return DragType::inPoint;
  if (R - e < x && x < R + g) return DragType::outPoint;
  if (L < x && x < R) return DragType::move;
  return std::nullopt;
}

qint64 dragWantedFrame(qint64 startFrame, double dx, double fw, qint64 movieLength) {
  return std::clamp<qint64>(startFrame + qint64(std::trunc(dx / fw)), 0,
                            std::max<qint64>(movieLength - 1, 0));
}

}  // namespace zt::timeline
