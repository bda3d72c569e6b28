#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "paint/FloodFill.h"
#include "paint/PaintEngine.h"
#include "utils/FFIBridge.h"

namespace flood_fill_test {

using namespace zt;

namespace {

// Fills go through the image library binding, as in the running program;
// the paint engine installs the fill there.
const bool engineInstalled = (installPaintEngine(), true);

QImage blank(int w, int h, QRgb c = 0) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(c);
  return img;
}

// A square outline of `thick` black pixels from (x0, y0) to (x1, y1)
// inclusive, with an opening of `opening` pixels in its top side.
QImage outline(int w, int h, int x0, int y0, int x1, int y1, int thick, int opening = 0) {
  QImage img = blank(w, h);
  QPainter p(&img);
  p.fillRect(QRect(QPoint(x0, y0), QPoint(x1, y0 + thick - 1)), Qt::black);
  p.fillRect(QRect(QPoint(x0, y1 - thick + 1), QPoint(x1, y1)), Qt::black);
  p.fillRect(QRect(QPoint(x0, y0), QPoint(x0 + thick - 1, y1)), Qt::black);
  p.fillRect(QRect(QPoint(x1 - thick + 1, y0), QPoint(x1, y1)), Qt::black);
  if (opening > 0) {
    const int mid = (x0 + x1) / 2;
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillRect(QRect(mid - opening / 2, y0, opening, thick), Qt::transparent);
  }
  return img;
}

int maskAlpha(const QImage &m, int x, int y) {
  return qAlpha(m.pixel(x, y));
}

QImage fill(const QImage &img, int x, int y, int tolerance, int expand, int blur, int gap) {
  FloodFiller f(tolerance, expand, blur, gap);
  return f.floodFill(img, x, y);
}

}  // namespace

TEST(FloodFillTest, FillsTheInsideOfAClosedShapeExactly) {
  const QImage img = outline(40, 30, 5, 5, 30, 25, 2);
  const QImage m = fill(img, 15, 15, 0, 0, 0, 0);
  ASSERT_FALSE(m.isNull());
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool inside = x >= 7 && x <= 28 && y >= 7 && y <= 23;
      ASSERT_EQ(maskAlpha(m, x, y), inside ? 255 : 0) << x << "," << y;
    }
  // From outside, the fill covers the outside and leaves the inside.
  const QImage o = fill(img, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(maskAlpha(o, 39, 29), 255);
  EXPECT_EQ(maskAlpha(o, 15, 15), 0);
  EXPECT_EQ(maskAlpha(o, 5, 5), 0);
}

TEST(FloodFillTest, ToleranceDecidesWhichColoursJoin) {
  // Left half one grey, right half ten steps lighter.
  QImage img = blank(20, 10, 0xFF646464);
  for (int y = 0; y < 10; ++y)
    for (int x = 10; x < 20; ++x) img.setPixel(x, y, 0xFF6E6E6E);
  for (auto [tol, rightFilled] : {std::pair{0, false}, {9, false}, {10, true}, {255, true}}) {
    const QImage m = fill(img, 2, 2, tol, 0, 0, 0);
    EXPECT_EQ(maskAlpha(m, 2, 2), 255) << tol;
    EXPECT_EQ(maskAlpha(m, 15, 5), rightFilled ? 255 : 0) << tol;
  }
  // Alpha counts as a channel too: half-transparent black differs from
  // transparent by 128.
  QImage a = blank(4, 1);
  a.setPixel(3, 0, 0x80000000);
  EXPECT_EQ(maskAlpha(fill(a, 0, 0, 127, 0, 0, 0), 3, 0), 0);
  EXPECT_EQ(maskAlpha(fill(a, 0, 0, 128, 0, 0, 0), 3, 0), 255);
}

