// Row kernels of the compositor. Included more than once by Compositor.cpp,
// each time inside its own namespace and under its own target instruction
// set, so that one body of code serves every CPU; keep it free of include
// guards and of anything that must be defined once.
//
// Pixels are handled in chunks, unpacked into planes of floats, so that every
// formula is a straight loop without branches that the compiler vectorises.

constexpr int kChunk = 64;

// One chunk of pixels, a plane per channel, with values in 0..1 and colours premultiplied: source
// (as, sr, sg, sb), backdrop (ab, br, bg, bb) and result (oa, orr, og, ob). It is spelt orr
// because "or" is an operator word in C++.
struct Planes {
  alignas(64) float as[kChunk], sr[kChunk], sg[kChunk], sb[kChunk];
  alignas(64) float ab[kChunk], br[kChunk], bg[kChunk], bb[kChunk];
  alignas(64) float oa[kChunk], orr[kChunk], og[kChunk], ob[kChunk];
};

inline float fmin2(float a, float b) {
  return a < b ? a : b;
}
inline float fmax2(float a, float b) {
  return a > b ? a : b;
}
// Yields 0 for a zero divisor, so a pixel with no alpha unpremultiplies to black instead of
// infinity or NaN; callers then weight that colour by the same zero alpha.
inline float safeInv(float v) {
  return v > 0.0f ? 1.0f / v : 0.0f;
}

// as x ab x B(Cb, Cs) for one channel, from premultiplied values, branch-free.
template <BlendMode M>
inline float mixedChannel(float cs, float cb, float as, float ab) {
  // The factor as x ab cancels the divisions hidden in Cs = cs / as and Cb = cb / ab, so most
  // branches below need no division at all.
  if constexpr (M == BlendMode::Multiply) {
    return cs * cb;
  } else if constexpr (M == BlendMode::Screen) {
    return cs * ab + cb * as - cs * cb;
  } else if constexpr (M == BlendMode::Overlay) {
    // hi is as x ab x (1 - 2 (1 - Cb)(1 - Cs)) multiplied out. With both alphas 1, cs = 0.5 and cb
    // = 0.75 it gives 1 - 2 x 0.25 x 0.5 = 0.75.
    const float lo = 2.0f * cs * cb, hi = as * ab - 2.0f * (ab - cb) * (as - cs);
    return 2.0f * cb <= ab ? lo : hi;
  } else if constexpr (M == BlendMode::HardLight) {
    const float lo = 2.0f * cs * cb, hi = as * ab - 2.0f * (ab - cb) * (as - cs);
    // Same two formulas as Overlay, but the source picks between them instead of the backdrop.
    return 2.0f * cs <= as ? lo : hi;
  } else if constexpr (M == BlendMode::Darken) {
    return fmin2(cs * ab, cb * as);
  } else if constexpr (M == BlendMode::Lighten) {
    return fmax2(cs * ab, cb * as);
  } else if constexpr (M == BlendMode::Difference) {
    const float v = cs * ab - cb * as;
    return v < 0.0f ? -v : v;
  } else if constexpr (M == BlendMode::Exclusion) {
    return cs * ab + cb * as - 2.0f * cs * cb;
  } else if constexpr (M == BlendMode::ColorDodge) {
    // Cb = 0 gives 0, Cs = 1 gives 1, else min(1, Cb / (1 - Cs)).
    const float aa = as * ab;
    // Where cs reaches as, safeInv returns 0 and q is meaningless; the next line replaces it with
    // aa. For opaque pixels with cb = 0.25 and cs = 0.5, q is 0.25 / 0.5 = 0.5.
    const float q = fmin2(aa, cb * as * as * safeInv(as - cs));
    const float v = cs >= as ? aa : q;
    // Tested last, so a black backdrop stays black even under a full source channel.
    return cb <= 0.0f ? 0.0f : v;
  } else if constexpr (M == BlendMode::ColorBurn) {
    // Cb = 1 gives 1, Cs = 0 gives 0, else 1 - min(1, (1 - Cb) / Cs).
    const float aa = as * ab;
    const float q = aa - fmin2(aa, as * as * (ab - cb) * safeInv(cs));
    const float v = cs <= 0.0f ? 0.0f : q;
    // Tested last, so a full backdrop channel wins even where cs is 0.
    return cb >= ab ? aa : v;
  } else if constexpr (M == BlendMode::SoftLight) {
    // Soft light is not linear in either colour, so it works on unpremultiplied values and
    // multiplies by as x ab at the end.
    const float Cs = cs * safeInv(as), Cb = cb * safeInv(ab);
    const float low = Cb - (1.0f - 2.0f * Cs) * Cb * (1.0f - Cb);
    // The two pieces of D meet at Cb = 0.25, where both give 0.5, so there is no visible step.
    const float D = Cb <= 0.25f ? ((16.0f * Cb - 12.0f) * Cb + 4.0f) * Cb : __builtin_sqrtf(Cb);
    const float high = Cb + (2.0f * Cs - 1.0f) * (D - Cb);
    return as * ab * (Cs <= 0.5f ? low : high);
  } else {
    // Not reached from computeChunk, which handles the remaining modes in branches of their own.
    return 0.0f;
  }
}

