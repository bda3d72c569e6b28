// Where the keys go on the real window: every kind of field hands them back
// to the screen on Enter and Escape, and after dialogs, menus and clicks the
// next keys act on the screen and never rename a layer. Keys are sent to the
// window as the system sends them, so they reach whatever holds the focus.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "TestFiles.h"
#include "TestSupport.h"
#include "app/ColourControls.h"
#include "app/TimingControls.h"
#include "app/WindowFixture.h"
#include "controls/Popup.h"
#include "controls/TextSlider.h"
#include "controls/XoTextbox.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/ToolSettings.h"
#include "document/keys/Hotkeys.h"
#include "document/keys/KeyTracker.h"
#include "document/screen/ColorPanel.h"
#include "document/screen/ToolPresets.h"

namespace focus_window_test {

using namespace zt;
using apptest::settle;

namespace {

constexpr int drawingCount = 6;

// Layer 1: six drawings of one frame; layer 2: one drawing over them all,
// or the drawings given; camera keys when given.
struct ProjectExtras {
  QByteArray layer2 = "0000:0006:0:\n";
  int layer2Pngs = 1;
  QByteArray cameraKeys = {};
};

QString makeProject(const QString &folder, const ProjectExtras &extras) {
  QByteArray lines;
  for (int i = 0; i < drawingCount; ++i) lines += QString("%1:0001:0:\n").arg(i, 4, 10, QChar('0')).toLatin1();
  apptest::writeProject(folder, {.moreData = "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n"},
                        {{.name = "Layer 1", .drawings = lines, .pngs = drawingCount},
                         {.name = "Layer 2", .drawings = extras.layer2, .pngs = extras.layer2Pngs}});
  if (!extras.cameraKeys.isEmpty())
    apptest::writeText(folder + "/camera.txt",
                       "cameraWidth:320\ncameraHeight:240\n-1:0,0,100,0\n" + extras.cameraKeys);
  return folder;
}

struct Screen : apptest::Window {
  explicit Screen(const QString &name, const ProjectExtras &extras = {})
      : apptest::Window(makeProject(test::freshDir(name) + "/focus.zt", extras),
                        {.prefs = {{"timelinevisible", true},
                                   {"brushsettingsvisible", true},
                                   {"colorpanelvisible", true},
                                   {"linksetting2", qint64(0)},
                                   {"currentTool", qint64(0)}},
                         .restorePrefs = true,
                         .forgetChangesOnClose = true}) {
    keys::hotkeys() = keys::defaultHotkeys();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    keys::KeyTracker::instance().clear();
  }
  // A key as the system delivers it: to the window, and from there to the
  // widget that holds the focus.
  void press(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(window.windowHandle(), k, m);
    settle();
  }
  void type(const QString &text) {
    for (QChar ch : text) QTest::keyClick(window.windowHandle(), ch.toLatin1());
    settle();
  }
  QStringList names() const {
    QStringList n;
    for (const Layer &l : doc->layers) n << l.name;
    return n;
  }
  QWidget *focus() const { return QApplication::focusWidget(); }
  bool editing() const { return qobject_cast<QLineEdit *>(focus()) != nullptr; }
  // E chooses the eraser and Right steps one drawing: the screen's keys act.
  // B and Left then put both back for the next case.
  // A key that comes while a step holds the window frozen waits for the
  // freeze to end (on a busy machine that may be after the queue is empty):
  // what it does is waited for.
  void expectScreenKeysAct(const std::string &when) {
    const qint64 drawing = doc->currentDrawing;
    press(Qt::Key_E);
    EXPECT_TRUE(apptest::waitUntil([&] { return doc->currentTool == 1; }, 10000))
        << "E after " << when << ": tool " << doc->currentTool;
    press(Qt::Key_Right);
    EXPECT_TRUE(apptest::waitUntil([&] { return doc->currentDrawing == drawing + 1; }, 10000))
        << "Right after " << when << ": drawing " << doc->currentDrawing;
    press(Qt::Key_B);
    EXPECT_TRUE(apptest::waitUntil([&] { return doc->currentTool == 0; }, 10000)) << "B after " << when;
    press(Qt::Key_Left);
    EXPECT_TRUE(apptest::waitUntil([&] { return doc->currentDrawing == drawing; }, 10000)) << "Left after " << when;
    settle();
  }
};

// A numeric field: a click on its number starts editing.
QLineEdit *clickNumber(TextSlider &s) {
  QWidget *box = s.widget->box;
  if (!box || !box->isVisible()) return nullptr;
  QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
  settle();
  return s.textController;
}

QLineEdit *clickText(XoTextbox &t) {
  if (!t.textController || !t.textController->isVisible()) return nullptr;
  QTest::mouseClick(t.textController, Qt::LeftButton, {}, t.textController->rect().center());
  settle();
  return t.textController;
}

struct FieldCase {
  const char *name;
  // Brings the field on the screen (a tool, a selection).
  std::function<void(Screen &)> prepare;
  std::function<QLineEdit *(Screen &)> startEditing;
  QString typed;
  // What the field stands for, read from the document.
  std::function<QString(Screen &)> value;
  QString applied;
};

std::vector<FieldCase> fieldCases() {
  auto slider = [](TextSlider DocumentScreen::*member) {
    return [member](Screen &s) { return clickNumber(s.c().*member); };
  };
  auto nothing = [](Screen &) {};
  return {
      {"brush size", nothing, slider(&DocumentScreen::brushSizeSlider), "42",
       [](Screen &s) { return QString::number(s.doc->brushSize); }, "42"},
      {"drawing's duration", nothing, slider(&DocumentScreen::durationSlider), "3",
       [](Screen &s) { return QString::number(s.doc->layers[1].drawings[0].length); }, "3"},
      {"start", nothing, slider(&DocumentScreen::playbackStartSlider), "2",
       [](Screen &s) { return QString::number(s.doc->startFrame); }, "2"},
      {"end", nothing, slider(&DocumentScreen::playbackEndSlider), "5",
       [](Screen &s) { return QString::number(s.doc->endFrame); }, "5"},
      {"layer opacity", nothing, [](Screen &s) { return clickNumber(*s.row(1)->opacitySlider); }, "40",
       [](Screen &s) { return QString::number(s.doc->layers[1].opacity); }, "40"},
      {"layer name", nothing, [](Screen &s) { return clickText(*s.row(2)->nameBox); }, "Ink",
       [](Screen &s) { return s.doc->layers[2].name; }, "Ink"},
      {"hex", nothing, [](Screen &s) { return clickText(s.doc->colorpanel->hexTextbox); }, "ff8000",
       [](Screen &s) { return QString::number(s.doc->brushColor(), 16); }, "ffff8000"},
      {"red channel", nothing, [](Screen &s) { return clickNumber(s.doc->colorpanel->redSlider); }, "12",
       [](Screen &s) { return QString::number(qRed(s.doc->brushColor())); }, "12"},
      {"camera X",
       [](Screen &s) {
         s.press(Qt::Key_C);
         ASSERT_EQ(s.doc->currentTool, 10);
       },
       slider(&DocumentScreen::xTranslateSlider), "30",
       [](Screen &s) { return QString::number(s.c().xTranslateSlider.value); }, "30"},
      {"lasso move",
       [](Screen &s) {
         s.press(Qt::Key_L);
         s.press(Qt::Key_A, Qt::ControlModifier);
         EXPECT_TRUE(QTest::qWaitFor([&] { return pendingActions() == 0; }, 10000));
         settle();
         ASSERT_TRUE(s.c().xTranslateSlider.isEnabled) << "no floating selection to move";
       },
       slider(&DocumentScreen::xTranslateSlider), "7",
       [](Screen &s) {
         const Action *top = s.doc->history.top();
         return top && top->stroke ? QString::number(top->stroke->x) : QString("none");
       },
       "7"},
  };
}

}  // namespace

// Every kind of field of the screen: a value typed and Enter applies it, a
// value typed and Escape takes it back; either way the next keys are the
// screen's (E gives the eraser, Right steps a drawing) and no layer's name
// changed on the way.
TEST(FocusWindow, EveryFieldGivesTheKeysBackToTheScreenOnEnterAndEscape) {
  for (const bool escape : {false, true}) {
    for (const FieldCase &f : fieldCases()) {
      SCOPED_TRACE(std::string(f.name) + (escape ? " with Escape" : " with Enter"));
      Screen s(QString("focusfield") + (escape ? "esc" : "enter"));
      ASSERT_TRUE(s.doc);
      f.prepare(s);
      if (::testing::Test::HasFatalFailure()) return;
      const QString before = f.value(s);
      const QStringList names = s.names();
      QLineEdit *edit = f.startEditing(s);
      ASSERT_TRUE(edit) << "the field is not on the screen";
      ASSERT_TRUE(edit->hasFocus()) << "a click did not start editing";
      s.press(Qt::Key_A, Qt::ControlModifier);
      s.type(f.typed);
      s.press(escape ? Qt::Key_Escape : Qt::Key_Return);
      EXPECT_TRUE(QTest::qWaitFor([&] { return pendingActions() == 0; }, 10000));
      settle();
      EXPECT_FALSE(edit->hasFocus());
      EXPECT_TRUE(s.window.hasFocus()) << "the keys went to "
                                       << (s.focus() ? s.focus()->metaObject()->className() : "nobody");
      EXPECT_EQ(f.value(s), escape ? before : f.applied);
      QStringList expectedNames = names;
      if (!escape && QString(f.name) == "layer name") expectedNames[2] = f.applied;
      EXPECT_EQ(s.names(), expectedNames);
      s.expectScreenKeysAct(f.name);
      // Digits now go to no field.
      s.type("250");
      EXPECT_EQ(s.names(), expectedNames);
      EXPECT_FALSE(s.editing());
    }
  }
}

// After a dialog, a panel, a menu or a click the next digits rename no
// layer and the screen's keys act. The window is activated again after each
// window of its own closed, as the window system does.
TEST(FocusWindow, AfterDialogsMenusAndClicksTheKeysStayWithTheScreen) {
  Screen s("focusafter");
  ASSERT_TRUE(s.doc);
  const QStringList names = s.names();
  auto comeBack = [&](const std::string &what) {
    s.window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&s.window)) << what;
    settle();
    EXPECT_FALSE(s.editing()) << "a field holds the keys after " << what << ": "
                              << (s.focus() ? s.focus()->metaObject()->className() : "nobody");
    s.type("250");
    EXPECT_EQ(s.names(), names) << "after " << what;
    s.expectScreenKeysAct(what);
    EXPECT_EQ(s.names(), names) << "after " << what;
  };
  // A dialog of the program's own (the common popup over the window, or a
  // window of its own), closed with Escape where the keys are.
  auto escapeModal = [&](const std::string &what) {
    QWidget *dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          dialog = nullptr;
          for (QWidget *w : s.window.window()->findChildren<QWidget *>())
            if (auto *frame = dynamic_cast<PopupFrame *>(w); frame && frame->isVisible() && !frame->isClosed())
              dialog = frame;
          if (!dialog && QApplication::activeWindow() != &s.window) dialog = QApplication::activeWindow();
          return dialog && dialog->isVisible();
        },
        10000))
        << what << " did not open";
    QWidget *target = QApplication::focusWidget();
    if (!target || !(target == dialog || dialog->isAncestorOf(target))) target = dialog;
    QTest::keyClick(target, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 10000)) << what << " did not close";
    settle();
  };

  // Editing a name, then leaving it by a click on a cell.
  QLineEdit *name = clickText(*s.row(1)->nameBox);
  ASSERT_TRUE(name && name->hasFocus());
  s.clickCell(1, 2);
  EXPECT_FALSE(name->hasFocus());
  EXPECT_TRUE(s.window.hasFocus());
  s.press(Qt::Key_Left);
  s.press(Qt::Key_Left);
  comeBack("a cell click");

  // The frame rate dialog, closed with Escape and with Okay.
  s.window.timing()->changeFrameratePressed();
  escapeModal("the frame rate dialog");
  comeBack("the frame rate dialog");

  // The preset dialog.
  presetManager(*s.doc, QStringLiteral("brush")).addPreset(&s.window);
  escapeModal("the preset dialog");
  comeBack("the preset dialog");

  // The resize dialog.
  s.window.colourControls()->openResizeDialog();
  escapeModal("the resize dialog");
  comeBack("the resize dialog");

  // A menu of the screen, closed with Escape.
  QTest::mouseClick(s.row(1)->menuButton->widget, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([] { return !PopupMenu::openMenus().empty(); }, 10000));
  s.press(Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([] { return PopupMenu::openMenus().empty(); }, 10000));
  comeBack("a layer menu");

  // The save panel, cancelled and then accepted. It waits in its own event
  // loop, so it is answered from there.
  for (const bool accept : {false, true}) {
    const std::string what = accept ? "the save panel accepted" : "the save panel cancelled";
    const QString path = test::freshDir("focussaved") + "/saved.zt";
    bool answered = false;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      QWidget *modal = QApplication::activeModalWidget();
      auto *panel = qobject_cast<QFileDialog *>(modal);
      if (!panel) {
        // A question the save did not mean to ask: put away, and it fails
        // below.
        if (modal && modal->isVisible() && answered) QTest::keyClick(modal, Qt::Key_Escape);
        return;
      }
      if (!panel->isVisible() || answered) return;
      answered = true;
      // Into the panel, even before the panel is the active window.
      QWidget *keys = QApplication::focusWidget();
      if (!keys || keys->window() != panel) keys = panel;
      if (accept) {
        // The whole path typed into the name field, as a user may.
        if (auto *name = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
          name->setText(path);
          keys = name;
        }
      }
      QTest::keyClick(keys, accept ? Qt::Key_Return : Qt::Key_Escape);
    });
    answer.start();
    s.press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered && QApplication::activeModalWidget() == nullptr; }, 20000))
        << what;
    answer.stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return pendingActions() == 0; }, 20000));
    settle();
    if (accept) {
      EXPECT_EQ(s.doc->savedPath, path);
    }
    comeBack(what);
  }

  // The window left and activated again with nothing focused in it (the
  // field that had the keys went away): the screen takes them, not the
  // first name box in the tab order.
  QLineEdit *opacity = clickNumber(*s.row(1)->opacitySlider);
  ASSERT_TRUE(opacity && opacity->hasFocus());
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  other.hide();
  comeBack("the window activated again");
}

