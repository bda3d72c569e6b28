#include <gtest/gtest.h>
#include <zlib.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <set>

#include "ImageTestSupport.h"
#include "TestSupport.h"
#include "utils/ImageExtensions.h"
#include "utils/ImagesCache.h"
#include "utils/Png.h"

namespace png_test {

using namespace zt;

namespace {
QByteArray straightBytes(const QImage &img) {
  const QImage s = img.convertToFormat(QImage::Format_RGBA8888);
  QByteArray out;
  for (int y = 0; y < s.height(); ++y)
    out.append(reinterpret_cast<const char *>(s.constScanLine(y)), qsizetype(s.width()) * 4);
  return out;
}
}  // namespace

// What our writer produces must read back bit for bit through two decoders
// that share no code with it.
TEST(PngWriter, RoundTripIsExactThroughIndependentDecoders) {
  const struct {
    const char *name;
    QImage image;
  } cases[] = {
      {"line art", test::lineArt(301, 157)},
      {"noise (filtered rows)", test::noise(67, 45)},
      {"gradient", test::gradient(130, 90)},
      {"one pixel", test::noise(1, 1)},
      {"narrower than a vector", test::noise(3, 5)},
      {"blank",
       [] {
         QImage img(33, 7, QImage::Format_ARGB32_Premultiplied);
         img.fill(Qt::transparent);
         return img;
       }()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Straight pixels come back byte for byte, whichever way rows are filtered.
    const QImage straight = c.image.convertToFormat(QImage::Format_RGBA8888);
    const QByteArray expected = straightBytes(straight);
    for (PngFilters filters : {PngFilters::Auto, PngFilters::Adaptive, PngFilters::Unfiltered}) {
      SCOPED_TRACE(int(filters));
      const QByteArray png = encodePng(straight, filters);
      ASSERT_FALSE(png.isEmpty());
      int w = 0, h = 0;
      EXPECT_EQ(decodePngToRgba(png, &w, &h), expected);
      EXPECT_EQ(QSize(w, h), c.image.size());
      const QImage viaQt = QImage::fromData(png, "PNG");
      ASSERT_FALSE(viaQt.isNull());
      EXPECT_EQ(straightBytes(viaQt), expected);
    }

    // A premultiplied drawing is written straight and premultiplies back to
    // exactly the same pixels.
    const QByteArray fromDrawing = encodePng(c.image);
    EXPECT_EQ(decodePng(fromDrawing), c.image);
    EXPECT_EQ(QImage::fromData(fromDrawing, "PNG").convertToFormat(QImage::Format_ARGB32_Premultiplied),
              c.image);
  }
}

TEST(PngWriter, RawStraightPixelsWithStride) {
  // Straight RGBA rows with padding at the end of each row.
  const int w = 5, h = 4, stride = w * 4 + 12;
  QByteArray buf(stride * h, char(0xEE));
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w * 4; ++i) buf[y * stride + i] = char((y * 31 + i * 7) & 0xFF);
  const QByteArray png = encodePng(reinterpret_cast<const uchar *>(buf.constData()), w, h, stride);
  int dw = 0, dh = 0;
  const QByteArray back = decodePngToRgba(png, &dw, &dh);
  ASSERT_EQ(back.size(), w * h * 4);
  for (int y = 0; y < h; ++y) EXPECT_EQ(back.mid(y * w * 4, w * 4), buf.mid(y * stride, w * 4));
}

TEST(PngWriter, FileWriteReportsSuccessOnlyWhenWritten) {
  const QString dir = test::freshDir("png");
  const QImage img = test::lineArt(40, 40);
  ASSERT_TRUE(writePngFile(dir + "/a.png", img));
  QFile written(dir + "/a.png");
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(decodePng(written.readAll()), img);

  QFile blocker(dir + "/notADir");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_FALSE(writePngFile(dir + "/notADir/b.png", img));
  EXPECT_FALSE(writePngFile(dir + "/c.png", QImage()));
  EXPECT_FALSE(QFile::exists(dir + "/c.png"));
}

TEST(PngWriter, FailedWriteKeepsTheOldFile) {
  const QString dir = test::freshDir("png-keep");
  const QImage img = test::lineArt(30, 30);
  ASSERT_TRUE(writePngFile(dir + "/d.png", img));
  QFile f(dir + "/d.png");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray before = f.readAll();
  f.close();
  // Encoding refuses an impossible image; the drawing on disk is untouched.
  EXPECT_FALSE(writePngFile(dir + "/d.png", reinterpret_cast<const uchar *>(before.constData()), 0, 10, 0));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);
}

