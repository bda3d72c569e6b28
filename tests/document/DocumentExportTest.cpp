// Exporting small projects made here, read back from disk: PNG sequences
// pixel by pixel, MP4 and GIF through ffprobe and ffmpeg; and the failures:
// an encoder that fails or is missing, a cancel, files that would be
// replaced.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <QProcess>
#include <QTest>
#include <QTimer>

#include "DocumentTestSupport.h"
#include "SoundProjectSupport.h"
#include "document/Document.h"
#include "media/FFmpeg.h"
#include "utils/Utils.h"

namespace document_export_test {

using namespace zt;
using namespace zt::test;

namespace {

class ExportHost : public ScriptedHost {
 public:
  int freezes = 0;
  QStringList captions;
  bool hudShown = false;
  bool escapeWhenEncoding = false;
  void freezeUI(bool) override { ++freezes; }
  void unfreezeUI() override { --freezes; }
  void hudStart(const QString &caption) override {
    captions << caption;
    hudShown = true;
    if (caption == "Encoding..." && escapeWhenEncoding)
      QTimer::singleShot(200, [this] {
        if (escapeHandler) escapeHandler();
      });
  }
  void hudHide() override { hudShown = false; }
};

struct Opened {
  std::unique_ptr<ExportHost> host = std::make_unique<ExportHost>();
  std::shared_ptr<Document> doc;
  QString folder;
};

// A PNG of w x h filled with `fill`, with `rect` painted in `color`.
void writeImage(const QString &path, int w, int h, QColor fill, QRect rect = {}, QColor color = {}) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(fill);
  for (int y = rect.top(); y <= rect.bottom() && rect.isValid(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) img.setPixelColor(x, y, color);
  img.save(path, "PNG");
}

Opened open(const QString &name, const std::vector<std::vector<int>> &lengths, int w, int h,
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

// ffprobe's answer for the first video stream, e.g. {"48", "36", "5"}.
QStringList probeVideo(const QString &path) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                      "stream=width,height,nb_read_frames", "-of", "csv=p=0", path});
  p.waitForFinished(60000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(',');
}

// Start and duration in seconds of the first stream of a kind ("a" or "v").
std::pair<double, double> probeStream(const QString &path, const QString &kind) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-select_streams", kind + ":0", "-show_entries",
                      "stream=start_time,duration", "-of", "csv=p=0", path});
  p.waitForFinished(60000);
  const QStringList f = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(',');
  if (f.size() < 2) return {-1, -1};
  return {f[0].toDouble(), f[1].toDouble()};
}

// The whole file's duration in seconds, as a player shows it (-1 when
// ffprobe cannot tell).
double probeFileDuration(const QString &path) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
  p.waitForFinished(60000);
  bool ok = false;
  const double d = QString::fromUtf8(p.readAllStandardOutput()).trimmed().toDouble(&ok);
  return ok ? d : -1;
}

// Frame n of a video, decoded by ffmpeg.
QImage videoFrame(const QString &path, int n) {
  const QString out = freshDir("frame") + "/f.png";
  QProcess p;
  p.start("ffmpeg",
          {"-v", "error", "-i", path, "-vf", QString("select=eq(n\\,%1)").arg(n), "-vframes", "1", out});
  p.waitForFinished(60000);
  return imageAt(out);
}

