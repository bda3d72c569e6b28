// Adding, deleting, moving and retiming drawings on an open document: the
// model, the files of the working copy and layerData.txt after each command,
// and after its undo and redo.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QRandomGenerator>
#include <atomic>

#include "DocumentTestSupport.h"
#include "document/Document.h"
#include "model/ProjectFormat.h"
#include "timeline/Timing.h"
#include "utils/ActionQueue.h"
#include "utils/Utils.h"

namespace drawing_timing_test {

using namespace zt;
using namespace zt::test;

namespace {

struct Opened {
  std::unique_ptr<ScriptedHost> host = std::make_unique<ScriptedHost>();
  std::shared_ptr<Document> doc;
};

Opened open(const std::vector<std::vector<int>> &lengths, const QString &name = "timing",
            std::function<void(const QString &)> edit = {}) {
  Opened o;
  const QString folder = makeProject(freshDir(name) + "/p.zt", lengths);
  if (edit) edit(folder);
  o.doc = run(o.host->openFromUrl(folder));
  if (o.doc) o.doc->linkSetting = timing::linkIndependent;
  return o;
}

std::vector<qint64> lengths(const Document &d, qint64 layer) {
  std::vector<qint64> v;
  for (const Drawing &dr : d.layers[size_t(layer)].drawings) v.push_back(dr.length);
  return v;
}

// The red channel of each drawing file of a layer, in order; -1 for a
// transparent (blank) file, -2 for a missing one.
std::vector<int> fileColours(Document &d, qint64 layer) {
  std::vector<int> out;
  run(waitUntilNothingSaving());
  const QString dir = d.getLayerDir(layer);
  for (qint64 i = 0;; ++i) {
    const QString path = combinePath(dir, format::drawingFileName(i));
    if (!QFile::exists(path)) break;
    const QImage img(path);
    if (img.isNull()) {
      out.push_back(-2);
      continue;
    }
    const QRgb p = img.convertToFormat(QImage::Format_ARGB32).pixel(0, 0);
    out.push_back(qAlpha(p) == 0 ? -1 : qRed(p));
  }
  return out;
}

// The drawing lines of the layer's file: "length:blank:label" per drawing.
QStringList fileLines(Document &d, qint64 layer) {
  QStringList out;
  // The file is written behind the command.
  run(waitUntilNothingSaving());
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

// Model, files and layerData.txt tell the same story.
void expectConsistent(Document &d, qint64 layer) {
  EXPECT_EQ(fileLines(d, layer), modelLines(d, layer));
  EXPECT_EQ(fileColours(d, layer).size(), d.layers[size_t(layer)].drawings.size());
}

void go(Document &d, qint64 layer, qint64 drawing, qint64 frameOffset = 0) {
  run(d.drawingButtonPressed(layer, drawing));
  d.setPlayhead(d.firstFrameOfDrawing(layer, drawing) + frameOffset);
}

void undo(Document &d) {
  run(d.undoPressed(false));
}
void redo(Document &d) {
  run(d.redoPressed(false));
}

}  // namespace

// Every add type on a 5-frame drawing (red 10) followed by a 3-frame one
// (red 11), with the playhead 2 frames into the first.
TEST(DrawingTiming, AddTypes) {
  struct Case {
    int type;
    std::vector<qint64> lengths;
    std::vector<int> colours;
    qint64 current;
    QString label;
  } cases[] = {
      {0, {5, 5, 3}, {10, -1, 11}, 1, ""},  {1, {3, 2, 3}, {10, -1, 11}, 1, ""},
      {2, {2, 3, 3}, {10, -1, 11}, 1, ""},  {3, {5, 5, 3}, {10, 10, 11}, 1, "A"},
      {4, {3, 2, 3}, {10, 10, 11}, 1, "A"}, {5, {2, 3, 3}, {10, 10, 11}, 1, "A"},
  };
  for (int link : {timing::linkIndependent, timing::linkSync})
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "type " << c.type << " link " << link);
      Opened o = open({{5, 3}, {8}});
      Document &d = *o.doc;
      d.linkSetting = link;
      go(d, 1, 0, 2);
      run(d.setLabel("A"));
      run(d.addDrawing(c.type));
      EXPECT_EQ(lengths(d, 1), c.lengths);
      EXPECT_EQ(fileColours(d, 1), c.colours);
      EXPECT_EQ(d.currentDrawing, c.current);
      EXPECT_EQ(d.layers[1].drawings[1].label, c.label);
      EXPECT_EQ(d.playhead, d.firstFrameOfDrawing(1, 1));
      // Under Sync layers adding after lengthens the other layer by the
      // drawing's length; a split leaves it alone.
      const bool after = c.type == 0 || c.type == 3;
      EXPECT_EQ(lengths(d, 2), (std::vector<qint64>{link == timing::linkSync && after ? 13 : 8}));
      expectConsistent(d, 1);
      expectConsistent(d, 2);
      undo(d);
      EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{5, 3}));
      EXPECT_EQ(lengths(d, 2), (std::vector<qint64>{8}));
      EXPECT_EQ(fileColours(d, 1), (std::vector<int>{10, 11}));
      EXPECT_EQ(d.playhead, 2);
      expectConsistent(d, 1);
      expectConsistent(d, 2);
      redo(d);
      EXPECT_EQ(lengths(d, 1), c.lengths);
      EXPECT_EQ(fileColours(d, 1), c.colours);
      expectConsistent(d, 1);
    }
}

