/*
 * Shows the small controls in a real window and checks their state, their callbacks and the pixels
 * they leave. Colours are mostly read from a grab of the whole host, so veils, overlays and
 * pictures taken by a wrapper count as they do on screen. Presses go either straight to a control
 * or to the window, where Qt picks the receiver; the second way shows whether something lying
 * above blocks the pointer. A host deletes its child widgets, so views that live on the stack are
 * taken out of it before it is deleted.
 */
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ControlsTestSupport.h"
#include "controls/CheckboxButton.h"
#include "controls/Containers.h"
#include "controls/RasterizedWidget.h"
#include "controls/XoButton.h"
#include "controls/XoProgressBar.h"
#include "controls/XoScrollBar.h"

namespace small_controls_test {

using namespace zt;
using namespace zt::test;

namespace {

// A plain coloured view that counts the presses it gets. It paints itself
// like the kit's views do (no opaque background fill).
class Swatch : public QWidget {
 public:
  // The fixed size keeps a point such as (20, 15) at the view's middle whatever size the layout
  // around it takes.
  explicit Swatch(QColor c, QSize size = QSize(40, 30)) : color(c) { setFixedSize(size); }
  QColor color;
  int presses = 0;

 protected:
  void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), color); }
  // The base handler would ignore the event and let it travel on to the parent; this one leaves it
  // accepted, so a press is counted here and stops.
  void mousePressEvent(QMouseEvent *) override { ++presses; }
};

// Grabs the host and not the view, so anything drawn over the view is part of the colour.
QRgb screenAt(QWidget *host, QWidget *w, QPoint p) {
  return pixelAt(host, w->mapTo(host, p));
}

// A click delivered by the window to whatever lies at the point.
void clickWindowAt(QWidget *host, QPoint p) {
  // Sends the click to the native window, so Qt's own hit testing finds the receiver. The host
  // must have been shown first, since windowHandle() is null until the native window exists.
  QTest::mouseClick(host->windowHandle(), Qt::LeftButton, {}, p);
  QCoreApplication::processEvents();
}

}  // namespace

TEST(CheckboxButton, TapAnywhereTogglesThenReportsAndCodeDoesNot) {
  QWidget *host = makeHost();
  auto *l = new QVBoxLayout(host);
  CheckboxButton box("Pressure");
  box.widget->setFixedSize(200, 30);
  bool seen = false;
  int changes = 0;
  // Reads the state inside the callback, which proves that the box toggles before it reports.
  box.onChange = [&] {
    seen = box.isChecked;
    ++changes;
  };
  l->addWidget(box.widget);
  l->addStretch();
  showAndWait(host);
  const QPoint mark(10, 15);  // the middle of the 21 px box
  EXPECT_TRUE(near(screenAt(host, box.widget, mark), 0xFF2B2B2B));
  QTest::mouseClick(box.widget, Qt::LeftButton, {}, QPoint(60, 15));  // on the label
  EXPECT_TRUE(box.isChecked);
  EXPECT_TRUE(seen);
  QTest::mouseClick(box.widget, Qt::LeftButton, {}, QPoint(190, 15));  // empty part
  EXPECT_FALSE(box.isChecked);
  EXPECT_EQ(changes, 2);
  // Setting the state from code reports nothing, so a handler may call it without setting itself
  // off again.
  box.setChecked(true);
  EXPECT_EQ(changes, 2);
  pump();
  // The mark shows cream somewhere in the box.
  const QImage shot = host->grab(QRect(box.widget->mapTo(host, QPoint(0, 4)), QSize(21, 21))).toImage();
  // Each matching pixel adds 1. The tolerance of 20 admits softened edges, and more than 10 of the
  // 21 x 21 pixels is enough, so the mark's exact shape is left open.
  int cream = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) cream += near(shot.pixel(x, y), 0xFFFFF5D5, 20);
  EXPECT_GT(cream, 10);
  delete host;
}

