// The timeline panel driven with real mouse and touch events: what it shows
// (grabbed pixels), what the model and the undo list hold, and what is saved.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointingDevice>
#include <QScrollBar>
#include <QSlider>
#include <QTest>

#include "controls/Kit.h"
#include "controls/XoButton.h"
#include "document/DocumentTestSupport.h"
#include "document/timeline/TimelineView.h"
#include "timeline/TimelineGeometry.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace timeline_view_test {

using namespace zt;

void settle(int rounds = 6) {
  for (int r = 0; r < rounds; ++r) {
    QElapsedTimer clock;
    clock.start();
    while (pendingActions() > 0 && clock.elapsed() < 20000) QTest::qWait(2);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

QStringList drawingLines(const QString &path) {
  QStringList out;
  for (const QString &line : QString::fromUtf8(test::readBytes(path)).split('\n'))
    if (line.size() > 4 && line[4] == ':' && line[0].isDigit()) out << line;
  return out;
}

std::vector<ActionKind> kinds(Document &d) {
  std::vector<ActionKind> out;
  for (const auto &a : d.history.actions())
    if (a->kind() != ActionKind::LoadFrame) out.push_back(a->kind());
  return out;
}

// One project open in a panel 900 px wide at 20 units per frame, at the
// interface scale `scale` (1: a unit is a pixel).
class TimelinePanel : public ::testing::Test {
 protected:
  void open(const std::vector<std::vector<int>> &lengths, double fw = 20, double scale = 1) {
    kit::setInterfaceScale(scale);
    XoButton::resetLatchForTests();
    savePrefsNow({{"timelineheight2", 4.0}, {"linksetting2", qint64(0)}});
    TimelineView::timelineHeightPref = 4;
    folder = test::makeProject(test::freshDir("timelineview") + "/t.zt", lengths);
    doc = test::run(host.openFromUrl(folder));
    ASSERT_TRUE(doc);
    window = std::make_unique<QWidget>();
    window->resize(900, 700);
    view = std::make_unique<TimelineView>(doc, window.get());
    view->resize(900, int(TimelineView::panelHeight(4)));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    settle();
    doc->setTimelineZoom(fw, 0);
    settle();
  }
  void close() {
    view.reset();
    window.reset();
    if (doc) test::run(doc->close());
    doc.reset();
  }
  void TearDown() override {
    close();
    kit::setInterfaceScale(1);
  }
  // The middle of a cell's painted area, in the rows' coordinates.
  QPoint cellPoint(qint64 layer, qint64 drawing, double fx = 0.5) {
    const QRectF b = view->cellBox(layer, drawing);
    return QPoint(int(b.left() + b.width() * fx - view->scrollX()), int(b.top() + 16 - view->scrollY()));
  }
  QRgb rowsPixel(QPoint p) {
    return view->rows->grab().toImage().convertToFormat(QImage::Format_ARGB32).pixel(p);
  }
  // Holds the press past the 500 ms hold, and until the hold's timer has
  // fired however late a busy machine lets it.
  void hold() {
    QTest::qWait(650);
    (void)QTest::qWaitFor(
        [this] { return !view->cellLongPressTimer.isActive() && !view->timeTicks.longPressTimer.isActive(); },
        20000);
    settle();
  }
  void moveTo(QWidget *w, QPoint p) {
    QMouseEvent e(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
    settle(2);
  }
  QCoro::Task<void> save() { co_await doc->save(); }

  test::ScriptedHost host;
  QString folder;
  std::shared_ptr<Document> doc;
  std::unique_ptr<QWidget> window;
  std::unique_ptr<TimelineView> view;
};

TEST_F(TimelinePanel, AClickMakesACellCurrentAndCreamAndIsSaved) {
  open({{2, 2, 2}});
  const QPoint third = cellPoint(1, 2, 0.2);
  EXPECT_EQ(rowsPixel(third), cellGrey);
  QTest::mouseClick(view->rows, Qt::LeftButton, {}, third);
  settle();
  EXPECT_EQ(doc->currentLayer, 1);
  EXPECT_EQ(doc->currentDrawing, 2);
  EXPECT_EQ(rowsPixel(third), cellCream);
  EXPECT_EQ(rowsPixel(cellPoint(1, 0, 0.2)), cellGrey);
  test::run(doc->save());
  EXPECT_TRUE(QString::fromUtf8(test::readBytes(folder + "/data.txt")).contains("currentDrawing:2"));
}

TEST_F(TimelinePanel, AHoldAndADragByOneDrawingSwapsInOneGroup) {
  open({{2, 3, 1}});
  const QPoint start = cellPoint(1, 0, 0.25);
  QTest::mousePress(view->rows, Qt::LeftButton, {}, start);
  hold();
  ASSERT_TRUE(view->activeDragger);
  // The dragged cell is hidden in its row; its ghost follows the pointer.
  moveTo(view->rows, start + QPoint(30, 0));
  moveTo(view->rows, start + QPoint(61, 0));
  QTest::mouseRelease(view->rows, Qt::LeftButton, {}, start + QPoint(61, 0));
  settle();
  EXPECT_FALSE(view->activeDragger);
  ASSERT_EQ(doc->layers[1].drawings.size(), 3u);
  EXPECT_EQ(doc->layers[1].drawings[0].length, 3);
  EXPECT_EQ(doc->layers[1].drawings[1].length, 2);
  EXPECT_EQ(doc->currentDrawing, 1);
  const auto k = kinds(*doc);
  ASSERT_GE(k.size(), 3u);
  EXPECT_EQ(k[k.size() - 3], ActionKind::Begin);
  EXPECT_EQ(k[k.size() - 2], ActionKind::MoveForward);
  EXPECT_EQ(k[k.size() - 1], ActionKind::End);
  test::run(doc->save());
  EXPECT_EQ(drawingLines(folder + "/0001/layerData.txt"),
            (QStringList{"0000:0003:1:", "0001:0002:1:", "0002:0001:1:"}));
  // One undo takes the whole drag back.
  test::run(doc->undoPressed(false));
  settle();
  EXPECT_EQ(doc->layers[1].drawings[0].length, 2);
}

TEST_F(TimelinePanel, ForwardAndBackLeavesNoMoveRecord) {
  open({{2, 3, 1}});
  const QPoint start = cellPoint(1, 0, 0.25);
  QTest::mousePress(view->rows, Qt::LeftButton, {}, start);
  hold();
  moveTo(view->rows, start + QPoint(61, 0));
  EXPECT_EQ(doc->layers[1].drawings[0].length, 3);
  moveTo(view->rows, start + QPoint(0, 0));
  QTest::mouseRelease(view->rows, Qt::LeftButton, {}, start);
  settle();
  EXPECT_EQ(doc->layers[1].drawings[0].length, 2);
  const auto k = kinds(*doc);
  ASSERT_GE(k.size(), 2u);
  EXPECT_EQ(k[k.size() - 2], ActionKind::Begin);
  EXPECT_EQ(k[k.size() - 1], ActionKind::End);
}

TEST_F(TimelinePanel, AShortPressClicksAndSidewaysTravelCancelsTheHold) {
  open({{2, 2}});
  const QPoint second = cellPoint(1, 1, 0.3);
  QTest::mousePress(view->rows, Qt::LeftButton, {}, second);
  moveTo(view->rows, second + QPoint(19, 0));
  hold();
  EXPECT_FALSE(view->activeDragger);
  QTest::mouseRelease(view->rows, Qt::LeftButton, {}, second + QPoint(19, 0));
  settle();
  EXPECT_EQ(doc->currentDrawing, 0);  // neither clicked nor dragged
  QTest::mouseClick(view->rows, Qt::LeftButton, {}, second);
  settle();
  EXPECT_EQ(doc->currentDrawing, 1);
}

TEST_F(TimelinePanel, DraggingSixteenPixelsUpSplitsOffACopy) {
  open({{4, 1}});
  const QPoint start = cellPoint(1, 0, 0.3);
  QTest::mousePress(view->rows, Qt::LeftButton, {}, start);
  hold();
  ASSERT_TRUE(view->activeDragger);
  moveTo(view->rows, start + QPoint(0, -8));
  moveTo(view->rows, QPoint(start.x(), int(view->cellBox(1, 0).top() - view->scrollY()) - 16));
  EXPECT_TRUE(view->activeDragger->addDupMode);
  EXPECT_TRUE(view->activeDragger->duplicate);
  // The add/duplicate marker: a light wash over the current cell.
  QTest::mouseRelease(view->rows, Qt::LeftButton, {}, start);
  settle();
  ASSERT_EQ(doc->layers[1].drawings.size(), 3u);
  // Split at the frame under the pointer (frame 1): 1 + 3 frames, the new part a copy.
  EXPECT_EQ(doc->layers[1].drawings[0].length, 1);
  EXPECT_EQ(doc->layers[1].drawings[1].length, 3);
  test::run(doc->save());
  const QImage first(folder + "/0001/0000.png"), copy(folder + "/0001/0001.png");
  EXPECT_EQ(first.pixel(3, 3), copy.pixel(3, 3));
  const auto k = kinds(*doc);
  EXPECT_EQ(k.back(), ActionKind::End);
  test::run(doc->undoPressed(false));
  settle();
  EXPECT_EQ(doc->layers[1].drawings.size(), 2u);
}

TEST_F(TimelinePanel, TheDurationStripLengthensByWholeFramesInOneRecord) {
  open({{2, 2}});
  const QRectF box = view->cellBox(1, 0);
  const QPoint strip(int(box.right() - 1 - view->scrollX()), int(box.top() + 16));
  QTest::mousePress(view->rows, Qt::LeftButton, {}, strip);
  settle();
  EXPECT_TRUE(view->durationDragger.isDragging);
  for (int dx = 10; dx <= 50; dx += 10) moveTo(view->rows, strip + QPoint(dx, 0));
  QTest::mouseRelease(view->rows, Qt::LeftButton, {}, strip + QPoint(50, 0));
  settle();
  EXPECT_EQ(doc->layers[1].drawings[0].length, 4);  // 50 px at 20 px per frame: 2 whole frames
  int durations = 0;
  for (ActionKind k : kinds(*doc)) durations += k == ActionKind::Duration;
  EXPECT_EQ(durations, 1);
  test::run(doc->save());
  EXPECT_EQ(drawingLines(folder + "/0001/layerData.txt"), (QStringList{"0000:0004:1:", "0001:0002:1:"}));
  // Shown: the second cell now starts 2 frames later.
  EXPECT_EQ(rowsPixel(cellPoint(1, 1, 0.1)), cellGrey);
  EXPECT_EQ(rowsPixel(QPoint(int(box.left() + 70 - view->scrollX()), int(box.top() + 16))), cellCream);
}

TEST_F(TimelinePanel, ALayerHandleDraggedUpSixtyFourPixelsMovesTwoPlacesInOneGroup) {
  open({{1}, {1}, {1}});
  const qint64 row = view->rowOfLayer(1);
  XoButtonWidget *handle = view->layerDraggers[size_t(row)]->widget;
  const QPoint c = handle->rect().center();
  // A click alone leaves both lists as they were.
  const size_t before = doc->history.actions().size();
  QTest::mouseClick(handle, Qt::LeftButton, {}, c);
  settle();
  EXPECT_EQ(doc->history.actions().size(), before);
  // The pointer goes through the window, as a real one does.
  const QPoint at = handle->mapTo(window.get(), c);
  QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, at);
  settle();
  for (int dy = 8; dy <= 64; dy += 8) {
    QTest::mouseMove(window->windowHandle(), at - QPoint(0, dy));
    settle(2);
  }
  QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, at - QPoint(0, 64));
  settle();
  EXPECT_EQ(doc->layers[3].name, "Layer 1");
  EXPECT_EQ(doc->layers[1].name, "Layer 2");
  const auto k = kinds(*doc);
  ASSERT_GE(k.size(), 4u);
  EXPECT_EQ(std::vector<ActionKind>(k.end() - 4, k.end()),
            (std::vector<ActionKind>{ActionKind::Begin, ActionKind::LayerUp, ActionKind::LayerUp,
                                     ActionKind::End}));
  test::run(doc->save());
  EXPECT_TRUE(
      QString::fromUtf8(test::readBytes(folder + "/0003/layerData.txt")).contains("layerName:Layer 1"));
}

TEST_F(TimelinePanel, HoldingTheRulerOnAKeyAndReleasingOnFrame30MovesItInOneStep) {
  open({{40}}, 10);
  test::run(doc->performClick(1, 0));
  doc->setPlayhead(2);
  test::run(doc->setKeyframe());
  settle();
  ASSERT_TRUE(doc->keyframes.count(2));
  const size_t before = doc->history.actions().size();
  const int y = 15;
  auto at = [&](qint64 frame) { return QPoint(int(frame * 10 + 5 - view->scrollX()), y); };
  QTest::qWait(30);
  QTest::mousePress(view->ruler, Qt::LeftButton, {}, at(2));
  hold();
  ASSERT_TRUE(doc->draggedKeyframe);
  for (qint64 f = 5; f <= 30; f += 5) {
    QTest::qWait(20);
    moveTo(view->ruler, at(f));
  }
  QTest::qWait(40);
  settle();
  QTest::mouseRelease(view->ruler, Qt::LeftButton, {}, at(30));
  settle();
  EXPECT_EQ(doc->playhead, 30);
  EXPECT_FALSE(doc->keyframes.count(2));
  EXPECT_TRUE(doc->keyframes.count(30));
  EXPECT_GT(doc->history.actions().size(), before);
  test::run(doc->undoPressed(false));
  settle();
  EXPECT_TRUE(doc->keyframes.count(2));
  EXPECT_FALSE(doc->keyframes.count(30));
}

TEST_F(TimelinePanel, ACancelAfterPickingUpAKeyPutsItBackAndClosesTheGroup) {
  open({{40}}, 10);
  test::run(doc->performClick(1, 0));
  doc->setPlayhead(2);
  test::run(doc->setKeyframe());
  settle();
  QTest::qWait(30);
  QTest::mousePress(view->ruler, Qt::LeftButton, {}, QPoint(25 - int(view->scrollX()), 15));
  hold();
  ASSERT_TRUE(doc->draggedKeyframe);
  QTest::qWait(20);
  moveTo(view->ruler, QPoint(105, 15));
  QTest::qWait(40);
  settle();
  // The system takes the pointer away (a touch cancel): the key goes home.
  view->timeTicks.onPointerCancel();
  settle();
  EXPECT_FALSE(doc->draggedKeyframe);
  EXPECT_TRUE(doc->keyframes.count(2));
  EXPECT_EQ(doc->keyframes.size(), 1u);
  EXPECT_EQ(doc->history.top()->kind(), ActionKind::End);
  test::run(doc->undoPressed(false));
  settle();
  EXPECT_TRUE(doc->keyframes.count(2));
}

TEST_F(TimelinePanel, APinchDuringADragTakesTheDragBack) {
  open({{2, 3, 1}});
  const size_t before = doc->history.actions().size();
  const QPoint start = cellPoint(1, 0, 0.25);
  QTest::mousePress(view->rows, Qt::LeftButton, {}, start);
  hold();
  moveTo(view->rows, start + QPoint(61, 0));
  ASSERT_EQ(doc->layers[1].drawings[0].length, 3);
  static QPointingDevice *touch = QTest::createTouchDevice();
  QTest::touchEvent(view->rows, touch).press(0, QPoint(300, 40)).press(1, QPoint(400, 40));
  settle();
  QTest::touchEvent(view->rows, touch).move(0, QPoint(280, 40)).move(1, QPoint(440, 40));
  settle();
  QTest::touchEvent(view->rows, touch).release(0, QPoint(280, 40)).release(1, QPoint(440, 40));
  settle();
  QTest::mouseRelease(view->rows, Qt::LeftButton, {}, start + QPoint(61, 0));
  settle();
  EXPECT_FALSE(view->activeDragger);
  EXPECT_EQ(doc->layers[1].drawings[0].length, 2);
  EXPECT_EQ(doc->layers[1].drawings[1].length, 3);
  // The drawing made current by the press stays current; no group is left.
  EXPECT_EQ(doc->currentDrawing, 0);
  for (const auto &a : doc->history.actions()) EXPECT_NE(a->kind(), ActionKind::Begin);
  EXPECT_LE(doc->history.actions().size(), before + 1);  // at most the click's navigation
  EXPECT_GT(doc->frameWidth, 20);                        // and the pinch zoomed
}

// The layer list and the rows scroll up and down with the wheel, but not
// while two fingers are down on the rows (they pinch or pan the timeline),
// and again once one of them is lifted.
TEST_F(TimelinePanel, TwoFingersOnTheRowsLockTheVerticalScrolling) {
  // Eight layers in a panel four rows high.
  open({{4}, {4}, {4}, {4}, {4}, {4}, {4}, {4}});
  static QPointingDevice *touch = QTest::createTouchDevice();
  auto wheelDown = [&](QWidget *w) {
    const QPointF at(20, 20);
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
    settle();
  };
  ASSERT_EQ(view->scrollY(), 0);
  for (QWidget *w : {view->names, view->rows}) {
    SCOPED_TRACE(w == view->names ? "names" : "rows");
    const double top = view->scrollY();
    const QImage before = view->grab().toImage();
    QTest::touchEvent(view->rows, touch).press(0, QPoint(300, 40)).press(1, QPoint(400, 40));
    settle();
    wheelDown(w);
    EXPECT_EQ(view->scrollY(), top);
    EXPECT_EQ(view->grab().toImage(), before);
    // One finger left: the wheel scrolls again.
    QTest::touchEvent(view->rows, touch).release(1, QPoint(400, 40)).stationary(0);
    settle();
    wheelDown(w);
    EXPECT_GT(view->scrollY(), top);
    EXPECT_NE(view->grab().toImage(), before);
    QTest::touchEvent(view->rows, touch).release(0, QPoint(300, 40));
    settle();
  }
}

TEST_F(TimelinePanel, TheWheelFlipsOneFramePerFifteenPixelsPastTheDeadZone) {
  open({{10}});
  doc->setPlayhead(3);
  settle();
  XoButtonWidget *wheel = view->flipWheel->widget;
  ASSERT_TRUE(view->flipWheel->isEnabled);
  const QPoint c = wheel->rect().center();
  QTest::mousePress(wheel, Qt::LeftButton, {}, c);
  QTest::qWait(20);
  moveTo(wheel, c - QPoint(0, 31));
  EXPECT_EQ(doc->playhead, 4);
  QTest::qWait(20);
  moveTo(wheel, c - QPoint(0, 46));
  EXPECT_EQ(doc->playhead, 5);
  QTest::qWait(20);
  moveTo(wheel, c + QPoint(0, 31));
  EXPECT_EQ(doc->playhead, 2);
  QTest::mouseRelease(wheel, Qt::LeftButton, {}, c);
  settle();
  EXPECT_EQ(doc->playhead, 2);
  // A plain click on next runs its action: the next frame or drawing.
  QTest::mouseClick(view->flipNext->widget, Qt::LeftButton, {}, view->flipNext->widget->rect().center());
  settle();
  EXPECT_NE(doc->playhead, 2);
}

TEST_F(TimelinePanel, TheHeightHandleChangesRowsAndSavesAtRelease) {
  open({{1}, {1}, {1}, {1}, {1}, {1}});
  XoButtonWidget *h = view->height1->widget;
  const QPoint c = h->rect().center();
  const QPoint pressed = h->mapTo(window.get(), c);
  // The handle moves with the panel: each position is taken in the window.
  auto at = [&](int dy) { return h->mapFrom(window.get(), pressed + QPoint(0, dy)); };
  QTest::mousePress(h, Qt::LeftButton, {}, c);
  moveTo(h, at(16));
  EXPECT_DOUBLE_EQ(TimelineView::timelineHeightPref, 4.5);
  moveTo(h, at(32));
  EXPECT_DOUBLE_EQ(TimelineView::timelineHeightPref, 5);
  EXPECT_EQ(view->height(), int(TimelineView::panelHeight(5)));
  QTest::mouseRelease(h, Qt::LeftButton, {}, at(32));
  settle();
  (void)QTest::qWaitFor([] { return getPrefs(QStringLiteral("timelineheight2"), 0.0) == 5.0; }, 20000);
  EXPECT_DOUBLE_EQ(getPrefs(QStringLiteral("timelineheight2"), 0.0), 5.0);
  // Never more rows than layers (7 here, with the background).
  QTest::mousePress(h, Qt::LeftButton, {}, h->rect().center());
  moveTo(h, h->rect().center() + QPoint(0, 500));
  QTest::mouseRelease(h, Qt::LeftButton, {}, h->rect().center());
  settle();
  EXPECT_DOUBLE_EQ(TimelineView::timelineHeightPref, 7);
  savePrefsNow({{"timelineheight2", 4.0}});
}

TEST_F(TimelinePanel, ACyclesLoopBlocksAreBlueAndTheRulerFollowsTheZoom) {
  open({{2, 2, 8}});
  test::run(doc->performClick(1, 2));
  test::run(doc->makeCycle(2));
  settle();
  ASSERT_TRUE(doc->isValidCycle(1, 2));
  test::run(doc->performClick(1, 0));
  settle();
  // The cycle (8 frames over a 4-frame range) shows two loop blocks.
  const QRectF b = view->cellBox(1, 2);
  const int y = int(b.top() + 16 - view->scrollY());
  EXPECT_EQ(rowsPixel(QPoint(int(b.left() + 20 - view->scrollX()), y)), 0xFF527081u);
  EXPECT_EQ(rowsPixel(QPoint(int(b.left() + 100 - view->scrollX()), y)), 0xFF527081u);
  // Halving the zoom about the playhead moves every cell with it.
  const double before = view->cellBox(1, 2).left();
  doc->setTimelineZoom(10, double(doc->playhead) * doc->frameWidth);
  settle();
  EXPECT_NEAR(doc->frameWidth, 10, 0.05);
  EXPECT_NEAR(view->cellBox(1, 2).left(), before / 2, 2);
}

// A sound layer: a 5-frame lead-in, then a 9-frame clip that starts 7 frames
// into a 2-second sound.
class SoundClip : public TimelinePanel {
 protected:
  void openWithSound() {
    const QString base = test::freshDir("timelinesound") + "/s.zt";
    test::makeProject(base, {{20}});
    test::writeFile(base + "/0002/layerData.txt",
                    "layerName:Sound\nlayerOpacity:100\naudio:clip.wav\nlayerLocked:false\n0000:0005:0:\n"
                    "0001:0009:0:7\n");
    XoButton::resetLatchForTests();
    TimelineView::timelineHeightPref = 4;
    folder = base;
    doc = test::run(host.openFromUrl(folder));
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->layers[2].isSoundLayer());
    doc->layers[2].soundDuration = std::chrono::milliseconds(2000);
    window = std::make_unique<QWidget>();
    window->resize(900, 700);
    view = std::make_unique<TimelineView>(doc, window.get());
    view->resize(900, int(TimelineView::panelHeight(4)));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    settle();
    doc->setTimelineZoom(20, 0);
    settle();
  }
  void drag(QPoint from, QPoint to) {
    QTest::mousePress(view->rows, Qt::LeftButton, {}, from);
    settle();
    for (int i = 1; i <= 4; ++i) moveTo(view->rows, from + (to - from) * i / 4);
    QTest::mouseRelease(view->rows, Qt::LeftButton, {}, to);
    settle();
  }
  int audioRecords() {
    int n = 0;
    for (const auto &a : doc->history.actions()) n += a->is<AudioDurationAction>();
    return n;
  }
};

