// Buttons that show or hide a part of the screen, clicked twice quickly in
// the real program under a virtual X server: the second click of a pair
// comes to the window as a double click, and it must toggle as the first
// did. Each pair leaves the screen as it was, and the program showed the
// other state in between.

#include <gtest/gtest.h>

#include <QImage>

#include "TestSupport.h"
#include "app/AppTestSupport.h"
#include "app/XSession.h"

namespace quick_toggle_xvfb_test {

using namespace zt;
using apptest::XSession;

namespace {

QString makeProject(const QString &folder) {
  apptest::writeText(folder + "/data.txt",
                     "appVersion:2.12\nosVersion:test\ncanvasWidth:320\ncanvasHeight:240\n"
                     "framesPerSecond:24.0\nbackgroundColor:4294967295\ncurrentLayer:1\ncurrentDrawing:0\n"
                     "currentFrame:0\n");
  apptest::writeText(folder + "/camera.txt", "cameraWidth:320\ncameraHeight:240\n-1:0,0,100,0");
  apptest::writeLayer(folder, 0, "Background", "0000:0000:0:\n");
  QImage white(320, 240, QImage::Format_ARGB32);
  white.fill(Qt::white);
  white.save(folder + "/0000/0000.png");
  apptest::writeLayer(folder, 1, "Layer 1", "0000:0004:0:\n");
  QImage clear(320, 240, QImage::Format_ARGB32);
  clear.fill(Qt::transparent);
  clear.save(folder + "/0001/0000.png");
  return folder;
}

// The regions each whole layout the program printed in `output` named, in
// the order printed.
QList<QSet<QByteArray>> printedLayouts(const QByteArray &output) {
  QList<QSet<QByteArray>> layouts;
  QSet<QByteArray> block;
  for (const QByteArray &line : output.split('\n')) {
    const QList<QByteArray> f = line.trimmed().split(' ');
    if (f.size() == 2 && f[0] == "layout" && f[1] == "end") {
      layouts << block;
      block.clear();
    } else if (f.size() == 6 && f[0] == "layout") {
      block.insert(f[1]);
    }
  }
  return layouts;
}

// The screen outside `except` is as in `before`.
bool sameOutside(const QImage &before, const QImage &now, const QRect &except) {
  if (before.size() != now.size()) return false;
  for (int y = 0; y < now.height(); ++y)
    for (int x = 0; x < now.width(); ++x)
      if (!except.contains(x, y) && before.pixel(x, y) != now.pixel(x, y)) return false;
  return true;
}

}  // namespace

struct QuickToggle {
  const char *button;  // the control clicked
  const char *region;  // the part of the screen it shows and hides
  bool shownAtStart;
};

class QuickToggleXvfb : public ::testing::TestWithParam<QuickToggle> {};

TEST_P(QuickToggleXvfb, TwoQuickClicksLeaveThePartAsItWas) {
  if (!XSession::available()) GTEST_SKIP() << "Xvfb, xdotool or the program is missing";
  const QuickToggle &c = GetParam();
  const QString folder = makeProject(test::freshDir("quicktoggle") + "/quick.zt");
  XSession x;
  const QString wid = x.openFocused({folder});
  ASSERT_FALSE(wid.isEmpty()) << x.app.readAll().constData();
  QByteArray out;
  QRect button;
  ASSERT_TRUE(apptest::waitUntilPolled(
      [&] {
        out += x.app.readAllStandardOutput();
        button = apptest::printedRegion(out, c.button);
        return !button.isEmpty();
      },
      60000))
      << out.constData();
  ASSERT_TRUE(x.ready()) << "the program did not take the keys";
  out += x.app.readAllStandardOutput();
  ASSERT_FALSE(printedLayouts(out).isEmpty());
  ASSERT_EQ(printedLayouts(out).back().contains(c.region), c.shownAtStart) << out.constData();
  const QMap<QString, int> g = x.geometry(wid);
  const QPoint origin(g.value("X"), g.value("Y"));
  button = apptest::printedRegion(out, c.button);
  // The button itself may show the pointer over it and the pressed look.
  const QRect buttonOnScreen = button.translated(origin).adjusted(-4, -4, 4, 4);
  x.xdotool({"mousemove", "--window", wid, QString::number(button.center().x()),
             QString::number(button.center().y())});
  ASSERT_TRUE(x.settled());
  const QImage before = apptest::waitForScreen(x, [&](const QImage &s) { return !s.isNull(); });
  // Two clicks with no pause between them: a double click to the window.
  for (const int delayMs : {40, 100, 160}) {
    SCOPED_TRACE(testing::Message() << delayMs << " ms between the clicks");
    out += x.app.readAllStandardOutput();
    const qsizetype since = out.size();
    x.xdotool({"click", "--repeat", "2", "--delay", QString::number(delayMs), "1"});
    ASSERT_TRUE(x.settled());
    // The screen is laid out again after the clicks have acted.
    QList<QSet<QByteArray>> layouts;
    apptest::waitUntilPolled([&] {
      out += x.app.readAllStandardOutput();
      layouts = printedLayouts(out.mid(since));
      return !layouts.isEmpty() && layouts.back().contains(c.region) == c.shownAtStart;
    });
    EXPECT_TRUE(
        std::any_of(layouts.begin(), layouts.end(),
                    [&](const QSet<QByteArray> &l) { return l.contains(c.region) != c.shownAtStart; }))
        << "the first click did not toggle " << c.region;
    ASSERT_FALSE(layouts.isEmpty());
    EXPECT_EQ(layouts.back().contains(c.region), c.shownAtStart)
        << "the second click was lost: " << c.region << " is " << (c.shownAtStart ? "hidden" : "shown");
    // And the screen shows it as before.
    const QImage now =
        apptest::waitForScreen(x, [&](const QImage &s) { return sameOutside(before, s, buttonOnScreen); });
    if (!sameOutside(before, now, buttonOnScreen)) {
      const QString shot = test::freshDir("quicktoggleshot") + "/screen.png";
      now.save(shot);
      ADD_FAILURE() << "the screen differs from the one before the clicks: " << shot.toStdString();
    }
    if (::testing::Test::HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Buttons, QuickToggleXvfb,
                         ::testing::Values(QuickToggle{"colorSwatch", "colorColumn", false},
                                           QuickToggle{"toolOptionsButton", "toolOptions", true},
                                           QuickToggle{"timelineButton", "timeline", true}),
                         [](const ::testing::TestParamInfo<QuickToggle> &i) {
                           return std::string(i.param.button);
                         });

}  // namespace quick_toggle_xvfb_test
