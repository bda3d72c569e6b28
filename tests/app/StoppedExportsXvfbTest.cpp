// The real program under a virtual X server, with and without a window
// manager, stopped in the middle of an export: a PNG sequence of one large
// drawing held for 600 frames (one picture written 600 times), a sequence of
// 600 distinct frames (the camera moves at every frame), and a GIF whose
// encoder is a wrapper script that leaves a child holding its input without
// reading it. Escape, Alt+F4 (the program's Quit without a window manager)
// and the window manager's close each end the export while it still has
// far to go, and the export's folder is left holding nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/StandInFFmpeg.h"
#include "app/XSession.h"

namespace stopped_exports_xvfb_test {

using namespace zt;
using apptest::giveKeys;
using apptest::waitForScreen;
using apptest::waitUntilPolled;
using apptest::XSession;

namespace {

constexpr int kFrames = 600;

enum class Stop { escape, quit, windowManagerClose };

const char *nameOf(Stop s) {
  return s == Stop::escape ? "Escape" : s == Stop::quit ? "Alt+F4 as Quit" : "Alt+F4 to the window manager";
}

// A drawing of noise, which PNG cannot shrink: every frame file is large.
void writeNoise(const QString &path, QSize size) {
  QImage noise(size, QImage::Format_ARGB32);
  quint32 seed = 5;
  for (int y = 0; y < size.height(); ++y) {
    auto *line = reinterpret_cast<QRgb *>(noise.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      seed = seed * 1664525u + 1013904223u;
      line[x] = 0xFF000000u | (seed >> 8);
    }
  }
  ASSERT_TRUE(noise.save(path, "PNG", 100));
}

// The scene's project made one layer whose one drawing (`drawing`, or a
// filled one) lasts every frame, on a canvas of `size`; with `cameraMoves`
// the camera pans at every frame, so no two frames are alike.
void holdOneDrawing(const apptest::StandInScene &s, QSize size, bool noise, bool cameraMoves) {
  apptest::writeProjectBase(s.project, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n", "12.0", size);
  apptest::writeLayer(s.project, 1, "Layer 1", QByteArray("0000:") + QByteArray::number(kFrames) + ":0:\n");
  if (noise)
    writeNoise(s.project + "/0001/0000.png", size);
  else
    apptest::writeFilledDrawing(s.project + "/0001/0000.png", QColor(200, 40, 40));
  if (cameraMoves)
    apptest::writeText(s.project + "/camera.txt", "cameraWidth:" + QByteArray::number(size.width()) +
                                                      "\ncameraHeight:" + QByteArray::number(size.height()) +
                                                      "\n0:0,0,100,0\n" + QByteArray::number(kFrames - 1) +
                                                      ":" + QByteArray::number(kFrames) + ",0,100,0");
}

// The export dialog opens on `format` (0 MP4, 1 GIF, 2 PNG sequence): the
// program reads its settings from the scene's folder.
void storeExportFormat(const apptest::StandInScene &s, int format) {
  apptest::writeText(s.root + "/appdata/Zeltra/preferences.json",
                     "{\"exportFormat\":{\"int\":" + QByteArray::number(format) + "}}");
}

// Ctrl+E, Okay in the export dialog (its format is the stored one), and
// the save panel answered with `path`.
::testing::AssertionResult startExport(XSession &x, const QString &wid, bool managed, const QString &path) {
  giveKeys(x, wid, managed);
  x.xdotool({"key", "ctrl+e"});
  if (x.waitForLine("layout popup.okay").isEmpty())
    return ::testing::AssertionFailure() << "no export dialog";
  x.xdotool({"key", "Return"});  // Okay
  QString panel;
  if (!waitUntilPolled([&] {
        panel = x.xdotool({"search", "--onlyvisible", "--name", "Export video"})
                    .split('\n', Qt::SkipEmptyParts)
                    .value(0);
        return !panel.isEmpty();
      }))
    return ::testing::AssertionFailure() << "no save panel";
  giveKeys(x, panel, managed);
  if (!waitUntilPolled([&] { return x.xdotool({"getwindowfocus", "-f"}) == panel; }, 60000))
    return ::testing::AssertionFailure() << "the save panel does not take the keys";
  x.xdotool({"key", "ctrl+a"});
  x.xdotool({"type", "--delay", "20", path});
  if (!x.handled()) return ::testing::AssertionFailure() << "the typed name was not taken";
  x.xdotool({"key", "Return"});
  return ::testing::AssertionSuccess();
}

// Everything in the export's folder.
QStringList folderEntries(const QString &folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// Watches the export's folder for as long as the test waits: the most
// frame files (named after `prefix`) it held at any look.
struct FolderWatch {
  QString folder;
  QString prefix;
  qsizetype most = 0;
  qsizetype look() {
    const qsizetype n = QDir(folder).entryList({prefix + "*.png"}, QDir::Files).size();
    most = std::max(most, n);
    return n;
  }
  // Looks often (a frame file may be written in a few milliseconds)
  // until `holds`, or the time is up.
  bool until(const std::function<bool()> &holds, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
      look();
      if (holds()) return true;
      if (clock.elapsed() > timeoutMs) return false;
      QTest::qWait(5);
    }
  }
};

// Sends the stop, then waits for its outcome: with Escape the overlay
// goes and the program takes actions again; with a close the program ends.
::testing::AssertionResult stopAndWait(XSession &x, const QString &wid, Stop how, FolderWatch &watch) {
  const bool managed = how == Stop::windowManagerClose;
  giveKeys(x, wid, managed);
  x.xdotool({"key", how == Stop::escape ? "Escape" : "alt+F4"});
  if (how == Stop::escape) {
    if (!watch.until(
            [&] {
              const QImage shot = x.screen();
              return !shot.isNull() && !apptest::overlayShown(x, wid, shot);
            },
            60000))
      return ::testing::AssertionFailure() << "the overlay stays";
    if (!x.settled()) return ::testing::AssertionFailure() << "the program's queue is still held";
    if (!x.otherWindows(wid).isEmpty()) return ::testing::AssertionFailure() << "a message came up";
    return ::testing::AssertionSuccess();
  }
  if (!watch.until([&] { return x.app.state() == QProcess::NotRunning; }, 60000))
    return ::testing::AssertionFailure() << "the program did not end";
  if (x.app.exitStatus() != QProcess::NormalExit || x.app.exitCode() != 0)
    return ::testing::AssertionFailure() << "the program ended with " << x.app.exitCode();
  return ::testing::AssertionSuccess();
}

std::vector<Stop> stops() {
  std::vector<Stop> all{Stop::escape, Stop::quit};
  if (XSession::windowManagerAvailable()) all.push_back(Stop::windowManagerClose);
  return all;
}

}  // namespace

// For each way to stop: once the first frame files of a 1600 x 1000
// sequence are there, the export is stopped. It stops long before its
// 600th file, the folder then holds nothing (the frames it wrote are taken
// back), nothing is said, and after Escape the program goes on (after a
// close it has ended).
void stopASequence(bool distinct) {
  for (const Stop how : stops()) {
    SCOPED_TRACE(std::string(distinct ? "600 distinct frames, " : "one drawing held 600 frames, ") +
                 nameOf(how));
    const bool managed = how == Stop::windowManagerClose;
    XSession x;
    ASSERT_TRUE(x.start()) << x.failure.toStdString();
    if (managed) {
      ASSERT_TRUE(x.startWindowManager()) << x.failure.toStdString();
    }
    const apptest::StandInScene s = apptest::makeStandInScene(x, "xstopseq");
    holdOneDrawing(s, {1600, 1000}, true, distinct);
    const QString out = test::freshDir("xstopseq-out");
    apptest::PrintedOutput printed{x, {}};
    storeExportFormat(s, 2);
    const QString wid = apptest::showStandInProject(x, printed, s, managed);
    ASSERT_FALSE(wid.isEmpty()) << printed.text.constData();
    ASSERT_TRUE(startExport(x, wid, managed, out + "/shot_####.png"));

    FolderWatch watch{out, "shot_"};
    ASSERT_TRUE(watch.until([&] { return watch.most > 0; }, 90000)) << "no frame was written";
    const qsizetype atStop = watch.look();
    ASSERT_LT(atStop, kFrames) << "the export ended before it could be stopped";
    const QImage busy =
        waitForScreen(x, [&](const QImage &shot) { return apptest::overlayShown(x, wid, shot); });
    EXPECT_TRUE(apptest::overlayShown(x, wid, busy)) << "no progress overlay";

    ASSERT_TRUE(stopAndWait(x, wid, how, watch));
    EXPECT_LT(watch.most, kFrames) << "every frame was written after the stop";
    EXPECT_TRUE(folderEntries(out).isEmpty())
        << "the stopped export left " << folderEntries(out).join(' ').toStdString();
    if (how == Stop::escape) {
      // The program answers the keys again, and what it saves is as it was.
      EXPECT_EQ(x.marker("layers"), 2);
      EXPECT_EQ(x.app.state(), QProcess::Running);
    }
  }
}

TEST(StoppedExportsXvfb, AStoppedSequenceOfOneDrawingHeld600FramesEndsAtOnceAndLeavesNothing) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  stopASequence(false);
}

TEST(StoppedExportsXvfb, AStoppedSequenceOf600DistinctFramesEndsAtOnceAndLeavesNothing) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  stopASequence(true);
}

