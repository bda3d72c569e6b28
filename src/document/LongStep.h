#pragma once

#include <QDebug>
#include <QString>
#include <memory>
#include <source_location>

#include "document/Document.h"
#include "document/DocumentHost.h"
#include "media/FFmpeg.h"

namespace zt {

// A step that can take more than a second (an import, a merge, a resize, a
// duplicate of many drawings): for as long as it lives the window is frozen
// under the progress overlay with `caption`, and Escape and a quit stop it.
// Both reach it through its control: Escape cancels it here, and a quit
// stops every control alive (FFmpeg::stopAll), so a step that runs no ffmpeg
// is stopped the same way as one that does, even between two of its runs.
// A stopped step gives itself up as soon as it can and leaves the project
// as it was; the quit that stopped it comes next in the queue.
class LongStep {
 public:
  LongStep(Document &d, const QString &caption, std::shared_ptr<FFmpegControl> control = {},
           bool recordCanvas = true, std::source_location where = std::source_location::current())
      : host_(*d.host()),
        control_(control ? std::move(control) : std::make_shared<FFmpegControl>()),
        frozen_(host_, recordCanvas, &d, where),
        caption_(caption) {
    host_.hudStart(caption);
    host_.setEscapeHandler([control = control_, caption] {
      if (control->cancelled()) return;
      qInfo().noquote() << "stopped by Escape:" << caption;
      control->cancel();
    });
  }
  ~LongStep() { end(); }
  LongStep(const LongStep &) = delete;
  LongStep &operator=(const LongStep &) = delete;

  // Escape or a quit asked the step to stop (or one of its ffmpeg runs
  // passed its time limit).
  bool stopped() const { return control_->stopped(); }
  const std::shared_ptr<FFmpegControl> &control() const { return control_; }
  // How far the step has come, on the overlay.
  void progress(qint64 done, qint64 total) {
    done_ = done;
    total_ = total;
    if (frozen_.held()) host_.hudSetProgress(std::min(done, total), std::max<qint64>(1, total));
  }
  // Puts the overlay back as the step last showed it, after a command run
  // inside the step that showed its own over it (putting a selection down
  // with strokes to apply shows how far it has come, then hides it).
  void show() {
    if (!frozen_.held()) return;
    host_.hudStart(caption_);
    if (total_ > 0) progress(done_, total_);
  }
  // The overlay goes and the window thaws (at the latest when the step
  // goes); Escape does nothing any more.
  void end() {
    if (!frozen_.held()) return;
    host_.setEscapeHandler({});
    host_.hudHide();
    frozen_.release();
  }

 private:
  DocumentHost &host_;
  std::shared_ptr<FFmpegControl> control_;
  DocumentHost::FreezeScope frozen_;
  QString caption_;
  qint64 done_ = 0, total_ = 0;
};

}  // namespace zt
