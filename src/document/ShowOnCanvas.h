#pragma once

#include <QImage>

namespace zt {

class Document;

// The canvas shows `image` as the drawing being edited.
void showOnCanvas(Document &d, const QImage &image);

}  // namespace zt
