#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "paint/FloodFill.h"
#include "paint/LayerCompose.h"
#include "paint/Onion.h"
#include "paint/PaintEngine.h"

namespace layer_compose_test {

using namespace zt;

namespace {

QImage solid(int w, int h, QRgb c) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(qPremultiply(c));
  return img;
}

Layer drawingLayer(qint64 index, std::vector<qint64> lengths, int opacity = 100, bool clipped = false) {
  Layer l(index);
  l.opacity = opacity;
  l.clippingMask = clipped;
  for (qint64 len : lengths) l.drawings.emplace_back(len);
  return l;
}

Layer soundLayer(qint64 index) {
  Layer l = drawingLayer(index, {10});
  l.audioFile = QStringLiteral("a.wav");
  return l;
}

// The clipping-group questions, answered as the timeline does.
struct Groups {
  const std::vector<Layer> *layers;
  std::optional<qint64> nextDrawingLayer(qint64 i) const {
    for (qint64 j = i + 1; j < qint64(layers->size()); ++j)
      if (!(*layers)[size_t(j)].isSoundLayer()) return j;
    return std::nullopt;
  }
  bool starts(qint64 i) const {
    const Layer &l = (*layers)[size_t(i)];
    if (l.isSoundLayer() || l.clippingMask) return false;
    auto n = nextDrawingLayer(i);
    return n && (*layers)[size_t(*n)].clippingMask;
  }
  bool ends(qint64 i) const {
    const Layer &l = (*layers)[size_t(i)];
    if (l.isSoundLayer() || !l.clippingMask) return false;
    auto n = nextDrawingLayer(i);
    return !n || !(*layers)[size_t(*n)].clippingMask;
  }
};

LayerListInput inputFor(const std::vector<Layer> &layers, qint64 current, qint64 drawing, qint64 playhead) {
  LayerListInput in;
  in.layers = &layers;
  in.currentLayer = current;
  in.currentDrawing = drawing;
  in.playhead = playhead;
  auto g = std::make_shared<Groups>(Groups{&layers});
  in.startsGroup = [g](qint64 i) { return g->starts(i); };
  in.endsGroup = [g](qint64 i) { return g->ends(i); };
  return in;
}

std::vector<std::pair<LayerDrawKind, qint64>> shape(const std::vector<LayerDrawEntry> &list) {
  std::vector<std::pair<LayerDrawKind, qint64>> out;
  for (const auto &e : list)
    out.emplace_back(e.kind, e.kind >= LayerDrawKind::OnionBefore ? e.shownDrawing : e.layer);
  return out;
}

using K = LayerDrawKind;

void expectNear(QRgb got, QRgb want, int tol = 2) {
  EXPECT_LE(std::abs(qAlpha(got) - qAlpha(want)), tol) << std::hex << got << " vs " << want;
  EXPECT_LE(std::abs(qRed(got) - qRed(want)), tol) << std::hex << got << " vs " << want;
  EXPECT_LE(std::abs(qGreen(got) - qGreen(want)), tol) << std::hex << got << " vs " << want;
  EXPECT_LE(std::abs(qBlue(got) - qBlue(want)), tol) << std::hex << got << " vs " << want;
}

}  // namespace

TEST(OnionTest, AlphasTintsAndTransform) {
  EXPECT_EQ(onionAlpha(0.25, 255, 1, 2), 63);
  EXPECT_EQ(onionAlpha(0.25, 255, 2, 2), 35);
  EXPECT_EQ(onionAlpha(0.25, 255, 1, 3), 63);
  EXPECT_EQ(onionAlpha(0.25, 255, 2, 3), 44);
  EXPECT_EQ(onionAlpha(0.25, 255, 3, 3), 25);
  EXPECT_EQ(onionTint("Red"), 0xDDFF0000u);
  EXPECT_EQ(onionTint("Green"), 0xDD009900u);
  EXPECT_EQ(onionTint("Blue"), 0xDD0000FFu);
  EXPECT_FALSE(onionTint("None").has_value());
  EXPECT_FALSE(isMovedOnionTransform(identityOnionTransform()));

  // Offset (20, 0) at preview divisor 2 on a 100 x 100 canvas: 10 preview
  // pixels; a rotation of 90 degrees turns about the centre (25, 25).
  Keyframe k;
  k.x = 20;
  k.rotation = 90;
  EXPECT_TRUE(isMovedOnionTransform(k));
  const QPointF p = onionTransform(k, 2, 100, 100).map(QPointF(35, 25));
  EXPECT_NEAR(p.x(), 35, 1e-9);
  EXPECT_NEAR(p.y(), 35, 1e-9);
  // Zoom 200 halves about the centre.
  Keyframe z;
  z.zoom = 200;
  const QPointF q = onionTransform(z, 1, 100, 100).map(QPointF(100, 100));
  EXPECT_NEAR(q.x(), 75, 1e-9);
}

