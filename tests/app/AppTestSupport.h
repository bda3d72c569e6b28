#pragma once

// What the window tests share: waiting for queued actions, and writing the
// files of a small project.

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>

#include "TestFiles.h"
#include "utils/ActionQueue.h"

namespace zt::apptest {

// Lets every queued action run to its end, however long a worker it waits
// for takes (at most 20 s a round), then delivers the events it posted.
inline void settle(int rounds = 10) {
  for (int r = 0; r < rounds; ++r) {
    QElapsedTimer clock;
    clock.start();
    while (pendingActions() > 0 && clock.elapsed() < 20000) QTest::qWait(2);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

inline void writeText(const QString &path, const QByteArray &text) {
  test::put(path, text);
}

// A 320 x 240 drawing filled with one colour (transparent by default).
inline void writeFilledDrawing(const QString &path, const QColor &colour = Qt::transparent) {
  QImage image(320, 240, QImage::Format_ARGB32);
  image.fill(colour);
  image.save(path);
}

// A drawing layer's description file: its name, then its drawing lines.
inline void writeLayer(const QString &folder, int index, const QByteArray &name, const QByteArray &drawings) {
  writeText(folder + "/000" + QString::number(index) + "/layerData.txt",
            "layerName:" + name +
                "\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\nlayerLocked:false\n" +
                drawings);
}

// The files every small window-test project starts from: data.txt of a
// 320 x 240 canvas at `fps` with any further lines, its camera, and a white
// Background.
inline void writeProjectBase(const QString &folder, const QByteArray &moreData = {},
                             const QByteArray &fps = "12.0") {
  writeText(folder + "/data.txt",
            "appVersion:2.12\nosVersion:test\ncanvasWidth:320\ncanvasHeight:240\nframesPerSecond:" + fps +
                "\nbackgroundColor:4294967295\n" + moreData);
  writeText(folder + "/camera.txt", "cameraWidth:320\ncameraHeight:240\n-1:0,0,100,0");
  writeLayer(folder, 0, "Background", "0000:0000:0:\n");
  writeFilledDrawing(folder + "/0000/0000.png", Qt::white);
}

}  // namespace zt::apptest
