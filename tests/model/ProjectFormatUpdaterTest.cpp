/*
 * Builds small project folders on disk, runs the upgrade over them and compares the files that
 * come out byte for byte. A case takes a path from freshCopy, fills it with put or putPng, sets
 * the version to write and the sound hooks on the updater, then blocks on the update task. A true
 * result means the folder was upgraded; a false one is checked against a snapshot taken before the
 * run, so that nothing may have changed on disk. The hooks are coroutines, here replaced by fakes,
 * so no audio backend is needed.
 */
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QMap>
#include <functional>

#include "TestFiles.h"
#include "TestSupport.h"
#include "model/ProjectFormatUpdater.h"
#include "utils/Utils.h"

namespace project_format_updater_test {

using namespace zt;

namespace {

using zt::test::put;
using zt::test::read;

// Upgrades only ever run on copies inside the temporary folder, so every
// fixture is made there.
QString freshCopy() {
  // A fresh id goes into the name on each call, so the cases of one loop don't find the files of
  // the case before them.
  return getWorkingPathOfProject("upgrade-" + uniqueId());
}

// Writes a real picture, needed where the upgrade reads the canvas size from it; drawings that are
// just moved get a few letters of text instead. The ASSERT leaves this helper alone, not the test
// that called it, and it also forces the return type to be void.
void putPng(const QString &path, int w, int h) {
  QDir().mkpath(deletingLastPathComponent(path));
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  ASSERT_TRUE(img.save(path, "PNG"));
}

// Every file below the folder by relative path, with its bytes.
QMap<QString, QByteArray> snapshot(const QString &root) {
  // The map is sorted by path, so two snapshots compare equal whatever order the folder was walked
  // in. Empty folders leave no trace in it, and a linked folder is neither entered nor listed; a
  // test that depends on those must compare a directory listing as well.
  QMap<QString, QByteArray> files;
  QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString p = it.next();
    files[QDir(root).relativeFilePath(p)] = read(p);
  }
  return files;
}

// A small folder of the current layout: Background and one drawing layer.
void makeCurrentProject(const QString &d, const QString &dataTxt) {
  // The layerData.txt in the layer folders is what marks this layout. The tests pass different
  // data.txt texts over the same folders to show that the folders outweigh the version that
  // data.txt claims.
  put(d + "/data.txt", dataTxt.toUtf8());
  put(d + "/camera.txt", "cameraWidth:64\ncameraHeight:48\n-1:0,0,100,0");
  put(d + "/0000/layerData.txt",
      "layerName:Background\nlayerOpacity:100\nlayerBlendMode:Normal\n"
      "layerClippingMask:false\nlayerLocked:false\n0000:0000:0:\n");
  put(d + "/0001/layerData.txt",
      "layerName:ink\nlayerOpacity:100\nlayerBlendMode:Normal\n"
      "layerClippingMask:false\nlayerLocked:false\n0000:0002:1:walk\n");
  // Not a valid picture, which is enough here: the folder has to be left alone, and the snapshot
  // compares bytes without decoding them.
  put(d + "/0001/0000.png", "pixels");
}

// Two properties of this text are relied on below: the version line comes first and is 15
// characters long, and the text ends with a line break, which the upgrade drops when it rewrites
// the file.
const char *kData208 =
    "appVersion:2.08\nosVersion:Linux\ncanvasWidth:64\ncanvasHeight:48\nframesPerSecond:24.0\n"
    "backgroundColor:4294967295\nstartFrame:1\nendFrame:-1\n";

// A stand-in for the platform audio player: knows the durations of some paths.
struct FakePlayer {
  // Keyed by file name without the folder, in seconds, so one table serves whatever temporary
  // folder a case gets.
  QMap<QString, double> durations;
  ProjectFormatUpdater::SoundDuration probe() {
    // The table is copied into the closure, so durations added after this call are not seen by the
    // probe. Fill the table first, then call probe().
    auto known = durations;
    // A coroutine lambda reads its captures through the closure object, so the closure has to live
    // until the task is done. The tests see to that by storing it in the updater before they wait
    // for the update.
    return [known](QString path) -> QCoro::Task<std::optional<double>> {
      const QString name = lastPathComponent(path);
      if (known.contains(name)) co_return known.value(name);
      // No duration stands for a sound the player can't open, which is what sends the updater to
      // its conversion hook.
      co_return std::nullopt;
    };
  }
};

}  // namespace

