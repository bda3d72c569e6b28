#pragma once

// A second pointer on an X server, as a second mouse set up as a pointer of
// its own gives: a master pointer of its own with its own cursor, moved and
// pressed through the XTest extension. Both pointers are driven from here,
// each through a connection of its own, so that their events reach the
// server in the order they are sent.

#include <QPoint>
#include <QString>
#include <memory>

namespace zt::apptest {

class XPointers {
 public:
  // Connects to `display` (":N") and adds a second master pointer. Not
  // ready() when the server, XInput 2 or XTest cannot be had (why()).
  explicit XPointers(const QString &display);
  ~XPointers();
  XPointers(const XPointers &) = delete;
  XPointers &operator=(const XPointers &) = delete;
  bool ready() const;
  QString why() const;

  // Pointer 0 is the screen's first pointer (the one xdotool moves), 1 the
  // second. Each call returns once the server has taken the event.
  void move(int pointer, QPoint screen);
  void press(int pointer);
  void release(int pointer);

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace zt::apptest
