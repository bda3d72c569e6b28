// Playback: previews of the runs of identical frames rendered ahead of the
// playhead, a frame clock that only swaps finished previews onto the canvas,
// and the mixed sound kept in step.

#include "document/Await.h"
#include "document/Document.h"
#include "document/XoAudioPlayer.h"

namespace zt {

void Document::ifPlayingThenStop() {
  playbackRunning = false;
}

}  // namespace zt
