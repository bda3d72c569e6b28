/*
 * Holds the one process-wide set of counters, created on first use.
 */
#include "utils/CodecCounters.h"

namespace zt {

CodecCounters &codecCounters() {
  static CodecCounters counters;
  return counters;
}

}  // namespace zt
