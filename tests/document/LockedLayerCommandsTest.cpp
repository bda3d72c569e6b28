// Every command that changes a drawing, a label, a cycle or a layer, called
// straight on the document as any route (key, menu, button, field) would:
// on a locked layer the working copy and the saved project keep every byte;
// on the same layer unlocked the command does change them, so the refusal
// is the lock's doing.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>

#include "DocumentTestSupport.h"
#include "TestFiles.h"
#include "document/Document.h"
#include "model/Model.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace locked_layer_commands_test {

using namespace zt;
using namespace zt::test;

namespace {

struct Command {
  const char *name;
  qint64 layer;    // the current layer while it runs
  qint64 drawing;  // and its current drawing
  std::function<QCoro::Task<void>(Document &)> run;
};

// Layer 1 holds four drawings of 2 frames, the last a cycle of the two
// before it; layer 2 one drawing of 8 frames above it.
QString makeFixture(const QString &name, bool locked) {
  const QString folder = makeProject(freshDir(name) + "/p.zt", {{2, 2, 2, 2}, {8}}, 32, 24);
  writeFile(folder + "/0001/layerData.txt",
            QByteArray("layerName:Layer 1\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
                       "layerLocked:") +
                (locked ? "true" : "false") +
                "\n0000:0002:1:\n0001:0002:1:\n0002:0002:1:\n0003:0002:1:CYCLE 2 0 0 100 FORWARD\n");
  return folder;
}

void drain() {
  while (pendingActions() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class LockedLayerCommands : public ::testing::TestWithParam<Command> {
 protected:
  void open(bool locked) {
    folder = makeFixture(locked ? "lockedcmd" : "unlockedcmd", locked);
    doc = run(host.openFromUrl(folder));
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->layers.size(), 3u);
    ASSERT_EQ(doc->layers[1].locked, locked);
    const Command &c = GetParam();
    doc->setLayer(c.layer);
    doc->currentDrawing = c.drawing;
    doc->playhead = doc->drawingStartFrame(c.layer, c.drawing);
    run(doc->loadFrame(false));
    doc->enableAndDisableButtons();
    // The first save writes the project as this program writes it, so that
    // the comparison sees only what the command did.
    run(doc->save());
    drain();
  }
  // What the command left in the working copy, once the writes it started
  // on workers have ended, and, after a save, in the project folder.
  std::pair<std::map<QString, QByteArray>, std::map<QString, QByteArray>> state() {
    drain();
    if (doc->canvasChanged) run(doc->saveCurrentDrawing(true));
    run(doc->waitForBackups());
    run(waitUntilNothingSaving());
    auto working = folderBytes(doc->getWorkingPathOfThisProject());
    run(doc->save());
    drain();
    return {working, folderBytes(folder)};
  }
  void TearDown() override {
    drain();
    savePrefsNow({{"cyclenumdrawings", 3}, {"allowforward", true}});
  }

  ScriptedHost host;
  QString folder;
  std::shared_ptr<Document> doc;
};

TEST_P(LockedLayerCommands, LeaveALockedLayerByteForByteAndChangeAnUnlockedOne) {
  const Command &c = GetParam();
  for (bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "locked" : "unlocked");
    open(locked);
    if (HasFatalFailure()) return;
    const auto before = state();
    run(c.run(*doc));
    const auto after = state();
    const QStringList working = changedFiles(before.first, after.first);
    const QStringList saved = changedFiles(before.second, after.second);
    if (locked) {
      EXPECT_TRUE(working.isEmpty()) << c.name << ": " << working.join(' ').toStdString();
      EXPECT_TRUE(saved.isEmpty()) << c.name << ": " << saved.join(' ').toStdString();
    } else {
      EXPECT_FALSE(working.isEmpty()) << c.name << " changed nothing on an unlocked layer";
      EXPECT_FALSE(saved.isEmpty()) << c.name << " saved nothing on an unlocked layer";
    }
    doc.reset();
  }
}

QImage redSquare() {
  QImage image(32, 24, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  for (int y = 4; y < 12; ++y)
    for (int x = 4; x < 12; ++x) image.setPixel(x, y, qRgb(255, 0, 0));
  return image;
}

const Command commands[] = {
    {"makeCyclePressed", 1, 2, [](Document &d) { return d.makeCyclePressed(); }},
    {"makeCycle", 1, 2, [](Document &d) { return d.makeCycle(2); }},
    {"removeCyclePressed", 1, 3, [](Document &d) { return d.removeCyclePressed(); }},
    {"cycleChangeRepeats", 1, 3, [](Document &d) { return d.cycleChange(1, "5"); }},
    {"cycleChangeX", 1, 3, [](Document &d) { return d.cycleChange(2, "7"); }},
    {"cycleForwardChanged", 1, 3, [](Document &d) { return d.cycleForwardChanged(1); }},
    {"convertCycleToDrawings", 1, 3, [](Document &d) { return d.convertCycleToDrawings(); }},
    {"setLabel", 1, 1, [](Document &d) { return d.setLabel("Walk"); }},
    {"addDrawingAfter", 1, 1, [](Document &d) { return d.addDrawing(0); }},
    {"addDrawingSplit", 1, 1, [](Document &d) { return d.addDrawing(1); }},
    {"deleteDrawing", 1, 1, [](Document &d) { return d.deleteDrawing(); }},
    {"moveForward", 1, 1, [](Document &d) { return d.moveForward(); }},
    {"moveBack", 1, 1, [](Document &d) { return d.moveBack(); }},
    {"increaseDuration", 1, 1, [](Document &d) { return d.increaseDuration(); }},
    {"durationField", 1, 1,
     [](Document &d) {
       d.durationField = 6;
       return d.drawingDurationSliderChanged();
     }},
    {"forwardAddsDrawing", 1, 3,
     [](Document &d) -> QCoro::Task<void> {
       d.allowForwardPref = true;
       co_await d.forwardPressed();
     }},
    {"importImage", 1, 1, [](Document &d) { return d.importImage2(redSquare()); }},
    {"toggleClippingMask", 1, 0, [](Document &d) { return d.toggleClippingMask(1); }},
    {"changeOpacity", 1, 0, [](Document &d) { return d.changeOpacity(1, 40, true); }},
    {"layerNameChanged", 1, 0, [](Document &d) { return d.layerNameChanged(1, "Ink"); }},
    {"chooseBlendMode", 1, 0, [](Document &d) { return d.chooseBlendMode(1, &XoBlendMode::multiply); }},
    {"moveLayerUp", 1, 0, [](Document &d) { return d.moveLayerUp(1); }},
    {"deleteLayer", 1, 0, [](Document &d) { return d.addLayerPressed(6, 1); }},
    // Merging layer 2 down would fold the locked layer below into it.
    {"mergeDownOntoLocked", 2, 0, [](Document &d) { return d.addLayerPressed(5, 2); }},
};

INSTANTIATE_TEST_SUITE_P(Commands, LockedLayerCommands, ::testing::ValuesIn(commands),
                         [](const ::testing::TestParamInfo<Command> &info) {
                           return std::string(info.param.name);
                         });

// Commands that a state other than the lock rules out, on an unlocked layer.
class RefusedCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = makeFixture("refusedcmd", false);
    doc = run(host.openFromUrl(folder));
    ASSERT_TRUE(doc);
  }
  void goTo(qint64 drawing) {
    doc->setLayer(1);
    doc->currentDrawing = drawing;
    doc->playhead = doc->drawingStartFrame(1, drawing);
    run(doc->loadFrame(false));
    doc->enableAndDisableButtons();
    drain();
  }
  QString label(qint64 d) const { return doc->layers[1].drawings[size_t(d)].label; }
  void TearDown() override {
    drain();
    savePrefsNow({{"cyclenumdrawings", 3}});
  }

