/*
 * Checks the image helpers on small images made in memory, then on PNG files in per-test folders.
 * The pixel tests compare raw premultiplied values at chosen points, mostly on either side of an
 * edge. The file tests write a picture, read it back and expect the same pixels. The saving tests
 * share one protocol: the path goes on the saving list first, then the save is started and waited
 * for, and by then the path must be off the list.
 */
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QFile>

#include "ImageTestSupport.h"
#include "TestSupport.h"
#include "utils/ImageExtensions.h"
#include "utils/Png.h"
#include "utils/Utils.h"

namespace image_extensions_test {

using namespace zt;

namespace {
// The value is stored as it stands, with no conversion, so colour channels must not exceed alpha:
// 0xFFFF0000 is opaque red and 0 is fully transparent.
QImage filled(int w, int h, QRgb premultipliedPixel) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(premultipliedPixel);
  return img;
}
// A file that cannot be opened gives the same empty bytes as an empty file.
QByteArray readAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

TEST(ImageExtensions, SameAsComparesBytesNotSizes) {
  const QImage art = test::lineArt(40, 30);
  QImage changed = art.copy();
  // The very last pixel is the one changed, so a comparison that stops short of the end would miss
  // it.
  changed.setPixel(39, 29, qRgba(1, 2, 3, 255));
  EXPECT_TRUE(sameAs(art, art.copy()));
  EXPECT_FALSE(sameAs(art, changed));
  // Both hold 16 pixels of 4 bytes, 64 bytes in all; the 4 x 5 image below holds 80 and differs.
  EXPECT_TRUE(sameAs(filled(2, 8, 0), filled(4, 4, 0)));  // same bytes, other shape
  EXPECT_FALSE(sameAs(filled(2, 8, 0), filled(4, 5, 0)));
  EXPECT_FALSE(sameAs(art, QImage()));
  // Another pixel format holding the same pixels is the same image.
  EXPECT_TRUE(sameAs(art, art.convertToFormat(QImage::Format_RGBA8888_Premultiplied)));
}

TEST(ImageExtensions, FitInsideScalesDownCentresAndNeverEnlarges) {
  // The width decides the scale: 400 to 200 is a half, so the height becomes 50 and the band
  // starts at (200 - 50) / 2 = 75, covering rows 75 to 124.
  const QImage wide = filled(400, 100, 0xFFFF0000);
  const QImage out = fitInside(wide, 200, 200);
  ASSERT_EQ(out.size(), QSize(200, 200));
  EXPECT_EQ(qAlpha(out.pixel(100, 74)), 0);  // above the 200 x 50 band at y 75
  EXPECT_EQ(out.pixel(100, 100), 0xFFFF0000u);
  EXPECT_EQ(out.pixel(0, 100), 0xFFFF0000u);
  EXPECT_EQ(qAlpha(out.pixel(100, 125)), 0);

  // Already small enough, so it is only centred: columns 50 to 149 and rows 75 to 124, probed at
  // two opposite corners and just outside the left and right edges.
  const QImage small = filled(100, 50, 0xFF00FF00);
  const QImage centred = fitInside(small, 200, 200);
  EXPECT_EQ(qAlpha(centred.pixel(49, 100)), 0);
  EXPECT_EQ(centred.pixel(50, 75), 0xFF00FF00u);
  EXPECT_EQ(centred.pixel(149, 124), 0xFF00FF00u);
  EXPECT_EQ(qAlpha(centred.pixel(150, 100)), 0);

  const QImage square = filled(200, 200, 0xFF0000FF);
  EXPECT_EQ(fitInside(square, 200, 200).constBits(), square.constBits());  // the image itself
}

TEST(ImageExtensions, TintKeepsOnlyTheImagesCoverage) {
  QImage img = filled(4, 1, 0);
  img.setPixel(0, 0, 0xFF000000);                         // opaque black
  img.setPixel(1, 0, qPremultiply(qRgba(0, 0, 0, 128)));  // half black
  const QImage tinted = tintColor(img, QColor(255, 0, 0));
  EXPECT_EQ(tinted.pixel(0, 0), 0xFFFF0000u);
  // Half coverage must survive the tint: alpha stays 128, and red is 255 only once the
  // premultiplication is undone.
  EXPECT_EQ(qAlpha(tinted.pixel(1, 0)), 128);
  EXPECT_EQ(qRed(qUnpremultiply(tinted.pixel(1, 0))), 255);
  EXPECT_EQ(tinted.pixel(2, 0), 0u);
}

TEST(ImageExtensions, UnPremultipliedMakesCoverageOpaque) {
  QImage img = filled(3, 1, 0);
  const QRgb faint = qPremultiply(qRgba(200, 100, 50, 10));
  img.setPixel(0, 0, faint);
  img.setPixel(2, 0, 0xFF123456);
  const QImage out = unPremultiplied(img);
  // At alpha 10 premultiplying rounds hard: 200, 100, 50 is stored as 8, 4, 2 and comes back as
  // 204, 102, 51. The expected colour is therefore taken from the stored pixel, not from the
  // original numbers.
  const QRgb straight = qUnpremultiply(faint);
  EXPECT_EQ(out.pixel(0, 0), qRgba(qRed(straight), qGreen(straight), qBlue(straight), 255));
  EXPECT_EQ(out.pixel(1, 0), 0u);
  EXPECT_EQ(out.pixel(2, 0), 0xFF123456u);
  EXPECT_EQ(img.pixel(0, 0), faint);  // the source is untouched
}

TEST(ImageExtensions, ImageFromFileScalesAndNeverFails) {
  const QString dir = test::freshDir("fromfile");
  const QImage art = test::lineArt(80, 40);
  ASSERT_TRUE(writePngFile(dir + "/a.png", art));
  EXPECT_EQ(imageFromFile(dir + "/a.png"), art);
  // One given side sets the other by the 2:1 shape, with 0 leaving the width open; when both are
  // given, as in 30 x 30, they are used exactly and the shape is not kept.
  EXPECT_EQ(imageFromFile(dir + "/a.png", 40).size(), QSize(40, 20));
  EXPECT_EQ(imageFromFile(dir + "/a.png", 0, 10).size(), QSize(20, 10));
  EXPECT_EQ(imageFromFile(dir + "/a.png", 30, 30).size(), QSize(30, 30));
  EXPECT_EQ(imageFromFile(dir + "/a.png").format(), QImage::Format_ARGB32_Premultiplied);

  // PNG files of other kinds (no alpha, palette, 16 bits) read as Qt reads them.
  const QImage rgb = test::gradient(21, 13).convertToFormat(QImage::Format_RGB32);
  const struct {
    const char *name;
    QImage image;
  } kinds[] = {{"rgb", rgb},
               {"palette", rgb.convertToFormat(QImage::Format_Indexed8)},
               {"16 bit", test::gradient(21, 13).convertToFormat(QImage::Format_RGBA64)},
               {"grey", rgb.convertToFormat(QImage::Format_Grayscale8)}};
  for (const auto &k : kinds) {
    const QString p = dir + "/" + k.name + ".png";
    ASSERT_TRUE(k.image.save(p, "PNG")) << k.name;
    // The expected image is read back from the same file, so colours lost in saving as palette or
    // grey do not count as differences.
    EXPECT_EQ(imageFromFile(p), QImage(p).convertToFormat(QImage::Format_ARGB32_Premultiplied)) << k.name;
  }

  QFile junk(dir + "/junk.png");
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not an image");
  junk.close();
  for (const QString &bad : {dir + "/missing.png", dir + "/junk.png"}) {
    // The requested 10 x 10 is not applied to the fallback, which stays a single transparent
    // pixel.
    const QImage img = imageFromFile(bad, 10, 10);
    EXPECT_EQ(img.size(), QSize(1, 1)) << bad.toStdString();
    EXPECT_EQ(img.pixel(0, 0), 0u);
  }
}

TEST(ImageExtensions, SaveToFileAnswersTheRealOutcomeAndLeavesSaving) {
  const QString dir = test::freshDir("savetofile");
  const QImage art = test::lineArt(64, 64);
  const QString good = combinePath(dir, "0001.png");
  savingAdd(good);
  EXPECT_TRUE(QCoro::waitFor(saveToFile(art, good)));
  EXPECT_FALSE(savingContains(good));
  EXPECT_EQ(decodePng(readAll(good)), art);

  // A path that cannot be written: the failure reaches the caller and the
  // path still leaves the saving list, so nobody waits on it forever.
  QFile blocker(combinePath(dir, "file"));
  // An ordinary file now stands where the path below needs a folder, so the write cannot succeed.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const QString bad = combinePath(dir, "file/0002.png");
  savingAdd(bad);
  EXPECT_FALSE(QCoro::waitFor(saveToFile(art, bad)));
  EXPECT_FALSE(savingContains(bad));
}

TEST(ImageExtensions, ImageStaysUsableWhileSavingAndPngBytesMatch) {
  const QString dir = test::freshDir("concurrent");
  QImage art = test::lineArt(120, 90);
  // The expected pixels are set aside before the fill below turns the picture red.
  const QImage original = art.copy();
  const QString path = combinePath(dir, "x.png");
  savingAdd(path);
  auto task = saveToFile(art, path);
  art.fill(Qt::red);  // the caller draws on; the worker keeps its own pixels
  EXPECT_TRUE(QCoro::waitFor(task));
  EXPECT_EQ(decodePng(readAll(path)), original);

  const QByteArray png = QCoro::waitFor(getPngEncoded(original));
  EXPECT_EQ(decodePng(png), original);
}

// Several drawings are written at once, each by its own worker.
TEST(ImageExtensions, ConcurrentWritesEachGetTheirOwnPixels) {
  const QString dir = test::freshDir("many");
  std::vector<QImage> images;
  std::vector<QString> paths;
  std::vector<QCoro::Task<bool>> tasks;
  for (int i = 0; i < 6; ++i) {
    // Odd and even entries differ in kind and all six in size, so pixels that ended up in another
    // drawing's file would fail the comparison.
    images.push_back(i % 2 ? test::lineArt(300 + i, 200, unsigned(i)) : test::gradient(250, 120 + i));
    paths.push_back(combinePath(dir, QString::number(i) + ".png"));
    savingAdd(paths.back());
  }
  // All six saves are started before the first is waited for; waiting inside this loop would run
  // them one by one and test nothing about overlap.
  for (int i = 0; i < 6; ++i) tasks.push_back(saveToFile(images[size_t(i)], paths[size_t(i)]));
  for (auto &t : tasks) EXPECT_TRUE(QCoro::waitFor(t));
  for (int i = 0; i < 6; ++i) {
    EXPECT_FALSE(savingContains(paths[size_t(i)]));
    EXPECT_EQ(decodePng(readAll(paths[size_t(i)])), images[size_t(i)]) << i;
  }
}

}  // namespace image_extensions_test
