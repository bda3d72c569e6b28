#pragma once

// The small project of the tests that tap and drag on the timeline: three
// drawing layers, the middle one locked, and a camera key.

#include <QColor>
#include <QImage>
#include <QString>

#include "app/AppTestSupport.h"

namespace zt::apptest {

inline void writeTapDrawing(const QString &path, QColor colour) {
  QImage image(160, 120, QImage::Format_ARGB32);
  image.fill(colour);
  image.save(path);
}

inline QByteArray tapLayerFile(const QByteArray &name, bool locked, const QByteArray &drawings) {
  return "layerName:" + name +
         "\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\nlayerLocked:" +
         (locked ? "true" : "false") + "\n" + drawings;
}

// Layer 1 "One" (red, blue) under the locked layer 2 "Locked" (grey) under
// layer 3 "Three" (green, yellow); each drawing 3 frames long, the locked
// one 6. A camera key on frame 2.
inline QString makeTapProject(const QString &folder) {
  writeText(folder + "/data.txt",
            "appVersion:2.12\nosVersion:test\ncanvasWidth:160\ncanvasHeight:120\nframesPerSecond:12.0\n"
            "backgroundColor:4294967295\nstartFrame:1\nendFrame:-1\ncurrentLayer:1\ncurrentDrawing:0\n"
            "currentFrame:0\n");
  writeText(folder + "/camera.txt", "cameraWidth:160\ncameraHeight:120\n2:10,20,100,0,linear,linear");
  writeText(folder + "/0000/layerData.txt", tapLayerFile("Background", false, "0000:0000:0:\n"));
  writeTapDrawing(folder + "/0000/0000.png", Qt::white);
  writeText(folder + "/0001/layerData.txt", tapLayerFile("One", false, "0000:0003:1:\n0001:0003:1:\n"));
  writeTapDrawing(folder + "/0001/0000.png", QColor(200, 0, 0));
  writeTapDrawing(folder + "/0001/0001.png", QColor(0, 0, 200));
  writeText(folder + "/0002/layerData.txt", tapLayerFile("Locked", true, "0000:0006:1:\n"));
  writeTapDrawing(folder + "/0002/0000.png", QColor(90, 90, 90));
  writeText(folder + "/0003/layerData.txt", tapLayerFile("Three", false, "0000:0003:1:\n0001:0003:1:\n"));
  writeTapDrawing(folder + "/0003/0000.png", QColor(0, 200, 0));
  writeTapDrawing(folder + "/0003/0001.png", QColor(200, 200, 0));
  return folder;
}

}  // namespace zt::apptest
