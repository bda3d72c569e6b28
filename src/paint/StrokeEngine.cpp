/*
 * Turns pointer input into a list of brush dabs, shows the growing stroke as coverage, and renders
 * the finished stroke into a drawing. A freehand move passes through smoothing, a curve and even
 * spacing, giving final dabs in the stroke plus a provisional tail that the next move rebuilds; a
 * shape move lays out its whole outline again. While the stroke runs, older final dabs sit in
 * tiles and newer ones in one live image, divided by rasterizedCount_ and liveCount_, and
 * liveCoverage puts these together with the tail. A stroke begins with startStroke, takes any
 * number of moveStroke calls, and ends with finishStroke or cancelStroke. Changed pixels gather in
 * dirty_ along the way so that redraws can stay small.
 */
#include "paint/StrokeEngine.h"

#include <algorithm>
#include <cmath>

#include "paint/Dab.h"

namespace zt {
namespace {

constexpr int kTile = TiledImage::tileSize;

// Zero or negative pressure counts as full pressure, so a device that reports none still draws
// dabs of full size.
double pressureRule(double p, bool sensitive) {
  if (!sensitive || !(p > 0)) return 1;  // NaN fails the comparison too
  return p;
}

// The comparisons are strict: rectangles that only share an edge do not overlap, so a dab ending
// exactly at a tile border leaves the next tile alone.
bool rectsOverlap(const QRectF &a, const QRectF &b) {
  return a.left() < b.right() && a.right() > b.left() && a.top() < b.bottom() && a.bottom() > b.top();
}

bool isZero(const QRectF &r) { return r.x() == 0 && r.y() == 0 && r.width() == 0 && r.height() == 0; }

// An all-zero rectangle means that nothing has been gathered yet; without that test every union
// would stretch to the canvas origin.
QRectF unite(const QRectF &acc, const QRectF &sq) {
  if (isZero(acc)) return sq;
  return QRectF(QPointF(std::min(acc.left(), sq.left()), std::min(acc.top(), sq.top())),
                QPointF(std::max(acc.right(), sq.right()), std::max(acc.bottom(), sq.bottom())));
}

// Source-over of one coverage image region onto another, `scale` (0..255)
// multiplying the source.
void overCoverage(QImage &dst, const QImage &src, QPoint srcOrigin, QRect rect, quint32 scale) {
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    // The source pointer is moved back by the origin, so both rows can be indexed with the same
    // canvas x.
    const auto *s = reinterpret_cast<const quint32 *>(src.constScanLine(y - srcOrigin.y())) - srcOrigin.x();
    auto *d = reinterpret_cast<quint32 *>(dst.scanLine(y));
    for (int x = rect.left(); x <= rect.right(); ++x) {
      quint32 m = s[x] >> 24;
      if (!m) continue;
      // Divides by 255 with rounding, using integers only. With m = 200 and scale = 128 the
      // product is 25600 and the result is 100.
      if (scale != 255) m = (m * scale + 128 + ((m * scale + 128) >> 8)) >> 8;
      const quint32 a = d[x] >> 24;
      // Adds m to the part still uncovered: a + (255 - a) * m / 255, rounded. With a = 100 and m =
      // 200 that is 100 + 122 = 222, and the sum cannot pass 255. Only the alpha byte is written,
      // since coverage is black.
      const quint32 t = (255 - a) * m + 128;
      d[x] = (a + ((t + (t >> 8)) >> 8)) << 24;
    }
  }
}

}  // namespace

StrokeEngine::StrokeEngine() {
  std::random_device rd;
  rng_.seed((static_cast<quint64>(rd()) << 32) ^ rd());
  // Started here because commitIfDue reads the elapsed time, which a timer that was never started
  // cannot give.
  commitStopwatch_.start();
}

void StrokeEngine::setCanvasSize(int width, int height) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  live_ = QImage();
  scratch_ = QImage();
  liveRect_ = scratchUsed_ = strokeRect_ = QRect();
  // The live image is gone, so the count falls back to the end of the tiled dabs; the next commit
  // then allocates a new image and stamps the later dabs again.
  liveCount_ = rasterizedCount_;
}

// Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53, giving
// values from 0 up to but not including 1.
double StrokeEngine::random() { return static_cast<double>(rng_() >> 11) * 0x1.0p-53; }

std::unique_ptr<Stroke> StrokeEngine::makeStroke(const Paint &paint) const {
  auto s = std::make_unique<Stroke>(std::vector<StrokePoint>{}, paint, brushSize, opacity, flow, brushType, false,
                                    0, 0, 0, 0);
  // The stroke carries its own minimums because drawstroke reads them from the stroke, not from
  // the tool, which may have changed by then.
  s->minSize = minSizePref;
  s->minFlow = minFlowPref;
  return s;
}

