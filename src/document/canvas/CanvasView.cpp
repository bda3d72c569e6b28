// The canvas view: construction, the drawing, the pictures of the current
// layer, painting and pointer dispatch.

#include "document/canvas/CanvasView.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QPaintDevice>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <exception>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/DocumentUndo.h"
#include "document/EditGuard.h"
#include "paint/Compositor.h"
#include "paint/PaintEngine.h"
#include "paint/SelectionRecords.h"
#include "utils/ActionQueue.h"
#include "utils/DrawingContext.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

// Creates the view and hands it to the document, which shares ownership. The view holds a plain
// reference back, so the document has to outlive it.
std::shared_ptr<CanvasView> CanvasView::attach(Document &document) {
  auto view = std::make_shared<CanvasView>(document);
  document.canvasView = view;
  // The onion settings are the artist's, kept across projects.
  auto real = [](const char *key, double def) {
    // Tries the setting as a double, with -1 standing for none, and then as a whole number. A
    // stored integer 40 thus gives 40.0 and an opacity of 0.4, and with nothing stored the default
    // 25 gives 0.25.
    const double v = getPrefs(QString::fromUtf8(key), -1.0);
    return v >= 0 ? v : double(getPrefs(QString::fromUtf8(key), qint64(def)));
  };
  document.onionEnabled = getPrefs(QStringLiteral("onion"), false);
  document.onionBack = getPrefs(QStringLiteral("onionback"), 1);
  document.onionForward = getPrefs(QStringLiteral("onionforward"), 1);
  document.onionOpacity = real("onionopacity", 25) / 100.0;
  document.tintBefore = getPrefs(QStringLiteral("tintbefore"), QStringLiteral("Red"));
  document.tintAfter = getPrefs(QStringLiteral("tintafter"), QStringLiteral("Blue"));
  // The renderer stays with the document, so a strong reference in it would keep the view alive
  // after others let go of it. When the view has gone, the call does nothing.
  std::weak_ptr<CanvasView> weak = view;
  // Redo renders recorded strokes and fills through the view.
  document.strokeRenderer = [weak](const Stroke &stroke, QImage &canvas) {
    if (auto v = weak.lock()) v->drawstroke(stroke, canvas);
  };
  return view;
}

CanvasView::CanvasView(Document &doc) : document(doc) {
  installPaintEngine();
  engine.setShapes(&shapes);
  antialias = getPrefs(QStringLiteral("antialias"), true);
  // Stored as percentages and used as fractions: 20 becomes 0.2.
  minSizePref = getPrefs(QStringLiteral("minsize"), qint64(20)) / 100.0;
  minFlowPref = getPrefs(QStringLiteral("minFlow"), qint64(20)) / 100.0;
  brushFolder = libraryFolder();
}

CanvasView::~CanvasView() {
  *alive_ = false;
  // The alive flag is cleared just above. Queued pointer handlers and timer steps hold it weakly
  // and test it before they touch the view, so work still in the queue does nothing after this.
  stopTimers();
}

