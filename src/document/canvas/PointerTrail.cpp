#include "document/canvas/PointerTrail.h"

#include <algorithm>
#include <cmath>

#include "utils/DebugLog.h"

namespace zt {

namespace {
// What is kept while no gesture is followed: enough for the moves of a
// press the program reads late (its queue held up by a long step).
constexpr size_t kIdleEntries = 8192;
// A gesture's own moves are kept however long it lasts, within reason.
constexpr size_t kGestureEntries = 1 << 20;
// How far back a toolkit move is looked for among the places told.
constexpr size_t kRecent = 1024;

bool samePlace(QPointF a, QPointF b) {
  return std::abs(a.x() - b.x()) < 0.01 && std::abs(a.y() - b.y()) < 0.01;
}
}  // namespace

PointerTrail &PointerTrail::instance() {
  static PointerTrail trail;
  return trail;
}

void PointerTrail::setRecording(bool on) {
  recording_ = on;
  if (!on) {
    entries_.clear();
    following_ = false;
  }
}

void PointerTrail::record(Kind kind, QPointF global, quint64 time, int device) {
  if (!recording_) return;
  entries_.push_back({kind, global, time, device});
  const size_t limit = following_ ? kGestureEntries : kIdleEntries;
  while (entries_.size() > limit) entries_.pop_front();
}

bool PointerTrail::follow(QPointF global, quint64 pressTime) {
  following_ = false;
  // The press the canvas got is the recorded one of the same time and
  // place; what came before it is past. Not found (another route, or the
  // platform records nothing): what there is stays, a later press may be in
  // it.
  const auto press = std::find_if(entries_.begin(), entries_.end(), [&](const Entry &e) {
    return e.kind == Kind::Press && e.time == pressTime && std::abs(e.global.x() - global.x()) < 0.5 &&
           std::abs(e.global.y() - global.y()) < 0.5;
  });
  if (press == entries_.end()) return false;
  last_ = press->global;
  device_ = press->device;
  entries_.erase(entries_.begin(), press + 1);
  following_ = true;
  released_ = false;
  early_.clear();
  recent_.clear();
  return true;
}

std::optional<PointerTrail::Entry> PointerTrail::nextPress(QPointF global, quint64 pressTime,
                                                           quint64 until) const {
  const auto press = std::find_if(entries_.begin(), entries_.end(), [&](const Entry &e) {
    return e.kind == Kind::Press && e.time == pressTime && std::abs(e.global.x() - global.x()) < 0.5 &&
           std::abs(e.global.y() - global.y()) < 0.5;
  });
  if (press == entries_.end()) return std::nullopt;
  const auto next = std::find_if(press + 1, entries_.end(), [&](const Entry &e) {
    return e.kind == Kind::Press && e.device == press->device && e.time > pressTime;
  });
  if (next == entries_.end() || next->time >= until) return std::nullopt;
  return *next;
}

bool PointerTrail::passed(QPointF p) const {
  return std::any_of(recent_.begin(), recent_.end(), [&](QPointF r) { return samePlace(r, p); });
}

std::vector<QPointF> PointerTrail::take(std::optional<QPointF> toolkitMove) {
  std::vector<QPointF> places;
  if (!following_) return places;
  auto handOut = [&](QPointF p) {
    if (samePlace(p, last_)) return;
    places.push_back(p);
    last_ = p;
  };
  while (!released_ && !entries_.empty()) {
    const Entry e = entries_.front();
    // Another pointer's moves, presses and releases are no part of this
    // gesture; a press of its own device begins the next one.
    if (e.device != device_) {
      entries_.pop_front();
      continue;
    }
    if (e.kind == Kind::Press) break;
    entries_.pop_front();
    if (e.kind == Kind::Release) released_ = true;
    recent_.push_back(e.global);
    if (recent_.size() > kRecent) recent_.pop_front();
    if (!early_.empty()) {
      const bool told = samePlace(e.global, early_.front());
      // A record that does not tell the move handed out early means the
      // records went another way: they are followed from here.
      early_.pop_front();
      if (told) continue;
      early_.clear();
    }
    handOut(e.global);
  }
  // The toolkit's move is news when no record has told its place yet.
  if (toolkitMove && !released_ && !samePlace(*toolkitMove, last_) && !passed(*toolkitMove)) {
    handOut(*toolkitMove);
    early_.push_back(*toolkitMove);
  }
  return places;
}

bool PointerOwner::admit(int pointer, Kind kind, bool buttonsHeld) {
  auto held =
      std::find_if(heldBack_.begin(), heldBack_.end(), [&](const auto &h) { return h.first == pointer; });
  if (held != heldBack_.end()) {
    // Its buttons came up while the release went elsewhere: it is free again.
    if (kind == Kind::Move && !buttonsHeld) {
      heldBack_.erase(held);
    } else {
      if (kind == Kind::Press) ++held->second;
      if (kind == Kind::Release && --held->second <= 0) heldBack_.erase(held);
      return false;
    }
  }
  switch (kind) {
    case Kind::Press:
      if (owner_ != 0 && owner_ != pointer) {
        heldBack_.emplace_back(pointer, 1);
        return false;
      }
      owner_ = pointer;
      ++ownerPresses_;
      return true;
    case Kind::Release:
      if (pointer == owner_) {
        if (--ownerPresses_ <= 0) {
          owner_ = 0;
          ownerPresses_ = 0;
        }
        return true;
      }
      // The release of a press nobody saw ends nobody's gesture.
      return owner_ == 0;
    case Kind::Move:
      if (owner_ == 0) return true;
      if (pointer != owner_) return false;
      // The owner's buttons are up and its release went elsewhere.
      if (!buttonsHeld) {
        owner_ = 0;
        ownerPresses_ = 0;
      }
      return true;
  }
  return true;
}

void ButtonPlaces::record(int device, Kind kind, int button, quint64 time, QPointF root) {
  entries_.push_back({device, kind, button, time, root});
  // Enough for the clicks of several seconds of a held pointer.
  while (entries_.size() > 256) entries_.pop_front();
}

std::optional<QPointF> ButtonPlaces::madeAt(int device, Kind kind, int button, quint64 time) {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry &e) {
    return e.device == device && e.kind == kind && e.button == button && e.time == time;
  });
  if (it == entries_.end()) return std::nullopt;
  const QPointF place = it->root;
  const auto end = it + 1;
  entries_.erase(
      std::remove_if(entries_.begin(), end, [device](const Entry &e) { return e.device == device; }), end);
  return place;
}

