#pragma once

// What the hardware volume keys do, by the preference "volumebuttons":
// "Undo/redo", "Redo/undo", "Back/forward", "Forward/back", or "Volume"
// (any other value), which leaves them to the system.

#include <QString>
#include <memory>

namespace zt {

class Document;

class VolumeButtons {
 public:
  // The preference as read at start-up.
  static QString volumeButtonsPref;
  static void readPreference();
  // Not queued here: the commands they run queue themselves. Nothing without
  // a current document or when the command's button is disabled.
  static void volumeUpPressed(const std::shared_ptr<Document> &current);
  static void volumeDownPressed(const std::shared_ptr<Document> &current);
};

}  // namespace zt
