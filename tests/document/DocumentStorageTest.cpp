#include <gtest/gtest.h>
#include <unistd.h>

#include <QFileInfo>
#include <cstdio>

#include "DocumentTestSupport.h"
#include "model/ProjectFormat.h"

namespace document_storage_test {

using namespace zt;
using namespace zt::test;

namespace {

QString copyFixture(const QString &name) {
  const QString to = freshDir("fixture") + "/" + name;
  EXPECT_TRUE(copyDirSync(fixture(name), to));
  return to;
}

QString working(const std::shared_ptr<Document> &d) {
  return d->getWorkingPathOfThisProject();
}

}  // namespace

TEST(DocumentStorage, DamagedFolderOpensAndItsImagesSurviveASave) {
  const QString folder = copyFixture("damaged.zt");
  const QByteArray corrupt = readBytes(folder + "/0001/0000.png");
  ScriptedHost host;
  auto doc = run(host.openFromUrl(folder));
  ASSERT_TRUE(doc);
  // Unreadable data.txt: size from the background image, the rest rewritten.
  EXPECT_EQ(doc->canvasWidth, 64);
  EXPECT_EQ(doc->canvasHeight, 48);
  EXPECT_TRUE(format::readData(readTextFile(combinePath(working(doc), "data.txt"))).framesPerSecond);
  ASSERT_EQ(doc->layers.size(), 3u);
  const Layer &hero = doc->layers[1];
  EXPECT_EQ(hero.name, "Hero: left arm");
  EXPECT_EQ(hero.opacity, 0);  // not a number
  EXPECT_EQ(hero.blendMode, &XoBlendMode::normal);
  // A path outside the layer folder opens nothing, but the layer stays a
  // sound layer whose file is missing.
  EXPECT_EQ(hero.audioFile, QStringLiteral("../../../etc/passwd"));
  ASSERT_EQ(hero.drawings.size(), 2u);
  EXPECT_EQ(hero.drawings[0].label, "a");
  EXPECT_EQ(hero.drawings[0].length, 2);
  EXPECT_TRUE(hero.drawings[0].isBlank);
  EXPECT_EQ(hero.drawings[1].label, "b:c");
  EXPECT_EQ(hero.drawings[1].length, 3);
  EXPECT_FALSE(hero.drawings[1].isBlank);
  // The layer above the missing folder 0002 keeps its own settings.
  EXPECT_EQ(doc->layers[2].name, "Top");
  EXPECT_EQ(doc->layers[2].opacity, 50);
  // The drawing listed as 2 is now the second drawing, with its image.
  const QImage second = run(doc->loadFromFile(1, 1));
  EXPECT_EQ(qRed(pixelOf(second)), 200);
  const QImage top = run(doc->loadFromFile(2, 0));
  EXPECT_EQ(qBlue(pixelOf(top)), 200);
  // A PNG that does not decode reads as one transparent pixel.
  const QImage broken = run(doc->loadFromFile(1, 0));
  EXPECT_EQ(broken.size(), QSize(1, 1));
  EXPECT_EQ(qAlpha(pixelOf(broken)), 0);

  // Looking at the broken drawing and saving never replaces its file.
  run(doc->performClick(1, 0));
  run(doc->performClick(1, 1));
  host.answers = {"Replace"};
  host.panelAnswers = {folder};
  run(doc->saveAs());
  EXPECT_TRUE(host.alerts.isEmpty()) << host.alerts.join("|").toStdString();
  EXPECT_EQ(readBytes(folder + "/0001/0000.png"), corrupt);
  EXPECT_TRUE(fileExists(folder + "/0001/0001.png"));
  EXPECT_TRUE(fileExists(folder + "/0002/0000.png"));
  EXPECT_FALSE(fileExists(folder + "/0003"));

  // The saved folder opens again the same way.
  ScriptedHost again;
  auto reopened = run(again.openFromUrl(folder));
  ASSERT_TRUE(reopened);
  ASSERT_EQ(reopened->layers.size(), 3u);
  EXPECT_EQ(reopened->layers[1].drawings.size(), 2u);
  EXPECT_EQ(reopened->layers[1].drawings[1].label, "b:c");
  EXPECT_EQ(reopened->layers[2].name, "Top");
}

TEST(DocumentStorage, FolderWithImagesButNoDrawingLinesKeepsThem) {
  const QString folder = copyFixture("imagesonly.zt");
  ScriptedHost host;
  auto doc = run(host.openFromUrl(folder));
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->layers.size(), 2u);
  const Layer &sketch = doc->layers[1];
  EXPECT_EQ(sketch.name, "Sketch");
  ASSERT_EQ(sketch.drawings.size(), 3u);
  const int reds[] = {10, 11, 17};
  for (int d = 0; d < 3; ++d) {
    EXPECT_EQ(sketch.drawings[size_t(d)].length, 1);
    const QImage img = run(doc->loadFromFile(1, d));
    EXPECT_EQ(qRed(pixelOf(img)), reds[d]) << d;
  }
  // The layer's file now lists the drawings, so the images are accounted for.
  const auto r = format::readLayerData(readTextFile(combinePath(working(doc), "0001/layerData.txt")));
  EXPECT_EQ(r.drawings.size(), 3u);
}

