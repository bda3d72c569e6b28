#pragma once

#include <QObject>
#include <memory>

class QAction;
class QLabel;
class QMainWindow;
class QMenu;

namespace zt {

class Document;

// Playback in the temporary window until the timeline strip exists: a
// "Playback" menu whose "Play/Stop" entry (Enter, Numpad Enter) starts and
// stops playback, a status line that shows it, and the hardware volume keys,
// which run what the "volumebuttons" preference chooses.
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
  QMenu *menu_ = nullptr;
  QAction *play_ = nullptr;
  QLabel *status_ = nullptr;
};

}  // namespace zt
