/*
 * Reads a range against the movie's length at call time, so an end of -1 needs no update as the
 * movie grows.
 */
#include "timeline/PlaybackRange.h"

#include <algorithm>

namespace zt {

qint64 playbackRangeLast(const PlaybackRange &r, qint64 movieLength) {
  return (r.endFrame == -1 || r.endFrame > movieLength) ? movieLength : r.endFrame;
}

bool playbackRangeEmpty(const PlaybackRange &r, qint64 movieLength) {
  const qint64 first = std::max<qint64>(1, r.startFrame);
  return movieLength < 1 || first > playbackRangeLast(r, movieLength);
}

// The start is clamped first because the end is compared with it: 8 to 3 in ten frames becomes 8
// to 8.
PlaybackRange rangeInsideMovie(PlaybackRange r, qint64 movieLength) {
  const qint64 last = std::max<qint64>(1, movieLength);
  r.startFrame = std::clamp<qint64>(r.startFrame, 1, last);
  if (r.endFrame != -1) {
    if (r.endFrame > last)
      r.endFrame = -1;
    else if (r.endFrame < r.startFrame)
      r.endFrame = r.startFrame;
  }
  return r;
}

}  // namespace zt
