/*
 * Filters the application's pointer events and delivers host pointer calls as Qt events. Tablet
 * input on a window is turned into calls through the post hook, and handlePointerEvent makes fresh
 * Qt events from host events and sends them to the target window or widget. Both directions obey
 * the same pen rule, kept in penContacts and stylusWasDown_. They also meet in two flags:
 * dispatching_ keeps the filter off events sent from here, and lastAccepted_ carries the outcome
 * of a delivery back to the tablet event that caused it.
 */
#include "app/PointerBinding.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QVariant>
#include <QWidget>

#include "controls/Kit.h"
#include "document/canvas/CanvasWidget.h"
#include "utils/SystemInfo.h"

namespace zt {

PointerBinding::PointerBinding() : clock(steadyMs) {
  // The application object must exist before this binding is made. A filter on it runs ahead of
  // filters on the single objects.
  QCoreApplication::instance()->installEventFilter(this);
}

PointerBinding::~PointerBinding() = default;

// Made on first use and never deleted, because Qt events refer to their device by plain pointer.
const QPointingDevice *PointerBinding::hostPen() {
  static auto *device = new QPointingDevice(
      QStringLiteral("host pen"), 0, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
      QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
  return device;
}

const QPointingDevice *PointerBinding::hostTouchScreen() {
  static auto *device =
      new QPointingDevice(QStringLiteral("host touch"), 0, QInputDevice::DeviceType::TouchScreen,
                          QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 10, 0);
  return device;
}

void PointerBinding::restartStylusWasDown() {
  stylusWasDown_ = clock();
}

// With the last contact ended at clock 1000, an event at 1029 is still dropped and one at 1030
// passes.
bool PointerBinding::dropsNonPenEvents() const {
  // Before any pen contact has ended there is no window to wait out.
  return stylusIsDown() || (stylusWasDown_ >= 0 && clock() - stylusWasDown_ < penWindowMs);
}

// The window pointer turns null by itself when that window is destroyed, and the default applies
// again. The result is null when neither is there.
QWindow *PointerBinding::targetWindow() const {
  if (window) return window;
  return defaultWindow ? defaultWindow() : nullptr;
}

// eventFilter casts to QPointerEvent on the strength of this list, so only types of that class may
// be added. Types left out, such as wheel events, pass the pen rule untouched.
bool PointerBinding::isPointerEvent(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
      return true;
    default:
      return false;
  }
}

// An event without a device counts as no pen and so falls under the pen rule.
bool PointerBinding::isPenDevice(const QInputDevice *device) {
  if (!device) return false;
  const auto type = device->type();
  return type == QInputDevice::DeviceType::Stylus || type == QInputDevice::DeviceType::Airbrush ||
         type == QInputDevice::DeviceType::Puck;
}

// False covers several cases: dropped by the pen rule, no window, a hovering touch, no widget
// under the finger, or an event nobody accepted. The event is sent synchronously, so lastAccepted_
// is final on return.
bool PointerBinding::handlePointerEvent(const HostPointerEvent &event) {
  lastAccepted_ = false;
  if (event.kind != HostPointerEvent::Pen && dropsNonPenEvents()) return false;
  QWindow *w = targetWindow();
  if (!w) return false;
  // Layout units are placed at the interface scale: a control specified at
  // 100 sits at 77 window pixels at scale 0.77.
  const double s = scale ? scale() : kit::interfaceScale();
  const QPointF local = event.position * s;
  const QPointF global = w->mapToGlobal(local);
  // A cancel does not count as pointer movement, so the recorded cursor stays where it was.
  if (event.phase != HostPointerEvent::Cancel) {
    lastCursorGlobal = global;
    if (cursorMoved) cursorMoved();
  }
  const Qt::KeyboardModifiers modifiers = QGuiApplication::keyboardModifiers();
  const bool press = event.phase == HostPointerEvent::Down;
  const bool ends = event.phase == HostPointerEvent::Up || event.phase == HostPointerEvent::Cancel;
  // Qt wants the button that changed on a press or release and none on a move; what is held down
  // goes in buttons.
  const Qt::MouseButton button = press || ends ? Qt::LeftButton : Qt::NoButton;
  const Qt::MouseButtons buttons = event.primaryDown ? Qt::MouseButtons(Qt::LeftButton) : Qt::NoButton;
  const ulong stamp = ulong(event.timeStamp / 1000);
  // sendEvent runs the application's filter again. Without this flag a tablet event made here
  // would enter feedTablet and be posted once more, without end.
  dispatching_ = true;
  bool accepted = false;
  switch (event.kind) {
    case HostPointerEvent::Pen: {
      // Qt has no cancel for a pen: the contact ends where it was, which
      // also ends Qt's own grab of the widget it went down on.
      const QEvent::Type type = press  ? QEvent::TabletPress
                                : ends ? QEvent::TabletRelease
                                       : QEvent::TabletMove;
      QTabletEvent ev(type, penDevice ? penDevice : hostPen(), local, global, event.pressure, 0, 0, 0, 0, 0,
                      modifiers, button, buttons);
      ev.setTimestamp(stamp);
      // Cleared beforehand, so that isAccepted() after the send is true only when a receiver took
      // the event.
      ev.setAccepted(false);
      QCoreApplication::sendEvent(w, &ev);
      accepted = ev.isAccepted();
      break;
    }
    case HostPointerEvent::Mouse: {
      const QEvent::Type type = press  ? QEvent::MouseButtonPress
                                : ends ? QEvent::MouseButtonRelease
                                       : QEvent::MouseMove;
      QMouseEvent ev(type, local, local, global, button, buttons, modifiers,
                     QPointingDevice::primaryPointingDevice());
      ev.setTimestamp(stamp);
      ev.setAccepted(false);
      QCoreApplication::sendEvent(w, &ev);
      accepted = ev.isAccepted();
      break;
    }
    case HostPointerEvent::Touch: {
      // There is no touch event for a finger that is not touching, so only the cursor position
      // above is recorded.
      if (event.phase == HostPointerEvent::Hover) break;
      const QEventPoint::State state = press  ? QEventPoint::State::Pressed
                                       : ends ? QEventPoint::State::Released
                                              : QEventPoint::State::Updated;
      const QEvent::Type type = press                                     ? QEvent::TouchBegin
                                : event.phase == HostPointerEvent::Cancel ? QEvent::TouchCancel
                                : ends                                    ? QEvent::TouchEnd
                                                                          : QEvent::TouchUpdate;
      // Straight to the widget the finger went down on: a touch sent to a
      // window is taken for the platform's own and needs its device state.
      // Qt offers no public way to give such a point its local place, so
      // it carries its global one (what the canvas reads).
      if (press) {
        QWidget *top = nullptr;
        for (QWidget *t : QApplication::topLevelWidgets())
          if (t->windowHandle() == w) top = t;
        // The search climbs from the child under the finger to the nearest ancestor that accepts
        // touch. If there is none, null is stored and the finger's later events go nowhere either.
        QWidget *under = top ? top->childAt(local.toPoint()) : nullptr;
        while (under && !under->testAttribute(Qt::WA_AcceptTouchEvents)) under = under->parentWidget();
        touchTargets_[event.pointer] = under;
      }
      // The widget chosen at the press gets the moves and the end as well, even when the finger
      // has slid off it. A pointer without a press, or whose widget has since been destroyed,
      // gives null.
      QWidget *target = touchTargets_[event.pointer];
      if (ends) touchTargets_.erase(event.pointer);
      if (!target) break;
      const QPointF inTarget = target->mapFromGlobal(global);
      QEventPoint point(event.pointer, state, inTarget, global);
      QTouchEvent ev(type, hostTouchScreen(), modifiers, {point});
      ev.setTimestamp(stamp);
      QCoreApplication::sendEvent(target, &ev);
      accepted = ev.isAccepted();
      break;
    }
  }
  dispatching_ = false;
  lastAccepted_ = accepted;
  return accepted;
}

// Returns true in every case, so Qt never delivers the original event itself. Its accepted flag is
// set from lastAccepted_, which reflects the delivery only if the posted call has reached
// handlePointerEvent before post returns.
bool PointerBinding::feedTablet(QWindow *w, QEvent *event) {
  auto *te = static_cast<QTabletEvent *>(event);
  const QInputDevice *device = te->device();
  // Host positions are physical window pixels.
  const QPointF physical = te->position() * w->devicePixelRatio();
  QVariantMap call{{QStringLiteral("type"), 0},
                   {QStringLiteral("xGlobal"), physical.x()},
                   {QStringLiteral("yGlobal"), physical.y()}};
  window = w;
  // Set only while the calls below run, so that a pen event made from them carries the real
  // device. It is reset before returning, since this pointer does not keep the device alive.
  penDevice = te->pointingDevice();
  // What nothing delivered counts as taken: Qt makes no mouse events of it.
  lastAccepted_ = true;
  auto contact = tabletContacts_.find(device);
  // Only contacts carry an identifier and pressure; a hover goes out without them. The position is
  // kept for cancelPenContacts, which has no event to take one from.
  const auto withContact = [&](int id) {
    call.insert(QStringLiteral("identifier"), id);
    call.insert(QStringLiteral("pressure"), te->pressure());
    tabletLast_[id] = physical;
  };
  switch (event->type()) {
    case QEvent::TabletPress:
      if (te->button() != Qt::LeftButton) {
        // A barrel button, with the tip down or not.
        if (post) post(QStringLiteral("penButtonPressed"), QVariant());
        break;
      }
      // A press on a device that already has a contact keeps its id. New contacts count up from 1,
      // so an id is not used again after a release.
      if (contact == tabletContacts_.end()) contact = tabletContacts_.emplace(device, nextContact_++).first;
      withContact(contact->second);
      if (post) post(QStringLiteral("touchDown"), call);
      break;
    case QEvent::TabletMove:
      if (contact == tabletContacts_.end()) {
        if (post) post(QStringLiteral("hover"), call);
      } else {
        withContact(contact->second);
        if (post) post(QStringLiteral("touchMoved"), call);
      }
      break;
    case QEvent::TabletRelease:
      // Letting go of a barrel button does not end the contact. A release without a contact is
      // ignored too, so a contact that was cancelled gets no touchUp afterwards.
      if (te->button() != Qt::LeftButton || contact == tabletContacts_.end()) break;
      withContact(contact->second);
      tabletLast_.erase(contact->second);
      tabletContacts_.erase(contact);
      if (post) post(QStringLiteral("touchUp"), call);
      break;
    default:
      break;
  }
  penDevice = nullptr;
  event->setAccepted(lastAccepted_);
  return true;
}

void PointerBinding::cancelPenContacts() {
  // A release that happens outside the window never arrives: the contacts
  // end here, or every mouse and touch event would be dropped for good.
  const auto contacts = tabletContacts_;
  // Emptied before anything is posted, so code run by the calls finds no open contact.
  tabletContacts_.clear();
  for (const auto &[device, id] : contacts) {
    const QPointF at = tabletLast_[id];
    tabletLast_.erase(id);
    if (post)
      post(QStringLiteral("touchCancelled"), QVariantMap{{QStringLiteral("identifier"), id},
                                                         {QStringLiteral("type"), 0},
                                                         {QStringLiteral("xGlobal"), at.x()},
                                                         {QStringLiteral("yGlobal"), at.y()}});
  }
  // Whatever the calls above left in penContacts is cleared here, and the 30 ms wait starts as
  // after a normal lift.
  if (!penContacts.empty()) {
    penContacts.clear();
    restartStylusWasDown();
  }
}

// Returning true swallows the event before its receiver sees it. Activation and proximity events
// always pass on, since this code only reports them.
bool PointerBinding::eventFilter(QObject *watched, QEvent *event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::ApplicationStateChange && watched == QCoreApplication::instance()) {
    const auto state = static_cast<QApplicationStateChangeEvent *>(event)->applicationState();
    if (state == Qt::ApplicationActive) {
      if (post) post(QStringLiteral("didBecomeActive"), QVariant());
    } else {
      cancelPenContacts();
    }
    return false;
  }
  if (type == QEvent::TabletEnterProximity && watched == QCoreApplication::instance()) {
    // The pen moves the system pointer: it comes in where that is.
    QWindow *w = QGuiApplication::topLevelAt(QCursor::pos());
    if (w && post) {
      window = w;
      // Host positions are physical pixels: a window point of (100, 50) at ratio 1.5 is posted as
      // (150, 75).
      const QPointF physical = w->mapFromGlobal(QCursor::pos()) * w->devicePixelRatio();
      post(QStringLiteral("hover"), QVariantMap{{QStringLiteral("type"), 0},
                                                {QStringLiteral("xGlobal"), physical.x()},
                                                {QStringLiteral("yGlobal"), physical.y()}});
    }
    return false;
  }
  if (type == QEvent::TabletLeaveProximity && watched == QCoreApplication::instance()) {
    if (post) post(QStringLiteral("hoverExit"), QVariant());
    return false;
  }
  if (!isPointerEvent(type) || dispatching_) return false;
  const bool tablet =
      type == QEvent::TabletPress || type == QEvent::TabletMove || type == QEvent::TabletRelease;
  // Only tablet events addressed to a window are converted; those addressed to a widget go on to
  // the checks below.
  if (tablet && watched->isWindowType()) return feedTablet(static_cast<QWindow *>(watched), event);
  auto *pointer = static_cast<QPointerEvent *>(event);
  // A cancel only ends what began; it is never held back.
  if (type != QEvent::TouchCancel && !isPenDevice(pointer->device()) && dropsNonPenEvents()) return true;
  // The count is checked because point(0) needs at least one point.
  if (type != QEvent::TouchCancel && pointer->pointCount() > 0) {
    lastCursorGlobal = pointer->point(0).globalPosition();
    if (cursorMoved) cursorMoved();
  }
  return false;
}

}  // namespace zt
