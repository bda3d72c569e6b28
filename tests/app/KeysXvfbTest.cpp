// The keyboard on the real program under a virtual X server: real key
// presses and releases from xdotool, what the screen shows, what the
// preferences, the shortcut file and the project hold.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/XSession.h"
#include "app/XvfbHold.h"
#include "document/keys/Hotkeys.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace keys_xvfb_test {

using namespace zt;
using apptest::pause;
using apptest::XSession;

namespace {

constexpr int drawings = 40;

// Layer 1 holds 40 one-frame drawings, drawing i filled with red 5 * i + 20,
// so the colour in the middle of the screen tells which drawing is shown.
QString makeProject(const QString &folder) {
  apptest::writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  QByteArray lines;
  for (int i = 0; i < drawings; ++i) lines += QString("%1:0001:1:\n").arg(i, 4, 10, QChar('0')).toLatin1();
  apptest::writeLayer(folder, 1, "Layer 1", lines);
  for (int i = 0; i < drawings; ++i)
    apptest::writeFilledDrawing(folder + QString("/0001/%1.png").arg(i, 4, 10, QChar('0')),
                                QColor(5 * i + 20, 0, 0));
  return folder;
}

// The drawing shown in the middle of the window (-1: none of them).
int shownDrawing(const QImage &screen, QPoint middle) {
  if (screen.isNull()) return -1;
  const QRgb c = screen.pixel(middle);
  if (qGreen(c) > 30 || qBlue(c) > 30) return -1;
  const int i = (qRed(c) - 20 + 2) / 5;
  return i >= 0 && i < drawings ? i : -1;
}

int storedTool() {
  QFile f(prefsFilePath());
  if (!f.open(QIODevice::ReadOnly)) return -1;
  // Integers are kept as {"int": n}.
  const QJsonValue v =
      QJsonDocument::fromJson(f.readAll()).object().value("currentTool").toObject().value("int");
  return v.isDouble() ? v.toInt() : -1;
}

bool waitUntil(const std::function<bool()> &holds, int timeoutMs = 20000) {
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    if (holds()) return true;
    pause(50);
  }
  return holds();
}

// Every file under `folder`, by its path inside it.
QMap<QString, QByteArray> filesUnder(const QString &folder) {
  QMap<QString, QByteArray> files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    files[QDir(folder).relativeFilePath(path)] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  return files;
}

