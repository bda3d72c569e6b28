#include "document/keys/DocumentBindings.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

#include "controls/Kit.h"
#include "controls/Shell.h"
#include "document/Await.h"
#include "document/Document.h"
#include "document/SecretDovikFeatures.h"
#include "document/canvas/CanvasView.h"
#include "document/canvas/ToolSettings.h"
#include "utils/ActionQueue.h"
#include "utils/DebugLog.h"
#include "utils/Prefs.h"

namespace zt::keys {

namespace {

HotkeyAction nothing() {
  return [](CommandTarget) -> QCoro::Task<void> { co_return; };
}

// The slot a plain or Shift-only Enter or arrow combination fills, or -1.
int slotOf(const XoHotkey &h) {
  if (h.command || h.control || h.alt) return -1;
  if (!h.shift) {
    switch (h.key) {
      case enter:
        return DocumentBindings::enterSlot;
      case numpadEnter:
        return DocumentBindings::numpadEnterSlot;
      case arrowLeft:
        return DocumentBindings::leftSlot;
      case arrowRight:
        return DocumentBindings::rightSlot;
      case arrowUp:
        return DocumentBindings::upSlot;
      case arrowDown:
        return DocumentBindings::downSlot;
      default:
        return -1;
    }
  }
  switch (h.key) {
    case arrowLeft:
      return DocumentBindings::shiftLeftSlot;
    case arrowRight:
      return DocumentBindings::shiftRightSlot;
    case arrowUp:
      return DocumentBindings::shiftUpSlot;
    case arrowDown:
      return DocumentBindings::shiftDownSlot;
    default:
      return -1;
  }
}

QCoro::Task<void> enterkey(CommandTarget t, HotkeyAction fallback) {
  auto d = t.document.lock();
  if (!d) co_return;
  if (d->canvasInLassoMode()) {
    ZT_AWAIT(d->selectNonePressed());
  } else if (!d->selectedDrawings.empty()) {
    ZT_AWAIT(d->deselectifselected());
  } else {
    ZT_AWAIT(fallback(t));
  }
}

// A key's command runs only while the screen the key was pressed on is
// still shown: a project closed, reverted or switched away from while the
// command waited its turn takes no command meant for it (a discarded
// document would write into its deleted working copy, a hidden one would
// change out of sight).
bool stillShown(const QPointer<QWidget> &screen) {
  return screen && screen->isVisible() && screen->window()->isVisible();
}

QCoro::Task<void> onShownScreen(QPointer<QWidget> screen, HotkeyAction action, CommandTarget t) {
  if (!stillShown(screen)) co_return;
  ZT_AWAIT(action(t));
}

// For a command that may ask in a window of its own (where to save, whether
// to keep the changes): while it runs, what is typed after its key waits,
// for that window as it takes the keys, or for the screen once the command
// is done. Without it, the keys typed straight after would act on the
// screen before the command even began.
QCoro::Task<void> onShownScreenHoldingKeys([[maybe_unused]] std::shared_ptr<void> keys,
                                           QPointer<QWidget> screen, HotkeyAction action, CommandTarget t) {
  ZT_AWAIT(onShownScreen(screen, action, t));
}

QCoro::Task<void> runTool(std::weak_ptr<Document> weak, int tool) {
  auto d = weak.lock();
  if (!d) co_return;
  if (d->toolSettings) {
    QPointer<ToolSettings> tools = d->toolSettings;
    ZT_AWAIT(tools->selectTool(tool));
  } else if (tool == ToolId::brush || tool == ToolId::eraser || tool == ToolId::bucket ||
             tool == ToolId::lasso || tool == ToolId::pan || tool == ToolId::zoom || tool == ToolId::rotate ||
             tool == ToolId::camera || tool == ToolId::onionBack || tool == ToolId::onionForward) {
    if (d->currentTool != tool) d->previousTool = d->currentTool;
    d->currentTool = tool;
  }
}

}  // namespace

DocumentBindings::DocumentBindings(QWidget &screen, std::shared_ptr<Document> document,
                                   std::shared_ptr<ScreenCommands> commands)
    : QObject(&screen), screen_(&screen), document_(document), commands_(std::move(commands)) {
  fallbacks.fill(nothing());
  // The screen's keys act whichever of its controls holds the focus, so the
  // bindings watch the whole application (see eventFilter).
  qApp->installEventFilter(this);
  // The keyboard never stays with nobody while the screen is shown: a field
  // that went away, or one disabled while it had the focus, hands it to the
  // screen once the change is over.
  QPointer<DocumentBindings> self(this);
  connect(qApp, &QApplication::focusChanged, this, [self](QWidget *, QWidget *now) {
    if (now || !self) return;
    QTimer::singleShot(0, self, [self] {
      if (self) self->takeFocusIfNobodyHasIt();
    });
  });
  // The table changed (the hotkey editor): rebuilt on the next key.
  addHotkeysChangedListener(this, [this] { shortcutBindings.clear(); });
  // A lost key-up must not leave the pan tool switched in.
  connect(&KeyTracker::instance(), &KeyTracker::keysForgotten, this, [this] { endTemporaryPan(); });
}

DocumentBindings::~DocumentBindings() = default;

bool DocumentBindings::screenShown() const {
  return stillShown(screen_);
}

void DocumentBindings::takeFocusIfNobodyHasIt() {
  if (!screenShown()) return;
  QWidget *window = screen_->window();
  // Only while this window is the active one: when another window (a
  // dialog, another program) has the keys, nothing is taken from it.
  if (QApplication::activeWindow() != window || QApplication::activePopupWidget()) return;
  QWidget *focus = QApplication::focusWidget();
  if (focus && focus != window) return;
  screen_->setFocus(Qt::OtherFocusReason);
}

void DocumentBindings::setupBindings() {
  shortcutBindings.clear();
  fallbacks.fill(nothing());
  const CommandTarget t = target();
  const QPointer<QWidget> screen = screen_;
  for (const HotkeyEntry &e : hotkeys()) {
    const XoHotkey &h = e.hotkey;
    if (const int slot = slotOf(h); slot >= 0) {
      fallbacks[size_t(slot)] = h.action ? h.action : nothing();
      continue;
    }
    const Activator a = Activator::from(h);
    HotkeyAction action = h.action ? h.action : nothing();
    if (h.repeats) {
      auto r = std::make_shared<RepeatingSingleActivator>(
          a, [screen, action, t] { return onShownScreen(screen, action, t); });
      shortcutBindings.push_back({a, [r] { r->activate(); }, r});
    } else {
      shortcutBindings.push_back(
          {a,
           [screen, action, t] {
             detach(doInOrder([screen, action, t] { return onShownScreen(screen, action, t); }));
           },
           {}});
    }
  }
  // Enter commits a floating selection or ends a multi-selection before it
  // runs the command in its slot.
  for (auto [key, slot] : {std::pair{enter, int(enterSlot)}, std::pair{numpadEnter, int(numpadEnterSlot)}}) {
    HotkeyAction fallback = fallbacks[size_t(slot)];
    HotkeyAction enter = [fallback](CommandTarget t) { return enterkey(t, fallback); };
    shortcutBindings.push_back(
        {Activator{key},
         [screen, enter, t] {
           detach(doInOrder([screen, enter, t] { return onShownScreen(screen, enter, t); }));
         },
         {}});
  }
  // The arrows nudge a floating selection, and always repeat.
  const std::pair<LogicalKey, int> arrows[] = {{arrowLeft, leftSlot},      {arrowRight, rightSlot},
                                               {arrowUp, upSlot},          {arrowDown, downSlot},
                                               {arrowLeft, shiftLeftSlot}, {arrowRight, shiftRightSlot},
                                               {arrowUp, shiftUpSlot},     {arrowDown, shiftDownSlot}};
  QPointer<DocumentBindings> self(this);
  for (const auto &[key, slot] : arrows) {
    Activator a{key};
    a.shift = slot >= shiftLeftSlot;
    HotkeyAction fallback = fallbacks[size_t(slot)];
    auto r = std::make_shared<RepeatingSingleActivator>(a, [self, s = slot, fallback]() -> QCoro::Task<void> {
      if (self && self->screenShown()) ZT_AWAIT(self->nudge(s, fallback));
    });
    shortcutBindings.push_back({a, [r] { r->activate(); }, r});
  }
  // The application's own keys run after the action under way, never beside it.
  // `opensPanel`: the command runs at once, beside the action under way, so
  // its panel is up before the next key comes in and what is typed straight
  // after the key goes into the panel, not into the screen it covers.
  // `asks`: the command may ask in a window of its own; what is typed after
  // its key waits for that window (or for the command's end).
  auto fixed = [&](LogicalKey key, bool control, bool alt, bool shift,
                   std::function<QCoro::Task<void>()> ScreenCommands::*member, bool opensPanel = false,
                   bool asks = false) {
    // A key the screen lends nothing for stays free for the window's own use.
    if (!((*commands_).*member)) return;
    Activator a{key};
    a.control = control;
    a.alt = alt;
    a.shift = shift;
    std::shared_ptr<ScreenCommands> c = commands_;
    HotkeyAction command = [c, member](CommandTarget) { return ((*c).*member)(); };
    shortcutBindings.push_back(
        {a,
         [c, member, screen, command, t, opensPanel, asks] {
           if (!((*c).*member)) return;
           if (opensPanel) {
             detach(onShownScreen(screen, command, t));
           } else if (asks && Shell::instance()) {
             std::shared_ptr<void> keys = Shell::instance()->holdKeys();
             detach(doInOrder(
                 [screen, command, t, keys] { return onShownScreenHoldingKeys(keys, screen, command, t); }));
           } else {
             detach(doInOrder([screen, command, t] { return onShownScreen(screen, command, t); }));
           }
         },
         {}});
  };
  fixed(f(4), false, true, false, &ScreenCommands::quit, false, true);
  fixed('n', true, false, false, &ScreenCommands::newProject, true);
  // The open panel waits for the action under way; a path typed straight
  // after the key waits with it, from the key on, so its start is not taken
  // by the screen meanwhile.
  fixed('o', true, false, false, &ScreenCommands::open, false, true);
  fixed('w', true, false, false, &ScreenCommands::close, false, true);
  fixed('s', true, false, false, &ScreenCommands::save, false, true);
  fixed('s', true, false, true, &ScreenCommands::saveAs, false, true);
  if (hiddenFeaturesEnabled) fixed('o', true, false, true, &ScreenCommands::hiddenImport);
}

QCoro::Task<void> DocumentBindings::nudge(int slot, HotkeyAction fallback) {
  const CommandTarget t = target();
  auto d = t.document.lock();
  if (!d) co_return;
  if (!d->canvasInLassoMode()) {
    ZT_AWAIT(fallback(t));
    co_return;
  }
  // The nudged position belongs to the selection's own undo record.
  Action *top = d->history.top();
  if (!top || !top->stroke) co_return;
  static const int steps[] = {-1, 1, -1, 1};
  const int i = (slot - leftSlot) % 4;
  const int step = steps[i] * (slot >= shiftLeftSlot ? 10 : 1);
  if (i < 2)
    top->stroke->x += step;
  else
    top->stroke->y += step;
  if (d->canvasView) d->canvasView->drawCanvas();
}

bool DocumentBindings::anyBindingMatches(LogicalKey key, Modifiers held) const {
  if (shortcutBindings.empty()) return false;
  for (const Binding &b : shortcutBindings)
    if (b.activator.matches(key, held)) return true;
  return false;
}

void DocumentBindings::queueTool(int tool) {
  std::weak_ptr<Document> weak = document_;
  detach(doInOrder([weak, tool] { return runTool(weak, tool); }));
}

void DocumentBindings::endTemporaryPan() {
  if (!temporaryPanActive) return;
  temporaryPanActive = false;
  queueTool(toolBeforeTemporaryPan);
}

bool DocumentBindings::keyPressed(QKeyEvent &event) {
  const LogicalKey key = fromEvent(event);
  KeyTracker &tracker = KeyTracker::instance();
  // The tracker sees the event first (application-wide); its modifiers are
  // what is held now, left and right alike, or what was held when a key
  // held back by a freeze was pressed.
  const Modifiers held = tracker.modifiersOf(event);
  if (commands_->claimed && commands_->claimed(key, held.shift)) return false;
  if (event.isAutoRepeat() || tracker.isSystemRepeat(key, event.timestamp())) return true;
  if (shortcutBindings.empty()) setupBindings();

  // The focus layer.
  const XoHotkey *pan = find(hotkeys(), QStringLiteral("panTemp"));
  auto d = document_.lock();
  if (pan && key == pan->key && held == Activator::from(*pan).modifiers()) {
    if (!temporaryPanActive && d) {
      toolBeforeTemporaryPan = d->currentTool;
      temporaryPanActive = true;
      queueTool(ToolId::pan);
    }
  } else if (isAlt(key)) {
    altPressed = true;
    if (commands_->altChanged) commands_->altChanged(true);
  }

  // The binding layer: every match runs, in table order.
  const InputOrigin origin(
      debugLogOn() ? QStringLiteral("key ") + QKeySequence(event.keyCombination()).toString() : QString());
  for (const Binding &b : std::vector<Binding>(shortcutBindings))
    if (b.activator.matches(key, held)) b.callback();
  // The outer layer takes the key whatever happened.
  return true;
}

bool DocumentBindings::keyReleased(QKeyEvent &event) {
  if (event.isAutoRepeat()) return true;
  const LogicalKey key = fromEvent(event);
  // Half of a repeat the window system made: the key is still down.
  if (KeyTracker::instance().held(key)) return true;
  const XoHotkey *pan = find(hotkeys(), QStringLiteral("panTemp"));
  if (pan && key == pan->key) {
    endTemporaryPan();
  } else if (isAlt(key)) {
    altPressed = false;
    if (commands_->altChanged) commands_->altChanged(false);
  }
  return true;
}

namespace {
// A focused text or numeric field keeps every key: typing never runs a
// command, and Enter in a field does not play.
bool textFieldHasFocus() {
  QWidget *f = QApplication::focusWidget();
  return qobject_cast<QLineEdit *>(f) || qobject_cast<QAbstractSpinBox *>(f) ||
         qobject_cast<QTextEdit *>(f) || qobject_cast<QPlainTextEdit *>(f);
}
}  // namespace

bool DocumentBindings::reachesScreen(QObject *watched) const {
  // A hidden screen never acts on a key, not even one addressed to it (a
  // key held back during a project switch and handed over afterwards).
  if (!screenShown()) return false;
  // Keys that travel up to the screen from a control inside it.
  if (watched == screen_) return true;
  if (!watched->isWidgetType()) return false;
  // Keys at the control that holds the focus: the screen's keys come before
  // whatever the control would do with them (a scroll area's arrows), so
  // they act wherever on the screen the focus is. Keys sent to the window
  // itself come when nothing has the focus.
  auto *w = static_cast<QWidget *>(watched);
  QWidget *focus = QApplication::focusWidget();
  if (w == screen_->window()) return !focus || focus == w;
  // A menu or a dialog over the screen keeps its keys.
  return w == focus && screen_->isAncestorOf(w) && !kit::keepsItsKeys(w, screen_);
}

bool DocumentBindings::eventFilter(QObject *watched, QEvent *event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::WindowActivate && screen_ && watched == screen_->window() && screenShown()) {
    // The window comes back. The toolkit gives the focus back to what last
    // had it in this window; with nothing there it would pick the first
    // control in the tab order (a layer's name box) and send it every key:
    // the screen takes the keys instead. This runs before the toolkit looks.
    QWidget *last = screen_->window()->focusWidget();
    if (!last || !last->isVisible() || !last->isEnabled() || last == screen_->window())
      screen_->setFocus(Qt::OtherFocusReason);
    return false;
  }
  if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease)
    return false;
  // The key tracker sees every key event before the keys read what is held
  // (this filter may come before the tracker's own and take the event).
  if (type != QEvent::ShortcutOverride) KeyTracker::instance().record(event);
  // While the interface is frozen, or a panel is on its way, the shell holds
  // keys back and hands them over, in order, when it lifts (or lets Escape
  // stop the long work): the screen or the panel sees them then. So it does
  // with a key that comes after them but before they are handed over: a
  // Ctrl+S would otherwise save before the tap held back ahead of it.
  if (const Shell *shell = Shell::instance();
      shell && (shell->freezeCount() > 0 || shell->holdingKeys() || shell->waitsBehindHeldInput(event)))
    return false;
  if (!reachesScreen(watched)) return false;
  if (textFieldHasFocus()) return false;
  switch (type) {
    case QEvent::ShortcutOverride: {
      // A menu item with the same combination would take the key before the
      // screen sees it: claim it here, so the key press comes through.
      auto *k = static_cast<QKeyEvent *>(event);
      const LogicalKey key = fromEvent(*k);
      KeyTracker &tracker = KeyTracker::instance();
      Modifiers held = tracker.modifiers();
      if (!tracker.held(key) && !isModifierKey(key)) {
        // The override comes before the tracker saw the press: read the
        // modifiers from the event.
        const auto m = k->modifiers();
        held = {m.testFlag(Qt::ControlModifier), m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::AltModifier),
                m.testFlag(Qt::MetaModifier)};
      }
      if (commands_->claimed && commands_->claimed(key, held.shift)) return false;
      if (shortcutBindings.empty()) setupBindings();
      if (anyBindingMatches(key, held)) {
        k->accept();
        return true;
      }
      return false;
    }
    case QEvent::KeyPress:
      if (keyPressed(*static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
      }
      return false;
    case QEvent::KeyRelease:
      if (keyReleased(*static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
      }
      return false;
    default:
      return false;
  }
}