bool near(QRgb a, QColor b, int tolerance = 24) {
  return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
         std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// A fake ffmpeg first on PATH for the length of a test.
class FakeEncoder {
 public:
  explicit FakeEncoder(const QString &script) : oldPath_(qgetenv("PATH")) {
    const QString dir = freshDir("fakeffmpeg");
    writeFile(dir + "/ffmpeg", ("#!/bin/sh\n" + script + "\n").toUtf8());
    QFile::setPermissions(dir + "/ffmpeg", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", (dir + ":/usr/bin:/bin").toUtf8());
  }
  ~FakeEncoder() { qputenv("PATH", oldPath_); }

 private:
  QByteArray oldPath_;
};

// A folder on a small disk of its own: a tmpfs of `kb` kilobytes mounted
// there. Where mounting is not allowed, this process and the ffmpeg it
// starts get a file-size limit of `fileKb` (or `kb`) instead: what a full
// disk does to a write, the system then says as "File too large".
class SmallDisk {
 public:
  explicit SmallDisk(int kb, int fileKb = 0) : path(freshDir("smalldisk")) {
    const QByteArray options = "size=" + QByteArray::number(kb) + "k,mode=0700";
    mounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData()) == 0;
    if (mounted) return;
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = rlim_t(fileKb > 0 ? fileKb : kb) * 1024;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    oldSignal_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  ~SmallDisk() {
    if (mounted) {
      ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    } else {
      ::setrlimit(RLIMIT_FSIZE, &old_);
      ::signal(SIGXFSZ, oldSignal_);
    }
  }
  // The system's words for the failure.
  QString error() const { return mounted ? "No space left on device" : "File too large"; }
  QString path;
  bool mounted = false;

 private:
  rlimit old_{};
  sighandler_t oldSignal_ = SIG_DFL;
};

// A layer of `count` drawings of one frame each, every one a different
// noise, so the encoded frames are large.
void noisyDrawings(const QString &folder, int count, int w, int h) {
  QString text =
      "layerName:Layer 1\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n"
      "layerLocked:false\n";
  quint32 seed = 7;
  for (int d = 0; d < count; ++d) {
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        seed = seed * 1664525u + 1013904223u;
        img.setPixel(x, y, 0xFF000000u | (seed >> 8));
      }
    img.save(folder + "/0001/" + padNumber(d, 4) + ".png", "PNG");
    text += padNumber(d, 4) + ":0001:1:\n";
  }
  writeFile(folder + "/0001/layerData.txt", text.toUtf8());
}

}  // namespace

// One layer: a red half held 3 frames, then a green drawing held 2; the
// background drawing holds a blue square. Every distinct frame is encoded
// once; held frames are copies of it.
TEST(DocumentExport, PngSequenceHoldsFramesAsCopiesAndKeepsTheBackgroundDrawing) {
  Opened o = open("pngseq", {{3, 2}}, 64, 48, [](const QString &f) {
    writeImage(f + "/0001/0000.png", 64, 48, Qt::transparent, QRect(0, 0, 32, 48), QColor(200, 0, 0));
    writeImage(f + "/0001/0001.png", 64, 48, Qt::transparent, QRect(0, 0, 32, 48), QColor(0, 200, 0));
    writeImage(f + "/0000/0000.png", 64, 48, Qt::transparent, QRect(40, 30, 10, 10), QColor(0, 0, 200));
  });
  ASSERT_TRUE(o.doc);
  const QString out = freshDir("pngseq-out");
  o.host->panelAnswers.push_back(out + "/shot_##");  // the extension is added
  run(o.doc->render(ExportType::png, "Walk", true, false, 0));

  // Beside the saved project, where its movie belongs.
  EXPECT_EQ(o.host->panelProposals,
            QStringList{deletingLastPathComponent(o.doc->savedPath) + "|Walk_####.png"});
  QStringList files = QDir(out).entryList(QDir::Files, QDir::Name);
  EXPECT_EQ(files, QStringList({"shot_##.png", "shot_00.png", "shot_01.png", "shot_02.png", "shot_03.png",
                                "shot_04.png"})
                       .mid(1));
  const QByteArray first = readBytes(out + "/shot_00.png");
  EXPECT_EQ(readBytes(out + "/shot_01.png"), first);
  EXPECT_EQ(readBytes(out + "/shot_02.png"), first);
  EXPECT_EQ(readBytes(out + "/shot_04.png"), readBytes(out + "/shot_03.png"));
  EXPECT_NE(readBytes(out + "/shot_03.png"), first);

  const QImage f0 = imageAt(out + "/shot_00.png"), f3 = imageAt(out + "/shot_03.png");
  EXPECT_EQ(f0.size(), QSize(64, 48));
  EXPECT_EQ(f0.pixel(10, 10), qRgba(200, 0, 0, 255));
  EXPECT_EQ(f3.pixel(10, 10), qRgba(0, 200, 0, 255));
  EXPECT_EQ(f0.pixel(45, 35), qRgba(0, 0, 200, 255));  // the background drawing
  EXPECT_EQ(qAlpha(f0.pixel(60, 5)), 0);               // no background colour
  EXPECT_EQ(o.host->captions, QStringList{"Rendering..."});
  EXPECT_FALSE(o.host->hudShown);
  EXPECT_EQ(o.host->freezes, 0);

  // Without the flag the background colour (white) fills the frame; the
  // range from frame 4 still starts the numbers at 0.
  const QString opaque = freshDir("pngseq-opaque");
  o.doc->startFrame = 4;
  o.doc->endFrame = -1;
  o.host->panelAnswers.push_back(opaque + "/shot.png");
  run(o.doc->render(ExportType::png, "Walk", false, true, 0));
  EXPECT_EQ(QDir(opaque).entryList(QDir::Files, QDir::Name), QStringList({"shot0000.png", "shot0001.png"}));
  EXPECT_EQ(imageAt(opaque + "/shot0000.png").pixel(60, 5), qRgba(255, 255, 255, 255));
  EXPECT_EQ(imageAt(opaque + "/shot0000.png").pixel(10, 10), qRgba(0, 200, 0, 255));
}

