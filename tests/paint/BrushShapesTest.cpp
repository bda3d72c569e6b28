/*
 * Checks how brush shapes are fitted, stored, loaded, deleted and stamped. Shapes share one index
 * range: the four built-in ones are 0 to 3, and custom ones follow from 4 in the order of the
 * non-empty lines of the folder's "brushes" file, each line an id whose picture is id + ".png".
 * fitShape turns a picture into a 300 x 300 black shape, addBrush writes it and extends the list,
 * and loadbrushes fills a BrushShapes object from the folder. deleteBrush is static and works on
 * the folder and the two indices handed to it, so a test loads again to see the result in its
 * object.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "PaintTestSupport.h"
#include "utils/Utils.h"

namespace brush_shapes_test {

using namespace zt;
using namespace zt::test;

namespace {

// The smallest rectangle holding every pixel with any alpha at all, even 1. It grows from a null
// QRect, which union ignores, so a fully transparent image gives a null rectangle.
QRect alphaBounds(const QImage &img) {
  QRect r;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qAlpha(img.pixel(x, y))) r |= QRect(x, y, 1, 1);
  return r;
}

// A file that can't be opened reads as empty, so comparing with non-empty text also proves that
// the file exists.
QByteArray fileBytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QImage opaque(int w, int h, QRgb c) {
  QImage img(w, h, QImage::Format_ARGB32);
  // The fill takes the raw ARGB value, so the image is opaque only if c has 0xFF in its top byte.
  img.fill(c);
  return img;
}

}  // namespace

TEST(BrushShapes, BuiltInShapesAreBlackDiscsOfTheirOwn) {
  const BrushShapes &s = sharedShapes();
  // Fatal on failure, because the loop below indexes the lists up to 3.
  ASSERT_EQ(s.count(), 4);
  for (int i = 0; i < 4; ++i) {
    const QImage &img = s.brushImages()[i];
    ASSERT_EQ(img.size(), QSize(300, 300)) << i;
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0) << i;  // round: the corners are empty
    EXPECT_GT(qAlpha(img.pixel(150, 150)), 0) << i;
    for (int y = 0; y < 300; y += 7)
      for (int x = 0; x < 300; x += 7) EXPECT_EQ(img.pixel(x, y) & 0xFFFFFF, 0u);
    // Built-in shapes are stamped from the same image with or without
    // antialiasing.
    EXPECT_EQ(s.paddedBrushImages()[i], img);
  }
  // Row 5 is 145 pixels from the centre of a disc of radius 150, so full alpha here means no
  // fading near the rim.
  EXPECT_EQ(qAlpha(s.brushImages()[1].pixel(150, 5)), 255);   // solid
  EXPECT_LT(qAlpha(s.brushImages()[2].pixel(150, 20)), 128);  // soft towards the rim
}

TEST(BrushShapes, PickedImageIsFittedCentredAndMadeBlack) {
  {
    const QImage shape = BrushShapes::fitShape(opaque(600, 200, 0xFF3080C0));
    ASSERT_EQ(shape.size(), QSize(300, 300));
    // 600 x 200 shrinks by half to 300 x 100, leaving (300 - 100) / 2 = 100 empty rows above and
    // below.
    EXPECT_EQ(alphaBounds(shape), QRect(0, 100, 300, 100));
  }
  {
    // 75 wide at left 112.5: the half pixels at both edges are covered.
    const QRect b = alphaBounds(BrushShapes::fitShape(opaque(100, 400, 0xFF3080C0)));
    EXPECT_EQ(b.top(), 0);
    EXPECT_EQ(b.height(), 300);
    EXPECT_GE(b.left(), 112);
    EXPECT_LE(b.left(), 113);
    EXPECT_GE(b.width(), 75);
    EXPECT_LE(b.width(), 76);
  }
  {
    // A coloured, partly transparent image keeps its alpha pattern in black.
    QImage src(300, 300, QImage::Format_ARGB32);
    // Alpha rises from 0 at the left to 255 at the right. At x = 50 it is 12750 / 299 = 42, and
    // the check below allows 1 for rounding.
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 300; ++x) src.setPixel(x, y, qRgba(200, 40, 90, (x * 255) / 299));
    const QImage shape = BrushShapes::fitShape(src);
    for (int x : {0, 50, 150, 299}) {
      const QRgb p = shape.pixel(x, 77);
      EXPECT_NEAR(qAlpha(p), (x * 255) / 299, 1) << x;
      EXPECT_EQ(p & 0xFFFFFF, 0u) << x;
    }
  }
}

TEST(BrushShapes, AddTwoThenDeleteTheFirst) {
  const QString folder = freshDir("brush-list");
  const QImage a = BrushShapes::fitShape(opaque(10, 10, 0xFF000000));
  QImage bSrc(20, 20, QImage::Format_ARGB32);
  bSrc.fill(0);
  // Only the diagonal is set, so the corners tell B from the solid A: the top left is opaque, the
  // top right empty.
  for (int i = 0; i < 20; ++i) bSrc.setPixel(i, i, 0xFF000000);
  const QImage b = BrushShapes::fitShape(bSrc);

  const QString idA = BrushShapes::addBrush(folder, a);
  const QString idB = BrushShapes::addBrush(folder, b);
  ASSERT_FALSE(idA.isEmpty());
  ASSERT_FALSE(idB.isEmpty());
  EXPECT_NE(idA, idB);
  // Adding puts a newline between ids but none after the last one.
  EXPECT_EQ(fileBytes(folder + "/brushes"), (idA + "\n" + idB).toUtf8());
  EXPECT_TRUE(QFile::exists(folder + "/" + idA + ".png"));

  BrushShapes shapes;
  shapes.loadbrushes(folder);
  ASSERT_EQ(shapes.count(), 6);
  EXPECT_EQ(shapes.brushImages()[4].pixel(150, 150), a.pixel(150, 150));
  EXPECT_EQ(qAlpha(shapes.brushImages()[5].pixel(0, 0)), 255);  // B's diagonal
  EXPECT_EQ(qAlpha(shapes.brushImages()[5].pixel(299, 0)), 0);
  // Custom shapes get a transparent margin of 30 for aliased stamping.
  EXPECT_EQ(shapes.paddedBrushImages()[5].size(), QSize(360, 360));
  // With the margin of 30, pixel (30, 30) of the padded image is the shape's own (0, 0).
  EXPECT_EQ(qAlpha(shapes.paddedBrushImages()[5].pixel(30, 30)), 255);
  EXPECT_EQ(qAlpha(shapes.paddedBrushImages()[5].pixel(29, 29)), 0);

  // The brush uses B at 5 and the eraser uses A at 4, which is deleted. Both drop by one: the
  // brush still means B, the eraser falls back to the last built-in shape.
  int brushType = 5, eraseType = 4;
  ASSERT_TRUE(BrushShapes::deleteBrush(folder, 4, brushType, eraseType));
  EXPECT_EQ(brushType, 4);
  EXPECT_EQ(eraseType, 3);
  EXPECT_EQ(fileBytes(folder + "/brushes"), (idB + "\n").toUtf8());
  EXPECT_FALSE(QFile::exists(folder + "/" + idA + ".png"));
  EXPECT_TRUE(QFile::exists(folder + "/" + idB + ".png"));
  // Loading again replaces the custom shapes instead of appending to them, so the count is 4 + 1.
  shapes.loadbrushes(folder);
  ASSERT_EQ(shapes.count(), 5);
  EXPECT_EQ(qAlpha(shapes.brushImages()[4].pixel(0, 0)), 255);  // B moved to index 4
}

TEST(BrushShapes, DeletingShiftsOnlyIndicesAtOrAboveIt) {
  struct Case {
    int index, brush, erase, wantBrush, wantErase;
  } cases[] = {
      {4, 5, 4, 4, 3},
      {6, 5, 4, 5, 4},
      {5, 6, 1, 5, 1},
  };
  for (const Case &c : cases) {
    const QString folder = freshDir("brush-shift");
    // No pictures are written for these ids: a list entry can be deleted without its .png. The ids
    // a, b and c have the indices 4, 5 and 6.
    writeTextFile(folder + "/brushes", "a\nb\nc\n");
    int brush = c.brush, erase = c.erase;
    ASSERT_TRUE(BrushShapes::deleteBrush(folder, c.index, brush, erase)) << c.index;
    EXPECT_EQ(brush, c.wantBrush) << c.index;
    EXPECT_EQ(erase, c.wantErase) << c.index;
  }
}

TEST(BrushShapes, DeletingANonCustomIndexChangesNothing) {
  const QString folder = freshDir("brush-none");
  writeTextFile(folder + "/brushes", "a\n\nb");
  int brush = 5, erase = 7;
  EXPECT_FALSE(BrushShapes::deleteBrush(folder, 9, brush, erase));
  // Index 2 is a built-in shape and 9 is past the end. Both must leave the list's bytes and the
  // caller's indices alone.
  EXPECT_FALSE(BrushShapes::deleteBrush(folder, 2, brush, erase));
  EXPECT_EQ(brush, 5);
  EXPECT_EQ(erase, 7);
  EXPECT_EQ(fileBytes(folder + "/brushes"), QByteArray("a\n\nb"));
  // Empty lines are skipped when counting: "b" is index 5.
  ASSERT_TRUE(BrushShapes::deleteBrush(folder, 5, brush, erase));
  // Rewriting the list drops the empty line and ends the remaining id with a newline.
  EXPECT_EQ(fileBytes(folder + "/brushes"), QByteArray("a\n"));
}

TEST(BrushShapes, MissingShapeImageKeepsItsIndex) {
  const QString folder = freshDir("brush-missing");
  const QString idB = BrushShapes::addBrush(folder, BrushShapes::fitShape(opaque(5, 5, 0xFF000000)));
  writeTextFile(folder + "/brushes", "gone-id\n" + idB);
  BrushShapes shapes;
  shapes.loadbrushes(folder);
  ASSERT_EQ(shapes.count(), 6);
  // A picture that can't be loaded becomes one transparent pixel. Skipping it would move the next
  // shape from 5 to 4, and a stored brush index would then mean another shape.
  EXPECT_EQ(shapes.brushImages()[4].size(), QSize(1, 1));
  EXPECT_EQ(qAlpha(shapes.brushImages()[4].pixel(0, 0)), 0);
  EXPECT_EQ(shapes.brushImages()[5].size(), QSize(300, 300));
  // A missing list file means no custom shapes at all.
  shapes.loadbrushes(freshDir("brush-empty"));
  EXPECT_EQ(shapes.count(), 4);
}

TEST(BrushShapes, CustomShapeStampsWithAndWithoutAntialiasing) {
  const QString folder = freshDir("brush-stamp");
  QImage square(300, 300, QImage::Format_ARGB32);
  // The square fills the shape to its edges, so the stamp's bounds show its exact size.
  square.fill(0xFF000000);
  BrushShapes::addBrush(folder, square);
  BrushShapes shapes;
  shapes.setupAliasedCircles();
  shapes.loadbrushes(folder);
  StrokeEngine e;
  e.setShapes(&shapes);
  e.setCanvasSize(64, 64);
  for (bool aa : {true, false}) {
    e.antialias = aa;
    QImage img = transparentImage(64, 64);
    e.stampBrush(img, QPoint(0, 0), img.rect(), 4, 255, 32, 32, 0, 10);
    // The padding never shows: the shape covers size x size pixels.
    EXPECT_EQ(alphaBounds(img), QRect(27, 27, 10, 10)) << aa;
    EXPECT_EQ(qAlpha(img.pixel(32, 32)), 255) << aa;
  }
}

// The aliased circles are made on first use when nobody set them up, the
// same circles as setupAliasedCircles makes.
TEST(BrushShapes, AliasedCirclesAreMadeOnFirstUse) {
  BrushShapes lazy, eager;
  eager.setupAliasedCircles();
  // Must come before the first aliasedCircle call, which makes the circles.
  EXPECT_TRUE(lazy.aliasedCircles().empty());
  for (int d : {1, 7, 300}) {
    ASSERT_FALSE(lazy.aliasedCircle(d).isNull()) << d;
    EXPECT_EQ(lazy.aliasedCircle(d), eager.aliasedCircle(d)) << d;
  }
  // 300 is the largest diameter there is; a larger one gives a null image.
  EXPECT_TRUE(lazy.aliasedCircle(301).isNull());
}

// The "brushes" list may name anything: an id that climbs out of the
// settings folder leaves its line but deletes nothing outside, and loads
// nothing from outside.
TEST(BrushShapes, IdsThatClimbOutTouchNothingOutside) {
  const QString root = freshDir("brush-climb");
  const QString folder = root + "/settings";
  QDir().mkpath(folder);
  writeTextFile(root + "/victim.png", "keep me");
  // A folder whose name ends in .png, with a file inside, also shows up a removal that would take
  // whole folders.
  QDir().mkpath(root + "/victimdir.png");
  writeTextFile(root + "/victimdir.png/inside", "keep me too");
  opaque(4, 4, 0xFF000000).save(root + "/outside.png");
  // "a/../../victim" climbs out although it doesn't start with dots. The empty id is a skipped
  // line, so index 4 doesn't exist then, and the result of deleteBrush is not checked.
  const QStringList ids{"../victim", "../victimdir", "..", ".", "a/../../victim", ""};
  for (const QString &id : ids) {
    SCOPED_TRACE(id.toStdString());
    writeTextFile(folder + "/brushes", id + "\n");
    BrushShapes shapes;
    shapes.loadbrushes(folder);
    int brush = 4, erase = 4;
    BrushShapes::deleteBrush(folder, 4, brush, erase);
    EXPECT_EQ(fileBytes(root + "/victim.png"), QByteArray("keep me"));
    EXPECT_EQ(fileBytes(root + "/victimdir.png/inside"), QByteArray("keep me too"));
    EXPECT_TRUE(QFile::exists(root + "/outside.png"));
  }
  // Nothing from outside is loaded as a shape either.
  writeTextFile(folder + "/brushes", "../outside\n");
  BrushShapes shapes;
  shapes.loadbrushes(folder);
  ASSERT_EQ(shapes.count(), 5);
  // outside.png is a valid 4 x 4 picture, so the one-pixel placeholder comes from its place, not
  // from a failed read. The line still takes index 4.
  EXPECT_EQ(shapes.brushImages()[4].size(), QSize(1, 1));
}

}  // namespace brush_shapes_test
