#include <gtest/gtest.h>

#include <QLineF>
#include <QRandomGenerator>
#include <cmath>

#include "PaintTestSupport.h"
#include "paint/Lasso.h"
#include "paint/Selection.h"

namespace selection_test {

using namespace zt;

namespace {

QPainterPath rectPath(double l, double t, double r, double b) {
  QPainterPath p;
  p.moveTo(l, t);
  p.lineTo(r, t);
  p.lineTo(r, b);
  p.lineTo(l, b);
  p.closeSubpath();
  return p;
}

std::unique_ptr<Stroke> selection(const QPainterPath &path) {
  auto s = std::make_unique<Stroke>(std::vector<StrokePoint>{}, Paint{}, 30, 255, 128, 3, false, 0, 0, 0, 0);
  s->isTransform = true;
  s->lassoPath = path;
  return s;
}

// Distinct opaque pixels, so every moved pixel can be traced.
QImage patterned(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgba((x * 7) & 255, (y * 11) & 255, (x * y) & 255, 255));
  return img;
}

// The selection matrix with the real (untruncated) translation: where the
// selection "is" before the whole-pixel rounding.
QTransform realMatrix(const Stroke &s) {
  QTransform m = selectionMatrix(s);
  return m * QTransform::fromTranslate(s.x - std::trunc(s.x), s.y - std::trunc(s.y));
}

void expectFinite(const Stroke &s) {
  EXPECT_TRUE(hasFiniteTransform(s)) << s.x << " " << s.y << " " << s.rotation << " " << s.scale << " "
                                     << s.scaleX << " " << s.scaleY << " " << s.pivotX << " " << s.pivotY;
}

void expectFinite(const HandleLayout &L) {
  for (const QPointF &p : L.handlePoints) EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
  for (const QPointF &p : L.outerHandlePoints) EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
  for (const QPointF &p : L.rotatePoints) EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
}

}  // namespace

TEST(SelectionMatrix, ComposesMoveFlipRotateAndScaleAboutThePivot) {
  auto s = selection(rectPath(10, 20, 30, 60));  // centre (20, 40)
  EXPECT_TRUE(selectionMatrix(*s).isIdentity());
  EXPECT_TRUE(hasIdentityTransform(*s));

  // scale 200 with scaleX 50: horizontal factor 1, vertical 2.
  s->scale = 200;
  s->scaleX = 50;
  QTransform m = selectionMatrix(*s);
  EXPECT_DOUBLE_EQ(m.m11(), 1.0);
  EXPECT_DOUBLE_EQ(m.m22(), 2.0);
  EXPECT_EQ(m.map(QPointF(20, 40)), QPointF(20, 40));  // the centre stays put
  EXPECT_EQ(m.map(QPointF(20, 50)), QPointF(20, 60));

  // x = 10.7 draws 10 whole pixels right; the pivot uses 10.7.
  auto t = selection(rectPath(10, 20, 30, 60));
  t->x = 10.7;
  t->y = -3.9;
  EXPECT_EQ(selectionMatrix(*t).map(QPointF(10, 20)), QPointF(20, 17));
  EXPECT_EQ(pivotPoint(*t), QPointF(30.7, 40 - 3.9));

  // One flip reverses the turn; flipping twice restores everything exactly.
  auto f = selection(rectPath(10, 20, 30, 60));
  f->rotation = 30;
  const QTransform before = selectionMatrix(*f);
  flipHorizontal(*f);
  EXPECT_TRUE(f->flipX);
  EXPECT_EQ(f->rotation, -30);
  // Mirrored: a point right of the centre goes left of it.
  const QPointF mirrored = selectionMatrix(*f).map(QPointF(25, 40));
  EXPECT_LT(mirrored.x(), 20);
  // The mirror image of the unflipped result about the vertical through c.
  const QPointF direct = before.map(QPointF(25, 40));
  EXPECT_NEAR(mirrored.x(), 40 - direct.x(), 1e-9);
  EXPECT_NEAR(mirrored.y(), direct.y(), 1e-9);
  flipHorizontal(*f);
  EXPECT_FALSE(f->flipX);
  EXPECT_EQ(f->rotation, 30);
  EXPECT_EQ(selectionMatrix(*f), before);
  flipVertical(*f);
  flipVertical(*f);
  EXPECT_EQ(selectionMatrix(*f), before);
}