TEST(LayerComposeTest, CycleTransformScalesAboutTheCentreThenShifts) {
  Cycle c;
  c.dx = 10;
  c.dy = -4;
  c.scale = 0.5;
  const QTransform t = drawingTransform(2, QSize(100, 60), nullptr, &c);
  // Preview 50 x 30, centre (25, 15); the shift is (5, -2) preview pixels.
  const QPointF p = t.map(QPointF(45, 15));
  EXPECT_NEAR(p.x(), 25 + 10 + 5, 1e-9);
  EXPECT_NEAR(p.y(), 15 - 2, 1e-9);
}

TEST(LayerComposeTest, ListKindsGroupsSkipsAndOpacityZero) {
  std::vector<Layer> layers = {
      drawingLayer(0, {1}),             // background
      drawingLayer(1, {5}, 0),          // opacity 0: left out
      drawingLayer(2, {5}, 0),          // opacity 0 base: kept
      soundLayer(3),                    // neither in nor breaking the group
      drawingLayer(4, {5}, 100, true),  // clipped, ends the group
      drawingLayer(5, {2, 3}),          // current
      drawingLayer(6, {2}),             // ends before playhead 3
  };
  auto in = inputFor(layers, 5, 1, 3);
  EXPECT_EQ(shape(buildLayerDrawList(in)),
            (std::vector<std::pair<K, qint64>>{
                {K::Plain, 0}, {K::GroupStart, 2}, {K::Plain, 4}, {K::GroupEnd, 2}, {K::Live, 5}}));
  // Layer 0 shows its first drawing at any playhead, with the frame counted in it.
  layers[0].drawings = {Drawing(1), Drawing(1)};
  in.playhead = 40;
  std::vector<std::tuple<qint64, qint64, qint64>> asked;
  in.cycleTarget = [&](qint64 l, qint64 d, qint64 f) {
    asked.emplace_back(l, d, f);
    return ShownDrawing{l, d, std::nullopt};
  };
  const auto list = buildLayerDrawList(in);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), std::make_tuple(qint64(0), qint64(0), qint64(41)));
  EXPECT_EQ(list.front().kind, K::Plain);
}