TEST(DocumentExport, CameraAndClippingShapeTheFrame) {
  // The static camera moved 8 px right; layer 2 is clipped to layer 1's
  // left half.
  Opened o = open("camera", {{1}, {1}}, 64, 48, [](const QString &f) {
    writeFile(f + "/camera.txt", "cameraWidth:64\ncameraHeight:48\n-1:8,0,100,0,ease,ease");
    writeImage(f + "/0000/0000.png", 64, 48, Qt::transparent);
    writeImage(f + "/0001/0000.png", 64, 48, Qt::transparent, QRect(0, 0, 32, 48), QColor(200, 0, 0));
    writeImage(f + "/0002/0000.png", 64, 48, QColor(0, 0, 200));
    writeFile(f + "/0002/layerData.txt",
              "layerName:Clip\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:true\n"
              "layerLocked:false\n0000:0001:1:\n");
  });
  ASSERT_TRUE(o.doc);
  const QString out = freshDir("camera-out");
  o.host->panelAnswers.push_back(out + "/c.png");
  run(o.doc->render(ExportType::png, "c", true, false, 0));
  const QImage f = imageAt(out + "/c0000.png");
  ASSERT_EQ(f.size(), QSize(64, 48));
  // The edge at canvas x 32 shows at 24; blue only where the base has pixels.
  EXPECT_EQ(f.pixel(20, 10), qRgba(0, 0, 200, 255));
  EXPECT_EQ(qAlpha(f.pixel(28, 10)), 0);
}

TEST(DocumentExport, Mp4HasEveryFrameAtAnEvenSize) {
  // A 32 x 31 camera: the encoder needs an even height, 32.
  Opened o = open("mp4", {{3, 2}}, 32, 31, [](const QString &f) {
    writeImage(f + "/0001/0000.png", 32, 31, QColor(220, 30, 30));
    writeImage(f + "/0001/0001.png", 32, 31, QColor(30, 200, 30));
  });
  ASSERT_TRUE(o.doc);
  const QString out = freshDir("mp4-out");
  o.host->panelAnswers.push_back(out + "/Walk");
  run(o.doc->render(ExportType::quicktime, "Walk.mp4", false, false, 0, 1));
  EXPECT_TRUE(o.host->alerts.isEmpty()) << o.host->alerts.join("\n").toStdString();
  EXPECT_EQ(probeVideo(out + "/Walk.mp4"), QStringList({"32", "32", "5"}));
  EXPECT_TRUE(near(videoFrame(out + "/Walk.mp4", 1).pixel(16, 16), QColor(220, 30, 30)));
  EXPECT_TRUE(near(videoFrame(out + "/Walk.mp4", 4).pixel(16, 16), QColor(30, 200, 30)));
  EXPECT_EQ(o.host->captions, QStringList({"Rendering...", "Encoding..."}));
  EXPECT_FALSE(QFileInfo::exists(combinePath(tempFolder(), "tempVideo")));
  EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"Walk.mp4"});
  EXPECT_EQ(o.host->freezes, 0);
}

TEST(DocumentExport, GifAtHalfSize) {
  Opened o = open("gif", {{2, 1}}, 64, 48);
  ASSERT_TRUE(o.doc);
  const QString out = freshDir("gif-out");
  o.host->panelAnswers.push_back(out + "/Walk.gif");
  run(o.doc->render(ExportType::gif, "Walk.gif", false, false, 0.5));
  EXPECT_EQ(probeVideo(out + "/Walk.gif"), QStringList({"32", "24", "3"}));
}