// The working copies in the temporary folder.
QStringList workingCopies() {
  return QDir(tempFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// A window of the program's other than `main` (a menu, a question).
QString otherWindow(XSession &x, const QString &main) {
  for (const QString &w : x.xdotool({"search", "--onlyvisible", "--pid", QString::number(x.app.processId())})
                              .split('\n', Qt::SkipEmptyParts))
    if (w != main) return w;
  return {};
}

}  // namespace

// A key pressed at once after the step that takes a project off the screen
// (a new project made with Ctrl+N and Enter, then `=`; Revert to saved
// answered with Enter, then `,`): the project left behind is unchanged, in
// its saved folder and in its working copy, and no working copy is left
// behind by the reverted one.
TEST(KeysXvfb, AKeyRightAfterANewProjectOrARevertLeavesTheProjectBehindUnchanged) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  for (const bool revert : {false, true}) {
    SCOPED_TRACE(revert ? "Revert to saved, then ," : "Ctrl+N, Enter, then =");
    // Working copies an earlier program left behind would be offered back.
    QDir(tempFolder()).removeRecursively();
    const QString folder =
        makeProject(test::freshDir(revert ? "xvfbrevertkey" : "xvfbnewkey") + "/Bounce.zt");
    // The program is stopped, not quit: what it leaves in the temporary
    // folder goes after it, or the next start would offer it back.
    struct ClearTemp {
      ~ClearTemp() { QDir(tempFolder()).removeRecursively(); }
    } clearTemp;
    XSession x;
    ASSERT_TRUE(x.start());
    x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
    ASSERT_TRUE(x.launch({folder}));
    const QString wid = x.window();
    ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
    x.xdotool({"windowfocus", "--sync", wid});
    QByteArray out;
    auto printed = [&](const QByteArray &name, qsizetype since) {
      out += x.app.readAllStandardOutput();
      return apptest::printedRegion(out.mid(since), name);
    };
    ASSERT_TRUE(waitUntil([&] { return !printed("canvas", 0).isEmpty(); }, 60000)) << out.constData();
    ASSERT_TRUE(x.settled());
    // On drawing 4, which `=` would lengthen.
    for (int i = 0; i < 3; ++i) x.xdotool({"key", "Right"});
    ASSERT_TRUE(x.settled());
    ASSERT_EQ(x.marker("drawing"), 3);
    const QStringList copies = workingCopies();
    ASSERT_EQ(copies.size(), 1);
    const QString working = tempFolder() + "/" + copies.front();
    const QMap<QString, QByteArray> saved = filesUnder(folder);
    QMap<QString, QByteArray> workingFiles = filesUnder(working);
    workingFiles.remove("data.txt");  // the position, written when the project is left
    const qsizetype before = out.size();

    if (!revert) {
      x.xdotool({"key", "ctrl+n"});
      ASSERT_TRUE(waitUntil([&] { return !printed("newProject.okay", before).isEmpty(); }))
          << out.mid(before).constData();
      ASSERT_TRUE(x.handled());
      x.xdotool({"key", "Return", "equal"});
    } else {
      const QRect file = printed("menu:File", 0);
      ASSERT_FALSE(file.isEmpty());
      x.xdotool({"mousemove", "--window", wid, QString::number(file.center().x()),
                 QString::number(file.center().y()), "click", "1"});
      QString menu;
      ASSERT_TRUE(waitUntil([&] { return !(menu = otherWindow(x, wid)).isEmpty(); }));
      ASSERT_TRUE(x.handled());
      // New, Open, Open recent, Close, Save, Save as..., Revert to saved.
      for (int i = 0; i < 7; ++i) x.xdotool({"key", "Down"});
      ASSERT_TRUE(x.handled());
      x.xdotool({"key", "Return"});
      QString box;
      ASSERT_TRUE(waitUntil([&] {
        box = otherWindow(x, wid);
        return !box.isEmpty() && box != menu;
      })) << "no question";
      ASSERT_TRUE(x.handled());
      x.xdotool({"windowfocus", "--sync", box});
      // Cancel has the focus; Revert is the other button.
      x.xdotool({"key", "shift+Tab"});
      ASSERT_TRUE(x.handled());
      x.xdotool({"key", "Return", "comma"});
    }
    // The project that takes the screen lays itself out.
    ASSERT_TRUE(waitUntil([&] { return !printed("canvas", before).isEmpty(); }, 60000))
        << out.mid(before).constData();
    ASSERT_TRUE(x.settled(120000));

    EXPECT_EQ(x.marker("changedElsewhere"), 0) << "the project left behind is marked changed";
    EXPECT_EQ(filesUnder(folder), saved) << "the saved project changed";
    if (!revert) {
      QMap<QString, QByteArray> now = filesUnder(working);
      now.remove("data.txt");
      EXPECT_EQ(now.keys(), workingFiles.keys());
      EXPECT_TRUE(now == workingFiles) << "the working copy of the project left behind changed";
    } else {
      // The discarded working copy is gone for good; the reverted project
      // has its own.
      EXPECT_FALSE(QFileInfo::exists(working))
          << "a stray working copy: " << filesUnder(working).keys().join(", ").toStdString();
      EXPECT_EQ(workingCopies().size(), 1) << workingCopies().join(", ").toStdString();
    }
  }
}

