#pragma once

#include <QObject>
#include <exception>

namespace zt::detail {

class Completion : public QObject {
  Q_OBJECT
 public:
  bool finished = false;
  std::exception_ptr error;
  void finish() {
    finished = true;
    emit completed();
  }
 signals:
  void completed();
};

// Tells waiting tasks that a frame has been drawn. Once watching, it sees
// every window's update requests (the toolkit's frames) and whether any
// window is still on screen.
class FrameNotifier : public QObject {
  Q_OBJECT
 public:
  void watch();
  bool eventFilter(QObject *watched, QEvent *event) override;
  // Frames drawn so far; waiters compare it rather than listen for the
  // signal, which may be delivered twice after a waiter has gone.
  quint64 frames() const { return frames_; }

 signals:
  void frameDrawn();

 private:
  quint64 frames_ = 0;
  bool watching_ = false;
  bool notifyQueued_ = false;
};

FrameNotifier &frameNotifier();

}  // namespace zt::detail