TEST(DocumentExport, FailedEncodingKeepsTheEarlierFileAndTellsWhy) {
  Opened o = open("fail", {{2}}, 32, 32);
  ASSERT_TRUE(o.doc);
  const QString out = freshDir("fail-out");
  writeFile(out + "/Walk.mp4", "earlier");
  {
    FakeEncoder fake("echo 'Unknown encoder h264' >&2; exit 1");
    o.host->panelAnswers.push_back(out + "/Walk.mp4");
    run(o.doc->render(ExportType::quicktime, "Walk.mp4", false, false, 0));
  }
  EXPECT_EQ(readBytes(out + "/Walk.mp4"), "earlier");
  ASSERT_EQ(o.host->alerts.size(), 1);
  EXPECT_TRUE(o.host->alerts[0].contains("Unknown encoder h264")) << o.host->alerts[0].toStdString();
  EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"Walk.mp4"});
  EXPECT_FALSE(QFileInfo::exists(combinePath(tempFolder(), "tempVideo")));
  EXPECT_FALSE(o.host->hudShown);
  EXPECT_EQ(o.host->freezes, 0);
  EXPECT_FALSE(o.doc->exportRun);

  // No encoder at all: told, and everything put back the same way.
  {
    const QByteArray old = qgetenv("PATH");
    qputenv("PATH", freshDir("nothing").toUtf8());
    o.host->panelAnswers.push_back(out + "/Walk.mp4");
    run(o.doc->render(ExportType::quicktime, "Walk.mp4", false, false, 0));
    qputenv("PATH", old);
  }
  ASSERT_EQ(o.host->alerts.size(), 2);
  EXPECT_TRUE(o.host->alerts[1].contains("ffmpeg")) << o.host->alerts[1].toStdString();
  EXPECT_EQ(readBytes(out + "/Walk.mp4"), "earlier");
  EXPECT_FALSE(o.host->hudShown);
  EXPECT_EQ(o.host->freezes, 0);

  // An encoder that ends with success without writing anything: told what
  // happened, never in words that read as success.
  {
    FakeEncoder fake("cat > /dev/null; exit 0");
    o.host->panelAnswers.push_back(out + "/Walk.mp4");
    run(o.doc->render(ExportType::quicktime, "Walk.mp4", false, false, 0));
  }
  ASSERT_EQ(o.host->alerts.size(), 3);
  EXPECT_TRUE(
      o.host->alerts[2].startsWith("The video could not be encoded: ffmpeg ended without writing the video."))
      << o.host->alerts[2].toStdString();
  EXPECT_FALSE(o.host->alerts[2].contains("code 0")) << o.host->alerts[2].toStdString();
  EXPECT_EQ(readBytes(out + "/Walk.mp4"), "earlier");
  EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"Walk.mp4"});
}

// A disk that fills while the movie is written, even at ffmpeg's very last
// write (after which it still ends with success): the file is read back,
// found not whole and removed, the earlier movie of that name stays as it
// was, and the artist is told the disk's own words.
TEST(DocumentExport, AMovieOntoAFullDiskIsNotPublishedAndTheDisksErrorIsSaid) {
  Opened o = open("fullmp4", {{1}}, 128, 96, [](const QString &f) { noisyDrawings(f, 24, 128, 96); });
  ASSERT_TRUE(o.doc);
  // The whole movie on a disk with room, for its size.
  const QString roomy = freshDir("fullmp4-roomy") + "/Walk.mp4";
  o.host->panelAnswers.push_back(roomy);
  run(o.doc->render(ExportType::quicktime, "Walk.mp4", false, false, 0));
  ASSERT_TRUE(o.host->alerts.isEmpty()) << o.host->alerts.join("\n").toStdString();
  const qint64 size = QFileInfo(roomy).size();
  ASSERT_GT(size, 16 * 1024);
  // Disks that end a little before the movie would (its last write, the
  // index at the end of the file, no longer fits) and at half of it; one
  // page more for the earlier movie.
  for (const qint64 kb : {(size - 1) / 4096 * 4 + 4, size / 2048 / 4 * 4 + 4}) {
    SCOPED_TRACE(kb);
    SmallDisk disk{int(kb)};
    writeFile(disk.path + "/Walk.mp4", "earlier");
    const size_t before = o.host->alerts.size();
    o.host->panelAnswers.push_back(disk.path + "/Walk.mp4");
    run(o.doc->render(ExportType::quicktime, "Walk.mp4", false, false, 0));
    ASSERT_EQ(o.host->alerts.size(), before + 1);
    EXPECT_TRUE(o.host->alerts.back().contains(disk.error())) << o.host->alerts.back().toStdString();
    EXPECT_EQ(readBytes(disk.path + "/Walk.mp4"), "earlier");
    EXPECT_EQ(QDir(disk.path).entryList(QDir::Files | QDir::Hidden), QStringList{"Walk.mp4"});
    EXPECT_EQ(o.host->freezes, 0);
    EXPECT_FALSE(o.doc->exportRun);
  }
}

