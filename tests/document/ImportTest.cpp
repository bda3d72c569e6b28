// Importing images, sequences, video, sound and another project's layers
// into an open document: the layers made, their drawing files in the working
// copy, the undo records, and what happens with damaged or hostile input.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDirIterator>
#include <QFile>
#include <QTest>

#include "DocumentTestSupport.h"
#include "SoundProjectSupport.h"
#include "TestFiles.h"
#include "document/Document.h"
#include "document/ImportProject.h"
#include "media/FFmpeg.h"
#include "media/Import.h"
#include "media/ImportMediaSupport.h"
#include "model/ProjectFormat.h"
#include "timeline/Timing.h"
#include "utils/Utils.h"

namespace import_test {

using namespace zt;
using namespace zt::test;

namespace {

struct Opened {
  std::unique_ptr<ScriptedHost> host = std::make_unique<ScriptedHost>();
  std::shared_ptr<Document> doc;
};

// A 64 x 48 project with the given drawing layers; the last layer current.
Opened open(const std::vector<std::vector<int>> &lengths, const QString &name) {
  Opened o;
  const QString folder = makeProject(freshDir(name) + "/p.zt", lengths);
  o.doc = run(o.host->openFromUrl(folder));
  return o;
}

QStringList names(const Document &d) {
  QStringList v;
  for (const Layer &l : d.layers) v << l.name;
  return v;
}

std::vector<qint64> lengths(const Document &d, qint64 layer) {
  std::vector<qint64> v;
  for (const Drawing &dr : d.layers[size_t(layer)].drawings) v.push_back(dr.length);
  return v;
}

QImage drawingFile(Document &d, qint64 layer, qint64 drawing) {
  run(waitUntilNothingSaving());
  return QImage(d.getFilePath(layer, drawing)).convertToFormat(QImage::Format_ARGB32);
}

QString solidPng(const QString &path, int w, int h, QColor c) {
  writePng(path, w, h, c);
  return path;
}

// Every file of the working copy by path inside it (data.txt aside), read
// as a whole: once the drawings the open left for later are linked.
std::map<QString, QByteArray> snapshot(Document &d) {
  run(waitUntilNothingSaving());
  run(d.waitForDeferredLinks());
  std::map<QString, QByteArray> out;
  const QString root = d.getWorkingPathOfThisProject();
  QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString rel = path.mid(root.size() + 1);
    if (rel != "data.txt") out[rel] = readBytes(path);
  }
  return out;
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

// A project of version 1.1 of 40 x 30: a white background in its root and
// one black drawing held 2 frames on layer 1.
QString writeOld1xProject(const QString &name) {
  const QString project = freshDir(name) + "/old.zt";
  put(project + "/data.txt", "12\n4294967295\n255\n128\nblanks\n1.1\n");
  writePng(project + "/0000.png", 40, 30, Qt::white);
  writePng(project + "/0001/0000.0002.png", 40, 30, Qt::black);
  return project;
}

}  // namespace

TEST(ImportFiles, WhatADropOfFilesBecomes) {
  const QString media = freshDir("dropkinds");
  ASSERT_TRUE(makeTone(media + "/tone.wav", 2.5));
  solidPng(media + "/frame10.png", 64, 48, QColor(30, 0, 0));
  solidPng(media + "/frame2.png", 64, 48, QColor(20, 0, 0));
  solidPng(media + "/frame1.png", 64, 48, QColor(10, 0, 0));
  const QString notTaken = "Not imported: only images, videos, sounds and projects can be imported.\n\n";
  struct Case {
    QStringList files;
    QStringList layerNames;  // after the import
    bool selection;          // a floating selection was placed
    std::vector<int> reds;   // the new layer's drawings, in order
    QStringList alerts;      // files of no kind an import reads are named
  } cases[] = {
      {{"frame1.png", "tone.wav", "frame2.png"}, {"Background", "Layer 1", "tone.wav"}, false, {}, {}},
      {{"frame2.png"}, {"Background", "Layer 1"}, true, {}, {}},
      {{"frame10.png", "frame2.png", "frame1.png"},
       {"Background", "Layer 1", "frame1.png"},
       false,
       {10, 20, 30},
       {}},
      {{"notes.txt"}, {"Background", "Layer 1"}, false, {}, {notTaken + "notes.txt"}},
      {{"a.mkv", "frame2.png", "b"}, {"Background", "Layer 1"}, true, {}, {notTaken + "a.mkv\nb"}},
  };
  int i = 0;
  for (const Case &c : cases) {
    Opened o = open({{2}}, QString("dropkind%1").arg(i++));
    QStringList paths;
    for (const QString &f : c.files) paths << media + "/" + f;
    run(o.doc->importFiles(paths));
    EXPECT_EQ(names(*o.doc), c.layerNames) << c.files.join(' ').toStdString();
    const Action *top = o.doc->history.actions().empty() ? nullptr : o.doc->history.actions().back().get();
    EXPECT_EQ(top && top->kind() == ActionKind::Select, c.selection) << c.files.join(' ').toStdString();
    if (!c.reds.empty()) {
      const qint64 l = o.doc->currentLayer;
      ASSERT_EQ(l, 2);
      ASSERT_EQ(o.doc->layers[2].drawings.size(), c.reds.size());
      for (size_t k = 0; k < c.reds.size(); ++k)
        EXPECT_EQ(qRed(drawingFile(*o.doc, l, qint64(k)).pixel(5, 5)), c.reds[k]);
    }
    EXPECT_EQ(o.host->alerts, c.alerts) << c.files.join(' ').toStdString();
  }
}

TEST(ImportFiles, SequencesShrinkAndCentreAndConsolidateIdenticalNeighbours) {
  const QString media = freshDir("seqfit");
  solidPng(media + "/a1.png", 128, 48, QColor(200, 0, 0));  // twice as wide: shrunk to 64 x 24
  solidPng(media + "/a2.png", 16, 8, QColor(0, 200, 0));    // small: kept, centred
  Opened o = open({{1}}, "seqfit");
  run(o.doc->importVideo2({media + "/a2.png", media + "/a1.png"}));
  ASSERT_EQ(o.doc->layers.size(), 3u);
  EXPECT_EQ(o.doc->layers[2].name, "a1.png");
  const QImage big = drawingFile(*o.doc, 2, 0), small = drawingFile(*o.doc, 2, 1);
  ASSERT_EQ(big.size(), QSize(64, 48));
  EXPECT_EQ(qAlpha(big.pixel(32, 5)), 0);
  EXPECT_EQ(big.pixel(32, 24), qRgb(200, 0, 0));
  EXPECT_EQ(big.pixel(0, 13), qRgb(200, 0, 0));
  EXPECT_EQ(qAlpha(big.pixel(32, 40)), 0);
  EXPECT_EQ(small.pixel(24, 20), qRgb(0, 200, 0));
  EXPECT_EQ(small.pixel(39, 27), qRgb(0, 200, 0));
  EXPECT_EQ(qAlpha(small.pixel(23, 20)), 0);
  EXPECT_EQ(qAlpha(small.pixel(40, 20)), 0);

  // Consolidation, on one worker and on several.
  for (int workers : {1, 4}) {
    Opened c = open({{1}}, QString("consolidate%1").arg(workers));
    c.doc->importWorkers = workers;
    QStringList files;
    for (int k = 1; k <= 3; ++k) files << solidPng(media + QString("/same%1.png").arg(k), 64, 48, Qt::blue);
    files << solidPng(media + "/same4.png", 64, 48, Qt::red) << media + "/zdamaged.png";
    put(media + "/zdamaged.png", "not a png");
    run(c.doc->importVideo2(files, true));
    ASSERT_EQ(c.doc->layers.size(), 3u);
    EXPECT_EQ(lengths(*c.doc, 2), (std::vector<qint64>{3, 1, 1}));
    EXPECT_FALSE(c.doc->layers[2].drawings[0].isBlank);
    EXPECT_TRUE(c.doc->layers[2].drawings[2].isBlank) << "a damaged image is a blank drawing";
    EXPECT_FALSE(QFile::exists(c.doc->getFilePath(2, 3)));
    EXPECT_TRUE(
        readTextFile(c.doc->getLayerDirWithoutCreating(2) + "/layerData.txt").contains("0000:0003:1:"));
  }
}

TEST(ImportFiles, OversizedImagesAreRefusedBeforeAnythingChanges) {
  const QString media = freshDir("oversized");
  put(media + "/huge.png", pngHeaderOnly(40000, 40000));
  solidPng(media + "/ok.png", 8, 8, Qt::red);
  Opened o = open({{1}}, "oversized");
  const auto before = snapshot(*o.doc);
  run(o.doc->importFiles({media + "/ok.png", media + "/huge.png"}));
  run(o.doc->importFiles({media + "/huge.png"}));
  EXPECT_EQ(o.doc->layers.size(), 2u);
  EXPECT_EQ(snapshot(*o.doc), before);
  ASSERT_EQ(o.host->alerts.size(), 2);
  EXPECT_TRUE(o.host->alerts[0].contains("too large"));
}

TEST(ImportVideo, FramesFitTheCanvasAndTheSoundBecomesALayerAbove) {
  const QString media = freshDir("videos");
  ASSERT_TRUE(makeVideo(media + "/walk.mp4", 24, 32, 16, true));
  ASSERT_TRUE(makeVideo(media + "/silent.mov", 4, 32, 16, false));
  struct Case {
    QString file;
    qint64 current;  // the layer current before
    QStringList layerNames;
  } cases[] = {
      {"walk.mp4", 1, {"Background", "Layer 1", "walk.mp4", "walk.mp4", "Layer 2"}},
      {"silent.mov", 0, {"Background", "silent.mov", "Layer 1", "Layer 2"}},
  };
  int i = 0;
  for (const Case &c : cases) {
    Opened o = open({{1}, {1}}, QString("video%1").arg(i++));
    o.doc->currentLayer = c.current;
    o.doc->currentDrawing = 0;
    run(o.doc->importFiles({media + "/" + c.file}));
    EXPECT_EQ(names(*o.doc), c.layerNames) << c.file.toStdString();
    const qint64 frames = c.current + 1;
    ASSERT_EQ(o.doc->layers[size_t(frames)].drawings.size(), c.file == "walk.mp4" ? 24u : 4u);
    // 32 x 16 enlarged to 64 x 32 and centred: transparent bands above and below.
    const QImage f = drawingFile(*o.doc, frames, 0);
    ASSERT_EQ(f.size(), QSize(64, 48));
    EXPECT_EQ(qAlpha(f.pixel(32, 4)), 0);
    EXPECT_GT(qRed(f.pixel(8, 24)), 200);
    EXPECT_GT(qBlue(f.pixel(56, 24)), 200);
    EXPECT_EQ(qAlpha(f.pixel(32, 44)), 0);
    if (c.file == "walk.mp4") {
      const Layer &sound = o.doc->layers[size_t(frames + 1)];
      ASSERT_TRUE(sound.isSoundLayer());
      EXPECT_EQ(o.doc->currentLayer, frames + 1);
      // About a second of sound in a 12 fps project (the encoder may end
      // the track a little early).
      ASSERT_EQ(sound.drawings.size(), 2u);
      EXPECT_GE(sound.drawings[1].length, 10);
      EXPECT_LE(sound.drawings[1].length, 12);
      EXPECT_TRUE(QFileInfo(o.doc->getLayerDirWithoutCreating(frames + 1) + "/" + *sound.audioFile).isFile());
    } else {
      EXPECT_EQ(o.doc->currentLayer, frames);
    }
    // One undo takes the whole import back.
    run(o.doc->undoPressed(false));
    EXPECT_EQ(names(*o.doc), (QStringList{"Background", "Layer 1", "Layer 2"}));
    EXPECT_FALSE(QDir(o.doc->getLayerDirWithoutCreating(3)).exists());
    EXPECT_TRUE(o.host->alerts.isEmpty()) << o.host->alerts.join('\n').toStdString();
  }
}

TEST(ImportVideo, OfSeveralDroppedVideosTheFirstIsImportedAndTheArtistTold) {
  const QString media = freshDir("twovideos");
  ASSERT_TRUE(makeVideo(media + "/one.mov", 2, 32, 16, false));
  ASSERT_TRUE(QFile::copy(media + "/one.mov", media + "/two.mp4"));
  Opened o = open({{1}}, "twovideos");
  run(o.doc->importFiles({media + "/two.mp4", media + "/one.mov"}));
  EXPECT_EQ(names(*o.doc), (QStringList{"Background", "Layer 1", "two.mp4"}));
  EXPECT_EQ(o.doc->layers[2].drawings.size(), 2u);
  EXPECT_EQ(o.host->alerts, QStringList{"Only one video is imported at a time: \"two.mp4\" was imported."});
}

TEST(ImportVideo, AnUnreadableVideoLeavesNothingAndSaysSo) {
  const QString media = freshDir("badvideo");
  put(media + "/broken.mp4", "this is not a video");
  // A playlist under a video's name would lead ffmpeg to other files.
  put(media + "/list.mp4", "#EXTM3U\n#EXTINF:1,\n" + (media + "/secret.mp4").toUtf8() + "\n");
  ASSERT_TRUE(makeVideo(media + "/secret.mp4", 2, 32, 16, false));
  for (const char *file : {"broken.mp4", "list.mp4"}) {
    Opened o = open({{1}}, QString("badvideo") + file);
    run(o.doc->importFiles({"/nowhere/x.png", media + "/" + file}));
    const auto before = snapshot(*o.doc);
    const size_t records = o.doc->history.actions().size();
    EXPECT_EQ(o.doc->layers.size(), 2u) << file;
    EXPECT_EQ(o.host->alerts, QStringList{"Unable to import video"}) << file;
    EXPECT_EQ(o.doc->history.actions().size(), records);
    EXPECT_TRUE(o.doc->history.undoneActions().empty());
    EXPECT_FALSE(QDir(o.doc->getLayerDirWithoutCreating(2)).exists());
    EXPECT_EQ(snapshot(*o.doc), before);
  }
}

TEST(ImportAudio, ClipLengthCopyAndFailure) {
  const QString media = freshDir("audio");
  ASSERT_TRUE(makeTone(media + "/tone.wav", 2.5));
  // A link to the sound: the layer holds a copy of the bytes, not a link.
  ASSERT_TRUE(QFile::link(media + "/tone.wav", media + "/linked.wav"));
  Opened o = open({{1}}, "audio");
  o.doc->framesPerSecond = 24;
  run(o.doc->importAudio2(media + "/linked.wav"));
  ASSERT_EQ(o.doc->layers.size(), 3u);
  const QString dir = o.doc->getLayerDirWithoutCreating(2);
  const QStringList data = readTextFile(dir + "/layerData.txt");
  EXPECT_TRUE(data.contains("0001:0060:0:0")) << data.join('|').toStdString();
  EXPECT_TRUE(data.contains("layerName:linked.wav"));
  const QFileInfo copy(dir + "/" + *o.doc->layers[2].audioFile);
  EXPECT_TRUE(copy.isFile());
  EXPECT_FALSE(copy.isSymLink());
  EXPECT_EQ(readBytes(copy.filePath()), readBytes(media + "/tone.wav"));
  EXPECT_EQ(o.doc->currentLayer, 2);
  EXPECT_EQ(o.doc->currentDrawing, 1);

  put(media + "/noise.mp3", "nothing to hear");
  run(o.doc->importAudio2(media + "/noise.mp3"));
  EXPECT_EQ(o.doc->layers.size(), 3u);
  EXPECT_EQ(o.host->alerts, QStringList{"Unable to import audio"});
  EXPECT_FALSE(QDir(o.doc->getLayerDirWithoutCreating(3)).exists());
}

TEST(ImportAudio, ACompressedSoundIsConvertedMixedAndMeasured) {
  const QString media = freshDir("mp3");
  ASSERT_TRUE(
      runTool("ffmpeg", {"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                         "sine=frequency=440:duration=2", "-c:a", "libmp3lame", media + "/song.mp3"}));
  Opened o = open({{4}}, "mp3");
  run(o.doc->importFiles({media + "/song.mp3"}));
  ASSERT_EQ(o.doc->layers.size(), 3u);
  const Layer &sound = o.doc->layers[2];
  ASSERT_TRUE(sound.isSoundLayer());
  // The player reads WAV: the layer holds the conversion, named after the file.
  EXPECT_EQ(*sound.audioFile, "song.wav");
  const QString dir = o.doc->getLayerDirWithoutCreating(2);
  EXPECT_FALSE(QFile::exists(dir + "/song.mp3"));
  const QStringList data = readTextFile(dir + "/layerData.txt");
  EXPECT_TRUE(data.contains("layerName:song.mp3")) << data.join('|').toStdString();
  EXPECT_TRUE(data.contains("audio:song.wav")) << data.join('|').toStdString();
  // 2 s at 12 fps; an mp3 may carry a few padding milliseconds.
  EXPECT_TRUE(data.contains("0001:0024:0:0")) << data.join('|').toStdString();
  // The mix and the waveform follow in the background.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return !o.doc->mixingAudio && o.doc->audioDuration.has_value(); }, 20000));
  EXPECT_NEAR(double(o.doc->audioDuration->count()) / 1e6, 2.0, 0.1);
  EXPECT_TRUE(QFile::exists(o.doc->getWorkingPathOfThisProject() + "/mixedAudio.wav"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return o.doc->layers[2].waveform.has_value(); }, 20000));
  EXPECT_FALSE(o.doc->layers[2].waveform->empty());
}

// A stand-in ffmpeg that never ends, first on PATH while it lives; each
// process it runs as notes its id, and is killed at the end whatever
// happened. Asked for a video's frames it first writes three of them, as a
// real one does before it is stopped; asked to count them it says 90 and
// ends, so the frames are asked for next.
struct HangingFFmpeg {
  QString dir = freshDir("hangingffmpeg");
  QByteArray path = qgetenv("PATH");
  HangingFFmpeg() {
    writePng(dir + "/frame.png", 64, 48, Qt::red);
    put(dir + "/ffmpeg", "#!/bin/sh\necho $$ >> '" + (dir + "/pids").toUtf8() +
                             "'\n"
                             "for a in \"$@\"; do last=\"$a\"; done\n"
                             "case \"$*\" in *0:v:0*) echo 'frame=   90' >&2; exit 0;; esac\n"
                             "case \"$last\" in *%04d.png) d=$(dirname \"$last\");"
                             " for n in 0000 0001 0002; do cp '" +
                             (dir + "/frame.png").toUtf8() +
                             "' \"$d/$n.png\"; done;; esac\n"
                             "exec sleep 600\n");
    QFile(dir + "/ffmpeg").setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    qputenv("PATH", QFile::encodeName(dir) + ":" + path);
  }
  ~HangingFFmpeg() {
    qputenv("PATH", path);
    for (pid_t pid : pids()) ::kill(pid, SIGKILL);
  }
  std::vector<pid_t> pids() const {
    std::vector<pid_t> out;
    for (const QByteArray &line : readBytes(dir + "/pids").split('\n'))
      if (line.toInt() > 0) out.push_back(pid_t(line.toInt()));
    return out;
  }
  // Ended and reaped: the program kept no process of it.
  bool allEnded() const {
    for (pid_t pid : pids())
      if (::kill(pid, 0) == 0) return false;
    return true;
  }
};

// A sound the player cannot read, a PSD picture and a sequence of them,
// each converted by an ffmpeg that never ends, and a video whose frames it
// has begun to write: Escape, a quit (which stops every run, as closing the
// window does), or the end of the run's time gives the import up. Nothing
// of it stays in the project (not the frames written before the stop), no
// freeze is left, the ffmpeg process is gone; Escape and a quit say nothing
// and a run out of time says so on one line. The video's runs have no time
// limit (a long video takes long).
TEST(ImportFiles, AnFFmpegThatNeverEndsIsGivenUpOnEscapeAQuitOrWhenItsTimeIsUp) {
  using namespace std::chrono_literals;
  const QString media = freshDir("hangingmedia");
  put(media + "/noise.mp3", "nothing to hear, nothing at all");
  put(media + "/layers.psd", psdBytes(24, 16, QColor(200, 0, 0)));
  put(media + "/more.psd", psdBytes(24, 16, QColor(0, 200, 0)));
  put(media + "/walk.mp4", "a video as far as the name goes");
  const auto longest = FFmpeg::longestTimeLimit;
  // The count of runs under way below is the process's: in a run of the whole
  // suite in one process (the sanitized one), a background mix or waveform of
  // an earlier test may still be going on a busy machine. The first case,
  // which stops only its own import, would count it.
  ASSERT_TRUE(QTest::qWaitFor([] { return FFmpeg::runsUnderWay() == 0; }, 120000))
      << FFmpeg::runsUnderWay() << " ffmpeg runs of earlier tests still under way";
  enum class How { escape, quit, time };
  struct Case {
    QStringList files;
    How how;
    const char *told;  // what a run out of time says, besides ffmpeg not finishing
  } cases[] = {{{"noise.mp3"}, How::escape, ""},
               {{"noise.mp3"}, How::quit, ""},
               {{"noise.mp3"}, How::time, "noise.mp3"},
               {{"layers.psd"}, How::escape, ""},
               {{"layers.psd"}, How::quit, ""},
               {{"layers.psd"}, How::time, "layers.psd"},
               // A sequence: its pictures are converted side by side.
               {{"layers.psd", "more.psd"}, How::escape, ""},
               {{"layers.psd", "more.psd"}, How::quit, ""},
               {{"layers.psd", "more.psd"}, How::time, "images were not imported"},
               {{"walk.mp4"}, How::escape, ""},
               {{"walk.mp4"}, How::quit, ""}};
  for (const Case &c : cases) {
    {
      QStringList paths;
      for (const QString &f : c.files) paths << media + "/" + f;
      SCOPED_TRACE(c.files.join(' ').toStdString() + (c.how == How::escape ? " escape"
                                                      : c.how == How::quit ? " quit"
                                                                           : " time"));
      HangingFFmpeg ffmpeg;
      Opened o = open({{2}}, "hanging");
      const auto before = snapshot(*o.doc);
      const size_t records = o.doc->history.actions().size();
      const QString layerFolder = o.doc->getLayerDirWithoutCreating(2);
      if (c.how == How::time) FFmpeg::longestTimeLimit = 1s;
      QCoro::Task<void> import = o.doc->importFiles(paths);
      if (c.how != How::time) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ffmpeg.pids().empty(); }, 20000));
        // A video's frames are being written when it is stopped.
        if (c.files.first() == "walk.mp4") {
          ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(layerFolder + "/0002.png").isFile(); }, 20000));
        }
        // What the window's Escape calls while the import runs.
        ASSERT_TRUE(o.host->escapeHandler);
        EXPECT_EQ(o.host->heldFreezeScopes(), 1);
        if (c.how == How::escape)
          o.host->escapeHandler();
        else
          FFmpeg::stopAll();
      }
      run(std::move(import));
      FFmpeg::longestTimeLimit = longest;
      EXPECT_TRUE(ffmpeg.allEnded());
      // A stopped run leaves the list once its process has been reaped.
      EXPECT_TRUE(QTest::qWaitFor([] { return FFmpeg::runsUnderWay() == 0; }, 20000))
          << FFmpeg::runsUnderWay() << " ffmpeg runs still under way";
      EXPECT_EQ(o.doc->layers.size(), 2u);
      EXPECT_EQ(o.doc->history.actions().size(), records);
      EXPECT_FALSE(QDir(layerFolder).exists());
      EXPECT_EQ(snapshot(*o.doc), before);
      EXPECT_FALSE(o.doc->changed);
      EXPECT_EQ(o.host->heldFreezeScopes(), 0);
      EXPECT_FALSE(o.host->escapeHandler);
      if (c.how != How::time) {
        EXPECT_TRUE(o.host->alerts.isEmpty()) << o.host->alerts.join('\n').toStdString();
      } else {
        ASSERT_EQ(o.host->alerts.size(), 1);
        EXPECT_TRUE(o.host->alerts[0].contains(c.told)) << o.host->alerts[0].toStdString();
        EXPECT_TRUE(o.host->alerts[0].contains("ffmpeg did not finish")) << o.host->alerts[0].toStdString();
        EXPECT_FALSE(o.host->alerts[0].contains('\n')) << o.host->alerts[0].toStdString();
      }
    }
  }
}

