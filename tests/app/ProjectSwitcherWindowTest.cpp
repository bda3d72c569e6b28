// The title bar's project switcher clicked through the started program's
// window while a step holds it: during the open of a second project (the
// "Loading..." overlay over the window) and during a switch between open
// projects (the still picture alone).

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QTest>
#include <QWindow>

#include "TestSupport.h"
#include "app/App.h"
#include "app/DialogsTestSupport.h"
#include "app/MainApp.h"
#include "app/TitleBar.h"
#include "app/WindowFixture.h"
#include "controls/PopupMenu.h"
#include "controls/Shell.h"
#include "controls/XoButton.h"
#include "controls/XoProgressBar.h"
#include "document/Document.h"
#include "utils/ActionQueue.h"
#include "utils/Utils.h"

namespace project_switcher_window_test {

using namespace zt;
using namespace zt::apptest;

QString makeProject(const QString &folder, int inkLayers) {
  writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  for (int layer = 1; layer <= inkLayers; ++layer) {
    writeLayer(folder, layer, "Ink" + QByteArray::number(layer), "0000:0002:0:\n");
    writeFilledDrawing(folder + QString("/%1/0000.png").arg(layer, 4, 10, QLatin1Char('0')), Qt::red);
  }
  return folder;
}

struct ProjectSwitcherWindow : DialogApp {
  std::optional<PrefsSnapshot> prefs{std::in_place};
  QString walk, jump;

  void SetUp() override {
    QFile::remove(App::recentFilesPath());
    const QString place = test::freshDir("switcher-window");
    walk = makeProject(place + "/Walk.zt", 1);
    jump = makeProject(place + "/Jump.zt", 2);
  }
  void TearDown() override {
    DialogApp::TearDown();
    prefs.reset();
  }

  QWindow *window() const { return app->root()->windowHandle(); }
  ProjectPickerView *picker() const { return app->root()->titleBar()->picker(); }
  QPoint switcherAt() const { return picker()->mapTo(app->root(), picker()->rect().center()); }
  bool frozen() const { return Shell::instance()->freezeCount() > 0; }
  // The step and whatever it held back have run, and their paints with them.
  void settledAll() {
    waitFor([&] { return !frozen() && Shell::instance()->heldBackKeys() == 0 && pendingActions() == 0; });
    settle();
  }
  // Runs the event loop a turn at a time until `holds`: a step under way
  // is caught between two of its own turns.
  static bool turnUntil(const std::function<bool()> &holds) {
    QElapsedTimer clock;
    clock.start();
    while (!holds()) {
      if (clock.elapsed() > 20000) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
  }
  // The entries of the one open list, top to bottom: each entry and its
  // caption, "(current)" after the one marked as shown.
  static std::vector<std::pair<QWidget *, QString>> entries() {
    std::vector<std::pair<QWidget *, QString>> rows;
    if (PopupMenu::openMenus().size() != 1) return rows;
    for (QWidget *box : PopupMenu::openMenus()[0]->findChildren<QWidget *>()) {
      const QVariant p = box->property("xoPopupItemButton");
      if (!p.isValid()) continue;
      // The entry draws its mark and caption from a row of its own.
      const QWidget *row = reinterpret_cast<XoButton *>(p.value<quintptr>())->leftChild;
      if (!row) continue;
      QString caption, mark;
      for (QLabel *label : row->findChildren<QLabel *>())
        (label->objectName() == "currentMark" ? mark : caption) = label->text();
      rows.emplace_back(box, caption + (mark.isEmpty() ? QString() : QStringLiteral(" (current)")));
    }
    std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
      return a.first->mapToGlobal(QPoint()).y() < b.first->mapToGlobal(QPoint()).y();
    });
    return rows;
  }
  static QStringList listed() {
    QStringList names;
    for (const auto &[box, caption] : entries()) names << caption;
    return names;
  }
  // The middle of the entry whose caption starts with `name`, in the
  // window's pixels.
  QPoint entryAt(const QString &name) const {
    for (const auto &[box, caption] : entries())
      if (caption.startsWith(name)) return box->mapTo(app->root(), box->rect().center());
    return {};
  }
  void clickAt(QPoint at) {
    QTest::mouseClick(window(), Qt::LeftButton, {}, at);
    waitOutButtonRelease();
  }
  // What the window shows where the list lies, or would lie.
  QImage shot() { return grabbed(app->root()); }
};

