// Kept out of the batched test sources with the other X clients of the
// tests.
#include "app/XServerPresses.h"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cstdlib>

namespace zt::apptest {

// Collects raw button presses from an X connection and stamps moments with the server's own clock.
// One connection carries both the raw presses and the property changes of a private window; read()
// sorts them into `pending` and `stamped`, and take() and now() both draw on it, so neither loses
// what the other waits for. The constructor stops at the first step that fails and records it in
// `why`; an empty `why` is what counts as ready. waitPastLonePress() polls now() until a double
// click interval has gone by.
struct XServerPresses::Impl {
  xcb_connection_t *connection = nullptr;
  xcb_window_t root = 0;
  // A window of this client's own, whose property changes the server
  // stamps with its time.
  xcb_window_t clock = 0;
  // Assigned by the server at run time. Generic events of different extensions share one response
  // type, and this tells XInput's from the rest.
  uint8_t opcode = 0;
  // Zero doubles as "no answer yet": now() clears it and waits until it changes.
  uint32_t stamped = 0;
  QString why;
  std::vector<Press> pending;

  // Takes every event the server has sent so far.
  void read() {
    // Does not block: null means nothing is queued or the connection broke, so callers check for
    // an error themselves. Each event is the caller's to free.
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
      // The mask drops the top bit, which marks events sent by another client: 0x9c and 0x1c both
      // read as 28, a property change.
      if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
        auto *property = reinterpret_cast<xcb_property_notify_event_t *>(event);
        if (property->window == clock) stamped = property->time;
      }
      if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
        auto *ge = reinterpret_cast<xcb_ge_generic_event_t *>(event);
        if (ge->extension == opcode && ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
          auto *raw = reinterpret_cast<xcb_input_raw_button_press_event_t *>(event);
          pending.push_back({int(raw->detail), raw->time});
        }
      }
      std::free(event);
    }
  }
};

XServerPresses::XServerPresses(const QString &display) : d_(std::make_unique<Impl>()) {
  Impl &d = *d_;
  const QByteArray name = display.toLocal8Bit();
  d.connection = xcb_connect(name.constData(), nullptr);
  // xcb_connect() returns an object even when it fails, so the error has to be asked for.
  if (!d.connection || xcb_connection_has_error(d.connection)) {
    d.why = "cannot connect to " + display;
    return;
  }
  const xcb_query_extension_reply_t *extension = xcb_get_extension_data(d.connection, &xcb_input_id);
  if (!extension || !extension->present) {
    d.why = "the server has no XInput";
    return;
  }
  d.opcode = extension->major_opcode;
  // Raw events reach the root window whoever holds the pointer from 2.1 on.
  xcb_input_xi_query_version_reply_t *version =
      xcb_input_xi_query_version_reply(d.connection, xcb_input_xi_query_version(d.connection, 2, 2), nullptr);
  // 2.0 fails; 2.1, 2.2 and 3.0 pass. No reply counts as too old.
  const bool recent =
      version && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 1));
  std::free(version);
  if (!recent) {
    d.why = "the server has no XInput 2.1";
    return;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(d.connection)).data->root;
  d.root = root;
  d.clock = xcb_generate_id(d.connection);
  const uint32_t propertyChanges = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Never mapped, since property changes are reported for unmapped windows too.
  xcb_create_window(d.connection, XCB_COPY_FROM_PARENT, d.clock, root, -10, -10, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &propertyChanges);
  // The shared pointer's presses, once each (its devices' own are the same
  // presses again).
  struct {
    // The request reads the mask words straight after the head, so `mask` must stay the next
    // member.
    xcb_input_event_mask_t head;
    uint32_t mask;
  } masks{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
  // Waits for the server's verdict, so the selection is in force once the constructor returns.
  xcb_generic_error_t *error =
      xcb_request_check(d.connection, xcb_input_xi_select_events_checked(d.connection, root, 1, &masks.head));
  if (error) {
    d.why = "the server refused raw events";
    std::free(error);
  }
}

XServerPresses::~XServerPresses() {
  if (d_->connection) xcb_disconnect(d_->connection);
}

bool XServerPresses::ready() const {
  return d_->why.isEmpty();
}

QString XServerPresses::why() const {
  return d_->why;
}

