#include "document/canvas/CanvasWidget.h"

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QWheelEvent>
#include <cmath>

#include "controls/Kit.h"
#include "document/Await.h"
#include "document/Document.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/PointerTrail.h"
#include "paint/CursorOutline.h"
#include "paint/SelectionRecords.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace zt {

QPointF lastCursorGlobal;

namespace {

PointerMode toPointerMode(Mode m) {
  switch (m) {
    case Mode::none:
      return PointerMode::None;
    case Mode::draw:
      return PointerMode::Draw;
    case Mode::lasso:
      return PointerMode::Lasso;
    case Mode::lassozoom:
      return PointerMode::LassoZoom;
    case Mode::zoom:
      return PointerMode::Zoom;
    case Mode::eyedrop:
      return PointerMode::Eyedrop;
    case Mode::eyedropper:
      return PointerMode::Eyedropper;
    case Mode::clicking:
      return PointerMode::Clicking;
    default:
      return PointerMode::Other;
  }
}

bool isMouse(const QPointerEvent *e) {
  return !e->device() || e->device()->type() == QInputDevice::DeviceType::Mouse ||
         e->device()->type() == QInputDevice::DeviceType::TouchPad;
}

}  // namespace

CanvasWidget::CanvasWidget(std::shared_ptr<Document> document, QWidget *parent)
    : QWidget(parent), document_(std::move(document)), input_(this, PointerPrefs::fromPrefs()) {
  canvasView_ = document_->canvasView ? document_->canvasView : CanvasView::attach(*document_);
  tools_ = std::make_unique<ToolSettings>(*document_, this, this);
  showCursorPref_ = getPrefs("showCursor", false);
  detectedHover_ = getPrefs("detectedHover", false);
  setAttribute(Qt::WA_AcceptTouchEvents);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  setTabletTracking(true);
  // The keys belong to the screen's focus scope; a press here hands them to
  // it (focusCanvas), so the canvas takes no focus of its own.
  setFocusPolicy(Qt::NoFocus);
  setMinimumSize(64, 64);
  QPointer<CanvasWidget> self(this);
  canvasView_->requestRepaint = [self] {
    if (self) self->repaintCanvas();
  };
  canvasView_->requestRepaintRect = [self](const QRect &area) {
    if (self) self->repaintViewRect(area);
  };
  viewRest_.setSingleShot(true);
  viewRest_.setInterval(kViewRestMs);
  connect(&viewRest_, &QTimer::timeout, this, [this] {
    canvasView_->setViewMoving(false);
    update();
  });
  canvasView_->cameraChanged = [self] {
    if (self) self->refreshView();
  };
  canvasView_->viewZoomed = [self] {
    if (!self) return;
    self->viewChanged();
    self->zoomChanged();
  };
  refreshView();
  refreshBrushCursor();
  refreshEraseCursor();
}

CanvasWidget::~CanvasWidget() {
  if (canvasView_) {
    canvasView_->requestRepaint = nullptr;
    canvasView_->requestRepaintRect = nullptr;
    canvasView_->setViewMoving(false);
    canvasView_->cameraChanged = nullptr;
    canvasView_->viewZoomed = nullptr;
  }
}

CanvasView &CanvasWidget::canvasView() const {
  return *canvasView_;
}

void CanvasWidget::refreshView() {
  ViewTransform &v = canvasView_->view;
  const Document &d = *document_;
  v.devicePixelRatio = devicePixelRatioF();
  v.canvasSize = QSize(int(d.canvasWidth), int(d.canvasHeight));
  v.cameraMatrix = d.cameraMatrix;
  const bool resized = v.updateMatrix(QSizeF(size()));
  CameraFrame::Inputs in;
  in.viewMatrix = v.viewMatrix;
  in.cameraMatrix = v.cameraMatrix;
  in.cameraZoom = d.cameraScale;
  in.canvasSize = v.canvasSize;
  in.cameraSize = QSize(int(d.cameraWidth), int(d.cameraHeight));
  in.playbackRunning = d.playbackRunning;
  in.viewSize = size();
  in.devicePixelRatio = devicePixelRatioF();
  cameraFrame_.drawCameraFrame(in);
  if (resized) {
    refreshBrushCursor();
    refreshEraseCursor();
  }
  update();
}

