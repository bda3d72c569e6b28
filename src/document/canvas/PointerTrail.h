#pragma once

#include <QPointF>
#include <QtGlobal>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace zt {

// Every move of the mouse as the window system recorded it, press to
// release, for the canvas to draw through when the moves it is handed were
// folded into fewer. Under X11 a window manager that holds the pointer still
// for a moment after a press (to decide about focus) makes the server keep
// only the last of the moves queued meanwhile; the device's own events,
// which the platform layer records here, keep all of them.
//
// A device's event tells where the pointer was just before it: a move's
// says where the previous one went, and the release says where the last
// one went. So the toolkit's own move, which says where it went, is taken
// at once when the recorded ones have not passed it yet, and its place is
// then skipped when a recorded event tells it again.
//
// Positions are global, in the toolkit's (logical) pixels; times are the
// window system's event times, the ones the toolkit's mouse events carry.
// Several pointing devices may move at once (a second mouse or a tablet set
// up as a pointer of its own): a gesture follows only the device whose
// press it began with.
class PointerTrail {
 public:
  enum class Kind { Press, Move, Release };
  struct Entry {
    Kind kind;
    QPointF global;
    quint64 time;
    int device;
  };

  static PointerTrail &instance();

  // The platform side.
  void setRecording(bool on);
  bool recording() const { return recording_; }
  void record(Kind kind, QPointF global, quint64 time, int device = 0);

  // The canvas side, one gesture at a time. `follow` is called with the
  // press the canvas got; true when the recorded press is found. Then
  // `take`, at each of the toolkit's moves (given) and at the release (none
  // given), hands the places the pointer went since the last call, in order
  // and each once, up to the release. `stop` ends the gesture.
  bool follow(QPointF global, quint64 pressTime);
  // The next press of the device whose press at `pressTime` and `global`
  // was recorded, before `until` (both by the window system's clock; a
  // press of the same millisecond may come after it): none
  // when there was none, or that press was not recorded. A window manager
  // that holds the pointer after a click (to decide about focus) may keep
  // the shared pointer's release and next press for itself; the device's
  // own are recorded all the same.
  std::optional<Entry> nextPress(QPointF global, quint64 pressTime, quint64 until) const;
  std::vector<QPointF> take(std::optional<QPointF> toolkitMove = std::nullopt);
  void stop() { following_ = false; }
  bool following() const { return following_; }

 private:
  bool passed(QPointF p) const;

  std::deque<Entry> entries_;
  bool recording_ = false;
  bool following_ = false;
  bool released_ = false;
  int device_ = 0;              // the device that pressed
  QPointF last_;                // the last place handed out
  std::deque<QPointF> early_;   // toolkit moves handed out before their record
  std::deque<QPointF> recent_;  // the last places the records told
};

// Which pointer the window listens to. The toolkit knows one mouse: the
// events of every pointer on the screen reach it as that mouse's, with its
// buttons as the last event said. So while one pointer holds a button, the
// events of every other one are held back (its moves, its presses and their
// releases): they would join the gesture or end it. A pointer whose press
// was held back is held back until its buttons are up again, as the toolkit
// never saw it go down.
class PointerOwner {
 public:
  enum class Kind { Press, Release, Move };
  // Whether the event of `pointer` goes on to the toolkit. `buttonsHeld`
  // is whether any button of that pointer was down before the event.
  bool admit(int pointer, Kind kind, bool buttonsHeld);
  int owner() const { return owner_; }

 private:
  int owner_ = 0;  // the pointer whose press went on, 0 when none
  int ownerPresses_ = 0;
  std::vector<std::pair<int, int>> heldBack_;  // pointer and its presses held back
};

// Where each button of a mouse went down and came up, as the mouse's own
// device told it. A window manager that holds the pointer after a press on
// the window (to decide about focus) makes the server keep the shared
// pointer's later events until it lets the press through, and the server
// then hands them over where the pointer is by then: clicks made before the
// pointer went on to another control would reach that control. The
// device's own events are not held back and say where each click was made;
// the shared pointer's event of the same device, button, kind and time is
// put back there.
//
// The server also folds clicks together: a shared pointer's button stays
// down while any of its devices holds it down, so when the window manager
// lets the held events go while the mouse's button is down again (the
// artist already in the next click), every release and press queued
// meanwhile is dropped, and the window gets the first press and the last
// release only. The device's own tell those clicks (folded()).
class ButtonPlaces {
 public:
  enum class Kind { Press, Release };
  struct Entry {
    int device;
    Kind kind;
    int button;
    quint64 time;
    QPointF root;
  };
  // Places are the window system's, on its root window.
  void record(int device, Kind kind, int button, quint64 time, QPointF root);
  // Where the device's recorded event that the shared pointer's event
  // (from `device`) tells again was made: none when no recorded one is
  // that event. The record is taken, and those of the device before it
  // (each shared event comes once, in order).
  std::optional<QPointF> madeAt(int device, Kind kind, int button, quint64 time);
  // The releases and presses of `button` that the device made before its
  // release at `releaseTime` and the shared pointer never told (asked
  // before madeAt takes them): after the press it told, the button went up
  // and down again, so they alternate from a release to a press. None when
  // that release was not recorded or they do not make whole clicks.
  std::vector<Entry> folded(int device, int button, quint64 releaseTime) const;