// "Add after" under Sync layers: every other layer's covering drawing grows
// by the current drawing's length and later keys move; undo puts all back.
TEST(DrawingTiming, AddAfterUnderSyncLayersAndItsUndo) {
  Opened o = open({{4, 4}, {3, 6}});
  Document &d = *o.doc;
  d.keyframes = {{2, Keyframe{}}, {5, Keyframe{}}};
  d.linkSetting = timing::linkSync;
  go(d, 1, 0);
  run(d.addDrawing(0));
  EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{4, 4, 4}));
  EXPECT_EQ(lengths(d, 2), (std::vector<qint64>{3, 10}));
  EXPECT_EQ(d.keyframes.count(9), 1u);
  expectConsistent(d, 2);
  undo(d);
  EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{4, 4}));
  EXPECT_EQ(lengths(d, 2), (std::vector<qint64>{3, 6}));
  EXPECT_EQ(d.keyframes.count(5), 1u);
  EXPECT_EQ(d.keyframes.size(), 2u);
  expectConsistent(d, 2);
  // Maintain overall duration adds after without taking from the next.
  d.linkSetting = timing::linkMaintain;
  run(d.addDrawing(0));
  EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{4, 4, 4}));
  EXPECT_EQ(d.linkSetting, timing::linkMaintain);
}

// Adding inside the range a cycle repeats makes it repeat one more drawing;
// deleting there makes it repeat one fewer; undo gives the count back.
TEST(DrawingTiming, AddAndDeleteInsideACycle) {
  Opened o = open({{2, 2, 8}});
  Document &d = *o.doc;
  go(d, 1, 2);
  run(d.setLabel("CYCLE 2 0 0 100 FORWARD"));
  go(d, 1, 0);
  run(d.addDrawing(1));
  EXPECT_EQ(d.layers[1].drawings[3].label, QString("CYCLE 3 0 0 100 FORWARD"));
  expectConsistent(d, 1);
  run(d.deleteDrawing());
  EXPECT_EQ(d.layers[1].drawings[2].label, QString("CYCLE 2 0 0 100 FORWARD"));
  undo(d);
  EXPECT_EQ(d.layers[1].drawings[3].label, QString("CYCLE 3 0 0 100 FORWARD"));
  expectConsistent(d, 1);
}

TEST(DrawingTiming, Deletes) {
  {
    SCOPED_TRACE("the lone drawing is cleared; undo brings its pixels back");
    Opened o = open({{4}, {2, 2}}, "lone");
    Document &d = *o.doc;
    go(d, 1, 0);
    run(d.deleteDrawing());
    EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{4}));
    EXPECT_EQ(fileColours(d, 1), (std::vector<int>{-1}));
    EXPECT_TRUE(d.layers[1].drawings[0].isBlank);
    EXPECT_EQ(qAlpha(d.canvasImage.pixel(0, 0)), 0);
    expectConsistent(d, 1);
    undo(d);
    EXPECT_EQ(fileColours(d, 1), (std::vector<int>{10}));
    EXPECT_EQ(qRed(d.canvasImage.convertToFormat(QImage::Format_ARGB32).pixel(0, 0)), 10);
    expectConsistent(d, 1);
  }
  {
    SCOPED_TRACE("the first drawing under Sync layers: drawing 1 absorbs it");
    Opened o = open({{3, 2, 4}, {9}}, "first");
    Document &d = *o.doc;
    d.linkSetting = timing::linkSync;
    go(d, 1, 0, 1);
    run(d.setLabel("first"));
    run(d.deleteDrawing());
    EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{5, 4}));
    EXPECT_EQ(lengths(d, 2), (std::vector<qint64>{9}));
    EXPECT_EQ(fileColours(d, 1), (std::vector<int>{11, 12}));
    EXPECT_EQ(d.currentDrawing, 0);
    EXPECT_GE(d.playhead, 0);
    EXPECT_LT(d.playhead, 5);
    expectConsistent(d, 1);
    undo(d);
    EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{3, 2, 4}));
    EXPECT_EQ(d.layers[1].drawings[0].label, QString("first"));
    EXPECT_EQ(fileColours(d, 1), (std::vector<int>{10, 11, 12}));
    EXPECT_EQ(d.playhead, 1);
    expectConsistent(d, 1);
  }
  {
    SCOPED_TRACE("independent: later drawings move earlier, the movie shortens");
    Opened o = open({{3, 2, 4}}, "indep");
    Document &d = *o.doc;
    go(d, 1, 1);
    run(d.deleteDrawing());
    EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{3, 4}));
    EXPECT_EQ(d.movieLength, 7);
    EXPECT_EQ(d.currentDrawing, 0);
    EXPECT_EQ(fileColours(d, 1), (std::vector<int>{10, 12}));
    expectConsistent(d, 1);
  }
  {
    SCOPED_TRACE("independent, first drawing: the playhead lands in the new first drawing");
    Opened o = open({{3, 2, 4}, {9}}, "indepfirst");
    Document &d = *o.doc;
    go(d, 1, 0, 1);
    run(d.deleteDrawing());
    EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{2, 4}));
    EXPECT_EQ(d.currentDrawing, 0);
    EXPECT_EQ(d.playhead, 0);
    EXPECT_EQ(qRed(d.canvasImage.convertToFormat(QImage::Format_ARGB32).pixel(0, 0)), 11);
    undo(d);
    EXPECT_EQ(d.playhead, 1);
    EXPECT_EQ(fileColours(d, 1), (std::vector<int>{10, 11, 12}));
  }
  {
    SCOPED_TRACE("a selection across two layers deletes as one undo step");
    Opened o = open({{2, 2, 2}, {3, 3}}, "multi");
    Document &d = *o.doc;
    go(d, 1, 0);
    d.selectedDrawings = {{1, 1}, {1, 2}, {2, 0}};
    run(d.deleteDrawing());
    EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{2}));
    EXPECT_EQ(lengths(d, 2), (std::vector<qint64>{3}));
    EXPECT_EQ(fileColours(d, 1), (std::vector<int>{10}));
    EXPECT_EQ(fileColours(d, 2), (std::vector<int>{21}));
    expectConsistent(d, 1);
    expectConsistent(d, 2);
    undo(d);
    EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{2, 2, 2}));
    EXPECT_EQ(lengths(d, 2), (std::vector<qint64>{3, 3}));
    EXPECT_EQ(fileColours(d, 1), (std::vector<int>{10, 11, 12}));
    EXPECT_EQ(fileColours(d, 2), (std::vector<int>{20, 21}));
    expectConsistent(d, 1);
    expectConsistent(d, 2);
  }
}

