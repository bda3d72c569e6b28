/*
 * Keeps images and open surfaces in two separate grids that grow on demand, so a cell may hold
 * either, both or neither.
 */
#include "paint/TiledImage.h"

namespace zt {

const QImage *TiledImage::get(int row, int column) const {
  if (row < 0 || column < 0 || row >= static_cast<int>(tileImages.size())) return nullptr;
  const auto &r = tileImages[row];
  if (column >= static_cast<int>(r.size()) || !r[column]) return nullptr;
  // Points into the row's own storage: a later set that widens this row can leave the pointer
  // dangling, as does clear.
  return &*r[column];
}

TileSurface *TiledImage::getContext(int row, int column) const {
  if (row < 0 || column < 0 || row >= static_cast<int>(tileContexts.size())) return nullptr;
  const auto &r = tileContexts[row];
  if (column >= static_cast<int>(r.size())) return nullptr;
  // The surface is a separate heap object, so this pointer survives growth of the grid until its
  // cell is replaced or cleared.
  return r[column].get();
}

void TiledImage::set(int row, int column, std::optional<QImage> image) {
  if (row < 0 || column < 0) return;
  // On an empty grid, set(2, 3, image) makes three rows, two without columns and the last with
  // four.
  if (static_cast<int>(tileImages.size()) <= row) tileImages.resize(row + 1);
  auto &r = tileImages[row];
  if (static_cast<int>(r.size()) <= column) r.resize(column + 1);
  r[column] = std::move(image);
}

void TiledImage::setContext(int row, int column, std::unique_ptr<TileSurface> context) {
  if (row < 0 || column < 0) return;
  if (static_cast<int>(tileContexts.size()) <= row) tileContexts.resize(row + 1);
  auto &r = tileContexts[row];
  if (static_cast<int>(r.size()) <= column) r.resize(column + 1);
  if (r[column]) r[column]->dispose();
  r[column] = std::move(context);
}

void TiledImage::clear() {
  for (auto &r : tileContexts)
    for (auto &c : r)
      if (c) c->dispose();
  tileImages.clear();
  tileContexts.clear();
}

}  // namespace zt