TEST(LayerComposeTest, OnionOrderAndSelectionRange) {
  std::vector<Layer> layers = {drawingLayer(0, {1}), drawingLayer(1, {10}),
                               drawingLayer(2, {1, 1, 1, 1, 1, 1, 1, 1, 1}), drawingLayer(3, {10})};
  auto in = inputFor(layers, 2, 4, 4);
  in.onionEnabled = true;
  in.onionBack = 2;
  in.onionForward = 2;
  std::vector<std::tuple<qint64, qint64, qint64>> asked;
  in.cycleTarget = [&](qint64 l, qint64 d, qint64 f) {
    asked.emplace_back(l, d, f);
    return ShownDrawing{l, d, std::nullopt};
  };
  auto list = buildLayerDrawList(in);
  // After drawings farthest to nearest, then before ones, then the layer.
  EXPECT_EQ(shape(list), (std::vector<std::pair<K, qint64>>{{K::Plain, 0},
                                                            {K::Plain, 1},
                                                            {K::OnionAfter, 6},
                                                            {K::OnionAfter, 5},
                                                            {K::OnionBefore, 2},
                                                            {K::OnionBefore, 3},
                                                            {K::Live, 2},
                                                            {K::Plain, 3}}));
  // Before drawings as on their last frame, after ones on their first.
  EXPECT_NE(std::find(asked.begin(), asked.end(), std::make_tuple(qint64(2), qint64(3), qint64(1))),
            asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), std::make_tuple(qint64(2), qint64(5), qint64(0))),
            asked.end());
  EXPECT_EQ(list[4].onionAlpha, 35);  // drawing 2, the farther
  EXPECT_EQ(list[5].onionAlpha, 63);
  EXPECT_EQ(list[4].tint, 0xDDFF0000u);
  EXPECT_EQ(list[2].tint, 0xDD0000FFu);

  // Drawings 3..5 multi-selected (and one on layer 3): onion counts from 2
  // down and from 6 up; layer 3 is left out.
  in.selectedDrawings = {{2, 3}, {2, 4}, {2, 5}, {3, 0}};
  in.onionBack = 3;
  in.onionForward = 1;
  EXPECT_EQ(shape(buildLayerDrawList(in)), (std::vector<std::pair<K, qint64>>{{K::Plain, 0},
                                                                              {K::Plain, 1},
                                                                              {K::OnionAfter, 6},
                                                                              {K::OnionBefore, 0},
                                                                              {K::OnionBefore, 1},
                                                                              {K::OnionBefore, 2},
                                                                              {K::Live, 2}}));
  // Back 3 from drawing 1 shows only drawing 0; forward 3 from the second
  // to last only the last.
  in.selectedDrawings.clear();
  in.currentDrawing = 1;
  in.onionForward = 0;
  auto few = shape(buildLayerDrawList(in));
  EXPECT_EQ(std::count_if(few.begin(), few.end(), [](auto &p) { return p.first == K::OnionBefore; }), 1);
  in.currentDrawing = 7;
  in.onionBack = 0;
  in.onionForward = 3;
  few = shape(buildLayerDrawList(in));
  EXPECT_EQ(std::count_if(few.begin(), few.end(), [](auto &p) { return p.first == K::OnionAfter; }), 1);
  // No onion skin on the background layer or a sound layer.
  in.currentLayer = 0;
  in.currentDrawing = 0;
  for (auto &e : buildLayerDrawList(in)) EXPECT_LT(e.kind, K::OnionBefore);
  layers[2].audioFile = QStringLiteral("s.wav");
  in.currentLayer = 2;
  for (auto &e : buildLayerDrawList(in)) EXPECT_LT(e.kind, K::OnionBefore);
}

TEST(LayerComposeTest, EveryOpenedGroupIsClosed) {
  // Group A: base 1, clipped 2 (selected, so left out: it ends the group).
  // Group B: base 3, clipped 4. A must close before B opens.
  std::vector<Layer> layers = {drawingLayer(0, {1}),
                               drawingLayer(1, {5}),
                               drawingLayer(2, {5}, 100, true),
                               drawingLayer(3, {5}),
                               drawingLayer(4, {5}, 100, true),
                               drawingLayer(5, {5})};
  auto in = inputFor(layers, 5, 0, 0);
  in.selectedDrawings = {{2, 0}};
  EXPECT_EQ(shape(buildLayerDrawList(in)), (std::vector<std::pair<K, qint64>>{{K::Plain, 0},
                                                                              {K::GroupStart, 1},
                                                                              {K::GroupEnd, 1},
                                                                              {K::GroupStart, 3},
                                                                              {K::Plain, 4},
                                                                              {K::GroupEnd, 3},
                                                                              {K::Live, 5}}));
  // A group whose last clipped layer is skipped at the top closes at the end.
  in.selectedDrawings = {{4, 0}};
  in.currentLayer = 1;
  const auto s = shape(buildLayerDrawList(in));
  EXPECT_EQ(s.back(), std::make_pair(K::GroupEnd, qint64(3)));
  // The current layer as base: live group start and end.
  in.selectedDrawings.clear();
  in.currentLayer = 3;
  const auto live = shape(buildLayerDrawList(in));
  EXPECT_EQ(live[4], std::make_pair(K::LiveGroupStart, qint64(3)));
  EXPECT_EQ(live[6], std::make_pair(K::LiveGroupEnd, qint64(3)));
}

