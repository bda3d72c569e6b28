#include "paint/Lasso.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace zt {

QPainterPath lassoOutline(const QPainterPath &path) {
  if (path.fillRule() == lassoFillRule) return path;
  QPainterPath p = path;
  p.setFillRule(lassoFillRule);
  return p;
}

bool lassoContains(const QPainterPath &path, QPointF point) {
  return lassoOutline(path).contains(point);
}

namespace {

// One non-horizontal edge of the outline, oriented downwards. The crossing
// with a row is computed with exactly the arithmetic of a containment test, so
// the scanline mask and the hit test agree to the last pixel.
struct Edge {
  double x1, y1, y2;
  double slope;  // (x2 - x1) / (y2 - y1)
  int dir;
};

std::vector<Edge> outlineEdges(const QPainterPath &path) {
  std::vector<Edge> edges;
  auto add = [&](QPointF a, QPointF b) {
    double x1 = a.x(), y1 = a.y(), x2 = b.x(), y2 = b.y();
    // Horizontal edges never cross a row (the usual scan conversion rule).
    if (qFuzzyCompare(y1, y2)) return;
    int dir = 1;
    if (y2 < y1) {
      std::swap(x1, x2);
      std::swap(y1, y2);
      dir = -1;
    }
    edges.push_back({x1, y1, y2, (x2 - x1) / (y2 - y1), dir});
  };
  // Every subpath counts as closed, whether or not it was closed explicitly.
  const QList<QPolygonF> polys = path.toSubpathPolygons();
  for (const QPolygonF &poly : polys) {
    if (poly.size() < 2) continue;
    for (qsizetype i = 1; i < poly.size(); ++i) add(poly[i - 1], poly[i]);
    if (poly.last() != poly.first()) add(poly.last(), poly.first());
  }
  return edges;
}

// The first integer column c with xi <= c + off.
inline int firstColumnAtOrAfter(double xi, double off) {
  const double lim = 2e9;
  if (xi > lim) return std::numeric_limits<int>::max();
  if (xi < -lim) return std::numeric_limits<int>::min() / 2;
  int c = int(std::ceil(xi - off));
  while (double(c - 1) + off >= xi) --c;
  while (double(c) + off < xi) ++c;
  return c;
}

// out[i] += w * src[i]: the inner step of both blur passes. Built for
// vectors whatever the project's optimisation level.
__attribute__((optimize("O3"))) void axpy(float *__restrict out, const float *__restrict src, float w,
                                          int n) {
  for (int i = 0; i < n; ++i) out[i] += w * src[i];
}

// The last integer c with c + off <= v.
inline int lastAtOrBefore(double v, double off) {
  const int c = firstColumnAtOrAfter(v, off);
  return double(c) + off == v ? c : c - 1;
}

}  // namespace

QImage scanlineMask(const QPainterPath &path, int width, int height, MaskSampling sampling) {
  QImage mask(std::max(width, 1), std::max(height, 1), QImage::Format_Alpha8);
  mask.fill(0);
  if (width <= 0 || height <= 0 || path.isEmpty()) return mask;

  std::vector<Edge> edges = outlineEdges(path);
  if (edges.empty()) return mask;
  std::sort(edges.begin(), edges.end(), [](const Edge &a, const Edge &b) { return a.y1 < b.y1; });

  const double off = sampling == MaskSampling::centre ? 0.5 : 0.0;
  // A containment test answers "outside" for every point off the outline's
  // control-point rectangle (its edges included), so the mask does too.
  const QRectF cr = path.controlPointRect();
  if (cr.width() == 0 || cr.height() == 0) return mask;
  const int rowMin = std::max(0, firstColumnAtOrAfter(cr.top(), off));
  const int rowMax = std::min(height - 1, lastAtOrBefore(cr.bottom(), off));
  const int colMin = std::max(0, firstColumnAtOrAfter(cr.left(), off));
  const int colEnd = std::min(width - 1, lastAtOrBefore(cr.right(), off)) + 1;

  struct Crossing {
    double x;
    int dir;
  };
  std::vector<const Edge *> active;
  std::vector<Crossing> crossings;
  size_t next = 0;
  const bool winding = lassoFillRule == Qt::WindingFill;

  for (int row = rowMin; row <= rowMax; ++row) {
    const double y = double(row) + off;
    while (next < edges.size() && edges[next].y1 <= y) active.push_back(&edges[next++]);
    crossings.clear();
    size_t keep = 0;
    for (const Edge *e : active) {
      if (y >= e->y2) continue;  // finished: dropped from the active list
      active[keep++] = e;
      if (y >= e->y1) crossings.push_back({e->x1 + e->slope * (y - e->y1), e->dir});
    }
    active.resize(keep);
    if (crossings.size() < 2) continue;
    std::sort(crossings.begin(), crossings.end(),
              [](const Crossing &a, const Crossing &b) { return a.x < b.x; });

    uchar *line = mask.scanLine(row);
    int w = 0;
    for (size_t k = 0; k + 1 < crossings.size(); ++k) {
      w += crossings[k].dir;
      const bool inside = winding ? w != 0 : (w & 1) != 0;
      if (!inside) continue;
      // Column c counts crossing k when crossings[k].x <= c + off.
      const int from = std::max(colMin, firstColumnAtOrAfter(crossings[k].x, off));
      const int to = std::min(colEnd, firstColumnAtOrAfter(crossings[k + 1].x, off));
      if (to > from) std::memset(line + from, 255, size_t(to - from));
    }
  }
  return mask;
}