TEST(ImportImage, PlacesAFloatingSelectionUnlessTheLayerRefuses) {
  Opened o = open({{1}}, "oneimage");
  QImage wide(128, 24, QImage::Format_ARGB32_Premultiplied);
  wide.fill(Qt::red);
  run(o.doc->importImage2(wide));
  ASSERT_FALSE(o.doc->history.actions().empty());
  const Action &top = *o.doc->history.actions().back();
  ASSERT_EQ(top.kind(), ActionKind::Select);
  ASSERT_TRUE(top.stroke);
  EXPECT_TRUE(top.stroke->isTransform);
  EXPECT_TRUE(top.stroke->pasted);
  EXPECT_EQ(top.stroke->lassoPath->boundingRect(), QRectF(0, 18, 64, 12));
  EXPECT_EQ(o.doc->currentTool, 3);
  // A locked layer takes nothing.
  const size_t records = o.doc->history.actions().size();
  run(o.doc->selectNonePressed());
  o.doc->layers[1].locked = true;
  const size_t after = o.doc->history.actions().size();
  run(o.doc->importImage2(wide));
  EXPECT_EQ(o.doc->history.actions().size(), after);
  EXPECT_GE(after, records);
}

TEST(ImportProject, ChosenLayersLandAboveTheCurrentOneInOrder) {
  Opened o = open({{1}, {1}, {1}}, "importtarget");
  o.doc->currentLayer = 2;
  // The other project: 128 x 96 drawings, twice the canvas.
  const QString other = makeProject(freshDir("importsource") + "/src.zt", {{2}, {1}, {3}}, 128, 96);
  writeFile(other + "/0003/layerData.txt",
            "layerName:Ink: final\nlayerOpacity:40\nlayerBlendMode:Multiply\nlayerClippingMask:false\n"
            "layerLocked:false\n0000:0003:1:\n");
  const auto before = snapshotFolder(other);
  ImportProjectDialog2State state(o.doc, other);
  run(state.setup());
  ASSERT_EQ(state.rows.size(), 4u);
  EXPECT_EQ(state.rows[3].name, "Ink: final");
  EXPECT_EQ(state.rows[1].thumbnail.size(), QSize(80, 80));
  state.toggle(1);
  state.toggle(3);
  run(state.okay());
  EXPECT_TRUE(state.idle);
  EXPECT_EQ(names(*o.doc),
            (QStringList{"Background", "Layer 1", "Layer 2", "Layer 1", "Ink: final", "Layer 3"}));
  EXPECT_EQ(o.doc->currentLayer, 4);
  EXPECT_EQ(o.doc->layers[4].opacity, 40);
  EXPECT_EQ(lengths(*o.doc, 3), (std::vector<qint64>{2}));
  // Reduced to fit the 64 x 48 canvas.
  const QImage fitted = drawingFile(*o.doc, 3, 0);
  ASSERT_EQ(fitted.size(), QSize(64, 48));
  EXPECT_EQ(qRed(fitted.pixel(0, 0)), 10);
  EXPECT_EQ(snapshotFolder(other), before);
  // One undo removes both layers.
  run(o.doc->undoPressed(false));
  EXPECT_EQ(names(*o.doc), (QStringList{"Background", "Layer 1", "Layer 2", "Layer 3"}));
  EXPECT_EQ(o.doc->currentLayer, 2);
}

