// The document screen driven with real clicks and keys through the states
// that change what its controls offer (a locked layer, a sound layer, the
// Background, a cycle drawing, a multi-selection, playback), and through the
// undo routes after each: every toolbar, tool-option, timeline and layer-row
// control must show what the control rules give for the project as Ctrl+S
// saved it. Also the fields that follow a command: the brush size after a
// preset and after the size keys, the range end and frame counter after a
// sound clip trim.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QWidgetAction>
#include <functional>
#include <map>

#include "SoundTestSupport.h"
#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/WindowFixture.h"
#include "controls/PopupMenu.h"
#include "document/Document.h"
#include "document/SelectionBox.h"
#include "document/canvas/CanvasWidget.h"
#include "document/screen/DocumentScreen.h"
#include "document/screen/DocumentScreenState.h"
#include "document/screen/LayerRows.h"
#include "document/timeline/TimelineView.h"
#include "model/ProjectFormat.h"
#include "timeline/Cycles.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace screen_state_window_test {

using namespace zt;

namespace {

using apptest::layerFolder;
using apptest::PrefsSnapshot;
using apptest::settle;
using apptest::writeText;
using format::DataRead;
using format::DrawingLine;
using format::LayerDataRead;
using format::drawingsInOrder;
using format::readData;
using format::readLayerData;

QStringList fileLines(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split('\n');
}

// 120 x 40 of `colour` in the middle of a drawing.
void paintBar(QImage &image, QColor colour) {
  for (int y = 100; y < 140; ++y)
    for (int x = 100; x < 220; ++x) image.setPixel(x, y, colour.rgba());
}

// Layer 1 three drawings of 2 frames; layer 2 locked, its second drawing a
// cycle; layer 3 a one-second sound (12 frames at 12 fps).
QString statesProject(const QString &folder) {
  apptest::writeProject(
      folder, {.moreData = "startFrame:1\nendFrame:-1\ncurrentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n"},
      {{.name = "Ink",
        .drawings = "0000:0002:0:\n0001:0002:0:\n0002:0002:0:\n",
        .pngs = 3,
        .paint = [](QImage &img, int j) { paintBar(img, QColor(200, 0, 40 * j)); }},
       {.name = "Locked",
        .drawings = "0000:0002:0:\n0001:0002:1:CYCLE 1 0 0 100 FORWARD\n",
        .pngs = 2,
        .paint = [](QImage &img, int j) { paintBar(img, j == 0 ? QColor(0, 120, 0) : QColor(Qt::transparent)); },
        .locked = true}});
  apptest::writeToneLayer(folder, 3);
  return folder;
}

// The window the tests open: 1280 x 800, the timeline and tool options
// shown, the colour column not, a short timeline and a frame 20 wide;
// messages are recorded and questions get their first button.
struct Window : apptest::Window {
  explicit Window(const QString &project)
      : apptest::Window(project, {.size = {1280, 800},
                                  .prefs = {{"linksetting2", qint64(0)},
                                            {"timelineheight2", 4.0},
                                            {"timelinevisible", true},
                                            {"brushsettingsvisible", true},
                                            {"colorpanelvisible", false},
                                            {"stepbyframe", false},
                                            {"allowforward", true}},
                                  .timelineRows = 4,
                                  .waitForSound = true,
                                  .timelineZoom = 20,
                                  .recordAlerts = true,
                                  .answerQuestions = true,
                                  .firstButtonWhenNoAnswer = true}) {}
  void press(XoButton &b) {
    ASSERT_TRUE(b.widget && b.widget->isVisible());
    QTest::mouseClick(b.widget, Qt::LeftButton, {}, b.widget->rect().center());
    settle();
  }
};

LayerRow *rowOf(Document &d, qint64 layer) {
  return dynamic_cast<LayerRow *>(d.layers[size_t(layer)].rowControls.get());
}

XoButtonWidget *menuEntry(const QString &text) {
  if (!QTest::qWaitFor([] { return !PopupMenu::openMenus().empty(); }, 3000)) return nullptr;
  QWidget *menu = PopupMenu::openMenus().back();
  for (QWidget *child : menu->findChildren<QWidget *>()) {
    auto *w = dynamic_cast<XoButtonWidget *>(child);
    if (w && w->button && w->isVisible() && w->button->text == text) return w;
  }
  return nullptr;
}

void choose(const QString &text) {
  XoButtonWidget *entry = menuEntry(text);
  ASSERT_NE(entry, nullptr) << text.toStdString();
  const size_t open = PopupMenu::openMenus().size();
  QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
  // Whether it closed shows in what the caller checks next.
  (void)QTest::qWaitFor([&] { return PopupMenu::openMenus().size() < open; }, 3000);
  settle();
}


// What the rules read, taken from the saved project: the current layer and
// drawing, the layer's lock, sound, drawings and cycle labels. What the
// project does not hold (the multi-selection, the playhead, the movie's
// length) comes from the document.
ControlSnapshot savedSnapshot(const QString &project, Document &d) {
  ControlSnapshot s;
  const DataRead data = readData(fileLines(project + "/data.txt"));
  s.currentLayer = data.currentLayer.value_or(0);
  s.currentDrawing = data.currentDrawing.value_or(0);
  const LayerDataRead layer = readLayerData(fileLines(layerFolder(project, s.currentLayer) + "/layerData.txt"));
  const std::vector<DrawingLine> drawings = drawingsInOrder(layer.drawings);
  s.soundLayer = layer.audioFile.has_value();
  s.locked = layer.locked.value_or(false);
  s.drawingCount = qint64(drawings.size());
  s.layerLength = 0;
  for (const DrawingLine &l : drawings) s.layerLength += l.length;
  if (s.currentDrawing >= 0 && s.currentDrawing < s.drawingCount) {
    s.currentLength = drawings[size_t(s.currentDrawing)].length;
    s.cycle = parseCycleLabel(drawings[size_t(s.currentDrawing)].label).has_value();
  }
  s.multiSelection = !d.selectedDrawings.empty();
  if (s.multiSelection) {
    s.canMoveMultipleBack = d.canMoveMultiple(true).has_value();
    s.canMoveMultipleForward = d.canMoveMultiple(false).has_value();
  }
  s.movieLength = d.movieLength;
  s.playhead = d.playhead;
  s.rulerMax = d.movieLength - 1;
  s.stepByFrame = d.stepByFramePref;
  s.allowForward = d.allowForwardPref;
  s.scrollByDrawing = d.scrollByDrawingPref;
  return s;
}

bool savedLocked(const QString &project, qint64 layer) {
  return readLayerData(fileLines(layerFolder(project, layer) + "/layerData.txt")).locked.value_or(false);
}

// Every control the rules set, against the rules for the saved project.
void expectScreenFollowsSavedProject(Window &w, const std::string &state) {
  SCOPED_TRACE(state);
  Document &d = *w.doc;
  DocumentScreen &c = w.c();
  const ControlSnapshot s = savedSnapshot(w.folder, d);
  // The document itself agrees with what it saved.
  ASSERT_EQ(d.currentLayer, s.currentLayer);
  ASSERT_EQ(d.currentDrawing, s.currentDrawing);
  const ControlStates want = rules::all(s);
  struct Button {
    const char *name;
    XoButton &button;
    ControlState state;
  } buttons[] = {
      {"addDrawing", c.addDrawingButton, want.addDrawing},
      {"deleteDrawing", c.deleteDrawingButton, want.deleteDrawing},
      {"linkSetting", c.linkSettingButton, want.linkSetting},
      {"labelDrawing", c.labelDrawingButton, want.labelDrawing},
      {"makeCycle", c.makeCycleButton, want.makeCycle},
      {"removeCycle", c.removeCycleButton, want.removeCycle},
      {"editMultiple", c.editMultipleButton, want.editMultiple},
      {"moveBack", c.moveBackButton, want.moveBack},
      {"moveForward", c.moveForwardButton, want.moveForward},
      {"brush", c.brushButton, want.brush},
      {"eraser", c.eraserButton, want.eraser},
      {"bucket", c.bucketButton, want.bucket},
      {"lasso", c.lassoButton, want.lasso},
  };
  for (const Button &b : buttons) {
    EXPECT_EQ(b.button.isEnabled, b.state.enabled) << b.name;
    EXPECT_EQ(b.button.isVisible, b.state.visible) << b.name;
  }
  // Only one of the two cycle buttons is on the screen, and its view says so.
  ASSERT_TRUE(c.makeCycleButton.widget && c.removeCycleButton.widget);
  EXPECT_EQ(c.makeCycleButton.widget->isVisible(), want.makeCycle.visible);
  EXPECT_EQ(c.removeCycleButton.widget->isVisible(), want.removeCycle.visible);
  EXPECT_EQ(c.deleteDrawingButton.text, want.deleteCaption);
  EXPECT_EQ(c.durationSlider.isEnabled, want.durationSlider.enabled);
  EXPECT_EQ(c.durationLabel->isEnabled, want.durationLabel.enabled);
  if (want.durationValue) {
    EXPECT_EQ(c.durationSlider.value, *want.durationValue);
  }
  // Select-all and paste also need something to select or paste.
  if (!want.selectAll.enabled) {
    EXPECT_FALSE(c.selectAllButton.isEnabled);
  }
  if (!want.paste.enabled) {
    EXPECT_FALSE(c.pasteButton.isEnabled);
  }
  // The cycle panel takes no edit on a locked layer.
  for (TextSlider *f : {&c.cycleCountSlider, &c.cycleXOffsetSlider, &c.cycleYOffsetSlider, &c.cycleScaleSlider})
    EXPECT_EQ(f->isEnabled, !s.locked);
  EXPECT_EQ(c.cycleDirectionButton.isEnabled, !s.locked);
  EXPECT_EQ(c.convertCycleButton.isEnabled, !s.locked);
  // Undo and redo follow the history.
  EXPECT_EQ(c.undoButton.isEnabled, d.history.canUndo());
  EXPECT_EQ(c.redoButton.isEnabled, d.history.canRedo());
  // The frame counter (while playing it moves on by itself).
  if (!d.playbackRunning) {
    EXPECT_EQ(c.frameCounterLabel.getText(), QString("Frame: %1/%2").arg(d.playhead + 1).arg(d.movieLength));
  }
  // Every layer row: a locked one takes no name or opacity and shows a lock.
  for (qint64 i = 0; i < qint64(d.layers.size()); ++i) {
    LayerRow *r = rowOf(d, i);
    ASSERT_NE(r, nullptr) << i;
    const bool locked = savedLocked(w.folder, i);
    EXPECT_EQ(r->opacitySlider->isEnabled, !locked) << "layer " << i;
    EXPECT_EQ(r->nameBox->isEnabled, !locked) << "layer " << i;
    EXPECT_EQ(r->menuButton->image.value_or(QString()).contains("lock"), locked) << "layer " << i;
  }
}

void checkSaved(Window &w, const std::string &state) {
  w.save();
  expectScreenFollowsSavedProject(w, state);
}

// The state an action left, then the same after each undo route: Ctrl+Z and
// Ctrl+Shift+Z, then the toolbar's Undo and Redo.
void checkWithUndoRoutes(Window &w, const std::string &state) {
  checkSaved(w, state);
  w.key(Qt::Key_Z, Qt::ControlModifier);
  checkSaved(w, state + ", Ctrl+Z");
  w.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  checkSaved(w, state + ", Ctrl+Shift+Z");
  w.press(w.c().undoButton);
  checkSaved(w, state + ", toolbar Undo");
  w.press(w.c().redoButton);
  checkSaved(w, state + ", toolbar Redo");
}

}  // namespace

