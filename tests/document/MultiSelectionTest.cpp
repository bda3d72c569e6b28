// Multi-selection of drawings: the rubber band's range, what it selects,
// the composite shown while drawings are selected, and the replay of what was
// drawn on it onto every selected drawing when the selection ends; the
// files of the working copy and the undo list after each step.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>

#include "DocumentTestSupport.h"
#include "document/Document.h"
#include "document/DocumentUndo.h"
#include "document/SelectionBox.h"
#include "document/canvas/CanvasView.h"
#include "model/ProjectFormat.h"
#include "utils/ActionQueue.h"
#include "utils/CompressedImage.h"
#include "utils/Utils.h"

namespace multi_selection_test {

using namespace zt;
using namespace zt::test;

namespace {

using Pairs = std::vector<std::pair<qint64, qint64>>;

void drainQueue() {
  for (int round = 0; round < 3; ++round) {
    while (pendingActions() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

// A stand-in for the stroke engine: a stroke is a polyline in its paint; a
// fill paints its square with red = the playhead, so a test can tell at
// which frame each drawing was filled.
struct FakeRenderer {
  Document *doc = nullptr;
  void operator()(const Stroke &s, QImage &image) const {
    QPainter p(&image);
    if (s.isFill) {
      p.fillRect(QRectF(s.points[0].x, s.points[0].y, s.size, s.size), QColor(int(doc->playhead), 0, 200));
      return;
    }
    p.setPen(QPen(QColor::fromRgba(s.paint.color), s.size));
    for (size_t i = 1; i < s.points.size(); ++i)
      p.drawLine(QPointF(s.points[i - 1].x, s.points[i - 1].y), QPointF(s.points[i].x, s.points[i].y));
  }
};

std::unique_ptr<Stroke> makeStroke(std::vector<QPointF> pts, QRgb color, int size, bool fill = false) {
  std::vector<StrokePoint> points;
  for (QPointF p : pts) points.push_back({p.x(), p.y(), 1, 0});
  Paint paint{color, QPainter::CompositionMode_SourceOver};
  return std::make_unique<Stroke>(points, paint, size, 255, 255, 1, fill, 0, 0, 0, 0);
}

// What the canvas does for a stroke on the composite.
void recordStroke(Document &d, std::unique_ptr<Stroke> stroke) {
  auto a = std::make_unique<StrokeAction>();
  a->backupId = d.saveToBackup();
  a->flag = false;
  a->stroke = std::move(stroke);
  const Stroke &s = *a->stroke;
  d.history.appendDirect(std::move(a));
  d.strokeRenderer(s, d.canvasImage);
  d.canvasChanged = true;
  d.history.finishDirect(false);
}

QImage filePixels(Document &d, qint64 layer, qint64 drawing) {
  run(waitUntilNothingSaving());
  return QImage(d.getFilePath(layer, drawing)).convertToFormat(QImage::Format_ARGB32);
}

struct Opened {
  std::unique_ptr<ScriptedHost> host = std::make_unique<ScriptedHost>();
  std::shared_ptr<Document> doc;
  FakeRenderer renderer;
};

std::unique_ptr<Opened> open(const std::vector<std::vector<int>> &lengths, const QString &name,
                             bool canvas = false) {
  auto o = std::make_unique<Opened>();
  const QString folder = makeProject(freshDir(name) + "/p.zt", lengths);
  o->doc = run(o->host->openFromUrl(folder));
  if (!o->doc) return o;
  o->doc->linkSetting = 0;
  if (canvas) {
    CanvasView::attach(*o->doc);
    run(o->doc->canvasView->setup());
    o->doc->canvasView->antialias = false;
  } else {
    o->renderer.doc = o->doc.get();
    FakeRenderer r = o->renderer;
    o->doc->strokeRenderer = [r](const Stroke &s, QImage &img) { r(s, img); };
  }
  o->doc->layersReady = true;
  return o;
}

// The rubber band from (frame, layer) stretched by whole cells, released.
void band(Document &d, qint64 frame, qint64 layer, qint64 frames, qint64 layers) {
  run(d.drawingButtonPressed(layer, 0));
  d.setPlayhead(frame);
  run(d.editMultiplePressed());
  SelectionBox &box = *d.selectionBox;
  const QPointF down = box.cellCentre(frame, layer);
  box.onPointerDown(down);
  box.onPointerMove(down +
                    QPointF(double(frames) * box.frameStep(), -double(layers) * SelectionBox::rowHeight));
  box.onPointerUp();
  drainQueue();
}

qint64 recordsOf(const Document &d, ActionKind kind) {
  qint64 n = 0;
  for (const auto &a : d.history.actions()) n += a->kind() == kind;
  return n;
}

}  // namespace

// Which drawings a range selects, and the cells' colours that follow.
TEST(MultiSelection, RangeSelectsOverlappingDrawingsOfUsableLayers) {
  // Layer 1: frames 0-2, 3-4, 5-9; layer 2: 0-3, 4-7; layer 3: 0-9.
  auto o = open({{3, 2, 5}, {4, 4}, {10}}, "msrange");
  Document &d = *o->doc;
  struct Case {
    std::array<qint64, 4> range;
    bool lockTop, soundMiddle;
    Pairs expected;
  } cases[] = {
      {{4, 1, 4, 2}, false, false, {{1, 1}, {2, 1}}},
      // The background counts whatever the frames; one frame of overlap counts.
      {{3, 0, 3, 1}, false, false, {{0, 0}, {1, 1}}},
      {{2, 1, 3, 1}, false, false, {{1, 0}, {1, 1}}},
      {{0, 3, 9, 3}, true, false, {}},
      {{0, 1, 9, 3}, true, true, {{1, 0}, {1, 1}, {1, 2}}},
  };
  for (const Case &c : cases) {
    d.layers[3].locked = c.lockTop;
    if (c.soundMiddle)
      d.layers[2].audioFile = "sound.wav";
    else
      d.layers[2].audioFile.reset();
    d.selectDrawingsInRange(c.range[0], c.range[1], c.range[2], c.range[3]);
    EXPECT_EQ(d.selectedDrawings, c.expected) << c.range[0] << "," << c.range[1];
    for (qint64 l = 0; l < 4; ++l)
      for (qint64 k = 0; k < qint64(d.layers[size_t(l)].drawings.size()); ++k) {
        const bool selected =
            std::find(c.expected.begin(), c.expected.end(), std::make_pair(l, k)) != c.expected.end();
        const QRgb want = d.layers[size_t(l)].isSoundLayer() ? 0 : selected ? 0xFFFFF5D5 : 0xFF797979;
        EXPECT_EQ(d.layers[size_t(l)].drawings[size_t(k)].cellColor, want) << l << "." << k;
      }
  }
  d.layers[2].audioFile.reset();
}

// Dragging past the ends holds the range; a new press grows it again from
// its first frame and lowest layer; the box and the scroll jumps follow.
TEST(MultiSelection, DragsClampAndANewPressGrowsFromTheCorner) {
  auto o = open({{3, 2, 5}, {4, 4}, {10}}, "msclamp");
  Document &d = *o->doc;
  run(d.drawingButtonPressed(2, 1));
  d.setPlayhead(5);
  run(d.editMultiplePressed());
  SelectionBox &box = *d.selectionBox;
  ASSERT_TRUE(box.active);
  EXPECT_EQ(box.range, (std::array<qint64, 4>{5, 2, 5, 2}));
  d.frameWidth = 10;
  box.onPointerDown({55, 40});
  box.pointerMoved({5000, -5000});
  EXPECT_EQ(box.range, (std::array<qint64, 4>{5, 2, 9, 3}));
  box.pointerMoved({-5000, 5000});
  EXPECT_EQ(box.range, (std::array<qint64, 4>{0, 0, 5, 2}));
  // Box placement: 4 layers, frames 0-5, layers 0-2.
  EXPECT_EQ(box.left(), -10);
  EXPECT_EQ(box.top(), (4 - 2 - 1) * 32 - 10);
  EXPECT_EQ(box.width(), 6 * 10 + 2 + 20);
  EXPECT_EQ(box.height(), 3 * 32 + 21);
  // The box follows the zoom.
  d.frameWidth = 20;
  EXPECT_EQ(box.width(), 6 * 20 + 2 + 20);
  d.frameWidth = 10;
  // A timeline 50 px wide showing two rows, both at offset 0: the jumps
  // land on it.
  struct Timeline : TimelineObserver {
    double x = 0, y = 0;
    double scrollX() const override { return x; }
    double scrollY() const override { return y; }
    void jumpToX(double to) override { x = to; }
    void jumpToY(double to) override { y = to; }
    double visibleRowsHeight() const override { return 2 * 32; }
  } timeline;
  d.timeline = &timeline;
  d.visibleTimelineWidth = 50;
  // The next press anchors at frame 0, layer 0.
  box.onPointerDown({200, 200});
  box.pointerMoved({290, 200 - 3 * 32});
  EXPECT_EQ(box.range, (std::array<qint64, 4>{0, 0, 9, 3}));
  // Frame 9 lies right of the visible 50 px: jump to min(100 - 50 + 20, 118 - 50).
  ASSERT_TRUE(box.jumpX);
  EXPECT_DOUBLE_EQ(*box.jumpX, 68);
  EXPECT_DOUBLE_EQ(timeline.x, 68);
  // Layer 3 is the top row: already in view.
  EXPECT_FALSE(box.jumpY);
  timeline.x = 0;
  box.pointerMoved({200, 200});
  ASSERT_TRUE(box.jumpY);  // layer 0 is the fourth row: below two rows
  EXPECT_DOUBLE_EQ(*box.jumpY, 3 * 32 + 2 + 32 - 64);
  EXPECT_DOUBLE_EQ(timeline.y, 3 * 32 + 2 + 32 - 64);
  d.timeline = nullptr;
}

// A band released over one drawing or over none selects and records nothing.
TEST(MultiSelection, BandOverOneDrawingOrNoneRecordsNothing) {
  auto o = open({{3, 2, 5}, {4, 4}}, "msnone");
  Document &d = *o->doc;
  d.layers[2].locked = true;
  for (auto [layer, layers] : std::vector<std::pair<qint64, qint64>>{{1, 0}, {2, 0}}) {
    const size_t before = d.history.actions().size();
    const qint64 selects = recordsOf(d, ActionKind::SelectDrawings);
    band(d, 6, layer, 1, layers);
    EXPECT_TRUE(d.selectedDrawings.empty());
    EXPECT_FALSE(d.selectionBox->active);
    EXPECT_FALSE(d.selectionBox->isVisible());
    EXPECT_EQ(recordsOf(d, ActionKind::SelectDrawings), selects);
    EXPECT_LE(d.history.actions().size(), before + 1);  // the click's navigation at most
  }
}

// A stroke drawn on the composite lands in every selected drawing when the
// selection ends, and undo takes it out of both files again.
TEST(MultiSelection, StrokeOnTheCompositeReachesEverySelectedDrawing) {
  auto o = open({{3, 2}, {4, 1}}, "msstroke");
  Document &d = *o->doc;
  band(d, 0, 1, 0, 1);
  ASSERT_EQ(d.selectedDrawings, (Pairs{{1, 0}, {2, 0}}));
  EXPECT_EQ(recordsOf(d, ActionKind::SelectDrawings), 1);
  // The composite: layer 2's solid drawing over layer 1's.
  EXPECT_EQ(pixelOf(d.canvasImage, 5, 5), QColor(20, 0, 0).rgb());
  const QByteArray untouched = readBytes(d.getFilePath(1, 1));
  recordStroke(d, makeStroke({{2, 10}, {60, 10}}, 0xFF00FF00, 3));
  // The drawings' files do not change while selected, even on a save.
  EXPECT_EQ(filePixels(d, 1, 0).pixel(30, 10), QColor(10, 0, 0).rgb());
  run(d.deselectifselected());
  EXPECT_TRUE(d.selectedDrawings.empty());
  EXPECT_TRUE(d.deselectFailures.isEmpty());
  EXPECT_EQ(filePixels(d, 1, 0).pixel(30, 10), qRgb(0, 255, 0));
  EXPECT_EQ(filePixels(d, 2, 0).pixel(30, 10), qRgb(0, 255, 0));
  EXPECT_EQ(filePixels(d, 1, 0).pixel(30, 30), QColor(10, 0, 0).rgb());
  EXPECT_EQ(readBytes(d.getFilePath(1, 1)), untouched);
  EXPECT_EQ(d.history.top()->kind(), ActionKind::DeselectDrawings);
  // Undo: the release (the files come back), then the stroke.
  run(d.undoPressed(false));
  EXPECT_EQ(d.selectedDrawings, (Pairs{{1, 0}, {2, 0}}));
  EXPECT_EQ(filePixels(d, 1, 0).pixel(30, 10), QColor(10, 0, 0).rgb());
  EXPECT_EQ(filePixels(d, 2, 0).pixel(30, 10), QColor(20, 0, 0).rgb());
  run(d.undoPressed(false));
  // Redo both: the stroke reaches both drawings again.
  run(d.redoPressed(false));
  run(d.redoPressed(false));
  EXPECT_TRUE(d.selectedDrawings.empty());
  EXPECT_EQ(filePixels(d, 1, 0).pixel(30, 10), qRgb(0, 255, 0));
  EXPECT_EQ(filePixels(d, 2, 0).pixel(30, 10), qRgb(0, 255, 0));
  // Undone for good: a later release writes nothing.
  run(d.undoPressed(false));
  run(d.undoPressed(false));
  run(d.deselectifselected());
  EXPECT_EQ(filePixels(d, 1, 0).pixel(30, 10), QColor(10, 0, 0).rgb());
  EXPECT_EQ(filePixels(d, 2, 0).pixel(30, 10), QColor(20, 0, 0).rgb());
}

// Ending a selection in which nothing was drawn writes nothing, copies
// nothing and still records the release.
TEST(MultiSelection, NothingDrawnWritesNothingButIsRecorded) {
  auto o = open({{3}, {4}}, "msidle");
  Document &d = *o->doc;
  band(d, 0, 1, 0, 1);
  ASSERT_EQ(d.selectedDrawings.size(), 2u);
  run(waitUntilNothingSaving());
  const QDateTime written = QFileInfo(d.getFilePath(1, 0)).lastModified();
  const QByteArray bytes = readBytes(d.getFilePath(2, 0));
  run(d.deselectifselected());
  ASSERT_EQ(d.history.top()->kind(), ActionKind::DeselectDrawings);
  const QString folder = combinePath(tempFolder(), *d.history.top()->backupId);
  EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"backup"});
  EXPECT_EQ(QFileInfo(d.getFilePath(1, 0)).lastModified(), written);
  EXPECT_EQ(readBytes(d.getFilePath(2, 0)), bytes);
}

// A fill on the composite is applied to each drawing with the playhead at
// that drawing's first frame; the playhead comes back.
TEST(MultiSelection, FillIsSampledAtEachDrawingsFrame) {
  auto o = open({{2, 3, 4}, {9}}, "msfill");
  Document &d = *o->doc;
  band(d, 2, 1, 3, 1);
  ASSERT_EQ(d.selectedDrawings, (Pairs{{1, 1}, {1, 2}, {2, 0}}));
  d.setPlayhead(3);
  recordStroke(d, makeStroke({{4, 4}}, 0xFF0000FF, 6, /*fill=*/true));
  run(d.deselectifselected());
  EXPECT_EQ(qRed(filePixels(d, 1, 1).pixel(5, 5)), 2);
  EXPECT_EQ(qRed(filePixels(d, 1, 2).pixel(5, 5)), 5);
  EXPECT_EQ(qRed(filePixels(d, 2, 0).pixel(5, 5)), 0);
  EXPECT_EQ(d.playhead, 3);
}

// A drawing whose backup copy cannot be made is left as it was and named;
// the others are written, and undo still brings them back.
class FailingCopies : public Document {
 public:
  using Document::Document;
  QString failing;
  bool copyIntoBackup(const QString &from, const QString &to) override {
    if (from == failing) return false;
    return Document::copyIntoBackup(from, to);
  }
};

TEST(MultiSelection, AFailedBackupCopyLeavesThatDrawingUnwritten) {
  auto o = std::make_unique<Opened>();
  const QString folder = makeProject(freshDir("msfail") + "/p.zt", {{3}, {3}});
  o->host->factory = [](DocumentHost *h) { return std::make_shared<FailingCopies>(h); };
  o->doc = run(o->host->openFromUrl(folder));
  ASSERT_TRUE(o->doc);
  Document &d = *o->doc;
  o->renderer.doc = &d;
  FakeRenderer r = o->renderer;
  d.strokeRenderer = [r](const Stroke &s, QImage &img) { r(s, img); };
  d.layersReady = true;
  static_cast<FailingCopies &>(d).failing = d.getFilePath(2, 0);
  band(d, 0, 1, 0, 1);
  recordStroke(d, makeStroke({{2, 10}, {60, 10}}, 0xFF00FF00, 3));
  run(d.deselectifselected());
  EXPECT_EQ(filePixels(d, 1, 0).pixel(30, 10), qRgb(0, 255, 0));
  EXPECT_EQ(filePixels(d, 2, 0).pixel(30, 10), QColor(20, 0, 0).rgb());
  ASSERT_EQ(o->host->alerts.size(), 1);
  EXPECT_TRUE(o->host->alerts[0].contains("Layer 2, drawing 1")) << o->host->alerts[0].toStdString();
  run(d.undoPressed(false));
  EXPECT_TRUE(d.undoFailures.isEmpty()) << d.undoFailures.join('\n').toStdString();
  EXPECT_EQ(filePixels(d, 1, 0).pixel(30, 10), QColor(10, 0, 0).rgb());
}

// Selected blocks on three layers move one place together, and back on undo.
TEST(MultiSelection, BlocksOnThreeLayersMoveAndUndo) {
  auto o = open({{2, 2, 3}, {2, 2, 3}, {2, 2, 3}}, "msmove");
  Document &d = *o->doc;
  band(d, 2, 1, 1, 2);
  ASSERT_EQ(d.selectedDrawings, (Pairs{{1, 1}, {2, 1}, {3, 1}}));
  run(d.moveForward());
  EXPECT_EQ(d.selectedDrawings, (Pairs{{1, 2}, {2, 2}, {3, 2}}));
  for (qint64 l = 1; l <= 3; ++l) {
    EXPECT_EQ(qRed(filePixels(d, l, 2).pixel(0, 0)), 10 * l + 1) << l;
    EXPECT_EQ(qRed(filePixels(d, l, 1).pixel(0, 0)), 10 * l + 2) << l;
  }
  run(d.undoPressed(false));
  for (qint64 l = 1; l <= 3; ++l) EXPECT_EQ(qRed(filePixels(d, l, 1).pixel(0, 0)), 10 * l + 1) << l;
}

// A lasso move drawn on the composite moves each drawing's own pixels.
TEST(MultiSelection, LassoMoveMovesEachDrawingsOwnPixels) {
  auto o = open({{3}, {3}}, "mslasso", /*canvas=*/true);
  Document &d = *o->doc;
  // Each drawing: transparent with a small square of its own colour.
  for (qint64 l = 1; l <= 2; ++l) {
    QImage img(64, 48, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter(&img).fillRect(QRect(10 + 10 * int(l), 10, 4, 4), QColor(0, 0, 100 * int(l)));
    run(d.saveToFile(l, 0, img, true));
  }
  d.imagesCache.clearCache();
  band(d, 0, 1, 0, 1);
  ASSERT_EQ(d.selectedDrawings.size(), 2u);
  // The moved selection as the canvas commits it: the lifted composite
  // pixels inside the lasso, moved 20 px down.
  auto stroke = makeStroke({{0, 0}}, 0xFFFFFFFF, 0);
  stroke->isTransform = true;
  QPainterPath path;
  path.addRect(0, 0, 40, 30);
  stroke->lassoPath = path;
  stroke->y = 20;
  QImage lifted = d.canvasImage.copy();
  stroke->liftedImage = std::make_unique<CompressedImage>(lifted);
  auto a = std::make_unique<StrokeAction>();
  a->backupId = d.saveToBackup();
  a->stroke = std::move(stroke);
  d.history.addAction(std::move(a));
  run(d.deselectifselected());
  for (qint64 l = 1; l <= 2; ++l) {
    const QImage img = filePixels(d, l, 0);
    const int x = 11 + 10 * int(l);
    EXPECT_EQ(qAlpha(img.pixel(x, 11)), 0) << l;
    EXPECT_EQ(qBlue(img.pixel(x, 31)), 100 * l) << l;
    // Nothing of the other drawing came along.
    EXPECT_EQ(qAlpha(img.pixel(11 + 10 * int(3 - l), 31)), 0) << l;
  }
}

}  // namespace multi_selection_test