TEST(FloodFillTest, GapClosingKeepsTheFillInsideAnOpenOutline) {
  const QImage img = outline(60, 50, 10, 10, 49, 39, 2, 8);
  struct Case {
    int gap;
    bool leaks;
  } cases[] = {{0, true}, {4, true}, {8, false}, {12, false}};
  for (const Case &c : cases) {
    const QImage m = fill(img, 30, 25, 0, 0, 0, c.gap);
    SCOPED_TRACE(c.gap);
    EXPECT_EQ(maskAlpha(m, 0, 0) == 255, c.leaks);
    EXPECT_EQ(maskAlpha(m, 30, 25), 255);
    // The fill grows back to the outline: the pixels just inside the lines,
    // far from the opening, are filled.
    EXPECT_EQ(maskAlpha(m, 12, 25), 255);
    EXPECT_EQ(maskAlpha(m, 47, 37), 255);
    EXPECT_EQ(maskAlpha(m, 20, 12), 255);
    EXPECT_EQ(maskAlpha(m, 11, 25), 0);  // the line itself
  }
  // Growing back never steps across a one-pixel diagonal line.
  QImage diag = blank(40, 40);
  for (int i = 0; i < 40; ++i) diag.setPixel(i, i, 0xFF000000);
  for (int gap : {0, 6, 20}) {
    const QImage d = fill(diag, 30, 5, 0, 0, 0, gap);
    EXPECT_EQ(maskAlpha(d, 30, 5), 255) << gap;
    for (int i = 1; i < 40; ++i) EXPECT_EQ(maskAlpha(d, i - 1, i), 0) << gap << " " << i;
  }
  // A seed in a channel narrower than the gap still fills it.
  const QImage narrow = outline(30, 30, 5, 5, 24, 10, 2);  // inside: rows 7..8
  const QImage m = fill(narrow, 15, 7, 0, 0, 0, 10);
  EXPECT_EQ(maskAlpha(m, 8, 8), 255);
  EXPECT_EQ(maskAlpha(m, 0, 0), 0);
}

TEST(FloodFillTest, ExpandGrowsTheMaskUnderTheOutline) {
  const QImage img = outline(40, 40, 5, 5, 34, 34, 6);  // inside 11..28
  for (int expand : {0, 1, 3}) {
    const QImage m = fill(img, 20, 20, 0, expand, 0, 0);
    EXPECT_EQ(maskAlpha(m, 11 - expand, 20), 255) << expand;
    EXPECT_EQ(maskAlpha(m, 10 - expand, 20), 0) << expand;
    EXPECT_EQ(maskAlpha(m, 20, 28 + expand), 255) << expand;
    EXPECT_EQ(maskAlpha(m, 20, 29 + expand), 0) << expand;
  }
  // Diagonal growth is round, not square: the corner pixel diagonally 3 away
  // stays out at expand 3 (its distance is 4.2).
  const QImage m = fill(img, 20, 20, 0, 3, 0, 0);
  EXPECT_EQ(maskAlpha(m, 8, 8), 0);
  EXPECT_EQ(maskAlpha(m, 9, 9), 255);
}

TEST(FloodFillTest, BlurSoftensTheEdgeWithClampedBorders) {
  // Left 20 columns open, a wall from column 20 on.
  QImage img = blank(40, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 20; x < 40; ++x) img.setPixel(x, y, 0xFF000000);
  const QImage sharp = fill(img, 5, 5, 0, 0, 0, 0);
  EXPECT_EQ(maskAlpha(sharp, 19, 10), 255);
  EXPECT_EQ(maskAlpha(sharp, 20, 10), 0);
  const QImage soft = fill(img, 5, 5, 0, 0, 3, 0);
  // A Gaussian of sigma 3 across a step: 0.5 + erf(d / (3 sqrt 2)) / 2.
  auto expected = [](double d) { return 255 * (0.5 + 0.5 * std::erf(d / (3 * std::sqrt(2.0)))); };
  for (int x = 14; x < 26; ++x) EXPECT_NEAR(maskAlpha(soft, x, 10), expected(19.5 - x), 3) << x;
  // Clamped edges: the border of the image does not darken the mask.
  EXPECT_EQ(maskAlpha(soft, 0, 0), 255);
  EXPECT_EQ(maskAlpha(soft, 5, 19), 255);
}

