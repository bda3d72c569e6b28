/*
 * Stamps brush dabs as black coverage: the alpha byte of a 32-bit pixel holds how much paint has
 * landed there, and the colour bytes are written as zero. circle(), shape() and blit() each clip a
 * dab to the target, work out coverage per pixel and add it by source-over, so overlapping dabs
 * build up towards 255. Positions are canvas pixels, and origin says which canvas pixel is the
 * target's top-left one. ShapeMask prepares a brush image as a chain of halved alpha levels that
 * shape() samples. Once the coverage is collected, colorize() turns it into premultiplied colour.
 */
#include "paint/Dab.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zt {

// Pressure moves the factor linearly from minFlow (at 0) to 1 (at 1), and the fraction is cut off:
// flow 255, pressure 0.5 and minFlow 0.5 give 191.25, so 191.
int dabAlpha(int flow, double pressure, double minFlow) {
  const double a = flow * (pressure * (1 - minFlow) + minFlow);
  return std::clamp(static_cast<int>(a), 0, 255);
}

double dabSize(double size, double pressure, double minSize) {
  const double s = size * (pressure * (1 - minSize) + minSize);
  if (!(s >= 1)) return 1;  // also catches NaN
  return std::min(s, 300.0);
}

// rotation counts full turns, so 0.25 is 90 degrees; the result is in radians, as shape() expects.
double dabAngle(double rotation) { return rotation * 360 * M_PI / 180; }

// Keeps just the alpha of the image and halves it level by level. A null image leaves levels_
// empty, so a mask must be checked before levelFor() is asked for a level.
ShapeMask::ShapeMask(const QImage &image, bool radial) : radial_(radial) {
  if (image.isNull()) return;
  const QImage src = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  width_ = src.width();
  height_ = src.height();
  Level base;
  base.w = width_;
  base.h = height_;
  // One transparent pixel is added on each side, so bilinear taps at the edge fade out by reading
  // real zeros instead of needing a bounds test per neighbour.
  base.alpha.assign(static_cast<size_t>(base.w + 2) * (base.h + 2), 0);
  for (int y = 0; y < base.h; ++y) {
    const auto *row = reinterpret_cast<const quint32 *>(src.constScanLine(y));
    quint8 *out = base.alpha.data() + static_cast<size_t>(y + 1) * (base.w + 2) + 1;
    for (int x = 0; x < base.w; ++x) out[x] = static_cast<quint8>(row[x] >> 24);
  }
  levels_.push_back(std::move(base));
  // Stops as soon as either side is down to 1: 5 x 3 gives 3 x 2, then 2 x 1, and ends there.
  while (levels_.back().w > 1 && levels_.back().h > 1) {
    // prev points into levels_, and the push_back below may move its elements; next must therefore
    // be complete before it is pushed.
    const Level &prev = levels_.back();
    Level next;
    next.w = (prev.w + 1) / 2;
    next.h = (prev.h + 1) / 2;
    next.alpha.assign(static_cast<size_t>(next.w + 2) * (next.h + 2), 0);
    const int ps = prev.w + 2;
    for (int y = 0; y < next.h; ++y) {
      for (int x = 0; x < next.w; ++x) {
        // The border row and column of the previous level are zero, so an odd
        // edge averages with transparency, as the full image would show.
        const quint8 *p = prev.alpha.data() + static_cast<size_t>(2 * y + 1) * ps + 2 * x + 1;
        // Box average of 2 x 2 pixels, rounded to nearest: 255, 255, 0, 0 gives 512 / 4 = 128.
        const int sum = p[0] + p[1] + p[ps] + p[ps + 1];
        next.alpha[static_cast<size_t>(y + 1) * (next.w + 2) + x + 1] = static_cast<quint8>((sum + 2) / 4);
      }
    }
    levels_.push_back(std::move(next));
  }
}

// Picks the smallest level whose longer side still reaches the wanted side: with levels of 256,
// 128 and 64, a side of 100 uses 128. A side beyond the full image gets the full image. Needs at
// least one level.
const ShapeMask::Level &ShapeMask::levelFor(double side) const {
  size_t i = 0;
  while (i + 1 < levels_.size() && std::max(levels_[i + 1].w, levels_[i + 1].h) >= side) ++i;
  return levels_[i];
}

