// The title bar with its menus, caption buttons and project switcher, driven
// through the real root window.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "TestSupport.h"
#include "app/App.h"
#include "app/AppTestSupport.h"
#include "app/HttpsTestServer.h"
#include "app/MainApp.h"
#include "app/MainMenu.h"
#include "app/MainWindow.h"
#include "app/TitleBar.h"
#include "app/dialogs/NewProjectDialog.h"
#include "controls/Popup.h"
#include "controls/PopupMenu.h"
#include "controls/Shell.h"
#include "document/Await.h"
#include "document/Document.h"
#include "document/SecretDovikFeatures.h"
#include "document/canvas/CanvasWidget.h"
#include "document/canvas/PointerTrail.h"
#include "document/keys/Hotkeys.h"
#include "document/screen/DocumentScreen.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"
#include "utils/PressHold.h"
#include "utils/Utils.h"

namespace main_menu_test {

using namespace zt;
using apptest::settle;

QString makeProject(const QString &folder) {
  apptest::writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0001:0:\n");
  apptest::writeFilledDrawing(folder + "/0001/0000.png");
  return folder;
}

void waitFor(const std::function<bool()> &holds, int rounds = 4000) {
  for (int i = 0; i < rounds && !holds(); ++i) {
    settle(1);
    QTest::qWait(5);
  }
}

QImage grabbed(QWidget *w) {
  return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Counts the file panels that come up and answers each (cancel by default).
struct PanelWatch {
  int shown = 0;
  std::function<void(QFileDialog *)> answer = [](QFileDialog *p) { p->reject(); };
  QTimer timer;
  QPointer<QFileDialog> last;
  PanelWatch() {
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      auto *panel = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
      if (!panel || !panel->isVisible() || panel == last) return;
      last = panel;
      ++shown;
      answer(panel);
    });
    timer.start();
  }
};

// Clicks `button` on the next message box and keeps its text.
struct BoxWatch {
  QString button;
  int shown = 0;
  QTimer timer;
  explicit BoxWatch(const QString &b) : button(b) {
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      for (QAbstractButton *b : box->buttons())
        if (b->text().remove('&') == button) {
          ++shown;
          QTest::mouseClick(b, Qt::LeftButton);
          return;
        }
    });
    timer.start();
  }
};

struct MenuApp : ::testing::Test {
  std::unique_ptr<App> app;
  std::optional<int> exited;
  // The preferences as they were before the test (the tools it picks are
  // stored there), put back afterwards.
  QByteArray prefs;
  bool prefsExisted = false;
  void SetUp() override {
    keys::hotkeys() = keys::defaultHotkeys();
    hiddenFeaturesEnabled = false;
    QFile f(prefsFilePath());
    prefsExisted = f.open(QIODevice::ReadOnly);
    if (prefsExisted) prefs = f.readAll();
  }
  void start() {
    XoButton::resetLatchForTests();
    QDir(tempFolder()).removeRecursively();
    app = std::make_unique<App>();
    app->exitHook = [this](int code) { exited = code; };
    App::StartOptions options;
    options.singleInstance = false;
    ASSERT_TRUE(app->main2(options));
    hiddenFeaturesEnabled = hidden;
    rebuildRoot();
    app->root()->showNormal();
    app->root()->resize(1000, 700);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->root()));
    app->root()->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(app->root()));
    settle();
  }
  void TearDown() override {
    settle();
    app.reset();
    settle(2);
    // The next tests start with no recent projects and no leftovers.
    QFile::remove(App::recentFilesPath());
    QDir(tempFolder()).removeRecursively();
    QFile f(prefsFilePath());
    if (prefsExisted && f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(prefs);
    if (!prefsExisted) QFile::remove(prefsFilePath());
    reloadPrefs();
    keys::hotkeys() = keys::defaultHotkeys();
    hiddenFeaturesEnabled = false;
  }
  bool hidden = false;
  std::shared_ptr<Document> open(std::optional<QString> path) {
    auto task = app->openFromUrl(path);
    auto d = QCoro::waitFor(task);
    settle();
    return d;
  }
  MainWindow *view(const Document *d) const { return qobject_cast<MainWindow *>(app->viewOf(d)); }
  TitleBar *bar() const { return app->root()->titleBar(); }
  MenuBarView *menus() const { return bar()->menuBar(); }

  // What a menu holds now: each item's text, " (off)" when disabled, and its
  // shortcut in brackets.
  QStringList described(const QString &title) const {
    QStringList out;
    for (const MenuSpec &m : app->root()->mainMenu()->menus) {
      if (m.title != title) continue;
      for (const MenuEntry &e : m.entries) {
        if (e.kind == MenuEntry::divider) {
          out << "-";
          continue;
        }
        QString s = e.text;
        if (!e.shortcut.isEmpty()) s += " [" + e.shortcut.toString() + "]";
        if (!e.enabled()) s += " (off)";
        out << s;
      }
    }
    return out;
  }
  // Opens a menu with a click on its title; the panel shown.
  QMenu *openMenu(const QString &title) {
    const QRect r = menus()->titleRect(title);
    EXPECT_FALSE(r.isEmpty()) << title.toStdString();
    QTest::mouseClick(menus(), Qt::LeftButton, {}, r.center());
    QMenu *panel = menus()->openPanel();
    // Whether it showed is for the caller to check.
    if (panel) (void)QTest::qWaitFor([&] { return panel->isVisible(); }, 2000);
    return panel;
  }
  QAction *entry(QMenu *panel, const QString &text) const {
    for (QAction *a : panel->actions())
      if (a->objectName() == text) return a;
    return nullptr;
  }
  // Clicks an item of a menu as a user would.
  void choose(const QString &title, const QString &text) {
    QMenu *panel = openMenu(title);
    ASSERT_TRUE(panel && panel->isVisible());
    QAction *a = entry(panel, text);
    ASSERT_NE(a, nullptr) << text.toStdString();
    QTest::mouseClick(panel, Qt::LeftButton, {}, panel->actionGeometry(a).center());
  }
  QWindow *window() const { return app->root()->windowHandle(); }
};

