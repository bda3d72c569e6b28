#include <gtest/gtest.h>

#include <QFile>
#include <stdexcept>

#include "ImageTestSupport.h"
#include "TestSupport.h"
#include "utils/FFIBridge.h"
#include "utils/Png.h"

namespace f_f_i_bridge_test {

using namespace zt;

namespace {
// Marks the seed pixel opaque white and answers success.
int markSeed(uint32_t *pixels, int width, int, int x, int y, int, int, int) {
  pixels[y * width + x] = 0xFFFFFFFFu;
  return 0;
}
// Scribbles over the buffer, then reports failure.
int scribbleAndFail(uint32_t *pixels, int width, int height, int, int, int, int, int) {
  for (int i = 0; i < width * height; ++i) pixels[i] = 0xDEADBEEFu;
  return 3;
}
// Saves the installed fill before replacing it and puts it back on scope exit, even when an ASSERT
// returns early. Without that, the test expecting no installed fill would depend on run order.
struct FillFunction {
  explicit FillFunction(FFIBridge::FloodFillFunction f) : was(FFIBridge::floodFillFunction()) {
    FFIBridge::setFloodFillFunction(f);
  }
  ~FillFunction() { FFIBridge::setFloodFillFunction(was); }
  FFIBridge::FloodFillFunction was;
};
}  // namespace

TEST(FFIBridge, FillWithoutAnInstalledFillAnswersNothingFilled) {
  const QByteArray pixels(4 * 4 * 4, '\x10');
  EXPECT_FALSE(QCoro::waitFor(FFIBridge::floodFillInWorker(pixels, 4, 4, 1, 1, 0, 0, 10)).has_value());
}

TEST(FFIBridge, FillAnswersTheChangedBufferOnSuccessOnly) {
  const QByteArray pixels(3 * 2 * 4, '\0');
  {
    FillFunction fill(&markSeed);
    const auto answer = QCoro::waitFor(FFIBridge::floodFillInWorker(pixels, 3, 2, 2, 1, 0, 0, 0));
    ASSERT_TRUE(answer.has_value());
    QByteArray expected = pixels;
    // Seed (2, 1) in a width of 3 is pixel 1 * 3 + 2 = 5, so its bytes start at 20.
    expected.replace(5 * 4, 4, QByteArray(4, '\xFF'));
    EXPECT_EQ(*answer, expected);
    EXPECT_EQ(pixels, QByteArray(3 * 2 * 4, '\0'));  // the caller's copy is its own
  }
  {
    FillFunction fill(&scribbleAndFail);
    EXPECT_FALSE(QCoro::waitFor(FFIBridge::floodFillInWorker(pixels, 3, 2, 0, 0, 0, 0, 0)).has_value());
    // Called directly: a failed fill leaves the pixels as they were.
    QByteArray mine = pixels;
    FFIBridge bridge;
    EXPECT_EQ(bridge.floodFill(mine, 3, 2, 0, 0, 0, 0, 0), 3);
    EXPECT_EQ(mine, pixels);
    // A buffer that does not match the size never reaches the fill.
    QByteArray shortBuffer(8, '\0');
    EXPECT_EQ(bridge.floodFill(shortBuffer, 3, 2, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(shortBuffer, QByteArray(8, '\0'));
  }
}

TEST(FFIBridge, PngEncodeWritesTheFileAndReportsFailure) {
  const QString dir = test::freshDir("ffi-png");
  const QImage straight = test::lineArt(33, 21).convertToFormat(QImage::Format_RGBA8888);
  // Rows are 33 * 4 = 132 bytes, already 32-bit aligned, so no padding gets into the copy.
  const QByteArray pixels(reinterpret_cast<const char *>(straight.constBits()), straight.sizeInBytes());
  EXPECT_TRUE(QCoro::waitFor(FFIBridge::pngEncodeInWorker(dir + "/f.png", pixels, 33, 21)));
  QFile f(dir + "/f.png");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  int w = 0, h = 0;
  EXPECT_EQ(decodePngToRgba(f.readAll(), &w, &h), pixels);
  EXPECT_FALSE(QCoro::waitFor(FFIBridge::pngEncodeInWorker(dir + "/no/such/dir/g.png", pixels, 33, 21)));
  EXPECT_FALSE(QCoro::waitFor(FFIBridge::pngEncodeInWorker(dir + "/h.png", pixels.left(100), 33, 21)));
  EXPECT_FALSE(QFile::exists(dir + "/h.png"));
}

TEST(FFIBridge, AWorkerThatThrowsStillAnswers) {
  // The explicit return type is needed because a lambda that only throws would deduce void.
  const int answer =
      QCoro::waitFor(runInWorker<int>([]() -> int { throw std::runtime_error("worker failed"); }, -7));
  EXPECT_EQ(answer, -7);
  EXPECT_EQ(QCoro::waitFor(runInWorker<int>([] { return 5; }, -7)), 5);
}

}  // namespace f_f_i_bridge_test