namespace dab {
namespace {

// x / 255 rounded to nearest without a division, for products of two bytes: 127 x 128 = 16256
// gives 64.
inline quint32 div255(quint32 x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// Source-over of black coverage d onto a coverage pixel.
inline quint32 over(quint32 px, quint32 d) {
  // Paint covers a share d of what is still uncovered, so the sum can't pass 255: 128 over 128
  // gives 128 + 64 = 192. The colour bytes come out as zero.
  const quint32 a = px >> 24;
  return (a + div255((255 - a) * d)) << 24;
}

// The part of `clip` that lies on the target, in canvas pixels.
inline QRect targetRect(const QImage &dst, QPoint origin, QRect clip) {
  return clip.intersected(QRect(origin, dst.size()));
}

// The pointer is shifted back by origin.x() so that callers index it by canvas x. It may be used
// only for x inside the target, which the clipping against targetRect() ensures.
inline quint32 *row(QImage &dst, QPoint origin, int y) {
  return reinterpret_cast<quint32 *>(dst.scanLine(y - origin.y())) - origin.x();
}

}  // namespace

namespace {

// Coverage values of one row of a dab, before the dab's alpha.
constexpr int kRowChunk = 1024;

// dst = dst over black x (m x alpha / 255), for n pixels.
#if defined(__SSE2__)
inline __m128i div255v(__m128i x) {
  // Lanes are unsigned here: the largest product 65025 grows to 65407 in these steps and still
  // fits 16 bits.
  x = _mm_add_epi16(x, _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
}

// Eight pixels: dst = dst over black x (m x alpha / 255); m and alpha as
// 16-bit lanes.
inline void composite8(quint32 *dst, __m128i m, __m128i alpha) {
  // The low 16 bits hold the whole product, since both factors are at most 255.
  const __m128i d = div255v(_mm_mullo_epi16(m, alpha));
  __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst));
  __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + 4));
  // After the shift the alphas are 0..255, so the signed pack can't saturate.
  const __m128i a = _mm_packs_epi32(_mm_srli_epi32(p0, 24), _mm_srli_epi32(p1, 24));
  const __m128i r = _mm_add_epi16(a, div255v(_mm_mullo_epi16(_mm_sub_epi16(_mm_set1_epi16(255), a), d)));
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_slli_epi32(_mm_unpacklo_epi16(r, zero), 24));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 4), _mm_slli_epi32(_mm_unpackhi_epi16(r, zero), 24));
}
#endif

// dst = dst over black x (m x alpha / 255), for n pixels.
void compositeRow(quint32 *dst, const quint16 *m, int n, quint32 alpha) {
  // Groups of eight go through the vector code and the rest through the scalar loop; both round
  // alike, so a pixel's result doesn't depend on where its run starts. Values in m and alpha must
  // be 0..255.
  int k = 0;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi16(static_cast<short>(alpha));
  for (; k + 8 <= n; k += 8) composite8(dst + k, _mm_loadu_si128(reinterpret_cast<const __m128i *>(m + k)), va);
#endif
  for (; k < n; ++k)
    if (m[k]) dst[k] = over(dst[k], div255(m[k] * alpha));
}

}  // namespace

namespace {
void fullSpan(quint32 *dst, int n, quint32 d) {
  // A per-thread row of full coverage, filled on first use, lets solid spans share compositeRow():
  // 255 x d / 255 is d again.
  static thread_local quint16 ones[kRowChunk];
  if (!ones[0]) std::fill_n(ones, kRowChunk, quint16(255));
  for (int k = 0; k < n; k += kRowChunk) compositeRow(dst + k, ones, std::min(kRowChunk, n - k), d);
}
}  // namespace

