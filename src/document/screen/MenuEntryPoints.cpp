#include "document/screen/MenuEntryPoints.h"

namespace zt {

void showPresetMenu(Document &, QWidget *, bool) {}

}  // namespace zt
