#pragma once

// The pointer's button presses as the X server stamps them, read from its
// raw input events (XInput 2) on the root window, which every client may
// take whoever holds the pointer. A program is told of a press with the
// time read here: the time by which the toolkit tells a double click from
// two clicks. A test that sends clicks on a busy machine reads here what
// the server made of them (the sender, or the server, may have been kept
// waiting between two of them).

#include <QGuiApplication>
#include <QPoint>
#include <QString>
#include <QStyleHints>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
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

// The toolkit's rule for telling a double click from two clicks, applied to
// the presses as the X server stamped them: a press less than the double
// click interval after the press before it, of the same button and at the
// same place, is the second of a double click, unless that press before it
// was one itself.
class ClickRule {
 public:
  // The presses that came since the last call, in order, each a left press
  // at `at` or a press of another button: how many left double clicks they
  // make.
  int doubleClicks(const std::vector<XServerPresses::Press> &presses, QPoint at) {
    const QStyleHints *hints = QGuiApplication::styleHints();
    int made = 0;
    for (const XServerPresses::Press &p : presses) {
      const QPoint where = p.button == 1 ? at : QPoint(-100000, -100000);
      if (lone_ && lone_->first.button == p.button &&
          p.time - lone_->first.time < uint32_t(hints->mouseDoubleClickInterval()) &&
          (where - lone_->second).manhattanLength() <= hints->mouseDoubleClickDistance()) {
        lone_.reset();
        if (p.button == 1) ++made;
        continue;
      }
      if (p.button == 1 && lone_ && lone_->first.button == 1) lastGap = p.time - lone_->first.time;
      lone_ = std::make_pair(p, where);
    }
    return made;
  }
  // The time of the last left press when it made no double click, and no
  // press came after it.
  std::optional<uint32_t> loneLeftPress() const {
    if (lone_ && lone_->first.button == 1) return lone_->first.time;
    return std::nullopt;
  }
  // The time between the last two left presses that made no double click.
  uint32_t lastGap = 0;

 private:
  std::optional<std::pair<XServerPresses::Press, QPoint>> lone_;
};

// Waits until a left press sent now would make no double click with the
// rule's last lone left press (the second click of two), by the server's
// clock; false when the server's clock did not go on within timeoutMs.
bool waitPastLonePress(XServerPresses &presses, const ClickRule &rule, int timeoutMs);

}  // namespace zt::apptest