// A GIF export whose ffmpeg is a wrapper script: the script starts a child
// that keeps the export's pipe open and never reads it, so the frames pile
// up unread. Each way to stop ends the export (and with a close, the
// program): the wrapper and its child are gone, and neither the GIF nor a
// scratch file is left in the folder.
TEST(StoppedExportsXvfb, AStoppedGifWhoseEncodersInputIsHeldEndsAtOnce) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  for (const Stop how : stops()) {
    SCOPED_TRACE(nameOf(how));
    const bool managed = how == Stop::windowManagerClose;
    XSession x;
    ASSERT_TRUE(x.start()) << x.failure.toStdString();
    if (managed) {
      ASSERT_TRUE(x.startWindowManager()) << x.failure.toStdString();
    }
    // fd 3 keeps the input for the child: a background job of a script
    // gets /dev/null as its own standard input. The child notes itself
    // among the stand-ins, so the test sees it end too.
    const QString root = test::freshDir("xheldgif");
    const apptest::StandInScene s = apptest::makeStandInScene(
        x, "xheldgif-scene",
        "for a in \"$@\"; do last=\"$a\"; done\nexec 3<&0\nsleep 600 &\necho $! >> '" +
            (root + "/pids").toUtf8() + "'\necho \"$last\" > '" + (root + "/held").toUtf8() + "'\nwait\n");
    apptest::KillStandIns killer{s};
    const apptest::StandInScene children{s.root, s.project, s.bin, root + "/pids"};
    apptest::KillStandIns killChildren{children};
    // 600 frames of 640 x 400: far more than the pipe and the program's
    // queue hold.
    holdOneDrawing(s, {640, 400}, false, false);
    const QString out = test::freshDir("xheldgif-out");
    apptest::PrintedOutput printed{x, {}};
    storeExportFormat(s, 1);
    const QString wid = apptest::showStandInProject(x, printed, s, managed);
    ASSERT_FALSE(wid.isEmpty()) << printed.text.constData();
    ASSERT_TRUE(startExport(x, wid, managed, out + "/Walk.gif"));
    ASSERT_TRUE(waitUntilPolled([&] { return QFileInfo::exists(root + "/held"); }, 90000))
        << "the encoder was not run";
    // The encoder was asked for a GIF (written beside the export's name
    // until it is whole).
    EXPECT_TRUE(test::read(root + "/held").trimmed().endsWith(".gif"))
        << test::read(root + "/held").constData();
    ASSERT_EQ(apptest::standIns(children).size(), 1u);
    const QImage busy =
        waitForScreen(x, [&](const QImage &shot) { return apptest::overlayShown(x, wid, shot); });
    EXPECT_TRUE(apptest::overlayShown(x, wid, busy)) << "no progress overlay";
    ASSERT_FALSE(apptest::allStandInsEnded(s)) << "the stand-in ended by itself";

    FolderWatch watch{out, "Walk"};
    ASSERT_TRUE(stopAndWait(x, wid, how, watch));
    EXPECT_TRUE(waitUntilPolled([&] { return apptest::allStandInsEnded(s); }, 20000))
        << "the wrapper outlived the export";
    EXPECT_TRUE(waitUntilPolled([&] { return apptest::allStandInsEnded(children); }, 20000))
        << "the wrapper's child outlived the export";
    EXPECT_TRUE(folderEntries(out).isEmpty())
        << "the stopped export left " << folderEntries(out).join(' ').toStdString();
    if (how == Stop::escape) {
      EXPECT_EQ(x.app.state(), QProcess::Running);
    }
  }
}