TEST_F(SoundClip, TheOutPointGrowsToTheSoundsEndInOneRecord) {
  openWithSound();
  const QRectF clip = view->cellBox(2, 1);
  const int y = int(clip.top() + 16 - view->scrollY());
  const QPoint out(int(clip.right() - 3 - view->scrollX()), y);
  drag(out, out + QPoint(45, 0));
  EXPECT_EQ(doc->layers[2].drawings[1].length, 11);
  EXPECT_EQ(audioRecords(), 1);
  // Far right: it stops where the sound ends, 24 - 7 frames after the clip's start.
  const QRectF grown = view->cellBox(2, 1);
  const QPoint out2(int(grown.right() - 3 - view->scrollX()), y);
  drag(out2, out2 + QPoint(400, 0));
  EXPECT_EQ(doc->layers[2].drawings[1].length, 17);
  EXPECT_EQ(audioRecords(), 2);
  test::run(doc->save());
  EXPECT_EQ(drawingLines(folder + "/0002/layerData.txt"), (QStringList{"0000:0005:0:", "0001:0017:0:7"}));
  EXPECT_EQ(doc->movieLength, 22);
}

TEST_F(SoundClip, TheInPointStopsAtZeroAndAMoveSlidesTheClip) {
  openWithSound();
  const QRectF clip = view->cellBox(2, 1);
  const int y = int(clip.top() + 16 - view->scrollY());
  const QPoint in(int(clip.left() + 3 - view->scrollX()), y);
  drag(in, in - QPoint(300, 0));
  // The lead-in (5) runs out before the in-point (7); the clip's end stays.
  EXPECT_EQ(doc->layers[2].drawings[0].length, 0);
  EXPECT_EQ(doc->layers[2].drawings[1].length, 14);
  EXPECT_EQ(doc->layers[2].drawings[1].label, "2");
  // A press on the middle that hardly moves clicks the clip and leaves no record.
  const int before = audioRecords();
  const QRectF now = view->cellBox(2, 1);
  const QPoint middle(int(now.center().x() - view->scrollX()), y);
  drag(middle, middle + QPoint(3, 0));
  EXPECT_EQ(audioRecords(), before);
  EXPECT_EQ(doc->currentLayer, 2);
  EXPECT_EQ(doc->currentDrawing, 1);
  // Sliding by two frames moves the clip whole.
  drag(middle, middle + QPoint(41, 0));
  EXPECT_EQ(doc->layers[2].drawings[0].length, 2);
  EXPECT_EQ(doc->layers[2].drawings[1].length, 14);
  EXPECT_EQ(audioRecords(), before + 1);
}

