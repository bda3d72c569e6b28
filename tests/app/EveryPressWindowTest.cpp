// Presses on the real window that come quicker than the program works, or
// while it is frozen behind its still picture: each click on the next
// button steps once, and a drag of the selection carries it the whole way
// the pointer went. What happened is read from the screen and from the
// project Ctrl+S saves.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <cmath>

#include "TestSupport.h"
#include "app/WindowFixture.h"
#include "controls/Shell.h"
#include "document/canvas/CanvasView.h"
#include "paint/SelectionRecords.h"

namespace every_press_window_test {

using namespace zt;
using apptest::settle;
using apptest::Window;

namespace {

QByteArray fileText(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Drawing i of layer 1 filled with a colour of its own.
QColor drawingColour(int i) {
  return QColor::fromHsv(i * 40 % 360, 255, 200);
}

// Eight one-frame drawings of their own colours on layer 1.
QString colouredDrawings(const QString &name) {
  QByteArray lines;
  for (int i = 0; i < 8; ++i) lines += QByteArray::number(i).rightJustified(4, '0') + ":0001:0:\n";
  return apptest::writeProject(
      test::freshDir(name) + "/flip.zt", {},
      {{.name = "Layer 1", .drawings = lines, .pngs = 8, .paint = [](QImage &image, int i) {
          image.fill(drawingColour(i));
        }}});
}

// A black block from (100, 100) to (160, 140) on layer 1's one drawing.
QString blockProject(const QString &name) {
  return apptest::writeProject(test::freshDir(name) + "/block.zt", {},
                               {apptest::blockLayer("Layer 1", "0000:0001:0:\n", 1, Qt::black,
                                                    [](int) { return QRect(100, 100, 60, 40); })});
}

// A press and a release as the window system hands them over: through the
// application, where the freeze sees them.
void click(QWidget *w, QPoint at) {
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
}

void mouse(QWidget *w, QEvent::Type type, QPointF at) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// A drag through `points` (canvas control pixels) sent in one go, as a
// hand that does not wait for the screen.
void drag(QWidget *w, const std::vector<QPointF> &points) {
  mouse(w, QEvent::MouseButtonPress, points.front());
  for (size_t i = 1; i < points.size(); ++i) mouse(w, QEvent::MouseMove, points[i]);
  mouse(w, QEvent::MouseButtonRelease, points.back());
  settle();
}

struct FlipWindow : Window {
  explicit FlipWindow(const QString &name)
      : Window(colouredDrawings(name),
               {.prefs = apptest::shortTimelinePrefs(), .restorePrefs = true, .timelineRows = 4}) {}
  QWidget *next() { return tv().flipNext->widget; }
  QWidget *previous() { return tv().flipPrev->widget; }
  // The canvas shows drawing `i` and the project saves it as the current one.
  void expectShowsDrawing(int i) {
    EXPECT_EQ(doc->currentDrawing, i);
    EXPECT_EQ(canvasPixel(), drawingColour(i).rgb()) << "the canvas does not show drawing " << i;
    save();
    EXPECT_TRUE(fileText(folder + "/data.txt").contains("currentDrawing:" + QByteArray::number(i) + "\n"));
  }
};

}  // namespace

// Clicks on the next button while a step holds the window frozen are kept
// and each steps once when the window is live again.
TEST(EveryPressWindow, ClicksOnNextWhileFrozenEachStepOnceAfterwards) {
  FlipWindow w("flipfrozen");
  ASSERT_TRUE(w.doc);
  ASSERT_EQ(w.doc->currentDrawing, 0);
  const QPoint at = w.next()->rect().center();
  w.host.freezeUI();
  ASSERT_GT(Shell::instance()->freezeCount(), 0);
  for (int i = 0; i < 3; ++i) click(w.next(), at);
  settle();
  EXPECT_EQ(w.doc->currentDrawing, 0) << "a click went through the frozen picture";
  w.host.unfreezeUI();
  settle();
  w.expectShowsDrawing(3);
}

// Five clicks on next and three on previous while a step holds the window
// frozen, on the first drawing (previous shows disabled there): when the
// window is live again they step in the order they came, each from where
// the one before it left off, and end two drawings on.
TEST(EveryPressWindow, ClicksOnNextThenPreviousWhileFrozenStepInTheirOrder) {
  FlipWindow w("flipbothfrozen");
  ASSERT_TRUE(w.doc);
  ASSERT_EQ(w.doc->currentDrawing, 0);
  ASSERT_FALSE(w.tv().flipPrev->isEnabled);
  w.host.freezeUI();
  ASSERT_GT(Shell::instance()->freezeCount(), 0);
  for (int i = 0; i < 5; ++i) click(w.next(), w.next()->rect().center());
  for (int i = 0; i < 3; ++i) click(w.previous(), w.previous()->rect().center());
  settle();
  EXPECT_EQ(w.doc->currentDrawing, 0) << "a click went through the frozen picture";
  w.host.unfreezeUI();
  settle();
  ASSERT_TRUE(
      apptest::waitUntil([&] { return Shell::instance()->heldBackKeys() == 0 && pendingActions() == 0; }));
  settle();
  w.expectShowsDrawing(2);
}

// Six clicks 60 ms apart, whatever the steps they start are doing meanwhile
// (each freezes the window while it loads the next drawing).
TEST(EveryPressWindow, SixQuickClicksOnNextStepSixDrawings) {
  FlipWindow w("flipquick");
  ASSERT_TRUE(w.doc);
  const QPoint at = w.next()->rect().center();
  int sent = 0;
  QTimer clicks;
  clicks.setInterval(60);
  QObject::connect(&clicks, &QTimer::timeout, [&] {
    click(w.next(), at);
    if (++sent == 6) clicks.stop();
  });
  clicks.start();
  ASSERT_TRUE(apptest::waitUntil([&] { return sent == 6; }));
  settle();
  ASSERT_TRUE(
      apptest::waitUntil([&] { return Shell::instance()->heldBackKeys() == 0 && pendingActions() == 0; }));
  settle();
  w.expectShowsDrawing(6);
}

// A drag from inside a floating selection moves it by the pointer's whole
// way, its first move included; the fields and the saved drawing agree.
TEST(EveryPressWindow, ADragCarriesTheSelectionThePointersWholeWay) {
  Window w(blockProject("lassodrag"), {.prefs = {{"currentTool", qint64(3)}}, .restorePrefs = true});
  ASSERT_TRUE(w.doc);
  CanvasWidget *canvas = w.window.canvas();
  ASSERT_EQ(w.doc->currentTool, 3);
  auto view = [&](QPointF c) { return canvas->view().viewMatrix.map(c); };
  canvas->repaint();
  drag(canvas, {view({85, 85}), view({90, 90}), view({170, 90}), view({170, 150}), view({90, 150})});
  ASSERT_EQ(canvas->canvasView().mode(), Mode::lasso);
  canvas->repaint();  // the handles the next press is tested against
  // 100 pixels right and 60 up on the screen, in four moves, from inside
  // the selection clear of its pivot in the middle.
  const QPointF from = view({112, 108}), by(100, -60);
  drag(canvas, {from, from + by / 4, from + by / 2, from + by * 3 / 4, from + by});
  const Stroke *s = floatingStroke(w.doc->history);
  ASSERT_TRUE(s);
  const double scale = canvas->view().viewMatrix.m11();
  ASSERT_GT(scale, 0);
  EXPECT_NEAR(s->x, by.x() / scale, 1e-6);
  EXPECT_NEAR(s->y, by.y() / scale, 1e-6);
  EXPECT_EQ(w.c().xTranslateSlider.textController->text(), QString::number(std::trunc(s->x)));
  EXPECT_EQ(w.c().yTranslateSlider.textController->text(), QString::number(std::trunc(s->y)));
  // Placed with Enter and saved: the block stands where it was carried.
  const QPoint moved = QPoint(130, 120) + QPointF(s->x, s->y).toPoint();
  w.key(Qt::Key_Return);
  w.save();
  const QImage saved(w.folder + "/0001/0000.png");
  ASSERT_FALSE(saved.isNull());
  EXPECT_EQ(qAlpha(saved.pixel(moved)), 255);
  EXPECT_EQ(qAlpha(saved.pixel(moved + QPoint(28, 0))), 255);
  EXPECT_EQ(qAlpha(saved.pixel(moved - QPoint(28, 0))), 255);
  EXPECT_EQ(qAlpha(saved.pixel(105, 135)), 0) << "the block did not leave its place";
}

}  // namespace every_press_window_test
