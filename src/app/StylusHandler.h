#pragma once

// Pen, touch and hover calls of the host channel turned into pointer events.
// Each call carries one contact (a map) or several (a list of maps) with the
// contact's "identifier", its "type" (0 pen, 1 touch, else mouse), its place
// in physical window pixels ("xGlobal", "yGlobal") and, for a pen, its
// "pressure". The events go through the pointer binding, which applies the
// pen rule and delivers them to the widget under them.

#include <QPointF>
#include <QString>
#include <QVariant>
#include <functional>
#include <map>
#include <stdexcept>

namespace zt {

class App;
class CanvasWidget;
class PointerBinding;

// A call whose argument does not have the form its method expects.
struct HostArgumentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class StylusHandler {
 public:
  StylusHandler(App &app, PointerBinding &binding);

  // Handles one call; true for "hover", "touchDown", "touchMoved",
  // "touchUp" and "touchCancelled". "predictedTouches" and
  // "noPredictedTouches" are acted on and still answer false, like any other
  // method. Throws HostArgumentError, before acting on any contact, when the
  // argument is malformed.
  bool stylusHandler(const QString &method, const QVariant &argument);

  // The last place of each contact, from its down to its up or cancel.
  std::map<int, QPointF> previousPoints;
  bool stylusIsDown() const;

  // A host position (physical window pixels) in layout units.
  static QPointF toLogical(QPointF physical, double scale, double devicePixelRatio);
  QPointF toLogical(QPointF physical) const;

  // The canvas of the current document while it is on screen (tests and
  // the predicted points).
  std::function<CanvasWidget *()> currentCanvas;

 private:
  void contact(const QString &method, const QVariantMap &call);
  void predictedTouches(const QVariantList &points);
  void noPredictedTouches();
  App &app_;
  PointerBinding &binding_;
};

}  // namespace zt
