// Kept out of the batched test sources: the X headers define names (None,
// Bool, Status...) that clash with Qt and the project.
#include "app/XCursorShape.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace zt::apptest {

XCursorShape currentXCursor(const QString &display) {
  XCursorShape shape;
  Display *connection = XOpenDisplay(display.toLocal8Bit().constData());
  if (!connection) return shape;
  int eventBase = 0, errorBase = 0;
  if (XFixesQueryExtension(connection, &eventBase, &errorBase)) {
    if (XFixesCursorImage *cursor = XFixesGetCursorImage(connection)) {
      shape.valid = true;
      shape.hotSpot = QPoint(cursor->xhot, cursor->yhot);
      shape.pointer = QPoint(cursor->x, cursor->y);
      shape.image = QImage(cursor->width, cursor->height, QImage::Format_ARGB32_Premultiplied);
      // One premultiplied ARGB pixel in each (long) element.
      for (int y = 0; y < cursor->height; ++y)
        for (int x = 0; x < cursor->width; ++x)
          shape.image.setPixel(x, y, QRgb(cursor->pixels[size_t(y) * cursor->width + size_t(x)] & 0xFFFFFFFFu));
      XFree(cursor);
    }
  }
  XCloseDisplay(connection);
  return shape;
}

}  // namespace zt::apptest
