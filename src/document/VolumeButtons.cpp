/*
 * Turns a volume key press into undo, redo or a frame step on the given document. The stored
 * preference text and the key's direction give a Command through commandFor, and runCommand
 * carries it out if the document allows it. The preference is one static string shared by all
 * documents, so readPreference must run before a saved choice takes effect.
 */
#include "document/VolumeButtons.h"

#include "document/Await.h"
#include "document/Document.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"

namespace zt {

QString VolumeButtons::volumeButtonsPref = QStringLiteral("Volume");

void VolumeButtons::readPreference() {
  volumeButtonsPref = getPrefs(QStringLiteral("volumebuttons"), QStringLiteral("Volume"));
}

namespace {

enum class Command { none, undo, redo, back, forward };

void runCommand(const std::shared_ptr<Document> &doc, Command c) {
  if (!doc) return;
  switch (c) {
    case Command::none:
      return;
    case Command::undo:
      if (doc->history.canUndo()) detach(doc->undoPressed(true));
      return;
    case Command::redo:
      if (doc->history.canRedo()) detach(doc->redoPressed(true));
      return;
    case Command::back:
    case Command::forward: {
      // As a click on the frame-flip button would: queued, and only while
      // the button is enabled.
      const bool forward = c == Command::forward;
      // Checked at the key press, before anything is queued, so a disabled direction adds no work
      // to the queue.
      if (forward ? !doc->nextEnabled() : !doc->previousEnabled()) return;
      // The queued step holds only a weak pointer: a document closed before its turn is not kept
      // alive, and the step ends without doing anything.
      std::weak_ptr<Document> weak = doc;
      detach(doInOrder([weak, forward]() -> QCoro::Task<void> {
        auto d = weak.lock();
        if (!d) co_return;
        if (forward)
          ZT_AWAIT(d->forwardPressed());
        else
          ZT_AWAIT(d->backPressed());
      }));
      return;
    }
  }
}

// The text before the slash belongs to volume down and the text after it to volume up: "Undo/redo"
// gives redo for up and undo for down. The match is exact, including case.
Command commandFor(const QString &pref, bool up) {
  if (pref == "Undo/redo") return up ? Command::redo : Command::undo;
  if (pref == "Redo/undo") return up ? Command::undo : Command::redo;
  if (pref == "Back/forward") return up ? Command::forward : Command::back;
  if (pref == "Forward/back") return up ? Command::back : Command::forward;
  return Command::none;
}

}  // namespace

void VolumeButtons::volumeUpPressed(const std::shared_ptr<Document> &current) {
  runCommand(current, commandFor(volumeButtonsPref, true));
}

void VolumeButtons::volumeDownPressed(const std::shared_ptr<Document> &current) {
  runCommand(current, commandFor(volumeButtonsPref, false));
}

}  // namespace zt
