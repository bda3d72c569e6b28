// The real program under Xvfb, driven with xdotool: a new project made in
// the new-project dialog is saved at the chosen size, and the settings
// dialog's interface scale is stored.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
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
      if (lit && (runs.empty() || runs.back().second != y - 1))
        runs.push_back({y, y});
      else if (lit)
        runs.back().second = y;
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

namespace dialogs_xvfb_test {

namespace {

QString makeTimedProject(const QString &folder) {
  return apptest::writeThreeDrawingProject(folder, "currentLayer:1\ncurrentDrawing:1\ncurrentFrame:1\n");
}

QStringList dataLines(const QString &file) {
  return readTextFile(file);
}

// The last `count` lines of the program's debug log, for a failure to show
// what the program did last.
// A wait that polls the markers writes a line for each answer while the
// keys are elsewhere: only the last of a run of them is kept.
std::string logTail(const QString &file, qsizetype count) {
  QStringList lines;
  for (const QString &line : readTextFile(file)) {
    const bool elsewhere = line.contains(QLatin1String(": the keys are elsewhere"));
    if (elsewhere && !lines.isEmpty() && lines.last().contains(QLatin1String(": the keys are elsewhere")))
      lines.removeLast();
    lines << line;
  }
  return lines.mid(std::max<qsizetype>(0, lines.size() - count)).join('\n').toStdString();
}

// The program driven as a user drives it: the dialogs opened from their
// menus, buttons and keys, typed into at once, answered with keys.
struct Driver {
  XSession &x;
  Output out;
  QString wid;
  QString folder;
  // How much had been printed when the dialog now tried was opened.
  qsizetype opened = 0;
  // The program's windows other than the main one (a message box, a menu).
  QStringList others() {
    QStringList found;
    for (const QString &w :
         x.xdotool({"search", "--onlyvisible", "--pid", QString::number(x.app.processId())}).split('\n'))
      if (!w.isEmpty() && w != wid) found << w;
    return found;
  }
  QRect region(const QByteArray &name) { return out.region(name); }
  // Under a window manager what follows a click waits until the program
  // has it: openbox takes every press on the window first and the server
  // holds the pointer back until it lets the press through, while keys sent
  // after the click go straight on to the program (a stalled window manager
  // hands the program the keys first). The pointer's own marker comes after
  // the click. Without a window manager nothing holds a click back, and
  // what follows goes at once.
  void clickAt(QPoint p) {
    x.xdotool({"mousemove", "--window", wid, QString::number(p.x()), QString::number(p.y())});
    x.xdotool({"click", "1"});
    if (x.wm && x.wm->state() == QProcess::Running) x.handled();
  }
  // Clicks a region printed after `since` bytes of output (waiting for it).
  bool clickRegion(const QByteArray &name, qsizetype since = 0) {
    const QRect r = out.waitFor(name, since);
    if (r.isEmpty()) return false;
    clickAt(r.center());
    return true;
  }
  // A title bar menu's entry.
  bool chooseMenu(const QByteArray &menu, const QByteArray &entry) {
    const qsizetype since = out.text.size();
    if (!clickRegion("menu:" + menu)) return false;
    return clickRegion("menuEntry:" + entry, since);
  }
  void type(const QString &text) { x.xdotool({"type", "--delay", "20", text}); }
  void key(const QString &k) { x.xdotool({"key", k}); }
  // A message box or a file panel comes up; `typed` (if any) and Enter
  // answer it.
  bool answerWindow(const QString &typed) {
    QString box;
    if (!waitUntil([&] { return !(box = others().value(0)).isEmpty(); })) return false;
    // The box takes the keys (given by the program or the window manager).
    if (!waitUntil([&] { return x.xdotool({"getwindowfocus", "-f"}) == box; }, 60000)) return false;
    if (!typed.isEmpty()) type(typed);
    key("Return");
    return waitUntil([&] { return others().isEmpty(); });
  }
  bool answerBoxWithEnter() { return answerWindow({}); }
  // A refusal's message comes up as a panel over the dialog, in the window
  // (printed after `since` bytes of output), and Enter answers it.
  bool answerMessageWithEnter(qsizetype since) {
    if (out.waitFor("message", since).isEmpty() || !others().isEmpty()) return false;
    key("Return");
    return true;
  }
  // The output read so far, so that what is printed next comes after it.
  qsizetype mark() {
    out.region("popup");
    return out.text.size();
  }
  // Clicks a row of a list printed since the dialog opened, once the list
  // is laid out (a row says where it lies each time it moves).
  bool clickRow(const QByteArray &name) {
    if (out.waitFor(name, opened).isEmpty() || !x.handled()) return false;
    return clickRegion(name, opened);
  }
  // Whether the common popup is up: its panel is printed when it opens, and
  // it answers no marker of the screen while it holds the keys.
  bool popupOpened(qsizetype since) { return !out.waitFor("popup", since, 60000).isEmpty(); }
};

// What the screen behind the dialogs shows, from the marker's answer.
struct Behind {
  int tool, layer, drawing, frame;
  bool operator==(const Behind &) const = default;
};
Behind behind(XSession &x) {
  return {x.marker("tool"), x.marker("layer"), x.marker("drawing"), x.marker("frame")};
}
std::ostream &operator<<(std::ostream &os, const Behind &b) {
  return os << "tool " << b.tool << " layer " << b.layer << " drawing " << b.drawing << " frame " << b.frame;
}

QStringList presetNames(const QString &root) {
  QStringList names;
  QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString file = it.next();
    if (!file.contains("reset", Qt::CaseInsensitive)) continue;
    const QStringList lines = readTextFile(file);
    if (lines.size() > 1 && lines[1].startsWith("appVersion:")) names << lines[0];
  }
  return names;
}

// One dialog of the table: how it opens, what is typed into it and where
// the value lands.
struct DialogCase {
  const char *name;
  std::function<bool(Driver &)> open;
  // Typed at once, a field at a time (Tab between), then Enter. A refused
  // value, with its message, comes before the good one when given. A
  // dialog without fields is typed letters that must reach nothing.
  QStringList refused;
  QStringList good;
  std::function<bool(Driver &)> landed;
  // What follows Enter (a file panel to answer, a setting to change).
  std::function<bool(Driver &)> then = {};
  // A dialog without Okay: Enter leaves it up, Escape is how it goes.
  bool okay = true;
  // Okay adds a layer above the current one, which becomes current.
  bool addsLayer = false;
};

// Starts the server (with openbox when `managed`) and gives the program
// its folders below `root`; the program is launched next.
bool startServer(XSession &x, bool managed, const QString &root) {
  if (!x.start() || (managed && !x.startWindowManager())) return false;
  x.env.insert("APPDATA", root + "/appdata");
  x.env.insert("LOCALAPPDATA", root + "/localappdata");
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  return true;
}

// The program's window once shown (empty if it never was). A window manager
// maps it once it has framed it: on a loaded machine that can take a while.
QString shownWindow(XSession &x) {
  QString wid;
  waitUntil(
      [&] {
        return !(wid = x.xdotool({"search", "--onlyvisible", "--name", "Zeltra"}).split('\n').value(0))
                    .isEmpty();
      },
      90000);
  return wid;
}

// What the server held when the window never showed.
std::string noWindowReport(XSession &x) {
  return ("windows of the program: " + x.xdotool({"search", "--pid", QString::number(x.app.processId())}) +
          "; visible: " + x.xdotool({"search", "--onlyvisible", "--name", "."}) + "; window manager " +
          (x.wm && x.wm->state() == QProcess::Running ? "running" : "not running") + "\n" +
          QString::fromUtf8(x.app.readAll()))
      .toStdString();
}

// Starts the program on the driver's project and waits until its window
// shows the project and takes the keys (without a window manager the test
// gives it the focus, as a click would).
::testing::AssertionResult showProject(XSession &x, Driver &d, bool managed) {
  if (!x.launch({d.folder})) return ::testing::AssertionFailure() << "the program did not start";
  d.wid = shownWindow(x);
  if (d.wid.isEmpty()) return ::testing::AssertionFailure() << noWindowReport(x);
  if (d.out.waitFor("canvas", 0, 60000).isEmpty())
    return ::testing::AssertionFailure() << d.out.text.constData();
  if (!managed) x.xdotool({"windowfocus", "--sync", d.wid});
  if (!x.settled()) return ::testing::AssertionFailure() << "the program did not answer its first marker";
  return ::testing::AssertionSuccess();
}

enum class DebugLog { off, on };

// The program started under `root` (with openbox when `managed`) on the
// driver's project, shown and taking the keys; with the watchdog's log in
// root/debug.log when `log` is on.
::testing::AssertionResult startOn(XSession &x, Driver &d, bool managed, const QString &root,
                                   DebugLog log = DebugLog::off) {
  if (!startServer(x, managed, root)) return ::testing::AssertionFailure() << x.failure.toStdString();
  if (log == DebugLog::on) x.env.insert("ZELTRA_DEBUG_LOG", root + "/debug.log");
  return showProject(x, d, managed);
}

}  // namespace

class EveryDialog : public ::testing::TestWithParam<bool> {};

