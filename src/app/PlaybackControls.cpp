#include "app/PlaybackControls.h"

#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>

#include "app/HostChannel.h"
#include "controls/OutsideText.h"
#include "document/Document.h"
#include "document/VolumeButtons.h"

namespace zt {

PlaybackControls::PlaybackControls(QMainWindow &window) : QObject(&window), window_(window) {
  VolumeButtons::readPreference();
  menu_ = window.menuBar()->addMenu(QStringLiteral("Playback"));
  play_ = menu_->addAction(QStringLiteral("Play/Stop"));
  play_->setObjectName("playStop");
  play_->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::KeypadModifier | Qt::Key_Enter)});
  play_->setShortcutContext(Qt::WindowShortcut);
  window.addAction(play_);
  connect(play_, &QAction::triggered, this, [this] {
    if (document_) document_->playPressed();
  });
  status_ = plainLabel(new QLabel(&window));  // names from the project
  status_->setObjectName("playbackStatus");
  window.statusBar()->addPermanentWidget(status_);
  // The hardware volume keys.
  for (bool up : {true, false}) {
    auto *a = new QAction(&window);
    a->setObjectName(up ? "volumeUp" : "volumeDown");
    a->setShortcut(QKeySequence(up ? Qt::Key_VolumeUp : Qt::Key_VolumeDown));
    a->setShortcutContext(Qt::WindowShortcut);
    window.addAction(a);
    connect(a, &QAction::triggered, this, [this, up] {
      // The keys are the host's buttons: its channel runs them when there is one.
      if (HostChannel *channel = HostChannel::instance())
        channel->post(up ? QStringLiteral("volumeUpPressed") : QStringLiteral("volumeDownPressed"));
      else if (up)
        VolumeButtons::volumeUpPressed(document_);
      else
        VolumeButtons::volumeDownPressed(document_);
    });
  }
}

void PlaybackControls::attach(std::shared_ptr<Document> document) {
  document_ = std::move(document);
  if (!document_) return;
  std::weak_ptr<Document> weak = document_;
  document_->playbackShown = [this, weak] {
    if (auto d = weak.lock(); d && d == document_) refresh();
  };
  refresh();
}

void PlaybackControls::refresh() {
  if (!document_) return;
  play_->setText(document_->playbackRunning ? QStringLiteral("Stop") : QStringLiteral("Play"));
  status_->setText(document_->playbackRunning
                       ? (document_->playbackStalled || document_->thumbColor != 0xFFFFFFFF
                              ? QStringLiteral("Waiting for frames")
                              : QStringLiteral("Playing"))
                       : QString());
}

}  // namespace zt
