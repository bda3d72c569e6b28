// What the keys and the playhead change shows on the real window at once:
// the selection's X and Y fields after an arrow nudge, and the camera
// tool's key buttons on frames with and without a key.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include "TestSupport.h"
#include "app/WindowFixture.h"
#include "controls/Kit.h"
#include "document/canvas/CanvasView.h"
#include "paint/SelectionRecords.h"

namespace screen_follows_keys_window_test {

using namespace zt;
using apptest::settle;
using apptest::Window;

namespace {

void mouse(QWidget *w, QEvent::Type type, QPointF at) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// The mean brightness of what a control shows (a disabled one is dimmed).
double brightness(QWidget *w) {
  const QImage g = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  double sum = 0;
  for (int y = 0; y < g.height(); ++y)
    for (int x = 0; x < g.width(); ++x) sum += qGray(g.pixel(x, y));
  return g.isNull() ? 0 : sum / (g.width() * g.height());
}

QImage shown(QWidget *w) {
  return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

// Arrows nudge a floating selection; its X and Y fields show where it is
// after every key.
TEST(ScreenFollowsKeysWindow, ArrowNudgesShowInTheSelectionFields) {
  const QString folder = apptest::writeProject(
      test::freshDir("nudgefields") + "/nudge.zt", {},
      {apptest::blockLayer("Layer 1", "0000:0001:0:\n", 1, Qt::black, [](int) { return QRect(100, 100, 60, 40); })});
  Window w(folder, {.prefs = {{"currentTool", qint64(3)}, {"brushsettingsvisible", true}}, .restorePrefs = true});
  ASSERT_TRUE(w.doc);
  CanvasWidget *canvas = w.window.canvas();
  auto view = [&](QPointF c) { return canvas->view().viewMatrix.map(c); };
  canvas->repaint();
  const std::vector<QPointF> outline{{85, 85}, {90, 90}, {170, 90}, {170, 150}, {90, 150}};
  mouse(canvas, QEvent::MouseButtonPress, view(outline.front()));
  for (QPointF p : outline) mouse(canvas, QEvent::MouseMove, view(p));
  mouse(canvas, QEvent::MouseButtonRelease, view(outline.back()));
  settle();
  ASSERT_EQ(canvas->canvasView().mode(), Mode::lasso);
  TextSlider &xField = w.c().xTranslateSlider, &yField = w.c().yTranslateSlider;
  ASSERT_EQ(xField.textController->text(), "0");
  const QImage xBefore = shown(xField.widget), yBefore = shown(yField.widget);

  struct Nudge {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int x, y;  // where the selection is after it
  };
  const Nudge nudges[] = {{Qt::Key_Right, Qt::NoModifier, 1, 0},    {Qt::Key_Right, Qt::NoModifier, 2, 0},
                          {Qt::Key_Down, Qt::ShiftModifier, 2, 10}, {Qt::Key_Left, Qt::ShiftModifier, -8, 10},
                          {Qt::Key_Up, Qt::NoModifier, -8, 9}};
  for (const Nudge &n : nudges) {
    w.key(n.key, n.modifiers);
    const Stroke *s = floatingStroke(w.doc->history);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->x, n.x);
    EXPECT_EQ(s->y, n.y);
    EXPECT_EQ(xField.textController->text(), QString::number(n.x)) << "after key " << n.key;
    EXPECT_EQ(yField.textController->text(), QString::number(n.y)) << "after key " << n.key;
  }
  // Painted anew with the numbers.
  EXPECT_NE(shown(xField.widget), xBefore);
  EXPECT_NE(shown(yField.widget), yBefore);
}

// With the camera tool, "Add key" is offered on a frame without a key and
// "Copy key" (with delete and the ease buttons) on a frame with one, as the
// playhead moves and as keys are added.
TEST(ScreenFollowsKeysWindow, CameraKeyButtonsFollowTheKeyAtThePlayhead) {
  const QString folder = test::freshDir("camerabuttons") + "/camera.zt";
  apptest::writeProject(folder, {},
                        {apptest::blockLayer("Layer 1", "0000:0006:0:\n", 1, Qt::black, [](int) { return QRect(); })});
  apptest::writeText(folder + "/camera.txt", "cameraWidth:320\ncameraHeight:240\n2:10,20,100,0\n");
  Window w(folder, {.prefs = {{"currentTool", qint64(10)}, {"brushsettingsvisible", true}},
                    .restorePrefs = true,
                    .timelineRows = 4,
                    .timelineZoom = 20});
  ASSERT_TRUE(w.doc);
  ASSERT_EQ(w.doc->currentTool, 10);
  ASSERT_TRUE(w.doc->keyframes.count(2));
  DocumentScreen &c = w.c();
  auto toFrame = [&](qint64 frame) {
    const double k = kit::interfaceScale();
    const QPoint at(int(((double(frame) + 0.5) * w.doc->frameWidth - w.tv().scrollX()) * k), 15);
    // The ruler scrubs at most once in 16 ms; a click is a hand's, slower.
    ASSERT_TRUE(apptest::waitUntil([&] { return w.tv().timeTicks.throttle.elapsed() > 16; }));
    QTest::mouseClick(w.tv().ruler, Qt::LeftButton, {}, at);
    ASSERT_TRUE(apptest::waitUntil([&] { return w.doc->playhead == frame && pendingActions() == 0; }));
    settle();
  };
  // Whether the screen offers adding (true) or the key's own buttons.
  auto offersAdding = [&](bool adding, const char *where) {
    EXPECT_EQ(c.addKeyButton.isEnabled, adding) << where;
    EXPECT_EQ(c.copyKeyButton.isEnabled, !adding) << where;
    EXPECT_EQ(c.deleteKeyButton.isEnabled, !adding) << where;
    EXPECT_EQ(c.easeInButton.isEnabled, !adding) << where;
    const double add = brightness(c.addKeyButton.widget), copy = brightness(c.copyKeyButton.widget);
    if (adding)
      EXPECT_GT(add, copy + 5) << where << ": Add key is not shown brighter than Copy key";
    else
      EXPECT_GT(copy, add + 5) << where << ": Copy key is not shown brighter than Add key";
  };
  offersAdding(true, "frame 0, no key");
  toFrame(2);
  offersAdding(false, "frame 2, its key");
  toFrame(4);
  offersAdding(true, "frame 4, no key");
  QTest::mouseClick(c.addKeyButton.widget, Qt::LeftButton, {}, c.addKeyButton.widget->rect().center());
  ASSERT_TRUE(apptest::waitUntil([&] { return w.doc->keyframes.count(4) && pendingActions() == 0; }));
  settle();
  apptest::waitOutButtonRelease();
  offersAdding(false, "frame 4, the key just added");
  toFrame(0);
  offersAdding(true, "frame 0 again");
}

}  // namespace screen_follows_keys_window_test
