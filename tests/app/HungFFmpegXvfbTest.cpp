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
#include "app/StandInFFmpeg.h"
#include "app/XSession.h"
#include "media/ImportMediaSupport.h"
#include "utils/Utils.h"

namespace hung_ffmpeg_xvfb_test {

using namespace zt;
using apptest::printedRegion;
using apptest::waitForScreen;
using apptest::waitUntilPolled;
using apptest::XSession;
using Scene = apptest::StandInScene;
using Output = apptest::PrintedOutput;
using apptest::allStandInsEnded;
using apptest::importThroughMenu;
using apptest::KillStandIns;
using apptest::overlayShown;
using apptest::standIns;

namespace {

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
    const Scene s = apptest::makeStandInScene(x, QString("xhungescape-") + c.name);
    KillStandIns killer{s};
    const QString media = s.root + "/" + c.file;
    apptest::writeText(media, c.bytes);
    Output out{x, {}};
    const QString wid = apptest::showStandInProject(x, out, s, false);
    ASSERT_FALSE(wid.isEmpty()) << out.text.constData();
    // No overlay before the import (once the window has been drawn).
    const QImage idle = waitForScreen(x, [&](const QImage &shot) { return !overlayShown(x, wid, shot); });
    ASSERT_FALSE(overlayShown(x, wid, idle));

    ASSERT_TRUE(importThroughMenu(x, out, wid, c.menuEntry, media));
    ASSERT_TRUE(waitUntilPolled([&] { return !standIns(s).empty(); }, 60000)) << "ffmpeg was not run";
    // The overlay says an import runs, over the middle of the window.
    const QImage busy = waitForScreen(x, [&](const QImage &shot) { return overlayShown(x, wid, shot); });
    EXPECT_TRUE(overlayShown(x, wid, busy)) << "no progress overlay";
    ASSERT_TRUE(allStandInsEnded(s) == false) << "the stand-in ended by itself";

    x.xdotool({"windowfocus", "--sync", wid});
    x.xdotool({"key", "Escape"});
    EXPECT_TRUE(waitUntilPolled([&] { return allStandInsEnded(s); })) << "the stand-in still runs";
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
    const Scene s = apptest::makeStandInScene(x, QString("xhungquit-") + c.name);
    KillStandIns killer{s};
    const QString media = s.root + "/" + c.file;
    apptest::writeText(media, c.bytes);
    Output out{x, {}};
    const QString wid = apptest::showStandInProject(x, out, s, true);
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
    EXPECT_TRUE(waitUntilPolled([&] { return allStandInsEnded(s); }, 10000))
        << "the stand-in outlived the program";
    // The project is as it was.
    EXPECT_EQ(QDir(s.project).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"0000", "0001", "camera.txt", "data.txt"}));
  }
}

}  // namespace hung_ffmpeg_xvfb_test