// Coverage falls linearly from 1 to 0 over one pixel around the radius, measured at pixel centres.
// For radius 5 a centre at distance 4.5 is full, at 5 half and at 5.5 empty. Rows are split into a
// solid core and two soft edges, so the square root per pixel is spent on the edges alone.
void circle(QImage &dst, QPoint origin, QRect clip, double cx, double cy, double diameter, int alpha) {
  // Written as a negation so that a NaN diameter is turned away too.
  if (alpha <= 0 || !(diameter > 0)) return;
  const double r = diameter / 2;
  const QRect box(QPoint(static_cast<int>(std::floor(cx - r - 1)), static_cast<int>(std::floor(cy - r - 1))),
                  QPoint(static_cast<int>(std::ceil(cx + r + 1)), static_cast<int>(std::ceil(cy + r + 1))));
  const QRect area = targetRect(dst, origin, clip).intersected(box);
  if (area.isEmpty()) return;
  const quint32 full = static_cast<quint32>(std::min(alpha, 255));
  const double ro = r + 0.5, ri = r - 0.5;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const double dy = y + 0.5 - cy;
    const double o2 = ro * ro - dy * dy;
    if (o2 <= 0) continue;
    const double ox = std::sqrt(o2);
    // First and last pixels whose centres (x + 0.5) lie within ox of cx: cx = 10 and ox = 3.2 give
    // 7 to 12.
    const int xs = std::max(area.left(), static_cast<int>(std::ceil(cx - ox - 0.5)));
    const int xe = std::min(area.right(), static_cast<int>(std::floor(cx + ox - 0.5)));
    if (xs > xe) continue;
    int is = xe + 1, ie = xe;  // the span of full coverage, empty unless the row crosses the core
    // Also false for a diameter below 1, where ri is negative and its square would pretend there
    // is a core.
    if (ri > std::abs(dy)) {
      const double ix = std::sqrt(ri * ri - dy * dy);
      is = std::max(xs, static_cast<int>(std::ceil(cx - ix - 0.5)));
      ie = std::min(xe, static_cast<int>(std::floor(cx + ix - 0.5)));
      // Clipping can leave no core pixels; this restores the empty state that the test below looks
      // for.
      if (is > ie) is = xe + 1, ie = xe;
    }
    quint32 *line = row(dst, origin, y);
    auto edge = [&](int from, int to) {
      for (int x = from; x <= to; ++x) {
        const double dx = x + 0.5 - cx;
        const double cov = ro - std::sqrt(dx * dx + dy * dy);
        if (cov <= 0) continue;
        // Rounding in the span ends can leave a fully covered pixel to the edge runs, hence the
        // cap at full.
        const quint32 d = cov >= 1 ? full : static_cast<quint32>(cov * full + 0.5);
        if (d) line[x] = over(line[x], d);
      }
    };
    if (is > ie) {
      edge(xs, xe);
      continue;
    }
    // The three runs must not overlap, since a pixel composited twice would come out too dark.
    edge(xs, is - 1);
    fullSpan(line + is, ie - is + 1, full);
    edge(ie + 1, xe);
  }
}

