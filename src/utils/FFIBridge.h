#pragma once

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>
#include <cstdint>
#include <optional>

namespace zt {

// (GCC 12 destroys temporaries inside a co_await expression twice, so every
// object with a destructor is named before it is awaited, here and in the
// callers.)
//
// Runs `job` on a pool thread and answers its one result. The job gets only
// what it captured (copies); it never touches the caller's objects. The
// caller always gets an answer: `fallback` when the job threw or never ran,
// so nobody waiting on a worker can wait forever.
//
// The waiting is a coroutine of its own that never sees the job's type: GCC
// warns (-Wsubobject-linkage) about a coroutine frame that holds a lambda
// when the file is compiled in a batch.
template <typename T>
QCoro::Task<T> awaitWorker(QFuture<std::optional<T>> future, T fallback) {
  const QFuture<void> finished(future);
  co_await finished;
  if (future.isCanceled() || future.resultCount() == 0) co_return fallback;
  std::optional<T> answer = future.result();
  co_return answer ? std::move(*answer) : fallback;
}

template <typename T, typename Job>
QCoro::Task<T> runInWorker(Job job, T fallback) {
  QFuture<std::optional<T>> future = QtConcurrent::run([job = std::move(job)]() mutable -> std::optional<T> {
    try {
      return job();
    } catch (...) {
      return std::nullopt;
    }
  });
  // The fallback is copied: moved, an empty std::optional draws a false
  // "may be used uninitialized" from GCC in the thread-sanitized build.
  return awaitWorker<T>(std::move(future), fallback);
}

// The pixel jobs that run on worker threads: the bucket's flood fill and the
// fast PNG writer. Pixels pass as 32-bit words, one per pixel, rows top to
// bottom without gaps; each word's bytes in memory are R, G, B, A. The fill
// works on premultiplied pixels, the PNG writer on straight alpha.
class FFIBridge {
 public:
  // Fills in place. Answers 0 on success, when `pixels` holds the fill mask
  // (its alpha marks the pixels to paint); anything else means nothing was
  // filled and `pixels` is not to be used.
  using FloodFillFunction = int (*)(uint32_t *pixels, int width, int height, int x, int y, int gap,
                                    int expand, int tolerance);
  // Writes a PNG file; true only when the file was written.
  using PngEncodeFunction = bool (*)(const char *utf8Path, const uint32_t *pixels, int width, int height,
                                     int channels, int flags);

  // Binds the functions installed at this moment; made on the worker thread.
  FFIBridge();

  // `pixels` are width x height x 4 bytes, changed only when the fill answers
  // 0. A buffer of the wrong size is refused (answer -1) before the call.
  int floodFill(QByteArray &pixels, int width, int height, int x, int y, int gap, int expand, int tolerance);
  // The same on a buffer of width x height words that the worker owns
  // outright (its own copy), filled in place without a further copy.
  int floodFill(uint32_t *pixels, int width, int height, int x, int y, int gap, int expand, int tolerance);
  bool pngEncode(const QString &path, const QByteArray &pixels, int width, int height);
  bool pngEncode(const QString &path, const uint32_t *pixels, int width, int height);

  // The fill is written by the paint engine, which installs it here at start;
  // until then every fill answers "nothing filled".
  static void setFloodFillFunction(FloodFillFunction fill);
  static FloodFillFunction floodFillFunction();
  static void setPngEncodeFunction(PngEncodeFunction encode);

  // One worker per call, on its own copy of the pixels, answering once.
  // The fill answers the mask, or nothing when nothing was filled.
  static QCoro::Task<std::optional<QByteArray>> floodFillInWorker(QByteArray pixels, int width, int height,
                                                                  int x, int y, int gap, int expand,
                                                                  int tolerance);
  static QCoro::Task<bool> pngEncodeInWorker(QString path, QByteArray pixels, int width, int height);
  // The PNG writer of the running program: the worker reads the image as
  // straight RGBA into a buffer it keeps for the next write, then calls the
  // bound encoder. `image` is shared, never changed.
  static bool pngEncodeImage(const QString &path, const QImage &image);
  // The same, letting go of `image` as soon as its pixels are read: an
  // image the UI thread still shares is then copied by its next edit only
  // while the read runs, not for the whole encode.
  static bool pngEncodeTakenImage(const QString &path, QImage image);
  static QCoro::Task<bool> pngEncodeImageInWorker(QString path, QImage image);

 private:
  FloodFillFunction _floodFill;
  PngEncodeFunction _pngEncode;
};

// The default fill until the paint engine installs one: fills nothing.
int noFloodFill(uint32_t *pixels, int width, int height, int x, int y, int gap, int expand, int tolerance);
// Our PNG writer behind the encoder's calling convention; 4 channels only.
bool pngEncodeToFile(const char *utf8Path, const uint32_t *pixels, int width, int height, int channels,
                     int flags);

}  // namespace zt