TEST(ColorButton, ShowsItsColourAndRunsOnTap) {
  QWidget *host = makeHost();
  auto *l = new QVBoxLayout(host);
  ColorButton swatch;
  swatch.widget->setFixedSize(60, 40);
  int taps = 0;
  swatch.onTap = [&] { ++taps; };
  l->addWidget(swatch.widget);
  l->addStretch();
  showAndWait(host);
  EXPECT_TRUE(near(screenAt(host, swatch.widget, {30, 20}), 0xFF000000));
  // The top row is the grey border; the wide tolerance allows for its edge being blended.
  EXPECT_TRUE(near(screenAt(host, swatch.widget, {30, 0}), 0xFF999999, 30));
  swatch.color = 0xFF3366CC;
  // The colour is written straight to the field, so the repaint has to be asked for separately.
  swatch.invalidate();
  pump();
  EXPECT_TRUE(near(screenAt(host, swatch.widget, {30, 20}), 0xFF3366CC));
  QTest::mouseClick(swatch.widget, Qt::LeftButton, {}, QPoint(30, 20));
  EXPECT_EQ(taps, 1);
  delete host;
}

TEST(XoMouseRegion, EnteringSetsTheLatestCursorAndLeavingTheArrow) {
  QWidget *host = makeHost();
  auto *target = new QWidget(host);
  target->setGeometry(50, 50, 100, 100);
  auto *region = new XoMouseRegion(target, XoMouseCursor::system(Qt::CrossCursor));
  int enters = 0, exits = 0;
  region->onEnter = [&](QEvent *) { ++enters; };
  region->onExit = [&](QEvent *) { ++exits; };
  auto *resetter = new CursorResetter(host);
  showAndWait(host);
  QTest::mouseMove(host, QPoint(100, 100));
  pump();
  // Stops here if no cursor was recorded, because the next lines dereference it. The value is
  // static, shared by the regions, so it can be read without naming one.
  ASSERT_TRUE(XoMouseRegion::latestCursor);
  EXPECT_EQ(XoMouseRegion::latestCursor->shape, Qt::CrossCursor);
  EXPECT_EQ(target->cursor().shape(), Qt::CrossCursor);
  // Still inside the host but outside the target, which ends at 150 each way.
  QTest::mouseMove(host, QPoint(300, 250));
  pump();
  EXPECT_EQ(XoMouseRegion::latestCursor->shape, Qt::ArrowCursor);
  EXPECT_EQ(enters, 1);
  EXPECT_EQ(exits, 1);
  // Every release in the window puts the latest cursor back.
  QTest::mouseClick(host, Qt::LeftButton, {}, QPoint(300, 250));
  EXPECT_EQ(resetter->resets, 1);
  delete host;
}

TEST(XoSlider, PressesOnScreenAndTheTrackColours) {
  QWidget *host = makeHost();
  XoSlider slider(4);
  slider.widget->setParent(host);
  slider.widget->setGeometry(20, 20, 100, 20);
  int changes = 0;
  slider.onChange = [&] { ++changes; };
  showAndWait(host);
  // The track runs from x 10 to x 90, giving value = 4 * (x - 10) / 80, then rounded. So 50 gives
  // 2, 60 gives 2.5 and rounds up to 3, and 95 gives 4.25 and is held at 4.
  for (auto [x, v] : {std::pair{10, 0.0}, {50, 2.0}, {60, 3.0}, {95, 4.0}, {95, 4.0}}) {
    QTest::mouseClick(slider.widget, Qt::LeftButton, {}, QPoint(x, 10));
    EXPECT_EQ(slider.value, v) << x;
  }
  EXPECT_EQ(changes, 5);  // also when the value did not change
  // Puts the thumb at x 50, so x 5 lies on the filled part and x 95 on the unfilled one.
  slider.setValue(2);
  pump();
  EXPECT_TRUE(near(screenAt(host, slider.widget, {5, 10}), 0xFF78ADFF, 6));
  EXPECT_TRUE(near(screenAt(host, slider.widget, {95, 10}), 0xFF505050, 6));
  EXPECT_TRUE(near(screenAt(host, slider.widget, {50, 3}), 0xFFFFF5D5, 6));  // the thumb
  slider.wholeNumbers = false;
  QTest::mousePress(slider.widget, Qt::LeftButton, {}, QPoint(30, 10));
  // y 60 is far below the 20 px tall slider; only x counts during the drag.
  QTest::mouseMove(slider.widget, QPoint(31, 60));  // a vertical drag stays with it
  QTest::mouseRelease(slider.widget, Qt::LeftButton, {}, QPoint(31, 60));
  // With rounding off, x 31 is 21 px along the 80 px track: 4 * 21 / 80 = 1.05.
  EXPECT_DOUBLE_EQ(slider.value, 4 * 21.0 / 80);
  delete host;
}