// Files of the sequence's names were there before, and the artist agreed to
// replace them: Escape takes back the files the export added, never a file
// that was there before. The ones it had replaced keep its frames, and a
// message says which; the one it had not reached is as it was.
TEST(StoppedExportsXvfb, AStoppedSequenceNamesTheFilesItHadReplaced) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  XSession x;
  ASSERT_TRUE(x.start()) << x.failure.toStdString();
  const apptest::StandInScene s = apptest::makeStandInScene(x, "xstopreplaced");
  holdOneDrawing(s, {1600, 1000}, true, false);
  const QString out = test::freshDir("xstopreplaced-out");
  for (const char *name : {"shot_0000.png", "shot_0001.png", "shot_0002.png", "shot_0599.png"})
    apptest::writeText(out + "/" + name, "mine");
  apptest::PrintedOutput printed{x, {}};
  storeExportFormat(s, 2);
  const QString wid = apptest::showStandInProject(x, printed, s, false);
  ASSERT_FALSE(wid.isEmpty()) << printed.text.constData();
  ASSERT_TRUE(startExport(x, wid, false, out + "/shot_####.png"));

  // "4 files of this sequence already exist ... Replace them?": the focus
  // is on Cancel; Tab moves it to Replace, Space presses it.
  QString question;
  ASSERT_TRUE(waitUntilPolled([&] { return !(question = x.otherWindows(wid).value(0)).isEmpty(); }, 60000))
      << "no question about the files there";
  giveKeys(x, question, false);
  x.xdotool({"key", "Tab"});
  x.xdotool({"key", "space"});
  FolderWatch watch{out, "shot_"};
  ASSERT_TRUE(watch.until([&] { return watch.most > 4; }, 90000)) << "no frame was added";
  ASSERT_LT(watch.look(), kFrames) << "the export ended before it could be stopped";
  giveKeys(x, wid, false);
  x.xdotool({"key", "Escape"});

  // The message comes up over the window and says what stays.
  QString message;
  ASSERT_TRUE(waitUntilPolled([&] { return !(message = x.otherWindows(wid).value(0)).isEmpty(); }, 60000))
      << "nothing was said";
  const QByteArray said =
      "3 files that were already in the folder were replaced and hold frames of this "
      "export: shot_0000.png to shot_0002.png in " +
      QFile::encodeName(out);
  ASSERT_TRUE(waitUntilPolled([&] { return (printed.text += x.app.readAll()).contains(said); }, 30000))
      << printed.text.right(2000).constData();
  EXPECT_EQ(folderEntries(out),
            QStringList({"shot_0000.png", "shot_0001.png", "shot_0002.png", "shot_0599.png"}));
  for (const char *name : {"shot_0000.png", "shot_0001.png", "shot_0002.png"})
    EXPECT_EQ(QImage(out + "/" + name).size(), QSize(1600, 1000)) << name;
  EXPECT_EQ(test::read(out + "/shot_0599.png"), "mine");
  giveKeys(x, message, false);
  x.xdotool({"key", "Return"});
  EXPECT_TRUE(waitUntilPolled([&] { return x.otherWindows(wid).isEmpty(); })) << "the message stays";
  ASSERT_TRUE(x.settled()) << "the program's queue is still held";
  const QImage after =
      waitForScreen(x, [&](const QImage &shot) { return !apptest::overlayShown(x, wid, shot); });
  EXPECT_FALSE(apptest::overlayShown(x, wid, after)) << "the overlay stays";
}

}  // namespace stopped_exports_xvfb_test

