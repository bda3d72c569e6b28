#include "paint/FloodFill.h"

#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "utils/DrawingContext.h"
#include "utils/FFIBridge.h"

// The fill and the blur are plain loops over planes; let the compiler
// vectorise them.
#pragma GCC optimize("O3")

namespace zt {

namespace {

// Chamfer distances with weights 3 (straight) and 4 (diagonal): three times
// the Euclidean distance, exact along rows and columns.
constexpr quint16 kFar = 60000;

struct Box {
  int x0, y0, x1, y1;  // inclusive
  bool empty() const { return x1 < x0 || y1 < y0; }
};

// Two-pass distance transform over the box of `dist` (width w): entries that
// are 0 on entry are the sources, all others must be kFar.
void chamfer(std::vector<quint16> &dist, int w, Box b) {
  // Each pass takes the row before it in one vectorisable sweep, then runs
  // along the row, which depends on its own previous pixel.
  const int x0 = b.x0, x1 = b.x1;
  for (int y = b.y0; y <= b.y1; ++y) {
    quint16 *row = dist.data() + qsizetype(y) * w;
    if (y > b.y0) {
      const quint16 *up = row - w;
      row[x0] = quint16(std::min<int>({row[x0], up[x0] + 3, x0 < x1 ? up[x0 + 1] + 4 : kFar}));
      for (int x = x0 + 1; x < x1; ++x)
        row[x] = quint16(std::min<int>(std::min<int>(row[x], up[x] + 3), std::min(up[x - 1], up[x + 1]) + 4));
      if (x1 > x0) row[x1] = quint16(std::min<int>({row[x1], up[x1] + 3, up[x1 - 1] + 4}));
    }
    for (int x = x0 + 1; x <= x1; ++x) row[x] = quint16(std::min<int>(row[x], row[x - 1] + 3));
  }
  for (int y = b.y1; y >= b.y0; --y) {
    quint16 *row = dist.data() + qsizetype(y) * w;
    if (y < b.y1) {
      const quint16 *down = row + w;
      row[x0] = quint16(std::min<int>({row[x0], down[x0] + 3, x0 < x1 ? down[x0 + 1] + 4 : kFar}));
      for (int x = x0 + 1; x < x1; ++x)
        row[x] = quint16(
            std::min<int>(std::min<int>(row[x], down[x] + 3), std::min(down[x - 1], down[x + 1]) + 4));
      if (x1 > x0) row[x1] = quint16(std::min<int>({row[x1], down[x1] + 3, down[x1 - 1] + 4}));
    }
    for (int x = x1 - 1; x >= x0; --x) row[x] = quint16(std::min<int>(row[x], row[x + 1] + 3));
  }
}

enum : quint8 { kBlocked = 0, kOpen = 1, kFilled = 2 };

// Working planes kept by each thread between fills: fresh pages cost more
// than the fill's own work. Planes beyond the limit are let go after use.
struct Scratch {
  std::vector<quint8> cell;
  std::vector<quint16> dist;
  std::vector<float> plane;
};
thread_local Scratch tScratch;
constexpr size_t kScratchKeep = 64u << 20;

void trimScratch() {
  if (tScratch.cell.capacity() + tScratch.dist.capacity() * 2 + tScratch.plane.capacity() * 4 > kScratchKeep)
    tScratch = Scratch();
}

// Span fill of the open cells 4-connected to the seed; returns the bounds.
Box scanlineFill(std::vector<quint8> &cell, int w, int h, int sx, int sy) {
  Box box{w, h, -1, -1};
  std::vector<std::pair<int, int>> stack;
  stack.emplace_back(sx, sy);
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    quint8 *row = cell.data() + qsizetype(y) * w;
    if (row[x] != kOpen) continue;
    int xl = x, xr = x;
    while (xl > 0 && row[xl - 1] == kOpen) --xl;
    while (xr < w - 1 && row[xr + 1] == kOpen) ++xr;
    std::fill(row + xl, row + xr + 1, quint8(kFilled));
    box.x0 = std::min(box.x0, xl);
    box.x1 = std::max(box.x1, xr);
    box.y0 = std::min(box.y0, y);
    box.y1 = std::max(box.y1, y);
    for (int ny : {y - 1, y + 1}) {
      if (ny < 0 || ny >= h) continue;
      const quint8 *nrow = cell.data() + qsizetype(ny) * w;
      for (int i = xl; i <= xr; ++i) {
        if (nrow[i] == kOpen && (i == xl || nrow[i - 1] != kOpen)) stack.emplace_back(i, ny);
      }
    }
  }
  return box;
}

Box grown(Box b, int r, int w, int h) {
  return {std::max(0, b.x0 - r), std::max(0, b.y0 - r), std::min(w - 1, b.x1 + r), std::min(h - 1, b.y1 + r)};
}

// Distances from the filled cells, within the box around them.
void distanceFromFilled(const std::vector<quint8> &cell, std::vector<quint16> &dist, int w, Box b) {
  for (int y = b.y0; y <= b.y1; ++y)
    for (int x = b.x0; x <= b.x1; ++x) {
      const qsizetype i = qsizetype(y) * w + x;
      dist[i] = cell[i] == kFilled ? 0 : kFar;
    }
  chamfer(dist, w, b);
}

constexpr quint8 kGrown = 7;  // not filled, but within the expand distance
std::atomic<bool> gExpandByDistanceTransform{false};

// Marks every cell within chamfer distance 3 x expand of a filled cell as
// grown: the same cells as a distance transform from the filled set would
// give, found from the region's edge only. A path from a filled cell to a
// cell outside leaves the region at a filled cell with an unfilled
// 8-neighbour, so the balls around those edge cells cover everything.
void growByChamferBall(std::vector<quint8> &cell, int w, int h, Box box, int expand) {
  std::vector<std::pair<int, int>> ball;
  for (int dy = -expand; dy <= expand; ++dy)
    for (int dx = -expand; dx <= expand; ++dx) {
      const int a = std::abs(dx), b = std::abs(dy);
      if (4 * std::min(a, b) + 3 * (std::max(a, b) - std::min(a, b)) <= 3 * expand && (dx || dy))
        ball.emplace_back(dx, dy);
    }
  const int x0 = box.x0, x1 = box.x1;
  std::vector<quint8> full(size_t(x1 - x0 + 3));  // column x filled in rows y-1, y, y+1
  for (int y = box.y0; y <= box.y1; ++y) {
    const quint8 *row = cell.data() + qsizetype(y) * w;
    const quint8 *up = y > 0 ? row - w : nullptr;
    const quint8 *down = y < h - 1 ? row + w : nullptr;
    // Outside the image counts as filled: it is nowhere to grow to.
    for (int x = x0 - 1; x <= x1 + 1; ++x) {
      if (x < 0 || x >= w) {
        full[size_t(x - x0 + 1)] = 1;
        continue;
      }
      full[size_t(x - x0 + 1)] =
          (row[x] == kFilled) & (!up || up[x] == kFilled) & (!down || down[x] == kFilled);
    }
    for (int x = x0; x <= x1; ++x) {
      if (row[x] != kFilled) continue;
      const size_t i = size_t(x - x0 + 1);
      if (full[i - 1] & full[i] & full[i + 1]) continue;  // no unfilled neighbour
      for (const auto &[dx, dy] : ball) {
        const int nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        quint8 &c = cell[qsizetype(ny) * w + nx];
        if (c != kFilled) c = kGrown;
      }
    }
  }
}

}  // namespace

