// The real program under Xvfb, driven with xdotool: a new project made in
// the new-project dialog is saved at the chosen size, and the settings
// dialog's interface scale is stored.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/XSession.h"
#include "utils/Utils.h"

namespace dialogs_xvfb_test {

using namespace zt;
using apptest::pause;
using apptest::printedRegion;
using apptest::XSession;

namespace {

bool waitUntil(const std::function<bool()> &holds, int timeoutMs = 30000) {
  for (int waited = 0; waited < timeoutMs; waited += 100) {
    if (holds()) return true;
    pause(100);
  }
  return holds();
}

// Everything the program printed so far.
struct Output {
  XSession &x;
  QByteArray text;
  QRect region(const QByteArray &name) {
    text += x.app.readAll();
    return printedRegion(text, name);
  }
  // Waits for a region to be printed (again, after `since` bytes).
  QRect waitFor(const QByteArray &name, qsizetype since = 0, int timeoutMs = 30000) {
    QRect r;
    waitUntil(
        [&] {
          region(name);
          r = printedRegion(text.mid(since), name);
          return !r.isEmpty();
        },
        timeoutMs);
    return r;
  }
};

QStringList at(QPoint p) {
  return {QString::number(p.x()), QString::number(p.y())};
}

}  // namespace

// Ctrl+N on the home screen, "4K square", margin 20, Okay; then
// Ctrl+S into a typed folder: the saved project has the 2200 x 2160 canvas.
// Then the settings' interface scale of 50 % is stored for the next start.
TEST(DialogsXvfb, NewProjectAtAPresetSizeIsSavedAndTheScaleSettingIsStored) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString root = test::freshDir("xdialogs");
  const QString project = root + "/projects/Square.zt";
  QDir().mkpath(root + "/projects");
  XSession x;
  ASSERT_TRUE(x.start());
  x.env.insert("APPDATA", root + "/appdata");
  x.env.insert("LOCALAPPDATA", root + "/localappdata");
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  ASSERT_TRUE(x.launch({}));
  Output out{x, {}};
  const QString wid = x.window();
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  QMap<QString, int> g;
  ASSERT_TRUE(waitUntil([&] {
    g = x.geometry(wid);
    return g.value("WIDTH") > 300;
  }));
  const QPoint origin(g.value("X"), g.value("Y"));
  // A click, taken in before the test goes on.
  auto clickAt = [&](QPoint p) {
    x.xdotool(QStringList{"mousemove", "--sync"} + at(origin + p));
    x.xdotool({"click", "1"});
    EXPECT_TRUE(x.handled());
  };
  auto centre = [](const QRect &r) { return r.center(); };

  // The dialog, from the menu bar's Ctrl+N on the home screen.
  x.xdotool({"windowfocus", "--sync", wid});
  EXPECT_TRUE(x.settled());
  x.xdotool({"key", "ctrl+n"});
  const QRect sizeButton = out.waitFor("newProject.sizeButton");
  ASSERT_FALSE(sizeButton.isEmpty()) << out.text.constData();
  clickAt(centre(sizeButton));
  const QRect square = out.waitFor("sizeMenu5");
  ASSERT_FALSE(square.isEmpty()) << out.text.constData();
  clickAt(centre(square));
  clickAt(centre(out.region("newProject.marginX")));
  x.xdotool({"key", "ctrl+a"});
  x.xdotool({"type", "--delay", "40", "20"});
  EXPECT_TRUE(x.handled());
  const qsizetype before = out.text.size();
  clickAt(centre(out.region("newProject.okay")));
  // The new project's screen lays itself out.
  ASSERT_FALSE(out.waitFor("canvas", before).isEmpty()) << out.text.constData();
  ASSERT_TRUE(x.settled());