namespace stopped_exports_xvfb_test {

// Another program acts on the sequence's names while it runs: once 13
// frames are there it replaces shot_0002.png with a file of its own (written
// beside, renamed over), puts a link at shot_0003.png and rewrites
// shot_0004.png in place (same inode, same size). Escape takes back only
// the files that are still the ones the export wrote: those three stay as
// the other program left them, one message names them, and the count of
// frames removed is the count that went.
TEST(StoppedExportsXvfb, AStoppedSequenceKeepsTheFilesAnotherProgramChanged) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  XSession x;
  ASSERT_TRUE(x.start()) << x.failure.toStdString();
  const apptest::StandInScene s = apptest::makeStandInScene(x, "xstopchanged");
  holdOneDrawing(s, {1600, 1000}, true, false);
  const QString out = test::freshDir("xstopchanged-out");
  const QString theirs = test::freshDir("xstopchanged-theirs") + "/theirs.txt";
  apptest::writeText(theirs, "their own file");
  apptest::PrintedOutput printed{x, {}};
  storeExportFormat(s, 2);
  const QString wid = apptest::showStandInProject(x, printed, s, false);
  ASSERT_FALSE(wid.isEmpty()) << printed.text.constData();
  ASSERT_TRUE(startExport(x, wid, false, out + "/shot_####.png"));

