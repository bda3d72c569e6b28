/*
 * Turns a timeline's layers into an ordered draw list and composites that list into one
 * premultiplied image. buildLayerDrawList walks the layers from index 0 up and emits entries, with
 * start and end markers around clipping groups. drawEntry replays the entries in order on a
 * LayerCanvas, a stack of canvas-sized images in which a group or live layer gets its own level
 * that is merged down when popped. Starts and ends must therefore stay balanced and in list order.
 * Images may be loaded while building or afterwards, and LayerDrawList swaps finished lists in by
 * ticket. Released level buffers go into a per-thread pool.
 */
#include "paint/LayerCompose.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "paint/Onion.h"

namespace zt {

// ---- LayerCanvas ----

namespace {

// Offscreen layers are canvas-sized and made and dropped many times a frame;
// fresh pages cost far more than the pixels' compositing, so each thread keeps
// a few released ones for reuse.
struct ImagePool {
  // Holds images of one size at a time, because release empties the list when a different size
  // arrives.
  std::vector<QImage> free;
};
thread_local ImagePool tPool;
constexpr size_t kPoolMax = 4;

// The returned pixels are whatever the last user left, or uninitialised for a new image, so the
// caller must fill them before drawing. isDetached skips a pooled image whose pixels are shared,
// since writing to it would force a deep copy.
QImage acquire(QSize size) {
  auto &f = tPool.free;
  for (size_t i = 0; i < f.size(); ++i)
    if (f[i].size() == size && f[i].isDetached()) {
      QImage img = std::move(f[i]);
      f.erase(f.begin() + qsizetype(i));
      return img;
    }
  return QImage(size, QImage::Format_ARGB32_Premultiplied);
}

// A shared image is dropped instead of pooled, because another holder may still read its pixels.
void release(QImage &&img) {
  if (img.isNull() || !img.isDetached()) return;
  auto &f = tPool.free;
  if (!f.empty() && f.front().size() != img.size()) f.clear();  // the canvas size changed
  if (f.size() < kPoolMax) f.push_back(std::move(img));
}

// Beyond this many pixels from the canvas, coordinates are kept away from
// the painter's fixed-point arithmetic: a cycle that moves or grows a
// drawing a little every loop reaches any offset and any scale.
constexpr double kPainterReach = 1 << 20;

// dx and dy are m31 and m32, so these tests cover all nine matrix elements.
bool isFinite(const QTransform &t) {
  return std::isfinite(t.m11()) && std::isfinite(t.m12()) && std::isfinite(t.m13()) &&
         std::isfinite(t.m21()) && std::isfinite(t.m22()) && std::isfinite(t.m23()) &&
         std::isfinite(t.dx()) && std::isfinite(t.dy()) && std::isfinite(t.m33());
}

// The canvas area an image covers under `t`, in reals, so that no offset or
// scale overflows; empty when it shows nothing on a canvas of `size`.
QRectF coverage(QSize image, const QTransform &t, QSize size) {
  // Projective and practically singular transforms count as showing nothing; paintFar relies on
  // this because it inverts the matrix.
  if (!isFinite(t) || t.type() == QTransform::TxProject || std::abs(t.determinant()) < 1e-300) return {};
  const QRectF r = t.mapRect(QRectF(QPointF(0, 0), QSizeF(image)));
  // Written as a negated conjunction so that a NaN produced by the mapping also gives an empty
  // result. Merely touching an edge is not coverage: a 100-pixel-wide image shifted by -100 has
  // its right edge at 0 and is skipped.
  if (!(r.right() > 0 && r.bottom() > 0 && r.left() < size.width() && r.top() < size.height())) return {};
  return r;
}

bool withinReach(const QRectF &r) {
  return r.left() > -kPainterReach && r.top() > -kPainterReach && r.right() < kPainterReach &&
         r.bottom() < kPainterReach;
}

// Paints `image` under `t` onto `target` when the image spans far more than
// the painter can reach: only the source pixels that can land on the target
// (and a margin for filtering) are painted, and when even those reach too far
// each target pixel takes the source pixel under its centre.
void paintFar(QImage &target, const QImage &image, const QTransform &t, bool smooth) {
  // The target must already be cleared, because the per-pixel path below overwrites words instead
  // of blending them. Example: a 100 x 100 image scaled by 100000 on a 1000 x 1000 canvas needs
  // source pixels 0 to 0.01, which the margin and alignment widen to a 3 x 3 part. That maps to
  // 300000 pixels, under the reach of 1048576, so the painter can draw it. At a scale of 1000000
  // it cannot, and the loop runs.
  const QTransform inv = t.inverted();
  // Clipped in reals first: the target's pre-image may be any size.
  const QRectF reach = inv.mapRect(QRectF(target.rect()))
                           .adjusted(-2, -2, 2, 2)
                           .intersected(QRectF(QPointF(0, 0), QSizeF(image.size())));
  if (reach.isEmpty()) return;
  const QRect part = reach.toAlignedRect().intersected(image.rect());
  if (part.isEmpty()) return;
  // QTransform products apply the left factor first: a pixel of the cut-out part moves back to its
  // place in the image, then goes through t.
  const QTransform moved = QTransform::fromTranslate(part.x(), part.y()) * t;
  if (withinReach(moved.mapRect(QRectF(QPointF(0, 0), QSizeF(part.size()))))) {
    QPainter p(&target);
    p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    p.setTransform(moved);
    p.drawImage(0, 0, image.copy(part));
    return;
  }
  const QImage src = image.format() == QImage::Format_ARGB32_Premultiplied
                         ? image
                         : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < target.height(); ++y) {
    auto *row = reinterpret_cast<quint32 *>(target.scanLine(y));
    for (int x = 0; x < target.width(); ++x) {
      const QPointF at = inv.map(QPointF(x + 0.5, y + 0.5));
      // Floor sends -0.5 to -1, which the next test rejects; a plain int cast would turn it into
      // column 0. The range test is done in doubles, so the later casts to int cannot overflow.
      const double sx = std::floor(at.x()), sy = std::floor(at.y());
      if (sx < 0 || sy < 0 || sx >= src.width() || sy >= src.height()) continue;
      row[x] = reinterpret_cast<const quint32 *>(src.constScanLine(int(sy)))[int(sx)];
    }
  }
}

}  // namespace