  x.xdotool({"windowfocus", "--sync", wid});
  x.xdotool({"key", "ctrl+s"});
  QString panel;
  ASSERT_TRUE(waitUntil([&] {
    const QStringList found =
        x.xdotool({"search", "--onlyvisible", "--pid", QString::number(x.app.processId())})
            .split('\n', Qt::SkipEmptyParts);
    for (const QString &w : found)
      if (w != wid) panel = w;
    return !panel.isEmpty();
  }));
  const bool saved = waitUntil(
      [&] {
        x.xdotool({"windowfocus", "--sync", panel});
        // The panel takes keys once it has taken in what came before.
        if (!x.handled()) return false;
        x.xdotool({"key", "ctrl+a"});
        x.xdotool({"type", "--delay", "20", project});
        if (!x.handled()) return false;
        x.xdotool({"key", "Return"});
        return waitUntil([&] { return QFile::exists(project + "/data.txt"); }, 8000);
      },
      40000);
  ASSERT_TRUE(saved) << out.text.constData();
  QStringList data;
  waitUntil([&] {
    data = readTextFile(project + "/data.txt");
    return data.contains("canvasWidth:2200");
  });
  EXPECT_TRUE(data.contains("canvasWidth:2200")) << data.join('\n').toStdString();
  EXPECT_TRUE(data.contains("canvasHeight:2160")) << data.join('\n').toStdString();
  EXPECT_TRUE(readTextFile(project + "/camera.txt").contains("cameraWidth:2160"));

  // The gear, then "Interface scale" (scrolled into the list's view), "50%".
  const QRect gear = out.region("settingsButton");
  ASSERT_FALSE(gear.isEmpty()) << out.text.constData();
  clickAt(centre(gear));
  const QRect list = out.waitFor("settings.list");
  ASSERT_FALSE(list.isEmpty()) << out.text.constData();
  QRect scaleTile = out.region("settings.tile11");
  for (int i = 0; i < 40 && !list.contains(scaleTile); ++i) {
    x.xdotool(QStringList{"mousemove", "--sync"} + at(origin + list.center()));
    x.xdotool({"click", "5"});
    EXPECT_TRUE(x.handled());
    scaleTile = out.region("settings.tile11");
  }
  ASSERT_TRUE(list.contains(scaleTile)) << out.text.constData();
  clickAt(scaleTile.topLeft() + QPoint(40, scaleTile.height() / 2));
  const QRect fifty = out.waitFor("settingsMenu0");
  ASSERT_FALSE(fifty.isEmpty()) << out.text.constData();
  clickAt(centre(fifty));
  double stored = 0;
  waitUntil([&] {
    QFile f(root + "/appdata/Zeltra/preferences.json");
    if (!f.open(QIODevice::ReadOnly)) return false;
    stored = QJsonDocument::fromJson(f.readAll())
                 .object()
                 .value("interfaceScale")
                 .toObject()
                 .value("real")
                 .toDouble();
    return stored == 0.5;
  });
  EXPECT_EQ(stored, 0.5);

  // Back on the home screen (the settings closed, the saved project closed
  // with Ctrl+W), its buttons are half the 193 x 39 of the first start.
  x.xdotool({"windowfocus", "--sync", wid});
  x.xdotool({"key", "Escape"});
  EXPECT_TRUE(x.settled());
  x.xdotool({"key", "ctrl+w"});
  g = x.geometry(wid);
  const QRect win(origin, QSize(g.value("WIDTH"), g.value("HEIGHT")));
  // The lit runs down the window's middle column, below any title row: the
  // two buttons, and nothing else once the project has gone.
  auto buttons = [&](const QImage &s) {
    std::vector<std::pair<int, int>> runs;
    const int cx = win.center().x();
    for (int y = win.top() + 40; y < win.bottom() - 40; ++y) {
      const bool lit = s.pixel(cx, y) != 0xFF222222u;
      if (lit && (runs.empty() || runs.back().second != y - 1)) runs.push_back({y, y});
      else if (lit) runs.back().second = y;
    }
    return runs;
  };
  QImage home;
  const bool shown = waitUntil([&] {
    home = x.screen();
    if (home.isNull()) return false;
    const auto runs = buttons(home);
    return runs.size() == 2 && runs[0].second - runs[0].first < 40 && runs[1].second - runs[1].first < 40;
  });
  home.save(QDir::tempPath() + "/zeltra-home-half.png");
  ASSERT_TRUE(shown) << "the home screen with its two buttons is not shown";
  const auto open = buttons(home).front();
  const int height = open.second - open.first + 1;
  const int row = (open.first + open.second) / 2;
  int left = win.center().x(), right = left;
  while (left > win.left() && home.pixel(left - 1, row) != 0xFF222222u) --left;
  while (right < win.right() && home.pixel(right + 1, row) != 0xFF222222u) ++right;
  EXPECT_NEAR(right - left + 1, 193 / 2.0, 2);
  EXPECT_NEAR(height, 39 / 2.0, 2);
}

}  // namespace dialogs_xvfb_test
