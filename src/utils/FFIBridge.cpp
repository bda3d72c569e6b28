#include "utils/FFIBridge.h"

#include <QDebug>
#include <atomic>
#include <cstring>
#include <vector>

#include "utils/Png.h"

namespace zt {

namespace {
std::atomic<FFIBridge::FloodFillFunction> g_floodFill{&noFloodFill};
std::atomic<FFIBridge::PngEncodeFunction> g_pngEncode{&pngEncodeToFile};

bool validSize(const QByteArray &pixels, int width, int height) {
  return width > 0 && height > 0 && qint64(pixels.size()) == qint64(width) * height * 4;
}
}  // namespace

int noFloodFill(uint32_t *, int, int, int, int, int, int, int) {
  return 1;
}

bool pngEncodeToFile(const char *utf8Path, const uint32_t *pixels, int width, int height, int channels,
                     int flags) {
  if (!utf8Path || !pixels || channels != 4 || flags != 0) return false;
  return writePngFile(QString::fromUtf8(utf8Path), reinterpret_cast<const uchar *>(pixels), width, height,
                      qsizetype(width) * 4);
}

FFIBridge::FFIBridge() : _floodFill(g_floodFill.load()), _pngEncode(g_pngEncode.load()) {}

void FFIBridge::setFloodFillFunction(FloodFillFunction fill) {
  g_floodFill.store(fill ? fill : &noFloodFill);
}
FFIBridge::FloodFillFunction FFIBridge::floodFillFunction() {
  return g_floodFill.load();
}
void FFIBridge::setPngEncodeFunction(PngEncodeFunction encode) {
  g_pngEncode.store(encode ? encode : &pngEncodeToFile);
}

int FFIBridge::floodFill(QByteArray &pixels, int width, int height, int x, int y, int gap, int expand,
                         int tolerance) {
  if (!validSize(pixels, width, height)) return -1;
  // The fill works on its own buffer; the caller's pixels change only when
  // it succeeds, so a failing fill cannot leave them half-written.
  std::vector<uint32_t> words(size_t(width) * size_t(height));
  std::memcpy(words.data(), pixels.constData(), words.size() * 4);
  const int result = _floodFill(words.data(), width, height, x, y, gap, expand, tolerance);
  if (result == 0) std::memcpy(pixels.data(), words.data(), words.size() * 4);
  return result;
}

bool FFIBridge::pngEncode(const QString &path, const QByteArray &pixels, int width, int height) {
  if (!validSize(pixels, width, height)) return false;
  std::vector<uint32_t> words(size_t(width) * size_t(height));
  std::memcpy(words.data(), pixels.constData(), words.size() * 4);
  const QByteArray utf8Path = path.toUtf8();
  return _pngEncode(utf8Path.constData(), words.data(), width, height, 4, 0);
}

QCoro::Task<std::optional<QByteArray>> FFIBridge::floodFillInWorker(QByteArray pixels, int width, int height,
                                                                    int x, int y, int gap, int expand,
                                                                    int tolerance) {
  auto job = [=]() mutable -> std::optional<QByteArray> {
    FFIBridge bridge;
    if (bridge.floodFill(pixels, width, height, x, y, gap, expand, tolerance) != 0) return std::nullopt;
    return pixels;
  };
  auto task = runInWorker<std::optional<QByteArray>>(std::move(job), std::nullopt);
  co_return co_await task;
}

QCoro::Task<bool> FFIBridge::pngEncodeInWorker(QString path, QByteArray pixels, int width, int height) {
  auto job = [=] {
    FFIBridge bridge;
    return bridge.pngEncode(path, pixels, width, height);
  };
  auto task = runInWorker<bool>(std::move(job), false);
  co_return co_await task;
}

}  // namespace zt