void KeysBehindClicks::deviceButton(int device, Kind kind, int button, quint64 time, qint64 nowMs) {
  onTheirWay_.push_back({nextId_++, device, kind, button, time, nowMs});
  // A device whose shared events never come to this program is given up in
  // time; this keeps a flood of them small until then.
  while (onTheirWay_.size() > 256) {
    const quint64 id = onTheirWay_.front().id;
    onTheirWay_.pop_front();
    cleared(id, nowMs);
  }
}

void KeysBehindClicks::sharedEvent(int device, Kind kind, int button, quint64 time, bool toToolkit,
                                   qint64 nowMs) {
  if (toToolkit) {
    lastPassed_ = Event{kind, button, time};
    ++passedSerial_;
  }
  const auto match = std::find_if(onTheirWay_.begin(), onTheirWay_.end(), [&](const Click &c) {
    return c.device == device && c.kind == kind && c.button == button && c.time == time;
  });
  const quint64 upTo = match == onTheirWay_.end() ? 0 : match->id;
  clearIf([&](const Click &c) { return c.device == device && (c.time < time || c.id <= upTo); }, nowMs);
}

void KeysBehindClicks::grabEnded(quint64 time, qint64 nowMs) {
  clearIf([time](const Click &c) { return c.time <= time; }, nowMs);
}

void KeysBehindClicks::clearIf(const std::function<bool(const Click &)> &past, qint64 nowMs) {
  std::vector<quint64> gone;
  std::erase_if(onTheirWay_, [&](const Click &c) {
    if (!past(c)) return false;
    gone.push_back(c.id);
    return true;
  });
  for (quint64 id : gone) cleared(id, nowMs);
}

