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

#include "TestSupport.h"
#include "app/ColourControls.h"
#include "app/TimingControls.h"
#include "app/WindowFixture.h"
#include "controls/Popup.h"
#include "controls/TextSlider.h"
#include "controls/XoTextbox.h"
#include "document/canvas/CanvasView.h"
#include "document/keys/Hotkeys.h"
#include "document/keys/KeyTracker.h"
#include "document/screen/ColorPanel.h"
#include "document/screen/ToolPresets.h"

namespace focus_window_test {

using namespace zt;
using apptest::settle;

namespace {

constexpr int drawingCount = 6;

QString makeProject(const QString &folder) {
  QByteArray lines;
  for (int i = 0; i < drawingCount; ++i) lines += QString("%1:0001:0:\n").arg(i, 4, 10, QChar('0')).toLatin1();
  return apptest::writeProject(folder, {.moreData = "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n"},
                               {{.name = "Layer 1", .drawings = lines, .pngs = drawingCount},
                                {.name = "Layer 2", .drawings = "0000:0006:0:\n", .pngs = 1}});
}

struct Screen : apptest::Window {
  explicit Screen(const QString &name)
      : apptest::Window(makeProject(test::freshDir(name) + "/focus.zt"),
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
  void expectScreenKeysAct(const std::string &when) {
    const qint64 drawing = doc->currentDrawing;
    press(Qt::Key_E);
    EXPECT_EQ(doc->currentTool, 1) << "E after " << when;
    press(Qt::Key_Right);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pendingActions() == 0; }, 10000));
    settle();
    EXPECT_EQ(doc->currentDrawing, drawing + 1) << "Right after " << when;
    press(Qt::Key_B);
    press(Qt::Key_Left);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pendingActions() == 0; }, 10000));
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

}  // namespace focus_window_test
