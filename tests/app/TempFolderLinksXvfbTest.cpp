// The real program under a virtual X server, with links where its own
// folders should be: a temporary folder whose place a link to the user's
// folder has taken, a drawing of the working copy made a link, and every
// temporary folder held by other programs; and with a debug log and a
// settings file it cannot use as they are.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <map>
#include <memory>
#include <vector>

#include "TestFiles.h"
#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/XSession.h"
#include "utils/Utils.h"

namespace temp_folder_links_xvfb_test {

using namespace zt;
using apptest::boxDrawn;
using apptest::launchShowingCanvas;
using apptest::shownCanvas;
using apptest::strokeShown;
using apptest::waitForScreen;
using apptest::waitUntilPolled;
using apptest::workingCopyIn;
using apptest::XSession;

namespace {

QByteArray bytesOf(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The program's settings and temporary folders for one test.
struct Folders {
  QString root, settings, temp;
};
Folders isolate(XSession &x, const QString &name) {
  const QString root = test::freshDir(name);
  x.env.insert("APPDATA", root + "/appdata");
  x.env.insert("LOCALAPPDATA", root + "/localappdata");
  QDir().mkpath(root + "/localappdata/Zeltra");
  return {root, root + "/appdata/Zeltra", root + "/localappdata/Zeltra/temp"};
}

// Holds the temporary folder `name` as a running program does, for as long
// as it lives.
struct HeldFolder {
  int fd = -1;
  HeldFolder(const Folders &f, const QString &name) {
    const QString lock = deletingLastPathComponent(f.temp) + "/" + name + ".lock";
    fd = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~HeldFolder() {
    if (fd >= 0) ::close(fd);
  }
  HeldFolder(const HeldFolder &) = delete;
  HeldFolder &operator=(const HeldFolder &) = delete;
};

}  // namespace

// "temp" is held by another program and "temp-2" is a link to a folder of
// the user's, holding a note-like file of theirs: the program passes the
// link over, works in "temp-3", a real folder, saves a stroke, and on
// quitting leaves the user's folder and the link as they were.
TEST(ProgramUnderXvfb, ATemporaryFolderThatIsALinkIsPassedOver) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString place = test::freshDir("xtemplink");
  const QString project = apptest::writeTwoDrawingProject(place + "/P.zt");
  const QString users = place + "/mine";
  QDir().mkpath(users + "/album");
  QFile::copy(project + "/0001/0000.png", users + "/album/photo.png");
  QFile note(users + "/someone.project");
  ASSERT_TRUE(note.open(QIODevice::WriteOnly));
  note.write("/home/someone/Walk.zt");
  note.close();
  const auto usersBefore = test::treeBytes(users);
  XSession x;
  ASSERT_TRUE(x.start());
  const Folders f = isolate(x, "xtemplinkfolders");
  const HeldFolder other(f, "temp");
  ASSERT_GE(other.fd, 0);
  ASSERT_TRUE(QFile::link(users, f.temp + "-2"));
  QString wid;
  QRect area;
  ASSERT_TRUE(launchShowingCanvas(x, {project}, wid, area));

  // The working copy is in a real folder of the program's own.
  const QString own = f.temp + "-3";
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  const QString working = workingCopyIn(own);
  ASSERT_FALSE(working.isEmpty()) << x.unread().constData();
  EXPECT_EQ(test::treeBytes(users), usersBefore);

  ASSERT_TRUE(strokeShown(x, wid, area, 120));
  const QByteArray before = bytesOf(project + "/0001/0000.png");
  x.xdotool({"key", "ctrl+s"});
  ASSERT_TRUE(x.settled());
  ASSERT_TRUE(waitUntilPolled([&] { return bytesOf(project + "/0001/0000.png") != before; }));
  const QImage saved = QImage(project + "/0001/0000.png").convertToFormat(QImage::Format_ARGB32);
  EXPECT_GT(qAlpha(saved.pixel(160, 120)), 200);
  EXPECT_TRUE(QFileInfo(project + "/0001/0001.png").isFile());
  EXPECT_TRUE(x.otherWindows(wid).isEmpty());

  // Quitting empties the program's own folder only.
  x.xdotool({"key", "alt+F4"});
  ASSERT_TRUE(x.app.waitForFinished(30000)) << x.app.readAll().constData();
  EXPECT_EQ(x.app.exitCode(), 0);
  EXPECT_FALSE(QFileInfo::exists(own));
  EXPECT_EQ(QFileInfo(f.temp + "-2").symLinkTarget(), users);
  EXPECT_EQ(test::treeBytes(users), usersBefore);
}

// A drawing of the working copy replaced by a link to an identical copy
// elsewhere, then a stroke on the other drawing and Ctrl+S: the save fails
// with its message naming the drawing, the project folder keeps both its
// drawings as they were, and the file the link points to is untouched.
TEST(ProgramUnderXvfb, ASaveWithALinkedDrawingFailsNamingIt) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString place = test::freshDir("xlinkeddrawing");
  const QString project = apptest::writeTwoDrawingProject(place + "/P.zt");
  const QString elsewhere = place + "/elsewhere.png";
  ASSERT_TRUE(QFile::copy(project + "/0001/0001.png", elsewhere));
  const auto projectBefore = test::treeBytes(project);
  const QByteArray elsewhereBefore = bytesOf(elsewhere);
  XSession x;
  ASSERT_TRUE(x.start());
  const Folders f = isolate(x, "xlinkeddrawingfolders");
  QString wid;
  QRect area;
  ASSERT_TRUE(launchShowingCanvas(x, {project}, wid, area));
  const QString working = workingCopyIn(f.temp);
  ASSERT_FALSE(working.isEmpty());
  ASSERT_TRUE(QFile::remove(working + "/0001/0001.png"));
  ASSERT_TRUE(QFile::link(elsewhere, working + "/0001/0001.png"));

