// The keyboard shortcut editor over the window, driven by real clicks and
// key presses: what its rows show, what the file holds, and which keys then
// run which command.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QTest>

#include "TestSupport.h"
#include "app/App.h"
#include "app/AppTestSupport.h"
#include "app/DialogsTestSupport.h"
#include "app/MainWindow.h"
#include "app/dialogs/PreferencesDialog.h"
#include "app/dialogs/SettingsTiles.h"
#include "app/keys/HotkeyEditorDialog.h"
#include "controls/PopupMenu.h"
#include "controls/XoButton.h"
#include "document/Document.h"
#include "document/keys/Hotkeys.h"
#include "document/keys/KeyTracker.h"
#include "document/screen/DocumentScreen.h"
#include "document/screen/DocumentScreenState.h"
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

// The program as a user starts it, with one project open; the shortcut
// editor opens the way the user opens it: the gear, then the settings'
// "Customize keyboard shortcuts".
struct Editing {
  std::unique_ptr<App> app;
  MainWindow *window = nullptr;
  std::shared_ptr<Document> doc;
  HotkeyEditorDialog *editor = nullptr;

  Editing() {
    QDir().mkpath(libraryFolder());
    QFile::remove(keys::customHotkeysPath());
    keys::loadCustomHotkeys();
    XoButton::resetLatchForTests();
    // No working copy left over from an earlier test: the start would stop
    // to tell about it.
    QDir(tempFolder()).removeRecursively();
    app = std::make_unique<App>();
    app->exitHook = [](int) {};
    App::StartOptions options;
    options.singleInstance = false;
    EXPECT_TRUE(app->main2(options));
    app->root()->showNormal();
    app->root()->resize(1000, 900);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(app->root()));
    const QString folder = test::freshDir("hotkeyeditor") + "/keys.zt";
    apptest::writeProjectBase(folder);
    apptest::writeLayer(folder, 1, "Layer 1", "0000:0002:1:\n");
    apptest::writeFilledDrawing(folder + "/0001/0000.png", QColor(200, 0, 0));
    auto task = app->openFromUrl(folder);
    doc = QCoro::waitFor(task);
    settle();
    if (doc) window = qobject_cast<MainWindow *>(app->viewOf(doc.get()));
    EXPECT_NE(window, nullptr);
    app->root()->activateWindow();
    (void)QTest::qWaitForWindowActive(app->root());
    keys::KeyTracker::instance().clear();
  }
  ~Editing() {
    if (HotkeyEditorDialog::shown()) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    if (PreferencesDialog::shown()) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    for (QWidget *m : PopupMenu::openMenus()) delete m;
    settle();
    if (doc) doc->changed = false;
    doc.reset();
    app.reset();
    settle(2);
    QFile::remove(keys::customHotkeysPath());
    keys::loadCustomHotkeys();
  }
  void open() {
    ASSERT_NE(window, nullptr);
    apptest::click(window->documentScreen()->controls().settingsButton.widget);
    apptest::waitFor([] { return PreferencesDialog::shown() != nullptr; }, 400);
    PreferencesDialog *settings = PreferencesDialog::shown();
    ASSERT_NE(settings, nullptr);
    SettingsTileView *tile = settings->list->tile(QStringLiteral("Customize keyboard shortcuts"));
    ASSERT_NE(tile, nullptr);
    settings->list->scrollArea()->ensureWidgetVisible(tile);
    settle();
    apptest::click(tile, QPoint(40, tile->height() / 2));
    apptest::waitFor([] { return HotkeyEditorDialog::shown() != nullptr; }, 400);
    editor = HotkeyEditorDialog::shown();
    ASSERT_NE(editor, nullptr);
  }
  // Escape again: the settings the editor was opened from close too, and
  // the screen has the keys back.
  void closeSettings() {
    ASSERT_EQ(HotkeyEditorDialog::shown(), nullptr);
    ASSERT_NE(PreferencesDialog::shown(), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    apptest::waitFor([] { return PreferencesDialog::shown() == nullptr; }, 400);
    ASSERT_EQ(PreferencesDialog::shown(), nullptr);
    settle();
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
  e.closeSettings();

  QTest::keyClick(e.window, Qt::Key_E);
  settle();
  ASSERT_EQ(e.doc->currentTool, 1);
  QTest::keyClick(e.window, Qt::Key_B);
  settle();
  EXPECT_EQ(e.doc->currentTool, 1);
  QTest::keyClick(e.window, Qt::Key_B, Qt::ControlModifier);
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
  e.closeSettings();
  QTest::keyClick(e.window, Qt::Key_E);
  settle();
  ASSERT_EQ(e.doc->currentTool, 1);
  QTest::keyClick(e.window, Qt::Key_Tab);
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

// A shortcuts file the program did not read (over its size limit, or a
// FIFO) is set aside whole before the first change writes a new one, so its
// bindings can still be recovered by hand.
TEST(HotkeyEditor, AFileThatWasNotReadIsSetAsideBeforeTheFirstChange) {
  const QString path = keys::customHotkeysPath();
  const QString aside = keys::unreadHotkeysPath();
  QByteArray large = "brush 98 control \n";
  large += QByteArray(4 * 1024 * 1024, '#');
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "over the size limit");
    Editing e;
    ASSERT_TRUE(e.doc);
    QFile::remove(aside);
    // As the next start finds it.
    if (fifo) {
      ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      ASSERT_EQ(f.write(large), large.size());
    }
    keys::loadCustomHotkeys();
    e.open();
    // Not read: the defaults hold.
    EXPECT_EQ(e.text("brush"), "B");
    e.press("fill");
    e.key(Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(e.text("fill"), "Ctrl+Alt+F");
    EXPECT_EQ(e.colour("fill"), HotkeyEditorDialog::customColour);
    EXPECT_EQ(fileText(), "fill 102 control alt \n");
    const QFileInfo kept(aside);
    if (fifo) {
      EXPECT_TRUE(kept.exists() && !kept.isFile()) << "the FIFO is kept as it was";
    } else {
      QFile f(aside);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      EXPECT_EQ(f.readAll(), large);
    }
    // Set aside once: the next change replaces the new file only.
    e.press("lasso");
    e.key(Qt::Key_L, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(fileText(), "fill 102 control alt \nlasso 108 control alt \n");
    EXPECT_EQ(QFileInfo(aside).size(), kept.size());
    e.key(Qt::Key_Escape);
    settle();
    e.closeSettings();
    QFile::remove(aside);
  }
}

}  // namespace hotkey_editor_test
