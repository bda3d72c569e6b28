#pragma once

// The popup menus and dropdowns that the document screen's buttons open.
// Each show function takes the button it opens from (the anchor, tinted while
// the menu is up). Entries that change the project go through the action
// queue; the view, tool-setting and menu entries act at once.

#include <QString>
#include <vector>

#include "document/Document.h"

namespace zt {

class XoButton;

// A text entry as a menu shows it.
struct MenuEntrySpec {
  QString caption;  // empty: a divider
  bool enabled = true;
  int value = 0;  // the kind, mode or setting the entry runs with
  bool operator==(const MenuEntrySpec &) const = default;
};

// The add-layer menu for the current layer: kinds 1 to 4.
std::vector<MenuEntrySpec> addLayerMenuEntries(const Document &document);
// The add-drawing menu: modes 0 to 2, a divider, 3 to 5, enabled by
// addDrawingModeEnabled (recomputed first).
std::vector<MenuEntrySpec> addDrawingMenuEntries(Document &document);
std::vector<MenuEntrySpec> zoomMenuEntries();
std::vector<MenuEntrySpec> rotationMenuEntries();
std::vector<MenuEntrySpec> linkSettingMenuEntries();
// "Draws ..." with the brush, "Fills ..." otherwise.
std::vector<MenuEntrySpec> frontBehindMenuEntries(int currentTool);
std::vector<MenuEntrySpec> sampleMenuEntries();
std::vector<MenuEntrySpec> cycleDirectionMenuEntries();

void showAddLayerMenu(Document &document, XoButton &addLayerButton);
void showAddDrawingMenu(Document &document, XoButton &addDrawingButton);
// The brush tip menu shows brushShapeMenuItems (see setupbrushesmenu).
void showBrushShapeMenu(Document &document, XoButton &brushShapeButton);
void showZoomMenu(Document &document, XoButton &zoomMenuButton);
void showRotationMenu(Document &document, XoButton &rotationMenuButton);
void showLinkSettingMenu(Document &document, XoButton &linkSettingButton);
// Paint order of the brush or the fill; `after` runs once a choice is set
// (the screen rewrites the button's caption).
void showFrontBehindMenu(Document &document, XoButton &frontBehindButton, std::function<void()> after = {});
void showShapeMenu(Document &document, XoButton &shapeButton, std::function<void()> after = {});
void showSampleMenu(Document &document, XoButton &sampleButton, std::function<void()> after = {});
// side -1: ease in, 1: ease out.
void showEaseMenu(Document &document, XoButton &easeButton, int side);
void showCycleDirectionMenu(Document &document, XoButton &cycleDirectionButton);

// Captions the buttons show for the current state.
QString frontBehindCaption(int currentTool, int value);
QString sampleCaption(int value);

}  // namespace zt