// Distance between dab centres, at least one pixel. With size 30, spacing 20 and minimum 0.2, full
// pressure gives 6 pixels and pressure 0.5 gives 6 * (0.5 * 0.8 + 0.2) = 3.6.
double StrokeEngine::stepLength(double q) const {
  return std::max(1.0, (brushSize * spacing) / 100.0 * (q * (1 - minSizePref) + minSizePref));
}

// Both lists are indexed by dab number and only grow during a stroke. A dab that is laid out again
// under the same number therefore keeps its rotation and jitter instead of flickering.
void StrokeEngine::extendRandom(size_t count) {
  while (dabRotations_.size() < count) {
    dabRotations_.push_back(randomizeRotation ? random() : 0.0);
    dabJitters_.push_back(random());
  }
}

QRect StrokeEngine::pixelBounds(const QRectF &r) const {
  if (r.isEmpty()) return {};
  const int l = static_cast<int>(std::floor(r.left())), t = static_cast<int>(std::floor(r.top()));
  const int rr = static_cast<int>(std::ceil(r.right())), b = static_cast<int>(std::ceil(r.bottom()));
  // QRect corners are inclusive, hence the - 1. A square from 3.2 to 7.5 covers pixels 3 to 7, and
  // one ending exactly at 8.0 also stops at pixel 7.
  return QRect(QPoint(l, t), QPoint(rr - 1, b - 1)).intersected(QRect(0, 0, width_, height_));
}

// ---- starting, moving, committing -------------------------------------------

void StrokeEngine::startStroke(Stroke *stroke, double x, double y, double pressure) {
  predictedPoints.reset();
  pressure = pressureRule(pressure, pressureSensitive);
  // Borrowed, not owned: the stroke must stay alive until finishStroke or cancelStroke lets go of
  // the pointer.
  stroke_ = stroke;
  strokeRunning_ = shape == Shape::freehand;
  dabRotations_ = {randomizeRotation ? random() : 0.0};
  dabJitters_ = {randomizeRotation ? random() : 0.0};
  const StrokePoint p{x, y, pressure, dabRotations_[0]};
  curvePoints_ = {p};
  stroke->points.push_back(p);
  // A freehand stroke starts with its first point doubled, so the curve has a point before its
  // first segment and smoothIndex_ can start at 1. A shape keeps a single curve point and records
  // the press as its first control point.
  if (shape == Shape::freehand)
    curvePoints_.push_back(p);
  else
    stroke->controlPoints.push_back(p);
  smoothedPoints_ = curvePoints_;
  smoothIndex_ = 1;
  provisionalPoints_.clear();
  rasterizedCount_ = 0;
  // Keep the last stroke's tile buffers for this one: fresh memory costs a
  // page fault per page on first touch, which a pass would pay inside a pen
  // move.
  for (int i = 0; i < tiles_.rowCount(); ++i)
    for (int j = 0; j < tiles_.columnCount(i); ++j)
      if (const QImage *img = tiles_.get(i, j); img && tilePool_.size() < 256) tilePool_.push_back(*img);
  // Done after the buffers were gathered. QImage shares its pixels, so while the grid still held a
  // tile, refilling the pooled image would copy it.
  tiles_.clear();
  // Must run before liveRect_ is reset below, because that rectangle is the only record of which
  // live pixels are in use.
  if (!live_.isNull()) dab::clearRect(live_, liveRect_);
  dirty_ = QRect();
  liveRect_ = strokeRect_ = provRect_ = QRect();
  liveCount_ = 0;
  commitStroke();
  commitStopwatch_.restart();
  // The running point is where the last final dab lies, not where the last input was; the next
  // segment measures its spacing from here.
  lastX_ = x;
  lastY_ = y;
  lastPressure_ = pressure;
}

void StrokeEngine::moveStroke(double x, double y, double pressure) {
  if (!stroke_) return;
  pressure = pressureRule(pressure, pressureSensitive);
  if (shape == Shape::freehand)
    moveFreehand(x, y, pressure);
  else
    moveShape(x, y, pressure);
}