// ---- painting ------------------------------------------------------------------------------

void CanvasWidget::repaintCanvas() {
  CanvasView &v = *canvasView_;
  const QRect dirty = v.engine.takeDirtyRect();
  // While a stroke runs only its new dabs change what is shown; composing
  // just the pixels they reach keeps each pen move cheap whatever the canvas
  // size and the number of layers.
  if (v.mode() == Mode::draw && dirty.isValid()) {
    repaintViewRect(wholePixelsWithin(v.view.viewMatrix.mapRect(QRectF(dirty)), rect(), 2));
    return;
  }
  // The canvas is shown as the camera at the playhead frames it; a camera
  // drag moves the view with it.
  refreshView();
}

void CanvasWidget::repaintViewRect(const QRect &area) {
  // The view matrix does not know about the mirrored canvas; the paint does.
  if (input_.prefs.flipCanvas)
    update(QRect(width() - area.x() - area.width(), area.y(), area.width(), area.height()));
  else
    update(area);
}

void CanvasWidget::paintContent(QPainter &p, QRect exposed) {
  p.fillRect(exposed, QColor::fromRgba(0xFF222222));
  p.save();
  if (input_.prefs.flipCanvas) {
    // The artist sees a mirrored canvas; input is mirrored back in toCanvas.
    p.translate(width(), 0);
    p.scale(-1, 1);
    exposed = QRect(width() - exposed.right() - 1, exposed.y(), exposed.width(), exposed.height());
  }
  canvasView_->paint(p, exposed);
  cameraFrame_.paint(p);
  paintOverlay(p);
  p.restore();
}

std::shared_ptr<const QImage> CanvasWidget::recordPicture() {
  const qreal dpr = devicePixelRatioF();
  const QSize px = (QSizeF(size()) * dpr).toSize();
  // What is on the screen is what the freeze keeps showing.
  if (shownComplete_ && shown_.size() == px) return std::make_shared<const QImage>(shown_);
  auto picture = std::make_shared<QImage>(px, QImage::Format_ARGB32_Premultiplied);
  if (picture->isNull()) return picture;
  picture->setDevicePixelRatio(dpr);
  {
    QPainter p(picture.get());
    paintContent(p, rect());
  }
  return picture;
}

void CanvasWidget::paintEvent(QPaintEvent *event) {
  QPainter p(this);
  if (const auto frozen = document_->frozenCanvasPicture) {
    // The document may be half changed below: the picture stands for it.
    p.fillRect(event->rect(), QColor::fromRgba(0xFF222222));
    if (!frozen->isNull()) p.drawImage(0, 0, *frozen);
  } else {
    const qreal dpr = devicePixelRatioF();
    const QSize px = (QSizeF(size()) * dpr).toSize();
    if (shown_.size() != px || shown_.devicePixelRatio() != dpr) {
      shown_ = QImage(px, QImage::Format_ARGB32_Premultiplied);
      shown_.setDevicePixelRatio(dpr);
      shownComplete_ = false;
    }
    const QRect exposed = event->rect();
    if (shown_.isNull()) {
      paintContent(p, exposed);
    } else {
      {
        QPainter into(&shown_);
        into.setClipRect(exposed);
        paintContent(into, exposed);
      }
      p.drawImage(exposed, shown_, QRectF(QPointF(exposed.topLeft()) * dpr, QSizeF(exposed.size()) * dpr));
      if (exposed.contains(rect())) shownComplete_ = true;
    }
  }
  if (!document_->frozenCanvasPicture && overlayShown_ && showsOutline()) {
    const bool eraser = currentCursor_ == ToolCursors::Eraser;
    const QImage &img = eraser ? eraserOutline_ : brushOutline_;
    const double side = (eraser ? eraserOutlineSide_ : brushOutlineSide_) / devicePixelRatioF();
    p.setRenderHint(QPainter::SmoothPixmapTransform, img.width() * 1.0 / devicePixelRatioF() < side);
    p.drawImage(QRectF(lastCursor_ - QPointF(side / 2, side / 2), QSizeF(side, side)), img);
  }
  ++paintCount_;
  input_.frameDrawn();
  notifyFrameDrawn();
}