QStringList shortcutTexts() {
  QStringList out;
  for (const QKeySequence &k : ShortcutRegistry::instance().active()) out << k.toString();
  out.sort();
  return out;
}

// ---- the menus' enable rules ----------------------------------------------------------------

TEST_F(MenuApp, HomeScreenOffersOnlyTheApplicationItems) {
  start();
  EXPECT_EQ(described("Zeltra"), (QStringList{"About Zeltra", "-", "Quit [Alt+F4]"}));
  EXPECT_EQ(described("File"),
            (QStringList{"New [Ctrl+N]", "Open [Ctrl+O]", "Open recent", "-", "Close [Ctrl+W] (off)",
                         "Save [Ctrl+S] (off)", "Save as... [Ctrl+Shift+S] (off)", "Revert to saved (off)",
                         "-", "Export video [Ctrl+E] (off)", "-", "Import audio (off)",
                         "Import image(s) (off)", "Import video (off)", "Import project (off)", "-",
                         "Change framerate (off)", "Resize or crop/expand (off)"}));
  EXPECT_EQ(described("Edit"),
            (QStringList{"Undo [Ctrl+Z] (off)", "Redo [Ctrl+Shift+Z] (off)", "-", "Cut [Ctrl+X] (off)",
                         "Copy [Ctrl+C] (off)", "Paste [Ctrl+V] (off)", "Delete [Del] (off)",
                         "Select all [Ctrl+A] (off)", "Select none [Ctrl+Shift+A] (off)"}));
  // No site address is set: the pages have nowhere to open.
  EXPECT_EQ(described("Help "), (QStringList{"User guide (off)", "FAQ (off)", "-", "Check for updates..."}));
  EXPECT_TRUE(menus()->titleRect("Xo").isEmpty());
  // Only the enabled items' keys are live.
  EXPECT_EQ(shortcutTexts(), (QStringList{"Alt+F4", "Ctrl+N", "Ctrl+O"}));

  // The panel a click opens shows the same states.
  QMenu *file = openMenu("File");
  ASSERT_TRUE(file);
  EXPECT_TRUE(entry(file, "Open")->isEnabled());
  EXPECT_FALSE(entry(file, "Save")->isEnabled());
  EXPECT_TRUE(entry(file, "Save as...")->text().endsWith("\tCtrl+Shift+S"));
  file->close();
  settle();
  app->root()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(app->root()));

  // Ctrl+S and Ctrl+W do nothing here; Ctrl+N opens the new-project
  // dialog, whose Okay makes the project.
  PanelWatch panels;
  QTest::keyClick(window(), Qt::Key_S, Qt::ControlModifier);
  QTest::keyClick(window(), Qt::Key_W, Qt::ControlModifier);
  QTest::keyClick(window(), Qt::Key_Z, Qt::ControlModifier);
  settle();
  EXPECT_EQ(panels.shown, 0);
  EXPECT_TRUE(app->openProjects.empty());
  QTest::keyClick(window(), Qt::Key_N, Qt::ControlModifier);
  waitFor([&] { return NewProjectDialog::shown() && NewProjectDialog::shown()->isVisible(); });
  ASSERT_TRUE(NewProjectDialog::shown());
  auto *frame = dynamic_cast<PopupFrame *>(NewProjectDialog::shown()->parentWidget()->parentWidget());
  ASSERT_TRUE(frame);
  QWidget *okay = frame->okayButton()->widget;
  QTest::mouseClick(okay, Qt::LeftButton, {}, okay->rect().center());
  // The open runs to its end (its screen shown) before the test ends.
  waitFor([&] {
    return app->currentDocument && app->currentRootScreen() == app->viewOf(app->currentDocument.get());
  });
  settle();
  ASSERT_TRUE(app->currentDocument);
  EXPECT_TRUE(app->currentDocument->untitled);
}

TEST_F(MenuApp, UntitledProjectSavesButCannotRevert) {
  start();
  auto d = open(std::nullopt);
  ASSERT_TRUE(d);
  const QStringList file = described("File");
  EXPECT_TRUE(file.contains("Save [Ctrl+S]"));
  EXPECT_TRUE(file.contains("Save as... [Ctrl+Shift+S]"));
  EXPECT_TRUE(file.contains("Close [Ctrl+W]"));
  EXPECT_TRUE(file.contains("Revert to saved (off)"));
  EXPECT_TRUE(file.contains("Import image(s)"));
  // Nothing to undo yet: Ctrl+Z is not registered.
  EXPECT_TRUE(described("Edit").contains("Undo [Ctrl+Z] (off)"));
  EXPECT_FALSE(shortcutTexts().contains("Ctrl+Z"));

  // File > Save as... shows the save panel.
  PanelWatch panels;
  choose("File", "Save as...");
  waitFor([&] { return panels.shown > 0 && pendingActions() == 0; });
  EXPECT_EQ(panels.shown, 1);
  EXPECT_TRUE(d->untitled);
}

TEST_F(MenuApp, SavedProjectCanRevertAndUndoFollowsTheHistory) {
  start();
  auto d = open(makeProject(test::freshDir("menuSaved") + "/Walk.zt"));
  ASSERT_TRUE(d);
  EXPECT_TRUE(described("File").contains("Revert to saved"));
  EXPECT_TRUE(described("Edit").contains("Undo [Ctrl+Z] (off)"));
  // An edit makes Undo available: the button's change rebuilds the menus.
  const int before = app->root()->menuBuilds;
  QCoro::waitFor(doInOrder([d]() -> QCoro::Task<void> { ZT_AWAIT(d->addDrawing(0)); }));
  settle();
  EXPECT_GT(app->root()->menuBuilds, before);
  EXPECT_TRUE(described("Edit").contains("Undo [Ctrl+Z]"));
  EXPECT_TRUE(shortcutTexts().contains("Ctrl+Z"));
  // Edit > Undo through the bar takes the step back, and Ctrl+Z goes again.
  const size_t steps = d->history.actions().size();
  choose("Edit", "Undo");
  waitFor([&] { return d->history.actions().size() < steps && pendingActions() == 0; });
  EXPECT_EQ(d->history.actions().size(), steps - 1);
  EXPECT_TRUE(described("Edit").contains("Undo [Ctrl+Z] (off)"));
  EXPECT_FALSE(shortcutTexts().contains("Ctrl+Z"));
}