void StrokeEngine::moveFreehand(double x, double y, double p) {
  Stroke &stroke = *stroke_;
  smoothedPoints_.push_back({x, y, p, 0});
  const int n = static_cast<int>(smoothedPoints_.size());
  // Only the points after smoothIndex_ and before the newest are averaged: earlier ones already
  // have final dabs, and the newest has no successor. With six points and smoothIndex_ = 2, those
  // are points 3 and 4. A point is smoothed again at each move while it stays in that range.
  if (smoothingWindow > 0 && n >= 3) {
    // Pass one reads the list as it stood; passes two and three work in place,
    // so each point already sees its smoothed predecessor.
    std::vector<StrokePoint> out = smoothedPoints_;
    auto mean = [](StrokePoint &dst, const StrokePoint &a, const StrokePoint &b, const StrokePoint &c) {
      dst.x = (a.x + b.x + c.x) / 3;
      dst.y = (a.y + b.y + c.y) / 3;
      dst.pressure = (a.pressure + b.pressure + c.pressure) / 3;
    };
    for (int k = smoothIndex_ + 1; k <= n - 2; ++k)
      mean(out[k], smoothedPoints_[k - 1], smoothedPoints_[k], smoothedPoints_[k + 1]);
    for (int pass = 0; pass < 2; ++pass)
      for (int k = smoothIndex_ + 1; k <= n - 2; ++k) mean(out[k], out[k - 1], out[k], out[k + 1]);
    smoothedPoints_ = std::move(out);
  }

  provisionalPoints_.clear();
  // Local copies of the running point. Settled segments write their progress back to the members,
  // while provisional segments advance only the copies, so the next move starts again from the
  // last final dab.
  double g = lastX_, h = lastY_, l = lastPressure_;
  std::vector<StrokePoint> scratch;
  auto total = [&] {
    return static_cast<int>(smoothedPoints_.size()) + (predictedPoints ? static_cast<int>(predictedPoints->size()) : 0);
  };
  // Walks from the oldest unsettled point through the predicted ones. A point at or before
  // smoothIndex_ yields final dabs; the rest form the provisional tail. The index may advance
  // inside the loop, which makes the following point settled too.
  for (int j = smoothIndex_; j < total(); ++j) {
    const bool settled = j <= smoothIndex_;
    // The first unsettled point copies the curve history, so the tail continues the curve without
    // altering curvePoints_.
    if (j == smoothIndex_ + 1) scratch = curvePoints_;
    std::vector<StrokePoint> &T = settled ? curvePoints_ : scratch;
    StrokePoint in;
    if (j < static_cast<int>(smoothedPoints_.size())) {
      in = smoothedPoints_[j];
    } else {
      in = (*predictedPoints)[j - smoothedPoints_.size()];
      in.pressure = l;
    }
    T.push_back(in);
    while (T.size() > 4) T.erase(T.begin());

    segmentDabs_.clear();
    const StrokePoint *target = nullptr;
    // With smoothing the segment runs between the two middle points, so it lags one point behind
    // and needs four; with three points nothing is drawn yet. Without smoothing the target is the
    // newest point, reached in a straight line.
    if (T.size() == 4 && smoothingWindow > 0)
      target = &T[2];
    else if (T.size() < 3 || smoothingWindow == 0)
      target = &T.back();
    if (target) {
      const StrokePoint Q = *target;
      const double B = stepLength(Q.pressure);
      const double C = std::hypot(Q.x - g, Q.y - h);
      // The number of steps is kept as a fraction. A distance of 20 with a step of 6 gives 3.33,
      // so the straight branch sets dabs at 6, 12 and 18, and the last 2 pixels carry over to the
      // next segment because the running point stays on the last dab.
      const double D = std::max(0.0, C / B);
      const double a = D > 0 ? (Q.pressure - l) / D : 0.0;
      if (T.size() == 4 && smoothingWindow > 0 && C > 2) {
        // The uniform Catmull-Rom segment from T1 to T2; dabs go straight from
        // the running point towards each curve sample, a step apart.
        const StrokePoint &T0 = T[0], &T1 = T[1], &T2 = T[2], &T3 = T[3];
        int lastE = 0;
        for (int E = 1; E <= D; ++E) {
          const double u = E / D, u2 = u * u, u3 = u2 * u;
          auto cr = [&](double p0, double p1, double p2, double p3) {
            return 0.5 * (2 * p1 + (p2 - p0) * u + (2 * p0 - 5 * p1 + 4 * p2 - p3) * u2 +
                          (3 * p1 - p0 - 3 * p2 + p3) * u3);
          };
          const double rx = cr(T0.x, T1.x, T2.x, T3.x), ry = cr(T0.y, T1.y, T2.y, T3.y);
          const double rPrev = l + a * (E - 1);
          // A sample nearer than one step adds no dab and leaves the running point alone, so
          // distance builds up. With a step of 6, a sample 5 pixels away adds nothing, and a next
          // one 11 pixels away adds one dab at 6.
          const double S = std::max(0.0, std::hypot(rx - g, ry - h) / B);
          for (int U = 1; U <= S; ++U)
            segmentDabs_.push_back({g + (rx - g) * U / S, h + (ry - h) * U / S, rPrev + a * U / S, 0});
          if (S >= 1) {
            g = segmentDabs_.back().x;
            h = segmentDabs_.back().y;
            if (settled) {
              lastX_ = g;
              lastY_ = h;
              lastPressure_ = segmentDabs_.back().pressure;
            }
          }
          lastE = E;
        }
        if (lastE > 0) l = l + a * lastE;
      } else {
        for (int E = 1; E <= D; ++E)
          segmentDabs_.push_back({g + (Q.x - g) * E / D, h + (Q.y - h) * E / D, l + a * E, 0});
        if (D >= 1) {
          g = segmentDabs_.back().x;
          h = segmentDabs_.back().y;
          l = segmentDabs_.back().pressure;
          if (settled) {
            lastX_ = g;
            lastY_ = h;
            lastPressure_ = l;
          }
        }
      }
    }

    for (StrokePoint d : segmentDabs_) {
      // Numbers the dab across final and provisional points together, so a tail dab has the same
      // random values when it is rebuilt or becomes final.
      const size_t i = stroke.points.size() + provisionalPoints_.size();
      extendRandom(i + 1);
      // Lowers the pressure by up to a tenth: jitter 0 gives a factor of 0.9, jitter 0.5 gives
      // 0.95.
      if (brushType == 3) d.pressure *= 1 - 0.1 * (1 - dabJitters_[i]);
      d.rotation = dabRotations_[i];
      (settled ? stroke.points : provisionalPoints_).push_back(d);
    }

    // Settles points until no more than twice the window remain. With a window of 2, eight points
    // and index 3, 8 - 3 = 5 exceeds 4, so the index becomes 4 and stops. The second condition
    // keeps the index on a real input point, so predicted points never settle.
    if (static_cast<int>(smoothedPoints_.size()) - smoothIndex_ > 2 * smoothingWindow &&
        j < static_cast<int>(smoothedPoints_.size()) - 1)
      ++smoothIndex_;
  }
  noteProvisional();
  commitIfDue();
}