// Layers a multiple delete empties go too, in the same undo step; the
// selection's order is mixed so that the layer renumbering shows.
TEST(DrawingTiming, MultipleDeleteDeletesTheLayersItEmpties) {
  // Every file of the working copy but data.txt (which holds the position).
  const auto snapshot = [](Document &d) {
    run(waitUntilNothingSaving());
    // The whole working copy: once the open has linked every drawing.
    run(d.waitForDeferredLinks());
    std::map<QString, QByteArray> out;
    const QString root = d.getWorkingPathOfThisProject();
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      if (path.mid(root.size() + 1) != "data.txt") out[path.mid(root.size() + 1)] = readBytes(path);
    }
    return out;
  };
  const auto names = [](const Document &d) {
    QStringList v;
    for (const Layer &l : d.layers) v << l.name;
    return v;
  };
  // Folder NNNN holds layer NNNN and nothing lies past the last.
  const auto expectFolders = [](Document &d) {
    for (qint64 i = 0; i < qint64(d.layers.size()); ++i) {
      EXPECT_EQ(d.layers[size_t(i)].index, i);
      const QStringList lines = readTextFile(combinePath(d.getLayerDirWithoutCreating(i), "layerData.txt"));
      ASSERT_FALSE(lines.isEmpty()) << i;
      EXPECT_EQ(lines[0], "layerName:" + d.layers[size_t(i)].name) << i;
      if (i > 0) expectConsistent(d, i);
    }
    EXPECT_FALSE(isDirectory(d.getLayerDirWithoutCreating(qint64(d.layers.size()))));
  };
  // The canvas shows the current drawing's file.
  const auto expectCanvasIsCurrent = [](Document &d) {
    ASSERT_TRUE(d.validDrawing(d.currentLayer, d.currentDrawing));
    EXPECT_EQ(qRed(d.canvasImage.convertToFormat(QImage::Format_ARGB32).pixel(0, 0)),
              fileColours(d, d.currentLayer)[size_t(d.currentDrawing)]);
  };

  // Layer 1 and 3 hold one drawing each, all of layer 4 is selected, layer 2
  // keeps one of its two and layer 5 is not touched.
  Opened o = open({{2}, {3, 3}, {4}, {5, 5}, {6}}, "multiempty");
  Document &d = *o.doc;
  go(d, 5, 0);
  const auto before = snapshot(d);
  const size_t records = d.history.actions().size();
  d.selectedDrawings = {{4, 0}, {4, 1}, {1, 0}, {2, 1}, {3, 0}};
  run(d.deleteDrawing());
  EXPECT_EQ(names(d), (QStringList{"Background", "Layer 2", "Layer 5"}));
  EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{3}));
  EXPECT_EQ(lengths(d, 2), (std::vector<qint64>{6}));
  EXPECT_EQ(fileColours(d, 1), (std::vector<int>{20}));
  EXPECT_EQ(fileColours(d, 2), (std::vector<int>{50}));
  expectFolders(d);
  expectCanvasIsCurrent(d);
  const auto deleted = snapshot(d);

  // One undo step: the layers with their drawings, files and names.
  undo(d);
  EXPECT_EQ(d.history.actions().size(), records);
  EXPECT_EQ(names(d), (QStringList{"Background", "Layer 1", "Layer 2", "Layer 3", "Layer 4", "Layer 5"}));
  EXPECT_EQ(fileColours(d, 1), (std::vector<int>{10}));
  EXPECT_EQ(fileColours(d, 2), (std::vector<int>{20, 21}));
  EXPECT_EQ(fileColours(d, 3), (std::vector<int>{30}));
  EXPECT_EQ(fileColours(d, 4), (std::vector<int>{40, 41}));
  EXPECT_EQ(fileColours(d, 5), (std::vector<int>{50}));
  EXPECT_EQ(lengths(d, 4), (std::vector<qint64>{5, 5}));
  expectFolders(d);
  expectCanvasIsCurrent(d);
  EXPECT_EQ(snapshot(d), before);

  redo(d);
  EXPECT_EQ(names(d), (QStringList{"Background", "Layer 2", "Layer 5"}));
  expectFolders(d);
  expectCanvasIsCurrent(d);
  EXPECT_EQ(snapshot(d), deleted);
  undo(d);
  EXPECT_EQ(snapshot(d), before);
  EXPECT_EQ(d.layers.size(), 6u);
}