// Lift a square out of a patterned drawing, transform it, drop it back and
// look at the pixels.
TEST(SelectionPixels, LiftMoveScaleRotateFlipAndDrop) {
  const int W = 96, H = 96;
  const QImage original = patterned(W, H);
  const QRect region(20, 30, 16, 12);  // pixels 20..35 x 30..41
  auto lifted = [&] {
    auto s = selection(rectPath(20, 30, 36, 42));
    QImage kept = cutoutlasso(original, *s, false);
    return std::pair{std::move(s), kept};
  };
  auto inRegion = [&](int x, int y) { return region.contains(x, y); };

  {  // identity: every pixel back exactly
    auto [s, kept] = lifted();
    EXPECT_EQ(kept.pixel(25, 35), 0u);
    EXPECT_TRUE(isUntransformedSelection(*s));
    drawSelection(kept, *s, true);
    EXPECT_EQ(kept, original);
  }
  {  // move by whole pixels (fractions are dropped), smoothing on: still exact
    auto [s, kept] = lifted();
    s->x = 30.6;
    s->y = -10.2;
    drawSelection(kept, *s, true);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool dest = inRegion(x - 30, y + 10);
        const QRgb want = dest ? original.pixel(x - 30, y + 10) : inRegion(x, y) ? 0u : original.pixel(x, y);
        ASSERT_EQ(kept.pixel(x, y), want) << x << "," << y;
      }
  }
  {  // flips and quarter turns map pixels onto pixels: exact values
    struct Case {
      const char *name;
      bool flipX, flipY;
      double rotation;
      std::function<QPoint(QPoint)> source;  // destination pixel -> source pixel
    };
    // Centre (28, 36): mirror x -> 55 - x, y -> 71 - y; a quarter turn
    // clockwise sends (x, y) to (28 - (y - 36) - 1, 36 + (x - 28)) for pixels.
    const Case cases[] = {
        {"flipX", true, false, 0, [](QPoint d) { return QPoint(55 - d.x(), d.y()); }},
        {"flipY", false, true, 0, [](QPoint d) { return QPoint(d.x(), 71 - d.y()); }},
        {"flipXY", true, true, 0, [](QPoint d) { return QPoint(55 - d.x(), 71 - d.y()); }},
        {"rotate90", false, false, 90,
         [](QPoint d) { return QPoint(28 + (d.y() - 36), 36 - (d.x() - 28) - 1); }},
        {"rotate180", false, false, 180, [](QPoint d) { return QPoint(55 - d.x(), 71 - d.y()); }},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      auto [s, kept] = lifted();
      s->flipX = c.flipX;
      s->flipY = c.flipY;
      s->rotation = c.rotation;
      QImage dropped = kept;
      drawSelection(dropped, *s, true);
      int traced = 0;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const QPoint src = c.source(QPoint(x, y));
          if (!inRegion(src.x(), src.y())) continue;
          ++traced;
          ASSERT_EQ(dropped.pixel(x, y), original.pixel(src)) << x << "," << y;
        }
      EXPECT_EQ(traced, region.width() * region.height());
    }
  }
  {  // scale 200 about the centre: a solid selection covers twice the size
    QImage solid = test::transparentImage(W, H);
    solid.fill(qRgba(10, 200, 30, 255));
    auto s = selection(rectPath(20, 30, 36, 42));
    QImage kept = cutoutlasso(solid, *s, false);
    s->scale = 200;
    drawSelection(kept, *s, true);
    // Scaled about (28, 36): 12..44 x 24..48. Interior pixels are solid,
    // pixels beyond the scaled frame were not touched (the hole stays).
    EXPECT_EQ(kept.pixel(14, 26), qRgba(10, 200, 30, 255));
    EXPECT_EQ(kept.pixel(42, 46), qRgba(10, 200, 30, 255));
    EXPECT_EQ(kept.pixel(28, 36), qRgba(10, 200, 30, 255));
    EXPECT_EQ(kept.pixel(60, 60), qRgba(10, 200, 30, 255));  // never lifted
    QImage holeOnly = test::transparentImage(W, H);
    auto t = selection(rectPath(20, 30, 36, 42));
    cutoutlasso(solid, *t, false);
    t->scale = 50;  // shrinks to 24..32 x 33..39: the rest of the hole shows
    drawSelection(holeOnly, *t, false);
    EXPECT_EQ(holeOnly.pixel(28, 36), qRgba(10, 200, 30, 255));
    EXPECT_EQ(holeOnly.pixel(21, 31), 0u);
    EXPECT_EQ(holeOnly.pixel(34, 40), 0u);
  }
  {  // dropped after Delete: nothing comes back
    auto [s, kept] = lifted();
    const QImage hole = kept;
    s->deleted = true;
    drawSelection(kept, *s, true);
    EXPECT_EQ(kept, hole);
  }
}