void StrokeEngine::moveShape(double x, double y, double p) {
  Stroke &stroke = *stroke_;
  if (stroke.controlPoints.empty()) return;
  StrokePoint S = stroke.controlPoints.front();
  S.pressure = std::max(S.pressure, p);  // a shape keeps the highest pressure seen
  auto at = [&](double px, double py) { return StrokePoint{px, py, S.pressure, 0}; };
  std::vector<StrokePoint> cps{S};
  if (shape == Shape::line) {
    cps.push_back(at(x, y));
  } else {
    double dx = x - S.x, dy = y - S.y;
    if (shape == Shape::square || shape == Shape::circle) {
      // Shortens the longer side to the shorter one and keeps its direction: a drag of (10, -4)
      // becomes (4, -4).
      if (std::abs(dx) >= std::abs(dy))
        dx = dx > 0 ? std::abs(dy) : -std::abs(dy);
      else
        dy = dy > 0 ? std::abs(dx) : -std::abs(dx);
    }
    // Four sides need five control points; the last repeats the first to close the outline. An
    // ellipse stores just two opposite corners of its bounding box.
    if (shape == Shape::square || shape == Shape::rectangle) {
      cps.push_back(at(S.x + dx, S.y));
      cps.push_back(at(S.x + dx, S.y + dy));
      cps.push_back(at(S.x, S.y + dy));
      cps.push_back(at(S.x, S.y));
    } else {
      cps.push_back(at(S.x + dx, S.y + dy));
    }
  }
  stroke.controlPoints = std::move(cps);
  if (drawMode) {
    if (shape == Shape::circle || shape == Shape::oval)
      redrawEllipse(stroke);
    else
      redrawLines(stroke);
  }
  commitIfDue();
}

void StrokeEngine::noteProvisional() {
  QRectF b(0, 0, 0, 0);
  for (const StrokePoint &pt : provisionalPoints_) b = unite(b, dabSquare(pt, brushSize, minSizePref));
  const QRect r = provisionalPoints_.empty() ? QRect() : pixelBounds(b);
  // Includes the previous tail's rectangle as well, since pixels the tail has left must be
  // repainted too.
  dirty_ |= provRect_ | r;
  provRect_ = r;
}

void StrokeEngine::commitIfDue() {
  // A commit skipped here loses nothing: liveCount_ stays behind and the next commit stamps all
  // the dabs added since.
  if (commitStopwatch_.elapsed() > 8 || !slowCanvas) {
    commitStroke();
    commitStopwatch_.restart();
  }
}

void StrokeEngine::commitStroke() {
  if (!stroke_ || width_ <= 0 || height_ <= 0) return;
  if (live_.isNull()) {
    live_ = QImage(width_, height_, QImage::Format_ARGB32_Premultiplied);
    live_.fill(0);
    liveRect_ = QRect();
  }
  const int n = static_cast<int>(stroke_->points.size());
  // Freehand dabs are final once recorded, so only the new ones need
  // stamping; shape dabs are laid out afresh at every move.
  if (shape != Shape::freehand || liveCount_ < rasterizedCount_ || liveCount_ > n) {
    dirty_ |= liveRect_;
    dab::clearRect(live_, liveRect_);
    liveRect_ = QRect();
    liveCount_ = rasterizedCount_;
  }
  // Stamps only the dabs not yet in the live image. With liveCount_ = 10 and 13 points, those are
  // points 10 to 12.
  const QRectF r = stampBrushes(live_, QPoint(0, 0), stroke_->points, liveCount_, n);
  if (n > liveCount_) {
    const QRect px = pixelBounds(r);
    liveRect_ |= px;
    strokeRect_ |= px;
    dirty_ |= px;
  }
  liveCount_ = n;
  hasNewDabs = true;
}

// ---- ending ------------------------------------------------------------------