// The open of a second project, as a second start of the program hands it
// over, covers the window with the "Loading..." overlay: a click on the
// switcher meanwhile reaches the overlay, which takes every click, and so
// nothing: no list opens, not once the open is done either. The project
// opened is shown and remembered, and the next click on the switcher opens
// the list, whose other entry switches back.
TEST_F(ProjectSwitcherWindow, AClickOnTheSwitcherWhileAProjectLoadsReachesNothingAndTheNextOpensTheList) {
  start();
  ASSERT_TRUE(open(walk));
  settledAll();
  const QPoint at = switcherAt();
  ASSERT_FALSE(picker()->texts().name.isEmpty());

  app->openFile(jump);
  ASSERT_TRUE(turnUntil([&] { return frozen() && hud().QWidget::isVisible(); }));
  ASSERT_EQ(app->root()->childAt(at), &hud()) << "the overlay is not what the click lands on";
  // The window shows the overlay's dark box over its still picture.
  const QImage before = shot();
  const QRectF box = hud().boxRect();
  const QPoint inBox = hud().mapTo(app->root(), QPointF(box.left() + 4, box.center().y()).toPoint());
  EXPECT_LT(qGray(before.pixel(inBox)), 80) << std::hex << before.pixel(inBox);
  clickAt(at);
  settledAll();
  ASSERT_EQ(app->openProjects.size(), 2u);
  EXPECT_EQ(app->currentDocument->projectName(), "Jump");
  EXPECT_EQ(app->currentRootScreen(), app->viewOf(app->currentDocument.get()));
  EXPECT_FALSE(hud().QWidget::isVisible());
  EXPECT_TRUE(PopupMenu::openMenus().empty()) << "the click through the overlay opened the list";
  {
    QFile recent(App::recentFilesPath());
    ASSERT_TRUE(recent.open(QIODevice::ReadOnly));
    EXPECT_TRUE(recent.readAll().contains("Jump.zt"));
  }

  clickAt(at);
  waitFor([] { return PopupMenu::openMenus().size() == 1; }, 400);
  ASSERT_EQ(listed(), (QStringList{"Jump (current)", "Walk"}));
  const QPoint walkEntry = entryAt("Walk");
  // The list is on the screen where it was asked for.
  EXPECT_NE(shot().pixel(walkEntry), before.pixel(walkEntry));
  clickAt(walkEntry);
  settledAll();
  EXPECT_TRUE(PopupMenu::openMenus().empty());
  EXPECT_EQ(app->currentDocument->projectName(), "Walk");
  EXPECT_EQ(app->currentRootScreen(), app->viewOf(app->currentDocument.get()));
  EXPECT_TRUE(picker()->texts().name.contains("Walk"));
}

// A switch between open projects holds the window behind its still picture
// alone: a click on the switcher meanwhile waits for the switch and then
// opens the list, the project switched to first; its other entry switches
// back. The switcher stays one control through the switch's rebuild of the
// root.
TEST_F(ProjectSwitcherWindow, AClickOnTheSwitcherDuringASwitchOpensTheListOnceItIsDone) {
  start();
  ASSERT_TRUE(open(walk));
  ASSERT_TRUE(open(jump));
  settledAll();
  ProjectPickerView *const lasting = picker();
  const QPoint at = switcherAt();
  clickAt(at);
  waitFor([] { return PopupMenu::openMenus().size() == 1; }, 400);
  ASSERT_EQ(listed(), (QStringList{"Jump (current)", "Walk"}));

  const QPoint walkEntry = entryAt("Walk");
  QTest::mouseClick(window(), Qt::LeftButton, {}, walkEntry);
  ASSERT_TRUE(turnUntil([&] { return frozen() && app->currentDocument->projectName() == "Walk"; }));
  ASSERT_FALSE(hud().QWidget::isVisible());
  ASSERT_EQ(app->root()->childAt(at), lasting);
  QTest::mouseClick(window(), Qt::LeftButton, {}, at);
  EXPECT_GT(Shell::instance()->heldBackKeys(), 0) << "the click did not wait for the switch";
  settledAll();
  EXPECT_EQ(picker(), lasting);
  EXPECT_EQ(app->currentRootScreen(), app->viewOf(app->currentDocument.get()));
  waitFor([] { return PopupMenu::openMenus().size() == 1; }, 400);
  ASSERT_EQ(listed(), (QStringList{"Walk (current)", "Jump"}))
      << "the click during the switch opened no list";

  clickAt(entryAt("Jump"));
  settledAll();
  EXPECT_TRUE(PopupMenu::openMenus().empty());
  EXPECT_EQ(app->currentDocument->projectName(), "Jump");
  EXPECT_EQ(app->currentRootScreen(), app->viewOf(app->currentDocument.get()));
}

}  // namespace project_switcher_window_test