inline float lum3(float r, float g, float b) {
  return 0.3f * r + 0.59f * g + 0.11f * b;
}

// Pulls the channels towards their luminance until they fit 0..1, which keeps the luminance. With
// l = 0.3 and a lowest channel of -0.1, fl is 0.3 / 0.4 = 0.75 and that channel lands on 0.
inline void clipColor3(float &r, float &g, float &b) {
  const float l = lum3(r, g, b);
  const float n = fmin2(r, fmin2(g, b)), x = fmax2(r, fmax2(g, b));
  const float fl = n < 0.0f ? l * safeInv(l - n) : 1.0f;
  r = l + (r - l) * fl, g = l + (g - l) * fl, b = l + (b - l) * fl;
  // The upper clip uses the extremes found before the lower one, as written
  // in the W3C ClipColor formula.
  const float fh = x > 1.0f ? (1.0f - l) * safeInv(x - l) : 1.0f;
  r = l + (r - l) * fh, g = l + (g - l) * fh, b = l + (b - l) * fh;
}

// The lum3 weights add up to 1, so adding d to each channel moves the luminance by exactly d;
// channels pushed out of range are then clipped.
inline void setLum3(float &r, float &g, float &b, float l) {
  const float d = l - lum3(r, g, b);
  r += d, g += d, b += d;
  clipColor3(r, g, b);
}

inline float sat3(float r, float g, float b) {
  return fmax2(r, fmax2(g, b)) - fmin2(r, fmin2(g, b));
}

// Maps the lowest channel to 0, the highest to s and the middle one in proportion, without
// sorting: (0.2, 0.5, 0.8) with s = 0.3 becomes (0, 0.15, 0.3). A grey has no spread and becomes
// black, to be lifted again by setLum3.
inline void setSat3(float &r, float &g, float &b, float s) {
  const float n = fmin2(r, fmin2(g, b)), x = fmax2(r, fmax2(g, b));
  const float f = x > n ? s * safeInv(x - n) : 0.0f;
  r = (r - n) * f, g = (g - n) * f, b = (b - n) * f;
}

// Fills the result planes for the first m pixels. The mode is a template argument, so its choice
// is settled at compile time and the loop carries no test of it.
template <BlendMode M>
void computeChunk(Planes &p, int m) {
  for (int i = 0; i < m; ++i) {
    const float as = p.as[i], ab = p.ab[i];
    float oa = as + ab - as * ab;
    float r, g, b;
    if constexpr (M == BlendMode::SourceOver) {
      r = p.sr[i] + p.br[i] * (1.0f - as);
      g = p.sg[i] + p.bg[i] * (1.0f - as);
      b = p.sb[i] + p.bb[i] * (1.0f - as);
    } else if constexpr (M == BlendMode::Plus) {
      // Plus replaces the union alpha above by a saturating sum.
      oa = fmin2(1.0f, as + ab);
      r = fmin2(1.0f, p.sr[i] + p.br[i]);
      g = fmin2(1.0f, p.sg[i] + p.bg[i]);
      b = fmin2(1.0f, p.sb[i] + p.bb[i]);
    } else if constexpr (M == BlendMode::Hue || M == BlendMode::Saturation || M == BlendMode::Color ||
                         M == BlendMode::Luminosity) {
      const float is = safeInv(as), ib = safeInv(ab);
      const float csr = p.sr[i] * is, csg = p.sg[i] * is, csb = p.sb[i] * is;
      const float cbr = p.br[i] * ib, cbg = p.bg[i] * ib, cbb = p.bb[i] * ib;
      float Br, Bg, Bb;
      if constexpr (M == BlendMode::Hue) {
        Br = csr, Bg = csg, Bb = csb;
        // Saturation has to be set before luminance, because setSat3 shifts the luminance and
        // setLum3 must have the last word.
        setSat3(Br, Bg, Bb, sat3(cbr, cbg, cbb));
        setLum3(Br, Bg, Bb, lum3(cbr, cbg, cbb));
      } else if constexpr (M == BlendMode::Saturation) {
        Br = cbr, Bg = cbg, Bb = cbb;
        setSat3(Br, Bg, Bb, sat3(csr, csg, csb));
        setLum3(Br, Bg, Bb, lum3(cbr, cbg, cbb));
      } else if constexpr (M == BlendMode::Color) {
        Br = csr, Bg = csg, Bb = csb;
        setLum3(Br, Bg, Bb, lum3(cbr, cbg, cbb));
      } else {
        Br = cbr, Bg = cbg, Bb = cbb;
        setLum3(Br, Bg, Bb, lum3(csr, csg, csb));
      }
      const float w = as * ab;
      // Source where there is no backdrop, backdrop where there is no source, and the blended
      // colour where both overlap.
      r = p.sr[i] * (1.0f - ab) + p.br[i] * (1.0f - as) + w * Br;
      g = p.sg[i] * (1.0f - ab) + p.bg[i] * (1.0f - as) + w * Bg;
      b = p.sb[i] * (1.0f - ab) + p.bb[i] * (1.0f - as) + w * Bb;
    } else {
      r = p.sr[i] * (1.0f - ab) + p.br[i] * (1.0f - as) + mixedChannel<M>(p.sr[i], p.br[i], as, ab);
      g = p.sg[i] * (1.0f - ab) + p.bg[i] * (1.0f - as) + mixedChannel<M>(p.sg[i], p.bg[i], as, ab);
      b = p.sb[i] * (1.0f - ab) + p.bb[i] * (1.0f - as) + mixedChannel<M>(p.sb[i], p.bb[i], as, ab);
    }
    p.oa[i] = oa, p.orr[i] = r, p.og[i] = g, p.ob[i] = b;
  }
}

