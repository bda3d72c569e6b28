// Every command the screen offers, applied to a locked layer from the real
// window (buttons, fields, menus, keys, the canvas and the cycle panel):
// after Ctrl+S the project folder is the same, byte for byte. A disabled
// control is only the cue; the command itself refuses.

#include <gtest/gtest.h>

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <functional>
#include <map>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/TimingControls.h"
#include "app/WindowFixture.h"
#include "controls/PopupMenu.h"
#include "controls/XoButton.h"
#include "document/Document.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "document/screen/DocumentScreen.h"
#include "document/screen/DocumentScreenState.h"
#include "document/screen/LayerRows.h"
#include "document/timeline/TimelineView.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace locked_layer_commands_window_test {

using namespace zt;

namespace {

using apptest::settle;

// 320 x 240 on white. Layer 1, locked: three drawings of 2 frames, red
// blocks. Layer 2, locked: two drawings and a cycle of them, blue blocks.
QString makeProject(const QString &folder) {
  // The block function runs on the entry's index. In layer 1 the blocks step right by 30, so
  // drawing 1 covers x 50 to 169 and y 20 to 169. In layer 2 entry 2 is the cycle, which has no
  // picture of its own, so it gets an empty rectangle.
  std::vector<apptest::LayerSpec> layers = {
      apptest::blockLayer("Layer 1", "0000:0002:0:\n0001:0002:0:\n0002:0002:0:\n", 3, QColor(200, 0, 0),
                          [](int i) { return QRect(20 + 30 * i, 20, 120, 150); }),
      apptest::blockLayer("Layer 2", "0000:0002:0:\n0001:0002:0:\n0002:0004:1:CYCLE 2 0 0 100 FORWARD\n", 3,
                          QColor(0, 0, 200),
                          [](int i) { return i < 2 ? QRect(150, 40 + 20 * i, 100, 100) : QRect(); })};
  // Set on the specs before they are written, so the project is opened with both layers locked and
  // no test step has to lock them.
  for (apptest::LayerSpec &layer : layers) layer.locked = true;
  // With 2 frames to a drawing, drawing 0 holds frames 0 and 1, so frame 2 is the first frame of
  // drawing 1 and the two values agree.
  return apptest::writeProject(
      folder, {.moreData = "startFrame:1\nendFrame:-1\ncurrentLayer:1\ncurrentDrawing:1\ncurrentFrame:2\n"},
      layers);
}

// A null or hidden widget is passed over without a failure. A null point means the centre, so the
// corner (0, 0) cannot be asked for.
void click(QWidget *w, QPoint at = QPoint()) {
  if (!w || !w->isVisible()) return;
  QTest::mouseClick(w, Qt::LeftButton, {}, at.isNull() ? w->rect().center() : at);
}

// An entry of the top-most open menu, waited for 3 s.
XoButtonWidget *menuEntry(const QString &text) {
  return apptest::menuEntry(text, 3000);
}

// The window the tests open: 1300 x 820; closing it closes its menus and
// forgets the project's changes.
struct Session : apptest::Window {
  explicit Session(const QString &f) : apptest::Window(f, {.forgetChangesOnClose = true}) {}
  void press(XoButton &b) {
    click(b.widget);
    settle();
  }
  // Types into a number field as a user does; a field that takes no focus
  // (disabled) gets the keys all the same.
  void type(TextSlider &s, const QString &text) {
    if (!s.widget || !s.widget->isVisible()) return;
    // The click should bring the focus to the text. The wait's result is dropped because a field
    // that never takes the focus is an expected outcome here, settled by the choice of target that
    // follows.
    click(s.widget->box ? s.widget->box : s.widget);
    (void)QTest::qWaitFor([&] { return s.textController && s.textController->hasFocus(); }, 2000);
    QWidget *target = s.textController && s.textController->hasFocus()
                          ? static_cast<QWidget *>(s.textController)
                          : static_cast<QWidget *>(&window);
    // Ctrl+A first, so that the typed text replaces the old value: 7 over a field showing 2 must
    // give 7, not 27 or 72. Tab then leaves the field, which ends the entry.
    QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(target, text);
    QTest::keyClick(target, Qt::Key_Tab);
    settle();
  }
  void canvasMouse(QEvent::Type type, QPointF canvasPoint) {
    CanvasWidget *canvas = window.canvas();
    // Points are given in canvas coordinates, so the strokes do not depend on the zoom or position
    // of the view; the view matrix turns them into widget coordinates.
    const QPointF p = canvas->view().viewMatrix.map(canvasPoint);
    // Qt tells the button that caused an event from the buttons held during it. A move has no
    // cause but holds Left; a release is caused by Left and holds nothing.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent e(type, p, canvas->mapToGlobal(p), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(canvas, &e);
  }
  // Needs at least one point. A single point gives a press and a release at the same place with no
  // move between them, which is a plain click.
  void stroke(const std::vector<QPointF> &pts) {
    canvasMouse(QEvent::MouseButtonPress, pts[0]);
    for (size_t i = 1; i < pts.size(); ++i) canvasMouse(QEvent::MouseMove, pts[i]);
    canvasMouse(QEvent::MouseButtonRelease, pts.back());
    settle();
  }
  // Opens a menu with its button and clicks the entry, enabled or not.
  void menu(XoButton &button, const QString &entry) {
    click(button.widget);
    settle();
    // When the button opens no menu, the lookup comes back empty after its wait and there is
    // nothing to click.
    if (XoButtonWidget *e = menuEntry(entry)) click(e);
    settle();
    // Closes whatever is still open, so that the next call starts from no menu and cannot find an
    // entry of this one.
    PopupMenu::closeAll();
    settle();
  }
};

// The setup runs before the folder is read for comparison and the command after it, so only what
// the command does can fail a case.
struct Case {
  const char *name;
  std::function<void(Session &)> setup;  // not checked: navigation, tools
  std::function<void(Session &)> command;
};

}  // namespace

