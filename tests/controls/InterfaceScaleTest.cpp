// The interface scale: every control's own size and face are
// multiplied by it, and a change takes effect at the next rebuild.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "ControlsTestSupport.h"
#include "controls/CheckboxButton.h"
#include "controls/TextSlider.h"
#include "controls/XoButton.h"
#include "controls/XoTextbox.h"

namespace interface_scale_test {

using namespace zt;
using namespace zt::test;

// Every test leaves the scale as the other tests expect it.
struct Scaled : ::testing::Test {
  void SetUp() override { XoButton::resetLatchForTests(); }
  void TearDown() override {
    kit::setInterfaceScale(1.0);
    XoButton::resetLatchForTests();
  }
};

// Fixed sizes round to the nearest pixel; size hints take every pixel
// touched.
int px(double units, double scale) {
  return int(std::lround(units * scale));
}
int hint(double units, double scale) {
  return int(std::ceil(units * scale - 1e-9));
}

int creamPixels(const QImage &img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (near(img.pixel(x, y), kit::cream, 40)) ++n;
  return n;
}

// A click delivered to whatever the window shows at that pixel.
void clickAt(QWidget *host, QPoint at) {
  QWidget *target = host->childAt(at);
  if (!target) target = host;
  QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(host, at));
}

TEST_F(Scaled, SpecifiedSizesAreMultipliedByTheScale) {
  for (double scale : {1.0, 0.77, 1.54}) {
    SCOPED_TRACE(scale);
    kit::setInterfaceScale(scale);
    XoButton button("Okay");
    button.width = 250;
    button.height = 50;
    EXPECT_EQ(button.widget->sizeHint(), QSize(hint(250, scale), hint(50, scale)));

    TextSlider slider;
    slider.width = 120;
    slider.height = 40;
    slider.widget->rebuild();
    EXPECT_EQ(slider.widget->size(), QSize(px(120, scale), px(40, scale)));

    XoTextbox box;
    box.width = 100;
    box.height = 30;
    box.widget->rebuild();
    EXPECT_EQ(box.widget->size(), QSize(px(100, scale), px(30, scale)));

    CheckboxButton check("Pressure");
    EXPECT_EQ(check.widget->sizeHint().height(), hint(25, scale));
  }
}

// Twice the scale: the same button covers twice the pixels each way, its
// text is drawn larger, and a click where only the larger one reaches
// presses it.
TEST_F(Scaled, ButtonDrawnAndHitAtItsScaledSize) {
  struct Seen {
    QSize size;
    int textPixels = 0;
    QRgb farCorner = 0;
    int presses = 0;
  };
  auto look = [](double scale) {
    kit::setInterfaceScale(scale);
    std::unique_ptr<QWidget> host(makeHost(QSize(500, 200)));
    XoButton button("Open project");
    button.width = 200;
    button.height = 50;
    int presses = 0;
    button.pressAction = [&] { ++presses; };
    button.widget->setParent(host.get());
    button.widget->setGeometry(QRect(QPoint(10, 10), button.widget->sizeHint()));
    showAndWait(host.get());
    Seen s;
    s.size = button.widget->size();
    s.textPixels = creamPixels(button.widget->grab().toImage().convertToFormat(QImage::Format_ARGB32));
    s.farCorner = pixelAt(host.get(), QPoint(10 + 290, 10 + 70));
    clickAt(host.get(), QPoint(10 + 290, 10 + 70));
    pump(80);
    s.presses = presses;
    button.widget->setParent(nullptr);
    return s;
  };
  const Seen small = look(0.77), large = look(1.54);
  EXPECT_EQ(small.size, QSize(154, 39));
  EXPECT_EQ(large.size, QSize(308, 77));
  EXPECT_TRUE(near(small.farCorner, 0xFF222222));
  EXPECT_TRUE(near(large.farCorner, kit::buttonGrey));
  EXPECT_EQ(small.presses, 0);
  EXPECT_EQ(large.presses, 1);
  // The face follows: about four times the text pixels at twice the scale.
  ASSERT_GT(small.textPixels, 20);
  EXPECT_GT(large.textPixels, 3 * small.textPixels);
}

// A text field's outline runs round its whole box at every scale: its grey
// reaches the box's far right and bottom edges.
TEST_F(Scaled, ATextFieldsOutlineRunsRoundItsWholeBox) {
  for (double scale : {1.0, 1.54}) {
    SCOPED_TRACE(scale);
    kit::setInterfaceScale(scale);
    std::unique_ptr<QWidget> host(makeHost(QSize(600, 200)));
    XoTextbox box;
    box.width = 250;
    box.height = 40;
    box.borderColor = kit::outlineGrey;
    box.setText("Name");
    box.widget->setParent(host.get());
    box.widget->move(10, 10);
    showAndWait(host.get());
    pump();
    const QImage g = box.widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(g.size(), QSize(px(250, scale), px(40, scale)));
    // The brightest of the last three columns on the middle row, and of the
    // last three rows on the middle column.
    int right = 0, bottom = 0;
    for (int i = 1; i <= 3; ++i) {
      right = std::max(right, qRed(g.pixel(g.width() - i, g.height() / 2)));
      bottom = std::max(bottom, qRed(g.pixel(g.width() / 2, g.height() - i)));
    }
    EXPECT_GT(right, 0x60);
    EXPECT_GT(bottom, 0x60);
    box.widget->setParent(nullptr);
  }
}

}  // namespace interface_scale_test
