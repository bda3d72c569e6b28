/*
 * Hands pixel buffers to two replaceable functions, a flood fill and a PNG encoder, directly or on
 * pool threads. The installed functions sit in process-wide atomics; a bridge copies both when it
 * is built, so a later installation reaches only bridges made afterwards. Sizes are checked before
 * a buffer is passed on, and a refusal comes back as -1 or false. The worker coroutines capture
 * their arguments in a job, run it on the pool and await its answer.
 */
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
  // Multiplied in 64 bits: 30000 x 30000 x 4 is 3,600,000,000, beyond a 32-bit int.
  return width > 0 && height > 0 && qint64(pixels.size()) == qint64(width) * height * 4;
}

// Each worker thread keeps its pixel buffer between calls: touching fresh
// pages costs more than the work done on them. Buffers beyond the limit are
// let go after the call.
thread_local std::vector<uint32_t> tWords;
// 16,777,216 words of 4 bytes, so up to 64 MiB stays with each thread.
constexpr size_t kWordsKeep = size_t(4096) * 4096;

std::vector<uint32_t> &scratchWords(size_t count) {
  // Only ever grows, so the buffer may be longer than `count` and still hold pixels of an earlier
  // call. Callers must go by their own width and height, not by size().
  if (tWords.size() < count) tWords.resize(count);
  return tWords;
}
void trimScratchWords() {
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  // References from scratchWords must not be used after this.
  if (tWords.capacity() > kWordsKeep) std::vector<uint32_t>().swap(tWords);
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
  // Null is replaced by the default, so the stored pointer can be called without a check.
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
  // it succeeds, so a failing fill cannot leave them half-written. The
  // buffer stays with the thread for its next call.
  std::vector<uint32_t> &words = scratchWords(size_t(width) * size_t(height));
  std::memcpy(words.data(), pixels.constData(), size_t(pixels.size()));
  const int result = _floodFill(words.data(), width, height, x, y, gap, expand, tolerance);
  // data() detaches a shared array first, so other holders of the same bytes keep their old
  // pixels. After a failed fill that copy is never made.
  if (result == 0) std::memcpy(pixels.data(), words.data(), size_t(pixels.size()));
  trimScratchWords();
  return result;
}

// No length comes with the pointer, so the caller must guarantee width x height words. A failing
// fill may leave them changed.
int FFIBridge::floodFill(uint32_t *pixels, int width, int height, int x, int y, int gap, int expand,
                         int tolerance) {
  if (!pixels || width <= 0 || height <= 0) return -1;
  return _floodFill(pixels, width, height, x, y, gap, expand, tolerance);
}

bool FFIBridge::pngEncode(const QString &path, const QByteArray &pixels, int width, int height) {
  if (!validSize(pixels, width, height)) return false;
  // The encoder only reads the pixels: no copy of them is needed.
  return pngEncode(path, reinterpret_cast<const uint32_t *>(pixels.constData()), width, height);
}

bool FFIBridge::pngEncode(const QString &path, const uint32_t *pixels, int width, int height) {
  if (!pixels || width <= 0 || height <= 0) return false;
  // Named so that the bytes behind constData() live until the encoder returns.
  const QByteArray utf8Path = path.toUtf8();
  return _pngEncode(utf8Path.constData(), pixels, width, height, 4, 0);
}

bool FFIBridge::pngEncodeImage(const QString &path, const QImage &image) {
  if (image.isNull()) {
    qInfo().noquote() << "cannot write" << path << ": no image";
    return false;
  }
  const int w = image.width(), h = image.height();
  std::vector<uint32_t> &words = scratchWords(size_t(w) * size_t(h));
  straightRgbaRows(image, reinterpret_cast<uchar *>(words.data()));
  FFIBridge bridge;
  // This overload takes a pointer and uses no scratch buffer itself, so `words` stays intact
  // during the encode. Trimming has to wait until it is over.
  const bool written = bridge.pngEncode(path, words.data(), w, h);
  trimScratchWords();
  return written;
}

bool FFIBridge::pngEncodeTakenImage(const QString &path, QImage image) {
  if (image.isNull()) {
    qInfo().noquote() << "cannot write" << path << ": no image";
    return false;
  }
  const int w = image.width(), h = image.height();
  std::vector<uint32_t> &words = scratchWords(size_t(w) * size_t(h));
  straightRgbaRows(image, reinterpret_cast<uchar *>(words.data()));
  // Nothing below may read `image`; its width and height were taken beforehand.
  image = QImage();
  FFIBridge bridge;
  const bool written = bridge.pngEncode(path, words.data(), w, h);
  trimScratchWords();
  return written;
}

QCoro::Task<bool> FFIBridge::pngEncodeImageInWorker(QString path, QImage image) {
  // Both this coroutine and the job hold `image` until the write ends, so an edit elsewhere in the
  // meantime copies the pixels.
  auto task = runInWorker<bool>([path, image] { return pngEncodeImage(path, image); }, false);
  co_return co_await task;
}

QCoro::Task<std::optional<QByteArray>> FFIBridge::floodFillInWorker(QByteArray pixels, int width, int height,
                                                                    int x, int y, int gap, int expand,
                                                                    int tolerance) {
  auto task = runInWorker<std::optional<QByteArray>>(
      [=]() mutable -> std::optional<QByteArray> {
        FFIBridge bridge;
        // The refusal (-1) and the default fill's 1 both become an empty answer, as does a job
        // that throws.
        if (bridge.floodFill(pixels, width, height, x, y, gap, expand, tolerance) != 0) return std::nullopt;
        return pixels;
      },
      std::nullopt);
  co_return co_await task;
}

QCoro::Task<bool> FFIBridge::pngEncodeInWorker(QString path, QByteArray pixels, int width, int height) {
  auto task = runInWorker<bool>(
      [=] {
        // Built inside the job, so it binds the encoder installed when the job runs, not when it
        // was queued.
        FFIBridge bridge;
        return bridge.pngEncode(path, pixels, width, height);
      },
      false);
  co_return co_await task;
}

}  // namespace zt
