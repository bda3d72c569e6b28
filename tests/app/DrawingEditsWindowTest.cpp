// Drawing commands typed quickly in the real window while the file work
// behind them (renumbering the layer's files, parking a deleted drawing,
// making a new drawing's file) lags behind, held or slowed on purpose: the
// commands and the screen go on at once, and the save that follows writes
// the files in the order the timeline shows.

#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <functional>
#include <memory>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/WindowFixture.h"
#include "document/Document.h"
#include "model/ProjectFormat.h"
#include "utils/ActionQueue.h"
#include "utils/FileWorkChain.h"
#include "utils/Utils.h"

namespace drawing_edits_window_test {

using namespace zt;

namespace {

using apptest::settle;

// Drawings A, B, C and D of layer 1, one frame each, each filling the
// canvas with its own colour; B is current.
const std::vector<QRgb> kColours{0xFFD02020, 0xFF20B040, 0xFF2040D0, 0xFFE0C020};

QString makeProject(const QString &folder) {
  return apptest::writeProject(
      folder, {.moreData = "startFrame:1\nendFrame:-1\ncurrentLayer:1\ncurrentDrawing:1\ncurrentFrame:1\n"},
      {{.name = "Layer 1",
        .drawings = "0000:0001:0:\n0001:0001:0:\n0002:0001:0:\n0003:0001:0:\n",
        .pngs = 4,
        .paint = [](QImage &image, int i) { image.fill(QColor::fromRgba(kColours[size_t(i)])); }}});
}

// The colour in the middle of each drawing file of a layer folder, in
// number order, up to the first missing number; 1 for a file that cannot
// be read.
std::vector<QRgb> fileColours(const QString &dir) {
  std::vector<QRgb> out;
  for (qint64 i = 0;; ++i) {
    const QString path = dir + "/" + format::drawingFileName(i);
    if (!QFile::exists(path)) break;
    const QImage image(path);
    out.push_back(image.isNull() ? 1 : image.pixel(image.width() / 2, image.height() / 2));
  }
  return out;
}

// The drawing lines of a layerData.txt.
qsizetype drawingLines(const QString &dir) {
  qsizetype n = 0;
  for (const QString &line : readTextFile(dir + "/layerData.txt"))
    if (!line.isEmpty() && line[0].isDigit()) ++n;
  return n;
}

// Keys typed one after another with no wait: each queues its command.
void type(apptest::Window &w, const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> &keys) {
  w.window.activateWindow();
  (void)QTest::qWaitForWindowActive(&w.window);
  for (const auto &[key, modifiers] : keys) QTest::keyClick(&w.window, key, modifiers);
}

const auto kAddAfter = std::pair{Qt::Key_F7, Qt::KeyboardModifiers(Qt::ShiftModifier)};
const auto kDelete = std::pair{Qt::Key_Delete, Qt::KeyboardModifiers(Qt::ShiftModifier)};
const auto kForward = std::pair{Qt::Key_Right, Qt::KeyboardModifiers(Qt::ControlModifier)};
const auto kUndo = std::pair{Qt::Key_Z, Qt::KeyboardModifiers(Qt::ControlModifier)};
const auto kRedo = std::pair{Qt::Key_Z, Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier)};
const auto kSave = std::pair{Qt::Key_S, Qt::KeyboardModifiers(Qt::ControlModifier)};

// The pictures the screen takes layer 1's drawings from, as colours (1 for
// one it does not hold).
std::vector<QRgb> modelColours(Document &d) {
  std::vector<QRgb> out;
  for (qint64 i = 0; i < qint64(d.layers[1].drawings.size()); ++i) {
    const QImage image = d.imagesCache.getImage(d.cacheKey(1, i));
    out.push_back(image.isNull() ? 1 : image.pixel(image.width() / 2, image.height() / 2));
  }
  return out;
}

struct Undelayed {
  ~Undelayed() {
    FileWorkChain::setStalledForTest(false);
    FileWorkChain::setDelayForTest(0);
  }
};

// The window the tests open: no linked layers, a timeline four rows high,
// messages kept; closing it forgets the project's changes and puts the
// preferences back.
struct Session : apptest::Window {
  explicit Session(const QString &folder)
      : apptest::Window(folder, {.prefs = apptest::shortTimelinePrefs(),
                                 .restorePrefs = true,
                                 .recordAlerts = true,
                                 .forgetChangesOnClose = true}) {}
};

}  // namespace

