/*
 * Packs images into premultiplied RGBA bytes, compresses them with zstd or gzip, and turns such
 * bytes or files back into images. Compression tries zstd first; one failure sets a process-wide
 * flag that sends later compressions to gzip. Reading ignores that flag and picks the decoder from
 * the leading bytes, so both kinds stay readable. The stored bytes hold no width or height: the
 * caller must supply the same ones again. The byte-level functions report failure as an empty
 * array, which uncompress and imageFromRawFile turn into transparentPixel().
 */
#include "utils/RawImage.h"

#include <zlib.h>
#include <zstd.h>

#include <QDebug>
#include <QFile>
#include <atomic>
#include <cstring>

#include "utils/BoundedRead.h"
#include "utils/DrawingContext.h"
#include "utils/Utils.h"

namespace zt {

namespace {

// Atomic because compressions on several threads share it. It stays set until
// setZstdUnavailable(false), and uncompressRaw never looks at it.
std::atomic<bool> g_zstdUnavailable{false};

// Fast negative level: a raw backup of the whole canvas is written at the
// start of every stroke, so speed matters more than ratio.
constexpr int kZstdLevel = -7;
constexpr int kGzipLevel = 6;

// The length test comes first so that short input is not indexed past its end. The uchar casts
// matter where char is signed: 0xB5 would otherwise compare as a negative number.
bool isZstd(const QByteArray &b) {
  return b.size() >= 4 && uchar(b[0]) == 0x28 && uchar(b[1]) == 0xB5 && uchar(b[2]) == 0x2F &&
         uchar(b[3]) == 0xFD;
}
bool isGzip(const QByteArray &b) {
  return b.size() >= 2 && uchar(b[0]) == 0x1F && uchar(b[1]) == 0x8B;
}

// One context per thread, made on first use and kept: making a context costs
// more than compressing a small selection.
struct ZstdContexts {
  ZSTD_CCtx *c = nullptr;
  ZSTD_DCtx *d = nullptr;
  // Runs when the owning thread ends. Either pointer may still be null, which both free functions
  // accept.
  ~ZstdContexts() {
    ZSTD_freeCCtx(c);
    ZSTD_freeDCtx(d);
  }
};
ZstdContexts &zstdContexts() {
  thread_local ZstdContexts ctx;
  return ctx;
}

// zlib counts in 32-bit units; feed larger buffers in slices.
constexpr size_t kZlibSlice = 1u << 30;

// The outer loop feeds input slices of at most 1 GiB; the inner loop drains the output of each
// one, growing the buffer as needed. Empty input still yields a complete gzip stream.
QByteArray gzipData(const char *data, size_t size) {
  z_stream zs{};
  // 15 is the largest window; adding 16 asks zlib for a gzip header and trailer, which isGzip
  // later looks for.
  if (deflateInit2(&zs, kGzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    qInfo() << "gzip: cannot start the compressor";
    return {};
  }
  QByteArray out;
  // A starting size, not a limit: only the first slice is fully allowed for. 3 GiB of input gets
  // the bound for 1 GiB plus 4 x 64 bytes, and the loop below enlarges that when it fills.
  out.resize(qsizetype(deflateBound(&zs, uLong(std::min(size, kZlibSlice))) + (size / kZlibSlice + 1) * 64));
  size_t inPos = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const size_t inLeft = size - inPos;
    const size_t slice = std::min(inLeft, kZlibSlice);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data + inPos));
    zs.avail_in = uInt(slice);
    // Only the slice that takes all remaining input may finish the stream. 2.5 GiB goes in as 1, 1
    // and 0.5 GiB, and just the last gets Z_FINISH.
    const int flush = slice == inLeft ? Z_FINISH : Z_NO_FLUSH;
    do {
      if (zs.total_out == uLong(out.size())) out.resize(out.size() * 2 + 1024);
      const size_t outRoom = std::min(size_t(out.size()) - zs.total_out, kZlibSlice);
      // Worked out again on each pass, since a resize may have moved the buffer.
      zs.next_out = reinterpret_cast<Bytef *>(out.data() + zs.total_out);
      zs.avail_out = uInt(outRoom);
      rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) {
        deflateEnd(&zs);
        qInfo() << "gzip: compression failed";
        return {};
      }
    } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    inPos += slice - zs.avail_in;
  }
  out.resize(qsizetype(zs.total_out));
  deflateEnd(&zs);
  return out;
}

