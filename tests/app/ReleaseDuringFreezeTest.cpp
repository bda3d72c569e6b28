// Presses in the window whose release comes while the interface is frozen
// (a long step runs behind its still picture): the release still ends the
// gesture it belongs to, and keys wait for the freeze to lift. And the
// press that starts a gesture is timed from the press itself, so a tap
// stays a tap however late its queued steps run.

#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTest>
#include <stdexcept>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/TapProject.h"
#include "controls/Kit.h"
#include "controls/Shell.h"
#include "document/Document.h"
#include "document/canvas/CanvasWidget.h"
#include "document/canvas/ToolSettings.h"
#include "document/keys/Hotkeys.h"
#include "document/keys/KeyTracker.h"
#include "document/timeline/TimelineView.h"
#include "utils/ActionQueue.h"
#include "utils/ActionQueueSignals.h"
#include "utils/DebugLog.h"
#include "utils/Prefs.h"
#include "utils/PressHold.h"

namespace release_during_freeze_test {

using namespace zt;

namespace {

using apptest::settle;

QByteArray fileText(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct TapWindow {
  AppHost host;
  MainWindow window{host};
  std::shared_ptr<Document> doc;
  QString folder;
  explicit TapWindow(const QString &name) {
    folder = apptest::makeTapProject(test::freshDir(name) + "/taps.zt");
    savePrefsNow({{"linksetting2", qint64(0)}, {"timelineheight2", 4.0}});
    TimelineView::timelineHeightPref = 4;
    window.resize(900, 700);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    doc = QCoro::waitFor(window.openProject(folder));
    settle();
    doc->setTimelineZoom(20, 0);
    settle();
  }
  TimelineView &timeline() { return *window.timeline(); }
  // Through the application, as the window system hands them over, so the
  // freeze sees them.
  static void send(QWidget *w, QEvent::Type type, QPoint at) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  QPoint cellPoint(qint64 layer, qint64 drawing) {
    const QRectF b = timeline().cellBox(layer, drawing);
    const double k = kit::interfaceScale();
    return QPoint(int((b.center().x() - timeline().scrollX()) * k),
                  int((b.top() + 16 - timeline().scrollY()) * k));
  }
  QPoint rulerPoint(qint64 frame) {
    const double k = kit::interfaceScale();
    return QPoint(int(((double(frame) + 0.5) * doc->frameWidth - timeline().scrollX()) * k), 15);
  }
  // Releases `w` at `at` while the window is frozen, then lets it thaw.
  void releaseWhileFrozen(QWidget *w, QPoint at) {
    host.freezeUI();
    ASSERT_GT(Shell::instance()->freezeCount(), 0);
    send(w, QEvent::MouseButtonRelease, at);
    settle(2);
    host.unfreezeUI();
  }
  // Longer than any hold, and then until no hold is being timed, so that a
  // hold started by mistake shows however late its timer fires.
  void outwaitAHold() {
    QTest::qWait(TimelineView::cellHoldMs + 300);
    apptest::waitUntil([this] {
      return !timeline().cellLongPressTimer.isActive() && !timeline().timeTicks.longPressTimer.isActive();
    });
    settle();
  }
};

}  // namespace

TEST(ReleaseDuringFreeze, ALayerDragPastALockedLayerEndsAtAReleaseDuringAFreeze) {
  TapWindow w("freezelayer");
  ASSERT_TRUE(w.doc);
  TimelineView &tv = w.timeline();
  // The topmost row's handle belongs to layer 3, above the locked layer 2.
  XoButtonWidget *handle = tv.layerDraggers[size_t(tv.rowOfLayer(3))]->widget;
  const QPoint at = handle->rect().center();
  TapWindow::send(handle, QEvent::MouseButtonPress, at);
  settle();
  // A row and a half down: layer 3 goes under the locked one, and the
  // pressed handle's row now belongs to the locked layer.
  TapWindow::send(handle, QEvent::MouseMove, at + QPoint(0, int(48 * kit::interfaceScale())));
  settle();
  ASSERT_TRUE(tv.layerDragging());
  ASSERT_EQ(w.doc->layers[2].name, "Three");
  // The pressed handle's row holds the locked layer now.
  ASSERT_EQ(tv.layerDraggers[size_t(tv.rowOfLayer(3))]->widget, handle);
  EXPECT_FALSE(tv.layerDraggers[size_t(tv.rowOfLayer(3))]->isEnabled);
  w.releaseWhileFrozen(handle, at + QPoint(0, int(48 * kit::interfaceScale())));
  settle();
  EXPECT_FALSE(tv.layerDragging()) << "the release during the freeze did not end the drag";
  EXPECT_EQ(Shell::instance()->freezeCount(), 0);
  // The drag is one undo step, closed.
  ASSERT_FALSE(w.doc->history.actions().empty());
  EXPECT_EQ(w.doc->history.top()->kind(), ActionKind::End);
  // Cells take clicks again, and Ctrl+S saves the new order.
  QTest::mouseClick(tv.rows, Qt::LeftButton, {}, w.cellPoint(1, 1));
  settle();
  EXPECT_EQ(w.doc->currentLayer, 1);
  EXPECT_EQ(w.doc->currentDrawing, 1);
  QTest::keyClick(&w.window, Qt::Key_S, Qt::ControlModifier);
  settle();
  EXPECT_TRUE(fileText(w.folder + "/0002/layerData.txt").contains("layerName:Three"));
  EXPECT_TRUE(fileText(w.folder + "/0003/layerData.txt").contains("layerName:Locked"));
}

TEST(ReleaseDuringFreeze, ACellTappedAcrossAFreezeIsClickedAndNeverDragged) {
  TapWindow w("freezecell");
  ASSERT_TRUE(w.doc);
  TimelineView &tv = w.timeline();
  const QPoint at = w.cellPoint(3, 1);
  TapWindow::send(tv.rows, QEvent::MouseButtonPress, at);
  settle();
  w.releaseWhileFrozen(tv.rows, at);
  w.outwaitAHold();
  EXPECT_FALSE(tv.activeDragger) << "the release was lost and the hold became a drag";
  EXPECT_FALSE(w.doc->dragInProgress());
  EXPECT_EQ(w.doc->currentLayer, 3);
  EXPECT_EQ(w.doc->currentDrawing, 1);
  QTest::keyClick(&w.window, Qt::Key_S, Qt::ControlModifier);
  settle();
  const QImage second(w.folder + "/0003/0001.png");
  ASSERT_FALSE(second.isNull());
  EXPECT_EQ(second.pixel(80, 60) | 0xFF000000, qRgb(200, 200, 0));
  EXPECT_TRUE(fileText(w.folder + "/data.txt").contains("currentLayer:3\n"));
}

TEST(ReleaseDuringFreeze, ACameraKeyTappedAcrossAFreezeStaysOnItsFrame) {
  TapWindow w("freezekey");
  ASSERT_TRUE(w.doc);
  TimelineView &tv = w.timeline();
  ASSERT_TRUE(w.doc->keyframes.count(2));
  const QPoint at = w.rulerPoint(2);
  TapWindow::send(tv.ruler, QEvent::MouseButtonPress, at);
  settle();
  EXPECT_EQ(w.doc->playhead, 2);
  w.releaseWhileFrozen(tv.ruler, at);
  w.outwaitAHold();
  EXPECT_FALSE(w.doc->draggedKeyframe) << "the tap picked the key up";
  // A click on another frame drops nothing there.
  QTest::mouseClick(tv.ruler, Qt::LeftButton, {}, w.rulerPoint(4));
  settle();
  EXPECT_EQ(w.doc->playhead, 4);
  EXPECT_TRUE(w.doc->keyframes.count(2));
  EXPECT_FALSE(w.doc->keyframes.count(4));
  QTest::keyClick(&w.window, Qt::Key_S, Qt::ControlModifier);
  settle();
  const QByteArray camera = fileText(w.folder + "/camera.txt");
  EXPECT_TRUE(camera.contains("\n2:10,20,100,0")) << camera.constData();
  EXPECT_FALSE(camera.contains("\n4:")) << camera.constData();
}

// A tap on the ruler held back by a freeze, and Ctrl+S pressed after the
// freeze has lifted but before the tap is handed over: the save waits behind
// the tap, and the project saved holds the frame the tap went to.
TEST(ReleaseDuringFreeze, ASaveTypedBeforeAHeldTapIsHandedOverSavesWhereTheTapWent) {
  TapWindow w("freezetapsave");
  ASSERT_TRUE(w.doc);
  TimelineView &tv = w.timeline();
  ASSERT_EQ(w.doc->playhead, 0);
  auto key = [&](QEvent::Type type, int k, Qt::KeyboardModifiers mods, quint32 keysym) {
    QKeyEvent e(type, k, mods, 0, keysym, 0);
    QApplication::sendEvent(&w.window, &e);
  };
  w.host.freezeUI();
  TapWindow::send(tv.ruler, QEvent::MouseButtonPress, w.rulerPoint(5));
  TapWindow::send(tv.ruler, QEvent::MouseButtonRelease, w.rulerPoint(5));
  ASSERT_EQ(Shell::instance()->heldBackKeys(), 2);
  // The held tap is handed over on the event loop's next turn; the keys
  // come before that.
  w.host.unfreezeUI();
  key(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, 0xffe4);
  key(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier, 's');
  key(QEvent::KeyRelease, Qt::Key_S, Qt::ControlModifier, 's');
  key(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier, 0xffe4);
  ASSERT_TRUE(apptest::waitUntil(
      [&] { return Shell::instance()->heldBackKeys() == 0 && pendingActions() == 0 && !w.doc->changed; }));
  settle();
  EXPECT_EQ(w.doc->playhead, 5);
  EXPECT_EQ(w.doc->currentDrawing, 1);
  // The playhead is drawn on frame 5 of the ruler.
  const QImage ruler = tv.ruler->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const double k = kit::interfaceScale();
  const QRect frame5(int((5 * w.doc->frameWidth - tv.scrollX()) * k) + 3, 6, int(w.doc->frameWidth * k) - 8,
                     ruler.height() - 12);
  int white = 0;
  for (int y = frame5.top(); y <= frame5.bottom(); ++y)
    for (int x = frame5.left(); x <= frame5.right(); ++x) white += ruler.pixel(x, y) == 0xFFFFFFFF;
  EXPECT_GT(white, frame5.width() * frame5.height() / 2);
  const QByteArray data = fileText(w.folder + "/data.txt");
  EXPECT_TRUE(data.contains("currentFrame:5\n")) << data.constData();
  EXPECT_TRUE(data.contains("currentDrawing:1\n")) << data.constData();
}

// A press whose queued step runs only after its release (the queue was
// busy with a long step): the hold is timed from the press and release
// events, so the tap neither picks up the key nor drags the cell.
TEST(ReleaseDuringFreeze, ATapWhoseStepsRunLateStaysATap) {
  TapWindow w("latetap");
  ASSERT_TRUE(w.doc);
  TimelineView &tv = w.timeline();
  // A step that keeps the queue busy until the test lets it go.
  bool go = false, holding = false;
  detach(doInOrder([&go, &holding]() -> QCoro::Task<void> {
    holding = true;
    while (!go) co_await delay(5);
  }));
  EXPECT_TRUE(apptest::waitUntil([&holding] { return holding; }));
  TapWindow::send(tv.ruler, QEvent::MouseButtonPress, w.rulerPoint(2));
  TapWindow::send(tv.ruler, QEvent::MouseButtonRelease, w.rulerPoint(2));
  const QPoint cell = w.cellPoint(3, 1);
  TapWindow::send(tv.rows, QEvent::MouseButtonPress, cell);
  TapWindow::send(tv.rows, QEvent::MouseButtonRelease, cell);
  EXPECT_TRUE(apptest::waitQueued(2));  // the taps' steps wait behind the long one
  go = true;
  settle();
  w.outwaitAHold();
  EXPECT_FALSE(w.doc->draggedKeyframe);
  EXPECT_TRUE(w.doc->keyframes.count(2));
  EXPECT_FALSE(tv.activeDragger);
  EXPECT_EQ(w.doc->currentLayer, 3);
  EXPECT_EQ(w.doc->currentDrawing, 1);
}

// A stroke, then a tap on the ruler whose steps run only after its release
// (the queue was busy): the tap moves to another drawing and the stroke is
// kept, on the screen when the tap comes back and in the saved project. The
// background copy is off, so only the tap's own save can keep it.
TEST(ReleaseDuringFreeze, ARulerTapWhoseStepsRunLateKeepsTheStrokeBeforeIt) {
  TapWindow w("latetapstroke");
  ASSERT_TRUE(w.doc);
  w.doc->recoveryWritesEnabled = false;
  TimelineView &tv = w.timeline();
  // The top layer's green drawing, which hides the layers under it.
  const QPoint cell = w.cellPoint(3, 0);
  TapWindow::send(tv.rows, QEvent::MouseButtonPress, cell);
  TapWindow::send(tv.rows, QEvent::MouseButtonRelease, cell);
  settle();
  ASSERT_EQ(w.doc->currentLayer, 3);
  ASSERT_EQ(w.doc->currentDrawing, 0);
  CanvasWidget *canvas = w.window.canvas();
  ASSERT_TRUE(canvas);
  auto screen = [&](double x, double y) { return canvas->view().viewMatrix.map(QPointF(x, y)).toPoint(); };
  auto shownAt = [&](double x, double y) {
    return canvas->grab().toImage().convertToFormat(QImage::Format_RGB32).pixel(screen(x, y));
  };
  const QRgb greenShown = shownAt(80, 60);
  QTest::keyClick(&w.window, Qt::Key_B);
  settle();
  QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, screen(10, 60));
  for (int x = 15; x <= 150; x += 5) {
    QMouseEvent move(QEvent::MouseMove, QPointF(screen(x, 60)), canvas->mapToGlobal(QPointF(screen(x, 60))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &move);
  }
  QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, screen(150, 60));
  settle();
  const QRgb strokeShown = shownAt(80, 60);
  ASSERT_NE(strokeShown, greenShown);