void gaussianBlurAlpha(QImage &alpha, double sigma) {
  if (alpha.isNull() || !(sigma > 0) || !std::isfinite(sigma)) return;
  if (alpha.format() != QImage::Format_Alpha8) alpha = alpha.convertToFormat(QImage::Format_Alpha8);
  const int W = alpha.width(), H = alpha.height();

  // Rectangle of non-zero pixels.
  int top = H, bottom = -1, left = W, right = -1;
  for (int y = 0; y < H; ++y) {
    const uchar *line = alpha.constScanLine(y);
    int l = 0;
    while (l < W && !line[l]) ++l;
    if (l == W) continue;
    int r = W - 1;
    while (!line[r]) --r;
    top = std::min(top, y);
    bottom = y;
    left = std::min(left, l);
    right = std::max(right, r);
  }
  if (bottom < 0) return;

  const int radius = int(std::ceil(3 * sigma));
  std::vector<float> kernel(size_t(2 * radius + 1));
  double sum = 0;
  for (int i = -radius; i <= radius; ++i)
    sum += kernel[size_t(i + radius)] = float(std::exp(-double(i) * i / (2 * sigma * sigma)));
  for (float &k : kernel) k = float(k / sum);

  // Beyond this rectangle every tap reads zero (a clamped tap lands nearer
  // to the pixel than the tap itself), so nothing outside it changes.
  const int rl = std::max(0, left - radius), rr = std::min(W - 1, right + radius);
  const int rt = std::max(0, top - radius), rb = std::min(H - 1, bottom + radius);
  const int rw = rr - rl + 1, rh = rb - rt + 1;

  // Horizontal pass into a float buffer covering the rectangle's rows.
  std::vector<float> hbuf(size_t(rw) * size_t(rh), 0.f);
  std::vector<float> padded(size_t(rw + 2 * radius));
  for (int y = top; y <= bottom; ++y) {
    const uchar *line = alpha.constScanLine(y);
    for (int i = 0; i < rw + 2 * radius; ++i) padded[size_t(i)] = line[std::clamp(rl - radius + i, 0, W - 1)];
    float *out = &hbuf[size_t(y - rt) * size_t(rw)];
    for (int k = 0; k <= 2 * radius; ++k) axpy(out, &padded[size_t(k)], kernel[size_t(k)], rw);
  }

  // Vertical pass, clamped at the image's top and bottom rows.
  std::vector<float> acc(static_cast<size_t>(rw));
  for (int y = rt; y <= rb; ++y) {
    std::fill(acc.begin(), acc.end(), 0.f);
    for (int k = -radius; k <= radius; ++k) {
      const int sy = std::clamp(y + k, 0, H - 1);
      if (sy < rt || sy > rb) continue;
      axpy(acc.data(), &hbuf[size_t(sy - rt) * size_t(rw)], kernel[size_t(k + radius)], rw);
    }
    uchar *line = alpha.scanLine(y) + rl;
    for (int x = 0; x < rw; ++x) line[x] = uchar(std::clamp(int(acc[size_t(x)] + 0.5f), 0, 255));
  }
}

