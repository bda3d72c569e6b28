#pragma once

// The least of the application shell that the controls lean on: the one
// progress overlay over the window, the counted interface freeze, the
// left-handed preference, the canvas cursor put back after popups and the
// rebuild of the root for buttons shown in the menu bar.

#include <QElapsedTimer>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <source_location>
#include <vector>

namespace zt {

class XoProgressBar;
class CursorResetter;

class Shell : public QObject {
 public:
  // Puts the hud and the freeze cover over the whole window (one window per
  // process); restoreCursor re-applies the canvas cursor after popups.
  static Shell *install(QWidget *window, std::function<void()> restoreCursor = {});
  static Shell *instance();

  // One level more; the first covers the window with a picture of the
  // interface and from then on the wheel and touches over it are taken by
  // the picture (hover still reaches the controls below). Keys, mouse and
  // pen presses with the rest of their gestures, and the moves of a gesture
  // already under way, are held back and handed over, in the order they
  // came, when the freeze lifts: each only to what it was aimed at while
  // that is still shown (a key otherwise goes where keys go now). The
  // clicks of a control marked by actWhileFrozen are not held back.
  // `where` names the code that froze, for the debug log's watchdog: a
  // freeze longer than 2 s is written there with it and the queued action
  // that ran then.
  void freezeUI(bool recordCanvas = true, std::source_location where = std::source_location::current());
  // One level less, never below 0; the last removes the cover and hands
  // over the events held back meanwhile.
  void unfreezeUI();
  // While the returned token lives, keys are held back as during a freeze
  // (the pointer is not): a control whose panel opens a step after its
  // press keeps what is typed straight after it for the panel, which gets
  // it once it is up.
  // With `panelsToo`, keys typed into a panel over the window wait as well
  // (a dialog whose Okay is on its way: its answer says where they go).
  std::shared_ptr<void> holdKeys(bool panelsToo = false);
  // Whether a token of holdKeys() lives.
  bool holdingKeys() const { return keyHolds_ > 0; }
  // Events held back by the freeze (tests).
  int heldBackKeys() const { return int(heldBackKeys_.size()); }
  // Whether `event` must wait behind input held back earlier: held events
  // stay held after the freeze or the hold that kept them has ended, until
  // they are handed over on a later turn of the event loop, and what comes
  // meanwhile goes behind them.
  bool waitsBehindHeldInput(const QEvent *event) const {
    return !heldBackKeys_.empty() && event != handingOver_;
  }
  // How many times held-back events have been handed over: what they
  // queued lands behind whatever was queued while they waited.
  quint64 handOvers() const { return handOvers_; }
  int freezeCount() const { return freezeCount_; }
  // The area left out of the still picture (window coordinates; empty when
  // the whole window is covered).
  QRect frozenClipRect() const { return frozenClipRect_; }
  // Asked by the outermost freeze that may record the canvas: where the
  // canvas is (window coordinates) once it holds its frozen picture; an
  // empty rectangle covers it too. The application installs it.
  std::function<QRect()> recordCanvas;
  // Asked by the last unfreeze: the canvas drops its frozen picture.
  std::function<void()> releaseCanvas;
  // The still picture over the window (for tests of what it shows).
  QWidget *cover() const { return cover_; }

  QWidget *window() const { return window_; }

  // The debug log's limits: a freeze still on, and an event held back, that
  // last longer are written there (tests shorten them). A freeze is written
  // when it lifts from a much shorter length: a step of a held key that
  // takes longer already shows as a stutter.
  static inline qint64 longFreezeMs = 2000;
  static inline qint64 liftedFreezeMs = 200;
  static inline qint64 oldHeldBackMs = 2000;

  // Run when Escape is pressed while the window is frozen (a long operation
  // that can be stopped sets it and clears it again); none: Escape is
  // swallowed like every other key.
  std::function<void()> escapeWhileFrozen;
  // Run when the quit keys (Alt+F4) are pressed while the window is frozen:
  // a quit stops the long operation as Escape does, where a key held back
  // for after it would leave the artist waiting for its end.
  std::function<void()> quitWhileFrozen;
  // Marks a control whose clicks act at once while the window is frozen,
  // where every other click waits for the step to end: the title bar's
  // close, which (as the quit keys) gives the step up, and its minimise and
  // maximise buttons and empty space (a double click maximises or restores,
  // a drag moves the window), which touch only the window, never the
  // project. Its presses, double clicks, moves and releases reach it.
  static void actWhileFrozen(QWidget *control);
  static bool actsWhileFrozen(const QWidget *control);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  explicit Shell(QWidget *window);
  void placeOverlays();
  // The window as the screen shows it now, from the pixels it was last
  // painted with; null when there are none of its size.
  QPixmap screenShot() const;
  void handOverKeys();
  bool aboveFreeze(QWidget *w) const;
  // The panel over the frozen picture that `w` belongs to (none: the
  // window's own screens).
  QObject *panelAbove(QObject *w) const;
  void holdBack(QObject *target, QEvent *event);
  // Whether a pointer event waits among the events held back.
  bool pointerHeldBack() const;

  QPointer<QWidget> window_;
  QWidget *cover_ = nullptr;
  CursorResetter *resetter_ = nullptr;
  int freezeCount_ = 0;
  int keyHolds_ = 0;
  int panelKeyHolds_ = 0;
  // Keys held for a panel wait until all of them are handed over: the keys
  // typed into the panel meanwhile come after them.
  bool panelKeysHeld_ = false;
  QRect frozenClipRect_;
  // Whether the window has painted since it was shown, since the picture
  // last went and since a control came or went: its pixels are then those of
  // its controls.
  bool windowPainted_ = false;
  struct HeldBackKey {
    QPointer<QObject> target;
    std::unique_ptr<QEvent> event;
  };
  std::vector<HeldBackKey> heldBackKeys_;
  QEvent *handingOver_ = nullptr;
  quint64 handOvers_ = 0;

  // The watchdog, while the debug log is on: what froze the window (one
  // entry a level) and since when, and how long input has been held back.
  struct FreezeRecord {
    QString where;
    QString action;
    quint64 actionNumber = 0;  // 0: none ran
    bool outlivedReported = false;
  };
  std::vector<FreezeRecord> freezes_;
  QElapsedTimer clock_;
  qint64 frozenSinceMs_ = -1;
  qint64 frozenReportedMs_ = 0;
  std::vector<std::pair<const QEvent *, qint64>> heldSince_;  // event, when held back
  QTimer watch_;
  void startWatch();
  void noteHandedOver(const QEvent *event, const QObject *target);
  void handKeysToDialog();
  void watchTick();
  QString describeFreezes() const;
};

// The application's one progress overlay; made at its first use (detached
// and invisible until a window installs the shell).
XoProgressBar &hud();

// Start-up preference "lefthanded": submenus open to the left.
extern bool leftHandedPref;
void loadShellPrefs();

// Re-applies the current document's canvas cursor; the window installs it.
extern std::function<void()> restoreCanvasCursorHook;
void restoreCanvasCursor();

// Rebuilds the whole interface with the menu bar (buttons marked inMenuBar).
extern std::function<void()> rebuildRootHook;
extern int rootRebuilds;
void rebuildRoot();

}  // namespace zt