TEST_F(MenuApp, LassoSelectionSwapsSelectAllAndSelectNone) {
  start();
  auto d = open(makeProject(test::freshDir("menuLasso") + "/Walk.zt"));
  ASSERT_TRUE(d);
  MainWindow *w = view(d.get());
  ASSERT_TRUE(w && w->canvas());
  // The lasso tool, by its key on the canvas.
  w->canvas()->setFocus();
  QTest::keyClick(w->canvas(), Qt::Key_L);
  waitFor([&] { return described("Edit").contains("Select all [Ctrl+A]"); }, 400);
  QStringList edit = described("Edit");
  EXPECT_TRUE(edit.contains("Select all [Ctrl+A]"));
  EXPECT_TRUE(edit.contains("Select none [Ctrl+Shift+A] (off)"));
  EXPECT_EQ(edit.contains("Cut [Ctrl+X]"), edit.contains("Copy [Ctrl+C]"));

  choose("Edit", "Select all");
  waitFor([&] { return d->canvasInLassoMode() && pendingActions() == 0; });
  ASSERT_TRUE(d->canvasInLassoMode());
  settle();
  edit = described("Edit");
  EXPECT_TRUE(edit.contains("Select all [Ctrl+A] (off)"));
  EXPECT_TRUE(edit.contains("Select none [Ctrl+Shift+A]"));
  // Cut and Copy go together.
  EXPECT_TRUE(edit.contains("Cut [Ctrl+X]"));
  EXPECT_TRUE(edit.contains("Copy [Ctrl+C]"));

  choose("Edit", "Select none");
  waitFor([&] { return !d->canvasInLassoMode() && pendingActions() == 0; });
  settle();
  edit = described("Edit");
  EXPECT_TRUE(edit.contains("Select all [Ctrl+A]"));
  EXPECT_TRUE(edit.contains("Select none [Ctrl+Shift+A] (off)"));

  // The lasso panel's Select all off (as while an outline is drawn): both off.
  DocumentScreen::of(*d)->selectAllButton.setEnabled(false);
  edit = described("Edit");
  EXPECT_TRUE(edit.contains("Select all [Ctrl+A] (off)"));
  EXPECT_TRUE(edit.contains("Select none [Ctrl+Shift+A] (off)"));
  EXPECT_FALSE(shortcutTexts().contains("Ctrl+A"));
}

// A key held down arrives as one press and then repeats: the save runs once.
TEST_F(MenuApp, HoldingCtrlSSavesOnce) {
  start();
  auto d = open(std::nullopt);
  ASSERT_TRUE(d);
  PanelWatch panels;
  QWindow *win = window();
  qt_handleKeyEvent(win, QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier);
  qt_handleKeyEvent(win, QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier, "s", false);
  for (int i = 0; i < 8; ++i) {
    QTest::qWait(20);
    qt_handleKeyEvent(win, QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier, "s", true);
  }
  qt_handleKeyEvent(win, QEvent::KeyRelease, Qt::Key_S, Qt::ControlModifier, "s", false);
  qt_handleKeyEvent(win, QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier);
  waitFor([&] { return panels.shown > 0 && pendingActions() == 0; });
  settle(20);
  EXPECT_EQ(panels.shown, 1);
}

// The user's binding of "undo" shows and works in the menu from the rebuild
// after the editor saved it; the screen's own binding runs the key once.
TEST_F(MenuApp, ReboundUndoMovesItsShortcut) {
  start();
  auto d = open(makeProject(test::freshDir("menuRebind") + "/Walk.zt"));
  ASSERT_TRUE(d);
  for (int i = 0; i < 2; ++i)
    QCoro::waitFor(doInOrder([d]() -> QCoro::Task<void> { ZT_AWAIT(d->addDrawing(0)); }));
  settle();
  const size_t steps = d->history.actions().size();
  ASSERT_GE(steps, 2u);
  keys::XoHotkey *undo = keys::find(keys::hotkeys(), "undo");
  ASSERT_TRUE(undo);
  undo->key = 'u';
  undo->shift = false;
  keys::notifyHotkeysChanged();
  settle();
  EXPECT_TRUE(described("Edit").contains("Undo [Ctrl+U]"));
  EXPECT_TRUE(shortcutTexts().contains("Ctrl+U"));
  EXPECT_FALSE(shortcutTexts().contains("Ctrl+Z"));

  MainWindow *w = view(d.get());
  ASSERT_TRUE(w && w->canvas());
  w->canvas()->setFocus();
  // Ctrl+Z is nobody's now.
  QTest::keyClick(window(), Qt::Key_Z, Qt::ControlModifier);
  settle(20);
  EXPECT_EQ(d->history.actions().size(), steps);
  // Ctrl+U undoes one step: the screen takes it, the menu does not run it too.
  QTest::keyClick(window(), Qt::Key_U, Qt::ControlModifier);
  waitFor([&] { return d->history.actions().size() < steps && pendingActions() == 0; });
  settle(20);
  EXPECT_EQ(d->history.actions().size(), steps - 1);
}