// Every dialog of the program under a window manager and without one: it
// takes the keys as it opens, Tab moves between its fields, Enter runs Okay
// with what is typed, a refusal's message answered with Enter gives the
// keys back to the refused field, and Escape cancels; the screen behind it
// (tool, layer, drawing, frame, layer names) is unchanged.
TEST_P(EveryDialog, TakesTheKeysTabsBetweenFieldsEnterIsOkayAndEscapeCancels) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const bool managed = GetParam();
  if (managed && !XSession::windowManagerAvailable()) GTEST_SKIP() << "no window manager (openbox)";
  const QString root = test::freshDir(managed ? "xeverydialogwm" : "xeverydialog");
  const QString folder = makeTimedProject(root + "/Walk.zt");
  // The project whose layers are imported, beside it.
  makeTimedProject(root + "/Other.zt");
  // The import's chooser opens in the projects' folder.
  QJsonObject chooserFolder{{"importcurrentFolder", QJsonObject{{"string", root}}}};
  apptest::writeText(root + "/appdata/Zeltra/preferences.json", QJsonDocument(chooserFolder).toJson());
  XSession x;
  Driver d{x, {x, {}}, {}, folder};
  ASSERT_TRUE(startOn(x, d, managed, root, DebugLog::on));
  const Behind before = behind(x);
  ASSERT_EQ(before.tool, 0);

  const std::vector<DialogCase> cases = {
      {"frame rate",
       [](Driver &d) { return d.chooseMenu("File", "Change_framerate"); },
       {"31"},
       {"24"},
       [](Driver &d) { return dataLines(d.folder + "/data.txt").contains("framesPerSecond:24.0"); }},
      {"resize",
       [](Driver &d) { return d.chooseMenu("File", "Resize_or_crop/expand"); },
       {"160", "0"},
       {"160", "120"},
       [](Driver &d) {
         const QStringList data = dataLines(d.folder + "/data.txt");
         return data.contains("canvasWidth:160") && data.contains("canvasHeight:120") &&
                dataLines(d.folder + "/camera.txt").contains("cameraWidth:160");
       }},
      {"save preset",
       [](Driver &d) {
         const qsizetype since = d.out.text.size();
         if (!d.clickRegion("brushButton")) return false;
         const QRect first = d.out.waitFor("presetMenu0", since);
         if (first.isEmpty()) return false;
         QRect last = first;
         for (int i = 1; i < 20; ++i)
           if (const QRect r = printedRegion(d.out.text.mid(since), "presetMenu" + QByteArray::number(i));
               !r.isEmpty())
             last = r;
         d.clickAt(last.center());
         return true;
       },
       {},
       {"Soft"},
       [root](Driver &) { return presetNames(root).contains("Soft"); }},
      {"label",
       [](Driver &d) { return d.clickRegion("labelDrawingButton"); },
       {},
       {"hold"},
       [](Driver &d) { return readTextFile(d.folder + "/0001/layerData.txt").join('\n').contains("hold"); }},
      // Crop/expand: the first field takes the keys again once the mode is
      // chosen. The canvas width is refused (its height, typed last, is
      // not): the keys go back to the width.
      {"crop",
       [](Driver &d) {
         return d.chooseMenu("File", "Resize_or_crop/expand") && d.clickRegion("cropResize.crop", d.opened);
       },
       {"160", "120", "5000", "3750"},
       {"160", "120", "200"},
       [](Driver &d) {
         const QStringList data = dataLines(d.folder + "/data.txt");
         const QStringList camera = dataLines(d.folder + "/camera.txt");
         return data.contains("canvasWidth:200") && data.contains("canvasHeight:150") &&
                camera.contains("cameraWidth:160") && camera.contains("cameraHeight:120");
       }},
      // No field and nothing it can refuse: Okay asks where the film goes.
      {"export",
       [](Driver &d) { return d.chooseMenu("File", "Export_video"); },
       {},
       {"e9", "x"},
       [root](Driver &) { return QFileInfo(root + "/walk.mp4").size() > 0; },
       [root](Driver &d) { return d.answerWindow(root + "/walk.mp4"); }},
      // No Okay: a setting takes effect as it is changed.
      {"settings",
       [](Driver &d) { return d.clickRegion("settingsButton"); },
       {},
       {"e9", "x"},
       [root](Driver &) {
         QFile f(root + "/appdata/Zeltra/preferences.json");
         return f.open(QIODevice::ReadOnly) &&
                QJsonDocument::fromJson(f.readAll()).object().value("antialias").toObject().value("bool") ==
                    QJsonValue(false);
       },
       [](Driver &d) { return d.clickRegion("settings.tile1", d.opened); },  // Antialiasing, off
       false},
      // The project chooser of the import: a pick is its only choice.
      {"project chooser",
       [](Driver &d) { return d.chooseMenu("File", "Import_project"); },
       {},
       {"e9", "x"},
       [](Driver &d) { return !QFileInfo::exists(d.folder + "/0003"); },
       {},
       false},
      // The layer chooser of the other project: "Layer 1" ticked, Okay.
      {"layer chooser",
       [](Driver &d) {
         return d.chooseMenu("File", "Import_project") && d.clickRow("browser:Other") &&
                d.clickRow("importLayer:Layer_1");
       },
       {},
       {"e9", "x"},
       [](Driver &d) {
         return readTextFile(d.folder + "/0002/layerData.txt").contains("layerName:Layer 1") &&
                readTextFile(d.folder + "/0003/layerData.txt").contains("layerName:Layer 2") &&
                !QFileInfo::exists(d.folder + "/0004");
       },
       {},
       true,
       true},
  };

  Behind shown = before;
  // Once a dialog has gone the screen's keys act on it: no field of the
  // screen (a layer's name box) was left holding them. A tool's key acts
  // as an action of the program's queue, and one typed while the window is
  // frozen for a step is held back until the step ends: on a busy machine
  // the answer to the marker sent straight after the key can come before
  // the tool changes, so the answers are read until it has (a key that went
  // elsewhere never changes it).
  auto toolBecomes = [&](int tool) {
    return waitUntil([&] { return x.handled() && x.marker("tool") == tool; }, 60000);
  };
  auto screenTakesKeys = [&] {
    d.key("e");
    if (!toolBecomes(1)) return false;
    d.key("b");
    return toolBecomes(0);
  };
  for (const DialogCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Opened and typed into at once: no pause, no click.
    qsizetype since = d.opened = d.out.text.size();
    ASSERT_TRUE(c.open(d)) << d.out.text.constData();
    auto fill = [&](const QStringList &values) {
      for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0) d.key("Tab");
        d.type(values[i]);
      }
      d.key("Return");
    };
    if (!c.refused.isEmpty()) {
      const qsizetype refusedAt = d.mark();
      fill(c.refused);
      ASSERT_TRUE(d.answerMessageWithEnter(refusedAt)) << "no message, or Enter did not answer it";
      // The keys are back in the refused field, its text selected: the
      // corrected value is typed at once.
      d.type(c.good.last());
      d.key("Return");
    } else {
      fill(c.good);
    }
    if (!c.okay) {
      ASSERT_TRUE(x.handled());
      EXPECT_EQ(x.marker("keys"), 0) << "Enter closed a dialog that has no Okay";
      EXPECT_EQ(behind(x), shown) << "a key typed into the dialog reached the screen";
    }
    if (c.then) {
      ASSERT_TRUE(c.then(d)) << d.out.text.mid(since).constData();
    }
    if (!c.okay) d.key("Escape");
    // Closed: the screen has the keys again.
    ASSERT_TRUE(waitUntil([&] { return x.settled(5000) && x.marker("keys") == 1; }, 60000))
        << "the dialog did not close\n"
        << logTail(root + "/debug.log", 60);
    if (c.addsLayer) {
      // The new layer's first drawing is current, with the playhead on it.
      const Behind now = behind(x);
      EXPECT_EQ(now.tool, shown.tool);
      EXPECT_EQ(now.frame, 0);
      EXPECT_EQ(now.drawing, 0);
      EXPECT_EQ(now.layer, shown.layer + 1) << "the new layer is not the current one";
      shown = now;
    }
    EXPECT_EQ(behind(x), shown) << "the screen behind the dialog changed\n"
                                << logTail(root + "/debug.log", 60);
    EXPECT_TRUE(d.others().isEmpty());
    EXPECT_TRUE(screenTakesKeys()) << "the keys did not come back to the screen"
                                   << "\n"
                                   << logTail(root + "/debug.log", 60);
    d.key("ctrl+s");
    ASSERT_TRUE(x.settled());
    EXPECT_TRUE(waitUntil([&] { return c.landed(d); }, 60000)) << "the value did not land";

    // Escape: the dialog goes and what was typed goes with it; a letter
    // typed into it chose no tool, and Tab kept the keys in it.
    since = d.opened = d.out.text.size();
    ASSERT_TRUE(c.open(d));
    EXPECT_TRUE(d.popupOpened(since)) << d.out.text.mid(since).constData();
    d.type("e9");
    d.key("Tab");
    d.type("e");
    if (const QString shots = qEnvironmentVariable("ZELTRA_TEST_SHOTS"); !shots.isEmpty()) {
      EXPECT_TRUE(x.handled());
      QString file = QString::fromLatin1(c.name).replace(' ', '-');
      x.screen().save(shots + "/" + file + (managed ? "-wm" : "") + ".png");
    }
    d.key("Escape");
    ASSERT_TRUE(waitUntil([&] { return x.settled(5000) && x.marker("keys") == 1; }, 60000))
        << "Escape did not close the dialog";
    EXPECT_EQ(behind(x), shown) << "a key typed into the dialog reached the screen";
    EXPECT_TRUE(screenTakesKeys()) << "the keys did not come back to the screen after Escape"
                                   << "\n"
                                   << logTail(root + "/debug.log", 60);
    d.key("ctrl+s");
    ASSERT_TRUE(x.settled());
    EXPECT_TRUE(c.landed(d)) << "Escape changed the value";
  }

  // The new-project dialog: a rate and, after Tab, a width that are both
  // refused in turn, each message answered with Enter and the field's value
  // typed again at once. The refused values keep digits of their own, so a
  // new one lands only if it replaced them.
  qsizetype since = d.mark();
  qsizetype refusedAt = since;
  d.key("ctrl+n");
  d.type("31");
  d.key("Tab");
  d.type("5000");
  d.key("Return");
  ASSERT_TRUE(d.answerMessageWithEnter(refusedAt)) << d.out.text.mid(since).constData();
  refusedAt = d.mark();
  d.type("12");
  d.key("Return");
  ASSERT_TRUE(d.answerMessageWithEnter(refusedAt)) << d.out.text.mid(since).constData();
  d.type("640");
  d.key("Return");
  ASSERT_FALSE(d.out.waitFor("canvas", since, 60000).isEmpty()) << "no new project";
  if (!x.settled()) {
    x.screen().save(QDir::tempPath() + "/zeltra-dialog-newproject.png");
    FAIL() << "no marker answered once the new project was shown; windows "
           << d.others().join(' ').toStdString() << ", focus " << x.xdotool({"getwindowfocus"}).toStdString()
           << " (main " << d.wid.toStdString() << ")\n"
           << d.out.text.mid(since).right(3000).constData() << x.unread().right(3000).constData();
  }
  QJsonObject prefs;
  waitUntil([&] {
    QFile f(root + "/appdata/Zeltra/preferences.json");
    if (!f.open(QIODevice::ReadOnly)) return false;
    prefs = QJsonDocument::fromJson(f.readAll()).object();
    return prefs.contains("defaultwidth");
  });
  EXPECT_EQ(prefs.value("defaultwidth").toObject().value("int").toInt(), 640)
      << QJsonDocument(prefs).toJson().constData();
  EXPECT_EQ(prefs.value("defaultframerate").toObject().value("real").toDouble(), 12);
  EXPECT_EQ(x.marker("tool"), 0);
  // The project left behind kept its layers' names (the imported "Layer 1"
  // lies above its own).
  EXPECT_TRUE(readTextFile(folder + "/0001/layerData.txt").contains("layerName:Layer 1"));
  EXPECT_TRUE(readTextFile(folder + "/0002/layerData.txt").contains("layerName:Layer 1"));
  EXPECT_TRUE(readTextFile(folder + "/0003/layerData.txt").contains("layerName:Layer 2"));
}

