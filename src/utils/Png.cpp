#include "utils/Png.h"

#include <emmintrin.h>
#include <libdeflate.h>
#include <spng.h>

#include <QDebug>
#include <QIODevice>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "utils/CodecCounters.h"
#include "utils/ImagesCache.h"
#include "utils/Utils.h"

namespace zt {

namespace {

// Level 2 keeps most of the ratio of zlib's default on line art while
// compressing several times faster; higher levels cost much more time than
// they save bytes on drawings.
constexpr int kDeflateLevel = 2;
// Large outputs are split into IDAT chunks below the format's 2^31 - 1 limit.
constexpr size_t kMaxChunk = size_t(1) << 30;

// A byte buffer that is neither zeroed nor given back between calls: filling
// and faulting in two canvas-sized buffers on every write cost more than the
// filtering itself.
struct Scratch {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  uint8_t *get(size_t n) {
    if (n > size) {
      data.reset();
      data.reset(new (std::nothrow) uint8_t[n]);
      size = data ? n : 0;
    }
    return data.get();
  }
};

// One compressor and one pair of buffers per thread: several drawings may be
// written at once and none of these may be shared between concurrent calls.
// Pool threads end after a while of idleness, which gives the buffers back.
struct Workspace {
  libdeflate_compressor *c = nullptr;
  Scratch filtered, compressed;
  ~Workspace() { libdeflate_free_compressor(c); }
};
Workspace &workspace() {
  thread_local Workspace ws;
  if (!ws.c) ws.c = libdeflate_alloc_compressor(kDeflateLevel);
  return ws;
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

inline __m128i load(const uint8_t *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void store(uint8_t *p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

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
    const __m128i lo =
        paeth8(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i hi =
        paeth8(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    store(out + i, _mm_sub_epi8(load(cur + i), _mm_packus_epi16(lo, hi)));
  }
  for (; i < n; ++i) out[i] = uint8_t(cur[i] - paethScalar(cur[i - 4], prev[i], prev[i - 4]));
}

// Picks the filter of one row by the smallest sum of absolute residuals.
struct RowFilter {
  size_t n;
  std::vector<uint8_t> scratch;
  explicit RowFilter(size_t rowBytes) : n(rowBytes), scratch(rowBytes * 4) {}

  // Writes the filter type and the residuals of `cur` to dst.
  void run(const uint8_t *cur, const uint8_t *prev, uint8_t *dst) {
    uint8_t *cand[4] = {scratch.data(), scratch.data() + n, scratch.data() + 2 * n, scratch.data() + 3 * n};
    // Up first: rows that repeat the one above (blank areas, mostly) score
    // 0 and need no further trial.
    filterUp(cur, prev, n, cand[1]);
    uint64_t best = score(cand[1], n);
    int bestType = 2;
    const uint8_t *bestRow = cand[1];
    if (best > 0) {
      filterSub(cur, n, cand[0]);
      if (uint64_t s = score(cand[0], n); s < best) best = s, bestType = 1, bestRow = cand[0];
      filterAvg(cur, prev, n, cand[2]);
      if (uint64_t s = score(cand[2], n); s < best) best = s, bestType = 3, bestRow = cand[2];
      filterPaeth(cur, prev, n, cand[3]);
      if (uint64_t s = score(cand[3], n); s < best) best = s, bestType = 4, bestRow = cand[3];
      if (score(cur, n) < best) bestType = 0, bestRow = cur;
    }
    dst[0] = uint8_t(bestType);
    std::memcpy(dst + 1, bestRow, n);
  }
};

// Line art (antialiased strokes of a few colours on transparency) repeats the
// same exact pixel values along every stroke, which deflate finds best in the
// unfiltered rows; filters turn those repeats into varied residuals. Smooth
// content (gradients, photographs) is the opposite, and drawings over a
// coloured or shaded background lie in between. Residual sums do not tell
// these apart reliably, so a sample of strips is compressed both ways and
// the smaller wins. The sample is a sixteenth of the rows (all of a small
// image), which costs about an eighth more compression time.
constexpr int kStripRows = 8;
constexpr int kStripEvery = 128;
constexpr size_t kSampleAll = size_t(1) << 20;  // bytes under which every row is tried

// `rows` holds every straight RGBA row at a pitch of n + 1 bytes, one byte
// after the start of each slot (where the filter byte goes).
bool preferUnfiltered(const uint8_t *rows, size_t n, int height, RowFilter &rf, const uint8_t *zeros,
                      libdeflate_compressor *c) {
  const size_t pitch = n + 1;
  const bool all = pitch * size_t(height) <= kSampleAll;
  std::vector<uint8_t> plain, filtered;
  for (int y = 0; y < height; ++y) {
    if (!all && y % kStripEvery >= kStripRows) continue;
    const uint8_t *cur = rows + pitch * y + 1;
    plain.push_back(0);
    plain.insert(plain.end(), cur, cur + n);
    filtered.resize(filtered.size() + pitch);
    rf.run(cur, y > 0 ? rows + pitch * (y - 1) + 1 : zeros, filtered.data() + filtered.size() - pitch);
  }
  std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, plain.size()));
  const size_t plainSize = libdeflate_zlib_compress(c, plain.data(), plain.size(), out.data(), out.size());
  const size_t filteredSize =
      libdeflate_zlib_compress(c, filtered.data(), filtered.size(), out.data(), out.size());
  return plainSize <= filteredSize;
}

// Filters the rows in place: bottom to top, so the row above is still
// unfiltered when a row needs it.
void filterInPlace(uint8_t *rows, size_t n, int height, PngFilters filters, libdeflate_compressor *c) {
  const size_t pitch = n + 1;
  RowFilter rf(n);
  std::vector<uint8_t> zeros(n, 0), out(pitch);
  const bool unfiltered =
      filters == PngFilters::Unfiltered ||
      (filters == PngFilters::Auto && preferUnfiltered(rows, n, height, rf, zeros.data(), c));
  if (unfiltered) {
    for (int y = 0; y < height; ++y) rows[pitch * y] = 0;
    return;
  }
  for (int y = height - 1; y >= 0; --y) {
    rf.run(rows + pitch * y + 1, y > 0 ? rows + pitch * (y - 1) + 1 : zeros.data(), out.data());
    std::memcpy(rows + pitch * y, out.data(), pitch);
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
// `readRow(y, dst)` writes row y as straight RGBA (width x 4 bytes) to dst.
template <typename RowReader, typename Sink>
bool emitPng(int width, int height, PngFilters filters, RowReader &&readRow, Sink &&sink) {
  if (width <= 0 || height <= 0 || width > 0x7FFFFFFF / 4 || height > 0x7FFFFFFF) return false;
  const size_t rowBytes = size_t(width) * 4 + 1;
  const size_t filteredSize = rowBytes * size_t(height);
  Workspace &ws = workspace();
  if (!ws.c) return false;
  uint8_t *filtered = ws.filtered.get(filteredSize);
  const size_t bound = libdeflate_zlib_compress_bound(ws.c, filteredSize);
  uint8_t *z = ws.compressed.get(bound);
  if (!filtered || !z) {
    qInfo() << "png: not enough memory for" << width << "x" << height;
    return false;
  }
  for (int y = 0; y < height; ++y) readRow(y, filtered + rowBytes * size_t(y) + 1);
  filterInPlace(filtered, rowBytes - 1, height, filters, ws.c);
  const size_t zsize = libdeflate_zlib_compress(ws.c, filtered, filteredSize, z, bound);
  if (zsize == 0) return false;

  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!sink(signature, 8)) return false;

  auto chunk = [&](const char type[4], const uint8_t *data, size_t size) {
    uint8_t head[8];
    putU32(head, uint32_t(size));
    std::memcpy(head + 4, type, 4);
    uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    if (size > 0) crc = libdeflate_crc32(crc, data, size);  // a null buffer would reset the sum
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
    if (!chunk("IDAT", z + pos, std::min(kMaxChunk, zsize - pos))) return false;
  return chunk("IEND", nullptr, 0);
}

// Reads rows of any image as straight RGBA. Premultiplied ARGB32 (every
// drawing) is converted row by row on this thread, straight into the
// encoder's buffer; other formats go through Qt's conversion first.
struct ImageRows {
  QImage image;
  bool premultipliedArgb = false;
  explicit ImageRows(const QImage &src) {
    if (src.format() == QImage::Format_ARGB32_Premultiplied || src.format() == QImage::Format_RGBA8888) {
      image = src;
    } else {
      image = src.convertToFormat(QImage::Format_RGBA8888);
    }
    premultipliedArgb = image.format() == QImage::Format_ARGB32_Premultiplied;
  }
  void operator()(int y, uint8_t *dst) const {
    const int w = image.width();
    if (!premultipliedArgb) {
      std::memcpy(dst, image.constScanLine(y), size_t(w) * 4);
      return;
    }
    const QRgb *src = reinterpret_cast<const QRgb *>(image.constScanLine(y));
    int x = 0;
    // Drawings are mostly transparent: skip empty stretches four pixels at a
    // time.
    for (; x + 4 <= w; x += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + x));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF) {
        std::memset(dst + 4 * x, 0, 16);
        continue;
      }
      for (int k = x; k < x + 4; ++k) put(src[k], dst + 4 * k);
    }
    for (; x < w; ++x) put(src[x], dst + 4 * x);
  }

  static void put(QRgb p, uint8_t *dst) {
    const uint a = qAlpha(p);
    if (a == 0) {
      std::memset(dst, 0, 4);
      return;
    }
    if (a != 255) p = qUnpremultiply(p);
    // 0xAARRGGBB to the bytes R, G, B, A.
    const uint32_t rgba = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
    std::memcpy(dst, &rgba, 4);
  }
};

auto rawRows(const uchar *rgba, int width, qsizetype stride) {
  return [=](int y, uint8_t *dst) { std::memcpy(dst, rgba + stride * y, size_t(width) * 4); };
}

}  // namespace

void straightRgbaRows(const QImage &image, uchar *dst) {
  if (image.isNull()) return;
  const ImageRows rows(image);
  const qsizetype row = qsizetype(image.width()) * 4;
  for (int y = 0; y < image.height(); ++y) rows(y, dst + row * y);
}

QByteArray encodePng(const uchar *rgba, int width, int height, qsizetype stride, PngFilters filters) {
  if (!rgba || stride < qsizetype(width) * 4) return {};
  ++codecCounters().pngEncodes;
  QByteArray out;
  const bool ok =
      emitPng(width, height, filters, rawRows(rgba, width, stride), [&](const uint8_t *p, size_t n) {
        out.append(reinterpret_cast<const char *>(p), qsizetype(n));
        return true;
      });
  return ok ? out : QByteArray();
}

QByteArray encodePng(const QImage &image, PngFilters filters) {
  if (image.isNull()) return {};
  QByteArray out;
  const bool ok =
      emitPng(image.width(), image.height(), filters, ImageRows(image), [&](const uint8_t *p, size_t n) {
        out.append(reinterpret_cast<const char *>(p), qsizetype(n));
        return true;
      });
  return ok ? out : QByteArray();
}

namespace {
template <typename RowReader>
bool writePngWith(const QString &path, int width, int height, RowReader &&rows) {
  return replaceFile(path, [&](QIODevice &file) {
    return emitPng(width, height, PngFilters::Auto, rows, [&](const uint8_t *p, size_t n) {
      return file.write(reinterpret_cast<const char *>(p), qint64(n)) == qint64(n);
    });
  });
}
}  // namespace

bool writePngFile(const QString &path, const uchar *rgba, int width, int height, qsizetype stride) {
  if (!rgba || stride < qsizetype(width) * 4) {
    qInfo().noquote() << "cannot write" << path << ": no pixels";
    return false;
  }
  return writePngWith(path, width, height, rawRows(rgba, width, stride));
}

bool writePngFile(const QString &path, const QImage &image) {
  if (image.isNull()) {
    qInfo().noquote() << "cannot write" << path << ": no image";
    return false;
  }
  return writePngWith(path, image.width(), image.height(), ImageRows(image));
}

namespace {

struct SpngContext {
  spng_ctx *c = spng_ctx_new(0);
  ~SpngContext() { spng_ctx_free(c); }
};

// The common case, an 8-bit RGBA file without interlacing (what our writer
// makes), decoded in one go: the image data inflated by libdeflate, several
// times faster than the streaming inflate behind libspng, then the row
// filters undone row by row. `rowAt(y)` says where row y goes (the row
// before it must still be there, as the filters read it), or none to leave
// it in the inflated data; `rowDone(y, row)` is told when it is complete. False for any other file, or one
// whose data does not inflate to exactly its rows; libspng then decodes it.
template <typename RowAt, typename RowDone>
bool decodeRgba8Rows(const QByteArray &png, int width, int height, RowAt rowAt, RowDone rowDone) {
  const auto *p = reinterpret_cast<const uchar *>(png.constData());
  const qsizetype n = png.size();
  auto be32 = [](const uchar *q) {
    return quint32(q[0]) << 24 | quint32(q[1]) << 16 | quint32(q[2]) << 8 | q[3];
  };
  if (n < 33 || be32(p + 16) != quint32(width) || be32(p + 20) != quint32(height)) return false;
  // Bit depth 8, colour type 6 (RGBA), no interlacing.
  if (p[24] != 8 || p[25] != 6 || p[26] != 0 || p[27] != 0 || p[28] != 0) return false;
  QByteArray idat;
  const uchar *single = nullptr;
  size_t singleSize = 0;
  int parts = 0;
  for (qsizetype at = 8; at + 12 <= n;) {
    const quint32 length = be32(p + at);
    if (qsizetype(length) > n - at - 12) return false;
    const uchar *type = p + at + 4;
    if (std::memcmp(type, "IDAT", 4) == 0) {
      if (parts++ == 0) {
        single = p + at + 8;
        singleSize = length;
      } else {
        if (parts == 2) idat.append(reinterpret_cast<const char *>(single), qsizetype(singleSize));
        idat.append(reinterpret_cast<const char *>(p + at + 8), qsizetype(length));
      }
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      break;
    }
    at += 12 + qsizetype(length);
  }
  if (parts == 0) return false;
  const uchar *in = parts == 1 ? single : reinterpret_cast<const uchar *>(idat.constData());
  const size_t inSize = parts == 1 ? singleSize : size_t(idat.size());
  const size_t rowBytes = size_t(width) * 4;
  const size_t rawSize = (rowBytes + 1) * size_t(height);
  // Each decoding thread keeps its buffer for the next drawing of up to
  // about full-HD size; larger ones get a buffer of their own. Left
  // uninitialised: the inflate writes every byte that is read.
  thread_local std::unique_ptr<uchar[]> kept;
  thread_local size_t keptSize = 0;
  std::unique_ptr<uchar[]> own;
  uchar *raw = nullptr;
  if (rawSize <= (size_t(16) << 20)) {
    if (keptSize < rawSize) {
      kept.reset(new (std::nothrow) uchar[rawSize]);
      keptSize = kept ? rawSize : 0;
    }
    raw = kept.get();
  } else {
    own.reset(new (std::nothrow) uchar[rawSize]);
    raw = own.get();
  }
  if (!raw) return false;
  thread_local std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor *)> inflater(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!inflater) return false;
  size_t got = 0;
  if (libdeflate_zlib_decompress(inflater.get(), in, inSize, raw, rawSize, &got) != LIBDEFLATE_SUCCESS ||
      got != rawSize)
    return false;
  // The first pixel of a row has no left neighbour: it is undone alone, so
  // the loops over the rest need no test for it.
  const uchar *prior = nullptr;
  for (int y = 0; y < height; ++y) {
    uchar *src = raw + size_t(y) * (rowBytes + 1);
    const uchar filter = src[0];
    ++src;
    // No destination: the filters are undone where the row was inflated
    // (each byte is read before it is written, and the row before is done).
    uchar *row = rowAt(y);
    if (!row) row = src;
    const size_t first = std::min<size_t>(4, rowBytes);
    switch (filter) {
      case 0:
        if (row != src) std::memcpy(row, src, rowBytes);
        break;
      case 1:
        if (row != src) std::memcpy(row, src, first);
        for (size_t i = 4; i < rowBytes; ++i) row[i] = uchar(src[i] + row[i - 4]);
        break;
      case 2:
        if (!prior) {
          if (row != src) std::memcpy(row, src, rowBytes);
        } else {
          for (size_t i = 0; i < rowBytes; ++i) row[i] = uchar(src[i] + prior[i]);
        }
        break;
      case 3:
        if (!prior) {
          if (row != src) std::memcpy(row, src, first);
          for (size_t i = 4; i < rowBytes; ++i) row[i] = uchar(src[i] + (row[i - 4] >> 1));
        } else {
          for (size_t i = 0; i < first; ++i) row[i] = uchar(src[i] + (prior[i] >> 1));
          for (size_t i = 4; i < rowBytes; ++i) row[i] = uchar(src[i] + ((row[i - 4] + prior[i]) >> 1));
        }
        break;
      case 4:
        if (!prior) {
          // Without a row above, Paeth picks the left neighbour: Sub.
          if (row != src) std::memcpy(row, src, first);
          for (size_t i = 4; i < rowBytes; ++i) row[i] = uchar(src[i] + row[i - 4]);
        } else {
          for (size_t i = 0; i < first; ++i) row[i] = uchar(src[i] + prior[i]);
          for (size_t i = 4; i < rowBytes; ++i) {
            const int a = row[i - 4], b = prior[i], c = prior[i - 4];
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            row[i] = uchar(src[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
          }
        }
        break;
      default:
        return false;
    }
    rowDone(y, static_cast<const uchar *>(row));
    prior = row;
  }
  return true;
}

bool decodeRgba8Fast(const QByteArray &png, uchar *dst, int width, int height) {
  const size_t rowBytes = size_t(width) * 4;
  return decodeRgba8Rows(
      png, width, height, [&](int y) { return dst + size_t(y) * rowBytes; }, [](int, const uchar *) {});
}

// Reads the header of `png` into `ctx`; the decoded size in bytes, or 0 for
// a file that cannot be or may not be decoded.
size_t prepareDecode(spng_ctx *ctx, const QByteArray &png, int *width, int *height) {
  if (!ctx) return 0;
  // Refuse sizes beyond the canvas limit, or beyond what memory allows,
  // before allocating for them.
  spng_set_image_limits(ctx, uint32_t(kMaxImageSide), uint32_t(kMaxImageSide));
  spng_set_chunk_limits(ctx, 64u << 20, 512u << 20);
  if (spng_set_png_buffer(ctx, png.constData(), size_t(png.size())) != 0) return 0;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx, &ihdr) != 0) return 0;
  if (!mayDecodeImage(ihdr.width, ihdr.height)) return 0;
  size_t size = 0;
  if (spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) != 0) return 0;
  if (size != size_t(ihdr.width) * ihdr.height * 4) return 0;
  *width = int(ihdr.width);
  *height = int(ihdr.height);
  return size;
}

}  // namespace