TEST_F(TimelinePanel, ALayerDraggedBackToItsPlaceLeavesAnEmptyGroupAndALockedOneStays) {
  open({{1}, {1}, {1}});
  XoButtonWidget *handle = view->layerDraggers[size_t(view->rowOfLayer(1))]->widget;
  const QPoint at = handle->mapTo(window.get(), handle->rect().center());
  QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, at);
  settle();
  for (int dy : {16, 40, 70, 40, 10, 0}) {
    QTest::mouseMove(window->windowHandle(), at - QPoint(0, dy));
    settle(2);
  }
  QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, at);
  settle();
  EXPECT_EQ(doc->layers[1].name, "Layer 1");
  const auto k = kinds(*doc);
  ASSERT_GE(k.size(), 2u);
  EXPECT_EQ(k[k.size() - 2], ActionKind::Begin);
  EXPECT_EQ(k[k.size() - 1], ActionKind::End);
  // A locked layer's handle takes no drag.
  test::run(doc->toggleLayerLocked(2));
  settle();
  const size_t before = doc->history.actions().size();
  XoButtonWidget *locked = view->layerDraggers[size_t(view->rowOfLayer(2))]->widget;
  const QPoint lat = locked->mapTo(window.get(), locked->rect().center());
  QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, lat);
  settle();
  QTest::mouseMove(window->windowHandle(), lat - QPoint(0, 40));
  settle();
  QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, lat - QPoint(0, 40));
  settle();
  EXPECT_EQ(doc->layers[2].name, "Layer 2");
  EXPECT_EQ(doc->history.actions().size(), before);
}

