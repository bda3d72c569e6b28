// The pure side of import: sequence order, the fit, the ffmpeg command lines,
// a sound layer's description, and decoding every accepted image format,
// damaged and oversized files included.

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QDir>
#include <QImageWriter>
#include <QRandomGenerator>

#include "TestFiles.h"
#include "TestSupport.h"
#include "media/FFmpeg.h"
#include "media/Import.h"
#include "media/ImportMediaSupport.h"
#include "utils/Utils.h"

namespace import_test {

using namespace zt;
using namespace zt::import;

TEST(ImportOrder, NaturalOrderComparesDigitRunsByValue) {
  struct Case {
    QStringList in, out;
  } cases[] = {
      {{"frame10.png", "frame2.png", "frame1.png"}, {"frame1.png", "frame2.png", "frame10.png"}},
      {{"b.png", "a10.png", "a9.png"}, {"a9.png", "a10.png", "b.png"}},
      {{"x/img002.png", "x/img1.png", "x/img10.png"}, {"x/img1.png", "x/img002.png", "x/img10.png"}},
      // Equal values: the padding decides, so the order is total.
      {{"f01.png", "f1.png"}, {"f01.png", "f1.png"}},
      {{"shot2take10.png", "shot2take9.png", "shot10take1.png"},
       {"shot2take9.png", "shot2take10.png", "shot10take1.png"}},
      // Runs far beyond any integer type still compare by value.
      {{"a99999999999999999999999.png", "a100000000000000000000000.png"},
       {"a99999999999999999999999.png", "a100000000000000000000000.png"}},
  };
  for (const Case &c : cases) EXPECT_EQ(naturalSorted(c.in), c.out) << c.in.join(' ').toStdString();
}

TEST(ImportOrder, FilesMatchTakesExtensionsInLowerCaseInTheGivenOrder) {
  const QStringList paths{"/a/B.WAV", "/a/c.png", "/a/d.mp3", "/a/e.wav.txt", "/a/f", "/a/g.Mp4"};
  EXPECT_EQ(filesMatch(paths, audioFormats()), (QStringList{"/a/B.WAV", "/a/d.mp3"}));
  EXPECT_EQ(filesMatch(paths, videoFormats()), (QStringList{"/a/g.Mp4"}));
  EXPECT_EQ(filesMatch(paths, imageFormats()), (QStringList{"/a/c.png"}));
}

// What no import reads: any other extension, no extension, a folder that is
// no project, a ".zt" that is no folder. The message names each on a line of
// its own and a long list ends with how many more there are.
TEST(ImportOrder, FilesOfNoImportedKindAreNamed) {
  const QString place = test::freshDir("notimportable");
  QDir().mkpath(place + "/Walk.zt");
  QDir().mkpath(place + "/folder");
  test::put(place + "/file.zt", "not a folder");
  const QStringList paths{"/a/B.WAV",         "/a/c.png",         "/a/e.wav.txt",     "/a/f",
                          "/a/g.Mp4",         "/a/clip.mkv",      place + "/Walk.zt", place + "/folder",
                          place + "/file.zt", "/a/two\nlines.txt"};
  EXPECT_EQ(notImportable(paths), (QStringList{"/a/e.wav.txt", "/a/f", "/a/clip.mkv", place + "/folder",
                                               place + "/file.zt", "/a/two\nlines.txt"}));
  const QString head = "Not imported: only images, videos, sounds and projects can be imported.\n\n";
  EXPECT_EQ(notImportedText(notImportable(paths)),
            head + "e.wav.txt\nf\nclip.mkv\nfolder\nfile.zt\ntwo lines.txt");
  QStringList many;
  for (int i = 1; i <= 12; ++i) many << QString("/a/%1.txt").arg(i);
  EXPECT_EQ(notImportedText(many),
            head + "1.txt\n2.txt\n3.txt\n4.txt\n5.txt\n6.txt\n7.txt\n8.txt\n9.txt\n10.txt\nand 2 more");
}

TEST(ImportFit, ShrinksOnlyAndCentres) {
  struct Case {
    QSize image;
    QRectF rect;
  } cases[] = {
      {{100, 50}, {50, 25, 100, 50}},    // smaller: kept, centred
      {{400, 100}, {0, 25, 200, 50}},    // wider: width to the canvas
      {{100, 400}, {87.5, 0, 25, 100}},  // taller: height to the canvas
      {{200, 100}, {0, 0, 200, 100}},    // exactly the canvas
      {{1000, 500}, {0, 0, 200, 100}},   // same aspect, larger
      {{1, 1}, {99.5, 49.5, 1, 1}},      // a damaged file's pixel
  };
  for (const Case &c : cases) EXPECT_EQ(fitRect(c.image, 200, 100), c.rect) << c.image.width();
  QImage red(400, 100, QImage::Format_ARGB32_Premultiplied);
  red.fill(Qt::red);
  const QImage fitted = fitOntoCanvas(red, 200, 100, true);
  ASSERT_EQ(fitted.size(), QSize(200, 100));
  EXPECT_EQ(qAlpha(fitted.pixel(100, 20)), 0);
  EXPECT_EQ(fitted.pixel(100, 26), qRgb(255, 0, 0));
  EXPECT_EQ(fitted.pixel(100, 73), qRgb(255, 0, 0));
  EXPECT_EQ(qAlpha(fitted.pixel(100, 80)), 0);
}

TEST(ImportCommands, VideoFilterFramesPatternAndInputs) {
  EXPECT_EQ(videoFilter(1920, 1080),
            "scale=min(iw*1080/ih\\,1920):min(1080\\,ih*1920/iw),format=rgba,pad=1920:1080:(1920-iw)/2:"
            "(1080-ih)/2:color=#00000000");
  struct Case {
    QString folder, pattern;
  } cases[] = {
      {"/tmp/w/0003", "/tmp/w/0003/%04d.png"},
      {"/tmp/100%/0003", "/tmp/100%%/0003/%04d.png"},
      {"/tmp/%d%s/0001", "/tmp/%%d%%s/0001/%04d.png"},
  };
  for (const Case &c : cases) EXPECT_EQ(framesPattern(c.folder), c.pattern);
  // The demuxer is named by the extension, and only local files may be opened.
  EXPECT_EQ(inputArguments("/v/clip.MP4"),
            (QStringList{"-protocol_whitelist", "file", "-f", "mov", "-i", "/v/clip.MP4"}));
  EXPECT_EQ(inputArguments("/v/a.aif").mid(2, 2), (QStringList{"-f", "aiff"}));
  // A name that reads as an option or a protocol is passed as an absolute path.
  EXPECT_EQ(extractSoundArguments("/v/-x.wav", "/t/audio.wav").mid(4),
            (QStringList{"-i", "/v/-x.wav", "/t/audio.wav"}));
  EXPECT_EQ(countFramesArguments("/v/a.mov").mid(6),
            (QStringList{"-map", "0:v:0", "-c", "copy", "-f", "null", "-"}));
  const QStringList decode = decodeFramesArguments("/v/a.mov", 64, 48, "/w/0002");
  EXPECT_EQ(decode.mid(0, 2), (QStringList{"-v", "debug"}));
  // At most the frames that four-digit names hold are written.
  EXPECT_EQ(decode.mid(8), (QStringList{"-pix_fmt", "rgba", "-vf", videoFilter(64, 48), "-start_number", "0",
                                        "-frames:v", "10000", "/w/0002/%04d.png"}));
  EXPECT_EQ(videoCutMessage("/v/long\nwalk.mp4", 12345),
            "\"long walk.mp4\" has 12345 frames; only the first 10000 were imported.");
}

TEST(ImportSound, FiveLinesWithClipLengthAndOneLineNames) {
  struct Case {
    QString name, audio;
    double seconds, fps;
    QString text;
  } cases[] = {
      {"tone.wav", "tone.wav", 2.5, 24,
       "layerName:tone.wav\nlayerOpacity:100\naudio:tone.wav\n0000:0000:0:\n0001:0060:0:0\n"},
      {"a.mp3", "a.wav", 1.0, 12,
       "layerName:a.mp3\nlayerOpacity:100\naudio:a.wav\n0000:0000:0:\n0001:0012:0:0\n"},
      // Shorter than a frame: one frame, never an empty clip.
      {"blip.wav", "blip.wav", 0.01, 24,
       "layerName:blip.wav\nlayerOpacity:100\naudio:blip.wav\n0000:0000:0:\n0001:0001:0:0\n"},
      // A name with line breaks stays on its line.
      {"a\nlayerLocked:true\r.wav", "a layerLocked:true .wav", 1, 24,
       "layerName:a layerLocked:true .wav\nlayerOpacity:100\naudio:a layerLocked:true "
       ".wav\n0000:0000:0:\n0001:0024:0:0\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(soundLayerData(c.name, c.audio, c.seconds, c.fps), c.text);
  EXPECT_EQ(soundFileName("/x/a\nb.wav"), "a b.wav");
  EXPECT_EQ(soundFileName("/x/layerData.txt"), "sound.txt");
}

TEST(ImportImages, EveryAcceptedFormatDecodes) {
  const QString dir = test::freshDir("formats");
  const QColor colour(200, 40, 10);
  QImage img(24, 16, QImage::Format_ARGB32);
  img.fill(colour);
  QStringList files;
  for (const char *f : {"png", "jpg", "jpeg", "bmp", "webp", "tiff", "tif"}) {
    const QString path = dir + "/img." + f;
    const QByteArray fmt = QByteArray(f) == "jpeg" ? "jpg" : QByteArray(f) == "tif" ? "tiff" : QByteArray(f);
    ASSERT_TRUE(img.save(path, fmt.constData())) << f;
    files << path;
  }
  // Qt reads GIF but does not write it.
  ASSERT_TRUE(
      test::runTool("ffmpeg", {"-nostdin", "-y", "-v", "error", "-i", dir + "/img.png", dir + "/img.gif"}));
  files << dir + "/img.gif";
  test::put(dir + "/img.psd", test::psdBytes(24, 16, colour));
  files << dir + "/img.psd";
  ASSERT_TRUE(test::writeHeic(dir + "/img.heic", 24, 16, colour));
  ASSERT_TRUE(QFile::copy(dir + "/img.heic", dir + "/img.heif"));
  files << dir + "/img.heic" << dir + "/img.heif";
  for (const QString &path : files) {
    // A PSD is read by ffmpeg first; the others need nothing from it.
    const Converted converted = QCoro::waitFor(convertForDecoding(path));
    EXPECT_EQ(converted.bytes.has_value(), needsConversion(path)) << path.toStdString();
    const DecodedImage d = decodeImage(path, converted.bytes);
    EXPECT_TRUE(d.error.isEmpty()) << path.toStdString();
    ASSERT_EQ(d.image.size(), QSize(24, 16)) << path.toStdString();
    const QRgb p = d.image.pixel(12, 8);
    // GIF's palette and the lossy codecs move the colour a little.
    EXPECT_NEAR(qRed(p), 200, 24) << path.toStdString();
    EXPECT_NEAR(qGreen(p), 40, 24) << path.toStdString();
    EXPECT_NEAR(qBlue(p), 10, 24) << path.toStdString();
  }
}

TEST(ImportImages, DamagedAndHugeFilesAreRefusedWithAMessage) {
  const QString dir = test::freshDir("hostile");
  test::put(dir + "/cut.png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  test::put(dir + "/text.jpg", "not a picture");
  test::put(dir + "/short.psd", "8BPS\0\1");
  test::put(dir + "/junk.heic", "ftypheic but nothing else");
  QDir().mkdir(dir + "/folder.png");
  test::put(dir + "/empty.png", "");
  for (const char *name :
       {"cut.png", "text.jpg", "short.psd", "junk.heic", "missing.png", "folder.png", "empty.png"}) {
    const DecodedImage d = decodeImage(dir + "/" + name);
    EXPECT_TRUE(d.image.isNull()) << name;
    EXPECT_EQ(d.error,
              QString("The image \"%1\" could not be read: it is damaged or not an image.").arg(name));
  }
  // A real picture of one transparent pixel is not mistaken for a damaged one.
  QImage pixel(1, 1, QImage::Format_ARGB32);
  pixel.fill(Qt::transparent);
  ASSERT_TRUE(pixel.save(dir + "/pixel.png"));
  EXPECT_TRUE(decodeImage(dir + "/pixel.png").error.isEmpty());
  EXPECT_EQ(decodeImage(dir + "/pixel.png").image.size(), QSize(1, 1));
  struct Case {
    const char *name;
    QByteArray bytes;
    bool tooLarge;
  } cases[] = {
      {"wide.png", test::pngHeaderOnly(40000, 10), true},
      {"many.png", test::pngHeaderOnly(9000, 9000), true},
      {"edge.png", test::pngHeaderOnly(32767, 2048), false},  // 2^26 - 2048 pixels: allowed, then damaged
      {"huge.psd", test::psdBytes(2, 2, Qt::red, 100000, 100000), true},
  };
  for (const Case &c : cases) {
    test::put(dir + "/" + c.name, c.bytes);
    const DecodedImage d = decodeImage(dir + "/" + c.name);
    EXPECT_TRUE(d.image.isNull()) << c.name;
    EXPECT_EQ(d.error.contains("too large"), c.tooLarge) << d.error.toStdString();
    EXPECT_EQ(d.error.contains("could not be read"), !c.tooLarge) << d.error.toStdString();
  }
}

// Seeded mutations of small real pictures: every result is either a picture
// within the import limits and no message, or a message and no picture.
TEST(ImportImages, FuzzedPicturesAreDecodedOrRefused) {
  const QString dir = test::freshDir("fuzzimages");
  QImage source(13, 7, QImage::Format_ARGB32);
  for (int y = 0; y < source.height(); ++y)
    for (int x = 0; x < source.width(); ++x) source.setPixel(x, y, qRgba(x * 19, y * 31, 90, 40 + x * 15));
  QRandomGenerator rng(4040);
  for (const char *format : {"png", "jpg", "bmp"}) {
    const QString original = dir + "/original." + format;
    ASSERT_TRUE(source.save(original, format)) << format;
    const QByteArray bytes = test::read(original);
    for (int i = 0; i < 150; ++i) {
      QByteArray mutated = bytes;
      const int edits = 1 + int(rng.bounded(6));
      for (int e = 0; e < edits && !mutated.isEmpty(); ++e) {
        const int at = int(rng.bounded(int(mutated.size())));
        switch (rng.bounded(4)) {
          case 0:
            mutated[at] = char(rng.bounded(256));
            break;
          case 1:
            mutated[at] = char(0xFF);
            break;
          case 2:
            mutated.truncate(at);
            break;
          default:
            mutated.insert(at, QByteArray(int(rng.bounded(8)) + 1, char(rng.bounded(256))));
        }
      }
      const QString path = dir + QString("/m%1.%2").arg(i).arg(format);
      test::put(path, mutated);
      const DecodedImage d = decodeImage(path);
      if (d.error.isEmpty()) {
        ASSERT_FALSE(d.image.isNull()) << path.toStdString();
        EXPECT_TRUE(importSizeAllowed(d.image.size())) << path.toStdString();
        EXPECT_EQ(d.image.format(), QImage::Format_ARGB32_Premultiplied);
      } else {
        EXPECT_TRUE(d.image.isNull()) << path.toStdString();
        EXPECT_TRUE(d.error.contains(QString("m%1.%2").arg(i).arg(format))) << d.error.toStdString();
      }
      QFile::remove(path);
    }
  }
}

}  // namespace import_test