// The fill arrives unpremultiplied, while the level stores premultiplied words. This first level
// is the canvas itself and popLayer never removes it.
LayerCanvas::LayerCanvas(QSize size, QRgb fill) : size_(size) {
  QImage img = acquire(size);
  img.fill(qPremultiply(fill));
  stack_.push_back({img, BlendMode::SourceOver, 255});
}

// Draws into the caller's buffer to save an allocation. If those pixels are shared with another
// image, fill detaches first and the other holder keeps its copy.
LayerCanvas::LayerCanvas(QImage &&target, QRgb fill) : size_(target.size()) {
  target.fill(qPremultiply(fill));
  stack_.push_back({std::move(target), BlendMode::SourceOver, 255});
}

// The conversion shares the pixels when the format already matches; the first write then detaches,
// so the caller's image stays unchanged.
LayerCanvas::LayerCanvas(const QImage &base) : size_(base.size()) {
  stack_.push_back({base.convertToFormat(QImage::Format_ARGB32_Premultiplied), BlendMode::SourceOver, 255});
}

// Mode and alpha are only stored here. They take effect once, on the merged content, when popLayer
// composites the level.
void LayerCanvas::pushLayer(BlendMode mode, int alpha) {
  QImage img = acquire(size_);
  img.fill(0);
  stack_.push_back({img, mode, std::clamp(alpha, 0, 255)});
}

void LayerCanvas::popLayer() {
  if (stack_.size() <= 1) return;
  // The level leaves the stack before compositing, so that stack_.back() is the level beneath it.
  Level top = std::move(stack_.back());
  stack_.pop_back();
  composite(stack_.back().image, top.image, top.mode, top.alpha, {}, threads);
  release(std::move(top.image));
}

// The buffer joins the calling thread's pool. A frame still shared with a canvas or another holder
// is not pooled.
void LayerCanvas::recycle(QImage &&frame) {
  release(std::move(frame));
}

// Merges levels left open, so an unclosed group still shows. The result shares pixels with the
// bottom level until one of them is written.
QImage LayerCanvas::finish() {
  while (stack_.size() > 1) popLayer();
  return stack_.back().image;
}