// ---- overlay: selection and keyframe handles ---------------------------------------------
//
// Drawn over the camera frame at every paint, in view pixels. The hit areas
// are laid out from the selection's state by the paint and again by the
// press, so a press tests the handles the artist sees, also when it comes
// before the paint that shows them.

void CanvasWidget::paintOverlay(QPainter &p) {
  if (document_->playbackRunning) return;
  canvasView_->drawhandles(p);
}

void CanvasWidget::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  refreshView();
  emit viewStateChanged();
}

// ---- cursors --------------------------------------------------------------------------------

bool CanvasWidget::showsOutline() const {
  if (currentCursor_ == ToolCursors::Brush) return !brushOutline_.isNull();
  if (currentCursor_ == ToolCursors::Eraser) return !eraserOutline_.isNull();
  return false;
}

void CanvasWidget::refreshBrushCursor() {
  const CanvasView &v = *canvasView_;
  const int type = document_->brushType;
  if (type < 0 || type >= v.shapes.count()) return;
  brushOutlineSide_ =
      CursorOutlineCache::outlineSide(document_->brushSize, v.view.viewMatrix, devicePixelRatioF());
  brushOutline_ = cursorCache().createCursor(brushOutlineSide_, type, v.shapes.brushImages()[type]);
  setcursor();
}

void CanvasWidget::refreshEraseCursor() {
  const CanvasView &v = *canvasView_;
  const int type = document_->eraseType;
  // A shape index past the loaded shapes (a custom shape was deleted) keeps
  // the outline as it is.
  if (type < 0 || type >= v.shapes.count()) return;
  eraserOutlineSide_ = CursorOutlineCache::outlineSide(v.eraserSize, v.view.viewMatrix, devicePixelRatioF());
  eraserOutline_ = cursorCache().createCursor(eraserOutlineSide_, type, v.shapes.brushImages()[type]);
  setcursor();
}

void CanvasWidget::setcursor() {
  const CanvasView &v = *canvasView_;
  CursorChoiceInputs in;
  in.tool = document_->currentTool;
  in.mode = pointerMode();
  in.altHeld = input_.altHeld;
  in.lassoFill = v.lassoFill;
  in.lassoRunning = v.lassoRunning;
  in.hover = hover_;
  in.currentCursor = currentCursor_;
  const bool keyframeTool =
      in.tool == ToolId::camera || in.tool == ToolId::onionBack || in.tool == ToolId::onionForward;
  // The handles under the pointer: those of the keyframe being edited, or of
  // the floating selection, as the last paint laid them out.
  std::unique_ptr<Stroke> keyStroke;
  const Stroke *stroke = nullptr;
  if (keyframeTool) {
    keyStroke = v.getTransformStroke(in.tool);
    stroke = keyStroke.get();
  } else if (v.isLassoing()) {
    stroke = floatingStroke(document_->history);
  }
  if (stroke && v.handles.valid) {
    in.cornerHandleRects = v.handles.cornerHandleRects;
    in.xHandleRects = v.handles.xHandleRects;
    in.yHandleRects = v.handles.yHandleRects;
    in.rotateHandleRects = v.handles.rotateHandleRects;
    in.pivotRect = v.handles.pivotRect;
    in.selectionOutline = v.handles.selectionOutline;
    in.strokeCentre = lassoBounds(*stroke).center() + QPointF(stroke->x, stroke->y);
    in.strokeRotation = stroke->rotation;
  }
  showCursor(chooseCursor(in));
}

void CanvasWidget::showCursor(int id) {
  if (id != currentCursor_) {
    currentCursor_ = id;
    setCursor(showCursorPref_ ? QCursor(Qt::BlankCursor) : cursors_.byId(id).cursor);
  }
  updateOverlay();
}