TEST(SelectionHandles, SizesFollowTheZoomAndTheScale) {
  auto s = selection(rectPath(100, 100, 200, 150));
  s->scale = 200;
  s->scaleX = 50;  // horizontal factor 1, vertical 2
  for (double zoom : {0.5, 1.0, 4.0}) {
    SCOPED_TRACE(zoom);
    const HandleLayout L = layoutHandles(*s, zoom, false);
    ASSERT_TRUE(L.valid);
    EXPECT_EQ(L.cornerHandleRects.size(), 4u);
    EXPECT_EQ(L.xHandleRects.size(), 2u);
    EXPECT_EQ(L.yHandleRects.size(), 2u);
    EXPECT_EQ(L.rotateHandleRects.size(), 4u);
    // Hit squares are 30 screen pixels, the pivot's 10.
    EXPECT_DOUBLE_EQ(L.cornerHandleRects[0].width() * zoom, 30);
    EXPECT_DOUBLE_EQ(L.pivotRect.width() * zoom, 10);
    // The outer frame is one screen pixel outside the inner one on every side.
    for (int i = 0; i < 8; ++i) {
      const QPointF d = L.outerHandlePoints[size_t(i)] - L.handlePoints[size_t(i)];
      const double dx = std::abs(d.x()) * zoom, dy = std::abs(d.y()) * zoom;
      EXPECT_NEAR(dx, (i == 1 || i == 5) ? 0 : 1, 1e-9) << i;
      EXPECT_NEAR(dy, (i == 3 || i == 7) ? 0 : 1, 1e-9) << i;
    }
    // Rotate corners 25 screen pixels outside the corners.
    const QPointF c = L.rotatePoints[0] - L.handlePoints[0];
    EXPECT_NEAR(c.x() * zoom, -25, 1e-9);
    EXPECT_NEAR(c.y() * zoom, -25, 1e-9);
  }
  // Keyframe rectangles have corners and rotate corners only.
  const HandleLayout K = layoutHandles(*s, 1, true);
  EXPECT_EQ(K.cornerHandleRects.size(), 4u);
  EXPECT_TRUE(K.xHandleRects.empty());
  EXPECT_TRUE(K.yHandleRects.empty());
  // No outline, or bounds all zero: nothing is laid out.
  auto none = selection(QPainterPath());
  none->lassoPath.reset();
  EXPECT_FALSE(layoutHandles(*none, 1, false).valid);
  EXPECT_FALSE(layoutHandles(*selection(rectPath(0, 0, 0, 0)), 1, false).valid);
}