// Layers brought in from a project that lacked some of their files (a
// drawing's picture, a sound layer's sound) hold no more than that project
// had: saving does not wait for those files, and saves the layers; also
// when they land below a layer of this project, which moves up.
TEST(ImportProject, FilesTheOtherProjectLackedDoNotStopASave) {
  for (const size_t above : {0u, 1u}) {
    SCOPED_TRACE(above);
    Opened o = open(above ? std::vector<std::vector<int>>{{1}, {1}} : std::vector<std::vector<int>>{{1}},
                    "importlacking");
    ASSERT_TRUE(o.doc);
    o.doc->currentLayer = 1;
    const QString other = makeProject(freshDir("importlackingsource") + "/src.zt", {{1, 1}});
    addSoundLayer(other, 2, SoundLayer{.seconds = 0.5});
    ASSERT_TRUE(QFile::remove(other + "/0001/0001.png"));
    ASSERT_TRUE(QFile::remove(other + "/0002/tone.wav"));
    ImportProjectDialog2State state(o.doc, other);
    run(state.setup());
    ASSERT_EQ(state.rows.size(), 3u);
    state.toggle(1);
    state.toggle(2);
    run(state.okay());
    ASSERT_EQ(o.doc->layers.size(), 4u + above);
    ASSERT_TRUE(o.doc->layers[3].isSoundLayer());
    const QString saved = o.doc->savedPath;
    EXPECT_TRUE(run(o.doc->saveTo(saved))) << o.host->alerts.join("|").toStdString();
    EXPECT_FALSE(o.doc->changed);
    EXPECT_TRUE(readTextFile(saved + "/0003/layerData.txt").contains("audio:tone.wav"));
    EXPECT_TRUE(QFileInfo(saved + "/0002/0000.png").isFile());
    EXPECT_FALSE(QFileInfo(saved + "/0002/0001.png").exists());
  }
}