auto dialogCaseName = [](const ::testing::TestParamInfo<bool> &info) {
  return info.param ? std::string("WithOpenbox") : std::string("WithoutAWindowManager");
};
INSTANTIATE_TEST_SUITE_P(WindowManager, EveryDialog, ::testing::Values(false, true), dialogCaseName);

}  // namespace dialogs_xvfb_test

namespace dialogs_xvfb_test {

// What is typed in the same breath as the click that opens a dialog goes
// into it: the click on "Save new brush preset" or on "Label drawing", the
// text and Enter (or Escape) sent in one xdotool run. The screen behind
// (tool, layer, drawing, frame) never sees a key of it.
TEST(DialogsXvfb, WhatIsTypedStraightAfterTheOpeningClickGoesIntoTheDialog) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString root = test::freshDir("xtypeahead");
  const QString folder = makeTimedProject(root + "/Walk.zt");
  XSession x;
  ASSERT_TRUE(x.start());
  x.env.insert("APPDATA", root + "/appdata");
  x.env.insert("LOCALAPPDATA", root + "/localappdata");
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  ASSERT_TRUE(x.launch({folder}));
  const QString wid = x.window();
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  Driver d{x, {x, {}}, wid, folder};
  ASSERT_FALSE(d.out.waitFor("canvas", 0, 60000).isEmpty()) << d.out.text.constData();
  x.xdotool({"windowfocus", "--sync", d.wid});
  ASSERT_TRUE(x.settled());
  const Behind shown = behind(x);
  ASSERT_EQ(shown.tool, 0);
  // The click and what follows it in one run of xdotool (keys by name: a
  // typed text would take every word after it).
  auto clickThen = [&](QPoint p, const QStringList &then) {
    QStringList burst{"mousemove", "--window", d.wid, QString::number(p.x()), QString::number(p.y()),
                      "click",     "1"};
    x.xdotool(burst + then);
  };
  auto closed = [&] {
    if (waitUntil([&] { return x.settled(5000) && x.marker("keys") == 1; }, 60000)) return true;
    x.screen().save(QDir::tempPath() + "/zeltra-typeahead.png");
    return false;
  };
  const QString labels = folder + "/0001/layerData.txt";

  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Escape" : "Enter");
    // The brush's menu, then its last entry, "Save new brush preset".
    qsizetype since = d.out.text.size();
    ASSERT_TRUE(d.clickRegion("brushButton"));
    QRect last = d.out.waitFor("presetMenu0", since);
    ASSERT_FALSE(last.isEmpty()) << d.out.text.mid(since).constData();
    for (int i = 1; i < 20; ++i)
      if (const QRect r = printedRegion(d.out.text.mid(since), "presetMenu" + QByteArray::number(i));
          !r.isEmpty())
        last = r;
    clickThen(last.center(), escape ? QStringList{"key", "Q", "u", "i", "e", "t", "Escape"}
                                    : QStringList{"key", "S", "o", "f", "t", "Return"});
    ASSERT_TRUE(closed()) << "the preset dialog did not close";
    EXPECT_EQ(behind(x), shown) << "a key typed into the preset dialog reached the screen";
    EXPECT_TRUE(d.others().isEmpty());
    EXPECT_EQ(presetNames(root).contains("Soft"), !escape) << presetNames(root).join(',').toStdString();
    EXPECT_FALSE(presetNames(root).contains("Quiet"));
    EXPECT_FALSE(presetNames(root).contains("Untitled"));

    // The label box over the current drawing.
    const QRect button = d.out.waitFor("labelDrawingButton");
    ASSERT_FALSE(button.isEmpty());
    clickThen(button.center(), escape ? QStringList{"key", "e", "9", "Tab", "e", "Escape"}
                                      : QStringList{"key", "h", "o", "l", "d", "Return"});
    ASSERT_TRUE(closed()) << "the label box did not close";
    EXPECT_EQ(behind(x), shown) << "a key typed into the label box reached the screen";
    d.key("ctrl+s");
    ASSERT_TRUE(x.settled());
    const QString saved = readTextFile(labels).join('\n');
    EXPECT_FALSE(saved.contains("e9")) << saved.toStdString();
    if (!escape) {
      EXPECT_TRUE(waitUntil([&] { return readTextFile(labels).join('\n').contains("hold"); }, 60000))
          << readTextFile(labels).join('\n').toStdString();
    }
  }
}

// A dialog in a window of its own (here the save panel) takes what is typed
// in the same breath as the key that opens it. Until the
// window manager (or the server, without one) gives it the focus, those
// keys come to the window behind it, which the dialog blocks.
class WindowOfItsOwn : public ::testing::TestWithParam<bool> {};

TEST_P(WindowOfItsOwn, TakesWhatIsTypedInTheSameBreathAsTheKeyThatOpensIt) {
  const bool managed = GetParam();
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  if (managed && !XSession::windowManagerAvailable()) GTEST_SKIP() << "no window manager (openbox)";
  const QString root = test::freshDir(managed ? "xownwindowwm" : "xownwindow");
  const QString folder = makeTimedProject(root + "/Walk.zt");
  XSession x;
  Driver d{x, {x, {}}, {}, folder};
  // With the watchdog's log, as a user chasing a stall would run it (the
  // program's pace differs a little).
  ASSERT_TRUE(startOn(x, d, managed, root, DebugLog::on));

  // A change, then the close question answered with Escape, and the
  // marker straight after it, a few times over: the server gives the marker
  // to the question's window, which the program has closed, now and then.
  for (int round = 0; round < 4; ++round) {
    d.key("equal");
    ASSERT_TRUE(x.settled());
    x.xdotool({"key", "--delay", "0", "ctrl+w", "Escape"});
    EXPECT_TRUE(waitUntil([&] { return d.others().isEmpty(); }, 30000))
        << "Escape did not reach the question";
    if (!x.settled(60000)) {
      // Where the server sends keys now, where the pointer is, and whether
      // the next marker is answered.
      const QString focus = x.xdotool({"getwindowfocus", "-f"});
      const QString pointer = x.xdotool({"getmouselocation", "--shell"}).replace('\n', ' ');
      const bool next = x.settled(60000);
      FAIL() << "round " << round << ": the key after the question was lost; the focus on "
             << focus.toStdString() << " (" << x.xdotool({"getwindowname", focus}).toStdString()
             << "), the main window " << d.wid.toStdString() << ", the pointer " << pointer.toStdString()
             << ", the next marker " << (next ? "answered" : "lost too") << "; the log ends "
             << readTextFile(root + "/debug.log").mid(-40).join('\n').toStdString();
    }
  }
  // The same with the eraser's key in the same run: the question goes, the
  // project stays open as it was, and the key typed after Escape acts on
  // the screen.
  d.key("equal");
  ASSERT_TRUE(x.settled());
  Behind shown = behind(x);
  ASSERT_EQ(shown.tool, 0);
  x.xdotool({"key", "--delay", "0", "ctrl+w", "Escape", "e"});
  EXPECT_TRUE(waitUntil([&] { return d.others().isEmpty(); }, 30000)) << "Escape did not reach the question";
  ASSERT_TRUE(x.settled()) << "the key after the question was lost";
  shown.tool = 1;
  EXPECT_EQ(behind(x), shown) << "the project was closed or changed, or the eraser's key did not act";

  // Save as, a name and Enter in one run of xdotool; the capitals need the
  // Shift that came with each.
  x.xdotool({"key", "--delay", "0", "ctrl+shift+s", "K", "e", "p", "t", "N", "a", "m", "e", "Return"});
  EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(root + "/KeptName.zt/data.txt"); }, 60000))
      << "saved as: " << QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).join(' ').toStdString();
  ASSERT_TRUE(waitUntil([&] { return d.others().isEmpty(); }, 30000)) << "the save panel stayed up";
  ASSERT_TRUE(x.settled());
  EXPECT_EQ(behind(x), shown);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, WindowOfItsOwn, ::testing::Values(false, true), dialogCaseName);