TEST(LinearLayout, OrderRemoveSwapVeilAndPresses) {
  QWidget *host = makeHost(QSize(400, 100));
  LinearLayout row;
  row.widget->setParent(host);
  row.widget->move(0, 0);
  Swatch a(Qt::red), b(Qt::green), c(Qt::blue);
  row.addView(&a);
  row.addView(&b);
  // A view added twice is listed twice, giving a, b, a. The removal below takes out only the first
  // listing and leaves b, a.
  row.addView(&a);
  showAndWait(host);
  row.widget->resize(300, 40);
  row.removeView(&a);
  ASSERT_EQ(row.children.size(), 2u);
  EXPECT_EQ(row.children[0], &b);
  EXPECT_EQ(row.children[1], &a);
  // Inserting at index 0 gives c, b, a; swapping c and a then gives a, b, c. The x positions are
  // compared after a pump, once the layout has run.
  row.addView(&c, 0);
  pump();
  EXPECT_LT(c.x(), b.x());
  EXPECT_LT(b.x(), a.x());
  row.swapViews(&c, &a);
  pump();
  EXPECT_LT(a.x(), b.x());
  EXPECT_LT(b.x(), c.x());
  Swatch stranger(Qt::white);
  // A swap with a view that is not in the row changes nothing.
  row.swapViews(&a, &stranger);
  EXPECT_EQ(row.children[0], &a);
  // Half opacity: a veil of 0xFF35383C at alpha 128 over the children, which
  // still take presses.
  EXPECT_EQ(LinearLayout::veilAlpha(0.5), 128);
  row.opacity = 0.5;
  row.invalidate();
  pump();
  const QRgb veiled = screenAt(host, &a, {20, 15});
  // Source-over blending at alpha 128. Over red it gives (53 * 128 + 255 * 127) / 255 = 153 for
  // the red channel, with 28 green and 30 blue.
  const auto mix = [](int under, int over) { return (over * 128 + under * 127) / 255; };
  EXPECT_TRUE(near(veiled, qRgb(mix(255, 0x35), mix(0, 0x38), mix(0, 0x3C)), 3)) << std::hex << veiled;
  clickWindowAt(host, a.mapTo(host, QPoint(20, 15)));
  EXPECT_EQ(a.presses, 1);
  // Invisible keeps nothing drawn; its children keep their state.
  row.setVisible(false);
  EXPECT_FALSE(row.widget->isVisible());
  // These views are on the stack; left in the row, they would be deleted as children and then
  // destroyed again at the end of the scope.
  for (Swatch *s : {&a, &b, &c}) s->setParent(nullptr);
  delete host;
}

TEST(DisableableWidget, DimmedStillTakesThePointerAndInvisibleLeavesNoGap) {
  QWidget *host = makeHost(QSize(300, 100));
  auto *l = new QHBoxLayout(host);
  l->setSpacing(0);
  auto *first = new Swatch(Qt::white);
  auto *wrap = new DisableableWidget(first);
  auto *after = new Swatch(Qt::red);
  l->addWidget(wrap);
  l->addWidget(after);
  l->addStretch();
  showAndWait(host);
  // Unlike QWidget::setEnabled(false), which stops mouse events, this only dims: a tenth of the
  // white is left over the host's 0x22, so 34 + 221 / 10 = 56 per channel.
  wrap->setEnabled_(false);
  pump();
  const QRgb dim = screenAt(host, first, {20, 15});
  EXPECT_TRUE(
      near(dim, qRgb(0x22 + (0xFF - 0x22) / 10, 0x22 + (0xFF - 0x22) / 10, 0x22 + (0xFF - 0x22) / 10), 3))
      << std::hex << dim;
  clickWindowAt(host, first->mapTo(host, QPoint(20, 15)));
  EXPECT_EQ(first->presses, 1);
  const int x = after->x();
  wrap->setVisible_(false);
  pump();
  // The following view moves left into the space, so the layout keeps no place for the hidden one.
  EXPECT_LT(after->x(), x);
  delete host;
}

