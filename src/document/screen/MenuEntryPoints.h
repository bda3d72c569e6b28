#pragma once

// The menus the screen's buttons open. Their bodies live with the menus;
// the screen only calls these.

class QWidget;

namespace zt {

class Document;

void showAddLayerMenu(Document &document, QWidget *anchor);
void showAddDrawingMenu(Document &document, QWidget *anchor);
void showLayerMenu(Document &document, QWidget *anchor);
void showZoomMenu(Document &document, QWidget *anchor);
void showRotationMenu(Document &document, QWidget *anchor);
void showBrushShapeMenu(Document &document, QWidget *anchor);
void showFrontBehindMenu(Document &document, QWidget *anchor);
void showShapeMenu(Document &document, QWidget *anchor);
void showSampleMenu(Document &document, QWidget *anchor);
void showLinkSettingMenu(Document &document, QWidget *anchor);
void showEaseMenu(Document &document, QWidget *anchor, bool easeIn);
void showCycleDirectionMenu(Document &document, QWidget *anchor);
// The brush and eraser preset menus, opened by their tool button when that
// tool is current already.
void showPresetMenu(Document &document, QWidget *anchor, bool eraser);

}  // namespace zt
