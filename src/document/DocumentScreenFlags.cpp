#include <algorithm>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/canvas/CanvasView.h"
#include "utils/Prefs.h"

namespace zt {

void Document::invalidate() {
  if (screenState) screenState->rebuild();
}

// The one way the screen learns what to show: every control, the layer rows
// included, takes its state from the document as it is now.
void Document::refreshScreen() {
  if (screen) screen->refresh();
  if (layerRowsHost) layerRowsHost->rowsChanged();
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

QCoro::Task<void> Document::setupButtonsFromDefaults() {
  auto keep = weak_from_this().lock();
  // The screen's controls hold most settings; without a screen there is
  // nothing to show them in yet, and the next showing restores them.
  if (screen) ZT_AWAIT(screen->restoreSettings());
}

QCoro::Task<void> Document::viewWillAppear() {
  auto keep = weak_from_this().lock();
  if (screenState) screenState->appearing();
  const bool several = host_ && host_->openProjects.size() >= 2;
  if (several) {
    // fullscreen() flips it: the stored state of the screen left carries over.
    panelsVisible = getPrefs("isFullscreen", false);
    fullscreen();
  }
  const int ownLink = linkSetting;
  ZT_AWAIT(setupButtonsFromDefaults());
  if (several) {
    linkSetting = ownLink;
    setLinkSettingButton();
  }
  if (!layers.empty() && validLayer(currentLayer) && !layers[size_t(currentLayer)].drawings.empty()) {
    if (canvasView) canvasView->drawCanvas();
    ZT_AWAIT(refreshLayers());
    enableAndDisableButtons();
  }
  restoreTimelineScrollPosition();
  refreshScreen();
}

}  // namespace zt