// A missing or empty data.txt and an unreadable number give 0, while a first line that is a bare
// value without a key gives 1. The version line may stand below others. With two version lines the
// first wins, and text after a second colon is ignored, so "appVersion:2.08:extra" followed by
// "appVersion:3" reads as 2.08.
TEST(ProjectFormatUpdater, ReadsTheVersionFromDataTxt) {
  struct Case {
    const char *data;  // nullptr: no data.txt at all
    double want;
  } cases[] = {
      {nullptr, 0},
      {"", 0},
      {"12\n4294967295\n", 1},
      {"osVersion:Linux\nappVersion:2.12\n", 2.12},
      {"appVersion:abc\n", 0},
      {"appVersion:2.08:extra\nappVersion:3\n", 2.08},
  };
  for (const auto &c : cases) {
    const QString d = freshCopy();
    if (c.data) put(d + "/data.txt", c.data);
    ProjectFormatUpdater u(d);
    EXPECT_DOUBLE_EQ(u.getProjectAppVersion(), c.want) << (c.data ? c.data : "(none)");
  }
}

// A folder is turned down for three different reasons here: it is current by version, current by
// its layer folders, or has too little in it to be judged. In each case the update has to return
// false and write nothing.
TEST(ProjectFormatUpdater, LeavesCurrentSmallAndEmptyFoldersAlone) {
  struct Case {
    const char *what;
    std::function<void(const QString &)> make;
  } cases[] = {
      {"current version 2.12",
       [](const QString &d) { makeCurrentProject(d, "appVersion:2.12\ncanvasWidth:64\ncanvasHeight:48\n"); }},
      // A later folder whose data.txt lost its version line must not be taken
      // for a 1.x one: that upgrade would rename and rewrite everything.
      {"current layout without appVersion",
       [](const QString &d) { makeCurrentProject(d, "osVersion:Linux\ncanvasWidth:64\ncanvasHeight:48\n"); }},
      {"bare first line but layer folders of the current layout",
       [](const QString &d) { makeCurrentProject(d, "24\ncanvasWidth:64\n"); }},
      {"explicit 1.5 but current layout",
       [](const QString &d) { makeCurrentProject(d, "appVersion:1.5\ncanvasWidth:64\n"); }},
      {"empty data.txt",
       [](const QString &d) {
         // Four entries lie in this folder, so the minimum number of entries is not what stops the
         // upgrade; the empty data.txt is.
         put(d + "/data.txt", "");
         putPng(d + "/0000.png", 8, 8);
         put(d + "/0001/0000.3.png", "x");
         put(d + "/song.wav", "RIFF");
       }},
      {"fewer than three entries",
       [](const QString &d) {
         // The data would pass for a 1.x project, but data.txt and 0000.png make just two entries.
         // A folder with three is upgraded further down, so the limit lies between the two.
         put(d + "/data.txt", "12\n4294967295\n");
         putPng(d + "/0000.png", 8, 8);
       }},
  };
  for (const auto &c : cases) {
    const QString d = freshCopy();
    c.make(d);
    const auto before = snapshot(d);
    ProjectFormatUpdater u(d);
    // The braces are, from outside in, the struct, the map and one pair. The sound is given a
    // duration so that a sound step run by mistake would have something to move and would show up
    // in the snapshot.
    FakePlayer player{{{"song.wav", 2.0}}};
    u.soundDuration = player.probe();
    EXPECT_FALSE(QCoro::waitFor(u.update())) << c.what;
    EXPECT_EQ(snapshot(d), before) << c.what;
  }
}