// For tests: the distance transform the grown cells must agree with.
void setFloodFillExpandByDistanceTransform(bool on) {
  gExpandByDistanceTransform.store(on);
}

int floodFillPixels(quint32 *pixels, int width, int height, int x, int y, int gap, int expand,
                    int tolerance) {
  if (!pixels || width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= height) return 1;
  const qsizetype n = qsizetype(width) * height;
  gap = std::clamp(gap, 0, 1000);
  expand = std::clamp(expand, 0, 1000);
  tolerance = std::clamp(tolerance, 0, 255);

  // Byte-wise comparison: the order of the channels does not matter here.
  const quint32 seed = pixels[qsizetype(y) * width + x];
  const int s0 = seed & 255, s1 = (seed >> 8) & 255, s2 = (seed >> 16) & 255, s3 = seed >> 24;
  std::vector<quint8> &cell = tScratch.cell;
  cell.resize(size_t(n));
  quint8 *cells = cell.data();
  for (qsizetype i = 0; i < n; ++i) {
    const quint32 p = pixels[i];
    const int d0 = std::abs(int(p & 255) - s0), d1 = std::abs(int((p >> 8) & 255) - s1);
    const int d2 = std::abs(int((p >> 16) & 255) - s2), d3 = std::abs(int(p >> 24) - s3);
    const int d01 = d0 > d1 ? d0 : d1, d23 = d2 > d3 ? d2 : d3;
    cells[i] = (d01 > d23 ? d01 : d23) <= tolerance ? kOpen : kBlocked;
  }

  std::vector<quint16> &dist = tScratch.dist;
  const int r = (gap + 1) / 2;  // closes openings up to `gap` pixels wide
  bool closing = false;
  if (r > 0) {
    // Thicken the outline by r: cells nearer than that to a blocked cell are
    // closed for the fill, unless the seed itself lies there (a thin area),
    // where the fill goes on without closing gaps.
    dist.resize(size_t(n));
    for (qsizetype i = 0; i < n; ++i) dist[i] = cell[i] == kBlocked ? 0 : kFar;
    chamfer(dist, width, {0, 0, width - 1, height - 1});
    const int limit = 3 * r;
    if (dist[qsizetype(y) * width + x] > limit) {
      closing = true;
      for (qsizetype i = 0; i < n; ++i)
        if (cell[i] == kOpen && dist[i] <= limit) cell[i] = kBlocked + 3;  // open, but closed for now
    }
  }

  Box box = scanlineFill(cell, width, height, x, y);

  if (closing) {
    // Grow back by r steps through matching cells, so that the fill meets the
    // outline again, corners included. The walk is geodesic and never cuts a
    // corner between two blocked cells, so it cannot step across a line.
    std::vector<int> front, next;
    auto walkable = [&](int xx, int yy) {
      return xx >= 0 && yy >= 0 && xx < width && yy < height && cell[qsizetype(yy) * width + xx] != kBlocked;
    };
    auto growable = [&](int xx, int yy) {
      if (xx < 0 || yy < 0 || xx >= width || yy >= height) return false;
      const quint8 c = cell[qsizetype(yy) * width + xx];
      return c != kBlocked && c != kFilled;
    };
    // The walk starts from the filled cells on the region's edge only.
    for (int yy = box.y0; yy <= box.y1; ++yy)
      for (int xx = box.x0; xx <= box.x1; ++xx)
        if (cell[qsizetype(yy) * width + xx] == kFilled &&
            (growable(xx - 1, yy) || growable(xx + 1, yy) || growable(xx, yy - 1) || growable(xx, yy + 1)))
          front.push_back(yy * width + xx);
    for (int step = 0; step < r && !front.empty(); ++step) {
      next.clear();
      for (int i : front) {
        const int cx = i % width, cy = i / width;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = cx + dx, ny = cy + dy;
            if ((dx == 0 && dy == 0) || !walkable(nx, ny)) continue;
            if (dx != 0 && dy != 0 && !(walkable(cx + dx, cy) && walkable(cx, cy + dy))) continue;
            quint8 &c = cell[qsizetype(ny) * width + nx];
            if (c == kFilled) continue;
            c = kFilled;
            next.push_back(ny * width + nx);
          }
      }
      std::swap(front, next);
    }
    box = grown(box, r, width, height);
  }

  if (expand > 0 && !box.empty()) {
    if (gExpandByDistanceTransform.load()) {
      dist.resize(n);
      const Box b = grown(box, expand, width, height);
      distanceFromFilled(cell, dist, width, b);
      for (int yy = b.y0; yy <= b.y1; ++yy)
        for (int xx = b.x0; xx <= b.x1; ++xx) {
          const qsizetype i = qsizetype(yy) * width + xx;
          if (dist[i] <= 3 * expand) cell[i] = kFilled;
        }
    } else {
      growByChamferBall(cell, width, height, box, expand);
    }
  }

  for (qsizetype i = 0; i < n; ++i) pixels[i] = cell[i] == kFilled || cell[i] == kGrown ? 0xFF000000u : 0u;
  trimScratch();
  return 0;
}