// Files of another writer (Qt's, on libpng: its image data split over many
// chunks, any row filter) read as Qt reads them, RGBA or not.
TEST(PngReader, FilesOfAnotherWriterReadAsQtReadsThem) {
  const struct {
    const char *name;
    QImage image;
  } cases[] = {
      {"RGBA noise over many data chunks", test::noise(200, 150).convertToFormat(QImage::Format_ARGB32)},
      {"RGBA line art", test::lineArt(301, 157).convertToFormat(QImage::Format_ARGB32)},
      {"opaque RGB", test::gradient(130, 90).convertToFormat(QImage::Format_RGB32)},
      {"grey", test::gradient(64, 40).convertToFormat(QImage::Format_Grayscale8)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(c.image.save(&buffer, "PNG"));
    const QImage expected =
        QImage::fromData(bytes, "PNG").convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(expected.isNull());
    EXPECT_EQ(decodePng(bytes), expected);
    QImage into;
    ASSERT_TRUE(decodePngInto(bytes, into));
    EXPECT_EQ(into, expected);
  }
}

TEST(PngReader, RejectsDamagedInput) {
  const QByteArray png = encodePng(test::lineArt(20, 20));
  EXPECT_TRUE(decodePng(QByteArray("not a png")).isNull());
  EXPECT_TRUE(decodePng(png.left(png.size() / 2)).isNull());
  QByteArray flipped = png;
  flipped[png.size() / 2] = char(flipped[png.size() / 2] ^ 0x55);
  EXPECT_TRUE(decodePng(flipped).isNull());  // CRC and checksums are checked
}

// Decoding into a kept image gives what decodePng gives, reuses the kept
// buffer when it fits (a worker then touches no fresh memory) and fails on
// damaged input.
TEST(PngReader, DecodingIntoAKeptImage) {
  const struct {
    const char *name;
    QImage image;
  } cases[] = {
      {"noise of every alpha", test::noise(67, 45)},
      {"line art", test::lineArt(67, 45)},
  };
  QImage kept(67, 45, QImage::Format_ARGB32_Premultiplied);
  kept.fill(0xFF123456);
  const uchar *buffer = kept.constBits();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray png = encodePng(c.image);
    ASSERT_TRUE(decodePngInto(png, kept));
    EXPECT_EQ(kept, decodePng(png));
    EXPECT_EQ(kept.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(kept.constBits(), buffer);
  }
  // Another size, or a buffer still shared, gets a new image.
  QImage small(3, 5, QImage::Format_ARGB32_Premultiplied);
  const QByteArray png = encodePng(test::noise(67, 45, 11));
  ASSERT_TRUE(decodePngInto(png, small));
  EXPECT_EQ(small, decodePng(png));
  QImage shared = kept;
  ASSERT_TRUE(decodePngInto(png, shared));
  EXPECT_EQ(shared, decodePng(png));
  EXPECT_NE(kept, shared);
  EXPECT_FALSE(decodePngInto(png.left(png.size() / 2), kept));
  EXPECT_FALSE(decodePngInto(QByteArray("not a png"), kept));
}

namespace {
// The filter byte of every row, read back from the image data.
std::set<int> rowFilters(const QByteArray &png, int width) {
  QByteArray z;
  int pos = 8;
  while (pos + 8 <= png.size()) {
    const quint32 len = (quint32(uchar(png[pos])) << 24) | (quint32(uchar(png[pos + 1])) << 16) |
                        (quint32(uchar(png[pos + 2])) << 8) | quint32(uchar(png[pos + 3]));
    if (png.mid(pos + 4, 4) == "IDAT") z += png.mid(pos + 8, int(len));
    pos += 12 + int(len);
  }
  // qUncompress wants the expected size in front of a zlib stream.
  const quint32 n = 1u << 26;
  QByteArray sized(4, 0);
  sized[0] = char(n >> 24), sized[1] = char(n >> 16), sized[2] = char(n >> 8), sized[3] = char(n);
  const QByteArray rows = qUncompress(sized + z);
  std::set<int> types;
  for (qsizetype i = 0; i < rows.size(); i += qsizetype(width) * 4 + 1) types.insert(uchar(rows[i]));
  return types;
}
}  // namespace

namespace {
// Bands of rows that each favour one filter: repeated rows (Up), rows that
// climb left to right (Sub), rows that average their neighbours (Average),
// diagonal structure (Paeth). Opaque straight RGBA, odd width for the tails.
QImage filterBands() {
  const int w = 37, band = 8;
  QImage img(w, band * 4, QImage::Format_RGBA8888);
  std::mt19937 rng(9);
  auto px = [&](int x, int y) { return img.scanLine(y) + 4 * x; };
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        uchar &v = px(x, y)[c];
        const int kind = y / band;
        if (c == 3)
          v = 255;
        else if (kind == 0)
          v = y == 0 ? uchar(rng()) : px(x, y - 1)[c];
        else if (kind == 1)
          v = x == 0 ? uchar(rng()) : uchar(px(x - 1, y)[c] + 1 + c);
        else if (kind == 2)
          v = x == 0 ? uchar(rng()) : uchar((px(x - 1, y)[c] + px(x, y - 1)[c]) / 2);
        else
          v = (x == 0 || y % band == 0) ? uchar(rng()) : uchar(px(x - 1, y - 1)[c] + (rng() % 2));
      }
  return img;
}
}  // namespace