void StrokeEngine::drainStroke() {
  // Predictions must go first, or the points fed again below would grow a new provisional tail
  // from them.
  predictedPoints.reset();
  strokeRunning_ = false;
  if (!stroke_) return;
  provisionalPoints_.clear();
  noteProvisional();
  if (drawMode && shape == Shape::freehand && smoothingWindow > 0 &&
      smoothIndex_ < static_cast<int>(smoothedPoints_.size())) {
    const StrokePoint P = smoothedPoints_.back();
    const int old = smoothingWindow;
    // Each round takes the last point off and feeds it again with a smaller window. The list keeps
    // its length while the settling limit drops by two, so more points become final, until at
    // window 0 none is left provisional.
    while (smoothingWindow > 0) {
      smoothedPoints_.pop_back();
      --smoothingWindow;
      moveStroke(P.x, P.y, P.pressure);
    }
    smoothingWindow = old;
  }
  if (drawMode && curvePoints_.size() == 4) {
    // Keeps the last two curve points and feeds the end point with smoothing off, so the part the
    // curve lagged behind is drawn as a straight run. A remainder shorter than one step gets no
    // dab.
    curvePoints_.erase(curvePoints_.begin(), curvePoints_.begin() + 2);
    const StrokePoint last = curvePoints_.back();
    const int old = smoothingWindow;
    smoothingWindow = 0;
    moveStroke(last.x, last.y, last.pressure);
    smoothingWindow = old;
  }
  if (drawMode) {
    if (shape == Shape::line || shape == Shape::square || shape == Shape::rectangle) redrawLines(*stroke_);
    if (shape == Shape::circle || shape == Shape::oval) redrawEllipse(*stroke_);
  }
}

void StrokeEngine::finishStroke(QImage &canvas) {
  drainStroke();
  if (!stroke_) return;
  // Rendering must come before cancelStroke, which forgets the stroke pointer and the state of the
  // running display.
  drawstroke(*stroke_, canvas);
  cancelStroke();
}

void StrokeEngine::cancelStroke() {
  stroke_ = nullptr;
  strokeRunning_ = false;
  predictedPoints.reset();
  provisionalPoints_.clear();
  // Collected before the rectangles are reset, so the area the stroke occupied is repainted. The
  // tiles stay in place: with these rectangles empty liveCoverage shows nothing, and the next
  // startStroke reuses the buffers.
  dirty_ |= strokeRect_ | liveRect_ | provRect_;
  provRect_ = strokeRect_ = QRect();
  if (!live_.isNull()) dab::clearRect(live_, liveRect_);
  liveRect_ = QRect();
  liveCount_ = 0;
}

bool StrokeEngine::idleStep() {
  if (!strokeRunning_ || !drawMode || shape != Shape::freehand || !stroke_ || smoothedPoints_.empty())
    return false;
  // Feeding the resting point again pushes older points out of the smoothing window, so the line
  // catches up with a still pen. After four real moves the count is 6 - 4 = 2, and the point is
  // fed twice; at zero or below it is not fed.
  if (idleMoves_ > 0) {
    const StrokePoint P = smoothedPoints_.back();
    for (int i = 0, k = idleMoves_; i < k; ++i) moveStroke(P.x, P.y, P.pressure);
  }
  waitForMore();
  return true;
}

// ---- the tile pass -------------------------------------------------------------