TEST(ScreenStateWindow, EveryControlFollowsTheRulesAfterCommandsUndoAndRedo) {
  PrefsSnapshot keepPrefs;
  Window w(statesProject(test::freshDir("screenstates") + "/states.zt"));
  ASSERT_TRUE(w.doc);
  Document &d = *w.doc;
  DocumentScreen &c = w.c();
  ASSERT_EQ(d.layers.size(), 4u);
  ASSERT_TRUE(d.layers[3].isSoundLayer());
  checkSaved(w, "opened");

  w.clickCell(1, 1);
  ASSERT_EQ(d.currentDrawing, 1);
  checkSaved(w, "second drawing");

  // A cycle made with the button; its undo brings the button back.
  w.press(c.makeCycleButton);
  ASSERT_TRUE(d.layers[1].drawings[1].cycle.has_value());
  checkWithUndoRoutes(w, "cycle drawing");
  // "Remove cycle", then Ctrl+Z: the cycle and its button come back, and a
  // press on "Make cycle" (however it is reached) keeps the cycle's settings.
  ASSERT_TRUE(d.layers[1].drawings[1].cycle.has_value());
  w.c().cycleXOffsetSlider.setAndTrigger(7);
  settle();
  const QString cycleLabel = d.layers[1].drawings[1].label;
  ASSERT_TRUE(cycleLabel.contains(" 7 ")) << cycleLabel.toStdString();
  w.press(c.removeCycleButton);
  EXPECT_FALSE(d.layers[1].drawings[1].cycle.has_value());
  checkSaved(w, "cycle removed");
  w.key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(d.layers[1].drawings[1].label, cycleLabel);
  EXPECT_TRUE(c.removeCycleButton.widget->isVisible());
  EXPECT_FALSE(c.makeCycleButton.widget->isVisible());
  c.makeCycleButton.pressAction();
  settle();
  EXPECT_EQ(d.layers[1].drawings[1].label, cycleLabel);
  checkSaved(w, "cycle removal undone");

  // The locked layer, on a plain drawing and on its cycle.
  w.clickCell(2, 0);
  ASSERT_EQ(d.currentLayer, 2);
  checkSaved(w, "locked layer");
  w.clickCell(2, 1);
  ASSERT_EQ(d.currentDrawing, 1);
  checkSaved(w, "locked cycle drawing");
  // Unlocked from its menu, then through the undo routes.
  LayerRow *locked = rowOf(d, 2);
  ASSERT_NE(locked, nullptr);
  QTest::mouseClick(locked->menuButton->widget, Qt::LeftButton);
  choose(QStringLiteral("\u2713  Lock layer"));
  ASSERT_FALSE(d.layers[2].locked);
  checkWithUndoRoutes(w, "layer unlocked");

  // The sound layer's clip and the Background.
  w.clickCell(3, 1);
  ASSERT_EQ(d.currentLayer, 3);
  checkSaved(w, "sound layer");
  w.clickCell(0, 0);
  ASSERT_EQ(d.currentLayer, 0);
  checkSaved(w, "Background");

  // A multi-selection of layer 1's first two drawings, drawn with the band.
  w.clickCell(1, 0);
  w.press(w.c().editMultipleButton);
  ASSERT_TRUE(d.selectionBox->active);
  const QPoint from = w.cellPoint(1, 0, 0.25);
  w.drag(from, from + QPoint(41, 0));
  ASSERT_EQ(d.selectedDrawings, (std::vector<std::pair<qint64, qint64>>{{1, 0}, {1, 1}}));
  checkSaved(w, "multi-selection");
  EXPECT_EQ(c.deleteDrawingButton.text, QString("Delete\ndrawings"));
  checkWithUndoRoutes(w, "multi-selection");

  // Playing, and stopped again by the play button.
  w.clickCell(1, 0);
  checkSaved(w, "before playing");
  w.press(c.playButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return d.playbackRunning; }, 20000));
  settle();
  expectScreenFollowsSavedProject(w, "playing");
  w.press(c.playButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !d.playbackRunning; }, 20000));
  checkSaved(w, "stopped");
  EXPECT_TRUE(w.host.alerts.isEmpty()) << w.host.alerts.join('\n').toStdString();
}