// Answers a canvas-sized image, transparent wherever the source does not reach. The caller hands
// it back with release once it has been composited.
QImage LayerCanvas::scratchWith(const QImage &image, const QTransform &t, bool smooth,
                                std::optional<QRgb> tint) {
  QImage scratch = acquire(size_);
  scratch.fill(0);
  const QTransform full = t * base_;
  const QRectF covered = coverage(image.size(), full, size_);
  if (covered.isEmpty()) return scratch;
  QPainter p(&scratch);
  if (withinReach(covered)) {
    p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    p.setTransform(full);
    p.drawImage(0, 0, image);
  } else {
    // paintFar writes to the scratch itself and may open its own painter, and an image can have
    // just one active painter. Beginning again afterwards lets the tint code below serve both
    // branches.
    p.end();
    paintFar(scratch, image, full, smooth);
    p.begin(&scratch);
  }
  if (tint) {
    // The tint fills canvas pixels, so the image's transform must not apply to the rectangle.
    // SourceAtop mixes in the tint by its own alpha and leaves the scratch's alpha as it was.
    p.resetTransform();
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.fillRect(scratch.rect(), QColor::fromRgba(*tint));
  }
  return scratch;
}

void LayerCanvas::drawImage(const QImage &image, const QTransform &t, BlendMode mode, int alpha, bool smooth,
                            std::optional<QRgb> tint) {
  if (image.isNull() || alpha <= 0) return;
  const QTransform full = t * base_;
  // Nothing lands on the canvas: a cycle may carry a drawing any distance
  // away, or shrink it to nothing.
  if (coverage(image.size(), full, size_).isEmpty()) return;
  // A whole-pixel offset needs no resampling: compose straight from the
  // image. The image overlaps the canvas, so the offset fits an int.
  if (!tint && full.type() <= QTransform::TxTranslate && full.dx() == std::floor(full.dx()) &&
      full.dy() == std::floor(full.dy())) {
    // An offset of 3.0 comes here, while 3.5 needs filtering and goes through the scratch. A
    // tinted image takes the scratch too, so the tint never touches the source pixels.
    composite(top(), image, mode, alpha, QPoint(int(full.dx()), int(full.dy())), threads);
    return;
  }
  QImage scratch = scratchWith(image, t, smooth, tint);
  composite(top(), scratch, mode, alpha, {}, threads);
  release(std::move(scratch));
}

// Multiplies the top level by the image's alpha; the image's colours play no part. A null image or
// one off the canvas has no alpha anywhere, so the level is cleared.
void LayerCanvas::keepOnlyWhere(const QImage &image, const QTransform &t, bool smooth) {
  if (image.isNull()) {
    top().fill(0);
    return;
  }
  const QTransform full = t * base_;
  if (coverage(image.size(), full, size_).isEmpty()) {
    top().fill(0);
    return;
  }
  // The direct draw is right just when the image covers the whole level: with DestinationIn,
  // pixels outside a smaller image would be left standing instead of erased.
  if (full.isIdentity() && image.size() == size_) {
    QPainter p(&top());
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, image);
    return;
  }
  // The scratch covers the whole layer, so pixels outside the image are
  // cleared too.
  QImage mask = scratchWith(image, t, smooth, std::nullopt);
  {
    QPainter p(&top());
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, mask);
  }
  release(std::move(mask));
}

void LayerCanvas::paint(const QTransform &t, const std::function<void(QPainter &)> &painter, bool smooth) {
  // Calling an empty std::function throws, and drawEntry passes its pictures on without testing
  // them.
  if (!painter) return;
  QPainter p(&top());
  p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  p.setRenderHint(QPainter::Antialiasing, smooth);
  p.setTransform(t * base_);
  painter(p);
}

// ---- pure helpers ----

