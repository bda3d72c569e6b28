#pragma once

namespace zt {
// Installs the paint engine's pixel jobs into the worker bridge of the
// utilities (the flood fill); safe to call more than once.
void installPaintEngine();
}  // namespace zt
