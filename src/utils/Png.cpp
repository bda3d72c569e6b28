#include "utils/Png.h"

#include <emmintrin.h>
#include <libdeflate.h>
#include <spng.h>

#include <QDebug>
#include <QSaveFile>
#include <cstring>
#include <vector>

namespace zt {

namespace {

// Level 2 keeps most of the ratio of zlib's default on line art while
// compressing several times faster; higher levels cost much more time than
// they save bytes on drawings.
constexpr int kDeflateLevel = 2;
// Large outputs are split into IDAT chunks below the format's 2^31 - 1 limit.
constexpr size_t kMaxChunk = size_t(1) << 30;

struct CompressorHolder {
  libdeflate_compressor *c = nullptr;
  ~CompressorHolder() { libdeflate_free_compressor(c); }
};

// One compressor per thread: several drawings may be written at once, and a
// compressor must not be shared between concurrent calls.
libdeflate_compressor *compressor() {
  thread_local CompressorHolder holder;
  if (!holder.c) holder.c = libdeflate_alloc_compressor(kDeflateLevel);
  return holder.c;
}

// Sum of the residuals taken as signed bytes, |v|: the usual estimate of how
// well a filtered row will compress.
inline uint64_t score(const uint8_t *p, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
    const __m128i m = _mm_min_epu8(v, _mm_sub_epi8(zero, v));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(m, zero));
  }
  uint64_t s = uint64_t(_mm_cvtsi128_si64(acc)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
  for (; i < n; ++i) s += std::min<unsigned>(p[i], 256u - p[i]) & 0xFF;
  return s;
}

inline __m128i load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// The four pixel filters for 4 bytes a pixel. Bytes before the row start
// count as 0; `prev` is a row of zeros for the first row.
void filterSub(const uint8_t *cur, size_t n, uint8_t *out) {
  size_t i = 0;
  for (; i < 4 && i < n; ++i) out[i] = cur[i];
  for (; i + 16 <= n; i += 16) store(out + i, _mm_sub_epi8(load(cur + i), load(cur + i - 4)));
  for (; i < n; ++i) out[i] = uint8_t(cur[i] - cur[i - 4]);
}

void filterUp(const uint8_t *cur, const uint8_t *prev, size_t n, uint8_t *out) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) store(out + i, _mm_sub_epi8(load(cur + i), load(prev + i)));
  for (; i < n; ++i) out[i] = uint8_t(cur[i] - prev[i]);
}

void filterAvg(const uint8_t *cur, const uint8_t *prev, size_t n, uint8_t *out) {
  size_t i = 0;
  for (; i < 4 && i < n; ++i) out[i] = uint8_t(cur[i] - (prev[i] >> 1));
  const __m128i one = _mm_set1_epi8(1);
  for (; i + 16 <= n; i += 16) {
    const __m128i a = load(cur + i - 4), b = load(prev + i);
    // _mm_avg_epu8 rounds up; the filter rounds down.
    const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    store(out + i, _mm_sub_epi8(load(cur + i), avg));
  }
  for (; i < n; ++i) out[i] = uint8_t(cur[i] - ((unsigned(cur[i - 4]) + prev[i]) >> 1));
}

inline uint8_t paethScalar(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return uint8_t(a);
  return uint8_t(pb <= pc ? b : c);
}

inline __m128i paeth8(__m128i a, __m128i b, __m128i c) {  // 8 lanes of 16 bits
  const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
  const __m128i zero = _mm_setzero_si128();
  const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
  const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
  const __m128i s = _mm_add_epi16(bc, ac);
  const __m128i pc = _mm_max_epi16(s, _mm_sub_epi16(zero, s));
  const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i notB = _mm_cmpgt_epi16(pb, pc);
  const __m128i bOrC = _mm_or_si128(_mm_and_si128(notB, c), _mm_andnot_si128(notB, b));
  return _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
}