QImage halfSize(const QImage &source) {
  const QImage src = source.format() == QImage::Format_ARGB32_Premultiplied
                         ? source
                         : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const int w = src.width(), h = src.height();
  // Odd sizes round up and the edge pixel is repeated: a width of 5 gives 3 columns, and the last
  // one reads column 4 twice.
  const int hw = std::max(1, (w + 1) / 2), hh = std::max(1, (h + 1) / 2);
  QImage out(hw, hh, QImage::Format_ARGB32_Premultiplied);
  if (out.isNull() || src.isNull()) return out;
  for (int y = 0; y < hh; ++y) {
    const auto *r0 = reinterpret_cast<const quint32 *>(src.constScanLine(std::min(2 * y, h - 1)));
    const auto *r1 = reinterpret_cast<const quint32 *>(src.constScanLine(std::min(2 * y + 1, h - 1)));
    auto *d = reinterpret_cast<quint32 *>(out.scanLine(y));
    for (int x = 0; x < hw; ++x) {
      const int x0 = std::min(2 * x, w - 1), x1 = std::min(2 * x + 1, w - 1);
      const quint32 a = r0[x0], b = r0[x1], c = r1[x0], e = r1[x1];
      if ((a | b | c | e) == 0) {
        d[x] = 0;
        continue;
      }
      // Two channels at a time in 16-bit lanes: the sums of four bytes fit.
      const quint64 lo =
          quint64(a & 0x00FF00FFu) + (b & 0x00FF00FFu) + (c & 0x00FF00FFu) + (e & 0x00FF00FFu) + 0x00020002u;
      // The largest lane sum is 4 x 255 + 2 = 1022, so no carry reaches the next lane. The added 2
      // rounds to nearest: bytes 1, 1, 1 and 0 give (3 + 2) >> 2 = 1, where truncation alone would
      // give 0.
      const quint64 hi = quint64((a >> 8) & 0x00FF00FFu) + ((b >> 8) & 0x00FF00FFu) +
                         ((c >> 8) & 0x00FF00FFu) + ((e >> 8) & 0x00FF00FFu) + 0x00020002u;
      // The shift moves the two low bits of an upper lane into the top of the lane below; the mask
      // removes them.
      d[x] = quint32(((lo >> 2) & 0x00FF00FFu) | (((hi >> 2) & 0x00FF00FFu) << 8));
    }
  }
  return out;
}

QImage opaqueCopy(const QImage &image) {
  // Alpha must be raised on straight colours. A premultiplied red of 64 at alpha 128 stands for
  // about 128 at full alpha; setting the alpha without converting would leave it at 64, too dark.
  // Fully transparent pixels stay transparent.
  QImage out = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto *row = reinterpret_cast<quint32 *>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x)
      if (row[x] >> 24) row[x] |= 0xFF000000u;
  }
  return out.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Each QTransform call acts on points before the earlier ones, so a point is centred, scaled,
// moved back and then shifted. With b = 2, a canvas 1000 wide, scale 2 and dx 10, the centre x =
// 250 stays at 250 under the scale and ends at 255. Offsets are divided by b but no 1 / b scale is
// applied, so the image itself must already be at preview size.
QTransform drawingTransform(double b, QSize canvas, const Keyframe *onion, const Cycle *cycle) {
  const double w = canvas.width(), h = canvas.height();
  QTransform t;
  if (cycle) {
    t.translate(cycle->dx / b, cycle->dy / b);
    t.translate(w / (2 * b), h / (2 * b));
    t.scale(cycle->scale, cycle->scale);
    t.translate(-w / (2 * b), -h / (2 * b));
  }
  // The onion transform acts after the cycle transform on the drawing.
  if (onion) t = t * onionTransform(*onion, b, w, h);
  return t;
}

LayerLook currentLayerPaint(bool multiSelected, bool rubberBandActive, LayerLook own) {
  if (multiSelected && !rubberBandActive) return {255, BlendMode::SourceOver};
  return own;
}

void drawDrawing(LayerCanvas &canvas, const QImage &image, LayerLook paint, double previewDivisor,
                 QSize canvasSize, const Keyframe *onion, const Cycle *cycle, bool smooth,
                 std::optional<QRgb> tint) {
  canvas.drawImage(image, drawingTransform(previewDivisor, canvasSize, onion, cycle), paint.mode, paint.alpha,
                   smooth, tint);
}

// Closes the group opened by LiveGroupStart. The clip has to be applied while the group's level is
// on top, before popLayer merges it. With no base picture nothing may show, so the level is
// cleared.
void endClippingGroup(LayerCanvas &canvas, int previewDivisor) {
  if (!canvas.clipBasePending) return;
  canvas.clipBasePending = false;
  if (canvas.clipBasePicture) {
    // The base picture's own alpha, at canvas pixels scaled to preview.
    QImage mask(canvas.size(), QImage::Format_ARGB32_Premultiplied);  // once per frame at most
    mask.fill(0);
    {
      QPainter p(&mask);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.setRenderHint(QPainter::Antialiasing);
      // This must match the mapping canvas.paint used for the base, preview scale first and then
      // the base transform, or the clip would not line up with it.
      p.setTransform(QTransform::fromScale(1.0 / previewDivisor, 1.0 / previewDivisor) *
                     canvas.baseTransform());
      canvas.clipBasePicture(p);
    }
    QPainter p(&canvas.top());
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, mask);
  } else {
    canvas.top().fill(0);
  }
  canvas.clipBasePicture = nullptr;
  canvas.popLayer();
}

