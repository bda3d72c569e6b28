#pragma once

#include <vector>

#include "model/Model.h"

namespace zt {

// The frames of the longest layer above the background, at least 1; a
// sound layer's lead-in and clip count as its drawings do.
qint64 movieLengthOf(const std::vector<Layer> &layers);

}  // namespace zt