bool StrokeEngine::rasterizeStrokeSoFar() {
  if (!drawMode || shape != Shape::freehand || !stroke_) return false;
  const int n = static_cast<int>(stroke_->points.size());
  if (rasterizedCount_ >= n) return true;
  const int rows = (height_ + kTile - 1) / kTile, cols = (width_ + kTile - 1) / kTile;
  // Only tiles that a new dab's square overlaps (strictly) are touched.
  std::vector<char> reached(static_cast<size_t>(rows) * cols, 0);
  for (int k = rasterizedCount_; k < n; ++k) {
    const QRectF sq = dabSquare(stroke_->points[k], brushSize, minSizePref);
    const int c0 = std::max(0, static_cast<int>(std::floor(sq.left() / kTile)));
    // A square ending exactly on a tile border does not reach the next tile: with tiles of 512, a
    // right edge at 1024 gives 2 - 1 = column 1.
    const int c1 = std::min(cols - 1, static_cast<int>(std::ceil(sq.right() / kTile)) - 1);
    const int r0 = std::max(0, static_cast<int>(std::floor(sq.top() / kTile)));
    const int r1 = std::min(rows - 1, static_cast<int>(std::ceil(sq.bottom() / kTile)) - 1);
    for (int i = r0; i <= r1; ++i)
      for (int j = c0; j <= c1; ++j) reached[static_cast<size_t>(i) * cols + j] = 1;
  }
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      if (!reached[static_cast<size_t>(i) * cols + j]) continue;
      TileSurface *surface = tiles_.getContext(i, j);
      if (!surface) {
        QImage img;
        if (const QImage *prev = tiles_.get(i, j)) {
          img = *prev;
          // Dropped before the surface draws, because a second reference to the shared pixels
          // would force a copy on the first write.
          tiles_.set(i, j, std::nullopt);  // hand the pixels over instead of copying them
        } else if (!tilePool_.empty()) {
          img = std::move(tilePool_.back());
          tilePool_.pop_back();
          img.fill(0);
        } else {
          img = QImage(kTile, kTile, QImage::Format_ARGB32_Premultiplied);
          img.fill(0);
        }
        tiles_.setContext(i, j, std::make_unique<TileSurface>(std::move(img)));
        surface = tiles_.getContext(i, j);
      }
      const QRectF tileRect(j * kTile, i * kTile, kTile, kTile);
      // Dabs crossing a border are stamped once into each tile they reach, clipped to that tile,
      // and in stroke order, so the parts join up.
      const QRectF r =
          stampBrushes(surface->image(), QPoint(j * kTile, i * kTile), stroke_->points, rasterizedCount_, n, tileRect);
      strokeRect_ |= pixelBounds(r);
      tiles_.set(i, j, surface->finish());
      tiles_.setContext(i, j, nullptr);
    }
  }
  rasterizedCount_ = n;
  // The live dabs are all in the tiles now (shown the same, up to rounding).
  dirty_ |= liveRect_;
  // The tiles now hold these dabs. Left in the live image as well, they would be laid over
  // themselves and look darker.
  if (!live_.isNull()) dab::clearRect(live_, liveRect_);
  liveRect_ = QRect();
  liveCount_ = n;
  return true;
}

// ---- stamping -------------------------------------------------------------------

void StrokeEngine::stampBrush(QImage &dst, QPoint origin, QRect clip, int index, int alpha, double x, double y,
                              double rotation, double size) const {
  if (!shapes_ || alpha <= 0) return;
  // A dab far off any canvas (or at no place at all) draws nothing; this also
  // keeps the pixel arithmetic within integer range.
  constexpr double far = 1e7;
  // Written as negated comparisons so that NaN coordinates are turned away too.
  if (!(std::abs(x) < far) || !(std::abs(y) < far)) return;
  if (antialias) {
    if (index == 1)
      dab::circle(dst, origin, clip, x, y, size, alpha);
    else
      dab::shape(dst, origin, clip, shapes_->mask(index), x, y, size, size, dabAngle(rotation), alpha, true);
    return;
  }
  double X = std::round(x), Y = std::round(y);  // halves away from zero
  if (index == 1) {
    const int d = static_cast<int>(std::floor(size));
    dab::blit(dst, origin, clip, shapes_->aliasedCircle(d), static_cast<int>(std::floor(X - d / 2.0)),
              static_cast<int>(std::floor(Y - d / 2.0)), alpha);
    return;
  }
  // Holds for any size that is not an even whole number: 5 and 5.5 shift the centre by half a
  // pixel, 6 does not.
  if (std::fmod(size, 2) != 0) {
    X -= 0.5;
    Y -= 0.5;
  }
  const ShapeMask &padded = shapes_->paddedMask(index);
  const ShapeMask &plain = shapes_->mask(index);
  if (padded.isNull() || plain.isNull() || plain.width() == 0) return;
  // Enlarges the dab by the padding's share, so the shape inside keeps the requested size. With a
  // padded width of 120 and a plain width of 100, size 30 is drawn at 36.
  const double k = static_cast<double>(padded.width()) / plain.width();
  dab::shape(dst, origin, clip, padded, X, Y, size * k, size * k, dabAngle(rotation), alpha, false);
}

QRectF StrokeEngine::dabSquare(const StrokePoint &pt, int size, double minSize) const {
  const double s = dabSize(size, pt.pressure, minSize);
  return QRectF(QPointF(pt.x - s, pt.y - s), QPointF(pt.x + s, pt.y + s));
}

QRectF StrokeEngine::stampBrushes(QImage &dst, QPoint origin, const std::vector<StrokePoint> &points, int start,
                                  int end, std::optional<QRectF> clipRect) const {
  QRectF result(0, 0, 0, 0);
  end = std::min(end, static_cast<int>(points.size()));
  // Without a clip rectangle, the limit is the canvas area that the target image covers.
  const QRect pixelClip = clipRect ? clipRect->toAlignedRect() : QRect(origin, dst.size());
  for (int i = std::max(0, start); i < end; ++i) {
    const StrokePoint &pt = points[i];
    const double s = dabSize(brushSize, pt.pressure, minSizePref);
    const QRectF sq(QPointF(pt.x - s, pt.y - s), QPointF(pt.x + s, pt.y + s));
    if (!clipRect || rectsOverlap(sq, *clipRect))
      stampBrush(dst, origin, pixelClip, brushType, dabAlpha(flow, pt.pressure, minFlowPref), pt.x, pt.y,
                 pt.rotation, s);
    result = unite(result, sq);
  }
  return result;
}

