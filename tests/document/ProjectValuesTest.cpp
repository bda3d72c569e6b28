// Values from a project folder and from imported files at the edges of what
// they can say: cycles that carry a drawing any distance, cameras of any
// size, sound clips with any in-point and lead-in, sound file names that
// lead out of their folder, layer folders with gaps or taken by a file, and
// pictures and videos that are damaged or long.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "DocumentTestSupport.h"
#include "SoundProjectSupport.h"
#include "TestFiles.h"
#include "document/Document.h"
#include "document/ImportProject.h"
#include "media/ExportLimits.h"
#include "media/Import.h"
#include "model/ProjectFormat.h"
#include "utils/Utils.h"

namespace project_values_test {

using namespace zt;
using namespace zt::test;

namespace {

struct Opened {
  std::unique_ptr<ScriptedHost> host = std::make_unique<ScriptedHost>();
  std::shared_ptr<Document> doc;
  QString folder;
};

Opened openProject(const QString &name, const std::vector<std::vector<int>> &lengths, int w, int h,
                   std::function<void(const QString &)> edit = {}) {
  Opened o;
  o.folder = makeProject(freshDir(name) + "/p.zt", lengths, w, h);
  if (edit) edit(o.folder);
  o.doc = run(o.host->openFromUrl(o.folder));
  return o;
}

QImage imageAt(const QString &path) {
  return QImage(path).convertToFormat(QImage::Format_ARGB32);
}

std::map<QString, QByteArray> snapshotFolder(const QString &root) {
  std::map<QString, QByteArray> out;
  QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    out[path.mid(root.size() + 1)] = readBytes(path);
  }
  return out;
}

bool mixDone(Document &d) {
  return QTest::qWaitFor([&] { return !d.mixingAudio; }, 120000);
}

// A fake ffmpeg first on PATH for the length of a test.
class FakeFFmpeg {
 public:
  explicit FakeFFmpeg(const QString &script) : oldPath_(qgetenv("PATH")) {
    const QString dir = freshDir("fakeffmpeg-values");
    writeFile(dir + "/ffmpeg", ("#!/bin/sh\n" + script + "\n").toUtf8());
    QFile::setPermissions(dir + "/ffmpeg", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", (dir + ":/usr/bin:/bin").toUtf8());
  }
  ~FakeFFmpeg() { qputenv("PATH", oldPath_); }

 private:
  QByteArray oldPath_;
};

}  // namespace

// A cycle moves its drawing a little every loop; held long enough, the
// offset passes any integer, and the frames show the drawing gone.
TEST(ProjectValues, CyclesCarryingTheirDrawingFarAwayExport) {
  struct Case {
    const char *name;
    const char *label;
    qint64 cycleLength;
    qint64 start, end;  // the exported range, 1-based
  } cases[] = {
      {"5000 px down a loop, 500,000 loops", "CYCLE 1 0 5000 100 FORWARD", 500'000, 499'990, 499'991},
      {"2^31 px in one loop", "CYCLE 1 2147483648 0 100 FORWARD", 4, 2, 3},
      {"-2^31 px in one loop", "CYCLE 1 -2147483649 -2147483649 100 FORWARD", 4, 2, 3},
      {"doubled every loop", "CYCLE 1 0 0 200 FORWARD", 5000, 4990, 4991},
      {"halved every loop", "CYCLE 1 0 0 50 FORWARD", 5000, 4990, 4991},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Opened o = openProject("farcycle", {{1, 1}}, 32, 24, [&](const QString &f) {
      writePng(f + "/0001/0000.png", 32, 24, QColor(200, 0, 0));
      writeFile(f + "/0001/layerData.txt",
                QString("layerName:Walk\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
                        "layerLocked:false\n0000:0001:1:\n0001:%1:1:%2\n")
                    .arg(c.cycleLength)
                    .arg(c.label)
                    .toUtf8());
    });
    ASSERT_TRUE(o.doc);
    ASSERT_TRUE(o.doc->isValidCycle(1, 1));
    o.doc->startFrame = c.start;
    o.doc->endFrame = c.end;
    const QString out = freshDir("farcycle-out");
    o.host->panelAnswers.push_back(out + "/f.png");
    run(o.doc->render(ExportType::png, "f", true, true, 0));
    EXPECT_TRUE(o.host->alerts.isEmpty()) << o.host->alerts.join('|').toStdString();
    const QStringList frames = QDir(out).entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(frames.isEmpty());
    for (const QString &frame : frames) {
      const QImage img = imageAt(out + "/" + frame);
      ASSERT_EQ(img.size(), QSize(32, 24));
      // The drawing has left the frame, or shrunk to nothing, or grown past
      // any number: the white background drawing shows.
      EXPECT_EQ(img.pixel(16, 12), qRgb(255, 255, 255)) << frame.toStdString();
      EXPECT_EQ(img.pixel(1, 1), qRgb(255, 255, 255)) << frame.toStdString();
    }
  }
}

TEST(ProjectValues, CameraSidesAreHeldAndAnUnrenderableExportSaysWhy) {
  Opened o = openProject("hugecamera", {{1}}, 32, 24, [](const QString &f) {
    writeFile(f + "/camera.txt", "cameraWidth:268435456\ncameraHeight:268435456\n-1:0,0,100,0");
  });
  ASSERT_TRUE(o.doc);
  EXPECT_EQ(o.doc->cameraWidth, format::kMaxCameraSide);
  EXPECT_EQ(o.doc->cameraHeight, format::kMaxCameraSide);
  const QString out = freshDir("hugecamera-out");
  for (ExportType kind : {ExportType::png, ExportType::quicktime}) {
    o.host->alerts.clear();
    o.host->panelAnswers.push_back(out + (kind == ExportType::png ? "/c.png" : "/c.mp4"));
    run(o.doc->render(kind, "c", true, false, 0));
    ASSERT_EQ(o.host->alerts.size(), 1);
    EXPECT_TRUE(o.host->alerts[0].startsWith("Export failed: A frame of "))
        << o.host->alerts[0].toStdString();
    EXPECT_TRUE(o.host->alerts[0].contains("is larger than an image can be"))
        << o.host->alerts[0].toStdString();
  }
  EXPECT_TRUE(QDir(out).entryList(QDir::Files).isEmpty());
  // A camera that can be rendered exports at its size.
  o.doc->cameraWidth = 40;
  o.doc->cameraHeight = 30;
  o.host->alerts.clear();
  o.host->panelAnswers.push_back(out + "/s.png");
  run(o.doc->render(ExportType::png, "s", true, false, 0));
  EXPECT_TRUE(o.host->alerts.isEmpty()) << o.host->alerts.join('|').toStdString();
  EXPECT_EQ(imageAt(out + "/s0000.png").size(), QSize(40, 30));
}

TEST(ProjectValues, FrameSizesThatCannotBeExported) {
  EXPECT_TRUE(exportFrameProblem(QSize(1920, 1080)).isEmpty());
  EXPECT_TRUE(exportFrameProblem(QSize(32767, 2)).isEmpty());
  EXPECT_EQ(exportFrameProblem(QSize(32768, 2)), "A frame of 32768 x 2 is larger than an image can be.");
  EXPECT_FALSE(exportFrameProblem(QSize(20000, 20000)).isEmpty());
  EXPECT_FALSE(exportFrameProblem(QSize(0, 10)).isEmpty());
}

// The clip's label is its in-point in frames, whatever number it holds; a
// lead-in before a clip that plays nothing is not written out as silence.
TEST(ProjectValues, SoundClipsWithHostileNumbersMixOnlyWhatIsHeard) {
  struct Case {
    const char *name;
    SoundLayer sound;
    bool mixed;
    double seconds;
  } cases[] = {
      {"in-point near 2^63", SoundLayer{3.0, 12, 12, "9223372036854775800", 100, 440}, false, 0},
      {"in-point past the sound after a long lead-in", SoundLayer{3.0, 1'000'000, 12, "48", 100, 440}, false,
       0},
      {"clip past the sound's end", SoundLayer{3.0, 12, 1'000'000, "24", 100, 440}, true, 2.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Opened o =
        openProject("hostileclip", {{36}}, 32, 24, [&](const QString &f) { addSoundLayer(f, 2, c.sound); });
    ASSERT_TRUE(o.doc);
    Document &d = *o.doc;
    ASSERT_TRUE(d.layers[2].isSoundLayer());
    ASSERT_TRUE(mixDone(d));
    const QString mix = d.getWorkingPathOfThisProject() + "/mixedAudio.wav";
    EXPECT_EQ(QFile::exists(mix), c.mixed);
    EXPECT_EQ(bool(d.audioPlayer), c.mixed);
    if (c.mixed) {
      ASSERT_TRUE(d.audioDuration);
      // One second of lead-in, then the rest of the sound from 2 s on.
      EXPECT_NEAR(double(d.audioDuration->count()) / 1e6, c.seconds, 0.1);
      EXPECT_LT(QFileInfo(mix).size(), 4'000'000);
    }
  }
}

// A sound layer whose file name leads out of its folder opens nothing
// outside, stays a sound layer whose file is missing, and keeps its line.
TEST(ProjectValues, ASoundFileNameLeadingOutIsKeptButNeverOpened) {
  Opened o = openProject("soundout", {{1}}, 32, 24, [](const QString &f) {
    writeFile(f + "/0002/layerData.txt",
              "layerName:Voice\nlayerOpacity:100\naudio:../../etc/passwd\nlayerLocked:false\n"
              "0000:0002:0:\n0001:0010:0:0\n");
  });
  ASSERT_TRUE(o.doc);
  Document &d = *o.doc;
  ASSERT_EQ(d.layers.size(), 3u);
  EXPECT_TRUE(d.layers[2].isSoundLayer());
  EXPECT_EQ(d.layers[2].audioFile, QStringLiteral("../../etc/passwd"));
  EXPECT_EQ(d.layers[2].drawings.size(), 2u);
  EXPECT_FALSE(d.layers[2].soundDuration);
  ASSERT_TRUE(mixDone(d));
  EXPECT_FALSE(d.audioPlayer);
  EXPECT_FALSE(QFile::exists(d.getLayerDirWithoutCreating(2) + "/passwd"));

  // A copy of the layer takes nothing from outside either.
  d.currentLayer = 2;
  run(d.addLayerPressed(2));
  EXPECT_EQ(d.layers.size(), 4u);

  const QString saved = freshDir("soundout-saved") + "/s.zt";
  o.host->panelAnswers.push_back(saved);
  run(d.saveAs());
  EXPECT_TRUE(readTextFile(saved + "/0002/layerData.txt").contains("audio:../../etc/passwd"))
      << readTextFile(saved + "/0002/layerData.txt").join('|').toStdString();
  EXPECT_TRUE(readTextFile(saved + "/0002/layerData.txt").contains("0001:0010:0:0"));

  ScriptedHost again;
  auto reopened = run(again.openFromUrl(saved));
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(reopened->layers[2].isSoundLayer());
}

// Rows stand for folders by their numbers, which may have gaps.
TEST(ProjectValues, LayersAboveAGapInTheFolderNumbersAreImportedFromTheirOwnFolders) {
  Opened o = openProject("gaptarget", {{1}}, 64, 48);
  ASSERT_TRUE(o.doc);
  const QString other = makeProject(freshDir("gapsource") + "/src.zt", {{1}, {1}, {2}, {1}});
  ASSERT_TRUE(QDir(other + "/0002").removeRecursively());
  ASSERT_TRUE(QDir(other).rename("0004", "0007"));
  ImportProjectDialog2State state(o.doc, other);
  run(state.setup());
  ASSERT_EQ(state.rows.size(), 4u);
  std::vector<qint64> numbers;
  for (const auto &r : state.rows) numbers.push_back(r.number);
  EXPECT_EQ(numbers, (std::vector<qint64>{0, 1, 3, 7}));
  state.toggle(2);
  state.toggle(3);
  run(state.okay());
  ASSERT_EQ(o.doc->layers.size(), 4u);
  EXPECT_EQ(o.doc->layers[2].name, "Layer 3");
  EXPECT_EQ(o.doc->layers[2].drawings.size(), 1u);
  EXPECT_EQ(o.doc->layers[2].drawings[0].length, 2);
  EXPECT_EQ(o.doc->layers[3].name, "Layer 4");
  run(waitUntilNothingSaving());
  EXPECT_EQ(qRed(imageAt(o.doc->getFilePath(2, 0)).pixel(1, 1)), 30);
  EXPECT_EQ(qRed(imageAt(o.doc->getFilePath(3, 0)).pixel(1, 1)), 40);
  EXPECT_TRUE(o.host->alerts.isEmpty()) << o.host->alerts.join('|').toStdString();
}

TEST(ProjectValues, DamagedPicturesAreRefusedOrNamed) {
  const QString media = freshDir("damagedpictures");
  put(media + "/broken.png", "\x89PNG\r\n\x1a\nnot really");
  put(media + "/words.jpg", "not a picture");
  writePng(media + "/good.png", 64, 48, Qt::blue);

  // One picture: refused with a message, nothing placed.
  Opened o = openProject("damagedone", {{1}}, 64, 48);
  ASSERT_TRUE(o.doc);
  run(o.doc->importFiles({media + "/broken.png"}));
  ASSERT_EQ(o.host->alerts.size(), 1);
  EXPECT_EQ(o.host->alerts[0], "The image \"broken.png\" could not be read: it is damaged or not an image.");
  EXPECT_EQ(o.doc->layers.size(), 2u);
  EXPECT_FALSE(o.doc->changed);

  // A sequence keeps their places as blank drawings and names them.
  o.host->alerts.clear();
  run(o.doc->importFiles({media + "/good.png", media + "/words.jpg", media + "/broken.png"}));
  ASSERT_EQ(o.doc->layers.size(), 3u);
  ASSERT_EQ(o.doc->layers[2].drawings.size(), 3u);
  EXPECT_TRUE(o.doc->layers[2].drawings[0].isBlank);
  EXPECT_FALSE(o.doc->layers[2].drawings[1].isBlank);
  EXPECT_TRUE(o.doc->layers[2].drawings[2].isBlank);
  ASSERT_EQ(o.host->alerts.size(), 1);
  EXPECT_EQ(o.host->alerts[0],
            "2 images could not be read and became blank drawings: broken.png, words.jpg.");
}

TEST(ProjectValues, AVideoLongerThanTheImportTakesIsCutWithAWord) {
  const QString media = freshDir("longvideo");
  writePng(media + "/frame.png", 64, 48, Qt::red);
  put(media + "/long.mp4", "a video");
  // Counting reports 12,000 frames; decoding writes the first three.
  FakeFFmpeg fake(QString(R"(for a; do last="$a"; done
case "$*" in
  *"-f null"*) echo "frame=12000 fps=0.0" >&2; exit 0;;
  *"-start_number"*) d=$(dirname "$last"); for i in 0000 0001 0002; do cp "%1" "$d/$i.png"; done; exit 0;;
  *) exit 1;;
esac)")
                      .arg(media + "/frame.png"));
  Opened o = openProject("longvideo", {{1}}, 64, 48);
  ASSERT_TRUE(o.doc);
  run(o.doc->importFiles({media + "/long.mp4"}));
  ASSERT_EQ(o.doc->layers.size(), 3u);
  EXPECT_EQ(o.doc->layers[2].drawings.size(), 3u);
  ASSERT_EQ(o.host->alerts.size(), 1) << o.host->alerts.join('|').toStdString();
  EXPECT_EQ(o.host->alerts[0], "\"long.mp4\" has 12000 frames; only the first 10000 were imported.");
}

