// Damaged and hostile project folders through the open, save and upgrade
// paths: each either opens with what is sound or is refused with a message
// naming what is wrong, and no drawing that a line names is ever deleted.

#include <gtest/gtest.h>
#include <zlib.h>

#include <QFileInfo>
#include <functional>
#include <memory>

#include "DocumentTestSupport.h"
#include "TestFiles.h"
#include "model/ProjectFormat.h"

namespace damaged_project_test {

using namespace zt;
using namespace zt::test;

namespace {

QString working(const std::shared_ptr<Document> &d) {
  return d->getWorkingPathOfThisProject();
}

QRgb redOf(const QString &png) {
  return qRed(QImage(png).pixel(1, 1));
}

}  // namespace

// Lines out of order: the files are renumbered with their lines before any
// image is judged redundant, so both drawings open and survive a save.
TEST(DamagedProject, DrawingLinesOutOfOrderKeepTheirImagesThroughOpenAndSave) {
  const QString folder = makeProject(freshDir("order") + "/o.zt", {{1}});
  QFile::remove(folder + "/0001/0000.png");
  writePng(folder + "/0001/0001.png", 64, 48, QColor(11, 0, 0));
  writePng(folder + "/0001/0005.png", 64, 48, QColor(15, 0, 0));
  writeFile(
      folder + "/0001/layerData.txt",
      "layerName:L\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\nlayerLocked:false\n"
      "0005:0002:1:five\n0001:0001:1:one\n");
  ScriptedHost host;
  auto doc = run(host.openFromUrl(folder));
  ASSERT_TRUE(doc);
  const Layer &l = doc->layers[1];
  ASSERT_EQ(l.drawings.size(), 2u);
  EXPECT_EQ(l.drawings[0].label, "one");
  EXPECT_EQ(l.drawings[1].label, "five");
  EXPECT_EQ(l.drawings[1].length, 2);
  EXPECT_EQ(qRed(pixelOf(run(doc->loadFromFile(1, 1)), 1, 1)), 15);

  ASSERT_TRUE(run(doc->saveTo(folder)));
  EXPECT_EQ(contentsOfDir(folder + "/0001"), QStringList({"0000.png", "0001.png", "layerData.txt"}));
  EXPECT_EQ(redOf(folder + "/0001/0000.png"), 11u);
  EXPECT_EQ(redOf(folder + "/0001/0001.png"), 15u);
  const auto saved = format::readLayerData(readTextFile(folder + "/0001/layerData.txt"));
  ASSERT_EQ(saved.drawings.size(), 2u);
  EXPECT_EQ(saved.drawings[1].label, "five");
}

// A description file that can never be written, or a folder that cannot be
// read, refuses the open with a message naming it; nothing is opened and the
// project folder stays as it was.
TEST(DamagedProject, UnwritableOrUnreadablePartsRefuseTheOpen) {
  struct Case {
    const char *name;
    std::function<std::unique_ptr<Unreadable>(const QString &)> damage;
    QString named;  // relative to the project folder
  } cases[] = {
      {"data.txt is a folder",
       [](const QString &f) {
         QFile::remove(f + "/data.txt");
         QDir().mkpath(f + "/data.txt/inner");
         return nullptr;
       },
       "data.txt"},
      {"layerData.txt is a folder",
       [](const QString &f) {
         QFile::remove(f + "/0001/layerData.txt");
         QDir().mkpath(f + "/0001/layerData.txt");
         return nullptr;
       },
       "0001/layerData.txt"},
      {"a layer folder cannot be listed",
       [](const QString &f) { return std::make_unique<Unreadable>(f + "/0001"); }, "0001"},
      {"a drawing cannot be read",
       [](const QString &f) { return std::make_unique<Unreadable>(f + "/0001/0001.png"); }, "0001/0001.png"},
  };
  for (const auto &c : cases) {
    const QString folder = makeProject(freshDir("refused") + "/r.zt", {{1, 2}});
    ScriptedHost host;
    std::unique_ptr<Unreadable> guard = c.damage(folder);
    auto doc = run(host.openFromUrl(folder));
    guard.reset();
    EXPECT_FALSE(doc) << c.name;
    EXPECT_TRUE(host.openProjects.empty()) << c.name;
    ASSERT_EQ(host.alerts.size(), 1) << c.name;
    EXPECT_TRUE(host.alerts[0].contains(folder + "/" + c.named))
        << c.name << ": " << host.alerts[0].toStdString();
    EXPECT_EQ(redOf(folder + "/0001/0001.png"), 11u) << c.name;
  }
}

// A regular file where a layer folder must go: neither the layer's
// description nor any save could be written. The open completes (no endless
// retry), the file is kept under another name and the artist told so, and no
// drawing is lost.
TEST(DamagedProject, AFileInThePlaceOfALayerFolderOpensWithoutLosingDrawings) {
  const QString folder = makeProject(freshDir("blocked") + "/b.zt", {{1}, {1}});
  ASSERT_TRUE(QDir().rename(folder + "/0002", folder + "/0003"));
  writeFile(folder + "/0002", "not a folder");
  ScriptedHost host;
  auto doc = run(host.openFromUrl(folder));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->layers.size(), 3u);
  run(waitUntilNothingSaving());
  EXPECT_EQ(host.alerts,
            QStringList{"\"0002\" is not a layer folder: it is kept as \"0002 (not a layer)\"."});
  EXPECT_EQ(redOf(working(doc) + "/0002/0000.png"), 20u);
  EXPECT_EQ(readBytes(working(doc) + "/0002 (not a layer)"), "not a folder");
  EXPECT_EQ(redOf(working(doc) + "/0001/0000.png"), 10u);
}

