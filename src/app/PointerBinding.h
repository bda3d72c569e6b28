#pragma once

// The one entry of every pointer event of the application: an event filter
// on the application object, so it sees each mouse, touch and tablet event
// before any widget does, the mouse events Qt makes from tablet and touch
// input included. There it applies the pen rule (while a pen touches the
// surface, and for 30 ms after it leaves, every other pointer kind is
// dropped, so a palm or the mouse Qt makes from a finger cannot draw beside
// the pen) and records lastCursorGlobal. Tablet input that reaches a window
// is not delivered from here: it goes to the host channel as pen calls,
// which come back through handlePointerEvent.

#include <QEvent>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWindow>
#include <functional>
#include <map>
#include <set>

class QInputDevice;
class QPointingDevice;
class QWidget;

namespace zt {

// A pointer event made from a host call, in layout units (the controls'
// specified sizes, before the interface scale).
struct HostPointerEvent {
  enum Phase { Hover, Down, Move, Up, Cancel } phase = Hover;
  enum Kind { Pen = 0, Touch = 1, Mouse = 2 } kind = Pen;
  int pointer = 0;
  QPointF position;
  QPointF delta;
  double pressure = 1.0;
  double pressureMin = 1.0;
  double pressureMax = 1.0;
  bool primaryDown = false;
  qint64 timeStamp = 0;  // microseconds since the epoch
};

class PointerBinding : public QObject {
 public:
  PointerBinding();
  ~PointerBinding() override;

  // ---- the pen rule ------------------------------------------------------------------
  // Pen contacts in progress, by contact id. Only pens count: a touch or a
  // mouse never holds the other kinds off.
  std::set<int> penContacts;
  bool stylusIsDown() const { return !penContacts.empty(); }
  // Restarts the 30 ms that follow the end of a pen contact.
  void restartStylusWasDown();
  // Whether a pointer event of another kind than a pen is dropped now.
  bool dropsNonPenEvents() const;
  static constexpr qint64 penWindowMs = 30;
  // Milliseconds of a monotonic clock; tests step it by hand.
  std::function<qint64()> clock;

  // ---- the pointer path ---------------------------------------------------------------
  // The window host positions refer to; the root window unless set.
  std::function<QWindow *()> defaultWindow;
  QPointer<QWindow> window;
  QWindow *targetWindow() const;
  // The interface scale of layout units (kit::interfaceScale() unless set).
  std::function<double()> scale;
  // Applies the pen rule, records lastCursorGlobal and delivers a host event
  // to the window the standard way. True when a widget took it.
  bool handlePointerEvent(const HostPointerEvent &event);
  // The pen that host events are delivered as: the one of the tablet event
  // being converted, else a device of our own.
  const QPointingDevice *penDevice = nullptr;
  static const QPointingDevice *hostPen();
  static const QPointingDevice *hostTouchScreen();

  // ---- hooks --------------------------------------------------------------------------
  // The drawn cursor of the current document's canvas follows lastCursorGlobal.
  std::function<void()> cursorMoved;
  // Host calls made from Qt input (tablet, proximity, activation, keys).
  std::function<void(const QString &method, const QVariant &argument)> post;

  static bool isPointerEvent(QEvent::Type type);
  static bool isPenDevice(const QInputDevice *device);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  bool feedTablet(QWindow *window, QEvent *event);
  void cancelPenContacts();
  qint64 stylusWasDown_ = -1;  // clock at the end of the last pen contact; -1: none yet
  bool dispatching_ = false;
  bool lastAccepted_ = false;
  // Contact ids of the tablet devices touching now.
  std::map<const QInputDevice *, int> tabletContacts_;
  std::map<int, QPointF> tabletLast_;  // last physical position by contact
  int nextContact_ = 1;
  // Touch points of host calls: the widget each one went down on.
  std::map<int, QPointer<QWidget>> touchTargets_;
};

}  // namespace zt