TEST(ProjectFormatUpdater, NeverTouchesAFolderOutsideTheTemporaryFolder) {
  // The artist's own project folder: a complete 2.08 folder with a sound.
  const QString d = test::freshDir("user-project.zt");
  // With data.txt, one layer folder and a playable sound this has the same make-up as the folders
  // that are upgraded below, so its location is what has to make the update return false.
  put(d + "/data.txt", kData208);
  put(d + "/0000/layerData.txt", "layerName:Background\nlayerOpacity:100\n0000:0000:0:\n");
  put(d + "/song.wav", "RIFF");
  const auto before = snapshot(d);
  ProjectFormatUpdater u(d);
  FakePlayer player{{{"song.wav", 2.0}}};
  u.soundDuration = player.probe();
  EXPECT_FALSE(QCoro::waitFor(u.update()));
  EXPECT_EQ(snapshot(d), before);
}

// The sound gets a new layer folder one above the highest number in use, not the first free one:
// with 0000, 0001 and 0003 present it becomes 0004, and the gap at 0002 stays. One sound is taken,
// the last by name; any other stays in the project folder.
TEST(ProjectFormatUpdater, Version208SoundBecomesASoundLayerAboveTheHighest) {
  const QString d = freshCopy();
  put(d + "/data.txt", kData208);
  put(d + "/camera.txt", "cameraWidth:64\ncameraHeight:48\n-1:0,0,100,0");
  put(d + "/0000/layerData.txt", "layerName:Background\nlayerOpacity:100\n0000:0000:0:\n");
  put(d + "/0001/layerData.txt", "layerName:a\nlayerOpacity:100\n0000:0001:1:\n");
  put(d + "/0003/layerData.txt", "layerName:b\nlayerOpacity:100\n0000:0001:1:\n");
  put(d + "/a first.mp3", "older");  // not the last sound file by name
  put(d + "/song.wav", "RIFF-sound");
  ProjectFormatUpdater u(d);
  u.appVersion = "2.12";
  FakePlayer player{{{"song.wav", 2.5}, {"a first.mp3", 1.0}}};
  u.soundDuration = player.probe();
  EXPECT_TRUE(QCoro::waitFor(u.update()));

  // The length in frames is the duration times the frame rate: 2.5 s x 24 = 60, written as 0060.
  // The first frame line has length 0, and the sound itself starts on the second.
  EXPECT_EQ(read(d + "/0004/layerData.txt"),
            "layerName:song.wav\nlayerOpacity:100\naudio:song.wav\n0000:0000:0:\n0001:0060:0:0\n");
  EXPECT_EQ(read(d + "/0004/song.wav"), "RIFF-sound");
  // The sound is moved, not copied. A copy left behind would be found again as a loose sound file.
  EXPECT_FALSE(fileExists(d + "/song.wav"));
  EXPECT_TRUE(fileExists(d + "/a first.mp3"));
  QString want = QString(kData208).replace("appVersion:2.08", "appVersion:2.12");
  want.chop(1);  // rewritten without a final line break
  EXPECT_EQ(read(d + "/data.txt"), want.toUtf8());
  // Asked of the same updater after the run, the version is the new one, so a second call would
  // find the project current.
  EXPECT_DOUBLE_EQ(u.getProjectAppVersion(), 2.12);
}