TEST(LockedLayerCommandsWindow, NoCommandFromTheScreenChangesALockedLayer) {
  // Saved before the session opens its window, so that the window does not start from preferences
  // left by another test.
  savePrefsNow({{"brushsettingsvisible", true},
                {"timelinevisible", true},
                {"allowforward", true},
                {"stepbyframe", false},
                {"linksetting2", qint64(0)}});
  const QString folder = makeProject(test::freshDir("lockedcommands") + "/locked.zt");
  Session s(folder);
  ASSERT_TRUE(s.doc);
  // Layers 1 and 2 stand at indices 1 and 2, after an entry 0, which is why the document counts
  // three layers.
  ASSERT_TRUE(s.doc->layers[1].locked && s.doc->layers[2].locked);
  auto onLayer1 = [](Session &s) { s.clickCell(1, 1); };
  // Cells count from 0 within a layer, so cell 2 of layer 2 is its third entry, the cycle.
  auto onCycle = [](Session &s) { s.clickCell(2, 2); };
  auto tool = [](Qt::Key k) {
    // The key is captured by value because the returned function runs long after this call has
    // ended.
    return [k](Session &s) {
      s.clickCell(1, 1);
      s.key(k);
    };
  };
  // The second point, (120, 90), lies inside the red block of drawing 1 and the first lies outside
  // it, so the stroke crosses both paint and empty canvas. The cases hold this list by reference,
  // so it must outlive them.
  const std::vector<QPointF> scribble{{40, 40}, {120, 90}, {200, 60}, {260, 180}};
  const std::vector<Case> cases = {
      {"brush stroke", tool(Qt::Key_B), [&](Session &s) { s.stroke(scribble); }},
      {"eraser stroke", tool(Qt::Key_E), [&](Session &s) { s.stroke(scribble); }},
      {"fill", tool(Qt::Key_F),
       [](Session &s) {
         // One click near the bottom right corner of the 320 x 240 canvas, clear of drawing 1's
         // block, where a fill would have empty canvas to colour.
         s.stroke({{300, 220}});
       }},
      {"lasso and Delete", tool(Qt::Key_L),
       [](Session &s) {
         // The closed loop from 10 to 200 in both directions surrounds the whole block of drawing
         // 1, so a Delete that was let through would have pixels to remove.
         s.stroke({{10, 10}, {200, 10}, {200, 200}, {10, 200}, {10, 10}});
         s.key(Qt::Key_Delete);
         s.key(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
       }},
      {"select all and Backspace", onLayer1,
       [](Session &s) {
         s.key(Qt::Key_A, Qt::ControlModifier);
         s.key(Qt::Key_Backspace);
         s.key(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
       }},
      {"cut and paste", onLayer1,
       [](Session &s) {
         s.key(Qt::Key_A, Qt::ControlModifier);
         s.key(Qt::Key_X, Qt::ControlModifier);
         s.key(Qt::Key_V, Qt::ControlModifier);
         s.key(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
       }},
      {"select all, delete and paste buttons", onLayer1,
       [](Session &s) {
         s.press(s.c().selectAllButton);
         s.press(s.c().deleteSelectionButton);
         s.press(s.c().pasteButton);
         s.key(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
       }},
      {"delete drawing button", onLayer1, [](Session &s) { s.press(s.c().deleteDrawingButton); }},
      {"delete drawing keys", onLayer1,
       [](Session &s) {
         s.key(Qt::Key_Delete, Qt::ShiftModifier);
         s.key(Qt::Key_Backspace, Qt::ShiftModifier);
       }},
      {"duration keys", onLayer1,
       [](Session &s) {
         s.key(Qt::Key_F5);
         s.key(Qt::Key_Equal);
         s.key(Qt::Key_Minus);
         s.key(Qt::Key_F5, Qt::ShiftModifier);
       }},
      {"duration field", onLayer1, [](Session &s) { s.type(s.c().durationSlider, "7"); }},
      {"add and duplicate keys", onLayer1,
       [](Session &s) {
         // Six presses in all: F6 and F7, each plain, with Shift and with Ctrl.
         for (Qt::KeyboardModifiers m : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ShiftModifier),
                                         Qt::KeyboardModifiers(Qt::ControlModifier)}) {
           s.key(Qt::Key_F6, m);
           s.key(Qt::Key_F7, m);
         }
       }},
      {"add drawing menu", onLayer1,
       [](Session &s) {
         for (const char *entry : {"Add after", "Add split halfway", "Duplicate after"})
           s.menu(s.c().addDrawingButton, entry);
       }},
      {"move keys", onLayer1,
       [](Session &s) {
         s.key(Qt::Key_Left, Qt::ControlModifier);
         s.key(Qt::Key_Right, Qt::ControlModifier);
       }},
      {"move buttons", onLayer1,
       [](Session &s) {
         s.press(s.c().moveBackButton);
         s.press(s.c().moveForwardButton);
       }},
      {"make cycle", onLayer1, [](Session &s) { s.press(s.c().makeCycleButton); }},
      {"label drawing", onLayer1,
       [](Session &s) {
         s.press(s.c().labelDrawingButton);
         // The popup may not open for a locked layer, and then there is nothing to type into. The
         // focus widget is looked up again for Return, since typing may have moved it.
         if (QWidget *popup = s.window.timing()->popup(); popup && popup->isVisible()) {
           QTest::keyClicks(popup->focusWidget() ? popup->focusWidget() : popup, "Walk");
           QTest::keyClick(popup->focusWidget() ? popup->focusWidget() : popup, Qt::Key_Return);
           settle();
         }
       }},
      {"edit multiple and a stroke", tool(Qt::Key_B),
       [&](Session &s) {
         s.press(s.c().editMultipleButton);
         s.key(Qt::Key_Up, Qt::ShiftModifier);
         // The locked layer takes no selection, so Enter plays; playback
         // stops wherever the time it ran took the playhead (a busy machine
         // takes it further), so the playhead is put back where the case
         // began: where playback stops is no change of a layer.
         s.key(Qt::Key_Return);
         s.stroke(scribble);
         s.key(Qt::Key_Escape);
         // The project's data records the current drawing and frame, so a playhead left elsewhere
         // would be saved and show up as a changed file.
         s.clickCell(1, 1);
       }},
      {"next on the last drawing", [](Session &s) { s.clickCell(1, 2); },
       [](Session &s) {
         click(s.tv().flipNext->widget);
         settle();
         s.key(Qt::Key_Right);
       }},
      {"opacity and name of the layer", onLayer1,
       [](Session &s) {
         LayerRow *r = s.row(1);
         s.type(*r->opacitySlider, "10");
         // The name is typed without selecting the old one first: any letter that got through
         // would already alter it.
         click(r->nameBox->textController);
         QTest::keyClicks(r->nameBox->textController, "Ink");
         QTest::keyClick(r->nameBox->textController, Qt::Key_Tab);
         settle();
       }},
      {"layer menu", onLayer1,
       [](Session &s) {
         LayerRow *r = s.row(1);
         for (const char *entry : {"Mask to layer below", "Merge down", "Delete layer"})
           s.menu(*r->menuButton, entry);
         // Done by hand because menu() closes every menu after one click, while the blend modes
         // are in a second menu opened from the first. Two open menus are waited for before
         // Multiply is looked up.
         click(r->menuButton->widget);
         if (XoButtonWidget *blend = menuEntry("Blend mode: Normal")) {
           click(blend);
           if (QTest::qWaitFor([] { return PopupMenu::openMenus().size() == 2; }, 2000))
             if (XoButtonWidget *m = menuEntry("Multiply")) click(m);
         }
         settle();
         PopupMenu::closeAll();
         settle();
       }},
      {"cycle fields", onCycle,
       [](Session &s) {
         // Each value differs from the one stored in the cycle's line (2 drawings, offsets 0 and
         // 0, scale 100), so a field that took its entry would change the layer's data.
         s.type(s.c().cycleCountSlider, "1");
         s.type(s.c().cycleXOffsetSlider, "30");
         s.type(s.c().cycleYOffsetSlider, "-12");
         s.type(s.c().cycleScaleSlider, "50");
       }},
      {"cycle direction", onCycle, [](Session &s) { s.menu(s.c().cycleDirectionButton, "Back/forward"); }},
      {"convert cycle", onCycle, [](Session &s) { s.press(s.c().convertCycleButton); }},
      {"remove cycle", onCycle, [](Session &s) { s.press(s.c().removeCycleButton); }},
  };
  // All cases share one session and run in this order. The folder is read afresh for each, so a
  // difference is charged to the case that made it.
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    k.setup(s);
    // Saves what the setup changed, such as the current cell, so that it is already in the bytes
    // compared against.
    s.save();
    const auto before = test::folderBytes(folder);
    k.command(s);
    s.save();
    const QStringList changed = test::fileDifferences(before, test::folderBytes(folder));
    EXPECT_TRUE(changed.isEmpty()) << k.name << ": " << changed.join(", ").toStdString();
    // Looks at the document in memory as well, since the comparison sees only what was written to
    // disk.
    EXPECT_TRUE(s.doc->layers[1].locked && s.doc->layers[2].locked) << k.name;
    ASSERT_EQ(s.doc->layers.size(), 3u) << k.name;
  }
}

}  // namespace locked_layer_commands_window_test
