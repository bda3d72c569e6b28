#include <gtest/gtest.h>
#include <zlib.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QtEndian>

#include "PaintTestSupport.h"
#include "paint/Clipboard.h"
#include "paint/Lasso.h"
#include "utils/ImageExtensions.h"
#include "utils/Png.h"

namespace clipboard_test {

using namespace zt;

namespace {

// A semi-transparent selection: it goes through straight alpha on the way,
// and the own-copy check compares against what the PNG decodes to.
QImage softSelection() {
  QImage img = test::transparentImage(64, 48);
  for (int y = 10; y < 30; ++y)
    for (int x = 8; x < 40; ++x)
      img.setPixel(x, y, qPremultiply(qRgba(x * 5, y * 7, 200, 3 + (x * y) % 250)));
  return img;
}

// A PNG whose header claims width x height; only the header is valid.
QByteArray pngHeaderClaiming(quint32 width, quint32 height) {
  QImage tiny(1, 1, QImage::Format_ARGB32);
  tiny.fill(0xff00ff00);
  QByteArray png = encodePng(tiny);
  // IHDR data starts after the 8-byte signature, 4-byte length and "IHDR".
  qToBigEndian(width, png.data() + 16);
  qToBigEndian(height, png.data() + 20);
  const quint32 crc = quint32(::crc32(0, reinterpret_cast<const Bytef *>(png.constData() + 12), 17));
  qToBigEndian(crc, png.data() + 29);
  return png;
}

}  // namespace

TEST(Clipboard, RoundTripRecognisesTheOwnCopy) {
  const QImage selection = softSelection();
  const QByteArray png = encodePng(selection);
  ASSERT_FALSE(png.isEmpty());
  writePngToClipboard(png);

  const QMimeData *data = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(data);
  for (const QString &f : clipboardPngFormats()) {
    EXPECT_TRUE(data->hasFormat(f)) << f.toStdString();
    EXPECT_EQ(data->data(f), png) << f.toStdString();
  }

  // What the copy keeps is the image decoded from the bytes it wrote, so the
  // paste finds it equal although PNG changed some colour values.
  const PastedImage copied = decodeClipboardImage(png);
  ASSERT_FALSE(copied.image.isNull());
  const std::optional<QByteArray> read = readPngFromClipboard();
  ASSERT_TRUE(read);
  const PastedImage pasted = decodeClipboardImage(*read);
  ASSERT_TRUE(pasted.error.isEmpty());
  EXPECT_EQ(pasted.image.format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_TRUE(sameAs(pasted.image, copied.image));
  EXPECT_EQ(pasted.image.size(), selection.size());
  // Any other image is not the own copy.
  QImage other = copied.image.copy();
  other.setPixel(0, 0, 0xff000000);
  EXPECT_FALSE(sameAs(pasted.image, other));
}

TEST(Clipboard, ReadsPngUnderAnyOfItsNames) {
  const QByteArray png = encodePng(softSelection());
  for (const QString &f : clipboardPngFormats()) {
    QMimeData d;
    d.setData(f, png);
    EXPECT_EQ(pngFromMimeData(&d), png) << f.toStdString();
  }
  QMimeData text;
  text.setText("not an image");
  EXPECT_FALSE(pngFromMimeData(&text));
  EXPECT_FALSE(pngFromMimeData(nullptr));
}

TEST(Clipboard, RefusesImagesTooLargeBeforeDecoding) {
  struct Case {
    quint32 w, h;
    bool refused;
  };
  const Case cases[] = {
      {40000, 10, true},         // a side beyond what the painter addresses
      {20000, 20000, true},      // 400 million pixels
      {8192, 8193, true},        // just over the pixel budget
      {maxPasteSide, 2, false},  // allowed size: passes the check, then fails to decode (header only)
  };
  for (const Case &c : cases) {
    const PastedImage r = decodeClipboardImage(pngHeaderClaiming(c.w, c.h));
    EXPECT_TRUE(r.image.isNull());
    EXPECT_EQ(!r.error.isEmpty(), c.refused) << c.w << " x " << c.h;
    if (c.refused) {
      EXPECT_TRUE(r.error.contains(QString::number(c.w))) << r.error.toStdString();
    }
  }
  // Bytes that are no image end the paste without a message.
  const PastedImage junk = decodeClipboardImage(QByteArray("definitely not a picture"));
  EXPECT_TRUE(junk.image.isNull());
  EXPECT_TRUE(junk.error.isEmpty());
  EXPECT_TRUE(decodeClipboardImage(QByteArray()).image.isNull());
}

TEST(Clipboard, PasteShiftKeepsThePlaceAboutTheCentre) {
  EXPECT_EQ(pasteShift(QSize(1920, 1080), QSize(1920, 1080)), QPointF(0, 0));
  EXPECT_EQ(pasteShift(QSize(1920, 1080), QSize(1280, 720)), QPointF(320, 180));
  EXPECT_EQ(pasteShift(QSize(800, 600), QSize(1000, 601)), QPointF(-100, -0.5));
}

}  // namespace clipboard_test
