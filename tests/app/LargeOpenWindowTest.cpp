// A large project right after its open, through the root window with real
// keys: its drawings are linked into the working copy behind the first
// frame, and what the user asks for at once (a far frame, a stroke and a
// save, a close) waits for the drawings it reads; a program killed while
// they are linked leaves the project as it was and a working copy that the
// next start completes.

#include <fcntl.h>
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

// A folder of other pictures under the names of layer 1's drawings, each
// opaque blue.
QString makePictures(const QString &folder) {
  QDir().mkpath(folder);
  for (int d = 0; d < kDrawings; ++d)
    writeFilledDrawing(folder + "/" + padNumber(d, 4) + ".png", QColor(0, 0, 250));
  writeTextFile(folder + "/layerData.txt", "layerName:Pictures\n");
  return folder;
}

// Exchanges two folders in one step, as another program can.
bool exchange(const QString &a, const QString &b) {
  return ::renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD, QFile::encodeName(b).constData(),
                     RENAME_EXCHANGE) == 0;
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

// Another program exchanges layer 1's folder with a folder of other
// pictures while the drawings are linked behind the first frame: none of
// those is taken, the user is told which drawings are missing and from
// where, the far drawing shows empty, and a save leaves the project folder
// as it is.
TEST_F(LargeOpen, ALayerFolderExchangedWhileTheDrawingsAreLinkedIsRefusedAndTold) {
  test::HeldLinks held;
  auto d = openHeld("largeswap");
  ASSERT_TRUE(d);
  const QString pictures = makePictures(deletingLastPathComponent(folder) + "/pictures");
  const auto original = pngsOf(folder);
  ASSERT_TRUE(exchange(folder + "/0001", pictures));
  const auto boxes = apptest::answerBoxes();
  held.release();
  ASSERT_TRUE(waitUntil([&] { return !boxes->texts.isEmpty(); }, 60000));
  const QString told = boxes->texts.value(0);
  EXPECT_TRUE(told.startsWith("Drawings of \"Large\" could not be taken from its project folder"))
      << told.toStdString();
  EXPECT_TRUE(told.contains(" drawings from " + folder + "/0001\n")) << told.toStdString();
  EXPECT_TRUE(told.contains(replacedFolderText())) << told.toStdString();
  // Nothing of the other folder in the working copy: what it holds of
  // layer 1 is what the open read before the exchange.
  const QString working = d->getWorkingPathOfThisProject();
  const auto linked = pngsOf(working);
  EXPECT_LT(int(linked.size()), all);
  for (const auto &[name, bytes] : linked) EXPECT_EQ(bytes, original.at(name)) << name.toStdString();
  for (int i = 0; i < 5; ++i) press(*d, Qt::Key_Right);
  ASSERT_TRUE(waitUntil([&] { return pendingActions() == 0 && d->currentDrawing == 5; }, 60000));
  settle();
  EXPECT_EQ(shownAt(*d, 160, 120), 0xFFFFFFFFu);
  // The save is refused, saying why; the project folder keeps what is at
  // its place.
  const auto inFolder = pngsOf(folder);
  press(*d, Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return boxes->texts.size() == 2 && pendingActions() == 0; }, 60000));
  EXPECT_TRUE(boxes->texts[1].startsWith("Save failed")) << boxes->texts[1].toStdString();
  EXPECT_EQ(pngsOf(folder), inFolder);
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
  all = int(before.size());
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

  const QString temp = deletingLastPathComponent(working);

  // Left so, the copy is completed at the next start and then holds nothing
  // the project lacks: it goes without a word.
  const QString untouched = dir + "/untouched/" + lastPathComponent(temp);
  ASSERT_TRUE(copyDirSync(temp, untouched));
  QDir(App::recoveredFolder()).removeRecursively();
  const App::Leftovers none = App::recoverLeftovers(untouched);
  EXPECT_TRUE(none.folder.isEmpty()) << none.copies.join('\n').toStdString();
  EXPECT_EQ(QDir(untouched).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
  EXPECT_FALSE(QFileInfo::exists(App::recoveredFolder()));

  // Its layer folder exchanged with a folder of other pictures before the
  // next start: nothing is taken from that one, and the copy is kept with
  // what it lacks and where that was to come from.
  const QString swapped = dir + "/swapped/" + lastPathComponent(temp);
  ASSERT_TRUE(copyDirSync(temp, swapped));
  const QString pictures = makePictures(dir + "/pictures");
  ASSERT_TRUE(exchange(folder + "/0001", pictures));
  const App::Leftovers lacking = App::recoverLeftovers(swapped);
  ASSERT_TRUE(exchange(folder + "/0001", pictures));
  ASSERT_EQ(lacking.folder, App::recoveredFolder());
  QStringList copies = QDir(lacking.folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(copies.size(), 1);
  const auto held = pngsOf(lacking.folder + "/" + copies[0]);
  int layer1 = 0;
  for (const auto &[name, bytes] : held) {
    EXPECT_EQ(bytes, before.at(name)) << name.toStdString();
    if (name.startsWith("0001/")) ++layer1;
  }
  EXPECT_EQ(int(held.size()), all - (kDrawings - layer1));
  ASSERT_EQ(lacking.copies.size(), 1);
  EXPECT_EQ(lacking.copies[0],
            "Large, kept as \"" + copies[0] + "\": it lacks " + QString::number(kDrawings - layer1) +
                " drawings, which were to come from " + folder + "/0001 (Cannot read the folder " + folder +
                "/0001: " + replacedFolderText() + ").");
  QDir(App::recoveredFolder()).removeRecursively();

  // With the first drawing written anew before the kill, as a stroke's
  // background write does: the copy is kept, whole, and says so.
  const QString stroked = dir + "/stroked.png";
  writeFilledDrawing(stroked, QColor(Qt::black));
  ASSERT_EQ(std::rename(QFile::encodeName(stroked).constData(),
                        QFile::encodeName(working + "/0001/0000.png").constData()),
            0);
  auto expected = before;
  expected["0001/0000.png"] = pngsOf(working).at("0001/0000.png");
  const App::Leftovers kept = App::recoverLeftovers(temp);
  ASSERT_EQ(kept.folder, App::recoveredFolder());
  copies = QDir(kept.folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(copies.size(), 1);
  const QString copy = kept.folder + "/" + copies[0];
  EXPECT_EQ(pngsOf(copy), expected);
  EXPECT_EQ(kept.copies,
            QStringList{"Large, kept as \"" + copies[0] + "\": 1 drawing changed since the last save."});
  EXPECT_EQ(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

  // Both open, and show their drawings through the window.
  start();
  for (const QString &project : {copy, folder}) {
    auto d = QCoro::waitFor(app->openFromUrl(project));
    ASSERT_TRUE(d) << project.toStdString();
    settle();
    EXPECT_TRUE(near(shownAt(*d, 160, 120), project == copy ? QColor(Qt::black) : colourOf(0)))
        << project.toStdString();
    for (int i = 0; i < 7; ++i) key(*d, Qt::Key_Right);
    EXPECT_EQ(d->currentDrawing, 7);
    EXPECT_TRUE(near(shownAt(*d, 160, 120), colourOf(7))) << project.toStdString();
    for (const auto &layer : d->layers)
      for (const auto &drawing : layer.drawings) EXPECT_FALSE(drawing.fileMissing);
  }
}

}  // namespace large_open_window_test
