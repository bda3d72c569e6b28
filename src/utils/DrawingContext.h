#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <functional>
#include <memory>
#include <vector>

namespace zt {

// The one offscreen drawing surface: whatever makes a new raster image (a
// blank drawing, a resized copy, a rendered stroke, a tile, a thumbnail, an
// export frame) opens a surface of a size, paints on `canvas()` and finishes
// it into an image. A surface is used once.
//
// Layers work as in a compositing canvas: saveLayer starts a transparent
// layer the size of the surface; everything painted until the matching
// restore lands in it, and restore composites it onto what lies below with
// the layer's alpha and blend mode. canvas() is always the painter of the
// topmost open layer, so fetch it again after saveLayer and restore.
class DrawingContext {
 public:
  // Blends a finished layer into the image below, for blend modes QPainter
  // lacks (hue, saturation, colour, luminosity). `alpha` is 0..255.
  using LayerCompositor = std::function<void(QImage &below, const QImage &layer, int alpha)>;

  struct DrawImageOptions {
    int alpha = 255;
    QPainter::CompositionMode blendMode = QPainter::CompositionMode_SourceOver;
    int x = 0;
    int y = 0;
    int width = 0;   // 0: the surface width
    int height = 0;  // 0: the surface height
  };

  // A fully transparent surface.
  DrawingContext(int width, int height);
  // A surface that starts as an exact copy of `image` (which stays the
  // caller's).
  explicit DrawingContext(const QImage &image);
  static std::unique_ptr<DrawingContext> fromImage(const QImage &image) {
    return std::make_unique<DrawingContext>(image);
  }
  DrawingContext(const DrawingContext &) = delete;
  DrawingContext &operator=(const DrawingContext &) = delete;
  ~DrawingContext();

  int width() const { return width_; }
  int height() const { return height_; }
  bool finished() const { return finished_; }

  // After getImageFinal or dispose this is an inactive painter that draws
  // nothing.
  QPainter &canvas() { return levels_.empty() ? idle_ : *levels_.back().painter; }

  // Draws the whole image scaled into (x, y, width, height) with the given
  // alpha and blend mode, smoothed when antialiasing is on; afterwards the
  // alpha and blend mode are back to full and source-over.
  void drawImage(const QImage &image, const DrawImageOptions &options);
  void drawImage(const QImage &image) { drawImage(image, DrawImageOptions{}); }
  // Replaces the whole surface (of the current layer) with the colour; a
  // transparent colour clears it.
  void fillColor(const QColor &color);
  // A 2-pixel opaque black outline; the painter's pen and brush are left as
  // they were.
  void strokeRect(int x, int y, int width, int height);

  // Saves the painter state; the matching restore() brings it back.
  void save();
  void saveLayer(int alpha = 255, QPainter::CompositionMode blendMode = QPainter::CompositionMode_SourceOver);
  void saveLayer(int alpha, LayerCompositor compositor);
  // Undoes the latest save or saveLayer (compositing a layer). Nothing when
  // there is nothing to restore.
  void restore();
  // Open saves and layers.
  int saveCount() const { return int(saves_.size()); }

  // Closes every open layer, ends painting and answers the image, which
  // belongs to the caller. Called once; later calls answer a null image.
  QImage getImageFinal();
  // Abandons an unfinished surface; nothing after getImageFinal.
  void dispose();

  // Whether drawImage smooths scaled images; the preference layer installs
  // its "antialias" setting here. On when nothing is installed.
  static void setAntialiasProvider(std::function<bool()> provider);

 private:
  // The image sits behind a pointer: its painter keeps the image's address,
  // which must not move when the level list grows.
  struct Level {
    std::unique_ptr<QImage> image;
    std::unique_ptr<QPainter> painter;
    int alpha = 255;
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    LayerCompositor compositor;
  };
  enum class SaveKind { State, Layer };

  void openLayer(int alpha, QPainter::CompositionMode mode, LayerCompositor compositor);
  void closeLayer();

  int width_;
  int height_;
  bool finished_ = false;
  bool disposed_ = false;
  std::vector<Level> levels_;
  std::vector<SaveKind> saves_;
  QPainter idle_;
};

}  // namespace zt