// From a later frame, an imported layer is current with the playhead where
// its current cell starts: a drawing layer's first drawing at the first
// frame, a sound layer's clip after its lead-in.
TEST(ImportProject, TheImportedLayerIsCurrentWithThePlayheadOnItsCell) {
  struct Case {
    const char *what;
    bool sound;
    qint64 drawing, frame;
  };
  for (const Case &c : {Case{"a drawing layer", false, 0, 0}, Case{"a sound layer", true, 1, 12}}) {
    SCOPED_TRACE(c.what);
    Opened o = open({{4, 3}}, "laterimport");
    o.doc->currentLayer = 1;
    o.doc->currentDrawing = 1;
    o.doc->playhead = 5;
    const QString other = makeProject(freshDir("latersource") + "/src.zt", {{2, 2}});
    if (c.sound) addSoundLayer(other, 2, SoundLayer{.seconds = 1.0, .leadIn = 12, .clip = 12});
    ImportProjectDialog2State state(o.doc, other);
    run(state.setup());
    state.toggle(c.sound ? 2 : 1);
    run(state.okay());
    ASSERT_EQ(o.doc->layers.size(), 3u);
    EXPECT_EQ(o.doc->currentLayer, 2);
    EXPECT_EQ(o.doc->layers[2].isSoundLayer(), c.sound);
    EXPECT_EQ(o.doc->currentDrawing, c.drawing);
    EXPECT_EQ(o.doc->playhead, c.frame);
    EXPECT_EQ(timing::drawingAtFrame(o.doc->layers[2], o.doc->playhead), c.drawing);
    EXPECT_EQ(o.doc->frameCounter, QString("Frame: %1/%2").arg(c.frame + 1).arg(o.doc->movieLength));
  }
}