bool LayerDrawEntry::isCurrentLayerPart() const {
  switch (kind) {
    case LayerDrawKind::Plain:
    case LayerDrawKind::GroupStart:
    case LayerDrawKind::GroupEnd:
      return false;
    // A kind added later counts as part of the current layer unless it is listed above, and then
    // drawEntry never skips it as lying below.
    default:
      return true;
  }
}

void drawEntry(LayerCanvas &canvas, const LayerDrawEntry &e, const LayerDrawEnv &env, LayerDrawFlags flags) {
  // A group's start and end carry the same layer index, that of its base, so both are skipped or
  // both are drawn and the level stack stays balanced.
  if (!e.isCurrentLayerPart() && !flags.includeBelow && e.layer < env.currentLayer) return;
  // The lower bound of 1 keeps a zero divisor from reaching the divisions by b.
  const double b = std::max(1, env.previewDivisor);
  const bool smooth = env.antialias;
  const Cycle *cycle = e.cycle ? &*e.cycle : nullptr;
  const QTransform toPreview = QTransform::fromScale(1.0 / b, 1.0 / b);
  const LayerLook own = env.look ? env.look(e.layer) : LayerLook{};
  switch (e.kind) {
    case LayerDrawKind::Plain:
      drawDrawing(canvas, e.image, own, b, env.canvasSize, nullptr, cycle, smooth);
      break;
    case LayerDrawKind::Cycle:
      drawDrawing(canvas, e.image, env.currentPaint, b, env.canvasSize, nullptr, cycle, smooth);
      break;
    case LayerDrawKind::GroupStart:
    case LayerDrawKind::CycleGroupStart: {
      const LayerLook look = e.kind == LayerDrawKind::GroupStart ? own : env.currentPaint;
      // The look belongs to the level, not to the base drawing, so opacity and blend mode apply
      // once to the base and its clipped layers together. The base goes in with opaque pixels
      // because its real alpha is applied at the group's end; using it in both places would thin
      // soft edges twice.
      canvas.pushLayer(look.mode, look.alpha);
      drawDrawing(canvas, e.opaque, {}, b, env.canvasSize, nullptr, cycle, smooth);
      break;
    }
    case LayerDrawKind::GroupEnd:
    case LayerDrawKind::CycleGroupEnd:
      // Without an open level the clip would erase parts of the canvas itself.
      if (canvas.openLayers() == 0) break;
      canvas.keepOnlyWhere(e.image, drawingTransform(b, env.canvasSize, nullptr, cycle), smooth);
      canvas.popLayer();
      break;
    case LayerDrawKind::Live:
      // The picture gets its own level so that the layer's opacity applies to the finished result;
      // applied stroke by stroke, overlaps would look denser.
      canvas.pushLayer(env.currentPaint.mode, env.currentPaint.alpha);
      canvas.paint(toPreview, env.layerPicture, smooth);
      canvas.popLayer();
      break;
    case LayerDrawKind::LiveGroupStart:
      canvas.pushLayer(env.currentPaint.mode, env.currentPaint.alpha);
      canvas.paint(toPreview, env.layerMaskPicture, smooth);
      // The base's picture is kept for endClippingGroup, which replays it as the clip after the
      // layers above have been drawn into this level.
      canvas.clipBasePicture = env.layerPicture;
      canvas.clipBasePending = true;
      break;
    case LayerDrawKind::LiveGroupEnd:
      endClippingGroup(canvas, int(b));
      break;
    case LayerDrawKind::OnionBefore:
    case LayerDrawKind::OnionAfter: {
      // Onion entries use their own alpha and normal blending, not the current layer's look.
      if (!flags.includeOnion) break;
      const Keyframe &k =
          e.kind == LayerDrawKind::OnionBefore ? env.onionBackTransform : env.onionForwardTransform;
      drawDrawing(canvas, e.image, {e.onionAlpha, BlendMode::SourceOver}, b, env.canvasSize, &k, cycle,
                  smooth, e.tint);
      break;
    }
  }
}