  FolderWatch watch{out, "shot_"};
  ASSERT_TRUE(watch.until([&] { return QFileInfo::exists(out + "/shot_0012.png"); }, 90000))
      << "13 frames were not written";
  ASSERT_LT(watch.look(), kFrames) << "the export ended before it could be stopped";
  const QByteArray before4 = test::read(out + "/shot_0004.png");
  ASSERT_GT(before4.size(), 6);
  QProcess other;
  other.setWorkingDirectory(out);
  other.start("/bin/sh", {"-c",
                          "printf 'their frame' > .theirs.tmp && mv -f .theirs.tmp shot_0002.png && "
                          "rm -f shot_0003.png && ln -s '" +
                              theirs + "' shot_0003.png && printf 'theirs' 1<> shot_0004.png"});
  ASSERT_TRUE(other.waitForFinished(30000));
  ASSERT_EQ(other.exitCode(), 0) << other.readAllStandardError().constData();
  giveKeys(x, wid, false);
  x.xdotool({"key", "Escape"});

  QString message;
  ASSERT_TRUE(waitUntilPolled([&] { return !(message = x.otherWindows(wid).value(0)).isEmpty(); }, 60000))
      << "nothing was said";
  const QByteArray said =
      "3 files at the export's names were changed by another program and were kept: shot_0002.png, "
      "shot_0003.png, shot_0004.png in " +
      QFile::encodeName(out) + ".";
  ASSERT_TRUE(waitUntilPolled([&] { return (printed.text += x.app.readAll()).contains(said); }, 30000))
      << printed.text.right(2000).constData();
  EXPECT_EQ(folderEntries(out), QStringList({"shot_0002.png", "shot_0003.png", "shot_0004.png"}));
  EXPECT_EQ(test::read(out + "/shot_0002.png"), "their frame");
  EXPECT_EQ(QFileInfo(out + "/shot_0003.png").symLinkTarget(), theirs);
  EXPECT_EQ(test::read(theirs), "their own file");
  EXPECT_EQ(test::read(out + "/shot_0004.png"), "theirs" + before4.mid(6));
  // "N frames added, M frames removed": every added frame but the three.
  const QRegularExpression counts("not finished: (\\d+) frames added, (\\d+) frames removed");
  const QRegularExpressionMatch m = counts.match(QString::fromUtf8(printed.text));
  ASSERT_TRUE(m.hasMatch()) << printed.text.right(2000).constData();
  EXPECT_GE(m.captured(1).toInt(), 13);
  EXPECT_EQ(m.captured(2).toInt(), m.captured(1).toInt() - 3);
  giveKeys(x, message, false);
  x.xdotool({"key", "Return"});
  EXPECT_TRUE(waitUntilPolled([&] { return x.otherWindows(wid).isEmpty(); })) << "the message stays";
  ASSERT_TRUE(x.settled()) << "the program's queue is still held";
}