// A window of its own that had the keys closes while the window manager is
// too busy to move the focus on (here it is stopped until the key has been
// typed): the key typed straight after the one that closed it still
// reaches the screen behind it.
TEST(DialogsXvfb, TheKeyAfterAWindowOfItsOwnClosesReachesTheScreenWhileTheWindowManagerLags) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  if (!XSession::windowManagerAvailable()) GTEST_SKIP() << "no window manager (openbox)";
  const QString root = test::freshDir("xlaggingwm");
  const QString folder = makeTimedProject(root + "/Walk.zt");
  XSession x;
  Driver d{x, {x, {}}, {}, folder};
  ASSERT_TRUE(startOn(x, d, true, root, DebugLog::on));
  const pid_t wm = pid_t(x.wm->processId());
  // However the test ends, the window manager runs again.
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{wm};

  struct Case {
    const char *name;
    QString opens, closes;
  };
  for (const Case &c :
       {Case{"the close question", "ctrl+w", "Escape"}, Case{"the save panel", "ctrl+shift+s", "Escape"}}) {
    SCOPED_TRACE(c.name);
    // Changed, so Ctrl+W asks.
    d.key("equal");
    ASSERT_TRUE(x.settled());
    ASSERT_EQ(x.marker("tool"), 0);
    d.key(c.opens);
    QString box;
    ASSERT_TRUE(waitUntil([&] { return !(box = d.others().value(0)).isEmpty(); })) << "nothing opened";
    const bool focused = waitUntil([&] { return x.xdotool({"getwindowfocus", "-f"}) == box; }, 60000);
    ASSERT_TRUE(focused) << "the window never took the keys";
    ASSERT_EQ(::kill(wm, SIGSTOP), 0);
    d.key(c.closes);
    ASSERT_TRUE(waitUntil([&] { return d.others().isEmpty(); }, 30000)) << "it did not close";
    d.key("e");
    ASSERT_EQ(::kill(wm, SIGCONT), 0);
    ASSERT_TRUE(x.settled()) << logTail(root + "/debug.log", 20);
    EXPECT_EQ(x.marker("tool"), 1) << "the key typed after it closed was lost; the focus on "
                                   << x.xdotool({"getwindowfocus", "-f"}).toStdString()
                                   << ", the main window " << d.wid.toStdString();
    d.key("b");
    ASSERT_TRUE(x.settled());
    ASSERT_EQ(x.marker("tool"), 0);
  }
  EXPECT_TRUE(QFileInfo::exists(folder + "/data.txt")) << "the project was closed";
}

}  // namespace dialogs_xvfb_test

namespace dialogs_xvfb_test {

namespace {

// The value of `key` in a layer's description file (empty when missing).
QString layerValue(const QString &folder, int layer, const QString &key) {
  for (const QString &line :
       readTextFile(folder + QString("/%1/layerData.txt").arg(layer, 4, 10, QChar('0'))))
    if (line.startsWith(key + ':')) return line.mid(key.size() + 1);
  return {};
}

// Saves with Ctrl+S and waits until the project's files have been written.
::testing::AssertionResult saved(XSession &x, Driver &d) {
  const QDateTime before = QFileInfo(d.folder + "/data.txt").lastModified();
  d.key("ctrl+s");
  if (!x.settled()) return ::testing::AssertionFailure() << "Ctrl+S was not answered";
  if (!apptest::waitForNewer(d.folder + "/data.txt", before, 60000))
    return ::testing::AssertionFailure() << "the project was not saved";
  return ::testing::AssertionSuccess();
}

}  // namespace

class TabAndTheNextKey : public ::testing::TestWithParam<bool> {};

// Tab and Shift+Tab in a layer's opacity field go to the next field down and
// up the rows (round from the bottom to the top), never into a name box: the
// key typed next goes into that field, no layer is renamed and no tool is
// chosen. In the label box, the one field of its dialog, Tab keeps the text
// and its caret: the next key adds to it.
TEST_P(TabAndTheNextKey, GoesIntoTheNextOpacityFieldOrStaysInTheOneField) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const bool managed = GetParam();
  if (managed && !XSession::windowManagerAvailable()) GTEST_SKIP() << "no window manager (openbox)";
  const QString root = test::freshDir(managed ? "xtabrowswm" : "xtabrows");
  const QString folder = makeTimedProject(root + "/Walk.zt");
  XSession x;
  Driver d{x, {x, {}}, {}, folder};
  ASSERT_TRUE(startOn(x, d, managed, root));
  ASSERT_EQ(x.marker("tool"), 0);

  struct Case {
    const char *name;
    int from;
    bool back;
    QString first, next;
    // The opacity of the Background, Layer 1 and Layer 2 afterwards.
    std::array<int, 3> opacity;
  };
  // The rows list the top layer first: Layer 2, Layer 1, Background.
  const Case cases[] = {
      {"Tab, then a letter", 1, false, "70", "e", {100, 70, 100}},
      {"Tab, then a number", 1, false, "60", "45", {45, 60, 100}},
      {"Shift+Tab, then a letter", 1, true, "50", "q", {45, 50, 100}},
      {"Shift+Tab, then a number", 1, true, "40", "35", {45, 40, 35}},
      {"Tab from the bottom row goes round to the top", 0, false, "30", "25", {30, 40, 25}},
      {"Shift+Tab from the top row goes round to the bottom", 2, true, "20", "b", {30, 40, 20}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QRect field = d.out.waitFor("layerOpacity" + QByteArray::number(c.from));
    ASSERT_FALSE(field.isEmpty()) << d.out.text.constData();
    d.clickAt(field.center());
    ASSERT_TRUE(x.handled());
    // Typed in one burst: the value, Tab, the next key and Enter.
    QStringList burst{"key", "--delay", "0"};
    for (const QChar ch : c.first) burst << QString(ch);
    burst << (c.back ? "shift+Tab" : "Tab");
    for (const QChar ch : c.next) burst << QString(ch);
    burst << "Return";
    x.xdotool(burst);
    ASSERT_TRUE(waitUntil([&] { return x.settled(5000) && x.marker("keys") == 1; }, 30000));
    EXPECT_EQ(x.marker("tool"), 0) << "the key after Tab reached the screen";
    ASSERT_TRUE(saved(x, d));
    EXPECT_EQ(layerValue(folder, 1, "layerName"), "Layer 1");
    EXPECT_EQ(layerValue(folder, 2, "layerName"), "Layer 2");
    for (int layer = 0; layer < 3; ++layer)
      EXPECT_EQ(layerValue(folder, layer, "layerOpacity"), QString::number(c.opacity[size_t(layer)]))
          << "layer " << layer;
  }

  // The label box: "lbl e", Tab, "X", Enter stores "lbl eX".
  const QRect button = d.out.waitFor("labelDrawingButton");
  ASSERT_FALSE(button.isEmpty());
  const qsizetype since = d.out.text.size();
  d.clickAt(button.center());
  ASSERT_TRUE(d.popupOpened(since));
  x.xdotool({"key", "--delay", "0", "l", "b", "l", "space", "e", "Tab", "X", "Return"});
  ASSERT_TRUE(waitUntil([&] { return x.settled(5000) && x.marker("keys") == 1; }, 30000));
  EXPECT_EQ(x.marker("tool"), 0);
  ASSERT_TRUE(saved(x, d));
  const QString labels = readTextFile(folder + "/0001/layerData.txt").join('\n');
  EXPECT_TRUE(labels.contains("lbl eX")) << labels.toStdString();
  EXPECT_EQ(layerValue(folder, 1, "layerName"), "Layer 1");

  // "Revert to saved" after a change: the question's framed button, which
  // Space presses, is "Cancel", the button Enter presses; neither reverts.
  d.key("F6");
  ASSERT_TRUE(x.settled());
  const int drawings = x.marker("drawings");
  for (const char *answer : {"space", "Return"}) {
    SCOPED_TRACE(answer);
    ASSERT_TRUE(d.chooseMenu("File", "Revert_to_saved"));
    QString box;
    ASSERT_TRUE(waitUntil([&] { return !(box = d.others().value(0)).isEmpty(); })) << "no question";
    ASSERT_TRUE(waitUntil([&] { return x.xdotool({"getwindowfocus", "-f"}) == box; }, 60000));
    d.key(answer);
    ASSERT_TRUE(waitUntil([&] { return d.others().isEmpty(); })) << "the question stayed up";
    ASSERT_TRUE(waitUntil([&] { return x.settled(5000) && x.marker("keys") == 1; }, 30000));
    EXPECT_EQ(x.marker("drawings"), drawings) << "the project was reverted";
  }
}

INSTANTIATE_TEST_SUITE_P(WindowManager, TabAndTheNextKey, ::testing::Values(false, true), dialogCaseName);

class RefusedValue : public ::testing::TestWithParam<bool> {};

// A refused rate, in File › Change framerate and in the new-project dialog:
// its message is answered with Enter and the corrected rate typed and
// entered in the same burst. The message is a panel of the window: the keys
// after Enter go back into the field, its text selected, and the project
// gets the corrected rate.
TEST_P(RefusedValue, TheCorrectionTypedInTheSameBurstAsTheAnswerLandsWhole) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const bool managed = GetParam();
  if (managed && !XSession::windowManagerAvailable()) GTEST_SKIP() << "no window manager (openbox)";
  const QString root = test::freshDir(managed ? "xrefusedwm" : "xrefused");
  const QString folder = makeTimedProject(root + "/Walk.zt");
  XSession x;
  Driver d{x, {x, {}}, {}, folder};
  ASSERT_TRUE(startOn(x, d, managed, root));
  const char *refusal = "Framerate must be between 1 and 30";
  // The refused rate and Enter; the message comes up over the dialog, in
  // the window (no window of its own).
  auto refuse = [&] {
    d.out.region("canvas");
    const qsizetype since = d.out.text.size();
    x.xdotool({"key", "--delay", "0", "3", "1", "Return"});
    if (!waitUntil([&] {
          d.out.region("canvas");
          return d.out.text.mid(since).contains(refusal) &&
                 !printedRegion(d.out.text.mid(since), "message").isEmpty();
        }))
      return false;
    return d.others().isEmpty();
  };

  // File › Change framerate.
  d.opened = d.out.text.size();
  ASSERT_TRUE(d.chooseMenu("File", "Change_framerate"));
  ASSERT_TRUE(d.popupOpened(d.opened));
  ASSERT_TRUE(refuse()) << "no message in the window: " << d.out.text.mid(d.opened).constData();
  // The screen shows it: the panel and its text, in the window.
  {
    const QRect panel = printedRegion(d.out.text.mid(d.opened), "message");
    const QMap<QString, int> g = x.geometry(d.wid);
    const QRect onScreen = panel.translated(g.value("X"), g.value("Y"));
    auto light = [&](const QImage &shot) {
      int n = 0;
      for (int y = onScreen.top(); y <= onScreen.bottom(); ++y)
        for (int x0 = onScreen.left(); x0 <= onScreen.right(); ++x0)
          n += shot.rect().contains(x0, y) && qGray(shot.pixel(x0, y)) > 200;
      return n;
    };
    const QImage shown = apptest::waitForScreen(x, [&](const QImage &shot) {
      return apptest::countColour(shot, onScreen, 0xFF35383Cu) > onScreen.width() * onScreen.height() / 3 &&
             light(shot) > 100;
    });
    EXPECT_GT(apptest::countColour(shown, onScreen, 0xFF35383Cu), onScreen.width() * onScreen.height() / 3)
        << "no message panel on the screen";
    EXPECT_GT(light(shown), 100) << "no text on the message panel";
  }
  x.xdotool({"key", "--delay", "0", "Return", "1", "2", "Return"});
  ASSERT_TRUE(waitUntil([&] { return x.settled(5000) && x.marker("keys") == 1; }, 30000))
      << "the dialog did not close";
  ASSERT_TRUE(saved(x, d));
  EXPECT_TRUE(dataLines(folder + "/data.txt").contains("framesPerSecond:12.0"))
      << dataLines(folder + "/data.txt").join('\n').toStdString();