  ScriptedHost host;
  QString folder;
  std::shared_ptr<Document> doc;
};

// "Make cycle" on a cycle would reset its settings to the defaults; the
// label box is not the way to a cycle's label either.
TEST_F(RefusedCommands, ACycleIsNeitherMadeAgainNorLabelled) {
  goTo(3);
  run(doc->cycleChange(2, "9"));
  const QString set = label(3);
  ASSERT_EQ(set, "CYCLE 2 9 0 100 FORWARD");
  const auto before = folderBytes(doc->getWorkingPathOfThisProject());
  run(doc->makeCyclePressed());
  drain();
  EXPECT_EQ(label(3), set);
  EXPECT_FALSE(doc->labelEnabled());
  EXPECT_TRUE(changedFiles(before, folderBytes(doc->getWorkingPathOfThisProject())).isEmpty());
  goTo(1);
  EXPECT_TRUE(doc->labelEnabled());
}

// A multi-selection is no single drawing to make a cycle of or remove one
// from, even when the current drawing is a cycle.
TEST_F(RefusedCommands, NoCycleIsMadeOrRemovedDuringAMultiSelection) {
  goTo(2);
  doc->selectDrawingsInRange(0, 1, 7, 1);
  run(doc->loadSelectedDrawings());
  drain();
  ASSERT_FALSE(doc->selectedDrawings.empty());
  const auto before = folderBytes(doc->getWorkingPathOfThisProject());
  run(doc->makeCyclePressed());
  run(doc->makeCycle(2));
  doc->currentDrawing = 3;
  run(doc->removeCyclePressed());
  run(doc->cycleChange(1, "1"));
  drain();
  EXPECT_EQ(label(2), "");
  EXPECT_EQ(label(3), "CYCLE 2 0 0 100 FORWARD");
  EXPECT_TRUE(changedFiles(before, folderBytes(doc->getWorkingPathOfThisProject())).isEmpty());
}

// Settings that belong to a layer's drawings stay as they are while the
// current layer is locked, though they are kept outside the project.
TEST(LockedLayerSettings, LinkSettingAndEditMultipleWaitForAnUnlockedLayer) {
  PrefsScope prefs({{"linksetting2", qint64(0)}});
  ScriptedHost host;
  const QString folder = makeFixture("lockedsettings", true);
  auto doc = run(host.openFromUrl(folder));
  ASSERT_TRUE(doc);
  doc->setLayer(1);
  doc->currentDrawing = 0;
  run(doc->loadFrame(false));
  const int link = doc->linkSetting;
  run(doc->linkSettingChanged(link == 1 ? 0 : 1));
  EXPECT_EQ(doc->linkSetting, link);
  run(doc->editMultiplePressed());
  EXPECT_FALSE(doc->rubberBandActive);
  doc->setLayer(2);
  run(doc->loadFrame(false));
  run(doc->linkSettingChanged(link == 1 ? 0 : 1));
  EXPECT_NE(doc->linkSetting, link);
  run(doc->editMultiplePressed());
  EXPECT_TRUE(doc->rubberBandActive);
  drain();
}

}  // namespace

}  // namespace locked_layer_commands_test