void StrokeEngine::drawstroke(const Stroke &stroke, QImage &canvas) {
  if (stroke.points.empty() || canvas.isNull()) return;
  const QPainter::CompositionMode mode = stroke.paint.blendMode;
  // These modes leave the canvas alone where the layer is transparent, so
  // the work can stay where the dabs are.
  const bool local = mode == QPainter::CompositionMode_SourceOver ||
                     mode == QPainter::CompositionMode_DestinationOver ||
                     mode == QPainter::CompositionMode_SourceAtop ||
                     mode == QPainter::CompositionMode_DestinationOut;
  const QRect canvasRect = canvas.rect();
  // The layer is worked block by block: each block's coverage is stamped by
  // the dabs that reach it, in stroke order, then coloured and composited.
  // Every pixel sees the same dabs in the same order as one canvas-sized
  // layer would, and the working set stays one small block.
  constexpr int B = 256;
  const int bw = (canvasRect.width() + B - 1) / B, bh = (canvasRect.height() + B - 1) / B;
  std::vector<std::vector<int>> bins(static_cast<size_t>(bw) * bh);
  // Lists the dab numbers for each block in rising order, which preserves stroke order. A dab
  // covering x from 250 to 260 goes into block columns 0 and 1.
  for (int i = 0; i < static_cast<int>(stroke.points.size()); ++i) {
    const QRectF sq = dabSquare(stroke.points[i], stroke.size, stroke.minSize);
    const QRect px = QRect(QPoint(static_cast<int>(std::floor(sq.left())), static_cast<int>(std::floor(sq.top()))),
                           QPoint(static_cast<int>(std::ceil(sq.right())) - 1,
                                  static_cast<int>(std::ceil(sq.bottom())) - 1))
                         .intersected(canvasRect);
    if (px.isEmpty()) continue;
    for (int by = px.top() / B; by <= px.bottom() / B; ++by)
      for (int bx = px.left() / B; bx <= px.right() / B; ++bx) bins[static_cast<size_t>(by) * bw + bx].push_back(i);
  }
  if (block_.isNull()) block_ = QImage(B, B, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&canvas);
  p.setCompositionMode(mode);
  // Opacity applies to the composited layer, not to single dabs, so overlapping dabs build up
  // coverage but never exceed the stroke's opacity.
  p.setOpacity(stroke.opacity / 255.0);
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx) {
      const auto &bin = bins[static_cast<size_t>(by) * bw + bx];
      // Other blend modes can change the canvas even where the layer is transparent, so for them
      // an empty block must be composited as well.
      if (bin.empty() && local) continue;
      const QRect t = QRect(bx * B, by * B, B, B).intersected(canvasRect);
      const QRect inBlock(QPoint(0, 0), t.size());
      // The block is reused and still holds the coloured pixels of the previous one.
      dab::clearRect(block_, inBlock);
      for (int i : bin) {
        const StrokePoint &pt = stroke.points[i];
        stampBrush(block_, t.topLeft(), t, stroke.brushType, dabAlpha(stroke.flow, pt.pressure, stroke.minFlow), pt.x,
                   pt.y, pt.rotation, dabSize(stroke.size, pt.pressure, stroke.minSize));
      }
      dab::colorize(block_, QPoint(0, 0), block_, inBlock, stroke.paint.color);
      p.drawImage(t.topLeft(), block_, inBlock);
    }
  }
}

// ---- shapes ----------------------------------------------------------------------

void StrokeEngine::redrawLines(Stroke &stroke) {
  const auto &cps = stroke.controlPoints;
  if (cps.size() < 2) return;
  // In a closed outline each side leaves out its first dab, which is the last dab of the side
  // before; otherwise corners would be stamped twice. An open line has no such neighbour and
  // includes its start.
  const int j0 = shape == Shape::line ? 0 : 1;
  std::vector<StrokePoint> out;
  for (size_t k = 1; k < cps.size(); ++k) {
    const StrokePoint &P = cps[k - 1], &Q = cps[k];
    const double step = std::max(1.0, (brushSize * spacing) / 100.0 * P.pressure);
    // Rounds to whole steps so that dabs land exactly on both ends. A side of 100 with a step of 6
    // gives 17 steps of about 5.88 pixels.
    const int m = std::max(0, static_cast<int>(std::lround(std::hypot(Q.x - P.x, Q.y - P.y) / step)));
    // A side shorter than half a step has m = 0: it is taken in one step
    // (its end) instead of dividing by zero.
    const double div = m > 0 ? m : 1;
    for (int j = j0; j <= std::max(j0, m); ++j) {
      const size_t index = out.size();
      extendRandom(index + 1);
      double pr = P.pressure;
      if (brushType == 3) pr *= 1 + 0.1 * (dabJitters_[index] - 1);
      out.push_back({P.x + j * (Q.x - P.x) / div, P.y + j * (Q.y - P.y) / div, pr, dabRotations_[index]});
    }
  }
  stroke.points = std::move(out);
}