// Draws the mask stretched to sideX x sideY, turned by angle (radians) about (cx, cy). Each canvas
// pixel is mapped back into a mask level and sampled there: bilinearly from a level near the drawn
// size if smooth, else the nearest pixel of the full image. Unturned smooth dabs take a faster
// path of their own.
void shape(QImage &dst, QPoint origin, QRect clip, const ShapeMask &mask, double cx, double cy, double sideX,
           double sideY, double angle, int alpha, bool smooth) {
  if (alpha <= 0 || mask.isNull() || !(sideX > 0) || !(sideY > 0)) return;
  const ShapeMask::Level &lv = smooth ? mask.levelFor(std::max(sideX, sideY)) : mask.full();
  // A shape that looks the same at every angle is sampled unturned, which
  // lets a whole row share one pair of source rows.
  if (mask.radial()) angle = 0;
  const double c = std::cos(angle), s = std::sin(angle);
  // Half the width and height of the box around the turned rectangle: 100 x 20 at 90 degrees gives
  // ex = 10 and ey = 50.
  const double ex = (std::abs(c) * sideX + std::abs(s) * sideY) / 2;
  const double ey = (std::abs(s) * sideX + std::abs(c) * sideY) / 2;
  const QRect box(QPoint(static_cast<int>(std::floor(cx - ex)), static_cast<int>(std::floor(cy - ey))),
                  QPoint(static_cast<int>(std::ceil(cx + ex)), static_cast<int>(std::ceil(cy + ey))));
  const QRect area = targetRect(dst, origin, clip).intersected(box);
  if (area.isEmpty()) return;

  // Canvas to source: turn back by the angle about the centre, then scale the
  // side x side square onto the level's pixels. Bilinear taps sit on texel
  // centres (u - 0.5), nearest taps on texels; both moved by the border.
  const double kx = lv.w / sideX, ky = lv.h / sideY;
  // How far the source position (u, v) moves for one canvas pixel to the right (dux, dvx) and one
  // down (duy, dvy).
  const double dux = c * kx, dvx = -s * ky, duy = s * kx, dvy = c * ky;
  // The border shifts positions by 1, and texel centres take back 0.5 in the bilinear case,
  // leaving 0.5.
  const double off = smooth ? 0.5 : 1.0;
  const int stride = lv.w + 2;
  // A bilinear tap also reads the next column, so it must start one column earlier than a nearest
  // tap may.
  const double limU = smooth ? lv.w + 1 : lv.w + 2;
  const double limV = smooth ? lv.h + 1 : lv.h + 2;
  const quint8 *base = lv.alpha.data();
  const quint32 a = static_cast<quint32>(std::min(alpha, 255));
  constexpr double fix = 65536.0;
  // Positions step in fixed point with 16 fraction bits.
  const qint32 dui = static_cast<qint32>(std::lround(dux * fix));
  const qint32 dvi = static_cast<qint32>(std::lround(dvx * fix));
  quint16 m[kRowChunk];

  if (angle == 0 && smooth) {
    // Columns share their source position on every row: tabulate it once,
    // with the two horizontal weights packed for a multiply-add.
    quint16 xs[kRowChunk];
    qint32 wts[kRowChunk];
    qint16 col[2 * kRowChunk + 8];
    for (int x0 = area.left(); x0 <= area.right(); x0 += kRowChunk) {
      const int n = std::min(kRowChunk, area.right() - x0 + 1);
      int k0 = n, k1 = -1, smin = INT_MAX, smax = -1;
      for (int k = 0; k < n; ++k) {
        // With a 64-wide level, sideX = 64 and cx = 32.5, pixel 0 maps to -32 + 32 + 0.5 = 0.5: xi
        // is 0 and fx 128, so it takes half of the border and half of the first texel.
        const qint32 ui = static_cast<qint32>(std::lround(((x0 + k + 0.5 - cx) * kx + sideX / 2 * kx + off) * fix));
        const qint32 xi = ui >> 16;
        if (xi < 0 || xi >= lv.w + 1) continue;
        k0 = std::min(k0, k);
        k1 = k;
        xs[k] = static_cast<quint16>(xi);
        const qint32 fx = (ui >> 8) & 0xff;
        // The two weights add up to 256. The left one sits in the low half to match the order in
        // which pairAt() loads the two column values.
        wts[k] = (fx << 16) | (256 - fx);
        smin = std::min(smin, xi);
        smax = std::max(smax, xi + 1);
      }
      if (k1 < k0 || smax - smin + 1 > 2 * kRowChunk) continue;
      // col starts at source column smin, so the indices are rebased to it. Positions rise with k,
      // so each entry from k0 to k1 was set above.
      for (int k = k0; k <= k1; ++k) xs[k] = static_cast<quint16>(xs[k] - smin);
      for (int y = area.top(); y <= area.bottom(); ++y) {
        const qint32 vi = static_cast<qint32>(std::lround(((y + 0.5 - cy) * ky + sideY / 2 * ky + off) * fix));
        const qint32 yi = vi >> 16;
        if (yi < 0 || yi >= lv.h + 1) continue;
        const quint32 fy = (vi >> 8) & 0xff;
        const quint8 *r0 = base + yi * stride + smin, *r1 = r0 + stride;
        const int cols = smax - smin + 1;
        // Vertical pass, halved so a column value fits a signed 16-bit lane.
        int i = 0;
#if defined(__SSE2__)
        // Both products and their sum stay within 255 x 256 = 65280, which fits an unsigned lane;
        // the logical shift then brings it to at most 32640.
        const __m128i wy0 = _mm_set1_epi16(static_cast<short>(256 - fy)), wy1 = _mm_set1_epi16(static_cast<short>(fy));
        const __m128i zero = _mm_setzero_si128();
        for (; i + 8 <= cols; i += 8) {
          const __m128i t = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(r0 + i)), zero);
          const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(r1 + i)), zero);
          _mm_storeu_si128(reinterpret_cast<__m128i *>(col + i),
                           _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(t, wy0), _mm_mullo_epi16(b, wy1)), 1));
        }
#endif
        for (; i < cols; ++i) col[i] = static_cast<qint16>((r0[i] * (256 - fy) + r1[i] * fy) >> 1);
        // Leave out the columns where the row is empty (a disc's corners).
        int kb = k0, ke = k1;
        while (kb <= ke && col[xs[kb]] == 0 && col[xs[kb] + 1] == 0) ++kb;
        while (ke >= kb && col[xs[ke]] == 0 && col[xs[ke] + 1] == 0) --ke;
        if (kb > ke) continue;
        quint32 *line = row(dst, origin, y) + x0;
        auto pairAt = [&](int k) {
          qint32 v;
          // Loads two neighbouring column values as one 32-bit lane for the multiply-add.
          std::memcpy(&v, col + xs[k], sizeof v);
          return v;
        };
        int k = kb;