// Extreme and out-of-range numbers in every description file: the project
// opens with each value held in its range, the other lines as they were, and
// a save writes numbers that read back the same.
TEST(DamagedProject, ExtremeNumbersOpenClampedAndSaveReadably) {
  const QString folder = makeProject(freshDir("extreme") + "/e.zt", {{1, 1, 1}});
  writeFile(
      folder + "/data.txt",
      "appVersion:2.12\ncanvasWidth:64\ncanvasHeight:48\nframesPerSecond:nan\nbackgroundColor:4278190335\n"
      "startFrame:-100\nendFrame:-9223372036854775808\n");
  writeFile(
      folder + "/0001/layerData.txt",
      "layerName:L\nlayerOpacity:1000\nlayerBlendMode:Normal\nlayerClippingMask:false\nlayerLocked:false\n"
      "0000:-9223372036854775808:1:min\n0001:9223372036854775807:1:max\n0002:-5:1:neg\n"
      "9223372036854775807:0001:1:far\n");
  writeFile(folder + "/camera.txt",
            "cameraWidth:0\ncameraHeight:-7\n2:9220000000000000000,0,0,0,ease,ease\n"
            "9223372036854775807:1,1,100,0,ease,ease");
  writePng(folder + "/0001/9223372036854775807.png", 64, 48, Qt::red);
  ScriptedHost host;
  auto doc = run(host.openFromUrl(folder));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->framesPerSecond, 1.0);
  EXPECT_EQ(doc->backgroundColor, 0xFF0000FFu);
  EXPECT_EQ(doc->startFrame, 1);
  EXPECT_EQ(doc->endFrame, -1);
  const Layer &l = doc->layers[1];
  EXPECT_EQ(l.opacity, 100);
  ASSERT_EQ(l.drawings.size(), 3u);
  EXPECT_EQ(l.drawings[0].length, 1);
  EXPECT_EQ(l.drawings[1].length, format::kMaxDrawingLength);
  EXPECT_EQ(l.drawings[2].length, 1);
  EXPECT_EQ(doc->movieLength, format::kMaxDrawingLength + 2);
  EXPECT_EQ(doc->cameraWidth, 1);
  EXPECT_EQ(doc->cameraHeight, 1);
  ASSERT_EQ(doc->keyframes.count(2), 1u);
  EXPECT_EQ(doc->keyframes.at(2).x, format::kMaxKeyOffset);
  EXPECT_EQ(doc->keyframes.at(2).zoom, format::kMinKeyZoom);

  ASSERT_TRUE(run(doc->saveTo(folder)));
  const QStringList layerData = readTextFile(folder + "/0001/layerData.txt");
  EXPECT_TRUE(layerData.contains("0000:0001:1:min")) << layerData.join('|').toStdString();
  EXPECT_TRUE(layerData.contains("0001:1000000:1:max"));
  for (const QString &line : readTextFile(folder + "/data.txt") + layerData)
    EXPECT_FALSE(line.contains("--")) << line.toStdString();
  // The image of a line the program could not hold is never deleted.
  EXPECT_TRUE(fileExists(folder + "/0001/9223372036854775807.png"));
}

// Images that declare a size beyond the canvas limit open as empty drawings
// instead of being decoded.
TEST(DamagedProject, AnImageDeclaringAHugeSizeOpensAsAnEmptyDrawing) {
  const QString folder = makeProject(freshDir("huge") + "/h.zt", {{1}});
  QByteArray png = readBytes(folder + "/0001/0000.png");
  ASSERT_GT(png.size(), 33);
  // IHDR width and height 65536 x 65536, and its checksum.
  const QByteArray size = QByteArray::fromHex("0001000000010000");
  png.replace(16, 8, size);
  const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(png.constData()) + 12, 17));
  for (int i = 0; i < 4; ++i) png[29 + i] = char(crc >> (24 - 8 * i));
  writeFile(folder + "/0001/0000.png", png);
  ScriptedHost host;
  auto doc = run(host.openFromUrl(folder));
  ASSERT_TRUE(doc);
  const QImage loaded = run(doc->loadFromFile(1, 0));
  EXPECT_EQ(loaded.size(), QSize(1, 1));
  EXPECT_EQ(doc->canvasImage.size(), QSize(64, 48));
  EXPECT_EQ(readBytes(working(doc) + "/0001/0000.png"), png) << "the file itself is kept";
}

// An earlier-layout folder whose upgrade would lose drawings is not opened;
// the artist's folder is left as it was.
TEST(DamagedProject, AnUpgradeThatWouldLoseDrawingsRefusesTheOpen) {
  const QString folder = freshDir("old") + "/old.zt";
  writeFile(folder + "/data.txt", "12\n4294967295\n");
  writePng(folder + "/0000.png", 16, 16, Qt::white);
  writePng(folder + "/0000/0000.0002.png", 16, 16, QColor(1, 0, 0));
  writePng(folder + "/0000/0001.0001.png", 16, 16, QColor(2, 0, 0));
  writePng(folder + "/0001/0000.0001.png", 16, 16, QColor(3, 0, 0));
  const QStringList before = contentsOfDir(folder + "/0000");
  ScriptedHost host;
  auto doc = run(host.openFromUrl(folder));
  EXPECT_FALSE(doc);
  ASSERT_EQ(host.alerts.size(), 1);
  EXPECT_TRUE(host.alerts[0].contains("cannot be upgraded")) << host.alerts[0].toStdString();
  EXPECT_TRUE(host.alerts[0].contains(folder + "/0000")) << host.alerts[0].toStdString();
  EXPECT_EQ(contentsOfDir(folder + "/0000"), before);
  EXPECT_EQ(redOf(folder + "/0000/0000.0002.png"), 1u);
}

}  // namespace damaged_project_test
