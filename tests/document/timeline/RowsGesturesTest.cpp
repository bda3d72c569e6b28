// Fingers, pens and the mouse on the timeline rows: the touch counter, the
// one-pointer pan and its fling, the two-finger pinch, and what the mouse
// does not do.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointingDevice>
#include <QScrollBar>
#include <QTest>

#include "controls/XoButton.h"
#include "document/DocumentTestSupport.h"
#include "document/timeline/RowsGestures.h"
#include "document/timeline/TimelineView.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace rows_gestures_test {

using namespace zt;

namespace {

void settle(int rounds = 6) {
  for (int r = 0; r < rounds; ++r) {
    QElapsedTimer clock;
    clock.start();
    while (pendingActions() > 0 && clock.elapsed() < 20000) QTest::qWait(2);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

// The surface's handlers over a recorded scroll position.
struct Surface {
  double x = 500, max = 1000;
  bool enabled = true;
  int starts = 0, ends = 0, changes = 0;
  std::vector<double> scales;
  qint64 now = 10000;
  RowsGestures g{hooks()};
  Surface() {
    g.clock = [this] { return now; };
    g.stopwatchStart = 0;
  }
  RowsGestures::Hooks hooks() {
    RowsGestures::Hooks h;
    h.scrollX = [this] { return x; };
    h.jumpToX = [this](double v) { x = std::clamp(v, 0.0, max); };
    h.maxScrollX = [this] { return max; };
    h.scrollEnabled = [this] { return enabled; };
    h.zoomStart = [this] { ++starts; };
    h.zoomEnd = [this] { ++ends; };
    h.zoomUpdate = [this](double, double s, double) { scales.push_back(s); };
    h.multiTouchChanged = [this] { ++changes; };
    return h;
  }
};

}  // namespace

TEST(TouchCountRecognizer, CountsTouchesOnly) {
  TouchCountRecognizer r;
  std::vector<int> told;
  r.onTouchCountChanged = [&](int c) { told.push_back(c); };
  r.addPointer(true);
  r.addPointer(false);        // a pen
  r.handleEvent(true, true);  // a move
  r.addPointer(true);
  r.handleEvent(false, false);
  r.handleEvent(true, false);
  EXPECT_EQ(told, (std::vector<int>{1, 1, 2, 2, 1}));
}

TEST(RowsGestures, OneFingerPansTwoZoomThreeDoNothing) {
  Surface s;
  s.g.scaleStart(1, {100, 10});
  s.g.scaleUpdate(1, {80, 10}, 1);
  EXPECT_EQ(s.x, 520);  // the rows follow the finger
  s.g.scaleEnd(0);
  s.g.scaleStart(2, {100, 10});
  EXPECT_EQ(s.starts, 1);
  s.g.scaleUpdate(2, {90, 10}, 1.5);
  EXPECT_EQ(s.scales, std::vector<double>{1.5});
  EXPECT_EQ(s.x, 520);
  s.g.scaleEnd(0);
  s.g.scaleStart(3, {100, 10});
  s.g.scaleUpdate(3, {50, 10}, 2);
  s.g.scaleEnd(0);
  EXPECT_EQ(s.x, 520);
  EXPECT_EQ(s.scales.size(), 1u);
  EXPECT_EQ(s.starts, 1);
  EXPECT_EQ(s.ends, 3);  // every end ends a zoom (a no-op when none runs)
  // One finger while the rows may not scroll moves nothing.
  s.enabled = false;
  s.g.scaleStart(1, {100, 10});
  s.g.scaleUpdate(1, {0, 10}, 1);
  EXPECT_EQ(s.x, 520);
}

TEST(RowsGestures, FlingClampsAndThePinchStopwatchHoldsItBack) {
  Surface s;
  // A flick to the left flings the rows right, to the end of the range.
  s.g.scaleStart(1, {300, 10});
  s.g.scaleEnd(-3000);
  ASSERT_TRUE(s.g.flinging());
  for (int i = 0; i < 200 && s.g.flinging(); ++i) s.g.flingStep(16);
  EXPECT_EQ(s.x, 1000);  // no overshoot
  EXPECT_FALSE(s.g.flinging());
  // A press stops a fling at once.
  s.x = 100;
  s.g.scaleStart(1, {300, 10});
  s.g.scaleEnd(1000);
  ASSERT_TRUE(s.g.flinging());
  s.g.flingStep(16);
  const double at = s.x;
  EXPECT_LT(at, 100);
  s.g.pointerDown();
  s.g.flingStep(16);
  EXPECT_EQ(s.x, at);
  // A pinch that ends with two touches down restarts the stopwatch: a
  // one-finger release within 60 ms flings nothing, after it it does.
  s.g.counter.addPointer(true);
  s.g.counter.addPointer(true);
  EXPECT_TRUE(s.g.moreThanOneTouch);
  s.g.scaleStart(2, {300, 10});
  s.g.scaleEnd(0);
  s.g.counter.handleEvent(true, false);
  EXPECT_FALSE(s.g.moreThanOneTouch);
  s.g.scaleStart(1, {300, 10});
  s.now += 40;
  s.g.scaleEnd(-2000);
  EXPECT_FALSE(s.g.flinging());
  s.g.scaleStart(1, {300, 10});
  s.now += 30;
  s.g.scaleEnd(-2000);
  EXPECT_TRUE(s.g.flinging());
}

// ---- on the real rows ---------------------------------------------------------------------

class RowsTouch : public ::testing::Test {
 protected:
  void SetUp() override {
    XoButton::resetLatchForTests();
    savePrefsNow({{"timelineheight2", 4.0}, {"linksetting2", qint64(0)}});
    TimelineView::timelineHeightPref = 4;
    folder = test::makeProject(test::freshDir("rowsgestures") + "/g.zt", {{40, 40, 40, 40, 40}});
    doc = test::run(host.openFromUrl(folder));
    ASSERT_TRUE(doc);
    window = std::make_unique<QWidget>();
    window->resize(900, 700);
    view = std::make_unique<TimelineView>(doc, window.get());
    view->resize(900, int(TimelineView::panelHeight(4)));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    settle();
    doc->setTimelineZoom(20, 0);
    settle();
    view->jumpToX(1000);
    settle();
  }
  void TearDown() override {
    view.reset();
    window.reset();
    if (doc) test::run(doc->close());
  }
  test::ScriptedHost host;
  QString folder;
  std::shared_ptr<Document> doc;
  std::unique_ptr<QWidget> window;
  std::unique_ptr<TimelineView> view;
};

// Below the rows' cells, so no cell takes part.
TEST_F(RowsTouch, MouseDragNeitherPansNorZooms) {
  const double x = view->scrollX(), fw = doc->frameWidth;
  QTest::mousePress(view->rows, Qt::LeftButton, {}, QPoint(400, 110));
  for (int dx = 10; dx <= 200; dx += 10) {
    QMouseEvent move(QEvent::MouseMove, QPointF(400 - dx, 110), view->rows->mapToGlobal(QPointF(400 - dx, 110)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->rows, &move);
  }
  QTest::mouseRelease(view->rows, Qt::LeftButton, {}, QPoint(200, 110));
  settle();
  EXPECT_EQ(view->scrollX(), x);
  EXPECT_EQ(doc->frameWidth, fw);
}

TEST_F(RowsTouch, OneFingerPansAndFlingsTwoPinchThreeDoNothing) {
  static QPointingDevice *touch = QTest::createTouchDevice();
  qint64 now = 100000;
  view->gestures->clock = [&now] { return now; };
  view->gestures->stopwatchStart = 0;
  const double x0 = view->scrollX();
  QTest::touchEvent(view->rows, touch).press(0, QPoint(400, 110));
  for (int i = 1; i <= 5; ++i) {
    now += 10;
    QTest::touchEvent(view->rows, touch).move(0, QPoint(400 - 20 * i, 110));
  }
  QTest::touchEvent(view->rows, touch).release(0, QPoint(300, 110));
  EXPECT_EQ(view->scrollX(), x0 + 100);     // the rows followed the finger
  ASSERT_TRUE(view->gestures->flinging());  // and fling on
  EXPECT_GT(view->gestures->flingVelocity(), 0);
  (void)QTest::qWaitFor([&] { return view->scrollX() > x0 + 100; }, 20000);  // a step of the fling
  EXPECT_GT(view->scrollX(), x0 + 100);
  // Touching again stops the fling at once.
  QTest::touchEvent(view->rows, touch).press(0, QPoint(400, 110));
  EXPECT_FALSE(view->gestures->flinging());
  const double stopped = view->scrollX();
  QTest::qWait(50);
  EXPECT_EQ(view->scrollX(), stopped);
  QTest::touchEvent(view->rows, touch).release(0, QPoint(400, 110));
  settle();
  // Two fingers: the flag is up while both are down, and the pinch zooms.
  const double fw = doc->frameWidth;
  QTest::touchEvent(view->rows, touch).press(0, QPoint(300, 110)).press(1, QPoint(400, 110));
  EXPECT_TRUE(view->moreThanOneTouch);
  settle();
  QTest::touchEvent(view->rows, touch).move(0, QPoint(250, 110)).move(1, QPoint(450, 110));
  settle();
  QTest::touchEvent(view->rows, touch).release(0, QPoint(250, 110)).release(1, QPoint(450, 110));
  settle();
  EXPECT_FALSE(view->moreThanOneTouch);
  EXPECT_NEAR(doc->frameWidth, fw * 2, 0.5);
  EXPECT_FALSE(view->gestures->flinging());
  // Three fingers move nothing.
  const double x1 = view->scrollX(), fw1 = doc->frameWidth;
  QTest::touchEvent(view->rows, touch)
      .press(0, QPoint(300, 110))
      .press(1, QPoint(400, 110))
      .press(2, QPoint(500, 110));
  QTest::touchEvent(view->rows, touch)
      .move(0, QPoint(100, 110))
      .move(1, QPoint(200, 110))
      .move(2, QPoint(300, 110));
  QTest::touchEvent(view->rows, touch)
      .release(0, QPoint(100, 110))
      .release(1, QPoint(200, 110))
      .release(2, QPoint(300, 110));
  settle();
  EXPECT_EQ(view->scrollX(), x1);
  EXPECT_EQ(doc->frameWidth, fw1);
}

}  // namespace rows_gestures_test
