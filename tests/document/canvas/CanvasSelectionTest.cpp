#include <gtest/gtest.h>
#include <zlib.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QTest>
#include <QTouchEvent>
#include <functional>
#include <set>

#include "document/Await.h"
#include "document/canvas/CanvasView.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/DocumentTestSupport.h"
#include "document/canvas/CanvasWidget.h"
#include "paint/Clipboard.h"
#include "paint/SelectionRecords.h"
#include "utils/ActionQueue.h"
#include "utils/Png.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace canvas_selection_test {

using namespace zt;
using zt::test::run;

void drainQueue() {
  for (int round = 0; round < 3; ++round) {
    while (pendingActions() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

QPointingDevice *touchScreen() {
  static QPointingDevice *device = QTest::createTouchDevice();
  return device;
}

QImage patterned(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgba((x * 5) & 255, (y * 3) & 255, (x ^ y) & 255, 255));
  return img;
}

QImage premul(const QImage &i) {
  return i.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

int selectRecordsOnTop(const UndoHistory &h) {
  int n = 0;
  for (auto it = h.actions().rbegin(); it != h.actions().rend() && (*it)->is<SelectAction>(); ++it) ++n;
  return n;
}

// The selection through the canvas on screen: every press, move and release
// is a real event on the widget, and the handles a press tests are the ones
// the widget's last paint laid out.
class CanvasSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savePrefsNow({{"defaultwidth", 120}, {"defaultheight", 90}, {"feather", 0}});
    doc = run(host.openFromUrl(std::nullopt));
    ASSERT_TRUE(doc);
    view = CanvasView::attach(*doc);
    view->brushFolder = zt::test::freshDir("brushes");
    run(view->setup());
    view->antialias = false;
    original = patterned(120, 90);
    view->setMyImage(original);
    doc->currentTool = int(Tool::lasso);
    // 120 x 90 fitted into 480 x 360: 400 %, so the 30-pixel hit squares
    // leave the middle of a small selection free.
    widget = std::make_unique<CanvasWidget>(doc);
    widget->resize(480, 360);
    widget->show();
    drainQueue();
  }
  void TearDown() override {
    drainQueue();
    widget.reset();
    drainQueue();
    savePrefsNow({{"defaultwidth", 1920}, {"defaultheight", 1080}});
  }

  QPointF onScreen(QPointF canvasPoint) const { return widget->view().viewMatrix.map(canvasPoint); }
  // What the artist sees before pressing: a painted canvas, whose overlay
  // laid out the handles.
  void paintNow() {
    drainQueue();
    widget->repaint();
  }
  void mouse(QEvent::Type type, QPointF canvasPoint) {
    const QPointF p = onScreen(canvasPoint);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent e(type, p, widget->mapToGlobal(p), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget.get(), &e);
  }
  void drag(std::vector<QPointF> pts) {
    paintNow();
    mouse(QEvent::MouseButtonPress, pts[0]);
    for (size_t i = 1; i < pts.size(); ++i) mouse(QEvent::MouseMove, pts[i]);
    mouse(QEvent::MouseButtonRelease, pts.back());
    drainQueue();
  }
  // One finger by id, in canvas pixels (on whole view pixels); the other
  // fingers down stay put.
  void finger(int id, QEventPoint::State state, QPointF canvasPoint) {
    const QPoint at = onScreen(canvasPoint).toPoint();
    auto seq = QTest::touchEvent(widget.get(), touchScreen(), /*autoCommit=*/false);
    for (int other : fingers_)
      if (other != id) seq.stationary(other);
    if (state == QEventPoint::State::Pressed) {
      seq.press(id, at);
      fingers_.insert(id);
    } else if (state == QEventPoint::State::Updated) {
      seq.move(id, at);
    } else {
      seq.release(id, at);
      fingers_.erase(id);
    }
    seq.commit();
  }
  void press(int id, QPointF c) { finger(id, QEventPoint::State::Pressed, c); }
  void moveTo(int id, QPointF c) { finger(id, QEventPoint::State::Updated, c); }
  void lift(int id, QPointF c) { finger(id, QEventPoint::State::Released, c); }
  // A rectangular lasso outline through the pointer: the outline starts at
  // the first move, not at the press.
  void lassoRect(double l, double t, double r, double b) { drag({{0, 0}, {l, t}, {r, t}, {r, b}, {l, b}}); }
  QImage canvas() const { return premul(view->canvasContents()); }
  void undo() { run(doc->undoPressed(false)); }
  void redo() { run(doc->redoPressed(false)); }
  void selectTool(int tool) {
    CanvasWidget *w = widget.get();
    doInOrder([w, tool]() -> QCoro::Task<void> { ZT_AWAIT(w->tools().selectTool(tool)); });
    drainQueue();
  }

  DocumentHost host;
  std::shared_ptr<Document> doc;
  std::shared_ptr<CanvasView> view;
  std::unique_ptr<CanvasWidget> widget;
  QImage original;
  std::set<int> fingers_;
};

TEST_F(CanvasSelectionTest, LassoLiftsAndSelectNonePutsEveryPixelBack) {
  lassoRect(20, 20, 60, 50);
  EXPECT_EQ(view->mode(), Mode::lasso);
  EXPECT_FALSE(view->lassoRunning);
  ASSERT_TRUE(doc->history.top()->is<SelectAction>());
  Stroke *s = floatingStroke(doc->history);
  ASSERT_TRUE(s && s->liftedImage);
  // The outline began at the first move (20, 20), not at the press (0, 0).
  EXPECT_EQ(s->lassoPath->boundingRect(), QRectF(20, 20, 40, 30));
  EXPECT_EQ(canvas().pixel(30, 30), 0u);                  // the hole
  EXPECT_EQ(canvas().pixel(5, 5), original.pixel(5, 5));  // untouched outside
  EXPECT_EQ(s->liftedImage->getImage().pixel(30, 30), original.pixel(30, 30));
  EXPECT_TRUE(view->lassoPanel.transformEnabled && view->lassoPanel.copyEnabled);
  // The picture of the layer shows the floating pixels over the hole.
  ASSERT_TRUE(view->layerPicture);
  EXPECT_FALSE(view->layerPicture->floating.isNull());

  run(doc->selectNonePressed());
  EXPECT_EQ(view->mode(), Mode::none);
  EXPECT_EQ(canvas(), original);
  EXPECT_TRUE(doc->history.top()->is<StrokeAction>());
  EXPECT_FALSE(view->lassoPanel.transformEnabled);
}

TEST_F(CanvasSelectionTest, MoveThenCommitThenUndoAndRedoEachStep) {
  lassoRect(20, 20, 60, 50);
  // Press inside; the first move anchors the move, the next one moves by (10, 5).
  drag({{30, 30}, {30, 30}, {40, 35}});
  EXPECT_EQ(view->mode(), Mode::lasso);
  Stroke *s = floatingStroke(doc->history);
  EXPECT_EQ(s->x, 10);
  EXPECT_EQ(s->y, 5);
  EXPECT_EQ(selectRecordsOnTop(doc->history), 2);
  EXPECT_EQ(view->lassoPanel.x, 10);

  // A click outside commits.
  drag({{110, 80}});
  EXPECT_EQ(view->mode(), Mode::none);
  QImage moved = original;
  {
    QImage hole = original.copy(20, 20, 40, 30);
    QPainter p(&moved);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(20, 20, 40, 30, Qt::transparent);
    p.drawImage(30, 25, hole);
  }
  const QImage committed = canvas();
  EXPECT_EQ(committed, premul(moved));

  // Undo the commit: the moved selection floats again over the hole.
  undo();
  EXPECT_EQ(view->mode(), Mode::lasso);
  EXPECT_EQ(floatingStroke(doc->history)->x, 10);
  EXPECT_EQ(canvas().pixel(30, 30), 0u);
  // Undo the move: the selection as it was lifted.
  undo();
  EXPECT_EQ(view->mode(), Mode::lasso);
  EXPECT_EQ(floatingStroke(doc->history)->x, 0);
  EXPECT_EQ(selectRecordsOnTop(doc->history), 1);
  // Undo the lift: the drawing as before, nothing floats.
  undo();
  EXPECT_EQ(view->mode(), Mode::none);
  EXPECT_EQ(canvas(), original);

  // And forward again, step by step.
  redo();
  EXPECT_EQ(view->mode(), Mode::lasso);
  EXPECT_EQ(floatingStroke(doc->history)->x, 0);
  EXPECT_EQ(canvas().pixel(30, 30), 0u);
  redo();
  EXPECT_EQ(floatingStroke(doc->history)->x, 10);
  redo();
  EXPECT_EQ(canvas(), committed);
}

TEST_F(CanvasSelectionTest, HandlesScaleRotateFlipAndDelete) {
  lassoRect(20, 20, 60, 50);  // pivot (40, 35)
  paintNow();
  ASSERT_TRUE(view->handles.valid);
  // The right side's handle, dragged twice as far from the pivot.
  const QPointF right = view->handles.outerHandlePoints[3];
  drag({right, right + QPointF(10, 0), QPointF(40 + 2 * (right.x() - 40), 35)});
  Stroke *s = floatingStroke(doc->history);
  // The distance is truncated to whole pixels: 40.5 counts as 40.
  const double measure = right.x() - 40;
  EXPECT_DOUBLE_EQ(s->scaleX, 100 * std::trunc(2 * measure) / measure);
  EXPECT_EQ(s->scale, 100);
  // Rotate from beyond the top-left corner.
  paintNow();
  const QPointF corner = view->handles.rotatePoints[0];
  drag({corner, corner + QPointF(1, -1),
        QPointF(40, 35) + (corner - QPointF(40, 35)) * QTransform().rotate(30)});
  EXPECT_NEAR(floatingStroke(doc->history)->rotation, 30, 1.5);
  EXPECT_EQ(selectRecordsOnTop(doc->history), 2);  // every edit folds into the second record
  view->flipHorizontal();
  EXPECT_TRUE(floatingStroke(doc->history)->flipX);
  EXPECT_NEAR(floatingStroke(doc->history)->rotation, -30, 1.5);
  EXPECT_EQ(selectRecordsOnTop(doc->history), 2);

  // Delete: the hole stays, nothing comes back; undo brings the pixels back.
  run(doc->deleteSelection());
  EXPECT_EQ(view->mode(), Mode::none);
  EXPECT_EQ(canvas().pixel(30, 30), 0u);
  EXPECT_EQ(canvas().pixel(5, 5), original.pixel(5, 5));
  undo();
  EXPECT_EQ(view->mode(), Mode::lasso);
  redo();
  EXPECT_EQ(canvas().pixel(30, 30), 0u);
  EXPECT_EQ(canvas().pixel(5, 5), original.pixel(5, 5));
}

TEST_F(CanvasSelectionTest, SelectAllSlidersAndFeatherFold) {
  run(doc->selectAllPressed());
  EXPECT_EQ(view->mode(), Mode::lasso);
  EXPECT_EQ(floatingStroke(doc->history)->lassoPath->boundingRect(), QRectF(0, 0, 120, 90));
  // The drawing is empty until the selection is committed.
  EXPECT_EQ(canvas().pixel(119, 89), 0u);
  for (double v : {3.0, 7.0, 0.0}) view->xTranslateSelection(v);
  EXPECT_EQ(selectRecordsOnTop(doc->history), 2);
  run(view->featherChanged(4));
  EXPECT_EQ(floatingStroke(doc->history)->blur, 4);
  EXPECT_EQ(selectRecordsOnTop(doc->history), 2);
  // Untransformed after all: commit restores every pixel from the backup.
  run(doc->selectNonePressed());
  EXPECT_EQ(canvas(), original);
}

TEST_F(CanvasSelectionTest, SecondPointerCancelsTheOutline) {
  const size_t before = doc->history.actions().size();
  press(0, {0, 0});
  moveTo(0, {10, 10});
  moveTo(0, {50, 10});
  drainQueue();
  EXPECT_TRUE(view->lassoRunning);
  EXPECT_FALSE(view->lassoPanel.pasteEnabled);
  // A second finger: the outline and its record go, the fingers now zoom.
  press(1, {80, 60});
  drainQueue();
  EXPECT_FALSE(view->lassoRunning);
  EXPECT_EQ(doc->history.actions().size(), before);
  EXPECT_EQ(view->mode(), Mode::zoom);
  EXPECT_TRUE(view->lassoPanel.pasteEnabled);
  lift(1, {80, 60});
  lift(0, {50, 10});
  drainQueue();
  EXPECT_EQ(view->mode(), Mode::none);
  EXPECT_EQ(doc->history.actions().size(), before);
  EXPECT_EQ(canvas(), original);
}

TEST_F(CanvasSelectionTest, LassoFillFillsAtOnce) {
  doc->currentTool = int(Tool::bucket);
  doc->frontBehindInsideFill = 0;  // in front
  view->lassoFill = true;
  doc->setBrushRgb(0xFF0000FF);
  lassoRect(20, 20, 60, 50);
  EXPECT_EQ(view->mode(), Mode::none);
  EXPECT_TRUE(doc->history.top()->is<StrokeAction>());
  EXPECT_EQ(canvas().pixel(30, 30), 0xFF0000FFu);
  undo();
  EXPECT_EQ(canvas(), original);
  redo();
  EXPECT_EQ(canvas().pixel(30, 30), 0xFF0000FFu);
}

TEST_F(CanvasSelectionTest, CopyAndPasteThroughTheClipboard) {
  lassoRect(20, 20, 60, 50);
  drag({{30, 30}, {30, 30}, {40, 35}});  // moved by (10, 5)
  run(doc->copyPressed());
  const QMimeData *data = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(data);
  for (const QString &f : clipboardPngFormats()) EXPECT_TRUE(data->hasFormat(f)) << f.toStdString();
  const QImage onClipboard = decodePng(data->data("image/png"));
  EXPECT_EQ(onClipboard.size(), QSize(120, 90));

  // Paste on the same drawing: the first selection is committed, a second
  // one with the same outline and transform floats on top of it.
  doc->currentTool = int(Tool::brush);
  run(doc->pastePressed());
  EXPECT_EQ(doc->currentTool, int(Tool::lasso));
  EXPECT_EQ(view->mode(), Mode::lasso);
  Stroke *pasted = floatingStroke(doc->history);
  ASSERT_TRUE(pasted);
  EXPECT_TRUE(pasted->pasted);
  EXPECT_EQ(pasted->x, 10);
  EXPECT_EQ(pasted->y, 5);
  EXPECT_EQ(pasted->lassoPath->boundingRect(), QRectF(20, 20, 40, 30));
  EXPECT_FALSE(view->lassoPanel.featherEnabled);
  const QImage committedFirst = canvas();
  run(doc->selectNonePressed());
  EXPECT_EQ(canvas(), committedFirst);  // the same pixels over themselves

  // Undo of the paste brings the drawing back as before the paste.
  undo();  // the commit
  undo();  // the paste
  EXPECT_EQ(canvas(), committedFirst);

  // An image from another application: fitted inside the canvas, centred.
  QImage big(240, 90, QImage::Format_ARGB32);
  big.fill(0xFF00FF00);
  writePngToClipboard(encodePng(big));
  run(doc->pastePressed());
  pasted = floatingStroke(doc->history);
  ASSERT_TRUE(pasted && pasted->pasted);
  EXPECT_EQ(pasted->lassoPath->boundingRect(), QRectF(0, 22.5, 120, 45));
  EXPECT_EQ(pasted->liftedImage->getImage().pixel(60, 45), 0xFF00FF00u);
  EXPECT_EQ(pasted->liftedImage->getImage().pixel(60, 5), 0u);
}

TEST_F(CanvasSelectionTest, PasteRefusesAnImageTooLargeWithAMessage) {
  QString shown;
  view->showMessage = [&](const QString &m) { shown = m; };
  // A PNG whose header claims 30000 x 30000 pixels.
  QImage tiny(1, 1, QImage::Format_ARGB32);
  tiny.fill(0xff00ff00);
  QByteArray png = encodePng(tiny);
  png[16] = 0;
  png[17] = 0;
  png[18] = char(0x75);
  png[19] = char(0x30);
  png[20] = 0;
  png[21] = 0;
  png[22] = char(0x75);
  png[23] = char(0x30);
  const quint32 crc = quint32(::crc32(0, reinterpret_cast<const Bytef *>(png.constData() + 12), 17));
  png[29] = char(crc >> 24);
  png[30] = char(crc >> 16);
  png[31] = char(crc >> 8);
  png[32] = char(crc);
  writePngToClipboard(png);
  const size_t before = doc->history.actions().size();
  run(doc->pastePressed());
  EXPECT_TRUE(shown.contains("too large")) << shown.toStdString();
  EXPECT_EQ(doc->history.actions().size(), before);
  EXPECT_EQ(view->mode(), Mode::none);
}

TEST_F(CanvasSelectionTest, OnionAndCameraKeysShareTheHandles) {
  doc->onionEnabled = true;
  selectTool(int(Tool::onionBack));
  ASSERT_EQ(doc->currentTool, int(Tool::onionBack));
  paintNow();
  ASSERT_TRUE(view->handles.valid);
  EXPECT_TRUE(view->handles.xHandleRects.empty());  // corners and rotate corners only
  // Drag the whole frame by (10, 5): the onion drawings before follow.
  drag({{60, 45}, {70, 50}});
  EXPECT_EQ(doc->onionBackTransform.x, 10);
  EXPECT_EQ(doc->onionBackTransform.y, 5);
  EXPECT_EQ(view->mode(), Mode::none);
  // A second finger during the drag takes it back.
  paintNow();
  press(0, {60, 45});
  moveTo(0, {80, 45});
  drainQueue();
  EXPECT_EQ(doc->onionBackTransform.x, 30);
  press(1, {100, 80});
  drainQueue();
  EXPECT_EQ(doc->onionBackTransform.x, 10);
  EXPECT_EQ(view->mode(), Mode::zoom);
  lift(1, {100, 80});
  lift(0, {80, 45});
  drainQueue();
  EXPECT_EQ(view->mode(), Mode::none);

  // The camera: one record per drag, whole numbers at the end, and a second
  // finger that leaves the camera and the undo list as before.
  selectTool(int(Tool::camera));
  ASSERT_EQ(doc->currentTool, int(Tool::camera));
  const Keyframe before = doc->staticCamera;
  const size_t records = doc->history.actions().size();
  paintNow();
  press(0, {60, 45});
  moveTo(0, {70.5, 50.25});
  drainQueue();
  EXPECT_NEAR(doc->staticCamera.x, before.x + 10.5, 1e-6);
  press(1, {100, 80});
  drainQueue();
  EXPECT_EQ(doc->staticCamera, before);
  EXPECT_EQ(doc->history.actions().size(), records);
  lift(1, {100, 80});
  lift(0, {70, 50});
  drainQueue();
  drag({{60, 45}, {70.6, 50.2}});
  EXPECT_EQ(doc->staticCamera.x, before.x + 10);  // truncated when the drag ends
  EXPECT_EQ(doc->staticCamera.y, before.y + 5);
  EXPECT_EQ(doc->history.actions().size(), records + 1);
  EXPECT_TRUE(doc->history.top()->is<CameraMoveAction>());
}

TEST_F(CanvasSelectionTest, ViewToolClosesTheOutlineAndOtherToolsCommitIt) {
  paintNow();
  mouse(QEvent::MouseButtonPress, {0, 0});
  for (QPointF p : {QPointF(20, 20), QPointF(60, 20), QPointF(60, 50), QPointF(20, 50)})
    mouse(QEvent::MouseMove, p);
  drainQueue();
  ASSERT_TRUE(view->lassoRunning);
  EXPECT_EQ(view->selectButtonLabel(), "Select none");
  // The pan tool, picked with the button still down (the key H).
  selectTool(int(Tool::pan));
  EXPECT_FALSE(view->lassoRunning);
  EXPECT_EQ(view->mode(), Mode::lasso);  // the selection floats on
  EXPECT_EQ(canvas().pixel(30, 30), 0u);
  // The drag goes on as a pan.
  const QPointF panBefore = widget->view().viewPan;
  const QPointF at = onScreen({20, 50});
  QMouseEvent move(QEvent::MouseMove, at + QPointF(12, 0), widget->mapToGlobal(at + QPointF(12, 0)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget.get(), &move);
  QMouseEvent release(QEvent::MouseButtonRelease, at + QPointF(12, 0),
                      widget->mapToGlobal(at + QPointF(12, 0)), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget.get(), &release);
  drainQueue();
  EXPECT_NEAR(widget->view().viewPan.x() - panBefore.x(), 12, 1e-6);
  EXPECT_EQ(view->mode(), Mode::lasso);
  // Back to the lasso: the selection still floats; the brush commits it.
  selectTool(int(Tool::lasso));
  EXPECT_EQ(view->mode(), Mode::lasso);
  selectTool(int(Tool::brush));
  EXPECT_EQ(view->mode(), Mode::none);
  EXPECT_EQ(view->selectButtonLabel(), "Select all");
  EXPECT_EQ(canvas(), original);
  EXPECT_TRUE(doc->history.top()->is<StrokeAction>());
}

TEST_F(CanvasSelectionTest, FeatherChangeWithoutItsBackupLosesNothing) {
  lassoRect(20, 20, 60, 50);
  run(doc->waitForBackups());
  const QString backup = combinePath(tempFolder(), *doc->history.top()->backupId);
  ASSERT_TRUE(QFile::exists(backup));
  QFile::remove(backup);
  const QImage hole = canvas();
  run(view->featherChanged(6));
  EXPECT_EQ(floatingStroke(doc->history)->blur, 0);
  EXPECT_EQ(canvas(), hole);  // not a 1 x 1 stand-in
  ASSERT_TRUE(floatingStroke(doc->history)->liftedImage);
  EXPECT_EQ(floatingStroke(doc->history)->liftedImage->getImage().size(), QSize(120, 90));
}

namespace {

// A picture as the cycle conversion places it: a whole-canvas pasted
// selection holding a blue 20 x 20 square at (10, 10), moved by (dx, 0),
// pushed without being drawn.
void pushPictureToPlace(Document &doc, double dx) {
  QImage picture(120, 90, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  QPainter(&picture).fillRect(10, 10, 20, 20, QColor(0, 0, 255));
  auto stroke = std::make_unique<Stroke>(std::vector<StrokePoint>{StrokePoint{0, 0, 0, 0}}, Paint{}, 0, 255,
                                         255, 1, false, 0, 0, 0, 0);
  QPainterPath whole;
  whole.addRect(0, 0, 120, 90);
  stroke->lassoPath = whole;
  stroke->isTransform = true;
  stroke->pasted = true;
  stroke->x = dx;
  stroke->liftedImage = std::make_unique<CompressedImage>(picture);
  auto record = std::make_unique<StrokeAction>();
  record->flag = false;
  record->backupId = doc.saveToBackup();
  record->stroke = std::move(stroke);
  record->awaitingPlacement = true;
  doc.addAction(std::move(record));
}

bool bluish(QRgb c) {
  return qBlue(c) > 200 && qRed(c) < 60 && qGreen(c) < 60;
}

}  // namespace

// A picture waiting to be placed floats once the canvas enters lasso mode:
// shown over the untouched drawing with its handles, dragged like any
// selection, drawn in once by a click outside; undo takes it out again.
TEST_F(CanvasSelectionTest, PictureWaitingToBePlacedFloatsInLassoMode) {
  pushPictureToPlace(*doc, 40);
  view->setMode(Mode::lasso);
  view->drawCanvas();
  paintNow();
  EXPECT_EQ(canvas(), original);  // nothing drawn in yet
  EXPECT_TRUE(view->handles.valid);
  EXPECT_TRUE(view->lassoPanel.transformEnabled);
  EXPECT_EQ(view->selectButtonLabel(), "Select none");
  QImage shot = widget->grab().toImage();
  EXPECT_TRUE(bluish(shot.pixel(onScreen({60, 20}).toPoint())));   // the square moved by 40
  EXPECT_FALSE(bluish(shot.pixel(onScreen({20, 20}).toPoint())));  // not where it was lifted

  // Pressed inside and dragged down by 20.
  drag({{60, 20}, {60, 20}, {60, 40}});
  ASSERT_TRUE(view->floatingSelection());
  EXPECT_EQ(view->floatingSelection()->y, 20);
  shot = widget->grab().toImage();
  EXPECT_TRUE(bluish(shot.pixel(onScreen({60, 40}).toPoint())));
  EXPECT_EQ(canvas(), original);

  // A click outside the moved outline commits: the square lands once, at (50, 30).
  drag({{10, 5}});
  EXPECT_EQ(view->mode(), Mode::none);
  QImage placed = original.copy();
  QPainter(&placed).fillRect(50, 30, 20, 20, QColor(0, 0, 255));
  EXPECT_EQ(canvas(), premul(placed));
  ASSERT_TRUE(doc->history.top()->is<StrokeAction>());
  EXPECT_FALSE(doc->history.top()->as<StrokeAction>()->awaitingPlacement);
  paintNow();
  EXPECT_FALSE(view->handles.valid);
  shot = widget->grab().toImage();
  EXPECT_TRUE(bluish(shot.pixel(onScreen({60, 40}).toPoint())));
  EXPECT_FALSE(bluish(shot.pixel(onScreen({60, 20}).toPoint())));

  // Placed, it no longer floats: lasso mode and Select none change nothing.
  view->setMode(Mode::lasso);
  EXPECT_FALSE(view->floatingSelection());
  run(doc->selectNonePressed());
  EXPECT_EQ(canvas(), premul(placed));

  undo();
  EXPECT_EQ(canvas(), original);
  redo();
  EXPECT_EQ(canvas(), premul(placed));
}

// Only a selection whose pixels are not in the drawing yet floats: a
// finished brush stroke, a committed paste and a deleted waiting picture on
// top stay as they are in lasso mode, and Select none draws none of them
// again.
TEST_F(CanvasSelectionTest, FinishedStrokesOnTopDoNotFloat) {
  struct Case {
    const char *name;
    std::function<void()> make;
  } cases[] = {
      {"brush stroke",
       [&] {
         selectTool(int(Tool::brush));
         drag({{10, 10}, {10, 10}, {50, 40}});
         selectTool(int(Tool::lasso));
       }},
      {"committed paste",
       [&] {
         QImage green(30, 20, QImage::Format_ARGB32);
         green.fill(0x8000FF00);  // half transparent: a second draw would show
         run(doc->pasteImage(green));
         run(doc->selectNonePressed());
       }},
      {"deleted picture",
       [&] {
         pushPictureToPlace(*doc, 0);
         view->setMode(Mode::lasso);
         run(doc->deleteSelection());
       }},
  };
  for (const Case &c : cases) {
    view->setMyImage(original);
    c.make();
    drainQueue();
    ASSERT_TRUE(doc->history.top()->is<StrokeAction>()) << c.name;
    const QImage before = canvas();
    view->setMode(Mode::lasso);
    view->drawCanvas();
    paintNow();
    EXPECT_FALSE(view->floatingSelection()) << c.name;
    EXPECT_FALSE(view->handles.valid) << c.name;
    EXPECT_TRUE(view->layerPicture && view->layerPicture->floating.isNull()) << c.name;
    run(doc->selectNonePressed());
    EXPECT_EQ(canvas(), before) << c.name;
  }
}

}  // namespace canvas_selection_test