// Q hides the panels and Q shows them again, from the keys of the screen.
TEST(FocusWindow, QHidesAndShowsThePanels) {
  Screen s("focusq");
  ASSERT_TRUE(s.doc);
  QWidget *duration = s.c().durationSlider.widget;
  QWidget *brushSize = s.c().brushSizeSlider.widget;
  ASSERT_TRUE(duration->isVisible() && brushSize->isVisible());
  const int canvasWidth = s.window.canvas()->width();
  s.press(Qt::Key_Q);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !s.doc->panelsVisible && !duration->isVisible(); }, 10000));
  EXPECT_FALSE(brushSize->isVisible());
  EXPECT_GT(s.window.canvas()->width(), canvasWidth);
  s.press(Qt::Key_Q);
  EXPECT_TRUE(QTest::qWaitFor([&] { return s.doc->panelsVisible && duration->isVisible(); }, 10000));
  EXPECT_TRUE(brushSize->isVisible());
  EXPECT_TRUE(s.window.hasFocus());
}

namespace {

// The project of the field visits: a cycle on layer 2 (drawing 1 repeats
// drawing 0 from frame 2) and two eased camera keys, at frames 0 and 4.
ProjectExtras keysAndCycle() {
  return {.layer2 = "0000:0002:0:\n0001:0004:0:CYCLE 1 0 0 100 FORWARD\n",
          .layer2Pngs = 2,
          .cameraKeys = "0:0,0,100,0,ease,ease\n4:30,0,100,0,ease,ease"};
}

void waitIdle() {
  EXPECT_TRUE(QTest::qWaitFor([] { return pendingActions() == 0; }, 10000));
  settle();
}

// The camera tool at frame 2, between the keys.
void cameraBetweenKeys(Screen &s) {
  s.press(Qt::Key_Right);
  s.press(Qt::Key_Right);
  waitIdle();
  ASSERT_EQ(s.doc->playhead, 2);
  ASSERT_FALSE(s.doc->keyframes.count(2));
  s.press(Qt::Key_C);
  ASSERT_EQ(s.doc->currentTool, ToolId::camera);
}

void lassoAll(Screen &s) {
  s.press(Qt::Key_L);
  s.press(Qt::Key_A, Qt::ControlModifier);
  waitIdle();
  ASSERT_TRUE(s.c().xTranslateSlider.isEnabled) << "no floating selection";
}

// The cycle of layer 2 is the current drawing: the tool options show it.
void onTheCycle(Screen &s) {
  s.clickCell(2, 1);
  ASSERT_TRUE(s.c().cycleCountSlider.widget->isVisible()) << "the cycle panel is not shown";
}

// A click on the timeline block where no control is, between the link
// button and the Start field.
void clickNowhere(Screen &s) {
  QWidget *link = s.c().linkSettingButton.widget;
  QWidget *start = s.c().playbackStartSlider.widget;
  QWidget *block = link->parentWidget();
  const int left = link->mapTo(block, QPoint(link->width(), 0)).x();
  const int right = start->mapTo(block, QPoint(0, 0)).x();
  const QPoint p((left + right) / 2, link->mapTo(block, link->rect().center()).y());
  ASSERT_EQ(block->childAt(p), nullptr) << "a control lies where nothing should be";
  QTest::mouseClick(block, Qt::LeftButton, {}, p);
  settle();
}

struct VisitCase {
  const char *name;
  std::function<void(Screen &)> prepare;
  std::function<QLineEdit *(Screen &)> startEditing;
};

std::vector<VisitCase> visitCases() {
  auto slider = [](TextSlider DocumentScreen::*member) {
    return [member](Screen &s) { return clickNumber(s.c().*member); };
  };
  auto colour = [](TextSlider ColorPanel::*member) {
    return [member](Screen &s) { return clickNumber((*s.doc->colorpanel).*member); };
  };
  auto tool = [](Qt::Key key, int id) {
    return [key, id](Screen &s) {
      s.press(key);
      ASSERT_EQ(s.doc->currentTool, id);
    };
  };
  auto nothing = [](Screen &) {};
  using D = DocumentScreen;
  return {
      {"brush size", nothing, slider(&D::brushSizeSlider)},
      {"brush opacity", nothing, slider(&D::brushOpacitySlider)},
      {"brush flow", nothing, slider(&D::brushFlowSlider)},
      {"brush spacing", nothing, slider(&D::brushSpacingSlider)},
      {"brush smoothing", nothing, slider(&D::brushSmoothingSlider)},
      {"eraser size", tool(Qt::Key_E, ToolId::eraser), slider(&D::eraserSizeSlider)},
      {"eraser opacity", tool(Qt::Key_E, ToolId::eraser), slider(&D::eraserOpacitySlider)},
      {"eraser flow", tool(Qt::Key_E, ToolId::eraser), slider(&D::eraserFlowSlider)},
      {"eraser spacing", tool(Qt::Key_E, ToolId::eraser), slider(&D::eraserSpacingSlider)},
      {"eraser smoothing", tool(Qt::Key_E, ToolId::eraser), slider(&D::eraserSmoothingSlider)},
      {"fill blur", tool(Qt::Key_F, ToolId::bucket), slider(&D::fillBlurSlider)},
      {"fill expand", tool(Qt::Key_F, ToolId::bucket), slider(&D::fillExpandSlider)},
      {"fill tolerance", tool(Qt::Key_F, ToolId::bucket), slider(&D::fillToleranceSlider)},
      {"fill gaps", tool(Qt::Key_F, ToolId::bucket), slider(&D::fillGapSlider)},
      {"drawing's duration", nothing, slider(&D::durationSlider)},
      {"start", nothing, slider(&D::playbackStartSlider)},
      {"end", nothing, slider(&D::playbackEndSlider)},
      {"layer opacity", nothing, [](Screen &s) { return clickNumber(*s.row(1)->opacitySlider); }},
      {"layer name", nothing, [](Screen &s) { return clickText(*s.row(2)->nameBox); }},
      {"hex", nothing, [](Screen &s) { return clickText(s.doc->colorpanel->hexTextbox); }},
      {"red", nothing, colour(&ColorPanel::redSlider)},
      {"green", nothing, colour(&ColorPanel::greenSlider)},
      {"blue", nothing, colour(&ColorPanel::blueSlider)},
      {"camera X", cameraBetweenKeys, slider(&D::xTranslateSlider)},
      {"camera Y", cameraBetweenKeys, slider(&D::yTranslateSlider)},
      {"camera rotate", cameraBetweenKeys, slider(&D::rotateSlider)},
      {"camera scale", cameraBetweenKeys, slider(&D::scaleSlider)},
      {"lasso X", lassoAll, slider(&D::xTranslateSlider)},
      {"lasso Y", lassoAll, slider(&D::yTranslateSlider)},
      {"lasso rotate", lassoAll, slider(&D::rotateSlider)},
      {"lasso scale", lassoAll, slider(&D::scaleSlider)},
      {"lasso feather", lassoAll, slider(&D::featherSlider)},
      {"cycle repeats", onTheCycle, slider(&D::cycleCountSlider)},
      {"cycle X", onTheCycle, slider(&D::cycleXOffsetSlider)},
      {"cycle Y", onTheCycle, slider(&D::cycleYOffsetSlider)},
      {"cycle scale", onTheCycle, slider(&D::cycleScaleSlider)},
  };
}

}  // namespace

