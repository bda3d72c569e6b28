// The picture a freeze shows in the canvas's place is what the canvas showed
// the moment before, taken from the control's own pixels rather than composed
// again: after steps, strokes, undo and layer changes it must be exactly the
// live canvas, never a drawing the canvas has moved on from.

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/ProjectScreenApp.h"
#include "controls/Shell.h"

namespace frozen_canvas_window_test {

using namespace zt;
using namespace zt::apptest;

struct FrozenCanvasApp : ProjectScreenApp {};

namespace {

// Layer 1: three one-frame drawings filled red, green and blue; layer 2
// over it: a half-transparent grey drawing held three frames.
QString makeProject(const QString &folder) {
  writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  writeLayer(folder, 1, "Layer 1", "0000:0001:0:\n0001:0001:0:\n0002:0001:0:\n");
  writeFilledDrawing(folder + "/0001/0000.png", Qt::red);
  writeFilledDrawing(folder + "/0001/0001.png", Qt::green);
  writeFilledDrawing(folder + "/0001/0002.png", Qt::blue);
  writeLayer(folder, 2, "Layer 2", "0000:0003:0:\n");
  QImage grey(320, 240, QImage::Format_ARGB32);
  grey.fill(Qt::transparent);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 320; ++x) grey.setPixel(x, y, qRgba(90, 90, 90, 128));
  grey.save(folder + "/0002/0000.png");
  return folder;
}

}  // namespace

TEST_F(FrozenCanvasApp, AFreezeShowsExactlyTheLiveCanvasAfterStepsEditsUndoAndLayerChanges) {
  const QString folder = makeProject(test::freshDir("frozen-live") + "/Live.zt");
  start();
  auto d = open(folder);
  ASSERT_TRUE(d);
  CanvasWidget *canvas = view(d.get())->canvas();
  ASSERT_TRUE(canvas);
  const QRect inRoot(canvas->mapTo(app->root(), QPoint(0, 0)), canvas->size());
  auto canvasShown = [&] { return grabbed(app->root()).copy(inRoot); };

  // Each step, then the canvas as shown live, as shown frozen, and live
  // again; whether the step changes what the canvas shows.
  struct Step {
    const char *what;
    std::function<void()> act;
    bool changes;
  };
  const std::vector<Step> steps = {
      {"the first frame", [] {}, true},
      {"a step forward", [&] { key(*d, Qt::Key_Period); }, true},
      {"another step", [&] { key(*d, Qt::Key_Period); }, true},
      {"a stroke", [&] { stroke(*d, 180); }, true},
      {"its undo", [&] { key(*d, Qt::Key_Z, Qt::ControlModifier); }, true},
      {"a step back", [&] { key(*d, Qt::Key_Comma); }, true},
      {"a layer added", [&] { QCoro::waitFor(d->addLayerPressed(1)); }, false},
      {"the grey layer hidden",
       [&] {
         for (Layer &l : d->layers)
           if (l.name == "Layer 2") l.opacity = 0;
         QCoro::waitFor(d->refreshLayers());
       },
       true},
      {"a step forward on the new layer", [&] { key(*d, Qt::Key_Period); }, true},
  };
  // A step that changes the layers ends while their list is still being
  // rebuilt (the drawings load on workers, and on a busy machine that can
  // take longer than the step): what the canvas shows is compared once the
  // list is in place.
  auto settleCanvas = [&] {
    EXPECT_TRUE(waitUntil([&] { return !d->layerDrawList.rebuildPending(); })) << "the layers were never rebuilt";
    settle();
  };
  QImage before;
  for (const Step &step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    // The brush outline follows the pointer over the live canvas only; the
    // pointer leaves so that the canvas alone is compared.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(canvas, &leave);
    settleCanvas();
    const QImage live = canvasShown();
    ASSERT_FALSE(live.isNull());
    app->freezeUI(true);
    settle();
    EXPECT_TRUE(canvasShown() == live) << "the frozen canvas differs from the live one";
    app->unfreezeUI();
    settleCanvas();
    EXPECT_TRUE(canvasShown() == live) << "the canvas changed with a freeze and its end";
    if (step.changes && !before.isNull()) {
      EXPECT_FALSE(live == before) << "the canvas still shows the step before";
    }
    before = live;
  }
  EXPECT_EQ(zt::Shell::instance()->freezeCount(), 0);
}

}  // namespace frozen_canvas_window_test
