#pragma once

class QWidget;

namespace zt {

// Under X11 with the input extension, records the mouse's own moves over
// `window` (the device's events, which the server never folds) into the
// PointerTrail, for the canvas to draw through. Elsewhere nothing is
// installed. True when installed. Nothing is taken from the toolkit: it
// already asks the server for every device's events over its windows.
bool installX11PointerTrail(QWidget &window);

}  // namespace zt