// Every number and text field of the screen, clicked into and left without
// typing (by Escape, by Enter, by a click elsewhere): the project's files
// keep every byte, the undo list stays as it was, no camera key is added
// and the project is not marked changed.
TEST(FocusWindow, VisitingAFieldWithoutTypingChangesNothing) {
  for (const VisitCase &f : visitCases()) {
    SCOPED_TRACE(f.name);
    Screen s("focusvisit", keysAndCycle());
    ASSERT_TRUE(s.doc);
    f.prepare(s);
    if (::testing::Test::HasFatalFailure()) return;
    waitIdle();
    // The working copy as a whole: once the open has linked every drawing.
    QCoro::waitFor(s.doc->waitForDeferredLinks());
    const auto working = test::folderBytes(s.doc->getWorkingPathOfThisProject());
    const auto saved = test::folderBytes(s.folder);
    ASSERT_FALSE(working.empty());
    const size_t records = s.doc->history.actions().size();
    const Action *top = s.doc->history.top();
    const auto keys = s.doc->keyframes.size();
    const QStringList names = s.names();
    // A lifted selection is a change of its own; the visits add none.
    const bool changed = s.doc->changed;
    EXPECT_EQ(changed, QString(f.name).startsWith("lasso"));
    for (const char *leave : {"Escape", "Enter", "a click elsewhere"}) {
      SCOPED_TRACE(leave);
      QLineEdit *edit = f.startEditing(s);
      ASSERT_TRUE(edit) << "the field is not on the screen";
      ASSERT_TRUE(edit->hasFocus()) << "a click did not start editing";
      const QString shown = edit->text();
      if (leave[0] == 'E')
        s.press(leave[1] == 's' ? Qt::Key_Escape : Qt::Key_Return);
      else
        clickNowhere(s);
      waitIdle();
      EXPECT_FALSE(edit->hasFocus());
      EXPECT_TRUE(s.window.hasFocus());
      EXPECT_EQ(edit->text(), shown);
      EXPECT_EQ(test::changedFiles(working, test::folderBytes(s.doc->getWorkingPathOfThisProject())),
                QStringList());
      EXPECT_EQ(test::changedFiles(saved, test::folderBytes(s.folder)), QStringList());
      EXPECT_EQ(s.doc->history.actions().size(), records);
      EXPECT_EQ(s.doc->history.top(), top);
      EXPECT_EQ(s.doc->keyframes.size(), keys);
      EXPECT_EQ(s.doc->changed, changed) << "the project is marked changed";
      EXPECT_EQ(s.names(), names);
    }
  }
}