// A GIF export whose encoder is a wrapper script that starts a child in a
// session of its own (setsid, as a daemon does), which holds the export's
// input: it has left the encoder's process group. Escape ends the export,
// and the child with it, reaped; the program goes on.
TEST(StoppedExportsXvfb, AnEncodersChildInASessionOfItsOwnEndsWithTheExport) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  XSession x;
  ASSERT_TRUE(x.start()) << x.failure.toStdString();
  const QString root = test::freshDir("xsessiongif");
  const apptest::StandInScene s = apptest::makeStandInScene(
      x, "xsessiongif-scene",
      "for a in \"$@\"; do last=\"$a\"; done\nexec 3<&0\nsetsid sh -c 'echo $$ >> \"" +
          (root + "/pids").toUtf8() + "\"; exec sleep 600' &\necho \"$last\" > '" +
          (root + "/held").toUtf8() + "'\nwait\nsleep 600\n");
  apptest::KillStandIns killer{s};
  const apptest::StandInScene children{s.root, s.project, s.bin, root + "/pids"};
  apptest::KillStandIns killChildren{children};
  holdOneDrawing(s, {640, 400}, false, false);
  const QString out = test::freshDir("xsessiongif-out");
  apptest::PrintedOutput printed{x, {}};
  storeExportFormat(s, 1);
  const QString wid = apptest::showStandInProject(x, printed, s, false);
  ASSERT_FALSE(wid.isEmpty()) << printed.text.constData();
  ASSERT_TRUE(startExport(x, wid, false, out + "/Walk.gif"));
  ASSERT_TRUE(waitUntilPolled([&] { return apptest::standIns(children).size() == 1; }, 90000))
      << "the encoder's child was not started";
  const pid_t child = apptest::standIns(children).front();
  ASSERT_TRUE(waitUntilPolled([&] { return ::getsid(child) == child; }, 30000))
      << "the child has no session of its own";
  ASSERT_FALSE(apptest::allStandInsEnded(s)) << "the stand-in ended by itself";

  FolderWatch watch{out, "Walk"};
  ASSERT_TRUE(stopAndWait(x, wid, Stop::escape, watch));
  EXPECT_TRUE(waitUntilPolled([&] { return apptest::allStandInsEnded(s); }, 20000))
      << "the wrapper outlived the export";
  // Ended and reaped: nothing of it is left, not even an entry unwaited for.
  EXPECT_TRUE(
      waitUntilPolled([&] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(child)); }, 20000))
      << "the child in its own session outlived the export";
  EXPECT_TRUE(folderEntries(out).isEmpty())
      << "the stopped export left " << folderEntries(out).join(' ').toStdString();
  EXPECT_EQ(x.app.state(), QProcess::Running);
}

