#include "document/screen/MenuEntryPoints.h"

// Stand-ins until the menus and presets exist: the buttons are in place and
// open nothing yet.

namespace zt {

void showAddLayerMenu(Document &, QWidget *) {}
void showAddDrawingMenu(Document &, QWidget *) {}
void showLayerMenu(Document &, QWidget *) {}
void showZoomMenu(Document &, QWidget *) {}
void showRotationMenu(Document &, QWidget *) {}
void showBrushShapeMenu(Document &, QWidget *) {}
void showFrontBehindMenu(Document &, QWidget *) {}
void showShapeMenu(Document &, QWidget *) {}
void showSampleMenu(Document &, QWidget *) {}
void showLinkSettingMenu(Document &, QWidget *) {}
void showEaseMenu(Document &, QWidget *, bool) {}
void showCycleDirectionMenu(Document &, QWidget *) {}
void showPresetMenu(Document &, QWidget *, bool) {}

}  // namespace zt
