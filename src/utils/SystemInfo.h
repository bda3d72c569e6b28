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

// Every process the program starts inherits its environment, and with it
// this mark: a process adopted by the program that carries neither it nor
// an encoder run's mark cleared its environment, which nothing the program
// starts for itself does. markOwnProcesses() sets it; it is called first
// thing in main(), before any thread could read the environment.
inline constexpr char kProgramMark[] = "ZELTRA_PROGRAM";
void markOwnProcesses();
// Whether the mark is set (the program's own start set it).
bool ownProcessesMarked();

}  // namespace zt
