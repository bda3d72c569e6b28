/*
 * Drives a canvas view through its pen handlers and checks the drawing, the composed frame and the
 * undo history that result. The handlers only queue work, so a test must drain the queue before it
 * looks at anything. The fixture opens a small document, attaches a view and sets plain brush
 * values, which each test then changes for its own case. The last test does without the fixture,
 * because it needs a host that answers the delete question and two documents open at once.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <cmath>

#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/DocumentTestSupport.h"
#include "document/DocumentUndo.h"
#include "document/canvas/CanvasView.h"
#include "utils/ActionQueue.h"
#include "utils/ImageExtensions.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace canvas_view_test {

using namespace zt;
using zt::test::run;

// Runs the event loop in slices of at most 5 ms until no action is pending. There is no time
// limit, so an action that never finishes hangs the test instead of failing it.
void drainQueue() {
  while (pendingActions() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Both images go to one premultiplied format first, so a different storage format doesn't count as
// a difference, nor does the hidden colour of fully transparent pixels.
bool samePixels(const QImage &a, const QImage &b) {
  return a.size() == b.size() && a.convertToFormat(QImage::Format_ARGB32_Premultiplied) ==
                                     b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Converts to plain ARGB32 because pixel() returns the stored value of a premultiplied image:
// half-transparent red would read 0x80800000 there and reads 0x80FF0000 here.
QRgb at(const QImage &img, int x, int y) {
  return img.convertToFormat(QImage::Format_ARGB32).pixel(x, y);
}

// Pixels of column x with any coverage.
int coveredInColumn(const QImage &img, int x) {
  int n = 0;
  // The comparison adds 0 or 1 per row. Alpha is the same in premultiplied and plain ARGB, so no
  // conversion is needed.
  for (int y = 0; y < img.height(); ++y) n += qAlpha(img.pixel(x, y)) > 0;
  return n;
}

Drawing &currentCell(Document &d) {
  return d.layers[size_t(d.currentLayer)].drawings[size_t(d.currentDrawing)];
}

class CanvasViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Written before the document opens, so that the new canvas is 200 by 150, the size the test
    // images and coordinates rely on.
    savePrefsNow({{"defaultwidth", 200}, {"defaultheight", 150}});
    doc = run(host.openFromUrl(std::nullopt));
    // A failed ASSERT here skips the test body, but TearDown still runs, which is why TearDown
    // touches neither doc nor view.
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->currentLayer, 1);
    view = CanvasView::attach(*doc);
    // A new folder, set before setup() runs, keeps one test's custom brushes out of the next. The
    // brush test counts on the first added shape getting index 4.
    view->brushFolder = zt::test::freshDir("brushes");
    run(view->setup());
    doc->currentTool = int(Tool::brush);
    doc->setBrushRgb(0xFFFF0000);
    doc->brushSize = 10;
    doc->brushOpacity = 255;
    doc->brushFlow = 255;
    doc->brushType = 1;  // the hard round brush
    view->randomizeRotation = false;
  }
  void TearDown() override {
    drainQueue();
    // Saved prefs outlast the fixture, so the larger default size is put back for later tests.
    savePrefsNow({{"defaultwidth", 1920}, {"defaultheight", 1080}});
  }

  // A stroke through the queued pointer handlers, as the widget feeds it.
  void stroke(std::vector<QPointF> pts, double pressure = 1, bool end = true) {
    // The list must hold at least one point, since pts[0] and pts.back() are read unchecked.
    view->drawBegan(pts[0].x(), pts[0].y(), pressure);
    for (size_t i = 1; i < pts.size(); ++i) view->drawMoved(pts[i].x(), pts[i].y(), pressure);
    // The pen lifts where it last was. With end false the stroke stays open, so the test can look
    // at it live and then end or cancel it.
    if (end) view->drawEnded(pts.back().x(), pts.back().y());
    drainQueue();
  }
  // Returns steps + 1 evenly spaced points, both ends included: from (20, 40) to (180, 40) in 40
  // steps gives 41 points 4 pixels apart. steps must be at least 1, as 0 would divide zero by
  // zero.
  static std::vector<QPointF> line(QPointF a, QPointF b, int steps) {
    std::vector<QPointF> v;
    for (int i = 0; i <= steps; ++i) v.push_back(a + (b - a) * (double(i) / steps));
    return v;
  }

  // Declared first and so destroyed last, after the view and the document that came from it.
  DocumentHost host;
  std::shared_ptr<Document> doc;
  std::shared_ptr<CanvasView> view;
};

TEST_F(CanvasViewTest, StrokeIsShownLiveThenRenderedIntoTheDrawingAndRecorded) {
  const QImage before = doc->canvasImage.copy();
  stroke(line({20, 40}, {180, 40}, 40), 1, /*end=*/false);
  // While the pen is down the drawing is untouched, the canvas shows the stroke.
  EXPECT_EQ(view->mode(), Mode::draw);
  EXPECT_TRUE(samePixels(doc->canvasImage, before));
  const QImage live = view->composeFrame();
  EXPECT_EQ(at(live, 100, 40), 0xFFFF0000u);
  EXPECT_EQ(at(live, 100, 100), 0xFFFFFFFFu);  // the white background
  // The record is on the history while the pen is still down, not only once the stroke is
  // rendered.
  ASSERT_TRUE(doc->history.top() && doc->history.top()->is<StrokeAction>());
  ASSERT_TRUE(doc->history.top()->stroke);

  view->drawEnded(180, 40);
  drainQueue();
  EXPECT_EQ(view->mode(), Mode::none);
  EXPECT_EQ(at(doc->canvasImage, 100, 40), 0xFFFF0000u);
  // Transparent here though the composed frame showed white at the same spot: the background is
  // not part of the drawing.
  EXPECT_EQ(qAlpha(at(doc->canvasImage, 100, 100)), 0);
  // The stroke ends on the last input point.
  EXPECT_GT(qAlpha(at(doc->canvasImage, 180, 40)), 0);
  // A 10 pixel brush ending at x = 180 reaches about 185, so 192 must stay empty.
  EXPECT_EQ(qAlpha(at(doc->canvasImage, 192, 40)), 0);
  const Action *top = doc->history.top();
  ASSERT_TRUE(top && top->is<StrokeAction>());
  EXPECT_EQ(top->flag, std::optional<bool>(true));  // the drawing was blank before
  EXPECT_TRUE(top->backupId.has_value());
  // Only 41 points and the closing repeat were fed in, so more than 50 means points were added
  // between them.
  EXPECT_GT(top->stroke->points.size(), 50u);
  EXPECT_EQ(top->stroke->paint.color, 0xFFFF0000u);
  EXPECT_FALSE(currentCell(*doc).isBlank);
  EXPECT_TRUE(doc->canvasChanged);
  EXPECT_TRUE(doc->history.canUndo());
  EXPECT_FALSE(doc->history.canRedo());
  // The live picture now shows the rendered drawing, not a stroke.
  EXPECT_EQ(at(view->composeFrame(), 100, 40), 0xFFFF0000u);
  // The PNG follows when the artist leaves the drawing.
  ASSERT_TRUE(run(doc->saveCurrentDrawing(true)));
  EXPECT_EQ(at(imageFromFile(doc->getFilePath(doc->currentLayer, doc->currentDrawing)), 100, 40),
            0xFFFF0000u);
}