TEST(SelectionHandles, HitTestOrder) {
  auto s = selection(rectPath(100, 100, 200, 160));
  const HandleLayout L = layoutHandles(*s, 1, false);
  struct Case {
    QPointF p;
    HandleHit kind;
    ScaleMode mode;
  };
  const Case cases[] = {
      {{99, 99}, HandleHit::scale, ScaleMode::both},   // corner
      {{201, 130}, HandleHit::scale, ScaleMode::x},    // right side
      {{150, 161}, HandleHit::scale, ScaleMode::y},    // bottom side
      {{72, 72}, HandleHit::rotate, ScaleMode::both},  // beyond the top-left corner
      {{150, 130}, HandleHit::pivot, ScaleMode::both},   {{120, 140}, HandleHit::inside, ScaleMode::both},
      {{300, 300}, HandleHit::outside, ScaleMode::both},
  };
  for (const Case &c : cases) {
    const HitResult h = hitTestSelection(L, c.p);
    EXPECT_EQ(h.kind, c.kind) << c.p.x() << "," << c.p.y();
    if (c.kind == HandleHit::scale) {
      EXPECT_EQ(h.scaleMode, c.mode) << c.p.x() << "," << c.p.y();
    }
  }
  // Squares hold their left and top edges, not their right and bottom ones.
  const QRectF corner = L.cornerHandleRects[0];
  EXPECT_TRUE(hitRect(corner, corner.topLeft()));
  EXPECT_FALSE(hitRect(corner, QPointF(corner.right(), corner.center().y())));
  EXPECT_FALSE(hitRect(corner, QPointF(corner.center().x(), corner.bottom())));

  // On a tiny selection a corner's square overlaps a side's: the side wins.
  auto tiny = selection(rectPath(100, 100, 110, 108));
  const HandleLayout T = layoutHandles(*tiny, 1, false);
  const HitResult h = hitTestSelection(T, QPointF(111, 100));  // in corner 2 and the right side
  EXPECT_EQ(h.kind, HandleHit::scale);
  EXPECT_EQ(h.scaleMode, ScaleMode::y);  // y is scanned last: both top/bottom middles reach here
}

TEST(SelectionDrags, ScaleRotateMoveAndPivot) {
  auto s = selection(rectPath(100, 100, 200, 160));  // pivot (150, 130)
  SelectionDrag d;

  // Corner drag from 50 px to 100 px away doubles the scale.
  d.beginScale(*s, ScaleMode::both, QPointF(200, 130));
  EXPECT_DOUBLE_EQ(d.dragStartMeasure, 50);
  EXPECT_TRUE(d.scaleTo(*s, QPointF(250.9, 130)));  // 100.9 truncated to 100
  EXPECT_DOUBLE_EQ(s->scale, 200);
  // A side drag changes its own axis only.
  d.beginScale(*s, ScaleMode::x, QPointF(150, 180));
  d.scaleTo(*s, QPointF(150, 155));
  EXPECT_DOUBLE_EQ(s->scaleX, 50);
  EXPECT_DOUBLE_EQ(s->scale, 200);
  EXPECT_DOUBLE_EQ(s->scaleY, 100);

  // Rotation past 180 continues from -180.
  auto r = selection(rectPath(100, 100, 200, 160));
  r->rotation = 170;
  d.beginRotate(*r, QPointF(250, 130));  // angle 0 from the pivot
  d.rotateTo(*r, QPointF(150 + 100 * std::cos(11 * M_PI / 180), 130 + 100 * std::sin(11 * M_PI / 180)));
  EXPECT_NEAR(r->rotation, -179, 1e-9);
  EXPECT_TRUE(rotateSelection(*r, 200));
  EXPECT_DOUBLE_EQ(r->rotation, -160);

  // Moving adds the pointer's travel.
  auto m = selection(rectPath(100, 100, 200, 160));
  d.beginMove(QPointF(120, 120));
  d.moveTo(*m, QPointF(125.5, 118));
  d.moveTo(*m, QPointF(130, 110));
  EXPECT_DOUBLE_EQ(m->x, 10);
  EXPECT_DOUBLE_EQ(m->y, -10);

  // Moving the pivot leaves the selection where it is (before whole-pixel
  // rounding), whatever the turn, scale and flips.
  auto p = selection(rectPath(100, 100, 200, 160));
  p->rotation = 33;
  p->scale = 150;
  p->scaleY = 70;
  p->flipX = true;
  p->x = 12.25;
  const QTransform before = realMatrix(*p);
  d.beginPivot(pivotPoint(*p));
  EXPECT_TRUE(d.movePivotTo(*p, pivotPoint(*p) + QPointF(17.5, -9)));
  const QPointF newPivot = pivotPoint(*p);
  const QTransform after = realMatrix(*p);
  for (QPointF q : {QPointF(100, 100), QPointF(200, 160), QPointF(137, 151)}) {
    EXPECT_NEAR(after.map(q).x(), before.map(q).x(), 1e-9);
    EXPECT_NEAR(after.map(q).y(), before.map(q).y(), 1e-9);
  }
  EXPECT_NEAR(newPivot.x(), d.lastX, 1e-9);  // the pivot follows the pointer
  EXPECT_NEAR(newPivot.y(), d.lastY, 1e-9);
}

