#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "document/canvas/PointerTrail.h"

namespace pointer_trail_test {

using namespace zt;
using Kind = PointerTrail::Kind;

// A gesture through places P0 (the press) .. Pn (where the release is).
// The device's own events tell where the pointer was just before them (the
// press and its first move tell P0, move k tells P(k-1), the release tells
// Pn), and the toolkit's moves say where they went, some folded away.
// A script interleaves what is recorded and what the canvas is handed:
//   "r<k>"  the device event k is recorded (0 the press, 1..n the moves,
//           n+1 the release)
//   "p"     the canvas gets the press
//   "t<k>"  the canvas gets the toolkit's move k
//   "u"     the canvas gets the release
struct Case {
  const char *name;
  std::vector<std::string> script;
};

std::vector<QPointF> zigzag(int n) {
  std::vector<QPointF> places;
  for (int k = 0; k <= n; ++k) places.emplace_back(100 + 5 * k, 100 + (k % 2) * 30);
  return places;
}

std::vector<std::string> paced(int n) {
  std::vector<std::string> s{"r0", "p"};
  for (int k = 1; k <= n; ++k) s.insert(s.end(), {"r" + std::to_string(k), "t" + std::to_string(k)});
  s.insert(s.end(), {"r" + std::to_string(n + 1), "u"});
  return s;
}

std::vector<QPointF> play(PointerTrail &trail, const std::vector<QPointF> &places,
                          const std::vector<std::string> &script, quint64 time = 1000) {
  const int n = int(places.size()) - 1;
  std::vector<QPointF> handed;
  for (const std::string &step : script) {
    const int k = step.size() > 1 ? std::stoi(step.substr(1)) : 0;
    if (step[0] == 'r') {
      const Kind kind = k == 0 ? Kind::Press : k == n + 1 ? Kind::Release : Kind::Move;
      const QPointF told = k == 0 ? places[0] : k == n + 1 ? places[size_t(n)] : places[size_t(k - 1)];
      trail.record(kind, told, time);
    } else if (step[0] == 'p') {
      EXPECT_TRUE(trail.follow(places[0], time));
      for (QPointF p : trail.take()) handed.push_back(p);
    } else if (step[0] == 't') {
      for (QPointF p : trail.take(places[size_t(k)])) handed.push_back(p);
    } else {
      for (QPointF p : trail.take()) handed.push_back(p);
      trail.stop();
    }
  }
  return handed;
}

// Every place after the press, in order, each once, however the moves were
// folded and whenever the records were read.
TEST(PointerTrail, HandsEveryPlaceOnceInOrder) {
  constexpr int n = 12;
  std::vector<std::string> frozen{"r0"};
  for (int k = 1; k <= 8; ++k) frozen.push_back("r" + std::to_string(k));
  frozen.insert(frozen.end(), {"p", "t8"});
  for (int k = 9; k <= n; ++k)
    frozen.insert(frozen.end(), {"r" + std::to_string(k), "t" + std::to_string(k)});
  frozen.insert(frozen.end(), {"r13", "u"});
  std::vector<std::string> readAhead;
  for (int k = 0; k <= n + 1; ++k) readAhead.push_back("r" + std::to_string(k));
  readAhead.push_back("p");
  for (int k = 1; k <= n; ++k) readAhead.push_back("t" + std::to_string(k));
  readAhead.push_back("u");
  std::vector<std::string> folded{"r0", "p"};
  for (int k = 1; k <= n; ++k) folded.push_back("r" + std::to_string(k));
  folded.insert(folded.end(), {"t12", "r13", "u"});
  std::vector<std::string> aheadThenPaced{"r0", "r1", "r2", "r3", "r4", "p", "t1", "t2", "t3"};
  for (int k = 5; k <= n; ++k)
    aheadThenPaced.insert(aheadThenPaced.end(), {"t" + std::to_string(k - 1), "r" + std::to_string(k)});
  aheadThenPaced.insert(aheadThenPaced.end(), {"t12", "r13", "u"});
  const std::vector<Case> cases{
      {"at a hand's pace", paced(n)},
      {"moves folded while the pointer was frozen after the press", frozen},
      {"records read before the toolkit's moves", readAhead},
      {"every move folded into the last", folded},
      {"records ahead, then at pace", aheadThenPaced},
  };
  const std::vector<QPointF> places = zigzag(n);
  const std::vector<QPointF> want(places.begin() + 1, places.end());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PointerTrail trail;
    trail.setRecording(true);
    EXPECT_EQ(play(trail, places, c.script), want);
  }
}