namespace {

// Every file of a project folder with its bytes.
std::map<QString, QByteArray> folderBytes(const QString &folder) {
  std::map<QString, QByteArray> out;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) out[QDir(folder).relativeFilePath(path)] = f.readAll();
  }
  return out;
}

}  // namespace

// With a locked layer current, every command of the toolbar, the timeline
// controls, the cycle panel and the canvas is run past its disabled button
// (its handler called as a press would): the saved project is the same, byte
// for byte.
TEST(ScreenStateWindow, CommandsOnALockedLayerChangeNothingWhateverRouteCalls) {
  PrefsSnapshot keepPrefs;
  Window w(statesProject(test::freshDir("screenlocked") + "/locked.zt"));
  ASSERT_TRUE(w.doc);
  Document &d = *w.doc;
  DocumentScreen &c = w.c();
  for (qint64 drawing : {0, 1}) {
    SCOPED_TRACE(drawing == 0 ? "plain drawing" : "cycle drawing");
    w.clickCell(2, drawing);
    ASSERT_EQ(d.currentLayer, 2);
    ASSERT_EQ(d.currentDrawing, drawing);
    w.save();
    const auto before = folderBytes(w.folder);
    struct Command {
      const char *name;
      std::function<void()> run;
    } commands[] = {
        {"make cycle", [&] { c.makeCycleButton.pressAction(); }},
        {"remove cycle", [&] { c.removeCycleButton.pressAction(); }},
        {"delete drawing", [&] { c.deleteDrawingButton.pressAction(); }},
        {"move back", [&] { c.moveBackButton.pressAction(); }},
        {"move forward", [&] { c.moveForwardButton.pressAction(); }},
        {"duration", [&] { c.durationSlider.setAndTrigger(5); }},
        {"cycle count", [&] { c.cycleCountSlider.setAndTrigger(3); }},
        {"cycle x", [&] { c.cycleXOffsetSlider.setAndTrigger(9); }},
        {"cycle y", [&] { c.cycleYOffsetSlider.setAndTrigger(9); }},
        {"cycle scale", [&] { c.cycleScaleSlider.setAndTrigger(50); }},
        {"cycle direction", [&] { c.cycleDirectionButton.pressAction(); }},
        {"convert cycle", [&] { c.convertCycleButton.pressAction(); }},
        {"delete key", [&] { w.key(Qt::Key_Delete); }},
        {"paste", [&] { c.pasteButton.pressAction(); }},
    };
    for (const Command &k : commands) {
      SCOPED_TRACE(k.name);
      k.run();
      settle();
      // A menu or box a handler opened goes away untouched.
      while (!PopupMenu::openMenus().empty()) {
        QTest::keyClick(PopupMenu::openMenus().back(), Qt::Key_Escape);
        settle();
      }
      EXPECT_TRUE(d.layers[2].locked);
    }
    w.save();
    const auto after = folderBytes(w.folder);
    ASSERT_EQ(after.size(), before.size());
    for (const auto &[path, bytes] : before) {
      auto it = after.find(path);
      ASSERT_NE(it, after.end()) << path.toStdString();
      // data.txt holds where the playhead stands, which a press may move.
      if (path == "data.txt") continue;
      EXPECT_EQ(it->second, bytes) << path.toStdString();
    }
  }
}