TEST_F(MenuApp, OpenRecentListsBaseNamesInOrder) {
  const QString place = test::freshDir("menuRecent");
  const QString a = makeProject(place + "/one/Walk.zt");
  const QString b = makeProject(place + "/two/Walk.zt");
  const QString c = makeProject(place + "/Run.zt");
  start();
  app->recentFiles = {c, b, a};
  rebuildRoot();
  const MenuEntry *recent = app->root()->mainMenu()->find("File", "Open recent");
  ASSERT_TRUE(recent);
  QStringList captions;
  for (const MenuEntry &e : recent->children) captions << e.text;
  EXPECT_EQ(captions, (QStringList{"Run.zt", "Walk.zt", "Walk.zt"}));
  // Choosing the second opens the project of that folder.
  QMenu *file = openMenu("File");
  ASSERT_TRUE(file);
  QMenu *sub = nullptr;
  for (QAction *act : file->actions())
    if (act->menu()) sub = act->menu();
  ASSERT_TRUE(sub);
  ASSERT_EQ(sub->actions().size(), 3);
  sub->actions()[1]->trigger();
  waitFor([&] { return app->currentDocument != nullptr && pendingActions() == 0; });
  ASSERT_TRUE(app->currentDocument);
  EXPECT_EQ(QDir(app->currentDocument->savedPath).canonicalPath(), QDir(b).canonicalPath());
}

TEST_F(MenuApp, HiddenFeatureSetAddsTheFifthMenu) {
  hidden = true;
  start();
  EXPECT_FALSE(menus()->titleRect("Xo").isEmpty());
  EXPECT_EQ(described("Xo"),
            (QStringList{"Marvella Pimble shot prep [Ctrl+Shift+O]", "Marvella Pimble layout export (off)"}));
  // On the home screen too.
  EXPECT_TRUE(shortcutTexts().contains("Ctrl+Shift+O"));
}

TEST_F(MenuApp, RegistrationsAreReplacedNeverPiledUp) {
  start();
  const int before = ShortcutRegistry::instance().registrations();
  for (int i = 0; i < 50; ++i) rebuildRoot();
  EXPECT_EQ(ShortcutRegistry::instance().registrations(), before);
  EXPECT_EQ(shortcutTexts(), (QStringList{"Alt+F4", "Ctrl+N", "Ctrl+O"}));
  // Titles that did not change are not drawn again.
  grabbed(app->root());
  const int pictures = menus()->pictures;
  for (int i = 0; i < 20; ++i) rebuildRoot();
  grabbed(app->root());
  EXPECT_EQ(menus()->pictures, pictures);
}

TEST(HelpPages, OnlyWebAddressesOpen) {
  struct Case {
    QString site, path, query, expected;
  };
  const Case cases[] = {
      {"https://example.org", "/userguide/", "windows", "https://example.org/userguide/?windows"},
      {"http://example.org/", "/faq/", "", "http://example.org/faq/"},
      // At the site's root, as the news page is.
      {"https://example.org/mirror/index.html#top", "/faq/", "", "https://example.org/faq/"},
      {"", "/faq/", "", ""},
      {"file:///etc", "/faq/", "", ""},
      {"javascript:alert(1)", "/faq/", "", ""},
      {"ftp://example.org", "/faq/", "", ""},
      {"not a url", "/faq/", "", ""},
  };
  for (const Case &c : cases) {
    const auto url = helpPageUrl(QUrl(c.site), c.path, c.query);
    EXPECT_EQ(url ? url->toString() : QString(), c.expected) << c.site.toStdString();
  }
}

// With the site's address set, the Help items open their pages in the
// browser; the menus follow a change of the setting at the next rebuild.
TEST_F(MenuApp, HelpItemsOpenTheSitesPagesInTheBrowser) {
  apptest::RecordingOpener opener;
  start();
  EXPECT_FALSE(app->root()->mainMenu()->find("Help ", "User guide")->enabled());
  savePrefsNow({{"siteAddress", PrefValue(QString("https://zeltra.example/"))}});
  rebuildRoot();
  EXPECT_EQ(described("Help "), (QStringList{"User guide", "FAQ", "-", "Check for updates..."}));
  choose("Help ", "User guide");
  waitFor([&] { return !opener.opened().isEmpty(); });
  settle();
  app->root()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(app->root()));
  choose("Help ", "FAQ");
  waitFor([&] { return opener.opened().size() >= 2; });
  EXPECT_EQ(opener.opened(),
            (QStringList{"https://zeltra.example/userguide/?windows", "https://zeltra.example/faq/"}));
  // Nothing the browser may not open reaches it.
  savePrefsNow({{"siteAddress", PrefValue(QString("file:///etc/"))}});
  rebuildRoot();
  EXPECT_FALSE(app->root()->mainMenu()->find("Help ", "FAQ")->enabled());
}

// ---- the title bar ------------------------------------------------------------------------