TEST(XoScrollBar, ThumbOnScreenPagingAndDrag) {
  QWidget *host = makeHost(QSize(508, 60));
  QScrollBar model(Qt::Horizontal);
  model.setRange(0, 600);
  ScrollBarDocument doc{[] { return qint64(100); }, [] { return 10.0; }};
  XoScrollBar bar(doc, &model, host);
  bar.setGeometry(0, 40, 508, 10);  // a strip 504 wide
  showAndWait(host);
  EXPECT_TRUE(near(screenAt(host, &bar, {100, 4}), qRgb(0x22 + (0xBC - 0x22) * 0x66 / 255, 0, 0), 255) &&
              screenAt(host, &bar, {100, 4}) != screenAt(host, &bar, {400, 4}));
  // Dragging the thumb 10 px moves about 20 px of timeline.
  QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(100, 5));
  QTest::mouseMove(&bar, QPoint(110, 5));
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(110, 5));
  // The document's two numbers multiply to 1000 px, shown on a strip of 504, so 10 px of drag is
  // 10 * 1000 / 504 = 19.8, rounded to 20.
  EXPECT_EQ(model.value(), 20);
  // A press right of the thumb pages by 0.9 W, animated over 300 ms.
  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(450, 5));
  // Read straight after the click, while the animation is still on its way; a jump would already
  // show 474.
  EXPECT_LT(model.value(), 20 + 454);
  pump(400);
  // 0.9 * 504 = 453.6, rounded to 454, on top of the 20 from the drag.
  EXPECT_EQ(model.value(), 474);
  // Back past the start stops at 0.
  model.setValue(100);
  // A full page back from 100 would be -354, so the value is held at the start of the range.
  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(5, 5));
  pump(400);
  EXPECT_EQ(model.value(), 0);
  // Nothing to scroll: no bar.
  model.setRange(0, 0);
  pump();
  EXPECT_EQ(screenAt(host, &bar, {100, 4}), screenAt(host, &bar, {400, 4}));
  bar.setParent(nullptr);
  delete host;
}

TEST(XoProgressBar, BarSpinnerAndPercentOnScreenAndPointerBlocked) {
  QWidget *host = makeHost(QSize(400, 300));
  auto *under = new Swatch(Qt::red, QSize(400, 300));
  under->setParent(host);
  XoProgressBar bar(host);
  showAndWait(host);
  // Progress set before start() must neither show the overlay nor make it take the pointer.
  bar.setProgress(1, 3);  // hidden: nothing shows
  clickWindowAt(host, QPoint(10, 10));
  EXPECT_EQ(under->presses, 1);
  bar.start("Resizing...");
  bar.setProgress(1, 3);
  EXPECT_EQ(bar.percentText, "33%");
  pump();
  const QRectF box = bar.boxRect();
  EXPECT_DOUBLE_EQ(box.height(), 100);
  // The box in black at 80 % over red; the bar a third white.
  const QRgb boxPixel = pixelAt(host, box.topLeft().toPoint() + QPoint(8, 50));
  // Black at 80 % leaves a fifth of the red beneath: 255 * 0.2 = 51.
  EXPECT_TRUE(near(boxPixel, qRgb(51, 0, 0), 3)) << std::hex << boxPixel;
  // Along the middle of the bar: the outline's two ends and a third of the
  // fill are white.
  const QImage shot = host->grab().toImage();
  const int cx = int(box.center().x());
  // Walks down the centre column to the first near-white pixel, the top of the outline, and stops
  // at the box's bottom if there is none. Nine pixels further down is the row to count along.
  int outlineTop = int(box.top());
  while (outlineTop < box.bottom() && !near(shot.pixel(cx, outlineTop), 0xFFFFFFFF, 60)) ++outlineTop;
  const int middle = outlineTop + 9;
  int whiteColumns = 0;
  for (int x = int(box.left()); x < int(box.right()); ++x)
    whiteColumns += near(shot.pixel(x, middle), 0xFFFFFFFF, 60);
  EXPECT_GT(whiteColumns, 33);
  EXPECT_LT(whiteColumns, 50);
  clickWindowAt(host, QPoint(10, 10));
  EXPECT_EQ(under->presses, 1);
  bar.setProgress(2, 3);
  // The percentage is cut off, not rounded: 66.7 becomes 66.
  EXPECT_EQ(bar.percentText, "66%");
  bar.start("Loading...", true);
  bar.setProgress(1, 2);
  // The fraction is still the one from setProgress(2, 3): starting again does not reset it, and
  // the 1 of 2 is dropped.
  EXPECT_DOUBLE_EQ(bar.fraction, 2.0 / 3);  // spinner mode ignores progress
  EXPECT_TRUE(bar.spinner);
  bar.hide();
  pump();
  clickWindowAt(host, QPoint(10, 10));
  EXPECT_EQ(under->presses, 2);
  bar.setParent(nullptr);
  delete host;
}

