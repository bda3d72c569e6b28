/*
 * Checks host calls about pen, touch and hover, turns each contact into a HostPointerEvent in
 * layout units and passes it to the pointer binding. A malformed argument throws before any
 * contact is acted on, so a list of contacts is handled whole or not at all. Down, move and end
 * calls are tied together by the contact's identifier: the last place is kept between them to give
 * moves their delta, and pen identifiers are also noted in the binding. Predicted points skip the
 * binding and go straight to the current canvas's engine, in canvas coordinates.
 */
#include "app/StylusHandler.h"

#include <QDateTime>
#include <QTransform>
#include <QWindow>
#include <vector>

#include "app/App.h"
#include "app/PointerBinding.h"
#include "controls/Kit.h"
#include "document/Document.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/CanvasWidget.h"

namespace zt {

namespace {

// Goes by the stored type, not by whether QVariant could convert: the string "5" and a bool are
// both refused.
bool isNumber(const QVariant &v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
      return true;
    default:
      return false;
  }
}

// A whole-valued double passes, so 3.0 is an integer and 3.5 is not. The range test keeps the
// narrowing to int in integer() lossless.
bool isInteger(const QVariant &v) {
  if (!isNumber(v)) return false;
  const double d = v.toDouble();
  return d == double(qint64(d)) && d >= -2147483648.0 && d <= 2147483647.0;
}

double number(const QVariantMap &m, const char *key) {
  // A missing key gives an invalid QVariant, which fails the type test and throws just as a wrong
  // type does.
  const QVariant v = m.value(QString::fromLatin1(key));
  if (!isNumber(v)) throw HostArgumentError(std::string("expected a number for ") + key);
  return v.toDouble();
}

int integer(const QVariantMap &m, const char *key) {
  const QVariant v = m.value(QString::fromLatin1(key));
  if (!isInteger(v)) throw HostArgumentError(std::string("expected an integer for ") + key);
  return int(v.toLongLong());
}

// A single map becomes a list of one. An empty list passes, so such a call does nothing and is
// still answered as handled.
QVariantList mapsOf(const QVariant &argument) {
  if (argument.typeId() == QMetaType::QVariantMap) return {argument};
  if (argument.typeId() != QMetaType::QVariantList)
    throw HostArgumentError("expected a map or a list of maps");
  const QVariantList list = argument.toList();
  for (const QVariant &v : list)
    if (v.typeId() != QMetaType::QVariantMap) throw HostArgumentError("expected a list of maps");
  return list;
}

}  // namespace

StylusHandler::StylusHandler(App &app, PointerBinding &binding) : app_(app), binding_(binding) {
  // Looked up afresh on each call, so it follows a change of document; callers must expect null.
  currentCanvas = [this]() -> CanvasWidget * {
    if (!app_.currentDocument) return nullptr;
    auto *view = qobject_cast<MainWindow *>(app_.viewOf(app_.currentDocument.get()));
    CanvasWidget *canvas = view ? view->canvas() : nullptr;
    return canvas && canvas->isVisible() ? canvas : nullptr;
  };
}

bool StylusHandler::stylusIsDown() const {
  return binding_.stylusIsDown();
}

QPointF StylusHandler::toLogical(QPointF physical, double scale, double devicePixelRatio) {
  // With scale 1.5 and a pixel ratio of 2, physical 300 becomes 300 / 1.5 / 2 = 100.
  return physical / scale / devicePixelRatio;
}

QPointF StylusHandler::toLogical(QPointF physical) const {
  QWindow *w = binding_.targetWindow();
  const double s = binding_.scale ? binding_.scale() : kit::interfaceScale();
  return toLogical(physical, s, w ? w->devicePixelRatio() : 1.0);
}

bool StylusHandler::stylusHandler(const QString &method, const QVariant &argument) {
  const bool hover = method == QLatin1String("hover");
  if (hover || method == QLatin1String("touchDown") || method == QLatin1String("touchMoved") ||
      method == QLatin1String("touchUp") || method == QLatin1String("touchCancelled")) {
    const QVariantList calls = mapsOf(argument);
    // Every contact is checked before any is acted on.
    for (const QVariant &v : calls) {
      const QVariantMap m = v.toMap();
      const int type = integer(m, "type");
      // The values are dropped here; these calls are made only for the exception they may throw.
      // They must cover whatever contact() reads, or a later contact could throw after earlier
      // ones were delivered.
      number(m, "xGlobal");
      number(m, "yGlobal");
      if (hover) continue;
      integer(m, "identifier");
      if (type == 0 && method != QLatin1String("touchCancelled")) number(m, "pressure");
    }
    for (const QVariant &v : calls) contact(method, v.toMap());
    return true;
  }
  if (method == QLatin1String("predictedTouches")) {
    if (argument.typeId() != QMetaType::QVariantList) throw HostArgumentError("expected a list of maps");
    const QVariantList points = argument.toList();
    for (const QVariant &v : points) {
      if (v.typeId() != QMetaType::QVariantMap) throw HostArgumentError("expected a list of maps");
      const QVariantMap m = v.toMap();
      number(m, "xGlobal");
      number(m, "yGlobal");
      number(m, "pressure");
    }
    // The points were checked above even if predictedTouches() then ignores them because the
    // preference is off or no pen is down.
    predictedTouches(points);
    return false;
  }
  if (method == QLatin1String("noPredictedTouches")) noPredictedTouches();
  return false;
}

