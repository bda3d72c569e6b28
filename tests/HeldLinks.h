#pragma once

#include <condition_variable>
#include <mutex>

#include "utils/DeferredLinks.h"

namespace zt::test {

// Holds the worker that links an open's drawings behind its first frame
// until released, so that every reader meets drawings not linked yet.
class HeldLinks {
 public:
  HeldLinks() {
    DeferredLinks::beforeWorkerBatch() = [this] {
      std::unique_lock<std::mutex> lock(mutex_);
      released_.wait(lock, [this] { return free_; });
    };
  }
  ~HeldLinks() {
    release();
    DeferredLinks::beforeWorkerBatch() = {};
  }
  HeldLinks(const HeldLinks &) = delete;
  HeldLinks &operator=(const HeldLinks &) = delete;
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    free_ = true;
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool free_ = false;
};

}  // namespace zt::test
