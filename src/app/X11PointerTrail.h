#pragma once

class QEvent;
class QObject;
class QWidget;

namespace zt {

// Under X11 with the input extension, records the mouse's own moves over
// `window` (the device's events, which the server never folds) into the
// PointerTrail, for the canvas to draw through. Elsewhere nothing is
// installed. True when installed. Nothing is taken from the toolkit: it
// already asks the server for every device's events over its windows.
bool installX11PointerTrail(QWidget &window);

// Once installed, keys typed after a click that the window manager still
// holds back wait for it (KeysBehindClicks). The application asks for every
// event before it is delivered: Held when it was taken (a key held back, to
// be handed over in its turn, or its shortcut override), Pointer for a
// pointer event the toolkit gives a window (pointerDelivered after it), Other
// for the rest.
enum class InputTurn { Held, Pointer, Other };
InputTurn inputTurn(QObject *receiver, QEvent *event);
void pointerDelivered(const QEvent *event);

}  // namespace zt
