#include "app/PlaybackControls.h"

#include <QLabel>
#include <QMainWindow>
#include <QAction>
#include <QStatusBar>

#include "app/HostChannel.h"
#include "controls/OutsideText.h"
#include "document/Document.h"
#include "document/VolumeButtons.h"

namespace zt {

PlaybackControls::PlaybackControls(QMainWindow &window) : QObject(&window), window_(window) {
  VolumeButtons::readPreference();
  // Enter and Numpad Enter play and stop through the document screen's
  // bindings, which let a selection take them first; the play button is on
  // the toolbar.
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
  status_->setText(document_->playbackRunning
                       ? (document_->playbackStalled || document_->thumbColor != 0xFFFFFFFF
                              ? QStringLiteral("Waiting for frames")
                              : QStringLiteral("Playing"))
                       : QString());
}

}  // namespace zt