TEST(DocumentStorage, FixRedundantFilesRemovesOnlyImagesBeyondTheList) {
  ScriptedHost host;
  auto doc = run(host.openFromUrl(std::nullopt));
  ASSERT_TRUE(doc);
  const QString dir = combinePath(working(doc), "0005");
  writeFile(dir + "/layerData.txt",
            "layerName:x\nlayerOpacity:100\n0000:0001:1:\n0001:0001:1:\n0002:0001:1:\n");
  const QString headerOnly = combinePath(working(doc), "0006");
  writeFile(headerOnly + "/layerData.txt", "layerName:y\nlayerOpacity:100\nlayerLocked:false\n");
  for (const char *f : {"0000.png", "0002.png", "0003.png", "0010.png", "notes.txt"}) {
    writeFile(dir + "/" + f, "x");
    writeFile(headerOnly + "/" + f, "x");
  }
  run(doc->fixredundantfiles());
  EXPECT_TRUE(fileExists(dir + "/0000.png"));
  EXPECT_TRUE(fileExists(dir + "/0002.png"));
  EXPECT_FALSE(fileExists(dir + "/0003.png"));
  EXPECT_FALSE(fileExists(dir + "/0010.png"));
  EXPECT_TRUE(fileExists(dir + "/notes.txt"));
  for (const char *f : {"0000.png", "0002.png", "0003.png", "0010.png"})
    EXPECT_TRUE(fileExists(headerOnly + "/" + f)) << f;
}

TEST(DocumentStorage, DrawingLinesOutOfOrderGiveEveryDrawingWithItsImage) {
  const QString folder = makeProject(freshDir("order") + "/o.zt", {{1, 1, 1, 1, 1, 1}});
  // Lines 5, 0, 2 (with 2 listed twice: the later one wins); files 1, 3, 4 are strays.
  writeFile(folder + "/0001/layerData.txt",
            "layerName:L\nlayerOpacity:100\n0005:0004:1:five\n0000:0002:1:zero\n0002:0009:1:old\n0002:0003:1:"
            "two\n");
  ScriptedHost host;
  auto doc = run(host.openFromUrl(folder));
  ASSERT_TRUE(doc);
  const Layer &l = doc->layers[1];
  ASSERT_EQ(l.drawings.size(), 3u);
  EXPECT_EQ(l.drawings[0].label, "zero");
  EXPECT_EQ(l.drawings[1].label, "two");
  EXPECT_EQ(l.drawings[1].length, 3);
  EXPECT_EQ(l.drawings[2].label, "five");
  const int reds[] = {10, 12, 15};
  for (int d = 0; d < 3; ++d) EXPECT_EQ(qRed(pixelOf(run(doc->loadFromFile(1, d)))), reds[d]) << d;
  EXPECT_EQ(doc->movieLength, 9);
}

TEST(DocumentStorage, DescriptionFilesAreReplacedWholeNotRewrittenInPlace) {
  ScriptedHost host;
  auto doc = run(host.openFromUrl(std::nullopt));
  ASSERT_TRUE(doc);
  // A second name for the same file sees an in-place write; a replaced file
  // leaves it alone.
  int round = 0;
  for (const char *name : {"data.txt", "camera.txt", "0001/layerData.txt"}) {
    ++round;
    const QString path = combinePath(working(doc), name);
    const QString link = path + ".link";
    const QByteArray before = readBytes(path);
    ASSERT_EQ(::link(path.toUtf8().constData(), link.toUtf8().constData()), 0);
    doc->framesPerSecond = 12 + round;
    doc->layers[1].name = "Renamed " + QString::number(round);
    doc->keyframes[round] = Keyframe();
    EXPECT_TRUE(doc->saveData());
    EXPECT_TRUE(doc->saveLayerData(1));
    EXPECT_TRUE(doc->saveCameraKeyframes());
    EXPECT_EQ(readBytes(link), before) << name;
    EXPECT_NE(readBytes(path), before) << name;
  }
}

