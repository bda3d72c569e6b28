// The real program under a virtual X server with an ffmpeg that never
// ends: a stand-in put first on PATH, which the program runs for a sound it
// cannot play itself and for a PSD picture. The import shows it runs,
// Escape gives it up and leaves the project as it was (the program then
// draws and saves as before), and closing the window while it hangs ends
// the program and the stand-in.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/XSession.h"
#include "media/ImportMediaSupport.h"
#include "utils/Utils.h"

namespace hung_ffmpeg_xvfb_test {

using namespace zt;
using apptest::printedRegion;
using apptest::waitForScreen;
using apptest::waitUntilPolled;
using apptest::XSession;

namespace {

// The program's folders, its project and a folder holding the stand-in
// ffmpeg, which notes each process id it runs as in `pids`.
struct Scene {
  QString root, project, bin, pids;
};

Scene makeScene(XSession &x, const QString &name) {
  Scene s;
  s.root = test::freshDir(name);
  s.project = s.root + "/Walk.zt";
  apptest::writeProjectBase(s.project, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  apptest::writeLayer(s.project, 1, "Layer 1", "0000:0002:0:\n");
  apptest::writeFilledDrawing(s.project + "/0001/0000.png");
  s.bin = s.root + "/bin";
  s.pids = s.root + "/ffmpeg-pids";
  QDir().mkpath(s.bin);
  apptest::writeText(s.bin + "/ffmpeg", "#!/bin/sh\necho $$ >> '" + s.pids.toUtf8() + "'\nexec sleep 600\n");
  QFile(s.bin + "/ffmpeg")
      .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  x.env.insert("APPDATA", s.root + "/appdata");
  x.env.insert("LOCALAPPDATA", s.root + "/localappdata");
  x.env.insert("PATH", s.bin + ":" + x.env.value("PATH"));
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  return s;
}

std::vector<pid_t> standIns(const Scene &s) {
  std::vector<pid_t> pids;
  QFile f(s.pids);
  if (!f.open(QIODevice::ReadOnly)) return pids;
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.trimmed().toInt() > 0) pids.push_back(pid_t(line.trimmed().toInt()));
  return pids;
}

// A process that has ended and not yet been reaped counts as gone.
bool running(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  const qsizetype after = text.lastIndexOf(')');
  return after > 0 && text.mid(after + 2, 1) != "Z";
}

bool allEnded(const Scene &s) {
  for (pid_t pid : standIns(s))
    if (running(pid)) return false;
  return true;
}

// Kills whatever stand-in still runs when the test ends, passed or not.
struct KillStandIns {
  const Scene &s;
  ~KillStandIns() {
    for (pid_t pid : standIns(s))
      if (running(pid)) ::kill(pid, SIGKILL);
  }
};

// What the program printed so far; regions are read from it.
struct Output {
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

void clickAt(XSession &x, const QString &wid, QPoint p) {
  x.xdotool({"mousemove", "--window", wid, QString::number(p.x()), QString::number(p.y())});
  x.xdotool({"click", "1"});
}

// File > `entry`, and the file panel answered with `path` typed and Enter.
::testing::AssertionResult importThroughMenu(XSession &x, Output &out, const QString &wid,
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

// The file each case imports: a sound the program's player cannot read
// (so ffmpeg is asked to convert it) and a PSD picture (which ffmpeg reads).
struct Case {
  const char *name;
  QByteArray menuEntry;
  QString file;
  QByteArray bytes;
};

std::vector<Case> cases() {
  QByteArray notSound;
  for (int i = 0; i < 200; ++i) notSound += "this is not a sound at all\n";
  return {{"sound", "Import_audio", "noise.mp3", notSound},
          {"psd", "Import_image(s)", "layers.psd", test::psdBytes(24, 16, QColor(200, 0, 0))}};
}

// Starts the program on the scene's project and waits for its canvas and
// its first answer; the window, or empty.
QString showProject(XSession &x, Output &out, const Scene &s, bool managed) {
  if (!x.launch({s.project})) return {};
  QString wid;
  waitUntilPolled([&] { return !(wid = x.window()).isEmpty(); }, 90000);
  if (wid.isEmpty() || out.waitFor("canvas").isEmpty()) return {};
  if (!managed) x.xdotool({"windowfocus", "--sync", wid});
  return x.settled() ? wid : QString();
}

bool dark(QRgb c) {
  return qRed(c) < 100 && qGreen(c) < 100 && qBlue(c) < 100;
}

// Whether the progress overlay covers the middle of the window: most of a
// patch there (a little smaller than the overlay's box) is dark, where the
// canvas of the project is white.
bool overlayShown(XSession &x, const QString &wid, const QImage &shot) {
  const QPoint middle = x.windowRect(wid).center();
  int darkPixels = 0, all = 0;
  for (int y = middle.y() - 25; y <= middle.y() + 25; ++y)
    for (int xx = middle.x() - 45; xx <= middle.x() + 45; ++xx, ++all)
      if (shot.rect().contains(xx, y) && dark(shot.pixel(xx, y))) ++darkPixels;
  return darkPixels * 2 > all;
}

}  // namespace

// For each case: the import waits on the stand-in while the window shows
// the progress overlay; Escape ends the stand-in, takes the overlay away
// and leaves the project as it was, without a message. The program then
// draws a stroke and Ctrl+S saves it: nothing holds its queue any more.
TEST(HungFFmpegXvfb, EscapeGivesUpAnImportThatWaitsOnFFmpegAndTheProgramGoesOn) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    XSession x;
    ASSERT_TRUE(x.start()) << x.failure.toStdString();
    const Scene s = makeScene(x, QString("xhungescape-") + c.name);
    KillStandIns killer{s};
    const QString media = s.root + "/" + c.file;
    apptest::writeText(media, c.bytes);
    Output out{x, {}};
    const QString wid = showProject(x, out, s, false);
    ASSERT_FALSE(wid.isEmpty()) << out.text.constData();
    // On a loaded machine the window can still be unpainted (dark) here.
    ASSERT_FALSE(overlayShown(
        x, wid, waitForScreen(x, [&](const QImage &shot) { return !overlayShown(x, wid, shot); })));

