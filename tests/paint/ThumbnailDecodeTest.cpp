// Pictures made from drawings halved while they are decoded: the same
// pixels as halving the whole decoded drawing, and the same composition as
// before for a project of full-size drawings.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>

#include "TestFiles.h"
#include "TestSupport.h"
#include "paint/LayerCompose.h"
#include "paint/Thumbnails.h"
#include "utils/Png.h"
#include "utils/Utils.h"

namespace thumbnail_decode_test {

using namespace zt;

namespace {

// What pictures were made from before drawings were halved while decoding:
// the whole drawing decoded (here by Qt's own reader, so our row decoding is
// checked too), then halved while at least twice the picture.
QImage halvedWhole(const QByteArray &png, int w, int h) {
  QImage full = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32_Premultiplied);
  while (full.width() >= 2 * w && full.height() >= 2 * h) full = halfSize(full);
  return full;
}

// Soft shapes in several colours and alphas over clear pixels, so every
// rounding of the premultiplied means shows.
QImage busyDrawing(int w, int h, int seed) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(0);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 12; ++i) {
    p.setBrush(QColor::fromHsv((seed * 37 + i * 53) % 360, 120 + i * 10, 250 - i * 9, 40 + i * 18));
    p.drawEllipse(QPointF((seed * 131 + i * 97) % w, (seed * 71 + i * 59) % h), w / 7.0 + i, h / 5.0 - i);
  }
  return img;
}

// A project folder of the current format with a white 1920 x 1080 canvas
// and no layers yet.
QString writeCanvas(const QString &folder) {
  test::put(folder + "/data.txt",
            "appVersion:2.12\ncanvasWidth:1920\ncanvasHeight:1080\nframesPerSecond:12\n"
            "backgroundColor:4294967295\n");
  return folder;
}

int maxChannelDifference(const QImage &a, const QImage &b) {
  const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (x.size() != y.size()) return 256;
  int most = 0;
  for (int r = 0; r < x.height(); ++r)
    for (int c = 0; c < x.width(); ++c) {
      const QRgb p = x.pixel(c, r), q = y.pixel(c, r);
      for (int shift : {0, 8, 16, 24})
        most = std::max(most, std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)));
    }
  return most;
}

}  // namespace

TEST(Thumbnails, DrawingsHalvedWhileDecodingMatchHalvingTheWholeDrawing) {
  // Our writer's RGBA files take the fast path; Qt's writer gives other
  // colour types and filters, which libspng hands over row by row.
  struct Case {
    int w, h, pw, ph;
    bool ours;
  } cases[] = {
      {1920, 1080, 50, 28, true}, {1921, 1081, 50, 28, true}, {1080, 1920, 28, 50, true},
      {333, 97, 50, 16, true},    {100, 100, 50, 50, true},   {1920, 1080, 50, 28, false},
      {1001, 777, 50, 38, false}, {60, 40, 50, 33, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 x %2 %3").arg(c.w).arg(c.h).arg(c.ours ? "ours" : "Qt's").toStdString());
    QImage drawing = busyDrawing(c.w, c.h, c.w + c.h);
    QByteArray png;
    if (c.ours) {
      png = encodePng(drawing);
    } else {
      // An opaque RGB file (colour type 2) with Qt's own filters.
      drawing = drawing.convertToFormat(QImage::Format_RGB32);
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      ASSERT_TRUE(drawing.save(&buffer, "PNG"));
      ASSERT_NE(uchar(png[25]), 6);
    }
    const QImage shrunk = decodePngShrunk(png, c.pw, c.ph);
    const QImage reference = halvedWhole(png, c.pw, c.ph);
    ASSERT_FALSE(shrunk.isNull());
    EXPECT_EQ(shrunk.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(shrunk.size(), reference.size());
    EXPECT_EQ(maxChannelDifference(shrunk, reference), 0);
  }
  // A file that is no PNG, or one cut short, decodes to nothing.
  const QByteArray good = encodePng(busyDrawing(400, 300, 1));
  EXPECT_TRUE(decodePngShrunk("not a picture", 50, 50).isNull());
  EXPECT_TRUE(decodePngShrunk(good.left(good.size() / 2), 50, 50).isNull());
}

TEST(Thumbnails, PicturesOfFullSizeDrawingsMatchTheWholeDrawingsComposition) {
  // The same project twice: once with full-size drawings, once with the
  // drawings already brought to the picture's size the way whole drawings
  // were (decoded, halved, scaled smoothly). Both must compose alike.
  const QString root = test::freshDir("thumbsame");
  const QString big = writeCanvas(root + "/big.zt");
  const QString little = writeCanvas(root + "/little.zt");
  // A normal base, a normal layer, and a multiplied layer at 60 clipped to it.
  const QByteArray layerData[] = {
      "layerName:L\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n0000:0001:1:\n",
      "layerName:L\nlayerOpacity:100\nlayerBlendMode:Normal\nlayerClippingMask:false\n0000:0001:1:\n",
      "layerName:L\nlayerOpacity:60\nlayerBlendMode:Multiply\nlayerClippingMask:true\n0000:0001:1:\n"};
  for (int i = 0; i < 3; ++i) {
    const QImage drawing = busyDrawing(1920, 1080, i + 1);
    const QImage before = halvedWhole(encodePng(drawing), 50, 28)
                              .scaled(50, 28, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (const auto &[folder, image] : {std::pair{big, drawing}, std::pair{little, before}}) {
      const QString dir = folder + "/" + padNumber(i, 4);
      test::put(dir + "/layerData.txt", layerData[i]);
      ASSERT_TRUE(writePngFile(dir + "/0000.png", image));
    }
  }
  const QImage fromFull = Thumbnails::compose(big, 50, 50, true);
  const QImage fromSmall = Thumbnails::compose(little, 50, 50, true);
  // Something was drawn besides the white ground and the outline.
  int coloured = 0;
  for (int y = 12; y < 38; ++y)
    for (int x = 1; x < 49; ++x) coloured += fromFull.pixel(x, y) != 0xFFFFFFFFu;
  EXPECT_GT(coloured, 100);
  // The small files went through straight alpha once more: a step of
  // rounding apart at most.
  EXPECT_LE(maxChannelDifference(fromFull, fromSmall), 2);
}

}  // namespace thumbnail_decode_test
