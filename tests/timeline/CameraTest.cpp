#include <gtest/gtest.h>

#include <cmath>

#include "timeline/Camera.h"

namespace camera_test {

using namespace zt;

namespace {

Keyframe key(double x, double zoom = 100, bool easeIn = true, bool easeOut = true) {
  return Keyframe{x, 0, zoom, 0, easeIn, easeOut};
}

CameraKeys keysOf(const std::map<qint64, Keyframe> &map, qint64 movieLength = 30) {
  CameraKeys k;
  k.keyframes = &map;
  k.slotCount = movieLength + 1;
  k.movieLength = movieLength;
  k.staticCamera = Keyframe{7, 8, 150, 9, true, true};
  return k;
}

}  // namespace

TEST(Camera, EaseValues) {
  struct Case {
    double f;
    bool easeOut, easeIn;
    double want;
  } cases[] = {
      {5, false, false, 50},   {5, true, true, 50},     {2, true, true, 10.4},
      {5, true, false, 36.46}, {5, false, true, 63.54}, {0, true, true, 0},
      {-3, false, false, 0},   {10, true, false, 100},  {12, true, true, 100},
  };
  for (const Case &c : cases)
    EXPECT_NEAR(valueAtFrame(c.f, 0, 10, c.easeOut, c.easeIn, 0, 100), c.want, 1e-9) << c.f;
  EXPECT_DOUBLE_EQ(easeOutCurve(0), 0);
  EXPECT_NEAR(easeOutCurve(1), 1, 1e-12);
}

TEST(Camera, KeyAtFrame) {
  std::map<qint64, Keyframe> map;
  map[10] = key(0, 100, true, false);
  map[20] = key(100, 200, false, true);
  const CameraKeys keys = keysOf(map);
  struct Case {
    qint64 frame;
    double x, zoom;
    bool easeIn, easeOut;
  } cases[] = {
      {3, 0, 100, true, true},                 // before the first key: its ease-in flag on both sides
      {10, 0, 100, true, false},               // on a key: the key itself
      {15, 50, 133.3333333333, false, false},  // linear; zoom through its reciprocal
      {25, 100, 200, true, true},              // after the last key: its ease-out flag on both sides
      {31, 7, 150, true, true},                // past the slots: the static camera
  };
  for (const Case &c : cases) {
    const Keyframe k = keyAtFrame(keys, c.frame);
    EXPECT_NEAR(k.x, c.x, 1e-6) << c.frame;
    EXPECT_NEAR(k.zoom, c.zoom, 1e-6) << c.frame;
    EXPECT_EQ(k.easeIn, c.easeIn) << c.frame;
    EXPECT_EQ(k.easeOut, c.easeOut) << c.frame;
  }

  // No key: the static camera everywhere; a dragged key: that key everywhere.
  const std::map<qint64, Keyframe> none;
  EXPECT_EQ(keyAtFrame(keysOf(none), 4), keysOf(none).staticCamera);
  CameraKeys dragged = keys;
  dragged.dragged = key(-40);
  EXPECT_EQ(keyAtFrame(dragged, 15).x, -40);

  // A key in the extra slot after the movie is not the next key.
  std::map<qint64, Keyframe> beyond;
  beyond[2] = key(10);
  beyond[30] = key(90);
  EXPECT_EQ(keyAtFrame(keysOf(beyond), 20).x, 10);
}

// Zooms of 0 or below from a damaged file count as the smallest zoom where
// they are divided by; the camera stays finite.
TEST(Camera, ZoomGuards) {
  std::map<qint64, Keyframe> map;
  map[0] = key(0, 0, false, false);
  map[10] = key(0, -50, false, false);
  const Keyframe mid = keyAtFrame(keysOf(map), 5);
  EXPECT_DOUBLE_EQ(mid.zoom, 20);
  const QTransform m = cameraMatrixFor(key(0, 0), QSize(200, 100));
  for (double v : {m.m11(), m.m12(), m.m21(), m.m22(), m.dx(), m.dy()}) EXPECT_TRUE(std::isfinite(v));
  EXPECT_DOUBLE_EQ(m.m11(), 5);
  EXPECT_TRUE(cameraMatrixFor(key(0, 100), QSize(200, 100)).isIdentity());
  // x 50, zoom 200 and a quarter turn: the canvas centre lands 50 to the right.
  const QTransform t = cameraMatrixFor(Keyframe{50, 0, 200, 90, true, true}, QSize(200, 100));
  EXPECT_NEAR(t.map(QPointF(100, 50)).x(), 150, 1e-9);
  EXPECT_NEAR(t.map(QPointF(110, 50)).y(), 55, 1e-9);  // 10 px right, halved (closer camera), turned down
}

TEST(Camera, Clamps) {
  struct Case {
    Keyframe in, want;
  } cases[] = {
      {{500, -500, 500, 800, true, false}, {400, -200, 300, 720, true, false}},
      {{-900, 900, 5, -900, false, true}, {-400, 200, 20, -720, false, true}},
      {{1, 2, 100, 3, true, true}, {1, 2, 100, 3, true, true}},
      {{std::nan(""), 0, std::nan(""), 0, true, true}, {-400, 0, 20, 0, true, true}},
  };
  for (const Case &c : cases) EXPECT_EQ(clampedKeyframe(c.in, 200, 100), c.want);
}

}  // namespace camera_test