// The background and one layer always stay: emptying the last drawing layer
// leaves it with one blank drawing.
TEST(DrawingTiming, MultipleDeleteKeepsTheLastDrawingLayer) {
  Opened o = open({{2, 3}}, "multilast");
  Document &d = *o.doc;
  go(d, 1, 0);
  d.selectedDrawings = {{1, 0}, {1, 1}};
  run(d.deleteDrawing());
  ASSERT_EQ(d.layers.size(), 2u);
  EXPECT_EQ(fileColours(d, 1), (std::vector<int>{-1}));
  EXPECT_TRUE(d.layers[1].drawings[0].isBlank);
  expectConsistent(d, 1);
  undo(d);
  EXPECT_EQ(fileColours(d, 1), (std::vector<int>{10, 11}));
  EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{2, 3}));
  expectConsistent(d, 1);
}

TEST(DrawingTiming, MoveRenamesAndKeepsThePlayheadInTheDrawing) {
  Opened o = open({{1, 2, 3, 4}});
  Document &d = *o.doc;
  go(d, 1, 2, 2);  // frame 5, third frame of drawing 2
  run(d.moveForward());
  EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{1, 2, 4, 3}));
  EXPECT_EQ(fileColours(d, 1), (std::vector<int>{10, 11, 13, 12}));
  EXPECT_EQ(d.currentDrawing, 3);
  EXPECT_EQ(d.playhead, 9);
  expectConsistent(d, 1);
  run(d.moveBack());
  run(d.moveBack());
  EXPECT_EQ(fileColours(d, 1), (std::vector<int>{10, 12, 11, 13}));
  EXPECT_EQ(d.playhead, 3);
  undo(d);
  undo(d);
  EXPECT_EQ(fileColours(d, 1), (std::vector<int>{10, 11, 13, 12}));
  undo(d);
  EXPECT_EQ(fileColours(d, 1), (std::vector<int>{10, 11, 12, 13}));
  EXPECT_EQ(d.playhead, 5);
  expectConsistent(d, 1);
  // The first drawing does not move back, the last not forward.
  go(d, 1, 0);
  run(d.moveBack());
  EXPECT_EQ(fileColours(d, 1), (std::vector<int>{10, 11, 12, 13}));
}

TEST(DrawingTiming, SelectedBlocksMoveTogether) {
  Opened o = open({{1, 3, 3, 4}, {1, 4, 2, 4}});
  Document &d = *o.doc;
  go(d, 1, 3);
  d.selectedDrawings = {{1, 3}, {2, 3}};
  run(d.moveBack());
  EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{1, 4, 3, 3}));
  EXPECT_EQ(lengths(d, 2), (std::vector<qint64>{1, 4, 4, 2}));
  EXPECT_EQ(fileColours(d, 2), (std::vector<int>{20, 23, 21, 22}));
  EXPECT_EQ(d.selectedDrawings, (std::vector<std::pair<qint64, qint64>>{{1, 1}, {2, 1}}));
  undo(d);
  EXPECT_EQ(fileColours(d, 1), (std::vector<int>{10, 11, 12, 13}));
  EXPECT_EQ(fileColours(d, 2), (std::vector<int>{20, 21, 22, 23}));
}

