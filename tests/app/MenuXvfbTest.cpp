// The title bar of the real program under a virtual X server: its height on
// the screen, File > Save as... on a new project, and the close button on a
// changed project.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/XSession.h"

namespace menu_xvfb_test {

using namespace zt;
using apptest::pause;
using apptest::XSession;

namespace {

bool waitUntil(const std::function<bool()> &holds, int timeoutMs = 30000) {
  for (int waited = 0; waited < timeoutMs; waited += 100) {
    if (holds()) return true;
    pause(100);
  }
  return holds();
}

// The program's own settings and temporary folders for one test.
void isolate(XSession &x) {
  const QString root = test::freshDir("xmenu");
  x.env.insert("APPDATA", root + "/appdata");
  x.env.insert("LOCALAPPDATA", root + "/localappdata");
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
}

QString makeProject(const QString &folder) {
  apptest::writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0001:0:\n");
  apptest::writeFilledDrawing(folder + "/0001/0000.png");
  return folder;
}

// The program's windows other than `main`.
QString otherWindow(XSession &x, const QString &main) {
  const QStringList found =
      x.xdotool({"search", "--onlyvisible", "--pid", QString::number(x.app.processId())})
          .split('\n', Qt::SkipEmptyParts);
  for (const QString &w : found)
    if (w != main) return w;
  return {};
}

struct Started {
  QString wid;
  QRect win;
  QByteArray out;
};

// Launches the program and waits for its window and the first layout lines.
bool launch(XSession &x, const QStringList &arguments, Started &s, const QByteArray &region) {
  if (!x.start()) return false;
  isolate(x);
  if (!x.launch(arguments)) return false;
  s.wid = x.window();
  if (s.wid.isEmpty()) return false;
  return waitUntil([&] {
    s.out += x.app.readAllStandardOutput();
    const QMap<QString, int> g = x.geometry(s.wid);
    s.win = QRect(g.value("X"), g.value("Y"), g.value("WIDTH"), g.value("HEIGHT"));
    return s.win.width() > 300 && !apptest::printedRegion(s.out, region).isEmpty();
  });
}

}  // namespace

// The title row is 32 pixels of 0xFF333333 over the black line, inside the
// white border; File > Save as... on a new project shows the save panel.
TEST(MenuXvfb, TitleBarOnScreenAndSaveAsOnANewProject) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  XSession x;
  Started s;
  ASSERT_TRUE(launch(x, {}, s, "menu:File")) << s.out.constData();
  const QRect dragArea = apptest::printedRegion(s.out, "leftDragArea");
  ASSERT_FALSE(dragArea.isEmpty());
  const int col = s.win.x() + dragArea.center().x();
  const QImage shot = apptest::waitForScreen(x, [&](const QImage &screen) {
    return screen.pixel(col, s.win.y() + 16) == 0xFF333333u &&
           screen.pixel(col, s.win.y() + 33) == 0xFF000000u;
  });
  ASSERT_FALSE(shot.isNull());
  shot.save(test::freshDir("xmenu-shot") + "/titlebar.png");
  EXPECT_EQ(shot.pixel(col, s.win.y()), 0xFFFFFFFFu);  // the border
  int rows = 0;
  for (int y = s.win.y() + 1; y < s.win.y() + 60 && shot.pixel(col, y) == 0xFF333333u; ++y) ++rows;
  EXPECT_EQ(rows, 32);
  EXPECT_EQ(shot.pixel(col, s.win.y() + 33), 0xFF000000u);
  EXPECT_EQ(apptest::printedRegion(s.out, "titleBar").height(), 32);

