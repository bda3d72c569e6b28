/*
 * Checks when a button counts as pressed, when its action runs and how it looks in each state. The
 * first tests call the pointer methods directly without a window; the later ones send real mouse
 * events to two shown buttons and read pixels back. All buttons share one static press latch,
 * which lets a single button be held at a time, so the fixtures reset it around each test. Long
 * presses are measured on a replaceable clock, which a test that swaps it has to restore before it
 * ends.
 */
#include <gtest/gtest.h>

#include <QVBoxLayout>

#include "ControlsTestSupport.h"
#include "controls/Shell.h"
#include "controls/XoButton.h"

namespace xo_button_test {

using namespace zt;
using namespace zt::test;

// The latch is static and outlives the buttons. A test that ends with a button held would
// otherwise block the presses of the next one, hence the reset on both sides.
struct Latch : ::testing::Test {
  void SetUp() override { XoButton::resetLatchForTests(); }
  void TearDown() override { XoButton::resetLatchForTests(); }
};

// Counts the runs of the button's action. The action holds this object's address, so a Counted
// must not be copied or moved; ShownButtons keeps its two behind unique_ptr for that reason.
struct Counted {
  XoButton button{"Okay"};
  int presses = 0;
  Counted() {
    button.pressAction = [this] { ++presses; };
  }
};

// ---- the press rules, without a window ---------------------------------------------------

TEST_F(Latch, SecondButtonPressedWhileTheFirstIsHeldGetsNothing) {
  Counted a, b;
  a.button.pointerDown();
  b.button.pointerDown();
  EXPECT_TRUE(a.button.isPressed);
  EXPECT_FALSE(b.button.isPressed);
  b.button.pointerUp();
  EXPECT_EQ(b.presses, 0);
  a.button.pointerUp();
  EXPECT_EQ(a.presses, 1);
  EXPECT_FALSE(XoButton::buttonPressLatch);
}

TEST_F(Latch, LeavingTheBoxEndsThePressAndComingBackDoesNotPressAgain) {
  Counted a;
  const QSizeF box(100, 40);
  a.button.pointerDown();
  a.button.pointerMove({100, 40}, box);  // edges count as inside
  EXPECT_TRUE(a.button.isPressed);
  // One pixel past the right edge is enough. The latch is freed at once, without waiting for the
  // release, so another button could be pressed already.
  a.button.pointerMove({101, 20}, box);
  EXPECT_FALSE(a.button.isPressed);
  EXPECT_FALSE(XoButton::buttonPressLatch);
  a.button.pointerMove({50, 20}, box);
  EXPECT_FALSE(a.button.isPressed);
  a.button.pointerUp();
  EXPECT_EQ(a.presses, 0);
}

// The action and the latch are settled at the release; just the look lingers. Without that delay a
// press and release between two paints would never be seen.
TEST_F(Latch, TapNeverDrawnKeepsThePressedLookFiftyMillisecondsThenLetsGo) {
  Counted a;
  a.button.pointerDown();
  a.button.pointerUp();
  EXPECT_EQ(a.presses, 1);
  EXPECT_TRUE(a.button.isPressed);  // the look stays a moment
  EXPECT_FALSE(XoButton::buttonPressLatch);
  pump(120);
  EXPECT_FALSE(a.button.isPressed);
}

TEST_F(Latch, DelayedUnpressLeavesANewerPressAlone) {
  // Same button pressed again within the 50 ms.
  Counted a;
  // The first tap leaves a delayed unpress pending. When it comes due the button is held by the
  // second press, which it must not end.
  a.button.pointerDown();
  a.button.pointerUp();
  a.button.pointerDown();
  pump(120);
  EXPECT_TRUE(a.button.isPressed);
  EXPECT_TRUE(XoButton::buttonPressLatch);
  a.button.pointerUp();
  pump(120);
  EXPECT_FALSE(XoButton::buttonPressLatch);

  // Another button takes the latch within the 50 ms: it keeps it.
  Counted b, c, d;
  // Now the pending unpress belongs to b while c holds the latch. It has to clear the look of b
  // without freeing a latch that is no longer its own.
  b.button.pointerDown();
  b.button.pointerUp();
  c.button.pointerDown();
  pump(120);
  EXPECT_FALSE(b.button.isPressed);
  EXPECT_TRUE(c.button.isPressed);
  EXPECT_TRUE(XoButton::buttonPressLatch);
  // A refused press on a fourth button proves that the latch still works and is not merely
  // reported as held.
  d.button.pointerDown();
  EXPECT_FALSE(d.button.isPressed);
  c.button.pointerUp();
  EXPECT_EQ(c.presses, 1);
  EXPECT_EQ(d.presses, 0);
}

// A cancel frees the latch as a release does but skips the action, so the next button can be
// pressed.
TEST_F(Latch, CancelRunsNoAction) {
  Counted a;
  a.button.pointerDown();
  a.button.pointerCancel();
  EXPECT_EQ(a.presses, 0);
  EXPECT_FALSE(XoButton::buttonPressLatch);
}

// rootRebuilds is a global counter, so it is compared with its value at the start. A rebuild needs
// both a button in the menu bar and a real change: the new text and the first setEnabled(false)
// give the 2, while the repeated ones add nothing.
TEST_F(Latch, SettersOfAHiddenButtonQueueNothingAndMenuBarButtonsRebuildTheRoot) {
  XoButton b("Undo");
  EXPECT_EQ(b.state, nullptr);
  b.setTinted(true);  // never shown: nothing happens, nothing fails
  const int before = rootRebuilds;
  b.setText("Undo");
  b.setEnabled(true);
  EXPECT_EQ(rootRebuilds, before);
  b.setText("Redo");
  EXPECT_EQ(rootRebuilds, before);  // not in the menu bar
  b.inMenuBar = true;
  b.setText("Redo");
  EXPECT_EQ(rootRebuilds, before);  // same text
  b.setText("Undo draw");
  b.setEnabled(false);
  b.setEnabled(false);
  EXPECT_EQ(rootRebuilds, before + 2);
}

// Tinting swaps the two normal colours, and being pressed wins over the tint. The background may
// be off by 1 to allow for rounding; the foreground has to match exactly.
TEST(ButtonLook, StateTable) {
  struct Case {
    bool tinted, pressed, hovered;
    QRgb b, f;
  };
  const std::vector<Case> cases = {
      {false, false, false, 0xFF545454, 0xFFFFF5D5}, {true, false, false, 0xFFFFF5D5, 0xFF545454},
      {false, true, false, 0xFFFFFCDC, 0xFF545454},  {true, true, false, 0xFFFFFCDC, 0xFF545454},
      {false, false, true, 0xFF5F5F5F, 0xFFFFF5D5},
  };
  for (const Case &c : cases) {
    const ButtonLook look = buttonLook(0xFF545454, c.tinted, c.pressed, c.hovered);
    EXPECT_TRUE(near(look.background.rgba(), c.b, 1)) << std::hex << look.background.rgba();
    EXPECT_EQ(look.foreground.rgba(), c.f);
  }
}

// ---- on screen, through real events -------------------------------------------------------

struct ShownButtons : Latch {
  QWidget *host = nullptr;
  std::unique_ptr<Counted> a, b;
  void SetUp() override {
    Latch::SetUp();
    host = makeHost();
    auto *l = new QVBoxLayout(host);
    a = std::make_unique<Counted>();
    b = std::make_unique<Counted>();
    for (XoButton *x : {&a->button, &b->button}) {
      x->width = 160;
      x->height = 40;
      x->text = "";
      l->addWidget(x->widget, 0, Qt::AlignLeft);
    }
    l->addStretch();
    showAndWait(host);
    // The pointer starts away from the buttons (a window shown under it
    // would start hovered).
    QTest::mouseMove(host, a->button.widget->geometry().center());
    QTest::mouseMove(host, QPoint(390, 290));
    pump();
  }
  // The buttons go before the host that shows them, and the latch is reset last, once no button is
  // left to hold it.
  void TearDown() override {
    a.reset();
    b.reset();
    delete host;
    Latch::TearDown();
  }
  QRgb at(XoButton &x, QPoint p = {20, 20}) { return pixelAt(x.widget, p); }
};

TEST_F(ShownButtons, LooksOnScreen) {
  XoButton &x = a->button;
  EXPECT_TRUE(near(at(x), 0xFF545454))
      << std::hex << at(x) << " hovered " << x.isHovered << " pressed " << x.isPressed;
  x.setTinted(true);
  pump();
  EXPECT_TRUE(near(at(x), 0xFFFFF5D5));
  // Pressed wins over tinted; after the release the tint is back.
  QTest::mousePress(x.widget, Qt::LeftButton, {}, QPoint(20, 20));
  // This pump paints the pressed look. A press that was never drawn would keep it for a while
  // after the release, as the quick tap test shows.
  pump();
  EXPECT_TRUE(near(at(x), 0xFFFFFCDC));
  QTest::mouseRelease(x.widget, Qt::LeftButton, {}, QPoint(20, 20));
  pump(100);
  EXPECT_TRUE(near(at(x), 0xFFFFF5D5));
  EXPECT_EQ(a->presses, 1);
  x.setTinted(false);
  // Disabled: drawn at 0.1 over the background, takes nothing.
  x.setEnabled(false);
  pump();
  // A tenth of the way from the window's 0x22 to the button's 0x54: 34 + (84 - 34) / 10 = 39 in
  // each channel.
  const QRgb dim = at(x);
  EXPECT_TRUE(
      near(dim, qRgb(0x22 + (0x54 - 0x22) / 10, 0x22 + (0x54 - 0x22) / 10, 0x22 + (0x54 - 0x22) / 10), 2))
      << std::hex << dim;
  QTest::mouseClick(x.widget, Qt::LeftButton, {}, QPoint(20, 20));
  pump(100);
  EXPECT_EQ(a->presses, 1);
}

// The moves are sent to the host in its own coordinates, so entering and leaving the button is
// worked out by Qt. Each callback has to run exactly once per crossing.
TEST_F(ShownButtons, HoverLookFollowsThePointer) {
  XoButton &x = a->button;
  int enters = 0, exits = 0;
  x.onHoverEnter = [&] { ++enters; };
  x.onHoverExit = [&] { ++exits; };
  QTest::mouseMove(host, x.widget->geometry().center());
  pump();
  EXPECT_TRUE(x.isHovered);
  EXPECT_EQ(enters, 1);
  EXPECT_TRUE(near(at(x), 0xFF5F5F5F, 1)) << std::hex << at(x);
  QTest::mouseMove(host, QPoint(380, 280));
  pump();
  EXPECT_FALSE(x.isHovered);
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(near(at(x), 0xFF545454));
}

// There is no pump between press and release, so the pressed look has not been painted when the
// button is let go. The first pixel must still show it, and 150 ms later it has to be gone.
TEST_F(ShownButtons, QuickTapShowsThePressedLookThenTheNormalOne) {
  XoButton &x = a->button;
  QTest::mousePress(x.widget, Qt::LeftButton, {}, QPoint(20, 20));
  QTest::mouseRelease(x.widget, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_TRUE(near(at(x), 0xFFFFFCDC));
  pump(150);
  EXPECT_TRUE(near(at(x), 0xFF545454));
  EXPECT_EQ(a->presses, 1);
}

TEST_F(ShownButtons, PressLeaveReturnReleaseRunsNothing) {
  XoButton &x = a->button;
  QTest::mousePress(x.widget, Qt::LeftButton, {}, QPoint(20, 20));
  // x = 300 is well outside the 160 pixel button, which ends the press for good; the return to
  // (20, 20) does not revive it.
  QTest::mouseMove(x.widget, QPoint(300, 20));
  pump();
  EXPECT_FALSE(x.isPressed);
  EXPECT_TRUE(near(at(x), 0xFF545454));
  QTest::mouseMove(x.widget, QPoint(20, 20));
  QTest::mouseRelease(x.widget, Qt::LeftButton, {}, QPoint(20, 20));
  pump(100);
  EXPECT_EQ(a->presses, 0);
}

TEST_F(ShownButtons, LongPressRunsLongOkayOnceAndTheReleaseNothing) {
  XoButton &x = a->button;
  int longs = 0;
  x.longOkay = [&] { ++longs; };
  QTest::mousePress(x.widget, Qt::LeftButton, {}, QPoint(20, 20));
  // Longer than the one second a long press takes, so longOkay has to run while the button is
  // still held. The release afterwards must not run the normal action too.
  pump(1200);
  EXPECT_EQ(longs, 1);
  EXPECT_TRUE(near(at(x), 0xFFFFFCDC));  // still pressed until the release
  QTest::mouseRelease(x.widget, Qt::LeftButton, {}, QPoint(20, 20));
  pump(100);
  EXPECT_EQ(a->presses, 0);
  // A short press runs the action only: 200 ms on the detector's clock,
  // however long a busy machine takes between the press and the release.
  qint64 now = 5000;
  // The clock reads a local variable by reference, so useSteadyClock has to be called before the
  // test ends.
  ExtraLongDetector::clock = [&now] { return now; };
  QTest::mousePress(x.widget, Qt::LeftButton, {}, QPoint(20, 20));
  pump(200);
  now += 200;
  QTest::mouseRelease(x.widget, Qt::LeftButton, {}, QPoint(20, 20));
  // Waits past the full second from the press, so a long press timer that had survived the release
  // would be caught.
  pump(1100);
  ExtraLongDetector::useSteadyClock();
  EXPECT_EQ(longs, 1);
  EXPECT_EQ(a->presses, 1);
}

// The hold is measured on the detector's clock, stepped here by hand: a
// release at 0.9 s is a tap, at 1 s the long press.
TEST_F(ShownButtons, HoldMeasuredOnTheClockDecidesBetweenTapAndLongOkay) {
  qint64 now = 5000;
  ExtraLongDetector::clock = [&now] { return now; };
  XoButton &x = a->button;
  int longs = 0;
  x.longOkay = [&] { ++longs; };
  // The counts are running totals over all rows: 900 is a tap (0 long, 1 press), 1000 a long press
  // (1, 1), 999 a tap again (1, 2) and 2500 a long press (2, 2).
  struct Case {
    qint64 held;
    int longs, presses;
  };
  for (const Case c : {Case{900, 0, 1}, Case{1000, 1, 1}, Case{999, 1, 2}, Case{2500, 2, 2}}) {
    QTest::mousePress(x.widget, Qt::LeftButton, {}, QPoint(20, 20));
    now += c.held;
    // Hardly any real time has passed, so it is the release that compares the clock with the press
    // and picks the action.
    QTest::mouseRelease(x.widget, Qt::LeftButton, {}, QPoint(20, 20));
    pump(100);
    EXPECT_EQ(longs, c.longs) << c.held;
    EXPECT_EQ(a->presses, c.presses) << c.held;
  }
  ExtraLongDetector::useSteadyClock();
}

// The hidden button gives up its room in the layout, so the one below moves up, and it returns to
// exactly the same place afterwards.
TEST_F(ShownButtons, InvisibleButtonTakesNoPlace) {
  const int yBefore = b->button.widget->y();
  a->button.setVisible(false);
  pump();
  EXPECT_FALSE(a->button.widget->isVisible());
  EXPECT_LT(b->button.widget->y(), yBefore);
  a->button.setVisible(true);
  pump();
  EXPECT_EQ(b->button.widget->y(), yBefore);
}

// A picture serves as a shape: the solid red image is painted in the foreground colour, cream
// normally and 0x545454 when tinted. A child widget keeps its own red until the button is tinted.
// (80, 20) is the middle of the button, where both are drawn.
TEST_F(ShownButtons, PictureFollowsTheForegroundAndAChildKeepsItsColoursWhenNormal) {
  XoButton &x = a->button;
  QImage red(20, 20, QImage::Format_ARGB32_Premultiplied);
  red.fill(Qt::red);
  x.bitmap = red;
  x.invalidate();
  pump();
  EXPECT_TRUE(near(at(x, {80, 20}), 0xFFFFF5D5)) << std::hex << at(x, {80, 20});
  x.setTinted(true);
  pump();
  EXPECT_TRUE(near(at(x, {80, 20}), 0xFF545454));

  XoButton &y = b->button;
  auto *swatch = new QWidget;
  swatch->setAutoFillBackground(true);
  QPalette pal = swatch->palette();
  pal.setColor(QPalette::Window, Qt::red);
  swatch->setPalette(pal);
  y.fillChild = swatch;
  y.invalidate();
  pump();
  EXPECT_TRUE(near(at(y, {80, 20}), 0xFFFF0000));
  y.setTinted(true);
  pump();
  EXPECT_TRUE(near(at(y, {80, 20}), 0xFF545454));
  delete swatch;
}

namespace {
// A frame-flip-like button that keeps its raw callbacks while disabled.
class DraggableWhenDisabled : public XoButton {
 protected:
  bool keepsRawWhenDisabled() const override { return true; }
};
}  // namespace

// In raw mode the callbacks replace the press: no action runs and the latch stays free. Positions
// arrive in the host's coordinates, so (20, 20) on the button is compared after mapping.
TEST_F(ShownButtons, RawModeHandsOverPositionsAndShowsItsCursor) {
  XoButton &x = a->button;
  std::vector<QPointF> downs, moves;
  int ups = 0;
  x.rawPointerMode = true;
  x.cursor = QCursor(Qt::SizeHorCursor);
  x.onRawDown = [&](QPointF p) { downs.push_back(p); };
  x.onRawMove = [&](QPointF p) { moves.push_back(p); };
  x.onRawUp = [&] { ++ups; };
  x.invalidate();
  pump();
  EXPECT_EQ(x.widget->cursor().shape(), Qt::SizeHorCursor);
  QTest::mousePress(x.widget, Qt::LeftButton, {}, QPoint(20, 20));
  QTest::mouseMove(x.widget, QPoint(30, 22));
  QTest::mouseRelease(x.widget, Qt::LeftButton, {}, QPoint(30, 22));
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0], QPointF(x.widget->mapTo(host, QPoint(20, 20))));
  // The number of moves is left open, and just the last position has to be right.
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back(), QPointF(x.widget->mapTo(host, QPoint(30, 22))));
  EXPECT_EQ(ups, 1);
  EXPECT_EQ(a->presses, 0);
  EXPECT_FALSE(XoButton::buttonPressLatch);

  // A disabled plain button drops its raw callbacks, so ups stays at 1. The subclass that
  // overrides keepsRawWhenDisabled still gets its release while disabled.
  x.setEnabled(false);
  QTest::mouseClick(x.widget, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_EQ(ups, 1);
  DraggableWhenDisabled flip;
  int flipUps = 0;
  flip.rawPointerMode = true;
  flip.onRawUp = [&] { ++flipUps; };
  flip.setEnabled(false);
  flip.widget->setParent(host);
  flip.widget->setGeometry(200, 200, 60, 40);
  flip.widget->show();
  QTest::mouseClick(flip.widget, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(flipUps, 1);
}

}  // namespace xo_button_test
