// The real program under a virtual X server: the first start, the home
// screen's open, a second launch handing its project to the running program,
// and the work of a killed run kept at the next start.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cmath>
#include <optional>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/XSession.h"
#include "document/Document.h"
#include "utils/Utils.h"

namespace shell_process_test {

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

// The working copy the program made in the temporary folder `temp` (the
// folder that holds a project's data.txt), or "" before it has one.
QString workingCopyIn(const QString &temp) {
  for (const QString &name : QDir(temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    if (QFile::exists(temp + "/" + name + "/data.txt")) return temp + "/" + name;
  return {};
}

bool waitUntil(const std::function<bool()> &holds, int timeoutMs = 30000) {
  for (int waited = 0; waited < timeoutMs; waited += 100) {
    if (holds()) return true;
    pause(100);
  }
  return holds();
}

// Where the canvas lies once the screen has settled. The screen is laid out
// again when the project's layers are in (the rows take their height), so
// the last region printed counts once the open has finished and the
// program has taken in what came before a marker after it.
QRect settledCanvas(XSession &x, QByteArray &out) {
  if (!waitUntil(
          [&] { return !apptest::printedRegion(out += x.app.readAllStandardOutput(), "canvas").isEmpty(); },
          60000) ||
      !x.settled() || !x.handled())
    return {};
  out += x.app.readAllStandardOutput();
  return apptest::printedRegion(out, "canvas");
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
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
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
  // At the first start's interface scale (0.77) the buttons are 193 x 39,
  // 22 apart: "Open project" lies 30 above the middle, "New project" 30 below.
  const QPoint openAt = middle + QPoint(0, -30), newAt = middle + QPoint(0, 30);
  const QImage home = waitForScreen(x, [&](const QImage &s) {
    return s.pixel(win.topLeft() + QPoint(20, win.height() - 20)) == 0xFF222222u &&
           s.pixel(openAt + QPoint(-90, 0)) != 0xFF222222u;
  });
  ASSERT_FALSE(home.isNull());
  home.save(test::freshDir("xhome-shot") + "/home.png");
  EXPECT_EQ(home.pixel(win.topLeft() + QPoint(20, win.height() - 20)), 0xFF222222u);
  EXPECT_NE(home.pixel(openAt + QPoint(-90, 0)), 0xFF222222u);
  EXPECT_NE(home.pixel(newAt + QPoint(-90, 0)), 0xFF222222u);
  // Between the buttons the background shows.
  EXPECT_EQ(home.pixel(middle + QPoint(-90, 0)), 0xFF222222u);
  EXPECT_EQ(home.pixel(openAt + QPoint(-100, 0)), 0xFF222222u);  // left of the 193-wide button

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
        // The panel takes keys once it has taken in what came before.
        if (!x.handled()) return false;
        x.xdotool({"key", "ctrl+a"});
        x.xdotool({"type", "--delay", "20", folder});
        if (!x.handled()) return false;
        x.xdotool({"key", "Return"});
        return waitUntil([&] { return recentFiles() == QStringList{folder}; }, 8000);
      },
      40000);
  ASSERT_TRUE(opened) << x.app.readAll().constData();
  // The project's screen: its white canvas in the middle of the canvas
  // region, which the program reports.
  QByteArray out;
  QRect canvas;
  ASSERT_TRUE(waitUntil([&] {
    out += x.app.readAll();
    canvas = apptest::printedRegion(out, "canvas");
    return !canvas.isEmpty();
  }));
  // The screen is laid out at its first size before it settles in the
  // body: the layout printed last counts.
  QPoint canvasMiddle;
  const QImage shown = waitForScreen(x, [&](const QImage &s) {
    out += x.app.readAll();
    canvasMiddle = win.topLeft() + apptest::printedRegion(out, "canvas").center();
    return s.pixel(canvasMiddle) == 0xFFFFFFFFu;
  });
  EXPECT_EQ(shown.pixel(canvasMiddle), 0xFFFFFFFFu);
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
  ASSERT_TRUE(second.waitForFinished(60000));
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
  // The program answers the markers of settled().
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  ASSERT_TRUE(x.launch({folder}));
  const QString wid = x.window();
  ASSERT_FALSE(wid.isEmpty());
  QString working;
  ASSERT_TRUE(waitUntil([&] { return !(working = workingCopyIn(g_folders.temp)).isEmpty(); }));
  // Shift+F7 adds a drawing after the current one: written to the working
  // copy at once, not saved to the project. The open has finished first.
  x.xdotool({"windowfocus", "--sync", wid});
  ASSERT_TRUE(x.settled());
  x.xdotool({"key", "shift+F7"});
  const auto drawings = [](const QString &layerFile) {
    return readTextFile(layerFile).filter(QRegularExpression("^\\d{4}:")).size();
  };
  ASSERT_TRUE(waitUntil([&] { return drawings(working + "/0001/layerData.txt") == 2; }));
  EXPECT_EQ(drawings(folder + "/0001/layerData.txt"), 1);
  // Killed once the program has committed the command: a kill before that
  // gives back the state before it.
  ASSERT_TRUE(waitUntil([&] { return apptest::journalsCommitted(g_folders.temp); }));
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

// kill -9 with nothing but the saved project in the working copy (after an
// open, after a save): the next start removes the copy and says nothing.
// With the project folder removed before the next start, the copy is kept
// and told, since it cannot be compared.
TEST(ProgramUnderXvfb, AKilledRunKeepsItsCopyOnlyWhenTheProjectLacksIt) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  enum class Then { Nothing, Save, RemoveTheProject };
  struct Case {
    const char *name;
    Then then;
    bool kept;
  };
  for (const Case &c : {Case{"an open", Then::Nothing, false}, Case{"a save", Then::Save, false},
                        Case{"the project removed", Then::RemoveTheProject, true}}) {
    SCOPED_TRACE(c.name);
    const QString folder = makeProject(test::freshDir("xunchanged") + "/Still.zt");
    XSession x;
    ASSERT_TRUE(x.start());
    g_folders = isolate(x);
    const QString recovered = g_folders.settings + "/Recovered";
    x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
    ASSERT_TRUE(x.launch({folder}));
    const QString wid = x.window();
    ASSERT_FALSE(wid.isEmpty());
    QString working;
    ASSERT_TRUE(waitUntil([&] { return !(working = workingCopyIn(g_folders.temp)).isEmpty(); }));
    x.xdotool({"windowfocus", "--sync", wid});
    ASSERT_TRUE(x.settled());
    if (c.then == Then::Save) {
      // Saved when the project's folder has been replaced by the new one
      // and the program has noted which folder it now is.
      const QByteArray opened = Document::folderIdentity(folder);
      x.xdotool({"key", "ctrl+s"});
      ASSERT_TRUE(waitUntil([&] {
        const QByteArray now = Document::folderIdentity(folder);
        return !now.isEmpty() && now != opened &&
               readTextFile(working + ".project") ==
                   QStringList({folder, "identity:" + QString::fromUtf8(now)});
      }));
      ASSERT_TRUE(x.settled());
    }
    ::kill(pid_t(x.app.processId()), SIGKILL);
    ASSERT_TRUE(x.app.waitForFinished(60000));
    ASSERT_TRUE(QFileInfo::exists(working));
    if (c.then == Then::RemoveTheProject) {
      ASSERT_TRUE(QDir(folder).removeRecursively());
    }

    ASSERT_TRUE(x.launch({}));
    ASSERT_FALSE(x.window().isEmpty());
    // Its start has ended once it answers.
    ASSERT_TRUE(x.settled());
    const QString out = QString::fromUtf8(x.app.readAll());
    EXPECT_FALSE(QFileInfo::exists(working));
    const QStringList kept = QDir(recovered).entryList({"Still *.zt"}, QDir::Dirs);
    if (!c.kept) {
      EXPECT_TRUE(out.contains("dropped " + working)) << out.toStdString();
      EXPECT_FALSE(out.contains("Work left")) << out.toStdString();
      EXPECT_EQ(kept, QStringList());
      continue;
    }
    ASSERT_EQ(kept.size(), 1) << out.toStdString();
    EXPECT_TRUE(out.contains("Work left from an earlier run that did not end normally was kept in:\n\n" +
                             recovered + "\n\nStill, kept as \"" + kept[0] + "\": its project folder " +
                             folder + " is gone."))
        << out.toStdString();
    EXPECT_TRUE(QFile::exists(recovered + "/" + kept[0] + "/0001/0000.png"));
  }
}

// The whole road of a crash as a user meets it: a stroke, three quiet
// seconds, kill -9; the next start keeps the working copy in "Recovered",
// and that project, opened, shows the stroke and holds it in its drawing.
TEST(ProgramUnderXvfb, AStrokeOfAKilledRunOpensFromRecovered) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString folder = makeProject(test::freshDir("xrecovered") + "/Sketch.zt");
  XSession x;
  ASSERT_TRUE(x.start());
  g_folders = isolate(x);
  const QString recovered = g_folders.settings + "/Recovered";
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  ASSERT_TRUE(x.launch({folder}));
  const QString wid = x.window();
  ASSERT_FALSE(wid.isEmpty());
  QByteArray out;
  const QRect area = settledCanvas(x, out);
  ASSERT_FALSE(area.isEmpty()) << out.constData();
  // The 320 x 240 canvas is fitted into its area; a stroke across its middle.
  auto at = [&](QRect a, double cx, double cy) {
    const double scale = std::min(a.width() / 320.0, a.height() / 240.0);
    return QPoint(int(std::lround(a.x() + a.width() / 2.0 + (cx - 160) * scale)),
                  int(std::lround(a.y() + a.height() / 2.0 + (cy - 120) * scale)));
  };
  const QPoint middle = windowRect(x, wid).topLeft() + at(area, 160, 120);
  ASSERT_FALSE(waitForScreen(x, [&](const QImage &s) { return s.pixel(middle) == 0xFFFFFFFFu; }).isNull());
  x.xdotool({"windowfocus", "--sync", wid});
  x.xdotool({"key", "b"});
  ASSERT_TRUE(x.settled());
  // Each point taken in before the next, so the stroke has them all.
  auto move = [&](double cx) {
    const QPoint p = at(area, cx, 120);
    x.xdotool({"mousemove", "--window", wid, QString::number(p.x()), QString::number(p.y())});
    EXPECT_TRUE(x.handled());
  };
  move(40);
  x.xdotool({"mousedown", "1"});
  for (int cx = 44; cx <= 280; cx += 6) move(cx);
  x.xdotool({"mouseup", "1"});
  const QImage drawn = waitForScreen(x, [&](const QImage &s) { return qRed(s.pixel(middle)) < 60; });
  ASSERT_LT(qRed(drawn.pixel(middle)), 60) << "the stroke is not on the screen";
  // Until the background write, after its quiet time, has landed in the
  // working copy (a busy machine encodes slowly), then killed outright.
  ASSERT_TRUE(x.settled());
  auto workingHoldsTheStroke = [&] {
    for (const QString &name : QDir(g_folders.temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      const QImage png = QImage(g_folders.temp + "/" + name + "/0001/0000.png");
      if (!png.isNull() && qAlpha(png.pixel(160, 120)) > 200) return true;
    }
    return false;
  };
  EXPECT_TRUE(waitUntil(workingHoldsTheStroke, 60000)) << "the stroke was not written in the background";
  ASSERT_TRUE(waitUntil([&] { return apptest::journalsCommitted(g_folders.temp); }));
  ::kill(pid_t(x.app.processId()), SIGKILL);
  ASSERT_TRUE(x.app.waitForFinished(60000));

  // The next start keeps the working copy and says where.
  out.clear();
  ASSERT_TRUE(x.launch({}));
  const QString wid2 = x.window();
  ASSERT_FALSE(wid2.isEmpty());
  ASSERT_TRUE(waitUntil([&] {
    out += x.app.readAllStandardOutput();
    return out.contains(recovered.toUtf8());
  })) << out.constData();
  const QStringList kept = QDir(recovered).entryList({"Sketch *.zt"}, QDir::Dirs);
  ASSERT_EQ(kept.size(), 1);
  const QString copy = recovered + "/" + kept[0];
  // The notice names the copy and what it holds: the drawing, its layer's
  // line, and the description the background write gave the project
  // (written by this program, not as the fixture wrote it).
  EXPECT_TRUE(
      out.contains("Sketch, kept as \"" + kept[0].toUtf8() +
                   "\": 1 drawing, the details of 1 layer and the project's settings changed since the "
                   "last save."))
      << out.constData();
  // What is kept holds the stroke; the project itself was never saved to.
  const QImage keptPng = QImage(copy + "/0001/0000.png").convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(keptPng.isNull());
  EXPECT_GT(qAlpha(keptPng.pixel(160, 120)), 200);
  EXPECT_EQ(qAlpha(keptPng.pixel(160, 40)), 0);
  EXPECT_EQ(qAlpha(QImage(folder + "/0001/0000.png").pixel(160, 120)), 0);

  // The notice is answered, and the kept project opened: the screen shows
  // the stroke on its canvas.
  // The notice is its own window: it is answered until it has gone.
  ASSERT_TRUE(waitUntil([&] {
    bool open = false;
    for (const QString &w :
         x.xdotool({"search", "--onlyvisible", "--pid", QString::number(x.app.processId())})
             .split('\n', Qt::SkipEmptyParts))
      if (w != wid2) {
        open = true;
        x.xdotool({"windowfocus", "--sync", w});
        x.xdotool({"key", "Return"});
      }
    return !open;
  }));
  QProcess second;
  second.setProcessEnvironment(x.env);
  second.start(XSession::program(), {copy});
  ASSERT_TRUE(second.waitForFinished(60000));
  ASSERT_TRUE(waitUntil([&] {
    out += x.app.readAllStandardOutput();
    return recentFiles().value(0) == copy && !apptest::printedRegion(out, "canvas").isEmpty();
  })) << out.constData();
  const QRect area2 = settledCanvas(x, out);
  const QPoint middle2 = windowRect(x, wid2).topLeft() + at(area2, 160, 120);
  const QPoint above = windowRect(x, wid2).topLeft() + at(area2, 60, 200);
  const QImage shown = waitForScreen(
      x, [&](const QImage &s) { return qRed(s.pixel(middle2)) < 60 && s.pixel(above) == 0xFFFFFFFFu; });
  EXPECT_LT(qRed(shown.pixel(middle2)), 60);
  EXPECT_EQ(shown.pixel(above), 0xFFFFFFFFu);
}

// The "interfaceScale" setting as a user's settings folder holds it: at 0.5
// the home screen's buttons take half the pixels they take at 1.0, measured
// in what the screen shows, while the title bar stays 32 pixels high.
TEST(ProgramUnderXvfb, InterfaceScaleSettingHalvesTheHomeButtons) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  // The lit run of a screen row or column through `from`, as (first, last).
  auto extent = [](const QImage &s, QPoint from, QPoint step) {
    QPoint a = from, b = from;
    while (s.valid(a + step * -1) && s.pixel(a + step * -1) != 0xFF222222u) a -= step;
    while (s.valid(b + step) && s.pixel(b + step) != 0xFF222222u) b += step;
    return std::make_pair(a, b);
  };
  struct Measured {
    int width = 0, height = 0;
    // The title bar's rows of its grey down a drag area's column, the black
    // line under it, and the white border above it.
    int bar = 0;
    QRgb line = 0, border = 0;
  };
  auto run = [&](double setting, Measured &m) {
    XSession x;
    ASSERT_TRUE(x.start());
    const Folders f = isolate(x);
    ASSERT_TRUE(QDir().mkpath(f.settings));
    QFile prefs(f.settings + "/preferences.json");
    ASSERT_TRUE(prefs.open(QIODevice::WriteOnly));
    // The store keeps each value with its type.
    prefs.write(QStringLiteral("{\"interfaceScale\":{\"real\":%1}}").arg(setting, 0, 'f', 1).toUtf8());
    prefs.close();
    ASSERT_TRUE(x.launch({}));
    const QString wid = x.window();
    ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
    // The "Open project" button is the lit area just above the middle of
    // the body (under the title bar and its line, inside the border), with
    // the body's ground at the middle itself.
    auto openAt = [&](const QImage &s, const QRect &win) {
      const QPoint middle = QRect(win.x() + 1, win.y() + 34, win.width() - 2, win.height() - 35).center();
      if (s.pixel(middle) != 0xFF222222u) return QPoint();
      for (int dy = 1; dy < 60; ++dy)
        if (s.pixel(middle - QPoint(0, dy)) != 0xFF222222u) return middle - QPoint(0, dy + 3);
      return QPoint();
    };
    // The measures of a screen the window has painted (its title bar's grey
    // under the border, the body's ground, the button lit), none before.
    auto measure = [&](const QImage &home, const QRect &win) -> std::optional<Measured> {
      if (home.isNull() || win.width() <= 300 || !home.rect().contains(win.adjusted(0, 0, -1, -1)))
        return std::nullopt;
      // The middle column of the title bar is a drag area on the home
      // screen (the switcher takes no room there).
      const int cx = win.x() + win.width() / 2;
      if (home.pixel(cx, win.y() + 1) != 0xFF333333u ||
          home.pixel(win.topLeft() + QPoint(20, win.height() - 20)) != 0xFF222222u)
        return std::nullopt;
      const QPoint at = openAt(home, win);
      if (at.isNull() || home.pixel(at) == 0xFF222222u) return std::nullopt;
      Measured m;
      // Height down the middle column, width along the middle row, clear of
      // the rounded corners.
      const auto down = extent(home, at, QPoint(0, 1));
      const int centreY = (down.first.y() + down.second.y()) / 2;
      const auto across = extent(home, QPoint(at.x(), centreY), QPoint(1, 0));
      m.width = across.second.x() - across.first.x() + 1;
      m.height = down.second.y() - down.first.y() + 1;
      m.border = home.pixel(cx, win.y());
      int y = win.y() + 1;
      while (y < win.bottom() && home.pixel(cx, y) == 0xFF333333u) ++y;
      m.bar = y - (win.y() + 1);
      m.line = home.pixel(cx, y);
      return m;
    };
    // Read once the same measures come from two screens in a row: the
    // first paints of a window still being laid out are not its last.
    std::optional<Measured> last;
    QImage home;
    const bool steady = waitUntil([&] {
      const QRect win = windowRect(x, wid);
      home = x.screen();
      const std::optional<Measured> now = measure(home, win);
      const bool same = now && last && now->width == last->width && now->height == last->height &&
                        now->bar == last->bar && now->line == last->line && now->border == last->border;
      last = now;
      return same;
    });
    // ZELTRA_TEST_SHOTS names a folder that keeps the screens for a look.
    const QString keep = qEnvironmentVariable("ZELTRA_TEST_SHOTS");
    home.save((keep.isEmpty() ? test::freshDir("xscale-shot") : keep) +
              QStringLiteral("/home-scale-%1.png").arg(setting));
    ASSERT_TRUE(steady) << "the home screen was not painted at scale " << setting;
    m = *last;
    // The setting stays as the user left it.
    QFile kept(f.settings + "/preferences.json");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(kept.readAll()).object();
    EXPECT_EQ(saved.value("interfaceScale").toObject().value("real").toDouble(), setting);
  };
  Measured full, half;
  run(1.0, full);
  run(0.5, half);
  // 250 x 50 at 0.77, then at 0.39.
  EXPECT_NEAR(full.width, 193, 1);
  EXPECT_NEAR(full.height, 39, 1);
  EXPECT_NEAR(half.width, full.width / 2.0, 2);
  EXPECT_NEAR(half.height, full.height / 2.0, 2);
  // The title bar keeps its size at every interface scale.
  for (const Measured *m : {&full, &half}) {
    EXPECT_EQ(m->bar, 32);
    EXPECT_EQ(m->line, 0xFF000000u);
    EXPECT_EQ(m->border, 0xFFFFFFFFu);
  }
}

}  // namespace shell_process_test
