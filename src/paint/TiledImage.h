#pragma once

#include <QImage>
#include <memory>
#include <optional>
#include <vector>

namespace zt {

// An open tile surface: an image still being stamped into. Finishing hands
// out the pixels as a finished image; a finished surface takes no more dabs.
class TileSurface {
 public:
  explicit TileSurface(QImage image) : image_(std::move(image)) {}
  QImage &image() { return image_; }
  bool finished() const { return finished_; }
  // The image as it stands. The surface keeps no claim on it afterwards, so
  // dropping the surface leaves the returned image valid.
  QImage finish() {
    finished_ = true;
    return std::exchange(image_, QImage());
  }
  // Abandons the recording (the pixels are released unless finished).
  void dispose() { image_ = QImage(); }

 private:
  QImage image_;
  bool finished_ = false;
};

// The part of the running stroke already stamped, as a grid of tiles. The grid
// knows no tile size; its users give row i and column j the canvas square
// from (512 j, 512 i) to (512 j + 512, 512 i + 512). Rows may differ in length;
// a missing row or column reads as none. The grid owns what it stores.
class TiledImage {
 public:
  static constexpr int tileSize = 512;

  // The image at (row, column), or nullptr.
  const QImage *get(int row, int column) const;
  TileSurface *getContext(int row, int column) const;
  // Stores `image` (none clears the cell), releasing the previous one.
  void set(int row, int column, std::optional<QImage> image);
  void setContext(int row, int column, std::unique_ptr<TileSurface> context);
  // Releases every image and abandons every open surface.
  void clear();

  int rowCount() const { return static_cast<int>(tileImages.size()); }
  int columnCount(int row) const {
    return row >= 0 && row < rowCount() ? static_cast<int>(tileImages[row].size()) : 0;
  }

 private:
  std::vector<std::vector<std::optional<QImage>>> tileImages;
  std::vector<std::vector<std::unique_ptr<TileSurface>>> tileContexts;
};

}  // namespace zt
