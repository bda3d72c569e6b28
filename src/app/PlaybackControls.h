#pragma once

#include <QObject>
#include <memory>

class QLabel;
class QMainWindow;

namespace zt {

class Document;

// Playback's status line ("Playing", "Waiting for frames") and the hardware
// volume keys, which run what the "volumebuttons" preference chooses.
class PlaybackControls : public QObject {
  Q_OBJECT
 public:
  explicit PlaybackControls(QMainWindow &window);
  void attach(std::shared_ptr<Document> document);
  QLabel *status() const { return status_; }

 private:
  void refresh();
  QMainWindow &window_;
  std::shared_ptr<Document> document_;
  QLabel *status_ = nullptr;
};

}  // namespace zt