TEST(LayerComposeTest, ClippingGroupComposesAsDescribed) {
  // 3 x 1: the base has alpha 128, 255 and 0; the clipped layer is opaque red.
  QImage base(3, 1, QImage::Format_ARGB32_Premultiplied);
  base.setPixel(0, 0, qPremultiply(qRgba(0, 255, 0, 128)));
  base.setPixel(1, 0, 0xFF00FF00);
  base.setPixel(2, 0, 0);
  std::vector<Layer> layers = {drawingLayer(0, {1}), drawingLayer(1, {1}), drawingLayer(2, {1}, 100, true),
                               drawingLayer(3, {1})};
  auto in = inputFor(layers, 3, 0, 0);
  in.loadImage = [&](qint64 l, qint64) {
    return l == 0 ? solid(3, 1, 0xFF0000FF) : l == 1 ? base : solid(3, 1, 0xFFFF0000);
  };
  const auto list = buildLayerDrawList(in);
  LayerDrawEnv env;
  env.currentLayer = 3;
  env.canvasSize = QSize(3, 1);
  LayerLook baseLook{255, BlendMode::SourceOver};
  env.look = [&](qint64 l) { return l == 1 ? baseLook : LayerLook{}; };
  LayerCanvas c(QSize(3, 1));
  drawEntries(c, list, env);
  QImage out = c.finish();
  expectNear(out.pixel(0, 0), 0xFF7F0080);  // red weighted by the base's alpha, over blue
  expectNear(out.pixel(1, 0), 0xFFFF0000);
  expectNear(out.pixel(2, 0), 0xFF0000FF);  // outside the base nothing is drawn
  // The group is composed with the base's mode and alpha: multiply at 50%.
  baseLook = {127, BlendMode::Multiply};
  LayerCanvas m(QSize(3, 1));
  drawEntries(m, list, env);
  out = m.finish();
  expectNear(out.pixel(1, 0), 0xFF000080);  // red x blue = black, half of it
  expectNear(out.pixel(2, 0), 0xFF0000FF);
  // The base at alpha 0 takes the clipped layers away with it.
  baseLook = {0, BlendMode::SourceOver};
  LayerCanvas z(QSize(3, 1));
  drawEntries(z, list, env);
  expectNear(z.finish().pixel(1, 0), 0xFF0000FF);

  // A base with nothing at the playhead keeps its clipped layers hidden.
  in.playhead = 5;
  layers[2].drawings = {Drawing(10)};
  layers[0].drawings = {Drawing(10)};
  const auto empty = buildLayerDrawList(in);
  LayerCanvas e(QSize(3, 1));
  baseLook = {255, BlendMode::SourceOver};
  drawEntries(e, empty, env);
  const QImage eo = e.finish();
  for (int x = 0; x < 3; ++x) expectNear(eo.pixel(x, 0), 0xFF0000FF);
}