void StrokeEngine::redrawEllipse(Stroke &stroke) {
  const auto &cps = stroke.controlPoints;
  if (cps.size() < 2) return;
  const StrokePoint &P0 = cps[0], &P1 = cps[1];
  const double cx = P0.x + (P1.x - P0.x) / 2, cy = P0.y + (P1.y - P0.y) / 2;
  const double a = std::abs(P1.x - P0.x) / 2, b = std::abs(P1.y - P0.y) / 2;
  const double step = std::max(1.0, (brushSize * spacing) / 100.0 * P0.pressure);
  // Ramanujan's approximation of an ellipse's perimeter. For a circle with a = b = 50 it gives 2 *
  // pi * 50, about 314.
  const double L = M_PI * (3 * (a + b) - std::sqrt((3 * a + b) * (a + 3 * b)));
  std::vector<StrokePoint> out;
  double lx = -1000, ly = -1000;
  // Samples the outline at roughly one sample per pixel of perimeter and keeps one once it is a
  // full step from the last dab. An ellipse of zero size has L = 0 and gets no dabs, so drawstroke
  // later returns at once.
  for (double t = 0; t < L; t += 1) {
    const double ang = t / L * 2 * M_PI;
    const double x = cx + std::cos(ang) * a, y = cy + std::sin(ang) * b;
    if (std::hypot(x - lx, y - ly) < step) continue;
    const size_t index = out.size();
    extendRandom(index + 1);
    double pr = P0.pressure;
    if (brushType == 3) pr *= 1 + 0.1 * (dabJitters_[index] - 1);
    out.push_back({x, y, pr, dabRotations_[index]});
    lx = x;
    ly = y;
  }
  stroke.points = std::move(out);
}

// ---- what the canvas shows ---------------------------------------------------------

const QImage &StrokeEngine::liveCoverage(QRect *bounds, QRect only) {
  const QRect provRect = provRect_;
  QRect region = (strokeRect_ | liveRect_ | provRect).intersected(QRect(0, 0, width_, height_));
  if (only.isValid()) region = region.intersected(only);
  if (scratch_.isNull() || scratch_.width() < width_ || scratch_.height() < height_) {
    scratch_ = QImage(std::max(1, width_), std::max(1, height_), QImage::Format_ARGB32_Premultiplied);
    scratch_.fill(0);
    scratchUsed_ = QRect();
  }
  // Clears what the previous call used before the new region replaces that record. This also
  // removes the colour that paintLiveStroke leaves in the image.
  dab::clearRect(scratch_, scratchUsed_);
  scratchUsed_ = region;
  if (bounds) *bounds = region;
  if (region.isEmpty()) return scratch_;

  // Tiles first (their dabs came first), then the live dabs over them.
  for (int i = region.top() / kTile; i <= region.bottom() / kTile; ++i) {
    for (int j = region.left() / kTile; j <= region.right() / kTile; ++j) {
      const QImage *tile = tiles_.get(i, j);
      if (!tile) continue;
      const QRect part = region.intersected(QRect(j * kTile, i * kTile, kTile, kTile));
      for (int y = part.top(); y <= part.bottom(); ++y)
        std::copy_n(reinterpret_cast<const quint32 *>(tile->constScanLine(y - i * kTile)) + part.left() - j * kTile,
                    part.width(), reinterpret_cast<quint32 *>(scratch_.scanLine(y)) + part.left());
    }
  }
  if (!live_.isNull() && !liveRect_.isEmpty())
    overCoverage(scratch_, live_, QPoint(0, 0), liveRect_.intersected(region), 255);
  const QRect provPart = provRect.intersected(region);
  if (!provPart.isEmpty()) {
    // The unsettled tail is one layer of its own shown at half strength.
    QImage prov(provPart.size(), QImage::Format_ARGB32_Premultiplied);
    prov.fill(0);
    stampBrushes(prov, provPart.topLeft(), provisionalPoints_, 0, static_cast<int>(provisionalPoints_.size()),
                 QRectF(provPart));
    // The tail's dabs are merged at full strength first and dimmed once, so their overlaps add at
    // most 128 of 255 to the coverage.
    overCoverage(scratch_, prov, provPart.topLeft(), provPart, 128);
  }
  return scratch_;
}

void StrokeEngine::paintLiveStroke(QPainter &painter, QRgb color, int layerOpacity, QPainter::CompositionMode mode,
                                   QRect region) {
  QRect r;
  liveCoverage(&r, region);
  if (r.isEmpty()) return;
  // Colours the scratch image in place, so coverage obtained earlier from liveCoverage is no
  // longer plain black alpha after this call.
  dab::colorize(scratch_, r.topLeft(), scratch_, r, color);
  painter.save();
  painter.setCompositionMode(mode);
  painter.setOpacity(layerOpacity / 255.0);
  painter.drawImage(r.topLeft(), scratch_, r);
  painter.restore();
}

}  // namespace zt
