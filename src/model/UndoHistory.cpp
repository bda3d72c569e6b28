/*
 * Moves edit records between an undo list and a redo list, both used as stacks with the newest
 * step at the back. New records may first absorb similar ones on top, then go onto the undo list,
 * which empties the redo list and trims the oldest records. A step checks every record it is about
 * to take, lifts the top one off, runs its handler and pushes it onto the other list; a failed
 * handler sends it back. Groups lie between a BeginAction and an EndAction and are stepped by a
 * loop that calls the single step again for each member.
 */
#include "model/UndoHistory.h"

#include <QDebug>
#include <QStringList>
#include <QThreadPool>
#include <exception>

#include "utils/ActionQueue.h"
#include "utils/Utils.h"
#include "utils/WorkerPools.h"

namespace zt {

namespace {
bool isGroupStart(const Action &a) { return a.is<BeginAction>(); }
// Records whose step does nothing but move between the lists.
bool hasNoUndoHandler(const Action &a) { return a.is<BeginAction>() || a.is<DuplicateMultipleAction>(); }
// SelectAction and DuplicateMultipleAction still have work to do on redo, but redoStepInner does
// it through redoSelect and redoDuplicateMultiple once the record is back on the undo list.
bool hasNoRedoHandler(const Action &a) {
  return a.is<EndAction>() || a.is<DuplicateMultipleAction>() || a.is<IgnoreLayersAction>() || a.is<SelectAction>();
}

// A trimmed record's backup may be a whole layer folder of a thousand
// drawings, one removal per file: that runs on a worker, never in the middle
// of the command whose record pushed it out.
QCoro::Task<void> deleteInBackground(QString path) {
  // The path is held by value because this coroutine is started without being awaited and outlives
  // the caller's string. The lambda copies it again, as the pool may run it after this frame is
  // gone.
  co_await waitUntilNotSaving(path);
  qInfo().noquote() << "delete" << path;
  fileWorkPool().start([path] { deleteFileOrDirSync(path); });
}
}  // namespace

UndoHistory::UndoHistory() : hooks_(defaultHooks()) {}

UndoHistory::Hooks UndoHistory::defaultHooks() {
  Hooks h;
  h.deleteBackup = [](const QString &id) {
    if (id.isEmpty()) return;  // never the temporary folder itself
    detach(deleteInBackground(combinePath(tempFolder(), id)));
  };
  h.releaseStroke = [](Stroke &stroke) {
    if (stroke.liftedImage) stroke.liftedImage->dispose();
  };
  return h;
}

void UndoHistory::changed() {
  if (hooks_.changed) hooks_.changed();
}

void UndoHistory::setCanUndo(bool on) {
  // The hook runs only on a real change, and after the flag is stored, so a listener that asks
  // canUndo() gets the new answer.
  if (canUndo_ == on) return;
  canUndo_ = on;
  changed();
}

void UndoHistory::setCanRedo(bool on) {
  if (canRedo_ == on) return;
  canRedo_ = on;
  changed();
}

void UndoHistory::release(Action &action) {
  // The hook may be empty when the history was built with the caller's own hooks.
  if (action.stroke && action.stroke->liftedImage && hooks_.releaseStroke) hooks_.releaseStroke(*action.stroke);
}

void UndoHistory::addAction(std::unique_ptr<Action> action, bool cancellingGesture) {
  actions_.push_back(std::move(action));
  finishDirect(cancellingGesture);
}

void UndoHistory::appendDirect(std::unique_ptr<Action> action) { actions_.push_back(std::move(action)); }

void UndoHistory::finishDirect(bool cancellingGesture) {
  // A cancelled gesture is no new edit, so what was undone before it can still be redone.
  if (!cancellingGesture) {
    clearUndoneActions();
    setCanRedo(false);
  }
  // Trimming comes after the append, so the new record counts towards the limit.
  limitUndoStack();
  setCanUndo(true);
}

std::unique_ptr<Action> UndoHistory::removeTop() {
  if (actions_.empty()) return nullptr;
  auto a = std::move(actions_.back());
  actions_.pop_back();
  return a;
}

// Works on a record not yet on the list: it takes the "before" value of the record on top, which
// is then dropped. If the top holds 100 as its old value and the incoming one 80, the incoming
// record ends with 100, and one undo goes back over both edits.
void UndoHistory::fold(Action &incoming, bool requested) {
  auto topIs = [&](ActionKind k) { return !actions_.empty() && actions_.back()->kind() == k; };
  switch (incoming.kind()) {
    case ActionKind::BgColor:
      if (topIs(ActionKind::BgColor)) {
        incoming.as<BgColorAction>()->oldValue = actions_.back()->as<BgColorAction>()->oldValue;
        actions_.pop_back();
      }
      break;
    case ActionKind::ChangeStart:
    case ActionKind::ChangeEnd:
      if (topIs(incoming.kind())) {
        incoming.int3 = actions_.back()->int3;
        actions_.pop_back();
      }
      break;
    case ActionKind::LayerOpacity:
      // int4 must match as well, so records that differ in it stay separate undo steps.
      if (topIs(ActionKind::LayerOpacity) && actions_.back()->int4 == incoming.int4) {
        incoming.int3 = actions_.back()->int3;
        actions_.pop_back();
      }
      break;
    case ActionKind::CameraMove:
      // Only the record below is asked whether it is mergeable; the incoming one keeps its own
      // setting for the next fold.
      if (requested && topIs(ActionKind::CameraMove) && actions_.back()->as<CameraMoveAction>()->mergeable) {
        auto *below = actions_.back()->as<CameraMoveAction>();
        incoming.flag = below->flag;
        incoming.as<CameraMoveAction>()->oldKey = below->oldKey;
        actions_.pop_back();
      }
      break;
    case ActionKind::Duration:
      // Loops where the cases above fold once: the values taken last come from the oldest record
      // of the run, which is where undo has to return.
      while (topIs(ActionKind::Duration)) {
        incoming.int2 = actions_.back()->int2;
        incoming.int3 = actions_.back()->int3;
        actions_.pop_back();
      }
      break;
    case ActionKind::LinkSetting:
      while (requested && topIs(ActionKind::LinkSetting)) {
        incoming.int3 = actions_.back()->int3;
        actions_.pop_back();
      }
      break;
    case ActionKind::LabelChange:
      // Records with a backup made or removed a cycle; folding them away would
      // lose the pixels they restore.
      while (requested && topIs(ActionKind::LabelChange) && !actions_.back()->backupId) {
        incoming.as<LabelChangeAction>()->oldValue = actions_.back()->as<LabelChangeAction>()->oldValue;
        actions_.pop_back();
      }
      break;
    case ActionKind::LoadFrame:
      while (topIs(ActionKind::LoadFrame)) {
        incoming.int1 = actions_.back()->int1;
        incoming.int2 = actions_.back()->int2;
        incoming.int3 = actions_.back()->int3;
        actions_.pop_back();
      }
      break;
    default:
      break;
  }
}

void UndoHistory::addFolded(std::unique_ptr<Action> action, bool requested, bool cancellingGesture) {
  fold(*action, requested);
  addAction(std::move(action), cancellingGesture);
}

void UndoHistory::recordNavigation(Position &last, Position current, bool cancellingGesture) {
  // Staying where one is (a project left and shown again, its drawing
  // written on the way) is no navigation: nothing to undo, and the redo
  // list stays.
  if (last == current) return;
  // Each pass moves `last` further back, so it ends at the start of the oldest record in the run.
  // With a record from frame 5 to 7 on top and a move to frame 9, the list ends up with one record
  // from 5 to 9.
  while (!actions_.empty() && actions_.back()->is<LoadFrameAction>()) {
    const Action &a = *actions_.back();
    last = {a.int1.value_or(0), a.int2.value_or(0), a.int3.value_or(0)};
    actions_.pop_back();
  }
  addAction(makeLoadFrameAction(last.layer, last.drawing, last.frame, current.layer, current.drawing, current.frame),
            cancellingGesture);
}

// While a group has no EndAction yet, nothing at all is trimmed, so the list may outgrow its
// budget until a later call finds the group closed.
void UndoHistory::limitUndoStack() {
  size_t budget = limit;
  for (size_t i = 0; i < actions_.size(); ++i) {
    if (!actions_[i]->is<BeginAction>()) continue;
    size_t end = i + 1;
    while (end < actions_.size() && !actions_[end]->is<EndAction>()) ++end;
    // A group still being recorded must not lose its start.
    if (end >= actions_.size()) return;
    budget += (end - i + 1) + 1;
    i = end;
  }
  while (actions_.size() > budget) {
    // A group leaves whole: undoing what is left of a group would give a
    // state that never existed.
    size_t n = 1;
    // Stops once the last counted record is the EndAction: with the markers at 0 and 3, n becomes
    // 4.
    if (actions_.front()->is<BeginAction>())
      while (n < actions_.size() && !actions_[n - 1]->is<EndAction>()) ++n;
    List dropped(std::make_move_iterator(actions_.begin()), std::make_move_iterator(actions_.begin() + n));
    // The records must be off the list before backups are looked at, or backupInUse would find the
    // very records being dropped and no backup would be deleted.
    actions_.erase(actions_.begin(), actions_.begin() + n);
    // Two records dropped together can name the same backup; this list keeps it from being deleted
    // twice.
    QStringList gone;
    for (auto &oldest : dropped) {
      if (oldest->backupId && !backupInUse(*oldest->backupId) && !gone.contains(*oldest->backupId) &&
          hooks_.deleteBackup) {
        gone << *oldest->backupId;
        hooks_.deleteBackup(*oldest->backupId);
      }
      release(*oldest);
    }
  }
}

void UndoHistory::clearUndoneActions() {
  for (auto &a : undone_) release(*a);
  undone_.clear();
}

void UndoHistory::emptyForOpen() {
  actions_.clear();
  setCanUndo(false);
  setCanRedo(false);
}

void UndoHistory::emptyBoth() {
  actions_.clear();
  clearUndoneActions();
  setCanUndo(false);
  setCanRedo(false);
}

// Sees only records on the two lists. One that a step has lifted off and holds in a local variable
// does not count.
bool UndoHistory::backupInUse(const QString &backupId) const {
  for (const List *list : {&actions_, &undone_})
    for (const auto &a : *list)
      if (a->backupId && *a->backupId == backupId) return true;
  return false;
}

UndoHistory::List UndoHistory::takeUndoneGroupRest() {
  List taken;
  while (!undone_.empty()) {
    bool wasEnd = undone_.back()->is<EndAction>();
    taken.push_back(std::move(undone_.back()));
    undone_.pop_back();
    if (wasEnd) break;
  }
  return taken;
}

// canRedo_ is left alone here; restoreUndone sets it from the list it is given.
UndoHistory::List UndoHistory::stashUndone() { return std::exchange(undone_, List{}); }

void UndoHistory::restoreUndone(List list) {
  for (auto &a : undone_) release(*a);
  undone_ = std::move(list);
  setCanRedo(!undone_.empty());
}

std::vector<const Action *> UndoHistory::undoRange() const {
  std::vector<const Action *> out;
  if (actions_.empty()) return out;
  ptrdiff_t i = ptrdiff_t(actions_.size()) - 1;
  if (actions_[i]->is<EndAction>()) {
    // Depth pairs the markers of nested groups. Read from the top, End, End, edit, Begin, Begin
    // gives 1, 2, 2, 1, 0, and the range ends at the outer BeginAction.
    int depth = 0;
    for (; i >= 0; --i) {
      const Action &a = *actions_[i];
      out.push_back(&a);
      if (a.is<EndAction>()) ++depth;
      if (a.is<BeginAction>() && --depth == 0) break;
    }
    return out;
  }
  // A release of a multi-selection below is undone with the record above it.
  for (; i >= 0; --i) {
    out.push_back(actions_[i].get());
    if (i == 0 || !actions_[i - 1]->is<DeselectDrawingsAction>()) break;
  }
  return out;
}

std::vector<const Action *> UndoHistory::redoRange() const {
  std::vector<const Action *> out;
  if (undone_.empty()) return out;
  ptrdiff_t i = ptrdiff_t(undone_.size()) - 1;
  if (undone_[i]->is<BeginAction>()) {
    int depth = 0;
    for (; i >= 0; --i) {
      const Action &a = *undone_[i];
      out.push_back(&a);
      if (a.is<BeginAction>()) ++depth;
      // A DuplicateMultipleAction directly in the outer group ends the range early, because its
      // follow-up takes the rest of the group off the redo list itself.
      if ((a.is<EndAction>() && --depth == 0) || (a.is<DuplicateMultipleAction>() && depth == 1)) break;
    }
    return out;
  }
  // Mirrors the end of redoStepInner, where a redone deselection pulls the next record along: a
  // deselection on top gives itself and the record beneath it.
  for (; i >= 0; --i) {
    out.push_back(undone_[i].get());
    if (!undone_[i]->is<DeselectDrawingsAction>() || i == 0) break;
  }
  return out;
}

QCoro::Task<StepResult> UndoHistory::undoStep(UndoHandlers &h) { co_return co_await undoStepInner(h, false); }

QCoro::Task<StepResult> UndoHistory::redoStep(UndoHandlers &h) { co_return co_await redoStepInner(h, false); }

// Lets stepGroup run in either direction, so its way back is the same call with `undo` reversed.
QCoro::Task<StepResult> UndoHistory::stepInner(UndoHandlers &h, bool undo, bool checked) {
  if (undo) {
    auto step = undoStepInner(h, checked);
    co_return co_await step;
  }
  auto step = redoStepInner(h, checked);
  co_return co_await step;
}

QCoro::Task<StepResult> UndoHistory::stepGroup(UndoHandlers &h, bool undo, std::unique_ptr<Action> &opener) {
  List &from = undo ? actions_ : undone_;
  List &to = undo ? undone_ : actions_;
  h.setBulk(true);
  to.push_back(std::move(opener));
  // Counts the opener just pushed, so a size equal to mark means that no member of the group
  // remains on the receiving list.
  const size_t mark = to.size();
  bool failed = false;
  std::exception_ptr error;
  try {
    while (!from.empty()) {
      const Action &t = *from.back();
      // Has to be read before the step, which moves the record to the other list. A nested group
      // is consumed whole by one step, so its own closing marker does not end this loop.
      const bool closes =
          undo ? isGroupStart(t) : (t.is<EndAction>() || t.is<DuplicateMultipleAction>());
      auto step = stepInner(h, undo, true);
      if (co_await step != StepResult::Done) {
        failed = true;
        break;
      }
      if (closes) break;
    }
  } catch (...) {
    failed = true;
    // Kept for later, because a coroutine cannot co_await inside a catch block and the way back
    // needs to.
    error = std::current_exception();
  }
  if (failed) {
    // Put the part already stepped back, so that the group stays whole on the
    // list it came from.
    while (to.size() > mark) {
      const size_t before = to.size();
      auto back = stepInner(h, !undo, true);
      // Gives up if a step back fails or leaves the list no shorter, which would otherwise loop
      // forever.
      if (co_await back != StepResult::Done || to.size() >= before) break;
    }
    if (to.size() == mark) {
      // With all members returned, the opener goes back on top of them and the group is as it was
      // before the step.
      from.push_back(std::move(to.back()));
      to.pop_back();
    } else {
      h.reportFailure(undo ? QStringLiteral("Undo stopped halfway through a group of changes")
                           : QStringLiteral("Redo stopped halfway through a group of changes"));
    }
  }
  // Bulk mode ends before the refresh, since layer refreshes are switched off while it lasts.
  h.setBulk(false);
  co_await h.refreshLayers();
  setCanUndo(!actions_.empty());
  setCanRedo(!undone_.empty());
  h.updateChanged();
  h.unfreezeUI();
  // Thrown on only now, when the flags are set and the screen is unfrozen.
  if (error) std::rethrow_exception(error);
  co_return failed ? StepResult::Failed : StepResult::Done;
}

// The record comes by reference to the caller's pointer: on success it stays there for the caller
// to push onto the other list, on failure it is moved back here.
QCoro::Task<bool> UndoHistory::runHandler(UndoHandlers &h, bool undo, std::unique_ptr<Action> &r) {
  List &from = undo ? actions_ : undone_;
  bool ok = false;
  try {
    auto handler = undo ? h.undo(*r) : h.redo(*r);
    ok = co_await handler;
  } catch (...) {
    from.push_back(std::move(r));
    h.unfreezeUI();
    throw;
  }
  if (!ok) {
    from.push_back(std::move(r));
    h.unfreezeUI();
  }
  co_return ok;
}

QCoro::Task<StepResult> UndoHistory::undoStepInner(UndoHandlers &h, bool checked) {
  if (h.lassoOutlineRunning() || actions_.empty()) co_return StepResult::Nothing;
  // Members of a group arrive already checked, because the outer step went through the whole range
  // before changing anything.
  if (!checked) {
    for (const Action *a : undoRange()) {
      if (auto why = h.checkUndo(*a)) {
        h.reportFailure(*why);
        co_return StepResult::Failed;
      }
    }
  }
  std::unique_ptr<Action> r = std::move(actions_.back());
  actions_.pop_back();
  h.freezeUI();

  if (r->is<EndAction>()) {
    // From here stepGroup owns the marker and does the unfreezing on its own way out.
    auto group = stepGroup(h, true, r);
    co_return co_await group;
  }

  if (!hasNoUndoHandler(*r)) {
    auto handled = runHandler(h, true, r);
    if (!co_await handled) co_return StepResult::Failed;
  }
  // Going back to where an edit was made changes nothing in the project.
  const bool edit = !r->is<LoadFrameAction>();
  undone_.push_back(std::move(r));
  setCanRedo(true);
  if (edit) h.updateChanged();
  if (actions_.empty()) {
    setCanUndo(false);
  } else if (actions_.back()->is<DeselectDrawingsAction>()) {
    co_await undoStepInner(h, false);
  } else if (actions_.back()->is<SelectAction>()) {
    // With a SelectAction now on top, the project is back at the moment after that selection was
    // made, so it has to float again.
    co_await h.redoSelect(*actions_.back());
  }
  h.unfreezeUI();
  co_return StepResult::Done;
}

QCoro::Task<StepResult> UndoHistory::redoStepInner(UndoHandlers &h, bool checked) {
  if (undone_.empty()) co_return StepResult::Nothing;
  if (!checked) {
    for (const Action *a : redoRange()) {
      if (auto why = h.checkRedo(*a)) {
        h.reportFailure(*why);
        co_return StepResult::Failed;
      }
    }
  }
  std::unique_ptr<Action> r = std::move(undone_.back());
  undone_.pop_back();
  h.freezeUI();

  if (r->is<BeginAction>()) {
    auto group = stepGroup(h, false, r);
    co_return co_await group;
  }

  if (!hasNoRedoHandler(*r)) {
    auto handled = runHandler(h, false, r);
    if (!co_await handled) co_return StepResult::Failed;
  }
  // Stays valid after the push, as moving the pointer does not move the record it owns.
  Action &done = *r;
  actions_.push_back(std::move(r));
  setCanUndo(true);
  if (!done.is<LoadFrameAction>()) h.updateChanged();
  if (done.is<SelectAction>()) co_await h.redoSelect(done);
  else if (done.is<DuplicateMultipleAction>()) co_await h.redoDuplicateMultiple(done);
  if (undone_.empty()) {
    setCanRedo(false);
  } else if (done.is<DeselectDrawingsAction>()) {
    // A deselection is no step of its own for the user, so the record that followed it is redone
    // in the same go.
    co_await redoStepInner(h, false);
  }
  h.unfreezeUI();
  co_return StepResult::Done;
}

}  // namespace zt
