#include <algorithm>

#include "document/Document.h"
#include "document/canvas/CanvasView.h"
#include "utils/Prefs.h"

namespace zt {

void Document::invalidate() {
  if (screenState) screenState->rebuild();
}

void Document::refreshScreen() {
  if (screen) screen->refresh();
  if (screenState) screenState->refresh();
}

void Document::fullscreen() {
  if (dragInProgress()) return;
  restoreTimelineScrollPosition();
  panelsVisible = !panelsVisible;
  invalidate();
  if (canvasView) canvasView->invalidate();
}

void Document::readStartupPrefs() {
  stepByFramePref = getPrefs("stepbyframe", false);
  allowForwardPref = getPrefs("allowforward", true);
  linkSetting = std::clamp(getPrefs("linksetting2", 0), 0, 3);
}

}  // namespace zt
