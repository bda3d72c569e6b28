#pragma once

// What of a sound layer's clip the mix takes, whatever numbers its layer
// holds.

#include <QtGlobal>
#include <optional>

#include "media/SoundMix.h"

namespace zt::sound {

// Trims a layer's clip to what a movie of `movieFrames` frames plays of it:
// no part after the movie's end, and, when the sound's duration is known, no
// part after the sound's end; a negative in-point or lead-in counts as 0.
// False when nothing of the clip is heard, so the layer is left out of the
// mix (the mix, which lasts as long as its longest input, then holds no
// lead-in of silence for it).
bool boundToMovie(MixInput &in, qint64 movieFrames, double framesPerSecond, std::optional<qint64> soundMs);

}  // namespace zt::sound