#if defined(__SSE2__)
        // Full coverage reaches 32640 x 256, which is 255 x 2^15; hence the shift by 15, and half
        // of that step added first for rounding.
        const __m128i va = _mm_set1_epi16(static_cast<short>(a)), round = _mm_set1_epi32(1 << 14);
        for (; k + 8 <= ke + 1; k += 8) {
          const __m128i v0 = _mm_setr_epi32(pairAt(k), pairAt(k + 1), pairAt(k + 2), pairAt(k + 3));
          const __m128i v1 = _mm_setr_epi32(pairAt(k + 4), pairAt(k + 5), pairAt(k + 6), pairAt(k + 7));
          const __m128i s0 = _mm_madd_epi16(v0, _mm_loadu_si128(reinterpret_cast<const __m128i *>(wts + k)));
          const __m128i s1 = _mm_madd_epi16(v1, _mm_loadu_si128(reinterpret_cast<const __m128i *>(wts + k + 4)));
          const __m128i mm = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(s0, round), 15),
                                             _mm_srai_epi32(_mm_add_epi32(s1, round), 15));
          composite8(line + k, mm, va);
        }
#endif
        // The remaining columns, with the same weights and rounding as the vector loop.
        for (; k <= ke; ++k) {
          const qint32 w = wts[k];
          const quint32 v = static_cast<quint32>(col[xs[k]] * (w & 0xffff) + col[xs[k] + 1] * (w >> 16));
          const quint32 mv = (v + (1u << 14)) >> 15;
          if (mv) line[k] = over(line[k], div255(mv * a));
        }
      }
    }
    return;
  }

  for (int y = area.top(); y <= area.bottom(); ++y) {
    const double Y = y + 0.5 - cy;
    for (int x0 = area.left(); x0 <= area.right(); x0 += kRowChunk) {
      const int n = std::min(kRowChunk, area.right() - x0 + 1);
      // Fixed-point positions count from the dab's own left edge, so a pixel
      // gets the same taps however the dab is clipped (tiles, regions).
      const double Xr = box.left() + 0.5 - cx;
      const double ur = Xr * dux + Y * duy + sideX / 2 * kx + off;
      const double vr = Xr * dvx + Y * dvy + sideY / 2 * ky + off;
      // Rounded once per row at the box edge; the tap positions below are whole steps from here,
      // while u0 and v0 serve just to find the span.
      const qint64 Ur = std::llround(ur * fix), Vr = std::llround(vr * fix);
      const double u0 = ur + (x0 - box.left()) * dux;
      const double v0 = vr + (x0 - box.left()) * dvx;
      // Columns whose taps fall inside the padded level: solve 0 <= u0 + k du < lim.
      double k0 = 0, k1 = n - 1;
      auto span = [&](double p0, double dp, double lim) {
        // The coordinate hardly changes along the row, so the whole run is either in or out, and
        // dividing by dp is avoided.
        if (std::abs(dp) < 1e-12) {
          if (p0 < 0 || p0 >= lim) k1 = -1;
          return;
        }
        double a0 = (0 - p0) / dp, a1 = (lim - p0) / dp;
        if (a0 > a1) std::swap(a0, a1);
        // Widened by a pixel at both ends because these doubles may differ slightly from the
        // fixed-point positions; the tests per tap turn surplus pixels into 0.
        k0 = std::max(k0, std::ceil(a0) - 1);
        k1 = std::min(k1, std::floor(a1) + 1);
      };
      span(u0, dux, limU);
      span(v0, dvx, limV);
      if (k1 < k0) continue;
      const int kb = static_cast<int>(k0), ke = static_cast<int>(k1);
      qint32 ui = static_cast<qint32>(Ur + static_cast<qint64>(x0 + kb - box.left()) * dui);
      qint32 vi = static_cast<qint32>(Vr + static_cast<qint64>(x0 + kb - box.left()) * dvi);
      if (smooth) {
        // Unsigned limits let the scalar loop reject negative and too large positions with one
        // comparison.
        const quint32 lw = static_cast<quint32>(lv.w + 1), lh = static_cast<quint32>(lv.h + 1);
        int k = kb;
#if defined(__SSE2__)
        // Four taps at a time: the arithmetic in vector lanes, the reads of
        // the two source pixel pairs one by one. Lanes outside the level
        // read pixel (0, 0) and are then zeroed.
        {
          __m128i U = _mm_setr_epi32(ui, ui + dui, ui + 2 * dui, ui + 3 * dui);
          __m128i V = _mm_setr_epi32(vi, vi + dvi, vi + 2 * dvi, vi + 3 * dvi);
          const __m128i dU4 = _mm_set1_epi32(4 * dui), dV4 = _mm_set1_epi32(4 * dvi);
          const __m128i lwv = _mm_set1_epi32(static_cast<int>(lw)), lhv = _mm_set1_epi32(static_cast<int>(lh));
          const __m128i minus1 = _mm_set1_epi32(-1), ff = _mm_set1_epi32(0xff), ff00 = _mm_set1_epi32(0xff00);
          const __m128i c256 = _mm_set1_epi32(256), round = _mm_set1_epi32(1 << 14);
          // Computes yi x stride + xi in one multiply-add, as SSE2 has no 32-bit low multiply: yi
          // = 3, xi = 5 and stride = 66 give 203.
          const __m128i strideMul = _mm_set1_epi32((stride << 16) | 1);
          alignas(16) qint32 addr[4];
          auto pair = [&](int at) {
            quint16 v;
            std::memcpy(&v, base + at, sizeof v);
            return static_cast<int>(v);
          };
          for (; k + 4 <= ke + 1; k += 4) {
            __m128i xi = _mm_srai_epi32(U, 16), yi = _mm_srai_epi32(V, 16);
            const __m128i inside =
                _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(xi, minus1), _mm_cmplt_epi32(xi, lwv)),
                              _mm_and_si128(_mm_cmpgt_epi32(yi, minus1), _mm_cmplt_epi32(yi, lhv)));
            // Must come before the address is formed, or lanes outside the level would read beyond
            // its data.
            xi = _mm_and_si128(xi, inside);
            yi = _mm_and_si128(yi, inside);
            _mm_store_si128(reinterpret_cast<__m128i *>(addr),
                            _mm_madd_epi16(_mm_or_si128(_mm_slli_epi32(yi, 16), xi), strideMul));
            __m128i top = _mm_setr_epi32(pair(addr[0]), pair(addr[1]), pair(addr[2]), pair(addr[3]));
            __m128i bot = _mm_setr_epi32(pair(addr[0] + stride), pair(addr[1] + stride), pair(addr[2] + stride),
                                         pair(addr[3] + stride));
            // Byte pairs to 16-bit pairs, ready for a multiply-add.
            top = _mm_or_si128(_mm_and_si128(top, ff), _mm_slli_epi32(_mm_and_si128(top, ff00), 8));
            bot = _mm_or_si128(_mm_and_si128(bot, ff), _mm_slli_epi32(_mm_and_si128(bot, ff00), 8));
            const __m128i fx = _mm_and_si128(_mm_srai_epi32(U, 8), ff), fy = _mm_and_si128(_mm_srai_epi32(V, 8), ff);
            const __m128i wx = _mm_or_si128(_mm_slli_epi32(fx, 16), _mm_sub_epi32(c256, fx));
            const __m128i wy = _mm_or_si128(_mm_slli_epi32(fy, 16), _mm_sub_epi32(c256, fy));
            // Halved to at most 32640 so that the value fits a signed lane in the vertical
            // multiply-add.
            const __m128i T = _mm_srli_epi32(_mm_madd_epi16(top, wx), 1);
            const __m128i B = _mm_srli_epi32(_mm_madd_epi16(bot, wx), 1);
            __m128i M = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_or_si128(T, _mm_slli_epi32(B, 16)), wy), round), 15);
            M = _mm_and_si128(M, inside);
            // Packing M with itself puts the four results in the low half, which is all that is
            // stored.
            _mm_storel_epi64(reinterpret_cast<__m128i *>(m + k), _mm_packs_epi32(M, M));
            U = _mm_add_epi32(U, dU4);
            V = _mm_add_epi32(V, dV4);
          }
          // Moves the scalar position past the pixels already done, so the loop below continues on
          // the same grid.
          ui += (k - kb) * dui;
          vi += (k - kb) * dvi;
        }
