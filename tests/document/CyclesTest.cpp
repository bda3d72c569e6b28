#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>
#include <set>

#include "DocumentTestSupport.h"
#include "document/Document.h"
#include "document/DocumentUndo.h"
#include "document/canvas/CanvasView.h"
#include "paint/Selection.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace cycles_test {

using namespace zt;
using namespace zt::test;

// Draws recorded strokes as the canvas does for the pasted selections of a
// conversion (the only strokes these tests redo).
void pasteRenderer(const Stroke &s, QImage &image) {
  drawSelection(image, s, false);
}

// Records which drawings and progress the document reported.
class RecordingHost : public ScriptedHost {
 public:
  QStringList huds;
  std::vector<std::pair<qint64, qint64>> progress;
  int freezes = 0;
  void hudStart(const QString &caption) override { huds << caption; }
  void hudSetProgress(qint64 done, qint64 total) override { progress.emplace_back(done, total); }
  void freezeUI(bool) override { ++freezes; }
  void unfreezeUI() override { --freezes; }
};

class DocumentCycles : public ::testing::Test {
 protected:
  // Layer 1 of `lengths`; each drawing a 16 x 12 picture with one opaque
  // pixel at (drawing, 0) in red 10 + drawing.
  void open(const std::vector<int> &lengths, std::vector<QString> labels = {}, qint64 current = 0) {
    const QString folder = makeProject(freshDir("cycles") + "/c.zt", {lengths}, 16, 12);
    QString text =
        "layerName:Layer 1\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
        "layerLocked:false\n";
    labels.resize(lengths.size());
    for (size_t d = 0; d < lengths.size(); ++d) {
      text += padNumber(qint64(d), 4) + ":" + padNumber(lengths[d], 4) + ":1:" + labels[d] + "\n";
      QImage img(16, 12, QImage::Format_ARGB32);
      img.fill(Qt::transparent);
      img.setPixel(int(d), 0, qRgba(int(10 + d), 0, 0, 255));
      img.save(folder + "/0001/" + padNumber(qint64(d), 4) + ".png");
    }
    writeFile(folder + "/0001/layerData.txt", text.toUtf8());
    doc = run(host.openFromUrl(folder));
    ASSERT_TRUE(doc);
    doc->strokeRenderer = pasteRenderer;
    doc->invalidateCell = [this](qint64 l, qint64 d) { repainted.insert({l, d}); };
    goTo(current);
  }
  void goTo(qint64 drawing) {
    doc->setLayer(1);
    doc->currentDrawing = drawing;
    doc->playhead = doc->drawingStartFrame(1, drawing);
    run(doc->loadFrame(false));
    doc->enableAndDisableCycle();
  }
  QString label(qint64 d) const { return doc->layers[1].drawings[size_t(d)].label; }
  void undo() { run(doc->undoPressed(false)); }
  void redo() { run(doc->redoPressed(false)); }
  void TearDown() override {
    while (pendingActions() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    savePrefsNow({{"cyclenumdrawings", 3}});
  }

  RecordingHost host;
  std::shared_ptr<Document> doc;
  std::set<std::pair<qint64, qint64>> repainted;
};

// A label change repaints the cells whose cycle state changed: the cycle's own
// cell and every cell of its range.
TEST_F(DocumentCycles, ParseRepaintsChangedCells) {
  open({1, 1, 1, 3, 1});
  repainted.clear();
  doc->layers[1].drawings[3].label = "CYCLE 3 0 0 100 FORWARD";
  doc->saveLayerData(1);
  EXPECT_EQ(repainted, (std::set<std::pair<qint64, qint64>>{{1, 0}, {1, 1}, {1, 2}, {1, 3}}));
  EXPECT_TRUE(doc->layers[1].drawings[1].partOfCycle);
  EXPECT_FALSE(doc->layers[1].drawings[4].partOfCycle);
  repainted.clear();
  doc->layers[1].drawings[3].label = "CYCLE 3 0 0 100 PINGPONG";
  doc->saveLayerData(1);
  EXPECT_EQ(repainted, (std::set<std::pair<qint64, qint64>>{{1, 0}, {1, 1}, {1, 2}, {1, 3}}));
  repainted.clear();
  doc->layers[1].drawings[3].label = "walk";
  doc->saveLayerData(1);
  EXPECT_EQ(repainted, (std::set<std::pair<qint64, qint64>>{{1, 0}, {1, 1}, {1, 2}, {1, 3}}));
  EXPECT_FALSE(doc->layers[1].drawings[1].partOfCycle);
  repainted.clear();
  doc->saveLayerData(1);
  EXPECT_TRUE(repainted.empty());
}

TEST_F(DocumentCycles, MakeCycleUsesAndRemembersTheCount) {
  struct Case {
    qint64 drawing;
    const char *label;
    qint64 stored;
  } cases[] = {{5, "CYCLE 3 0 0 100 FORWARD", 3},
               {2, "CYCLE 2 0 0 100 FORWARD", 2},
               {0, "CYCLE 1 0 0 100 FORWARD", 1}};
  for (const Case &c : cases) {
    savePrefsNow({{"cyclenumdrawings", 3}});
    open({1, 1, 1, 1, 1, 2});
    goTo(c.drawing);
    run(doc->makeCyclePressed());
    EXPECT_EQ(label(c.drawing), QString(c.label));
    EXPECT_EQ(getPrefs("cyclenumdrawings", qint64(0)), c.stored);
    EXPECT_TRUE(doc->cycleControls.shown);
    EXPECT_EQ(doc->cycleControls.makeRemoveTitle, QString("Remove\ncycle"));
    EXPECT_EQ(doc->isValidCycle(1, c.drawing), c.drawing > 0);
    EXPECT_TRUE(isFullyTransparent(doc->canvasImage));
    EXPECT_EQ(host.freezes, 0);
    // Undo brings the picture and the label back.
    undo();
    EXPECT_EQ(label(c.drawing), QString());
    EXPECT_EQ(qAlpha(doc->canvasImage.pixel(int(c.drawing), 0)), 255) << c.drawing;
    EXPECT_FALSE(doc->cycleControls.shown);
    EXPECT_FALSE(doc->layers[1].drawings[size_t(c.drawing)].isBlank);
  }
}

TEST_F(DocumentCycles, RemoveCycleKeepsTheEmptyPictureAndUndoes) {
  open({1, 1, 3}, {"", "", "CYCLE 2 5 0 100 FORWARD"}, 2);
  EXPECT_TRUE(doc->cycleControls.shown);
  run(doc->removeCyclePressed());
  EXPECT_EQ(label(2), QString());
  EXPECT_FALSE(doc->cycleControls.shown);
  undo();
  EXPECT_EQ(label(2), QString("CYCLE 2 5 0 100 FORWARD"));
  EXPECT_TRUE(doc->cycleControls.shown);
}

TEST_F(DocumentCycles, FieldChangesNormaliseAndFoldIntoOneUndo) {
  struct Case {
    const char *before;
    int field;
    const char *text;
    const char *after;
  } cases[] = {
      {"CYCLE 4", 2, "10", "CYCLE 4 10 0 100 FORWARD"},
      {"CYCLE 3 1 2 50 FORWARD x y", 4, "25", "CYCLE 3 1 2 25 FORWARD x y"},
      {"CYCLE 3 1 2 50 FORWARD", 5, "PINGPONG", "CYCLE 3 1 2 50 PINGPONG"},
      {"CYCLE 3 1 2", 1, "2", "CYCLE 2 0 0 100 FORWARD"},
  };
  for (const Case &c : cases) {
    open({1, 1, 1, 1, 4}, {"", "", "", "", c.before}, 4);
    run(doc->cycleChange(c.field, c.text));
    EXPECT_EQ(label(4), QString(c.after));
  }
  // X, then Y, then the scale: one undo step back to the label before.
  open({1, 1, 1, 4}, {"", "", "", "CYCLE 3 0 0 100 FORWARD"}, 3);
  const size_t records = doc->history.actions().size();
  run(doc->cycleChange(2, "10"));
  run(doc->cycleChange(3, "-4"));
  run(doc->cycleChange(4, "12.5"));
  EXPECT_EQ(label(3), QString("CYCLE 3 10 -4 12.5 FORWARD"));
  EXPECT_EQ(doc->transformDrawingsForCycle(doc->getCycleTarget(1, 3, 1)), (LoopTransform{10, -4, 0.125}));
  EXPECT_EQ(doc->history.actions().size(), records + 1);
  run(doc->cycleForwardChanged(1));
  EXPECT_EQ(doc->cycleControls.forwardTitle, QString("Back/forward"));
  undo();
  EXPECT_EQ(label(3), QString("CYCLE 3 0 0 100 FORWARD"));
  EXPECT_EQ(doc->cycleControls.forwardTitle, QString("Forward"));
}

TEST_F(DocumentCycles, CountsFollowInsertionsAndDeletions) {
  struct Case {
    qint64 current, delta;
    const char *after;
  } cases[] = {{1, 1, "CYCLE 4 0 0 100 FORWARD"},
               {2, -1, "CYCLE 2 0 0 100 FORWARD"},
               {4, 1, "CYCLE 3 0 0 100 FORWARD"},
               {0, -1, "CYCLE 3 0 0 100 FORWARD"}};
  for (const Case &c : cases) {
    open({1, 1, 1, 1, 3, 1}, {"", "", "", "", "CYCLE 3 0 0 100 FORWARD", ""}, c.current);
    const std::vector<qint64> taken = doc->adjustCycles(c.delta);
    EXPECT_EQ(label(4), QString(c.after)) << c.current;
    EXPECT_EQ(taken.size(), QString(c.after) == "CYCLE 3 0 0 100 FORWARD" ? 0u : 1u);
    EXPECT_TRUE(readBytes(doc->getLayerDir(1) + "/layerData.txt").contains(QByteArray(c.after)));
  }
  // The list given back puts a deletion right again.
  open({1, 1, 1, 1, 3}, {"", "", "", "", "CYCLE 3 0 0 100 FORWARD"}, 4);
  doc->adjustCycles(-1, std::vector<qint64>{4});
  doc->adjustCycles(1, std::vector<qint64>{4});
  EXPECT_EQ(label(4), QString("CYCLE 3 0 0 100 FORWARD"));
}

// A forward cycle over three one-frame drawings, 7 frames long, offset by
// 2 px a loop: seven one-frame drawings, each showing its drawing moved by its
// loop; one undo brings the cycle back.
TEST_F(DocumentCycles, ConvertingACycleMakesOneDrawingPerRun) {
  open({1, 1, 1, 7}, {"A", "B", "C", "CYCLE 3 2 0 100 FORWARD"}, 3);
  const QString cyclePng = doc->getFilePath(1, 3);
  run(doc->convertCycleToDrawings());
  run(waitUntilNothingSaving());  // drawings are written in the background
  ASSERT_EQ(doc->layers[1].drawings.size(), 10u);
  const char *labels[] = {"A", "B", "C", "A", "B", "C", "A"};
  for (qint64 d = 3; d < 10; ++d) {
    EXPECT_EQ(doc->layers[1].drawings[size_t(d)].length, 1) << d;
    EXPECT_EQ(label(d), QString(labels[d - 3])) << d;
    EXPECT_FALSE(doc->layers[1].drawings[size_t(d)].cycle);
    // Drawing k of the range has its pixel at (k, 0); loop n moves it 2n px.
    const qint64 k = (d - 3) % 3, loop = (d - 3) / 3 + 1;
    const QImage png(doc->getFilePath(1, d));
    ASSERT_FALSE(png.isNull()) << d;
    EXPECT_EQ(qAlpha(png.pixel(int(k + 2 * loop), 0)), 255) << d;
    EXPECT_EQ(qRed(png.pixel(int(k + 2 * loop), 0)), 10 + k) << d;
    EXPECT_EQ(qAlpha(png.pixel(int(k), 0)), 0) << d;
  }
  EXPECT_EQ(host.huds, QStringList{"Applying changes..."});
  ASSERT_FALSE(host.progress.empty());
  EXPECT_EQ(host.progress.back(), (std::pair<qint64, qint64>{7, 7}));
  EXPECT_EQ(doc->playhead, 3);
  EXPECT_TRUE(doc->layersReady);

  undo();
  ASSERT_EQ(doc->layers[1].drawings.size(), 4u);
  EXPECT_EQ(label(3), QString("CYCLE 3 2 0 100 FORWARD"));
  EXPECT_EQ(doc->layers[1].drawings[3].length, 7);
  EXPECT_TRUE(doc->isValidCycle(1, 3));
  run(doc->saveCurrentDrawing(true));
  run(waitUntilNothingSaving());  // the files are renumbered in the background
  // The cycle drawing's own pixels are back from the backup, the pasted
  // first loop is gone.
  const QImage back(cyclePng);
  EXPECT_EQ(qAlpha(back.pixel(3, 0)), 255);
  EXPECT_EQ(qAlpha(back.pixel(2, 0)), 0);
  EXPECT_FALSE(QFile::exists(doc->getFilePath(1, 4)));

  redo();
  ASSERT_EQ(doc->layers[1].drawings.size(), 10u);
  EXPECT_EQ(label(9), QString("A"));
  run(doc->saveCurrentDrawing(true));
  run(waitUntilNothingSaving());
  EXPECT_EQ(qAlpha(QImage(doc->getFilePath(1, 9)).pixel(6, 0)), 255);
}

// With a canvas the conversion places every run as the artist places a
// paste: the run's picture floats in lasso mode and Select none draws it in
// once. The drawings come out as without a canvas, the canvas ends idle.
TEST_F(DocumentCycles, ConvertingThroughTheCanvasPlacesEachRunOnce) {
  open({1, 1, 1, 7}, {"A", "B", "C", "CYCLE 3 2 0 100 FORWARD"}, 3);
  std::shared_ptr<CanvasView> view = CanvasView::attach(*doc);
  view->brushFolder = freshDir("brushes");
  run(view->setup());
  view->antialias = false;
  goTo(3);
  const size_t records = doc->history.actions().size();
  run(doc->convertCycleToDrawings());
  run(waitUntilNothingSaving());
  ASSERT_EQ(doc->layers[1].drawings.size(), 10u);
  for (qint64 d = 3; d < 10; ++d) {
    const qint64 k = (d - 3) % 3, loop = (d - 3) / 3 + 1;
    const QImage png(doc->getFilePath(1, d));
    ASSERT_FALSE(png.isNull()) << d;
    EXPECT_EQ(qRed(png.pixel(int(k + 2 * loop), 0)), 10 + k) << d;
    EXPECT_EQ(qAlpha(png.pixel(int(k + 2 * loop), 0)), 255) << d;
    EXPECT_EQ(qAlpha(png.pixel(int(k), 0)), 0) << d;
    EXPECT_FALSE(doc->layers[1].drawings[size_t(d)].isBlank) << d;
  }
  EXPECT_EQ(view->mode(), Mode::none);
  EXPECT_FALSE(view->lassoPanel.transformEnabled);
  // Seven placed pictures in the one group, none of them still waiting.
  int placed = 0;
  for (size_t i = records; i < doc->history.actions().size(); ++i)
    if (const auto *a = doc->history.actions()[i]->as<StrokeAction>()) {
      ++placed;
      EXPECT_FALSE(a->awaitingPlacement);
      EXPECT_TRUE(a->stroke && a->stroke->pasted);
    }
  EXPECT_EQ(placed, 7);
  undo();
  ASSERT_EQ(doc->layers[1].drawings.size(), 4u);
  EXPECT_TRUE(doc->isValidCycle(1, 3));
}

// A drawing held 2 frames becomes one drawing of 2 frames per visit.
TEST_F(DocumentCycles, ConvertingKeepsHeldDrawingsWhole) {
  open({2, 1, 6}, {"A", "B", "CYCLE 2"}, 2);
  run(doc->convertCycleToDrawings());
  std::vector<qint64> lengths;
  for (size_t d = 2; d < doc->layers[1].drawings.size(); ++d)
    lengths.push_back(doc->layers[1].drawings[d].length);
  EXPECT_EQ(lengths, (std::vector<qint64>{2, 1, 2, 1}));
  // Not a valid cycle: nothing happens.
  const size_t records = doc->history.actions().size();
  run(doc->convertCycleToDrawings());
  EXPECT_EQ(doc->history.actions().size(), records);
}

// The layers resolve their cycles at the playhead: the draw list names the
// drawing shown and carries the loop's transform.
TEST_F(DocumentCycles, DrawListShowsTheCycleTarget) {
  open({1, 1, 6, 2}, {"A", "B", "CYCLE 2 10 -4 50 FORWARD", ""}, 3);
  doc->layersReady = true;
  doc->playhead = 2 + 3;  // offset 4 of the cycle: B, loop 2
  run(doc->refreshLayers());
  const auto entries = doc->layerDrawList.entries();
  bool found = false;
  for (const LayerDrawEntry &e : *entries) {
    if (e.layer != 1) continue;
    found = true;
    EXPECT_EQ(e.kind, LayerDrawKind::Live);  // layer 1 is current, on drawing 3
  }
  EXPECT_TRUE(found);
  goTo(2);
  doc->playhead = 5;
  run(doc->refreshLayers());
  const auto cycleEntries = doc->layerDrawList.entries();
  found = false;
  for (const LayerDrawEntry &e : *cycleEntries) {
    if (e.layer != 1) continue;
    found = true;
    EXPECT_EQ(e.kind, LayerDrawKind::Cycle);
    EXPECT_EQ(e.shownDrawing, 1);
    ASSERT_TRUE(e.cycle);
    EXPECT_DOUBLE_EQ(e.cycle->dx, 15);
    EXPECT_DOUBLE_EQ(e.cycle->dy, -6);
    EXPECT_DOUBLE_EQ(e.cycle->scale, 0.25);
  }
  EXPECT_TRUE(found);
}

// A damaged layer file with lengths of 0 and below: every walk ends.
TEST_F(DocumentCycles, DamagedLengthsStillEndEveryWalk) {
  open({1, 1, 4});
  writeFile(
      doc->getLayerDir(1) + "/layerData.txt",
      "layerName:L\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\nlayerLocked:false\n"
      "0000:0000:1:\n0001:0000:1:\n0002:0004:1:CYCLE 2\n");
  run(doc->loadLayerData(1));
  // The reader holds lengths to at least 1; the walks must end even when the
  // model holds 0 all the same.
  EXPECT_EQ(doc->layers[1].drawings[0].length, 1);
  doc->layers[1].drawings[0].length = 0;
  doc->layers[1].drawings[1].length = 0;
  doc->refreshMovieLength();
  EXPECT_EQ(doc->getCycleTarget(1, 2, 4), (CycleTarget{1, 1, 2, 2}));
  const auto runs = doc->getUniqueFrames(1, -1, true);
  qint64 frames = 0;
  for (const UniqueFrame &u : runs) frames += u.length;
  EXPECT_EQ(frames, doc->movieLength);
}

}  // namespace cycles_test
