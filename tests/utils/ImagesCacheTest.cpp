#include <gtest/gtest.h>

#include "utils/ImagesCache.h"
#include "utils/SystemInfo.h"

namespace images_cache_test {

using namespace zt;

namespace {
QImage image(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}
}  // namespace

TEST(ImagesCache, KeysSizesAndBudget) {
  EXPECT_EQ(ImagesCache::key(0, 3), "0.3");
  EXPECT_EQ(ImagesCache::key(12, 0, true), "12.0.halfsize");
  EXPECT_EQ(ImagesCache::entrySize(1000, 1000), 5333333);
  EXPECT_EQ(ImagesCache::entrySize(100, 100), 53333);
  EXPECT_EQ(ImagesCache::budgetFor(16384), 8589934592LL);
  EXPECT_GT(installedMemoryMegabytes(), 0);
  EXPECT_EQ(ImagesCache().budget(), ImagesCache::budgetFor(installedMemoryMegabytes()));
}

TEST(ImagesCache, EvictsInOrderOfFirstAdditionNotOfUse) {
  ImagesCache cache(10000000);
  cache.addImage(ImagesCache::key(0, 1), image(1000, 1000));
  EXPECT_FALSE(cache.getImage("0.1").isNull());  // reading does not renew it
  cache.addImage(ImagesCache::key(0, 2), image(1000, 1000));
  EXPECT_EQ(cache.keys(), QStringList{"0.2"});
  cache.addImage(ImagesCache::key(0, 3), image(1000, 1000));
  EXPECT_EQ(cache.keys(), QStringList{"0.3"});
  EXPECT_EQ(cache.totalSize(), 5333333);
}

TEST(ImagesCache, ReplacingKeepsThePlaceAndRecounts) {
  ImagesCache cache(200000);
  cache.addImage("0.0", image(100, 100));  // 53,333 each
  cache.addImage("0.1", image(100, 100));
  cache.addImage("0.0", image(100, 100));  // replaced, still the oldest
  EXPECT_EQ(cache.keys(), (QStringList{"0.0", "0.1"}));
  EXPECT_EQ(cache.totalSize(), 2 * 53333);
  cache.addImage("0.2", image(100, 100));
  cache.addImage("0.3", image(100, 100));  // 4 x 53,333 > 200,000: the oldest goes
  EXPECT_EQ(cache.keys(), (QStringList{"0.1", "0.2", "0.3"}));
  cache.addImage("0.1", image(200, 100));  // grows in place; now the oldest goes again
  EXPECT_EQ(cache.keys(), (QStringList{"0.2", "0.3"}));
  EXPECT_EQ(cache.totalSize(), 2 * 53333);
}

TEST(ImagesCache, RemoveClearAndOversizedImages) {
  ImagesCache cache(100000);
  cache.addImage("1.1", image(100, 100));
  cache.removeImage("9.9");  // not cached: nothing happens
  EXPECT_EQ(cache.count(), 1);
  cache.removeImage("1.1");
  EXPECT_EQ(cache.count(), 0);
  EXPECT_EQ(cache.totalSize(), 0);

  cache.addImage("1.2", image(100, 100));
  cache.addImage("huge", image(1000, 1000));  // larger than the budget: not kept either
  EXPECT_EQ(cache.count(), 0);

  const QImage held = image(50, 50);
  cache.addImage("1.3", held);
  cache.addImage("1.4.halfsize", image(10, 10));
  cache.clearCache();
  EXPECT_EQ(cache.count(), 0);
  EXPECT_EQ(cache.totalSize(), 0);
  EXPECT_EQ(held.size(), QSize(50, 50));  // other holders keep their image
}

// A renumbering moves the layer's entries of its run in one pass: each goes
// under its new number and keeps its place in the order of leaving, the
// entries it renames over leave, and other layers and numbers stay.
TEST(ImagesCache, RenumberMovesARunsEntriesInPlace) {
  ImagesCache cache(100000000);
  // Drawing n of layer 7 is an image n pixels wide, so where it went shows.
  for (int n : {0, 2, 3, 5, 6}) cache.addImage(ImagesCache::key(7, n), image(n + 1, 1));
  cache.addImage(ImagesCache::key(7, 3, true), image(4, 1));
  cache.addImage(ImagesCache::key(8, 3), image(90, 1));
  cache.addImage(ImagesCache::key(17, 3), image(91, 1));
  const qint64 total = cache.totalSize();
  // An insert at 2 of 6 drawings: 2..5 go up by one, a stale 6 leaves.
  cache.renumber(7, 2, 6, [](qint64 n) { return n < 6 ? n + 1 : -1; });
  EXPECT_EQ(cache.keys(), (QStringList{"7.0", "7.3", "7.4", "7.6", "7.4.halfsize", "8.3", "17.3"}));
  EXPECT_EQ(cache.getImage("7.3").width(), 3);
  EXPECT_EQ(cache.getImage("7.4").width(), 4);
  EXPECT_EQ(cache.getImage("7.6").width(), 6);
  EXPECT_EQ(cache.getImage("7.4.halfsize").width(), 4);
  EXPECT_EQ(cache.getImage("8.3").width(), 90);
  EXPECT_EQ(cache.getImage("17.3").width(), 91);
  EXPECT_EQ(cache.totalSize(), total - ImagesCache::entrySize(7, 1));
  // A move of 6 to 3 (3..5 go up by one): no entry takes another's key on
  // its way.
  cache.renumber(7, 3, 6, [](qint64 n) { return n == 6 ? 3 : n + 1; });
  EXPECT_EQ(cache.keys(), (QStringList{"7.0", "7.4", "7.5", "7.3", "7.5.halfsize", "8.3", "17.3"}));
  EXPECT_EQ(cache.getImage("7.3").width(), 6);
  EXPECT_EQ(cache.getImage("7.5").width(), 4);
  EXPECT_EQ(cache.getImage("7.0").width(), 1);
  // An empty run changes nothing.
  cache.renumber(7, 1, 0, [](qint64) { return -1; });
  EXPECT_EQ(cache.count(), 7);
  EXPECT_EQ(cache.totalSize(), total - ImagesCache::entrySize(7, 1));
}

TEST(ImagesCache, EnoughMemoryFor) {
  EXPECT_TRUE(isThereEnoughMemoryFor(std::nullopt, 100, 100));
  const MemoryState empty{1000000, 0, 0};  // 100 x 100 fits 18.75 times
  EXPECT_TRUE(isThereEnoughMemoryFor(empty, 100, 100, 2));
  EXPECT_FALSE(isThereEnoughMemoryFor(empty, 100, 100));
  EXPECT_TRUE(isThereEnoughMemoryFor(empty, 100, 100, 18));
  EXPECT_FALSE(isThereEnoughMemoryFor(empty, 100, 100, 19));
  EXPECT_FALSE(isThereEnoughMemoryFor(MemoryState{1000000, 600000, 300000}, 100, 100, 2));  // 1.875 left
  EXPECT_TRUE(isThereEnoughMemoryFor(MemoryState{0, 0, 0}, 0, 0));                          // 0 / 0

  // Through the installed provider (the current document), and without one.
  setMemoryStateProvider([] { return std::optional<MemoryState>(MemoryState{1000000, 0, 0}); });
  EXPECT_FALSE(isThereEnoughMemoryFor(100, 100));
  EXPECT_TRUE(isThereEnoughMemoryFor(100, 100, 2));
  setMemoryStateProvider(nullptr);
  EXPECT_TRUE(isThereEnoughMemoryFor(100, 100));
}

// A declared size passes only when each side is within the painter's reach
// and the whole within the canvas limit: a strip of 4 x 33,554,435 (half a
// gigabyte of pixels) is refused although its pixel count is below the limit.
TEST(ImagesCache, DecodableSizesKeepBothTheSideAndThePixelLimits) {
  struct Case {
    qint64 w, h;
    bool allowed;
  } cases[] = {{4, 33554435, false}, {33554435, 4, false}, {32768, 1, false}, {1, 32768, false},
               {32767, 1, true},     {32767, 8192, true},  {32767, 8193, false}, {16384, 16384, true},
               {0, 10, false},       {10, -1, false}};
  for (const Case &c : cases) EXPECT_EQ(mayDecodeImage(c.w, c.h), c.allowed) << c.w << " x " << c.h;
}

}  // namespace images_cache_test
