#pragma once

namespace zt::keys {

// Under X11 a window of its own (the save panel, a question, a message)
// takes the keys only once the window manager, or the server without one,
// has given it the focus, a moment after it shows. Keys typed in that moment
// still reach the window behind it, which the dialog blocks, and the toolkit
// would drop them: the first letters of a name typed straight after Ctrl+S
// were lost. They are kept instead and handed to the dialog, in the order
// typed, as soon as it has the focus. True when installed.
bool installX11ModalKeys();

}  // namespace zt::keys
