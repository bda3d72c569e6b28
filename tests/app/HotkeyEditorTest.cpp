// The keyboard shortcut editor over the window, driven by real clicks and
// key presses: what its rows show, what the file holds, and which keys then
// run which command.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenuBar>
#include <QScrollArea>
#include <QTest>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/keys/HotkeyEditorDialog.h"
#include "document/Document.h"
#include "document/keys/Hotkeys.h"
#include "document/keys/KeyTracker.h"
#include "utils/ActionQueue.h"
#include "utils/Utils.h"

namespace hotkey_editor_test {

using namespace zt;

namespace {

using apptest::settle;

QString fileText() {
  QFile f(keys::customHotkeysPath());
  if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<missing>");
  return QString::fromUtf8(f.readAll());
}

QAction *menuItem(QMainWindow &window, const QString &name) {
  for (QAction *m : window.menuBar()->actions())
    if (m->menu())
      for (QAction *a : m->menu()->actions())
        if (a->objectName() == name) return a;
  return nullptr;
}

struct Editing {
  AppHost host;
  MainWindow window{host};
  std::shared_ptr<Document> doc;
  HotkeyEditorDialog *editor = nullptr;

  Editing() {
    QDir().mkpath(libraryFolder());
    QFile::remove(keys::customHotkeysPath());
    keys::loadCustomHotkeys();
    window.resize(1000, 900);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QString folder = test::freshDir("hotkeyeditor") + "/keys.zt";
    apptest::writeProjectBase(folder);
    apptest::writeLayer(folder, 1, "Layer 1", "0000:0002:1:\n");
    apptest::writeFilledDrawing(folder + "/0001/0000.png", QColor(200, 0, 0));
    doc = QCoro::waitFor(window.openProject(folder));
    settle();
    window.activateWindow();
    (void)QTest::qWaitForWindowActive(&window);
    keys::KeyTracker::instance().clear();
  }
  ~Editing() {
    if (HotkeyEditorDialog::shown()) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    QFile::remove(keys::customHotkeysPath());
    keys::loadCustomHotkeys();
  }
  void open() {
    QAction *item = menuItem(window, "keyboardShortcuts");
    ASSERT_NE(item, nullptr);
    item->trigger();
    apptest::waitUntil([] { return HotkeyEditorDialog::shown() != nullptr; });
    editor = HotkeyEditorDialog::shown();
    ASSERT_NE(editor, nullptr);
  }
  HotkeyEditor *row(const char *id) { return editor->row(QString::fromLatin1(id)); }
  void press(const char *id) {
    HotkeyEditor *r = row(id);
    editor->list()->ensureWidgetVisible(r);
    settle();
    QTest::mouseClick(r->button().widget, Qt::LeftButton, {}, QPoint(20, 20));
    apptest::waitOutButtonRelease();
  }
  void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), k, mods);
    settle();
  }
  QString text(const char *id) { return row(id)->button().text; }
  QRgb colour(const char *id) { return row(id)->button().color; }
  // The button as it is drawn.
  QRgb shownColour(const char *id) {
    const QImage g = row(id)->button().widget->grab().toImage();
    return g.pixel(6, g.height() / 2) | 0xFF000000;
  }
};

}  // namespace

// Recording Ctrl+B for the brush: the row turns to the custom colour and
// shows the combination, the file gets its line, and after the editor is
// closed B alone no longer chooses the brush while Ctrl+B does.
TEST(HotkeyEditor, RecordingCtrlBForTheBrush) {
  Editing e;
  ASSERT_TRUE(e.doc);
  e.open();
  EXPECT_EQ(e.text("brush"), "B");
  EXPECT_EQ(e.colour("brush"), HotkeyEditorDialog::defaultColour);
  const QRgb before = e.shownColour("brush");
  e.press("brush");
  EXPECT_EQ(e.text("brush"), "Press a key");
  EXPECT_TRUE(e.row("brush")->button().isTinted);
  // Control alone changes nothing; Ctrl+B is stored.
  e.key(Qt::Key_Control);
  EXPECT_EQ(e.text("brush"), "Press a key");
  e.key(Qt::Key_B, Qt::ControlModifier);
  EXPECT_EQ(e.text("brush"), "Ctrl+B");
  EXPECT_EQ(e.colour("brush"), HotkeyEditorDialog::customColour);
  EXPECT_NE(e.shownColour("brush"), before);
  EXPECT_EQ(fileText(), "brush 98 control \n");
  // The editor has the keys meanwhile: the brush key did nothing to the tool.
  EXPECT_EQ(e.doc->currentTool, 0);
  e.key(Qt::Key_Escape);
  settle();
  EXPECT_EQ(HotkeyEditorDialog::shown(), nullptr);

  QTest::keyClick(&e.window, Qt::Key_E);
  settle();
  ASSERT_EQ(e.doc->currentTool, 1);
  QTest::keyClick(&e.window, Qt::Key_B);
  settle();
  EXPECT_EQ(e.doc->currentTool, 1);
  QTest::keyClick(&e.window, Qt::Key_B, Qt::ControlModifier);
  settle();
  EXPECT_EQ(e.doc->currentTool, 0);
}

