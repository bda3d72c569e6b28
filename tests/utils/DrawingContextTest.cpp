#include <gtest/gtest.h>

#include "ImageTestSupport.h"
#include "utils/DrawingContext.h"

namespace drawing_context_test {

using namespace zt;

namespace {
QImage solid(int w, int h, QRgb premultiplied) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(premultiplied);
  return img;
}
bool allPixels(const QImage &img, QRgb value) {
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixel(x, y) != value) return false;
  return true;
}
}  // namespace

TEST(DrawingContext, BlankSurfaceAndCopies) {
  DrawingContext blank(7, 5);
  const QImage empty = blank.getImageFinal();
  EXPECT_EQ(empty.size(), QSize(7, 5));
  EXPECT_EQ(empty.format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_TRUE(allPixels(empty, 0));
  EXPECT_TRUE(blank.getImageFinal().isNull());  // used once

  QImage art = test::lineArt(40, 30);
  const QImage original = art.copy();
  auto copy = DrawingContext::fromImage(art);
  const QImage out = copy->getImageFinal();
  art.fill(Qt::red);  // the source can go its own way
  EXPECT_EQ(out, original);
}

TEST(DrawingContext, DrawImageDefaultsStretchAndSettingsReset) {
  DrawingContext plain(30, 20);
  const QImage art = test::lineArt(30, 20);
  plain.drawImage(art);
  EXPECT_EQ(plain.getImageFinal(), art);  // same size: a plain copy

  DrawingContext stretch(8, 8);
  stretch.drawImage(solid(2, 2, 0xFF00FF00));
  EXPECT_TRUE(allPixels(stretch.getImageFinal(), 0xFF00FF00));

  // A half-alpha destination-out draw, then a default draw: full alpha, over.
  DrawingContext ctx(4, 4);
  ctx.fillColor(QColor(0, 0, 255));
  ctx.drawImage(solid(4, 4, 0xFFFFFFFF),
                {.alpha = 128, .blendMode = QPainter::CompositionMode_DestinationOut});
  ctx.drawImage(solid(2, 2, 0xFFFF0000), {.x = 0, .y = 0, .width = 2, .height = 2});
  const QImage out = ctx.getImageFinal();
  EXPECT_EQ(out.pixel(0, 0), 0xFFFF0000u);
  EXPECT_NEAR(qAlpha(out.pixel(3, 3)), 127, 1);
  EXPECT_EQ(ctx.canvas().isActive(), false);  // after finishing, drawing goes nowhere
}

TEST(DrawingContext, FillColorReplacesAndStrokeRectKeepsThePen) {
  DrawingContext ctx(10, 10);
  ctx.fillColor(QColor(255, 0, 0));
  ctx.fillColor(Qt::transparent);  // source mode: clears
  QPainter &p = ctx.canvas();
  p.setPen(QPen(QColor(1, 2, 3), 5, Qt::DashLine));
  ctx.strokeRect(2, 2, 6, 6);
  EXPECT_EQ(p.pen().color(), QColor(1, 2, 3));
  EXPECT_EQ(p.pen().widthF(), 5);
  EXPECT_EQ(p.pen().style(), Qt::DashLine);
  const QImage out = ctx.getImageFinal();
  EXPECT_EQ(out.pixel(2, 5), 0xFF000000u);  // on the outline
  EXPECT_EQ(out.pixel(5, 5), 0u);           // inside: stroked, not filled
  EXPECT_EQ(out.pixel(0, 0), 0u);           // cleared
}

TEST(DrawingContext, SavedLayerCompositesWithAlphaAndBlendMode) {
  // Painting a layer at half alpha: overlapping shapes inside the layer do
  // not add up, the layer as a whole is halved.
  DrawingContext ctx(4, 1);
  ctx.saveLayer(128);
  ctx.canvas().fillRect(0, 0, 3, 1, Qt::black);
  ctx.canvas().fillRect(1, 0, 3, 1, Qt::black);
  EXPECT_EQ(ctx.saveCount(), 1);
  ctx.restore();
  const QImage out = ctx.getImageFinal();
  for (int x = 0; x < 4; ++x) EXPECT_NEAR(qAlpha(out.pixel(x, 0)), 128, 1) << x;

  // Blend mode of the layer: multiply over white.
  DrawingContext mul(2, 2);
  mul.fillColor(QColor(255, 255, 255));
  mul.saveLayer(255, QPainter::CompositionMode_Multiply);
  mul.canvas().fillRect(0, 0, 2, 2, QColor(255, 0, 0));
  mul.restore();
  EXPECT_TRUE(allPixels(mul.getImageFinal(), 0xFFFF0000));

  // Source-in inside a layer keeps the colour to the layer's coverage only
  // (the stroke colouring step), leaving what lies below alone.
  DrawingContext tint(3, 1);
  tint.fillColor(QColor(0, 0, 255));
  tint.saveLayer(255);
  tint.canvas().fillRect(0, 0, 1, 1, Qt::white);
  tint.canvas().setCompositionMode(QPainter::CompositionMode_SourceIn);
  tint.canvas().fillRect(0, 0, 3, 1, QColor(0, 255, 0));
  tint.restore();
  const QImage t = tint.getImageFinal();
  EXPECT_EQ(t.pixel(0, 0), 0xFF00FF00u);
  EXPECT_EQ(t.pixel(2, 0), 0xFF0000FFu);
}

TEST(DrawingContext, NestedSavesTransformsAndCustomCompositors) {
  DrawingContext ctx(10, 10);
  ctx.save();
  ctx.canvas().translate(5, 5);
  ctx.saveLayer(255);
  ctx.canvas().fillRect(0, 0, 2, 2, Qt::red);  // the layer paints with the transform
  ctx.restore();
  ctx.restore();
  ctx.canvas().fillRect(0, 0, 1, 1, Qt::blue);  // transform gone again
  ctx.restore();                                // nothing left: ignored
  int seen = -1;
  ctx.saveLayer(77, [&](QImage &below, const QImage &layer, int alpha) {
    seen = alpha;
    below.setPixel(9, 9, layer.pixel(9, 9));
  });
  ctx.canvas().fillRect(9, 9, 1, 1, Qt::green);
  // getImageFinal closes what is still open.
  const QImage out = ctx.getImageFinal();
  EXPECT_EQ(out.pixel(5, 5), 0xFFFF0000u);
  EXPECT_EQ(out.pixel(0, 0), 0xFF0000FFu);
  EXPECT_EQ(out.pixel(4, 4), 0u);
  EXPECT_EQ(seen, 77);
  EXPECT_EQ(out.pixel(9, 9), 0xFF00FF00u);
}

TEST(DrawingContext, DisposeAbandonsAndIsHarmlessAfterFinishing) {
  DrawingContext a(5, 5);
  a.saveLayer(100);
  a.canvas().fillRect(0, 0, 5, 5, Qt::red);
  a.dispose();
  EXPECT_FALSE(a.canvas().isActive());
  EXPECT_TRUE(a.getImageFinal().isNull());

  DrawingContext b(3, 3);
  b.fillColor(Qt::red);
  const QImage img = b.getImageFinal();
  b.dispose();
  EXPECT_TRUE(allPixels(img, 0xFFFF0000));
}

}  // namespace drawing_context_test