  ASSERT_TRUE(strokeShown(x, wid, area, 120));
  x.xdotool({"key", "ctrl+s"});
  QStringList boxes;
  ASSERT_TRUE(waitUntilPolled([&] { return !(boxes = x.otherWindows(wid)).isEmpty(); }, 60000))
      << x.app.readAll().constData();
  EXPECT_FALSE(x.waitForLine("Save failed! Try again").isEmpty()) << x.unread().constData();
  EXPECT_FALSE(x.waitForLine("0001/0001.png").isEmpty()) << x.unread().constData();
  // The message is on the screen: its box is drawn, not the dark window.
  EXPECT_TRUE(boxDrawn(x, x.windowRect(boxes.first())));
  EXPECT_EQ(test::treeBytes(project), projectBefore);
  EXPECT_EQ(QDir(place).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            (QStringList{"elsewhere.png", "P.zt"}));
  EXPECT_EQ(bytesOf(elsewhere), elsewhereBefore);
  ASSERT_TRUE(x.answerNotices(wid));
  EXPECT_EQ(x.app.state(), QProcess::Running);
}

// Every temporary folder held by other programs: the program says so at
// start and opens nothing, rather than work in a folder another empties;
// what those folders hold stays as it was, also after it quits.
TEST(ProgramUnderXvfb, WithNoTemporaryFolderToBeHadNothingIsOpened) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString place = test::freshDir("xnotemp");
  const QString project = apptest::writeTwoDrawingProject(place + "/P.zt");
  XSession x;
  ASSERT_TRUE(x.start());
  const Folders f = isolate(x, "xnotempfolders");
  std::vector<std::unique_ptr<HeldFolder>> held;
  for (int n = 1; n <= 64; ++n) {
    held.push_back(std::make_unique<HeldFolder>(f, n == 1 ? QString("temp") : "temp-" + QString::number(n)));
    ASSERT_GE(held.back()->fd, 0);
  }
  QDir().mkpath(f.temp + "/work-1");
  QFile scratch(f.temp + "/work-1/data.txt");
  ASSERT_TRUE(scratch.open(QIODevice::WriteOnly));
  scratch.write("theirs");
  scratch.close();
  const auto tempBefore = test::treeBytes(f.temp);
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  ASSERT_TRUE(x.launch({project}));
  const QString wid = x.window();
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  EXPECT_FALSE(x.waitForLine("Zeltra has no temporary folder of its own in").isEmpty())
      << x.unread().constData();
  QStringList notices;
  ASSERT_TRUE(waitUntilPolled([&] { return !(notices = x.otherWindows(wid)).isEmpty(); }, 60000));
  EXPECT_TRUE(boxDrawn(x, x.windowRect(notices.first())));
  ASSERT_TRUE(x.answerNotices(wid));
  x.xdotool({"windowfocus", "--sync", wid});
  ASSERT_TRUE(x.settled());
  EXPECT_TRUE(readTextFile(f.settings + "/recentFiles").isEmpty());
  EXPECT_EQ(test::treeBytes(f.temp), tempBefore);
  x.xdotool({"key", "alt+F4"});
  ASSERT_TRUE(x.app.waitForFinished(30000)) << x.app.readAll().constData();
  EXPECT_EQ(x.app.exitCode(), 0);
  EXPECT_EQ(test::treeBytes(f.temp), tempBefore);
  for (int n = 2; n <= 64; ++n) EXPECT_FALSE(QFileInfo::exists(f.temp + "-" + QString::number(n))) << n;
}