// A PNG sequence onto a disk that fills: the export stops and says why, and
// every file under a frame's name is a whole picture.
TEST(DocumentExport, ASequenceOntoAFullDiskLeavesOnlyWholePictures) {
  Opened o = open("fullpng", {{1}}, 64, 48, [](const QString &f) { noisyDrawings(f, 12, 64, 48); });
  ASSERT_TRUE(o.doc);
  // Frames of about 12 KB: three fit on the disk; under a file-size limit
  // none does.
  SmallDisk disk(40, 8);
  o.host->panelAnswers.push_back(disk.path + "/movie####.png");
  run(o.doc->render(ExportType::png, "movie", false, false, 0));
  ASSERT_EQ(o.host->alerts.size(), 1u);
  EXPECT_TRUE(o.host->alerts[0].contains(disk.error())) << o.host->alerts[0].toStdString();
  const QStringList files = QDir(disk.path).entryList(QDir::Files | QDir::Hidden);
  EXPECT_LT(files.size(), 12);
  // A failed sequence takes back what it added, as a stopped one does.
  EXPECT_TRUE(files.isEmpty()) << files.join(' ').toStdString();
  for (const QString &name : files) {
    EXPECT_TRUE(name.startsWith("movie") && name.endsWith(".png")) << name.toStdString();
    EXPECT_EQ(QImage(disk.path + "/" + name).size(), QSize(64, 48)) << name.toStdString();
  }
  EXPECT_EQ(o.host->freezes, 0);
}

TEST(DocumentExport, EscapeCancelsTheEncoding) {
  Opened o = open("cancel", {{2}}, 32, 32);
  ASSERT_TRUE(o.doc);
  const QString out = freshDir("cancel-out");
  o.host->escapeWhenEncoding = true;
  {
    FakeEncoder fake("exec sleep 60");
    o.host->panelAnswers.push_back(out + "/Walk.mp4");
    run(o.doc->render(ExportType::quicktime, "Walk.mp4", false, false, 0));
  }
  EXPECT_TRUE(o.host->alerts.isEmpty());
  EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(combinePath(tempFolder(), "tempVideo")));
  EXPECT_FALSE(o.host->hudShown);
  EXPECT_EQ(o.host->freezes, 0);
  EXPECT_FALSE(o.host->escapeHandler);
}

// The read-back of the written movie is one of the export's own runs: with
// an encoder that writes its file and a read-back that never ends, Escape,
// a quit (which stops every run, as closing the window does) or the end of
// the read-back's time stops it. Nothing takes the export's name (the
// earlier movie stays), no scratch file is left, Escape and a quit say
// nothing, and a read-back out of time says what happened.
TEST(DocumentExport, AReadBackThatNeverEndsIsStoppedByEscapeAQuitOrItsTime) {
  using namespace std::chrono_literals;
  enum class How { escape, quit, time };
  const auto longest = FFmpeg::longestTimeLimit;
  for (How how : {How::escape, How::quit, How::time}) {
    SCOPED_TRACE(how == How::escape ? "escape" : how == How::quit ? "quit" : "time");
    Opened o = open("readback", {{2}}, 32, 32);
    ASSERT_TRUE(o.doc);
    const QString out = freshDir("readback-out");
    writeFile(out + "/Walk.mp4", "earlier");
    const QString pids = freshDir("readback-pids") + "/pids";
    auto started = [&] { return readBytes(pids).count('\n'); };
    {
      FakeEncoder fake("echo $$ >> '" + pids +
                       "'\n"
                       "for a in \"$@\"; do last=\"$a\"; done\n"
                       "case \"$*\" in *'-c copy -f null'*) exec sleep 600;; esac\n"
                       "cat > /dev/null; printf 'a movie' > \"$last\"; exit 0");
      if (how == How::time) FFmpeg::longestTimeLimit = 1s;
      o.host->panelAnswers.push_back(out + "/Walk.mp4");
      QCoro::Task<void> exporting = o.doc->render(ExportType::quicktime, "Walk.mp4", false, false, 0);
      if (how != How::time) {
        // The encoder has ended and the read-back runs.
        ASSERT_TRUE(QTest::qWaitFor([&] { return started() == 2; }, 60000)) << started();
        ASSERT_TRUE(o.host->escapeHandler);
        if (how == How::escape)
          o.host->escapeHandler();
        else
          FFmpeg::stopAll();
      }
      run(std::move(exporting));
      FFmpeg::longestTimeLimit = longest;
    }
    EXPECT_EQ(started(), 2);
    for (const QByteArray &pid : readBytes(pids).split('\n')) {
      if (pid.toInt() > 0) {
        EXPECT_NE(::kill(pid_t(pid.toInt()), 0), 0) << "the read-back still runs";
      }
    }
    EXPECT_EQ(readBytes(out + "/Walk.mp4"), "earlier");
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"Walk.mp4"});
    if (how == How::time) {
      ASSERT_EQ(o.host->alerts.size(), 1);
      EXPECT_TRUE(o.host->alerts[0].contains("checking the written video took longer than"))
          << o.host->alerts[0].toStdString();
      EXPECT_FALSE(o.host->alerts[0].contains("disk")) << o.host->alerts[0].toStdString();
    } else {
      EXPECT_TRUE(o.host->alerts.isEmpty()) << o.host->alerts.join('\n').toStdString();
    }
    EXPECT_FALSE(o.host->hudShown);
    EXPECT_EQ(o.host->freezes, 0);
    EXPECT_FALSE(o.host->escapeHandler);
    EXPECT_FALSE(o.doc->exportRun);
    EXPECT_FALSE(o.doc->changed);
  }
}

