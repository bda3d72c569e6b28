#pragma once

#include <vector>

#include "paint/LayerCompose.h"

namespace zt {

class Document;

// The draw list of a whole frame as playback and export compose it: the
// canvas's own list at `frame`, with no layer taken as the edited one, no
// onion skin and no selection, so every entry draws a drawing image.
std::vector<LayerDrawEntry> frameDrawList(Document &d, qint64 frame);

// Leaves out the entries of every clipping group whose base shows nothing
// at all (no drawing, or an image without a visible pixel), with the layers
// clipped to it: such a group adds nothing to the frame, so composing it is
// wasted. `empty` tells, for a base entry, whether its image shows nothing.
void dropEmptyGroups(std::vector<LayerDrawEntry> &list,
                     const std::function<bool(const LayerDrawEntry &)> &empty);

}  // namespace zt