  // A new project (Ctrl+N opens the new-project dialog; Okay), then
  // File > Save as...: the panel comes up.
  x.xdotool({"windowfocus", "--sync", s.wid});
  EXPECT_TRUE(x.settled());
  x.xdotool({"key", "ctrl+n"});
  QRect okay;
  ASSERT_TRUE(waitUntil([&] {
    s.out += x.app.readAllStandardOutput();
    okay = apptest::printedRegion(s.out, "newProject.okay");
    return !okay.isEmpty();
  })) << s.out.constData();
  EXPECT_TRUE(x.handled());
  x.xdotool({"mousemove", "--window", s.wid, QString::number(okay.center().x()),
             QString::number(okay.center().y())});
  EXPECT_TRUE(x.handled());
  x.xdotool({"click", "1"});
  ASSERT_TRUE(waitUntil([&] {
    s.out += x.app.readAllStandardOutput();
    return !apptest::printedRegion(s.out, "canvas").isEmpty();
  })) << s.out.constData();
  // The new project is open once the queue is empty.
  EXPECT_TRUE(x.settled());
  // One row of menus, the title bar's: the document screen's toolbar starts
  // right under the title bar's line, and the title bar holds one File.
  s.out += x.app.readAllStandardOutput();
  const QRect toolbar = apptest::printedRegion(s.out, "toolbar");
  ASSERT_FALSE(toolbar.isEmpty()) << s.out.constData();
  EXPECT_LE(toolbar.top(), apptest::printedRegion(s.out, "titleBar").bottom() + 2);
  QByteArray lastTitleBar = s.out.mid(s.out.lastIndexOf("layout titleBar "));
  lastTitleBar.truncate(lastTitleBar.indexOf("layout leftDragArea"));
  EXPECT_EQ(lastTitleBar.count("layout menu:File "), 1) << lastTitleBar.constData();
  const QRect file = apptest::printedRegion(s.out, "menu:File");
  x.xdotool({"mousemove", QString::number(s.win.x() + file.center().x()),
             QString::number(s.win.y() + file.center().y())});
  EXPECT_TRUE(x.handled());
  x.xdotool({"click", "1"});
  QString menu;
  ASSERT_TRUE(waitUntil([&] { return !(menu = otherWindow(x, s.wid)).isEmpty(); }));
  EXPECT_TRUE(x.handled());
  // New, Open, Open recent, Close, Save, Save as...: the sixth item.
  for (int i = 0; i < 6; ++i) x.xdotool({"key", "Down"});
  EXPECT_TRUE(x.handled());
  x.xdotool({"key", "Return"});
  QString panel;
  ASSERT_TRUE(waitUntil(
      [&] {
        panel = x.xdotool({"search", "--onlyvisible", "--pid", QString::number(x.app.processId()), "--name",
                           "^Save$"})
                    .split('\n')
                    .value(0);
        return !panel.isEmpty();
      },
      15000))
      << "no save panel";
  EXPECT_EQ(x.app.state(), QProcess::Running);
}

// A changed project: the close button asks, and "Don't save" ends the
// process with 0.
TEST(MenuXvfb, CloseButtonOnAChangedProjectAsksAndDontSaveEnds) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString folder = makeProject(test::freshDir("xmenuclose") + "/Changed.zt");
  XSession x;
  Started s;
  ASSERT_TRUE(launch(x, {folder}, s, "canvas")) << s.out.constData();
  x.xdotool({"windowfocus", "--sync", s.wid});
  // The project is open once the queue is empty; its layout is the last
  // one printed.
  ASSERT_TRUE(x.settled());
  s.out += x.app.readAllStandardOutput();
  // A stroke across the canvas changes the project.
  const QRect canvas = apptest::printedRegion(s.out, "canvas");
  x.xdotool({"key", "b"});
  ASSERT_TRUE(x.settled());
  EXPECT_EQ(x.marker("tool"), 0);
  const int y = canvas.center().y();
  x.xdotool({"mousemove", "--window", s.wid, QString::number(canvas.center().x() - 60), QString::number(y)});
  x.xdotool({"mousedown", "1"});
  for (int dx = -60; dx <= 60; dx += 6) {
    x.xdotool(
        {"mousemove", "--window", s.wid, QString::number(canvas.center().x() + dx), QString::number(y)});
    // Each point taken in before the next, so the stroke has them all.
    EXPECT_TRUE(x.handled());
  }
  x.xdotool({"mouseup", "1"});
  ASSERT_TRUE(x.settled());
  const QRect close = apptest::printedRegion(s.out, "closeButton");
  ASSERT_FALSE(close.isEmpty());
  x.xdotool({"mousemove", "--window", s.wid, QString::number(close.center().x()),
             QString::number(close.center().y())});
  EXPECT_TRUE(x.handled());
  x.xdotool({"click", "1"});
  QString box;
  ASSERT_TRUE(waitUntil([&] { return !(box = otherWindow(x, s.wid)).isEmpty(); })) << "no question";
  EXPECT_EQ(x.app.state(), QProcess::Running);
  // The question is up and waits for its answer (the queue with it).
  EXPECT_TRUE(x.handled());
  x.xdotool({"windowfocus", "--sync", box});
  // "Save" is the default and has the focus; "Don't save" is the button
  // before it.
  x.xdotool({"key", "shift+Tab"});
  x.xdotool({"key", "space"});
  ASSERT_TRUE(x.app.waitForFinished(60000)) << "the program did not end";
  EXPECT_EQ(x.app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(x.app.exitCode(), 0);
  // Nothing was saved.
  EXPECT_EQ(QImage(folder + "/0001/0000.png").pixel(160, 120) >> 24, 0u);
}

}  // namespace menu_xvfb_test
