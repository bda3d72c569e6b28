// The hidden production feature set on open documents: the cycle tools, the
// camera-driven canvas operations, the layout export and the naming rules of
// the shot preparation.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "DocumentTestSupport.h"
#include "document/Document.h"
#include "document/SecretDovikFeatures.h"
#include "document/canvas/CanvasView.h"
#include "timeline/Timing.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace secret_dovik_features_test {

using namespace zt;
using namespace zt::test;

namespace {

using Lengths = std::vector<qint64>;

struct Opened {
  std::unique_ptr<ScriptedHost> host = std::make_unique<ScriptedHost>();
  std::shared_ptr<Document> doc;
};

std::unique_ptr<Opened> open(const std::vector<std::vector<int>> &lengths, const QString &name, int w = 64,
                             int h = 48) {
  auto o = std::make_unique<Opened>();
  const QString folder = makeProject(freshDir(name) + "/p.zt", lengths, w, h);
  o->doc = run(o->host->openFromUrl(folder));
  if (!o->doc) return o;
  o->doc->linkSetting = timing::linkIndependent;
  CanvasView::attach(*o->doc);
  run(o->doc->canvasView->setup());
  o->doc->layersReady = true;
  return o;
}

Lengths lengths(const Document &d, qint64 layer) {
  Lengths v;
  for (const Drawing &dr : d.layers[size_t(layer)].drawings) v.push_back(dr.length);
  return v;
}

}  // namespace

TEST(SecretDovikFeatures, ThreeDrawingCycleOnATenFrameDrawingUndoesInOneStep) {
  auto o = open({{20, 10}}, "xothree");
  Document &d = *o->doc;
  run(d.drawingButtonPressed(1, 1));
  ASSERT_EQ(d.firstFrameOfDrawing(1, 1), 20);
  run(SecretDovikFeatures::threeDrawingCycle(d));
  EXPECT_EQ(lengths(d, 1), (Lengths{20, 2, 2, 2, 4}));
  EXPECT_EQ(d.layers[1].drawings[4].label, "CYCLE 3 0 0 100 FORWARD");
  EXPECT_TRUE(d.isValidCycle(1, 4));
  EXPECT_EQ(d.playhead, 22);
  run(d.undoPressed(false));
  EXPECT_EQ(lengths(d, 1), (Lengths{20, 10}));
  // Six frames or fewer: nothing happens.
  run(d.drawingButtonPressed(1, 0));
  d.layers[1].drawings[0].length = 6;
  const size_t records = d.history.actions().size();
  run(SecretDovikFeatures::threeDrawingCycle(d));
  EXPECT_EQ(d.history.actions().size(), records);
}

// Copy on a drawing inside one cycle's range, paste onto a cycle with a
// longer range: only as many drawings as were copied.
TEST(SecretDovikFeatures, CopyAndPasteCycles) {
  // Cycle A repeats drawings 0-1 (drawing 2), cycle B repeats 3-5 (drawing 6).
  auto o = open({{1, 1, 4, 1, 1, 1, 4}}, "xocopy");
  Document &d = *o->doc;
  d.layers[1].drawings[2].label = "CYCLE 2 0 0 100 FORWARD";
  d.layers[1].drawings[6].label = "CYCLE 3 0 0 100 FORWARD";
  d.saveLayerData(1);
  ASSERT_TRUE(d.isValidCycle(1, 2));
  ASSERT_TRUE(d.isValidCycle(1, 6));
  run(d.drawingButtonPressed(1, 1));
  run(SecretDovikFeatures::copyCycle(d));
  ASSERT_TRUE(d.copiedCycleRange);
  EXPECT_EQ(*d.copiedCycleRange, (std::pair<qint64, qint64>{0, 1}));
  run(d.drawingButtonPressed(1, 6));
  run(SecretDovikFeatures::pasteCycle(d));
  run(waitUntilNothingSaving());
  auto red = [&](qint64 k) { return qRed(pixelOf(QImage(d.getFilePath(1, k)))); };
  EXPECT_EQ(red(3), 10);
  EXPECT_EQ(red(4), 11);
  EXPECT_EQ(red(5), 15);  // past the copied range: left alone
  // Without a cycle at the current drawing nothing is pasted.
  d.copiedCycleRange.reset();
  const size_t records = d.history.actions().size();
  run(SecretDovikFeatures::pasteCycle(d));
  EXPECT_EQ(d.history.actions().size(), records);
}

TEST(SecretDovikFeatures, EditCycleSelectsItsRange) {
  auto o = open({{1, 1, 1, 4}}, "xoedit");
  Document &d = *o->doc;
  d.layers[1].drawings[3].label = "CYCLE 3 0 0 100 FORWARD";
  d.saveLayerData(1);
  run(d.drawingButtonPressed(1, 3));
  run(SecretDovikFeatures::editCycle(d));
  EXPECT_EQ(d.selectedDrawings, (std::vector<std::pair<qint64, qint64>>{{1, 0}, {1, 1}, {1, 2}}));
}

