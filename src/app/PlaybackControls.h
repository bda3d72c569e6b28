#pragma once

#include <QObject>
#include <memory>

class QAction;
class QLabel;
class QMainWindow;

namespace zt {

class Document;

// Playback keys of the temporary window: Enter and Numpad Enter start and
// stop playback (as the screen's play button does), a status line shows it,
// and the hardware volume keys run what the "volumebuttons" preference
// chooses.
class PlaybackControls : public QObject {
  Q_OBJECT
 public:
  explicit PlaybackControls(QMainWindow &window);
  void attach(std::shared_ptr<Document> document);
  QAction *playAction() const { return play_; }
  QLabel *status() const { return status_; }

 private:
  void refresh();
  QMainWindow &window_;
  std::shared_ptr<Document> document_;
  QAction *play_ = nullptr;
  QLabel *status_ = nullptr;
};

}  // namespace zt