TEST(ImportProject, TheBackgroundIsHeldForTheWholeMovie) {
  Opened o = open({{4, 3}}, "bgimport");
  const QString other = makeProject(freshDir("bgsource") + "/src.zt", {{1}}, 32, 24);
  ImportProjectDialog2State state(o.doc, other);
  run(state.setup());
  state.toggle(0);
  run(state.okay());
  ASSERT_EQ(o.doc->layers.size(), 3u);
  EXPECT_EQ(o.doc->layers[2].name, "Background");
  EXPECT_EQ(lengths(*o.doc, 2), (std::vector<qint64>{7}));
  // 32 x 24 white, centred and not enlarged.
  const QImage bg = drawingFile(*o.doc, 2, 0);
  EXPECT_EQ(qAlpha(bg.pixel(2, 2)), 0);
  EXPECT_EQ(bg.pixel(32, 24), qRgb(255, 255, 255));
}

TEST(ImportProject, AnEarlierVersionIsReadFromAnUpgradedCopyAndLeftUnchanged) {
  const QString project = writeOld1xProject("old1x");
  put(project + "/0001/labels.txt", "walk\nInk\n");
  const auto before = snapshotFolder(project);
  Opened o = open({{1}}, "old1xtarget");
  ImportProjectDialog2State state(o.doc, project);
  run(state.setup());
  EXPECT_EQ(state.folderInUse, state.tempForImport);
  ASSERT_EQ(state.rows.size(), 2u);
  EXPECT_EQ(state.rows[1].name, "Ink");
  state.toggle(1);
  run(state.okay());
  ASSERT_EQ(o.doc->layers.size(), 3u);
  EXPECT_EQ(o.doc->layers[2].name, "Ink");
  EXPECT_EQ(lengths(*o.doc, 2), (std::vector<qint64>{2}));
  EXPECT_EQ(snapshotFolder(project), before);
  EXPECT_FALSE(QDir(state.tempForImport).exists());
}