TEST(FloodFillTest, FailedFillsLeaveTheDrawingAlone) {
  const QImage img = blank(10, 10);
  quint32 px[4] = {1, 2, 3, 4};
  EXPECT_NE(floodFillPixels(px, 2, 2, 2, 0, 0, 0, 0), 0);
  EXPECT_EQ(px[0], 1u);
  EXPECT_TRUE(fill(img, -1, 3, 0, 0, 0, 0).isNull());
  auto stroke = makeFillStroke(50, 3, Paint{}, 0, 255, 255, 1, 0, 0, 0, 0);
  EXPECT_FALSE(renderFillStroke(img, img, *stroke).has_value());
  // A replaced entry (the image library's, say) that fails is honoured too.
  auto failing = [](quint32 *, int, int, int, int, int, int, int) { return 3; };
  auto ok = makeFillStroke(5, 5, Paint{}, 0, 255, 255, 1, 0, 0, 0, 0);
  EXPECT_FALSE(renderFillStroke(img, img, *ok, failing).has_value());
}

TEST(FloodFillTest, FillStrokeRecordsOnePointAndPaintsFullOpacity) {
  const Paint red{0xFFFF0000, QPainter::CompositionMode_DestinationOver};
  auto s = makeFillStroke(12.7, 4.2, red, 3, 40, 50, 2, 1, 7, 5, 2);
  ASSERT_EQ(s->points.size(), 1u);
  EXPECT_EQ(s->points[0], (StrokePoint{12.7, 4.2, 1, 1}));
  EXPECT_TRUE(s->isFill);
  EXPECT_EQ(s->size, 3);
  EXPECT_EQ(s->blur, 1);
  EXPECT_EQ(s->tolerance, 7);
  EXPECT_EQ(s->gap, 5);
  EXPECT_EQ(s->sample, 2);
  EXPECT_EQ(s->opacity, 40);

  // A drawing: a blue 2-pixel-wide outline; fill inside with each blend mode.
  const QImage drawing = [] {
    QImage d = outline(20, 20, 2, 2, 17, 17, 2);
    QPainter p(&d);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(d.rect(), QColor(0, 0, 255));
    return d;
  }();
  struct Case {
    QPainter::CompositionMode mode;
    QRgb onLine, inside;
  } cases[] = {
      {QPainter::CompositionMode_SourceOver, 0xFFFF0000, 0xFFFF0000},       // in front
      {QPainter::CompositionMode_DestinationOver, 0xFF0000FF, 0xFFFF0000},  // behind
      {QPainter::CompositionMode_SourceAtop, 0xFFFF0000, 0x00000000},       // inside
  };
  for (const Case &c : cases) {
    auto st = makeFillStroke(10, 10, Paint{0xFFFF0000, c.mode}, 2, 26, 26, 1, 0, 0, 0, 0);
    auto out = renderFillStroke(drawing, drawing, *st);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->pixel(3, 10), c.onLine) << c.mode;   // the line, reached by expand 2
    EXPECT_EQ(out->pixel(10, 10), c.inside) << c.mode;  // opacity 26 is ignored
    EXPECT_EQ(out->pixel(0, 0), 0u) << c.mode;
  }
}

TEST(FloodFillTest, SampleDecidesWhatStopsTheFill) {
  // The drawing is empty; a line on another layer splits the canvas.
  const QImage drawing = blank(30, 10);
  QImage others = blank(30, 10);
  for (int y = 0; y < 10; ++y) others.setPixel(15, y, 0xFF000000);
  auto st = makeFillStroke(3, 3, Paint{0xFF00FF00, QPainter::CompositionMode_SourceOver}, 0, 255, 255, 1, 0,
                           0, 0, 0);
  // Sample 0 is the drawing alone: the other layer's line does not stop it.
  auto own = renderFillStroke(drawing, drawing, *st);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->pixel(25, 5), 0xFF00FF00u);
  // A composed sample holding the line stops it; the line is not painted
  // into the drawing.
  auto all = renderFillStroke(drawing, others, *st);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->pixel(14, 5), 0xFF00FF00u);
  EXPECT_EQ(all->pixel(15, 5), 0u);
  EXPECT_EQ(all->pixel(25, 5), 0u);
}