TEST_F(MenuApp, TitleBarIs32PixelsOverABlackLineInsideAWhiteBorder) {
  start();
  EXPECT_TRUE(app->root()->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(bar()->height(), 32);
  const QImage shot = grabbed(app->root());
  const int x = bar()->leftDragArea()->mapTo(app->root(), QPoint(5, 0)).x();
  EXPECT_EQ(shot.pixel(x, 0), 0xFFFFFFFFu);
  for (int y = 1; y <= 32; ++y) ASSERT_EQ(shot.pixel(x, y), 0xFF333333u) << y;
  EXPECT_EQ(shot.pixel(x, 33), 0xFF000000u);
  EXPECT_NE(shot.pixel(x, 34), 0xFF333333u);
  EXPECT_EQ(shot.pixel(0, shot.height() / 2), 0xFFFFFFFFu);
  EXPECT_EQ(shot.pixel(shot.width() - 1, shot.height() / 2), 0xFFFFFFFFu);
  // The caption buttons sit at the right edge, the close button last.
  const QRect close(bar()->windowButtons()->closeButton->mapTo(app->root(), QPoint(0, 0)),
                    bar()->windowButtons()->closeButton->size());
  EXPECT_EQ(close.right(), shot.width() - 2);
  // Menu text is cream on the bar.
  const QRect file = menus()->titleRect("File").translated(menus()->mapTo(app->root(), QPoint(0, 0)));
  bool cream = false;
  for (int yy = file.top(); yy <= file.bottom() && !cream; ++yy)
    for (int xx = file.left(); xx <= file.right() && !cream; ++xx)
      cream = qRed(shot.pixel(xx, yy)) > 200 && qGreen(shot.pixel(xx, yy)) > 200;
  EXPECT_TRUE(cream);
}

TEST_F(MenuApp, CaptionButtonsShowTheirColoursAndCloseQuits) {
  start();
  CaptionButton *close = bar()->windowButtons()->closeButton;
  CaptionButton *max = bar()->windowButtons()->maximiseButton;
  QWidget *root = app->root();
  auto centre = [root](QWidget *w) { return grabbed(root).pixel(w->mapTo(root, QPoint(3, 3))); };
  EXPECT_EQ(centre(close), 0xFF333333u);
  QTest::mouseMove(close, QPoint(10, 10));
  waitFor([&] { return close->currentBackground() == 0xFFB71C1Cu; }, 200);
  EXPECT_EQ(centre(close), 0xFFB71C1Cu);
  QTest::mousePress(close, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(centre(close), 0xFFD32F2Fu);
  // Let go elsewhere: nothing happens, and the maximise button shows its hover.
  QTest::mouseRelease(max, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseMove(max, QPoint(12, 12));
  waitFor([&] { return max->currentBackground() == 0x80FFF5D5u && close->currentBackground() == 0; }, 200);
  EXPECT_FALSE(exited);
  // Cream at half strength over the bar.
  const QRgb half = centre(max);
  EXPECT_NEAR(qRed(half), 154, 2);
  EXPECT_NEAR(qGreen(half), 148, 2);
  EXPECT_NEAR(qBlue(half), 132, 2);
  EXPECT_EQ(centre(close), 0xFF333333u);
  // Releasing over the close button quits: with nothing open, at once.
  QTest::mouseClick(close, Qt::LeftButton, {}, QPoint(10, 10));
  waitFor([&] { return exited.has_value(); });
  EXPECT_EQ(exited, 0);
}

TEST_F(MenuApp, DoubleClickOnTheEmptyBarTogglesMaximised) {
  start();
  ASSERT_FALSE(app->root()->isMaximized());
  QTest::mouseDClick(bar()->leftDragArea(), Qt::LeftButton, {}, QPoint(10, 10));
  waitFor([&] { return app->root()->isMaximized(); }, 400);
  EXPECT_TRUE(app->root()->isMaximized());
  QTest::mouseDClick(bar()->rightDragArea(), Qt::LeftButton, {}, QPoint(10, 10));
  waitFor([&] { return !app->root()->isMaximized(); }, 400);
  EXPECT_FALSE(app->root()->isMaximized());
}

// A window manager that holds the pointer after a press on the window (to
// focus it) may keep the release of a quick click and the next press for
// itself on a busy machine: the bar then gets one long click, the first
// press to the second release. The mouse's own events, recorded as they
// came, tell the double click: it toggles, once, when the second press came
// within the double-click interval of the first, and two clicks further
// apart, or a click the records do not tell, change nothing.
TEST_F(MenuApp, ADoubleClickWhoseMiddleTheWindowManagerKeptStillToggles) {
  start();
  QWidget *root = app->root();
  DragArea *area = bar()->leftDragArea();
  PointerTrail &trail = PointerTrail::instance();
  const bool recording = trail.recording();
  struct Case {
    const char *name;
    int secondPressAfter;  // ms; 0: the device's events were not recorded
    bool toggles;
  };
  const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
  quint64 time = 100000;
  for (const Case c : {Case{"quick", 150, true}, Case{"just within", interval - 1, true},
                       Case{"too slow", interval + 50, false}, Case{"not recorded", 0, false}}) {
    SCOPED_TRACE(c.name);
    trail.setRecording(false);
    trail.setRecording(true);
    const QPoint local(10, 10);
    const QPointF global = area->mapToGlobal(QPointF(local));
    const quint64 pressed = time, secondPressed = time + quint64(c.secondPressAfter);
    const quint64 released = secondPressed + 90;
    if (c.secondPressAfter > 0) {
      trail.record(PointerTrail::Kind::Press, global, pressed, 4);
      trail.record(PointerTrail::Kind::Release, global, pressed + 90, 4);
      trail.record(PointerTrail::Kind::Press, global, secondPressed, 4);
      trail.record(PointerTrail::Kind::Release, global, released, 4);
    }
    const bool wasMaximised = root->isMaximized();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(local), global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    press.setTimestamp(pressed);
    QApplication::sendEvent(area, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(local), global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    release.setTimestamp(released);
    QApplication::sendEvent(area, &release);
    waitFor([&] { return root->isMaximized() != wasMaximised; }, 200);
    EXPECT_EQ(root->isMaximized() != wasMaximised, c.toggles);
    time += 10000;
  }
  // A double click the toolkit told toggles once, its releases included:
  // also where the first release and the second press came in the same
  // millisecond, and the mouse's records had the second press before the
  // first release reached the bar.
  const QPointF global = area->mapToGlobal(QPointF(10, 10));
  for (const int releasedAt : {90, 150}) {
    SCOPED_TRACE(releasedAt);
    trail.setRecording(false);
    trail.setRecording(true);
    for (const auto &[kind, at] : {std::pair{PointerTrail::Kind::Press, 0},
                                   {PointerTrail::Kind::Release, releasedAt},
                                   {PointerTrail::Kind::Press, 150},
                                   {PointerTrail::Kind::Release, 240}})
      trail.record(kind, global, time + quint64(at), 4);
    const bool wasMaximised = root->isMaximized();
    for (const auto &[type, at] : {std::pair{QEvent::MouseButtonPress, 0},
                                   {QEvent::MouseButtonRelease, releasedAt},
                                   {QEvent::MouseButtonDblClick, 150},
                                   {QEvent::MouseButtonRelease, 240}}) {
      QMouseEvent e(type, QPointF(10, 10), global, Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
      e.setTimestamp(time + quint64(at));
      QApplication::sendEvent(area, &e);
    }
    settle();
    waitFor([&] { return root->isMaximized() != wasMaximised; }, 200);
    settle();
    EXPECT_NE(root->isMaximized(), wasMaximised) << "the double click toggled twice or not at all";
    time += 10000;
  }
  trail.setRecording(recording);
}

// A press on the empty bar moves nothing until the pointer goes past the
// drag threshold with the button down; then the window follows the pointer
// (there is no window manager here to move it), also when the window system
// says the button is already up (the moves read late, after the release);
// once the button is up it stays where it was let go.
TEST_F(MenuApp, APressOnTheEmptyBarMovesTheWindowOnlyOnceThePointerDoes) {
  start();
  QWidget *root = app->root();
  DragArea *area = bar()->leftDragArea();
  for (const bool upAlready : {false, true}) {
    SCOPED_TRACE(upAlready);
    PressHold::systemButtonDown = [upAlready]() -> std::optional<bool> { return !upAlready; };
    const QPoint start = root->pos();
    const QPoint pressed = area->mapToGlobal(QPoint(10, 10));
    auto moveTo = [&](QPoint global, Qt::MouseButtons buttons) {
      QMouseEvent move(QEvent::MouseMove, QPointF(area->mapFromGlobal(global)), QPointF(global), Qt::NoButton,
                       buttons, Qt::NoModifier);
      QApplication::sendEvent(area, &move);
      settle();
    };
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(10, 10));
    moveTo(pressed + QPoint(2, 1), Qt::LeftButton);
    EXPECT_EQ(root->pos(), start) << "a press that has not moved moved the window";
    moveTo(pressed + QPoint(40, 30), Qt::LeftButton);
    waitFor([&] { return root->pos() == start + QPoint(40, 30); }, 400);
    EXPECT_EQ(root->pos(), start + QPoint(40, 30));
    QTest::mouseRelease(area, Qt::LeftButton, {}, area->mapFromGlobal(pressed + QPoint(40, 30)));
    moveTo(pressed + QPoint(90, 70), Qt::NoButton);
    EXPECT_EQ(root->pos(), start + QPoint(40, 30)) << "the window followed the pointer after the release";
  }
  PressHold::systemButtonDown = nullptr;
  // A click moves nothing and maximises nothing.
  const QPoint at = root->pos();
  QTest::mouseClick(area, Qt::LeftButton, {}, QPoint(10, 10));
  settle();
  EXPECT_EQ(root->pos(), at);
  EXPECT_FALSE(root->isMaximized());
}

// ---- the switcher ---------------------------------------------------------------------------

TEST(ProjectPickerTexts, FrameRates) {
  const std::pair<double, QString> cases[] = {{24.0, "24"},     {12.5, "12.5"}, {23.976, "23.976"},
                                              {29.97, "29.97"}, {60.0, "60"},   {0.1, "0.1"}};
  for (const auto &[fps, text] : cases) EXPECT_EQ(ProjectPicker::frameRateText(fps), text) << fps;
}

TEST_F(MenuApp, SwitcherShowsTheCurrentProjectAndSwitches) {
  start();
  ProjectPickerView *picker = bar()->picker();
  // Home screen: nothing, and no room taken.
  EXPECT_TRUE(picker->texts().name.isEmpty());
  EXPECT_EQ(picker->sizeHint().width(), 0);

  auto first = open(makeProject(test::freshDir("menuPicker") + "/Walk.zt"));
  ASSERT_TRUE(first);
  EXPECT_EQ(picker->texts().name, "Walk - ");
  EXPECT_EQ(picker->texts().info, "12fps - 320x240");
  EXPECT_EQ(picker->texts().more, "");
  auto untitled = open(std::nullopt);
  ASSERT_TRUE(untitled);
  EXPECT_EQ(picker->texts().name, untitled->projectName() + " - ");
  EXPECT_TRUE(picker->texts().name.startsWith("Untitled"));
  EXPECT_EQ(picker->texts().more, QString::fromUtf8("    \u25BC"));
  // A change puts the mark in front.
  QCoro::waitFor(doInOrder([untitled]() -> QCoro::Task<void> { ZT_AWAIT(untitled->addDrawing(0)); }));
  settle();
  EXPECT_TRUE(picker->texts().name.startsWith("* Untitled"));
  // The label is drawn in its grey, centred between the menus and the buttons.
  const QImage shot = grabbed(app->root());
  const QRect area(picker->mapTo(app->root(), QPoint(0, 0)), picker->size());
  bool grey = false;
  for (int y = area.top(); y <= area.bottom() && !grey; ++y)
    for (int x = area.left(); x <= area.right() && !grey; ++x) grey = shot.pixel(x, y) == 0xFFD0D0D0u;
  EXPECT_TRUE(grey);
  const int left = bar()->leftDragArea()->width(), right = bar()->rightDragArea()->width();
  EXPECT_LE(std::abs(left - right), 1);

  // A tap lists both, the current one ticked; choosing the other switches.
  QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(10, 16));
  waitFor([] { return !PopupMenu::openMenus().empty(); }, 400);
  ASSERT_EQ(PopupMenu::openMenus().size(), 1u);
  // Each entry: the mark column and the caption (drawn by the entry's button).
  QMap<QString, QString> markOf;
  for (QWidget *w : QApplication::allWidgets())
    if (w->objectName() == "currentMark" && w->parentWidget())
      for (QLabel *caption : w->parentWidget()->findChildren<QLabel *>())
        if (caption != w) markOf[caption->text()] = static_cast<QLabel *>(w)->text();
  EXPECT_EQ(markOf.value("* Untitled", "none"), QString::fromUtf8("\u2713"));
  EXPECT_EQ(markOf.value("Walk", "none"), "");
  const auto entries = ProjectPicker::popupEntries(*app);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].caption, "* Untitled");
  EXPECT_EQ(entries[1].caption, "Walk");
  // A click on the second entry.
  QWidget *layer = PopupMenu::openMenus().front();
  QList<QWidget *> boxes;
  for (QWidget *w : layer->findChildren<QWidget *>())
    if (w->property("xoPopupItemButton").isValid()) boxes << w;
  std::sort(boxes.begin(), boxes.end(), [](QWidget *a, QWidget *b) {
    return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y();
  });
  ASSERT_EQ(boxes.size(), 2);
  QWidget *second =
      reinterpret_cast<XoButton *>(boxes[1]->property("xoPopupItemButton").value<quintptr>())->widget;
  QTest::mouseClick(second, Qt::LeftButton, {}, second->rect().center());
  apptest::waitOutButtonRelease();
  waitFor([&] { return app->currentDocument == first && pendingActions() == 0; });
  EXPECT_EQ(app->currentDocument, first);
  EXPECT_EQ(picker->texts().name, "Walk - ");
}

// Revert to saved with one project open: the switcher counts one project
// again once the saved version has taken the changed one's place.
TEST_F(MenuApp, SwitcherCountsOneProjectAfterRevertToSaved) {
  start();
  auto d = open(makeProject(test::freshDir("menuRevert") + "/Walk.zt"));
  ASSERT_TRUE(d);
  ProjectPickerView *picker = bar()->picker();
  QCoro::waitFor(doInOrder([d]() -> QCoro::Task<void> { ZT_AWAIT(d->addDrawing(0)); }));
  settle();
  EXPECT_EQ(picker->texts().name, "* Walk - ");
  BoxWatch revert("Revert");
  choose("File", "Revert to saved");
  waitFor([&] {
    return revert.shown > 0 && app->currentDocument && app->currentDocument != d &&
           app->openProjects.size() == 1 && pendingActions() == 0;
  });
  ASSERT_EQ(revert.shown, 1);
  ASSERT_EQ(app->openProjects.size(), 1u);
  EXPECT_NE(app->currentDocument, d);
  EXPECT_EQ(picker->texts().name, "Walk - ");
  EXPECT_EQ(picker->texts().more, "");
  // What the title bar shows is what a fresh label for the one project shows.
  auto lit = [](const QImage &shot) {
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) n += qGray(shot.pixel(x, y)) > 120;
    return n;
  };
  const QImage shown = grabbed(picker);
  if (const QString keep = qEnvironmentVariable("ZELTRA_TEST_SHOTS"); !keep.isEmpty())
    grabbed(app->root()).save(keep + "/switcher-after-revert.png");
  picker->rebuild();
  settle();
  EXPECT_EQ(picker->texts().more, "");
  EXPECT_EQ(shown.size(), grabbed(picker).size());
  EXPECT_EQ(lit(shown), lit(grabbed(picker)));
}