TEST(PngWriter, EveryRowFilterRoundTrips) {
  const QImage img = filterBands();
  const QByteArray png = encodePng(img, PngFilters::Adaptive);
  EXPECT_EQ(rowFilters(png, img.width()), (std::set<int>{0, 1, 2, 3, 4}));
  int w = 0, h = 0;
  EXPECT_EQ(decodePngToRgba(png, &w, &h), straightBytes(img));
  EXPECT_EQ(straightBytes(QImage::fromData(png, "PNG")), straightBytes(img));
}

// Smooth content is written with row filters, line art without; both paths
// must round-trip (the cases above) and both must actually be taken.
TEST(PngWriter, ChoosesRowFiltersBySampledContent) {
  const QImage smooth = test::gradient(130, 90);
  const std::set<int> smoothFilters = rowFilters(encodePng(smooth), smooth.width());
  EXPECT_GT(smoothFilters.size(), 1u);
  EXPECT_FALSE(smoothFilters.count(0) && smoothFilters.size() == 1);
  const QImage art = test::lineArt(200, 120);
  EXPECT_EQ(rowFilters(encodePng(art), art.width()), std::set<int>{0});
}

// On images small enough to be tried whole, the automatic choice is exactly
// the smaller of the two ways, whatever the content.
TEST(PngWriter, AutomaticFilteringPicksTheSmallerWay) {
  QImage onPaper(160, 120, QImage::Format_ARGB32_Premultiplied);
  onPaper.fill(QColor(250, 240, 220));
  {
    QPainter p(&onPaper);
    p.drawImage(0, 0, test::lineArt(160, 120));
  }
  for (const QImage &img :
       {test::lineArt(160, 120), test::gradient(160, 120), onPaper, test::noise(40, 40)}) {
    const qsizetype automatic = encodePng(img).size();
    const qsizetype best =
        std::min(encodePng(img, PngFilters::Adaptive).size(), encodePng(img, PngFilters::Unfiltered).size());
    EXPECT_EQ(automatic, best);
  }
}

namespace {
// The PNG with its header changed to declare width x height (the pixel data
// stays that of the small image).
QByteArray declaringSize(QByteArray png, quint32 width, quint32 height) {
  auto put = [&](int at, quint32 v) {
    for (int i = 0; i < 4; ++i) png[at + i] = char(v >> (24 - 8 * i));
  };
  put(16, width);
  put(20, height);
  const quint32 crc =
      quint32(crc32(0, reinterpret_cast<const Bytef *>(png.constData()) + 12, 17));  // chunk type and data
  put(29, crc);
  return png;
}
}  // namespace