QImage blurMask(QImage mask, double sigma) {
  if (mask.format() != QImage::Format_ARGB32_Premultiplied)
    mask.convertTo(QImage::Format_ARGB32_Premultiplied);
  const int w = mask.width(), h = mask.height();
  if (w == 0 || h == 0) return mask;
  // Keep only the alpha: the mask is black.
  Box b{w, h, -1, -1};
  for (int y = 0; y < h; ++y) {
    auto *row = reinterpret_cast<quint32 *>(mask.scanLine(y));
    for (int x = 0; x < w; ++x) {
      row[x] &= 0xFF000000u;
      if (row[x]) {
        b.y0 = std::min(b.y0, y), b.y1 = y;
        b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
      }
    }
  }
  if (sigma <= 0 || b.empty()) return mask;
  const int R = std::max(1, int(std::ceil(3 * sigma)));
  std::vector<float> k(2 * R + 1);
  float sum = 0;
  for (int i = -R; i <= R; ++i) sum += k[i + R] = float(std::exp(-(i * i) / (2 * sigma * sigma)));
  for (float &v : k) v /= sum;

  // Only the area around the mask's pixels can change; outside it all is 0,
  // so clamping to this area's border reads the same zeros as the image's.
  b = grown(b, R, w, h);
  const int bw = b.x1 - b.x0 + 1, bh = b.y1 - b.y0 + 1;
  std::vector<float> &tmp = tScratch.plane;
  tmp.resize(size_t(bw) * bh + size_t(bw + 2 * R) + size_t(bw));
  float *line = tmp.data() + qsizetype(bw) * bh;
  float *acc = line + bw + 2 * R;
  for (int y = 0; y < bh; ++y) {
    auto *s = reinterpret_cast<const quint32 *>(mask.constScanLine(b.y0 + y)) + b.x0;
    for (int i = 0; i < bw + 2 * R; ++i) line[i] = float(s[std::clamp(i - R, 0, bw - 1)] >> 24);
    float *t = tmp.data() + qsizetype(y) * bw;
    std::fill(t, t + bw, 0.0f);
    for (int j = 0; j <= 2 * R; ++j) {
      const float kj = k[j];
      const float *l = line + j;
      for (int x = 0; x < bw; ++x) t[x] += kj * l[x];
    }
  }
  for (int y = 0; y < bh; ++y) {
    std::fill(acc, acc + bw, 0.0f);
    for (int j = 0; j <= 2 * R; ++j) {
      const float kj = k[j];
      const float *t = tmp.data() + qsizetype(std::clamp(y + j - R, 0, bh - 1)) * bw;
      for (int x = 0; x < bw; ++x) acc[x] += kj * t[x];
    }
    auto *d = reinterpret_cast<quint32 *>(mask.scanLine(b.y0 + y)) + b.x0;
    for (int x = 0; x < bw; ++x) d[x] = quint32(std::clamp(int(acc[x] + 0.5f), 0, 255)) << 24;
  }
  trimScratch();
  return mask;
}