#endif
        for (; k <= ke; ++k, ui += dui, vi += dvi) {
          const quint32 xi = static_cast<quint32>(ui >> 16), yi = static_cast<quint32>(vi >> 16);
          if (xi >= lw || yi >= lh) {
            m[k] = 0;
            continue;
          }
          const quint8 *p = base + yi * stride + xi;
          const quint32 fx = (ui >> 8) & 0xff, fy = (vi >> 8) & 0xff;
          const quint32 top = (p[0] * (256 - fx) + p[1] * fx) >> 1;
          const quint32 bot = (p[stride] * (256 - fx) + p[stride + 1] * fx) >> 1;
          m[k] = static_cast<quint16>((top * (256 - fy) + bot * fy + (1u << 14)) >> 15);
        }
      } else {
        const quint32 lw = static_cast<quint32>(lv.w + 2), lh = static_cast<quint32>(lv.h + 2);
        for (int k = kb; k <= ke; ++k, ui += dui, vi += dvi) {
          const quint32 xi = static_cast<quint32>(ui >> 16), yi = static_cast<quint32>(vi >> 16);
          // The border is part of the valid range here and simply yields 0.
          m[k] = (xi >= lw || yi >= lh) ? 0 : base[yi * stride + xi];
        }
      }
      compositeRow(row(dst, origin, y) + x0 + kb, m + kb, ke - kb + 1, a);
    }
  }
}

