// The real program under a virtual X server: the first start, the home
// screen's open, a second launch handing its project to the running program,
// and the work of a killed run kept at the next start.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/XSession.h"
#include "utils/Utils.h"

using namespace zt;
using apptest::pause;
using apptest::waitForScreen;
using apptest::XSession;

namespace {

QString makeProject(const QString &folder) {
  apptest::writeProjectBase(folder);
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0001:0:\n");
  apptest::writeFilledDrawing(folder + "/0001/0000.png");
  return folder;
}

// The window's rectangle on the screen.
QRect windowRect(XSession &x, const QString &wid) {
  const QMap<QString, int> g = x.geometry(wid);
  return QRect(g.value("X"), g.value("Y"), g.value("WIDTH"), g.value("HEIGHT"));
}

bool waitUntil(const std::function<bool()> &holds, int timeoutMs = 30000) {
  for (int waited = 0; waited < timeoutMs; waited += 100) {
    if (holds()) return true;
    pause(100);
  }
  return holds();
}

// The program's own settings and temporary folders for one test, so no
// test sees another's recent projects or leftovers.
struct Folders {
  QString settings, temp;
};
Folders isolate(XSession &x) {
  const QString root = test::freshDir("xprogram");
  x.env.insert("APPDATA", root + "/appdata");
  x.env.insert("LOCALAPPDATA", root + "/localappdata");
  return {root + "/appdata/Zeltra", root + "/localappdata/Zeltra/temp"};
}

Folders g_folders;
QStringList recentFiles() {
  return readTextFile(g_folders.settings + "/recentFiles");
}

}  // namespace

// The first start shows the home screen: the dark screen with the two
// buttons in its middle. "Open project" and a typed path open the project.
TEST(ProgramUnderXvfb, HomeScreenOpensATypedProject) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString folder = makeProject(test::freshDir("xhome") + "/Typed.zt");
  XSession x;
  ASSERT_TRUE(x.start());
  g_folders = isolate(x);
  ASSERT_TRUE(x.launch({}));
  const QString wid = x.window();
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  QRect win;
  ASSERT_TRUE(waitUntil([&] {
    win = windowRect(x, wid);
    return win.width() > 300;
  }));
  // The home screen fills the body: below the 32-pixel title bar and its
  // black line, inside the one-pixel border.
  const QRect body(win.x() + 1, win.y() + 34, win.width() - 2, win.height() - 35);
  const QPoint middle = body.center();
  // The "Open project" button lies 39 above the middle, "New project" 39 below.
  const QPoint openAt = middle + QPoint(0, -39), newAt = middle + QPoint(0, 39);
  const QImage home = waitForScreen(x, [&](const QImage &s) {
    return s.pixel(win.topLeft() + QPoint(20, win.height() - 20)) == 0xFF222222u &&
           s.pixel(openAt + QPoint(-100, 0)) != 0xFF222222u;
  });
  ASSERT_FALSE(home.isNull());
  home.save(test::freshDir("xhome-shot") + "/home.png");
  EXPECT_EQ(home.pixel(win.topLeft() + QPoint(20, win.height() - 20)), 0xFF222222u);
  EXPECT_NE(home.pixel(openAt + QPoint(-100, 0)), 0xFF222222u);
  EXPECT_NE(home.pixel(newAt + QPoint(-100, 0)), 0xFF222222u);
  // Between the buttons (14 below the first) the background shows.
  EXPECT_EQ(home.pixel(middle + QPoint(-100, 0)), 0xFF222222u);
  EXPECT_EQ(home.pixel(openAt + QPoint(-130, 0)), 0xFF222222u);  // left of the 250-wide button

  x.xdotool({"mousemove", QString::number(openAt.x()), QString::number(openAt.y())});
  x.xdotool({"click", "1"});
  // The panel is its own window; type the project's path into it.
  QString panel;
  ASSERT_TRUE(waitUntil([&] {
    const QStringList found =
        x.xdotool({"search", "--onlyvisible", "--pid", QString::number(x.app.processId())})
            .split('\n', Qt::SkipEmptyParts);
    for (const QString &w : found)
      if (w != wid) panel = w;
    return !panel.isEmpty();
  }));
  // A busy machine can take its time to give the panel's name field the
  // keys: the path is typed again until the panel takes it.
  const bool opened = waitUntil(
      [&] {
        x.xdotool({"windowfocus", "--sync", panel});
        pause(800);
        x.xdotool({"key", "ctrl+a"});
        x.xdotool({"type", "--delay", "20", folder});
        pause(500);
        x.xdotool({"key", "Return"});
        return waitUntil([&] { return recentFiles() == QStringList{folder}; }, 8000);
      },
      40000);
  ASSERT_TRUE(opened) << x.app.readAll().constData();
  // The project's screen: its white canvas where the buttons were.
  const QImage shown = waitForScreen(x, [&](const QImage &s) { return s.pixel(middle) == 0xFFFFFFFFu; });
  EXPECT_EQ(shown.pixel(middle), 0xFFFFFFFFu);
}