// The brush size field shows the brush's real size after a preset and after
// the size keys, which store the size for the next start.
TEST(ScreenStateWindow, TheSizeFieldShowsThePresetAndTheKeysAndTheSizeIsKept) {
  PrefsSnapshot keepPrefs;
  const QString presets = combinePath(libraryFolder(), "brushPresets");
  QDir(presets).removeRecursively();
  QDir().mkpath(presets);
  writeTextFile(presets + "/small", "Small\nappVersion:2.12\nbrush:1\nbrushSize:5\n");
  savePrefsNow({{"brushsize", qint64(25)}});
  std::optional<qint64> keptSize;
  {
    Window w(statesProject(test::freshDir("screensize") + "/size.zt"));
    ASSERT_TRUE(w.doc);
    DocumentScreen &c = w.c();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.brushSizeSlider.value == 25; }, 20000));
    QWidget *field = c.brushSizeSlider.widget;
    ASSERT_TRUE(field && field->isVisible());
    const QImage at25 = field->grab().toImage();
    // The brush button pressed while the brush is current opens its presets.
    w.press(c.eraserButton);
    w.press(c.brushButton);
    w.press(c.brushButton);
    QMenu *menu = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *m = qobject_cast<QMenu *>(top); m && m->objectName() == "brushPresetMenu" && m->isVisible())
              menu = m;
          return menu != nullptr;
        },
        3000));
    auto *small = qobject_cast<QWidgetAction *>(menu->actions()[0])->defaultWidget();
    QTest::mouseClick(small, Qt::LeftButton, {}, QPoint(60, small->height() / 2));
    settle();
    EXPECT_EQ(w.doc->brushSize, 5);
    EXPECT_EQ(c.brushSizeSlider.value, 5);
    const QImage at5 = field->grab().toImage();
    EXPECT_NE(at5, at25);
    // "]" grows the brush by one, "[" shrinks it back: the field follows and
    // reads as it did after the preset.
    w.window.canvas()->setFocus();
    w.key(Qt::Key_BracketRight);
    EXPECT_EQ(w.doc->brushSize, 6);
    EXPECT_EQ(c.brushSizeSlider.value, 6);
    EXPECT_EQ(getPrefs("brushsize", qint64(0)), 6);
    EXPECT_NE(field->grab().toImage(), at5);
    w.key(Qt::Key_BracketLeft);
    EXPECT_EQ(c.brushSizeSlider.value, 5);
    EXPECT_EQ(field->grab().toImage(), at5);
    w.key(Qt::Key_BracketRight);
    keptSize = w.doc->brushSize;
  }
  // The next start shows the size the keys left.
  ASSERT_EQ(keptSize.value_or(0), 6);
  Window again(statesProject(test::freshDir("screensize2") + "/size.zt"));
  ASSERT_TRUE(again.doc);
  EXPECT_TRUE(QTest::qWaitFor([&] { return again.c().brushSizeSlider.value == 6; }, 20000));
  EXPECT_EQ(again.doc->brushSize, 6);
  QDir(presets).removeRecursively();
}

