#pragma once

// What the window tests share: waiting for queued actions, and writing the
// files of a small project.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include "TestFiles.h"
#include "utils/ActionQueue.h"

namespace zt::apptest {

// Lets every queued action run to its end, however long a worker it waits
// for takes (at most 20 s a round), then delivers the events it posted.
inline void settle(int rounds = 10) {
  for (int r = 0; r < rounds; ++r) {
    QElapsedTimer clock;
    clock.start();
    while (pendingActions() > 0 && clock.elapsed() < 20000) QTest::qWait(2);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

inline void writeText(const QString &path, const QByteArray &text) { test::put(path, text); }

}  // namespace zt::apptest
