/*
 * Brings the play button, the timeline's flip buttons and the duration field into line with the
 * document's current state, leaving a button's picture alone when it already shows the wanted one.
 */
#include "document/screen/StateCues.h"

#include "document/ControlStates.h"
#include "document/Document.h"
#include "document/screen/DocumentScreen.h"
#include "document/screen/ScreenImages.h"
#include "document/timeline/TimelineView.h"

namespace zt {

namespace {

// The null check makes a button whose name is set but whose bitmap is missing fetch its picture
// again.
void showImage(XoButton &b, const QString &image) {
  if (b.image && *b.image == image && !b.bitmap.isNull()) return;
  b.image = image;
  b.bitmap = screenImage(image);
  b.invalidate();
}

// A field being dragged or typed in must not be emptied under the user's hands.
bool editing(const TextSlider &s) {
  return s.dragging || (s.textController && s.textController->hasFocus());
}

}  // namespace

void showStateCues(DocumentScreen &c, Document &d) {
  const ControlStates &rule = d.controlStates;
  if (rule.durationEmpty && !editing(c.durationSlider)) c.durationSlider.clearText();

  showImage(c.playButton, QString::fromLatin1(d.playbackRunning ? cues::stopImage : cues::playImage));
  if (c.playButton.isTinted != d.playbackRunning) c.playButton.setTinted(d.playbackRunning);

  if (auto *t = dynamic_cast<TimelineView *>(d.timeline)) {
    for (FrameFlipButton *b : {t->flipPrev, t->flipNext})
      if (b) b->imagePadding = 12;
    if (t->flipPrev) showImage(*t->flipPrev, QString::fromLatin1(cues::previousImage));
    if (t->flipNext)
      showImage(*t->flipNext, QString::fromLatin1(rule.nextPlusIcon ? cues::nextPlusImage : cues::nextImage));
  }
}

}  // namespace zt
