// The control-state rules applied to the document: the screen copies the
// answer onto its controls.

#include "document/ControlStates.h"
#include "document/Document.h"

namespace zt {

// Recomputes the states of the controls from a snapshot of the document and then notifies the
// screen, if a callback is set. The full pass builds new states from the previous ones and also
// refreshes the cycle and camera buttons, while the narrower passes update the stored states in
// place.
void Document::enableAndDisableButtons(bool reloadDuration) {
  controlStates = rules::all(controlSnapshot(*this), controlStates, reloadDuration);
  enableAndDisableCycle();
  enableAndDisableCameraButtons();
  if (controlStatesChanged) controlStatesChanged();
}

void Document::enableAndDisableButtonsAudio() {
  rules::audio(controlSnapshot(*this), controlStates);
  if (controlStatesChanged) controlStatesChanged();
}

void Document::enableAndDisableButtons_stepByFrame() {
  rules::stepByFrame(controlSnapshot(*this), controlStates);
  if (controlStatesChanged) controlStatesChanged();
}

void Document::setLayerBlendModeButtonText(qint64 layer) {
  // An invalid layer number is dropped here, before it is used as an index.
  if (!validLayer(layer) || !layerButtonLookChanged) return;
  const Layer &l = layers[size_t(layer)];
  layerButtonLookChanged(
      layer,
      rules::layerButtonLook(l.locked, l.blendMode ? QString::fromUtf8(l.blendMode->name) : QString()));
}

}  // namespace zt