// A GIF export whose encoder is a wrapper script with a subshell that
// starts a child holding the export's input, cleared of every environment
// variable and in a session of its own (env -i setsid), then ends: the child
// is handed to the program as an orphan that carries no mark of the run.
// Escape, and Alt+F4 (the program's Quit without a window manager), end the
// export and the child with it.
TEST(StoppedExportsXvfb, AnEncodersOrphanThatClearedItsEnvironmentEndsWithTheExport) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  for (const Stop how : {Stop::escape, Stop::quit}) {
    SCOPED_TRACE(nameOf(how));
    XSession x;
    ASSERT_TRUE(x.start()) << x.failure.toStdString();
    const QString root = test::freshDir("xclearedgif");
    const apptest::StandInScene s = apptest::makeStandInScene(
        x, "xclearedgif-scene",
        "for a in \"$@\"; do last=\"$a\"; done\nexec 3<&0\n( env -i setsid sleep 300 <&3 & echo $! >> '" +
            (root + "/pids").toUtf8() + "' )\necho \"$last\" > '" + (root + "/held").toUtf8() +
            "'\nexec sleep 600\n");
    apptest::KillStandIns killer{s};
    const apptest::StandInScene orphans{s.root, s.project, s.bin, root + "/pids"};
    apptest::KillStandIns killOrphans{orphans};
    holdOneDrawing(s, {640, 400}, false, false);
    const QString out = test::freshDir("xclearedgif-out");
    apptest::PrintedOutput printed{x, {}};
    storeExportFormat(s, 1);
    const QString wid = apptest::showStandInProject(x, printed, s, false);
    ASSERT_FALSE(wid.isEmpty()) << printed.text.constData();
    ASSERT_TRUE(startExport(x, wid, false, out + "/Walk.gif"));
    ASSERT_TRUE(waitUntilPolled([&] { return apptest::standIns(orphans).size() == 1; }, 90000))
        << "the encoder's child was not started";
    const pid_t child = apptest::standIns(orphans).front();
    // Adopted by the program once its subshell ended, in a session of its
    // own, with nothing in its environment.
    const pid_t program = pid_t(x.app.processId());
    auto parentOf = [](pid_t pid) {
      const QByteArray stat = test::read(QStringLiteral("/proc/%1/stat").arg(pid));
      return pid_t(stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(1).toInt());
    };
    ASSERT_TRUE(waitUntilPolled(
        [&] {
          return parentOf(child) == program && ::getsid(child) == child &&
                 test::read(QStringLiteral("/proc/%1/environ").arg(child)).isEmpty() &&
                 test::read(QStringLiteral("/proc/%1/comm").arg(child)).trimmed() == "sleep";
        },
        30000))
        << "the child is not an orphan of the program with a cleared environment";
    ASSERT_FALSE(apptest::allStandInsEnded(s)) << "the stand-in ended by itself";

    FolderWatch watch{out, "Walk"};
    ASSERT_TRUE(stopAndWait(x, wid, how, watch));
    EXPECT_TRUE(waitUntilPolled([&] { return apptest::allStandInsEnded(s); }, 20000))
        << "the wrapper outlived the export";
    EXPECT_TRUE(waitUntilPolled([&] { return !apptest::processRunning(child); }, 20000))
        << "the orphan with a cleared environment outlived the export";
    if (how == Stop::escape) {
      // Reaped too: not even an entry is left.
      EXPECT_TRUE(
          waitUntilPolled([&] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(child)); }, 20000));
      EXPECT_EQ(x.app.state(), QProcess::Running);
    }
    EXPECT_TRUE(folderEntries(out).isEmpty())
        << "the stopped export left " << folderEntries(out).join(' ').toStdString();
  }
}

}  // namespace stopped_exports_xvfb_test