// A header may claim any size; the readers refuse one beyond the canvas
// limit or the memory check before taking memory for it.
TEST(PngReader, DeclaredSizesBeyondTheLimitsAreRefusedBeforeDecoding) {
  const QByteArray small = encodePng(test::lineArt(20, 20));
  const QString dir = test::freshDir("declared");
  struct Case {
    quint32 w, h;
    bool readable;
  } cases[] = {{65536, 65536, false}, {16385, 16384, false}, {1u << 29, 1, false},
               // Few pixels for the limit, but sides no painter reaches.
               {4, 33554435, false}, {32768, 2, false}, {20, 20, true}};
  for (const auto &c : cases) {
    const QByteArray png = declaringSize(small, c.w, c.h);
    EXPECT_EQ(!decodePng(png).isNull(), c.readable) << c.w << "x" << c.h;
    const QString path = dir + QString("/%1x%2.png").arg(c.w).arg(c.h);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(png);
    f.close();
    // Full size through our decoder, scaled through Qt's reader.
    for (const QSize at : {QSize(0, 0), QSize(10, 10)}) {
      const QImage img = imageFromFile(path, at.width(), at.height());
      EXPECT_EQ(img.size() == QSize(1, 1), !c.readable) << c.w << "x" << c.h << " at " << at.width();
    }
  }
  // Within the canvas limit but more than the memory budget allows.
  setMemoryStateProvider([] { return std::optional<MemoryState>(MemoryState{100'000, 90'000, 0}); });
  EXPECT_TRUE(decodePng(declaringSize(small, 200, 200)).isNull());
  EXPECT_FALSE(decodePng(small).isNull());  // 20 x 20 fits; the cache's contents give way
  setMemoryStateProvider(nullptr);
}

// A drawing read straight at a whole fraction of its size is, pixel for
// pixel, the rounded mean of the d x d premultiplied pixels that Qt's own
// reader gives, whatever row filters and alpha the file holds; a file it
// cannot take that way gives null, so the caller reads it another way.
TEST(PngReader, ShrunkReadsAreTheMeanOfWhatQtReads) {
  auto reference = [](const QByteArray &png, int d) {
    const QImage full = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage out(full.width() / d, full.height() / d, QImage::Format_ARGB32_Premultiplied);
    const int n = d * d;
    for (int y = 0; y < out.height(); ++y)
      for (int x = 0; x < out.width(); ++x) {
        int s[4] = {0, 0, 0, 0};
        for (int dy = 0; dy < d; ++dy)
          for (int dx = 0; dx < d; ++dx) {
            const QRgb p = full.pixel(x * d + dx, y * d + dy);
            s[0] += qAlpha(p), s[1] += qRed(p), s[2] += qGreen(p), s[3] += qBlue(p);
          }
        out.setPixel(x, y,
                     qRgba((s[1] + n / 2) / n, (s[2] + n / 2) / n, (s[3] + n / 2) / n, (s[0] + n / 2) / n));
      }
    return out;
  };
  auto qtPng = [](const QImage &image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
  };
  const struct {
    const char *name;
    QByteArray png;
    std::vector<int> divisors;
  } cases[] = {
      {"every row filter, opaque", encodePng(filterBands(), PngFilters::Adaptive), {1}},
      {"noise of every alpha, filtered rows",
       encodePng(test::noise(96, 60), PngFilters::Adaptive),
       {1, 2, 3, 4}},
      {"line art, unfiltered", encodePng(test::lineArt(300, 156), PngFilters::Unfiltered), {2, 3, 4}},
      {"noise from Qt's writer", qtPng(test::noise(64, 48).convertToFormat(QImage::Format_ARGB32)), {2, 8}},
  };
  for (const auto &c : cases) {
    const QImage qt = QImage::fromData(c.png, "PNG");
    for (int d : c.divisors) {
      SCOPED_TRACE(std::string(c.name) + " / " + std::to_string(d));
      const QImage shrunk = decodePngAtDivisor(c.png, qt.width() / d, qt.height() / d);
      ASSERT_FALSE(shrunk.isNull());
      EXPECT_EQ(shrunk, reference(c.png, d));
    }
  }
  const QByteArray art = encodePng(test::lineArt(300, 156));
  EXPECT_TRUE(decodePngAtDivisor(art, 300 / 7, 156 / 7).isNull());                   // not a whole multiple
  EXPECT_TRUE(decodePngAtDivisor(encodePng(test::noise(90, 90)), 10, 10).isNull());  // more than 8 times
  EXPECT_TRUE(decodePngAtDivisor(qtPng(test::gradient(64, 40).convertToFormat(QImage::Format_RGB32)), 32, 20)
                  .isNull());                                                // not RGBA
  EXPECT_TRUE(decodePngAtDivisor(art.left(art.size() / 2), 150, 78).isNull());  // damaged
}

}  // namespace png_test