void drawEntries(LayerCanvas &canvas, const std::vector<LayerDrawEntry> &list, const LayerDrawEnv &env,
                 LayerDrawFlags flags) {
  for (const LayerDrawEntry &e : list) drawEntry(canvas, e, env, flags);
}

QImage composeSample(int source, const QImage &drawing, const std::vector<LayerDrawEntry> &list,
                     const LayerDrawEnv &env, QRgb background) {
  const QSize size = env.canvasSize.isValid() ? env.canvasSize : drawing.size();
  if (source == 0) {
    LayerCanvas c(size);
    c.drawImage(drawing, {}, BlendMode::SourceOver, 255);
    return c.finish();
  }
  LayerCanvas c(size, source == 2 ? background : 0);
  // The product is formed in 64 bits, so a large canvas cannot overflow an int.
  c.threads = suggestedThreads(qint64(size.width()) * size.height());
  const double b = std::max(1, env.previewDivisor);
  // Entries are laid out at preview scale, and this base transform undoes the divisor. With b = 4,
  // the live picture is scaled by 1/4 and then by 4, so it lands at full canvas size.
  c.setBaseTransform(QTransform::fromScale(b, b));
  drawEntries(c, list, env, {false, source != 1});
  return c.finish();
}

QImage composeFrame(QSize frameSize, QRgb fill, const QTransform &canvasToFrame, QSize canvasSize,
                    const std::vector<LayerDrawEntry> &list, const std::function<LayerLook(qint64)> &look,
                    QImage into) {
  // A buffer of the right size is refilled and drawn into; any other size is ignored and the
  // canvas makes its own.
  LayerCanvas c =
      into.size() == frameSize ? LayerCanvas(std::move(into), fill) : LayerCanvas(frameSize, fill);
  c.setBaseTransform(canvasToFrame);
  LayerDrawEnv env;
  env.previewDivisor = 1;
  env.canvasSize = canvasSize;
  env.look = look;
  env.currentLayer = -1;  // no live layer: every entry is drawn from its image
  drawEntries(c, list, env, {false, true});
  return c.finish();
}

// ---- building the list ----

namespace {
LayerDrawEntry entry(LayerDrawKind kind, qint64 layer) {
  LayerDrawEntry e;
  e.kind = kind;
  e.layer = layer;
  return e;
}
}  // namespace

