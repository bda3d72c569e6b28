#include "paint/Compositor.h"

#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

namespace zt {

int percentToAlpha(double percent) {
  return std::clamp(static_cast<int>(std::round(percent * 2.55)), 0, 255);
}

QPainter::CompositionMode nearestQPainterMode(BlendMode mode) {
  switch (mode) {
    case BlendMode::SourceOver: return QPainter::CompositionMode_SourceOver;
    case BlendMode::Darken: return QPainter::CompositionMode_Darken;
    case BlendMode::Multiply: return QPainter::CompositionMode_Multiply;
    case BlendMode::ColorBurn: return QPainter::CompositionMode_ColorBurn;
    case BlendMode::Plus: return QPainter::CompositionMode_Plus;
    case BlendMode::Lighten: return QPainter::CompositionMode_Lighten;
    case BlendMode::Screen: return QPainter::CompositionMode_Screen;
    case BlendMode::ColorDodge: return QPainter::CompositionMode_ColorDodge;
    case BlendMode::Overlay: return QPainter::CompositionMode_Overlay;
    case BlendMode::SoftLight: return QPainter::CompositionMode_SoftLight;
    case BlendMode::HardLight: return QPainter::CompositionMode_HardLight;
    case BlendMode::Difference: return QPainter::CompositionMode_Difference;
    case BlendMode::Exclusion: return QPainter::CompositionMode_Exclusion;
    default: return QPainter::CompositionMode_SourceOver;
  }
}

bool qpainterComputesExactly(BlendMode mode, int alpha) {
  // Source-over and plus are vectorised in Qt's raster engine and are the
  // very formulas. Qt's exclusion and soft light give other results than the
  // W3C formulas; its remaining separable modes agree within rounding but are
  // scalar integer loops that our own loops match or beat (bench_composite). Qt applies a
  // painter opacity to plus by mixing the saturated sum with the backdrop,
  // which is not plus of the faded source once the sum saturates.
  return mode == BlendMode::SourceOver || (mode == BlendMode::Plus && alpha == 255);
}

int suggestedThreads(qint64 pixels) { return pixels >= 512 * 512 ? 2 : 1; }

namespace {

constexpr float kInv255 = 1.0f / 255.0f;

inline quint32 pack(float a, const float c[3]) {
  const int a8 = std::clamp(static_cast<int>(a * 255.0f + 0.5f), 0, 255);
  int v[3];
  for (int i = 0; i < 3; ++i) v[i] = std::clamp(static_cast<int>(c[i] * 255.0f + 0.5f), 0, a8);
  return (quint32(a8) << 24) | (quint32(v[0]) << 16) | (quint32(v[1]) << 8) | quint32(v[2]);
}

inline float lum(const float c[3]) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }

inline void clipColor(float c[3]) {
  const float l = lum(c);
  const float n = std::min({c[0], c[1], c[2]});
  const float x = std::max({c[0], c[1], c[2]});
  if (n < 0.0f) {
    const float f = l / (l - n);
    for (int i = 0; i < 3; ++i) c[i] = l + (c[i] - l) * f;
  }
  if (x > 1.0f) {
    const float f = (1.0f - l) / (x - l);
    for (int i = 0; i < 3; ++i) c[i] = l + (c[i] - l) * f;
  }
}

inline void setLum(float c[3], float l) {
  const float d = l - lum(c);
  for (int i = 0; i < 3; ++i) c[i] += d;
  clipColor(c);
}

inline float sat(const float c[3]) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }

inline void setSat(float c[3], float s) {
  const float n = std::min({c[0], c[1], c[2]});
  const float x = std::max({c[0], c[1], c[2]});
  if (x > n) {
    const float f = s / (x - n);
    for (int i = 0; i < 3; ++i) c[i] = (c[i] - n) * f;
  } else {
    c[0] = c[1] = c[2] = 0.0f;
  }
}

constexpr bool separable(BlendMode m) {
  return m != BlendMode::Hue && m != BlendMode::Saturation && m != BlendMode::Color &&
         m != BlendMode::Luminosity;
}

