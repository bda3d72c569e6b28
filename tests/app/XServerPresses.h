#pragma once

// The pointer's button presses as the X server stamps them, read from its
// raw input events (XInput 2) on the root window, which every client may
// take whoever holds the pointer. A program is told of a press with the
// time read here: the time by which the toolkit tells a double click from
// two clicks. A test that sends clicks on a busy machine reads here what
// the server made of them (the sender, or the server, may have been kept
// waiting between two of them).

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace zt::apptest {

class XServerPresses {
 public:
  struct Press {
    int button;
    uint32_t time;
  };
  // Connects to `display` (":N") and starts taking the presses. Not ready()
  // when the server or XInput 2 cannot be had (why()).
  explicit XServerPresses(const QString &display);
  ~XServerPresses();
  XServerPresses(const XServerPresses &) = delete;
  XServerPresses &operator=(const XServerPresses &) = delete;
  bool ready() const;
  QString why() const;
  // Waits until `count` more presses of `button` have come (or timeoutMs
  // has passed): every press that came since the last call, of any
  // button, in the server's order.
  std::vector<Press> take(int button, int count, int timeoutMs);
  // The server's time now (0 when it did not say).
  uint32_t now();
  // Who holds the pointer and the keys now, for a failure to name: whether
  // another client has grabbed either (a window manager's move grabs both),
  // and the window that has the keys.
  QString holders();

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace zt::apptest
