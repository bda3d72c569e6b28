// The timeline's numbers: cell widths and gaps, zoom limits and offsets,
// scroll jumps, ruler marks, brackets, the thumb, cycle blocks, flips and
// sound clip trims.

#include <gtest/gtest.h>

#include <algorithm>

#include "timeline/TimelineGeometry.h"

namespace timeline_geometry_test {

using namespace zt;
using namespace zt::timeline;

TEST(TimelineGeometry, CellWidthsGapsAndFirstCell) {
  struct Case {
    qint64 frames;
    double fw;
    qint64 index;
    bool sound;
    double gap, padLeft, width;
  } cases[] = {
      {1, 10, 1, false, 2, 0, 8},     // a normal cell
      {1, 10, 0, false, 2, 1, 7.5},   // the first cell: half a gap in, 0.5 px narrower
      {3, 4, 1, false, 1, 0, 11},     // below 5 px per frame the gap is 1 px
      {1, 1.5, 1, false, 0, 0, 1.5},  // narrower than 2 px: no gap
      {1, 0.3, 0, false, 0, 0, 0},    // never below 0 on a drawing layer
      {1, 0.3, 0, true, 0, 0, 1},     // a sound lead-in keeps 1 px
      {0, 10, 0, true, 0, 0, 1},      // an empty lead-in too
      {2, 5, 0, false, 2, 1, 7.5},    // exactly 5 px per frame keeps 2 px
  };
  for (const Case &c : cases) {
    const auto g = cellGeometry(c.frames, c.fw, c.index, c.sound);
    EXPECT_DOUBLE_EQ(g.gapWidth, c.gap) << c.frames << " x " << c.fw;
    EXPECT_DOUBLE_EQ(g.padLeft, c.padLeft) << c.frames << " x " << c.fw;
    EXPECT_DOUBLE_EQ(g.width, c.width) << c.frames << " x " << c.fw;
    EXPECT_DOUBLE_EQ(g.height, 30);
  }
}

TEST(TimelineGeometry, MinimumZoomAndZoomOffset) {
  EXPECT_DOUBLE_EQ(minFramewidth(1020, 100), 5);      // 10, clamped
  EXPECT_DOUBLE_EQ(minFramewidth(1020, 10020), 0.1);  // 0.0998, clamped
  EXPECT_DOUBLE_EQ(minFramewidth(1020, 500), 2);
  // Offset 100, anchor 300, 10 -> 20 px per frame, movie wider than the view.
  EXPECT_DOUBLE_EQ(zoomOffset(300, 10, 20, 100, 800, 1000), 400);
  // The whole movie fits: offset 0.
  EXPECT_DOUBLE_EQ(zoomOffset(300, 10, 20, 100, 800, 30), 0);
  // A negative offset becomes 0.
  EXPECT_DOUBLE_EQ(zoomOffset(300, 20, 10, 0, 800, 1000), 0);
}

TEST(TimelineGeometry, ScrollToCellAndEdgeScroll) {
  // Left of the view, or less than 10 px of it shown: the cell's left edge.
  EXPECT_EQ(scrollToCellJump(50, 105, 100, 500), std::optional<double>(50));
  // Right of the view: its right edge at the view's right edge.
  EXPECT_EQ(scrollToCellJump(595, 640, 100, 500), std::optional<double>(140));
  // At least 10 px inside: no jump.
  EXPECT_EQ(scrollToCellJump(110, 150, 100, 500), std::nullopt);
  EXPECT_EQ(scrollToCellJump(580, 620, 100, 500), std::nullopt);
  // Drags creep at the edges, never below 0, never past the end.
  EXPECT_EQ(edgeScroll(120, 100, 500, 50, 1000.0), std::optional<double>(70));
  EXPECT_EQ(edgeScroll(20, 0, 500, 50, 1000.0), std::optional<double>(0));
  EXPECT_EQ(edgeScroll(580, 100, 500, 50, 1000.0), std::optional<double>(130));
  EXPECT_EQ(edgeScroll(580, 100, 500, 50, 110.0), std::optional<double>(110));
  EXPECT_EQ(edgeScroll(300, 100, 500, 50, 1000.0), std::nullopt);
  // The movie fits: the auto-scroll keeps the offset at 0.
  EXPECT_EQ(edgeScroll(480, 0, 500, 50, -100.0), std::optional<double>(0));
}

TEST(TimelineGeometry, RulerMarksByZoom) {
  EXPECT_EQ(rulerLabelStep(3), 1);
  EXPECT_EQ(rulerLabelStep(2), 2);
  EXPECT_EQ(rulerLabelStep(1), 5);
  EXPECT_EQ(rulerLabelStep(0.4), 10);
  // fw 3, 24 fps: labels at every second, thirds every 8th frame at 95, frames at 19.
  EXPECT_EQ(rulerMark(24, 3, 24)->kind, RulerMark::labelStep);
  EXPECT_EQ(rulerMark(48, 3, 24)->kind, RulerMark::labelStep);
  EXPECT_EQ(rulerMark(8, 3, 24)->kind, RulerMark::third);
  EXPECT_EQ(rulerMark(8, 3, 24)->alpha, 95);
  EXPECT_EQ(rulerMark(5, 3, 24)->kind, RulerMark::frame);
  EXPECT_EQ(rulerMark(5, 3, 24)->alpha, 19);
  // fw 1: label steps every 5 s; other seconds dim; no thirds, no frames.
  EXPECT_EQ(rulerMark(120, 1, 24)->kind, RulerMark::labelStep);
  EXPECT_EQ(rulerMark(48, 1, 24)->kind, RulerMark::second);
  EXPECT_EQ(rulerMark(48, 1, 24)->alpha, 0x40);
  EXPECT_FALSE(rulerMark(8, 1, 24));
  EXPECT_FALSE(rulerMark(5, 1, 24));
  // 25 fps has no thirds: frame 8 is a plain frame tick.
  EXPECT_EQ(rulerMark(8, 3, 25)->kind, RulerMark::frame);
  EXPECT_EQ(rulerMark(25, 3, 25)->kind, RulerMark::labelStep);
}

TEST(TimelineGeometry, RangeBracketsThumbAndScrubFrame) {
  // A range of one frame: brackets fw - 1 apart; arms 3 px at fw 4, 10 px at fw 20.
  EXPECT_DOUBLE_EQ(rangeBracketArm(1, 4, 4), 3);
  EXPECT_DOUBLE_EQ(rangeBracketArm(1, 20, 20), 10);
  EXPECT_DOUBLE_EQ(rangeBracketArm(1, 400, 20), 10);
  EXPECT_DOUBLE_EQ(rangeBracketArm(1, 400, 4), 5);
  EXPECT_DOUBLE_EQ(thumbBox(10).inset, 2);
  EXPECT_DOUBLE_EQ(thumbBox(10).width, 7);
  EXPECT_DOUBLE_EQ(thumbBox(5).inset, 1);
  EXPECT_DOUBLE_EQ(thumbBox(5).width, 4);
  EXPECT_DOUBLE_EQ(thumbBox(2).inset, 0);
  EXPECT_DOUBLE_EQ(thumbBox(2).width, 4);
  EXPECT_EQ(rulerFrameAt(1, 10, 99), 0);
  EXPECT_EQ(rulerFrameAt(35, 10, 99), 3);
  EXPECT_EQ(rulerFrameAt(1e6, 10, 99), 99);
}

TEST(TimelineGeometry, CycleBlocks) {
  // A forward cycle of 10 frames over a 4-frame range: blocks at frames 0, 4 and 8.
  const auto fwd = cycleBlocks(4, 0, 10, false, 10, 31);
  ASSERT_EQ(fwd.size(), 3u);
  EXPECT_DOUBLE_EQ(fwd[0].rect.left(), 1);
  EXPECT_DOUBLE_EQ(fwd[1].rect.left(), 41);
  EXPECT_DOUBLE_EQ(fwd[2].rect.left(), 81);
  EXPECT_DOUBLE_EQ(fwd[0].rect.width(), 36);
  EXPECT_DOUBLE_EQ(fwd[0].rect.top(), 1);
  EXPECT_DOUBLE_EQ(fwd[0].rect.bottom(), 29);
  // Ping-pong over 2, 1, 1, 2: u = 6, d = 2; a 2-frame back block then a 6-frame block.
  const auto pp = cycleBlocks(6, 2, 16, true, 10, 31);
  ASSERT_EQ(pp.size(), 6u);
  EXPECT_TRUE(pp[0].back);
  EXPECT_DOUBLE_EQ(pp[0].rect.left(), 1);
  EXPECT_DOUBLE_EQ(pp[0].rect.width(), 17);
  EXPECT_FALSE(pp[1].back);
  EXPECT_DOUBLE_EQ(pp[1].rect.left(), 21);
  EXPECT_DOUBLE_EQ(pp[1].rect.width(), 57);
  EXPECT_DOUBLE_EQ(pp[2].rect.left(), 81);
  EXPECT_DOUBLE_EQ(pp[3].rect.left(), 101);
  // Only the blocks that reach the pixels asked for, with one on each side:
  // a cycle of a million one-frame loops seen through 100 px.
  const auto window = cycleBlocks(4, 0, 40, false, 10, 31, 125, 205);
  ASSERT_EQ(window.size(), 6u);
  EXPECT_DOUBLE_EQ(window.front().rect.left(), 81);
  EXPECT_DOUBLE_EQ(window.back().rect.left(), 281);
  const auto all = cycleBlocks(4, 0, 40, false, 10, 31);
  EXPECT_EQ(all.size(), 11u);
  for (const auto &b : window) {
    const auto same = std::find_if(all.begin(), all.end(), [&](const auto &a) { return a.rect == b.rect; });
    EXPECT_NE(same, all.end());
  }
  for (const auto &a : all) {
    if (a.rect.right() >= 125 && a.rect.left() <= 205) {
      EXPECT_TRUE(std::any_of(window.begin(), window.end(), [&](const auto &b) { return a.rect == b.rect; }));
    }
  }
  const auto million = cycleBlocks(1, 0, 1'000'000, false, 10, 31, 5'000'000, 5'001'000);
  EXPECT_LE(million.size(), 104u);
  EXPECT_GE(million.size(), 100u);
  const auto ppWindow = cycleBlocks(6, 2, 160, true, 10, 31, 400, 500);
  for (const auto &a : cycleBlocks(6, 2, 160, true, 10, 31)) {
    if (a.rect.right() >= 400 && a.rect.left() <= 500) {
      EXPECT_TRUE(std::any_of(ppWindow.begin(), ppWindow.end(),
                              [&](const auto &b) { return a.rect == b.rect && a.back == b.back; }));
    }
  }
  // Outlines: opaque from 10 px per frame, half at 5.
  EXPECT_EQ(cycleOutlineAlpha(10), 255);
  EXPECT_EQ(cycleOutlineAlpha(20), 255);
  EXPECT_EQ(cycleOutlineAlpha(5), 127);
}

TEST(TimelineGeometry, FlipSteps) {
  struct Case {
    double d;
    int step;
    qint64 value;
  } cases[] = {
      {-30, 15, 11}, {-31, 15, 11}, {-45, 15, 12}, {-60, 15, 13}, {31, 15, 9},
      {-14, 15, 10}, {-40, 20, 11}, {-60, 20, 12}, {-39, 20, 10}, {0, 15, 10},
  };
  for (const Case &c : cases) EXPECT_EQ(flipValue(10, c.d, c.step), c.value) << c.d;
}

TEST(TimelineGeometry, ClipTrimsStopAtTheirLimits) {
  struct Case {
    DragType type;
    qint64 q;
    qint64 lead, clip, in;
    std::optional<double> soundFrames;
    ClipTrim want;
  } cases[] = {
      // In-point left stops when the lead-in or the in-point reaches 0.
      {DragType::inPoint, -10, 4, 20, 2, 100.0, {2, 22, 0, -2}},
      {DragType::inPoint, -10, 1, 20, 6, 100.0, {0, 21, 5, -1}},
      // Right: stops at a 1-frame clip; the end stays.
      {DragType::inPoint, 50, 4, 20, 2, 100.0, {23, 1, 21, 19}},
      // Out-point right stops at the sound's end: round(frames) - in-point.
      {DragType::outPoint, 500, 4, 20, 2, 100.4, {4, 98, 2, 78}},
      // Left: a 1-frame clip.
      {DragType::outPoint, -50, 4, 20, 2, 100.0, {4, 1, 2, -19}},
      // An unknown sound length cannot be opened past the clip.
      {DragType::outPoint, 5, 4, 20, 2, std::nullopt, {4, 20, 2, 0}},
      {DragType::outPoint, -5, 4, 20, 2, std::nullopt, {4, 15, 2, -5}},
      // A move never pushes the clip before frame 0.
      {DragType::move, -10, 4, 20, 2, 100.0, {0, 20, 2, -4}},
      {DragType::move, 7, 4, 20, 2, 100.0, {11, 20, 2, 7}},
  };
  for (const Case &c : cases) {
    const ClipTrim t = trimClip(c.type, c.q, c.lead, c.clip, c.in, c.soundFrames);
    EXPECT_EQ(t.leadIn, c.want.leadIn) << int(c.type) << " " << c.q;
    EXPECT_EQ(t.clip, c.want.clip) << int(c.type) << " " << c.q;
    EXPECT_EQ(t.inPoint, c.want.inPoint) << int(c.type) << " " << c.q;
    EXPECT_EQ(t.change, c.want.change) << int(c.type) << " " << c.q;
  }
  // Zones: 10 px edges on a wide clip, a third on a narrow one.
  EXPECT_EQ(trimZone(105, 100, 300, 2), DragType::inPoint);
  EXPECT_EQ(trimZone(295, 100, 300, 2), DragType::outPoint);
  EXPECT_EQ(trimZone(200, 100, 300, 2), DragType::move);
  EXPECT_EQ(trimZone(99, 100, 300, 2), DragType::inPoint);
  EXPECT_EQ(trimZone(97, 100, 300, 2), std::nullopt);
  EXPECT_EQ(trimZone(115, 100, 130, 2), DragType::move);
}

TEST(TimelineGeometry, MoveDragWantedFrame) {
  EXPECT_EQ(dragWantedFrame(4, 19, 10, 20), 5);
  EXPECT_EQ(dragWantedFrame(4, -19, 10, 20), 3);  // toward zero
  EXPECT_EQ(dragWantedFrame(4, -100, 10, 20), 0);
  EXPECT_EQ(dragWantedFrame(4, 1000, 10, 20), 19);
}

}  // namespace timeline_geometry_test
