#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

#include "model/Action.h"

namespace zt {

// What an undo or redo step needs from the open document: the handler of each
// kind, the screen freeze, the bulk mode of group steps and the follow-ups.
// The defaults do nothing, so a test can give only what it looks at.
class UndoHandlers {
 public:
  virtual ~UndoHandlers() = default;
  // Why the record cannot be undone (or redone) now, e.g. its backup is
  // missing; none when it can. Asked before anything changes.
  virtual std::optional<QString> checkUndo(const Action &) { return std::nullopt; }
  virtual std::optional<QString> checkRedo(const Action &) { return std::nullopt; }
  // Reverse or repeat the record's change. False when it failed; a handler
  // that fails must have changed nothing.
  virtual QCoro::Task<bool> undo(Action &) { co_return true; }
  virtual QCoro::Task<bool> redo(Action &) { co_return true; }
  // A lasso outline is being drawn: undo waits until it is finished.
  virtual bool lassoOutlineRunning() const { return false; }
  virtual void freezeUI() {}
  virtual void unfreezeUI() {}
  // Group steps switch layer refreshes and audio snippets off (true) and on.
  virtual void setBulk(bool) {}
  virtual QCoro::Task<void> refreshLayers() { co_return; }
  virtual void updateChanged() {}
  // Floats the selection of a SelectAction again.
  virtual QCoro::Task<void> redoSelect(Action &) { co_return; }
  // Repeats a duplication of selected drawings; it takes the rest of its
  // group off the redo list itself.
  virtual QCoro::Task<void> redoDuplicateMultiple(Action &) { co_return; }
  // A step that could not be done, in words for the artist.
  virtual void reportFailure(const QString &) {}
};

enum class StepResult {
  Nothing,  // the list was empty or the step is not possible now
  Done,
  Failed,  // stopped with a message; the record is back where it was
};

// The undo and redo lists of one document with the rules by which records are
// pushed, folded, trimmed, undone and redone. Whether undo and redo are
// possible is kept here; the toolbar buttons only show it.
class UndoHistory {
 public:
  using List = std::vector<std::unique_ptr<Action>>;
  struct Hooks {
    // A trimmed record's backup file or folder, no longer named by any record.
    std::function<void(const QString &backupId)> deleteBackup;
    // A stroke leaving the program for good: release its lifted pixels.
    std::function<void(Stroke &)> releaseStroke;
    // Can-undo or can-redo changed.
    std::function<void()> changed;
  };

  static constexpr int limit = 100;

  // By default a trimmed backup is deleted from the temporary folder (started,
  // not awaited) and a released stroke's lifted pixels are disposed.
  UndoHistory();
  explicit UndoHistory(Hooks hooks) : hooks_(std::move(hooks)) {}
  static Hooks defaultHooks();
  UndoHistory(const UndoHistory &) = delete;
  UndoHistory &operator=(const UndoHistory &) = delete;

  void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

  // The undo list, oldest first, and the redo list, whose last record is the
  // one undone most recently.
  const List &actions() const { return actions_; }
  const List &undoneActions() const { return undone_; }
  Action *top() const { return actions_.empty() ? nullptr : actions_.back().get(); }
  Action *topUndone() const { return undone_.empty() ? nullptr : undone_.back().get(); }

  bool canUndo() const { return canUndo_; }
  bool canRedo() const { return canRedo_; }
  void setCanUndo(bool on);
  void setCanRedo(bool on);

  // Pushes a record: the redo list is emptied unless a second pointer is
  // cancelling the first one's gesture; then the list is trimmed.
  void addAction(std::unique_ptr<Action> action, bool cancellingGesture = false);
  // Folds the records on top that a continuous edit of the same kind left into
  // `incoming`, which takes over their values from before the change. Camera,
  // link-setting and cycle-label records fold only when `requested`.
  void fold(Action &incoming, bool requested = false);
  // fold and addAction.
  void addFolded(std::unique_ptr<Action> action, bool requested = false, bool cancellingGesture = false);
  // Group markers, and a stroke or lasso outline at its start, go on the list
  // without clearing or trimming; finishDirect is what addAction does after
  // the append, for the end of such a stroke.
  void appendDirect(std::unique_ptr<Action> action);
  void finishDirect(bool cancellingGesture = false);
  // Takes the record on top back off (a stroke cancelled by a second pointer).
  std::unique_ptr<Action> removeTop();

  struct Position {
    qint64 layer = 0;
    qint64 drawing = 0;
    qint64 frame = 0;
    bool operator==(const Position &) const = default;
  };
  // Records navigation from `last` to `current`. A run of navigation records
  // on top is replaced, and `last` moves to where that run started.
  void recordNavigation(Position &last, Position current, bool cancellingGesture = false);

  void limitUndoStack();
  void clearUndoneActions();
  // Opening a project: the undo list is emptied, nothing is released.
  void emptyForOpen();
  // Canvas size changes and deleted brush shapes empty both lists.
  void emptyBoth();

  // True when a record on either list names this backup.
  bool backupInUse(const QString &backupId) const;

  // One undo or redo step, with its groups and follow-ups.
  QCoro::Task<StepResult> undoStep(UndoHandlers &handlers);
  QCoro::Task<StepResult> redoStep(UndoHandlers &handlers);

  // For the duplication of selected drawings, which re-records its group: the
  // records it takes off the redo list, newest first, up to and including an
  // EndAction (or to the bottom).
  List takeUndoneGroupRest();
  // Takes the whole redo list, and puts one back (the records on the redo
  // list at that moment are discarded).
  List stashUndone();
  void restoreUndone(List list);

 private:
  void changed();
  void release(Action &action);
  // The records an undo of the record on top would take, top first; a group
  // is taken whole.
  std::vector<const Action *> undoRange() const;
  std::vector<const Action *> redoRange() const;
  QCoro::Task<StepResult> undoStepInner(UndoHandlers &handlers, bool checked);
  QCoro::Task<StepResult> redoStepInner(UndoHandlers &handlers, bool checked);
  QCoro::Task<StepResult> stepInner(UndoHandlers &handlers, bool undo, bool checked);
  // A whole group, `opener` being the marker already taken off its list
  // (EndAction for undo, BeginAction for redo). A failure part-way steps the
  // done part back so the group stays whole.
  QCoro::Task<StepResult> stepGroup(UndoHandlers &handlers, bool undo, std::unique_ptr<Action> &opener);
  // The record's own undo or redo handler. On failure or throw the record goes
  // back on the list it came from and the screen is unfrozen.
  QCoro::Task<bool> runHandler(UndoHandlers &handlers, bool undo, std::unique_ptr<Action> &record);

  Hooks hooks_;
  List actions_;
  List undone_;
  bool canUndo_ = false;
  bool canRedo_ = false;
};

}  // namespace zt
