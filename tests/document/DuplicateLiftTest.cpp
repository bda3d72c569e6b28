// Duplicating the multi-selected drawings after themselves and lifting them
// onto new layers: the timing, the files of the working copy, the new
// selection, and undo and redo of each as one step.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include "DocumentTestSupport.h"
#include "TestFiles.h"
#include "document/Document.h"
#include "document/SelectionBox.h"
#include "document/canvas/CanvasView.h"
#include "model/ProjectFormat.h"
#include "timeline/Timing.h"
#include "utils/ActionQueue.h"
#include "utils/Utils.h"

namespace duplicate_lift_test {

using namespace zt;
using namespace zt::test;

namespace {

using Pairs = std::vector<std::pair<qint64, qint64>>;
using Lengths = std::vector<qint64>;

struct Opened {
  std::unique_ptr<ScriptedHost> host = std::make_unique<ScriptedHost>();
  std::shared_ptr<Document> doc;
};

std::unique_ptr<Opened> open(const std::vector<std::vector<int>> &lengths, const QString &name) {
  auto o = std::make_unique<Opened>();
  const QString folder = makeProject(freshDir(name) + "/p.zt", lengths);
  o->doc = run(o->host->openFromUrl(folder));
  if (!o->doc) return o;
  o->doc->linkSetting = timing::linkIndependent;
  CanvasView::attach(*o->doc);
  run(o->doc->canvasView->setup());
  o->doc->layersReady = true;
  return o;
}

Lengths lengths(const Document &d, qint64 layer) {
  Lengths v;
  for (const Drawing &dr : d.layers[size_t(layer)].drawings) v.push_back(dr.length);
  return v;
}

// The red channel of each drawing file of a layer, -1 for a transparent one.
std::vector<int> fileColours(Document &d, qint64 layer) {
  run(waitUntilNothingSaving());
  std::vector<int> out;
  for (qint64 i = 0; i < qint64(d.layers[size_t(layer)].drawings.size()); ++i) {
    const QImage img(d.getFilePath(layer, i));
    const QRgb p = img.isNull() ? 0 : img.convertToFormat(QImage::Format_ARGB32).pixel(0, 0);
    out.push_back(qAlpha(p) == 0 ? -1 : qRed(p));
  }
  return out;
}

// The drawing lines of the layer's description file.
QStringList fileLines(Document &d, qint64 layer) {
  QStringList out;
  for (const QString &line : readTextFile(combinePath(d.getLayerDir(layer), "layerData.txt"))) {
    const QStringList p = line.split(':');
    if (p.size() >= 4 && p[0].size() == 4 && p[0][0].isDigit()) out << p.mid(1).join(':');
  }
  return out;
}

QStringList modelLines(const Document &d, qint64 layer) {
  QStringList out;
  for (const Drawing &dr : d.layers[size_t(layer)].drawings)
    out << padNumber(dr.length, 4) + ":" + (dr.isBlank ? "0" : "1") + ":" + dr.label;
  return out;
}

void select(Document &d, qint64 frame, qint64 layer, qint64 frames, qint64 layers) {
  d.setPlayhead(frame);
  run(d.drawingButtonPressed(layer, 0));
  d.setPlayhead(frame);
  run(d.editMultiplePressed());
  SelectionBox &box = *d.selectionBox;
  box.onPointerDown(box.cellCentre(frame, layer));
  box.pointerMoved(box.cellCentre(frame, layer) +
                   QPointF(double(frames) * box.frameStep(), -double(layers) * SelectionBox::rowHeight));
  run(d.loadSelectedDrawings());
}

}  // namespace

TEST(DuplicateSelected, EqualAndUnequalBlocksUnderEachLinkSetting) {
  struct Case {
    const char *name;
    std::vector<std::vector<int>> project;
    std::array<qint64, 4> band;  // frame, layer, frames, layers
    int link;
    std::vector<Lengths> after;  // layers 1..n
    std::vector<std::vector<int>> colours;
    Pairs copies;
  } cases[] = {
      {"equal",
       {{2, 3, 4}, {2, 3, 4}},
       {2, 1, 0, 1},
       timing::linkIndependent,
       {{2, 3, 3, 4}, {2, 3, 3, 4}},
       {{10, 11, 11, 12}, {20, 21, 21, 22}},
       {{1, 2}, {2, 2}}},
      // Layer 1's block covers 0-9, layer 2's 2-7: a 4-frame filler, copies at 10-19 and 12-17.
      {"unequal",
       {{10, 5}, {2, 6, 7}, {20}},
       {2, 1, 5, 1},
       timing::linkIndependent,
       {{10, 10, 5}, {2, 6, 4, 6, 7}, {20}},
       {{10, 10, 11}, {20, 21, -1, 21, 22}, {30}},
       {{1, 1}, {2, 3}}},
      // Under Sync layers the layer that is not selected gains the span.
      {"sync",
       {{10, 5}, {2, 6, 7}, {20}},
       {2, 1, 5, 1},
       timing::linkSync,
       {{10, 10, 5}, {2, 6, 4, 6, 7}, {30}},
       {{10, 10, 11}, {20, 21, -1, 21, 22}, {30}},
       {{1, 1}, {2, 3}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto o = open(c.project, QString("dup") + c.name);
    Document &d = *o->doc;
    d.linkSetting = c.link;
    select(d, c.band[0], c.band[1], c.band[2], c.band[3]);
    ASSERT_GE(d.selectedDrawings.size(), 2u);
    const size_t before = d.history.actions().size();
    run(d.addDrawing(3));
    for (qint64 l = 1; l <= qint64(c.after.size()); ++l) {
      EXPECT_EQ(lengths(d, l), c.after[size_t(l - 1)]) << "layer " << l;
      EXPECT_EQ(fileColours(d, l), c.colours[size_t(l - 1)]) << "layer " << l;
      EXPECT_EQ(fileLines(d, l), modelLines(d, l)) << "layer " << l;
    }
    EXPECT_EQ(d.selectedDrawings, c.copies);
    EXPECT_EQ(d.linkSetting, c.link);
    EXPECT_TRUE(d.ignoredLayers.empty());
    // One step back: the timing, the files and the selection as they were.
    run(d.undoPressed(false));
    for (qint64 l = 1; l <= qint64(c.project.size()); ++l) {
      Lengths want;
      for (int v : c.project[size_t(l - 1)]) want.push_back(v);
      EXPECT_EQ(lengths(d, l), want) << "undo, layer " << l;
    }
    EXPECT_EQ(d.history.actions().size(), before);
    EXPECT_GE(d.selectedDrawings.size(), 2u);
    run(d.redoPressed(false));
    EXPECT_EQ(lengths(d, 1), c.after[0]);
    EXPECT_EQ(d.selectedDrawings, c.copies);
  }
}

// Redoing a duplication keeps what else could be redone.
TEST(DuplicateSelected, RedoKeepsTheRestOfTheRedoList) {
  auto o = open({{2, 3}, {2, 3}}, "dupredo");
  Document &d = *o->doc;
  select(d, 0, 1, 0, 1);
  run(d.addDrawing(3));
  ASSERT_EQ(lengths(d, 1), (Lengths{2, 2, 3}));
  // A later edit: the label of a drawing.
  run(d.drawingButtonPressed(2, 2));
  run(d.setLabel("later"));
  run(d.undoPressed(false));  // the label
  run(d.undoPressed(false));  // the navigation
  run(d.undoPressed(false));  // the duplication
  ASSERT_EQ(lengths(d, 1), (Lengths{2, 3}));
  run(d.redoPressed(false));
  EXPECT_EQ(lengths(d, 1), (Lengths{2, 2, 3}));
  EXPECT_EQ(lengths(d, 2), (Lengths{2, 2, 3}));
  EXPECT_TRUE(d.history.canRedo());
  // The release of the copies, the navigation and the label wait there still.
  EXPECT_EQ(d.history.undoneActions().size(), 3u);
  run(d.redoPressed(false));
  run(d.redoPressed(false));
  EXPECT_EQ(d.layers[2].drawings[2].label, "later");
}

namespace {

// Gives the long step under way up, as Escape does, once its overlay shows
// `at` copies made.
class StoppingHost : public ScriptedHost {
 public:
  qint64 at = -1;
  qint64 lastDone = 0;
  void hudSetProgress(qint64 done, qint64) override {
    lastDone = done;
    if (done == at && escapeHandler) escapeHandler();
  }
  // At 0, Escape comes as soon as the step can be stopped.
  void setEscapeHandler(std::function<void()> handler) override {
    DocumentHost::setEscapeHandler(handler);
    if (handler && at == 0) handler();
  }
};

// What a duplicate leaves that a given-up one must not: each layer's
// lengths, labels and blank marks, the files' colours and the descriptions.
struct Outcome {
  std::vector<Lengths> lengths;
  std::vector<std::vector<int>> colours;
  std::vector<QStringList> lines;
  bool operator==(const Outcome &) const = default;
};

Outcome outcomeOf(Document &d) {
  Outcome o;
  for (qint64 l = 1; l < qint64(d.layers.size()); ++l) {
    o.lengths.push_back(lengths(d, l));
    o.colours.push_back(fileColours(d, l));
    o.lines.push_back(fileLines(d, l));
    EXPECT_EQ(fileLines(d, l), modelLines(d, l)) << "layer " << l;
  }
  return o;
}

}  // namespace

// A duplicate of 26 drawings in the middle of two layers (20 one-frame
// drawings of layer 1, 6 of layer 2, whose block is shorter: a filler
// evens them), given up after some of its copies, the last of them, or
// before its first: the drawings after the blocks take their files back,
// and the working copy is byte for byte as it was; the timing, the
// selection, the undo and redo lists and the changed mark too. The same
// duplicate asked again runs to its end as if none had been given up.
TEST(DuplicateSelected, AGivenUpDuplicateLeavesTheProjectAsItWas) {
  std::vector<int> ones(40, 1);
  const std::vector<std::vector<int>> project{ones, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {40}};
  struct Case {
    const char *name;
    int link;
    qint64 stopAt;
  } cases[] = {
      {"independent, after 1", timing::linkIndependent, 1},
      {"independent, into layer 2", timing::linkIndependent, 22},
      {"independent, after the last", timing::linkIndependent, 26},
      {"sync, after 10", timing::linkSync, 10},
      {"sync, at once", timing::linkSync, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The duplicate as it ends when nothing stops it.
    Outcome whole;
    {
      auto o = open(project, "dupwhole");
      Document &d = *o->doc;
      d.linkSetting = c.link;
      select(d, 5, 1, 19, 1);
      ASSERT_EQ(d.selectedDrawings.size(), 26u);
      run(d.addDrawing(3));
      whole = outcomeOf(d);
      // Its 20 copies and a filler of 4 frames.
      ASSERT_EQ(whole.lengths[0].size(), 61u);
    }
    auto host = std::make_unique<StoppingHost>();
    const QString folder = makeProject(freshDir("dupgivenup") + "/p.zt", project);
    auto doc = run(host->openFromUrl(folder));
    ASSERT_TRUE(doc);
    Document &d = *doc;
    d.linkSetting = c.link;
    CanvasView::attach(d);
    run(d.canvasView->setup());
    d.layersReady = true;
    select(d, 5, 1, 19, 1);
    ASSERT_EQ(d.selectedDrawings.size(), 26u);
    const QString working = d.getWorkingPathOfThisProject();
    run(waitUntilNothingSaving());
    const auto bytes = folderBytes(working);
    const Outcome asked = outcomeOf(d);
    const auto selection = d.selectedDrawings;
    const size_t undo = d.history.actions().size();
    const bool changed = d.changed;
    const qint64 frame = d.playhead, layer = d.currentLayer, drawing = d.currentDrawing;
    host->at = c.stopAt;
    run(d.addDrawing(3));
    run(d.fileWork.waitIdle());
    EXPECT_EQ(host->lastDone, c.stopAt) << "the duplicate went on after it was given up";
    EXPECT_TRUE(outcomeOf(d) == asked) << "the layers changed";
    EXPECT_TRUE(folderBytes(working) == bytes) << "the working copy changed";
    EXPECT_EQ(d.selectedDrawings, selection);
    EXPECT_EQ(d.history.actions().size(), undo);
    EXPECT_FALSE(d.history.canRedo());
    EXPECT_EQ(d.changed, changed);
    EXPECT_EQ(d.linkSetting, c.link);
    EXPECT_TRUE(d.ignoredLayers.empty());
    EXPECT_EQ(d.playhead, frame);
    EXPECT_EQ(d.currentLayer, layer);
    EXPECT_EQ(d.currentDrawing, drawing);
    EXPECT_TRUE(d.layersReady);
    // Asked again, it runs to its end.
    host->at = -1;
    run(d.addDrawing(3));
    EXPECT_TRUE(outcomeOf(d) == whole) << "a duplicate after the one given up differs";
  }
}

TEST(LiftSelected, TwoDrawingsAtFrameFourOfATwentyFrameLayer) {
  auto o = open({{4, 3, 5, 8}}, "lift");
  Document &d = *o->doc;
  select(d, 4, 1, 4, 0);
  ASSERT_EQ(d.selectedDrawings, (Pairs{{1, 1}, {1, 2}}));
  EXPECT_EQ(d.liftEntryText(), "Move selected drawings to new layer");
  run(d.addLayerPressed(4));
  ASSERT_EQ(d.layers.size(), 3u);
  EXPECT_EQ(d.layers[2].name, "Layer 1 copy");
  EXPECT_EQ(lengths(d, 2), (Lengths{4, 3, 5, 8}));
  EXPECT_EQ(fileColours(d, 2), (std::vector<int>{-1, 11, 12, -1}));
  EXPECT_EQ(lengths(d, 1), (Lengths{4, 8, 8}));
  EXPECT_EQ(fileColours(d, 1), (std::vector<int>{10, -1, 13}));
  EXPECT_EQ(fileLines(d, 1), modelLines(d, 1));
  EXPECT_EQ(fileLines(d, 2), modelLines(d, 2));
  EXPECT_EQ(d.currentLayer, 2);
  EXPECT_EQ(d.currentDrawing, 1);
  EXPECT_TRUE(d.selectedDrawings.empty());
  EXPECT_EQ(d.linkSetting, timing::linkIndependent);
  run(d.undoPressed(false));
  ASSERT_EQ(d.layers.size(), 2u);
  EXPECT_EQ(lengths(d, 1), (Lengths{4, 3, 5, 8}));
  EXPECT_EQ(fileColours(d, 1), (std::vector<int>{10, 11, 12, 13}));
}

TEST(LiftSelected, TheCurrentDrawingAloneAndPastALockedLayer) {
  {
    auto o = open({{4, 3, 5, 8}}, "liftone");
    Document &d = *o->doc;
    run(d.drawingButtonPressed(1, 1));
    EXPECT_EQ(d.liftEntryText(), "Move selected drawing to new layer");
    run(d.addLayerPressed(4));
    ASSERT_EQ(d.layers.size(), 3u);
    EXPECT_EQ(lengths(d, 2), (Lengths{4, 3, 13}));
    EXPECT_EQ(fileColours(d, 2), (std::vector<int>{-1, 11, -1}));
    EXPECT_EQ(lengths(d, 1), (Lengths{4, 3, 5, 8}));
    EXPECT_EQ(fileColours(d, 1), (std::vector<int>{10, -1, 12, 13}));
  }
  {
    auto o = open({{3}, {3}, {3}}, "liftlocked");
    Document &d = *o->doc;
    d.layers[2].locked = true;
    select(d, 0, 1, 0, 2);
    ASSERT_EQ(d.selectedDrawings, (Pairs{{1, 0}, {3, 0}}));
    run(d.addLayerPressed(4, 1));
    QStringList names;
    for (const Layer &l : d.layers) names << l.name;
    EXPECT_EQ(names,
              (QStringList{"Background", "Layer 1", "Layer 1 copy", "Layer 2", "Layer 3", "Layer 3 copy"}));
    EXPECT_EQ(fileColours(d, 2), (std::vector<int>{10}));
    EXPECT_EQ(fileColours(d, 5), (std::vector<int>{30}));
    EXPECT_EQ(fileColours(d, 3), (std::vector<int>{20}));
    EXPECT_EQ(fileColours(d, 1), (std::vector<int>{-1}));
  }
}

}  // namespace duplicate_lift_test