// The numbered files of a sequence in a folder (every entry whose name
// starts with `prefix`, scratch files included).
QStringList sequenceFiles(const QString &folder, const QString &prefix) {
  QStringList files;
  for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name))
    if (name.startsWith(prefix) || name.startsWith("." + prefix)) files << name;
  return files;
}

// Runs `stop` once the folder holds at least `count` files of the
// sequence; the export goes on meanwhile.
struct StopWhenWritten {
  QTimer timer;
  bool fired = false;
  StopWhenWritten(const QString &folder, const QString &prefix, int count, std::function<void()> stop) {
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [this, folder, prefix, count, stop] {
      if (fired || sequenceFiles(folder, prefix).size() < count) return;
      fired = true;
      timer.stop();
      stop();
    });
    timer.start();
  }
};

// A sequence stopped halfway, by Escape or by a quit (which stops every
// run), of one drawing held 600 frames (one distinct frame written 600
// times) and of 600 distinct frames: it stops between two files, takes
// back every file it added and says nothing, as a stopped movie leaves
// nothing. What else the folder holds stays as it was.
TEST(DocumentExport, AStoppedSequenceTakesBackTheFilesItAdded) {
  enum class How { escape, quit };
  struct Case {
    const char *name;
    std::vector<int> lengths;
  };
  const std::vector<Case> cases = {{"held", {600}}, {"distinct", std::vector<int>(600, 1)}};
  for (const Case &c : cases) {
    for (How how : {How::escape, How::quit}) {
      SCOPED_TRACE(std::string(c.name) + (how == How::escape ? " escape" : " quit"));
      Opened o = open("stopseq", {c.lengths}, 256, 192, [](const QString &f) {
        QImage noise(256, 192, QImage::Format_ARGB32);
        quint32 seed = 11;
        for (int y = 0; y < noise.height(); ++y)
          for (int x = 0; x < noise.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            noise.setPixel(x, y, 0xFF000000u | (seed >> 8));
          }
        noise.save(f + "/0001/0000.png", "PNG");
      });
      ASSERT_TRUE(o.doc);
      const QString out = freshDir("stopseq-out");
      writeFile(out + "/notes.txt", "mine");
      o.host->panelAnswers.push_back(out + "/s_####.png");
      QCoro::Task<void> exporting = o.doc->render(ExportType::png, "s", false, false, 0);
      StopWhenWritten stopper(out, "s_", 5, [&] {
        if (how == How::escape) {
          ASSERT_TRUE(o.host->escapeHandler);
          o.host->escapeHandler();
        } else {
          FFmpeg::stopAll();
        }
      });
      run(std::move(exporting));
      ASSERT_TRUE(stopper.fired) << "the sequence ended before it was stopped";
      EXPECT_EQ(sequenceFiles(out, "s_"), QStringList());
      EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"notes.txt"});
      EXPECT_EQ(readBytes(out + "/notes.txt"), "mine");
      EXPECT_TRUE(o.host->alerts.isEmpty()) << o.host->alerts.join('\n').toStdString();
      EXPECT_FALSE(o.host->hudShown);
      EXPECT_EQ(o.host->freezes, 0);
      EXPECT_FALSE(o.host->escapeHandler);
      EXPECT_FALSE(o.doc->exportRun);
    }
  }
}

