#pragma once

#include <QtGlobal>
#include <atomic>

namespace zt {

// How many drawing images were encoded to PNG and read from files since the
// start, for the benches that check a command touches no pixels.
struct CodecCounters {
  std::atomic<qint64> pngEncodes{0};
  std::atomic<qint64> imageReads{0};
};
CodecCounters &codecCounters();

}  // namespace zt