TEST(ProjectFormatUpdater, Version208WithoutSoundOnlyRewritesTheVersion) {
  const QString d = freshCopy();
  put(d + "/data.txt", kData208);
  put(d + "/0000/layerData.txt", "layerName:Background\nlayerOpacity:100\n0000:0000:0:\n");
  put(d + "/0001/layerData.txt", "layerName:a\nlayerOpacity:100\n0000:0001:1:\n");
  // Neither snapshot is const, because data.txt is taken out of both before the rest is compared.
  auto before = snapshot(d);
  ProjectFormatUpdater u(d);
  u.appVersion = "2.12";
  EXPECT_TRUE(QCoro::waitFor(u.update()));
  auto after = snapshot(d);
  // mid(15) keeps what follows "appVersion:2.08", and chopped(1) drops the last line break. take()
  // also removes data.txt from the map, so the comparison below covers the remaining files.
  EXPECT_EQ(QString(after.take("data.txt")), "appVersion:2.12" + QString(kData208).mid(15).chopped(1));
  before.remove("data.txt");
  EXPECT_EQ(after, before);
}

// A sound without a known duration is converted to a wav beside it and tried again. If that opens,
// the converted file goes into the layer and the source is deleted; if not, the converted file is
// deleted and the source stays. The project counts as upgraded both ways.
TEST(ProjectFormatUpdater, Version208SoundThatOnlyOpensAfterConversion) {
  struct Case {
    const char *what;
    bool conversionWorks;
  } cases[] = {{"conversion opens", true}, {"conversion fails", false}};
  for (const auto &c : cases) {
    const QString d = freshCopy();
    put(d + "/data.txt", "appVersion:2.0\nframesPerSecond:12.5\n");
    put(d + "/0000/layerData.txt", "layerName:Background\nlayerOpacity:100\n0000:0000:0:\n");
    put(d + "/voice.m4a", "m4a");
    ProjectFormatUpdater u(d);
    u.appVersion = "2.12";
    QStringList calls;
    // The converter reports success in both cases and leaves a file behind. What decides is
    // whether the player can then tell the duration of the result, so a true return alone must not
    // lead to a new layer.
    u.convertSound = [&calls, ok = c.conversionWorks](QString in, QString out) -> QCoro::Task<bool> {
      calls << lastPathComponent(in) + ">" + lastPathComponent(out);
      put(out, ok ? "wav" : "garbage");
      co_return true;
    };
    FakePlayer player;
    // Has to come before probe(), which copies the table.
    if (c.conversionWorks) player.durations["voice_.wav"] = 4.0;
    u.soundDuration = player.probe();
    EXPECT_TRUE(QCoro::waitFor(u.update())) << c.what;
    // One conversion per sound, into a name with an underscore added, so that a source that is
    // itself a wav would not be overwritten.
    EXPECT_EQ(calls, QStringList{"voice.m4a>voice_.wav"}) << c.what;
    EXPECT_FALSE(fileExists(d + "/voice_.wav")) << c.what;
    if (c.conversionWorks) {
      EXPECT_FALSE(fileExists(d + "/voice.m4a"));
      // 4.0 s at 12.5 frames per second give 50 frames. The layer keeps the name of the original
      // file, voice.m4a, while its audio line names the converted one.
      EXPECT_EQ(read(d + "/0001/voice_.wav"), "wav");
      EXPECT_EQ(read(d + "/0001/layerData.txt"),
                "layerName:voice.m4a\nlayerOpacity:100\naudio:voice_.wav\n0000:0000:0:\n0001:0050:0:0\n");
    } else {
      EXPECT_EQ(read(d + "/voice.m4a"), "m4a") << "an unreadable sound stays where it was";
      EXPECT_FALSE(fileExists(d + "/0001")) << "and gets no layer";
    }
    // The new version is written even when the sound could not be used; otherwise the folder would
    // be upgraded again on every opening.
    EXPECT_EQ(read(d + "/data.txt"), "appVersion:2.12\nframesPerSecond:12.5");
  }
}

