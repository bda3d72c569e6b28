/*
 * Runs the camera commands on a freshly made project and checks the keys, the static camera, the
 * undo history and the saved camera file. Keys are often written straight into the document,
 * followed by extendKeyframeArray and a playhead position, and then a command is run at that
 * frame. With no keys the static camera is what gets edited. The copied keyframe is static and
 * shared between documents, so the fixture clears it around each test.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>

#include "DocumentTestSupport.h"
#include "document/Document.h"
#include "utils/ActionQueue.h"

namespace camera_keys_test {

using namespace zt;
using namespace zt::test;

// Everything an undo has to bring back, copied by value, so later commands on the document do not
// alter a snapshot.
struct CameraState {
  std::map<qint64, Keyframe> keys;
  Keyframe staticCamera;
  bool operator==(const CameraState &) const = default;
};

class DocumentCamera : public ::testing::Test {
 protected:
  // Also called by hand for every row of the command table, so it has to leave a new document on a
  // fresh folder each time.
  void SetUp() override {
    const QString folder = makeProject(freshDir("camera") + "/k.zt", {{30}}, 200, 100);
    doc = run(host.openFromUrl(folder));
    ASSERT_TRUE(doc);
    doc->setLayer(1);
    Document::copiedKeyframe.reset();
  }
  // Works off the queued actions first, so none of them runs into the next test or the next table
  // row.
  void TearDown() override {
    while (pendingActions() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    Document::copiedKeyframe.reset();
  }
  CameraState state() const { return {doc->keyframes, doc->staticCamera}; }
  void undo() { run(doc->undoPressed(false)); }
  void redo() { run(doc->redoPressed(false)); }
  QString cameraFile() const {
    return QString::fromUtf8(readBytes(doc->getWorkingPathOfThisProject() + "/camera.txt"));
  }

  ScriptedHost host;
  std::shared_ptr<Document> doc;
};

// Shorthand for a key with y and rotation 0 and both eases on; zoom is in percent.
Keyframe key(double x, double zoom = 100) {
  return Keyframe{x, 0, zoom, 0, true, true};
}

// Every camera command is undone and redone to exactly the keys and static
// camera it left, and its result is in camera.txt.
TEST_F(DocumentCamera, EveryCommandUndoesAndRedoes) {
  // Setup writes the starting keys, the loop then places the playhead, and the command runs there.
  // A playhead set inside setup, as in the paste row, therefore holds just until setup returns.
  struct Case {
    const char *what;
    std::function<void(Document &)> setup;
    qint64 playhead;
    std::function<void(Document &)> command;
    std::function<void(const Document &)> check;
  } cases[] = {
      {"static camera edit", [](Document &) {}, 4, [](Document &d) { d.setKeyframeTo(key(30, 150)); },
       [](const Document &d) {
         EXPECT_TRUE(d.keyframes.empty());
         EXPECT_EQ(d.staticCamera.x, 30);
         // An edit of the static camera marks its record with a flag, while the record of a set
         // key, checked in the next row, leaves it empty.
         EXPECT_EQ(d.history.top()->flag, std::optional<bool>(true));
       }},
      {"first key", [](Document &d) { d.staticCamera = key(12); }, 6,
       [](Document &d) { run(d.setKeyframe()); },
       [](const Document &d) {
         EXPECT_EQ(d.keyframes.at(6).x, 12);
         EXPECT_EQ(d.staticCamera.x, 12);
         EXPECT_FALSE(d.history.top()->flag.has_value());
       }},
      {"key between keys",
       [](Document &d) {
         d.keyframes = {{0, key(0)}, {10, key(100)}};
       },
       5, [](Document &d) { run(d.setKeyframe()); },
       [](const Document &d) { EXPECT_EQ(d.keyframes.at(5).x, 50); }},
      {"delete the last key",
       [](Document &d) {
         d.keyframes = {{3, key(40)}};
       },
       3, [](Document &d) { run(d.deleteKeyframe()); },
       [](const Document &d) {
         EXPECT_TRUE(d.keyframes.empty());
         EXPECT_EQ(d.staticCamera.x, 40);  // the camera keeps its place
       }},
      {"delete one of two",
       [](Document &d) {
         d.keyframes = {{3, key(40)}, {9, key(0)}};
       },
       9, [](Document &d) { run(d.deleteKeyframe()); },
       [](const Document &d) { EXPECT_EQ(d.keyframes.size(), 1u); }},
      {"paste onto another frame",
       [](Document &d) {
         d.keyframes = {{0, key(0)}, {10, key(100)}};
         d.playhead = 2;
         run(d.copyKeyframe());
       },
       20, [](Document &d) { run(d.pasteKeyframe()); },
       [](const Document &d) {
         // Frame 2 of 10 is t = 0.2, and 3t² - 2t³ = 0.12 - 0.016 = 0.104 of the way to 100.
         // Without easing it would be 20.
         EXPECT_NEAR(d.keyframes.at(20).x, 10.4, 1e-9);  // the eased camera as shown at frame 2
       }},
      {"paste without keys keeps the pasted values",
       [](Document &) { Document::copiedKeyframe = key(5000, 500); }, 7,
       [](Document &d) { run(d.pasteKeyframe()); },
       [](const Document &d) {
         // Pasting does not clamp: zoom 500 and x 5000 stay, although setKeyframeTo limits the
         // same values in the last row.
         EXPECT_EQ(d.keyframes.at(7).zoom, 500);
         EXPECT_EQ(d.keyframes.at(7).x, 5000);
       }},
      {"ease in off",
       [](Document &d) {
         d.keyframes = {{4, key(1)}};
       },
       4, [](Document &d) { run(d.keyframeInterpolationChanged(-1, false)); },
       [](const Document &d) {
         // The first argument picks the side: -1 is the ease in and 1 the ease out, and the other
         // side keeps its setting.
         EXPECT_FALSE(d.keyframes.at(4).easeIn);
         EXPECT_TRUE(d.keyframes.at(4).easeOut);
       }},
      {"ease out off",
       [](Document &d) {
         d.keyframes = {{4, key(1)}};
       },
       4, [](Document &d) { run(d.keyframeInterpolationChanged(1, false)); },
       [](const Document &d) { EXPECT_FALSE(d.keyframes.at(4).easeOut); }},
      {"clamped key",
       [](Document &d) {
         d.keyframes = {{4, key(1)}};
       },
       4,
       [](Document &d) {
         d.setKeyframeTo(Keyframe{9000, -9000, 500, 1000, true, true});
       },
       [](const Document &d) {
         // For this 200 by 100 project the position stops at twice the size, 400 and -200, the
         // zoom at 300 and the rotation at 720.
         EXPECT_EQ(d.keyframes.at(4), (Keyframe{400, -200, 300, 720, true, true}));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.setup(*doc);
    // Setup changed the keys behind the document's back, so the array derived from them has to be
    // brought up to date before any command reads it.
    doc->extendKeyframeArray();
    doc->playhead = c.playhead;
    const CameraState before = state();
    c.command(*doc);
    c.check(*doc);
    const CameraState after = state();
    // A command that changed nothing would make the undo and redo checks below pass without
    // proving anything.
    ASSERT_NE(before, after);
    const QString file = cameraFile();
    undo();
    EXPECT_EQ(state(), before);
    redo();
    EXPECT_EQ(state(), after);
    EXPECT_EQ(cameraFile(), file);
    TearDown();
  }
}

// The playhead is at 5 and the single key at 2, so there is nothing to delete or to ease. The
// paste finds no copied key, since SetUp cleared it. None of the three may leave a record.
TEST_F(DocumentCamera, CommandsWithoutTheirKeyDoNothing) {
  doc->keyframes = {{2, key(1)}};
  doc->extendKeyframeArray();
  doc->playhead = 5;
  const size_t records = doc->history.actions().size();
  run(doc->deleteKeyframe());
  run(doc->keyframeInterpolationChanged(1, false));
  run(doc->pasteKeyframe());
  EXPECT_EQ(doc->history.actions().size(), records);
  EXPECT_EQ(doc->keyframes.size(), 1u);
}

// A continuous slider drag leaves one record; set, paste and delete always
// start a new one.
TEST_F(DocumentCamera, SliderDragsFoldIntoOneRecord) {
  doc->keyframes = {{4, key(0)}};
  doc->extendKeyframeArray();
  doc->playhead = 4;
  const size_t records = doc->history.actions().size();
  // Three edits in a row share one record. setKeyframe then adds its own, and the next edit starts
  // a third instead of joining either, which makes records + 3.
  for (double x : {5.0, 9.0, 14.0}) doc->setKeyframeTo(key(x));
  EXPECT_EQ(doc->history.actions().size(), records + 1);
  run(doc->setKeyframe());
  doc->setKeyframeTo(key(20));
  EXPECT_EQ(doc->history.actions().size(), records + 3);
  // The first undo takes back 20, the second the setKeyframe that had left x at 14, and the third
  // the whole folded drag, straight from 14 to 0.
  undo();
  EXPECT_EQ(doc->keyframes.at(4).x, 14);
  undo();
  undo();
  EXPECT_EQ(doc->keyframes.at(4).x, 0);
}

// The matrix of the playhead frame follows the keys; keys outside the movie
// and a zoom of 0 read from a file keep it finite.
TEST_F(DocumentCamera, CameraMatrixAtThePlayhead) {
  doc->keyframes = {{0, Keyframe{0, 0, 100, 0, false, false}}, {10, Keyframe{100, 0, 200, 90, false, false}}};
  doc->extendKeyframeArray();
  doc->playhead = 5;
  doc->transformForCamera();
  // It is the inverse of the zoom that runs evenly: halfway between 1 and 1/2 is 0.75, and 1 /
  // 0.75 = 1.3333, where an even zoom would give 1.5.
  EXPECT_NEAR(doc->cameraScale, 1.3333333333, 1e-6);
  EXPECT_NEAR(doc->cameraRotation, 45, 1e-9);
  // (100, 50) is the middle of the picture, about which the camera turns and scales, so it moves
  // just by half of the key's 100: 100 + 50 = 150.
  EXPECT_NEAR(doc->cameraMatrix.map(QPointF(100, 50)).x(), 150, 1e-9);
  doc->keyframes = {{0, Keyframe{0, 0, 0, 0, true, true}}};
  doc->transformForCamera();
  EXPECT_TRUE(std::isfinite(doc->cameraMatrix.m11()));
  // The scale is held at 0.2 at the least, which keeps the matrix finite for a zoom of 0.
  EXPECT_DOUBLE_EQ(doc->cameraScale, 0.2);
  // The file keeps what it held.
  doc->saveCameraKeyframes();
  // The limit applies to the matrix alone: the key for frame 0 is written with its zoom of 0
  // unchanged.
  EXPECT_TRUE(cameraFile().contains("0:0,0,0,0"));
}

}  // namespace camera_keys_test
