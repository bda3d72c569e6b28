/*
 * Paints on a stack of equally sized premultiplied images, each with its own painter. The bottom
 * level becomes the result; saveLayer pushes a transparent level, and restore pops it and
 * composites it onto the one below. A second stack records whether each open save was a painter
 * state or a layer, so that restore knows which to undo. Finishing or disposing empties the
 * levels, after which canvas() hands out an idle painter.
 */
#include "utils/DrawingContext.h"

namespace zt {

namespace {
std::function<bool()> &antialiasProvider() {
  static std::function<bool()> p;
  return p;
}
bool antialiasOn() {
  const auto &p = antialiasProvider();
  return p ? p() : true;
}

QImage transparent(int width, int height) {
  // QImage leaves new pixels uninitialized, so the fill is needed. Sizes below 1 are raised
  // because a QImage without area is null.
  QImage img(qMax(1, width), qMax(1, height), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}
}  // namespace

void DrawingContext::setAntialiasProvider(std::function<bool()> provider) {
  antialiasProvider() = std::move(provider);
}

DrawingContext::DrawingContext(int width, int height) : width_(qMax(1, width)), height_(qMax(1, height)) {
  Level base;
  base.image = std::make_unique<QImage>(transparent(width_, height_));
  // A size beyond memory leaves a null image: the surface then draws nothing
  // and finishes into a null image, which callers check for.
  base.painter = std::make_unique<QPainter>();
  if (!base.image->isNull()) base.painter->begin(base.image.get());
  base.painter->setRenderHint(QPainter::SmoothPixmapTransform);
  levels_.push_back(std::move(base));
}

DrawingContext::DrawingContext(const QImage &image) : DrawingContext(image.width(), image.height()) {
  QPainter &p = canvas();
  p.drawImage(0, 0, image);
}

DrawingContext::~DrawingContext() {
  dispose();
}

void DrawingContext::drawImage(const QImage &image, const DrawImageOptions &o) {
  QPainter &p = canvas();
  p.setRenderHint(QPainter::SmoothPixmapTransform, antialiasOn());
  p.setOpacity(qBound(0, o.alpha, 255) / 255.0);
  p.setCompositionMode(o.blendMode);
  // Each zero is replaced on its own, without keeping proportions: on a 200 x 100 surface, width
  // 50 with height 0 draws 50 x 100.
  const int w = o.width == 0 ? width_ : o.width;
  const int h = o.height == 0 ? height_ : o.height;
  p.drawImage(QRect(o.x, o.y, w, h), image, QRect(0, 0, image.width(), image.height()));
  p.setOpacity(1.0);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void DrawingContext::fillColor(const QColor &color) {
  QPainter &p = canvas();
  p.save();
  p.resetTransform();
  p.setOpacity(1.0);
  // Source mode writes the colour's alpha too; with source-over a transparent colour would change
  // nothing.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(QRect(0, 0, width_, height_), color);
  p.restore();
}

void DrawingContext::strokeRect(int x, int y, int width, int height) {
  QPainter &p = canvas();
  const QPen pen = p.pen();
  const QBrush brush = p.brush();
  // The pen straddles the edge: with x = 10 the left line covers 9 to 11, one unit outside the
  // rectangle and one inside.
  p.setPen(QPen(QColor(0, 0, 0), 2));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(x, y, width, height));
  p.setPen(pen);
  p.setBrush(brush);
}

void DrawingContext::save() {
  if (finished_ || disposed_) return;
  canvas().save();
  saves_.push_back(SaveKind::State);
}

void DrawingContext::saveLayer(int alpha, QPainter::CompositionMode blendMode) {
  openLayer(alpha, blendMode, nullptr);
}

void DrawingContext::saveLayer(int alpha, LayerCompositor compositor) {
  openLayer(alpha, QPainter::CompositionMode_SourceOver, std::move(compositor));
}

void DrawingContext::openLayer(int alpha, QPainter::CompositionMode mode, LayerCompositor compositor) {
  if (finished_ || disposed_) return;
  QPainter &below = canvas();
  Level layer;
  layer.image = std::make_unique<QImage>(transparent(width_, height_));
  layer.alpha = qBound(0, alpha, 255);
  layer.mode = mode;
  layer.compositor = std::move(compositor);
  layer.painter = std::make_unique<QPainter>(layer.image.get());
  // The layer paints as the level below would: same transform, clip and
  // quality settings.
  layer.painter->setRenderHints(below.renderHints());
  layer.painter->setTransform(below.transform());
  // clipRegion() answers in logical coordinates, so the transform must be set first. Opacity and
  // blend mode are not carried over: a layer starts at full opacity and source-over.
  if (below.hasClipping()) layer.painter->setClipRegion(below.clipRegion());
  layer.painter->setPen(below.pen());
  layer.painter->setBrush(below.brush());
  levels_.push_back(std::move(layer));
  saves_.push_back(SaveKind::Layer);
}

void DrawingContext::closeLayer() {
  Level layer = std::move(levels_.back());
  levels_.pop_back();
  layer.painter->end();
  Level &below = levels_.back();
  if (layer.compositor) {
    // The raster engine writes straight into the image, so the compositor
    // may change the pixels below while their painter stays open.
    layer.compositor(*below.image, *layer.image, layer.alpha);
    return;
  }
  QPainter &p = *below.painter;
  p.save();
  // The layer's content was transformed when it was painted. Without this reset a translation of
  // 10 would count twice and put it at 20.
  p.resetTransform();
  p.setClipping(false);
  p.setOpacity(layer.alpha / 255.0);
  p.setCompositionMode(layer.mode);
  p.drawImage(0, 0, *layer.image);
  p.restore();
}

void DrawingContext::restore() {
  if (saves_.empty() || finished_ || disposed_) return;
  const SaveKind kind = saves_.back();
  saves_.pop_back();
  if (kind == SaveKind::State)
    canvas().restore();
  else
    closeLayer();
}

QImage DrawingContext::getImageFinal() {
  if (finished_ || disposed_) return QImage();
  while (!saves_.empty()) restore();
  // Set only after the loop: restore() does nothing once this is true, so saves_ would never empty
  // and the loop would not end.
  finished_ = true;
  Level base = std::move(levels_.back());
  levels_.clear();
  base.painter->end();
  return std::move(*base.image);
}

void DrawingContext::dispose() {
  if (finished_ || disposed_) return;
  disposed_ = true;
  // Each painter ends before clear() destroys the image it paints on. Open layers are dropped here
  // without being composited.
  for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) it->painter->end();
  levels_.clear();
  saves_.clear();
}

}  // namespace zt