// Degenerate scales and presses on the pivot: no step may leave a value that
// is not a finite number, and the selection stays editable afterwards.
TEST(SelectionDrags, DivisionsByZeroAreGuarded) {
  auto s = selection(rectPath(100, 100, 200, 160));
  SelectionDrag d;

  // A scale drag that starts on the pivot changes nothing.
  d.beginScale(*s, ScaleMode::both, pivotPoint(*s));
  EXPECT_FALSE(d.scaleTo(*s, QPointF(300, 300)));
  EXPECT_EQ(s->scale, 100);

  // An axis dragged onto the pivot keeps a tiny size that can grow back.
  d.beginScale(*s, ScaleMode::x, QPointF(200, 130));
  d.scaleTo(*s, pivotPoint(*s) + QPointF(0.3, 0));
  EXPECT_GT(s->scaleX, 0);
  d.beginScale(*s, ScaleMode::x, QPointF(150 + 50 * s->scaleX / 100, 130));
  d.scaleTo(*s, QPointF(250, 130));
  EXPECT_GT(s->scaleX, 99);
  expectFinite(*s);

  // The scale slider accepts 0: the handles collapse but stay finite.
  EXPECT_TRUE(scaleSelection(*s, 0));
  const HandleLayout L = layoutHandles(*s, 2, false);
  expectFinite(L);
  // The pivot cannot be placed in a frame scaled to nothing: refused.
  d.beginPivot(pivotPoint(*s));
  EXPECT_FALSE(d.movePivotTo(*s, pivotPoint(*s) + QPointF(5, 5)));
  expectFinite(*s);
  // A corner drag from scale 0 cannot scale, but the slider brings it back.
  d.beginScale(*s, ScaleMode::both, QPointF(300, 300));
  d.scaleTo(*s, QPointF(400, 400));
  expectFinite(*s);
  EXPECT_TRUE(scaleSelection(*s, 100));
  EXPECT_TRUE(layoutHandles(*s, 2, false).valid);

  // Values that are not numbers are refused by every slider.
  const double nan = std::nan(""), inf = HUGE_VAL;
  EXPECT_FALSE(xTranslateSelection(*s, nan));
  EXPECT_FALSE(yTranslateSelection(*s, inf));
  EXPECT_FALSE(rotateSelection(*s, nan));
  EXPECT_FALSE(scaleSelection(*s, -inf));
  expectFinite(*s);

  // A stroke whose transform is not finite after all draws where it was lifted.
  QImage img = patterned(300, 300);
  auto bad = selection(rectPath(100, 100, 200, 160));
  QImage kept = cutoutlasso(img, *bad, false);
  bad->scale = nan;
  drawSelection(kept, *bad, true);
  EXPECT_EQ(kept, img);
}