TEST(DrawingTiming, ForwardAddsABlankDrawingAtTheEnd) {
  Opened o = open({{3, 2}, {9}});
  Document &d = *o.doc;
  d.allowForwardPref = true;
  go(d, 1, 1);
  run(d.forwardPressed());
  EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{3, 2, 2}));
  EXPECT_EQ(d.currentDrawing, 2);
  EXPECT_EQ(d.playhead, 5);
  EXPECT_EQ(fileColours(d, 1), (std::vector<int>{10, 11, -1}));
  expectConsistent(d, 1);
  undo(d);
  EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{3, 2}));
  EXPECT_EQ(fileColours(d, 1), (std::vector<int>{10, 11}));
  // Not allowed: forward on the last drawing stays.
  d.allowForwardPref = false;
  go(d, 1, 1);
  run(d.forwardPressed());
  EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{3, 2}));
  // Stepping by frame past the end of the layer adds as well.
  d.allowForwardPref = true;
  d.stepByFramePref = true;
  go(d, 1, 1, 1);
  run(d.forwardPressed());
  EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{3, 2, 2}));
  // Back on the first drawing changes nothing.
  d.stepByFramePref = false;
  go(d, 1, 0);
  run(d.backPressed());
  EXPECT_EQ(d.currentDrawing, 0);
  EXPECT_EQ(d.frameCounter, QString("Frame: 1/9"));
}

TEST(DrawingTiming, DurationFieldFoldsAndIsBounded) {
  Opened o = open({{4, 3}});
  Document &d = *o.doc;
  go(d, 1, 0);
  d.durationField = 6;
  run(d.drawingDurationSliderChanged());
  run(d.increaseDuration());
  EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{7, 3}));
  // One record for the run: one undo goes back to 4.
  undo(d);
  EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{4, 3}));
  redo(d);
  EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{7, 3}));
  // 0 is refused; a typed 10^12 is held at the field's maximum.
  d.durationField = 0;
  run(d.drawingDurationSliderChanged());
  EXPECT_EQ(d.durationField, 7);
  d.durationField = 1000000000000;
  run(d.drawingDurationSliderChanged());
  EXPECT_EQ(lengths(d, 1)[0], timing::maxDrawingDuration);
  expectConsistent(d, 1);
  // Maintain overall duration.
  run(d.linkSettingChanged(timing::linkMaintain));
  d.durationField = 2;
  run(d.drawingDurationSliderChanged());
  EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{2, timing::maxDrawingDuration + 1}));
  // Link changes fold and do not mark the project changed.
  d.changed = false;
  run(d.linkSettingChanged(timing::linkSync));
  run(d.linkSettingChanged(timing::linkIndependent));
  EXPECT_FALSE(d.changed);
  EXPECT_EQ(getPrefs("linksetting2", qint64(-1)), 0);
  undo(d);
  EXPECT_EQ(d.linkSetting, timing::linkMaintain);
  EXPECT_EQ(d.linkButtonText, QString("Maintain\noverall"));
  savePrefsNow({{"linksetting2", qint64(0)}});
}

TEST(DrawingTiming, PlaybackRangeClampsAndFolds) {
  Opened o = open({{10}});
  Document &d = *o.doc;
  struct Step {
    bool start;
    qint64 value;
    qint64 startAfter, endAfter, fieldAfter;
  } steps[] = {
      {false, 12, 1, -1, 10},                      // at or beyond the movie: to the end (-1)
      {false, 6, 1, 6, 6},    {true, 8, 6, 6, 6},  // start beyond a fixed end: the end
      {false, 3, 6, 6, 6},                         // end below the start: the start
      {true, 0, 6, 6, 6},                          // below 1: the old start
      {false, -1, 6, 6, 6},
  };
  for (const Step &s : steps) {
    if (s.start) {
      d.playbackStartField = s.value;
      run(d.playbackRangeStartChanged());
      EXPECT_EQ(d.playbackStartField, s.fieldAfter);
    } else {
      d.playbackEndField = s.value;
      run(d.playbackRangeEndChanged());
      EXPECT_EQ(d.playbackEndField, s.fieldAfter);
    }
    EXPECT_EQ(d.startFrame, s.startAfter) << s.value;
    EXPECT_EQ(d.endFrame, s.endAfter) << s.value;
  }
  EXPECT_TRUE(readTextFile(combinePath(d.getWorkingPathOfThisProject(), "data.txt")).contains("endFrame:6"));
  // The first two end changes folded into one record; the steps that left
  // the range as it was left none.
  EXPECT_EQ(d.history.actions().size(), 2u);
  for (int i = 0; i < 2; ++i) undo(d);
  EXPECT_EQ(d.startFrame, 1);
  EXPECT_EQ(d.endFrame, -1);
}

