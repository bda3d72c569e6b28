#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QThread>

#include "TestFiles.h"
#include "TestSupport.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "timeline/Resize.h"
#include "utils/Png.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace resize_test {

using namespace zt;

namespace {

using zt::test::put;
using zt::test::read;
using zt::test::where;

QImage marked(std::initializer_list<std::pair<QPoint, QRgb>> pixels) {
  QImage img(8, 6, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  for (auto [at, colour] : pixels) img.setPixel(at, colour);
  return img;
}

const QByteArray kGarbage = "\x89PNG\r\n\x1a\n not really";

// An 8 x 6 project: a drawing with a red top-left and a blue bottom-right
// pixel, a cycle drawing, two camera keys, and a layer whose drawing file is
// damaged.
QString makeProject() {
  const QString d = test::freshDir("resize.zt");
  put(d + "/data.txt",
      "appVersion:2.12\nosVersion:Linux\ncanvasWidth:8\ncanvasHeight:6\nframesPerSecond:24.0\n"
      "backgroundColor:4294967295\nstartFrame:1\nendFrame:-1\ncurrentLayer:1\ncurrentDrawing:0\ncurrentFrame:"
      "0\n");
  put(d + "/camera.txt", "cameraWidth:8\ncameraHeight:6\n0:1,2,100,0,ease,ease\n3:-2,0,150,10,linear,ease");
  put(d + "/0000/layerData.txt",
      "layerName:Background\nlayerOpacity:100\nlayerBlendMode:Normal\n"
      "layerClippingMask:false\nlayerLocked:false\n0000:0000:0:\n");
  put(d + "/0001/layerData.txt",
      "layerName:ink\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
      "layerLocked:false\n0000:0002:1:\n0001:0002:1:CYCLE 1 10 -6 50 FORWARD\n");
  put(d + "/0002/layerData.txt",
      "layerName:damaged\nlayerOpacity:100\nlayerBlendMode:Normal\n"
      "layerClippingMask:false\nlayerLocked:false\n0000:0004:1:\n");
  EXPECT_TRUE(writePngFile(d + "/0001/0000.png", marked({{{0, 0}, 0xFFFF0000}, {{7, 5}, 0xFF0000FF}})));
  EXPECT_TRUE(writePngFile(d + "/0001/0001.png", marked({{{4, 3}, 0xFF00FF00}})));
  put(d + "/0002/0000.png", kGarbage);
  return d;
}

QString cameraLines(const QString &working) {
  return QString::fromUtf8(read(working + "/camera.txt"));
}

}  // namespace

TEST(DocumentResize, CropsExtendsAndScalesAroundEachAnchor) {
  // Unsmoothed, so pixels can be found exactly.
  savePrefsNow({{"antialias", false}});
  struct Case {
    QSize size;
    bool crop;
    int anchor;
    QSize camera;
    const char *red, *blue;  // where the drawing's two pixels land
    const char *camera0;     // camera key of frame 0, written out
    const char *cycle;       // the cycle label afterwards
  } cases[] = {
      // Crop 8 x 6 to 4 x 4: the picture moves by (0 | -2 | -4, 0 | -1 | -2);
      // keys move by (2 | 0 | -2, 1 | 0 | -1); the cycle at 50 % by half that.
      {{4, 4}, true, 0, {4, 4}, "0,0", "", "0:3,3,100,0,ease,ease", "CYCLE 1 11 -5 50 FORWARD"},
      {{4, 4}, true, 1, {4, 4}, "", "", "0:1,3,100,0,ease,ease", "CYCLE 1 10 -5 50 FORWARD"},
      {{4, 4}, true, 2, {4, 4}, "", "", "0:-1,3,100,0,ease,ease", "CYCLE 1 9 -5 50 FORWARD"},
      {{4, 4}, true, 3, {4, 4}, "", "", "0:3,2,100,0,ease,ease", "CYCLE 1 11 -6 50 FORWARD"},
      {{4, 4}, true, 4, {4, 4}, "", "", "0:1,2,100,0,ease,ease", "CYCLE 1 10 -6 50 FORWARD"},
      {{4, 4}, true, 5, {4, 4}, "", "", "0:-1,2,100,0,ease,ease", "CYCLE 1 9 -6 50 FORWARD"},
      {{4, 4}, true, 6, {4, 4}, "", "", "0:3,1,100,0,ease,ease", "CYCLE 1 11 -6 50 FORWARD"},
      {{4, 4}, true, 7, {4, 4}, "", "", "0:1,1,100,0,ease,ease", "CYCLE 1 10 -6 50 FORWARD"},
      {{4, 4}, true, 8, {4, 4}, "", "3,3", "0:-1,1,100,0,ease,ease", "CYCLE 1 9 -6 50 FORWARD"},
      // Extend to 12 x 10: the picture moves by (0 | 2 | 4, 0 | 2 | 4); keys by
      // (-2 | 0 | 2, -2 | 0 | 2).
      {{12, 10}, true, 0, {10, 8}, "0,0", "7,5", "0:-1,0,100,0,ease,ease", "CYCLE 1 9 -7 50 FORWARD"},
      {{12, 10}, true, 1, {10, 8}, "2,0", "9,5", "0:1,0,100,0,ease,ease", "CYCLE 1 10 -7 50 FORWARD"},
      {{12, 10}, true, 2, {10, 8}, "4,0", "11,5", "0:3,0,100,0,ease,ease", "CYCLE 1 11 -7 50 FORWARD"},
      {{12, 10}, true, 3, {10, 8}, "0,2", "7,7", "0:-1,2,100,0,ease,ease", "CYCLE 1 9 -6 50 FORWARD"},
      {{12, 10}, true, 4, {10, 8}, "2,2", "9,7", "0:1,2,100,0,ease,ease", "CYCLE 1 10 -6 50 FORWARD"},
      {{12, 10}, true, 5, {10, 8}, "4,2", "11,7", "0:3,2,100,0,ease,ease", "CYCLE 1 11 -6 50 FORWARD"},
      {{12, 10}, true, 6, {10, 8}, "0,4", "7,9", "0:-1,4,100,0,ease,ease", "CYCLE 1 9 -5 50 FORWARD"},
      {{12, 10}, true, 7, {10, 8}, "2,4", "9,9", "0:1,4,100,0,ease,ease", "CYCLE 1 10 -5 50 FORWARD"},
      {{12, 10}, true, 8, {10, 8}, "4,4", "11,9", "0:3,4,100,0,ease,ease", "CYCLE 1 11 -5 50 FORWARD"},
      // Scaling doubles everything whatever the anchor; the camera follows the
      // canvas, not the size passed for a crop.
      {{16, 12},
       false,
       0,
       {1, 1},
       "0,0 1,0 0,1 1,1",
       "14,10 15,10 14,11 15,11",
       "0:2,4,100,0,ease,ease",
       "CYCLE 1 20 -12 50 FORWARD"},
      {{16, 12},
       false,
       8,
       {1, 1},
       "0,0 1,0 0,1 1,1",
       "14,10 15,10 14,11 15,11",
       "0:2,4,100,0,ease,ease",
       "CYCLE 1 20 -12 50 FORWARD"},
  };
  for (const auto &c : cases) {
    const std::string what = std::to_string(c.size.width()) + "x" + std::to_string(c.size.height()) +
                             (c.crop ? " crop " : " scale ") + std::to_string(c.anchor);
    DocumentHost host;
    const QString project = makeProject();
    auto doc = QCoro::waitFor(host.openFromUrl(project));
    ASSERT_TRUE(doc) << what;
    ASSERT_EQ(doc->canvasWidth, 8);
    const QString working = doc->getWorkingPathOfThisProject();

    const QStringList unreadable = QCoro::waitFor(doc->setResolution(
        c.size.width(), c.size.height(), c.crop, c.anchor, c.camera.width(), c.camera.height()));

    EXPECT_EQ(doc->canvasWidth, c.size.width()) << what;
    EXPECT_EQ(doc->canvasHeight, c.size.height()) << what;
    EXPECT_EQ(doc->blank.size(), c.size) << what;
    EXPECT_TRUE(doc->changed) << what;
    const QString data = QString::fromUtf8(read(working + "/data.txt"));
    EXPECT_TRUE(data.contains(
        QString("\ncanvasWidth:%1\ncanvasHeight:%2\n").arg(c.size.width()).arg(c.size.height())))
        << what << data.toStdString();

    const QImage drawing(working + "/0001/0000.png");
    ASSERT_EQ(drawing.size(), c.size) << what;
    EXPECT_EQ(where(drawing, 0xFFFF0000), c.red) << what;
    EXPECT_EQ(where(drawing, 0xFF0000FF), c.blue) << what;
    EXPECT_EQ(QImage(working + "/0001/0001.png").size(), c.size) << what;

    // The damaged drawing is reported and left exactly as it was.
    EXPECT_EQ(unreadable, QStringList{combinePath(working, "0002/0000.png")}) << what;
    EXPECT_EQ(read(working + "/0002/0000.png"), kGarbage) << what;

    const QSize camera = c.crop ? c.camera : QSize(16, 12);
    EXPECT_EQ(doc->cameraWidth, camera.width()) << what;
    EXPECT_EQ(doc->cameraHeight, camera.height()) << what;
    const QStringList lines = cameraLines(working).split('\n');
    ASSERT_EQ(lines.size(), 4) << what;
    EXPECT_EQ(lines[0], QString("cameraWidth:%1").arg(camera.width())) << what;
    EXPECT_EQ(lines[2], c.camera0) << what;
    EXPECT_EQ(doc->layers[1].drawings[1].label, c.cycle) << what;
    EXPECT_TRUE(read(working + "/0001/layerData.txt").contains(QByteArray("0001:0002:1:") + c.cycle)) << what;
  }
  savePrefsNow({{"antialias", true}});
}

TEST(DocumentResize, ScalesCameraKeysWithTheCanvas) {
  DocumentHost host;
  auto doc = QCoro::waitFor(host.openFromUrl(makeProject()));
  ASSERT_TRUE(doc);
  QCoro::waitFor(doc->setResolution(4, 9, false, 4, 0, 0));
  // x by 4/8, y by 9/6; zoom, rotation and easing unchanged.
  ASSERT_EQ(doc->keyframes.count(3), 1u);
  EXPECT_EQ(doc->keyframes[3], (Keyframe{-1, 0, 150, 10, false, true}));
  EXPECT_EQ(doc->keyframes[0], (Keyframe{0.5, 3, 100, 0, true, true}));
  EXPECT_EQ(doc->cameraWidth, 4);
  EXPECT_EQ(doc->cameraHeight, 9);
  EXPECT_EQ(QImage(doc->getWorkingPathOfThisProject() + "/0001/0000.png").size(), QSize(4, 9));
}

TEST(DocumentResize, AProjectWithoutDrawingFilesStillTakesTheNewSize) {
  DocumentHost host;
  auto doc = QCoro::waitFor(host.openFromUrl(std::nullopt));
  ASSERT_TRUE(doc);
  const QString working = doc->getWorkingPathOfThisProject();
  for (const QString &path : QDir(working).entryList({"0*"}, QDir::Dirs))
    for (const QString &png : QDir(working + "/" + path).entryList({"*.png"}))
      QFile::remove(working + "/" + path + "/" + png);
  EXPECT_TRUE(QCoro::waitFor(doc->setResolution(300, 200, true, 4, 300, 200)).isEmpty());
  EXPECT_EQ(doc->canvasWidth, 300);
  EXPECT_TRUE(read(working + "/data.txt").contains("\ncanvasWidth:300\ncanvasHeight:200\n"));
}

namespace {
// Runs the event loop until the condition holds (or a generous limit passes).
void runUntil(const std::function<bool()> &done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}
}  // namespace

TEST(DocumentResize, DrawingsWaitForTheirTurnAndForPendingWrites) {
  // allowance 0: one drawing at a time, so a drawing whose earlier write is
  // still running holds back every later one; allowance 4: the later ones go
  // ahead meanwhile.
  for (int allowance : {0, 4}) {
    const QString d = test::freshDir("turns");
    auto run = std::make_shared<ResizeRun>();
    for (int i = 0; i < 3; ++i) {
      const QString path = combinePath(d, padNumber(i, 4) + ".png");
      ASSERT_TRUE(writePngFile(path, marked({})));
      run->files << path;
    }
    run->newSize = QSize(2, 2);
    run->destination = QRectF(0, 0, 2, 2);
    run->allowance = allowance;
    savingAdd(run->files[0]);  // its write has not ended yet
    for (qsizetype j = 0; j < run->files.size(); ++j) Document::resizeDrawingFile(run, j);

    if (allowance == 0) {
      // Nothing may happen here, so give the workers ample time to show it if
      // it wrongly did.
      QElapsedTimer clock;
      clock.start();
      while (clock.elapsed() < 500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
      }
    } else {
      runUntil([&] { return run->finished == 2; });
    }
    // The new pixels wait beside each drawing, which stays as it was until
    // the whole resize is done.
    EXPECT_EQ(run->finished, allowance == 0 ? 0 : 2) << allowance;
    EXPECT_FALSE(QFile::exists(resizePendingPath(run->files[0]))) << allowance;
    EXPECT_EQ(QFile::exists(resizePendingPath(run->files[2])), allowance != 0) << allowance;
    if (allowance != 0) {
      EXPECT_EQ(QImage(resizePendingPath(run->files[2])).size(), QSize(2, 2));
    }

    savingRemove(run->files[0]);
    runUntil([&] { return run->finished == 3; });
    ASSERT_EQ(run->finished, 3);
    for (const QString &path : run->files) {
      EXPECT_EQ(QImage(path).size(), QSize(8, 6)) << allowance;
      EXPECT_EQ(QImage(resizePendingPath(path)).size(), QSize(2, 2)) << allowance;
    }
    EXPECT_EQ(run->written.size(), 3) << allowance;
    EXPECT_TRUE(run->unreadable.isEmpty());
  }
}

}  // namespace resize_test
