#include <gtest/gtest.h>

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

}  // namespace pointer_trail_test