// A negative expectedSize means the size is unknown, and the buffer then doubles as it fills.
// Otherwise the output must match exactly: for 400 bytes the buffer is 401, and a stream that
// fills the last byte is refused.
QByteArray gunzip(const QByteArray &stored, qint64 expectedSize) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return {};
  QByteArray out;
  // One spare byte: a stream holding more than the image needs is detected
  // by filling it, and inflate always has room to reach the stream's end.
  out.resize(expectedSize >= 0 ? qsizetype(expectedSize) + 1 : std::max<qsizetype>(stored.size() * 4, 1024));
  size_t inPos = 0;
  const size_t inSize = size_t(stored.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0) {
      const size_t slice = std::min(inSize - inPos, kZlibSlice);
      if (slice == 0) break;  // truncated stream
      zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stored.constData() + inPos));
      zs.avail_in = uInt(slice);
      inPos += slice;
    }
    if (zs.total_out == uLong(out.size())) {
      if (expectedSize >= 0) break;  // more data than the image holds
      out.resize(out.size() * 2);
    }
    zs.next_out = reinterpret_cast<Bytef *>(out.data() + zs.total_out);
    zs.avail_out = uInt(std::min(size_t(out.size()) - zs.total_out, kZlibSlice));
    rc = inflate(&zs, Z_NO_FLUSH);
    // Z_BUF_ERROR only means that this pass could make no progress; the next one may bring more
    // input or room.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && inPos == inSize) break;
  }
  // inflate reports Z_STREAM_END only after the checksum and length in the gzip trailer have
  // matched, so damaged data ends up here as a failure.
  const bool ok = rc == Z_STREAM_END && (expectedSize < 0 || qint64(zs.total_out) == expectedSize);
  const qsizetype produced = qsizetype(zs.total_out);
  inflateEnd(&zs);
  if (!ok) return {};
  out.resize(produced);
  return out;
}

// When zstd fails, the same data goes on to gzip in this very call, so the caller still gets a
// result.
QByteArray compressData(const char *data, size_t size) {
  if (!g_zstdUnavailable.load()) {
    auto &ctx = zstdContexts();
    if (!ctx.c) ctx.c = ZSTD_createCCtx();
    if (ctx.c) {
      QByteArray out;
      out.resize(qsizetype(ZSTD_compressBound(size)));
      // The frame carries a checksum of the pixels, so a damaged backup is
      // refused instead of restoring wrong pixels. The parameters stay on the
      // context; setting them again costs nothing.
      ZSTD_CCtx_setParameter(ctx.c, ZSTD_c_compressionLevel, kZstdLevel);
      ZSTD_CCtx_setParameter(ctx.c, ZSTD_c_checksumFlag, 1);
      // uncompressRaw refuses a frame that does not state its content size, so this must stay on.
      ZSTD_CCtx_setParameter(ctx.c, ZSTD_c_contentSizeFlag, 1);
      const size_t n = ZSTD_compress2(ctx.c, out.data(), size_t(out.size()), data, size);
      if (!ZSTD_isError(n)) {
        out.resize(qsizetype(n));
        return out;
      }
      qInfo() << "zstd compression failed:" << ZSTD_getErrorName(n);
    } else {
      qInfo() << "zstd compression failed: no context";
    }
    g_zstdUnavailable.store(true);
  }
  return gzipData(data, size);
}

QImage toRgbaPremultiplied(const QImage &image) {
  return image.format() == QImage::Format_RGBA8888_Premultiplied
             ? image
             : image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

}  // namespace

bool zstdUnavailable() {
  return g_zstdUnavailable.load();
}
void setZstdUnavailable(bool unavailable) {
  g_zstdUnavailable.store(unavailable);
}

QImage transparentPixel() {
  return DrawingContext(1, 1).getImageFinal();
}

// Returns rows with no padding between them, the layout decodeImageFromPixels expects. An image 3
// pixels wide gives 12 bytes a row, whatever its bytesPerLine.
QByteArray rawPixels(const QImage &image) {
  if (image.isNull()) return {};
  const QImage rgba = toRgbaPremultiplied(image);
  const qsizetype row = qsizetype(rgba.width()) * 4;
  if (rgba.bytesPerLine() == row)
    return QByteArray(reinterpret_cast<const char *>(rgba.constBits()), row * rgba.height());
  QByteArray out;
  out.resize(row * rgba.height());
  for (int y = 0; y < rgba.height(); ++y)
    std::memcpy(out.data() + row * y, rgba.constScanLine(y), size_t(row));
  return out;
}

