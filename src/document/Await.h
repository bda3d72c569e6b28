#pragma once

// GCC 12 destroys temporaries inside a co_await expression twice (the task,
// and by-value arguments such as a QImage or a QString). Every task is
// therefore made in a statement of its own and awaited by name.
#define ZT_AWAIT(...)                 \
  do {                                \
    auto zt_awaited_ = (__VA_ARGS__); \
    co_await zt_awaited_;             \
  } while (0)

#include <algorithm>
#include <qcoro/qcorotask.h>
#include <vector>

namespace zt {

// Holds a task that nobody awaits until it has finished. A task dropped while
// it still runs frees its frame from inside its own final suspend, and GCC 12
// then destroys the coroutine's locals a second time.
template <typename T>
void keepUntilDone(QCoro::Task<T> task) {
  static std::vector<QCoro::Task<T>> running;
  running.erase(std::remove_if(running.begin(), running.end(), [](const QCoro::Task<T> &t) { return t.isReady(); }),
                running.end());
  if (!task.isReady()) running.push_back(std::move(task));
}

}  // namespace zt