// Brings the canvas image, the stroke engine and the view transform to the document's canvas size.
// It is cheap when they already agree, so drawing code calls it freely before it relies on the
// size or the format.
void CanvasView::ensureCanvas() {
  const int w = int(document.canvasWidth), h = int(document.canvasHeight);
  QImage &c = document.canvasImage;
  if (c.width() != w || c.height() != h) {
    // An image of the wrong size is replaced by a fresh one and not scaled, so its pixels are
    // lost. Code that resizes a canvas must supply the new image itself.
    c = DrawingContext(w, h).getImageFinal();
  } else if (c.format() != QImage::Format_ARGB32_Premultiplied) {
    // The rest of the view works on premultiplied ARGB; canvasContentsEquals and replaceWithImage
    // convert to it as well.
    c = c.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  if (engine.canvasWidth() != w || engine.canvasHeight() != h) engine.setCanvasSize(w, h);
  if (view.canvasSize != QSize(w, h)) {
    view.canvasSize = QSize(w, h);
    view.updateMatrix();
  }
}

QCoro::Task<void> CanvasView::setup() {
  auto keep = document.weak_from_this().lock();
  ensureCanvas();
  // The aliased circles are made when a stroke first needs them.
  loadbrushes();
  unPremultiplyCanvasContents();
  drawCanvas();
  co_return;
}

// Without a callback, as in a view that is not on screen, a redraw request does nothing.
void CanvasView::invalidate() {
  if (requestRepaint) requestRepaint();
}

// ---- the drawing ----------------------------------------------------------------------

QImage &CanvasView::canvasContents() {
  return document.canvasImage;
}
const QImage &CanvasView::canvasContents() const {
  return document.canvasImage;
}

// Replaces the pixels and nothing more. The caller must follow it with
// unPremultiplyCanvasContents, or the clipping mask keeps the old drawing, and with drawCanvas to
// show the result.
void CanvasView::canvasContentsEquals(const QImage &image) {
  document.canvasImage = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// For a new drawing that counts as an edit: it marks the canvas changed and ends whatever mode was
// active. replaceWithImage does neither.
void CanvasView::setMyImage(const QImage &image) {
  canvasContentsEquals(image);
  unPremultiplyCanvasContents();
  document.canvasChanged = true;
  setMode(Mode::none);
  drawCanvas();
}

void CanvasView::clearDrawing() {
  document.canvasImage =
      DrawingContext(int(document.canvasWidth), int(document.canvasHeight)).getImageFinal();
  unPremultiplyCanvasContents();
  document.canvasChanged = true;
  setMode(Mode::none);
  drawCanvas();
}

// Taken by value so that an image already in the right format can be moved in without copying its
// pixels.
void CanvasView::replaceWithImage(QImage image) {
  document.canvasImage = image.format() == QImage::Format_ARGB32_Premultiplied
                             ? std::move(image)
                             : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  unPremultiplyCanvasContents();
  drawCanvas();
}

// Keeps an opaque copy of the drawing while the current layer starts a clipping group, where it
// serves as the mask, and drops it otherwise. It must run after each change of the canvas pixels,
// or the mask shows the previous drawing.
void CanvasView::unPremultiplyCanvasContents() {
  if (document.isStartOfClippingGroup(document.currentLayer))
    opaqueContents = opaqueCopy(canvasContents());
  else
    opaqueContents.reset();
}

QCoro::Task<QImage> CanvasView::loadBitmapFromView() {
  auto keep = document.weak_from_this().lock();
  const QImage copy = co_await document.loadBitmapFromView();
  co_return copy;
}

void CanvasView::setMode(Mode m) {
  // Read before mode_ changes, because the panel is filled on entering lasso mode and not when a
  // drag falls back from scaling or moving to Mode::lasso.
  const bool wasLassoing = isLassoing();
  mode_ = m;
  // The engine has its own flag for drawing, which must change together with the mode.
  engine.drawMode = m == Mode::draw;
  // A picture pushed as a selection stroke that is not drawn yet floats as
  // soon as the canvas enters lasso mode, with its handles and the lasso
  // panel, exactly like a pasted selection.
  if (m == Mode::lasso && !wasLassoing && !lassoRunning)
    if (const Stroke *s = strokeAwaitingPlacement(document.history)) {
      showSelectionInPanel(*s);
      lassoPanel.pasteEnabled = true;
    }
}

// ---- pictures -------------------------------------------------------------------------

void CanvasView::recordPicture(std::optional<CanvasPicture> &slot, bool opaque) {
  // Takes down what the current layer shows now: its pixels, a floating selection and whether a
  // stroke is live. With opaque set, opaqueContents must hold an image; both callers test that
  // first.
  CanvasPicture pic;
  const int tool = document.currentTool;
  const bool cameraTools =
      tool == int(Tool::camera) || tool == int(Tool::onionBack) || tool == int(Tool::onionForward);
  // A cycle drawing has no pixels of its own to show.
  if (cameraTools || !showingCycle) pic.contents = opaque ? *opaqueContents : canvasContents();
  if (!cameraTools && !showingCycle && mode_ == Mode::draw && engine.currentStroke()) {
    // A live stroke is not in the canvas pixels yet, so paintPicture adds it on top. Its colour is
    // made opaque because the opacity is passed separately and would otherwise count twice.
    pic.liveStroke = true;
    pic.strokeColor = strokePaint.color | 0xFF000000u;
    pic.strokeOpacity = opacity;
    pic.strokeMode = strokePaint.blendMode;
  }
  recordFloatingSelection(pic);
  // Built up locally and then moved in, so the slot goes from the old picture to the new one in
  // one step.
  slot = std::move(pic);
}

// Records the layer's pictures again and asks for a repaint; the painting itself happens later in
// paint. Whoever changes the drawing, the floating selection or the mode calls this afterwards.
void CanvasView::drawCanvas() {
  // During a stroke, a picture already marked live needs no new recording until the engine has
  // fresh dabs.
  if (mode_ == Mode::draw && !engine.hasNewDabs && layerPicture && layerPicture->liveStroke) return;
  // While pictures are deferred the new ones go to the pending slots, and the screen keeps showing
  // the previous ones.
  std::optional<CanvasPicture> &slot = deferLayerPicture ? pendingLayerPicture : layerPicture;
  std::optional<CanvasPicture> &maskSlot = deferLayerPicture ? pendingLayerMaskPicture : layerMaskPicture;
  recordPicture(slot, false);
  if (opaqueContents) recordPicture(maskSlot, true);
  engine.hasNewDabs = false;
  // The camera and onion tools show the view as the camera at the playhead
  // frames it, so the camera is recomputed with every redraw.
  const int tool = document.currentTool;
  if (tool == int(Tool::camera) || tool == int(Tool::onionBack) || tool == int(Tool::onionForward))
    document.transformForCamera();
  const QRect dirty = engine.takeDirtyRect();
  // During a stroke just the area touched by new dabs is repainted, mapped from canvas to view
  // pixels and cut to the view. If no area is dirty, no repaint is requested.
  if (mode_ == Mode::draw && requestRepaintRect && engine.currentStroke()) {
    if (!dirty.isEmpty())
      requestRepaintRect(wholePixelsWithin(view.viewMatrix.mapRect(QRectF(dirty)),
                                           QRectF(QPointF(0, 0), view.size).toAlignedRect(), 2));
    return;
  }
  invalidate();
}

// Catches changes to the canvas image that did not go through drawCanvas. QImage gives altered
// pixels a new cache key, so a key differing from the recorded picture's means the picture is out
// of date. Deferred pictures are left alone on purpose.
void CanvasView::syncPictures() {
  if (deferLayerPicture) return;
  const QImage &now = canvasContents();
  const bool cameraTools = document.currentTool >= int(Tool::camera);
  const bool expectContents = cameraTools || !showingCycle;
  if (layerPicture && (!expectContents || layerPicture->contents.cacheKey() == now.cacheKey())) return;
  unPremultiplyCanvasContents();
  recordPicture(layerPicture, false);
  if (opaqueContents) recordPicture(layerMaskPicture, true);
}

void CanvasView::releaseContentsHandles() {
  // A picture holding the drawing's pixels would make an in-place edit copy
  // the whole image first; the pictures are re-recorded after every edit.
  const qint64 key = canvasContents().cacheKey();
  for (auto *slot : {&layerPicture, &pendingLayerPicture})
    if (*slot && (*slot)->contents.cacheKey() == key) (*slot)->contents = QImage();
}

// Order matters: the drawing first, then the floating selection, then the live stroke on top. The
// stroke is checked again here because it may have ended since the picture was recorded.
void CanvasView::paintPicture(QPainter &p, const CanvasPicture &pic) const {
  if (!pic.contents.isNull()) p.drawImage(QPointF(0, 0), pic.contents);
  paintFloatingSelection(p, pic);
  if (pic.liveStroke && engine.currentStroke())
    const_cast<StrokeEngine &>(engine).paintLiveStroke(p, pic.strokeColor, pic.strokeOpacity, pic.strokeMode,
                                                       paintRegion_);
}

LayerDrawEnv CanvasView::drawEnv() const {
  LayerDrawEnv env;
  env.currentLayer = document.currentLayer;
  // The drawing code divides by this, so a divisor of 0 or less counts as 1.
  env.previewDivisor = std::max(1, document.previewDivisor);
  env.canvasSize = QSize(int(document.canvasWidth), int(document.canvasHeight));
  env.onionBackTransform = document.onionBackTransform;
  env.onionForwardTransform = document.onionForwardTransform;
  env.antialias = antialias;
  const Document *d = &document;
  env.look = [d](qint64 layer) { return d->layerLook(layer); };
  env.currentPaint = currentLayerPaint(!document.selectedDrawings.empty(), document.rubberBandActive,
                                       document.layerLook(document.currentLayer));
  // The painters capture a copy of the picture, so replacing a slot later does not change an
  // environment already handed out. The copy is cheap because QImage shares its pixels.
  if (layerPicture) env.layerPicture = [this, pic = *layerPicture](QPainter &p) { paintPicture(p, pic); };
  if (layerMaskPicture)
    env.layerMaskPicture = [this, pic = *layerMaskPicture](QPainter &p) { paintPicture(p, pic); };
  return env;
}

void CanvasView::endClippingGroup(LayerCanvas &canvas) const {
  zt::endClippingGroup(canvas, std::max(1, document.previewDivisor));
}

namespace {

// True when an entry of the list stands for the current layer, either as live drawing or as a
// cycle. drawLayers adds the drawing itself when there is none.
bool listShowsCurrentLayer(const std::vector<LayerDrawEntry> &list) {
  for (const LayerDrawEntry &e : list)
    if (e.kind == LayerDrawKind::Live || e.kind == LayerDrawKind::LiveGroupStart ||
        e.kind == LayerDrawKind::Cycle || e.kind == LayerDrawKind::CycleGroupStart)
      return true;
  return false;
}

// Before the first rebuild the list is empty; the drawing is still shown.
void drawLayers(LayerCanvas &c, const std::vector<LayerDrawEntry> &list, const LayerDrawEnv &env,
                LayerDrawFlags flags) {
  // An exception can leave pushed layers open. The loop at the end pops them, so the canvas is
  // balanced and can still be finished with what was drawn so far.
  try {
    drawEntries(c, list, env, flags);
    if (!listShowsCurrentLayer(list) && env.layerPicture) {
      // The canvas is measured in preview pixels and the picture in canvas pixels: with a divisor
      // of 2 the picture is scaled by 0.5.
      const double b = std::max(1, env.previewDivisor);
      c.pushLayer(env.currentPaint.mode, env.currentPaint.alpha);
      c.paint(QTransform::fromScale(1 / b, 1 / b), env.layerPicture, env.antialias);
      c.popLayer();
    }
  } catch (const std::exception &e) {
    // What was drawn so far stays; the painter goes on.
    qInfo().noquote() << "layer drawing failed:" << e.what();
  }
  while (c.openLayers() > 0) c.popLayer();
}

}  // namespace

// While the view moves, paint reuses one composed frame instead of drawing the layers at each
// step.
void CanvasView::setViewMoving(bool moving) {
  viewMoving_ = moving;
  // Memory for a frame that only moving views use is given back at rest
  // only when it is stale anyway; a still-valid one serves the next move.
  if (!moving && movingKey_ && movingFrameKey() != movingKey_) {
    movingKey_.reset();
    movingLevels_.clear();
  }
}

std::optional<CanvasView::MovingFrameKey> CanvasView::movingFrameKey() const {
  // A stroke in progress changes with every dab: no frame to keep.
  if ((layerPicture && layerPicture->liveStroke) || (layerMaskPicture && layerMaskPicture->liveStroke))
    return std::nullopt;
  // The key gathers what the composed frame is made from: the layer list, looks, onion transforms,
  // background, size and picture contents. A new setting that alters the frame has to be added
  // here, or a moving view goes on showing the old one. The view matrix is left out, since the
  // frame is made before it is applied.
  MovingFrameKey k;
  k.entries = document.layerDrawList.entries();
  for (const LayerDrawEntry &e : *k.entries) {
    const LayerLook l = document.layerLook(e.layer);
    k.looks.push_back(l.alpha);
    k.looks.push_back(int(l.mode));
  }
  const LayerLook current = currentLayerPaint(!document.selectedDrawings.empty(), document.rubberBandActive,
                                              document.layerLook(document.currentLayer));
  // The current layer is painted with a look that can differ from its own, for instance while
  // drawings are multi-selected, so it is added separately.
  k.looks.push_back(current.alpha);
  k.looks.push_back(int(current.mode));
  k.looks.push_back(int(document.currentLayer));
  for (const Keyframe *t : {&document.onionBackTransform, &document.onionForwardTransform})
    k.numbers.insert(k.numbers.end(), {t->x, t->y, t->zoom, t->rotation});
  k.background = document.backgroundColor;
  k.previewDivisor = std::max(1, document.previewDivisor);
  k.canvas = QSize(int(document.canvasWidth), int(document.canvasHeight));
  k.antialias = antialias;
  for (const auto *pic : {&layerPicture, &layerMaskPicture}) {
    // A 1 or 0 says whether the picture exists, so a missing picture cannot be confused with one
    // whose keys happen to match.
    k.pictures.push_back(*pic ? 1 : 0);
    if (!*pic) continue;
    k.pictures.push_back((*pic)->contents.cacheKey());
    k.pictures.push_back((*pic)->floating.cacheKey());
  }
  // Moving a selection leaves its image and cache key the same, so the matrices have to be
  // compared too.
  if (layerPicture) k.floatingMatrix = layerPicture->floatingMatrix;
  if (layerMaskPicture) k.maskFloatingMatrix = layerMaskPicture->floatingMatrix;
  return k;
}

// Draws the whole frame once and then transforms that single image for each step of a pan, zoom or
// rotation. It returns false when no frame can be kept or the buffer cannot be allocated, and
// paint then composes the layers as usual.
bool CanvasView::paintMovingFrame(QPainter &painter, const QRect &target) {
  std::optional<MovingFrameKey> key = movingFrameKey();
  if (!key) return false;
  const int w = int(document.canvasWidth), h = int(document.canvasHeight);
  const int b = std::max(1, document.previewDivisor);
  if (key != movingKey_ || movingLevels_.empty()) {
    // Composed in preview pixels, where every layer image lies pixel on
    // pixel: no layer is resampled before the frame is.
    const QSize preview(std::max(1, (w + b - 1) / b), std::max(1, (h + b - 1) / b));
    // The preview size is rounded up so that no edge pixels are lost: a width of 1921 with divisor
    // 2 gives (1921 + 1) / 2 = 961.
    LayerCanvas c(preview, document.backgroundColor);
    // The first step waits for this frame: large ones share every core.
    const qint64 pixels = qint64(preview.width()) * preview.height();
    c.threads =
        pixels >= 4096 * 1024 ? std::clamp(QThread::idealThreadCount(), 2, 4) : suggestedThreads(pixels);
    auto entries = key->entries;
    drawLayers(c, *entries, drawEnv(), {});
    // The smaller levels were made from the old frame, so they go with it. Level 0 is the full
    // preview frame, and each further level is half the one before.
    movingLevels_.clear();
    movingLevels_.push_back(c.finish());
    movingKey_ = std::move(key);
    ++movingFrameBuilds_;
  }
  // The level whose pixels come nearest to the screen's without being
  // fewer: filtering a frame at most twice the size on screen keeps
  // zoomed-out lines from breaking up, and reads far less memory.
  const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QTransform &m = view.viewMatrix;
  // Screen pixels per preview pixel, taken from the lengths of the matrix columns or rows so that
  // a rotation does not change it.
  double onScreen = std::max(std::hypot(m.m11(), m.m12()), std::hypot(m.m21(), m.m22())) * dpr * b;
  size_t level = 0;
  // At 0.2 the loop goes to level 1 (0.4) and then level 2 (0.8), where it stops. Missing levels
  // are made on the way and kept, and halving ends once a side is down to one pixel.
  while (onScreen <= 0.5) {
    if (level + 1 >= movingLevels_.size()) {
      const QImage &last = movingLevels_.back();
      if (last.width() < 2 || last.height() < 2) break;
      movingLevels_.push_back(halfSize(last));
    }
    ++level;
    onScreen *= 2;
  }
  // Filtering a turned or scaled image is most of a step: bands of the
  // exposed area are drawn on several threads into a buffer kept between
  // steps, which one copy then puts on screen.
  const QSize px(int(std::ceil(target.width() * dpr)), int(std::ceil(target.height() * dpr)));
  // A buffer whose pixels are shared elsewhere is replaced, because bits() would first copy the
  // old contents, which are overwritten anyway.
  if (movingTarget_.size() != px || !movingTarget_.isDetached())
    movingTarget_ = QImage(px, QImage::Format_ARGB32_Premultiplied);
  if (movingTarget_.isNull()) return false;
  // Takes canvas points to the view, moves the corner of the target to the origin, then goes to
  // device pixels. The order matters, since target is in view units and not yet multiplied by dpr.
  const QTransform toScreen =
      view.viewMatrix * QTransform::fromTranslate(-target.x(), -target.y()) * QTransform::fromScale(dpr, dpr);
  const QImage &source = movingLevels_[level];
  uchar *bits = movingTarget_.bits();
  const qsizetype stride = movingTarget_.bytesPerLine();
  const bool smooth = antialias;
  // Each band wraps its own rows of the one buffer in a QImage that owns no memory. The rows do
  // not overlap, so the threads need no lock.
  auto band = [&, bits, stride](int y0, int y1) {
    QImage part(bits + stride * y0, px.width(), y1 - y0, stride, QImage::Format_ARGB32_Premultiplied);
    part.fill(0);
    QPainter p(&part);
    p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    p.setTransform(toScreen * QTransform::fromTranslate(0, -y0));
    // Stretched to the canvas rectangle whatever the level, so toScreen works in canvas
    // coordinates for the full frame and the halved ones alike.
    p.drawImage(QRectF(0, 0, w, h), source);
  };
  // Below 256 x 256 device pixels one thread does the work; above that up to four do.
  const int bands =
      std::clamp(QThread::idealThreadCount(), 1, qint64(px.width()) * px.height() >= 256 * 256 ? 4 : 1);
  QList<QFuture<void>> jobs;
  for (int i = 1; i < bands; ++i) {
    // The ends come from the same integer formula, so bands meet without gaps: 100 rows in 3 bands
    // give 0 to 33, 33 to 66 and 66 to 100.
    const int y0 = px.height() * i / bands, y1 = px.height() * (i + 1) / bands;
    jobs.append(QtConcurrent::run([&band, y0, y1] { band(y0, y1); }));
  }
  band(0, px.height() / bands);
  // The jobs use local variables by reference and write into the buffer, so they must have ended
  // before the image is drawn or the method returns.
  for (auto &j : jobs) j.waitForFinished();
  // Set after the bands are done, as they work in raw device pixels. It makes drawImage put the
  // buffer on screen at the target's size.
  movingTarget_.setDevicePixelRatio(dpr);
  painter.drawImage(target.topLeft(), movingTarget_);
  return true;
}

void CanvasView::paint(QPainter &painter, const QRect &exposed) {
  ensureCanvas();
  syncPictures();
  const int w = int(document.canvasWidth), h = int(document.canvasHeight);
  const QRectF canvasRect(0, 0, w, h);
  const QRect target = wholePixelsWithin(view.viewMatrix.mapRect(canvasRect), exposed);
  if (target.isEmpty()) return;

  // During playback the ready-made frame takes the place of the layers.
  if (document.playbackRunning && !playbackImage.isNull()) {
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, antialias);
    painter.setTransform(view.viewMatrix, true);
    painter.drawImage(canvasRect, playbackImage);
    painter.restore();
    return;
  }
  // If no frame can be kept, for example during a live stroke, the layers are composed below as
  // for a view at rest.
  if (viewMoving_ && paintMovingFrame(painter, target)) return;

  QElapsedTimer clock;
  clock.start();
  const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // A target of 300 x 200 on a display with ratio 1.5 is composed at 450 x 300 device pixels.
  const QSize px(int(std::ceil(target.width() * dpr)), int(std::ceil(target.height() * dpr)));
  const double b = std::max(1, document.previewDivisor);
  // Composed at the resolution of the screen, only where it is exposed.
  const QTransform toScreen =
      view.viewMatrix * QTransform::fromTranslate(-target.x(), -target.y()) * QTransform::fromScale(dpr, dpr);
  // The exposed area mapped back to canvas pixels, which lets paintLiveStroke limit its work. It
  // is valid for this paint alone and is cleared after the frame has been drawn.
  paintRegion_ =
      wholePixelsWithin(toScreen.inverted().mapRect(QRectF(QPointF(0, 0), QSizeF(px))), QRect(0, 0, w, h), 2);

  LayerCanvas c(px, 0);
  c.threads = suggestedThreads(qint64(px.width()) * px.height());
  // Layer entries are in preview pixels: scaling by b gives canvas pixels, and toScreen then gives
  // device pixels.
  c.setBaseTransform(QTransform::fromScale(b, b) * toScreen);
  const QRgb bg = document.backgroundColor;
  // The background is painted as a rectangle on a transparent canvas. As a fill colour for the
  // whole canvas it would also cover the corners outside a rotated drawing.
  c.paint(
      {}, [&](QPainter &p) { p.fillRect(QRectF(0, 0, w / b, h / b), QColor::fromRgba(bg)); }, antialias);
  auto entries = document.layerDrawList.entries();
  drawLayers(c, *entries, drawEnv(), {});
  QImage frame = c.finish();
  frame.setDevicePixelRatio(dpr);
  painter.drawImage(target.topLeft(), frame);
  // Handed back after the painter has used it, so the buffer can serve a later frame.
  LayerCanvas::recycle(std::move(frame));
  paintRegion_ = QRect();

  if (mode_ == Mode::draw) {
    // The time adds up over the redraws in draw mode, so several moderate ones can pass the limit
    // of 32 ms as well as one slow one.
    drawNanos_ += clock.nsecsElapsed();
    // Slow redraws make the stroke commit less often from now on.
    if (drawNanos_ > 32'000'000) engine.slowCanvas = true;
  }
}

// Composes the layers at full canvas size, without the view's pan, zoom or rotation. includeOnion
// decides whether the onion drawings are part of the result.
QImage CanvasView::composeFrame(bool includeOnion) {
  ensureCanvas();
  syncPictures();
  const int w = int(document.canvasWidth), h = int(document.canvasHeight);
  const double b = std::max(1, document.previewDivisor);
  LayerCanvas c(QSize(w, h), document.backgroundColor);
  c.threads = suggestedThreads(qint64(w) * h);
  c.setBaseTransform(QTransform::fromScale(b, b));
  auto entries = document.layerDrawList.entries();
  drawLayers(c, *entries, drawEnv(), {includeOnion, true});
  return c.finish();
}

// ---- pointer input ----------------------------------------------------------------------

namespace {

// Brings pressure into the range above 0 up to 1, so a reading of 2.5 counts as 1. NaN needs its
// own test because comparisons with it are false.
double normalisedPressure(double p) {
  if (std::isnan(p) || p < 0) return 1;  // no pressure reported
  if (p == 0) return 0.0001;             // a pen touching this lightly still draws
  return std::min(p, 1.0);
}

// The flag is tested when the handler's turn comes, not when it was queued, since the view may be
// destroyed in between. The handler is taken by value, so its captures live in this coroutine's
// frame for as long as the task is suspended.
QCoro::Task<void> queued(std::weak_ptr<bool> alive, std::function<QCoro::Task<void>()> handler) {
  if (auto a = alive.lock(); !a || !*a) co_return;
  QCoro::Task<void> t = handler();
  co_await t;
}

}  // namespace

// Presses, moves and releases go through one queue, so a move cannot overtake a press that is
// still waiting for something.
void CanvasView::drawBegan(double x, double y, double pressure) {
  const double p = normalisedPressure(pressure);
  detach(doInOrder([alive = std::weak_ptr<bool>(alive_), this, x, y, p]() {
    return queued(alive, [this, x, y, p] { return mousedown(x, y, p); });
  }));
}

void CanvasView::drawMoved(double x, double y, double pressure) {
  const double p = normalisedPressure(pressure);
  detach(doInOrder([alive = std::weak_ptr<bool>(alive_), this, x, y, p]() {
    return queued(alive, [this, x, y, p] { return mousemove(x, y, p); });
  }));
}

void CanvasView::drawEnded(double x, double y) {
  detach(doInOrder([alive = std::weak_ptr<bool>(alive_), this, x, y]() {
    return queued(alive, [this, x, y] { return mouseup(x, y); });
  }));
}

namespace {
bool drawingTool(int tool) {
  return tool == int(Tool::brush) || tool == int(Tool::eraser);
}
}  // namespace

bool CanvasView::drawableLayer() const {
  const Document &d = document;
  // A cycle has no pixels of its own, so it cannot be drawn on even when the layer allows edits.
  if (!mayEditLayer(d, d.currentLayer, LayerEdit::pixels) || showingCycle) return false;
  // A layer at opacity 0 is shown at full opacity while drawings are
  // multi-selected, so it can be drawn on then.
  return d.layers[size_t(d.currentLayer)].opacity != 0 || !d.selectedDrawings.empty();
}

QCoro::Task<void> CanvasView::mousedown(double x, double y, double pressure) {
  auto keep = document.weak_from_this().lock();
  // Recorded before any early return, because ifLassoOrDrawingThenFinish repeats a press at this
  // position.
  pointerX = x;
  pointerY = y;
  // Comes before the test of the layer, so a colour can also be picked where drawing is not
  // allowed.
  if (eyedropperActive) {
    setMode(Mode::eyedropper);
    takeEyedropperSample();
    getcolor(int(std::floor(x)), int(std::floor(y)));
    co_return;
  }
  const int tool = document.currentTool;
  // Brush, eraser, bucket and lasso leave a drawing they may not edit alone.
  if (!keyframeTool(tool) && !drawableLayer()) co_return;
  // The lasso is asked first, since a floating selection takes presses even while the brush is the
  // current tool.
  auto lasso = lassoPointerDown(x, y);
  const bool handled = co_await lasso;
  if (!handled && drawingTool(tool) && pointerDraws) {
    auto brush = setbrush();
    co_await brush;
    // The stroke is not started yet. mousemove starts it at this point, or mouseup turns the press
    // into a single dab.
    downX_ = x;
    downY_ = y;
    downPressure_ = pressure;
    downPending = true;
  }
  // Whatever the press starts (a stroke, an outline, a drag of the selection
  // or of a keyframe) is unsaved work from here on.
  // (The onion transforms are not kept with the project.)
  if (pointerDraws && tool != int(Tool::onionBack) && tool != int(Tool::onionForward))
    document.updateChanged();
}

QCoro::Task<void> CanvasView::mousemove(double x, double y, double pressure) {
  auto keep = document.weak_from_this().lock();
  pointerX = x;
  pointerY = y;
  if (mode_ == Mode::eyedropper) {
    getcolor(int(std::floor(x)), int(std::floor(y)));
    co_return;
  }
  if (!keyframeTool(document.currentTool) && !drawableLayer()) co_return;
  auto lasso = lassoPointerMove(x, y);
  if (co_await lasso) co_return;
  if (downPending) {
    downPending = false;
    // Begins at the press point, so the distance up to the first move is not missing from the
    // line, and uses the pressure of the move.
    auto start = startStroke(downX_, downY_, pressure);
    co_await start;
    auto move = moveStroke(x, y, pressure);
    co_await move;
    setMode(Mode::draw);
    // Started once the mode is Mode::draw. The timers work on a stroke in progress and have
    // nothing to do before that.
    startTimers();
    waitForMore();
    drawCanvas();
    co_return;
  }
  if (mode_ == Mode::draw) {
    engine.noteRealMove();
    auto move = moveStroke(x, y, pressure);
    co_await move;
  }
}

QCoro::Task<void> CanvasView::mouseup(double x, double y) {
  auto keep = document.weak_from_this().lock();
  pointerX = x;
  pointerY = y;
  if (mode_ == Mode::eyedropper) {
    dropEyedropperSample();
    setMode(Mode::none);
    co_return;
  }
  if (!keyframeTool(document.currentTool) && !drawableLayer()) co_return;
  auto lasso = lassoPointerUp(x, y);
  if (co_await lasso) co_return;
  if (downPending) {
    // A tap: a stroke of one dab at the press point.
    downPending = false;
    // A tap reported with zero pressure is drawn at full pressure, so that it leaves a mark.
    auto start = startStroke(downX_, downY_, downPressure_ == 0 ? 1 : downPressure_);
    co_await start;
    setMode(Mode::draw);
  }
  // Reached by a normal stroke and by the tap above, which has just entered draw mode.
  if (mode_ == Mode::draw) {
    auto finish = finishStroke();
    co_await finish;
    setMode(Mode::none);
    drawCanvas();
    co_return;
  }
  // The far edges are excluded: on a canvas 1920 wide, x = 1920 is already outside. With lassoFill
  // on, a bucket tap does not get here, because lassoPointerUp has claimed it.
  if (document.currentTool == int(Tool::bucket) && pointerDraws && x >= 0 && y >= 0 &&
      x < document.canvasWidth && y < document.canvasHeight) {
    auto fill = bucketFill(x, y);
    co_await fill;
  }
}

QCoro::Task<void> CanvasView::cancelStroke() {
  auto keep = document.weak_from_this().lock();
  downPending = false;
  // The top record is removed if it holds the very stroke the engine is drawing, so an earlier
  // finished action is not taken by mistake. This has to come before engine.cancelStroke, while
  // the engine still knows its stroke.
  Action *top = document.history.top();
  if (engine.currentStroke() && top && top->is<StrokeAction>() && top->stroke.get() == engine.currentStroke())
    document.history.removeTop();
  engine.cancelStroke();
  stopTimers();
  setMode(Mode::none);
  drawCanvas();
  co_return;
}

// ---- timers ---------------------------------------------------------------------------------

void CanvasView::startTimers() {
  // Straight shapes need neither timer. For freehand strokes the timers are created at first use
  // and then kept for later strokes.
  if (shape != Shape::freehand) return;
  std::weak_ptr<bool> alive = alive_;
  if (!rasterTimer_) {
    rasterTimer_ = std::make_unique<QTimer>();
    rasterTimer_->setInterval(200);
    QObject::connect(rasterTimer_.get(), &QTimer::timeout, rasterTimer_.get(), [this, alive] {
      // One queued tile pass per tick.
      detach(doInOrder([this, alive] {
        if (auto a = alive.lock(); !a || !*a) return;
        if (!rasterizeStrokeSoFar() && rasterTimer_) rasterTimer_->stop();
      }));
    });
  }
  rasterTimer_->start();
  // Single-shot, and started by waitForMore and not here. While idleStep has something to draw,
  // each step starts the next one 25 ms later, so it goes quiet once the smoothed line has caught
  // up with the pen.
  if (!idleTimer_) {
    idleTimer_ = std::make_unique<QTimer>();
    idleTimer_->setSingleShot(true);
    idleTimer_->setInterval(25);
    QObject::connect(idleTimer_.get(), &QTimer::timeout, idleTimer_.get(), [this, alive] {
      detach(doInOrder([this, alive] {
        if (auto a = alive.lock(); !a || !*a) return;
        // Feeds the resting pen's point again, pulling the smoothed tail onto it.
        if (!engine.idleStep()) return;
        drawCanvas();
        if (idleTimer_) idleTimer_->start();
      }));
    });
  }
}

void CanvasView::stopTimers() {
  if (rasterTimer_) rasterTimer_->stop();
  if (idleTimer_) idleTimer_->stop();
}

bool CanvasView::timersRunning() const {
  return (rasterTimer_ && rasterTimer_->isActive()) || (idleTimer_ && idleTimer_->isActive());
}

// Tells the engine that the pen may be resting and restarts the 25 ms countdown. Before the first
// freehand stroke there is no timer, and the engine alone is told.
void CanvasView::waitForMore() {
  engine.waitForMore();
  if (idleTimer_) idleTimer_->start();
}

}  // namespace zt
