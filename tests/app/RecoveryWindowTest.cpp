// The working copy kept current while the artist draws: what lands in it,
// and when, through the real window with real pointer and key events; and
// the real program killed under Xvfb.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <cmath>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/XSession.h"
#include "document/Document.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"
#include "document/timeline/TimelineView.h"
#include "model/Action.h"
#include "utils/Utils.h"

namespace recovery_window_test {

using namespace zt;
using apptest::settle;

namespace {

// A 320 x 240 project whose layer 1 holds `drawings` (layerData lines), each
// drawing empty.
QString makeProject(const QString &folder, const QByteArray &drawings = "0000:0001:0:\n") {
  apptest::writeProjectBase(folder);
  apptest::writeLayer(folder, 1, "Layer 1", drawings);
  for (int i = 0; i < drawings.count('\n'); ++i)
    apptest::writeFilledDrawing(folder + "/0001/" + padNumber(i, 4) + ".png");
  return folder;
}

// Device, inode and change time: a file replaced by a write never matches
// the file it replaced.
QString fileId(const QString &path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
  return QString("%1:%2:%3.%4").arg(st.st_dev).arg(st.st_ino).arg(st.st_ctim.tv_sec).arg(st.st_ctim.tv_nsec);
}

QByteArray bytesOf(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int alphaAt(const QString &png, int x, int y) {
  const QImage image = QImage(png).convertToFormat(QImage::Format_ARGB32);
  return image.isNull() ? -1 : qAlpha(image.pixel(x, y));
}

struct Window {
  QString folder;
  AppHost host;
  MainWindow window{host};
  std::shared_ptr<Document> doc;
  CanvasWidget *canvas = nullptr;

  explicit Window(const QString &projectFolder) : folder(projectFolder) {
    window.resize(900, 700);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    doc = QCoro::waitFor(window.openProject(folder));
    settle();
    canvas = window.canvas();
    // Time moves only when a test says so.
    if (doc) doc->recoveryTimer.useSteppedClock();
  }
  QString working(const QString &name) const { return doc->getWorkingPathOfThisProject() + "/" + name; }
  QPointF screen(QPointF c) const { return canvas->view().viewMatrix.map(c); }
  void mouse(QEvent::Type type, QPointF canvasPoint) {
    const QPointF p = screen(canvasPoint);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent e(type, p, canvas->mapToGlobal(p), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(canvas, &e);
  }
  void drag(std::vector<QPointF> pts) {
    canvas->repaint();
    mouse(QEvent::MouseButtonPress, pts[0]);
    for (size_t i = 1; i < pts.size(); ++i) mouse(QEvent::MouseMove, pts[i]);
    mouse(QEvent::MouseButtonRelease, pts.back());
    settle();
  }
  void line(int y, int x0 = 40, int x1 = 200) {
    std::vector<QPointF> pts;
    for (int x = x0; x <= x1; x += 4) pts.push_back(QPointF(x, y));
    drag(pts);
  }
  void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(&window, k, m);
    settle();
  }
  // Lets `ms` pass on the background write's clock, and whatever it starts
  // finish.
  void wait(qint64 ms) {
    doc->recoveryTimer.advance(ms);
    settle();
    QCoro::waitFor(doc->waitForRecoveryWrites());
    settle(2);
  }
  // The canvas as grabbed, with the pointer outside it: the alpha-free red
  // of the screen at a canvas point.
  int shownRed(QPointF c) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(canvas, &leave);
    settle(2);
    const QImage shot = canvas->grab().toImage();
    const QPointF p = screen(c) * shot.devicePixelRatio();
    return qRed(shot.pixel(p.toPoint()));
  }
};

}  // namespace

// One stroke, then the quiet time: the drawing reaches the working copy once,
// not a moment before, and nothing more while nothing changes. The project
// itself is untouched and still unsaved.
TEST(Recovery, AStrokeThenTheQuietTimeWritesTheDrawingOnce) {
  Window w(makeProject(test::freshDir("recoveronce") + "/once.zt"));
  ASSERT_TRUE(w.doc && w.canvas);
  const QString png = w.working("0001/0000.png");
  const QByteArray projectPng = bytesOf(w.folder + "/0001/0000.png");
  w.key(Qt::Key_B);
  w.line(60);
  ASSERT_LT(w.shownRed({120, 60}), 60);
  const QString before = fileId(png);

  w.wait(Document::kRecoveryDelayMs - 1);
  EXPECT_EQ(w.doc->recoveryWritesStarted, 0);
  EXPECT_EQ(fileId(png), before);
  w.wait(1);
  EXPECT_EQ(w.doc->recoveryWritesStarted, 1);
  EXPECT_NE(fileId(png), before);
  EXPECT_GT(alphaAt(png, 120, 60), 200);
  EXPECT_EQ(alphaAt(png, 120, 150), 0);

  const QString written = fileId(png);
  w.wait(60000);
  EXPECT_EQ(w.doc->recoveryWritesStarted, 1);
  EXPECT_EQ(fileId(png), written);
  // The working copy is not the project: still unsaved, and the project's
  // own file (which the working copy shared by a link) is as it was.
  EXPECT_TRUE(w.doc->changed);
  EXPECT_EQ(bytesOf(w.folder + "/0001/0000.png"), projectPng);
}

// Four strokes half a second apart, then the quiet time: one write, which
// holds all four.
TEST(Recovery, ABurstOfStrokesIsWrittenOnce) {
  Window w(makeProject(test::freshDir("recoverburst") + "/burst.zt"));
  ASSERT_TRUE(w.doc && w.canvas);
  const QString png = w.working("0001/0000.png");
  w.key(Qt::Key_B);
  for (int y : {40, 80, 120, 160}) {
    w.line(y);
    w.wait(500);
  }
  EXPECT_EQ(w.doc->recoveryWritesStarted, 0);
  w.wait(Document::kRecoveryDelayMs);
  EXPECT_EQ(w.doc->recoveryWritesStarted, 1);
  for (int y : {40, 80, 120, 160}) EXPECT_GT(alphaAt(png, 120, y), 200) << y;
}

// Undo and redo after a write are edits like any other: each is written
// again, and the file follows the screen.
TEST(Recovery, UndoAndRedoAfterAWriteAreWrittenAgain) {
  Window w(makeProject(test::freshDir("recoverundo") + "/undo.zt"));
  ASSERT_TRUE(w.doc && w.canvas);
  const QString png = w.working("0001/0000.png");
  w.key(Qt::Key_B);
  w.line(60);
  w.wait(Document::kRecoveryDelayMs);
  ASSERT_EQ(w.doc->recoveryWritesStarted, 1);
  ASSERT_GT(alphaAt(png, 120, 60), 200);

  w.key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_GT(w.shownRed({120, 60}), 200);
  w.wait(Document::kRecoveryDelayMs);
  EXPECT_EQ(w.doc->recoveryWritesStarted, 2);
  EXPECT_EQ(alphaAt(png, 120, 60), 0);

  w.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_LT(w.shownRed({120, 60}), 60);
  w.wait(Document::kRecoveryDelayMs);
  EXPECT_EQ(w.doc->recoveryWritesStarted, 3);
  EXPECT_GT(alphaAt(png, 120, 60), 200);
}

// A write that fails (here: a folder stands where the drawing's file goes,
// so the finished file cannot be renamed over it) leaves the stroke due: once
// the place can be written again, the next quiet time writes it, with no
// further edit.
TEST(Recovery, AFailedWriteLeavesTheStrokeDueForTheNextWrite) {
  Window w(makeProject(test::freshDir("recoverfail") + "/fail.zt"));
  ASSERT_TRUE(w.doc && w.canvas);
  const QString png = w.working("0001/0000.png");
  ASSERT_TRUE(QFile::remove(png));
  ASSERT_TRUE(QDir().mkpath(png + "/in the way"));
  w.key(Qt::Key_B);
  w.line(60);
  w.wait(Document::kRecoveryDelayMs);
  ASSERT_EQ(w.doc->recoveryWritesStarted, 1);
  EXPECT_TRUE(QFileInfo(png).isDir());

  ASSERT_TRUE(QDir(png).removeRecursively());
  w.wait(Document::kRecoveryDelayMs);
  EXPECT_EQ(w.doc->recoveryWritesStarted, 2);
  EXPECT_GT(alphaAt(png, 120, 60), 200);
  EXPECT_EQ(alphaAt(png, 120, 150), 0);
  // Written, nothing is due any more.
  w.wait(60000);
  EXPECT_EQ(w.doc->recoveryWritesStarted, 2);
  EXPECT_LT(w.shownRed({120, 60}), 60);
}

// A lifted and moved selection is written where it floats, while on the
// canvas it goes on floating: still movable, one undo from where it was made.
TEST(Recovery, AFloatingSelectionIsWrittenInButStaysFloating) {
  Window w(makeProject(test::freshDir("recoverfloat") + "/float.zt"));
  ASSERT_TRUE(w.doc && w.canvas);
  const QString png = w.working("0001/0000.png");
  w.key(Qt::Key_B);
  w.line(60, 40, 120);
  w.key(Qt::Key_L);
  w.drag({{30, 30}, {32, 30}, {140, 30}, {140, 90}, {32, 90}});
  ASSERT_EQ(w.canvas->canvasView().mode(), Mode::lasso);
  // Pressed beside the pivot, dragged down by 80.
  w.drag({{50, 55}, {51, 55}, {51, 135}});
  w.wait(Document::kRecoveryDelayMs);
  ASSERT_GE(w.doc->recoveryWritesStarted, 1);
  EXPECT_GT(alphaAt(png, 80, 140), 200);
  EXPECT_EQ(alphaAt(png, 80, 60), 0);

  // Nothing was committed: the canvas still floats the selection over the
  // hole it left, and the screen shows it moved.
  EXPECT_EQ(w.canvas->canvasView().mode(), Mode::lasso);
  ASSERT_TRUE(w.doc->history.top() && w.doc->history.top()->is<SelectAction>());
  EXPECT_EQ(qAlpha(w.doc->canvasImage.pixel(80, 140)), 0);
  EXPECT_EQ(qAlpha(w.doc->canvasImage.pixel(80, 60)), 0);
  EXPECT_LT(w.shownRed({80, 140}), 60);
  EXPECT_GT(w.shownRed({80, 60}), 200);

  // Moved once more: written again at its new place.
  const int writes = w.doc->recoveryWritesStarted;
  w.drag({{50, 135}, {51, 135}, {51, 175}});
  w.wait(Document::kRecoveryDelayMs);
  EXPECT_GT(w.doc->recoveryWritesStarted, writes);
  EXPECT_GT(alphaAt(png, 80, 180), 200);
  EXPECT_EQ(alphaAt(png, 80, 140), 0);
}

// On another drawing, the write brings data.txt and layerData.txt along: a
// copy of the working copy opens on that drawing, with the stroke, and the
// drawing no longer counted blank.
TEST(Recovery, TheWrittenCopyOpensWhereTheArtistWas) {
  Window w(makeProject(test::freshDir("recoverwhere") + "/where.zt", "0000:0002:0:\n0001:0002:0:\n"));
  ASSERT_TRUE(w.doc && w.canvas);
  w.key(Qt::Key_Right);
  ASSERT_EQ(w.doc->currentDrawing, 1);
  w.key(Qt::Key_Period);
  ASSERT_EQ(w.doc->playhead, 3);
  w.key(Qt::Key_B);
  w.line(100);
  w.wait(Document::kRecoveryDelayMs);
  ASSERT_EQ(w.doc->recoveryWritesStarted, 1);
  const QStringList data = readTextFile(w.working("data.txt"));
  EXPECT_TRUE(data.contains("currentLayer:1")) << data.join('|').toStdString();
  EXPECT_TRUE(data.contains("currentDrawing:1"));
  EXPECT_TRUE(data.contains("currentFrame:3"));
  EXPECT_TRUE(readTextFile(w.working("0001/layerData.txt")).contains("0001:0002:1:"));
  // The project folder still says where it was saved.
  EXPECT_FALSE(readTextFile(w.folder + "/data.txt").contains("currentDrawing:1"));

  const QString copy = test::freshDir("recoverwherecopy") + "/copy.zt";
  ASSERT_TRUE(copyDirSync(w.doc->getWorkingPathOfThisProject(), copy));
  Window again(copy);
  ASSERT_TRUE(again.doc && again.canvas);
  EXPECT_EQ(again.doc->currentLayer, 1);
  EXPECT_EQ(again.doc->currentDrawing, 1);
  EXPECT_EQ(again.doc->playhead, 3);
  EXPECT_LT(again.shownRed({120, 100}), 60);
  EXPECT_FALSE(again.doc->layers[1].drawings[1].isBlank);
}

// The crash handler's flush writes what is due before it returns, with no
// event loop in between, after any write still under way.
TEST(Recovery, TheCrashFlushWritesBeforeReturning) {
  Window w(makeProject(test::freshDir("recovercrash") + "/crash.zt", "0000:0002:0:\n0001:0002:0:\n"));
  ASSERT_TRUE(w.doc && w.canvas);
  const QString png = w.working("0001/0000.png");
  w.key(Qt::Key_B);
  w.line(60);
  // A write starts (and may still run) ...
  w.doc->recoveryTimer.advance(Document::kRecoveryDelayMs);
  settle();
  ASSERT_EQ(w.doc->recoveryWritesStarted, 1);
  // ... a second stroke follows at once, and the position moves.
  w.line(120);
  w.key(Qt::Key_Period);
  EXPECT_TRUE(w.doc->flushForCrashNow());
  EXPECT_GT(alphaAt(png, 120, 60), 200);
  EXPECT_GT(alphaAt(png, 120, 120), 200);
  EXPECT_TRUE(readTextFile(w.working("data.txt")).contains("currentFrame:1"));
  // What the crash handler then copies holds both strokes.
  const QString copy = test::freshDir("recovercrashcopy") + "/crash.20261215000000.zt";
  ASSERT_TRUE(copyDirSync(w.doc->getWorkingPathOfThisProject(), copy));
  EXPECT_GT(alphaAt(copy + "/0001/0000.png", 120, 60), 200);
  EXPECT_GT(alphaAt(copy + "/0001/0000.png", 120, 120), 200);
  // Nothing is left due: the flush again changes nothing.
  const QString flushed = fileId(png);
  EXPECT_TRUE(w.doc->flushForCrashNow());
  EXPECT_EQ(fileId(png), flushed);
  // The awaited form the crash handler uses ends with nothing being written.
  w.line(180);
  QCoro::waitFor(w.doc->flushForCrash());
  EXPECT_GT(alphaAt(png, 120, 180), 200);
  EXPECT_TRUE(savingEmpty());
}

// Switched off, nothing is written in the background; closing with a write
// still waiting leaves no working copy behind.
TEST(Recovery, NothingIsWrittenWhenOffOrAfterClosing) {
  Window w(makeProject(test::freshDir("recoveroff") + "/off.zt"));
  ASSERT_TRUE(w.doc && w.canvas);
  const QString png = w.working("0001/0000.png");
  const QString working = w.doc->getWorkingPathOfThisProject();
  w.key(Qt::Key_B);
  w.doc->recoveryWritesEnabled = false;
  w.line(60);
  w.wait(10000);
  EXPECT_EQ(w.doc->recoveryWritesStarted, 0);
  EXPECT_EQ(alphaAt(png, 120, 60), 0);

  w.doc->recoveryWritesEnabled = true;
  w.line(100);
  ASSERT_TRUE(w.doc->recoveryTimer.pending());
  QTimer clicker;
  clicker.setInterval(20);
  QObject::connect(&clicker, &QTimer::timeout, [&] {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box) return;
    for (QAbstractButton *b : box->buttons())
      if (b->text() == "Don't save") QTest::mouseClick(b, Qt::LeftButton);
  });
  clicker.start();
  w.window.close();
  settle(40);
  ASSERT_FALSE(QFileInfo::exists(working));
  w.wait(10000);
  EXPECT_FALSE(QFileInfo::exists(working));
  EXPECT_EQ(w.doc->recoveryWritesStarted, 0);
}

