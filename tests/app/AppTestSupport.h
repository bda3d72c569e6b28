#pragma once

// What the window tests share: waiting for queued actions, and writing the
// files of a small project.

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <functional>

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

// Waits (at most `timeoutMs`) until `holds` is true, letting events, timers
// and queued actions run meanwhile; says whether it came true.
inline bool waitUntil(const std::function<bool()> &holds, int timeoutMs = 20000) {
  return QTest::qWaitFor([&] { return holds(); }, timeoutMs);
}

// Waits until at least `count` actions are queued or running. With an
// earlier action holding the queue, this is the moment a request has been
// taken and waits its turn: what it must not have done yet can be checked.
inline bool waitQueued(int count, int timeoutMs = 20000) {
  return waitUntil([count] { return pendingActions() >= count; }, timeoutMs);
}

// A tapped kit button keeps its pressed look a moment after the release
// (50 ms, so that a short tap still shows it). Lets that time pass, then
// handles whatever fell due meanwhile, however late the wait ended.
inline void waitOutButtonRelease() {
  QTest::qWait(80);
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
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
// canvas (320 x 240 unless given) at `fps` with any further lines, its
// camera, and a white Background.
inline void writeProjectBase(const QString &folder, const QByteArray &moreData = {},
                             const QByteArray &fps = "12.0", QSize canvas = {320, 240}) {
  const QByteArray w = QByteArray::number(canvas.width()), h = QByteArray::number(canvas.height());
  writeText(folder + "/data.txt", "appVersion:2.12\nosVersion:test\ncanvasWidth:" + w +
                                      "\ncanvasHeight:" + h + "\nframesPerSecond:" + fps +
                                      "\nbackgroundColor:4294967295\n" + moreData);
  writeText(folder + "/camera.txt", "cameraWidth:" + w + "\ncameraHeight:" + h + "\n-1:0,0,100,0");
  writeLayer(folder, 0, "Background", "0000:0000:0:\n");
  QImage white(canvas, QImage::Format_ARGB32);
  white.fill(Qt::white);
  white.save(folder + "/0000/0000.png");
}

// Two layers: three one-frame drawings of reds on "Layer 1" and one blank
// drawing three frames long on "Layer 2"; `current` holds the data.txt lines
// of the current layer, drawing and frame.
inline QString writeThreeDrawingProject(const QString &folder, const QByteArray &current) {
  writeProjectBase(folder, current);
  writeLayer(folder, 1, "Layer 1", "0000:0001:1:\n0001:0001:1:\n0002:0001:1:\n");
  writeLayer(folder, 2, "Layer 2", "0000:0003:1:\n");
  for (int i = 0; i < 3; ++i)
    writeFilledDrawing(folder + QString("/0001/%1.png").arg(i, 4, 10, QChar('0')), QColor(40 * i + 20, 0, 0));
  writeFilledDrawing(folder + "/0002/0000.png", QColor(0, 0, 0, 0));
  return folder;
}

// A Background and one layer of two drawings, both with content:
// 0001/0000.png (a blue tint) and 0001/0001.png (a green one).
inline QString writeTwoDrawingProject(const QString &folder) {
  writeProjectBase(folder);
  writeLayer(folder, 1, "Layer 1", "0000:0001:1:\n0001:0001:1:\n");
  writeFilledDrawing(folder + "/0001/0000.png", QColor(0, 0, 255, 40));
  writeFilledDrawing(folder + "/0001/0001.png", QColor(0, 255, 0, 40));
  return folder;
}

}  // namespace zt::apptest
