// The playback range kept inside the movie, and when it holds no frame.

#include <gtest/gtest.h>

#include "timeline/PlaybackRange.h"

namespace playback_range_test {

using namespace zt;

TEST(PlaybackRange, KeptInsideTheMovie) {
  struct Case {
    PlaybackRange in;
    qint64 movieLength;
    PlaybackRange out;
  } cases[] = {
      {{2, -1}, 1, {1, -1}},  // start past the end of a shrunk movie
      {{2, 1}, 1, {1, 1}},    // an end below the start
      {{4, 5}, 4, {4, -1}},   // a fixed end past the movie follows it again
      {{4, 4}, 4, {4, 4}},    // an end on the last frame stays fixed
      {{3, 6}, 10, {3, 6}},   // inside: unchanged
      {{0, -1}, 5, {1, -1}},  // below 1
      {{3, 2}, 10, {3, 3}},   // an end below the start moves to it
      {{7, -1}, 0, {1, -1}},  // no frames at all: the start still 1
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.in.startFrame << ".." << c.in.endFrame << " in " << c.movieLength);
    const PlaybackRange r = rangeInsideMovie(c.in, c.movieLength);
    EXPECT_EQ(r.startFrame, c.out.startFrame);
    EXPECT_EQ(r.endFrame, c.out.endFrame);
    if (c.movieLength >= 1) {
      EXPECT_FALSE(playbackRangeEmpty(r, c.movieLength));
    }
  }
}

TEST(PlaybackRange, EmptyWhenTheStartIsPastTheLastFrame) {
  EXPECT_TRUE(playbackRangeEmpty({2, 1}, 1));
  EXPECT_TRUE(playbackRangeEmpty({2, -1}, 1));
  EXPECT_TRUE(playbackRangeEmpty({3, 2}, 10));
  EXPECT_FALSE(playbackRangeEmpty({2, -1}, 2));
  EXPECT_FALSE(playbackRangeEmpty({1, 40}, 4));  // an end past the movie ends with it
  EXPECT_EQ(playbackRangeLast({1, 40}, 4), 4);
  EXPECT_EQ(playbackRangeLast({1, 3}, 4), 3);
}

}  // namespace playback_range_test
