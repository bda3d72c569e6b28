#pragma once

#include <QWidget>

namespace zt {

class Document;

// Pressed while its tool is current, the brush or eraser button opens the
// tool's presets.
void showPresetMenu(Document &document, QWidget *anchor, bool eraser);

}  // namespace zt