// A place the stroke went back to is drawn again; the moves after the
// release belong to no stroke; the next press starts afresh.
TEST(PointerTrail, KeepsReturnsAndStopsAtTheRelease) {
  const std::vector<QPointF> back{{10, 10}, {20, 10}, {30, 10}, {20, 10}, {10, 10}, {20, 10}};
  PointerTrail trail;
  trail.setRecording(true);
  std::vector<std::string> script{"r0", "r1", "r2", "r3", "r4", "r5", "r6",
                                  "p",  "t1", "t2", "t3", "t4", "t5", "u"};
  EXPECT_EQ(play(trail, back, script), std::vector<QPointF>(back.begin() + 1, back.end()));
  EXPECT_EQ(play(trail, back, paced(5), 2000), std::vector<QPointF>(back.begin() + 1, back.end()));

  // Records after the release, read before the canvas got it.
  trail.record(Kind::Press, {0, 0}, 3000);
  trail.record(Kind::Move, {0, 0}, 3001);
  trail.record(Kind::Release, {5, 0}, 3002);
  trail.record(Kind::Move, {5, 0}, 3003);
  trail.record(Kind::Move, {500, 400}, 3004);
  ASSERT_TRUE(trail.follow({0, 0}, 3000));
  EXPECT_EQ(trail.take(QPointF(5, 0)), std::vector<QPointF>{QPointF(5, 0)});
  EXPECT_TRUE(trail.take().empty());
  EXPECT_TRUE(trail.take(QPointF(500, 400)).empty()) << "a move after the release";
}

// A press the record does not hold (another device's route, or nothing
// recorded): the canvas takes the toolkit's moves as they come.
TEST(PointerTrail, FollowsOnlyARecordedPress) {
  PointerTrail off;
  off.record(Kind::Press, {1, 1}, 5);
  EXPECT_FALSE(off.follow({1, 1}, 5)) << "nothing is recorded unless a source is installed";
  PointerTrail trail;
  trail.setRecording(true);
  trail.record(Kind::Press, {1, 1}, 5);
  EXPECT_FALSE(trail.follow({1, 1}, 6)) << "another time";
  EXPECT_FALSE(trail.follow({40, 1}, 5)) << "another place";
  EXPECT_TRUE(trail.take(QPointF(2, 2)).empty());
  EXPECT_TRUE(trail.follow({1, 1}, 5));
}