// A trim of the sound clip's end shortens the movie: the range's end field
// and the frame counter show the new length at once, and Ctrl+Z brings the
// old ones back, as the grabs of the fields show.
TEST(ScreenStateWindow, TheEndFieldAndFrameCounterFollowASoundClipTrim) {
  PrefsSnapshot keepPrefs;
  const QString folder = test::freshDir("screentrim") + "/trim.zt";
  apptest::writeProjectBase(folder, "startFrame:1\nendFrame:-1\ncurrentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0004:0:\n");
  apptest::writeFilledDrawing(folder + "/0001/0000.png");
  writeText(folder + "/0002/layerData.txt",
            "layerName:Sound\nlayerOpacity:100\naudio:tone.wav\nlayerLocked:false\n0000:0000:0:\n0001:0012:0:0\n");
  ASSERT_TRUE(test::makeTone(folder + "/0002/tone.wav", 1.0));
  Window w(folder);
  ASSERT_TRUE(w.doc);
  Document &d = *w.doc;
  DocumentScreen &c = w.c();
  ASSERT_EQ(d.movieLength, 12);
  ASSERT_EQ(c.playbackEndSlider.value, 12);
  QWidget *end = c.playbackEndSlider.widget;
  ASSERT_TRUE(end && end->isVisible());
  const QImage end12 = end->grab().toImage();
  const QImage counter12 = c.frameCounterLabel.widget->grab().toImage();

  const QRectF clip = w.tv().cellBox(2, 1);
  const QPoint from(int(clip.right() - 3 - w.tv().scrollX()), int(clip.top() + 16 - w.tv().scrollY()));
  w.drag(from, from + QPoint(-60, 0));
  ASSERT_EQ(d.layers[2].drawings[1].length, 9);
  EXPECT_EQ(d.movieLength, 9);
  EXPECT_EQ(c.playbackEndSlider.value, 9);
  EXPECT_EQ(c.frameCounterLabel.getText(), "Frame: 1/9");
  EXPECT_NE(end->grab().toImage(), end12);
  EXPECT_NE(c.frameCounterLabel.widget->grab().toImage(), counter12);

  w.key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(d.movieLength, 12);
  EXPECT_EQ(c.playbackEndSlider.value, 12);
  EXPECT_EQ(c.frameCounterLabel.getText(), "Frame: 1/12");
  EXPECT_EQ(end->grab().toImage(), end12);
  EXPECT_EQ(c.frameCounterLabel.widget->grab().toImage(), counter12);
}

}  // namespace screen_state_window_test