// The keys of the real program: tools, a held repeat, hold-to-pan, right
// Control, and a shortcut recorded in the editor that holds after a restart.
// Ctrl+N and the new project's rate, width and Enter typed straight after
// it, with no pause, from the home screen and from a project's screen: the
// dialog is up before the next key comes in, so every key goes into it and
// the project is made with what was typed.
TEST(KeysXvfb, WhatIsTypedStraightAfterCtrlNGoesIntoTheNewProjectDialog) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  for (const bool onHome : {true, false}) {
    SCOPED_TRACE(onHome ? "from the home screen" : "from a project's screen");
    QDir(tempFolder()).removeRecursively();
    struct ClearTemp {
      ~ClearTemp() { QDir(tempFolder()).removeRecursively(); }
    } clearTemp;
    QFile::remove(prefsFilePath());
    XSession x;
    ASSERT_TRUE(x.start());
    x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
    const QStringList arguments =
        onHome ? QStringList() : QStringList{makeProject(test::freshDir("xvfbctrln") + "/Bounce.zt")};
    ASSERT_TRUE(x.launch(arguments));
    const QString wid = x.window();
    ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
    x.xdotool({"windowfocus", "--sync", wid});
    ASSERT_TRUE(x.ready()) << x.app.readAll().constData();
    const qsizetype before = x.unread().size();
    // One xdotool run: the keys follow each other as fast as the server
    // takes them.
    x.xdotool({"key", "ctrl+n", "1", "2", "Tab", "6", "4", "0", "Return"});
    ASSERT_TRUE(
        waitUntil([&] { return !apptest::printedRegion(x.unread().mid(before), "canvas").isEmpty(); }, 60000))
        << "no new project: " << x.unread().mid(before).constData();
    ASSERT_TRUE(x.settled());
    QJsonObject prefs;
    ASSERT_TRUE(waitUntil([&] {
      QFile f(prefsFilePath());
      if (!f.open(QIODevice::ReadOnly)) return false;
      prefs = QJsonDocument::fromJson(f.readAll()).object();
      return prefs.contains("defaultwidth");
    }));
    EXPECT_EQ(prefs.value("defaultframerate").toObject().value("real").toDouble(), 12)
        << QJsonDocument(prefs).toJson().constData();
    EXPECT_EQ(prefs.value("defaultwidth").toObject().value("int").toInt(), 640);
  }
}

// How many times a repeating command runs for a hold of `holdMs`: at once,
// 450 ms after the press, then every 60 ms, as long as the key is down.
int repeatRuns(qint64 holdMs) {
  int runs = 1;
  for (qint64 due = 450; due <= holdMs; due += 60) ++runs;
  return runs;
}

// "." held for one second (the press, a second, the release, sent by one
// xdotool run) steps as many frames as the schedule gives a second, on a
// quiet machine and on a busy one alike: runs that fell behind are made up,
// none falls due after the release. The screen shows the frame the repeat
// stopped on, and Ctrl+S saves it.
TEST(KeysXvfb, AOneSecondHoldOfPeriodStepsTheFramesOfItsSchedule) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  QDir(tempFolder()).removeRecursively();
  const QString folder = makeProject(test::freshDir("xvfbhold") + "/hold.zt");
  XSession x;
  const QString wid = x.openFocused({folder});
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  QByteArray out;
  std::string why;
  const QPoint middle = apptest::canvasMiddleOnScreen(x, wid, out, why);
  ASSERT_GE(middle.x(), 0) << why;
  ASSERT_TRUE(waitUntil([&] { return shownDrawing(x.screen(), middle) == 0; }));
  ASSERT_EQ(x.marker("frame"), 0);

  // The hold is the input: the key stays down for a second of xdotool's
  // own sleep, and the whole run bounds it from above.
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(apptest::xdotoolReadingOutput(x, {"keydown", "period", "sleep", "1", "keyup", "period"}));
  const qint64 heldAtMost = clock.elapsed();
  ASSERT_TRUE(x.settled()) << "the repeat did not end";
  const int stepped = x.marker("frame");
  EXPECT_GE(stepped, repeatRuns(1000) - 1) << "held " << heldAtMost << " ms at most";
  EXPECT_LE(stepped, repeatRuns(heldAtMost) + 1) << "held " << heldAtMost << " ms at most";
  EXPECT_TRUE(waitUntil([&] { return shownDrawing(x.screen(), middle) == stepped; }))
      << "the screen does not show frame " << stepped;
  ASSERT_TRUE(x.settled());
  EXPECT_EQ(x.marker("frame"), stepped) << "the repeat went on after the release";
  x.xdotool({"key", "ctrl+s"});
  EXPECT_TRUE(waitUntil([&] {
    QFile f(folder + "/data.txt");
    return f.open(QIODevice::ReadOnly) &&
           f.readAll().contains("currentFrame:" + QByteArray::number(stepped) + "\n");
  })) << "the frame was not saved";
  ASSERT_TRUE(x.settled());
  x.xdotool({"key", "alt+F4"});
  x.app.waitForFinished(60000);
}

