#pragma once

#include <functional>
#include <utility>

namespace zt {

// Runs its action when it goes out of scope, however the scope is left: a
// return, an exception, or a coroutine destroyed while suspended. A named
// type, unlike a local struct or a lambda, so that a coroutine's frame may
// hold it without GCC warning (-Wsubobject-linkage) when files are batched.
class OnExit {
 public:
  explicit OnExit(std::function<void()> action) : action_(std::move(action)) {}
  ~OnExit() {
    if (action_) action_();
  }
  OnExit(const OnExit &) = delete;
  OnExit &operator=(const OnExit &) = delete;

 private:
  std::function<void()> action_;
};

}  // namespace zt
