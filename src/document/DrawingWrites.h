#pragma once

#include <qcoro/qcorotask.h>

#include <QFuture>
#include <QString>
#include <QtGlobal>

namespace zt {

// Drawing PNGs being written on worker threads, over every open document.
// Used on the UI thread only.
void noteDrawingWrite(const QFuture<bool> &write);
// Blocks until every write noted has finished. Needs no event loop, so the
// crash handler can rely on it; `saving` is cleared later, when the event
// loop runs the writes' endings.
void finishDrawingWrites();
// The CPU time the UI thread spent starting the latest background write of
// the working copy, in nanoseconds: unlike the wall time, it leaves out the
// time the thread waited for a core (the bench).
qint64 lastRecoveryUiCpuNanos();
// Waits for a background write of `path` to end, then takes the path off
// `saving` and says so when nothing was written. Gives whether it wrote.
QCoro::Task<bool> finishBackgroundWrite(QFuture<bool> write, QString path);

}  // namespace zt