// An old project's sound that the player cannot read is converted while
// the chooser is prepared. An ffmpeg that never ends is given up on Escape,
// a quit, or when its time is up: the import is given up before any layer
// is listed (the chooser is not shown), the scratch copy is gone, the chosen
// folder and the document are as they were, and only a run out of time says
// so.
TEST(ImportProject, AnOldSoundsConversionIsGivenUpOnEscapeAQuitOrWhenItsTimeIsUp) {
  using namespace std::chrono_literals;
  if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
  const auto longest = FFmpeg::longestTimeLimit;
  enum class How { escape, quit, time };
  for (How how : {How::escape, How::quit, How::time}) {
    SCOPED_TRACE(how == How::escape ? "escape" : how == How::quit ? "quit" : "time");
    const QString project = writeOld1xProject("old1xsound");
    put(project + "/tune.mp3", "no sound in here, only words");
    const auto before = snapshotFolder(project);
    HangingFFmpeg ffmpeg;
    Opened o = open({{1}}, "old1xsoundtarget");
    const auto document = snapshot(*o.doc);
    ImportProjectDialog2State state(o.doc, project);
    if (how == How::time) FFmpeg::longestTimeLimit = 1s;
    QCoro::Task<void> setup = state.setup();
    if (how != How::time) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return !ffmpeg.pids().empty(); }, 20000)) << "ffmpeg was not run";
      // The screen says an import runs, and Escape reaches it.
      ASSERT_TRUE(o.host->escapeHandler);
      EXPECT_EQ(o.host->heldFreezeScopes(), 1);
      if (how == How::escape)
        o.host->escapeHandler();
      else
        FFmpeg::stopAll();
    }
    run(std::move(setup));
    FFmpeg::longestTimeLimit = longest;
    EXPECT_TRUE(state.givenUp);
    EXPECT_TRUE(state.rows.empty());
    EXPECT_FALSE(QDir(state.tempForImport).exists());
    EXPECT_EQ(snapshotFolder(project), before);
    EXPECT_EQ(snapshot(*o.doc), document);
    EXPECT_FALSE(o.doc->changed);
    EXPECT_EQ(o.host->heldFreezeScopes(), 0);
    EXPECT_FALSE(o.host->escapeHandler);
    EXPECT_TRUE(ffmpeg.allEnded());
    if (how == How::time) {
      ASSERT_EQ(o.host->alerts.size(), 1);
      EXPECT_TRUE(o.host->alerts[0].contains("old.zt")) << o.host->alerts[0].toStdString();
      EXPECT_TRUE(o.host->alerts[0].contains("ffmpeg did not finish")) << o.host->alerts[0].toStdString();
    } else {
      EXPECT_TRUE(o.host->alerts.isEmpty()) << o.host->alerts.join('\n').toStdString();
    }
  }
}

