#pragma once

// The keyboard commands that are more than one document call, and what the
// screen around a document lends them (the parts of the screen the document
// core does not own: the canvas zoom, the size fields, the dialogs, the
// application's open, close and quit).

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "document/keys/Hotkeys.h"

namespace zt {
class Document;
}

namespace zt::keys {

// Every member may be empty: the command then does nothing.
struct ScreenCommands {
  // The view: the document's zoomPercent (0 fits the window), the scale
  // shown, the device pixel ratio and the largest zoom; setZoom applies one.
  std::function<int()> zoomPercent;
  std::function<double()> viewScale;
  std::function<double()> devicePixelRatio;
  std::function<int()> maxZoom;
  std::function<void(int)> setZoom;
  // The brush or eraser size field: +1 or -1 as a user edit, clamped to 1..300.
  std::function<void(int tool, int delta)> stepToolSize;
  // Panels and dialogs.
  std::function<QCoro::Task<void>()> fullscreen;
  std::function<QCoro::Task<void>()> exportVideo;
  // The zoom tool's look while Alt is held (cursor and button image).
  std::function<void(bool altHeld)> altChanged;
  // The fixed application keys. Each runs inside a queued action, after the
  // action that is running, so a save or close never takes the working copy
  // halfway through an edit.
  std::function<QCoro::Task<void>()> quit;
  std::function<QCoro::Task<void>()> newProject;
  std::function<QCoro::Task<void>()> open;
  std::function<QCoro::Task<void>()> close;
  std::function<QCoro::Task<void>()> save;
  std::function<QCoro::Task<void>()> saveAs;
  std::function<QCoro::Task<void>()> hiddenImport;
  // A key the screen takes for a gesture of its own while that runs (the
  // timeline's selection band takes Enter, Escape and Shift with arrows).
  std::function<bool(LogicalKey, bool shift)> claimed;
};

// The zoom after one step in or out: z is zoomPercent (0: fit the window),
// shownPercent the scale shown in percent of device pixels. From fit, the
// shown zoom is first snapped down to a multiple of 25; zoom in then adds 25,
// zoom out only snaps. The result is held within 25 and maxZoom.
int zoomStep(int z, double shownPercent, int maxZoom, bool in);

namespace DocumentShortcuts {
QCoro::Task<void> selectTool(CommandTarget t, int tool);
QCoro::Task<void> zoomIn(CommandTarget t);
QCoro::Task<void> zoomOut(CommandTarget t);
QCoro::Task<void> increaseBrushSize(CommandTarget t);
QCoro::Task<void> decreaseBrushSize(CommandTarget t);
QCoro::Task<void> increaseDuration(CommandTarget t);
QCoro::Task<void> decreaseDuration(CommandTarget t);
QCoro::Task<void> nextDrawing(CommandTarget t);
QCoro::Task<void> previousDrawing(CommandTarget t);
QCoro::Task<void> toNextFrame(CommandTarget t);
QCoro::Task<void> toPreviousFrame(CommandTarget t);
QCoro::Task<void> commandakey(CommandTarget t);
QCoro::Task<void> commandshiftakey(CommandTarget t);
QCoro::Task<void> deletekey(CommandTarget t);
QCoro::Task<void> commandxkey(CommandTarget t);
QCoro::Task<void> commandvkey(CommandTarget t);
QCoro::Task<void> commandckey(CommandTarget t);
}  // namespace DocumentShortcuts

}  // namespace zt::keys
