// A large project right after its open, through the root window with real
// keys: its drawings are linked into the working copy behind the first
// frame, and what the user asks for at once (a far frame, a stroke and a
// save, a close) waits for the drawings it reads; a program killed while
// they are linked leaves the project as it was and a working copy that the
// next start completes.

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>

#include "ChildProcess.h"
#include "HeldLinks.h"
#include "TestSupport.h"
#include "app/App.h"
#include "app/ProjectScreenApp.h"
#include "document/Document.h"
#include "utils/ActionQueue.h"
#include "utils/DeferredLinks.h"
#include "utils/Utils.h"

namespace large_open_window_test {

using namespace zt;
using namespace zt::apptest;

namespace {

constexpr int kDrawings = 120;

// Drawing d of layer 1, opaque all over.
QColor colourOf(int d) {
  return QColor(2 * d, 180, 60);
}

// 320 x 240 on white: layer 1 of kDrawings one-frame drawings, each a colour
// of its own, and two layers of as many clear drawings above it; layer 1
// current, on frame 1.
QString makeProject(const QString &folder) {
  writeProjectBase(folder, "currentLayer:1\ncurrentDrawing:0\ncurrentFrame:0\n");
  for (int l = 1; l <= 3; ++l) {
    QByteArray lines;
    QDir().mkpath(folder + "/000" + QString::number(l));
    for (int d = 0; d < kDrawings; ++d) {
      const QByteArray name = padNumber(d, 4).toLatin1();
      lines += name + ":0001:1:\n";
      writeFilledDrawing(folder + "/000" + QString::number(l) + "/" + name + ".png",
                         l == 1 ? colourOf(d) : QColor(Qt::transparent));
    }
    writeLayer(folder, l, "Layer " + QByteArray::number(l), lines);
  }
  return folder;
}

// Every drawing file below `dir` by its path there, with its bytes.
std::map<QString, QByteArray> pngsOf(const QString &dir) {
  std::map<QString, QByteArray> out;
  for (const QString &folder : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    for (const QString &name : QDir(dir + "/" + folder).entryList({"*.png"}, QDir::Files)) {
      QFile f(dir + "/" + folder + "/" + name);
      out[folder + "/" + name] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
  return out;
}

bool near(QRgb shown, QColor want) {
  return std::abs(qRed(shown) - want.red()) <= 3 && std::abs(qGreen(shown) - want.green()) <= 3 &&
         std::abs(qBlue(shown) - want.blue()) <= 3;
}

}  // namespace

struct LargeOpen : ProjectScreenApp {
  QString folder;
  int all = 0;
  // The program started with the large project opened while its drawings
  // are held back: its first frame is on the screen with few of them in
  // the working copy.
  std::shared_ptr<Document> openHeld(const QString &name) {
    folder = makeProject(test::freshDir(name) + "/Large.zt");
    all = int(pngsOf(folder).size());
    start();
    auto d = QCoro::waitFor(app->openFromUrl(folder));
    EXPECT_TRUE(d);
    if (!d) return d;
    EXPECT_TRUE(waitUntil([&] { return near(shownAt(*d, 160, 120), colourOf(0)); }));
    EXPECT_LT(int(pngsOf(d->getWorkingPathOfThisProject()).size()), all / 2);
    EXPECT_TRUE(d->deferredLinks && !d->deferredLinks->finished());
    return d;
  }
  // A key as the user presses it on the project's screen, taken in by the
  // queue of actions (which waits for the drawings held back).
  void press(Document &d, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    const int before = pendingActions();
    QTest::keyClick(view(&d), k, m);
    EXPECT_TRUE(waitQueued(before + 1));
  }
};

// Steps to a far frame typed at once wait for the drawings; the screen
// meanwhile keeps the first frame, never a picture of a drawing not there,
// and shows the far drawing once they are in.
TEST_F(LargeOpen, StepsTypedAtOnceShowTheFarDrawingOnceItIsThere) {
  test::HeldLinks held;
  auto d = openHeld("largestep");
  ASSERT_TRUE(d);
  for (int i = 0; i < 40; ++i) press(*d, Qt::Key_Right);
  QTest::qWait(50);
  EXPECT_TRUE(near(shownAt(*d, 160, 120), colourOf(0)));
  EXPECT_EQ(d->currentDrawing, 0);
  held.release();
  ASSERT_TRUE(waitUntil([&] { return pendingActions() == 0 && d->currentDrawing == 40; }, 60000));
  settle();
  EXPECT_TRUE(near(shownAt(*d, 160, 120), colourOf(40))) << std::hex << shownAt(*d, 160, 120);
  EXPECT_EQ(pngsOf(d->getWorkingPathOfThisProject()), pngsOf(folder));
  EXPECT_FALSE(QFileInfo::exists(DeferredLinks::notePath(d->getWorkingPathOfThisProject())));
}

// A stroke and Ctrl+S right after the open: the save publishes every
// drawing, the stroke in its own, the others as they were.
TEST_F(LargeOpen, AStrokeAndASaveRightAfterTheOpenSaveEveryDrawing) {
  test::HeldLinks held;
  auto d = openHeld("largesave");
  ASSERT_TRUE(d);
  const auto before = pngsOf(folder);
  press(*d, Qt::Key_B);
  dragAcross(view(d.get())->canvas(), 120);
  press(*d, Qt::Key_S, Qt::ControlModifier);
  QTest::qWait(50);
  // Nothing is saved before the drawings are there.
  EXPECT_EQ(pngsOf(folder), before);
  EXPECT_EQ(QDir(deletingLastPathComponent(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{"Large.zt"});
  held.release();
  ASSERT_TRUE(waitUntil([&] { return pendingActions() == 0 && !d->changed; }, 60000));
  settle();
  const auto after = pngsOf(folder);
  ASSERT_EQ(after.size(), before.size());
  for (const auto &[name, bytes] : before) {
    if (name == "0001/0000.png") continue;
    EXPECT_EQ(after.at(name), bytes) << name.toStdString();
  }
  const QImage stroked = QImage(folder + "/0001/0000.png").convertToFormat(QImage::Format_ARGB32);
  EXPECT_FALSE(near(stroked.pixel(160, 120), colourOf(0)));
  EXPECT_TRUE(near(stroked.pixel(160, 40), colourOf(0)));
  EXPECT_EQ(QDir(deletingLastPathComponent(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{"Large.zt"});
}

// Ctrl+W right after the open: the close takes the working copy away with
// nothing linked into it afterwards and no note left beside it; the project
// folder is as it was.
TEST_F(LargeOpen, ACloseRightAfterTheOpenLeavesNothingBehind) {
  test::HeldLinks held;
  auto d = openHeld("largeclose");
  ASSERT_TRUE(d);
  const auto before = pngsOf(folder);
  const QString working = d->getWorkingPathOfThisProject();
  press(*d, Qt::Key_W, Qt::ControlModifier);
  held.release();
  ASSERT_TRUE(waitUntil([&] { return app->openProjects.empty() && pendingActions() == 0; }, 60000));
  settle();
  EXPECT_FALSE(QFileInfo::exists(working));
  EXPECT_FALSE(QFileInfo::exists(DeferredLinks::notePath(working)));
  EXPECT_EQ(pngsOf(folder), before);
  EXPECT_FALSE(exited);
}

// Run by AKillWhileTheDrawingsAreLinked in a child process: opens the large
// project with its drawings held back, has a step typed, says where its
// working copy is, and waits to be killed.
TEST_F(LargeOpen, DISABLED_ChildOpensAndWaitsToBeKilled) {
  const QString project = qEnvironmentVariable("ZT_LARGE_CHILD_PROJECT");
  if (project.isEmpty()) GTEST_SKIP() << "run by AKillWhileTheDrawingsAreLinked";
  test::HeldLinks held;
  start();
  auto d = QCoro::waitFor(app->openFromUrl(project));
  ASSERT_TRUE(d);
  ASSERT_TRUE(waitUntil([&] { return near(shownAt(*d, 160, 120), colourOf(0)); }));
  press(*d, Qt::Key_Right);
  std::printf("ready %s\n", qPrintable(d->getWorkingPathOfThisProject()));
  std::fflush(stdout);
  for (;;) QTest::qWait(100);
}

// kill -9 while the drawings are linked behind the first frame: the project
// folder is as it was; the next start keeps a working copy with every
// drawing, which opens and shows them; the project opens again.
TEST_F(LargeOpen, AKillWhileTheDrawingsAreLinked) {
  const QString dir = test::freshDir("largekill");
  folder = makeProject(dir + "/Large.zt");
  const auto before = pngsOf(folder);
  test::ChildProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ZT_LARGE_CHILD_PROJECT", folder);
  // Its scratch folders, left by the kill, go with this test's.
  env.insert("TMPDIR", dir);
  env.remove("GTEST_TOTAL_SHARDS");
  env.remove("GTEST_SHARD_INDEX");
  child.setProcessEnvironment(env);
  child.start(
      QCoreApplication::applicationFilePath(),
      {"--gtest_also_run_disabled_tests", "--gtest_filter=LargeOpen.DISABLED_ChildOpensAndWaitsToBeKilled"});
  ASSERT_TRUE(child.waitForStarted(30000));
  QByteArray out;
  QString working;
  ASSERT_TRUE(waitUntil(
      [&] {
        out += child.readAllStandardOutput();
        for (const QByteArray &line : out.split('\n'))
          if (line.startsWith("ready ")) working = QString::fromUtf8(line.mid(6)).trimmed();
        return !working.isEmpty() || child.state() == QProcess::NotRunning;
      },
      120000))
      << out.constData();
  ASSERT_FALSE(working.isEmpty()) << out.constData() << child.readAllStandardError().constData();
  // Killed with drawings still to be linked.
  ASSERT_TRUE(QFileInfo::exists(DeferredLinks::notePath(working)));
  ASSERT_LT(pngsOf(working).size(), before.size());
  ::kill(pid_t(child.processId()), SIGKILL);
  ASSERT_TRUE(child.waitForFinished(60000));
  EXPECT_EQ(pngsOf(folder), before);

  // The next start: the working copy is kept, whole.
  const QString kept = App::recoverLeftovers(deletingLastPathComponent(working));
  ASSERT_EQ(kept, App::recoveredFolder());
  const QStringList copies = QDir(kept).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(copies.size(), 1);
  const QString copy = kept + "/" + copies[0];
  EXPECT_EQ(pngsOf(copy), before);
  EXPECT_EQ(QDir(deletingLastPathComponent(working)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList());

  // Both open, and show their drawings through the window.
  start();
  for (const QString &project : {copy, folder}) {
    auto d = QCoro::waitFor(app->openFromUrl(project));
    ASSERT_TRUE(d) << project.toStdString();
    settle();
    EXPECT_TRUE(near(shownAt(*d, 160, 120), colourOf(0))) << project.toStdString();
    for (int i = 0; i < 7; ++i) key(*d, Qt::Key_Right);
    EXPECT_EQ(d->currentDrawing, 7);
    EXPECT_TRUE(near(shownAt(*d, 160, 120), colourOf(7))) << project.toStdString();
    for (const auto &layer : d->layers)
      for (const auto &drawing : layer.drawings) EXPECT_FALSE(drawing.fileMissing);
  }
}

}  // namespace large_open_window_test