namespace {
bool greenish(QRgb c) {
  return qGreen(c) > qRed(c) + 50 && qGreen(c) > qBlue(c) + 30;
}
}  // namespace

// While playing, the rows and the ruler are drawn from pictures that the
// playhead's moves leave alone and a scroll takes again; the frames that
// hold a preview show as a green bar along the ruler's top.
TEST_F(TimelinePanel, PlaybackDrawsFromPicturesAndShowsTheRenderedFrames) {
  open({{4, 4, 4, 4, 4, 4, 4, 4, 4, 4}}, 20);
  ASSERT_GT(view->hbar->maximum(), 0);  // 800 px of frames: wider than the view
  qint64 clockUs = 0;
  doc->playbackClock = [&] { return clockUs; };
  auto rulerPixel = [&](double frame) {
    const QImage g = view->ruler->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    return g.pixel(int((frame + 0.5) * doc->frameWidth - view->scrollX()), 2);
  };
  // Drawing 2's cell, away from the playhead's lines.
  const QPoint cell = cellPoint(1, 2, 0.5);
  const QRgb cellBefore = rowsPixel(cell);
  EXPECT_FALSE(greenish(rulerPixel(1)));
  EXPECT_EQ(view->rowsPicturesTaken, 0);

  detach(doc->startPlayback());
  ASSERT_TRUE(QTest::qWaitFor([&] { return doc->playbackTicker && doc->playbackTicker->isActive(); }, 60000));
  ASSERT_TRUE(doc->rowsSnapshot);
  ASSERT_TRUE(doc->rulerSnapshot);  // 800 px: one texture
  // A frame with a preview, in view and away from the playhead's box.
  std::optional<qint64> ready;
  for (const auto &[first, last] : doc->renderedRuns())
    for (qint64 f = first; f <= last && !ready; ++f)
      if (f != doc->playhead && double(f) * doc->frameWidth >= 80 &&
          (double(f) + 1) * doc->frameWidth < view->ruler->width())
        ready = f;
  ASSERT_TRUE(ready);
  EXPECT_TRUE(greenish(rulerPixel(double(*ready))));
  EXPECT_EQ(rowsPixel(cell), cellBefore);
  const int taken = view->rowsPicturesTaken, anew = view->rowsPaintedAnew;
  const int rulerTaken = view->rulerPicturesTaken;
  EXPECT_GE(taken, 1);
  EXPECT_GE(rulerTaken, 1);
  // The playhead moves on: the same pictures, nothing painted anew.
  const qint64 at = doc->playhead;
  clockUs += qint64(3 * 1e6 / doc->framesPerSecond) + 1;
  ASSERT_TRUE(QTest::qWaitFor([&] { return doc->playhead != at; }, 20000));
  EXPECT_EQ(rowsPixel(cell), cellBefore);
  QCoreApplication::processEvents();
  EXPECT_EQ(view->rowsPicturesTaken, taken);
  EXPECT_EQ(view->rowsPaintedAnew, anew);
  EXPECT_EQ(view->rulerPicturesTaken, rulerTaken);
  // A sideways scroll takes both pictures again.
  QWheelEvent wheel(QPointF(100, 40), view->rows->mapToGlobal(QPointF(100, 40)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::ShiftModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view->rows, &wheel);
  ASSERT_GT(view->scrollX(), 0);
  EXPECT_EQ(rowsPixel(cellPoint(1, 2, 0.5)), cellBefore);
  EXPECT_EQ(view->rowsPicturesTaken, taken + 1);
  EXPECT_EQ(view->rowsPaintedAnew, anew + 1);
  view->ruler->grab();
  EXPECT_EQ(view->rulerPicturesTaken, rulerTaken + 1);

  doc->stopPlayback();
  settle();
  EXPECT_FALSE(greenish(rulerPixel(double(*ready))));
  const int after = view->rowsPaintedAnew;
  rowsPixel(cell);
  EXPECT_GT(view->rowsPaintedAnew, after);  // painted anew once more
  EXPECT_TRUE(view->rowsPicture.picture.isNull());
}

// Scrubbing on the ruler near the rows' right edge brings the playhead's
// frame into view, with the ruler following the rows.
TEST_F(TimelinePanel, ScrubbingNearTheRightEdgeScrollsTheFrameIntoView) {
  open({{100}}, 20);
  const double visible = doc->visibleTimelineWidth;
  ASSERT_EQ(view->scrollX(), 0);
  const int x = int(visible) - 8;
  QTest::qWait(30);  // past the scrub's 16 ms throttle
  QTest::mousePress(view->ruler, Qt::LeftButton, {}, QPoint(x, 15));
  settle();
  QTest::mouseRelease(view->ruler, Qt::LeftButton, {}, QPoint(x, 15));
  settle();
  const qint64 frame = qint64((x - 2) / 20);
  EXPECT_EQ(doc->playhead, frame);
  // Two frames past the playhead's end the view's right edge stops.
  EXPECT_EQ(view->scrollX(), std::round(double(frame + 2) * 20 - visible));
  const QImage ruler = view->ruler->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  // The thumb (white) sits at the playhead's frame in the scrolled ruler.
  EXPECT_EQ(ruler.pixel(int(double(frame) * 20 + 10 - view->scrollX()), 15), 0xFFFFFFFFu);
}

// ---- the interface scale ----------------------------------------------------------------

namespace {

// The runs of cell colour along one pixel line of a grab, as [first, last]
// columns.
std::vector<std::pair<int, int>> cellRuns(const QImage &img, int y) {
  std::vector<std::pair<int, int>> runs;
  int start = -1;
  for (int x = 0; x <= img.width(); ++x) {
    const QRgb c = x < img.width() ? img.pixel(x, y) : 0;
    const bool cell = c == cellGrey || c == cellCream;
    if (cell && start < 0) start = x;
    if (!cell && start >= 0) {
      runs.emplace_back(start, x - 1);
      start = -1;
    }
  }
  return runs;
}

}  // namespace

// The panel measures in interface units at every scale: its parts take their
// units times the scale in pixels, the cells are painted that wide, a click
// on a painted cell or on the ruler hits what is drawn there, and the zoom
// stays in units.
TEST_F(TimelinePanel, PartsCellsAndHitsFollowTheInterfaceScale) {
  struct Case {
    double scale;
    // Pixels: the panel (ruler 30 over four rows of 32 over the scroll
    // bar's strip of 12), the ruler, the rows and where the rows start (after
    // the 315 of names).
    int panel, ruler, rows, rowsLeft;
  };
  const Case cases[] = {
      {0.77, 131, 23, 99, 243},
      {1.0, 170, 30, 128, 315},
      {1.54, 262, 46, 197, 485},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scale);
    close();
    open({{2, 2, 2}, {12}}, 20, c.scale);
    EXPECT_EQ(view->height(), c.panel);
    EXPECT_EQ(view->ruler->height(), c.ruler);
    EXPECT_EQ(view->rows->height(), c.rows);
    EXPECT_EQ(view->rows->x(), c.rowsLeft);
    EXPECT_EQ(doc->frameWidth, 20);

    // A click on the ruler at frame 10's place (10.5 frames in) scrubs there
    // (the ruler scrubs at most once per 16 ms).
    QTest::qWait(20);
    QTest::mouseClick(view->ruler, Qt::LeftButton, {}, QPoint(int(std::lround(10.5 * 20 * c.scale)), 5));
    settle();
    EXPECT_EQ(doc->playhead, 10);

    // Layer 1's three 2-frame cells along the middle of its row: 38 units
    // each (the gap after them), the first one starting 1 unit in.
    const QImage shown = view->rows->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const int y = int(std::lround((view->rowOfLayer(1) * 32 + 16) * c.scale));
    const auto runs = cellRuns(shown, y);
    ASSERT_EQ(runs.size(), 3u);
    for (size_t j = 0; j < runs.size(); ++j) {
      const auto g = timeline::cellGeometry(2, 20, qint64(j), false);
      EXPECT_NEAR(runs[j].second - runs[j].first + 1, g.width * c.scale, 1.5) << j;
      EXPECT_NEAR(runs[j].first, (40.0 * double(j) + g.padLeft) * c.scale, 1.5) << j;
    }
    // A real click three quarters into each painted cell makes that drawing
    // current, and the grab shows it cream while the first one turns grey.
    for (size_t j = runs.size(); j-- > 0;) {
      const QPoint at((runs[j].first * 1 + runs[j].second * 3) / 4, y);
      QTest::mouseClick(view->rows, Qt::LeftButton, {}, at);
      settle();
      EXPECT_EQ(doc->currentLayer, 1) << j;
      EXPECT_EQ(doc->currentDrawing, qint64(j)) << j;
      EXPECT_EQ(rowsPixel(at), cellCream) << j;
    }
    EXPECT_EQ(rowsPixel(QPoint((runs[2].first + runs[2].second * 3) / 4, y)), cellGrey);
    test::run(doc->save());
    EXPECT_TRUE(QString::fromUtf8(test::readBytes(folder + "/data.txt")).contains("currentDrawing:0"));
  }
}

