/*
 * Checks that undo and redo bring back pixels, blank flags, labels, selections, the current
 * drawing and the playhead, and that a step whose backup is missing or damaged is refused whole.
 * Edits are recorded as the canvas would do it: a backup of the old pixels first, then the record,
 * then the change itself. Undo reads those backups from the temporary folder, where they are
 * written in the background, so a test waits for them before it damages, removes or looks up one.
 * Document coroutines are run to their end before the next check, while queued commands need the
 * action queue drained.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPainter>

#include "TestSupport.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/DocumentUndo.h"
#include "utils/ActionQueue.h"
#include "utils/ImageExtensions.h"
#include "utils/Png.h"
#include "utils/Prefs.h"
#include "utils/RawImage.h"
#include "utils/Utils.h"

namespace undo_test {

using namespace zt;

// Blocks until the coroutine is done and hands back its result. The wait runs an event loop, so
// timers and queued events are handled meanwhile.
template <typename T>
T run(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}
void run(QCoro::Task<void> task) { QCoro::waitFor(std::move(task)); }

// Runs the event loop in slices of at most 5 ms until no action is pending. There is no time
// limit: an action that never ends would hang the test here.
void drainQueue() {
  while (pendingActions() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Stands in for the canvas's stroke engine: a fill is a filled square at its
// first point, a stroke a polyline, both in the stroke's paint.
void paintStroke(const Stroke &s, QImage &image) {
  QPainter p(&image);
  // The blend mode comes from the paint, so an eraser stroke needs no case of its own:
  // DestinationOut takes away what lies under the line.
  p.setCompositionMode(s.paint.blendMode);
  const QColor c = QColor::fromRgba(s.paint.color);
  // A fill reads its first point without a check, so a stroke must have at least one. A stroke
  // that is no fill needs two points to leave a mark, as the loop below draws from the second on.
  if (s.isFill) {
    p.fillRect(QRectF(s.points[0].x, s.points[0].y, s.size, s.size), c);
    return;
  }
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(c, s.size, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  for (size_t i = 1; i < s.points.size(); ++i)
    p.drawLine(QPointF(s.points[i - 1].x, s.points[i - 1].y), QPointF(s.points[i].x, s.points[i].y));
}

// The color is ARGB with alpha in the top byte: 0x800000FF is a half transparent blue. For an
// eraser only that alpha matters, since DestinationOut ignores the hue.
std::unique_ptr<Stroke> makeStroke(std::vector<QPointF> pts, QRgb color, int size, bool fill = false,
                                   bool eraser = false) {
  std::vector<StrokePoint> points;
  for (QPointF p : pts) points.push_back({p.x(), p.y(), 1, 0});
  Paint paint{color, eraser ? QPainter::CompositionMode_DestinationOut : QPainter::CompositionMode_SourceOver};
  return std::make_unique<Stroke>(points, paint, size, 255, 255, 1, fill, 0, 0, 0, 0);
}

// Looks the drawing up on each call, so it follows the current layer and drawing. The reference
// points into a vector and must not be kept while drawings or layers are added.
Drawing &currentCell(Document &d) { return d.layers[size_t(d.currentLayer)].drawings[size_t(d.currentDrawing)]; }

// What the canvas does for a stroke: a raw backup of the drawing as it was,
// the record appended at the start, the stroke rendered, the tail of
// addAction at the end.
void recordStroke(Document &d, std::unique_ptr<Stroke> stroke) {
  auto a = std::make_unique<StrokeAction>();
  // The backup and the blank flag must be taken before the stroke is rendered, since they are the
  // state that undo returns to.
  a->backupId = d.saveToBackup();
  a->flag = currentCell(d).isBlank;
  a->stroke = std::move(stroke);
  // The record is moved into the history on the next line. The stroke itself stays where it is on
  // the heap, so this reference still holds for rendering.
  const Stroke &s = *a->stroke;
  d.history.appendDirect(std::move(a));
  d.strokeRenderer(s, d.canvasImage);
  // Worked out from the pixels and not just set to false, because an eraser stroke can leave the
  // drawing empty.
  currentCell(d).isBlank = isFullyTransparent(d.canvasImage);
  d.canvasChanged = true;
  d.history.finishDirect(d.cancellingGesture);
}

// Both images are brought to one format first, so the same picture read from a PNG and from the
// canvas compares equal. Premultiplying also drops the color hidden under fully transparent
// pixels.
bool samePixels(const QImage &a, const QImage &b) {
  return a.size() == b.size() && a.convertToFormat(QImage::Format_ARGB32_Premultiplied) ==
                                     b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray fileBytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class DocumentUndo : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be saved before the document is opened, which takes its canvas size from these
    // preferences. A small canvas keeps the pixel comparisons quick.
    savePrefsNow({{"defaultwidth", 64}, {"defaultheight", 48}});
    doc = run(host.openFromUrl(std::nullopt));
    ASSERT_TRUE(doc);
    // recordStroke calls this renderer directly, so it has to be set before the first stroke.
    doc->strokeRenderer = paintStroke;
    ASSERT_EQ(doc->canvasImage.size(), QSize(64, 48));
  }
  void TearDown() override {
    // Queued commands must finish while the host and the document still exist; the members are
    // destroyed after this. The size preferences are then set to 1920 by 1080 so that 64 by 48
    // does not stay behind for later tests.
    drainQueue();
    savePrefsNow({{"defaultwidth", 1920}, {"defaultheight", 1080}});
  }
  // These two wait for the whole step, so the result can be checked on the next line. Passing true
  // would go through the action queue instead.
  void undo() { run(doc->undoPressed(false)); }
  void redo() { run(doc->redoPressed(false)); }

  DocumentHost host;
  std::shared_ptr<Document> doc;
};

TEST_F(DocumentUndo, StrokesAndFillsComeBackPixelForPixel) {
  // states[i] is the canvas after i edits and states[0] the untouched one, so five edits give six
  // states. The copies are deep, as the canvas goes on being painted on.
  std::vector<QImage> states{doc->canvasImage.copy()};
  std::vector<bool> blanks{currentCell(*doc).isBlank};
  std::vector<std::unique_ptr<Stroke>> edits;
  edits.push_back(makeStroke({{5, 5}, {40, 30}, {60, 10}}, 0xFFFF0000, 4));
  edits.push_back(makeStroke({{10, 10}}, 0xFF00FF00, 20, /*fill=*/true));
  edits.push_back(makeStroke({{0, 40}, {63, 0}}, 0x800000FF, 7));
  edits.push_back(makeStroke({{0, 0}, {63, 47}}, 0xFF000000, 9, false, /*eraser=*/true));
  edits.push_back(makeStroke({{30, 2}}, 0xFFFFFF00, 12, true));
  for (auto &e : edits) {
    recordStroke(*doc, std::move(e));
    states.push_back(doc->canvasImage.copy());
    blanks.push_back(currentCell(*doc).isBlank);
  }
  ASSERT_TRUE(samePixels(doc->canvasImage, states[5]));
  EXPECT_TRUE(doc->history.canUndo());
  EXPECT_FALSE(doc->history.canRedo());

  // Starts at 4 because the canvas already shows state 5. The index is signed so that the loop can
  // end below 0.
  for (int i = 4; i >= 0; --i) {
    undo();
    EXPECT_TRUE(samePixels(doc->canvasImage, states[size_t(i)])) << "after undo to state " << i;
    EXPECT_EQ(currentCell(*doc).isBlank, blanks[size_t(i)]) << i;
  }
  EXPECT_FALSE(doc->history.canUndo());
  EXPECT_TRUE(doc->history.canRedo());
  for (int i = 1; i <= 5; ++i) {
    redo();
    EXPECT_TRUE(samePixels(doc->canvasImage, states[size_t(i)])) << "after redo to state " << i;
    EXPECT_EQ(currentCell(*doc).isBlank, blanks[size_t(i)]) << i;
  }
  EXPECT_FALSE(doc->history.canRedo());
  // Back and forth in the middle, through the queued command as the toolbar
  // uses it.
  run(doc->undoPressed(true));
  // Two queued steps lead from state 5 to state 3, but they may still be pending when the calls
  // return, so the queue is drained before the pixels are compared.
  run(doc->undoPressed(true));
  drainQueue();
  EXPECT_TRUE(samePixels(doc->canvasImage, states[3]));
  redo();
  EXPECT_TRUE(samePixels(doc->canvasImage, states[4]));
  // The restored pixels reach the drawing's PNG when the drawing is saved.
  ASSERT_TRUE(run(doc->saveCurrentDrawing(true)));
  EXPECT_TRUE(samePixels(imageFromFile(doc->getFilePath(doc->currentLayer, doc->currentDrawing)), states[4]));
  EXPECT_TRUE(doc->undoFailures.isEmpty());
}