TEST(DocumentStorage, EmptyDataFileIsRebuiltButForeignKeysAreLeft) {
  ScriptedHost host;
  auto doc = run(host.openFromUrl(std::nullopt));
  ASSERT_TRUE(doc);
  const QString path = combinePath(working(doc), "data.txt");
  writeFile(path, "");
  run(doc->loadData());
  EXPECT_EQ(readTextFile(path).size(), 11);
  writeFile(path, "someday:1\n");
  run(doc->loadData());
  EXPECT_EQ(readTextFile(path), QStringList{"someday:1"});
}

TEST(DocumentStorage, CameraKeysThroughTheDocument) {
  ScriptedHost host;
  auto doc = run(host.openFromUrl(std::nullopt));
  ASSERT_TRUE(doc);
  Keyframe k;
  k.x = 10.7;
  k.y = -3.2;
  k.zoom = 150;
  k.rotation = 45;
  k.easeOut = false;
  doc->keyframes[12] = k;
  doc->cameraWidth = 800;
  doc->saveCameraKeyframes();
  const QStringList lines = readTextFile(combinePath(working(doc), "camera.txt"));
  EXPECT_EQ(lines, (QStringList{"cameraWidth:800", "cameraHeight:1080", "12:10,-3,150,45,ease,linear"}));
  EXPECT_FALSE(readBytes(combinePath(working(doc), "camera.txt")).endsWith('\n'));
  doc->keyframes.clear();
  doc->loadCameraKeyframes();
  EXPECT_EQ(doc->cameraWidth, 800);
  ASSERT_EQ(doc->keyframes.count(12), 1u);
  EXPECT_EQ(doc->keyframes[12].x, 10);
  EXPECT_EQ(doc->keyframes[12].y, -3);
  EXPECT_FALSE(doc->keyframes[12].easeOut);
}

TEST(DocumentStorage, LoadWaitsForAPendingWriteAndHalfSizeIsCached) {
  PrefsScope prefs({{"previewscale", 4}});
  const QString folder = makeProject(freshDir("half") + "/h.zt", {{1}}, 1001, 1001);
  ScriptedHost host;
  auto doc = run(host.openFromUrl(folder));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->previewDivisor, 4);
  QImage green(1001, 1001, QImage::Format_ARGB32_Premultiplied);
  green.fill(QColor(0, 200, 0));
  run(doc->saveToFile(1, 0, green));  // does not wait for the PNG
  const QImage fromDisk = run(doc->loadFromFile(1, 0, 0, 0, false));
  EXPECT_EQ(qGreen(pixelOf(fromDisk)), 200);

  doc->imagesCache.clearCache();
  const QImage half = run(doc->loadFromFileHalfSize(1, 0));
  EXPECT_EQ(half.size(), QSize(250, 250));
  EXPECT_TRUE(doc->imagesCache.contains(doc->cacheKey(1, 0, true)));
  // A new image of the drawing replaces the full-size entry and drops the preview.
  run(doc->saveToFile(1, 0, green, true));
  EXPECT_FALSE(doc->imagesCache.contains(doc->cacheKey(1, 0, true)));
  EXPECT_TRUE(doc->imagesCache.contains(doc->cacheKey(1, 0)));
}