// The handles move by units: a layer handle dragged up two and a half rows'
// height in pixels moves its layer two places, and one row's height of travel on the
// height handle is one row at every scale, stored in rows.
TEST_F(TimelinePanel, HandlesMoveByRowsOfTheScaledHeight) {
  for (double scale : {0.77, 1.54}) {
    SCOPED_TRACE(scale);
    close();
    open({{1}, {1}, {1}}, 20, scale);
    // Tall enough for every row at the larger scale too.
    window->resize(900, 1100);
    settle();
    const double row = 32 * scale;

    XoButtonWidget *handle = view->layerDraggers[size_t(view->rowOfLayer(1))]->widget;
    ASSERT_TRUE(handle->isVisible());
    const QPoint from = handle->mapTo(window.get(), handle->rect().center());
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, from);
    settle();
    // Two and a half rows: a layer moves by whole rows of travel.
    for (int i = 1; i <= 8; ++i) {
      QTest::mouseMove(window->windowHandle(), from - QPoint(0, int(std::lround(2.5 * row * i / 8))));
      settle(2);
    }
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {},
                        from - QPoint(0, int(std::lround(2.5 * row))));
    settle();
    EXPECT_EQ(doc->layers[3].name, "Layer 1");
    EXPECT_EQ(doc->layers[1].name, "Layer 2");

    XoButtonWidget *h = view->height1->widget;
    const QPoint c = h->rect().center();
    const QPoint pressed = h->mapTo(window.get(), c);
    auto at = [&](double dy) { return h->mapFrom(window.get(), pressed + QPoint(0, int(std::lround(dy)))); };
    QTest::mousePress(h, Qt::LeftButton, {}, c);
    moveTo(h, at(-row));
    QTest::mouseRelease(h, Qt::LeftButton, {}, at(-row));
    settle();
    // The new height is stored.
    (void)QTest::qWaitFor(
        [] { return std::abs(getPrefs(QStringLiteral("timelineheight2"), 0.0) - 3.0) < 0.05; }, 20000);
    EXPECT_NEAR(TimelineView::timelineHeightPref, 3, 0.05);
    EXPECT_EQ(view->height(),
              int(std::lround(TimelineView::panelHeight(TimelineView::timelineHeightPref) * scale)));
    EXPECT_NEAR(getPrefs(QStringLiteral("timelineheight2"), 0.0), 3.0, 0.05);
    TimelineView::timelineHeightPref = 4;
  }
  savePrefsNow({{"timelineheight2", 4.0}});
}

}  // namespace timeline_view_test