// The layers are renumbered into the four-digit names and a new layer takes
// the next one: a name taken by a file would stop every save, so the file is
// kept under another name.
TEST(ProjectValues, AFileWhereALayerFolderBelongsIsSetAsideAndSavesWork) {
  Opened o;
  o.folder = makeProject(freshDir("takenname") + "/p.zt", {{1}}, 32, 24);
  ASSERT_TRUE(QDir(o.folder).rename("0001", "0002"));
  writeFile(o.folder + "/0001", "notes");
  const auto before = snapshotFolder(o.folder);
  o.doc = run(o.host->openFromUrl(o.folder));
  ASSERT_TRUE(o.doc) << o.host->alerts.join('|').toStdString();
  EXPECT_EQ(o.host->alerts,
            QStringList{"\"0001\" is not a layer folder: it is kept as \"0001 (not a layer)\"."});
  // Opening changed nothing in the project folder.
  EXPECT_EQ(snapshotFolder(o.folder), before);
  ASSERT_EQ(o.doc->layers.size(), 2u);
  o.host->alerts.clear();
  const QString saved = freshDir("takenname-saved") + "/s.zt";
  o.host->panelAnswers.push_back(saved);
  run(o.doc->saveAs());
  EXPECT_TRUE(o.host->alerts.isEmpty()) << o.host->alerts.join('|').toStdString();
  EXPECT_EQ(readBytes(saved + "/0001 (not a layer)"), "notes");
  EXPECT_EQ(qRed(imageAt(saved + "/0001/0000.png").pixel(1, 1)), 10);
}

}  // namespace project_values_test
