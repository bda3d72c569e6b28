/*
 * Drives the undo history with fake handlers that log what they are asked to do, and checks the
 * two lists it keeps, one of done and one of undone records. A record is added to the first list;
 * an undo step moves it to the second and a redo step moves it back, while Begin and End markers
 * make the records between them move together. The history decides the order, the grouping, the
 * folding and the trimming; the handlers do the work and may fail, after which both lists must be
 * as they were.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <functional>
#include <random>
#include <set>

#include "model/UndoHistory.h"
#include "utils/CompressedImage.h"

namespace undo_history_test {

using namespace zt;

inline void PrintTo(const QString &s, std::ostream *os) { *os << s.toStdString(); }

namespace {

// Records in these tests carry a tag in int5 so that logs can name them.
template <typename T>
std::unique_ptr<T> rec(int tag) {
  // Just a label here, as the fake handlers don't interpret the fields. Real records use int5 for
  // values of their own, such as the target of a navigation or a duration change.
  auto a = std::make_unique<T>();
  a->int5 = tag;
  return a;
}

// The name is the kind without "Action", followed by int5 if it is set. For a navigation record
// that number is part of its target, so "LoadFrame2" below shows a position and not a tag.
QString name(const Action &a) {
  QString n = QString::fromLatin1(actionKindName(a.kind())).remove("Action");
  return a.int5 ? n + QString::number(*a.int5) : n;
}

QStringList names(const UndoHistory::List &list) {
  QStringList out;
  for (const auto &a : list) out << name(*a);
  return out;
}

// Stands in for the program side of undo. A step that is set to fail returns false before it is
// logged, so the log holds the steps that went through, in order. Markers carry no tag and so
// can't be made to fail.
struct FakeHandlers : UndoHandlers {
  QStringList log;
  std::set<int> failUndo, failRedo, missingBackup;
  bool lasso = false;
  // The counters show nesting: freeze and bulkDepth must be back at 0 after a step, even a failed
  // one, and maxFreeze keeps the deepest level reached.
  int freeze = 0, maxFreeze = 0, refreshes = 0, bulkDepth = 0;
  QStringList failures;

  // A returned text is the reason why a record can't be undone. The history asks before it changes
  // anything, so that a group with one bad record is not started.
  std::optional<QString> checkUndo(const Action &a) override {
    if (a.int5 && missingBackup.count(int(*a.int5))) return "missing backup of " + name(a);
    return std::nullopt;
  }
  QCoro::Task<bool> undo(Action &a) override {
    if (a.int5 && failUndo.count(int(*a.int5))) co_return false;
    log << "undo " + name(a);
    co_return true;
  }
  QCoro::Task<bool> redo(Action &a) override {
    if (a.int5 && failRedo.count(int(*a.int5))) co_return false;
    log << "redo " + name(a);
    co_return true;
  }
  bool lassoOutlineRunning() const override { return lasso; }
  void freezeUI() override { maxFreeze = std::max(maxFreeze, ++freeze); }
  void unfreezeUI() override { --freeze; }
  void setBulk(bool on) override {
    bulkDepth += on ? 1 : -1;
    log << (on ? "bulk on" : "bulk off");
  }
  QCoro::Task<void> refreshLayers() override {
    ++refreshes;
    co_return;
  }
  // Logged as "float" to tell it from redo(): the selection is lifted again, without being moved
  // from one list to the other by this call.
  QCoro::Task<void> redoSelect(Action &a) override {
    log << "float " + name(a);
    co_return;
  }
  void reportFailure(const QString &why) override { failures << why; }
};

// The steps are coroutines; waitFor blocks until they finish, so the tests can read the lists
// straight afterwards.
StepResult undo(UndoHistory &h, UndoHandlers &f) { return QCoro::waitFor(h.undoStep(f)); }
StepResult redo(UndoHistory &h, UndoHandlers &f) { return QCoro::waitFor(h.redoStep(f)); }

// Every record is on exactly one list, once.
void expectEachOnce(const UndoHistory &h, size_t total) {
  // Compares addresses, not names, since markers have equal names. A record on both lists fails
  // the insert, and a lost one makes the total too small.
  std::set<const Action *> seen;
  for (const auto *list : {&h.actions(), &h.undoneActions()})
    for (const auto &a : *list) EXPECT_TRUE(seen.insert(a.get()).second);
  EXPECT_EQ(seen.size(), total);
}

}  // namespace

// Goes through all kinds by number, so a new kind without a class, with the wrong kind() or with a
// name already in use is caught here. The count of 32 has to be raised along with the enum.
TEST(Action, EveryKindHasItsClassAndName) {
  std::set<QString> seen;
  for (int k = 0; k < actionKindCount; ++k) {
    auto a = makeAction(ActionKind(k));
    ASSERT_TRUE(a);
    EXPECT_EQ(int(a->kind()), k);
    QString n = actionKindName(a->kind());
    EXPECT_TRUE(n.endsWith("Action")) << n.toStdString();
    EXPECT_TRUE(seen.insert(n).second);
    // A new record has its fields unset, not zero. The rest of the code can therefore tell "no
    // value" from a value of 0.
    EXPECT_FALSE(a->backupId || a->int1 || a->int6 || a->stroke || a->layer || a->flag);
  }
  EXPECT_EQ(seen.size(), 32u);
  StrokeAction s;
  EXPECT_TRUE(s.is<StrokeAction>());
  // Through a base reference, as<> gives null for another class instead of a wrong cast.
  EXPECT_EQ(static_cast<Action &>(s).as<SelectAction>(), nullptr);
  EXPECT_EQ(CameraMoveAction().mergeable, true);

  SelectAction lifted;
  lifted.backupId = "b";
  lifted.flag = false;
  lifted.stroke = std::make_unique<Stroke>(std::vector<StrokePoint>{{1, 2, 1, 0}}, Paint{}, 3, 255, 255, 1, false,
                                           4, 0, 0, 0);
  lifted.stroke->x = 7;
  // The record owns its stroke through a unique_ptr, so a copy needs a stroke of its own with the
  // same contents. Sharing the pointer would delete the stroke twice.
  auto copy = copySelectAction(lifted);
  EXPECT_EQ(copy->backupId, lifted.backupId);
  EXPECT_EQ(copy->flag, false);
  ASSERT_TRUE(copy->stroke);
  EXPECT_NE(copy->stroke.get(), lifted.stroke.get());
  EXPECT_EQ(copy->stroke->x, 7);
  EXPECT_EQ(copy->stroke->points, lifted.stroke->points);
}

// Follows one history through both ways of adding. addAction clears the redo list unless a gesture
// is being cancelled; appendDirect leaves this to finishDirect, so a stroke still in progress has
// not yet cost the user the redo list.
TEST(UndoHistory, AddActionClearsRedoUnlessAGestureIsBeingCancelled) {
  UndoHistory h;
  FakeHandlers f;
  EXPECT_FALSE(h.canUndo());
  EXPECT_FALSE(h.canRedo());
  h.addAction(rec<StrokeAction>(1));
  h.addAction(rec<StrokeAction>(2));
  EXPECT_TRUE(h.canUndo());
  EXPECT_EQ(undo(h, f), StepResult::Done);
  EXPECT_TRUE(h.canRedo());
  // A second finger cancelling the first one's gesture leaves the redo list.
  h.addAction(rec<StrokeAction>(3), /*cancellingGesture=*/true);
  EXPECT_EQ(names(h.undoneActions()), QStringList{"Stroke2"});
  EXPECT_TRUE(h.canRedo());
  h.addAction(rec<StrokeAction>(4));
  EXPECT_TRUE(h.undoneActions().empty());
  EXPECT_FALSE(h.canRedo());
  // Direct appends neither clear nor trim until the stroke ends.
  EXPECT_EQ(undo(h, f), StepResult::Done);
  h.appendDirect(rec<StrokeAction>(5));
  EXPECT_EQ(h.undoneActions().size(), 1u);
  h.finishDirect();
  EXPECT_TRUE(h.undoneActions().empty());
  EXPECT_EQ(names(h.actions()), QStringList({"Stroke1", "Stroke3", "Stroke5"}));
}