// A stopped sequence never removes a file that was there before it: the
// ones it had already replaced (the artist agreed) keep its frames and the
// message names them; the ones it had not reached are untouched; the files
// it added are gone. A folder the export made for itself goes when empty.
TEST(DocumentExport, AStoppedSequenceNamesTheFilesItReplacedAndKeepsThem) {
  Opened o = open("stopreplace", {{600}}, 256, 192);
  ASSERT_TRUE(o.doc);
  const QString out = freshDir("stopreplace-out");
  for (int n : {0, 1, 2, 590}) writeFile(out + QString("/s_%1.png").arg(n, 4, 10, QChar('0')), "mine");
  o.host->panelAnswers.push_back(out + "/s_####.png");
  o.host->answers.push_back("Replace");
  QCoro::Task<void> exporting = o.doc->render(ExportType::png, "s", false, false, 0);
  StopWhenWritten stopper(out, "s_", 12, [&] { o.host->escapeHandler(); });
  run(std::move(exporting));
  ASSERT_TRUE(stopper.fired) << "the sequence ended before it was stopped";
  EXPECT_EQ(sequenceFiles(out, "s_"), QStringList({"s_0000.png", "s_0001.png", "s_0002.png", "s_0590.png"}));
  for (const char *name : {"s_0000.png", "s_0001.png", "s_0002.png"})
    EXPECT_EQ(imageAt(out + "/" + name).size(), QSize(256, 192)) << name;
  EXPECT_EQ(readBytes(out + "/s_0590.png"), "mine");
  ASSERT_EQ(o.host->alerts.size(), 1);
  EXPECT_EQ(o.host->alerts[0],
            "The export was stopped, and the frames it had added were removed. 3 files that were already in "
            "the folder were replaced and hold frames of this export: s_0000.png to s_0002.png in " +
                out + ".");
  EXPECT_EQ(o.host->freezes, 0);

  // A folder the export made goes with the files it held.
  const QString made = freshDir("stopreplace-made") + "/new/folder";
  o.host->panelAnswers.push_back(made + "/s_####.png");
  QCoro::Task<void> again = o.doc->render(ExportType::png, "s", false, false, 0);
  StopWhenWritten stopAgain(made, "s_", 5, [&] { o.host->escapeHandler(); });
  run(std::move(again));
  ASSERT_TRUE(stopAgain.fired);
  EXPECT_FALSE(QFileInfo::exists(made));
  EXPECT_EQ(o.host->alerts.size(), 1);
}

TEST(DocumentExport, SequenceAsksBeforeReplacingNumberedFiles) {
  Opened o = open("replace", {{2}}, 32, 32);
  ASSERT_TRUE(o.doc);
  const QString out = freshDir("replace-out");
  writeFile(out + "/s_0001.png", "mine");
  o.host->panelAnswers.push_back(out + "/s_####.png");
  o.host->answers.push_back("Cancel");
  run(o.doc->render(ExportType::png, "s", false, false, 0));
  EXPECT_EQ(o.host->questions.size(), 1);
  EXPECT_EQ(o.host->questionTexts.value(0),
            "1 file of this sequence already exists in the folder. Replace it?");
  EXPECT_EQ(readBytes(out + "/s_0001.png"), "mine");
  EXPECT_FALSE(QFileInfo::exists(out + "/s_0000.png"));
  EXPECT_EQ(o.host->freezes, 0);

  o.host->panelAnswers.push_back(out + "/s_####.png");
  o.host->answers.push_back("Replace");
  run(o.doc->render(ExportType::png, "s", false, false, 0));
  EXPECT_EQ(o.host->questions.size(), 2);
  EXPECT_EQ(imageAt(out + "/s_0001.png").size(), QSize(32, 32));

  // Cancelling the panel changes nothing and asks nothing.
  run(o.doc->render(ExportType::png, "s", false, false, 0));
  EXPECT_EQ(o.host->questions.size(), 2);

  // Both files there now: the question counts them.
  o.host->panelAnswers.push_back(out + "/s_####.png");
  o.host->answers.push_back("Cancel");
  run(o.doc->render(ExportType::png, "s", false, false, 0));
  EXPECT_EQ(o.host->questionTexts.value(2),
            "2 files of this sequence already exist in the folder. Replace them?");
}

