/*
 * Finds the floating selection in the top undo record, pushes copies of that record before edits
 * and at the commit, and produces the committed drawing.
 */
#include "paint/SelectionRecords.h"

#include "paint/Selection.h"

namespace zt {

Stroke *floatingStroke(const UndoHistory &history) {
  Action *top = history.top();
  if (!top || !(top->is<StrokeAction>() || top->is<SelectAction>())) return nullptr;
  return top->stroke.get();
}

Stroke *strokeAwaitingPlacement(const UndoHistory &history) {
  Action *top = history.top();
  auto *record = top ? top->as<StrokeAction>() : nullptr;
  if (!record || !record->awaitingPlacement || !record->stroke) return nullptr;
  Stroke *s = record->stroke.get();
  if (!s->isTransform || s->lassoFill || s->deleted || !s->liftedImage) return nullptr;
  return s;
}

namespace {
template <typename T>
std::unique_ptr<Action> copyRecord(const Action &from) {
  auto a = std::make_unique<T>();
  // The new record gets a Stroke of its own, so replacing its fields leaves the older record's
  // fields alone; a record without a stroke stays without one.
  if (from.stroke) a->stroke = from.stroke->copy();
  a->backupId = from.backupId;
  a->flag = from.flag;
  return a;
}
}  // namespace

void newSelectAction(UndoHistory &history) {
  const auto &list = history.actions();
  if (list.empty()) return;
  const Action &top = *list.back();
  // The size test must come first, as the index size - 2 would wrap round on a list of one.
  if (top.is<SelectAction>() && (list.size() < 2 || !list[list.size() - 2]->is<SelectAction>()))
    history.appendDirect(copySelectAction(*top.as<SelectAction>()));
  // Runs even when no copy was pushed.
  history.finishDirect(false);
}

void selectActionToStrokeAction(UndoHistory &history, bool cancellingGesture) {
  Action *top = history.top();
  if (!top || !top->is<SelectAction>()) return;
  history.appendDirect(copyRecord<StrokeAction>(*top));
  history.finishDirect(cancellingGesture);
}

QImage committedDrawing(const QImage &withHole, Stroke &stroke, const std::function<QImage()> &readBackup,
                        bool smooth) {
  if (isUntransformedSelection(stroke) && readBackup) {
    const QImage backup = readBackup();
    if (!backup.isNull() && backup.size() == withHole.size()) {
      stroke.liftedImage->compress();
      return backup;
    }
  }
  // Copying keeps the caller's image untouched. For a deleted stroke drawSelection does nothing,
  // so the hole stays.
  QImage out = withHole.copy();
  drawSelection(out, stroke, smooth);
  return out;
}

}  // namespace zt