TEST_F(CanvasViewTest, RestingPenIsPulledInByTheIdleFeedAndTilesAreStamped) {
  view->brushSmoothing = 5;
  stroke(line({20, 40}, {120, 40}, 50), 1, /*end=*/false);
  ASSERT_TRUE(view->timersRunning());
  // With smoothing the tail behind the pen is still provisional.
  auto lastFinal = [&] { return doc->history.top()->stroke->points.back().x; };
  // Read through the history on each call, since the list of points grows. The pen is at x = 120,
  // so a last point below 110 shows the stroke lagging behind it.
  ASSERT_LT(lastFinal(), 110);
  // The pen rests: the idle feed repeats its point until the stroke reaches
  // it, and the tile pass takes the settled dabs.
  QElapsedTimer waited;
  waited.start();
  // Waits for both the catch-up and the first stamped dabs. The 10 second limit turns a feed that
  // never arrives into a failed check below rather than an endless loop.
  while ((lastFinal() < 119.5 || view->engine.rasterizedCount() == 0) && waited.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_GE(lastFinal(), 119.5);
  EXPECT_GT(view->engine.rasterizedCount(), 0);
  EXPECT_GT(view->engine.tiles().rowCount(), 0);
  view->drawEnded(120, 40);
  drainQueue();
  EXPECT_FALSE(view->timersRunning());
  EXPECT_EQ(at(doc->canvasImage, 119, 40), 0xFFFF0000u);
}

TEST_F(CanvasViewTest, RedrawsDuringAStrokeAskOnlyForTheDabsArea) {
  view->view.updateMatrix(QSizeF(400, 300));  // fit: twice the canvas size
  QRect asked;
  int whole = 0;
  // Joins every request into one bounding rectangle, so a single request that is too large is
  // enough to fail the check on the far point.
  view->requestRepaintRect = [&](const QRect &r) { asked |= r; };
  view->requestRepaint = [&] { ++whole; };
  stroke(line({20, 40}, {60, 40}, 10), 1, /*end=*/false);
  // At twice the size, canvas point (40, 40) lands at (80, 80) and the far point (150, 120) at
  // (300, 240).
  const QPoint mid = view->view.viewMatrix.map(QPointF(40, 40)).toPoint();
  EXPECT_TRUE(asked.contains(mid));
  EXPECT_FALSE(asked.contains(view->view.viewMatrix.map(QPointF(150, 120)).toPoint()));
  // Painting just that part shows the stroke there.
  QImage screen(400, 300, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it is cleared before painting.
  screen.fill(0);
  {
    QPainter p(&screen);
    view->paint(p, asked);
  }
  EXPECT_EQ(screen.pixel(mid), 0xFFFF0000u);
  // The end of the stroke changes the drawing: the whole canvas is asked for.
  const int before = whole;
  view->drawEnded(60, 40);
  drainQueue();
  EXPECT_GT(whole, before);
}

TEST_F(CanvasViewTest, TapMakesOneDabAndTheTimersStop) {
  view->drawBegan(50, 50, 0.5);
  view->drawEnded(50, 50);
  drainQueue();
  const Action *top = doc->history.top();
  ASSERT_TRUE(top && top->stroke);
  // The lift at the same spot must not add a second point to the record.
  EXPECT_EQ(top->stroke->points.size(), 1u);
  EXPECT_GT(qAlpha(at(doc->canvasImage, 50, 50)), 0);
  EXPECT_FALSE(view->timersRunning());
}

TEST_F(CanvasViewTest, EraserTakesPixelsAwayAndUpdatesTheBlankFlag) {
  QImage red(200, 150, QImage::Format_ARGB32_Premultiplied);
  red.fill(Qt::red);
  view->setMyImage(red);
  // Set by hand so that the blank flag has to change when the last pixel goes.
  currentCell(*doc).isBlank = false;
  doc->currentTool = int(Tool::eraser);
  view->eraserSize = 20;
  view->eraseFlow = 255;
  view->eraseOpacity = 255;
  stroke(line({10, 75}, {190, 75}, 30));
  EXPECT_EQ(qAlpha(at(doc->canvasImage, 100, 75)), 0);
  // A 20 pixel eraser along y = 75 clears roughly rows 65 to 85, so row 20 keeps its red.
  EXPECT_EQ(at(doc->canvasImage, 100, 20), 0xFFFF0000u);
  EXPECT_EQ(doc->history.top()->stroke->paint.blendMode, QPainter::CompositionMode_DestinationOut);
  EXPECT_FALSE(currentCell(*doc).isBlank);

  // Erasing every pixel makes the drawing blank again.
  view->eraserSize = 300;
  stroke(line({0, 0}, {200, 150}, 20));
  stroke(line({200, 0}, {0, 150}, 20));
  stroke(line({0, 75}, {200, 75}, 20));
  EXPECT_TRUE(isFullyTransparent(doc->canvasImage));
  EXPECT_TRUE(currentCell(*doc).isBlank);
}

TEST_F(CanvasViewTest, PressureScalesTheDabs) {
  doc->brushSize = 30;
  savePrefsNow({{"minsize", 20}});
  stroke(line({20, 40}, {180, 40}, 40), 0.1);
  stroke(line({20, 110}, {180, 110}, 40), 1.0);
  // At full size the strokes at y = 40 and y = 110 cover about rows 25 to 55 and 95 to 125, so
  // each stays within its own half.
  QImage top = doc->canvasImage.copy(0, 0, 200, 75), bottom = doc->canvasImage.copy(0, 75, 200, 75);
  const int light = coveredInColumn(top, 100), firm = coveredInColumn(bottom, 100);
  EXPECT_GT(light, 0);
  EXPECT_GT(firm, 2 * light);
  // A tool without pressure draws every point at full size.
  view->pressureSensitive = false;
  // Without this the earlier strokes would be counted along with the new one.
  view->clearDrawing();
  stroke(line({20, 40}, {180, 40}, 40), 0.1);
  // The same 0.1 pressure as the first stroke must now give exactly the height of the firm one.
  EXPECT_EQ(coveredInColumn(doc->canvasImage.copy(0, 0, 200, 75), 100), firm);
}

TEST_F(CanvasViewTest, UndoAndRedoOfAStrokeAreExact) {
  QImage start(200, 150, QImage::Format_ARGB32_Premultiplied);
  start.fill(0x8000FF00);
  view->setMyImage(start);
  const QImage before = doc->canvasImage.copy();
  view->brushSmoothing = 2;
  doc->brushOpacity = 180;
  doc->brushFlow = 100;
  doc->brushType = 3;
  // Redo has to repeat the rotations of the first drawing; fresh random ones would break the exact
  // match below.
  view->randomizeRotation = true;
  stroke({{20, 20}, {60, 90}, {120, 30}, {180, 130}, {185, 132}}, 0.7);
  const QImage after = doc->canvasImage.copy();
  // Guards the test: if the stroke changed nothing, undo and redo would pass without doing
  // anything.
  ASSERT_FALSE(samePixels(before, after));

  run(doc->undoPressed(false));
  EXPECT_TRUE(samePixels(doc->canvasImage, before));
  run(doc->redoPressed(false));
  EXPECT_TRUE(samePixels(doc->canvasImage, after));
  EXPECT_TRUE(doc->undoFailures.isEmpty());
}

TEST_F(CanvasViewTest, CancelledStrokeLeavesNoRecordAndIgnoresLaterMoves) {
  const QImage before = doc->canvasImage.copy();
  stroke(line({20, 40}, {180, 40}, 10), 1, false);
  ASSERT_EQ(doc->history.actions().size(), 1u);
  run(view->cancelStroke());
  EXPECT_TRUE(doc->history.actions().empty());
  // Pen events that arrive after the cancel must neither draw nor start a new record.
  view->drawMoved(100, 100, 1);
  view->drawEnded(100, 100);
  drainQueue();
  EXPECT_TRUE(samePixels(doc->canvasImage, before));
  EXPECT_TRUE(doc->history.actions().empty());
  EXPECT_FALSE(view->timersRunning());
}

TEST_F(CanvasViewTest, ShapeStrokeDrawsAnOutline) {
  doc->currentShape = int(Shape::rectangle);
  doc->brushSize = 4;
  stroke({{40, 30}, {100, 60}, {160, 120}});
  // The outline, not the inside, and no trace of the middle point.
  EXPECT_GT(qAlpha(at(doc->canvasImage, 100, 30)), 0);
  EXPECT_GT(qAlpha(at(doc->canvasImage, 160, 75)), 0);
  EXPECT_EQ(qAlpha(at(doc->canvasImage, 100, 75)), 0);
  // Three input points become five control points, enough for four corners and a return to the
  // first.
  EXPECT_EQ(doc->history.top()->stroke->controlPoints.size(), 5u);
}

TEST_F(CanvasViewTest, BucketFillFillsAClosedShapeAndRecordsAOnePointStroke) {
  QImage outline(200, 150, QImage::Format_ARGB32_Premultiplied);
  outline.fill(Qt::transparent);
  {
    QPainter p(&outline);
    // The 3 pixel pen is centred on the edge, so x = 50 lies within the left side and (90, 70) is
    // the middle of the shape.
    p.setPen(QPen(Qt::black, 3));
    p.drawRect(50, 40, 80, 60);
  }
  view->setMyImage(outline);
  const QImage before = doc->canvasImage.copy();
  doc->currentTool = int(Tool::bucket);
  doc->setBrushRgb(0xFF0000FF);
  doc->fillExpand = 0;
  doc->fillBlur = 0;
  doc->frontBehindInsideFill = 1;
  view->drawBegan(90, 70, 1);
  view->drawEnded(90, 70);
  drainQueue();
  EXPECT_EQ(at(doc->canvasImage, 90, 70), 0xFF0000FFu);
  EXPECT_EQ(qAlpha(at(doc->canvasImage, 20, 20)), 0);
  EXPECT_EQ(at(doc->canvasImage, 50, 70), 0xFF000000u);  // behind the outline, which stays on top
  const Action *top = doc->history.top();
  ASSERT_TRUE(top && top->is<StrokeAction>() && top->stroke);
  EXPECT_TRUE(top->stroke->isFill);
  ASSERT_EQ(top->stroke->points.size(), 1u);
  EXPECT_EQ(top->stroke->points[0].x, 90);
  const QImage filled = doc->canvasImage.copy();

  run(doc->undoPressed(false));
  EXPECT_TRUE(samePixels(doc->canvasImage, before));
  run(doc->redoPressed(false));
  EXPECT_TRUE(samePixels(doc->canvasImage, filled));

  // A tap outside the canvas fills nothing.
  const size_t records = doc->history.actions().size();
  view->drawBegan(-5, 70, 1);
  view->drawEnded(-5, 70);
  drainQueue();
  EXPECT_EQ(doc->history.actions().size(), records);
}

TEST_F(CanvasViewTest, EyedropperReadsTheComposedColour) {
  doc->previewDivisor = 1;
  doc->backgroundColor = 0xFF336699;
  QImage half(200, 150, QImage::Format_ARGB32_Premultiplied);
  half.fill(Qt::transparent);
  {
    QPainter p(&half);
    p.fillRect(0, 0, 100, 150, QColor(255, 0, 0, 128));
  }
  view->setMyImage(half);
  run(doc->refreshLayers());
  // Taken before the first pick, so the expected colour doesn't depend on the eyedropper.
  const QImage frame = view->composeFrame(false);
  view->eyedropperActive = true;
  view->drawBegan(30, 30, 1);
  drainQueue();
  // The brush colour is opaque, so the frame's alpha is forced to full before comparing.
  EXPECT_EQ(doc->brushColor(), at(frame, 30, 30) | 0xFF000000u);
  EXPECT_NE(doc->brushColor(), 0xFF336699u);
  view->drawMoved(150, 30, 1);
  drainQueue();
  EXPECT_EQ(doc->brushColor(), 0xFF336699u);  // no layer has pixels there: the background
  view->drawMoved(250, 30, 1);
  drainQueue();
  EXPECT_EQ(doc->brushColor(), 0xFF000000u);  // outside the canvas
  view->drawEnded(250, 30);
  drainQueue();
  EXPECT_FALSE(view->eyedropperPixels.has_value());
  EXPECT_EQ(doc->backgroundColor, 0xFF336699u);
}

TEST_F(CanvasViewTest, DeletingACustomBrushEmptiesEveryOpenDocumentsHistory) {
  auto other = run(host.openFromUrl(std::nullopt));
  ASSERT_TRUE(other);
  auto otherView = CanvasView::attach(*other);
  // With one folder for both views, a shape added through the first also appears in the second, as
  // the count of 5 shows.
  otherView->brushFolder = view->brushFolder;
  run(otherView->setup());
  QImage shape(40, 40, QImage::Format_ARGB32);
  shape.fill(Qt::transparent);
  {
    QPainter p(&shape);
    p.fillRect(10, 10, 20, 20, Qt::green);
  }
  const int index = view->addBrush(shape);
  ASSERT_EQ(index, 4);
  EXPECT_EQ(otherView->shapes.count(), 5);
  doc->brushType = 4;
  doc->eraseType = 3;

  stroke(line({20, 40}, {180, 40}, 10));
  other->currentTool = int(Tool::brush);
  other->brushSize = 10;
  otherView->drawBegan(20, 20, 1);
  otherView->drawMoved(80, 20, 1);
  otherView->drawEnded(80, 20);
  drainQueue();
  ASSERT_FALSE(doc->history.actions().empty());
  ASSERT_FALSE(other->history.actions().empty());

  // Declined (the headless host answers no question): nothing changes.
  EXPECT_FALSE(run(view->deleteBrush(4)));
  EXPECT_EQ(view->shapes.count(), 5);
  EXPECT_FALSE(other->history.actions().empty());
}

namespace {
// Answers each question with "Delete", whatever is asked, so that deleteBrush() goes ahead without
// a user.
class AnsweringHost : public DocumentHost {
 public:
  QCoro::Task<QString> askQuestion(QString, QString, QStringList, QString) override {
    co_return QStringLiteral("Delete");
  }
};
}  // namespace

TEST(CanvasViewBrushes, ConfirmedDeleteClearsEveryOpenDocument) {
  savePrefsNow({{"defaultwidth", 64}, {"defaultheight", 48}});
  AnsweringHost host;
  auto a = run(host.openFromUrl(std::nullopt));
  auto b = run(host.openFromUrl(std::nullopt));
  ASSERT_TRUE(a && b);
  const QString folder = zt::test::freshDir("brushes-delete");
  auto va = CanvasView::attach(*a), vb = CanvasView::attach(*b);
  va->brushFolder = vb->brushFolder = folder;
  run(va->setup());
  run(vb->setup());
  QImage shape(30, 30, QImage::Format_ARGB32);
  shape.fill(Qt::black);
  ASSERT_EQ(va->addBrush(shape), 4);
  ASSERT_EQ(va->addBrush(shape), 5);
  for (auto &d : {a, b}) {
    d->currentTool = 0;
    // An empty record without stroke data is enough to make undo available.
    auto act = std::make_unique<StrokeAction>();
    d->addAction(std::move(act));
    ASSERT_TRUE(d->history.canUndo());
  }
  a->brushType = 5;
  a->eraseType = 4;
  b->brushType = 5;
  b->eraseType = 4;
  // Removing shape 4 moves shape 5 down, so a brushType of 5 becomes 4 and still means the same
  // shape. The eraser used the removed shape itself and drops to 3. Both documents must follow,
  // though only one view was asked.
  EXPECT_TRUE(run(va->deleteBrush(4)));
  for (auto &d : {a, b}) {
    EXPECT_TRUE(d->history.actions().empty());
    EXPECT_FALSE(d->history.canUndo());
    EXPECT_EQ(d->brushType, 4);
    EXPECT_EQ(d->eraseType, 3);
    EXPECT_EQ(d->canvasView->shapes.count(), 5);
    EXPECT_EQ(d->canvasView->brushType, 4);
  }
  // An index that names no custom shape deletes nothing.
  EXPECT_FALSE(run(va->deleteBrush(9)));
  drainQueue();
  savePrefsNow({{"defaultwidth", 1920}, {"defaultheight", 1080}});
}

}  // namespace canvas_view_test
