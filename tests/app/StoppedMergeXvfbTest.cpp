// The real program under a virtual X server, with and without a window
// manager, while a long merge down runs: a cycle whose every loop moves its
// drawing makes each of its thousands of frames a new merged drawing.
// Escape gives the merge up and the program goes on as before it; Alt+F4
// or the title bar's close button gives it up and ends the program at once,
// with no question (nothing was changed) and the project as it was.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include "TestFiles.h"
#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/StandInFFmpeg.h"
#include "app/XSession.h"

namespace stopped_merge_xvfb_test {

using namespace zt;
using apptest::waitForScreen;
using apptest::waitUntilPolled;
using apptest::XSession;

namespace {

// Starts the program on `project`, its settings and temporary folders below
// `root`, printing its layout: the id of its window, or "" when none came.
QString launchOn(XSession &x, const QString &root, const QString &project) {
  x.env.insert("APPDATA", root + "/appdata");
  x.env.insert("LOCALAPPDATA", root + "/localappdata");
  x.env.insert("ZELTRA_PRINT_LAYOUT", "1");
  if (!x.launch({project})) return {};
  QString wid;
  waitUntilPolled([&] { return !(wid = x.window()).isEmpty(); }, 90000);
  return wid;
}

// Layer 1 ("Line"): a red square held for the whole movie; layer 2
// ("Colour"): a blue square, then a cycle of it moving one pixel right at
// each of `loops` loops. At full HD every merged drawing takes the workers
// a while, so the merge lasts long enough to be stopped on any machine.
QString makeProject(const QString &folder, qint64 loops) {
  const QSize canvas(1920, 1080);
  apptest::writeProjectBase(folder, "currentLayer:2\ncurrentDrawing:0\ncurrentFrame:0\n", "24.0", canvas);
  apptest::writeLayer(folder, 1, "Line", "0000:" + QByteArray::number(loops + 1) + ":0:\n");
  apptest::writeLayer(folder, 2, "Colour",
                      "0000:0001:0:\n0001:" + QByteArray::number(loops) + ":0:CYCLE 1 1 0 100 FORWARD\n");
  auto square = [&](const QString &path, QColor colour, QPoint at) {
    QImage image(canvas, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = at.y(); y < at.y() + 200; ++y)
      for (int x = at.x(); x < at.x() + 200; ++x) image.setPixelColor(x, y, colour);
    image.save(path);
  };
  square(folder + "/0001/0000.png", QColor(200, 0, 0), {300, 300});
  square(folder + "/0002/0000.png", QColor(0, 0, 200), {400, 400});
  return folder;
}

enum class Stop { escape, quitKeys, closeButton };

const char *nameOf(Stop s) {
  switch (s) {
    case Stop::escape:
      return "Escape";
    case Stop::quitKeys:
      return "Alt+F4";
    case Stop::closeButton:
      return "the close button";
  }
  return "";
}

void stopAMerge(bool managed, Stop stop) {
  XSession x;
  ASSERT_TRUE(x.start()) << x.failure.toStdString();
  if (managed) {
    ASSERT_TRUE(x.startWindowManager()) << x.failure.toStdString();
  }
  const QString root = test::freshDir(QString("xstoppedmerge-") + (managed ? "wm" : "bare"));
  const QString project = makeProject(root + "/Walk.zt", 20000);
  const auto before = test::folderBytes(project);
  ASSERT_FALSE(before.empty());
  const QString wid = launchOn(x, root, project);
  ASSERT_FALSE(wid.isEmpty()) << "no window";
  apptest::PrintedOutput out{x, {}};
  ASSERT_FALSE(out.waitFor("canvas").isEmpty()) << out.text.constData();
  if (!managed) x.xdotool({"windowfocus", "--sync", wid});
  ASSERT_TRUE(x.settled());

  // Colour's row menu > Merge down, clicked where the program says they lie.
  const QRect menuButton = apptest::settledRegion(x, out.text, "layerMenu2");
  ASSERT_FALSE(menuButton.isEmpty()) << "layer 2's menu button is not on the screen";
  const qsizetype since = out.text.size();
  apptest::clickAt(x, wid, menuButton.center());
  const QRect entry = out.waitFor("popup:Merge_down", since);
  ASSERT_FALSE(entry.isEmpty()) << "the menu did not offer Merge down";
  apptest::clickAt(x, wid, entry.center());

  // Under way: the overlay is over the window.
  const QImage busy = waitForScreen(
      x, [&](const QImage &shot) { return apptest::overlayShown(x, wid, shot); }, 120000);
  ASSERT_TRUE(apptest::overlayShown(x, wid, busy)) << "no progress overlay";

  if (stop == Stop::escape) {
    if (!managed) x.xdotool({"windowfocus", "--sync", wid});
    x.xdotool({"key", "Escape"});
    // Given up: the overlay goes and the project holds its two layers.
    ASSERT_TRUE(x.settled(120000)) << "the program did not settle";
    EXPECT_EQ(x.marker("layers"), 3) << "the merge was not given up";
    const QImage after =
        waitForScreen(x, [&](const QImage &shot) { return !apptest::overlayShown(x, wid, shot); });
    EXPECT_FALSE(apptest::overlayShown(x, wid, after)) << "the overlay stayed";
  }
  // The close: Alt+F4 (through the window manager where there is one), or
  // the title bar's close button; after Escape, the close button.
  if (stop == Stop::quitKeys) {
    apptest::giveKeys(x, wid, managed);
    x.xdotool({"key", "alt+F4"});
  } else {
    const QRect close = out.waitFor("closeButton");
    ASSERT_FALSE(close.isEmpty());
    apptest::clickAt(x, wid, close.center());
  }
  // Return at whatever question comes up (Save), until the program has
  // ended: none should come.
  int asked = 0;
  ASSERT_NO_FATAL_FAILURE(apptest::answerReturnUntilEnded(x, wid, asked));
  EXPECT_EQ(asked, 0) << "a question came up though nothing was changed";
  EXPECT_TRUE(test::folderBytes(project) == before) << "the project folder changed";
}

}  // namespace

// Each way of stopping, with openbox and without a window manager.
TEST(StoppedMergeXvfb, EscapeOrACloseGivesALongMergeUpAndTheCloseEndsTheProgram) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  for (const bool managed : {false, true}) {
    if (managed && !XSession::windowManagerAvailable()) continue;
    for (const Stop stop : {Stop::escape, Stop::quitKeys, Stop::closeButton}) {
      SCOPED_TRACE(std::string(nameOf(stop)) + (managed ? " under openbox" : " without a window manager"));
      stopAMerge(managed, stop);
    }
  }
}