  // The new-project dialog, from Ctrl+N.
  d.opened = d.out.text.size();
  d.key("ctrl+n");
  ASSERT_FALSE(d.out.waitFor("newProject.okay", d.opened).isEmpty());
  ASSERT_TRUE(refuse()) << "no message in the window: " << d.out.text.mid(d.opened).constData();
  const qsizetype since = d.out.text.size();
  x.xdotool({"key", "--delay", "0", "Return", "1", "2", "Return"});
  ASSERT_FALSE(d.out.waitFor("canvas", since, 60000).isEmpty()) << "no new project";
  ASSERT_TRUE(waitUntil([&] { return x.settled(5000) && x.marker("keys") == 1; }, 30000));
  double stored = 0;
  waitUntil([&] {
    QFile f(root + "/appdata/Zeltra/preferences.json");
    if (!f.open(QIODevice::ReadOnly)) return false;
    stored = QJsonDocument::fromJson(f.readAll())
                 .object()
                 .value("defaultframerate")
                 .toObject()
                 .value("real")
                 .toDouble();
    return stored != 0;
  });
  EXPECT_EQ(stored, 12);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, RefusedValue, ::testing::Values(false, true), dialogCaseName);

class KeysAfterACommand : public ::testing::TestWithParam<bool> {};

// Keys typed straight after a command that changes the screen act on the
// screen it shows: the eraser's key 0, 20 and 50 ms after Enter in the home
// screen's new-project dialog; a path typed straight after Ctrl+O goes whole
// into the open panel, and the key after the panel's Enter acts on the
// project it opened.
TEST_P(KeysAfterACommand, ActOnTheScreenTheCommandShows) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const bool managed = GetParam();
  if (managed && !XSession::windowManagerAvailable()) GTEST_SKIP() << "no window manager (openbox)";
  const QString root = test::freshDir(managed ? "xkeysaftercommandwm" : "xkeysaftercommand");
  const QString folder = makeTimedProject(root + "/Walk.zt");
  XSession x;
  ASSERT_TRUE(startServer(x, managed, root)) << x.failure.toStdString();
  ASSERT_TRUE(x.launch({}));
  Driver d{x, {x, {}}, shownWindow(x), folder};
  ASSERT_FALSE(d.wid.isEmpty()) << noWindowReport(x);
  if (!managed) x.xdotool({"windowfocus", "--sync", d.wid});
  ASSERT_TRUE(waitUntil([&] { return x.settled(5000) && x.marker("keys") == 1; }, 60000))
      << "the home screen did not take the keys";
  ASSERT_EQ(x.marker("tool"), -1) << "a project is open";

  for (const char *delay : {"0", "20", "50"}) {
    SCOPED_TRACE(std::string("the key ") + delay + " ms after Enter");
    const qsizetype since = d.out.text.size();
    d.key("ctrl+n");
    ASSERT_FALSE(d.out.waitFor("newProject.okay", since).isEmpty());
    x.xdotool({"key", "--delay", delay, "Return", "e"});
    ASSERT_FALSE(d.out.waitFor("canvas", since, 60000).isEmpty()) << "no new project";
    ASSERT_TRUE(waitUntil([&] { return x.settled(5000) && x.marker("keys") == 1; }, 30000));
    EXPECT_EQ(x.marker("tool"), 1) << "the eraser's key was lost";
    // The brush again (the tool is kept for the next project), and back to
    // the home screen.
    d.key("b");
    ASSERT_TRUE(x.settled());
    ASSERT_EQ(x.marker("tool"), 0);
    d.key("ctrl+w");
    ASSERT_TRUE(
        waitUntil([&] { return x.settled(5000) && x.marker("tool") == -1 && x.marker("keys") == 1; }, 30000))
        << "the new project did not close";
  }

  // Ctrl+O and the path in one burst; the panel's Enter and the eraser's
  // key in another.
  x.xdotool({"key", "--delay", "0", "ctrl+o", "type", "--delay", "0", folder});
  QString panel;
  ASSERT_TRUE(waitUntil([&] { return !(panel = d.others().value(0)).isEmpty(); }));
  ASSERT_TRUE(x.handled());
  x.xdotool({"key", "--delay", "0", "Return", "e"});
  ASSERT_TRUE(waitUntil([&] { return d.others().isEmpty(); })) << "the panel stayed up";
  ASSERT_TRUE(
      waitUntil([&] { return x.settled(5000) && x.marker("keys") == 1 && x.marker("layers") == 3; }, 60000))
      << "the project was not opened: " << d.out.text.right(2000).constData()
      << x.unread().right(2000).constData();
  EXPECT_FALSE(x.unread().contains("doesn't exist"));
  EXPECT_EQ(x.marker("tool"), 1) << "the key after the panel's Enter was lost";

  // Back on the home screen, "Open recent" and its first entry (the project
  // just closed), clicked with the eraser's key in the same burst.
  d.key("b");
  ASSERT_TRUE(x.settled());
  ASSERT_EQ(x.marker("tool"), 0);
  d.key("ctrl+w");
  ASSERT_TRUE(
      waitUntil([&] { return x.settled(5000) && x.marker("tool") == -1 && x.marker("keys") == 1; }, 30000))
      << "the project did not close";
  const qsizetype since = d.mark();
  ASSERT_TRUE(d.chooseMenu("File", "Open_recent"));
  const QRect recent = printedRegion(d.out.text.mid(since), "menuEntry:Open_recent");
  ASSERT_FALSE(recent.isEmpty());
  // The menu and its submenu of recent projects, beside the entry.
  ASSERT_TRUE(waitUntil([&] { return d.others().size() >= 2; })) << "no list of recent projects";
  const QPoint first(recent.right() + 40, recent.center().y());
  x.xdotool({"mousemove", "--window", d.wid, QString::number(first.x()), QString::number(first.y()), "click",
             "1", "key", "e"});
  ASSERT_TRUE(
      waitUntil([&] { return x.settled(5000) && x.marker("keys") == 1 && x.marker("layers") == 3; }, 60000))
      << "the recent project was not opened";
  EXPECT_EQ(x.marker("tool"), 1) << "the key after the choice was lost";
}

INSTANTIATE_TEST_SUITE_P(WindowManager, KeysAfterACommand, ::testing::Values(false, true), dialogCaseName);

}  // namespace dialogs_xvfb_test

namespace dialogs_xvfb_test {

namespace {

// A white Background and `layers` - 1 drawing layers of one clear drawing
// each: more rows than the timeline shows at once.
QString makeManyLayerProject(const QString &folder, int layers) {
  apptest::writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  for (int i = 1; i < layers; ++i) {
    const QString layer = folder + QString("/%1").arg(i, 4, 10, QChar('0'));
    apptest::writeText(layer + "/layerData.txt",
                       "layerName:Layer " + QByteArray::number(i) +
                           "\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
                           "layerLocked:false\n0000:0001:1:\n");
    apptest::writeFilledDrawing(layer + "/0000.png");
  }
  return folder;
}

// Whether `inner` lies wholly within the height of `outer`.
bool wholly(const QRect &inner, const QRect &outer) {
  return !inner.isEmpty() && inner.top() >= outer.top() && inner.bottom() <= outer.bottom();
}

}  // namespace

class TabInManyRows : public ::testing::TestWithParam<bool> {};

// With more layers than the timeline shows, Tab from the lowest opacity
// field in view scrolls the next row into view: the value typed next is seen
// landing there (the field's bar shows it on the screen). Tab from a name
// box goes on to the next row's opacity field, never into the next name box:
// no layer is renamed, and a number typed after it is that field's.
TEST_P(TabInManyRows, ReachesAFieldInViewAndNeverANameBox) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const bool managed = GetParam();
  if (managed && !XSession::windowManagerAvailable()) GTEST_SKIP() << "no window manager (openbox)";
  const QString root = test::freshDir(managed ? "xtabmanyrowswm" : "xtabmanyrows");
  constexpr int layers = 24;
  const QString folder = makeManyLayerProject(root + "/Rows.zt", layers);
  XSession x;
  Driver d{x, {x, {}}, {}, folder};
  ASSERT_TRUE(startOn(x, d, managed, root));
  ASSERT_EQ(x.marker("layers"), layers);

  // The rows in view, and the lowest opacity field wholly among them.
  QRect rows = d.out.waitFor("timelineRows");
  ASSERT_FALSE(rows.isEmpty()) << d.out.text.right(3000).constData();
  int lowest = -1;
  for (int i = 0; i < layers && lowest < 0; ++i)
    if (wholly(d.region("layerOpacity" + QByteArray::number(i)), rows)) lowest = i;
  ASSERT_GT(lowest, 0) << "every row is in view: the test needs more layers";
  const QByteArray next = "layerOpacity" + QByteArray::number(lowest - 1);
  ASSERT_FALSE(wholly(d.region(next), rows)) << "the next row is in view already";