TEST(ImportProject, LinksInTheChosenFolderAreNeitherListedNorFollowed) {
  const QString outside = freshDir("outside");
  writeFile(outside + "/layerData.txt", "layerName:Secret\nlayerOpacity:100\n0000:0001:1:\n");
  writePng(outside + "/0000.png", 64, 48, Qt::green);
  const QString other = makeProject(freshDir("linkedsource") + "/src.zt", {{1}});
  ASSERT_TRUE(QFile::link(outside, other + "/0002"));
  QFile::remove(other + "/0001/layerData.txt");
  ASSERT_TRUE(QFile::link(outside + "/layerData.txt", other + "/0001/layerData.txt"));
  QFile::remove(other + "/0001/0000.png");
  ASSERT_TRUE(QFile::link(outside + "/0000.png", other + "/0001/0000.png"));
  Opened o = open({{1}}, "linkedtarget");
  ImportProjectDialog2State state(o.doc, other);
  run(state.setup());
  ASSERT_EQ(state.rows.size(), 2u) << "the linked layer folder is not listed";
  EXPECT_EQ(state.rows[1].name, "") << "a linked description is not read";
  state.selectAll();
  run(state.okay());
  // The background comes; layer 1, whose description was a link, has no
  // drawings of its own and is left out with a word.
  ASSERT_EQ(o.doc->layers.size(), 3u);
  EXPECT_EQ(o.doc->layers[2].name, "Background");
  EXPECT_EQ(o.host->alerts, QStringList{"Layer 1 of the project has no drawings and was not imported."});
  EXPECT_FALSE(QDir(o.doc->getLayerDirWithoutCreating(3)).exists());
  QDirIterator it(o.doc->getWorkingPathOfThisProject(),
                  QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) EXPECT_FALSE(QFileInfo(it.next()).isSymLink()) << it.filePath().toStdString();
}

}  // namespace import_test
