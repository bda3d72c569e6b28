#pragma once

#include <memory>

#include "document/LongStep.h"

namespace zt {

// Shows that an import runs while ffmpeg converts for it, and lets Escape
// and a quit give it up: the runs of `runs` are stopped. For as long as it
// lives. The window shows its picture unfrozen by the canvas, which the
// import may be about to change.
class ConversionOnScreen : public LongStep {
 public:
  ConversionOnScreen(Document &d, std::shared_ptr<FFmpegControl> runs)
      : LongStep(d, QStringLiteral("Importing..."), std::move(runs), false) {}
};

}  // namespace zt