// Takes a whole 1.x folder through the upgrade. There a drawing's file name holds its position and
// its length, so 0002.0004.png is the third drawing and lasts 4 frames. Afterwards the length and
// the label stand in layerData.txt and the file is named by position alone.
TEST(ProjectFormatUpdater, Version1FolderIsRebuiltInTheCurrentLayout) {
  const QString d = freshCopy();
  // The first lines are bare values known by their position: the frame rate, then the background
  // colour. The range lines have keys and are carried over. Of 255, 128 the second matches the 50
  // percent opacity of layer 1 (128 / 255), and the lines after endFrame leave nothing in the new
  // data.txt.
  put(d + "/data.txt", "12\n4294967295\n255\n128\nstartFrame:2\nendFrame:9\nblanks\n0.0\n1.3\njunk\n");
  // The picture's size becomes the canvas size, as data.txt has no line for it, and the file
  // itself becomes 0000/0000.png. Unequal sides would show up a swap of width and height.
  putPng(d + "/0000.png", 1000, 800);
  // Layer 1: four drawings, labels with the layer name as an extra last line.
  put(d + "/0001/0000.0002.png", "d0");
  put(d + "/0001/0001.0001.png", "d1");
  put(d + "/0001/0002.0004.png", "d2");
  put(d + "/0001/0003.0001.png", "d3");
  // Line n labels drawing n, and an empty line is an empty label that still counts. Four drawings
  // use up four lines, so the fifth is the layer name; it contains a colon, which must survive in
  // the key:value format.
  put(d + "/0001/labels.txt", "first\n\nCYCLE 3 0 0 50 FORWARD\nCYCLE 2 10 -4 200\nInk: lines\n");
  // Layer 2: three drawings and three labels, so no name.
  put(d + "/0002/0000.0001.png", "e0");
  put(d + "/0002/0001.0003.png", "e1");
  put(d + "/0002/0002.0001.png", "e2");
  put(d + "/0002/labels.txt", "a\nb\nc\n");
  // Layer 3: no labels at all, and a drawing name without a length.
  put(d + "/0003/0000.0005.png", "f0");
  // Without a length in its name a drawing lasts one frame. It sorts after 0000.0005.png, so it
  // becomes number 1 and gets the .png ending it lacked.
  put(d + "/0003/odd", "f1");
  put(d + "/notes", "kept");

  ProjectFormatUpdater u(d);
  u.appVersion = "2.12";
  // Asked before the update, since the upgrade itself changes the answer.
  EXPECT_TRUE(u.isVersion1Layout());
  EXPECT_DOUBLE_EQ(u.getProjectAppVersion(), 1);
  EXPECT_TRUE(QCoro::waitFor(u.update()));

  EXPECT_EQ(read(d + "/data.txt"),
            "appVersion:2.12\ncanvasWidth:1000\ncanvasHeight:800\nframesPerSecond:12\n"
            "backgroundColor:4294967295\nstartFrame:2\nendFrame:9");
  EXPECT_EQ(read(d + "/0000/layerData.txt"), "layerName:Background\nlayerOpacity:100\n0000:0000:0:\n");
  // Opening the picture shows that a readable image arrived in the new place, not merely a file of
  // that name.
  EXPECT_EQ(QImage(d + "/0000/0000.png").size(), QSize(1000, 800));
  EXPECT_FALSE(fileExists(d + "/0000.png"));

  // Cycle offsets move from the corner of the scaled picture to the centre:
  // 500 x 0.5 + 0 - 500 = -250 and 0.5 x 400 + 0 - 400 = -200; at 200 %:
  // 500 x 2 + 10 - 500 = 510 and 2 x 400 - 4 - 400 = 396.
  EXPECT_EQ(read(d + "/0001/layerData.txt"),
            "layerName:Ink: lines\nlayerOpacity:50\n"
            "0000:0002:1:first\n0001:0001:1:\n0002:0004:1:CYCLE 3 -250 -200 50 FORWARD\n"
            "0003:0001:0:CYCLE 2 510 396 200\n");
  const char *layer1[][2] = {{"0000.png", "d0"}, {"0001.png", "d1"}, {"0002.png", "d2"}, {"0003.png", "d3"}};
  for (auto [name, bytes] : layer1) EXPECT_EQ(read(d + "/0001/" + name), bytes) << name;
  // The full listing also shows that labels.txt is gone and that no temporary name is left over
  // from the renaming.
  EXPECT_EQ(contentsOfDir(d + "/0001"),
            (QStringList{"0000.png", "0001.png", "0002.png", "0003.png", "layerData.txt"}));

  EXPECT_EQ(read(d + "/0002/layerData.txt"),
            "layerName:\nlayerOpacity:100\n0000:0001:1:a\n0001:0003:1:b\n0002:0001:1:c\n");
  EXPECT_EQ(read(d + "/0003/layerData.txt"), "layerName:\nlayerOpacity:100\n0000:0005:1:\n0001:0001:1:\n");
  EXPECT_EQ(read(d + "/0003/0001.png"), "f1");
  EXPECT_EQ(read(d + "/notes"), "kept");

  // The result is a folder of the current layout: a second upgrade of it
  // changes nothing.
  EXPECT_FALSE(u.isVersion1Layout());
  const auto upgraded = snapshot(d);
  // The same updater is used again on purpose: what it found the first time must not make it run
  // the 1.x upgrade on a folder that is now current.
  EXPECT_FALSE(QCoro::waitFor(u.update()));
  EXPECT_EQ(snapshot(d), upgraded);
}