TEST(SecretDovikFeatures, ScaleUpAtZoomTwoHundredAndCropToCamera) {
  {
    auto o = open({{2}}, "xoscale", 212, 128);
    Document &d = *o->doc;
    d.cameraWidth = 192;
    d.cameraHeight = 108;
    Keyframe k;
    k.zoom = 200;
    d.keyframes[0] = k;
    d.saveCameraKeyframes();
    run(SecretDovikFeatures::scaleUp(d));
    EXPECT_EQ(d.canvasWidth, 424);
    EXPECT_EQ(d.canvasHeight, 256);
    EXPECT_EQ(d.cameraWidth, 192);
    EXPECT_EQ(d.cameraHeight, 108);
    EXPECT_DOUBLE_EQ(d.keyAtFrame(0).zoom, 100);
    EXPECT_EQ(QImage(d.getFilePath(1, 0)).size(), QSize(424, 256));
  }
  {
    auto o = open({{2}}, "xocrop", 2120, 1280);
    Document &d = *o->doc;
    d.cameraWidth = 1920;
    d.cameraHeight = 1080;
    run(SecretDovikFeatures::cropToCamera(d));
    EXPECT_EQ(d.canvasWidth, 2120);
    EXPECT_EQ(d.canvasHeight, 1280);
    EXPECT_DOUBLE_EQ(d.keyAtFrame(0).x, 0);
    EXPECT_DOUBLE_EQ(d.keyAtFrame(0).y, 0);
  }
}

TEST(SecretDovikFeatures, LayoutExportWritesThreePictures) {
  auto o = open({{2}}, "xolayout");
  Document &d = *o->doc;
  d.savedPath = freshDir("xolayoutsaved") + "/shot7.zt";
  const QString out = freshDir("xolayoutout");
  savePrefsNow({{"layoutExportFolder", PrefValue(out)}});
  const QStringList written = run(SecretDovikFeatures::exportLayout(d));
  savePrefsNow({{"layoutExportFolder", PrefValue(QString())}});
  EXPECT_EQ(written, (QStringList{out + "/shot7-bg-v01.png", out + "/characters.png", out + "/frame.png"}));
  EXPECT_EQ(pixelOf(QImage(out + "/shot7-bg-v01.png"), 5, 5), qRgb(255, 255, 255));
  EXPECT_EQ(qRed(pixelOf(QImage(out + "/characters.png"), 5, 5)), 10);
  // The camera's outline on the canvas edge, nothing in the middle.
  EXPECT_EQ(qAlpha(pixelOf(QImage(out + "/frame.png"), 32, 24)), 0);
  EXPECT_EQ(qAlpha(pixelOf(QImage(out + "/frame.png"), 32, 0)), 255);
}

// The project name comes from the video's; an existing project of that name
// is never replaced: the artist is told and the next video goes on.
TEST(SecretDovikFeatures, ShotPreparationNamesAndNeverReplacesAProject) {
  EXPECT_EQ(SecretDovikFeatures::preparedProjectPath("/a/b/shot12-ref.mov"), QString("/a/b/shot12-v01.zt"));
  EXPECT_EQ(SecretDovikFeatures::preparedProjectPath("/a/b/take.mp4"), QString("/a/b/take.mp4-v01.zt"));
  const QString folder = freshDir("xoprep");
  QDir().mkpath(folder + "/shot12-v01.zt");
  writeFile(folder + "/shot12-v01.zt/data.txt", "keep");
  ScriptedHost host;
  run(SecretDovikFeatures::importPimbleRef2(host, {folder + "/shot12-ref.mov"}, 0));
  ASSERT_EQ(host.alerts.size(), 1);
  EXPECT_TRUE(host.alerts[0].contains("shot12-v01.zt"));
  EXPECT_EQ(readBytes(folder + "/shot12-v01.zt/data.txt"), QByteArray("keep"));
  EXPECT_TRUE(host.openProjects.empty());
}

// A reference video made by ffmpeg: the prepared project is saved beside it
// as shot12-v01.zt at the defaults the preparation writes, with the camera's
// margin of 100 px, the video's frames as the boards and the layout above.
TEST(SecretDovikFeatures, ShotPreparationSavesTheProjectBesideTheVideo) {
  const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
  if (ffmpeg.isEmpty()) GTEST_SKIP() << "ffmpeg is missing";
  const QString folder = freshDir("xoprepvideo");
  const QString video = folder + "/shot12-ref.mov";
  QProcess make;
  make.start(ffmpeg,
             {"-y", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=red:s=64x36:d=1:r=24", video});
  ASSERT_TRUE(make.waitForFinished(60000));
  ASSERT_TRUE(QFileInfo::exists(video));
  PrefsScope prefs({{"defaultframerate", 23.976}, {"defaultwidth", 1920}, {"defaultheight", 1080}});
  ScriptedHost host;
  run(SecretDovikFeatures::importPimbleRef2(host, {video}, 0));
  const QString project = folder + "/shot12-v01.zt";
  ASSERT_TRUE(QFileInfo(project).isDir());
  const QStringList data = readTextFile(project + "/data.txt");
  EXPECT_TRUE(data.contains("canvasWidth:2120")) << data.join('|').toStdString();
  EXPECT_TRUE(data.contains("canvasHeight:1280"));
  EXPECT_TRUE(data.contains("framesPerSecond:23.976"));
  EXPECT_TRUE(readTextFile(project + "/camera.txt").contains("cameraWidth:1920"));
  // The video's frames are the boards under the layout; a video without
  // sound makes no sound layer.
  EXPECT_EQ(readTextFile(project + "/0001/layerData.txt").value(0), "layerName:boards");
  EXPECT_EQ(readTextFile(project + "/0002/layerData.txt").value(0), "layerName:layout");
  EXPECT_FALSE(QFileInfo::exists(project + "/0003"));
  ASSERT_EQ(host.openProjects.size(), 1u);
  EXPECT_FALSE(host.openProjects[0]->changed);
  EXPECT_FALSE(host.openProjects[0]->untitled);
}

}  // namespace secret_dovik_features_test
