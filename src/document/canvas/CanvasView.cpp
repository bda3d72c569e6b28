// The canvas view: construction, the drawing, the pictures of the current
// layer, painting and pointer dispatch.

#include "document/canvas/CanvasView.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QPaintDevice>
#include <QTimer>
#include <cmath>
#include <exception>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/DocumentUndo.h"
#include "paint/Compositor.h"
#include "paint/PaintEngine.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

std::shared_ptr<CanvasView> CanvasView::attach(Document &document) {
  auto view = std::make_shared<CanvasView>(document);
  document.canvasView = view;
  // The onion settings are the artist's, kept across projects.
  auto real = [](const char *key, double def) {
    const double v = getPrefs(QString::fromUtf8(key), -1.0);
    return v >= 0 ? v : double(getPrefs(QString::fromUtf8(key), qint64(def)));
  };
  document.onionSkin = getPrefs(QStringLiteral("onion"), false);
  document.onionBack = getPrefs(QStringLiteral("onionback"), 1);
  document.onionForward = getPrefs(QStringLiteral("onionforward"), 1);
  document.onionOpacity = real("onionopacity", 25) / 100.0;
  document.tintBefore = getPrefs(QStringLiteral("tintbefore"), QStringLiteral("Red"));
  document.tintAfter = getPrefs(QStringLiteral("tintafter"), QStringLiteral("Blue"));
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
  minSizePref = getPrefs(QStringLiteral("minsize"), qint64(20)) / 100.0;
  minFlowPref = getPrefs(QStringLiteral("minFlow"), qint64(20)) / 100.0;
  brushFolder = libraryFolder();
}

CanvasView::~CanvasView() {
  *alive_ = false;
  stopTimers();
}