  d.clickAt(d.region("layerOpacity" + QByteArray::number(lowest)).center());
  ASSERT_TRUE(x.handled());
  const qsizetype since = d.mark();
  x.xdotool({"key", "--delay", "0", "Tab", "7", "Return"});
  ASSERT_TRUE(waitUntil([&] { return x.settled(5000) && x.marker("keys") == 1; }, 30000));
  // The rows scrolled: the field reached lies in view, and the screen shows
  // its new value there, a bar of 7 % over its dark box.
  rows = d.out.waitFor("timelineRows", since);
  const QRect reached = printedRegion(d.out.text.mid(since), next);
  ASSERT_TRUE(wholly(reached, rows)) << "the field Tab reached is out of view";
  const QMap<QString, int> g = x.geometry(d.wid);
  const QRect field = reached.translated(g.value("X"), g.value("Y")).adjusted(8, 4, -8, -4);
  const int area = field.width() * field.height();
  const QImage shown = apptest::waitForScreen(x, [&](const QImage &shot) {
    return apptest::countColour(shot, field, 0xFF797979u) < area / 4 &&
           apptest::countColour(shot, field, 0xFF2B2B2Bu) > area / 3;
  });
  EXPECT_LT(apptest::countColour(shown, field, 0xFF797979u), area / 4) << "the bar of 7 % is not on the screen";
  EXPECT_GT(apptest::countColour(shown, field, 0xFF2B2B2Bu), area / 3) << "the field is not on the screen";
  ASSERT_TRUE(saved(x, d));
  EXPECT_EQ(layerValue(folder, lowest - 1, "layerOpacity"), "7");
  EXPECT_EQ(layerValue(folder, lowest, "layerOpacity"), "100");

  // From a name box in view: Tab, a number, Enter. The number went into the
  // next row's opacity field.
  const int from = lowest - 1;
  d.clickAt(d.out.waitFor("layerName" + QByteArray::number(from), since).center());
  ASSERT_TRUE(x.handled());
  x.xdotool({"key", "--delay", "0", "Tab", "4", "0", "Return"});
  ASSERT_TRUE(waitUntil([&] { return x.settled(5000) && x.marker("keys") == 1; }, 30000));
  EXPECT_EQ(x.marker("tool"), 0) << "a key after Tab reached the screen";
  ASSERT_TRUE(saved(x, d));
  for (int i = 1; i < layers; ++i)
    EXPECT_EQ(layerValue(folder, i, "layerName"), QString("Layer %1").arg(i)) << "layer " << i << " renamed";
  EXPECT_EQ(layerValue(folder, from - 1, "layerOpacity"), "40");
  EXPECT_EQ(layerValue(folder, from, "layerOpacity"), "7");
  // Shift+Tab from a name box: its own row's field.
  d.clickAt(d.out.waitFor("layerName" + QByteArray::number(from), since).center());
  ASSERT_TRUE(x.handled());
  x.xdotool({"key", "--delay", "0", "shift+Tab", "6", "0", "Return"});
  ASSERT_TRUE(waitUntil([&] { return x.settled(5000) && x.marker("keys") == 1; }, 30000));
  ASSERT_TRUE(saved(x, d));
  EXPECT_EQ(layerValue(folder, from, "layerOpacity"), "60");
  EXPECT_EQ(layerValue(folder, from, "layerName"), QString("Layer %1").arg(from));
}

INSTANTIATE_TEST_SUITE_P(WindowManager, TabInManyRows, ::testing::Values(false, true), dialogCaseName);

class LeftUntouched : public ::testing::TestWithParam<bool> {};

// The label box opened and left without typing, by Enter and by a click
// outside it, and a layer's name box and opacity field visited the same
// way: the project is not marked changed, no undo step is added and its
// files stay as they were. A real label change afterwards takes one Ctrl+Z.
TEST_P(LeftUntouched, ChangesNothing) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const bool managed = GetParam();
  if (managed && !XSession::windowManagerAvailable()) GTEST_SKIP() << "no window manager (openbox)";
  const QString root = test::freshDir(managed ? "xuntouchedwm" : "xuntouched");
  const QString folder = makeTimedProject(root + "/Walk.zt");
  XSession x;
  Driver d{x, {x, {}}, {}, folder};
  ASSERT_TRUE(startOn(x, d, managed, root));
  ASSERT_EQ(x.marker("changed"), 0);
  const int undos = x.marker("undos");
  ASSERT_GE(undos, 0);
  const QString layerData = folder + "/0001/layerData.txt";
  const QStringList before = readTextFile(layerData);
  const QRect canvas = d.region("canvas");

  struct Visit {
    const char *name;
    QByteArray region;
    bool popup;
    std::function<void()> leave;
  };
  const Visit visits[] = {
      {"label box, Enter", "labelDrawingButton", true, [&] { d.key("Return"); }},
      {"label box, a click outside", "labelDrawingButton", true,
       [&] { d.clickAt(canvas.center()); }},
      {"name box, Enter", "layerName1", false, [&] { d.key("Return"); }},
      // A click on the next name box leaves the first; Enter the second.
      {"name box, a click on another", "layerName1", false,
       [&] {
         d.clickAt(d.region("layerName2").center());
         d.key("Return");
       }},
      {"opacity field, Enter", "layerOpacity1", false, [&] { d.key("Return"); }},
  };
  for (const Visit &v : visits) {
    SCOPED_TRACE(v.name);
    const qsizetype since = d.out.text.size();
    ASSERT_TRUE(d.clickRegion(v.region));
    if (v.popup) {
      ASSERT_TRUE(d.popupOpened(since));
    }
    ASSERT_TRUE(x.handled());
    v.leave();
    ASSERT_TRUE(waitUntil([&] { return x.settled(5000) && x.marker("keys") == 1; }, 30000));
    EXPECT_EQ(x.marker("changed"), 0) << "the project is marked changed";
    EXPECT_EQ(x.marker("undos"), undos) << "an undo step was added";
    EXPECT_EQ(readTextFile(layerData), before);
  }

  // A real change: one undo step, taken back by one Ctrl+Z.
  const qsizetype since = d.out.text.size();
  ASSERT_TRUE(d.clickRegion("labelDrawingButton"));
  ASSERT_TRUE(d.popupOpened(since));
  x.xdotool({"key", "--delay", "0", "w", "a", "l", "k", "Return"});
  ASSERT_TRUE(waitUntil([&] { return x.settled(5000) && x.marker("keys") == 1; }, 30000));
  EXPECT_EQ(x.marker("changed"), 1);
  EXPECT_EQ(x.marker("undos"), undos + 1);
  d.key("ctrl+z");
  ASSERT_TRUE(x.settled());
  EXPECT_EQ(x.marker("undos"), undos);
  ASSERT_TRUE(saved(x, d));
  EXPECT_FALSE(readTextFile(layerData).join('\n').contains("walk")) << "one Ctrl+Z did not undo the label";
}

INSTANTIATE_TEST_SUITE_P(WindowManager, LeftUntouched, ::testing::Values(false, true), dialogCaseName);

}  // namespace dialogs_xvfb_test

namespace dialogs_xvfb_test {

class OneBurst : public ::testing::TestWithParam<bool> {};

// A refused value, Enter, Enter to answer the message, the correction,
// Enter and the eraser's key, all typed in one burst, twenty times in the
// frame-rate dialog and twenty in the resize dialog: each time the message
// comes and goes, the correction is what the project gets and the last key
// chooses the eraser on the screen behind.
TEST_P(OneBurst, ThroughARefusalEveryKeyLandsWhereItIsAimedTwentyTimesOfTwenty) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const bool managed = GetParam();
  if (managed && !XSession::windowManagerAvailable()) GTEST_SKIP() << "no window manager (openbox)";
  const QString root = test::freshDir(managed ? "xoneburstwm" : "xoneburst");
  const QString folder = makeTimedProject(root + "/Walk.zt");
  XSession x;
  Driver d{x, {x, {}}, {}, folder};
  ASSERT_TRUE(startOn(x, d, managed, root));
  ASSERT_EQ(x.marker("tool"), 0);

