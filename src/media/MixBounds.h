#pragma once

// What of a sound layer's clip the mix takes, whatever numbers its layer
// holds.

#include <QtGlobal>
#include <optional>
#include <vector>

#include "media/SoundMix.h"

namespace zt::sound {

// Trims a layer's clip to what a movie of `movieFrames` frames plays of it:
// no part after the movie's end, and, when the sound's duration is known, no
// part after the sound's end; a negative in-point or lead-in counts as 0.
// False when nothing of the clip is heard, so the layer is left out of the
// mix (the mix, which lasts as long as its longest input, then holds no
// lead-in of silence for it).
bool boundToMovie(MixInput &in, qint64 movieFrames, double framesPerSecond, std::optional<qint64> soundMs);

// The silence a mix keeps before its first clip: a minute. A longer lead-in
// (a clip moved a day into a long movie) would be written out as gigabytes
// of nothing at every mix.
inline constexpr double keptLeadInSeconds = 60.0;
// The frames of silence before the first clip beyond that minute, taken off
// every input's lead-in: the mix then starts that many frames into the
// movie, and its player plays them as silence. 0 when nothing is taken.
qint64 skipLeadIn(std::vector<MixInput> &inputs, double framesPerSecond);

}  // namespace zt::sound
