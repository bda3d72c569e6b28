#pragma once

// GCC 12 destroys temporaries inside a co_await expression twice (the task,
// and by-value arguments such as a QImage or a QString). Every task is
// therefore made in a statement of its own and awaited by name.
#define ZT_AWAIT(...)                 \
  do {                                \
    auto zt_awaited_ = (__VA_ARGS__); \
    co_await zt_awaited_;             \
  } while (0)