QImage featherPath(const Stroke &stroke, int width, int height, bool antialias) {
  if (!stroke.lassoPath || width <= 0 || height <= 0) {
    QImage empty(std::max(width, 1), std::max(height, 1), QImage::Format_Alpha8);
    empty.fill(0);
    return empty;
  }
  const QPainterPath &path = *stroke.lassoPath;
  if (stroke.blur <= 0)
    return scanlineMask(path, width, height, antialias ? MaskSampling::centre : MaskSampling::corner);

  QImage mask;
  if (antialias) {
    mask = QImage(width, height, QImage::Format_Alpha8);
    mask.fill(0);
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillPath(lassoOutline(path), QColor(0, 0, 0, 255));
  } else {
    mask = scanlineMask(path, width, height, MaskSampling::corner);
  }
  gaussianBlurAlpha(mask, stroke.blur);
  return mask;
}

namespace {
// round(c * a / 255) for bytes, exactly.
inline quint32 mulByte(quint32 c, quint32 a) {
  const quint32 t = c * a + 128;
  return (t + (t >> 8)) >> 8;
}
inline quint32 mulPixel(quint32 p, quint32 a) {
  return mulByte(p & 0xff, a) | mulByte((p >> 8) & 0xff, a) << 8 | mulByte((p >> 16) & 0xff, a) << 16 |
         mulByte(p >> 24, a) << 24;
}
}  // namespace

CutOut cutOut(const QImage &image, const QImage &mask) {
  QImage src = image.format() == QImage::Format_ARGB32_Premultiplied
                   ? image
                   : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int W = src.width(), H = src.height();
  CutOut r{QImage(W, H, QImage::Format_ARGB32_Premultiplied),
           QImage(W, H, QImage::Format_ARGB32_Premultiplied)};
  QImage m = mask.format() == QImage::Format_Alpha8 ? mask : mask.convertToFormat(QImage::Format_Alpha8);
  for (int y = 0; y < H; ++y) {
    const quint32 *s = reinterpret_cast<const quint32 *>(src.constScanLine(y));
    quint32 *lifted = reinterpret_cast<quint32 *>(r.lifted.scanLine(y));
    quint32 *kept = reinterpret_cast<quint32 *>(r.kept.scanLine(y));
    const uchar *a = y < m.height() ? m.constScanLine(y) : nullptr;
    const int mw = a ? m.width() : 0;
    for (int x = 0; x < W; ++x) {
      const quint32 p = s[x];
      const quint32 alpha = x < mw ? a[x] : 0;
      // Each lifted byte is at most the source byte, so the kept pixel is a
      // plain subtraction without borrows.
      const quint32 l = alpha == 0 ? 0 : alpha == 255 ? p : mulPixel(p, alpha);
      lifted[x] = l;
      kept[x] = p - l;
    }
  }
  return r;
}

QImage cutoutlasso(const QImage &image, Stroke &stroke, bool antialias) {
  const QImage mask = featherPath(stroke, image.width(), image.height(), antialias);
  CutOut cut = cutOut(image, mask);
  if (stroke.liftedImage)
    stroke.liftedImage->setImage(cut.lifted);
  else
    stroke.liftedImage = std::make_unique<CompressedImage>(cut.lifted);
  return cut.kept;
}

void drawLassoFill(QImage &canvas, const Stroke &stroke, bool antialias) {
  if (canvas.isNull()) return;
  const QImage mask = featherPath(stroke, canvas.width(), canvas.height(), antialias);
  const quint32 colour = qPremultiply(stroke.paint.color);
  QImage layer(canvas.width(), canvas.height(), QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < layer.height(); ++y) {
    const uchar *a = mask.constScanLine(y);
    quint32 *out = reinterpret_cast<quint32 *>(layer.scanLine(y));
    for (int x = 0; x < layer.width(); ++x)
      out[x] = a[x] == 255 ? colour : a[x] == 0 ? 0 : mulPixel(colour, a[x]);
  }
  QPainter p(&canvas);
  p.setCompositionMode(stroke.paint.blendMode);
  p.drawImage(0, 0, layer);
}

}  // namespace zt