// File > Open on a folder that is not a project: the panel says why and
// stays up; nothing opens.
TEST_F(MenuApp, OpenOnAFolderThatIsNoProjectSaysWhy) {
  start();
  const QString folder = test::freshDir("menuNotAProject") + "/Drawings";
  QDir().mkpath(folder);
  test::put(folder + "/notes.txt", "not a project");
  QStringList said;
  bool typed = false, panelLeft = false;
  int waited = 0;
  QTimer watch;
  watch.setInterval(20);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    QWidget *modal = QApplication::activeModalWidget();
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
      if (!box->isVisible()) return;
      said << box->text();
      box->accept();
      return;
    }
    auto *panel = qobject_cast<QFileDialog *>(modal);
    if (!panel || !panel->isVisible()) return;
    if (!said.isEmpty()) {
      // The panel is still up after the message: the artist gives up.
      panelLeft = true;
      panel->reject();
      return;
    }
    if (typed) {
      // Return on a folder's name enters it; the panel's accept button then
      // asks to open the folder shown.
      if (said.isEmpty() && ++waited == 10)
        if (auto *buttons = panel->findChild<QDialogButtonBox *>())
          for (QAbstractButton *b : buttons->buttons())
            if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole)
              // Not from inside this timer: the message it brings up runs
              // its own loop, in which this timer must go on ticking.
              QTimer::singleShot(0, b, [b] { b->click(); });
      if (waited > 400) panel->reject();  // never left hanging
      return;
    }
    auto *edit = panel->findChild<QLineEdit *>("fileNameEdit");
    if (!edit) return;
    typed = true;
    QTimer::singleShot(0, edit, [edit, folder] {
      edit->setFocus();
      edit->setText(folder);
      QTest::keyClick(edit, Qt::Key_Return);
    });
  });
  watch.start();
  choose("File", "Open");
  waitFor([&] { return panelLeft && pendingActions() == 0; });
  watch.stop();
  ASSERT_EQ(said.size(), 1) << said.join('|').toStdString();
  EXPECT_EQ(said[0], "This is not a project folder\n\n" + folder);
  EXPECT_TRUE(panelLeft);
  EXPECT_TRUE(app->openProjects.empty());
}