// The mix of the sound layers goes under the MP4 as AAC: it starts with the
// first frame and ends with the last, within one frame, for the whole movie
// and for a range that starts later (the mix then starts at the range).
TEST(DocumentExport, Mp4CarriesTheMixForTheMovieAndForTheRange) {
  Opened o = open("mp4sound", {{12, 12}}, 32, 32, [](const QString &f) {
    SoundLayer tone;
    tone.seconds = 4;
    tone.leadIn = 0;
    tone.clip = 24;  // 2 s at 12 fps of a 4 s sound: the clip counts in the movie's length
    addSoundLayer(f, 2, tone);
  });
  ASSERT_TRUE(o.doc);
  const double frame = 1.0 / 12;
  struct Case {
    bool range;
    qint64 start;
    double seconds;
  } cases[] = {{false, 1, 2.0}, {true, 13, 1.0}};
  for (const Case &c : cases) {
    const QString out = freshDir(c.range ? "mp4sound-range" : "mp4sound-all") + "/Walk.mp4";
    o.doc->startFrame = c.start;
    o.doc->endFrame = -1;
    o.host->panelAnswers.push_back(out);
    run(o.doc->render(ExportType::quicktime, "Walk.mp4", false, c.range, 0));
    ASSERT_TRUE(o.host->alerts.isEmpty()) << o.host->alerts.join("\n").toStdString();
    const auto [vStart, vLength] = probeStream(out, "v");
    const auto [aStart, aLength] = probeStream(out, "a");
    ASSERT_GE(aLength, 0) << "no sound in the range " << c.range;
    EXPECT_NEAR(vLength, c.seconds, frame / 2) << c.range;
    EXPECT_NEAR(aStart, vStart, frame) << c.range;
    EXPECT_NEAR(aLength, vLength, frame) << c.range;
  }
  // A project without sound gets no sound stream.
  Opened silent = open("mp4silent", {{3}}, 32, 32);
  const QString out = freshDir("mp4silent-out") + "/Walk.mp4";
  silent.host->panelAnswers.push_back(out);
  run(silent.doc->render(ExportType::quicktime, "Walk.mp4", false, false, 0));
  EXPECT_EQ(probeStream(out, "a").second, -1);
  EXPECT_GT(probeStream(out, "v").second, 0);
}

// A range that ends long before the sound's lead-in is over (the clip at
// frame 1000 of a 12 fps movie, frames 11 to 40 exported) lasts exactly its
// 30 frames, sound and all: silence under every frame, nothing after them.
TEST(DocumentExport, ARangeBeforeALongSoundLeadInLastsItsFrames) {
  Opened o = open("mp4lead", {{1010}}, 32, 32, [](const QString &f) {
    SoundLayer tone;
    tone.seconds = 2;
    tone.leadIn = 999;
    tone.clip = 12;
    addSoundLayer(f, 2, tone);
  });
  ASSERT_TRUE(o.doc);
  const QString out = freshDir("mp4lead-out") + "/Walk.mp4";
  o.doc->startFrame = 11;
  o.doc->endFrame = 40;
  o.host->panelAnswers.push_back(out);
  run(o.doc->render(ExportType::quicktime, "Walk.mp4", false, true, 0));
  ASSERT_TRUE(o.host->alerts.isEmpty()) << o.host->alerts.join("\n").toStdString();
  EXPECT_EQ(probeVideo(out).value(2), "30");
  const auto [vStart, vLength] = probeStream(out, "v");
  const auto [aStart, aLength] = probeStream(out, "a");
  const double frame = 1.0 / 12;
  EXPECT_NEAR(vLength, 2.5, frame / 2);
  EXPECT_NEAR(aStart, vStart, frame / 2);
  EXPECT_NEAR(aLength, 2.5, frame / 2);
  EXPECT_NEAR(probeFileDuration(out), 2.5, frame / 2);
}

// "Export playback range only" with a range without a frame asks for no
// file, writes nothing and says why; the whole movie still exports.
TEST(DocumentExport, RangeWithoutFramesTellsAndWritesNothing) {
  Opened o = open("emptyrange", {{2}}, 32, 24);
  ASSERT_TRUE(o.doc);
  o.doc->startFrame = 2;
  o.doc->endFrame = 1;
  const QString out = freshDir("emptyrange-out");
  o.host->panelAnswers.push_back(out + "/e.png");
  run(o.doc->render(ExportType::png, "e", false, true, 0));
  EXPECT_EQ(o.host->alerts, QStringList{"The playback range holds no frames."});
  EXPECT_TRUE(o.host->panelProposals.isEmpty());
  EXPECT_TRUE(QDir(out).entryList(QDir::Files).isEmpty());
  EXPECT_EQ(o.host->freezes, 0);
  run(o.doc->render(ExportType::png, "e", false, false, 0));
  EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name), QStringList({"e0000.png", "e0001.png"}));
}

}  // namespace document_export_test
