// The real program under a virtual X server, with its working copy changed
// behind its back: a sound layer's file gone or replaced by another kind of
// entry, and the temporary folder itself replaced by a link to a folder of
// the user's. A save never publishes less than the project held, and
// nothing is made where the link points.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <map>

#include "SoundTestSupport.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/XSession.h"
#include "utils/Utils.h"

namespace working_copy_xvfb_test {

using namespace zt;
using apptest::boxDrawn;
using apptest::launchShowingCanvas;
using apptest::strokeShown;
using apptest::waitUntilPolled;
using apptest::workingCopyIn;
using apptest::XSession;

namespace {

// The program's temporary folder for one test.
QString isolate(XSession &x, const QString &name) {
  const QString root = test::freshDir(name);
  x.env.insert("APPDATA", root + "/appdata");
  x.env.insert("LOCALAPPDATA", root + "/localappdata");
  QDir().mkpath(root + "/localappdata/Zeltra");
  return root + "/localappdata/Zeltra/temp";
}

// Two drawings on "Layer 1", which is current, and above it a sound layer
// "0002" holding a short tone.
QString writeSoundProject(const QString &folder) {
  apptest::writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0001:1:\n0001:0001:1:\n");
  apptest::writeFilledDrawing(folder + "/0001/0000.png", QColor(0, 0, 255, 40));
  apptest::writeFilledDrawing(folder + "/0001/0001.png", QColor(0, 255, 0, 40));
  EXPECT_TRUE(test::makeTone(folder + "/0002/tone.wav", 0.5));
  apptest::writeText(folder + "/0002/layerData.txt",
                     "layerName:Sound\nlayerOpacity:100\naudio:tone.wav\nlayerLocked:false\n0000:0000:0:\n"
                     "0001:0002:0:0\n");
  return folder;
}

}  // namespace

// The sound layer's file in the working copy removed, made a FIFO, or made
// a link to an endless device, then a stroke and Ctrl+S: the save fails with
// its message on the screen naming the file, and the project folder keeps
// its sound and everything else as it was.
TEST(ProgramUnderXvfb, ASaveWithoutTheSoundLayersOwnFileFailsNamingIt) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  enum Kind { Removed, Fifo, LinkToDevZero };
  struct Case {
    Kind kind;
    bool windowManager;  // the keys handed round by openbox, as on a desktop
  };
  for (const auto &[kind, windowManager] :
       {Case{Removed, false}, Case{Fifo, false}, Case{LinkToDevZero, false}, Case{LinkToDevZero, true}}) {
    SCOPED_TRACE(int(kind) + (windowManager ? 10 : 0));
    if (windowManager && !XSession::windowManagerAvailable()) continue;
    const QString place = test::freshDir("xsoundfile");
    const QString project = writeSoundProject(place + "/P.zt");
    const auto projectBefore = test::treeBytes(project);
    ASSERT_FALSE(projectBefore.at("0002/tone.wav").isEmpty());
    XSession x;
    ASSERT_TRUE(x.start());
    if (windowManager) {
      ASSERT_TRUE(x.startWindowManager());
    }
    const QString temp = isolate(x, "xsoundfilefolders");
    QString wid;
    QRect area;
    ASSERT_TRUE(launchShowingCanvas(x, {project}, wid, area));
    const QString working = workingCopyIn(temp);
    ASSERT_FALSE(working.isEmpty());
    const QString sound = working + "/0002/tone.wav";
    ASSERT_TRUE(QFile::remove(sound));
    if (kind == Fifo) {
      ASSERT_EQ(::mkfifo(QFile::encodeName(sound).constData(), 0600), 0);
    } else if (kind == LinkToDevZero) {
      ASSERT_TRUE(QFile::link("/dev/zero", sound));
    }

    ASSERT_TRUE(strokeShown(x, wid, area, 120));
    x.xdotool({"key", "ctrl+s"});
    QStringList boxes;
    ASSERT_TRUE(waitUntilPolled([&] { return !(boxes = x.otherWindows(wid)).isEmpty(); }, 60000))
        << x.app.readAll().constData();
    EXPECT_FALSE(x.waitForLine("Save failed! Try again").isEmpty()) << x.unread().constData();
    EXPECT_FALSE(x.waitForLine("0002/tone.wav").isEmpty()) << x.unread().constData();
    EXPECT_TRUE(boxDrawn(x, x.windowRect(boxes.first())));
    EXPECT_EQ(test::treeBytes(project), projectBefore);
    EXPECT_EQ(QDir(place).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"P.zt"});
    ASSERT_TRUE(x.answerNotices(wid));
    EXPECT_EQ(x.app.state(), QProcess::Running);
  }
}

namespace {
void underXvfbTheTemporaryFolderIsReplacedByALink(bool windowManager) {
  const QString place = test::freshDir("xtempreplaced");
  const QString project = apptest::writeTwoDrawingProject(place + "/P.zt");
  const auto projectBefore = test::treeBytes(project);
  const QString users = place + "/mine";
  QDir().mkpath(users + "/album");
  apptest::writeText(users + "/someone.project", "/home/someone/Walk.zt");
  const auto usersBefore = test::treeBytes(users);
  XSession x;
  ASSERT_TRUE(x.start());
  if (windowManager) {
    ASSERT_TRUE(x.startWindowManager());
  }
  const QString temp = isolate(x, "xtempreplacedfolders");
  QString wid;
  QRect area;
  ASSERT_TRUE(launchShowingCanvas(x, {project}, wid, area));
  ASSERT_FALSE(workingCopyIn(temp).isEmpty());
  ASSERT_TRUE(QDir().rename(temp, place + "/moved-temp"));
  ASSERT_TRUE(QFile::link(users, temp));

  ASSERT_TRUE(strokeShown(x, wid, area, 120));
  x.xdotool({"key", "ctrl+s"});
  const QByteArray said = x.waitForLine("The working copy of the project cannot be read:", 60000);
  ASSERT_FALSE(said.isEmpty()) << x.unread().constData();
  EXPECT_TRUE(said.contains(QFile::encodeName("\"" + temp + "\" is no longer a folder of the program's own")))
      << said.constData();
  EXPECT_FALSE(said.contains("disk")) << said.constData();
  QStringList boxes;
  ASSERT_TRUE(waitUntilPolled([&] { return !(boxes = x.otherWindows(wid)).isEmpty(); }, 60000));
  EXPECT_TRUE(boxDrawn(x, x.windowRect(boxes.first())));
  EXPECT_EQ(test::treeBytes(users), usersBefore);
  EXPECT_EQ(test::treeBytes(project), projectBefore);
  ASSERT_TRUE(x.answerNotices(wid));
  EXPECT_EQ(x.app.state(), QProcess::Running);
  EXPECT_EQ(test::treeBytes(users), usersBefore);
}
}  // namespace

// The temporary folder moved away and a link to a folder of the user's put
// in its place while a project is open; then a stroke and Ctrl+S. Nothing is
// made in the user's folder, the save fails naming the link as the cause
// (not a full disk), and the project folder is as it was.
TEST(ProgramUnderXvfb, ATemporaryFolderReplacedByALinkIsNeverWrittenThrough) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  for (const bool windowManager : {false, true}) {
    SCOPED_TRACE(windowManager ? "under openbox" : "without a window manager");
    if (windowManager && !XSession::windowManagerAvailable()) continue;
    underXvfbTheTemporaryFolderIsReplacedByALink(windowManager);
  }
}

}  // namespace working_copy_xvfb_test