void CanvasWidget::noteHover() {
  // Whether this machine has a pointer that hovers is remembered for good
  // the first time one does.
  if (detectedHover_) return;
  detectedHover_ = true;
  savePrefsNow({{QStringLiteral("detectedHover"), PrefValue(true)}});
}

QRect CanvasWidget::overlayRect() const {
  if (!overlayShown_ || !showsOutline()) return QRect();
  const int sideDevice = currentCursor_ == ToolCursors::Eraser ? eraserOutlineSide_ : brushOutlineSide_;
  const double side = sideDevice / devicePixelRatioF();
  return QRectF(lastCursor_ - QPointF(side / 2, side / 2), QSizeF(side, side))
      .toAlignedRect()
      .adjusted(-2, -2, 2, 2);
}

void CanvasWidget::updateOverlay() {
  const QRect r = overlayRect();
  if (r == lastOverlayRect_) return;
  update(lastOverlayRect_.united(r));
  lastOverlayRect_ = r;
}

void CanvasWidget::followLastCursor() {
  pointerAt(mapFromGlobal(lastCursorGlobal));
}

void CanvasWidget::hideDrawnCursor() {
  overlayShown_ = false;
  updateOverlay();
}

void CanvasWidget::reapplyCursor() {
  setCursor(showCursorPref_ ? QCursor(Qt::BlankCursor) : cursors_.byId(currentCursor_).cursor);
}

void CanvasWidget::pointerAt(QPointF local) {
  lastCursor_ = local;
  updateOverlay();
}

// ---- input events ---------------------------------------------------------------------------

void CanvasWidget::tabletEvent(QTabletEvent *event) {
  const QPointF pos = event->position();
  // A puck or a pen without a pressure sensor has no reading: full pressure.
  // The eraser end is a stylus like the tip; the tool decides what it does.
  const bool sensesPressure = !event->pointingDevice() || event->pointingDevice()->capabilities().testFlag(
                                                              QInputDevice::Capability::Pressure);
  const double pressure = eventPressure(
      PointerKind::Stylus, sensesPressure ? std::optional<double>(event->pressure()) : std::nullopt, 1.0);
  overlayShown_ = true;
  pointerAt(pos);
  switch (event->type()) {
    case QEvent::TabletPress:
      endLostPenGesture();
      penDown_ = true;
      penAt_ = pos;
      input_.pointerDown(PointerKind::Stylus, pos, pressure);
      break;
    case QEvent::TabletMove:
      // The pen is off the surface and its release never came.
      if (penDown_ && event->buttons() == Qt::NoButton && event->pressure() <= 0) endLostPenGesture();
      if (penDown_) {
        penAt_ = pos;
        input_.pointerMove(PointerKind::Stylus, pos, pressure);
      } else {
        noteHover();
        setHover(input_.toCanvas(pos).x(), input_.toCanvas(pos).y());
      }
      break;
    case QEvent::TabletRelease:
      penDown_ = false;
      input_.pointerUp(PointerKind::Stylus, pos);
      break;
    default:
      break;
  }
  // Accepted, so Qt makes no mouse events of it.
  event->accept();
}

void CanvasWidget::endLostMouseGesture() {
  if (!mousePressed_) return;
  mousePressed_ = false;
  PointerTrail::instance().stop();
  input_.pointerUp(PointerKind::Mouse, mouseAt_);
}

void CanvasWidget::endLostPenGesture() {
  if (!penDown_) return;
  penDown_ = false;
  input_.pointerUp(PointerKind::Stylus, penAt_);
}

void CanvasWidget::mousePressEvent(QMouseEvent *event) {
  if (!isMouse(event) || event->button() != Qt::LeftButton) return;
  // A press while the last one is still down: that one's release was lost.
  endLostMouseGesture();
  mousePressed_ = true;
  mouseAt_ = event->position();
  pointerAt(event->position());
  PointerTrail::instance().follow(mapToGlobal(event->position()), event->timestamp());
  input_.pointerDown(PointerKind::Mouse, event->position(), 1.0);
  // Moves the system recorded before this press reached us.
  takeRecordedMoves(std::nullopt);
}

