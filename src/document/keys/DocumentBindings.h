#pragma once

// The document screen's keys. Key events travel from the focused control
// outwards; whatever no control took reaches the screen, where three layers
// handle it, inside out:
//   the focus layer: hold-to-pan and the Alt tracking of the zoom tool (it
//     never takes an event);
//   the binding layer: every binding whose combination matches runs;
//   the outer layer: takes every key, so none travels beyond the screen.
// The keys act whichever control of the screen holds the focus; only a
// focused text or numeric field keeps its keys, so typing never runs a
// command. The screen widget is the keyboard's owner (its focus scope): it
// holds the focus whenever no field is being edited, and takes it back when
// the window comes back with nothing focused or the focus went to nobody. The screen's bindings also win over a menu item with the same
// combination, so a key runs its command once.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "document/keys/DocumentShortcuts.h"
#include "document/keys/Hotkeys.h"
#include "document/keys/RepeatingActivator.h"

class QKeyEvent;

namespace zt::keys {

class DocumentBindings : public QObject {
  Q_OBJECT
 public:
  DocumentBindings(QWidget &screen, std::shared_ptr<Document> document,
                   std::shared_ptr<ScreenCommands> commands);
  ~DocumentBindings() override;

  struct Binding {
    Activator activator;
    std::function<void()> callback;
    std::shared_ptr<RepeatingSingleActivator> repeating;  // set for repeating bindings
  };
  // Filled from the live table on first use and after the table changed.
  std::vector<Binding> shortcutBindings;
  void setupBindings();

  // The ten fallback slots: Enter, Numpad Enter, the four arrows, then the
  // four arrows with Shift.
  enum Slot {
    enterSlot,
    numpadEnterSlot,
    leftSlot,
    rightSlot,
    upSlot,
    downSlot,
    shiftLeftSlot,
    shiftRightSlot,
    shiftUpSlot,
    shiftDownSlot,
    slotCount
  };
  std::array<HotkeyAction, slotCount> fallbacks;

  bool temporaryPanActive = false;
  int toolBeforeTemporaryPan = 0;
  bool altPressed = false;

  // Runs the screen's keys for one key event (the three layers); answers
  // whether the event was taken.
  bool keyPressed(QKeyEvent &event);
  bool keyReleased(QKeyEvent &event);

  CommandTarget target() const { return {document_, commands_}; }
  ScreenCommands &commands() { return *commands_; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  // Whether a key event at `watched` is one for the screen's keys.
  bool reachesScreen(QObject *watched) const;
  bool screenShown() const;
  void takeFocusIfNobodyHasIt();
  bool anyBindingMatches(LogicalKey key, Modifiers held) const;
  void queueTool(int tool);
  void endTemporaryPan();
  QCoro::Task<void> nudge(int slot, HotkeyAction fallback);

  QPointer<QWidget> screen_;
  std::weak_ptr<Document> document_;
  std::shared_ptr<ScreenCommands> commands_;
};

// Wraps a document's screen in its key layers; the bindings live as long as
// the screen widget. `commands` lends the parts of the screen the document
// core does not own (zoom, size fields, dialogs, open, close, quit).
DocumentBindings *installDocumentBindings(QWidget &screen, std::shared_ptr<Document> document,
                                          ScreenCommands commands = {});

// The pen's side button: runs the action chosen in the settings ("penbutton").
void penButtonPressed(CommandTarget target);

}  // namespace zt::keys