// `zeltra other.zt` while the program runs: the running program opens it and
// the new process ends with 0 without a window of its own.
TEST(ProgramUnderXvfb, SecondLaunchOpensInTheRunningProgram) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString place = test::freshDir("xsecond");
  const QString first = makeProject(place + "/First.zt");
  const QString other = makeProject(place + "/other.zt");
  XSession x;
  ASSERT_TRUE(x.start());
  g_folders = isolate(x);
  ASSERT_TRUE(x.launch({first}));
  ASSERT_FALSE(x.window().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return recentFiles() == QStringList{first}; })) << x.app.readAll().constData();
  QProcess second;
  second.setProcessEnvironment(x.env);
  second.setWorkingDirectory(place);
  second.start(XSession::program(), {"other.zt"});  // relative to where it was started
  ASSERT_TRUE(second.waitForFinished(20000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  ASSERT_TRUE(waitUntil([&] {
    return recentFiles() == (QStringList{other, first});
  })) << x.app.readAll().constData();
  const QStringList windows =
      x.xdotool({"search", "--onlyvisible", "--name", "Zeltra"}).split('\n', Qt::SkipEmptyParts);
  EXPECT_EQ(windows.size(), 1);
  EXPECT_EQ(x.app.state(), QProcess::Running);
}

// kill -9 after an edit that only the working copy holds: the next start
// keeps that working copy in "Recovered" and names the folder.
TEST(ProgramUnderXvfb, WorkOfAKilledRunIsKeptAtTheNextStart) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString folder = makeProject(test::freshDir("xkilled") + "/Walk.zt");
  XSession x;
  ASSERT_TRUE(x.start());
  g_folders = isolate(x);
  const QString recovered = g_folders.settings + "/Recovered";
  ASSERT_TRUE(x.launch({folder}));
  const QString wid = x.window();
  ASSERT_FALSE(wid.isEmpty());
  QString working;
  ASSERT_TRUE(waitUntil([&] {
    const QString temp = g_folders.temp;
    for (const QString &name : QDir(temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
      if (QFile::exists(temp + "/" + name + "/data.txt")) working = temp + "/" + name;
    return !working.isEmpty();
  }));
  pause(1000);
  // Shift+F7 adds a drawing after the current one: written to the working
  // copy at once, not saved to the project.
  x.xdotool({"windowfocus", "--sync", wid});
  x.xdotool({"key", "shift+F7"});
  const auto drawings = [](const QString &layerFile) {
    return readTextFile(layerFile).filter(QRegularExpression("^\\d{4}:")).size();
  };
  ASSERT_TRUE(waitUntil([&] { return drawings(working + "/0001/layerData.txt") == 2; }));
  EXPECT_EQ(drawings(folder + "/0001/layerData.txt"), 1);
  ::kill(pid_t(x.app.processId()), SIGKILL);
  x.app.waitForFinished(5000);

  ASSERT_TRUE(x.launch({}));
  ASSERT_FALSE(x.window().isEmpty());
  QString out;
  ASSERT_TRUE(waitUntil([&] {
    out += QString::fromUtf8(x.app.readAll());
    return out.contains(recovered);
  })) << out.toStdString();
  const QStringList kept = QDir(recovered).entryList({"Walk *.zt"}, QDir::Dirs);
  ASSERT_EQ(kept.size(), 1);
  EXPECT_EQ(drawings(recovered + "/" + kept[0] + "/0001/layerData.txt"), 2);
  EXPECT_FALSE(QFileInfo::exists(working));
}