void CanvasWidget::takeRecordedMoves(std::optional<QPointF> move) {
  for (QPointF global :
       PointerTrail::instance().take(move ? std::optional(mapToGlobal(*move)) : std::nullopt)) {
    mouseAt_ = mapFromGlobal(global);
    input_.pointerMove(PointerKind::Mouse, mouseAt_, 1.0);
  }
}

void CanvasWidget::mouseMoveEvent(QMouseEvent *event) {
  if (!isMouse(event)) return;
  overlayShown_ = true;
  pointerAt(event->position());
  // The button is up and its release never came here: the gesture ended
  // where it was last seen, and this move is a hover.
  if (mousePressed_ && !event->buttons().testFlag(Qt::LeftButton)) endLostMouseGesture();
  if (mousePressed_) {
    // The recorded moves hold this one and any the system folded into it.
    if (PointerTrail::instance().following()) {
      takeRecordedMoves(event->position());
      return;
    }
    mouseAt_ = event->position();
    input_.pointerMove(PointerKind::Mouse, event->position(), 1.0);
  } else {
    noteHover();
    const QPointF c = input_.toCanvas(event->position());
    setHover(c.x(), c.y());
  }
}

void CanvasWidget::mouseReleaseEvent(QMouseEvent *event) {
  if (!isMouse(event) || event->button() != Qt::LeftButton || !mousePressed_) return;
  mousePressed_ = false;
  pointerAt(event->position());
  takeRecordedMoves(std::nullopt);
  PointerTrail::instance().stop();
  input_.pointerUp(PointerKind::Mouse, event->position());
}

void CanvasWidget::wheelEvent(QWheelEvent *event) {
  ViewTransform &v = canvasView_->view;
  if (event->modifiers() & Qt::ControlModifier) {
    // Zoom about the pointer, as the zoom tool's click does.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) return;
    const int from =
        v.zoomPercent != 0 ? v.zoomPercent : int(std::lround(v.viewScale * 100 * v.devicePixelRatio));
    const int to = std::clamp(int(std::lround(from * std::pow(1.25, steps))), 25, std::max(25, v.maxZoom()));
    const QPointF f = event->position() - QPointF(v.size.width() / 2, v.size.height() / 2);
    v.viewPan -= f;
    v.setZoom(to);
    v.viewPan += f;
    v.updateMatrix();
    zoomChanged();
  } else {
    QPointF delta = event->pixelDelta();
    if (delta.isNull()) delta = QPointF(event->angleDelta()) / 120.0 * 40.0;
    if (event->modifiers() & Qt::ShiftModifier) delta = QPointF(delta.y(), delta.x());
    v.viewPan += delta;
    v.updateMatrix();
  }
  viewChanged();
  event->accept();
}

bool CanvasWidget::event(QEvent *event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      touchEvent(static_cast<QTouchEvent *>(event));
      return true;
    default:
      return QWidget::event(event);
  }
}

void CanvasWidget::touchEvent(QTouchEvent *event) {
  const bool cancel = event->type() == QEvent::TouchCancel;
  std::vector<TwoFingerRecognizer::Touch> down;
  for (const QEventPoint &pt : event->points()) {
    // From the global place: touches made of host calls carry only that.
    const QPointF pos = mapFromGlobal(pt.globalPosition());
    if (cancel || pt.state() == QEventPoint::Released) {
      input_.pointerUp(PointerKind::Touch, pos);
      continue;
    }
    if (pt.state() == QEventPoint::Pressed)
      input_.pointerDown(PointerKind::Touch, pos, 1.0);
    else if (pt.state() == QEventPoint::Updated)
      input_.pointerMove(PointerKind::Touch, pos, 1.0);
    down.push_back({pt.id(), pt.globalPosition(), pos});
  }
  twoFingers_.update(down, qint64(event->timestamp()), input_);
  event->accept();
}

void CanvasWidget::enterEvent(QEnterEvent *event) {
  overlayShown_ = true;
  pointerAt(event->position());
  QWidget::enterEvent(event);
}