TEST(LayerComposeTest, IncludeFlagsAndOnionTint) {
  std::vector<Layer> layers = {drawingLayer(0, {1}), drawingLayer(1, {1}), drawingLayer(2, {1}, 100, true),
                               drawingLayer(3, {1, 1})};
  auto in = inputFor(layers, 2, 0, 0);
  in.loadImage = [&](qint64 l, qint64) { return solid(2, 1, l == 0 ? 0xFFFFFFFF : 0xFF0000FF); };
  // Current layer 2 is clipped to layer 1; with includeBelow false neither the
  // group's start nor its end is drawn, so the live layer draws unclipped.
  auto list = buildLayerDrawList(in);
  LayerDrawEnv env;
  env.currentLayer = 2;
  env.canvasSize = QSize(2, 1);
  env.look = [](qint64 l) { return l == 3 ? LayerLook{0, BlendMode::SourceOver} : LayerLook{}; };
  env.layerPicture = [](QPainter &p) { p.fillRect(QRect(1, 0, 1, 1), Qt::green); };
  LayerCanvas c(QSize(2, 1));
  drawEntries(c, list, env, {true, false});
  EXPECT_EQ(c.openLayers(), 0);
  const QImage o = c.finish();
  EXPECT_EQ(o.pixel(0, 0), 0u);  // background and base left out
  expectNear(o.pixel(1, 0), 0xFF00FF00);

  // Onion: layer 3 current at drawing 1; drawing 0 tinted red at alpha 63.
  in.currentLayer = 3;
  in.currentDrawing = 1;
  in.onionEnabled = true;
  in.onionBack = 2;
  list = buildLayerDrawList(in);
  env.currentLayer = 3;
  env.layerPicture = nullptr;
  std::vector<LayerDrawEntry> onionOnly;
  for (auto &e : list)
    if (e.kind == K::OnionBefore) onionOnly.push_back(e);
  ASSERT_EQ(onionOnly.size(), 1u);
  LayerCanvas t(QSize(2, 1));
  drawEntries(t, onionOnly, env);
  // Blue under red 0xDD source-atop: (221, 0, 34), then at alpha 63.
  expectNear(t.finish().pixel(0, 0), qRgba(54, 0, 8, 63));
  LayerCanvas none(QSize(2, 1));
  drawEntries(none, onionOnly, env, {false, true});
  EXPECT_EQ(none.finish().pixel(0, 0), 0u);
  // "None" draws the onion drawing in its own colours.
  in.tintBefore = "None";
  onionOnly.clear();
  for (auto &e : buildLayerDrawList(in))
    if (e.kind == K::OnionBefore) onionOnly.push_back(e);
  LayerCanvas plain(QSize(2, 1));
  drawEntries(plain, onionOnly, env);
  expectNear(plain.finish().pixel(0, 0), qRgba(0, 0, 63, 63));
}

TEST(LayerComposeTest, LiveGroupEndsWithTheBasePicture) {
  std::vector<Layer> layers = {drawingLayer(0, {1}), drawingLayer(1, {1}), drawingLayer(2, {1}, 100, true)};
  auto in = inputFor(layers, 1, 0, 0);
  in.loadImage = [&](qint64 l, qint64) { return solid(4, 2, l == 0 ? 0xFFFFFFFF : 0xFFFF0000); };
  const auto list = buildLayerDrawList(in);
  LayerDrawEnv env;
  env.currentLayer = 1;
  env.previewDivisor = 2;
  env.canvasSize = QSize(8, 4);
  env.look = [](qint64) { return LayerLook{}; };
  env.currentPaint = {255, BlendMode::SourceOver};
  // The base covers the left half of the canvas (in canvas pixels).
  env.layerPicture = [](QPainter &p) { p.fillRect(QRect(0, 0, 4, 4), QColor(0, 0, 255)); };
  env.layerMaskPicture = env.layerPicture;
  LayerCanvas c(QSize(4, 2));
  drawEntries(c, list, env);
  const QImage o = c.finish();
  expectNear(o.pixel(0, 0), 0xFFFF0000);  // clipped red over the base
  expectNear(o.pixel(3, 1), 0xFFFFFFFF);  // outside the base: background only
  // Without a base picture the clipped layers show nowhere.
  env.layerPicture = env.layerMaskPicture = nullptr;
  LayerCanvas d(QSize(4, 2));
  drawEntries(d, list, env);
  EXPECT_EQ(d.openLayers(), 0);
  expectNear(d.finish().pixel(0, 0), 0xFFFFFFFF);
}