namespace {

// The mask of the last fill on this thread. Fresh pages cost more than the
// fill itself, so the next fill of the same size reuses the buffer once
// whoever received the mask has let it go; until then it gets a new one.
thread_local QImage tMask;

QImage takeMaskBuffer(QSize size) {
  QImage mask = std::exchange(tMask, QImage());
  if (mask.size() == size && mask.isDetached() && mask.format() == QImage::Format_ARGB32_Premultiplied)
    return mask;
  return QImage(size, QImage::Format_ARGB32_Premultiplied);
}

void keepMaskBuffer(const QImage &mask) {
  if (mask.sizeInBytes() <= qsizetype(kScratchKeep)) tMask = mask;
}

}  // namespace

QImage FloodFiller::floodFill(const QImage &image, int x, int y) {
  // The fill works in place on a private copy that becomes the mask. Its
  // words hold alpha in the top byte as the entry expects; the order of the
  // three colour bytes does not matter to a fill that compares channel by
  // channel, so no reordering copy is made.
  const QImage source = image.format() == QImage::Format_ARGB32_Premultiplied
                            ? image
                            : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  width = source.width();
  height = source.height();
  if (width == 0 || height == 0) return {};
  QImage mask = takeMaskBuffer(source.size());
  if (mask.isNull()) return {};
  const size_t row = size_t(width) * 4;
  for (int yy = 0; yy < height; ++yy) std::memcpy(mask.scanLine(yy), source.constScanLine(yy), row);
  auto *words = reinterpret_cast<quint32 *>(mask.bits());
  // The fill of the running program is the one bound through the image
  // library's interface; an entry of its own is for tests.
  const int result = entry_ ? entry_(words, width, height, x, y, gap, expand, tolerance)
                            : FFIBridge().floodFill(words, width, height, x, y, gap, expand, tolerance);
  if (result != 0) {
    keepMaskBuffer(mask);
    return {};
  }
  if (blur > 0) mask = blurMask(std::move(mask), blur);
  keepMaskBuffer(mask);
  return mask;
}