DocumentBindings *installDocumentBindings(QWidget &screen, std::shared_ptr<Document> document,
                                          ScreenCommands commands) {
  KeyTracker::instance();
  return new DocumentBindings(screen, std::move(document),
                              std::make_shared<ScreenCommands>(std::move(commands)));
}

void penButtonPressed(CommandTarget target) {
  detach(doInOrder([target]() -> QCoro::Task<void> {
    auto d = target.document.lock();
    if (!d) co_return;
    const QString choice = getPrefs(QStringLiteral("penbutton"), QStringLiteral("None"));
    if (choice == QLatin1String("Undo")) {
      if (d->history.canUndo()) ZT_AWAIT(d->undoPressed(true));
    } else if (choice == QLatin1String("Toggle brush/eraser")) {
      ZT_AWAIT(runTool(d, d->currentTool == ToolId::brush ? ToolId::eraser : ToolId::brush));
    } else if (choice == QLatin1String("Toggle onion skin")) {
      ZT_AWAIT(d->onionToggle());
    } else if (choice == QLatin1String("Color eyedropper")) {
      if (d->toolSettings) {
        QPointer<ToolSettings> tools = d->toolSettings;
        ZT_AWAIT(tools->eyedropperPressed());
      }
    }
  }));
}

}  // namespace zt::keys