TEST(KeysXvfb, ToolsRepeatHoldToPanRightControlAndARecordedShortcutAcrossARestart) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  QDir().mkpath(libraryFolder());
  QFile::remove(keys::customHotkeysPath());
  const QString folder = makeProject(test::freshDir("xvfbkeys") + "/keys.zt");
  XSession x;
  ASSERT_TRUE(x.start());
  // The program tells where its canvas lies in the window.
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  ASSERT_TRUE(x.launch({folder}));
  QString wid = x.window();
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  x.xdotool({"windowfocus", "--sync", wid});
  QMap<QString, int> g = x.geometry(wid);
  // The project is open once its screen has printed where the canvas lies.
  QByteArray out;
  waitUntil([&] { return !apptest::printedRegion(out += x.app.readAllStandardOutput(), "canvas").isEmpty(); },
            60000);
  ASSERT_FALSE(apptest::printedRegion(out, "canvas").isEmpty()) << out.constData();
  ASSERT_TRUE(x.ready()) << "the program did not take the keys";
  const QRect area = apptest::settledRegion(x, out, "canvas");
  ASSERT_FALSE(area.isEmpty()) << "the canvas did not stay in one place: " << out.constData();
  const QPoint middle(g.value("X") + area.center().x(), g.value("Y") + area.center().y());
  const bool first = waitUntil([&] { return shownDrawing(x.screen(), middle) == 0; });
  if (!first) x.screen().save(QDir::tempPath() + "/keys-xvfb-start.png");
  ASSERT_TRUE(first) << "the first drawing is not on the screen at " << middle.x() << "," << middle.y()
                     << ": " << std::hex << x.screen().pixel(middle);
  // A key, and the wait until the program has taken it in.
  auto key = [&](const QString &k) {
    x.xdotool({"key", k});
    EXPECT_TRUE(x.handled()) << "the program did not take in " << k.toStdString();
  };

  // B, E, F and L choose their tools (stored the moment they change).
  const std::pair<const char *, int> tools[] = {{"e", 1}, {"f", 2}, {"l", 3}, {"b", 0}, {"e", 1}};
  for (const auto &[k, tool] : tools) {
    key(k);
    EXPECT_TRUE(waitUntil([&] { return storedTool() == tool; })) << k << " gave " << storedTool();
  }

  // A short press of Right steps one drawing. The repeat is a queued action
  // that ends when it sees the key up, so once the queue is empty the
  // program's position is final.
  x.xdotool({"keydown", "Right", "keyup", "Right"});
  ASSERT_TRUE(x.settled()) << "the repeat of a short press did not end";
  EXPECT_EQ(x.marker("drawing"), 1) << "a short press stepped " << x.marker("drawing") << " drawings";
  EXPECT_TRUE(waitUntil([&] { return shownDrawing(x.screen(), middle) == 1; }));
  // Drawn, and still there for a later marker: nothing went on stepping.
  ASSERT_TRUE(x.settled());
  EXPECT_EQ(x.marker("drawing"), 1) << "a short press stepped more than once";
  // Held, it repeats; released, it stops.
  x.xdotool({"keydown", "Right"});
  EXPECT_TRUE(waitUntil([&] { return x.handled() && x.marker("drawing") > 4; }))
      << "holding Right did not repeat";
  x.xdotool({"keyup", "Right"});
  ASSERT_TRUE(x.settled()) << "the repeat did not end with the release";
  const int held = x.marker("drawing");
  EXPECT_GT(held, 4) << "holding Right did not repeat";
  EXPECT_TRUE(waitUntil([&] { return shownDrawing(x.screen(), middle) == held; }))
      << "the screen does not show drawing " << held << " the repeat stopped on";
  ASSERT_TRUE(x.settled());
  EXPECT_EQ(x.marker("drawing"), held) << "the repeat went on after the release";

  // Holding Space pans; its release brings the eraser back.
  x.xdotool({"keydown", "space"});
  EXPECT_TRUE(waitUntil([&] { return storedTool() == 4; }));
  EXPECT_TRUE(x.handled());
  x.xdotool({"keyup", "space"});
  EXPECT_TRUE(waitUntil([&] { return storedTool() == 1; }));

  // Right Control undoes as left Control does: a blank drawing added after
  // the current one goes away again.
  key("shift+F7");
  EXPECT_TRUE(waitUntil([&] { return shownDrawing(x.screen(), middle) == -1; })) << "no blank drawing";
  x.xdotool({"keydown", "Control_R"});
  EXPECT_TRUE(x.handled());
  key("z");
  x.xdotool({"keyup", "Control_R"});
  EXPECT_TRUE(waitUntil([&] { return shownDrawing(x.screen(), middle) == held; }))
      << "Control_R+Z did not undo";

  // Ctrl+S saves the drawing the repeat stopped on.
  key("ctrl+s");
  EXPECT_TRUE(waitUntil([&] {
    QFile f(folder + "/data.txt");
    return f.open(QIODevice::ReadOnly) &&
           f.readAll().contains("currentDrawing:" + QByteArray::number(held) + "\n");
  })) << "the position was not saved";
  EXPECT_TRUE(x.settled());

  // Record Ctrl+B for the brush in the editor, opened as a user opens it:
  // the gear, then the settings' "Customize keyboard shortcuts" (its tile
  // scrolled into the list's view).
  auto clickAt = [&](QPoint p) {
    x.xdotool({"mousemove", "--window", wid, QString::number(p.x()), QString::number(p.y())});
    EXPECT_TRUE(x.handled());
    x.xdotool({"click", "1"});
    EXPECT_TRUE(x.handled());
  };
  out += x.app.readAllStandardOutput();
  const QRect gear = apptest::printedRegion(out, "settingsButton");
  ASSERT_FALSE(gear.isEmpty()) << out.constData();
  const qsizetype beforeSettings = out.size();
  clickAt(gear.center());
  auto settingsRegion = [&](const QByteArray &name) {
    out += x.app.readAllStandardOutput();
    return apptest::printedRegion(out.mid(beforeSettings), name);
  };
  QRect list;
  ASSERT_TRUE(waitUntil([&] { return !(list = settingsRegion("settings.list")).isEmpty(); }, 30000))
      << "the settings did not open: " << out.constData();
  QRect shortcutsTile = settingsRegion("settings.tile7");
  for (int i = 0; i < 40 && !list.contains(shortcutsTile); ++i) {
    x.xdotool({"mousemove", "--window", wid, QString::number(list.center().x()),
               QString::number(list.center().y())});
    x.xdotool({"click", "5"});
    EXPECT_TRUE(x.handled());
    shortcutsTile = settingsRegion("settings.tile7");
  }
  ASSERT_TRUE(list.contains(shortcutsTile)) << out.constData();
  const qsizetype beforeEditor = out.size();
  clickAt(shortcutsTile.topLeft() + QPoint(40, shortcutsTile.height() / 2));
  // The brush's row is the topmost; the editor says where its button lies.
  // Not found on the screen: on a busy machine the screen may still show
  // the settings for a moment after the editor is up, and their tiles are
  // of the same grey as a row's button.
  QRect brushButton;
  ASSERT_TRUE(waitUntil(
      [&] {
        out += x.app.readAllStandardOutput();
        return !(brushButton = apptest::printedRegion(out.mid(beforeEditor), "hotkeyButton:brush")).isEmpty();
      },
      40000))
      << "the editor did not open: " << out.mid(beforeEditor).constData();
  // A point of the button's face, clear of its text and its rounded corners.
  const QPoint button =
      QPoint(g.value("X"), g.value("Y")) + QPoint(brushButton.left() + 10, brushButton.center().y());
  // Buttons of rows at their default are 0xFF545454.
  ASSERT_TRUE(waitUntil([&] { return x.screen().pixel(button) == 0xFF545454; }))
      << "the editor is not on the screen";
  auto recorded = [] {
    QFile f(keys::customHotkeysPath());
    return f.open(QIODevice::ReadOnly) && f.readAll() == "brush 98 control \n";
  };
  // The row's button turns cream while it records. Each step waits for what
  // the one before it shows: a press that a busy program has not shown yet
  // is not pressed again (a second press would stop the recording), and
  // the key is given only to a row that records.
  constexpr QRgb recordingColour = 0xFFFFF5D5;
  // Off the button (no hover wash on it) but still over the editor's row,
  // where the keys go.
  const QPoint aside = button - QPoint(160, 0);
  auto recording = [&] { return x.screen().pixel(button) == recordingColour; };
  for (int attempt = 0; attempt < 3 && !recorded(); ++attempt) {
    if (!recording()) {
      x.xdotool({"mousemove", QString::number(button.x()), QString::number(button.y())});
      x.xdotool({"click", "1"});
      x.xdotool({"mousemove", QString::number(aside.x()), QString::number(aside.y())});
      if (!waitUntil(recording, 20000)) continue;
    }
    // The keys go to the window under the pointer: the editor's.
    for (const QString &line : x.xdotool({"getmouselocation", "--shell"}).split('\n'))
      if (line.startsWith("WINDOW=")) x.xdotool({"windowfocus", "--sync", line.mid(7)});
    key("ctrl+b");
    waitUntil(recorded, 60000);
  }
  EXPECT_TRUE(waitUntil([&] { return x.screen().pixel(button) == 0xFF4A5E7C; }))
      << "the row does not show a custom combination";
  EXPECT_TRUE(recorded());
  // Escape closes the editor, a second one the settings under it.
  key("Escape");
  EXPECT_TRUE(x.settled());
  key("Escape");
  EXPECT_TRUE(x.settled());

  // Quit, start again: Ctrl+B chooses the brush and B does not.
  x.xdotool({"key", "alt+F4"});
  ASSERT_TRUE(x.app.waitForFinished(60000)) << "the program did not end";
  {
    QFile f(keys::customHotkeysPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "brush 98 control \n");
  }
  ASSERT_TRUE(x.launch({folder}));
  wid = x.window();
  ASSERT_FALSE(wid.isEmpty());
  x.xdotool({"windowfocus", "--sync", wid});
  out.clear();
  ASSERT_TRUE(waitUntil(
      [&] { return !apptest::printedRegion(out += x.app.readAllStandardOutput(), "canvas").isEmpty(); },
      60000))
      << "the project did not open again";
  ASSERT_TRUE(x.ready()) << "the program did not take the keys again";
  key("e");
  EXPECT_TRUE(waitUntil([&] { return storedTool() == 1; }));
  key("b");
  // B's tool change would be queued behind the key: once the queue is
  // empty the tool is still the eraser.
  ASSERT_TRUE(x.settled());
  EXPECT_EQ(x.marker("tool"), 1);
  EXPECT_EQ(storedTool(), 1);
  key("ctrl+b");
  EXPECT_TRUE(waitUntil([&] { return storedTool() == 0; }));
  x.xdotool({"key", "alt+F4"});
  x.app.waitForFinished(60000);
  QFile::remove(keys::customHotkeysPath());
}