inline int clampi(int v, int lo, int hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

// Composes n pixels in place. alpha is expected in 0..255 and is not clamped here.
template <BlendMode M>
void rowLoop(quint32 *d, const quint32 *s, int n, int alpha) {
  Planes p;
  // Undoes the byte scale and applies the layer alpha in one factor, 1 / (255 x 255): a byte of
  // 255 at alpha 255 becomes 1, at alpha 51 it becomes 0.2.
  const float so = alpha * (1.0f / 65025.0f);
  constexpr float k = 1.0f / 255.0f;
  for (int base = 0; base < n; base += kChunk) {
    const int m = n - base < kChunk ? n - base : kChunk;
    const quint32 *sp = s + base;
    quint32 *dp = d + base;
    // OR-ing the chunk tells whether any alpha byte is set. Skipping on alpha alone relies on
    // premultiplied input, where alpha 0 implies colour 0, also for Plus.
    quint32 any = 0;
    for (int i = 0; i < m; ++i) any |= sp[i];
    if ((any >> 24) == 0) continue;  // a transparent source leaves the backdrop
    for (int i = 0; i < m; ++i) {
      const quint32 a = sp[i], b = dp[i];
      p.as[i] = float(a >> 24) * so;
      p.sr[i] = float((a >> 16) & 255) * so;
      p.sg[i] = float((a >> 8) & 255) * so;
      p.sb[i] = float(a & 255) * so;
      p.ab[i] = float(b >> 24) * k;
      p.br[i] = float((b >> 16) & 255) * k;
      p.bg[i] = float((b >> 8) & 255) * k;
      p.bb[i] = float(b & 255) * k;
    }
    computeChunk<M>(p, m);
    for (int i = 0; i < m; ++i) {
      const int a8 = clampi(int(p.oa[i] * 255.0f + 0.5f), 0, 255);
      // Colours are capped at the rounded alpha, not at 255, so the stored pixel stays valid
      // premultiplied data despite float error.
      const int r8 = clampi(int(p.orr[i] * 255.0f + 0.5f), 0, a8);
      const int g8 = clampi(int(p.og[i] * 255.0f + 0.5f), 0, a8);
      const int b8 = clampi(int(p.ob[i] * 255.0f + 0.5f), 0, a8);
      dp[i] = (quint32(a8) << 24) | (quint32(r8) << 16) | (quint32(g8) << 8) | quint32(b8);
    }
  }
}

using RowFn = void (*)(quint32 *, const quint32 *, int, int);

inline RowFn rowFunction(BlendMode m) {
  switch (m) {
    case BlendMode::SourceOver:
      return rowLoop<BlendMode::SourceOver>;
    case BlendMode::Darken:
      return rowLoop<BlendMode::Darken>;
    case BlendMode::Multiply:
      return rowLoop<BlendMode::Multiply>;
    case BlendMode::ColorBurn:
      return rowLoop<BlendMode::ColorBurn>;
    case BlendMode::Plus:
      return rowLoop<BlendMode::Plus>;
    case BlendMode::Lighten:
      return rowLoop<BlendMode::Lighten>;
    case BlendMode::Screen:
      return rowLoop<BlendMode::Screen>;
    case BlendMode::ColorDodge:
      return rowLoop<BlendMode::ColorDodge>;
    case BlendMode::Overlay:
      return rowLoop<BlendMode::Overlay>;
    case BlendMode::SoftLight:
      return rowLoop<BlendMode::SoftLight>;
    case BlendMode::HardLight:
      return rowLoop<BlendMode::HardLight>;
    case BlendMode::Difference:
      return rowLoop<BlendMode::Difference>;
    case BlendMode::Exclusion:
      return rowLoop<BlendMode::Exclusion>;
    case BlendMode::Hue:
      return rowLoop<BlendMode::Hue>;
    case BlendMode::Saturation:
      return rowLoop<BlendMode::Saturation>;
    case BlendMode::Color:
      return rowLoop<BlendMode::Color>;
    case BlendMode::Luminosity:
      return rowLoop<BlendMode::Luminosity>;
  }
  // Reached for a value outside the cases above, which then paints like Normal.
  return rowLoop<BlendMode::SourceOver>;
}
