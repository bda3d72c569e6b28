#pragma once

// The mouse cursor an X server shows, read back through XFixes: the tests
// that drive the real program check where a cursor acts against the picture
// the user sees.

#include <QImage>
#include <QPoint>
#include <QString>

namespace zt::apptest {

struct XCursorShape {
  bool valid = false;
  QImage image;     // the cursor's picture, as the server draws it
  QPoint hotSpot;   // the picture's pixel that sits on the pointer
  QPoint pointer;   // the pointer, in screen pixels
};

// The cursor shown now on `display` (":N"); not valid when the server cannot
// be reached or has no XFixes.
XCursorShape currentXCursor(const QString &display);

}  // namespace zt::apptest
