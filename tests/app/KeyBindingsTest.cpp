// The document screen's keys on the window, driven with real key events:
// which command runs, what the screen shows and what is saved.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/MainWindow.h"
#include "document/Document.h"
#include "document/canvas/CanvasWidget.h"
#include "document/keys/Hotkeys.h"
#include "document/keys/KeyTracker.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace key_bindings_test {

using namespace zt;

namespace {

using apptest::settle;

QString makeProject(const QString &folder) {
  apptest::writeProjectBase(folder);
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0002:1:\n0001:0002:1:\n");
  apptest::writeFilledDrawing(folder + "/0001/0000.png", QColor(200, 0, 0));
  apptest::writeFilledDrawing(folder + "/0001/0001.png", QColor(0, 0, 200));
  return folder;
}

struct Window {
  AppHost host;
  MainWindow window{host};
  std::shared_ptr<Document> doc;
  explicit Window(const QString &name) {
    window.resize(900, 700);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    doc = QCoro::waitFor(window.openProject(makeProject(test::freshDir(name) + "/keys.zt")));
    settle();
    window.activateWindow();
    (void)QTest::qWaitForWindowActive(&window);
    keys::KeyTracker::instance().clear();
  }
  void click(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(&window, key, mods);
    settle();
  }
};

int storedTool() {
  return int(getPrefs(QStringLiteral("currentTool"), qint64(-1)));
}

}  // namespace

// B, E, F and L choose their tools, which are stored; typing B in a focused
// text field enters the letter and chooses nothing.
TEST(KeyBindings, ToolKeysChooseToolsAndAFocusedFieldKeepsItsKeys) {
  keys::hotkeys() = keys::defaultHotkeys();
  Window w("toolkeys");
  ASSERT_TRUE(w.doc);
  const std::pair<Qt::Key, int> keysAndTools[] = {{Qt::Key_E, 1}, {Qt::Key_F, 2}, {Qt::Key_L, 3},
                                                  {Qt::Key_B, 0}, {Qt::Key_H, 4}, {Qt::Key_E, 1}};
  for (const auto &[key, tool] : keysAndTools) {
    w.click(key);
    EXPECT_EQ(w.doc->currentTool, tool) << key;
    EXPECT_EQ(storedTool(), tool) << key;
  }
  // A name box inside the window.
  auto *name = new QLineEdit(w.window.centralWidget());
  name->show();
  name->setFocus();
  QTest::keyClick(name, Qt::Key_B);
  settle();
  EXPECT_EQ(name->text(), "b");
  EXPECT_EQ(w.doc->currentTool, 1);
  EXPECT_EQ(storedTool(), 1);
  delete name;
}

// Holding Space switches to the pan tool once and its release brings the
// tool back; Ctrl+Space does not switch. A release lost to a focus change
// (the application is deactivated) brings the tool back as well.
TEST(KeyBindings, HoldingSpacePansAndALostReleaseStillRestoresTheTool) {
  keys::hotkeys() = keys::defaultHotkeys();
  Window w("holdpan");
  ASSERT_TRUE(w.doc);
  w.click(Qt::Key_E);
  ASSERT_EQ(w.doc->currentTool, 1);
  QTest::keyPress(&w.window, Qt::Key_Space);
  settle();
  EXPECT_EQ(w.doc->currentTool, 4);
  QTest::keyPress(&w.window, Qt::Key_Space);  // a second press changes nothing
  settle();
  QTest::keyRelease(&w.window, Qt::Key_Space);
  settle();
  EXPECT_EQ(w.doc->currentTool, 1);

  QTest::keyPress(&w.window, Qt::Key_Space, Qt::ControlModifier);
  settle();
  EXPECT_EQ(w.doc->currentTool, 1);
  QTest::keyRelease(&w.window, Qt::Key_Space, Qt::ControlModifier);
  settle();

  QTest::keyPress(&w.window, Qt::Key_Space);
  settle();
  ASSERT_EQ(w.doc->currentTool, 4);
  QEvent deactivated(QEvent::ApplicationDeactivate);
  QCoreApplication::sendEvent(qApp, &deactivated);
  settle();
  EXPECT_EQ(w.doc->currentTool, 1);
  EXPECT_FALSE(keys::KeyTracker::instance().anyHeld());
}

