#pragma once

class QThreadPool;

namespace zt {

// Pools for work that may wait long on the disk or on a core, kept apart
// from Qt's global pool. The raster engine splits a large fill or image
// conversion on the UI thread into pieces on the global pool and waits for
// every piece: a piece queued behind a write stuck on a busy disk would
// hold the window's paint for as long as that write.

// Writes, links, renames and deletions of the working copy's files. They
// are awaited (never dropped) before the application object goes.
QThreadPool &fileWorkPool();
// Decodes of drawing files the interface waits for.
QThreadPool &decodePool();
// The drops of committed journals of the working copies: one thread, so
// they are done in the order they were asked for.
QThreadPool &journalPool();

}  // namespace zt