// 24 to 12 fps and back restores the sound layer's timing exactly, and the
// layer's file is written at once.
TEST(DrawingTiming, FrameRateRoundTripIsExact) {
  Opened o = open({{10}}, "fps", [](const QString &folder) {
    writeFile(folder + "/0002/layerData.txt",
              "layerName:Sound\nlayerOpacity:100\naudio:clip.wav\nlayerLocked:false\n0000:0005:0:\n0001:0009:"
              "0:7\n");
  });
  Document &d = *o.doc;
  ASSERT_EQ(d.layers.size(), 3u);
  ASSERT_TRUE(d.layers[2].isSoundLayer());
  d.framesPerSecond = 24;
  EXPECT_FALSE(run(d.changeFrameratePressed("31")));
  EXPECT_FALSE(run(d.changeFrameratePressed("abc")));
  EXPECT_EQ(o.host->alerts.count("Framerate must be between 1 and 30"), 2);
  EXPECT_TRUE(run(d.changeFrameratePressed("12")));
  EXPECT_EQ(lengths(d, 2), (std::vector<qint64>{3, 5}));
  EXPECT_EQ(d.layers[2].drawings[1].label, QString("4"));
  EXPECT_EQ(fileLines(d, 2), (QStringList{"0003:0:", "0005:0:4"}));
  run(d.changeFramerate(24));
  EXPECT_EQ(lengths(d, 2), (std::vector<qint64>{6, 10}));
  undo(d);
  undo(d);
  EXPECT_EQ(lengths(d, 2), (std::vector<qint64>{5, 9}));
  EXPECT_EQ(d.layers[2].drawings[1].label, QString("7"));
  EXPECT_EQ(fileLines(d, 2), (QStringList{"0005:0:", "0009:0:7"}));
  EXPECT_EQ(d.framesPerSecond, 24);
  redo(d);
  EXPECT_EQ(lengths(d, 2), (std::vector<qint64>{3, 5}));
  EXPECT_EQ(d.framerateText(), QString("12"));
  run(d.changeFramerate(23.976));
  EXPECT_EQ(d.framerateText(), QString("23.976"));
}

// The rate given again as it is, in any spelling, is no change: nothing
// on the undo list, the project not marked changed.
TEST(DrawingTiming, TheSameFrameRateAgainRecordsNothing) {
  Opened o = open({{10}}, "fps");
  Document &d = *o.doc;
  d.framesPerSecond = 12;
  d.changed = false;
  const size_t before = d.history.actions().size();
  for (const char *same : {"12", " 12 ", "12.0"}) {
    SCOPED_TRACE(same);
    EXPECT_TRUE(run(d.changeFrameratePressed(same)));
    EXPECT_EQ(d.history.actions().size(), before);
    EXPECT_FALSE(d.changed);
  }
  EXPECT_TRUE(run(d.changeFrameratePressed("24")));
  EXPECT_EQ(d.history.actions().size(), before + 1);
}

// Lengths and a playback range pushed against their limits change nothing:
// no step, the redo list kept, the project not marked changed and its files
// as they were. Under Maintain overall a length at its neighbour's cap is
// such a limit too.
TEST(DrawingTiming, ALengthOrRangeAtItsLimitRecordsNothing) {
  Opened o = open({{1, 3}, {3, 1}}, "limits");
  Document &d = *o.doc;
  ASSERT_EQ(d.movieLength, 4);
  auto length = [&](qint64 v) {
    d.durationField = v;
    run(d.drawingDurationSliderChanged());
  };
  auto start = [&](qint64 v) {
    d.playbackStartField = v;
    run(d.playbackRangeStartChanged());
  };
  auto end = [&](qint64 v) {
    d.playbackEndField = v;
    run(d.playbackRangeEndChanged());
  };
  struct Case {
    const char *name;
    std::function<void()> setup;  // navigation, not checked
    std::function<void()> command;
  };
  auto onOneFrame = [&] { go(d, 1, 0); };
  const std::vector<Case> cases = {
      {"a length below 1", onOneFrame, [&] { length(0); }},
      {"one frame shorter at one frame", onOneFrame, [&] { run(d.decreaseDuration()); }},
      {"the same length", onOneFrame, [&] { length(1); }},
      {"Maintain overall past the cap", [&] { go(d, 2, 0); },
       [&] {
         d.linkSetting = timing::linkMaintain;
         length(9);
         d.linkSetting = timing::linkIndependent;
       }},
      {"the start below 1", [] {}, [&] { start(0); }},
      {"the start at 1 again", [] {}, [&] { start(1); }},
      {"the end below 1", [] {}, [&] { end(0); }},
      {"the end past the movie", [] {}, [&] { end(99); }},
      {"the end at the movie's end", [] {}, [&] { end(4); }},
      {"the link setting chosen again", [] {}, [&] { run(d.linkSettingChanged(d.linkSetting)); }},
  };
  const QString data = combinePath(d.getWorkingPathOfThisProject(), "data.txt");
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    k.setup();
    // Something to redo, which a change would drop.
    start(2);
    undo(d);
    ASSERT_EQ(d.startFrame, 1);
    ASSERT_TRUE(d.history.canRedo());
    d.changed = false;
    const size_t undoBefore = d.history.actions().size(), redoBefore = d.history.undoneActions().size();
    const QStringList lines1 = fileLines(d, 1), lines2 = fileLines(d, 2), dataBefore = readTextFile(data);
    k.command();
    EXPECT_EQ(d.history.actions().size(), undoBefore);
    EXPECT_EQ(d.history.undoneActions().size(), redoBefore);
    EXPECT_TRUE(d.history.canRedo());
    EXPECT_FALSE(d.changed);
    EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{1, 3}));
    EXPECT_EQ(lengths(d, 2), (std::vector<qint64>{3, 1}));
    EXPECT_EQ(fileLines(d, 1), lines1);
    EXPECT_EQ(fileLines(d, 2), lines2);
    EXPECT_EQ(readTextFile(data), dataBefore);
    EXPECT_EQ(d.startFrame, 1);
    EXPECT_EQ(d.endFrame, -1);
  }
}