// as x ab x B(Cb, Cs) for one channel, from premultiplied values.
template <BlendMode M>
inline float mixed(float cs, float cb, float as, float ab) {
  if constexpr (M == BlendMode::Multiply) {
    return cs * cb;
  } else if constexpr (M == BlendMode::Screen) {
    return cs * ab + cb * as - cs * cb;
  } else if constexpr (M == BlendMode::Overlay) {
    return 2.0f * cb <= ab ? 2.0f * cs * cb : as * ab - 2.0f * (ab - cb) * (as - cs);
  } else if constexpr (M == BlendMode::HardLight) {
    return 2.0f * cs <= as ? 2.0f * cs * cb : as * ab - 2.0f * (ab - cb) * (as - cs);
  } else if constexpr (M == BlendMode::Darken) {
    return std::min(cs * ab, cb * as);
  } else if constexpr (M == BlendMode::Lighten) {
    return std::max(cs * ab, cb * as);
  } else if constexpr (M == BlendMode::Difference) {
    return std::fabs(cs * ab - cb * as);
  } else if constexpr (M == BlendMode::Exclusion) {
    return cs * ab + cb * as - 2.0f * cs * cb;
  } else if constexpr (M == BlendMode::ColorDodge) {
    if (cb <= 0.0f) return 0.0f;
    if (cs >= as) return as * ab;
    return std::min(as * ab, cb * as * as / (as - cs));
  } else if constexpr (M == BlendMode::ColorBurn) {
    if (cb >= ab) return as * ab;
    if (cs <= 0.0f) return 0.0f;
    return as * ab - std::min(as * ab, as * as * (ab - cb) / cs);
  } else if constexpr (M == BlendMode::SoftLight) {
    const float Cs = cs / as, Cb = cb / ab;
    float B;
    if (Cs <= 0.5f) {
      B = Cb - (1.0f - 2.0f * Cs) * Cb * (1.0f - Cb);
    } else {
      const float D = Cb <= 0.25f ? ((16.0f * Cb - 12.0f) * Cb + 4.0f) * Cb : std::sqrt(Cb);
      B = Cb + (2.0f * Cs - 1.0f) * (D - Cb);
    }
    return as * ab * B;
  } else {
    return 0.0f;
  }
}

template <BlendMode M>
void rowLoop(quint32 *d, const quint32 *s, int n, int alpha) {
  const float o = alpha * kInv255;
  const float so = o * kInv255;
  for (int i = 0; i < n; ++i) {
    const quint32 sp = s[i];
    if ((sp >> 24) == 0) continue;
    const quint32 dp = d[i];
    if ((dp >> 24) == 0 && M != BlendMode::Plus) {
      // Over nothing every mode is plain source-over.
      if (alpha == 255) {
        d[i] = sp;
      } else {
        const float c[3] = {((sp >> 16) & 255) * so, ((sp >> 8) & 255) * so, (sp & 255) * so};
        d[i] = pack((sp >> 24) * so, c);
      }
      continue;
    }
    const float as = (sp >> 24) * so;
    const float sc[3] = {((sp >> 16) & 255) * so, ((sp >> 8) & 255) * so, (sp & 255) * so};
    const float ab = (dp >> 24) * kInv255;
    const float bc[3] = {((dp >> 16) & 255) * kInv255, ((dp >> 8) & 255) * kInv255, (dp & 255) * kInv255};
    float out[3];
    float ao = as + ab - as * ab;
    if constexpr (M == BlendMode::SourceOver) {
      for (int c = 0; c < 3; ++c) out[c] = sc[c] + bc[c] * (1.0f - as);
    } else if constexpr (M == BlendMode::Plus) {
      ao = std::min(1.0f, as + ab);
      for (int c = 0; c < 3; ++c) out[c] = std::min(1.0f, sc[c] + bc[c]);
    } else if constexpr (separable(M)) {
      for (int c = 0; c < 3; ++c)
        out[c] = sc[c] * (1.0f - ab) + bc[c] * (1.0f - as) + mixed<M>(sc[c], bc[c], as, ab);
    } else {
      const float ias = 1.0f / as, iab = 1.0f / ab;
      float Cs[3] = {sc[0] * ias, sc[1] * ias, sc[2] * ias};
      float Cb[3] = {bc[0] * iab, bc[1] * iab, bc[2] * iab};
      float B[3];
      if constexpr (M == BlendMode::Hue) {
        B[0] = Cs[0], B[1] = Cs[1], B[2] = Cs[2];
        setSat(B, sat(Cb));
        setLum(B, lum(Cb));
      } else if constexpr (M == BlendMode::Saturation) {
        B[0] = Cb[0], B[1] = Cb[1], B[2] = Cb[2];
        setSat(B, sat(Cs));
        setLum(B, lum(Cb));
      } else if constexpr (M == BlendMode::Color) {
        B[0] = Cs[0], B[1] = Cs[1], B[2] = Cs[2];
        setLum(B, lum(Cb));
      } else {
        B[0] = Cb[0], B[1] = Cb[1], B[2] = Cb[2];
        setLum(B, lum(Cs));
      }
      const float w = as * ab;
      for (int c = 0; c < 3; ++c) out[c] = sc[c] * (1.0f - ab) + bc[c] * (1.0f - as) + w * B[c];
    }
    d[i] = pack(ao, out);
  }
}

using RowFn = void (*)(quint32 *, const quint32 *, int, int);