TEST(FloodFillTest, EyedropperReadsRgbaAndBlackOutside) {
  QByteArray px(2 * 2 * 4, 0);
  const char pixel[4] = {10, 20, 30, char(255)};
  memcpy(px.data() + (1 + 1 * 2) * 4, pixel, 4);
  EXPECT_EQ(pickColor(px, 2, 2, 1, 1), qRgba(10, 20, 30, 255));
  EXPECT_EQ(pickColor(px, 2, 2, 0, 0), qRgba(0, 0, 0, 0));
  for (auto [x, y] : {std::pair{-1, 0}, {2, 0}, {0, -1}, {0, 2}})
    EXPECT_EQ(pickColor(px, 2, 2, x, y), 0xFF000000u);
  // A buffer shorter than the canvas answers black beyond its end.
  EXPECT_EQ(pickColor(px.left(8), 2, 2, 1, 1), 0xFF000000u);
}

TEST(FloodFillTest, AsyncFillWorksOnItsOwnCopy) {
  QImage img = outline(20, 20, 2, 2, 17, 17, 2);
  auto fut = FloodFiller::floodFillAsync(FloodFiller(0, 0, 0, 0), img, 10, 10);
  img.fill(Qt::black);  // the caller's image may change meanwhile
  const QImage m = fut.result();
  EXPECT_EQ(maskAlpha(m, 10, 10), 255);
  EXPECT_EQ(maskAlpha(m, 0, 0), 0);
}


TEST(FloodFillBridge, InstalledFillRunsOnAWorker) {
  zt::installPaintEngine();
  // A closed 20x20 square outline on a 40x40 transparent canvas.
  QImage img(40, 40, QImage::Format_ARGB32_Premultiplied);
  img.fill(0);
  for (int i = 10; i < 30; ++i) {
    img.setPixel(i, 10, 0xFF000000);
    img.setPixel(i, 29, 0xFF000000);
    img.setPixel(10, i, 0xFF000000);
    img.setPixel(29, i, 0xFF000000);
  }
  QByteArray bytes(reinterpret_cast<const char *>(img.constBits()), img.sizeInBytes());
  auto task = zt::FFIBridge::floodFillInWorker(bytes, 40, 40, 20, 20, 0, 0, 0);
  std::optional<QByteArray> mask = QCoro::waitFor(task);
  ASSERT_TRUE(mask.has_value());
  auto alphaAt = [&](int x, int y) {
    return static_cast<unsigned char>((*mask)[(y * 40 + x) * 4 + 3]);
  };
  EXPECT_GT(alphaAt(20, 20), 0);
  EXPECT_EQ(alphaAt(2, 2), 0);
}

// The mask grows from the region's edge only; it must cover exactly the
// cells that a full distance transform from the region reaches.
TEST(FloodFillTest, GrowingFromTheEdgeMatchesTheDistanceTransform) {
  QImage art = blank(160, 120);
  {
    QPainter p(&art);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 3));
    p.drawEllipse(QRectF(10, 8, 120, 100));
    p.drawLine(QPointF(20, 100), QPointF(150, 15));
    p.drawRect(QRect(60, 40, 30, 25));
    p.setPen(QPen(Qt::black, 1));
    p.drawArc(QRectF(100, 60, 50, 50), 30 * 16, 300 * 16);
  }
  struct Seed {
    int x, y;
  };
  for (const Seed s : {Seed{70, 30}, Seed{2, 2}, Seed{75, 50}, Seed{120, 85}})
    for (int gap : {0, 6})
      for (int expand : {1, 2, 3, 5, 9}) {
        setFloodFillExpandByDistanceTransform(true);
        const QImage reference = fill(art, s.x, s.y, 10, expand, 0, gap);
        setFloodFillExpandByDistanceTransform(false);
        const QImage grown = fill(art, s.x, s.y, 10, expand, 0, gap);
        ASSERT_FALSE(reference.isNull());
        EXPECT_EQ(grown, reference) << "seed " << s.x << "," << s.y << " gap " << gap << " expand " << expand;
      }
}

}  // namespace flood_fill_test
