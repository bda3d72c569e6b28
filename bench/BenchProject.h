#pragma once

// What the document benches share: running a task to its end, and writing
// the files of a 1920 x 1080 project.

#include <qcoro/qcorotask.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include "utils/Png.h"

namespace zt::bench {

template <typename T>
T run(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}
inline void run(QCoro::Task<void> task) {
  QCoro::waitFor(std::move(task));
}

inline void writeText(const QString &path, const QByteArray &text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(text);
}

// data.txt and camera.txt of a 1920 x 1080 project at 24 fps, and its white
// Background.
inline void writeProjectBase(const QString &folder) {
  writeText(folder + "/data.txt",
            "appVersion:2.12\nosVersion:bench\ncanvasWidth:1920\ncanvasHeight:1080\nframesPerSecond:24.0\n"
            "backgroundColor:4294967295\n");
  writeText(folder + "/camera.txt", "cameraWidth:1920\ncameraHeight:1080\n-1:0,0,100,0");
  writeText(folder + "/0000/layerData.txt",
            "layerName:Background\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
            "layerLocked:false\n0000:0000:0:\n");
  QImage white(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  white.fill(Qt::white);
  (void)writePngFile(folder + "/0000/0000.png", white);
}

}  // namespace zt::bench