// Keys pressed with Control while the window is frozen wait for the freeze
// to lift and then act with their Control, though Control went up long
// before. The program is stopped while a click on the colour swatch (whose
// first opening holds the window still for a moment) and Ctrl+S, Ctrl+Z are
// sent, so all of them are there when it reads on: the keys come in while
// the window is frozen. Ctrl+S saves the drawing just added, Ctrl+Z takes it
// back off, and the tool is still the brush (not the zoom tool of a bare Z).
TEST(KeysXvfb, ControlKeysThatComeWhileTheWindowIsFrozenKeepTheirControl) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  QFile::remove(keys::customHotkeysPath());
  const QString folder = makeProject(test::freshDir("xvfbfrozenctrl") + "/keys.zt");
  auto savedLines = [&] {
    QFile f(folder + "/0001/layerData.txt");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    // A drawing's line starts with its four-digit number.
    int n = 0;
    for (const QByteArray &line : f.readAll().split('\n')) n += line.size() > 4 && line[4] == ':';
    return n;
  };
  const int linesBefore = savedLines();
  XSession x;
  const QString wid = x.openFocused({folder});
  ASSERT_FALSE(wid.isEmpty());
  QByteArray out;
  waitUntil(
      [&] { return !apptest::printedRegion(out += x.app.readAllStandardOutput(), "colorSwatch").isEmpty(); },
      60000);
  ASSERT_FALSE(apptest::printedRegion(out, "colorSwatch").isEmpty()) << out.constData();
  ASSERT_TRUE(x.ready()) << "the program did not take the keys";
  // Every layer's drawings, the Background's among them.
  const int total = x.marker("drawings");
  x.xdotool({"key", "shift+F7"});
  ASSERT_TRUE(x.settled());
  ASSERT_EQ(x.marker("drawings"), total + 1);
  ASSERT_EQ(x.marker("tool"), 0);
  // The swatch's place once the screen is built: a click where an early
  // layout put it would draw a dot on the canvas, which Ctrl+Z then takes
  // back instead of the drawing.
  const QRect swatch = apptest::settledRegion(x, out, "colorSwatch");
  ASSERT_FALSE(swatch.isEmpty()) << "the colour swatch did not stay in one place";
  const qsizetype beforeClick = out.size();
  const QMap<QString, int> g = x.geometry(wid);
  const QPoint at = swatch.center() + QPoint(g.value("X"), g.value("Y"));
  const pid_t pid = pid_t(x.app.processId());
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  x.xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
  x.xdotool({"key", "--delay", "0", "ctrl+s", "ctrl+z"});
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  ASSERT_TRUE(x.settled()) << "the program did not settle after the keys";
  // The click was the swatch's: the colour column is shown.
  EXPECT_FALSE(apptest::printedRegion((out += x.app.readAllStandardOutput()).mid(beforeClick), "colorColumn")
                   .isEmpty())
      << "the click did not open the colour column";
  EXPECT_EQ(x.marker("tool"), 0) << "Ctrl+Z acted as a bare Z";
  EXPECT_EQ(x.marker("drawings"), total) << "Ctrl+Z did not undo";
  ASSERT_EQ(linesBefore, drawings);
  EXPECT_EQ(savedLines(), drawings + 1) << "Ctrl+S did not save the drawing added";
}

}  // namespace keys_xvfb_test