// Right Control counts as Control: Control_R+Z undoes as Control_L+Z does.
TEST(KeyBindings, RightControlUndoesAsLeftControlDoes) {
  keys::hotkeys() = keys::defaultHotkeys();
  Window w("rightcontrol");
  ASSERT_TRUE(w.doc);
  w.click(Qt::Key_F7, Qt::ShiftModifier);
  w.click(Qt::Key_F7, Qt::ShiftModifier);
  ASSERT_EQ(w.doc->layers[1].drawings.size(), 4u);
  auto send = [&](QEvent::Type type, int key, Qt::KeyboardModifiers mods, quint32 keysym) {
    QKeyEvent e(type, key, mods, 0, keysym, 0);
    QApplication::sendEvent(&w.window, &e);
  };
  send(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, 0xffe4);
  EXPECT_TRUE(keys::KeyTracker::instance().held(keys::controlRight));
  send(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier, 'z');
  send(QEvent::KeyRelease, Qt::Key_Z, Qt::ControlModifier, 'z');
  send(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier, 0xffe4);
  settle();
  EXPECT_EQ(w.doc->layers[1].drawings.size(), 3u);
  // And the left one.
  w.click(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(w.doc->layers[1].drawings.size(), 2u);
}

// Ctrl+S runs after the action under way, not beside it: the save starts
// only once that action has ended.
TEST(KeyBindings, CtrlSWaitsForTheRunningAction) {
  keys::hotkeys() = keys::defaultHotkeys();
  Window w("savewaits");
  ASSERT_TRUE(w.doc);
  w.click(Qt::Key_F7, Qt::ShiftModifier);
  ASSERT_TRUE(w.doc->changed);
  const QString layerData = w.doc->savedPath + "/0001/layerData.txt";
  const QByteArray before = [&] {
    QFile f(layerData);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }();
  bool release = false, saw = false;
  detach(doInOrder([&]() -> QCoro::Task<void> {
    while (!release) {
      auto wait = delay(5);
      co_await wait;
    }
    // The save has not touched the project while this ran.
    QFile f(layerData);
    f.open(QIODevice::ReadOnly);
    saw = f.readAll() == before;
  }));
  QTest::keyClick(&w.window, Qt::Key_S, Qt::ControlModifier);
  // The save has been taken and waits behind the running action.
  EXPECT_TRUE(apptest::waitQueued(2));
  EXPECT_TRUE(w.doc->changed);
  release = true;
  settle(40);
  for (int i = 0; i < 200 && w.doc->changed; ++i) settle(1);
  EXPECT_TRUE(saw);
  EXPECT_FALSE(w.doc->changed);
  QFile f(layerData);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray saved = f.readAll();
  EXPECT_TRUE(saved.contains("0001:0002:0:\n0002:0002:1:")) << saved.constData();
}

// A custom combination from customHotkeys.txt: Ctrl+B chooses the brush and
// B alone does nothing.
TEST(KeyBindings, CustomCombinationFromTheFileReplacesTheDefault) {
  QDir().mkpath(libraryFolder());
  test::put(keys::customHotkeysPath(), "brush 98 control \n");
  keys::loadCustomHotkeys();
  Window w("customkeys");
  ASSERT_TRUE(w.doc);
  w.click(Qt::Key_E);
  ASSERT_EQ(w.doc->currentTool, 1);
  w.click(Qt::Key_B);
  EXPECT_EQ(w.doc->currentTool, 1);
  w.click(Qt::Key_B, Qt::ControlModifier);
  EXPECT_EQ(w.doc->currentTool, 0);
  QFile::remove(keys::customHotkeysPath());
  keys::loadCustomHotkeys();
}

// A menu item with the same combination as a command does not run it a
// second time: Enter starts playback once (a second run would stop it).
TEST(KeyBindings, AKeyRunsOnceBesideAMenuItemWithTheSameShortcut) {
  keys::hotkeys() = keys::defaultHotkeys();
  Window w("runsonce");
  ASSERT_TRUE(w.doc);
  int plays = 0;
  keys::XoHotkey *play = keys::find(keys::hotkeys(), "(play");
  auto original = play->action;
  play->action = [&plays](keys::CommandTarget) -> QCoro::Task<void> {
    ++plays;
    co_return;
  };
  keys::notifyHotkeysChanged();
  w.click(Qt::Key_Return);
  EXPECT_EQ(plays, 1);
  EXPECT_FALSE(w.doc->playbackRunning);  // the menu's Play/Stop did not run
  play->action = original;
  keys::notifyHotkeysChanged();
}

}  // namespace key_bindings_test