// Builds in two stages: first the layers from bottom to top, then the onion entries, inserted
// beneath the current layer's own entries. Without loadImage the entries carry just the layer and
// drawing to show, and loadEntryImages can fill them later.
std::vector<LayerDrawEntry> buildLayerDrawList(const LayerListInput &in) {
  std::vector<LayerDrawEntry> list;
  if (!in.layers) return list;
  const auto &layers = *in.layers;
  auto starts = [&](qint64 i) { return in.startsGroup && in.startsGroup(i); };
  auto ends = [&](qint64 i) { return in.endsGroup && in.endsGroup(i); };
  auto target = [&](qint64 layer, qint64 drawing, qint64 frame) {
    return in.cycleTarget ? in.cycleTarget(layer, drawing, frame)
                          : ShownDrawing{layer, drawing, std::nullopt};
  };
  auto fill = [&](LayerDrawEntry &e, const ShownDrawing &s) {
    e.shownLayer = s.layer;
    e.shownDrawing = s.drawing;
    e.cycle = s.transform;
    if (in.loadImage) e.image = in.loadImage(s.layer, s.drawing);
  };

  std::set<qint64> skip;
  for (const auto &[l, d] : in.selectedDrawings) skip.insert(l);
  std::optional<LayerDrawEntry> pendingEnd;
  std::optional<size_t> insertAt;

  // Opens a group; a group still waiting for its end (its last layer held
  // selected drawings) is closed first, so that groups never nest.
  auto openGroup = [&](LayerDrawEntry start, LayerDrawEntry end) {
    // std::exchange empties the optional while its value is taken, so an end is emitted once.
    // Moving out of it would leave it engaged and the end could be pushed again.
    if (pendingEnd) list.push_back(*std::exchange(pendingEnd, std::nullopt));
    if (in.loadImage && !start.image.isNull()) start.opaque = opaqueCopy(start.image);
    list.push_back(std::move(start));
    // The end waits here until the group's last layer is reached, the next group opens or the
    // layers run out.
    pendingEnd = std::move(end);
  };
  auto closeIfEnds = [&](qint64 a) {
    if (ends(a) && pendingEnd) list.push_back(*std::exchange(pendingEnd, std::nullopt));
  };

  for (qint64 a = 0; a < qint64(layers.size()); ++a) {
    const Layer &layer = layers[size_t(a)];
    if (a == in.currentLayer) {
      // Remembered before the current layer adds anything, so onion entries inserted here are
      // drawn under it.
      insertAt = list.size();
      const bool cycle =
          in.isValidCycle && in.isValidCycle(a, in.currentDrawing) && in.selectedDrawings.empty();
      if (!cycle) {
        if (starts(a)) {
          openGroup(entry(LayerDrawKind::LiveGroupStart, a), entry(LayerDrawKind::LiveGroupEnd, a));
        } else {
          list.push_back(entry(LayerDrawKind::Live, a));
        }
      } else {
        qint64 before = 0;
        for (qint64 i = 0; i < in.currentDrawing && i < qint64(layer.drawings.size()); ++i)
          before += layer.drawings[size_t(i)].length;
        LayerDrawEntry e = entry(LayerDrawKind::Cycle, a);
        // The frame within a drawing counts from 1. With lengths 3 and 5, current drawing 1 and
        // playhead 4, before is 3 and the frame is 4 - 3 + 1 = 2.
        fill(e, target(a, in.currentDrawing, in.playhead - before + 1));
        if (starts(a)) {
          // The end is copied after fill, so base and clip share image and cycle transform and
          // cover the same pixels.
          LayerDrawEntry end = e;
          end.kind = LayerDrawKind::CycleGroupEnd;
          e.kind = LayerDrawKind::CycleGroupStart;
          openGroup(std::move(e), std::move(end));
        } else {
          list.push_back(std::move(e));
        }
      }
      closeIfEnds(a);
      continue;
    }
    if (skip.count(a)) continue;
    // An invisible layer that starts or ends a group is still processed; otherwise its group would
    // not open or close and the clipping of other layers would change.
    if ((layer.opacity == 0 && !starts(a) && !ends(a)) || layer.isSoundLayer()) continue;
    std::optional<std::pair<qint64, qint64>> shown;  // drawing, frame
    qint64 h = 0;
    for (qint64 i = 0; i < qint64(layer.drawings.size()); ++i) {
      const qint64 len = layer.drawings[size_t(i)].length;
      // A drawing covers playhead positions h up to but not including h + len, so one of length 0
      // is passed over. With lengths 3 and 5, playhead 4 fails 4 < 3, then passes 4 < 8 and gives
      // drawing 1, frame 2. The bottom layer's first drawing is taken for every playhead, even
      // past its length. On other layers a playhead past the last drawing leaves shown empty.
      if (in.playhead < h + len || (a == 0 && i == 0)) {
        shown = {i, in.playhead - h + 1};
        break;
      }
      h += len;
    }
    if (shown) {
      LayerDrawEntry e = entry(LayerDrawKind::Plain, a);
      fill(e, target(a, shown->first, shown->second));
      if (starts(a)) {
        LayerDrawEntry end = e;
        end.kind = LayerDrawKind::GroupEnd;
        e.kind = LayerDrawKind::GroupStart;
        openGroup(std::move(e), std::move(end));
      } else {
        list.push_back(std::move(e));
      }
    } else if (starts(a)) {
      // A base with nothing at the playhead shows nothing, and neither may
      // the layers clipped to it: open the group with an empty base.
      LayerDrawEntry start = entry(LayerDrawKind::GroupStart, a), end = entry(LayerDrawKind::GroupEnd, a);
      // The null image makes keepOnlyWhere clear the whole group, and the flag stops
      // loadEntryImages from giving it a picture later.
      start.noDrawing = end.noDrawing = true;
      openGroup(std::move(start), std::move(end));
    }
    closeIfEnds(a);
  }
  if (pendingEnd) list.push_back(*pendingEnd);

  // Onion skin around the current layer.
  if (!in.onionEnabled || in.currentLayer <= 0 || in.currentLayer >= qint64(layers.size()) || !insertAt)
    return list;
  const Layer &cur = layers[size_t(in.currentLayer)];
  if (cur.isSoundLayer()) return list;
  // Onion drawings flank the selection, not just the current drawing: with current drawing 4 and
  // drawings 3 and 6 selected on this layer, they count down from 2 and up from 7.
  qint64 lo = in.currentDrawing, hi = in.currentDrawing;
  for (const auto &[l, d] : in.selectedDrawings)
    if (l == in.currentLayer) lo = std::min(lo, d), hi = std::max(hi, d);
  const int curAlpha = percentToAlpha(cur.opacity);
  const qint64 count = qint64(cur.drawings.size());
  // The index stays fixed, so each insertion lands beneath the previous ones. Two before and two
  // after end up, from bottom to top, as after 2, after 1, before 2, before 1, then the current
  // layer.
  auto insert = [&](LayerDrawEntry e) { list.insert(list.begin() + qsizetype(*insertAt), std::move(e)); };
  if (lo > 0) {
    for (int i = 1; i <= in.onionBack && lo - i >= 0; ++i) {
      const qint64 d = lo - i;
      // The current drawing may lie beyond the last one. The loop goes on because farther steps
      // can still hit: with lo = 5 and four drawings, step 1 gives 4 and is skipped, step 2 gives
      // 3.
      if (d >= count) continue;
      LayerDrawEntry e = entry(LayerDrawKind::OnionBefore, in.currentLayer);
      // Passing the drawing's length asks for its last frame, the one nearest to what follows it.
      fill(e, target(in.currentLayer, d, cur.drawings[size_t(d)].length));
      e.onionAlpha = onionAlpha(in.onionOpacity, curAlpha, i, in.onionBack);
      e.tint = onionTint(in.tintBefore);
      insert(std::move(e));
    }
  }
  if (hi < count - 1) {
    for (int i = 1; i <= in.onionForward && hi + i < count; ++i) {
      LayerDrawEntry e = entry(LayerDrawKind::OnionAfter, in.currentLayer);
      fill(e, target(in.currentLayer, hi + i, 0));
      e.onionAlpha = onionAlpha(in.onionOpacity, curAlpha, i, in.onionForward);
      e.tint = onionTint(in.tintAfter);
      insert(std::move(e));
    }
  }
  return list;
}