QByteArray decodePngToRgba(const QByteArray &png, int *width, int *height) {
  SpngContext ctx;
  int w = 0, h = 0;
  const size_t size = prepareDecode(ctx.c, png, &w, &h);
  if (size == 0) return {};
  QByteArray out;
  try {
    out.resize(qsizetype(size));
  } catch (const std::bad_alloc &) {
    return {};
  }
  if (!decodeRgba8Fast(png, reinterpret_cast<uchar *>(out.data()), w, h) &&
      spng_decode_image(ctx.c, out.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0)
    return {};
  if (width) *width = w;
  if (height) *height = h;
  return out;
}

bool decodePngInto(const QByteArray &png, QImage &image) {
  SpngContext ctx;
  int w = 0, h = 0;
  const size_t size = prepareDecode(ctx.c, png, &w, &h);
  if (size == 0) return false;
  if (image.size() == QSize(w, h) && image.depth() == 32 && image.isDetached() &&
      image.bytesPerLine() == qsizetype(w) * 4)
    image.reinterpretAsFormat(QImage::Format_RGBA8888);
  else
    image = QImage(w, h, QImage::Format_RGBA8888);
  if (image.isNull() || image.bytesPerLine() != qsizetype(w) * 4) return false;
  if (!decodeRgba8Fast(png, image.bits(), w, h) &&
      spng_decode_image(ctx.c, image.bits(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0)
    return false;
  // In place: same depth, so no second buffer.
  image.convertTo(QImage::Format_ARGB32_Premultiplied);
  return true;
}

QImage decodePngAtDivisor(const QByteArray &png, int width, int height) {
  if (width <= 0 || height <= 0 || png.size() < 33) return {};
  const auto *p = reinterpret_cast<const uchar *>(png.constData());
  auto be32 = [](const uchar *q) {
    return quint32(q[0]) << 24 | quint32(q[1]) << 16 | quint32(q[2]) << 8 | q[3];
  };
  const quint32 fw = be32(p + 16), fh = be32(p + 20);
  const quint32 d = fw / quint32(width);
  if (d < 1 || d > 8 || fw != d * quint32(width) || fh != d * quint32(height)) return {};
  if (!mayDecodeImage(int(fw), int(fh))) return {};
  QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return {};
  const size_t rowBytes = size_t(fw) * 4;
  // Two rows in turn: the row being undone and the one above it.
  std::vector<uchar> rows(rowBytes * 2);
  // Per output pixel the sums of its premultiplied A, R, G, B.
  std::vector<quint32> sums(size_t(width) * 4, 0);
  bool any = false;  // a pixel with coverage since the last output row
  const quint32 count = d * d, half = count / 2;
  const bool ok = decodeRgba8Rows(
      png, int(fw), int(fh), [&](int y) { return rows.data() + size_t(y & 1) * rowBytes; },
      [&](int y, const uchar *row) {
        for (quint32 x = 0; x < fw; ++x) {
          // Runs of transparency, most of a drawing, are passed over two
          // pixels at a time.
          if ((x & 1) == 0 && x + 1 < fw) {
            quint64 pair;
            std::memcpy(&pair, row + size_t(x) * 4, 8);
            if ((pair & 0xFF000000FF000000ull) == 0) {
              ++x;
              continue;
            }
          }
          const uchar *q = row + size_t(x) * 4;
          const quint32 a = q[3];
          // A transparent pixel is 0 once premultiplied: most of a drawing.
          if (a == 0) continue;
          any = true;
          quint32 *s = &sums[size_t(x / d) * 4];
          s[0] += a;
          if (a == 255) {
            s[1] += q[0];
            s[2] += q[1];
            s[3] += q[2];
          } else {
            // The rounding of qPremultiply.
            auto mul = [a](quint32 c) {
              const quint32 v = c * a;
              return (v + (v >> 8) + 0x80) >> 8;
            };
            s[1] += mul(q[0]);
            s[2] += mul(q[1]);
            s[3] += mul(q[2]);
          }
        }
        if (quint32(y) % d != d - 1) return;
        auto *o = reinterpret_cast<QRgb *>(out.scanLine(int(quint32(y) / d)));
        if (!any) {
          std::memset(o, 0, size_t(width) * 4);
          return;
        }
        for (int x = 0; x < width; ++x) {
          const quint32 *s = &sums[size_t(x) * 4];
          o[x] = qRgba(int((s[1] + half) / count), int((s[2] + half) / count), int((s[3] + half) / count),
                       int((s[0] + half) / count));
        }
        std::fill(sums.begin(), sums.end(), 0u);
        any = false;
      });
  if (!ok) return {};
  return out;
}

QImage decodePng(const QByteArray &png) {
  // Straight into the image and premultiplied in place: one buffer of the
  // drawing's size instead of two and a copy.
  QImage image;
  if (!decodePngInto(png, image)) return {};
  return image;
}

namespace {

// Straight RGBA8 bytes to premultiplied ARGB32 pixels, as QImage converts
// them; clear and opaque pixels, most of a drawing, skip the arithmetic.
void premultiplyRow(const uchar *rgba, int width, quint32 *out) {
  for (int x = 0; x < width; ++x, rgba += 4) {
    const uint a = rgba[3];
    if (a == 0) {
      out[x] = 0;
      continue;
    }
    const QRgb argb = a << 24 | uint(rgba[0]) << 16 | uint(rgba[1]) << 8 | rgba[2];
    out[x] = a == 255 ? argb : qPremultiply(argb);
  }
}

// One row of half the width (rounded up) from two rows of premultiplied
// pixels: each pixel the rounded mean of the 2 x 2 it covers, the last
// column of an odd width paired with itself.
void halveRows(const quint32 *r0, const quint32 *r1, int w, quint32 *d) {
  const int hw = std::max(1, (w + 1) / 2);
  for (int x = 0; x < hw; ++x) {
    const int x0 = std::min(2 * x, w - 1), x1 = std::min(2 * x + 1, w - 1);
    const quint32 a = r0[x0], b = r0[x1], c = r1[x0], e = r1[x1];
    if ((a | b | c | e) == 0) {
      d[x] = 0;
      continue;
    }
    // Two channels at a time in 16-bit lanes: the sums of four bytes fit.
    const quint64 lo =
        quint64(a & 0x00FF00FFu) + (b & 0x00FF00FFu) + (c & 0x00FF00FFu) + (e & 0x00FF00FFu) + 0x00020002u;
    const quint64 hi = quint64((a >> 8) & 0x00FF00FFu) + ((b >> 8) & 0x00FF00FFu) + ((c >> 8) & 0x00FF00FFu) +
                       ((e >> 8) & 0x00FF00FFu) + 0x00020002u;
    d[x] = quint32(((lo >> 2) & 0x00FF00FFu) | (((hi >> 2) & 0x00FF00FFu) << 8));
  }
}

// Rows halved level after level as they arrive: each level holds one row
// until its partner comes, so the full image is never kept. The result is
// the one a chain of whole-image halvings gives, rounding and odd sizes
// alike (the last row of an odd height pairs with itself).
class HalvingRows {
 public:
  HalvingRows(int width, int height, int levels) : levels_(levels) {
    widths_.push_back(width);
    int h = height;
    for (int l = 0; l < levels; ++l) {
      widths_.push_back(std::max(1, (widths_.back() + 1) / 2));
      h = std::max(1, (h + 1) / 2);
    }
    pending_.resize(size_t(levels));
    halved_.resize(size_t(levels));
    has_.assign(size_t(levels), 0);
    pendingClear_.assign(size_t(levels), 0);
    for (int l = 0; l < levels; ++l) {
      pending_[size_t(l)].resize(size_t(widths_[size_t(l)]));
      halved_[size_t(l)].resize(size_t(widths_[size_t(l) + 1]));
    }
    zeros_.assign(size_t(width), 0);
    out_ = QImage(widths_.back(), h, QImage::Format_ARGB32_Premultiplied);
  }
  bool ok() const { return !out_.isNull(); }
  // The next row; `clear` says it is all transparent (its pixels are then
  // not read), which most rows of a drawing are.
  void push(const quint32 *row, bool clear) { push(0, row, clear); }
  QImage finish() {
    for (int l = 0; l < levels_; ++l) {
      const size_t i = size_t(l);
      if (!has_[i]) continue;
      has_[i] = 0;
      if (pendingClear_[i]) {
        push(l + 1, nullptr, true);
      } else {
        halveRows(pending_[i].data(), pending_[i].data(), widths_[i], halved_[i].data());
        push(l + 1, halved_[i].data(), false);
      }
    }
    return outRow_ == out_.height() ? out_ : QImage();
  }

 private:
  void push(int level, const quint32 *row, bool clear) {
    const size_t bytes = size_t(widths_[size_t(level)]) * 4;
    if (level == levels_) {
      if (outRow_ >= out_.height()) return;
      uchar *line = out_.scanLine(outRow_++);
      if (clear)
        std::memset(line, 0, bytes);
      else
        std::memcpy(line, row, bytes);
      return;
    }
    const size_t l = size_t(level);
    if (!has_[l]) {
      if (!clear) std::memcpy(pending_[l].data(), row, bytes);
      pendingClear_[l] = clear;
      has_[l] = 1;
      return;
    }
    has_[l] = 0;
    if (clear && pendingClear_[l]) {
      push(level + 1, nullptr, true);
      return;
    }
    halveRows(pendingClear_[l] ? zeros_.data() : pending_[l].data(), clear ? zeros_.data() : row, widths_[l],
              halved_[l].data());
    push(level + 1, halved_[l].data(), false);
  }

  int levels_;
  std::vector<int> widths_;
  std::vector<std::vector<quint32>> pending_, halved_;
  std::vector<char> has_, pendingClear_;
  std::vector<quint32> zeros_;
  QImage out_;
  int outRow_ = 0;
};

// Whether a row of RGBA bytes is all zero; stops at the first block that
// is not.
bool clearRow(const uchar *row, size_t bytes) {
  size_t i = 0;
  while (i + 64 <= bytes) {
    quint64 any = 0;
    for (size_t end = i + 64; i < end; i += 8) {
      quint64 word;
      std::memcpy(&word, row + i, 8);
      any |= word;
    }
    if (any) return false;
  }
  for (; i < bytes; ++i)
    if (row[i]) return false;
  return true;
}

}  // namespace

QImage decodePngShrunk(const QByteArray &png, int minWidth, int minHeight) {
  SpngContext ctx;
  int w = 0, h = 0;
  if (prepareDecode(ctx.c, png, &w, &h) == 0) return {};
  int levels = 0;
  for (int lw = w, lh = h; minWidth > 0 && minHeight > 0 && lw >= 2 * minWidth && lh >= 2 * minHeight;
       ++levels) {
    lw = std::max(1, (lw + 1) / 2);
    lh = std::max(1, (lh + 1) / 2);
  }
  if (levels == 0) return decodePng(png);
  const size_t rowBytes = size_t(w) * 4;
  std::vector<uchar> rgba(rowBytes);
  std::vector<quint32> pixels(static_cast<size_t>(w));
  {
    HalvingRows rows(w, h, levels);
    if (!rows.ok()) return {};
    const bool decoded = decodeRgba8Rows(
        png, w, h, [](int) -> uchar * { return nullptr; },
        [&](int, const uchar *row) {
          const bool clear = clearRow(row, rowBytes);
          if (!clear) premultiplyRow(row, w, pixels.data());
          rows.push(pixels.data(), clear);
        });
    if (decoded) return rows.finish();
  }
  HalvingRows rows(w, h, levels);
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.c, &ihdr) == 0 && ihdr.interlace_method == 0) {
    // Any other non-interlaced file: libspng hands the rows over one by one.
    if (spng_decode_image(ctx.c, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) != 0)
      return {};
    for (int y = 0; y < h; ++y) {
      const int r = spng_decode_row(ctx.c, rgba.data(), rowBytes);
      if (r != 0 && !(r == SPNG_EOI && y == h - 1)) return {};
      const bool clear = clearRow(rgba.data(), rowBytes);
      if (!clear) premultiplyRow(rgba.data(), w, pixels.data());
      rows.push(pixels.data(), clear);
    }
    return rows.finish();
  }
  // Interlaced rows arrive pass by pass: decoded whole, then halved.
  QImage full = decodePng(png);
  if (full.isNull()) return {};
  for (int y = 0; y < full.height(); ++y)
    rows.push(reinterpret_cast<const quint32 *>(full.constScanLine(y)),
              clearRow(full.constScanLine(y), rowBytes));
  return rows.finish();
}

}  // namespace zt