namespace {

// Layer 1 ("Line") of `drawings` one-frame drawings under layer 2
// ("Colour"), one drawing held over all of them: a merge of as many runs,
// under a timeline of thousands of cells. A small canvas keeps each run
// short.
QString makeManyDrawingsProject(const QString &folder, int drawings) {
  const QSize canvas(64, 48);
  apptest::writeProjectBase(folder, "currentLayer:2\ncurrentDrawing:0\ncurrentFrame:0\n", "24.0", canvas);
  QByteArray lines;
  for (int i = 0; i < drawings; ++i) lines += QByteArray::number(i).rightJustified(4, '0') + ":0001:1:\n";
  apptest::writeLayer(folder, 1, "Line", lines);
  apptest::writeLayer(folder, 2, "Colour",
                      "0000:" + QByteArray::number(drawings).rightJustified(4, '0') + ":1:\n");
  QImage dot(canvas, QImage::Format_ARGB32);
  dot.fill(Qt::transparent);
  dot.setPixelColor(10, 10, QColor(200, 0, 0));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  dot.save(&buffer, "PNG");
  for (int i = 0; i < drawings; ++i)
    test::put(folder + "/0001/" + QString::number(i).rightJustified(4, '0') + ".png", png);
  test::put(folder + "/0002/0000.png", png);
  return folder;
}

}  // namespace

// With the layout printed for the tests (ZELTRA_PRINT_LAYOUT), a merge of
// 3,000 runs under a timeline of 3,000 cells goes on to its end: the cells
// are not printed again after every run (the regions are), but a few times
// a second at most, and before the answer to each marker. A marker sent while the merge runs
// is answered while it still runs, after the layout as it is then.
TEST(StoppedMergeXvfb, ALongMergeWithTheLayoutPrintedAnswersAMarkerWhileItRuns) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  // Enough runs that printing every cell after each would hold the window for
  // minutes, few enough to stay quick on a loaded machine.
  constexpr int kRuns = 1000;
  XSession x;
  ASSERT_TRUE(x.start()) << x.failure.toStdString();
  const QString root = test::freshDir("xprintedmerge");
  const QString project = makeManyDrawingsProject(root + "/Walk.zt", kRuns);
  const QString wid = launchOn(x, root, project);
  ASSERT_FALSE(wid.isEmpty()) << "no window";
  apptest::PrintedOutput out{x, {}};
  ASSERT_FALSE(out.waitFor("canvas").isEmpty()) << out.text.right(3000).constData();
  x.xdotool({"windowfocus", "--sync", wid});
  ASSERT_TRUE(x.settled(120000));
  ASSERT_EQ(x.marker("drawings"), 1 + kRuns + 1);

  const QRect menuButton = apptest::settledRegion(x, out.text, "layerMenu2");
  ASSERT_FALSE(menuButton.isEmpty()) << "layer 2's menu button is not on the screen";
  const qsizetype since = out.text.size();
  apptest::clickAt(x, wid, menuButton.center());
  const QRect entry = out.waitFor("popup:Merge_down", since);
  ASSERT_FALSE(entry.isEmpty()) << "the menu did not offer Merge down";
  const qsizetype mergeStart = out.text.size();
  apptest::clickAt(x, wid, entry.center());
  const QImage busy = waitForScreen(
      x, [&](const QImage &shot) { return apptest::overlayShown(x, wid, shot); }, 120000);
  ASSERT_TRUE(apptest::overlayShown(x, wid, busy)) << "no progress overlay";

  // Answered while the merge runs: its new layer is there, the two it
  // merges still are.
  x.xdotool({"windowfocus", "--sync", wid});
  ASSERT_TRUE(x.handledByKey(120000));
  EXPECT_EQ(x.marker("layers"), 4) << "the marker was answered only after the merge";
  ASSERT_TRUE(x.settledByKey(600000)) << "the merge did not end";
  // Merged: the background and the merged layer.
  EXPECT_EQ(x.marker("layers"), 2);
  EXPECT_EQ(x.marker("drawings"), 1 + kRuns);
  // Each print of the timeline's cells starts with its rows.
  out.text += x.app.readAll();
  const QByteArray during = out.text.mid(mergeStart);
  const qsizetype prints = during.count("\nlayout timelineRows ");
  EXPECT_GT(prints, 0);
  EXPECT_LT(prints, kRuns / 4) << "the cells were printed at almost every run";
  std::fprintf(stderr, "the cells were printed %lld times during the merge, the regions %lld times\n",
               qint64(prints), qint64(during.count("\nlayout end\n")));
}

}  // namespace stopped_merge_xvfb_test