// Adds the alpha of an image at its own size, with its top-left corner at (left, top); its colours
// are ignored. Both ARGB32 formats keep alpha in the top byte, so neither needs converting.
void blit(QImage &dst, QPoint origin, QRect clip, const QImage &image, int left, int top, int alpha) {
  if (alpha <= 0 || image.isNull()) return;
  const QImage src = (image.format() == QImage::Format_ARGB32_Premultiplied ||
                      image.format() == QImage::Format_ARGB32)
                         ? image
                         : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QRect area = targetRect(dst, origin, clip).intersected(QRect(left, top, src.width(), src.height()));
  if (area.isEmpty()) return;
  const quint32 a = static_cast<quint32>(std::min(alpha, 255));
  for (int y = area.top(); y <= area.bottom(); ++y) {
    // Shifted by left, so that source and target are both indexed by canvas x.
    const auto *s = reinterpret_cast<const quint32 *>(src.constScanLine(y - top)) - left;
    quint32 *line = row(dst, origin, y);
    for (int x = area.left(); x <= area.right(); ++x) {
      const quint32 m = s[x] >> 24;
      if (m) line[x] = over(line[x], a == 255 ? m : div255(m * a));
    }
  }
}

// Overwrites the target instead of blending: zero coverage clears the pixel. Nothing is clipped,
// so rect must lie inside coverage, and an area of its size at dstAt inside dst.
void colorize(QImage &dst, QPoint dstAt, const QImage &coverage, QRect rect, QRgb color) {
  const QRgb pc = qPremultiply(color);
  const quint32 ca = qAlpha(pc), cr = qRed(pc), cg = qGreen(pc), cb = qBlue(pc);
  for (int y = 0; y < rect.height(); ++y) {
    const auto *s = reinterpret_cast<const quint32 *>(coverage.constScanLine(rect.top() + y)) + rect.left();
    auto *d = reinterpret_cast<quint32 *>(dst.scanLine(dstAt.y() + y)) + dstAt.x();
    for (int x = 0; x < rect.width(); ++x) {
      const quint32 m = s[x] >> 24;
      if (m == 0) {
        d[x] = 0;
      } else if (m == 255) {
        d[x] = pc;
      } else {
        // The four channels are scaled by the same m, so none exceeds the alpha: a channel of 200
        // at coverage 128 becomes 100.
        d[x] = (div255(ca * m) << 24) | (div255(cr * m) << 16) | (div255(cg * m) << 8) | div255(cb * m);
      }
    }
  }
}

// rect is in the image's own pixels, not canvas pixels, and may hang over the edges. Pixels are
// written as 32-bit values, so the image must have such a format.
void clearRect(QImage &img, QRect rect) {
  rect = rect.intersected(img.rect());
  if (rect.isEmpty()) return;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    std::fill_n(reinterpret_cast<quint32 *>(img.scanLine(y)) + rect.left(), rect.width(), 0u);
}

}  // namespace dab
}  // namespace zt