TEST(LayerComposeTest, SamplesForTheFill) {
  // The fill goes through the engine's entry, as in the program.
  installPaintEngine();
  // Layer 1 (below) has a wall at column 5, layer 3 (above) one at column 15;
  // the current layer 2 is empty. A fill from column 10 spreads to...
  auto wall = [](int x) {
    QImage img(20, 4, QImage::Format_ARGB32_Premultiplied);
    img.fill(0);
    for (int y = 0; y < 4; ++y) img.setPixel(x, y, 0xFF000000);
    return img;
  };
  std::vector<Layer> layers = {drawingLayer(0, {1}), drawingLayer(1, {1}), drawingLayer(2, {1}),
                               drawingLayer(3, {1})};
  auto in = inputFor(layers, 2, 0, 0);
  in.loadImage = [&](qint64 l, qint64) { return l == 1 ? wall(5) : l == 3 ? wall(15) : solid(20, 4, 0); };
  const auto list = buildLayerDrawList(in);
  LayerDrawEnv env;
  env.currentLayer = 2;
  env.canvasSize = QSize(20, 4);
  env.look = [](qint64) { return LayerLook{}; };
  const QImage drawing = solid(20, 4, 0);
  struct Case {
    int source;
    bool reachesLeft, reachesRight;
  } cases[] = {{0, true, true}, {1, true, false}, {2, false, false}};
  for (const Case &cs : cases) {
    const QImage sample = composeSample(cs.source, drawing, list, env, 0xFFFFFFFF);
    ASSERT_EQ(sample.size(), QSize(20, 4));
    FloodFiller f(0, 0, 0, 0);
    const QImage m = f.floodFill(sample, 10, 1);
    EXPECT_EQ(qAlpha(m.pixel(2, 1)) == 255, cs.reachesLeft) << cs.source;
    EXPECT_EQ(qAlpha(m.pixel(18, 1)) == 255, cs.reachesRight) << cs.source;
  }
  // Source 2 carries the background colour where no layer has pixels.
  EXPECT_EQ(composeSample(2, drawing, list, env, 0xFF336699).pixel(10, 1), 0xFF336699u);
}

TEST(LayerComposeTest, OlderRebuildNeverReplacesANewerList) {
  LayerDrawList list;
  auto make = [](qint64 layer) {
    LayerDrawEntry e;
    e.layer = layer;
    return std::vector<LayerDrawEntry>{e};
  };
  const quint64 slow = list.beginRebuild();
  const quint64 fast = list.beginRebuild();
  EXPECT_TRUE(list.install(fast, make(2)));
  const auto held = list.entries();  // a painter still drawing the list
  EXPECT_FALSE(list.install(slow, make(1)));
  EXPECT_EQ(list.entries()->front().layer, 2);
  EXPECT_EQ(list.installedTicket(), fast);
  // Rebuilds that finish in order both install.
  const quint64 next = list.beginRebuild();
  EXPECT_TRUE(list.install(next, make(3)));
  EXPECT_EQ(held->front().layer, 2);  // the replaced list lives while held
  // Clearing (a layer goes away) makes rebuilds begun before it stale.
  const quint64 before = list.beginRebuild();
  list.clear();
  EXPECT_TRUE(list.entries()->empty());
  EXPECT_FALSE(list.install(before, make(4)));
  EXPECT_TRUE(list.entries()->empty());
  EXPECT_TRUE(list.install(list.beginRebuild(), make(5)));
  EXPECT_EQ(list.entries()->front().layer, 5);
  // A ticket never issued is refused.
  EXPECT_FALSE(list.install(1000, make(6)));
}

TEST(LayerComposeTest, OpaqueCopyAndCurrentPaint) {
  QImage img(2, 1, QImage::Format_ARGB32_Premultiplied);
  img.setPixel(0, 0, qPremultiply(qRgba(200, 100, 50, 10)));
  img.setPixel(1, 0, 0);
  const QImage o = opaqueCopy(img);
  EXPECT_EQ(qAlpha(o.pixel(0, 0)), 255);
  EXPECT_EQ(o.pixel(1, 0), 0u);
  const LayerLook own{127, BlendMode::Hue};
  EXPECT_EQ(currentLayerPaint(true, false, own).alpha, 255);
  EXPECT_EQ(currentLayerPaint(true, false, own).mode, BlendMode::SourceOver);
  EXPECT_EQ(currentLayerPaint(true, true, own).mode, BlendMode::Hue);
  EXPECT_EQ(currentLayerPaint(false, false, own).alpha, 127);
}