TEST(RasterizedWidget, PictureAtThePixelRatioNestingAndZeroSize) {
  auto *child = new QWidget;
  child->resize(100, 40);
  RasterizedWidget outer(child);
  outer.resize(100, 40);
  child->resize(100, 40);
  // At ratio 2 the picture has twice the pixels each way but carries that ratio, so it still
  // covers 100 x 40.
  const QImage pic = outer.takePicture(2);
  EXPECT_EQ(pic.size(), QSize(200, 80));
  EXPECT_EQ(pic.devicePixelRatio(), 2);
  auto *empty = new QWidget;
  RasterizedWidget none(empty);
  // One side of zero is enough to yield a null image.
  empty->resize(0, 40);
  EXPECT_TRUE(none.takePicture(1).isNull());

  QWidget *host = makeHost(QSize(300, 200));
  auto *inner = new RasterizedWidget(new Swatch(Qt::green, QSize(60, 30)));
  auto *panel = new QWidget;
  auto *pl = new QVBoxLayout(panel);
  pl->addWidget(inner);
  auto *top = new RasterizedWidget(panel, host);
  top->resize(200, 100);
  showAndWait(host);
  EXPECT_TRUE(inner->isNested());
  EXPECT_FALSE(top->isNested());
  // Showing the window may already have taken pictures, so only the difference from here on
  // counts.
  const int before = top->pictures;
  RasterizedWidget::invalidateAbove(inner->child());
  // Both requests come before the event loop runs again, so they are merged into one picture by
  // the outermost wrapper.
  RasterizedWidget::invalidateAbove(inner->child());
  pump();
  EXPECT_EQ(top->pictures - before, 1);  // two requests, one picture
  EXPECT_EQ(inner->pictures, 0);         // the nested view takes none
  EXPECT_TRUE(near(screenAt(host, inner->child(), {30, 15}), 0xFF00FF00));
  delete host;
}

TEST(RasterizedWidget, HoverOverAButtonInsideShowsAtOnce) {
  XoButton::resetLatchForTests();
  // The pointer starts away from every window, wherever an earlier test
  // left it.
  QCursor::setPos(-500, -500);
  QWidget *host = makeHost(QSize(300, 200));
  XoButton button("Hi");
  button.width = 120;
  button.height = 40;
  auto *panel = new QWidget;
  auto *pl = new QVBoxLayout(panel);
  pl->addWidget(button.widget);
  auto *top = new RasterizedWidget(panel, host);
  top->resize(200, 100);
  showAndWait(host);
  const QPoint inButton = button.widget->mapTo(host, QPoint(10, 10));
  EXPECT_TRUE(near(pixelAt(host, inButton), 0xFF545454));
  QTest::mouseMove(host, inButton);
  pump();
  // The host shows the wrapper's picture, so hovering has to bring about a new one. The resting
  // and hover greys, 0x54 and 0x5F, are only 11 apart, so the tolerance must stay well below that.
  EXPECT_TRUE(near(pixelAt(host, inButton), 0xFF5F5F5F, 1)) << std::hex << pixelAt(host, inButton);
  delete host;
}

}  // namespace small_controls_test