// A missing background picture and a loose sound meet in one 1.x folder. Without the picture there
// is no canvas size to write, and the third field of the Background's frame line is 1 instead of
// the 0 it has with a picture.
TEST(ProjectFormatUpdater, Version1WithoutBackgroundOrSound) {
  const QString d = freshCopy();
  put(d + "/data.txt", "24\n4278190080\n");
  put(d + "/0001/0000.0001.png", "d0");
  put(d + "/0001/labels.txt", "x\n");
  put(d + "/song.mp3", "mp3");
  ProjectFormatUpdater u(d);
  u.appVersion = "2.12";
  FakePlayer player{{{"song.mp3", 1.0}}};
  u.soundDuration = player.probe();
  EXPECT_TRUE(QCoro::waitFor(u.update()));
  // No canvas size lines; the 1.x folder also goes through the sound step.
  EXPECT_EQ(read(d + "/data.txt"), "appVersion:2.12\nframesPerSecond:24\nbackgroundColor:4278190080");
  EXPECT_EQ(read(d + "/0000/layerData.txt"), "layerName:Background\nlayerOpacity:100\n0000:0000:1:\n");
  EXPECT_EQ(read(d + "/0001/layerData.txt"), "layerName:\nlayerOpacity:100\n0000:0001:1:x\n");
  // The sound layer is numbered after the 1.x layers have been rebuilt: 0001 is the highest, so
  // this is 0002. One second at 24 frames per second gives 0024.
  EXPECT_EQ(read(d + "/0002/layerData.txt"),
            "layerName:song.mp3\nlayerOpacity:100\naudio:song.mp3\n0000:0000:0:\n0001:0024:0:0\n");
}