TEST(LayerComposeTest, CycleAndOnionTransformsMoveTheDrawing) {
  // A 4 x 4 preview image (canvas 8 x 8, divisor 2) with one opaque pixel at
  // (1, 1). The cycle shifts by dx 4 canvas pixels = 2 preview pixels; the
  // onion offset adds y 2 canvas pixels = 1 preview pixel.
  QImage img(4, 4, QImage::Format_ARGB32_Premultiplied);
  img.fill(0);
  img.setPixel(1, 1, 0xFFFF0000);
  LayerDrawEntry e;
  e.kind = K::OnionBefore;
  e.layer = 1;
  e.image = img;
  e.cycle = Cycle{0, 4, 0, 1, false};
  e.onionAlpha = 255;
  LayerDrawEnv env;
  env.currentLayer = 1;
  env.previewDivisor = 2;
  env.canvasSize = QSize(8, 8);
  env.antialias = false;
  env.onionBackTransform.y = 2;
  LayerCanvas c(QSize(4, 4));
  drawEntry(c, e, env);
  const QImage out = c.finish();
  EXPECT_EQ(out.pixel(3, 2), 0xFFFF0000u);
  EXPECT_EQ(out.pixel(1, 1), 0u);
  // A plain layer with the same cycle and no onion offset.
  e.kind = K::Plain;
  env.look = [](qint64) { return LayerLook{}; };
  env.currentLayer = 0;
  LayerCanvas p(QSize(4, 4));
  drawEntry(p, e, env);
  EXPECT_EQ(p.finish().pixel(3, 1), 0xFFFF0000u);
}

// A frame composed on several threads is, pixel for pixel, the frame one
// thread composes: drawings scaled up, down and by fractions, shifted by
// fractions, smooth or not, tinted, mirrored or turned, under a layer
// painted from a picture.
TEST(LayerComposeTest, ThreadsComposeTheVeryPixelsOfOneThread) {
  // A drawing with every level of every channel and soft edges.
  QImage drawing(300, 170, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < drawing.height(); ++y)
    for (int x = 0; x < drawing.width(); ++x) {
      const int a = (x * 3 + y * 5) % 256;
      drawing.setPixel(x, y, qPremultiply(qRgba((x * 7) & 255, (y * 11) & 255, (x ^ y) & 255, a)));
    }
  struct Case {
    const char *name;
    QTransform base;
    bool smooth;
    std::optional<QRgb> tint;
  };
  const std::vector<Case> cases = {
      {"scaled up by a fraction",
       QTransform::fromScale(1.37, 1.37) * QTransform::fromTranslate(3.3, 7.7),
       true,
       {}},
      {"scaled down", QTransform::fromScale(0.61, 0.61) * QTransform::fromTranslate(11.25, 2.5), true, {}},
      {"shifted by a fraction", QTransform::fromTranslate(3.3, -7.7), true, {}},
      {"preview at twice", QTransform::fromScale(2, 2) * QTransform::fromTranslate(-5.5, 0.75), true, {}},
      {"not smooth", QTransform::fromScale(1.37, 1.37) * QTransform::fromTranslate(3.3, 7.7), false, {}},
      {"tinted", QTransform::fromScale(0.83, 0.83) * QTransform::fromTranslate(1, 2), true,
       qRgba(255, 0, 0, 90)},
      {"mirrored", QTransform::fromScale(-1.2, 1.2) * QTransform::fromTranslate(400, 3), true, {}},
      {"turned",
       QTransform().rotate(17) * QTransform::fromScale(1.1, 1.1) * QTransform::fromTranslate(60, -20),
       true,
       {}},
  };
  const QSize size(397, 263);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto compose = [&](int threads) {
      LayerCanvas canvas(size, qRgb(250, 240, 230));
      canvas.threads = threads;
      canvas.setBaseTransform(c.base);
      canvas.drawImage(drawing, QTransform::fromTranslate(0.5, 0.25), BlendMode::SourceOver, 200, c.smooth,
                       c.tint);
      canvas.pushLayer(BlendMode::Multiply, 180);
      canvas.paint(
          QTransform::fromScale(0.5, 0.5), [&](QPainter &p) { p.drawImage(QPointF(7.5, 3), drawing); },
          c.smooth);
      canvas.popLayer();
      return canvas.finish();
    };
    const QImage one = compose(1);
    for (int threads : {2, 3, 4}) EXPECT_EQ(compose(threads), one) << threads << " threads";
  }
}

}  // namespace layer_compose_test
