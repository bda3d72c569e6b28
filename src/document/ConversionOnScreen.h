#pragma once

#include <QDebug>
#include <memory>

#include "document/Document.h"
#include "document/DocumentHost.h"
#include "media/FFmpeg.h"

namespace zt {

// Shows that an import runs while ffmpeg converts for it, and lets Escape
// give it up: the runs of `runs` are stopped. For as long as it lives.
class ConversionOnScreen {
 public:
  ConversionOnScreen(Document &d, std::shared_ptr<FFmpegControl> runs)
      : host_(*d.host()), frozen_(host_, false, &d) {
    host_.hudStart(QStringLiteral("Importing..."));
    host_.setEscapeHandler([runs] {
      if (runs->cancelled()) return;
      qInfo() << "import cancelled";
      runs->cancel();
    });
  }
  ~ConversionOnScreen() { end(); }
  ConversionOnScreen(const ConversionOnScreen &) = delete;
  ConversionOnScreen &operator=(const ConversionOnScreen &) = delete;
  void end() {
    if (!frozen_.held()) return;
    host_.setEscapeHandler({});
    host_.hudHide();
    frozen_.release();
  }

 private:
  DocumentHost &host_;
  DocumentHost::FreezeScope frozen_;
};

}  // namespace zt