QImage decodeImageFromPixels(const QByteArray &bytes, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  // The qint64 keeps the product from overflowing int: 40000 x 40000 x 4 is 6.4 billion. Surplus
  // bytes are accepted and ignored.
  if (bytes.size() < qint64(width) * height * 4) return {};
  // Wrap without copying; the conversion makes the image's own buffer.
  const QImage view(reinterpret_cast<const uchar *>(bytes.constData()), width, height, qsizetype(width) * 4,
                    QImage::Format_RGBA8888_Premultiplied);
  return view.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QByteArray compressRaw(const QByteArray &raw) {
  return compressData(raw.constData(), size_t(raw.size()));
}

// A negative expectedSize accepts whatever size the data gives. Data with neither signature gives
// an empty result.
QByteArray uncompressRaw(const QByteArray &stored, qint64 expectedSize) {
  if (isZstd(stored)) {
    const unsigned long long size = ZSTD_getFrameContentSize(stored.constData(), size_t(stored.size()));
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return {};
    // Checked before the buffer is allocated, so a header stating the wrong size costs no memory.
    if (expectedSize >= 0 && size != (unsigned long long)expectedSize) return {};
    if (size > (unsigned long long)std::numeric_limits<qsizetype>::max() / 2) return {};
    auto &ctx = zstdContexts();
    if (!ctx.d) ctx.d = ZSTD_createDCtx();
    if (!ctx.d) return {};
    QByteArray out;
    out.resize(qsizetype(size));
    // A frame with a checksum is verified while it is decoded; frames
    // written before checksums were added carry none and still read.
    const size_t n =
        ZSTD_decompressDCtx(ctx.d, out.data(), size_t(size), stored.constData(), size_t(stored.size()));
    if (ZSTD_isError(n) || n != size) return {};
    return out;
  }
  if (isGzip(stored)) return gunzip(stored, expectedSize);
  return {};
}

QByteArray compress(const QImage &image) {
  if (image.isNull()) return {};
  const QImage rgba = toRgbaPremultiplied(image);
  const size_t size = size_t(rgba.width()) * 4 * size_t(rgba.height());
  // Packed rows are compressed straight from the image's buffer; only padded ones need the extra
  // copy.
  if (rgba.bytesPerLine() == qsizetype(rgba.width()) * 4)
    return compressData(reinterpret_cast<const char *>(rgba.constBits()), size);
  return compressRaw(rawPixels(rgba));
}

// On failure the result is transparentPixel(), so its size can differ from the one asked for.
QImage uncompress(const QByteArray &stored, int width, int height) {
  if (width <= 0 || height <= 0) return transparentPixel();
  // Only the byte count is compared: 100 x 50 expects 20000 bytes, and so does 50 x 100.
  const QByteArray raw = uncompressRaw(stored, qint64(width) * height * 4);
  if (raw.isEmpty()) return transparentPixel();
  QImage img = decodeImageFromPixels(raw, width, height);
  return img.isNull() ? transparentPixel() : img;
}

bool saveToRawFile(const QImage &image, const QString &path) {
  // Compressing comes before the file is touched, so a null image leaves an existing file as it
  // was.
  const QByteArray stored = compress(image);
  if (stored.isEmpty()) {
    qInfo().noquote() << "cannot write" << path << ": nothing to write";
    return false;
  }
  return replaceFile(path, stored);
}

QImage imageFromRawFile(const QString &path, int width, int height) {
  QFile file;
  if (const ReadFailure failure = openRegularFile(file, path); failure != ReadFailure::None) {
    qInfo().noquote() << "cannot read" << path << ":" << readFailureText(failure);
    return transparentPixel();
  }
  const QByteArray stored = file.readAll();
  // readAll returns whatever it got before an error, so the error has to be asked for separately.
  if (file.error() != QFileDevice::NoError) {
    qInfo().noquote() << "cannot read" << path << ":" << file.errorString();
    return transparentPixel();
  }
  return uncompress(stored, width, height);
}

bool memEquals(const QByteArray &a, const QByteArray &b) {
  // Copies that still share one buffer are equal without reading their bytes.
  if (a.constData() == b.constData() && a.size() == b.size()) return true;
  if (a.size() != b.size()) return false;
  return std::memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

}  // namespace zt
