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

class FrameNotifier : public QObject {
  Q_OBJECT
 signals:
  void frameDrawn();
};

FrameNotifier &frameNotifier();

}  // namespace zt::detail
