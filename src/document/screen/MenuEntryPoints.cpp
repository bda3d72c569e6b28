/*
 * Turns the eraser flag into the tool name that the preset menu takes, adding the handedness
 * preference.
 */
#include "document/screen/MenuEntryPoints.h"

#include "controls/Shell.h"
#include "document/screen/ToolPresets.h"

namespace zt {

void showPresetMenu(Document &document, QWidget *anchor, bool eraser) {
  showPresetMenu(document, eraser ? QStringLiteral("eraser") : QStringLiteral("brush"), anchor, leftHandedPref);
}

}  // namespace zt