// Two pointing devices at once: the gesture hands out the places of the
// device that pressed and nothing of the other, whatever the other does in
// between (moves, a press of its own, its release), and however the records
// and the toolkit's moves interleave.
TEST(PointerTrail, FollowsOnlyTheDeviceThatPressed) {
  constexpr int first = 11, second = 12;
  // The first device's gesture: press at (100, 100), moves along y = 100,
  // release at the last place. The other device goes along y = 20.
  struct Case {
    const char *name;
    // "a<k>": the first device's event k (0 press, 1..n moves, n+1 release)
    // "b<k>": the other device's: "bp" press, "bm<k>" move, "br" release
    // "p", "t<k>", "u": the canvas gets the press, move k, the release
    std::vector<std::string> script;
  };
  constexpr int n = 6;
  auto place = [](int k) { return QPointF(100 + 10 * k, 100); };
  auto other = [](int k) { return QPointF(300 - 10 * k, 20); };
  const std::vector<Case> cases = {
      {"the other only hovering", {"a0", "p",  "bm1", "a1", "t1", "bm2", "a2", "t2", "bm3", "a3", "t3",
                                   "a4", "t4", "bm4", "a5", "t5", "bm5", "a6", "t6", "a7",  "u"}},
      {"the other dragging across the top",
       {"bm0", "a0", "p",   "bp", "a1", "bm1", "t1", "a2", "bm2", "bm3", "t2",
        "a3",  "a4", "bm4", "t4", "a5", "t5",  "br", "a6", "t6",  "a7",  "u"}},
      {"everything recorded before the canvas reads it",
       {"a0", "bp",  "a1", "bm1", "a2", "bm2", "a3", "br", "a4", "bm3", "a5", "bp",
        "a6", "bm4", "a7", "p",   "t1", "t2",  "t3", "t4", "t5", "t6",  "u"}},
      {"the other's press before the first's, read late",
       {"bp", "bm1", "a0", "bm2", "a1", "a2", "p", "t2", "a3", "a4", "a5", "t5", "bm3", "br", "a6", "a7",
        "u"}},
  };
  std::vector<QPointF> want;
  for (int k = 1; k <= n; ++k) want.push_back(place(k));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PointerTrail trail;
    trail.setRecording(true);
    std::vector<QPointF> handed;
    quint64 time = 1000;
    for (const std::string &step : c.script) {
      ++time;
      if (step[0] == 'a') {
        // As the device tells it: a move says where the previous one went.
        const int k = std::stoi(step.substr(1));
        const Kind kind = k == 0 ? Kind::Press : k == n + 1 ? Kind::Release : Kind::Move;
        trail.record(kind, place(k == 0 ? 0 : k == n + 1 ? n : k - 1), k == 0 ? 1000 : time, first);
      } else if (step == "bp") {
        trail.record(Kind::Press, other(0), time, second);
      } else if (step == "br") {
        trail.record(Kind::Release, other(9), time, second);
      } else if (step[0] == 'b') {
        trail.record(Kind::Move, other(std::stoi(step.substr(2))), time, second);
      } else if (step == "p") {
        ASSERT_TRUE(trail.follow(place(0), 1000));
        for (QPointF p : trail.take()) handed.push_back(p);
      } else if (step[0] == 't') {
        for (QPointF p : trail.take(place(std::stoi(step.substr(1))))) handed.push_back(p);
      } else {
        for (QPointF p : trail.take()) handed.push_back(p);
        trail.stop();
      }
    }
    EXPECT_EQ(handed, want);
  }
  // The other device's press is found as its own gesture's, and only its
  // moves follow it.
  PointerTrail trail;
  trail.setRecording(true);
  trail.record(Kind::Press, {5, 5}, 7, first);
  trail.record(Kind::Press, {50, 50}, 8, second);
  trail.record(Kind::Move, {50, 50}, 9, second);
  trail.record(Kind::Move, {5, 5}, 9, first);
  trail.record(Kind::Move, {60, 50}, 10, second);
  trail.record(Kind::Move, {6, 5}, 10, first);
  ASSERT_TRUE(trail.follow({50, 50}, 8));
  EXPECT_EQ(trail.take(), std::vector<QPointF>{QPointF(60, 50)});
}

// The window hears one pointer at a time while a button is down: the other
// pointers' moves, presses and releases are held back, and one whose press
// was held back stays held back until its buttons are up.
TEST(PointerOwner, OnePointerAtATimeWhileAButtonIsDown) {
  using K = PointerOwner::Kind;
  struct Step {
    int pointer;
    K kind;
    bool held;  // a button of that pointer was down before the event
    bool admitted;
  };
  struct Case {
    const char *name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"both hovering", {{1, K::Move, false, true}, {2, K::Move, false, true}, {1, K::Move, false, true}}},
      {"the other hovers while the first draws",
       {{1, K::Press, false, true},
        {2, K::Move, false, false},
        {1, K::Move, true, true},
        {2, K::Move, false, false},
        {1, K::Release, true, true},
        {2, K::Move, false, true}}},
      {"the other drags across while the first draws, and lets go first",
       {{1, K::Press, false, true},
        {2, K::Press, false, false},
        {2, K::Move, true, false},
        {1, K::Move, true, true},
        {2, K::Release, true, false},
        {2, K::Move, false, false},
        {1, K::Release, true, true},
        {2, K::Move, false, true}}},
      {"the first lets go while the other still holds its button",
       {{1, K::Press, false, true},
        {2, K::Press, false, false},
        {1, K::Release, true, true},
        {2, K::Move, true, false},
        {1, K::Press, false, true},
        {2, K::Release, true, false},
        {1, K::Move, true, true},
        {1, K::Release, true, true},
        {2, K::Move, false, true}}},
      {"a second button of the owner",
       {{1, K::Press, false, true},
        {1, K::Press, true, true},
        {1, K::Release, true, true},
        {2, K::Move, false, false},
        {1, K::Release, true, true},
        {2, K::Move, false, true}}},
      {"the owner's release went elsewhere: its button-less move frees the window",
       {{1, K::Press, false, true},
        {1, K::Move, false, true},
        {2, K::Press, false, true},
        {1, K::Move, false, false}}},
      {"a held-back pointer whose release went elsewhere",
       {{1, K::Press, false, true},
        {2, K::Press, false, false},
        {1, K::Release, true, true},
        {2, K::Move, false, true},
        {2, K::Press, false, true}}},
      {"a release nobody pressed ends nobody's gesture",
       {{1, K::Press, false, true}, {2, K::Release, true, false}, {1, K::Move, true, true}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PointerOwner owner;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step &s = c.steps[i];
      EXPECT_EQ(owner.admit(s.pointer, s.kind, s.held), s.admitted) << "step " << i;
    }
  }
}