  struct Dialog {
    const char *name;
    QByteArray menuEntry;
    QByteArray refusal;
    // The keys up to the refusal's Enter, and the correction, by run.
    std::function<QStringList(int)> refused;
    std::function<QStringList(int)> correction;
    std::function<bool(int)> landed;
  };
  auto keys = [](const QString &digits) {
    QStringList k;
    for (const QChar ch : digits) k << QString(ch);
    return k;
  };
  const Dialog dialogs[] = {
      {"frame rate", "Change_framerate", "Framerate must be between 1 and 30", [&](int) { return keys("99"); },
       [&](int run) { return keys(run % 2 ? "12" : "24"); },
       [&](int run) {
         return dataLines(folder + "/data.txt").contains(run % 2 ? "framesPerSecond:12.0" : "framesPerSecond:24.0");
       }},
      // The width 0 is refused; the keys go back to it. Half the size and
      // back: the height follows the width.
      {"resize", "Resize_or_crop/expand", "Width must be between 1 and 4096", [&](int) { return keys("0"); },
       [&](int run) { return keys(run % 2 ? "320" : "160"); },
       [&](int run) {
         const QStringList data = dataLines(folder + "/data.txt");
         return data.contains(run % 2 ? "canvasWidth:320" : "canvasWidth:160") &&
                data.contains(run % 2 ? "canvasHeight:240" : "canvasHeight:120");
       }},
  };
  for (const Dialog &dialog : dialogs) {
    for (int run = 0; run < 20; ++run) {
      SCOPED_TRACE(std::string(dialog.name) + ", run " + std::to_string(run));
      d.opened = d.out.text.size();
      ASSERT_TRUE(d.chooseMenu("File", dialog.menuEntry));
      ASSERT_TRUE(d.popupOpened(d.opened));
      QStringList burst = QStringList{"key", "--delay", "0"} + dialog.refused(run);
      burst << "Return" << "Return";
      burst += dialog.correction(run);
      burst << "Return" << "e";
      x.xdotool(burst);
      const bool closed = waitUntil([&] { return x.settled(5000) && x.marker("keys") == 1; }, 60000);
      if (const QString shots = qEnvironmentVariable("ZELTRA_TEST_SHOTS"); !closed && !shots.isEmpty())
        x.screen().save(shots + "/one-burst-" + QString::fromLatin1(dialog.name).replace(' ', '-') +
                        (managed ? "-wm" : "") + ".png");
      ASSERT_TRUE(closed) << "the dialog or its message stayed up; other windows: " << d.others().join(' ').toStdString()
          << "\n" << d.out.text.mid(d.opened).right(1500).constData();
      // The refusal was said (its message may come and go before it is
      // laid out, the keys that answer it waiting for it).
      d.out.region("canvas");
      EXPECT_EQ(d.out.text.mid(d.opened).count(dialog.refusal), 1) << "not refused once";
      EXPECT_EQ(x.marker("tool"), 1) << "the key after Okay was lost";
      EXPECT_TRUE(d.others().isEmpty());
      ASSERT_TRUE(saved(x, d));
      EXPECT_TRUE(dialog.landed(run)) << dataLines(folder + "/data.txt").join('\n').toStdString();
      d.key("b");
      ASSERT_TRUE(x.settled());
      ASSERT_EQ(x.marker("tool"), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WindowManager, OneBurst, ::testing::Values(false, true), dialogCaseName);

class FrameRateBurst : public ::testing::TestWithParam<bool> {};

// The frame-rate dialog typed into the moment it is up, fifty times: 99,
// Enter (refused), Enter (the message answered), the correction, Enter and
// the pan tool's key, with no pause between them. Each time the project gets
// the correction and nothing else (a 9 lost would apply 9 fps, and the keys
// after it would reach the screen: Enter plays), and the last key chooses the
// pan tool on the screen behind.
TEST_P(FrameRateBurst, TypedStraightIntoTheDialogAppliesWhatIsTypedFiftyTimesOfFifty) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const bool managed = GetParam();
  if (managed && !XSession::windowManagerAvailable()) GTEST_SKIP() << "no window manager (openbox)";
  const QString root = test::freshDir(managed ? "xrateburstwm" : "xrateburst");
  const QString folder = makeTimedProject(root + "/Walk.zt");
  XSession x;
  Driver d{x, {x, {}}, {}, folder};
  ASSERT_TRUE(startOn(x, d, managed, root, DebugLog::on));
  ASSERT_EQ(x.marker("tool"), 0);
  for (int run = 0; run < 50; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const QString rate = run % 2 ? "14" : "13";
    d.opened = d.out.text.size();
    ASSERT_TRUE(d.chooseMenu("File", "Change_framerate"));
    ASSERT_TRUE(d.popupOpened(d.opened));
    x.xdotool({"key", "--delay", "0", "9", "9", "Return", "Return", rate.left(1), rate.mid(1), "Return", "h"});
    const bool closed = waitUntil([&] { return x.settled(5000) && x.marker("keys") == 1; }, 60000);
    ASSERT_TRUE(closed) << "the dialog or its message stayed up; other windows: " << d.others().join(' ').toStdString()
                        << "\n"
                        << d.out.text.mid(d.opened).right(1500).constData() << "\n"
                        << logTail(root + "/debug.log", 40);
    d.out.region("canvas");
    EXPECT_EQ(d.out.text.mid(d.opened).count("Framerate must be between 1 and 30"), 1)
        << "not refused once\n"
        << logTail(root + "/debug.log", 40);
    EXPECT_EQ(x.marker("playing"), 0) << "a key of the burst played the project";
    EXPECT_EQ(x.marker("tool"), 4) << "the key after Okay did not choose the pan tool\n"
                                   << logTail(root + "/debug.log", 40);
    ASSERT_TRUE(saved(x, d));
    const QStringList data = dataLines(folder + "/data.txt");
    EXPECT_TRUE(data.contains("framesPerSecond:" + rate + ".0"))
        << data.join('\n').toStdString() << "\n"
        << logTail(root + "/debug.log", 40);
    if (::testing::Test::HasFailure()) return;
    d.key("b");
    ASSERT_TRUE(x.settled());
    ASSERT_EQ(x.marker("tool"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(WindowManager, FrameRateBurst, ::testing::Values(false, true), dialogCaseName);

class PathAfterCtrlO : public ::testing::TestWithParam<bool> {};

// Ctrl+O and a project's path typed in one burst, then Enter, twenty times,
// between two projects: the panel gets the whole path, its first "/"
// included, and the project named opens.
TEST_P(PathAfterCtrlO, ReachesThePanelWholeTwentyTimesOfTwenty) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const bool managed = GetParam();
  if (managed && !XSession::windowManagerAvailable()) GTEST_SKIP() << "no window manager (openbox)";
  const QString root = test::freshDir(managed ? "xpathafterctrlowm" : "xpathafterctrlo");
  const QString walk = makeTimedProject(root + "/Walk.zt");
  const QString rows = makeManyLayerProject(root + "/Rows.zt", 5);
  XSession x;
  Driver d{x, {x, {}}, {}, walk};
  ASSERT_TRUE(startOn(x, d, managed, root));
  ASSERT_EQ(x.marker("layers"), 3);
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    const bool toRows = run % 2 == 0;
    x.xdotool({"key", "--delay", "0", "ctrl+o", "type", "--delay", "0", toRows ? rows : walk});
    QString panel;
    ASSERT_TRUE(waitUntil([&] { return !(panel = d.others().value(0)).isEmpty(); }));
    ASSERT_TRUE(x.handled());
    x.xdotool({"key", "--delay", "0", "Return"});
    const bool gone = waitUntil([&] { return d.others().isEmpty(); });
    if (const QString shots = qEnvironmentVariable("ZELTRA_TEST_SHOTS"); !gone && !shots.isEmpty())
      x.screen().save(shots + (managed ? "/path-after-ctrl-o-wm.png" : "/path-after-ctrl-o.png"));
    ASSERT_TRUE(gone) << "the panel stayed up";
    ASSERT_TRUE(waitUntil(
        [&] { return x.settled(5000) && x.marker("keys") == 1 && x.marker("layers") == (toRows ? 5 : 3); },
        60000))
        << "the project was not opened: " << x.unread().right(2000).constData();
  }
  d.out.region("canvas");
  EXPECT_FALSE(d.out.text.contains("doesn't exist"));
}

INSTANTIATE_TEST_SUITE_P(WindowManager, PathAfterCtrlO, ::testing::Values(false, true), dialogCaseName);

}  // namespace dialogs_xvfb_test

namespace dialogs_xvfb_test {

namespace {

constexpr int burstCanvasW = 480, burstCanvasH = 360;

// A white Background and one layer of one clear drawing on a 480 x 360
// canvas, the drawing current.
QString makeClearProject(const QString &folder) {
  apptest::writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n", "12.0",
                            {burstCanvasW, burstCanvasH});
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0001:0:\n");
  QImage clear(burstCanvasW, burstCanvasH, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  EXPECT_TRUE(clear.save(folder + "/0001/0000.png"));
  return folder;
}

// A 29-point zigzag from (30, top): every point a corner, so a point that
// never reached the stroke leaves its corner cut off.
std::vector<QPointF> cornerZigzag(double top) {
  std::vector<QPointF> points;
  for (int i = 0; i < 29; ++i) points.emplace_back(30 + 15 * i, top + (i % 2 == 0 ? 0 : 24));
  return points;
}

bool inkNear(const QImage &drawing, QPointF p, int radius) {
  for (int dy = -radius; dy <= radius; ++dy)
    for (int dx = -radius; dx <= radius; ++dx) {
      const int x = int(std::lround(p.x())) + dx, y = int(std::lround(p.y())) + dy;
      if (dx * dx + dy * dy <= radius * radius && drawing.rect().contains(x, y) &&
          qAlpha(drawing.pixel(x, y)) > 100)
        return true;
    }
  return false;
}

int inkIn(const QImage &drawing, const QRect &area) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      n += drawing.rect().contains(x, y) && qAlpha(drawing.pixel(x, y)) > 100;
  return n;
}

}  // namespace

class StrokesAfterWork : public ::testing::TestWithParam<bool> {};

// After a stretch of work (the frame-rate, label, resize and settings
// dialogs, a menu, a second project opened and the first one switched back
// to), three zigzags each sent as one burst, press to release, and after
// each its twin drawn at a hand's pace below it, with a dialog opened and
// closed between runs; then a lasso outline sent at once round a stroke.
// Every burst passes through every point sent and leaves as much ink as its
// twin, and the outline selects: Delete clears what it went round.
TEST_P(StrokesAfterWork, KeepEveryPointSent) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const bool managed = GetParam();
  if (managed && !XSession::windowManagerAvailable()) GTEST_SKIP() << "no window manager (openbox)";
  const QString root = test::freshDir(managed ? "xstrokesafterworkwm" : "xstrokesafterwork");
  const QString folder = makeClearProject(root + "/Clear.zt");
  const QString other = makeTimedProject(root + "/Walk.zt");
  QJsonObject prefs{{"brushsize", QJsonObject{{"int", 5}}}, {"randomizeRotation", QJsonObject{{"bool", false}}}};
  apptest::writeText(root + "/appdata/Zeltra/preferences.json", QJsonDocument(prefs).toJson());
  XSession x;
  Driver d{x, {x, {}}, {}, folder};
  ASSERT_TRUE(startOn(x, d, managed, root));
  ASSERT_EQ(x.marker("tool"), 0);

  // A dialog opened from the menu and closed with Escape.
  auto dialogAndBack = [&](const QByteArray &entry) {
    d.opened = d.out.text.size();
    if (!d.chooseMenu("File", entry) || !d.popupOpened(d.opened)) return false;
    d.key("Escape");
    return waitUntil([&] { return x.settled(5000) && x.marker("keys") == 1; }, 30000);
  };
  // The stretch of work.
  ASSERT_TRUE(dialogAndBack("Change_framerate"));
  ASSERT_TRUE(dialogAndBack("Resize_or_crop/expand"));
  {
    const qsizetype since = d.out.text.size();
    ASSERT_TRUE(d.clickRegion("labelDrawingButton"));
    ASSERT_TRUE(d.popupOpened(since));
    d.key("Escape");
    ASSERT_TRUE(waitUntil([&] { return x.settled(5000) && x.marker("keys") == 1; }, 30000));
  }
  {
    const qsizetype since = d.out.text.size();
    ASSERT_TRUE(d.clickRegion("settingsButton"));
    ASSERT_TRUE(d.popupOpened(since));
    d.key("Escape");
    ASSERT_TRUE(waitUntil([&] { return x.settled(5000) && x.marker("keys") == 1; }, 30000));
  }
  for (const QString &path : {other, folder}) {
    x.xdotool({"key", "ctrl+o"});
    QString panel;
    ASSERT_TRUE(waitUntil([&] { return !(panel = d.others().value(0)).isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return x.xdotool({"getwindowfocus", "-f"}) == panel; }, 60000));
    d.type(path);
    d.key("Return");
    ASSERT_TRUE(waitUntil([&] { return d.others().isEmpty(); })) << "the panel stayed up";
    ASSERT_TRUE(waitUntil(
        [&] { return x.settled(5000) && x.marker("keys") == 1 && x.marker("layers") == (path == other ? 3 : 2); },
        60000));
  }
  ASSERT_TRUE(dialogAndBack("Change_framerate"));

  // Where the canvas lies now, and the screen point over a canvas point.
  ASSERT_TRUE(x.settled());
  const QRect canvas = d.region("canvas");
  ASSERT_FALSE(canvas.isEmpty());
  const QMap<QString, int> g = x.geometry(d.wid);
  const QPoint origin(g.value("X"), g.value("Y"));
  const double scale = std::min(canvas.width() / double(burstCanvasW), canvas.height() / double(burstCanvasH));
  auto screenAt = [&](QPointF c) {
    return origin + canvas.topLeft() +
           QPoint(int(std::lround(canvas.width() / 2.0 + (c.x() - burstCanvasW / 2.0) * scale)),
                  int(std::lround(canvas.height() / 2.0 + (c.y() - burstCanvasH / 2.0) * scale)));
  };
  auto canvasAt = [&](QPoint s) {
    const QPoint local = s - origin - canvas.topLeft();
    return QPointF(burstCanvasW / 2.0 + (local.x() - canvas.width() / 2.0) / scale,
                   burstCanvasH / 2.0 + (local.y() - canvas.height() / 2.0) / scale);
  };
  auto move = [](QPoint s) { return QStringList{"mousemove", QString::number(s.x()), QString::number(s.y())}; };

  constexpr int runs = 3, band = 72;
  std::vector<std::vector<QPoint>> sent, slowSent;
  for (int run = 0; run < runs; ++run) {
    std::vector<QPoint> fast, slow;
    for (QPointF p : cornerZigzag(6 + band * run)) fast.push_back(screenAt(p));
    for (QPointF p : cornerZigzag(6 + band * run + band / 2)) slow.push_back(screenAt(p));
    QStringList burst = move(fast[0]) + QStringList{"mousedown", "1"};
    for (size_t i = 1; i < fast.size(); ++i) burst += move(fast[i]);
    x.xdotool(burst + QStringList{"mouseup", "1"});
    ASSERT_TRUE(x.settled(120000));
    QStringList paced = move(slow[0]) + QStringList{"mousedown", "1"};
    for (size_t i = 1; i < slow.size(); ++i) paced += QStringList{"sleep", "0.02"} + move(slow[i]);
    x.xdotool(paced + QStringList{"mouseup", "1"}, 120000);
    ASSERT_TRUE(x.settled(120000));
    sent.push_back(fast);
    slowSent.push_back(slow);
    ASSERT_TRUE(dialogAndBack(run % 2 ? "Resize_or_crop/expand" : "Change_framerate"));
  }

  // A stroke low on the canvas, and a lasso outline sent at once round it.
  const std::vector<QPointF> mark = {{150, 300}, {200, 320}, {250, 300}, {300, 320}};
  {
    QStringList line = move(screenAt(mark[0])) + QStringList{"mousedown", "1"};
    for (size_t i = 1; i < mark.size(); ++i) line += QStringList{"sleep", "0.02"} + move(screenAt(mark[i]));
    x.xdotool(line + QStringList{"mouseup", "1"});
    ASSERT_TRUE(x.settled());
  }
  d.key("l");
  ASSERT_TRUE(x.settled());
  ASSERT_EQ(x.marker("tool"), 3);
  QStringList outline;
  for (int i = 0; i <= 40; ++i) {
    const double a = 2 * M_PI * i / 40;
    outline += move(screenAt({225 + 110 * std::cos(a), 310 + 35 * std::sin(a)}));
    if (i == 0) outline += QStringList{"mousedown", "1"};
  }
  x.xdotool(outline + QStringList{"mouseup", "1"});
  ASSERT_TRUE(x.settled());
  d.key("Delete");
  ASSERT_TRUE(x.settled());

  const QString png = folder + "/0001/0000.png";
  ASSERT_TRUE(saved(x, d));
  const QImage drawing = QImage(png).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(drawing.isNull());
  if (const QString shots = qEnvironmentVariable("ZELTRA_TEST_SHOTS"); !shots.isEmpty()) {
    drawing.save(shots + (managed ? "/strokes-after-work-wm.png" : "/strokes-after-work.png"));
    x.screen().save(shots + (managed ? "/strokes-after-work-screen-wm.png" : "/strokes-after-work-screen.png"));
  }
  // Where the screen's points landed on the canvas is read off the ink of
  // the zigzags (the view of a project switched back to may sit a little
  // otherwise than its printed place says): the box of the points sent,
  // stretched onto the box of the ink, less the brush's half width.
  QRectF sentBox, inkBox;
  for (const auto *list : {&sent, &slowSent})
    for (const auto &points : *list)
      for (QPoint p : points) sentBox |= QRectF(canvasAt(p), QSizeF(0.001, 0.001));
  for (int y = 0; y < 250; ++y)
    for (int x0 = 0; x0 < burstCanvasW; ++x0)
      if (qAlpha(drawing.pixel(x0, y)) > 100) inkBox |= QRectF(x0, y, 1, 1);
  ASSERT_FALSE(inkBox.isEmpty()) << "nothing was drawn";
  inkBox.adjust(2.5, 2.5, -2.5, -2.5);
  auto onCanvas = [&](QPoint p) {
    const QPointF c = canvasAt(p);
    return QPointF(inkBox.left() + (c.x() - sentBox.left()) * inkBox.width() / sentBox.width(),
                   inkBox.top() + (c.y() - sentBox.top()) * inkBox.height() / sentBox.height());
  };
  auto lostOf = [&](const std::vector<QPoint> &points) {
    QStringList lost;
    for (size_t i = 0; i < points.size(); ++i)
      if (!inkNear(drawing, onCanvas(points[i]), 3)) lost << QString::number(i);
    return lost;
  };
  const double k = inkBox.height() / sentBox.height();
  const QPoint shift = (onCanvas(screenAt({0, 0})) - QPointF(0, 0)).toPoint();
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(lostOf(slowSent[size_t(run)]).join(", ").toStdString(), "")
        << "points of the slow stroke missing from the drawing";
    EXPECT_EQ(lostOf(sent[size_t(run)]).join(", ").toStdString(), "")
        << "points of the burst missing from the drawing";
    const QRect fastBand(0, int(shift.y() + band * run * k), burstCanvasW, int(band / 2 * k));
    const int fastInk = inkIn(drawing, fastBand),
              slowInk = inkIn(drawing, fastBand.translated(0, int(band / 2 * k)));
    EXPECT_GT(slowInk, 500);
    EXPECT_NEAR(double(fastInk) / std::max(1, slowInk), 1.0, 0.05) << fastInk << " against " << slowInk;
  }
  EXPECT_EQ(inkIn(drawing, QRect(0, 250, burstCanvasW, burstCanvasH - 250)), 0)
      << "the outline sent at once selected nothing";
}

// Under openbox the window manager's click-to-focus binding holds the
// pointer frozen for a moment after each press on a window, and the X
// server keeps only the last of the moves queued meanwhile; the program
// draws through the device's own moves, which it never folds.
INSTANTIATE_TEST_SUITE_P(WindowManager, StrokesAfterWork, ::testing::Values(false, true), dialogCaseName);

}  // namespace dialogs_xvfb_test