// Add after, move, undo, redo, two deletes, moves and undoes of a delete,
// typed without a pause, then Ctrl+S: the saved layer holds A, D, B in
// that order, the screen shows B, and so it goes whether the file work
// runs at once, lags behind every command, or is held while the first
// commands run (which then finish and show their picture without it).
TEST(DrawingEditsWindow, QuickEditsThenSaveGiveTheFilesAndThePictureTheTimelineShows) {
  enum class Work { atOnce, lagging, heldThenLagging };
  for (const Work work : {Work::atOnce, Work::lagging, Work::heldThenLagging}) {
    SCOPED_TRACE(int(work));
    Undelayed undelayed;
    const QString folder = makeProject(test::freshDir("drawingedits") + "/edits.zt");
    Session w(folder);
    ASSERT_TRUE(w.doc);
    Document &d = *w.doc;
    ASSERT_EQ(d.currentLayer, 1);
    ASSERT_EQ(d.currentDrawing, 1);
    // The drawings beside B decoded ahead, as around the playhead of any
    // project (B itself is on the canvas), so no command of the first run
    // needs a file read.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          for (qint64 i : {0, 2, 3})
            if (!d.imagesCache.contains(d.cacheKey(1, i))) return false;
          return d.prefetchPending == 0;
        },
        20000));
    ASSERT_EQ(w.canvasPixel(), kColours[1]);

    if (work == Work::lagging) FileWorkChain::setDelayForTest(150);
    if (work == Work::heldThenLagging) FileWorkChain::setStalledForTest(true);
    // [A B X C D] at X, [A B C X D] at X, back, again, X gone: [A B C D] at
    // C, C gone: [A B D] at B, B forward: [A D B] at B.
    type(w, {kAddAfter, kForward, kUndo, kRedo, kDelete, kDelete, kForward});
    ASSERT_TRUE(QTest::qWaitFor([] { return pendingActions() == 0; }, 60000));
    settle();
    EXPECT_EQ(d.layers[1].drawings.size(), 3u);
    EXPECT_EQ(d.currentDrawing, 2);
    EXPECT_EQ(modelColours(d), (std::vector<QRgb>{kColours[0], kColours[3], kColours[1]}));
    EXPECT_EQ(w.canvasPixel(), kColours[1]) << "the canvas does not show B";
    if (work == Work::heldThenLagging) {
      // The commands ran and the screen changed while none of their file
      // work could.
      EXPECT_FALSE(d.fileWork.idle());
      EXPECT_EQ(fileColours(d.getLayerDirWithoutCreating(1)), kColours);
      FileWorkChain::setStalledForTest(false);
      FileWorkChain::setDelayForTest(150);
    }
    // B back, C back (its picture read from the file its backup became),
    // C gone again, B forward again; saved at once.
    type(w, {kUndo, kUndo, kRedo, kForward, kSave});
    ASSERT_TRUE(QTest::qWaitFor([&] { return pendingActions() == 0 && !d.changed; }, 60000));
    settle();
    EXPECT_TRUE(d.fileWork.idle());
    EXPECT_TRUE(d.fileWork.failure().isEmpty());
    EXPECT_TRUE(w.host.alerts.isEmpty()) << w.host.alerts.join("\n").toStdString();
    EXPECT_EQ(d.currentDrawing, 2);
    EXPECT_EQ(w.canvasPixel(), kColours[1]) << "the canvas does not show B";
    const std::vector<QRgb> saved = fileColours(apptest::layerFolder(folder, 1));
    EXPECT_EQ(saved, (std::vector<QRgb>{kColours[0], kColours[3], kColours[1]}));
    EXPECT_EQ(drawingLines(apptest::layerFolder(folder, 1)), 3);
    EXPECT_FALSE(QFile::exists(apptest::layerFolder(folder, 1) + "/temp.png"));
    EXPECT_EQ(fileColours(d.getLayerDirWithoutCreating(1)), saved);
  }
}

// A rename behind a delete typed in the window fails part-way: the work
// puts the layer's files back as they were, the artist is told, Ctrl+S
// leaves the saved project as it was, and nothing of the failed work stays
// held, so the window still closes.
TEST(DrawingEditsWindow, AFailedRenumberingIsToldAndKeepsTheSavedProject) {
  struct Restore {
    ~Restore() { Document::renameFailsForTest = nullptr; }
  } restore;
  const QString folder = makeProject(test::freshDir("drawingeditsfail") + "/edits.zt");
  Session w(folder);
  ASSERT_TRUE(w.doc);
  Document &d = *w.doc;
  ASSERT_EQ(d.currentDrawing, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return d.prefetchPending == 0 && savingEmpty(); }, 20000));
  // B is parked, then the first renumbering rename (C down to B's number)
  // fails.
  auto calls = std::make_shared<std::atomic<int>>(0);
  Document::renameFailsForTest = [calls](const QString &, const QString &) { return (*calls)++ == 1; };
  type(w, {kDelete});
  ASSERT_TRUE(QTest::qWaitFor([&] { return pendingActions() == 0 && d.fileWork.idle(); }, 60000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.host.alerts.isEmpty(); }, 20000));
  settle();
  Document::renameFailsForTest = nullptr;
  EXPECT_FALSE(d.fileWork.failure().isEmpty());
  EXPECT_TRUE(w.host.alerts.back().contains("could not")) << w.host.alerts.join("\n").toStdString();
  // The timeline went on without B; the files are all where they were.
  EXPECT_EQ(d.layers[1].drawings.size(), 3u);
  EXPECT_EQ(fileColours(d.getLayerDirWithoutCreating(1)), kColours);
  EXPECT_TRUE(savingEmpty()) << "the failed work left files held";
  const qsizetype alerts = w.host.alerts.size();
  type(w, {kSave});
  ASSERT_TRUE(QTest::qWaitFor([&] { return pendingActions() == 0 && w.host.alerts.size() > alerts; }, 60000));
  EXPECT_TRUE(w.host.alerts.back().contains("no longer follow the timeline"))
      << w.host.alerts.join("\n").toStdString();
  EXPECT_TRUE(d.changed);
  EXPECT_EQ(fileColours(apptest::layerFolder(folder, 1)), kColours);
  EXPECT_EQ(drawingLines(apptest::layerFolder(folder, 1)), 4);
}

}  // namespace drawing_edits_window_test