// Folding merges a new record into the one on top, keeping the old value of the earliest and the
// new value of the latest, so that a dragged slider is one undo step. Each case fills a history,
// pushes one more record with addFolded and looks at the size and the top of the list.
TEST(UndoHistory, FoldingFollowsTheKindAndCondition) {
  struct Case {
    const char *what;
    std::function<void(UndoHistory &)> before;
    std::function<std::unique_ptr<Action>()> incoming;
    // True when the control that made the record asks for folding. Colour, opacity, range and
    // duration fold without it; camera, link and label records need it; strokes don't fold even
    // with it.
    bool requested;
    size_t sizeAfter;  // records on the list after the push
    std::function<void(const Action &)> check;
  };
  // int4 is the layer, which must match for a fold, int3 the value before and int6 the value
  // after.
  auto opacity = [](int layer, int from, int to) {
    auto a = std::make_unique<LayerOpacityAction>();
    a->int4 = layer;
    a->int3 = from;
    a->int6 = to;
    return a;
  };
  // int2 and int3 hold the place before the change, int5 and int6 the place after it.
  auto duration = [](int l0, int f0, int l1, int f1) {
    auto a = std::make_unique<DurationAction>();
    a->int2 = l0, a->int3 = f0, a->int5 = l1, a->int6 = f1;
    return a;
  };
  // Folding needs mergeable on the record already there as well as a request from the incoming
  // one.
  auto camera = [](double x0, double x1, bool mergeable, std::optional<bool> flag) {
    auto a = std::make_unique<CameraMoveAction>();
    a->oldKey = Keyframe{x0};
    a->newKey = Keyframe{x1};
    a->mergeable = mergeable;
    a->flag = flag;
    return a;
  };
  auto label = [](QString from, QString to, bool backup) {
    auto a = std::make_unique<LabelChangeAction>(from, to);
    if (backup) a->backupId = "b";
    return a;
  };
  auto link = [](int from, int to) {
    auto a = std::make_unique<LinkSettingAction>();
    a->int3 = from, a->int6 = to;
    return a;
  };
  std::vector<Case> cases = {
      {"background colour folds", [](UndoHistory &h) { h.addAction(std::make_unique<BgColorAction>(1u, 2u)); },
       [] { return std::make_unique<BgColorAction>(2u, 3u); }, false, 1,
       [](const Action &a) { EXPECT_EQ(a.as<BgColorAction>()->oldValue, 1u); }},
      {"opacity of the same layer folds",
       [&](UndoHistory &h) {
         h.addFolded(opacity(2, 100, 90));
         // Three records in a row, 100 to 90, 90 to 80 and 80 to 50, end as one that goes from 100
         // to 50.
         h.addFolded(opacity(2, 90, 80));
       },
       [&] { return opacity(2, 80, 50); }, false, 1, [](const Action &a) { EXPECT_EQ(a.int3, 100); }},
      {"opacity of another layer starts anew", [&](UndoHistory &h) { h.addAction(opacity(1, 100, 90)); },
       [&] { return opacity(2, 100, 50); }, false, 2, [](const Action &a) { EXPECT_EQ(a.int3, 100); }},
      {"range start folds into a start, not an end",
       [](UndoHistory &h) {
         auto s = std::make_unique<ChangeStartAction>();
         s->int3 = 1, s->int6 = 5;
         h.addAction(std::move(s));
         // The record on top is of another kind, so the older start change below it is out of
         // reach and the new one is added: three records, the top one going from 5.
         auto e = std::make_unique<ChangeEndAction>();
         e->int3 = -1, e->int6 = 9;
         h.addAction(std::move(e));
       },
       [] {
         auto s = std::make_unique<ChangeStartAction>();
         s->int3 = 5, s->int6 = 7;
         return s;
       },
       false, 3, [](const Action &a) { EXPECT_EQ(a.int3, 5); }},
      {"a run of durations folds into its oldest",
       [&](UndoHistory &h) {
         h.addAction(duration(9, 9, 8, 8));  // below a break, stays
         h.addAction(rec<StrokeAction>(1));
         h.addAction(duration(3, 10, 4, 11));
         // addAction doesn't fold, so two duration records lie above the stroke. The fold takes in
         // the whole run down to the stroke: the result starts at 3, 10 of the oldest and ends at
         // 6, 13 of the newest.
         h.addAction(duration(4, 11, 5, 12));
       },
       [&] { return duration(5, 12, 6, 13); }, false, 3,
       [](const Action &a) {
         EXPECT_EQ(a.int2, 3);
         EXPECT_EQ(a.int3, 10);
         EXPECT_EQ(a.int5, 6);
       }},
      {"camera folds only when asked and mergeable",
       [&](UndoHistory &h) { h.addAction(camera(0, 5, true, true)); }, [&] { return camera(5, 9, true, false); },
       true, 1,
       [](const Action &a) {
         // The older record's flag stays, although the incoming one says false; undoing the merged
         // move has to restore the state from before the first move.
         EXPECT_EQ(a.flag, true);
         EXPECT_EQ(a.as<CameraMoveAction>()->oldKey->x, 0);
         EXPECT_EQ(a.as<CameraMoveAction>()->newKey->x, 9);
       }},
      {"camera gesture start does not fold", [&](UndoHistory &h) { h.addAction(camera(0, 5, true, true)); },
       [&] { return camera(5, 9, true, false); }, false, 2, [](const Action &a) { EXPECT_EQ(a.flag, false); }},
      {"a set key is never folded into", [&](UndoHistory &h) { h.addAction(camera(0, 5, false, false)); },
       [&] { return camera(5, 9, true, false); }, true, 2,
       [](const Action &a) { EXPECT_EQ(a.as<CameraMoveAction>()->oldKey->x, 5); }},
      {"link setting folds from its control",
       [&](UndoHistory &h) {
         h.addAction(link(0, 1));
         h.addAction(link(1, 2));
       },
       [&] { return link(2, 3); }, true, 1, [](const Action &a) { EXPECT_EQ(a.int3, 0); }},
      {"link setting from elsewhere does not fold", [&](UndoHistory &h) { h.addAction(link(0, 1)); },
       [&] { return link(1, 2); }, false, 2, [](const Action &a) { EXPECT_EQ(a.int3, 1); }},
      {"cycle field edits fold, stopping at a record with a backup",
       [&](UndoHistory &h) {
         // This record has a backup and can't take in later edits, as the backup belongs to its
         // own change. The other two and the incoming one become a single record from *1 to *4,
         // which leaves two.
         h.addAction(label("a", "*1", true));
         h.addAction(label("*1", "*2", false));
         h.addAction(label("*2", "*3", false));
       },
       [&] { return label("*3", "*4", false); }, true, 2,
       [](const Action &a) { EXPECT_EQ(a.as<LabelChangeAction>()->oldValue, "*1"); }},
      {"typed labels do not fold", [&](UndoHistory &h) { h.addAction(label("a", "b", false)); },
       [&] { return label("b", "c", false); }, false, 2,
       [](const Action &a) { EXPECT_EQ(a.as<LabelChangeAction>()->oldValue, "b"); }},
      {"strokes never fold", [](UndoHistory &h) { h.addAction(rec<StrokeAction>(1)); },
       [] { return rec<StrokeAction>(2); }, true, 2, [](const Action &) {}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    UndoHistory h;
    c.before(h);
    h.addFolded(c.incoming(), c.requested);
    EXPECT_EQ(h.actions().size(), c.sizeAfter);
    // top() is the merged record after a fold, or the incoming one if there was none.
    c.check(*h.top());
  }
}

// Moving about is kept as one record from the first position to the last, however many stops lie
// between. int1 to int3 hold where the run began and int4 to int6 where it ended.
TEST(UndoHistory, NavigationRunIsOneRecordAndClearsRedo) {
  UndoHistory h;
  FakeHandlers f;
  UndoHistory::Position last{1, 0, 0};
  // Added and undone at once to put something on the redo list, which the navigation then has to
  // clear.
  h.addAction(rec<StrokeAction>(1));
  ASSERT_EQ(undo(h, f), StepResult::Done);
  // A -> B -> C, each caller then moving `last` to where it is now.
  for (UndoHistory::Position p : {UndoHistory::Position{1, 2, 5}, UndoHistory::Position{3, 1, 7}}) {
    // The second call continues the first: from {1,0,0} to {1,2,5} and on to {3,1,7} gives one
    // record, {1,0,0} to {3,1,7}.
    h.recordNavigation(last, p);
    last = p;
  }
  ASSERT_EQ(h.actions().size(), 1u);
  const Action &nav = *h.top();
  EXPECT_EQ((std::vector<std::optional<qint64>>{nav.int1, nav.int2, nav.int3, nav.int4, nav.int5, nav.int6}),
            (std::vector<std::optional<qint64>>{1, 0, 0, 3, 1, 7}));
  EXPECT_TRUE(h.undoneActions().empty());
  EXPECT_FALSE(h.canRedo());
  // Folding leaves `last` at the start of the run.
  UndoHistory::Position l2{3, 1, 7};
  // The position is passed by reference and is changed by a fold. A caller that doesn't then set
  // it to the new position goes on with the start of the run.
  h.recordNavigation(l2, {0, 0, 0});
  EXPECT_EQ(l2, (UndoHistory::Position{1, 0, 0}));
}

// Staying where one is records nothing: the redo list stays, even with a
// navigation record on top. Stepping there and back through navigation
// records never marks the project changed; undoing an edit does.
TEST(UndoHistory, StayingPutRecordsNothingAndNavigationStepsChangeNothing) {
  // updateChanged is the hook by which the history says that the project may have become different
  // from its saved state.
  struct Counting : FakeHandlers {
    int changes = 0;
    void updateChanged() override { ++changes; }
  };
  UndoHistory h;
  Counting f;
  UndoHistory::Position last{1, 0, 0};
  h.recordNavigation(last, {1, 2, 4});
  last = {1, 2, 4};
  h.addAction(rec<StrokeAction>(1));
  ASSERT_EQ(undo(h, f), StepResult::Done);
  EXPECT_EQ(f.changes, 1);
  ASSERT_EQ(names(h.actions()), QStringList{"LoadFrame2"});
  // The target equals the current position. A record made here would clear the redo list, so
  // merely returning to the same frame would lose Stroke1.
  for (int i = 0; i < 3; ++i) h.recordNavigation(last, {1, 2, 4});
  EXPECT_EQ(names(h.actions()), QStringList{"LoadFrame2"});
  EXPECT_EQ(names(h.undoneActions()), QStringList{"Stroke1"});
  EXPECT_TRUE(h.canRedo());
  EXPECT_EQ(last, (UndoHistory::Position{1, 2, 4}));

  // Undoes and redoes the navigation record alone, so the count stays at 1; the next redo brings
  // back the stroke and makes it 2.
  ASSERT_EQ(undo(h, f), StepResult::Done);
  ASSERT_EQ(redo(h, f), StepResult::Done);
  EXPECT_EQ(f.changes, 1);
  ASSERT_EQ(redo(h, f), StepResult::Done);
  EXPECT_EQ(f.changes, 2);
  EXPECT_EQ(names(h.actions()), (QStringList{"LoadFrame2", "Stroke1"}));
}

// The history keeps 100 records, and more while complete groups are among them, because a group is
// removed as a whole or not at all. The backup of a removed record is deleted with it.
TEST(UndoHistory, TrimmingKeeps100PlusCompleteGroupsAndDeletesBackups) {
  QStringList deleted;
  // The first hook deletes a backup by its id and the second releases the lifted pixels of a
  // stroke. The tests use them to watch what the history lets go.
  UndoHistory h({[&](const QString &id) { deleted << id; }, {}, {}});
  auto stroke = [](int i) {
    auto a = rec<StrokeAction>(i);
    a->backupId = QString("b%1").arg(i);
    return a;
  };
  for (int i = 0; i < 100; ++i) h.addAction(stroke(i));
  EXPECT_TRUE(deleted.isEmpty());
  h.addAction(stroke(100));
  EXPECT_EQ(h.actions().size(), 100u);
  EXPECT_EQ(deleted, QStringList{"b0"});
  EXPECT_EQ(name(*h.actions().front()), "Stroke1");

  // A complete group of 10 records lets 11 more stay.
  h.appendDirect(std::make_unique<BeginAction>());
  // Begin, eight durations and End make ten records. They go in with addAction inside an open
  // group, where nothing is trimmed.
  for (int i = 0; i < 8; ++i) h.addAction(rec<DurationAction>(200 + i));
  h.appendDirect(std::make_unique<EndAction>());
  for (int i = 0; i < 30; ++i) h.addAction(stroke(300 + i));
  EXPECT_EQ(h.actions().size(), 111u);
  // Pushed out at last, the group leaves whole and its backups go with it.
  const int deletedBefore = deleted.size();
  // With 111 records, 10 in the group and 30 above it, 71 older strokes lie below. The 80 new ones
  // push those out first and then reach the group, which has to leave with both its markers.
  for (int i = 0; i < 80; ++i) h.addAction(stroke(400 + i));
  EXPECT_LE(h.actions().size(), 111u);
  for (auto &a : h.actions()) EXPECT_FALSE(a->is<BeginAction>() || a->is<EndAction>() || a->is<DurationAction>());
  EXPECT_GT(deleted.size(), deletedBefore);
  EXPECT_FALSE(deleted.contains("b330"));

  // While a group is open nothing is trimmed.
  h.appendDirect(std::make_unique<BeginAction>());
  // Counted with the open Begin already in place. A group whose End is still to come can't be cut,
  // since its start would be gone when it is undone.
  const size_t before = h.actions().size();
  for (int i = 0; i < 150; ++i) h.addAction(stroke(500 + i));
  EXPECT_EQ(h.actions().size(), before + 150);
}

// Two records may name the same backup, so it is deleted when the last record naming it is gone,
// on either list.
TEST(UndoHistory, SharedBackupOutlivesTheTrimmedRecord) {
  QStringList deleted;
  UndoHistory h({[&](const QString &id) { deleted << id; }, {}, {}});
  FakeHandlers f;
  auto named = [](int tag, QString id) {
    auto a = rec<SelectAction>(tag);
    a->backupId = id;
    return a;
  };
  h.addAction(named(1, "shared"));
  h.addAction(named(2, "shared"));  // the edited copy of the selection
  // Makes 101 records, so the first selection is trimmed while the second still needs the file.
  for (int i = 0; i < 99; ++i) h.addAction(rec<StrokeAction>(10 + i));
  EXPECT_TRUE(deleted.isEmpty());  // record 2 still names it
  // A record on the redo list keeps the backup alive too.
  h.addAction(named(3, "other"));
  ASSERT_EQ(undo(h, f), StepResult::Done);
  // The true keeps the redo list, and with it record 3; without it the list would be discarded.
  // Trimming goes on meanwhile, so "other" has to be found there to be spared.
  for (int i = 0; i < 3; ++i) h.addAction(rec<StrokeAction>(200 + i), true);
  EXPECT_EQ(deleted, QStringList{"shared"});
}

// One step takes everything between the markers, backwards when undoing and forwards when redoing.
// The markers move with the group but reach no handler.
TEST(UndoHistory, GroupsAreUndoneAndRedoneAsOne) {
  UndoHistory h;
  FakeHandlers f;
  h.addAction(rec<StrokeAction>(1));
  h.appendDirect(std::make_unique<BeginAction>());
  h.addAction(rec<AddLayerAction>(2));
  h.addAction(rec<DeleteLayerAction>(3));
  h.addAction(rec<DeleteLayerAction>(4));
  h.appendDirect(std::make_unique<EndAction>());

  EXPECT_EQ(undo(h, f), StepResult::Done);
  EXPECT_EQ(f.log, QStringList({"bulk on", "undo DeleteLayer4", "undo DeleteLayer3", "undo AddLayer2", "bulk off"}));
  // The layers are refreshed once for the group, not once per record.
  EXPECT_EQ(f.refreshes, 1);
  EXPECT_EQ(f.freeze, 0);
  EXPECT_EQ(names(h.actions()), QStringList{"Stroke1"});
  EXPECT_TRUE(h.canUndo());
  EXPECT_TRUE(h.canRedo());

  f.log.clear();
  EXPECT_EQ(redo(h, f), StepResult::Done);
  EXPECT_EQ(f.log, QStringList({"bulk on", "redo AddLayer2", "redo DeleteLayer3", "redo DeleteLayer4", "bulk off"}));
  // Begin and End are back in their places, so the group can be undone as one again.
  EXPECT_EQ(names(h.actions()), QStringList({"Stroke1", "Begin", "AddLayer2", "DeleteLayer3", "DeleteLayer4", "End"}));
  EXPECT_FALSE(h.canRedo());
  expectEachOnce(h, 6);
}

// Redoing a duplication makes new drawings instead of replaying the old records. The handler
// removes those from the redo list and appends new ones, while the redo step is still inside the
// group, so the step must notice that the rest is gone and stop.
TEST(UndoHistory, RedoOfADuplicationGroupStopsAtItsMarker) {
  struct DupHandlers : FakeHandlers {
    UndoHistory *h = nullptr;
    QCoro::Task<void> redoDuplicateMultiple(Action &) override {
      // The duplication takes the rest of its group and records it afresh.
      auto rest = h->takeUndoneGroupRest();
      log << QString("duplicate again (%1 taken)").arg(rest.size());
      h->appendDirect(rec<AddDrawingAction>(9));
      // The old End was taken with the rest, so the handler has to write a new one or the group
      // would stay open.
      h->appendDirect(std::make_unique<EndAction>());
      co_return;
    }
  } f;
  UndoHistory h;
  f.h = &h;
  h.addAction(rec<StrokeAction>(1));
  h.appendDirect(std::make_unique<BeginAction>());
  h.appendDirect(std::make_unique<DuplicateMultipleAction>());
  h.addAction(rec<AddDrawingAction>(2));
  h.addAction(rec<LoadFrameAction>(3));
  h.appendDirect(std::make_unique<EndAction>());
  EXPECT_EQ(undo(h, f), StepResult::Done);  // the group
  EXPECT_EQ(undo(h, f), StepResult::Done);  // the stroke
  f.log.clear();
  EXPECT_EQ(redo(h, f), StepResult::Done);
  EXPECT_EQ(redo(h, f), StepResult::Done);
  EXPECT_EQ(f.log, QStringList({"redo Stroke1", "bulk on", "duplicate again (3 taken)", "bulk off"}));
  // The new drawing 9 stands where 2 and 3 were. Had the old records come back as well, the next
  // undo would remove drawings that don't exist.
  EXPECT_EQ(names(h.actions()), QStringList({"Stroke1", "Begin", "DuplicateMultiple", "AddDrawing9", "End"}));
  EXPECT_TRUE(h.undoneActions().empty());
}

// An End with no Begin reaches down to the bottom of the list, so one undo takes both strokes. A
// marker without its partner must not make the search run past the list.
TEST(UndoHistory, UnmatchedMarkersRunToTheEndOfTheList) {
  UndoHistory h;
  FakeHandlers f;
  h.addAction(rec<StrokeAction>(1));
  h.addAction(rec<StrokeAction>(2));
  h.appendDirect(std::make_unique<EndAction>());
  EXPECT_EQ(undo(h, f), StepResult::Done);
  EXPECT_TRUE(h.actions().empty());
  EXPECT_FALSE(h.canUndo());
  // On the redo list the End is at the bottom, so redoing record 1 then 2
  // happens one at a time; a Begin with no End redoes everything.
  UndoHistory g;
  g.appendDirect(std::make_unique<BeginAction>());
  g.addAction(rec<StrokeAction>(1));
  g.addAction(rec<StrokeAction>(2));
  // Without an End on top the records are undone one by one, the Begin last. That leaves the Begin
  // on top of the redo list, from where one redo takes all three.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(undo(g, f), StepResult::Done);
  f.log.clear();
  EXPECT_EQ(redo(g, f), StepResult::Done);
  EXPECT_EQ(g.actions().size(), 3u);
  EXPECT_FALSE(g.canRedo());
}

// Starting to edit releases a multi-selection, which makes a record of its own just before the
// edit. Both belong to one act of the user, so one step moves both, in either direction.
TEST(UndoHistory, ReleaseOfAMultiSelectionGoesWithTheEditAfterIt) {
  UndoHistory h;
  FakeHandlers f;
  h.addAction(rec<SelectDrawingsAction>(1));
  h.addAction(rec<DeselectDrawingsAction>(2));
  h.addAction(rec<StrokeAction>(3));
  EXPECT_EQ(undo(h, f), StepResult::Done);
  EXPECT_EQ(f.log, QStringList({"undo Stroke3", "undo DeselectDrawings2"}));
  // The step stops at the selection, which was an act of its own.
  EXPECT_EQ(names(h.actions()), QStringList{"SelectDrawings1"});
  f.log.clear();
  EXPECT_EQ(redo(h, f), StepResult::Done);
  EXPECT_EQ(f.log, QStringList({"redo DeselectDrawings2", "redo Stroke3"}));
  // The second record is handled inside the step of the first, so the freezes nest; each needs its
  // own unfreeze.
  EXPECT_EQ(f.maxFreeze, 2);
  EXPECT_EQ(f.freeze, 0);
}

// When an undo leaves a selection on top, its pixels have to be lifted again, because the edit
// after it had put them down. This happens after the undo itself, as the log shows.
TEST(UndoHistory, SelectionOnTopFloatsAgain) {
  UndoHistory h;
  FakeHandlers f;
  h.addAction(rec<SelectAction>(1));
  h.addAction(rec<SelectAction>(2));
  h.addAction(rec<StrokeAction>(3));
  EXPECT_EQ(undo(h, f), StepResult::Done);
  EXPECT_EQ(f.log, QStringList({"undo Stroke3", "float Select2"}));
  f.log.clear();
  EXPECT_EQ(undo(h, f), StepResult::Done);
  EXPECT_EQ(f.log, QStringList({"undo Select2", "float Select1"}));
  f.log.clear();
  // Redoing a selection floats it with no handler of its own.
  EXPECT_EQ(redo(h, f), StepResult::Done);
  EXPECT_EQ(f.log, QStringList({"float Select2"}));
}

// Nothing is an answer of its own, apart from Done and Failed: no handler is called and no record
// moves.
TEST(UndoHistory, NothingHappensWhileALassoIsDrawnOrAListIsEmpty) {
  UndoHistory h;
  FakeHandlers f;
  EXPECT_EQ(undo(h, f), StepResult::Nothing);
  EXPECT_EQ(redo(h, f), StepResult::Nothing);
  h.addAction(rec<StrokeAction>(1));
  f.lasso = true;
  EXPECT_EQ(undo(h, f), StepResult::Nothing);
  EXPECT_EQ(h.actions().size(), 1u);
  EXPECT_TRUE(f.log.isEmpty());
}

// The list is a stroke, a group of three and another stroke, seven records with the markers.
// Whatever fails, both lists must afterwards be as before, so a group that got halfway is run
// back: if undoing 4 and 3 works and 2 fails, 3 and 4 are redone.
TEST(UndoHistory, AFailedStepKeepsItsRecordAndTheGroupWhole) {
  struct Case {
    const char *what;
    std::function<void(FakeHandlers &)> arm;
    bool undoDirection;
    // One step removes stroke 5 and brings the group to the top. Two steps put the group on the
    // redo list, where redoing 2 and 3 works and 4 fails.
    int stepsBefore;  // undo steps taken before the failing one
  };
  std::vector<Case> cases = {
      {"missing backup inside the group: nothing is touched", [](FakeHandlers &f) { f.missingBackup = {3}; }, true, 1},
      {"handler fails halfway: the undone part is redone", [](FakeHandlers &f) { f.failUndo = {2}; }, true, 1},
      {"redo fails halfway: the redone part is undone", [](FakeHandlers &f) { f.failRedo = {4}; }, false, 2},
      {"a lone record fails", [](FakeHandlers &f) { f.failUndo = {5}; }, true, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    UndoHistory h;
    FakeHandlers f;
    h.addAction(rec<StrokeAction>(1));
    h.appendDirect(std::make_unique<BeginAction>());
    for (int t : {2, 3, 4}) h.addAction(rec<DurationAction>(t));
    h.appendDirect(std::make_unique<EndAction>());
    h.addAction(rec<StrokeAction>(5));
    for (int i = 0; i < c.stepsBefore; ++i) ASSERT_EQ(undo(h, f), StepResult::Done);
    const QStringList undoBefore = names(h.actions()), redoBefore = names(h.undoneActions());
    // Armed after the steps that prepare the lists, so that those don't fail themselves.
    c.arm(f);
    f.log.clear();
    EXPECT_EQ(c.undoDirection ? undo(h, f) : redo(h, f), StepResult::Failed);
    EXPECT_EQ(names(h.actions()), undoBefore);
    EXPECT_EQ(names(h.undoneActions()), redoBefore);
    EXPECT_EQ(f.freeze, 0);
    EXPECT_EQ(f.bulkDepth, 0);
    // The flag behind canUndo has to be right after a failure too, or the button would not match
    // the list.
    EXPECT_EQ(h.canUndo(), !h.actions().empty());
    expectEachOnce(h, 7);
    // With the fault gone the same step succeeds.
    f.missingBackup.clear(), f.failUndo.clear(), f.failRedo.clear();
    // Shows that the restored lists can be used, and not just that they print the same names.
    EXPECT_EQ(c.undoDirection ? undo(h, f) : redo(h, f), StepResult::Done);
  }
}

// Mixes adding, grouping, undoing, redoing and random failures, and checks after each step that no
// record is lost or doubled and that groups stay whole.
TEST(UndoHistory, RandomSequencesKeepTheListsConsistent) {
  // A fixed seed makes the run repeatable, so a failure can be followed with the same sequence.
  std::mt19937 rng(7);
  for (int run = 0; run < 50; ++run) {
    UndoHistory h;
    FakeHandlers f;
    int tag = 0, live = 0;
    for (int step = 0; step < 200; ++step) {
      f.failUndo.clear(), f.failRedo.clear();
      // Tags start at 1, so a draw of 0 names no record and nothing fails in that step.
      if (rng() % 5 == 0) f.failUndo.insert(int(rng() % (tag + 1)));
      if (rng() % 5 == 0) f.failRedo.insert(int(rng() % (tag + 1)));
      switch (rng() % 5) {
        case 0:
        case 1:
          h.addAction(rec<StrokeAction>(++tag));
          // Adding clears the redo list, so the undo list holds all there is. Undo and redo move
          // records without changing this total, so it isn't updated there.
          live = int(h.actions().size());
          break;
        case 2: {
          h.appendDirect(std::make_unique<BeginAction>());
          for (int i = 0, n = int(rng() % 4); i < n; ++i) h.addAction(rec<DurationAction>(++tag));
          h.appendDirect(std::make_unique<EndAction>());
          // A group may be empty here. Then no addAction has run, and this call is what clears the
          // redo list and trims.
          h.finishDirect();
          live = int(h.actions().size());
          break;
        }
        // The result is left unread: the step may be done, fail or find nothing, and the checks
        // below hold for all three.
        case 3: undo(h, f); break;
        case 4: redo(h, f); break;
      }
      expectEachOnce(h, size_t(live));
      // Each list holds whole groups: Begins and Ends pair up from the
      // bottom of the undo list and the top of the redo list.
      int depth = 0;
      // A negative depth means an End without its Begin below it, and a remainder means a group
      // that was left open.
      for (auto &a : h.actions()) {
        if (a->is<BeginAction>()) ++depth;
        if (a->is<EndAction>()) --depth;
        EXPECT_GE(depth, 0);
      }
      EXPECT_EQ(depth, 0);
      EXPECT_EQ(h.canUndo(), !h.actions().empty());
      EXPECT_EQ(f.freeze, 0);
      // Stops at the first inconsistent step, as those after it would only repeat the failure.
      if (HasFailure()) return;
    }
  }
}

// Lifted pixels are held in a process-wide list and stay there until they are released, so the
// history has to release them when a record is trimmed or discarded for good.
TEST(UndoHistory, LiftedPixelsAreReleasedWhenRecordsLeaveForGood) {
  auto selection = [](int tag) {
    auto a = rec<SelectAction>(tag);
    a->stroke = std::make_unique<Stroke>(std::vector<StrokePoint>{}, Paint{}, 1, 255, 255, 1, false, 0, 0, 0, 0);
    QImage pixels(4, 4, QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::red);
    a->stroke->liftedImage = std::make_unique<CompressedImage>(pixels);
    return a;
  };
  UndoHistory h;  // the real release: the pixels leave the process-wide list
  FakeHandlers f;
  auto first = selection(1);
  // The id is read before the move, after which the pointer is empty.
  const QString trimmedId = first->stroke->liftedImage->id();
  h.addAction(std::move(first));
  // The selection and 100 strokes make 101 records, so the selection is trimmed.
  for (int i = 0; i < 100; ++i) h.addAction(rec<StrokeAction>(10 + i));
  EXPECT_EQ(CompressedImage::liveCountWithId(trimmedId), 0);

  auto undone = selection(2);
  const QString undoneId = undone->stroke->liftedImage->id();
  h.addAction(std::move(undone));
  ASSERT_EQ(undo(h, f), StepResult::Done);
  // An undone record can still be redone, so its pixels must stay.
  EXPECT_EQ(CompressedImage::liveCountWithId(undoneId), 1);
  h.addAction(rec<StrokeAction>(3));  // discards the redo list
  EXPECT_EQ(CompressedImage::liveCountWithId(undoneId), 0);

  // Opening a project empties the undo list without releasing anything.
  int released = 0;
  // A counting hook takes the place of the real release, and a count of 0 shows that emptyForOpen
  // doesn't call it.
  UndoHistory g({{}, [&](Stroke &) { ++released; }, {}});
  g.addAction(selection(4));
  g.emptyForOpen();
  EXPECT_EQ(released, 0);
  EXPECT_FALSE(g.canUndo());
}

}  // namespace undo_history_test