// ---- ordering against the action queue ------------------------------------------------------

// Save as, Close and the close button wait for the action under way; a quit
// whose save is cancelled leaves the project open.
TEST_F(MenuApp, MenuAndCloseButtonWaitForTheRunningAction) {
  start();
  auto d = open(std::nullopt);
  ASSERT_TRUE(d);
  d->changed = true;
  bool release = false, holding = false;
  detach(doInOrder([&]() -> QCoro::Task<void> {
    holding = true;
    while (!release) ZT_AWAIT(delay(5));
  }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return holding; }, 20000));
  ASSERT_TRUE(holding);

  PanelWatch panels;
  choose("File", "Save as...");
  EXPECT_TRUE(apptest::waitQueued(2));  // taken, and waiting its turn
  EXPECT_EQ(panels.shown, 0);
  release = true;
  EXPECT_TRUE(QTest::qWaitFor([&] { return panels.shown > 0 && pendingActions() == 0; }, 20000));
  EXPECT_EQ(panels.shown, 1);

  // The close button: the question waits too; "Save" then a cancelled panel
  // keeps everything open.
  release = false;
  holding = false;
  detach(doInOrder([&]() -> QCoro::Task<void> {
    holding = true;
    while (!release) ZT_AWAIT(delay(5));
  }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return holding; }, 20000));
  BoxWatch save("Save");
  QTest::mouseClick(bar()->windowButtons()->closeButton, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(apptest::waitQueued(2));  // taken, and waiting its turn
  EXPECT_EQ(save.shown, 0);
  EXPECT_FALSE(app->isQuitting);
  release = true;
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return save.shown > 0 && panels.shown > 1 && pendingActions() == 0; }, 20000));
  settle();
  EXPECT_EQ(save.shown, 1);
  EXPECT_EQ(panels.shown, 2);
  EXPECT_FALSE(exited);
  EXPECT_EQ(app->openProjects.size(), 1u);
  EXPECT_FALSE(app->isQuitting);
  EXPECT_TRUE(d->changed);
}

}  // namespace main_menu_test