void CanvasWidget::leaveEvent(QEvent *event) {
  if (!penDown_) {
    overlayShown_ = false;
    updateOverlay();
  }
  QWidget::leaveEvent(event);
}

void CanvasWidget::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Alt) {
    input_.altHeld = true;
    setcursor();
  }
  QWidget::keyPressEvent(event);
}

void CanvasWidget::keyReleaseEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Alt) {
    input_.altHeld = false;
    setcursor();
  }
  QWidget::keyReleaseEvent(event);
}

// ---- PointerTarget ----------------------------------------------------------------------------

int CanvasWidget::currentTool() const {
  return document_->currentTool;
}
bool CanvasWidget::playbackRunning() const {
  return document_->playbackRunning;
}
PointerMode CanvasWidget::pointerMode() const {
  return toPointerMode(canvasView_->mode());
}

void CanvasWidget::setPointerMode(PointerMode mode) {
  switch (mode) {
    case PointerMode::None:
      canvasView_->setMode(Mode::none);
      break;
    case PointerMode::Draw:
      canvasView_->setMode(Mode::draw);
      break;
    case PointerMode::Lasso:
      canvasView_->setMode(Mode::lasso);
      break;
    case PointerMode::LassoZoom:
      canvasView_->setMode(Mode::lassozoom);
      break;
    case PointerMode::Zoom:
      canvasView_->setMode(Mode::zoom);
      break;
    case PointerMode::Eyedrop:
      canvasView_->setMode(Mode::eyedrop);
      break;
    case PointerMode::Eyedropper:
      canvasView_->setMode(Mode::eyedropper);
      break;
    case PointerMode::Clicking:
      canvasView_->setMode(Mode::clicking);
      break;
    case PointerMode::Other:
      break;
  }
}

bool CanvasWidget::isLassoing() const {
  const Mode m = canvasView_->mode();
  return m == Mode::lasso || m == Mode::lassozoom || m == Mode::transform || m == Mode::scaling ||
         m == Mode::rotating || m == Mode::movePivot || m == Mode::clicking;
}

bool CanvasWidget::eyedropperActive() const {
  return canvasView_->eyedropperActive;
}
bool CanvasWidget::pressureSensitive() const {
  return canvasView_->pressureSensitive;
}
ViewTransform &CanvasWidget::view() {
  return canvasView_->view;
}

void CanvasWidget::viewChanged() {
  // Steps of a pan, zoom or rotation show the kept frame through the new
  // view; a short rest brings the exact composition back.
  canvasView_->setViewMoving(true);
  viewRest_.start();
  refreshView();
  emit viewStateChanged();
}

void CanvasWidget::zoomChanged() {
  // The outlines follow the zoom; rendered in a queued action so that a
  // pinch is not held up by them.
  QPointer<CanvasWidget> self(this);
  detach(doInOrder([self] {
    if (!self) return;
    self->refreshBrushCursor();
    self->refreshEraseCursor();
  }));
}

QCoro::Task<void> CanvasWidget::drawBegan(double x, double y, double pressure) {
  auto view = canvasView_;
  view->pointerDraws = input_.pointerDraws;
  ZT_AWAIT(view->mousedown(x, y, pressure));
}

QCoro::Task<void> CanvasWidget::drawMoved(double x, double y, double pressure) {
  auto view = canvasView_;
  view->pointerDraws = input_.pointerDraws;
  ZT_AWAIT(view->mousemove(x, y, pressure));
  // Moving a selection shows the hand whatever lies under the pointer.
  if (view->mode() == Mode::transform && !keyframeToolNow()) showCursor(ToolCursors::Click);
}

QCoro::Task<void> CanvasWidget::drawEnded(double x, double y) {
  auto view = canvasView_;
  view->pointerDraws = input_.pointerDraws;
  const bool picking = view->mode() == Mode::eyedropper;
  ZT_AWAIT(view->mouseup(x, y));
  if (picking) {
    // The pick is made: the eyedropper disengages and the tool's cursor returns.
    view->eyedropperActive = false;
    if (view->mode() == Mode::eyedropper) view->setMode(Mode::none);
    // The picked colour becomes the brush colour, saved like any other.
    tools_->setBrushColor(true);
    setcursor();
  }
}

