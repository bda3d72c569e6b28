#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QPainterPath>

#include "PaintTestSupport.h"
#include "paint/Lasso.h"
#include "paint/Selection.h"
#include "paint/SelectionRecords.h"

namespace selection_records_test {

using namespace zt;

namespace {

// Undo handlers that only note which selection is floated again.
struct Floats : UndoHandlers {
  std::vector<Stroke *> floated;
  QCoro::Task<void> redoSelect(Action &a) override {
    floated.push_back(a.stroke.get());
    co_return;
  }
};

std::unique_ptr<Action> selectRecord(const QString &backup) {
  auto a = std::make_unique<SelectAction>();
  a->backupId = backup;
  a->flag = false;
  a->stroke =
      std::make_unique<Stroke>(std::vector<StrokePoint>{}, Paint{}, 30, 255, 128, 3, false, 0, 0, 0, 0);
  a->stroke->isTransform = true;
  QPainterPath p;
  p.addRect(10, 10, 20, 20);
  a->stroke->lassoPath = p;
  return a;
}

QImage patterned(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.setPixel(x, y, qPremultiply(qRgba(x * 3, y * 5, 90, (x * 13 + y * 7) & 255)));
  return img;
}

}  // namespace

TEST(SelectionRecords, EditsFoldIntoASecondSelectAction) {
  UndoHistory h;
  newSelectAction(h);  // empty list: nothing at all
  EXPECT_TRUE(h.actions().empty());
  EXPECT_FALSE(h.canUndo());

  h.addAction(std::make_unique<StrokeAction>());  // an earlier brush stroke
  h.addAction(selectRecord("b1"));
  Floats f;
  // A redo record to see the edits clear it.
  h.addAction(std::make_unique<StrokeAction>());
  ASSERT_EQ(QCoro::waitFor(h.undoStep(f)), StepResult::Done);
  ASSERT_TRUE(h.canRedo());
  f.floated.clear();

  // Three slider changes: exactly two SelectActions on top.
  for (double x : {5.0, 9.0, 14.0}) {
    newSelectAction(h);
    xTranslateSelection(*floatingStroke(h), x);
  }
  ASSERT_EQ(h.actions().size(), 3u);
  EXPECT_TRUE(h.actions()[1]->is<SelectAction>());
  EXPECT_TRUE(h.actions()[2]->is<SelectAction>());
  EXPECT_EQ(h.actions()[2]->backupId, QString("b1"));
  EXPECT_EQ(h.actions()[2]->stroke->x, 14);
  EXPECT_EQ(h.actions()[1]->stroke->x, 0);  // the selection as it was made
  EXPECT_TRUE(h.undoneActions().empty());
  EXPECT_FALSE(h.canRedo());

  // One undo floats the lower record: the selection as made.
  ASSERT_EQ(QCoro::waitFor(h.undoStep(f)), StepResult::Done);
  ASSERT_EQ(f.floated.size(), 1u);
  EXPECT_EQ(f.floated[0], h.actions()[1]->stroke.get());
  EXPECT_EQ(floatingStroke(h)->x, 0);
  // Redo brings the edit back and floats it.
  ASSERT_EQ(QCoro::waitFor(h.redoStep(f)), StepResult::Done);
  EXPECT_EQ(floatingStroke(h)->x, 14);
  EXPECT_EQ(f.floated.back(), floatingStroke(h));

  // The commit pushes a StrokeAction copy with the same backup and flag.
  selectActionToStrokeAction(h, false);
  ASSERT_TRUE(h.top()->is<StrokeAction>());
  EXPECT_EQ(h.top()->backupId, QString("b1"));
  EXPECT_EQ(h.top()->flag, std::optional<bool>(false));
  EXPECT_EQ(h.top()->stroke->x, 14);
  EXPECT_NE(h.top()->stroke.get(), h.actions()[h.actions().size() - 2]->stroke.get());
  // Nothing more to fold once committed.
  const size_t n = h.actions().size();
  selectActionToStrokeAction(h, false);
  newSelectAction(h);
  EXPECT_EQ(h.actions().size(), n);
}

TEST(SelectionRecords, CommitRestoresAnUnmovedSelectionExactly) {
  const QImage original = patterned(64, 64);
  for (int blur : {0, 5}) {
    SCOPED_TRACE(blur);
    auto rec = selectRecord("b");
    Stroke &s = *rec->stroke;
    s.blur = blur;
    const QImage hole = cutoutlasso(original, s, true);
    EXPECT_NE(hole, original);
    // Unmoved: the backup comes back, every pixel, and the lift is compressed.
    const QImage back = committedDrawing(
        hole, s, [&] { return original; }, true);
    EXPECT_EQ(back, original);
    EXPECT_TRUE(s.liftedImage->image().isNull());
    EXPECT_FALSE(s.liftedImage->bytes().isEmpty());
    // Moved: the pixels are drawn over the hole, the backup is not used.
    s.x = 3;
    const QImage moved = committedDrawing(
        hole, s, [&] { return original; }, true);
    EXPECT_NE(moved, original);
    if (blur == 0) {
      EXPECT_EQ(moved.pixel(20 + 3, 20), original.pixel(20, 20));
      EXPECT_EQ(moved.pixel(10, 20), 0u);  // left part of the hole uncovered
    }
    // An unreadable backup does not wipe the drawing: the lift is drawn back.
    s.x = 0;
    const QImage fallback = committedDrawing(
        hole, s, [] { return QImage(1, 1, QImage::Format_ARGB32); }, true);
    if (blur == 0) {
      EXPECT_EQ(fallback, original);
    }
  }
}

}  // namespace selection_records_test