// These kinds are painted from the pictures in LayerDrawEnv, so they need no image.
bool isLiveEntry(const LayerDrawEntry &e) {
  switch (e.kind) {
    case LayerDrawKind::Live:
    case LayerDrawKind::LiveGroupStart:
    case LayerDrawKind::LiveGroupEnd:
      return true;
    default:
      return false;
  }
}

// Replacing a group start's image must also rebuild its opaque copy, since that copy is what gets
// drawn as the base.
void setEntryImage(LayerDrawEntry &e, QImage image) {
  e.image = std::move(image);
  if (e.kind == LayerDrawKind::GroupStart || e.kind == LayerDrawKind::CycleGroupStart)
    e.opaque = opaqueCopy(e.image);
}

// loadImage must be callable. It runs separately for a group's start and end, so the same drawing
// is requested twice.
void loadEntryImages(std::vector<LayerDrawEntry> &list,
                     const std::function<QImage(qint64, qint64)> &loadImage) {
  for (LayerDrawEntry &e : list) {
    // A base with nothing at the playhead stays empty.
    if (isLiveEntry(e) || e.noDrawing) continue;
    setEntryImage(e, loadImage(e.shownLayer, e.shownDrawing));
  }
}

// ---- the installed list ----

bool LayerDrawList::install(quint64 ticket, Entries entries) {
  // Lists may finish out of order. With 5 tickets issued and 3 installed, ticket 5 is accepted,
  // and a late 4 is then refused because it is older than what is shown.
  if (ticket <= installed_ || ticket > issued_) return false;
  installed_ = ticket;
  // The list is replaced, not edited, so a reader that holds the previous shared pointer keeps a
  // complete list.
  entries_ = std::make_shared<const Entries>(std::move(entries));
  return true;
}

void LayerDrawList::clear() {
  // Taking a new ticket outdates the ones already handed out: with 5 issued, both counters become
  // 6, and a list still being built under ticket 5 cannot bring the old content back.
  installed_ = ++issued_;
  entries_ = std::make_shared<const Entries>();
}

}  // namespace zt