namespace main_menu_test {

// A title lights up under the pointer, and stays lit no longer than its
// menu: after an entry opened a dialog over the bar, the title is plain
// again. With the dialog closed, the project's screen has the keys: digits
// rename no layer and E picks the eraser.
TEST_F(MenuApp, AMenuWhoseEntryOpenedADialogIsNotLeftLitAndTheScreenGetsTheKeysBack) {
  start();
  auto d = open(makeProject(test::freshDir("menuLit") + "/Lit.zt"));
  ASSERT_TRUE(d);
  QStringList names;
  for (const Layer &l : d->layers) names << l.name;
  const QRect file = menus()->titleRect("File");
  const QPoint corner = file.topLeft() + QPoint(3, 3);
  auto shown = [&] { return menus()->grab().toImage().convertToFormat(QImage::Format_RGB32).pixel(corner); };
  // The pointer comes from below the bar, wherever an earlier test left it.
  QWidget *below = menus()->window();
  QTest::mouseMove(below, QPoint(below->width() / 2, below->height() - 4));
  settle();
  const QRgb plain = shown();
  QTest::mouseMove(menus(), file.center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown() != plain; }, 5000)) << "the title does not light up";
  choose("File", "New");
  ASSERT_TRUE(QTest::qWaitFor([] { return NewProjectDialog::shown() != nullptr; }, 5000));
  waitFor([&] { return menus()->openPanel() == nullptr || !menus()->openPanel()->isVisible(); });
  settle();
  EXPECT_EQ(shown(), plain) << "the title stays lit under the dialog";
  // Escape closes the dialog; the keys are the screen's again.
  QTest::keyClick(window(), Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([] { return NewProjectDialog::shown() == nullptr; }, 5000));
  // The window is active again (the menu's panel was a window of its own).
  app->root()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(app->root()));
  settle();
  MainWindow *screen = view(d.get());
  ASSERT_TRUE(screen);
  EXPECT_TRUE(screen->hasFocus()) << (QApplication::focusWidget()
                                          ? QApplication::focusWidget()->metaObject()->className()
                                          : "nobody");
  for (char c : QByteArray("250")) QTest::keyClick(window(), c);
  QTest::keyClick(window(), 'e');
  waitFor([&] { return pendingActions() == 0; });
  settle();
  EXPECT_EQ(d->currentTool, 1);
  QStringList after;
  for (const Layer &l : d->layers) after << l.name;
  EXPECT_EQ(after, names);
}

// The Revert question: Enter answers "Cancel", its default, and the focus
// frame is drawn on that same button, never on "Revert". Enter, sent to the
// question as typed, keeps the changed project.
TEST_F(MenuApp, RevertQuestionFramesTheButtonEnterPresses) {
  start();
  auto d = open(makeProject(test::freshDir("menuRevertFocus") + "/Walk.zt"));
  ASSERT_TRUE(d);
  QCoro::waitFor(doInOrder([d]() -> QCoro::Task<void> { ZT_AWAIT(d->addDrawing(0)); }));
  settle();
  ASSERT_TRUE(d->changed);
  // The question runs its own loop: it is read and answered from a timer.
  QString focusedText, defaultText;
  int answered = 0;
  QTimer watch;
  watch.setInterval(10);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    QWidget *focus = QApplication::focusWidget();
    if (!box || !box->isVisible() || !focus || !box->isAncestorOf(focus) || answered) return;
    auto *focused = qobject_cast<QAbstractButton *>(focus);
    focusedText = focused ? focused->text().remove('&') : QString("(no button)");
    defaultText = box->defaultButton() ? box->defaultButton()->text().remove('&') : QString("(none)");
    ++answered;
    QTest::keyClick(focus, Qt::Key_Return);
  });
  watch.start();
  choose("File", "Revert to saved");
  waitFor([&] { return answered > 0 && !QApplication::activeModalWidget() && pendingActions() == 0; });
  watch.stop();
  ASSERT_EQ(answered, 1);
  EXPECT_EQ(focusedText, "Cancel") << "the focus frame is not on the button Enter presses";
  EXPECT_EQ(defaultText, "Cancel");
  EXPECT_EQ(app->currentDocument, d) << "Enter reverted the project";
  EXPECT_TRUE(d->changed);
}

}  // namespace main_menu_test
