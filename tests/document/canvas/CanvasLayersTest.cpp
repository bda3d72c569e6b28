#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>

#include "document/DocumentTestSupport.h"
#include "document/canvas/CanvasView.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "paint/LayerCompose.h"
#include "paint/Onion.h"
#include "utils/ActionQueue.h"
#include "utils/ImageExtensions.h"
#include "utils/Prefs.h"

namespace canvas_layers_test {

using namespace zt;
using zt::test::run;

constexpr int W = 64, H = 48;

void drainQueue() {
  while (pendingActions() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The largest difference of any channel of any pixel.
int maxDiff(const QImage &a, const QImage &b) {
  if (a.size() != b.size()) return 256;
  const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  int m = 0;
  for (int r = 0; r < x.height(); ++r)
    for (int c = 0; c < x.width(); ++c) {
      const QRgb p = x.pixel(c, r), q = y.pixel(c, r);
      m = std::max({m, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                    std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
    }
  return m;
}

QImage pattern(std::function<void(QPainter &)> draw) {
  QImage img(W, H, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  draw(p);
  return img;
}

// Three drawing layers over a white background: layer 1 at opacity 50 is the
// base of a clipping group, layer 2 is clipped to it, layer 3 multiplies.
class CanvasLayers : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString folder =
        zt::test::makeProject(zt::test::freshDir("layers") + "/p.zt", {{1}, {1, 1}, {1}}, W, H);
    images[1] = pattern([](QPainter &p) { p.fillRect(0, 0, W / 2, H, QColor(0, 0, 255)); });
    images[2] = pattern([](QPainter &p) { p.fillRect(0, 10, W, 20, QColor(0, 200, 0, 160)); });
    images[3] = pattern([](QPainter &p) { p.fillRect(20, 0, 20, H, QColor(128, 128, 128)); });
    for (int l = 1; l <= 3; ++l)
      ASSERT_TRUE(images[l].save(folder + "/000" + QString::number(l) + "/0000.png"));
    doc = run(host.openFromUrl(folder));
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->layers.size(), 4u);
    doc->layers[1].opacity = 50;
    doc->layers[2].clippingMask = true;
    doc->layers[3].blendMode = &XoBlendMode::multiply;
    doc->previewDivisor = 1;
    view = CanvasView::attach(*doc);
    view->brushFolder = zt::test::freshDir("layers-brushes");
    run(view->setup());
  }
  void TearDown() override { drainQueue(); }

  void makeCurrent(qint64 layer, qint64 drawing = 0) {
    doc->currentLayer = layer;
    doc->currentDrawing = drawing;
    run(doc->loadFrame(false));
    run(doc->refreshLayers());
  }

  // The frame composed straight from the layer canvas, without the draw list.
  QImage reference() const {
    LayerCanvas c(QSize(W, H), 0xFFFFFFFF);
    c.pushLayer(BlendMode::SourceOver, 127);
    c.drawImage(opaqueCopy(images[1]), {}, BlendMode::SourceOver, 255);
    c.drawImage(images[2], {}, BlendMode::SourceOver, 255);
    c.keepOnlyWhere(images[1], {});
    c.popLayer();
    c.drawImage(images[3], {}, BlendMode::Multiply, 255);
    return c.finish();
  }

  DocumentHost host;
  std::shared_ptr<Document> doc;
  std::shared_ptr<CanvasView> view;
  QImage images[4];
};

TEST_F(CanvasLayers, ComposedFrameMatchesTheLayerCanvasWhicheverLayerIsCurrent) {
  for (qint64 current : {1, 2, 3}) {
    SCOPED_TRACE(current);
    makeCurrent(current);
    EXPECT_LE(maxDiff(view->composeFrame(), reference()), 1);
  }
  // Through the painter at an identity view, as the widget paints it.
  view->view.updateMatrix(QSizeF(W, H));
  ASSERT_TRUE(view->view.viewMatrix.isIdentity());
  QImage screen(W, H, QImage::Format_ARGB32_Premultiplied);
  screen.fill(0xFF222222);
  {
    QPainter p(&screen);
    view->paint(p, screen.rect());
  }
  EXPECT_LE(maxDiff(screen, reference()), 1);
  // Only the exposed part is painted.
  QImage part(W, H, QImage::Format_ARGB32_Premultiplied);
  part.fill(0xFF222222);
  {
    QPainter p(&part);
    view->paint(p, QRect(0, 0, 10, 10));
  }
  EXPECT_LE(maxDiff(part.copy(0, 0, 10, 10), reference().copy(0, 0, 10, 10)), 1);
  EXPECT_EQ(part.pixel(30, 30), 0xFF222222u);
}

TEST_F(CanvasLayers, LiveStrokeOnAClippedLayerShowsOnlyOverTheBase) {
  makeCurrent(2);
  doc->currentTool = int(Tool::brush);
  doc->setBrushRgb(0xFFFF0000);
  doc->brushSize = 6;
  doc->brushFlow = 255;
  doc->brushType = 1;
  // A red line across the right half, where the base (layer 1) has nothing:
  // clipped, it must not show.
  view->drawBegan(40, 20, 1);
  view->drawMoved(60, 20, 1);
  drainQueue();
  EXPECT_LE(maxDiff(view->composeFrame(), reference()), 1);
  // Over the base it does.
  view->drawMoved(5, 20, 1);
  drainQueue();
  const QRgb shown = view->composeFrame().pixel(15, 20);
  EXPECT_GT(qRed(shown), 200);
  view->drawEnded(5, 20);
  drainQueue();
  EXPECT_EQ(view->composeFrame().pixel(15, 20), shown);
}

TEST_F(CanvasLayers, LiveStrokeOnTheBaseWidensTheClippingGroup) {
  makeCurrent(1);
  doc->currentTool = int(Tool::brush);
  doc->setBrushRgb(0xFFFF0000);
  doc->brushSize = 6;
  doc->brushFlow = 255;
  doc->brushType = 1;
  const QRgb before = reference().pixel(50, 20);
  EXPECT_EQ(before, 0xFFFFFFFFu);  // nothing at all there yet
  view->drawBegan(40, 20, 1);
  view->drawMoved(60, 20, 1);
  drainQueue();
  // The clipped band of layer 2 now shows over the stroke, at the base's
  // opacity: red under green over white.
  const QRgb live = view->composeFrame().pixel(50, 20);
  EXPECT_GT(qGreen(live), qBlue(live));
  EXPECT_GT(qRed(live), qBlue(live));
  EXPECT_LT(qBlue(live), 255);
  view->drawEnded(60, 20);
  drainQueue();
  EXPECT_LE(std::abs(qGreen(view->composeFrame().pixel(50, 20)) - qGreen(live)), 1);
}

TEST_F(CanvasLayers, AnOlderSlowerRebuildNeverReplacesANewerList) {
  makeCurrent(1);
  doc->previewDivisor = 2;
  // Layer 2's first drawing is slow to load: only the rebuild at playhead 0
  // shows it.
  doc->previewImageLoader = [d = doc.get()](qint64 layer, qint64 drawing) -> QCoro::Task<QImage> {
    if (layer == 2 && drawing == 0) {
      auto wait = delay(100);
      co_await wait;
    }
    auto load = d->loadFromFileHalfSize(layer, drawing);
    co_return co_await load;
  };
  doc->playhead = 0;
  const quint64 before = doc->layerDrawList.installedTicket();
  QCoro::Task<void> older = doc->refreshLayers();
  ASSERT_EQ(doc->layerDrawList.installedTicket(), before) << "the older rebuild did not wait";
  doc->playhead = 1;
  QCoro::Task<void> newer = doc->refreshLayers();
  run(std::move(newer));
  EXPECT_EQ(doc->layerDrawList.installedTicket(), before + 2);
  run(std::move(older));
  EXPECT_EQ(doc->layerDrawList.installedTicket(), before + 2);
  auto shows = [&](qint64 layer) {
    for (const LayerDrawEntry &e : *doc->layerDrawList.entries())
      if (e.layer == layer && e.kind == LayerDrawKind::Plain) return e.shownDrawing;
    return qint64(-1);
  };
  EXPECT_EQ(shows(2), 1);

  // A clear (a layer going away) makes every rebuild begun before it stale.
  doc->playhead = 0;
  QCoro::Task<void> stale = doc->refreshLayers();
  doc->layerDrawList.clear();
  run(std::move(stale));
  EXPECT_TRUE(doc->layerDrawList.entries()->empty());
}

TEST_F(CanvasLayers, DisabledRefreshChangesNothingAndDeferredPictureWaitsForTheRebuild) {
  makeCurrent(3);
  int repaints = 0;
  view->requestRepaint = [&] { ++repaints; };
  doc->layersReady = false;
  const quint64 ticket = doc->layerDrawList.installedTicket();
  run(doc->refreshLayers());
  EXPECT_EQ(doc->layerDrawList.installedTicket(), ticket);
  EXPECT_EQ(repaints, 0);
  doc->layersReady = true;

  // Moving to another drawing: the old one stays on screen until the new
  // list is installed.
  const QImage shown = view->composeFrame();
  view->deferLayerPicture = true;
  view->setMyImage(pattern([](QPainter &p) { p.fillRect(0, 0, W, H, Qt::yellow); }));
  EXPECT_LE(maxDiff(view->composeFrame(), shown), 0);
  run(doc->refreshLayers());
  EXPECT_FALSE(view->deferLayerPicture);
  EXPECT_GT(repaints, 0);
  EXPECT_EQ(qBlue(view->composeFrame().pixel(50, 40)), 0);  // yellow multiplied over white
}

TEST_F(CanvasLayers, OnionSkinToggleAndTransformReset) {
  makeCurrent(2, 0);
  auto onionEntries = [&] {
    int n = 0;
    for (const LayerDrawEntry &e : *doc->layerDrawList.entries())
      n += e.kind == LayerDrawKind::OnionBefore || e.kind == LayerDrawKind::OnionAfter;
    return n;
  };
  run(doc->refreshLayers());
  EXPECT_EQ(onionEntries(), 0);
  run(doc->onionToggle());
  EXPECT_TRUE(doc->onionEnabled);
  EXPECT_EQ(onionEntries(), 1);
  // The onion drawing (layer 2's second) shows, tinted, inside the clipping
  // group where the current drawing has nothing; without onion it does not.
  view->setMyImage(pattern([](QPainter &) {}));
  EXPECT_NE(maxDiff(view->composeFrame(true), view->composeFrame(false)), 0);

  doc->currentTool = int(Tool::brush);
  run(doc->onionTransformBackPressed());
  EXPECT_EQ(doc->currentTool, int(Tool::onionBack));
  EXPECT_EQ(doc->previousTool, int(Tool::brush));
  doc->onionBackTransform.x = 12;
  doc->onionBackTransform.zoom = 50;
  run(doc->onionTransformResetPressed());
  EXPECT_FALSE(isMovedOnionTransform(doc->onionBackTransform));
  // Turning onion skin off leaves the onion tools.
  run(doc->onionToggle());
  EXPECT_FALSE(doc->onionEnabled);
  EXPECT_EQ(doc->currentTool, int(Tool::brush));
  EXPECT_EQ(onionEntries(), 0);
  savePrefsNow({{"onion", false}, {"currentTool", 0}, {"previousTool", 0}});
}

TEST_F(CanvasLayers, DrawDrawingAppliesTheOnionTransformOfItsSide) {
  QImage dot(W, H, QImage::Format_ARGB32_Premultiplied);
  dot.fill(Qt::transparent);
  dot.setPixel(10, 10, 0xFF000000);
  doc->onionBackTransform.x = 20;
  doc->onionForwardTransform.y = 5;
  struct Case {
    int onionType;
    QPoint where;
  };
  for (const Case c : {Case{0, {10, 10}}, Case{1, {30, 10}}, Case{2, {10, 15}}}) {
    SCOPED_TRACE(c.onionType);
    LayerCanvas canvas(QSize(W, H));
    doc->drawDrawing(canvas, dot, {}, c.onionType);
    const QImage out = canvas.finish();
    EXPECT_EQ(qAlpha(out.pixel(c.where)), 255);
    EXPECT_EQ(qAlpha(out.pixel(10, 10)), c.where == QPoint(10, 10) ? 255 : 0);
  }
  // A cycle transform moves the drawing too.
  Cycle cycle;
  cycle.dx = -4;
  LayerCanvas canvas(QSize(W, H));
  doc->drawDrawing(canvas, dot, {}, 0, cycle);
  EXPECT_EQ(qAlpha(canvas.finish().pixel(6, 10)), 255);
}

TEST_F(CanvasLayers, FillSamplesTheChosenSource) {
  // Layer 3 is current and empty where layer 1 and 2 draw; with source 0 the
  // fill covers the whole drawing, with source 2 it stops at other layers.
  makeCurrent(3);
  view->setMyImage(pattern([](QPainter &) {}));
  doc->currentTool = int(Tool::bucket);
  doc->setBrushRgb(0xFF00FFFF);
  doc->fillExpand = 0;
  doc->fillBlur = 0;
  doc->frontBehindInsideFill = 0;
  struct Case {
    int sample;
    bool reachesLeftHalf;
  };
  for (const Case c : {Case{0, true}, Case{2, false}}) {
    SCOPED_TRACE(c.sample);
    view->clearDrawing();
    doc->sample = c.sample;
    ASSERT_TRUE(run(view->bucketFill(60, 45)));
    EXPECT_EQ(doc->canvasImage.pixel(60, 45), 0xFF00FFFFu);
    EXPECT_EQ(qAlpha(doc->canvasImage.pixel(5, 40)) > 0, c.reachesLeftHalf);
    EXPECT_EQ(doc->history.top()->stroke->sample, c.sample);
  }
}

namespace {
class CountingHost : public DocumentHost {
 public:
  int freezes = 0, unfreezes = 0;
  void freezeUI(bool) override { ++freezes; }
  void unfreezeUI() override { ++unfreezes; }
};
}  // namespace

TEST(CanvasLayersPreview, FillSamplesOtherLayersAtFullSizeAndPutsThePreviewBack) {
  const QString folder = zt::test::makeProject(zt::test::freshDir("preview") + "/p.zt", {{1}, {1}}, 64, 48);
  // Layer 1 has a one-pixel vertical line at x = 31: at half size it blurs
  // into its neighbours, at full size the fill stops exactly at it.
  QImage lineImg(64, 48, QImage::Format_ARGB32_Premultiplied);
  lineImg.fill(Qt::transparent);
  for (int y = 0; y < 48; ++y) lineImg.setPixel(31, y, 0xFF000000);
  ASSERT_TRUE(lineImg.save(folder + "/0001/0000.png"));
  CountingHost host;
  auto doc = run(host.openFromUrl(folder));
  ASSERT_TRUE(doc);
  auto view = CanvasView::attach(*doc);
  view->brushFolder = zt::test::freshDir("preview-brushes");
  run(view->setup());
  doc->currentLayer = 2;
  doc->currentDrawing = 0;
  run(doc->loadFrame(false));
  view->clearDrawing();
  doc->previewDivisor = 2;
  run(doc->refreshLayers());
  const int freezes = host.freezes;
  doc->currentTool = int(Tool::bucket);
  doc->setBrushRgb(0xFF00FF00);
  doc->fillExpand = 0;
  doc->fillBlur = 0;
  doc->frontBehindInsideFill = 0;
  doc->sample = 2;
  ASSERT_TRUE(run(view->bucketFill(50, 20)));
  EXPECT_EQ(doc->canvasImage.pixel(32, 20), 0xFF00FF00u);
  EXPECT_EQ(qAlpha(doc->canvasImage.pixel(30, 20)), 0);
  EXPECT_EQ(doc->previewDivisor, 2);
  EXPECT_EQ(host.freezes, freezes + 1);
  EXPECT_EQ(host.unfreezes, host.freezes);
  // The installed list holds preview images again.
  for (const LayerDrawEntry &e : *doc->layerDrawList.entries()) {
    if (e.image.isNull()) continue;
    EXPECT_EQ(e.image.size(), QSize(32, 24));
  }
  drainQueue();
}

}  // namespace canvas_layers_test