void filterPaeth(const uint8_t *cur, const uint8_t *prev, size_t n, uint8_t *out) {
  size_t i = 0;
  for (; i < 4 && i < n; ++i) out[i] = uint8_t(cur[i] - prev[i]);  // a = c = 0: predictor is b
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i a = load(cur + i - 4), b = load(prev + i), c = load(prev + i - 4);
    const __m128i lo = paeth8(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i hi = paeth8(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    store(out + i, _mm_sub_epi8(load(cur + i), _mm_packus_epi16(lo, hi)));
  }
  for (; i < n; ++i) out[i] = uint8_t(cur[i] - paethScalar(cur[i - 4], prev[i], prev[i - 4]));
}

// Filters every row into `out` (one filter byte, then the residuals).
void filterImage(const uchar *rgba, int width, int height, qsizetype stride, uint8_t *out) {
  const size_t n = size_t(width) * 4;
  std::vector<uint8_t> zeros(n, 0);
  std::vector<uint8_t> scratch(n * 4);
  uint8_t *cand[4] = {scratch.data(), scratch.data() + n, scratch.data() + 2 * n, scratch.data() + 3 * n};
  for (int y = 0; y < height; ++y) {
    const uint8_t *cur = rgba + stride * y;
    const uint8_t *prev = y > 0 ? rgba + stride * (y - 1) : zeros.data();
    uint8_t *dst = out + (n + 1) * size_t(y);
    // Up first: rows that repeat the one above (blank areas, mostly) score
    // 0 and need no further trial.
    filterUp(cur, prev, n, cand[1]);
    uint64_t best = score(cand[1], n);
    int bestType = 2;
    const uint8_t *bestRow = cand[1];
    if (best > 0) {
      const uint64_t none = score(cur, n);
      if (none < best) best = none, bestType = 0, bestRow = cur;
      filterSub(cur, n, cand[0]);
      if (uint64_t s = score(cand[0], n); s < best) best = s, bestType = 1, bestRow = cand[0];
      filterAvg(cur, prev, n, cand[2]);
      if (uint64_t s = score(cand[2], n); s < best) best = s, bestType = 3, bestRow = cand[2];
      filterPaeth(cur, prev, n, cand[3]);
      if (uint64_t s = score(cand[3], n); s < best) best = s, bestType = 4, bestRow = cand[3];
    }
    dst[0] = uint8_t(bestType);
    std::memcpy(dst + 1, bestRow, n);
  }
}

void putU32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Calls `sink(data, size)` for each piece of the file in order; stops and
// answers false at the first piece the sink refuses.
template <typename Sink>
bool emitPng(const uchar *rgba, int width, int height, qsizetype stride, Sink &&sink) {
  if (!rgba || width <= 0 || height <= 0 || stride < qsizetype(width) * 4) return false;
  if (width > 0x7FFFFFFF / 4) return false;
  const size_t rowBytes = size_t(width) * 4 + 1;
  std::vector<uint8_t> filtered;
  try {
    filtered.resize(rowBytes * size_t(height));
  } catch (const std::bad_alloc &) {
    qInfo() << "png: not enough memory for" << width << "x" << height;
    return false;
  }
  filterImage(rgba, width, height, stride, filtered.data());

  libdeflate_compressor *c = compressor();
  if (!c) return false;
  std::vector<uint8_t> z(libdeflate_zlib_compress_bound(c, filtered.size()));
  const size_t zsize = libdeflate_zlib_compress(c, filtered.data(), filtered.size(), z.data(), z.size());
  if (zsize == 0) return false;
  filtered = {};

  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!sink(signature, 8)) return false;

  auto chunk = [&](const char type[4], const uint8_t *data, size_t size) {
    uint8_t head[8];
    putU32(head, uint32_t(size));
    std::memcpy(head + 4, type, 4);
    uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    crc = libdeflate_crc32(crc, data, size);
    uint8_t tail[4];
    putU32(tail, crc);
    return sink(head, 8) && (size == 0 || sink(data, size)) && sink(tail, 4);
  };

  uint8_t ihdr[13];
  putU32(ihdr, uint32_t(width));
  putU32(ihdr + 4, uint32_t(height));
  ihdr[8] = 8;   // bits per channel
  ihdr[9] = 6;   // RGBA
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering
  ihdr[12] = 0;  // not interlaced
  if (!chunk("IHDR", ihdr, 13)) return false;
  for (size_t pos = 0; pos < zsize; pos += kMaxChunk)
    if (!chunk("IDAT", z.data() + pos, std::min(kMaxChunk, zsize - pos))) return false;
  return chunk("IEND", nullptr, 0);
}