    ASSERT_TRUE(importThroughMenu(x, out, wid, c.menuEntry, media));
    ASSERT_TRUE(waitUntilPolled([&] { return !standIns(s).empty(); }, 60000)) << "ffmpeg was not run";
    // The overlay says an import runs, over the middle of the window.
    const QImage busy = waitForScreen(x, [&](const QImage &shot) { return overlayShown(x, wid, shot); });
    EXPECT_TRUE(overlayShown(x, wid, busy)) << "no progress overlay";
    ASSERT_TRUE(allEnded(s) == false) << "the stand-in ended by itself";

    x.xdotool({"windowfocus", "--sync", wid});
    x.xdotool({"key", "Escape"});
    EXPECT_TRUE(waitUntilPolled([&] { return allEnded(s); })) << "the stand-in still runs";
    ASSERT_TRUE(x.settled()) << "the program's queue is still held";
    const QImage after = waitForScreen(x, [&](const QImage &shot) { return !overlayShown(x, wid, shot); });
    EXPECT_FALSE(overlayShown(x, wid, after)) << "the overlay stays";
    EXPECT_TRUE(x.otherWindows(wid).isEmpty()) << "a message came up";
    EXPECT_EQ(x.marker("layers"), 2);

    // A stroke across the middle of the canvas, then Ctrl+S.
    const QRect area = out.waitFor("canvas");
    ASSERT_FALSE(area.isEmpty());
    apptest::strokeAcross(x, wid, area, 120);
    ASSERT_TRUE(x.settled());
    const QDateTime savedBefore = QFileInfo(s.project + "/0001/0000.png").lastModified();
    x.xdotool({"key", "ctrl+s"});
    ASSERT_TRUE(x.settled());
    ASSERT_TRUE(apptest::waitForNewer(s.project + "/0001/0000.png", savedBefore)) << "nothing was saved";
    const QImage saved = QImage(s.project + "/0001/0000.png").convertToFormat(QImage::Format_ARGB32);
    EXPECT_GT(qAlpha(saved.pixel(160, 120)), 200) << "the stroke is not in the saved drawing";
    // Nothing of the import: no layer, no file.
    EXPECT_EQ(QDir(s.project).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"0000", "0001", "camera.txt", "data.txt"}));
    EXPECT_EQ(QDir(s.project + "/0001").entryList(QDir::Files), (QStringList{"0000.png", "layerData.txt"}));
    EXPECT_EQ(x.app.state(), QProcess::Running);
  }
}

// For each case, under a window manager: closing the window (Alt+F4 to the
// window manager) while the import waits on the stand-in ends the program,
// and the stand-in with it.
TEST(HungFFmpegXvfb, ClosingTheWindowWhileFFmpegHangsEndsTheProgramAndFFmpeg) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  if (!XSession::windowManagerAvailable()) GTEST_SKIP() << "no window manager (openbox)";
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    XSession x;
    ASSERT_TRUE(x.start()) << x.failure.toStdString();
    ASSERT_TRUE(x.startWindowManager()) << x.failure.toStdString();
    const Scene s = makeScene(x, QString("xhungquit-") + c.name);
    KillStandIns killer{s};
    const QString media = s.root + "/" + c.file;
    apptest::writeText(media, c.bytes);
    Output out{x, {}};
    const QString wid = showProject(x, out, s, true);
    ASSERT_FALSE(wid.isEmpty()) << out.text.constData();
    ASSERT_TRUE(importThroughMenu(x, out, wid, c.menuEntry, media));
    ASSERT_TRUE(waitUntilPolled([&] { return !standIns(s).empty(); }, 60000)) << "ffmpeg was not run";
    const QImage busy = waitForScreen(x, [&](const QImage &shot) { return overlayShown(x, wid, shot); });
    EXPECT_TRUE(overlayShown(x, wid, busy)) << "no progress overlay";

    x.xdotool({"windowactivate", "--sync", wid});
    x.xdotool({"key", "alt+F4"});
    ASSERT_TRUE(x.app.waitForFinished(60000)) << "the program did not end";
    EXPECT_EQ(x.app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(x.app.exitCode(), 0);
    EXPECT_TRUE(waitUntilPolled([&] { return allEnded(s); }, 10000)) << "the stand-in outlived the program";
    // The project is as it was.
    EXPECT_EQ(QDir(s.project).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"0000", "0001", "camera.txt", "data.txt"}));
  }
}

}  // namespace hung_ffmpeg_xvfb_test
