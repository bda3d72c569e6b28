#pragma once

#include <QImage>
#include <QTransform>
#include <deque>
#include <map>
#include <utility>

namespace zt {

// Outline images of the brush and eraser cursors: the outline of a dab at
// the exact size it will have on screen.
//
// The outline side follows brush size x zoom x device pixel ratio, which at
// the largest zoom reaches thousands of pixels (a 300 px brush at 1000 % on a
// ratio-2 screen is 6000 px, 144 MB). Images are therefore rendered at most
// maxRenderedSide pixels wide and drawn scaled up to their full side, and the
// cache holds at most maxCacheBytes, dropping the outlines added first.
class CursorOutlineCache {
 public:
  static constexpr int minSide = 8;
  static constexpr int maxRenderedSide = 1024;
  static constexpr qint64 maxCacheBytes = 64ll * 1024 * 1024;

  // The on-screen side of an outline in device pixels: size x the view's
  // largest axis scale x the device pixel ratio, at least 8, rounded up to
  // an even number (which halves the number of cached images).
  static int outlineSide(double size, const QTransform &viewMatrix, double devicePixelRatio);
  // The side the image is actually rendered at.
  static int renderedSide(int side) { return std::min(side, maxRenderedSide); }

  // The outline of `shapeIndex` for an on-screen side (from outlineSide).
  // `shapeImage` is the brush shape at that index (unused for the circular
  // shapes 1 and 2). Repeated requests return the cached image.
  QImage createCursor(int side, int shapeIndex, const QImage &shapeImage);
  // Brush shapes were reloaded: every outline is stale.
  void clear();

  qint64 bytes() const { return bytes_; }
  int count() const { return int(order_.size()); }

  // Renders one outline of side x side pixels.
  static QImage renderOutline(int side, int shapeIndex, const QImage &shapeImage);

 private:
  std::map<int, std::map<int, QImage>> images_;  // shape index -> side -> image
  std::deque<std::pair<int, int>> order_;        // insertion order, for eviction
  qint64 bytes_ = 0;
};

// The process-wide cache the canvas views share.
CursorOutlineCache &cursorCache();

}  // namespace zt
