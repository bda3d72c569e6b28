/*
 * Drives PointerInput with made-up mouse, touch and stylus events and checks what reaches the
 * canvas. FakeTarget stands in for the canvas: it logs strokes as text, counts undo, redo and
 * cancel calls, and holds a real ViewTransform that the view tools change. Most tests run the
 * mousedown, mousemove and mouseup coroutines directly with canvas coordinates, while one goes
 * through the queued pointer calls and then drains the action queue. Gesture tests also set
 * touchesDown, the pointer mode or the touch stopwatch by hand, because the rules for fingers
 * depend on that shared state.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include "document/DocumentTestSupport.h"
#include "document/canvas/PointerInput.h"
#include "utils/ActionQueue.h"

namespace pointer_input_test {

using namespace zt;
using zt::test::run;

namespace {

// Records what pointer input asks of the canvas.
class FakeTarget : public PointerTarget {
 public:
  FakeTarget() {
    v.canvasSize = QSize(1000, 500);
    // At scale 1 the canvas fills the view exactly, so canvas and screen coordinates are the same
    // numbers until a test zooms, pans or flips.
    v.updateMatrix(QSizeF(1000, 500));  // fitted at scale 1
  }
  int tool = 0;
  PointerMode mode = PointerMode::None;
  bool lassoing = false, playing = false;
  ViewTransform v;
  QStringList log;
  int undos = 0, redos = 0, cancels = 0;

  int currentTool() const override { return tool; }
  bool playbackRunning() const override { return playing; }
  PointerMode pointerMode() const override { return mode; }
  void setPointerMode(PointerMode m) override { mode = m; }
  bool isLassoing() const override { return lassoing; }
  ViewTransform &view() override { return v; }
  QCoro::Task<void> drawBegan(double x, double y, double p) override {
    log << QString("began %1 %2 %3").arg(x).arg(y).arg(p);
    co_return;
  }
  QCoro::Task<void> drawMoved(double x, double y, double p) override {
    log << QString("moved %1 %2 %3").arg(x).arg(y).arg(p);
    // The mode turns to Draw at the first move, not at the press, so a test that needs a stroke
    // under way has to send a move first.
    mode = PointerMode::Draw;
    co_return;
  }
  QCoro::Task<void> drawEnded(double x, double y) override {
    log << QString("ended %1 %2").arg(x).arg(y);
    mode = PointerMode::None;
    co_return;
  }
  // Only counts and leaves the mode alone, so a mode seen after a cancel was set by PointerInput
  // and not by this fake.
  QCoro::Task<void> cancelFirstPointer(bool) override {
    ++cancels;
    co_return;
  }
  QCoro::Task<void> undoPressed() override {
    ++undos;
    co_return;
  }
  QCoro::Task<void> redoPressed() override {
    ++redos;
    co_return;
  }
};

// Runs the event loop until the action queue is empty. The 400 passes are a limit, so an action
// that never finishes makes the checks after it fail instead of hanging the test.
void drain() {
  for (int i = 0; i < 400 && pendingActions() > 0; ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

const auto S = PointerKind::Stylus;
const auto T = PointerKind::Touch;
const auto M = PointerKind::Mouse;

}  // namespace

// Stylus pressure is divided by its maximum, so 512 of 1024 gives 0.5. A missing or negative
// reading counts as full pressure, and mouse and touch give 1 whatever they report.
TEST(PointerInput, PressureRules) {
  struct Case {
    PointerKind kind;
    std::optional<double> raw;
    double max;
    double expected;
  } cases[] = {
      {S, 0.5, 1.0, 0.5},          {S, 512, 1024, 0.5}, {S, 0.0, 1.0, 0.0001}, {S, -0.3, 1.0, 1.0},
      {S, std::nullopt, 1.0, 1.0}, {M, 0.2, 1.0, 1.0},  {T, 0.0, 1.0, 1.0},
  };
  for (const Case &c : cases) EXPECT_DOUBLE_EQ(eventPressure(c.kind, c.raw, c.max), c.expected);
  // Here a pressure of exactly 0 means full pressure. That is why eventPressure raises a stylus
  // reading of 0 to 0.0001: a barely touching pen would otherwise draw at full strength.
  EXPECT_DOUBLE_EQ(strokePressure(0.3, true), 0.3);
  EXPECT_DOUBLE_EQ(strokePressure(0.3, false), 1.0);
  EXPECT_DOUBLE_EQ(strokePressure(0.0, true), 1.0);
}

TEST(PointerInput, EventsAreQueuedInOrderInCanvasPixels) {
  FakeTarget t;
  t.v.setZoom(200);  // scale 2 about the centre
  PointerInput in(&t);
  // Finds where the canvas point shows on screen: 500 + 2 * (100 - 500) = -300 and 250 + 2 * (50 -
  // 250) = -150. The move of 20 screen pixels below is then 10 canvas pixels, hence 110 in the
  // log.
  const QPointF c = t.v.viewMatrix.map(QPointF(100, 50));
  in.pointerDown(S, c, 0.4);
  in.pointerMove(S, c + QPointF(20, 0), 0.5);
  in.pointerUp(S, c + QPointF(20, 0));
  EXPECT_TRUE(t.log.isEmpty());  // nothing runs inside the event
  drain();
  EXPECT_EQ(t.log, QStringList({"began 100 50 0.4", "moved 110 50 0.5", "ended 110 50"}));
  EXPECT_EQ(in.pointersDown, 0);
  EXPECT_FALSE(in.stylusDown);
}

TEST(PointerInput, PenOnlyKeepsFingersFromDrawingButNotFromTheGesture) {
  FakeTarget t;
  PointerPrefs prefs;
  prefs.penOnly = true;
  PointerInput in(&t, prefs);
  run(in.mousedown(T, 10, 10, 1, {}));
  run(in.mousemove(T, 20, 10, 1, {}));
  EXPECT_FALSE(in.pointerDraws);
  // The finger's press is dispatched (view tools and taps still see it), but
  // its moves never draw.
  EXPECT_FALSE(t.log.join(",").contains("moved"));
  run(in.mousedown(T, 30, 10, 1, {}));
  EXPECT_EQ(t.mode, PointerMode::Zoom);
  // touchesDown was never raised in this test, so this release counts as that of the last finger
  // and ends the gesture although two presses came before it.
  run(in.mouseup(T, 30, 10, {}));
  EXPECT_EQ(t.mode, PointerMode::None);
  t.log.clear();
  run(in.mousedown(S, 10, 10, 0.5, {}));
  run(in.mousemove(S, 20, 10, 0.5, {}));
  EXPECT_EQ(t.log, QStringList({"began 10 10 0.5", "moved 20 10 0.5"}));
}

TEST(PointerInput, TouchesAreIgnoredWhileAStylusIsDown) {
  FakeTarget t;
  PointerInput in(&t);
  run(in.mousedown(S, 10, 10, 0.5, {}));
  run(in.mousedown(T, 50, 50, 1, {}));
  run(in.mousemove(T, 60, 50, 1, {}));
  run(in.mouseup(T, 60, 50, {}));
  // The finger's press was not counted, and its release must not lower the count either, or the
  // stylus stroke would seem to be over.
  EXPECT_EQ(in.pointersDown, 1);
  EXPECT_EQ(t.cancels, 0);
  EXPECT_EQ(t.log, QStringList({"began 10 10 0.5"}));
}

TEST(PointerInput, SecondFingerCancelsTheStrokeAndHandsOverToTheGesture) {
  FakeTarget t;
  PointerInput in(&t);
  in.touchesDown = 2;
  run(in.mousedown(T, 10, 10, 1, {}));
  run(in.mousemove(T, 20, 10, 1, {}));
  // The handover below means something only if a stroke is really under way, so the test stops
  // here otherwise.
  ASSERT_EQ(t.mode, PointerMode::Draw);
  run(in.mousedown(T, 200, 10, 1, {}));
  EXPECT_EQ(t.cancels, 1);
  EXPECT_EQ(t.mode, PointerMode::Zoom);
  // Moves with two pointers down do nothing.
  run(in.mousemove(T, 30, 10, 1, {}));
  in.touchesDown = 1;
  run(in.mouseup(T, 30, 10, {}));  // not the last finger: ignored
  EXPECT_EQ(in.pointersDown, 2);
  in.touchesDown = 0;
  run(in.mouseup(T, 200, 10, {}));
  EXPECT_EQ(in.pointersDown, 0);
  EXPECT_EQ(t.mode, PointerMode::None);
  // The cancelled stroke must not also be ended, since that would finish a stroke the gesture has
  // replaced. The single move in the log is the one made before the second finger.
  EXPECT_FALSE(t.log.join(",").contains("ended"));
  EXPECT_EQ(t.log.filter("moved").size(), 1);
}

TEST(PointerInput, StylusTakesOverFromAFingerStroke) {
  FakeTarget t;
  PointerInput in(&t);
  in.touchesDown = 1;
  run(in.mousedown(T, 10, 10, 1, {}));
  run(in.mousemove(T, 20, 10, 1, {}));
  run(in.mousedown(S, 100, 100, 0.0, {}));
  EXPECT_EQ(t.cancels, 1);
  // The finger no longer counts once the stylus takes over, so the count is 1 and not 2.
  EXPECT_EQ(in.pointersDown, 1);
  EXPECT_TRUE(in.stylusDown);
  EXPECT_EQ(t.log.last(), "began 100 100 0.0001");  // a pen at exactly 0 barely touches
}

TEST(PointerInput, TwoAndThreeFingerTapsUndoAndRedo) {
  FakeTarget t;
  PointerPrefs prefs;
  prefs.undoRedoTaps = true;
  PointerInput in(&t, prefs);
  // Puts all fingers down before lifting any. touchesDown changes before each call, so the last
  // release is the one that sees 0 and decides which tap it was.
  auto tap = [&](int fingers) {
    for (int i = 0; i < fingers; ++i) {
      ++in.touchesDown;
      run(in.mousedown(T, 10.0 * i, 10, 1, {}));
    }
    for (int i = 0; i < fingers; ++i) {
      --in.touchesDown;
      run(in.mouseup(T, 10.0 * i, 10, {}));
    }
  };
  tap(2);
  EXPECT_EQ(t.undos, 1);
  tap(3);
  EXPECT_EQ(t.redos, 1);
  // A tap whose fingers moved the view does nothing.
  ++in.touchesDown;
  run(in.mousedown(T, 0, 10, 1, {}));
  ++in.touchesDown;
  run(in.mousedown(T, 10, 10, 1, {}));
  // Set by hand in place of a real pinch; scaleUpdate raises the same flag when it changes the
  // view.
  in.pinchChangedView = true;
  in.touchesDown = 0;
  run(in.mouseup(T, 10, 10, {}));
  EXPECT_EQ(t.undos, 1);
  EXPECT_FALSE(in.pinchChangedView);  // cleared once no touch is down
  // A slow tap does nothing either.
  ++in.touchesDown;
  run(in.mousedown(T, 0, 10, 1, {}));
  ++in.touchesDown;
  run(in.mousedown(T, 10, 10, 1, {}));
  // Long enough that the two presses no longer pass for a tap.
  QThread::msleep(320);
  in.touchesDown = 0;
  run(in.mouseup(T, 10, 10, {}));
  EXPECT_EQ(t.undos, 1);
}

TEST(PointerInput, PlaybackDropsPointerEvents) {
  FakeTarget t;
  t.playing = true;
  PointerInput in(&t);
  run(in.mousedown(M, 1, 1, 1, {}));
  run(in.mousemove(M, 2, 1, 1, {}));
  run(in.mouseup(M, 2, 1, {}));
  EXPECT_TRUE(t.log.isEmpty());
  EXPECT_EQ(in.pointersDown, 0);
}

// Clicks go to steps of 25 percent: a view fitted at 0.63 goes up to 75, or down to 50 with alt.
// The range ends at 25 and 1000, where a further click changes nothing. From a view fitted at 0.5,
// alt stays at 50.
TEST(PointerInput, ZoomClickSteps) {
  struct Case {
    double fitScale;  // scale of the fitted view at ratio 1, or 0 for a fixed zoom
    int zoomPercent;
    bool alt;
    int expected;
  } cases[] = {
      {0.63, 0, false, 75}, {0.63, 0, true, 50}, {0.5, 0, true, 50}, {0.5, 0, false, 75},
      {0, 100, false, 125}, {0, 100, true, 75},  {0, 25, true, 25},  {0, 1000, false, 1000},
  };
  for (const Case &c : cases) {
    FakeTarget t;
    t.tool = 5;
    if (c.fitScale > 0) {
      // Makes the canvas wide and low so that its width decides the fit: 0.63 gives a width of
      // 1587, and 1000 / 1587 is about 0.63. Zoom 0 then selects the fitted view.
      t.v.canvasSize = QSize(int(std::lround(1000 / c.fitScale)), 100);
      t.v.updateMatrix(QSizeF(1000, 500));
      t.v.setZoom(0);
    } else {
      t.v.setZoom(c.zoomPercent);
    }
    PointerInput in(&t);
    in.zoomClick(QPointF(500, 250), c.alt);
    EXPECT_EQ(t.v.zoomPercent, c.expected) << c.fitScale << " " << c.zoomPercent << " " << c.alt;
  }
}

// Zooming from 100 to 125 about the centre alone would carry the point at (700, 100) to (750,
// 62.5), so the click also has to shift the view by (-50, 37.5).
TEST(PointerInput, ZoomClickKeepsTheCanvasPointUnderThePointer) {
  FakeTarget t;
  t.tool = 5;
  t.v.setZoom(100);
  PointerInput in(&t);
  const QPointF screen(700, 100);
  const QPointF before = t.v.viewMatrix.inverted().map(screen);
  run(in.mousedown(M, before.x(), before.y(), 1, screen));
  run(in.mouseup(M, before.x(), before.y(), screen));
  EXPECT_EQ(t.v.zoomPercent, 125);
  const QPointF after = t.v.viewMatrix.inverted().map(screen);
  EXPECT_NEAR(after.x(), before.x(), 1e-6);
  EXPECT_NEAR(after.y(), before.y(), 1e-6);
}

// The canvas coordinates stay at 0 because panning follows the screen point: from (100, 100) to
// (130, 90) is a pan of (30, -10).
TEST(PointerInput, PanDragMovesOncePerFrame) {
  FakeTarget t;
  t.tool = 4;
  PointerInput in(&t);
  run(in.mousedown(M, 0, 0, 1, QPointF(100, 100)));
  run(in.mousemove(M, 0, 0, 1, QPointF(130, 90)));
  EXPECT_EQ(t.v.viewPan, QPointF(30, -10));
  run(in.mousemove(M, 0, 0, 1, QPointF(160, 90)));  // before the next frame: dropped
  EXPECT_EQ(t.v.viewPan, QPointF(30, -10));
  in.frameDrawn();
  // Repeats the dropped move and now gets the whole distance. A dropped move must therefore not
  // shift the point that distances are measured from, or the pan would stay at 30.
  run(in.mousemove(M, 0, 0, 1, QPointF(160, 90)));
  EXPECT_EQ(t.v.viewPan, QPointF(60, -10));
  EXPECT_TRUE(t.log.isEmpty());  // view tools never reach the drawing
}

TEST(PointerInput, PinchZoomsAboutTheFocalPointAndSnapsBackToFit) {
  FakeTarget t;
  PointerInput in(&t);
  in.touchesDown = 2;
  in.pointersDown = 2;
  // Together with the two counts above, this is the state that two finger presses would have left
  // behind.
  t.mode = PointerMode::Zoom;
  in.touchStopwatch = QElapsedTimer();
  in.touchStopwatch.start();
  QThread::msleep(110);  // the gesture waits 100 ms after the first finger
  ScaleDetails d;
  d.focalPoint = d.localFocalPoint = QPointF(300, 200);
  d.timestamp = 1000;
  in.scaleStart(d);
  const QPointF canvasUnder = t.v.viewMatrix.inverted().map(QPointF(300, 200));
  d.scale = 2.0;
  d.timestamp = 1010;
  in.scaleUpdate(d);
  EXPECT_NEAR(t.v.viewScale, 2.0, 1e-9);
  EXPECT_EQ(t.v.zoomPercent, 200);
  const QPointF stillUnder = t.v.viewMatrix.inverted().map(QPointF(300, 200));
  EXPECT_NEAR(stillUnder.x(), canvasUnder.x(), 1e-6);
  EXPECT_NEAR(stillUnder.y(), canvasUnder.y(), 1e-6);
  EXPECT_TRUE(in.pinchChangedView);
  // Back to nearly the fitted scale, slightly turned and moved: snaps to fit.
  d.scale = 1.005;
  // The gesture's rotation is in radians, the view's in degrees. Scale is measured from the start
  // of the gesture, so 1.005 means half a percent above the fitted view and not above the doubled
  // one; the turn and the shift are dropped with it.
  d.rotation = 2.0 * M_PI / 180;
  d.localFocalPoint = QPointF(310, 205);
  in.scaleUpdate(d);
  EXPECT_EQ(t.v.zoomPercent, 0);
  EXPECT_EQ(t.v.viewRotation, 0);
  EXPECT_EQ(t.v.viewPan, QPointF());
}

TEST(PointerInput, PinchWaitsForTheFirst100Ms) {
  FakeTarget t;
  PointerInput in(&t);
  in.touchesDown = 2;
  in.pointersDown = 2;
  t.mode = PointerMode::Zoom;
  // Nothing sleeps after this restart, so the start and the update both fall within the waiting
  // time and the doubled scale is ignored.
  in.touchStopwatch.restart();
  ScaleDetails d;
  d.focalPoint = d.localFocalPoint = QPointF(300, 200);
  in.scaleStart(d);
  d.scale = 2;
  in.scaleUpdate(d);
  EXPECT_EQ(t.v.zoomPercent, 0);
  EXPECT_NEAR(t.v.viewScale, 1.0, 1e-9);
}

// The mirror line is the middle of the view, so x becomes 1000 - 900 = 100 and y is unchanged.
// Without undoing the mirroring, strokes would land on the opposite side.
TEST(PointerInput, MirroredCanvasMapsPointsBack) {
  FakeTarget t;
  PointerPrefs prefs;
  prefs.flipCanvas = true;
  PointerInput in(&t, prefs);
  // Fitted at scale 1 in a 1000 x 500 control: the canvas point (100, 50) is
  // shown mirrored at (900, 50).
  const QPointF c = in.toCanvas(QPointF(900, 50));
  EXPECT_NEAR(c.x(), 100, 1e-9);
  EXPECT_NEAR(c.y(), 50, 1e-9);
}

TEST(PointerInput, TwoFingerRecognizerSpreadZoomsAndTurnTurns) {
  FakeTarget t;
  PointerInput in(&t);
  in.touchStopwatch.restart();
  // Passes the 100 ms wait, which applies to gestures from the recognizer as well.
  QThread::msleep(110);
  TwoFingerRecognizer rec;
  auto touches = [](QPointF a, QPointF b) {
    return std::vector<TwoFingerRecognizer::Touch>{{1, a, a}, {2, b, b}};
  };
  // The first update with two touches sets the reference: 200 pixels apart and level. A spread of
  // 400 then gives scale 2, and the upright pair keeps 400 but turns by 90 degrees. The midpoint
  // stays at (500, 250), so no panning mixes in.
  rec.update(touches({400, 250}, {600, 250}), 0, in);
  EXPECT_TRUE(rec.active());
  rec.update(touches({300, 250}, {700, 250}), 10, in);  // twice as far apart
  EXPECT_NEAR(t.v.viewScale, 2.0, 1e-9);
  rec.update(touches({500, 50}, {500, 450}), 20, in);  // the same spread, a quarter turn
  EXPECT_NEAR(t.v.viewRotation, 90, 1e-9);
  EXPECT_NEAR(t.v.viewScale, 2.0, 1e-9);
  // An empty list means both fingers are up, which ends the gesture.
  rec.update({}, 30, in);
  EXPECT_FALSE(rec.active());
}

}  // namespace pointer_input_test