// Tab is a key like any other while a row records: it becomes the
// command's combination instead of moving the focus, and then selects the
// tool.
TEST(HotkeyEditor, RecordingTabForTheBrush) {
  Editing e;
  ASSERT_TRUE(e.doc);
  e.open();
  e.press("brush");
  ASSERT_EQ(e.text("brush"), "Press a key");
  QWidget *focused = QApplication::focusWidget();
  e.key(Qt::Key_Tab);
  EXPECT_EQ(e.text("brush"), "Tab");
  EXPECT_EQ(e.colour("brush"), HotkeyEditorDialog::customColour);
  EXPECT_EQ(QApplication::focusWidget(), focused);
  EXPECT_TRUE(fileText().startsWith("brush ")) << fileText().toStdString();
  e.key(Qt::Key_Escape);
  settle();
  ASSERT_EQ(HotkeyEditorDialog::shown(), nullptr);
  QTest::keyClick(&e.window, Qt::Key_E);
  settle();
  ASSERT_EQ(e.doc->currentTool, 1);
  QTest::keyClick(&e.window, Qt::Key_Tab);
  settle();
  EXPECT_EQ(e.doc->currentTool, 0);
}

// A combination another command or an application key uses is refused and
// the row keeps recording; the command's own default is accepted and
// writes nothing.
TEST(HotkeyEditor, ConflictsAreRefusedAndTheOwnDefaultIsAccepted) {
  Editing e;
  ASSERT_TRUE(e.doc);
  e.open();
  e.press("fill");
  e.key(Qt::Key_B);
  EXPECT_EQ(e.text("fill"), "Already used,\ntry another");
  EXPECT_TRUE(e.row("fill")->recording());
  e.key(Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(e.text("fill"), "Already used,\ntry another");
  e.key(Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(e.text("fill"), "Ctrl+Alt+S");
  EXPECT_EQ(fileText(), "fill 115 control alt \n");
  // Reset in one press, then record its own default.
  e.press("fill");
  EXPECT_EQ(e.text("fill"), "F");
  EXPECT_EQ(fileText(), "");
  e.press("fill");
  e.key(Qt::Key_F);
  EXPECT_EQ(e.text("fill"), "F");
  EXPECT_EQ(e.colour("fill"), HotkeyEditorDialog::defaultColour);
  EXPECT_EQ(fileText(), "");
  // Starting on a second row ends the first without change; a second press
  // cancels.
  e.press("onion");
  e.press("lasso");
  EXPECT_FALSE(e.row("onion")->recording());
  EXPECT_EQ(e.text("onion"), "O");
  EXPECT_TRUE(e.row("lasso")->recording());
  e.press("lasso");
  EXPECT_FALSE(e.row("lasso")->recording());
  EXPECT_EQ(e.text("lasso"), "L");
  // Members of a group are recorded on their own rows.
  e.press("play_2)");
  e.key(Qt::Key_P, Qt::ShiftModifier);
  EXPECT_EQ(e.text("play_2)"), "Shift+P");
  EXPECT_EQ(e.text("(play"), "Enter");
  EXPECT_EQ(fileText(), "play_2) 112 shift \n");
}

// Resetting to a default that another command took meanwhile is refused
// and the custom combination stays (two commands would share one key).
TEST(HotkeyEditor, ResetToADefaultTakenMeanwhileIsRefused) {
  Editing e;
  ASSERT_TRUE(e.doc);
  e.open();
  e.press("brush");
  e.key(Qt::Key_B, Qt::ControlModifier);
  e.press("fill");
  e.key(Qt::Key_B);  // free now
  ASSERT_EQ(e.text("fill"), "B");
  e.press("brush");
  EXPECT_EQ(e.text("brush"), "Already used,\ntry another");
  EXPECT_EQ(keys::find(keys::hotkeys(), "brush")->getString(), "Ctrl+B");
  EXPECT_EQ(fileText(), "brush 98 control \nfill 98 \n");
  // Once the fill gives B back, the reset goes through.
  e.press("fill");
  e.press("brush");
  EXPECT_EQ(e.text("brush"), "B");
  EXPECT_EQ(fileText(), "");
}

}  // namespace hotkey_editor_test
