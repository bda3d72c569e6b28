#pragma once

#include <QtGlobal>

namespace zt {

// Installed memory in whole megabytes, read once from the operating system.
// 0 when the system does not tell.
qint64 installedMemoryMegabytes();
// The same in bytes (megabytes x 1,048,576), so every user of the figure
// agrees with the image cache's budget to the byte.
qint64 installedMemoryBytes();

// Milliseconds on the system's steady clock since the first call: for
// spans between events, whatever the wall clock does.
qint64 steadyMs();

}  // namespace zt