RowFn rowFunction(BlendMode m) {
  switch (m) {
    case BlendMode::SourceOver: return rowLoop<BlendMode::SourceOver>;
    case BlendMode::Darken: return rowLoop<BlendMode::Darken>;
    case BlendMode::Multiply: return rowLoop<BlendMode::Multiply>;
    case BlendMode::ColorBurn: return rowLoop<BlendMode::ColorBurn>;
    case BlendMode::Plus: return rowLoop<BlendMode::Plus>;
    case BlendMode::Lighten: return rowLoop<BlendMode::Lighten>;
    case BlendMode::Screen: return rowLoop<BlendMode::Screen>;
    case BlendMode::ColorDodge: return rowLoop<BlendMode::ColorDodge>;
    case BlendMode::Overlay: return rowLoop<BlendMode::Overlay>;
    case BlendMode::SoftLight: return rowLoop<BlendMode::SoftLight>;
    case BlendMode::HardLight: return rowLoop<BlendMode::HardLight>;
    case BlendMode::Difference: return rowLoop<BlendMode::Difference>;
    case BlendMode::Exclusion: return rowLoop<BlendMode::Exclusion>;
    case BlendMode::Hue: return rowLoop<BlendMode::Hue>;
    case BlendMode::Saturation: return rowLoop<BlendMode::Saturation>;
    case BlendMode::Color: return rowLoop<BlendMode::Color>;
    case BlendMode::Luminosity: return rowLoop<BlendMode::Luminosity>;
  }
  return rowLoop<BlendMode::SourceOver>;
}

}  // namespace

void compositeRow(quint32 *dst, const quint32 *src, int count, BlendMode mode, int alpha) {
  if (alpha <= 0 || count <= 0) return;
  rowFunction(mode)(dst, src, count, std::min(alpha, 255));
}

void composite(QImage &dst, const QImage &srcIn, BlendMode mode, int alpha, QPoint at, int threads,
               CompositeEngine engine) {
  alpha = std::clamp(alpha, 0, 255);
  if (alpha == 0 || dst.isNull() || srcIn.isNull()) return;
  if (dst.format() != QImage::Format_ARGB32_Premultiplied)
    dst.convertTo(QImage::Format_ARGB32_Premultiplied);
  const QImage src = srcIn.format() == QImage::Format_ARGB32_Premultiplied
                         ? srcIn
                         : srcIn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QRect area = QRect(at, src.size()).intersected(dst.rect());
  if (area.isEmpty()) return;

  const bool usePainter = engine == CompositeEngine::QPainter
                              ? (mode != BlendMode::Hue && mode != BlendMode::Saturation &&
                                 mode != BlendMode::Color && mode != BlendMode::Luminosity)
                              : engine == CompositeEngine::Auto && qpainterComputesExactly(mode, alpha);
  uchar *dbits = dst.bits();  // detaches once, before any worker runs
  const qsizetype dbpl = dst.bytesPerLine();
  const uchar *sbits = src.constBits();
  const qsizetype sbpl = src.bytesPerLine();
  const int sx = area.x() - at.x();
  const int sy0 = area.y() - at.y();

  auto band = [&](int y0, int y1) {
    if (y1 <= y0) return;
    if (usePainter) {
      QImage dView(dbits + (area.y() + y0) * dbpl + area.x() * 4, area.width(), y1 - y0, dbpl,
                   QImage::Format_ARGB32_Premultiplied);
      const QImage sView(sbits + (sy0 + y0) * sbpl + sx * 4, area.width(), y1 - y0, sbpl,
                         QImage::Format_ARGB32_Premultiplied);
      QPainter p(&dView);
      p.setCompositionMode(nearestQPainterMode(mode));
      p.setOpacity(alpha / 255.0);
      p.drawImage(0, 0, sView);
      return;
    }
    const RowFn fn = rowFunction(mode);
    for (int y = y0; y < y1; ++y) {
      auto *d = reinterpret_cast<quint32 *>(dbits + (area.y() + y) * dbpl) + area.x();
      auto *s = reinterpret_cast<const quint32 *>(sbits + (sy0 + y) * sbpl) + sx;
      fn(d, s, area.width(), alpha);
    }
  };

  const int h = area.height();
  threads = std::clamp(threads, 1, std::max(1, h / 16));
  if (threads == 1) {
    band(0, h);
    return;
  }
  QList<QFuture<void>> jobs;
  for (int t = 1; t < threads; ++t) {
    const int y0 = h * t / threads, y1 = h * (t + 1) / threads;
    jobs.append(QtConcurrent::run([&band, y0, y1] { band(y0, y1); }));
  }
  band(0, h / threads);
  for (auto &j : jobs) j.waitForFinished();
}

}  // namespace zt