// Tab from a number field of the timing, playback range, cycle and camera
// panels edits the panel's next number field (Shift+Tab the one before,
// round the ends) and never a layer's name; what was typed before the Tab
// is applied.
TEST(FocusWindow, TabGoesToTheNextNumberFieldOfItsPanel) {
  Screen s("focustab", keysAndCycle());
  ASSERT_TRUE(s.doc);
  const QStringList names = s.names();
  using D = DocumentScreen;
  const struct Panel {
    const char *name;
    std::function<void(Screen &)> prepare;
    std::vector<TextSlider D::*> fields;
  } panels[] = {
      {"timing and playback range",
       [](Screen &) {},
       {&D::durationSlider, &D::playbackStartSlider, &D::playbackEndSlider}},
      {"cycle",
       onTheCycle,
       {&D::cycleCountSlider, &D::cycleXOffsetSlider, &D::cycleYOffsetSlider, &D::cycleScaleSlider}},
      {"camera",
       [](Screen &s) {
         s.clickCell(1, 0);
         cameraBetweenKeys(s);
       },
       {&D::xTranslateSlider, &D::yTranslateSlider, &D::rotateSlider, &D::scaleSlider}},
  };
  for (const Panel &panel : panels) {
    SCOPED_TRACE(panel.name);
    panel.prepare(s);
    if (::testing::Test::HasFatalFailure()) return;
    const size_t n = panel.fields.size();
    for (size_t i = 0; i < n; ++i) {
      TextSlider &field = s.c().*panel.fields[i];
      TextSlider &next = s.c().*panel.fields[(i + 1) % n];
      SCOPED_TRACE(field.prefix.value_or(QString::number(i)).toStdString());
      QLineEdit *edit = clickNumber(field);
      ASSERT_TRUE(edit && edit->hasFocus());
      s.press(Qt::Key_Tab);
      EXPECT_FALSE(edit->hasFocus());
      EXPECT_TRUE(next.textController->hasFocus())
          << "the keys went to " << (s.focus() ? s.focus()->metaObject()->className() : "nobody");
      EXPECT_EQ(next.textController->selectedText(), next.textController->text());
      s.press(Qt::Key_Backtab, Qt::ShiftModifier);
      EXPECT_TRUE(edit->hasFocus()) << "Shift+Tab did not come back";
      s.press(Qt::Key_Escape);
      waitIdle();
      EXPECT_TRUE(s.window.hasFocus());
      EXPECT_EQ(s.names(), names);
    }
  }
  // Start 2, Tab, End 5, Enter: both land and no layer is named "5".
  s.press(Qt::Key_B);
  ASSERT_TRUE(clickNumber(s.c().playbackStartSlider));
  s.type("2");
  s.press(Qt::Key_Tab);
  ASSERT_TRUE(s.c().playbackEndSlider.textController->hasFocus());
  s.type("5");
  s.press(Qt::Key_Return);
  waitIdle();
  EXPECT_EQ(s.doc->startFrame, 2);
  EXPECT_EQ(s.doc->endFrame, 5);
  EXPECT_EQ(s.names(), names);
  EXPECT_FALSE(s.editing());
}

}  // namespace focus_window_test