TEST(KeyframeHandles, CameraAndOnionDrags) {
  const int W = 400, H = 300;
  Keyframe key;  // identity
  const QTransform view = QTransform::fromScale(2, 2);
  auto stroke = keyframeStroke(key, W, H, Paint{}, QSizeF(200, 150));
  EXPECT_DOUBLE_EQ(stroke->scaleX, 50);
  EXPECT_DOUBLE_EQ(stroke->scaleY, 50);
  const HandleLayout L = layoutHandles(*stroke, viewScaleOf(view), true);
  ASSERT_TRUE(L.valid);
  // The camera frame: 200 x 150 around the canvas centre.
  EXPECT_NEAR(L.handlePoints[0].x(), 100, 1e-9);
  EXPECT_NEAR(L.handlePoints[4].y(), 225, 1e-9);

  KeyframeDrag d;
  // A press on the bottom-right corner scales; the frame's centre is the anchor.
  const QPointF corner = L.outerHandlePoints[4];
  EXPECT_EQ(d.began(key, L, view, W, H, view.map(corner), corner), KeyDrag::scaling);
  EXPECT_EQ(QPointF(d.lastX, d.lastY), view.map(QPointF(200, 150)));
  const QPointF cornerView = view.map(corner);
  const QPointF twiceAway = view.map(QPointF(200, 150)) + 2 * (cornerView - view.map(QPointF(200, 150)));
  auto k = d.moved(10, key, twiceAway, view.inverted().map(twiceAway));
  ASSERT_TRUE(k);
  EXPECT_NEAR(k->zoom, 50, 1e-9);  // dragging away enlarges the frame
  // At the centre there is no zoom to give.
  EXPECT_FALSE(d.moved(10, key, QPointF(d.lastX, d.lastY), QPointF(200, 150)));

  // A move of the camera doubles the anchor's step; of an onion transform not.
  for (int tool : {10, 11}) {
    KeyframeDrag m;
    ASSERT_EQ(m.began(key, L, view, W, H, view.map(QPointF(200, 150)), QPointF(200, 150)),
              KeyDrag::transform);
    auto moved = m.moved(tool, key, QPointF(), QPointF(210, 145));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->x, 10);
    EXPECT_EQ(moved->y, -5);
    EXPECT_EQ(QPointF(m.lastX, m.lastY), tool == 10 ? QPointF(220, 140) : QPointF(210, 145));
  }

  // A zoom of 0 (an unclamped onion transform) lays out a finite rectangle.
  Keyframe zero;
  zero.zoom = 0;
  expectFinite(*keyframeStroke(zero, W, H, Paint{}, std::nullopt));
  expectFinite(layoutHandles(*keyframeStroke(zero, W, H, Paint{}, std::nullopt), 1, true));

  Keyframe frac{10.7, -3.2, 99.9, -45.5};
  const Keyframe t = truncatedKeyframe(frac);
  EXPECT_EQ(t.x, 10);
  EXPECT_EQ(t.y, -3);
  EXPECT_EQ(t.zoom, 99);
  EXPECT_EQ(t.rotation, -45);
}

TEST(SelectionHandles, DrawsFrameAndOutlineOnAViewCanvas) {
  auto s = selection(rectPath(20, 20, 60, 50));
  const QTransform view = QTransform::fromScale(2, 2);
  const HandleLayout L = layoutHandles(*s, 2, false);
  QImage canvas = test::transparentImage(160, 140);
  {
    QPainter p(&canvas);
    drawHandles(p, L, view, 0xFF000000, 0x4D2E2E61, false);
  }
  // The tint fills the outline; the handle square at the top-left corner is
  // drawn; far away nothing.
  EXPECT_GT(qAlpha(canvas.pixel(80, 70)), 0);
  EXPECT_GT(qAlpha(canvas.pixel(40 - 5, 40)), 0);
  EXPECT_EQ(canvas.pixel(150, 130), 0u);
}

}  // namespace selection_test