// Drawing files whose new names are taken by other drawings of the same
// folder, or by themselves: every drawing keeps its pixels.
TEST(ProjectFormatUpdater, Version1RenamesNeverLandOnAnotherDrawing) {
  const QString d = freshCopy();
  // Renaming one file after the other would fail in layer 2: the first drawing becomes 0000.png
  // while that name is still held by the second, which is itself to become 0001.png. The pixels in
  // place afterwards show that neither was overwritten.
  put(d + "/data.txt", "12\n4294967295\n");
  putPng(d + "/0000.png", 8, 8);
  // "0001.png" is its own new name; "0000.0001.png" sorts before it.
  put(d + "/0001/0000.0001.png", "first");
  put(d + "/0001/0001.png", "second");
  // "0000.0002.png" sorts before "0000.png", whose name it takes.
  put(d + "/0002/0000.0002.png", "a");
  put(d + "/0002/0000.png", "b");
  ProjectFormatUpdater u(d);
  u.appVersion = "2.12";
  EXPECT_TRUE(QCoro::waitFor(u.update())) << u.failure.toStdString();
  // An empty failure text goes with success; the refusals below are recognised by a text in it.
  EXPECT_TRUE(u.failure.isEmpty());
  EXPECT_EQ(read(d + "/0001/0000.png"), "first");
  EXPECT_EQ(read(d + "/0001/0001.png"), "second");
  EXPECT_EQ(read(d + "/0002/0000.png"), "a");
  EXPECT_EQ(read(d + "/0002/0001.png"), "b");
  EXPECT_EQ(contentsOfDir(d + "/0001"), QStringList({"0000.png", "0001.png", "layerData.txt"}));
}

// Upgrades that would lose a drawing or reach outside the copy stop before
// touching anything and say why.
TEST(ProjectFormatUpdater, RefusedUpgradesLeaveTheCopyAsItWas) {
  // Lies outside the copies and is reached from them through links alone, so any change in it
  // means the upgrade followed one.
  const QString outside = test::freshDir("outside");
  put(outside + "/0000.png", "outside drawing");
  struct Case {
    const char *name;
    std::function<void(const QString &)> make;
  } cases[] = {
      {"1.x folder with a folder 0000",
       [](const QString &d) {
         put(d + "/data.txt", "12\n4294967295\n");
         putPng(d + "/0000.png", 8, 8);
         // Folder 0000 is where the upgrade puts the Background, and 0000.png would be the new
         // name both of the background picture and of this layer's first drawing.
         put(d + "/0000/0000.0002.png", "layer drawing");
         put(d + "/0000/0001.0001.png", "second layer drawing");
         put(d + "/0001/0000.0001.png", "other layer");
       }},
      {"2.08 folder with a linked layer folder",
       [&](const QString &d) {
         put(d + "/data.txt", kData208);
         put(d + "/0000/layerData.txt", "layerName:Background\nlayerOpacity:100\n0000:0000:0:\n");
         put(d + "/song.wav", "RIFF");
         // The ASSERT leaves just the lambda. If the link can't be made the test is marked as
         // failed but goes on with the rest of the case.
         ASSERT_TRUE(QFile::link(outside, d + "/0001"));
       }},
      {"1.x folder with a link deep inside",
       [&](const QString &d) {
         put(d + "/data.txt", "12\n4294967295\n");
         putPng(d + "/0000.png", 8, 8);
         put(d + "/0001/0000.0001.png", "x");
         // The link is a single drawing one level down, so looking for links among the top entries
         // of the project is not enough.
         ASSERT_TRUE(QFile::link(outside + "/0000.png", d + "/0001/0001.0001.png"));
       }},
  };
  for (const auto &c : cases) {
    const QString d = freshCopy();
    c.make(d);
    const auto before = snapshot(d);
    // Needed beside the snapshot, which doesn't show the linked folder: if the link were removed,
    // this listing alone would tell.
    const QStringList listing = contentsOfDir(d);
    ProjectFormatUpdater u(d);
    FakePlayer player{{{"song.wav", 2.0}}};
    u.soundDuration = player.probe();
    EXPECT_FALSE(QCoro::waitFor(u.update())) << c.name;
    // The text sets a refusal apart from a folder that had nothing to upgrade, as update() returns
    // false for both.
    EXPECT_FALSE(u.failure.isEmpty()) << c.name;
    EXPECT_EQ(snapshot(d), before) << c.name;
    EXPECT_EQ(contentsOfDir(d), listing) << c.name;
  }
  EXPECT_EQ(read(outside + "/0000.png"), "outside drawing");
  EXPECT_EQ(contentsOfDir(outside), QStringList({"0000.png"}));
}

}  // namespace project_format_updater_test