// ZELTRA_DEBUG_LOG naming a FIFO that nobody reads: the program starts all
// the same, says why it keeps no log, and shows its project.
TEST(ProgramUnderXvfb, ADebugLogThatIsAFifoNobodyReadsDoesNotHoldTheStart) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString place = test::freshDir("xlogfifo");
  const QString project = apptest::writeTwoDrawingProject(place + "/P.zt");
  const QString fifo = place + "/log";
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  XSession x;
  ASSERT_TRUE(x.start());
  isolate(x, "xlogfifofolders");
  x.env.insert("ZELTRA_DEBUG_LOG", fifo);
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  ASSERT_TRUE(x.launch({project}));
  const QByteArray said = x.waitForLine("debug log: not writing");
  EXPECT_TRUE(said.contains(QFile::encodeName(fifo)) && said.contains("FIFO")) << x.unread().constData();
  const QString wid = x.window();
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  x.xdotool({"windowfocus", "--sync", wid});
  const QRect area = shownCanvas(x);
  ASSERT_FALSE(area.isEmpty()) << x.unread().constData();
  // The canvas shows the project's first drawing (a blue tint).
  const QPoint middle = x.windowRect(wid).topLeft() + area.center();
  const QImage shot =
      waitForScreen(x, [&](const QImage &s) { return qBlue(s.pixel(middle)) > qRed(s.pixel(middle)); });
  EXPECT_GT(qBlue(shot.pixel(middle)), qRed(shot.pixel(middle)));
  EXPECT_EQ(x.app.state(), QProcess::Running);
}

// Unusable settings with every usual set-aside name taken: the program
// starts, sets the file aside under a time-stamped name, writes its own in
// its place and says where the old one went.
TEST(ProgramUnderXvfb, UnusableSettingsWithEveryAsideNameTakenAreSetAsideAndTold) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  XSession x;
  ASSERT_TRUE(x.start());
  const Folders f = isolate(x, "xsettingsaside");
  QDir().mkpath(f.settings);
  const QString store = f.settings + "/preferences.json";
  for (int n = 1; n < 10000; ++n) {
    QFile taken(n == 1 ? store + ".bad" : store + ".bad." + QString::number(n));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly)) << n;
  }
  const QByteArray broken = "{\"interfaceScale\": {\"real\": 1.";
  {
    QFile file(store);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(broken);
  }
  ASSERT_TRUE(x.launch({}));
  const QString wid = x.window();
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  const QByteArray said = x.waitForLine("The settings file could not be read and was set aside as");
  ASSERT_FALSE(said.isEmpty()) << x.unread().constData();
  QStringList notices;
  ASSERT_TRUE(waitUntilPolled([&] { return !(notices = x.otherWindows(wid)).isEmpty(); }, 60000));
  EXPECT_TRUE(boxDrawn(x, x.windowRect(notices.first())));
  const QStringList stamped = QDir(f.settings).entryList({"preferences.json.bad-*"}, QDir::Files);
  ASSERT_EQ(stamped.size(), 1);
  EXPECT_TRUE(said.contains(stamped[0].toUtf8())) << said.constData();
  EXPECT_EQ(bytesOf(f.settings + "/" + stamped[0]), broken);
  EXPECT_TRUE(QFileInfo(store).isFile());
  EXPECT_NE(bytesOf(store), broken);
  EXPECT_TRUE(bytesOf(store + ".bad").isEmpty());
  ASSERT_TRUE(x.answerNotices(wid));
  EXPECT_EQ(x.app.state(), QProcess::Running);
}

}  // namespace temp_folder_links_xvfb_test