// A run of length or range changes that comes back to where it began leaves
// no step; one that ends elsewhere leaves exactly one.
TEST(DrawingTiming, ARunThatComesBackLeavesNoStep) {
  Opened o = open({{2, 3}}, "roundtrip");
  Document &d = *o.doc;
  go(d, 1, 0);
  const size_t before = d.history.actions().size();
  for (qint64 length : {3, 4, 2}) {
    d.durationField = length;
    run(d.drawingDurationSliderChanged());
  }
  EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{2, 3}));
  EXPECT_EQ(d.history.actions().size(), before);
  for (qint64 start : {2, 3, 1}) {
    d.playbackStartField = start;
    run(d.playbackRangeStartChanged());
  }
  EXPECT_EQ(d.startFrame, 1);
  EXPECT_EQ(d.history.actions().size(), before);
  for (qint64 length : {3, 4}) {
    d.durationField = length;
    run(d.drawingDurationSliderChanged());
  }
  EXPECT_EQ(d.history.actions().size(), before + 1);
  undo(d);
  EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{2, 3}));
  EXPECT_EQ(fileLines(d, 1), modelLines(d, 1));
}

// A label box left as it was (or with the same label, line breaks read as
// spaces) would change nothing.
TEST(DrawingTiming, ALabelDiffersOnlyWhenItsTextDoes) {
  Opened o = open({{2, 2}});
  Document &d = *o.doc;
  go(d, 1, 0);
  run(d.setLabel("walk left"));
  EXPECT_FALSE(d.labelDiffers("walk left"));
  EXPECT_FALSE(d.labelDiffers("walk\nleft"));
  EXPECT_TRUE(d.labelDiffers("walk right"));
  EXPECT_TRUE(d.labelDiffers(""));
}

TEST(DrawingTiming, LabelWithALineBreakStaysOneLine) {
  Opened o = open({{2, 2}});
  Document &d = *o.doc;
  go(d, 1, 0);
  run(d.setLabel("walk\r\nleft"));
  EXPECT_EQ(fileLines(d, 1), (QStringList{"0002:1:walk  left", "0002:1:"}));
  d.layers[1].name = "two\nlines";
  d.saveLayerData(1);
  EXPECT_TRUE(readTextFile(combinePath(d.getLayerDir(1), "layerData.txt")).contains("layerName:two lines"));
}