 private:
  std::deque<Entry> entries_;
};

// Keys typed after a click that a window manager holds back. It takes each
// press on the window first (to raise or focus it), and the server holds the
// shared pointer's later events until it lets the press through; keys are
// not held meanwhile, so they would reach the program before the clicks made
// ahead of them (a stroke would land on the drawing that a key typed after
// it made current). The mouse's own device events come at once and tell that
// a click is on its way: a key typed after one waits until the shared
// pointer's event of that click has reached the toolkit, and goes before the
// events after it. The keys behind it wait in line with it.
//
// The platform side is told what came from the window system, in its order;
// the toolkit side what the toolkit has delivered. Times are the window
// system's; `nowMs` a steady clock's.
class KeysBehindClicks {
 public:
  enum class Kind { Press, Release, Move };
  struct Key {
    bool press = true;
    quint32 code = 0;  // the window system's key code
    quint64 time = 0;
    bool operator==(const Key &) const = default;
  };
  // A click whose shared event has not come in this time is given up (a
  // window manager starved that long, or one that kept the press for
  // itself with no later event to tell it): the keys behind it go on.
  static constexpr qint64 kGiveUpMs = 5000;
  // A shared event that went on to the toolkit counts as delivered this long
  // after it came, should the toolkit drop it unseen.
  static constexpr qint64 kToolkitMs = 1000;

  // Platform side.
  // The device's own press or release of a button over the window.
  void deviceButton(int device, Kind kind, int button, quint64 time, qint64 nowMs);
  // A shared pointer event from `device`: the device's event it tells again
  // has come, and so have the device's earlier ones (the server sends them
  // in order: one it has passed, the window manager kept for itself).
  // `toToolkit`: it goes on to the toolkit.
  void sharedEvent(int device, Kind kind, int button, quint64 time, bool toToolkit, qint64 nowMs);
  // Another program's grab of the pointer has ended (the window manager's
  // move of the window, which takes the release): the clicks up to then
  // that have not come went to it.
  void grabEnded(quint64 time, qint64 nowMs);
  // A key from the window system: whether it waits for a click on its way.
  bool keyCame(Key key, qint64 nowMs);

  // Toolkit side.
  // Whether the toolkit's event of `key` waits: it was typed after a click
  // still on its way, or keys held back wait before it. With `hold` it
  // takes its place in the line (the caller holds it back); without, it is
  // only asked (the key's shortcut override, which comes before it).
  bool waits(Key key, bool hold, qint64 nowMs);
  // The toolkit has delivered a pointer event (they come in the window
  // system's order).
  void toolkitHad(Kind kind, int button, quint64 time);
  // Whether the first key in line may go on now; it leaves the line then.
  bool takeFree(qint64 nowMs);
  bool holding() const { return !line_.empty(); }

 private:
  struct Event {
    Kind kind;
    int button;
    quint64 time;
  };
  struct Click {
    quint64 id;
    int device;
    Kind kind;
    int button;
    quint64 time;
    qint64 seenMs;
  };
  struct Waiting {
    Key key;
    std::vector<quint64> clicks;  // the clicks on their way when it came
    std::optional<Event> after;   // the shared event the last of them came with
    quint64 afterSerial = 0;
    qint64 cameMs = 0;
    qint64 clearedMs = -1;  // when its last click came
    bool had = false;       // the toolkit has delivered `after`
  };
  void cleared(quint64 id, qint64 nowMs);
  // Clears the clicks `past` says have come or never will.
  void clearIf(const std::function<bool(const Click &)> &past, qint64 nowMs);
  void giveUp(qint64 nowMs);
  static bool reached(const Event &after, const Event &seen);

  quint64 nextId_ = 1;
  std::deque<Click> onTheirWay_;
  std::deque<Waiting> marked_;  // keys that wait, not yet seen by the toolkit
  std::deque<Waiting> line_;    // keys held back by the toolkit side, in order
  std::optional<Event> lastPassed_;
  quint64 passedSerial_ = 0;
  std::optional<Event> lastSeen_;
};

}  // namespace zt