void CanvasView::ensureCanvas() {
  const int w = int(document.canvasWidth), h = int(document.canvasHeight);
  QImage &c = document.canvasImage;
  if (c.width() != w || c.height() != h) {
    c = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    c.fill(Qt::transparent);
  } else if (c.format() != QImage::Format_ARGB32_Premultiplied) {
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

void CanvasView::canvasContentsEquals(const QImage &image) {
  document.canvasImage = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void CanvasView::setMyImage(const QImage &image) {
  canvasContentsEquals(image);
  unPremultiplyCanvasContents();
  document.canvasChanged = true;
  setMode(Mode::none);
  drawCanvas();
}

void CanvasView::clearDrawing() {
  QImage empty(int(document.canvasWidth), int(document.canvasHeight), QImage::Format_ARGB32_Premultiplied);
  empty.fill(Qt::transparent);
  document.canvasImage = empty;
  unPremultiplyCanvasContents();
  document.canvasChanged = true;
  setMode(Mode::none);
  drawCanvas();
}

void CanvasView::replaceWithImage(QImage image) {
  document.canvasImage = image.format() == QImage::Format_ARGB32_Premultiplied
                             ? std::move(image)
                             : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  unPremultiplyCanvasContents();
  drawCanvas();
}

void CanvasView::unPremultiplyCanvasContents() {
  if (document.isStartOfClippingGroup(document.currentLayer))
    opaqueContents = opaqueCopy(canvasContents());
  else
    opaqueContents.reset();
}

QImage CanvasView::loadBitmapFromView() const {
  return canvasContents().copy();
}

void CanvasView::setMode(Mode m) {
  mode_ = m;
  engine.drawMode = m == Mode::draw;
}

// ---- pictures -------------------------------------------------------------------------

void CanvasView::recordPicture(std::optional<CanvasPicture> &slot, bool opaque) {
  CanvasPicture pic;
  const int tool = document.currentTool;
  const bool cameraTools =
      tool == int(Tool::camera) || tool == int(Tool::onionBack) || tool == int(Tool::onionForward);
  // A cycle drawing has no pixels of its own to show.
  if (cameraTools || !showingCycle) pic.contents = opaque ? *opaqueContents : canvasContents();
  if (!cameraTools && !showingCycle && mode_ == Mode::draw && engine.currentStroke()) {
    pic.liveStroke = true;
    pic.strokeColor = strokePaint.color | 0xFF000000u;
    pic.strokeOpacity = opacity;
    pic.strokeMode = strokePaint.blendMode;
  }
  recordFloatingSelection(pic);
  slot = std::move(pic);
}

void CanvasView::drawCanvas() {
  if (mode_ == Mode::draw && !engine.hasNewDabs && layerPicture && layerPicture->liveStroke) return;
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
  if (mode_ == Mode::draw && requestRepaintRect && engine.currentStroke()) {
    if (!dirty.isEmpty())
      requestRepaintRect(view.viewMatrix.mapRect(QRectF(dirty)).toAlignedRect().adjusted(-2, -2, 2, 2));
    return;
  }
  invalidate();
}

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
  env.previewDivisor = std::max(1, document.previewDivisor);
  env.canvasSize = QSize(int(document.canvasWidth), int(document.canvasHeight));
  env.onionBackTransform = document.onionBackTransform;
  env.onionForwardTransform = document.onionForwardTransform;
  env.antialias = antialias;
  const Document *d = &document;
  env.look = [d](qint64 layer) { return d->layerLook(layer); };
  env.currentPaint = currentLayerPaint(!document.selectedDrawings.empty(), document.rubberBandActive,
                                       document.layerLook(document.currentLayer));
  if (layerPicture) env.layerPicture = [this, pic = *layerPicture](QPainter &p) { paintPicture(p, pic); };
  if (layerMaskPicture)
    env.layerMaskPicture = [this, pic = *layerMaskPicture](QPainter &p) { paintPicture(p, pic); };
  return env;
}

void CanvasView::endClippingGroup(LayerCanvas &canvas) const {
  zt::endClippingGroup(canvas, std::max(1, document.previewDivisor));
}

namespace {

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
  try {
    drawEntries(c, list, env, flags);
    if (!listShowsCurrentLayer(list) && env.layerPicture) {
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

void CanvasView::paint(QPainter &painter, const QRect &exposed) {
  ensureCanvas();
  syncPictures();
  const int w = int(document.canvasWidth), h = int(document.canvasHeight);
  const QRectF canvasRect(0, 0, w, h);
  const QRect onScreen = view.viewMatrix.mapRect(canvasRect).toAlignedRect();
  const QRect target = exposed.intersected(onScreen);
  if (target.isEmpty()) return;

  if (document.playbackRunning && !playbackImage.isNull()) {
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, antialias);
    painter.setTransform(view.viewMatrix, true);
    painter.drawImage(canvasRect, playbackImage);
    painter.restore();
    return;
  }

  QElapsedTimer clock;
  clock.start();
  const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QSize px(int(std::ceil(target.width() * dpr)), int(std::ceil(target.height() * dpr)));
  const double b = std::max(1, document.previewDivisor);
  // Composed at the resolution of the screen, only where it is exposed.
  const QTransform toScreen =
      view.viewMatrix * QTransform::fromTranslate(-target.x(), -target.y()) * QTransform::fromScale(dpr, dpr);
  paintRegion_ =
      toScreen.inverted().mapRect(QRectF(QPointF(0, 0), QSizeF(px))).toAlignedRect().adjusted(-2, -2, 2, 2);
  paintRegion_ &= QRect(0, 0, w, h);

  LayerCanvas c(px, 0);
  c.threads = suggestedThreads(qint64(px.width()) * px.height());
  c.setBaseTransform(QTransform::fromScale(b, b) * toScreen);
  const QRgb bg = document.backgroundColor;
  c.paint(
      {}, [&](QPainter &p) { p.fillRect(QRectF(0, 0, w / b, h / b), QColor::fromRgba(bg)); }, antialias);
  auto entries = document.layerDrawList.entries();
  drawLayers(c, *entries, drawEnv(), {});
  QImage frame = c.finish();
  frame.setDevicePixelRatio(dpr);
  painter.drawImage(target.topLeft(), frame);
  LayerCanvas::recycle(std::move(frame));
  paintRegion_ = QRect();

  if (mode_ == Mode::draw) {
    drawNanos_ += clock.nsecsElapsed();
    // Slow redraws make the stroke commit less often from now on.
    if (drawNanos_ > 32'000'000) engine.slowCanvas = true;
  }
}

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

double normalisedPressure(double p) {
  if (std::isnan(p) || p < 0) return 1;  // no pressure reported
  if (p == 0) return 0.0001;             // a pen touching this lightly still draws
  return std::min(p, 1.0);
}

QCoro::Task<void> queued(std::weak_ptr<bool> alive, std::function<QCoro::Task<void>()> handler) {
  if (auto a = alive.lock(); !a || !*a) co_return;
  QCoro::Task<void> t = handler();
  co_await t;
}

}  // namespace

void CanvasView::drawBegan(double x, double y, double pressure) {
  const double p = normalisedPressure(pressure);
  doInOrder([alive = std::weak_ptr<bool>(alive_), this, x, y, p]() {
    return queued(alive, [this, x, y, p] { return mousedown(x, y, p); });
  });
}

void CanvasView::drawMoved(double x, double y, double pressure) {
  const double p = normalisedPressure(pressure);
  doInOrder([alive = std::weak_ptr<bool>(alive_), this, x, y, p]() {
    return queued(alive, [this, x, y, p] { return mousemove(x, y, p); });
  });
}

void CanvasView::drawEnded(double x, double y) {
  doInOrder([alive = std::weak_ptr<bool>(alive_), this, x, y]() {
    return queued(alive, [this, x, y] { return mouseup(x, y); });
  });
}

namespace {
bool drawingTool(int tool) {
  return tool == int(Tool::brush) || tool == int(Tool::eraser);
}
}  // namespace

QCoro::Task<void> CanvasView::mousedown(double x, double y, double pressure) {
  auto keep = document.weak_from_this().lock();
  pointerX = x;
  pointerY = y;
  if (eyedropperActive) {
    setMode(Mode::eyedropper);
    takeEyedropperSample();
    getcolor(int(std::floor(x)), int(std::floor(y)));
    co_return;
  }
  auto lasso = lassoPointerDown(x, y);
  if (co_await lasso) co_return;
  const int tool = document.currentTool;
  const bool locked =
      document.validLayer(document.currentLayer) && document.layers[size_t(document.currentLayer)].locked;
  if (drawingTool(tool) && pointerDraws && !showingCycle && !locked) {
    auto brush = setbrush();
    co_await brush;
    downX_ = x;
    downY_ = y;
    downPressure_ = pressure;
    downPending = true;
  }
}

QCoro::Task<void> CanvasView::mousemove(double x, double y, double pressure) {
  auto keep = document.weak_from_this().lock();
  pointerX = x;
  pointerY = y;
  auto lasso = lassoPointerMove(x, y);
  if (co_await lasso) co_return;
  if (mode_ == Mode::eyedropper) {
    getcolor(int(std::floor(x)), int(std::floor(y)));
    co_return;
  }
  if (downPending) {
    downPending = false;
    auto start = startStroke(downX_, downY_, pressure);
    co_await start;
    auto move = moveStroke(x, y, pressure);
    co_await move;
    setMode(Mode::draw);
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
  auto lasso = lassoPointerUp(x, y);
  if (co_await lasso) co_return;
  if (mode_ == Mode::eyedropper) {
    dropEyedropperSample();
    setMode(Mode::none);
    co_return;
  }
  if (downPending) {
    // A tap: a stroke of one dab at the press point.
    downPending = false;
    auto start = startStroke(downX_, downY_, downPressure_ == 0 ? 1 : downPressure_);
    co_await start;
    setMode(Mode::draw);
  }
  if (mode_ == Mode::draw) {
    auto finish = finishStroke();
    co_await finish;
    setMode(Mode::none);
    drawCanvas();
    co_return;
  }
  if (document.currentTool == int(Tool::bucket) && pointerDraws && !showingCycle && x >= 0 && y >= 0 &&
      x < document.canvasWidth && y < document.canvasHeight) {
    auto fill = bucketFill(x, y);
    co_await fill;
  }
}

QCoro::Task<void> CanvasView::cancelStroke() {
  auto keep = document.weak_from_this().lock();
  downPending = false;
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
  if (shape != Shape::freehand) return;
  std::weak_ptr<bool> alive = alive_;
  if (!rasterTimer_) {
    rasterTimer_ = std::make_unique<QTimer>();
    rasterTimer_->setInterval(200);
    QObject::connect(rasterTimer_.get(), &QTimer::timeout, rasterTimer_.get(), [this, alive] {
      // One queued tile pass per tick.
      doInOrder([this, alive] {
        if (auto a = alive.lock(); !a || !*a) return;
        if (!rasterizeStrokeSoFar() && rasterTimer_) rasterTimer_->stop();
      });
    });
  }
  rasterTimer_->start();
  if (!idleTimer_) {
    idleTimer_ = std::make_unique<QTimer>();
    idleTimer_->setSingleShot(true);
    idleTimer_->setInterval(25);
    QObject::connect(idleTimer_.get(), &QTimer::timeout, idleTimer_.get(), [this, alive] {
      doInOrder([this, alive] {
        if (auto a = alive.lock(); !a || !*a) return;
        // Feeds the resting pen's point again, pulling the smoothed tail onto it.
        if (!engine.idleStep()) return;
        drawCanvas();
        if (idleTimer_) idleTimer_->start();
      });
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

void CanvasView::waitForMore() {
  engine.waitForMore();
  if (idleTimer_) idleTimer_->start();
}

}  // namespace zt
