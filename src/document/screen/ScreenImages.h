#pragma once

#include <QImage>
#include <QString>

namespace zt {

// The pictures of the screen's buttons, drawn here in one colour on a clear
// ground (the buttons recolour them), looked up by their asset names such as
// "images/ic_brush@2x.png". An unknown name gives a null image.
QImage screenImage(const QString &name);

}  // namespace zt