// A rename behind a command that fails part-way puts back what its job
// renamed and leaves the work behind it undone, so no file is lost; the
// artist is told, and the project is not saved over the last saved version
// while its files do not follow the timeline.
TEST(DrawingTiming, FailedRenameLosesNoFileAndKeepsTheSavedProject) {
  struct Case {
    const char *name;
    std::function<QCoro::Task<void>(Document &)> command;
  } cases[] = {
      {"insert", [](Document &d) { return d.addDrawing(1); }},
      {"delete", [](Document &d) { return d.deleteDrawing(); }},
      {"move", [](Document &d) { return d.moveForward(); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHost host;
    const QString folder = makeProject(freshDir("failrename") + "/p.zt", {{2, 2, 2, 2}});
    auto doc = run(host.openFromUrl(folder));
    ASSERT_TRUE(doc);
    go(*doc, 1, 1);
    run(waitUntilNothingSaving());
    // The second rename asked for fails.
    auto calls = std::make_shared<std::atomic<int>>(0);
    Document::renameFailsForTest = [calls](const QString &, const QString &) { return (*calls)++ == 1; };
    run(c.command(*doc));
    run(doc->fileWork.waitIdle());
    Document::renameFailsForTest = nullptr;
    EXPECT_FALSE(doc->fileWork.failure().isEmpty());
    // Every drawing's file is where it was before the command.
    EXPECT_EQ(fileColours(*doc, 1), (std::vector<int>{10, 11, 12, 13}));
    ASSERT_FALSE(host.alerts.isEmpty());
    EXPECT_TRUE(host.alerts.back().contains("could not"));
    const qsizetype alerts = host.alerts.size();
    EXPECT_FALSE(run(doc->saveTo(folder)));
    ASSERT_GT(host.alerts.size(), alerts);
    EXPECT_TRUE(host.alerts.back().contains("no longer follow the timeline"));
    for (int i = 0; i < 4; ++i) {
      const QImage saved(folder + "/0001/" + format::drawingFileName(i));
      ASSERT_FALSE(saved.isNull());
      EXPECT_EQ(qRed(saved.pixel(0, 0)), 10 + i);
    }
  }
}

// A random run of the commands, undone to the start and redone to the end,
// gives the same model, files and pixels at both ends.
TEST(DrawingTiming, RandomCommandsUndoAndRedoToBothEnds) {
  Opened o = open({{3, 2, 4}, {5, 4}}, "random");
  Document &d = *o.doc;
  auto snapshot = [&] {
    QStringList s;
    for (qint64 l = 1; l < qint64(d.layers.size()); ++l) {
      s << modelLines(d, l).join('|') << fileLines(d, l).join('|');
      for (int c : fileColours(d, l)) s << QString::number(c);
    }
    s << QString::number(d.keyframes.size());
    return s;
  };
  go(d, 1, 0);
  const QStringList start = snapshot();
  QRandomGenerator rng(1234);
  int done = 0;
  for (int i = 0; i < 40; ++i) {
    const int pick = int(rng.bounded(9));
    const size_t before = d.history.actions().size();
    switch (pick) {
      case 0:
        run(d.addDrawing(int(rng.bounded(6))));
        break;
      case 1:
        run(d.deleteDrawing());
        break;
      case 2:
        run(d.moveForward());
        break;
      case 3:
        run(d.moveBack());
        break;
      case 4:
        d.durationField = 1 + rng.bounded(6);
        run(d.drawingDurationSliderChanged());
        break;
      case 5:
        run(d.forwardPressed());
        break;
      case 6:
        run(d.backPressed());
        break;
      case 7:
        run(d.linkSettingChanged(int(rng.bounded(4))));
        break;
      case 8:
        run(d.drawingButtonPressed(1 + rng.bounded(2), 0));
        break;
    }
    done += d.history.actions().size() != before;
    expectConsistent(d, 1);
    expectConsistent(d, 2);
  }
  ASSERT_GT(done, 10);
  const QStringList end = snapshot();
  while (d.history.canUndo()) undo(d);
  EXPECT_TRUE(o.host->alerts.isEmpty()) << o.host->alerts.join("\n").toStdString();
  EXPECT_EQ(snapshot(), start);
  while (d.history.canRedo()) redo(d);
  EXPECT_EQ(snapshot(), end);
  EXPECT_TRUE(d.undoFailures.isEmpty()) << d.undoFailures.join("\n").toStdString();
}

// Three selected drawings of the current layer under Independent: all change
// by the same delta, the other selected layer follows through a temporary
// Sync layers, the unselected layer and the camera key stay.
TEST(DrawingTiming, SelectedDrawingsChangeByOneDelta) {
  Opened o = open({{2, 2, 2, 2}, {4, 4}, {8}});
  Document &d = *o.doc;
  d.keyframes = {{6, Keyframe{}}};
  go(d, 1, 0);
  d.selectedDrawings = {{1, 0}, {1, 1}, {1, 2}, {2, 0}};
  d.durationField = 3;
  run(d.drawingDurationSliderChanged());
  EXPECT_EQ(lengths(d, 1), (std::vector<qint64>{3, 3, 3, 2}));
  EXPECT_EQ(lengths(d, 2), (std::vector<qint64>{6, 5}));
  EXPECT_EQ(lengths(d, 3), (std::vector<qint64>{8}));
  EXPECT_EQ(d.keyframes.count(6), 1u);
  EXPECT_EQ(d.linkSetting, timing::linkIndependent);
  EXPECT_TRUE(d.ignoredLayers.empty());
  for (qint64 l = 1; l <= 3; ++l) expectConsistent(d, l);
}

// However the movie's length changes, the range stays inside it: a start
// past the new end comes back to the last frame, a fixed end past it follows
// the movie again, and undo and redo keep it inside as well.
TEST(DrawingTiming, PlaybackRangeStaysInsideTheMovieWhenItsLengthChanges) {
  Opened o = open({{2}}, "rangeinside");
  Document &d = *o.doc;
  go(d, 1, 0);
  d.playbackStartField = 2;
  run(d.playbackRangeStartChanged());
  ASSERT_EQ(d.startFrame, 2);
  run(d.decreaseDuration());
  ASSERT_EQ(d.movieLength, 1);
  EXPECT_EQ(d.startFrame, 1);
  EXPECT_EQ(d.endFrame, -1);
  EXPECT_EQ(d.playbackStartField, 1);
  EXPECT_EQ(d.playbackEndField, 1);
  const QStringList data = readTextFile(combinePath(d.getWorkingPathOfThisProject(), "data.txt"));
  EXPECT_TRUE(data.contains("startFrame:1")) << data.join("|").toStdString();
  undo(d);
  EXPECT_EQ(d.movieLength, 2);
  EXPECT_LE(d.startFrame, d.movieLength);

  // A fixed end past a shrunk movie follows the movie from then on.
  Opened o2 = open({{3, 3}}, "rangeinside2");
  Document &e = *o2.doc;
  e.playbackEndField = 5;
  run(e.playbackRangeEndChanged());
  e.playbackStartField = 4;
  run(e.playbackRangeStartChanged());
  ASSERT_EQ(std::make_pair(e.startFrame, e.endFrame), std::make_pair(qint64(4), qint64(5)));
  go(e, 1, 1);
  e.durationField = 1;
  run(e.drawingDurationSliderChanged());
  ASSERT_EQ(e.movieLength, 4);
  EXPECT_EQ(std::make_pair(e.startFrame, e.endFrame), std::make_pair(qint64(4), qint64(-1)));
  EXPECT_EQ(e.playbackEndField, 4);
  e.durationField = 5;
  run(e.drawingDurationSliderChanged());
  EXPECT_EQ(e.playbackEndField, 8);
}

}  // namespace drawing_timing_test