QImage straightRgba(const QImage &image) {
  return image.format() == QImage::Format_RGBA8888 ? image : image.convertToFormat(QImage::Format_RGBA8888);
}

}  // namespace

QByteArray encodePng(const uchar *rgba, int width, int height, qsizetype stride) {
  QByteArray out;
  const bool ok = emitPng(rgba, width, height, stride, [&](const uint8_t *p, size_t n) {
    out.append(reinterpret_cast<const char *>(p), qsizetype(n));
    return true;
  });
  return ok ? out : QByteArray();
}

QByteArray encodePng(const QImage &image) {
  if (image.isNull()) return {};
  const QImage rgba = straightRgba(image);
  return encodePng(rgba.constBits(), rgba.width(), rgba.height(), rgba.bytesPerLine());
}

bool writePngFile(const QString &path, const uchar *rgba, int width, int height, qsizetype stride) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    qInfo().noquote() << "cannot write" << path << ":" << file.errorString();
    return false;
  }
  const bool ok = emitPng(rgba, width, height, stride, [&](const uint8_t *p, size_t n) {
    return file.write(reinterpret_cast<const char *>(p), qint64(n)) == qint64(n);
  });
  if (!ok) {
    file.cancelWriting();
    qInfo().noquote() << "cannot write" << path << ":" << (file.error() ? file.errorString() : "encoding failed");
    return false;
  }
  if (!file.commit()) {
    qInfo().noquote() << "cannot write" << path << ":" << file.errorString();
    return false;
  }
  return true;
}

bool writePngFile(const QString &path, const QImage &image) {
  if (image.isNull()) {
    qInfo().noquote() << "cannot write" << path << ": no image";
    return false;
  }
  const QImage rgba = straightRgba(image);
  return writePngFile(path, rgba.constBits(), rgba.width(), rgba.height(), rgba.bytesPerLine());
}

QByteArray decodePngToRgba(const QByteArray &png, int *width, int *height) {
  spng_ctx *ctx = spng_ctx_new(0);
  if (!ctx) return {};
  struct Free {
    spng_ctx *c;
    ~Free() { spng_ctx_free(c); }
  } guard{ctx};
  // Refuse absurd sizes before allocating for them.
  spng_set_image_limits(ctx, 1 << 16, 1 << 16);
  spng_set_chunk_limits(ctx, 64u << 20, 512u << 20);
  if (spng_set_png_buffer(ctx, png.constData(), size_t(png.size())) != 0) return {};
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx, &ihdr) != 0) return {};
  size_t size = 0;
  if (spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) != 0) return {};
  if (size != size_t(ihdr.width) * ihdr.height * 4) return {};
  QByteArray out;
  try {
    out.resize(qsizetype(size));
  } catch (const std::bad_alloc &) {
    return {};
  }
  if (spng_decode_image(ctx, out.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) return {};
  if (width) *width = int(ihdr.width);
  if (height) *height = int(ihdr.height);
  return out;
}

QImage decodePng(const QByteArray &png) {
  int w = 0, h = 0;
  const QByteArray rgba = decodePngToRgba(png, &w, &h);
  if (rgba.isEmpty()) return {};
  const QImage view(reinterpret_cast<const uchar *>(rgba.constData()), w, h, qsizetype(w) * 4,
                    QImage::Format_RGBA8888);
  return view.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace zt