// ---- the real program, killed ----------------------------------------------------------

namespace {
using apptest::reportedWorkingCopy;
using apptest::XSession;
}  // namespace

// A user moves to the second drawing and a later frame, draws a stroke,
// waits three seconds, and the program is killed: its leftover working copy
// holds the stroke, and the program started on it again shows the stroke on
// that drawing.
TEST(Recovery, AKilledProgramLeavesTheStrokeWhereTheArtistWasUnderXvfb) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QString folder =
      makeProject(test::freshDir("recoverkill") + "/killed.zt", "0000:0002:0:\n0001:0002:0:\n");
  XSession x;
  // The program tells where its canvas lies in the window.
  const QString wid = x.openFocused({folder});
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  // The open has finished once its screen has said where the canvas lies
  // and the queue is empty.
  QByteArray out;
  ASSERT_TRUE(apptest::waitUntilPolled(
      [&] { return !apptest::printedRegion(out += x.app.readAllStandardOutput(), "canvas").isEmpty(); },
      60000))
      << out.constData();
  ASSERT_TRUE(x.settled());
  out += x.app.readAllStandardOutput();
  const QRect area = apptest::printedRegion(out, "canvas");
  ASSERT_FALSE(area.isEmpty()) << out.constData();
  // The 320 x 240 canvas is fitted into the canvas area of the screen.
  const double scale = std::min(area.width() / 320.0, area.height() / 240.0);
  auto at = [&](double cx, double cy) {
    return QStringList{
        QString::number(int(std::lround(area.x() + area.width() / 2.0 + (cx - 160) * scale))),
        QString::number(int(std::lround(area.y() + area.height() / 2.0 + (cy - 120) * scale)))};
  };
  // Each point taken in before the next, so the stroke has them all.
  auto move = [&](double cx, double cy) {
    x.xdotool(QStringList{"mousemove", "--window", wid} + at(cx, cy));
    EXPECT_TRUE(x.handled());
  };
  // Each key's command has run before the next key.
  x.xdotool({"key", "Right"});
  ASSERT_TRUE(x.settled());
  x.xdotool({"key", "period"});
  ASSERT_TRUE(x.settled());
  x.xdotool({"key", "b"});
  ASSERT_TRUE(x.settled());
  EXPECT_EQ(x.marker("drawing"), 1);
  move(40, 100);
  x.xdotool({"mousedown", "1"});
  for (int cx = 44; cx <= 280; cx += 4) move(cx, 100);
  x.xdotool({"mouseup", "1"});
  ASSERT_TRUE(x.settled());
  out += x.app.readAll();
  const QString working = reportedWorkingCopy(out);
  ASSERT_FALSE(working.isEmpty()) << out.constData();
  const QString png = working + "/0001/0001.png";
  // The user waits: after its quiet time the program writes the stroke and
  // where the artist was to the working copy in the background (a busy
  // machine encodes slowly). Then it is killed outright.
  EXPECT_TRUE(apptest::waitUntilPolled(
      [&] {
        const QStringList data = readTextFile(working + "/data.txt");
        return alphaAt(png, 160, 100) > 200 && data.contains("currentDrawing:1") &&
               data.contains("currentFrame:3");
      },
      60000))
      << "the stroke was not written in the background";
  ::kill(pid_t(x.app.processId()), SIGKILL);
  ASSERT_TRUE(x.app.waitForFinished(60000));

  EXPECT_GT(alphaAt(png, 160, 100), 200);
  EXPECT_EQ(alphaAt(png, 160, 40), 0);
  EXPECT_EQ(alphaAt(working + "/0001/0000.png", 160, 100), 0);
  const QStringList data = readTextFile(working + "/data.txt");
  EXPECT_TRUE(data.contains("currentDrawing:1")) << data.join('|').toStdString();
  EXPECT_TRUE(data.contains("currentFrame:3"));
  // The project the user opened was never saved to.
  EXPECT_EQ(alphaAt(folder + "/0001/0001.png", 160, 100), 0);

  // Started again on the leftover copy, the program shows the stroke.
  const QString recovered = test::freshDir("recoverkillcopy") + "/recovered.zt";
  ASSERT_TRUE(copyDirSync(working, recovered));
  // A temporary folder of its own: the killed run's working copy would greet
  // this start with the notice that it was kept, over the canvas looked at.
  x.env.insert("LOCALAPPDATA", test::freshDir("recoverkilltemp"));
  ASSERT_TRUE(x.launch({recovered}));
  const QString wid2 = x.window();
  ASSERT_FALSE(wid2.isEmpty());
  const QStringList mid = at(160, 100);
  const QPoint inWindow(mid[0].toInt(), mid[1].toInt());
  const QMap<QString, int> g2 = x.geometry(wid2);
  const QPoint onScreen = inWindow + QPoint(g2.value("X"), g2.value("Y"));
  const QImage shown = apptest::waitForScreen(
      x, [&](const QImage &s) { return s.rect().contains(onScreen) && qRed(s.pixel(onScreen)) < 60; });
  ASSERT_FALSE(shown.isNull());
  EXPECT_LT(qRed(shown.pixel(onScreen)), 60);
  XSession::stop(x.app);
}

}  // namespace recovery_window_test