QCoro::Task<void> CanvasWidget::cancelFirstPointer(bool pointerDraws) {
  auto view = canvasView_;
  auto doc = document_;
  doc->cancellingGesture = true;
  const int tool = doc->currentTool;
  const Mode m = view->mode();
  const bool dragging = m != Mode::none && m != Mode::zoom;
  if (tool == ToolId::camera && dragging) {
    ZT_AWAIT(view->cameraCancel());
  } else if ((tool == ToolId::onionBack || tool == ToolId::onionForward) && dragging) {
    ZT_AWAIT(view->transformCancel());
  } else if (m == Mode::draw && pointerDraws) {
    ZT_AWAIT(view->cancelStroke());
  } else if (m == Mode::lasso && view->lassoRunning) {
    ZT_AWAIT(view->cancelLassoStroke());
  }
  // An armed press that never moved must not draw, lasso or move later.
  view->downPending = false;
  view->lassoDownPending = false;
  view->selectionMovePending = false;
  doc->cancellingGesture = false;
  view->drawCanvas();
  setcursor();
}

bool CanvasWidget::keyframeToolNow() const {
  const int t = document_->currentTool;
  return t == ToolId::camera || t == ToolId::onionBack || t == ToolId::onionForward;
}

void CanvasWidget::focusCanvas() {
  // The focused control (a field being edited) loses the keys and the
  // screen's focus scope takes them.
  QWidget *scope = kit::focusScopeOf(this);
  // A canvas on its own (no screen around it) keeps the keys itself.
  if (!scope || !scope->isVisible()) scope = this;
  if (!scope->hasFocus()) scope->setFocus(Qt::MouseFocusReason);
}

void CanvasWidget::setAltHeld(bool held) {
  input_.altHeld = held;
  setcursor();
}

void CanvasWidget::setHover(double x, double y) {
  hover_ = QPointF(x, y);
  setcursor();
}

void CanvasWidget::drawCanvas() {
  canvasView_->drawCanvas();
}

QCoro::Task<void> CanvasWidget::undoPressed() {
  auto doc = document_;
  ZT_AWAIT(doc->undoPressed(false));
}

QCoro::Task<void> CanvasWidget::redoPressed() {
  auto doc = document_;
  ZT_AWAIT(doc->redoPressed(false));
}

// ---- ToolHost ---------------------------------------------------------------------------------

void CanvasWidget::stopPlayback() {
  document_->ifPlayingThenStop();
}

QCoro::Task<void> CanvasWidget::ifLassoThenCancel() {
  // A floating selection goes back into the drawing, a stroke is finished,
  // an armed eyedropper is put down.
  auto doc = document_;
  ZT_AWAIT(doc->ifLassoThenCancel());
  setcursor();
}

QCoro::Task<void> CanvasWidget::ifLassoOrDrawingThenFinish() {
  auto view = canvasView_;
  // A drag, a click or a gesture over a selection collapses to the floating
  // state: the view tool takes the pointer over, the selection stays.
  if (view->isLassoing() && !view->lassoRunning) view->setMode(Mode::lasso);
  if (view->mode() == Mode::lasso && view->lassoRunning) {
    ZT_AWAIT(view->finishLassoStroke());
    view->setMode(Mode::lasso);
  } else if (view->mode() == Mode::draw) {
    ZT_AWAIT(view->finishStroke());
    view->setMode(Mode::none);
  }
  view->downPending = false;
  view->lassoDownPending = false;
  view->selectionMovePending = false;
  view->drawCanvas();
  // The pen may still be down: the new view tool goes on with the drag.
  ZT_AWAIT(input_.continueDragWithCurrentTool());
}

QCoro::Task<void> CanvasWidget::setBrushType(int index) {
  (void)index;  // both outlines read their shape from the document
  refreshBrushCursor();
  refreshEraseCursor();
  co_return;
}

void CanvasWidget::toolChanged(int tool) {
  emit toolSelected(tool);
  update();
}

}  // namespace zt