QFuture<QImage> FloodFiller::floodFillAsync(FloodFiller filler, const QImage &image, int x, int y) {
  // The worker holds its own handle on the pixels: should the caller change
  // its image meanwhile, the caller's side is what gets copied.
  return QtConcurrent::run([filler, image, x, y]() mutable { return filler.floodFill(image, x, y); });
}

std::unique_ptr<Stroke> makeFillStroke(double x, double y, const Paint &paint, int expand, int opacity,
                                       int flow, int brushType, int blur, int tolerance, int gap,
                                       int sample) {
  auto s = std::make_unique<Stroke>(std::vector<StrokePoint>{}, paint, expand, opacity, flow, brushType, true,
                                    blur, tolerance, gap, sample);
  s->points.push_back(StrokePoint{x, y, 1.0, 1.0});
  return s;
}

void paintFillMask(QImage &drawing, const QImage &mask, const Paint &paint) {
  if (drawing.format() != QImage::Format_ARGB32_Premultiplied)
    drawing.convertTo(QImage::Format_ARGB32_Premultiplied);
  // The fill result: the mask in the paint's colour.
  DrawingContext surface(mask);
  QPainter &coloured = surface.canvas();
  coloured.setCompositionMode(QPainter::CompositionMode_SourceIn);
  coloured.fillRect(QRect(0, 0, surface.width(), surface.height()), QColor::fromRgba(paint.color));
  const QImage layer = surface.getImageFinal();
  QPainter p(&drawing);
  p.setCompositionMode(paint.blendMode);
  p.drawImage(0, 0, layer);
}

std::optional<QImage> renderFillStroke(const QImage &drawing, const QImage &sample, const Stroke &stroke,
                                       FloodFillEntry entry) {
  if (stroke.points.empty()) return std::nullopt;
  FloodFiller filler(stroke.tolerance, stroke.size, stroke.blur, stroke.gap, entry);
  const StrokePoint &pt = stroke.points.front();
  const QImage mask = filler.floodFill(sample, int(pt.x), int(pt.y));
  if (mask.isNull()) return std::nullopt;
  QImage out = drawing.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  paintFillMask(out, mask.size() == out.size() ? mask : mask.copy(out.rect()), stroke.paint);
  return out;
}

QRgb pickColor(const QByteArray &rgba, int width, int height, int x, int y) {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0xFF000000u;
  const qsizetype at = (qsizetype(x) + qsizetype(y) * width) * 4;
  if (at + 4 > rgba.size()) return 0xFF000000u;
  const auto *p = reinterpret_cast<const uchar *>(rgba.constData()) + at;
  return qRgba(p[0], p[1], p[2], p[3]);
}

}  // namespace zt