// A drawing read again without going through the cache gives what its file
// holds now, however the file was replaced in between (by the program, or by
// a rename from outside), and at whatever size is asked for.
TEST(DocumentStorage, ReadingADrawingAgainFollowsItsFile) {
  const QString folder = makeProject(freshDir("again") + "/a.zt", {{1, 1}}, 40, 30);
  ScriptedHost host;
  auto doc = run(host.openFromUrl(folder));
  ASSERT_TRUE(doc);
  // Changed from outside once the open has linked every drawing.
  run(doc->waitForDeferredLinks());
  auto read = [&] { return qRed(pixelOf(run(doc->loadFromFile(1, 0, 0, 0, false)))); };
  EXPECT_EQ(read(), 10);
  EXPECT_EQ(read(), 10);
  QImage blue(40, 30, QImage::Format_ARGB32_Premultiplied);
  blue.fill(QColor(90, 0, 255));
  ASSERT_TRUE(run(doc->saveToFile(1, 0, blue, true)));
  EXPECT_EQ(read(), 90);
  // Replaced from outside: the file of drawing 1 renamed over drawing 0.
  const QString dir = working(doc) + "/0001";
  ASSERT_EQ(::rename(QFile::encodeName(dir + "/0001.png").constData(),
                     QFile::encodeName(dir + "/0000.png").constData()),
            0);
  EXPECT_EQ(read(), 11);
  EXPECT_EQ(run(doc->loadFromFile(1, 0, 20, 15, false)).size(), QSize(20, 15));
}

TEST(DocumentStorage, BlankFlagIsSetOnlyForTransparentImages) {
  ScriptedHost host;
  auto doc = run(host.openFromUrl(std::nullopt));
  ASSERT_TRUE(doc);
  doc->layers[1].drawings[0].isBlank = false;
  QImage red = doc->blank.copy();
  red.fill(Qt::red);
  run(doc->updateIsBlank(red, 1, 0));
  EXPECT_FALSE(doc->layers[1].drawings[0].isBlank);
  run(doc->updateIsBlank(doc->blank.copy(), 1, 0));
  EXPECT_TRUE(doc->layers[1].drawings[0].isBlank);
  EXPECT_TRUE(readTextFile(combinePath(working(doc), "0001/layerData.txt")).contains("0000:0001:0:"));
}

TEST(DocumentStorage, PathsOfTheWorkingCopy) {
  Document doc;
  doc.workingId = "abc";
  EXPECT_EQ(doc.getFilePath(3, 12345), combinePath(tempFolder(), "abc/0003/12345.png"));
  EXPECT_TRUE(isDirectory(combinePath(tempFolder(), "abc/0003")));
  // Cached pictures are filed under the layer itself: the key follows the
  // layer to another place and never passes to the layer that takes its own.
  doc.layers.resize(3);
  const QString key = doc.cacheKey(1, 12);
  EXPECT_EQ(key, ImagesCache::key(doc.layers[1].uid, 12));
  EXPECT_EQ(doc.cacheKey(1, 0, true), ImagesCache::key(doc.layers[1].uid, 0) + ".halfsize");
  EXPECT_NE(doc.cacheKey(2, 12), key);
  std::swap(doc.layers[1], doc.layers[2]);
  EXPECT_EQ(doc.cacheKey(2, 12), key);
  EXPECT_NE(doc.cacheKey(1, 12), key);
  EXPECT_TRUE(doc.cacheKey(3, 0).isEmpty());
  deleteFileOrDirSync(combinePath(tempFolder(), "abc"));
}

TEST(DocumentStorage, MemoryCheckFollowsTheCurrentDocument) {
  EXPECT_TRUE(isThereEnoughMemoryFor(1000, 1000));
  ScriptedHost host;
  auto doc = run(host.openFromUrl(std::nullopt));
  ASSERT_TRUE(doc);
  doc->previewQueueBytes = doc->imagesCache.budget();  // the budget is spoken for
  EXPECT_FALSE(isThereEnoughMemoryFor(1000, 1000));
  doc->previewQueueBytes = 0;
  EXPECT_TRUE(isThereEnoughMemoryFor(1000, 1000, 2));
}

// A document kept after its host has gone (a coroutine still holding it)
// stops its background writes: they would reach for the host.
TEST(DocumentStorage, ADocumentThatOutlivesItsHostWritesNothingInTheBackground) {
  auto host = std::make_unique<ScriptedHost>();
  auto doc = run(host->openFromUrl(makeProject(freshDir("outlived") + "/p.zt", {{2}})));
  ASSERT_TRUE(doc);
  doc->recoveryTimer.useSteppedClock();
  doc->positionChanged();
  ASSERT_TRUE(doc->recoveryTimer.pending());
  const QString working = doc->getWorkingPathOfThisProject();
  host.reset();
  EXPECT_FALSE(doc->recoveryTimer.pending());
  doc->recoveryTimer.advance(Document::kRecoveryDelayMs * 2);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(doc->recoveryWritesStarted, 0);
  doc.reset();
  deleteFileOrDirSync(working);
}

}  // namespace document_storage_test
