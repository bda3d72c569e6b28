#pragma once

// The small pictures of the layer rows and the document menus, drawn here
// rather than shipped as files: cream on transparent, square unless said.

#include <QImage>
#include <QString>
#include <vector>

namespace zt {

// By asset name: "images/icons8-three-dots-60.png", "images/lock.png" (also "images/icons8-locked-60.png"),
// "images/ic_trash.png", "images/linear.png", "images/ease.png",
// "images/shape0.png" to "images/shape5.png". An unknown name gives an
// empty picture of that size.
QImage menuImage(const QString &name, int side);

// The frames of a link-setting demonstration (setting 0, 1 or 3): two rows
// of cells, the upper one's first drawing growing by a frame per step and
// the lower row answering as the setting makes it.
std::vector<QImage> linkSettingDemoFrames(int setting, QSize size);

// The picture recoloured cream, its alpha kept.
QImage creamed(const QImage &image);

}  // namespace zt
