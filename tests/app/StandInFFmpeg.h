#pragma once

// The real program under a virtual X server with a stand-in ffmpeg first on
// PATH, and the window steps the tests of its runs share: a project, the
// stand-in's processes, what the program printed, a menu's import through
// the file panel, and the progress overlay on the screen.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/XSession.h"

namespace zt::apptest {

// The program's folders, its project and a folder holding the stand-in
// ffmpeg, which notes each process id it runs as in `pids`.
struct StandInScene {
  QString root, project, bin, pids;
};

// A project of one drawing layer, and a stand-in ffmpeg whose `body` runs
// after it has noted its process id (by default it never ends).
inline StandInScene makeStandInScene(XSession &x, const QString &name,
                                     const QByteArray &body = "exec sleep 600\n") {
  StandInScene s;
  s.root = test::freshDir(name);
  s.project = s.root + "/Walk.zt";
  writeProjectBase(s.project, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  writeLayer(s.project, 1, "Layer 1", "0000:0002:0:\n");
  writeFilledDrawing(s.project + "/0001/0000.png");
  s.bin = s.root + "/bin";
  s.pids = s.root + "/ffmpeg-pids";
  QDir().mkpath(s.bin);
  writeText(s.bin + "/ffmpeg", "#!/bin/sh\necho $$ >> '" + s.pids.toUtf8() + "'\n" + body);
  QFile(s.bin + "/ffmpeg")
      .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  x.env.insert("APPDATA", s.root + "/appdata");
  x.env.insert("LOCALAPPDATA", s.root + "/localappdata");
  x.env.insert("PATH", s.bin + ":" + x.env.value("PATH"));
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  return s;
}

inline std::vector<pid_t> standIns(const StandInScene &s) {
  std::vector<pid_t> pids;
  QFile f(s.pids);
  if (!f.open(QIODevice::ReadOnly)) return pids;
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.trimmed().toInt() > 0) pids.push_back(pid_t(line.trimmed().toInt()));
  return pids;
}

// A process that has ended and not yet been reaped counts as gone.
inline bool processRunning(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  const qsizetype after = text.lastIndexOf(')');
  return after > 0 && text.mid(after + 2, 1) != "Z";
}

inline bool allStandInsEnded(const StandInScene &s) {
  for (pid_t pid : standIns(s))
    if (processRunning(pid)) return false;
  return true;
}

// Kills whatever stand-in still runs when the test ends, passed or not.
struct KillStandIns {
  const StandInScene &s;
  ~KillStandIns() {
    for (pid_t pid : standIns(s))
      if (processRunning(pid)) ::kill(pid, SIGKILL);
  }
};

// What the program printed so far; regions are read from it.
struct PrintedOutput {
  XSession &x;
  QByteArray text;
  QRect waitFor(const QByteArray &name, qsizetype since = 0, int timeoutMs = 60000) {
    QRect r;
    waitUntilPolled(
        [&] {
          text += x.app.readAll();
          r = printedRegion(text.mid(since), name);
          return !r.isEmpty();
        },
        timeoutMs);
    return r;
  }
};

// The keys go to `w`: activated under a window manager, focused without.
inline void giveKeys(XSession &x, const QString &w, bool managed) {
  if (managed) {
    x.xdotool({"windowactivate", "--sync", w});
  } else {
    x.xdotool({"windowfocus", "--sync", w});
  }
}

inline void clickAt(XSession &x, const QString &wid, QPoint p) {
  x.xdotool({"mousemove", "--window", wid, QString::number(p.x()), QString::number(p.y())});
  x.xdotool({"click", "1"});
}

// File > `entry`, and the file panel answered with `path` typed and Enter.
inline ::testing::AssertionResult importThroughMenu(XSession &x, PrintedOutput &out, const QString &wid,
                                                    const QByteArray &entry, const QString &path) {
  const qsizetype since = out.text.size();
  const QRect menu = out.waitFor("menu:File");
  if (menu.isEmpty()) return ::testing::AssertionFailure() << "no File menu";
  clickAt(x, wid, menu.center());
  const QRect item = out.waitFor("menuEntry:" + entry, since);
  if (item.isEmpty()) return ::testing::AssertionFailure() << "no entry " << entry.constData();
  clickAt(x, wid, item.center());
  QString panel;
  if (!waitUntilPolled([&] { return !(panel = x.otherWindows(wid).value(0)).isEmpty(); }))
    return ::testing::AssertionFailure() << "no file panel";
  x.xdotool({"windowfocus", "--sync", panel});
  if (!waitUntilPolled([&] { return x.xdotool({"getwindowfocus", "-f"}) == panel; }, 60000))
    return ::testing::AssertionFailure() << "the file panel does not take the keys";
  x.xdotool({"type", "--delay", "20", path});
  x.xdotool({"key", "Return"});
  if (!waitUntilPolled([&] { return x.otherWindows(wid).isEmpty(); }))
    return ::testing::AssertionFailure() << "the file panel stays";
  return ::testing::AssertionSuccess();
}

// Starts the program on the scene's project and waits for its canvas and
// its first answer; the window, or empty.
inline QString showStandInProject(XSession &x, PrintedOutput &out, const StandInScene &s, bool managed,
                                  const std::vector<std::pair<QString, PrefValue>> &prefs = {}) {
  if (!x.launch({s.project}, prefs)) return {};
  QString wid;
  waitUntilPolled([&] { return !(wid = x.window()).isEmpty(); }, 90000);
  if (wid.isEmpty() || out.waitFor("canvas").isEmpty()) return {};
  if (!managed) x.xdotool({"windowfocus", "--sync", wid});
  return x.settled() ? wid : QString();
}

// Whether the progress overlay covers the middle of the window: most of a
// patch there (a little smaller than the overlay's box) is dark, where the
// canvas of the project is white.
inline bool overlayShown(XSession &x, const QString &wid, const QImage &shot) {
  const auto dark = [](QRgb c) { return qRed(c) < 100 && qGreen(c) < 100 && qBlue(c) < 100; };
  const QPoint middle = x.windowRect(wid).center();
  int darkPixels = 0, all = 0;
  for (int y = middle.y() - 25; y <= middle.y() + 25; ++y)
    for (int xx = middle.x() - 45; xx <= middle.x() + 45; ++xx, ++all)
      if (shot.rect().contains(xx, y) && dark(shot.pixel(xx, y))) ++darkPixels;
  return darkPixels * 2 > all;
}

// Return at whatever question comes up until the program has ended, which
// it must do normally with code 0; `asked` counts the questions.
inline void answerReturnUntilEnded(XSession &x, const QString &wid, int &asked) {
  asked = 0;
  const bool ended = waitUntilPolled(
      [&] {
        if (x.app.state() == QProcess::NotRunning) return true;
        const QString question = x.otherWindows(wid).value(0);
        if (!question.isEmpty()) {
          ++asked;
          x.xdotool({"windowfocus", "--sync", question});
          x.xdotool({"key", "Return"});
        }
        return false;
      },
      90000);
  ASSERT_TRUE(ended || x.app.waitForFinished(60000)) << "the program did not end";
  EXPECT_EQ(x.app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(x.app.exitCode(), 0);
}

}  // namespace zt::apptest