void StylusHandler::contact(const QString &method, const QVariantMap &call) {
  HostPointerEvent ev;
  const int type = integer(call, "type");
  ev.kind = type == 0 ? HostPointerEvent::Pen : type == 1 ? HostPointerEvent::Touch : HostPointerEvent::Mouse;
  ev.position = toLogical(QPointF(number(call, "xGlobal"), number(call, "yGlobal")));
  // Milliseconds scaled to microseconds.
  ev.timeStamp = QDateTime::currentMSecsSinceEpoch() * 1000;
  if (method == QLatin1String("hover")) {
    ev.phase = HostPointerEvent::Hover;
    binding_.handlePointerEvent(ev);
    return;
  }
  const int id = integer(call, "identifier");
  ev.pointer = id;
  const bool pen = ev.kind == HostPointerEvent::Pen;
  if (method != QLatin1String("touchCancelled")) {
    ev.pressure = pen ? number(call, "pressure") : 1.0;
    // Touch and mouse have no varying pressure: minimum and value are both 1.
    ev.pressureMin = pen ? 0.0 : 1.0;
  }
  if (method == QLatin1String("touchDown")) {
    previousPoints[id] = ev.position;
    ev.phase = HostPointerEvent::Down;
    ev.primaryDown = true;
    binding_.handlePointerEvent(ev);
    if (pen) binding_.penContacts.insert(id);
  } else if (method == QLatin1String("touchMoved")) {
    auto previous = previousPoints.find(id);
    if (previous == previousPoints.end()) return;  // a move without its down
    ev.phase = HostPointerEvent::Move;
    // Measured from the contact's last place, so (100, 50) to (104, 47) gives (4, -3). The stored
    // place is replaced only after this.
    ev.delta = ev.position - previous->second;
    ev.primaryDown = true;
    binding_.handlePointerEvent(ev);
    previousPoints[id] = ev.position;
  } else {
    ev.phase = method == QLatin1String("touchUp") ? HostPointerEvent::Up : HostPointerEvent::Cancel;
    // Unlike a move, an end is delivered even when no down was recorded for the identifier.
    binding_.handlePointerEvent(ev);
    // Only the end of a pen contact opens the pen's window.
    if (binding_.penContacts.erase(id) > 0 || pen) binding_.restartStylusWasDown();
    previousPoints.erase(id);
  }
}

void StylusHandler::predictedTouches(const QVariantList &points) {
  if (!app_.prefs.usePredictedTouchesPref || !stylusIsDown()) return;
  CanvasWidget *canvas = currentCanvas ? currentCanvas() : nullptr;
  QWindow *w = binding_.targetWindow();
  if (!canvas || !w) return;
  bool invertible = false;
  // Maps view positions back to the canvas; a matrix without an inverse leaves the old prediction
  // in place.
  const QTransform toCanvas = canvas->canvasView().view.viewMatrix.inverted(&invertible);
  if (!invertible) return;
  const double s = binding_.scale ? binding_.scale() : kit::interfaceScale();
  std::vector<StrokePoint> predicted;
  for (const QVariant &v : points) {
    const QVariantMap m = v.toMap();
    const QPointF logical = toLogical(QPointF(number(m, "xGlobal"), number(m, "yGlobal")));
    // Multiplying by the scale undoes that part of toLogical(), leaving only the pixel ratio
    // divided out: physical 300 at scale 1.5 and ratio 2 is 100, then 150 in the window.
    const QPointF global = w->mapToGlobal(logical * s);
    lastCursorGlobal = global;
    QPointF local = canvas->mapFromGlobal(global);
    // The artist sees the canvas mirrored; the stroke lives unmirrored.
    if (app_.prefs.flipCanvasPref) local.setX(canvas->width() - local.x());
    const QPointF c = toCanvas.map(local);
    StrokePoint p;
    p.x = c.x();
    p.y = c.y();
    p.pressure = number(m, "pressure");
    p.rotation = 0;
    predicted.push_back(p);
  }
  // Replaces the earlier prediction as a whole; points are not added to it.
  canvas->canvasView().engine.predictedPoints = std::move(predicted);
  canvas->drawCanvas();
  if (app_.prefs.showCursorPref) canvas->followLastCursor();
}

void StylusHandler::noPredictedTouches() {
  if (!app_.prefs.usePredictedTouchesPref || !stylusIsDown()) return;
  CanvasWidget *canvas = currentCanvas ? currentCanvas() : nullptr;
  if (!canvas) return;
  canvas->canvasView().engine.predictedPoints.reset();
  canvas->drawCanvas();
}

}  // namespace zt
