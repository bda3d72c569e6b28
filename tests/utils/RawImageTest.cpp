#include <gtest/gtest.h>

#include <QFile>

#include "ImageTestSupport.h"
#include "TestSupport.h"
#include "utils/RawImage.h"

namespace raw_image_test {

using namespace zt;

namespace {
// Leaves the process-wide codec switch as it found it.
struct GzipMode {
  explicit GzipMode(bool on) : was(zstdUnavailable()) { setZstdUnavailable(on); }
  ~GzipMode() { setZstdUnavailable(was); }
  bool was;
};
bool isTransparentPixel(const QImage &img) {
  return img.size() == QSize(1, 1) && img.pixel(0, 0) == 0;
}
}  // namespace

TEST(RawImage, BufferIsPremultipliedRgbaRowsWithoutHeader) {
  QImage img(3, 2, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  img.setPixel(0, 0, qRgba(10, 20, 30, 255));
  img.setPixel(2, 1, qPremultiply(qRgba(200, 100, 50, 128)));
  const QByteArray raw = rawPixels(img);
  ASSERT_EQ(raw.size(), 24);
  const auto b = [&](int i) { return int(uchar(raw[i])); };
  EXPECT_EQ((std::vector<int>{b(0), b(1), b(2), b(3)}), (std::vector<int>{10, 20, 30, 255}));
  const QRgb pm = qPremultiply(qRgba(200, 100, 50, 128));
  // Second row starts at byte 12; its third pixel at 12 + 8.
  EXPECT_EQ((std::vector<int>{b(20), b(21), b(22), b(23)}),
            (std::vector<int>{qRed(pm), qGreen(pm), qBlue(pm), 128}));
  EXPECT_EQ(decodeImageFromPixels(raw, 3, 2), img);
}

TEST(RawImage, CompressRoundTripsAsOneZstdFrame) {
  const QImage img = test::lineArt(64, 48);
  const QByteArray stored = compress(img);
  ASSERT_GE(stored.size(), 4);
  EXPECT_EQ(stored.left(4), QByteArray::fromHex("28b52ffd"));
  EXPECT_EQ(uncompressRaw(stored), rawPixels(img));  // size comes from the frame header
  EXPECT_EQ(uncompress(stored, 64, 48), img);
}

TEST(RawImage, UndecodableInputGivesTransparentPixel) {
  const QByteArray good = compress(test::lineArt(16, 16));
  const struct {
    const char *name;
    QByteArray bytes;
    int w, h;
  } cases[] = {
      {"not a zstd frame", QByteArray("hello, not pixels"), 16, 16},
      {"empty", QByteArray(), 16, 16},
      {"truncated frame", good.left(good.size() / 2), 16, 16},
      {"size differs from the frame", good, 16, 8},
      {"gzip magic, garbage after", QByteArray::fromHex("1f8b0800deadbeef"), 16, 16},
      {"zero size", good, 0, 16},
  };
  for (const auto &c : cases) EXPECT_TRUE(isTransparentPixel(uncompress(c.bytes, c.w, c.h))) << c.name;
}

// After zstd fails once the run compresses with gzip; buffers made before
// the switch must still decode, and gzip ones must decode in any state.
TEST(RawImage, EachBufferIsReadInItsOwnFormatAcrossTheGzipSwitch) {
  const QImage a = test::lineArt(40, 30, 1), b = test::lineArt(40, 30, 2);
  QByteArray zstdBytes, gzipBytes;
  {
    GzipMode mode(false);
    zstdBytes = compress(a);
  }
  {
    GzipMode mode(true);
    gzipBytes = compress(b);
    EXPECT_EQ(gzipBytes.left(2), QByteArray::fromHex("1f8b"));
    EXPECT_EQ(uncompress(zstdBytes, 40, 30), a);
    EXPECT_EQ(uncompress(gzipBytes, 40, 30), b);
  }
  GzipMode mode(false);
  EXPECT_EQ(uncompress(gzipBytes, 40, 30), b);
  EXPECT_TRUE(isTransparentPixel(uncompress(gzipBytes, 30, 40 - 1)));
}

TEST(RawImage, RawFileRoundTripAndFailures) {
  const QString dir = test::freshDir("raw");
  const QImage img = test::lineArt(50, 20);
  ASSERT_TRUE(saveToRawFile(img, dir + "/backup"));
  EXPECT_EQ(imageFromRawFile(dir + "/backup", 50, 20), img);
  EXPECT_TRUE(isTransparentPixel(imageFromRawFile(dir + "/missing", 50, 20)));

  // A folder that cannot exist (its parent is a file): the write reports
  // failure and leaves nothing behind.
  QFile blocker(dir + "/file");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_FALSE(saveToRawFile(img, dir + "/file/backup"));
  EXPECT_FALSE(QFile::exists(dir + "/file/backup"));
}

// A stored frame is checked as a whole: whichever byte is damaged, the
// reader refuses it rather than answer other pixels. (A few bits of the
// compressed stream are padding that no decoder reads; damage there changes
// nothing, and the checksum agrees.)
TEST(RawImage, ADamagedByteAnywhereIsRefused) {
  const QImage img = test::lineArt(24, 16);
  const QByteArray stored = compress(img);
  ASSERT_EQ(stored.left(4), QByteArray::fromHex("28b52ffd"));
  int refused = 0;
  for (int at = 0; at < stored.size(); ++at)
    for (const int flip : {0x01, 0x80}) {
      QByteArray damaged = stored;
      damaged[at] = char(damaged[at] ^ flip);
      const QImage read = uncompress(damaged, 24, 16);
      if (isTransparentPixel(read))
        ++refused;
      else
        EXPECT_EQ(read, img) << "byte " << at << " ^ " << flip;
    }
  EXPECT_GT(refused, stored.size() * 2 * 9 / 10);

  const QString dir = test::freshDir("raw-damaged");
  ASSERT_TRUE(saveToRawFile(img, dir + "/backup"));
  QFile file(dir + "/backup");
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  QByteArray bytes = file.readAll();
  bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x04);
  file.seek(0);
  file.write(bytes);
  file.close();
  EXPECT_TRUE(isTransparentPixel(imageFromRawFile(dir + "/backup", 24, 16)));
}

// Files written before frames carried a checksum still read.
TEST(RawImage, AFrameWithoutChecksumStillReads) {
  const QString path = QStringLiteral(ZELTRA_FIXTURES "/raw/backup-4x3-without-checksum");
  QImage expected(4, 3, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      const int a = y < 2 ? std::vector<int>{255, 128, 64, 0}[x] : 255;
      expected.setPixel(x, y,
                        qRgba(std::min(a, x * 60 + y * 20), std::min(a, std::max(0, 200 - x * 40)),
                              std::min(a, y * 90), a));
    }
  EXPECT_EQ(imageFromRawFile(path, 4, 3), expected);
}

TEST(RawImage, MemEquals) {
  const QByteArray a("0123456789abcdefXYZ");
  EXPECT_TRUE(memEquals(a, a));
  EXPECT_TRUE(memEquals(a, QByteArray("0123456789abcdefXYZ")));
  EXPECT_FALSE(memEquals(a, QByteArray("0123456789abcdefXYz")));  // in the tail after whole words
  EXPECT_FALSE(memEquals(a, QByteArray("1123456789abcdefXYZ")));
  EXPECT_FALSE(memEquals(a, a.left(18)));
  EXPECT_TRUE(memEquals(QByteArray(), QByteArray("")));
}

}  // namespace raw_image_test