bool KeysBehindClicks::keyCame(Key key, qint64 nowMs) {
  giveUp(nowMs);
  if (onTheirWay_.empty()) return false;
  Waiting w;
  w.key = key;
  w.cameMs = nowMs;
  for (const Click &c : onTheirWay_) w.clicks.push_back(c.id);
  marked_.push_back(std::move(w));
  return true;
}

bool KeysBehindClicks::waits(Key key, bool hold, qint64 nowMs) {
  const auto it =
      std::find_if(marked_.begin(), marked_.end(), [&key](const Waiting &w) { return w.key == key; });
  if (it == marked_.end() && line_.empty()) return false;
  if (!hold) return true;
  if (it == marked_.end()) {
    Waiting w;
    w.key = key;
    w.cameMs = w.clearedMs = nowMs;
    w.had = true;
    line_.push_back(std::move(w));
    return true;
  }
  line_.push_back(std::move(*it));
  // The toolkit delivers keys in the order they came: those marked before
  // this one that it has not shown never will be.
  marked_.erase(marked_.begin(), it + 1);
  return true;
}

void KeysBehindClicks::toolkitHad(Kind kind, int button, quint64 time) {
  lastSeen_ = Event{kind, button, time};
  for (Waiting &w : line_)
    if (w.clicks.empty() && !w.had && w.after) w.had = reached(*w.after, *lastSeen_);
}

bool KeysBehindClicks::takeFree(qint64 nowMs) {
  giveUp(nowMs);
  if (line_.empty()) return false;
  const Waiting &w = line_.front();
  if (!w.clicks.empty()) return false;
  if (!w.had && w.after && nowMs - w.clearedMs < kToolkitMs) return false;
  line_.pop_front();
  return true;
}

void KeysBehindClicks::cleared(quint64 id, qint64 nowMs) {
  auto clear = [&](Waiting &w) {
    const auto at = std::find(w.clicks.begin(), w.clicks.end(), id);
    if (at == w.clicks.end()) return;
    w.clicks.erase(at);
    // Behind whatever went on to the toolkit by now, the click's own event
    // among it.
    if (passedSerial_ > w.afterSerial) {
      w.after = lastPassed_;
      w.afterSerial = passedSerial_;
    }
    if (!w.clicks.empty()) return;
    w.clearedMs = nowMs;
    w.had = !w.after || (lastSeen_ && reached(*w.after, *lastSeen_));
  };
  for (Waiting &w : marked_) clear(w);
  for (Waiting &w : line_) clear(w);
}

void KeysBehindClicks::giveUp(qint64 nowMs) {
  clearIf(
      [nowMs](const Click &c) {
        if (nowMs - c.seenMs < kGiveUpMs) return false;
        if (debugLogOn())
          debugLog(QStringLiteral("keys: a click of button %1 at %2 never came from the window manager; the "
                                  "keys behind it are given up waiting for it")
                       .arg(c.button)
                       .arg(c.time));
        return true;
      },
      nowMs);
  // Keys the toolkit never showed (given to no window of this program).
  while (!marked_.empty() && nowMs - marked_.front().cameMs >= 2 * kGiveUpMs) marked_.pop_front();
}

bool KeysBehindClicks::reached(const Event &after, const Event &seen) {
  return seen.time > after.time ||
         (seen.time == after.time && seen.kind == after.kind && seen.button == after.button);
}

std::vector<ButtonPlaces::Entry> ButtonPlaces::folded(int device, int button, quint64 releaseTime) const {
  const auto release = std::find_if(entries_.begin(), entries_.end(), [&](const Entry &e) {
    return e.device == device && e.kind == Kind::Release && e.button == button && e.time == releaseTime;
  });
  if (release == entries_.end()) return {};
  std::vector<Entry> untold;
  for (auto it = entries_.begin(); it != release; ++it)
    if (it->device == device && it->button == button) untold.push_back(*it);
  for (size_t i = 0; i < untold.size(); ++i)
    if (untold[i].kind != (i % 2 == 0 ? Kind::Release : Kind::Press)) return {};
  if (untold.size() % 2 != 0) return {};
  return untold;
}

}  // namespace zt