// The shared pointer's clicks that the server held back while a window
// manager held the pointer come where the pointer went on to meanwhile; the
// device's own events, recorded as they came, say where each was made. An
// event is put back only by the record of its own device, button, kind and
// time, each record once.
TEST(ButtonPlaces, PutsAHeldClickBackWhereTheDeviceMadeIt) {
  using K = ButtonPlaces::Kind;
  const QPointF next(70, 743), previous(22, 743);
  struct Event {
    int device;
    K kind;
    int button;
    quint64 time;
  };
  struct Case {
    const char *name;
    std::vector<std::pair<Event, QPointF>> recorded;  // the device's events and where they were made
    Event shared;                                     // the shared pointer's event
    std::optional<QPointF> madeAt;
  };
  const std::vector<Case> cases = {
      {"a held press",
       {{{4, K::Press, 1, 100}, next}, {{4, K::Release, 1, 100}, next}},
       {4, K::Press, 1, 100},
       next},
      {"its release of the same millisecond",
       {{{4, K::Press, 1, 100}, next}, {{4, K::Release, 1, 100}, next}},
       {4, K::Release, 1, 100},
       next},
      {"the later of two clicks",
       {{{4, K::Press, 1, 100}, next}, {{4, K::Press, 1, 140}, previous}},
       {4, K::Press, 1, 140},
       previous},
      {"another device's press", {{{5, K::Press, 1, 100}, next}}, {4, K::Press, 1, 100}, std::nullopt},
      {"another button", {{{4, K::Press, 3, 100}, next}}, {4, K::Press, 1, 100}, std::nullopt},
      {"another time", {{{4, K::Press, 1, 100}, next}}, {4, K::Press, 1, 101}, std::nullopt},
      {"nothing recorded (the device's events go elsewhere)", {}, {4, K::Press, 1, 100}, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ButtonPlaces places;
    for (const auto &[e, at] : c.recorded) places.record(e.device, e.kind, e.button, e.time, at);
    EXPECT_EQ(places.madeAt(c.shared.device, c.shared.kind, c.shared.button, c.shared.time), c.madeAt);
  }

  // Each record tells one event, and the shared events come in order: the
  // records before the one taken are past, another device's stay.
  ButtonPlaces places;
  places.record(4, K::Press, 1, 100, next);
  places.record(5, K::Press, 1, 110, previous);
  places.record(4, K::Press, 1, 120, next);
  EXPECT_EQ(places.madeAt(4, K::Press, 1, 120), next);
  EXPECT_EQ(places.madeAt(4, K::Press, 1, 120), std::nullopt);
  EXPECT_EQ(places.madeAt(4, K::Press, 1, 100), std::nullopt);
  EXPECT_EQ(places.madeAt(5, K::Press, 1, 110), previous);
}

// A window manager holds the shared pointer's events while the device's own
// and the keys come at once. A key waits for the clicks made before it: it
// goes on once the shared event that brought the last of them has been
// delivered by the toolkit, and before the events after it.
TEST(KeysBehindClicks, AKeyWaitsForTheClicksMadeBeforeIt) {
  using K = KeysBehindClicks::Kind;
  using Key = KeysBehindClicks::Key;
  const Key right{true, 114, 300}, rightUp{false, 114, 310}, later{true, 26, 900};

  {
    SCOPED_TRACE("nothing on its way: no key waits");
    KeysBehindClicks keys;
    keys.deviceButton(4, K::Press, 1, 100, 0);
    keys.sharedEvent(4, K::Press, 1, 100, true, 1);
    EXPECT_FALSE(keys.keyCame(right, 2));
    EXPECT_FALSE(keys.waits(right, true, 2));
    EXPECT_FALSE(keys.holding());
  }
  {
    SCOPED_TRACE("two strokes held, a key after each");
    KeysBehindClicks keys;
    keys.deviceButton(4, K::Press, 1, 100, 0);
    keys.deviceButton(4, K::Release, 1, 200, 0);
    EXPECT_TRUE(keys.keyCame(right, 0));
    keys.deviceButton(4, K::Press, 1, 400, 0);
    keys.deviceButton(4, K::Release, 1, 500, 0);
    EXPECT_TRUE(keys.keyCame(later, 0));
    // The shortcut override only asks; the press takes its place.
    EXPECT_TRUE(keys.waits(right, false, 0));
    EXPECT_TRUE(keys.waits(right, true, 0));
    EXPECT_TRUE(keys.waits(later, true, 0));
    EXPECT_FALSE(keys.takeFree(10));
    // Openbox lets the first stroke through.
    keys.sharedEvent(4, K::Press, 1, 100, true, 20);
    keys.toolkitHad(K::Press, 1, 100);
    keys.sharedEvent(4, K::Move, 0, 150, true, 20);
    keys.sharedEvent(4, K::Release, 1, 200, true, 20);
    keys.toolkitHad(K::Move, 0, 150);
    EXPECT_FALSE(keys.takeFree(20)) << "the stroke's release has not reached the toolkit";
    keys.toolkitHad(K::Release, 1, 200);
    EXPECT_TRUE(keys.takeFree(20)) << "Right goes after the first stroke";
    EXPECT_FALSE(keys.takeFree(20)) << "the second key waits for the second stroke";
    keys.sharedEvent(4, K::Press, 1, 400, true, 30);
    keys.sharedEvent(4, K::Release, 1, 500, true, 30);
    keys.toolkitHad(K::Press, 1, 400);
    EXPECT_FALSE(keys.takeFree(30));
    keys.toolkitHad(K::Release, 1, 500);
    EXPECT_TRUE(keys.takeFree(30));
    EXPECT_FALSE(keys.holding());
  }
  {
    SCOPED_TRACE("a key behind a held key waits in line, its release too");
    KeysBehindClicks keys;
    keys.deviceButton(4, K::Press, 1, 100, 0);
    EXPECT_TRUE(keys.keyCame(right, 0));
    EXPECT_TRUE(keys.waits(right, true, 0));
    keys.sharedEvent(4, K::Press, 1, 100, true, 5);
    EXPECT_FALSE(keys.keyCame(rightUp, 5)) << "no click is on its way any more";
    EXPECT_TRUE(keys.waits(rightUp, true, 5)) << "but a key before it is held";
    keys.toolkitHad(K::Press, 1, 100);
    EXPECT_TRUE(keys.takeFree(5));
    EXPECT_TRUE(keys.takeFree(5));
  }

  // How a click on its way ends without its own event.
  struct Case {
    const char *name;
    std::function<void(KeysBehindClicks &)> then;
    qint64 at;
    bool free;
  };
  const std::vector<Case> cases = {
      {"the window manager kept the press: the device's next event passes it",
       [](KeysBehindClicks &k) {
         k.sharedEvent(4, K::Move, 0, 250, true, 10);
         k.toolkitHad(K::Move, 0, 250);
       },
       10, true},
      {"another device's event says nothing of it",
       [](KeysBehindClicks &k) {
         k.sharedEvent(5, K::Move, 0, 250, true, 10);
         k.toolkitHad(K::Move, 0, 250);
       },
       10, false},
      {"an event of the same millisecond that is not it",
       [](KeysBehindClicks &k) {
         k.sharedEvent(4, K::Move, 0, 100, true, 10);
         k.toolkitHad(K::Move, 0, 100);
       },
       10, false},
      {"the window manager's move took it: its grab ended after it",
       [](KeysBehindClicks &k) { k.grabEnded(100, 10); }, 10, true},
      {"a grab that ended before it says nothing of it", [](KeysBehindClicks &k) { k.grabEnded(99, 10); }, 10,
       false},
      {"given up in time", [](KeysBehindClicks &) {}, KeysBehindClicks::kGiveUpMs, true},
      {"not yet given up", [](KeysBehindClicks &) {}, KeysBehindClicks::kGiveUpMs - 1, false},
      {"its event came, the toolkit dropped it: taken as had in time",
       [](KeysBehindClicks &k) { k.sharedEvent(4, K::Press, 1, 100, true, 10); },
       10 + KeysBehindClicks::kToolkitMs, true},
      {"its event came, the toolkit has not had it yet",
       [](KeysBehindClicks &k) { k.sharedEvent(4, K::Press, 1, 100, true, 10); }, 20, false},
      {"its event came and went nowhere (held back for another pointer's gesture)",
       [](KeysBehindClicks &k) { k.sharedEvent(4, K::Press, 1, 100, false, 10); }, 10, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KeysBehindClicks keys;
    keys.deviceButton(4, K::Press, 1, 100, 0);
    ASSERT_TRUE(keys.keyCame(right, 0));
    ASSERT_TRUE(keys.waits(right, true, 0));
    c.then(keys);
    EXPECT_EQ(keys.takeFree(c.at), c.free);
  }
}

// The server lets the shared pointer's button up only when none of its
// devices holds it: a window manager that lets held clicks go while the
// mouse's button is down again makes it drop every release and press held
// meanwhile, and the window gets the first press and the last release. The
// device's records between them that the shared pointer never told are the
// clicks it dropped; nothing is made up from records that are not whole
// clicks, of another device or button, or past.
TEST(ButtonPlaces, TellsTheClicksTheServerFoldedIntoOne) {
  using K = ButtonPlaces::Kind;
  const QPointF next(70, 743), previous(22, 743);
  struct Record {
    int device;
    K kind;
    int button;
    quint64 time;
    QPointF at;
  };
  struct Case {
    const char *name;
    std::vector<Record> recorded;
    quint64 toldPress;            // the press the shared pointer told (0: none)
    quint64 releaseTime;          // the shared pointer's release
    std::vector<quint64> folded;  // the times of the records given back
  };
  const std::vector<Case> cases = {
      {"two clicks folded into one",
       {{4, K::Press, 1, 100, next},
        {4, K::Release, 1, 110, next},
        {4, K::Press, 1, 140, next},
        {4, K::Release, 1, 150, next}},
       100,
       150,
       {110, 140}},
      {"three, the pointer gone on meanwhile, the marker's button between",
       {{4, K::Press, 1, 100, next},
        {4, K::Release, 1, 110, next},
        {4, K::Press, 1, 140, next},
        {4, K::Release, 1, 150, next},
        {4, K::Press, 9, 160, previous},
        {4, K::Release, 9, 160, previous},
        {4, K::Press, 1, 180, previous},
        {4, K::Release, 1, 190, previous}},
       100,
       190,
       {110, 140, 150, 180}},
      {"one click told whole", {{4, K::Press, 1, 100, next}, {4, K::Release, 1, 110, next}}, 100, 110, {}},
      {"another device's click between",
       {{4, K::Press, 1, 100, next},
        {5, K::Release, 1, 110, next},
        {5, K::Press, 1, 140, next},
        {4, K::Release, 1, 150, next}},
       100,
       150,
       {}},
      {"a release between without its press",
       {{4, K::Press, 1, 100, next}, {4, K::Release, 1, 110, next}, {4, K::Release, 1, 150, next}},
       100,
       150,
       {}},
      {"the release not recorded",
       {{4, K::Press, 1, 100, next}, {4, K::Release, 1, 110, next}, {4, K::Press, 1, 140, next}},
       100,
       150,
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ButtonPlaces places;
    for (const Record &r : c.recorded) places.record(r.device, r.kind, r.button, r.time, r.at);
    if (c.toldPress) {
      ASSERT_TRUE(places.madeAt(4, K::Press, 1, c.toldPress));
    }
    std::vector<quint64> times;
    for (const ButtonPlaces::Entry &e : places.folded(4, 1, c.releaseTime)) times.push_back(e.time);
    EXPECT_EQ(times, c.folded);
  }

  // Each folded click is given back where it was made.
  ButtonPlaces places;
  places.record(4, K::Press, 1, 100, next);
  places.record(4, K::Release, 1, 110, next);
  places.record(4, K::Press, 1, 140, previous);
  places.record(4, K::Release, 1, 150, previous);
  ASSERT_TRUE(places.madeAt(4, K::Press, 1, 100));
  const std::vector<ButtonPlaces::Entry> folded = places.folded(4, 1, 150);
  ASSERT_EQ(folded.size(), 2u);
  EXPECT_EQ(folded[0].kind, K::Release);
  EXPECT_EQ(folded[0].root, next);
  EXPECT_EQ(folded[1].kind, K::Press);
  EXPECT_EQ(folded[1].root, previous);
  // Told once: the release taken, nothing is given back again.
  EXPECT_EQ(places.madeAt(4, K::Release, 1, 150), previous);
  EXPECT_TRUE(places.folded(4, 1, 150).empty());
}

}  // namespace pointer_trail_test