// Presses of other buttons are returned but not counted: for button 1 and count 2, pending 1, 3, 1
// gives all three.
std::vector<XServerPresses::Press> XServerPresses::take(int button, int count, int timeoutMs) {
  Impl &d = *d_;
  std::vector<Press> out;
  if (!ready()) return out;
  QElapsedTimer clock;
  clock.start();
  int seen = 0;
  for (;;) {
    // Read before polling: xcb may already hold events in its own queue, which the descriptor
    // would not show. It also lets a zero timeout return what has come.
    d.read();
    for (const Press &p : d.pending) {
      out.push_back(p);
      if (p.button == button) ++seen;
    }
    d.pending.clear();
    if (seen >= count || xcb_connection_has_error(d.connection)) break;
    const qint64 left = timeoutMs - clock.elapsed();
    if (left <= 0) break;
    pollfd fd{xcb_get_file_descriptor(d.connection), POLLIN, 0};
    ::poll(&fd, 1, int(std::min<qint64>(left, 100)));
  }
  return out;
}

uint32_t XServerPresses::now() {
  Impl &d = *d_;
  if (!ready()) return 0;
  // Without this an earlier call's stamp would end the wait at once.
  d.stamped = 0;
  // An empty append changes nothing but is stamped all the same.
  xcb_change_property(d.connection, XCB_PROP_MODE_APPEND, d.clock, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                      nullptr);
  // Requests are buffered; unflushed, this one would never reach the server while the loop waits.
  xcb_flush(d.connection);
  QElapsedTimer clock;
  clock.start();
  while (d.stamped == 0 && clock.elapsed() < 30000 && !xcb_connection_has_error(d.connection)) {
    pollfd fd{xcb_get_file_descriptor(d.connection), POLLIN, 0};
    ::poll(&fd, 1, 100);
    // Presses that come meanwhile are kept for take().
    d.read();
  }
  return d.stamped;
}

QString XServerPresses::holders() {
  Impl &d = *d_;
  if (!ready()) return {};
  QString out;
  // Finds a holder by trying the grab itself: success means no other client had it.
  xcb_grab_pointer_reply_t *pointer =
      xcb_grab_pointer_reply(d.connection,
                             xcb_grab_pointer(d.connection, 0, d.root, 0, XCB_GRAB_MODE_ASYNC,
                                              XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                             nullptr);
  if (pointer) {
    out += QString("pointer grab: status %1; ").arg(pointer->status);
    // Given back at once, or this client would itself keep the pointer from the program.
    if (pointer->status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_pointer(d.connection, XCB_CURRENT_TIME);
    std::free(pointer);
  }
  xcb_grab_keyboard_reply_t *keyboard = xcb_grab_keyboard_reply(
      d.connection,
      xcb_grab_keyboard(d.connection, 0, d.root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
      nullptr);
  if (keyboard) {
    out += QString("keyboard grab: status %1; ").arg(keyboard->status);
    if (keyboard->status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_keyboard(d.connection, XCB_CURRENT_TIME);
    std::free(keyboard);
  }
  xcb_get_input_focus_reply_t *focus =
      xcb_get_input_focus_reply(d.connection, xcb_get_input_focus(d.connection), nullptr);
  if (focus) {
    out += QString("keys go to window 0x%1").arg(focus->focus, 0, 16);
    std::free(focus);
  }
  xcb_flush(d.connection);
  return out + " (grab status 0: free, 1: grabbed by another client, 3: frozen)";
}

bool waitPastLonePress(XServerPresses &presses, const ClickRule &rule, int timeoutMs) {
  const std::optional<uint32_t> lone = rule.loneLeftPress();
  if (!lone) return true;
  // May wrap past 32 bits: 4294967200 + 400 becomes 304.
  const uint32_t after = *lone + uint32_t(QGuiApplication::styleHints()->mouseDoubleClickInterval());
  QElapsedTimer waited;
  waited.start();
  // The signed difference survives the wrap: at 4294967290 with `after` 304 it is -310, so the
  // wait goes on. It ends at equality, since only a gap shorter than the interval makes a double
  // click.
  while (int32_t(presses.now() - after) < 0) {
    if (waited.elapsed() > timeoutMs) return false;
    QThread::msleep(10);
  }
  return true;
}

}  // namespace zt::apptest
