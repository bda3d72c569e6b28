#pragma once

#include <QFuture>

namespace zt {

// Drawing PNGs being written on worker threads, over every open document.
// Used on the UI thread only.
void noteDrawingWrite(const QFuture<bool> &write);
// Blocks until every write noted has finished. Needs no event loop, so the
// crash handler can rely on it; `saving` is cleared later, when the event
// loop runs the writes' endings.
void finishDrawingWrites();

}  // namespace zt
