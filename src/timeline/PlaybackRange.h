#pragma once

// The playback range: 1-based frames, inclusive; an end of -1 follows the
// movie's last frame.

#include <QString>
#include <QtGlobal>

namespace zt {

struct PlaybackRange {
  qint64 startFrame = 1;
  qint64 endFrame = -1;
  bool operator==(const PlaybackRange &) const = default;
};

// The range's last frame: its end, or the movie's last frame when the end is
// -1 or past it.
qint64 playbackRangeLast(const PlaybackRange &r, qint64 movieLength);

// Whether the range holds no frame of the movie.
bool playbackRangeEmpty(const PlaybackRange &r, qint64 movieLength);

// The range kept inside a movie of `movieLength` frames: the start within 1
// and the movie's last frame, an end past the movie follows the movie again
// (-1, as an end set at or past the movie's length does), and an end below
// the start moves to the start.
PlaybackRange rangeInsideMovie(PlaybackRange r, qint64 movieLength);

// What play and export say of a range without a frame.
inline QString emptyPlaybackRangeMessage() {
  return QStringLiteral("The playback range holds no frames.");
}

}  // namespace zt