// Each case spoils only the backup of the second of two strokes. The undo must then leave the
// pixels, the blank flag and both lists as they were, and report one failure.
TEST_F(DocumentUndo, MissingOrDamagedBackupStopsTheStepAndChangesNothing) {
  struct Case {
    const char *what;
    std::function<void(const QString &path)> damage;
  };
  const std::vector<Case> cases = {
      {"missing", [](const QString &p) { QFile::remove(p); }},
      {"truncated",
       [](const QString &p) {
         // The bytes must be read before the file is opened for writing, which empties it. A
         // failed assertion in one of these lambdas leaves only the lambda, not the test.
         QByteArray b = fileBytes(p);
         QFile f(p);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(b.left(b.size() / 2));
       }},
      {"garbage",
       [](const QString &p) {
         QFile f(p);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(QByteArray(500, 'x'));
       }},
      {"one byte flipped in the middle",
       [](const QString &p) {
         QByteArray b = fileBytes(p);
         // Flips a single bit and keeps the file's length, so a check of the size alone would not
         // notice the damage.
         b[b.size() / 2] = char(b[b.size() / 2] ^ 0x10);
         QFile f(p);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(b);
       }},
      {"another size",
       [](const QString &p) {
         // This backup is a readable raw image in itself and wrong only for this canvas: 10 by 10
         // pixels where 64 by 48 are needed.
         QImage other(10, 10, QImage::Format_ARGB32_Premultiplied);
         other.fill(Qt::red);
         ASSERT_TRUE(saveToRawFile(other, p));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one document, so history and failures are cleared to make the counts below,
    // 2 records and 1 failure, hold for each case.
    doc->history.emptyBoth();
    doc->undoFailures.clear();
    recordStroke(*doc, makeStroke({{5, 5}, {50, 40}}, 0xFF123456, 5));
    recordStroke(*doc, makeStroke({{50, 5}, {5, 40}}, 0xFF654321, 5));
    // Without this wait the backup might be written only after it was damaged, and the undo would
    // find it intact.
    run(doc->waitForBackups());
    const QString path = combinePath(tempFolder(), *doc->history.top()->backupId);
    c.damage(path);
    const QImage before = doc->canvasImage.copy();
    const bool blankBefore = currentCell(*doc).isBlank;
    // Kept as a pointer to show that the very same record is still on top, not one that was taken
    // off and put back as a copy.
    const Action *top = doc->history.top();

    undo();
    EXPECT_TRUE(samePixels(doc->canvasImage, before));
    EXPECT_EQ(currentCell(*doc).isBlank, blankBefore);
    EXPECT_EQ(doc->history.top(), top);
    EXPECT_EQ(doc->history.actions().size(), 2u);
    EXPECT_TRUE(doc->history.undoneActions().empty());
    EXPECT_TRUE(doc->history.canUndo());
    EXPECT_FALSE(doc->history.canRedo());
    ASSERT_EQ(doc->undoFailures.size(), 1);
    EXPECT_TRUE(doc->undoFailures[0].contains("missing or damaged"));
  }
}

TEST_F(DocumentUndo, FailureInsideAGroupLeavesTheWholeGroup) {
  const QImage start = doc->canvasImage.copy();
  // The begin and end records enclose the two strokes, which makes four records: begin at index 0,
  // the strokes at 1 and 2, end at 3.
  doc->history.appendDirect(std::make_unique<BeginAction>());
  recordStroke(*doc, makeStroke({{5, 5}, {50, 40}}, 0xFFFF0000, 5));
  recordStroke(*doc, makeStroke({{50, 5}, {5, 40}}, 0xFF00FF00, 5));
  doc->history.appendDirect(std::make_unique<EndAction>());
  run(doc->waitForBackups());
  const QImage after = doc->canvasImage.copy();

  // One command undoes and redoes the group, and the step ends with the
  // layers refreshed once the group is through.
  const quint64 listBefore = doc->layerDrawList.installedTicket();
  undo();
  EXPECT_TRUE(samePixels(doc->canvasImage, start));
  EXPECT_FALSE(doc->history.canUndo());
  EXPECT_TRUE(doc->layersReady);
  EXPECT_GT(doc->layerDrawList.installedTicket(), listBefore);
  redo();
  EXPECT_TRUE(samePixels(doc->canvasImage, after));
  EXPECT_EQ(doc->history.actions().size(), 4u);

  // The first stroke's backup goes missing: nothing of the group is undone.
  QFile::remove(combinePath(tempFolder(), *doc->history.actions()[1]->backupId));
  undo();
  EXPECT_TRUE(samePixels(doc->canvasImage, after));
  EXPECT_EQ(doc->history.actions().size(), 4u);
  EXPECT_TRUE(doc->history.undoneActions().empty());
  EXPECT_EQ(doc->undoFailures.size(), 1);
  EXPECT_TRUE(doc->layersReady);
}

TEST_F(DocumentUndo, TrimmedRecordsTakeTheirBackupsAlong) {
  // The remainder keeps x between 0 and 59, inside the canvas, and the index in the color's low
  // byte makes each fill different.
  for (int i = 0; i < 100; ++i) recordStroke(*doc, makeStroke({{double(i % 60), 3}}, 0xFF000000 | i, 2, true));
  run(doc->waitForBackups());
  // The ids must be noted now, as the records that hold them are gone once the next three strokes
  // push them out.
  std::vector<QString> first;
  for (int i = 0; i < 3; ++i) first.push_back(*doc->history.actions()[size_t(i)]->backupId);
  for (const QString &id : first) EXPECT_TRUE(fileExists(combinePath(tempFolder(), id)));
  // The history holds 100 records, so three more push out the three oldest.
  for (int i = 0; i < 3; ++i) recordStroke(*doc, makeStroke({{5, 5}}, 0xFFABCDEF, 3, true));
  // The deletions are started on a worker, not awaited.
  auto anyLeft = [&] {
    for (const QString &id : first)
      if (fileExists(combinePath(tempFolder(), id))) return true;
    return false;
  };
  // Gives the worker at least 10 seconds, 1000 waits of 10 ms, and stops as soon as the three
  // files are gone.
  for (int i = 0; i < 1000 && anyLeft(); ++i) run(delay(10));
  EXPECT_EQ(doc->history.actions().size(), 100u);
  for (const QString &id : first) EXPECT_FALSE(fileExists(combinePath(tempFolder(), id))) << id.toStdString();
  // The record that is now the oldest must still have its backup, so no more than the trimmed ones
  // were deleted.
  EXPECT_TRUE(fileExists(combinePath(tempFolder(), *doc->history.actions().front()->backupId)));
}

// Steps by drawing move the playhead into the drawing they make current; the
// record of the steps must hold that frame, so that redoing them lands where
// the steps did and not on a frame of another drawing.
TEST_F(DocumentUndo, RedoingStepsByDrawingLandsOnAFrameOfTheDrawingTheyMadeCurrent) {
  // Together with the drawing the layer starts with, this makes three, at indexes 0 to 2.
  run(doc->newDrawing(1, 1, QString()));
  run(doc->newDrawing(1, 2, QString()));
  auto &drawings = doc->layers[1].drawings;
  drawings[0].length = 3;  // frames 0-2
  drawings[1].length = 2;  // frames 3-4
  drawings[2].length = 4;  // frames 5-8
  doc->refreshMovieLength();
  struct Case {
    const char *name;
    qint64 drawing, playhead;
    std::vector<bool> forward;  // true: next drawing, false: previous
    qint64 drawingAfter, playheadAfter;
  };
  // A step lands on the first frame of its target. The run from drawing 0 goes to 1, 2 and back to
  // 1, so the playhead ends on 3, where drawing 1 starts.
  const std::vector<Case> cases{
      {"next from inside a drawing", 0, 1, {true}, 1, 3},
      {"previous from a later frame", 2, 7, {false}, 1, 3},
      {"a run of steps", 0, 2, {true, true, false}, 1, 3},
      {"next twice", 0, 0, {true, true}, 2, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    doc->currentDrawing = c.drawing;
    doc->setPlayhead(c.playhead);
    run(doc->loadFrame(false));
    // Emptied after the start position is loaded, so that the history holds nothing but the steps
    // under test.
    doc->history.emptyBoth();
    for (bool f : c.forward) run(f ? doc->nextDrawing() : doc->previousDrawing());
    ASSERT_EQ(doc->currentDrawing, c.drawingAfter);
    ASSERT_EQ(doc->playhead, c.playheadAfter);
    const QString counter = doc->frameCounter;

    // One undo returns from the whole run and one redo repeats it, even for three steps, so steps
    // in a row count as a single one.
    undo();
    EXPECT_EQ(doc->currentDrawing, c.drawing);
    EXPECT_EQ(doc->playhead, c.playhead);
    redo();
    EXPECT_EQ(doc->currentDrawing, c.drawingAfter);
    EXPECT_EQ(doc->playhead, c.playheadAfter);
    EXPECT_EQ(doc->frameCounter.toStdString(), counter.toStdString());
    EXPECT_FALSE(doc->history.canRedo());
  }
}

TEST_F(DocumentUndo, NavigationIsUndoneToWhereTheEditWasMade) {
  const QImage blank = doc->canvasImage.copy();
  run(doc->newDrawing(1, 1, QString()));
  run(doc->loadFrame(false));
  // Drops what adding the drawing recorded. From here the history is stroke, navigation, stroke,
  // which the three undos below take back one by one.
  doc->history.emptyBoth();
  recordStroke(*doc, makeStroke({{5, 5}, {60, 40}}, 0xFFFF0000, 6));
  const QImage first = doc->canvasImage.copy();
  run(doc->performClick(1, 1));  // records the navigation
  ASSERT_EQ(doc->currentDrawing, 1);
  ASSERT_TRUE(doc->history.top()->is<LoadFrameAction>());
  recordStroke(*doc, makeStroke({{60, 5}, {5, 40}}, 0xFF0000FF, 6));
  const QImage second = doc->canvasImage.copy();

  undo();  // the stroke on drawing 1
  EXPECT_EQ(doc->currentDrawing, 1);
  EXPECT_TRUE(samePixels(doc->canvasImage, blank));
  undo();  // back to drawing 0, which shows its stroke
  EXPECT_EQ(doc->currentDrawing, 0);
  EXPECT_EQ(doc->lastDrawing, 0);
  EXPECT_TRUE(samePixels(doc->canvasImage, first));
  undo();
  EXPECT_TRUE(samePixels(doc->canvasImage, blank));
  EXPECT_FALSE(doc->history.canUndo());

  // Two redos bring back the stroke on drawing 0 and then the navigation, so drawing 1 is current
  // but still blank. The third restores its stroke.
  redo();
  redo();
  EXPECT_EQ(doc->currentDrawing, 1);
  EXPECT_TRUE(samePixels(doc->canvasImage, blank));
  redo();
  EXPECT_TRUE(samePixels(doc->canvasImage, second));
  // Both drawings went to their PNGs on the way.
  run(doc->saveCurrentDrawing(true));
  // The PNGs may be read only once the pending saves have ended.
  run(waitUntilNothingSaving());
  EXPECT_TRUE(samePixels(imageFromFile(doc->getFilePath(1, 0)), first));
  EXPECT_TRUE(samePixels(imageFromFile(doc->getFilePath(1, 1)), second));

  // Navigating after an undo empties the redo list.
  undo();
  run(doc->performClick(1, 0));
  EXPECT_TRUE(doc->history.undoneActions().empty());
  EXPECT_FALSE(doc->history.canRedo());
}

TEST_F(DocumentUndo, ReleasedMultiSelectionSwapsBackupsInOnlyWhenAllAreThere) {
  run(doc->newDrawing(1, 1, QString()));
  // A save still under way could overwrite the PNGs that are written by hand below.
  run(waitUntilNothingSaving());
  // The drawings as the release left them, and the copies taken before.
  auto solid = [](QRgb c) {
    QImage i(64, 48, QImage::Format_ARGB32_Premultiplied);
    i.fill(c);
    return i;
  };
  ASSERT_TRUE(writePngFile(doc->getFilePath(1, 0), solid(0xFF111111)));
  ASSERT_TRUE(writePngFile(doc->getFilePath(1, 1), solid(0xFF222222)));
  const QString id = uniqueId();
  // The backup of a selection is a folder named by its id. It holds the canvas as raw pixels in
  // "backup" and one PNG per drawing, named by layer and drawing: "1.0" and "1.1".
  const QString folder = combinePath(tempFolder(), id);
  ASSERT_TRUE(createDir(folder));
  ASSERT_TRUE(saveToRawFile(solid(0xFF333333), combinePath(folder, "backup")));
  ASSERT_TRUE(writePngFile(combinePath(folder, "1.0"), solid(0xFFAA0000)));
  ASSERT_TRUE(writePngFile(combinePath(folder, "1.1"), solid(0xFF00AA00)));

  // Leaves two records, a fill below and the deselection on top, so that undoing the deselection
  // can be told from undoing the edit before it.
  auto push = [&] {
    doc->history.emptyBoth();
    recordStroke(*doc, makeStroke({{1, 1}}, 0xFF000000, 3, true));  // an edit of the selection
    auto a = std::make_unique<DeselectDrawingsAction>();
    a->backupId = id;
    a->selection = {{1, 0}, {1, 1}};
    doc->addAction(std::move(a));
    run(doc->waitForBackups());
  };

  // One copy unreadable halfway: neither drawing is touched.
  push();
  const QByteArray png0 = fileBytes(doc->getFilePath(1, 0)), png1 = fileBytes(doc->getFilePath(1, 1));
  // Drawing 0 still has its copy, so a step that swapped files in one at a time would already have
  // changed it before failing on drawing 1.
  QFile::rename(combinePath(folder, "1.1"), combinePath(folder, "1.1.away"));
  undo();
  EXPECT_EQ(fileBytes(doc->getFilePath(1, 0)), png0);
  EXPECT_EQ(fileBytes(doc->getFilePath(1, 1)), png1);
  EXPECT_TRUE(doc->history.top()->is<DeselectDrawingsAction>());
  EXPECT_TRUE(doc->selectedDrawings.empty());
  EXPECT_EQ(doc->undoFailures.size(), 1);
  // The temporary files made next to the drawings must not be left behind when the step fails.
  EXPECT_TRUE(QDir(doc->getLayerDir(1)).entryList({"*.undo-*"}).isEmpty());

  // The same copy going missing after the check, while the handler copies:
  // the first drawing has been copied already, yet nothing is swapped in.
  {
    // The handler is called directly, which passes over the check that undo makes first, so it
    // meets the missing copy in the middle of its own work.
    DeselectDrawingsAction direct;
    direct.backupId = id;
    direct.selection = {{1, 0}, {1, 1}};
    EXPECT_FALSE(run(doc->undo_deselectDrawings(direct)));
    EXPECT_EQ(fileBytes(doc->getFilePath(1, 0)), png0);
    EXPECT_EQ(fileBytes(doc->getFilePath(1, 1)), png1);
    EXPECT_TRUE(QDir(doc->getLayerDir(1)).entryList({"*.undo-*"}).isEmpty());
    EXPECT_TRUE(doc->selectedDrawings.empty());
  }

  // With both copies there, both come back and the selection with them.
  QFile::rename(combinePath(folder, "1.1.away"), combinePath(folder, "1.1"));
  // The refused undo left the deselection on top of the history, so it can simply be tried again.
  undo();
  // The bytes are compared and not just the pixels: the copies are put in place as they are,
  // without being encoded anew.
  EXPECT_EQ(fileBytes(doc->getFilePath(1, 0)), fileBytes(combinePath(folder, "1.0")));
  EXPECT_EQ(fileBytes(doc->getFilePath(1, 1)), fileBytes(combinePath(folder, "1.1")));
  EXPECT_EQ(doc->selectedDrawings, (DrawingSelection{{1, 0}, {1, 1}}));
  EXPECT_TRUE(samePixels(doc->canvasImage, solid(0xFF333333)));
  EXPECT_TRUE(doc->history.top()->is<StrokeAction>());
  redo();
  EXPECT_TRUE(doc->selectedDrawings.empty());
}

TEST_F(DocumentUndo, LabelChangeThatClearedTheDrawingBringsPixelsBack) {
  recordStroke(*doc, makeStroke({{5, 5}, {60, 40}}, 0xFFFF0000, 6));
  const QImage drawn = doc->canvasImage.copy();
  // A label change that clears the drawing records a backup and the flag.
  auto a = std::make_unique<LabelChangeAction>(QString(), QString("x"));
  // Must come before the image is replaced by the blank one, or the backup would hold no pixels to
  // bring back. The flag is false here, as the drawing has a stroke.
  a->backupId = doc->saveToBackup();
  a->flag = currentCell(*doc).isBlank;
  currentCell(*doc).label = "x";
  doc->setMyImage(doc->blank);
  currentCell(*doc).isBlank = true;
  doc->addAction(std::move(a));

  undo();
  EXPECT_EQ(currentCell(*doc).label, "");
  EXPECT_FALSE(currentCell(*doc).isBlank);
  EXPECT_TRUE(samePixels(doc->canvasImage, drawn));
  redo();
  EXPECT_EQ(currentCell(*doc).label, "x");

  // Without its backup the label stays too.
  QFile::remove(combinePath(tempFolder(), *doc->history.top()->backupId));
  undo();
  EXPECT_EQ(currentCell(*doc).label, "x");
  EXPECT_EQ(doc->undoFailures.size(), 1);
}

TEST_F(DocumentUndo, CommandsAreIgnoredWhileDraggingOrDrawingALasso) {
  recordStroke(*doc, makeStroke({{5, 5}, {60, 40}}, 0xFFFF0000, 6));
  const QImage drawn = doc->canvasImage.copy();
  doc->dragStandIn = true;
  undo();
  EXPECT_TRUE(samePixels(doc->canvasImage, drawn));
  doc->dragStandIn = false;
  doc->lassoOutlineRunning = true;
  undo();
  EXPECT_TRUE(samePixels(doc->canvasImage, drawn));
  EXPECT_EQ(doc->history.actions().size(), 1u);
  doc->lassoOutlineRunning = false;
  // The same command works once both flags are off, which shows that they alone held it back.
  undo();
  EXPECT_FALSE(samePixels(doc->canvasImage, drawn));
}

TEST_F(DocumentUndo, NothingToUndoAfterSaveAndReopen) {
  recordStroke(*doc, makeStroke({{5, 5}, {60, 40}}, 0xFFFF0000, 6));
  ASSERT_TRUE(doc->history.canUndo());
  // The project is saved to a fresh folder, so nothing from an earlier run can be opened in its
  // place.
  const QString folder = combinePath(test::freshDir("undo-reopen"), "p.zt");
  ASSERT_TRUE(run(doc->saveTo(folder)));
  auto reopened = run(host.openFromUrl(folder, true));
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(reopened->history.actions().empty());
  EXPECT_FALSE(reopened->history.canUndo());
  EXPECT_FALSE(reopened->history.canRedo());
  const QImage shown = reopened->canvasImage.copy();
  run(reopened->undoPressed(false));
  EXPECT_TRUE(samePixels(reopened->canvasImage, shown));
  // Guards the comparison above: the reopened canvas shows the saved stroke, so the undo did have
  // pixels it could have changed.
  EXPECT_FALSE(isFullyTransparent(shown));
}

TEST_F(DocumentUndo, LayerRecordsWithoutTheirFolderBackupAreRefused) {
  auto deleted = std::make_unique<DeleteLayerAction>();
  // The id is fresh and nothing is stored under it, so the step has to be refused and the record
  // stays in the undo list.
  deleted->backupId = uniqueId();  // never written
  deleted->layer = Layer(1);
  doc->addAction(std::move(deleted));
  undo();
  EXPECT_EQ(doc->history.actions().size(), 1u);
  ASSERT_EQ(doc->undoFailures.size(), 1);
  EXPECT_TRUE(doc->undoFailures[0].contains("missing or damaged"));

  // The redo list is built by hand, because the refused undo moved nothing into it.
  UndoHistory::List redoList;
  auto added = std::make_unique<AddLayerAction>();
  added->backupId = uniqueId();
  redoList.push_back(std::move(added));
  doc->history.restoreUndone(std::move(redoList));
  ASSERT_TRUE(doc->history.canRedo());
  redo();
  // Both lists keep their one record: the added layer was not redone, and the deletion from before
  // is still there. The failures add up to two, as they were not cleared in between.
  EXPECT_EQ(doc->history.undoneActions().size(), 1u);
  EXPECT_EQ(doc->history.actions().size(), 1u);
  ASSERT_EQ(doc->undoFailures.size(), 2);
  EXPECT_TRUE(doc->undoFailures[1].contains("missing or damaged"));
}

}  // namespace undo_test