namespace dialogs_xvfb_test {

// Without a window manager: while "Save changes?" is asked, a second start
// of the program brings its window forward, and the question stays above
// it, on the screen, taking the keys: Escape answers it.
TEST(DialogsXvfb, AQuestionStaysAboveTheWindowASecondStartBringsForward) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString root = test::freshDir("xquestionontop");
  const QString folder = makeTimedProject(root + "/Walk.zt");
  XSession x;
  Driver d{x, {x, {}}, {}, folder};
  ASSERT_TRUE(startOn(x, d, false, root));
  // A change, then Ctrl+W: the question comes up in a window of its own.
  const qsizetype since = d.out.text.size();
  ASSERT_TRUE(d.clickRegion("labelDrawingButton"));
  ASSERT_TRUE(d.popupOpened(since));
  x.xdotool({"key", "--delay", "0", "h", "o", "l", "d", "Return"});
  ASSERT_TRUE(waitUntil([&] { return x.settled(5000) && x.marker("changed") == 1; }, 30000));
  d.key("ctrl+w");
  QString box;
  ASSERT_TRUE(waitUntil([&] { return !(box = d.others().value(0)).isEmpty(); })) << "no question";
  const QMap<QString, int> g = x.geometry(box);
  const QRect area(g.value("X"), g.value("Y"), g.value("WIDTH"), g.value("HEIGHT"));
  ASSERT_FALSE(area.isEmpty());
  ASSERT_TRUE(waitUntil([&] { return x.xdotool({"getwindowfocus", "-f"}) == box; }, 60000));
  // Once it is drawn: two looks alike.
  QImage before;
  apptest::waitForScreen(x, [&](const QImage &shot) {
    const QImage now = shot.copy(area);
    const bool same = now == before;
    before = now;
    return same;
  });

  QProcess second;
  second.setProcessEnvironment(x.env);
  second.start(XSession::program(), QStringList{});
  ASSERT_TRUE(second.waitForFinished(60000));
  EXPECT_EQ(second.exitCode(), 0);
  // The window came forward (it has taken in everything sent since the
  // start handed over), and the question is still seen, with the keys.
  ASSERT_TRUE(x.handled());
  EXPECT_EQ(x.xdotool({"getwindowfocus", "-f"}), box) << "the window took the keys from the question";
  const QImage after = apptest::waitForScreen(x, [&](const QImage &shot) { return shot.copy(area) == before; });
  EXPECT_TRUE(after.copy(area) == before) << "the question is hidden behind the window";
  d.key("Escape");
  ASSERT_TRUE(waitUntil([&] { return d.others().isEmpty(); })) << "Escape did not answer the question";
  ASSERT_TRUE(waitUntil([&] { return x.settled(5000) && x.marker("keys") == 1; }, 30000));
  EXPECT_EQ(x.marker("layers"), 3) << "the project was closed";
}

}  // namespace dialogs_xvfb_test
