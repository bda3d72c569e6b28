#pragma once

// The frames an export can render.

#include <QSize>
#include <QString>

namespace zt {

// Why frames of this size cannot be exported (too large for an image, or no
// memory for one), or empty when they can.
QString exportFrameProblem(QSize output);

}  // namespace zt