  bool go = false, holding = false;
  detach(doInOrder([&go, &holding]() -> QCoro::Task<void> {
    holding = true;
    while (!go) co_await delay(5);
  }));
  EXPECT_TRUE(apptest::waitUntil([&holding] { return holding; }));
  TapWindow::send(tv.ruler, QEvent::MouseButtonPress, w.rulerPoint(4));
  TapWindow::send(tv.ruler, QEvent::MouseButtonRelease, w.rulerPoint(4));
  EXPECT_TRUE(apptest::waitQueued(2));
  go = true;
  settle();
  ASSERT_EQ(w.doc->playhead, 4);
  ASSERT_EQ(w.doc->currentDrawing, 1);
  EXPECT_NE(shownAt(80, 60), strokeShown);
  EXPECT_NE(shownAt(80, 60), greenShown);

  TapWindow::send(tv.ruler, QEvent::MouseButtonPress, w.rulerPoint(1));
  TapWindow::send(tv.ruler, QEvent::MouseButtonRelease, w.rulerPoint(1));
  settle();
  ASSERT_EQ(w.doc->currentDrawing, 0);
  EXPECT_EQ(shownAt(80, 60), strokeShown);
  QTest::keyClick(&w.window, Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(apptest::waitUntil([&] { return pendingActions() == 0 && !w.doc->changed; }));
  const QImage saved = QImage(w.folder + "/0003/0000.png").convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(saved.isNull());
  EXPECT_NE(saved.pixel(80, 60), qRgb(0, 200, 0));
  EXPECT_EQ(saved.pixel(80, 5), qRgb(0, 200, 0));
}

// Two taps on the ruler whose steps run back to back once a busy queue
// frees: the second is not taken for one scrub too many, and the playhead
// ends where the last tap went, on the screen and in the saved project.
TEST(ReleaseDuringFreeze, RulerTapsWhoseStepsRunBackToBackAllLand) {
  TapWindow w("latetaps");
  ASSERT_TRUE(w.doc);
  TimelineView &tv = w.timeline();
  for (const qint64 last : {qint64(1), qint64(4)}) {
    SCOPED_TRACE(last);
    bool go = false, holding = false;
    detach(doInOrder([&go, &holding]() -> QCoro::Task<void> {
      holding = true;
      while (!go) co_await delay(5);
    }));
    EXPECT_TRUE(apptest::waitUntil([&holding] { return holding; }));
    for (const qint64 frame : {qint64(5) - last, last}) {
      TapWindow::send(tv.ruler, QEvent::MouseButtonPress, w.rulerPoint(frame));
      TapWindow::send(tv.ruler, QEvent::MouseButtonRelease, w.rulerPoint(frame));
    }
    EXPECT_TRUE(apptest::waitQueued(4));
    go = true;
    settle();
    EXPECT_EQ(w.doc->playhead, last);
    EXPECT_EQ(w.doc->currentDrawing, last / 3);
    const QImage ruler = tv.ruler->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const double k = kit::interfaceScale();
    const int y = ruler.height() / 2;
    auto white = [&](qint64 frame) {
      return ruler.pixel(int(((double(frame) + 0.5) * w.doc->frameWidth - tv.scrollX()) * k), y) ==
             0xFFFFFFFF;
    };
    EXPECT_TRUE(white(last)) << "the playhead is not drawn where the last tap went";
    EXPECT_FALSE(white(5 - last));
    QTest::keyClick(&w.window, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(apptest::waitUntil([&] { return pendingActions() == 0 && !w.doc->changed; }));
    EXPECT_TRUE(fileText(w.folder + "/data.txt").contains("currentFrame:" + QByteArray::number(last) + "\n"));
  }
}

// Keys pressed while the window is frozen are held back, not dropped, and
// act in the order they came when the freeze lifts: Right Control, then Z,
// undoes.
TEST(ReleaseDuringFreeze, KeysPressedDuringAFreezeActInOrderWhenItLifts) {
  keys::hotkeys() = keys::defaultHotkeys();
  TapWindow w("freezekeys");
  ASSERT_TRUE(w.doc);
  QTest::keyClick(&w.window, Qt::Key_F7, Qt::ShiftModifier);
  settle();
  ASSERT_EQ(w.doc->layers[1].drawings.size(), 3u);
  auto send = [&](QEvent::Type type, int key, Qt::KeyboardModifiers mods, quint32 keysym) {
    QKeyEvent e(type, key, mods, 0, keysym, 0);
    QApplication::sendEvent(&w.window, &e);
  };
  w.host.freezeUI();
  send(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, 0xffe4);
  send(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier, 'z');
  send(QEvent::KeyRelease, Qt::Key_Z, Qt::ControlModifier, 'z');
  send(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier, 0xffe4);
  settle();
  // Nothing acted behind the still picture.
  EXPECT_EQ(Shell::instance()->heldBackKeys(), 4);
  EXPECT_EQ(w.doc->layers[1].drawings.size(), 3u);
  w.host.unfreezeUI();
  for (int i = 0; i < 200 && w.doc->layers[1].drawings.size() != 2; ++i) settle(1);
  EXPECT_EQ(w.doc->layers[1].drawings.size(), 2u) << "the keys pressed during the freeze were lost";
  EXPECT_EQ(Shell::instance()->heldBackKeys(), 0);
  EXPECT_FALSE(keys::KeyTracker::instance().anyHeld());
  // A key that comes in while held-back keys wait goes after them: Shift+F7
  // during a freeze, then (the freeze lifted) Ctrl+Z takes it back off.
  w.host.freezeUI();
  send(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, 0xffe1);
  send(QEvent::KeyPress, Qt::Key_F7, Qt::ShiftModifier, 0xffc4);
  send(QEvent::KeyRelease, Qt::Key_F7, Qt::ShiftModifier, 0xffc4);
  send(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier, 0xffe1);
  w.host.unfreezeUI();
  for (int i = 0; i < 200 && w.doc->layers[1].drawings.size() != 3; ++i) settle(1);
  ASSERT_EQ(w.doc->layers[1].drawings.size(), 3u);
  QTest::keyClick(&w.window, Qt::Key_Z, Qt::ControlModifier);
  for (int i = 0; i < 200 && w.doc->layers[1].drawings.size() != 2; ++i) settle(1);
  EXPECT_EQ(w.doc->layers[1].drawings.size(), 2u);
  QTest::keyClick(&w.window, Qt::Key_S, Qt::ControlModifier);
  for (int i = 0; i < 200 && w.doc->changed; ++i) settle(1);
  EXPECT_EQ(fileText(w.folder + "/0001/layerData.txt").count("\n000"), 2)
      << fileText(w.folder + "/0001/layerData.txt").constData();
}

// Control held with a key during a freeze, and let go before it lifts: the
// key acts with its Control when it is handed over, as it would have then.
// Under X the events carry the server's times and the program has already
// seen Control go up; Ctrl+Z must undo (not pick the zoom tool) and Ctrl+S
// must save.
TEST(ReleaseDuringFreeze, ControlLetGoDuringAFreezeStillCountsForTheKeysHeldWithIt) {
  keys::hotkeys() = keys::defaultHotkeys();
  TapWindow w("freezecontrol");
  ASSERT_TRUE(w.doc);
  QTest::keyClick(&w.window, Qt::Key_F7, Qt::ShiftModifier);
  settle();
  ASSERT_EQ(w.doc->layers[1].drawings.size(), 3u);
  ASSERT_EQ(w.doc->currentTool, ToolId::brush);
  PressHold::useStamps(true);
  quint64 stamp = 5000;
  auto send = [&](QEvent::Type type, int key, Qt::KeyboardModifiers mods, quint32 keysym) {
    QKeyEvent e(type, key, mods, 0, keysym, 0);
    e.setTimestamp(stamp += 10);
    QApplication::sendEvent(&w.window, &e);
  };
  auto controlWith = [&](int key, quint32 keysym) {
    send(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, 0xffe3);
    send(QEvent::KeyPress, key, Qt::ControlModifier, keysym);
    send(QEvent::KeyRelease, key, Qt::ControlModifier, keysym);
    send(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier, 0xffe3);
  };
  w.host.freezeUI();
  controlWith(Qt::Key_Z, 'z');
  controlWith(Qt::Key_S, 's');
  settle();
  EXPECT_EQ(Shell::instance()->heldBackKeys(), 8);
  w.host.unfreezeUI();
  const bool saved =
      apptest::waitUntil([&] { return w.doc->layers[1].drawings.size() == 2 && !w.doc->changed; });
  PressHold::useStamps(false);
  EXPECT_TRUE(saved) << "Ctrl+Z and Ctrl+S held back by the freeze did not undo and save";
  EXPECT_EQ(w.doc->currentTool, ToolId::brush) << "Ctrl+Z handed over as Z alone";
  EXPECT_EQ(fileText(w.folder + "/0001/layerData.txt").count("\n000"), 2)
      << fileText(w.folder + "/0001/layerData.txt").constData();
  EXPECT_FALSE(keys::KeyTracker::instance().anyHeld());
}

// A quick press, move and release that the program has not read yet when
// the hold's time is up by its own clock (the machine is busy): the window
// system says the button is up, so the hold waits for the release and goes
// by its time. The quick gesture moves no drawing.
TEST(ReleaseDuringFreeze, AHoldWhoseReleaseIsOnItsWayWaitsForItAndMovesNothing) {
  TapWindow w("releaseonitsway");
  ASSERT_TRUE(w.doc);
  TimelineView &tv = w.timeline();
  PressHold::useStamps(true);
  bool buttonDown = true;
  PressHold::systemButtonDown = [&buttonDown]() -> std::optional<bool> { return buttonDown; };
  auto send = [&](QEvent::Type type, QPoint at, quint64 stamp) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, at, tv.rows->mapToGlobal(at), button, held, Qt::NoModifier);
    e.setTimestamp(stamp);
    QApplication::sendEvent(tv.rows, &e);
  };
  auto until = [](const std::function<bool()> &holds) {
    for (int i = 0; i < 2000 && !holds(); ++i) QTest::qWait(5);
    return holds();
  };
  const QPoint at = w.cellPoint(3, 1);
  send(QEvent::MouseButtonPress, at, 1000);
  ASSERT_TRUE(until([&] { return tv.cellLongPressTimer.isActive(); }));
  // The user has let go; the program does not know yet.
  buttonDown = false;
  ASSERT_TRUE(until([&] { return !tv.cellLongPressTimer.isActive(); }));
  // The move and release come in: 70 px to the left (past the drawing
  // before), all within 100 ms.
  send(QEvent::MouseMove, at - QPoint(int(70 * kit::interfaceScale()), 0), 1050);
  send(QEvent::MouseButtonRelease, at - QPoint(int(70 * kit::interfaceScale()), 0), 1100);
  settle();
  PressHold::systemButtonDown = nullptr;
  PressHold::useStamps(false);
  EXPECT_FALSE(tv.activeDragger) << "the hold took the quick press for a long one";
  EXPECT_FALSE(w.doc->dragInProgress());
  QTest::keyClick(&w.window, Qt::Key_S, Qt::ControlModifier);
  settle();
  EXPECT_EQ(QImage(w.folder + "/0003/0000.png").pixel(80, 60) | 0xFF000000, qRgb(0, 200, 0));
  EXPECT_EQ(QImage(w.folder + "/0003/0001.png").pixel(80, 60) | 0xFF000000, qRgb(200, 200, 0));
}

// ---- a freeze never outlives its step ---------------------------------------------------------

namespace {

enum class StepEnd { throws, returnsEarly, projectCloses };

// A queued step of the document that freezes the window and waits at
// `gate`; then it throws or returns, and a step whose project closes while it
// waits is let go of by the close.
void queueFrozenStep(std::shared_ptr<Document> doc, std::shared_ptr<detail::Completion> gate, StepEnd end) {
  detach(doInOrder([doc, gate, end]() -> QCoro::Task<void> {
    DocumentHost::FreezeScope frozen(*doc->host(), true, doc.get());
    if (!gate->finished) co_await qCoro(gate.get(), &detail::Completion::completed);
    if (end == StepEnd::throws) throw std::runtime_error("the step failed");
    if (end == StepEnd::returnsEarly) co_return;
    frozen.release();
  }));
}

void sendKey(QWidget *to, QEvent::Type type, int key, Qt::KeyboardModifiers mods, quint32 keysym) {
  QKeyEvent e(type, key, mods, 0, keysym, 0);
  QApplication::sendEvent(to, &e);
}

// Shift+F7 (a drawing added after the current one), as the window system
// hands it over.
void shiftF7(QWidget *to) {
  sendKey(to, QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, 0xffe1);
  sendKey(to, QEvent::KeyPress, Qt::Key_F7, Qt::ShiftModifier, 0xffc4);
  sendKey(to, QEvent::KeyRelease, Qt::Key_F7, Qt::ShiftModifier, 0xffc4);
  sendKey(to, QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier, 0xffe1);
}

QString fileString(const QString &path) {
  return QString::fromUtf8(fileText(path));
}

}  // namespace

// However the step ends, the window is live again at once and the keys
// pressed behind its still picture act, in order, as if just pressed.
TEST(ReleaseDuringFreeze, AStepThatThrowsOrReturnsEarlyLiftsItsFreezeAndTheKeysAct) {
  keys::hotkeys() = keys::defaultHotkeys();
  TapWindow w("freezestepends");
  ASSERT_TRUE(w.doc);
  for (StepEnd end : {StepEnd::throws, StepEnd::returnsEarly}) {
    SCOPED_TRACE(end == StepEnd::throws ? "throws" : "returns early");
    const size_t before = w.doc->layers[1].drawings.size();
    auto gate = std::make_shared<detail::Completion>();
    queueFrozenStep(w.doc, gate, end);
    ASSERT_TRUE(apptest::waitUntil([] { return Shell::instance()->freezeCount() > 0; }));
    shiftF7(&w.window);
    // (No settling here: it would wait for the step, which waits for us.)
    EXPECT_TRUE(apptest::waitUntil([] { return Shell::instance()->heldBackKeys() == 4; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(w.doc->layers[1].drawings.size(), before);
    gate->finish();
    EXPECT_TRUE(apptest::waitUntil([&] { return w.doc->layers[1].drawings.size() == before + 1; }))
        << "the keys held back by the step were lost";
    EXPECT_EQ(Shell::instance()->freezeCount(), 0);
    EXPECT_FALSE(Shell::instance()->cover()->isVisible());
    EXPECT_EQ(Shell::instance()->heldBackKeys(), 0);
    EXPECT_EQ(w.host.heldFreezeScopes(), 0);
  }
  // And the screen took its keys again: Ctrl+S saves both drawings.
  QTest::keyClick(&w.window, Qt::Key_S, Qt::ControlModifier);
  EXPECT_TRUE(apptest::waitUntil([&] { return !w.doc->changed; }));
  EXPECT_EQ(fileText(w.folder + "/0001/layerData.txt").count("\n000"), 4)
      << fileText(w.folder + "/0001/layerData.txt").constData();
}

// A step that waits for something its project's close takes away (it will
// never come) holds the window no longer than the project: the close lifts
// the freeze and hands the keys held back meanwhile over.
TEST(ReleaseDuringFreeze, AFreezeOfAStepGoesWithItsClosingProject) {
  TapWindow w("freezeprojectcloses");
  ASSERT_TRUE(w.doc);
  auto gate = std::make_shared<detail::Completion>();
  queueFrozenStep(w.doc, gate, StepEnd::projectCloses);
  ASSERT_TRUE(apptest::waitUntil([] { return Shell::instance()->freezeCount() > 0; }));
  sendKey(&w.window, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 'a');
  sendKey(&w.window, QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 'a');
  ASSERT_TRUE(apptest::waitUntil([] { return Shell::instance()->heldBackKeys() == 2; }));
  ASSERT_EQ(w.host.heldFreezeScopes(), 1);
  // Closed from outside the queue (the queue waits behind the step).
  auto closing = w.doc->close();
  QCoro::waitFor(closing);
  EXPECT_EQ(w.host.heldFreezeScopes(), 0);
  EXPECT_TRUE(apptest::waitUntil([] { return Shell::instance()->heldBackKeys() == 0; }));
  EXPECT_EQ(Shell::instance()->freezeCount(), 0);
  EXPECT_FALSE(Shell::instance()->cover()->isVisible());
  // The step, let go of at last, ends without touching the window.
  gate->finish();
  EXPECT_TRUE(apptest::waitUntil([] { return pendingActions() == 0; }));
  EXPECT_EQ(Shell::instance()->freezeCount(), 0);
}

// ---- the debug log -------------------------------------------------------------------------

// With ZELTRA_DEBUG_LOG naming a file, a long freeze and an old held-back
// key are written with the step that froze and the input that queued it,
// and the save, the close and their origins too.
TEST(ReleaseDuringFreeze, TheDebugLogNamesLongFreezesOldInputAndWhoSavedAndClosed) {
  keys::hotkeys() = keys::defaultHotkeys();
  const QString log = test::freshDir("debuglog-window") + "/log.txt";
  qputenv("ZELTRA_DEBUG_LOG", log.toUtf8());
  reloadDebugLog();
  Shell::longFreezeMs = 100;
  Shell::liftedFreezeMs = 100;
  Shell::oldHeldBackMs = 100;
  struct Restore {
    ~Restore() {
      qunsetenv("ZELTRA_DEBUG_LOG");
      reloadDebugLog();
      Shell::longFreezeMs = 2000;
      Shell::liftedFreezeMs = 200;
      Shell::oldHeldBackMs = 2000;
    }
  } restore;
  ASSERT_TRUE(debugLogOn());
  {
    TapWindow w("debuglogwindow");
    ASSERT_TRUE(w.doc);
    const size_t before = w.doc->layers[1].drawings.size();
    auto gate = std::make_shared<detail::Completion>();
    {
      const InputOrigin origin(QStringLiteral("key F12 (test)"));
      queueFrozenStep(w.doc, gate, StepEnd::returnsEarly);
    }
    ASSERT_TRUE(apptest::waitUntil([] { return Shell::instance()->freezeCount() > 0; }));
    shiftF7(&w.window);
    EXPECT_TRUE(apptest::waitUntil([&] {
      const QString t = fileString(log);
      return t.contains(QStringLiteral("window frozen for")) &&
             t.contains(QStringLiteral("input held back for"));
    })) << fileString(log).toStdString();
    gate->finish();
    EXPECT_TRUE(apptest::waitUntil([&] { return w.doc->layers[1].drawings.size() == before + 1; }));
    const QStringList lines = fileString(log).split('\n', Qt::SkipEmptyParts);
    // The first line of its kind about the test's own step; on a busy
    // machine the window's opening may have frozen long enough to be logged
    // before it.
    auto line = [&lines](const QString &start) {
      QString first;
      for (const QString &l : lines) {
        if (!l.mid(13).startsWith(start)) continue;
        if (l.contains(QStringLiteral("key F12 (test)"))) return l;
        if (first.isEmpty()) first = l;
      }
      return first;
    };
    const QString frozen = line(QStringLiteral("window frozen for"));
    EXPECT_TRUE(frozen.contains(QStringLiteral("ReleaseDuringFreezeTest.cpp:")) &&
                frozen.contains(QStringLiteral("key F12 (test), queued at ReleaseDuringFreezeTest.cpp:")))
        << frozen.toStdString();
    const QString held = line(QStringLiteral("input held back for"));
    EXPECT_TRUE(held.contains(QStringLiteral("key press")) && held.contains(QStringLiteral("MainWindow")) &&
                held.contains(QStringLiteral("key F12 (test)")))
        << held.toStdString();
    EXPECT_TRUE(line(QStringLiteral("freeze lifted after")).contains(QStringLiteral("key F12 (test)")))
        << lines.join('\n').toStdString();
    EXPECT_FALSE(line(QStringLiteral("input handed over")).isEmpty()) << lines.join('\n').toStdString();

    // Ctrl+S saves, and says it was the key.
    QTest::keyClick(&w.window, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(apptest::waitUntil([&] { return !w.doc->changed; }));
    EXPECT_TRUE(apptest::waitUntil([&] { return pendingActions() == 0; }));
    const QString save = fileString(log).section(QStringLiteral(" save \""), 1, 1).section('\n', 0, 0);
    EXPECT_TRUE(
        save.startsWith(w.folder + "\" (in the action of key Ctrl+S, queued at DocumentBindings.cpp:"))
        << fileString(log).toStdString();

    // The window asked to close by the program: the close says so.
    w.window.close();
    EXPECT_TRUE(apptest::waitUntil([&] { return !w.window.isVisible(); }));
    const QString close =
        fileString(log).section(QStringLiteral(" close (quitting) \""), 1, 1).section('\n', 0, 0);
    EXPECT_TRUE(close.startsWith(w.folder +
                                 "\" (in the action of window close request from the program, queued at "
                                 "MainWindow.cpp:"))
        << fileString(log).toStdString();
    EXPECT_TRUE(fileString(log).contains(QStringLiteral(" closing \"") + w.folder));
  }
}

// At the log's own limits, a step that held the window for a few tenths of a
// second (a stutter of a held key, far from the still-frozen watchdog's
// limit) is written when it lifts, with its length to the hundredth and the
// input that queued it.
TEST(ReleaseDuringFreeze, TheDebugLogNamesAFreezeOfAFewTenthsWhenItLifts) {
  const QString log = test::freshDir("debuglog-shortfreeze") + "/log.txt";
  qputenv("ZELTRA_DEBUG_LOG", log.toUtf8());
  reloadDebugLog();
  struct Restore {
    ~Restore() {
      qunsetenv("ZELTRA_DEBUG_LOG");
      reloadDebugLog();
    }
  } restore;
  ASSERT_TRUE(debugLogOn());
  ASSERT_EQ(Shell::longFreezeMs, 2000);
  TapWindow w("debuglogshortfreeze");
  ASSERT_TRUE(w.doc);
  auto gate = std::make_shared<detail::Completion>();
  {
    const InputOrigin origin(QStringLiteral("key F11 (test)"));
    queueFrozenStep(w.doc, gate, StepEnd::returnsEarly);
  }
  ASSERT_TRUE(apptest::waitUntil([] { return Shell::instance()->freezeCount() > 0; }));
  QElapsedTimer held;
  held.start();
  while (held.elapsed() < 350) QTest::qWait(10);
  gate->finish();
  ASSERT_TRUE(apptest::waitUntil([] { return Shell::instance()->freezeCount() == 0; }));
  QString lifted;
  for (const QString &l : fileString(log).split('\n', Qt::SkipEmptyParts))
    if (l.contains(QStringLiteral("freeze lifted after")) && l.contains(QStringLiteral("key F11 (test)")))
      lifted = l;
  ASSERT_FALSE(lifted.isEmpty()) << fileString(log).toStdString();
  bool ok = false;
  const double seconds =
      lifted.section(QStringLiteral("freeze lifted after "), 1).section(' ', 0, 0).toDouble(&ok);
  EXPECT_TRUE(ok && seconds >= 0.35) << lifted.toStdString();
  EXPECT_TRUE(lifted.contains(QRegularExpression(QStringLiteral("after \\d+\\.\\d\\d s: "))))
      << lifted.toStdString();
}

}  // namespace release_during_freeze_test
