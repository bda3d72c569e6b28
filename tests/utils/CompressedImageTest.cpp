/*
 * Checks an image holder that keeps either a decoded picture or its compressed bytes, and whose
 * clones share an id and follow each other's changes. The tests compress, replace or dispose one
 * instance, then compare pixels, buffer addresses and the live count across the others.
 */
#include <gtest/gtest.h>

#include "ImageTestSupport.h"
#include "utils/CompressedImage.h"

namespace compressed_image_test {

using namespace zt;

TEST(CompressedImage, CompressDecodesAFreshImageOnEveryCall) {
  const QImage art = test::lineArt(640, 480);
  CompressedImage c(art);
  EXPECT_EQ(c.width(), 640);
  EXPECT_EQ(c.height(), 480);
  c.compress();
  EXPECT_TRUE(c.image().isNull());
  EXPECT_FALSE(c.bytes().isEmpty());
  const QImage first = c.getImage(), second = c.getImage();
  EXPECT_EQ(first, art);
  EXPECT_EQ(second, art);
  // Equal pixels alone would also pass for one cached QImage handed out twice; differing buffer
  // addresses rule that out.
  EXPECT_NE(first.constBits(), second.constBits());

  // With no picture the size reads 1 by 1, not 0, so emptiness shows only in the null image.
  CompressedImage empty;
  EXPECT_EQ(empty.width(), 1);
  EXPECT_EQ(empty.height(), 1);
  EXPECT_TRUE(empty.getImage().isNull());
}

TEST(CompressedImage, ClonesShareCompressionAndSize) {
  const QImage art = test::lineArt(64, 48);
  CompressedImage a(art);
  auto b = a.clone();
  EXPECT_EQ(b->id(), a.id());
  a.compress();
  EXPECT_TRUE(b->image().isNull());
  EXPECT_EQ(b->bytes().constData(), a.bytes().constData());  // one buffer for all records
  EXPECT_EQ(b->getImage(), art);
  auto c = b->clone();  // a clone of a bytes-only instance
  EXPECT_EQ(c->width(), 64);
  EXPECT_EQ(c->getImage(), art);
}

TEST(CompressedImage, SetImageReachesEveryLiveCloneOnly) {
  const QImage before = test::lineArt(32, 32, 1), after = test::lineArt(32, 32, 2);
  auto a = std::make_unique<CompressedImage>(before);
  auto b = a->clone();
  auto c = a->clone();
  // Compressing first gives the clones old bytes, which setImage must clear or they could still
  // decode the previous picture.
  a->compress();
  ASSERT_EQ(CompressedImage::liveCountWithId(a->id()), 3);

  b->setImage(after);
  for (auto *x : {a.get(), b.get(), c.get()}) {
    EXPECT_TRUE(x->bytes().isEmpty());
    EXPECT_EQ(x->getImage(), after);
  }
  a->dispose();
  EXPECT_EQ(CompressedImage::liveCountWithId(b->id()), 2);
  EXPECT_EQ(c->getImage(), after);
  EXPECT_TRUE(a->getImage().isNull());

  // A disposed instance no longer hears from its former clones.
  c->setImage(before);
  EXPECT_TRUE(a->getImage().isNull());
  EXPECT_EQ(b->getImage(), before);

  // The id is copied before b is destroyed; a still exists here, but being disposed it isn't
  // counted.
  const QString id = b->id();
  b.reset();
  c.reset();
  EXPECT_EQ(CompressedImage::liveCountWithId(id), 0);
}

TEST(CompressedImage, BytesAloneDecodeAtTheGivenSize) {
  const QImage art = test::lineArt(20, 10);
  CompressedImage source(art);
  source.compress();
  CompressedImage fromBytes(source.bytes(), 20, 10);
  EXPECT_EQ(fromBytes.getImage(), art);
  EXPECT_NE(fromBytes.id(), source.id());
}

}  // namespace compressed_image_test
