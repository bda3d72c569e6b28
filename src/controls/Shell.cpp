#include "controls/Shell.h"

#include <QApplication>
#include <QBackingStore>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QRegion>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "controls/Kit.h"
#include "controls/XoProgressBar.h"
#include "utils/ActionQueue.h"
#include "utils/DebugLog.h"
#include "utils/Prefs.h"

namespace zt {

namespace {
Shell *g_shell = nullptr;
XoProgressBar *g_hud = nullptr;

// The gestures whose start reached the window: their ends reach it too,
// frozen or not.
Qt::MouseButtons g_mouseDown;
bool g_tabletDown = false;
bool g_touchDown = false;

// A freeze still up is written again this often.
constexpr qint64 kStillFrozenMs = 30000;

QString describeEvent(const QEvent *event, const QObject *target) {
  QString what = QString::number(int(event->type()));
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      const auto *k = static_cast<const QKeyEvent *>(event);
      what = (event->type() == QEvent::KeyPress ? QStringLiteral("key press ")
                                                : QStringLiteral("key release ")) +
             QKeySequence(k->keyCombination()).toString();
      break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      what = QStringLiteral("mouse press");
      break;
    case QEvent::MouseButtonRelease:
      what = QStringLiteral("mouse release");
      break;
    case QEvent::MouseMove:
      what = QStringLiteral("mouse drag");
      break;
    case QEvent::TabletPress:
      what = QStringLiteral("pen press");
      break;
    case QEvent::TabletMove:
      what = QStringLiteral("pen drag");
      break;
    case QEvent::TabletRelease:
      what = QStringLiteral("pen release");
      break;
    default:
      break;
  }
  if (!target) return what + QStringLiteral(" (its control has gone)");
  const QString name = target->objectName();
  return what + QStringLiteral(" for ") + QString::fromLatin1(target->metaObject()->className()) +
         (name.isEmpty() ? QString() : QStringLiteral(" \"") + name + QLatin1Char('"'));
}

// A mouse button going down or up (the debug log follows these).
bool isPointerButton(const QEvent *event) {
  const QEvent::Type t = event->type();
  return t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick || t == QEvent::MouseButtonRelease;
}

// Notes a press that goes through; answers whether a release ends a press
// that went through (and forgets that press).
bool endsDeliveredPress(QEvent *event) {
  switch (event->type()) {
    case QEvent::MouseButtonRelease: {
      const Qt::MouseButton b = static_cast<QMouseEvent *>(event)->button();
      const bool down = g_mouseDown.testFlag(b);
      // One event visits each widget it propagates through: keep the mark
      // until no button of it is held any more.
      g_mouseDown &= static_cast<QMouseEvent *>(event)->buttons();
      return down;
    }
    case QEvent::TabletRelease: {
      const bool down = g_tabletDown;
      g_tabletDown = false;
      return down;
    }
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
      const bool down = g_touchDown;
      g_touchDown = false;
      return down;
    }
    default:
      return false;
  }
}

// The gestures whose press came while the window was frozen: the press is
// held back with the rest of the gesture (moves with the button down, the
// release) and handed over, in order, when the freeze lifts.
Qt::MouseButtons g_heldMouse;
bool g_heldTablet = false;

bool startsGesture(QEvent *event) {
  const QEvent::Type t = event->type();
  return t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick || t == QEvent::TabletPress;
}

bool continuesHeldGesture(QEvent *event) {
  switch (event->type()) {
    case QEvent::MouseMove:
      return g_heldMouse != Qt::NoButton && static_cast<QMouseEvent *>(event)->buttons() != Qt::NoButton;
    case QEvent::MouseButtonRelease:
      return g_heldMouse.testFlag(static_cast<QMouseEvent *>(event)->button());
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
      return g_heldTablet;
    default:
      return false;
  }
}

void noteHeld(QEvent *event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      g_heldMouse |= static_cast<QMouseEvent *>(event)->button();
      break;
    case QEvent::MouseButtonRelease:
      g_heldMouse &= static_cast<QMouseEvent *>(event)->buttons();
      break;
    case QEvent::TabletPress:
      g_heldTablet = true;
      break;
    case QEvent::TabletRelease:
      g_heldTablet = false;
      break;
    default:
      break;
  }
}

// The moves of a gesture whose press went through: kept during a freeze
// and handed over in order, so a stroke or an outline keeps every point.
bool continuesDeliveredGesture(QEvent *event) {
  switch (event->type()) {
    case QEvent::MouseMove:
      return (g_mouseDown & static_cast<QMouseEvent *>(event)->buttons()) != Qt::NoButton;
    case QEvent::TabletMove:
      return g_tabletDown;
    default:
      return false;
  }
}

bool isMouseEvent(const QEvent *event) {
  return isPointerButton(event) || event->type() == QEvent::MouseMove;
}

// The controls whose clicks act while the window is frozen, and the one
// whose press went through while its release is still to come (a pen's
// press: as a press of the mouse's, which is what the control takes).
std::vector<QPointer<QWidget>> g_liveControls;
QPointer<QWidget> g_liveGesture;
bool g_livePen = false;

QWidget *liveControlAt(QPointF global) {
  for (const QPointer<QWidget> &c : g_liveControls)
    if (c && c->isVisible() && c->rect().contains(c->mapFromGlobal(global).toPoint())) return c;
  return nullptr;
}

void sendMouseTo(QWidget *to, const QSinglePointEvent *pointer) {
  QEvent::Type type = pointer->type();
  Qt::MouseButton button = pointer->button();
  Qt::MouseButtons buttons = pointer->buttons();
  if (type == QEvent::TabletPress) {
    type = QEvent::MouseButtonPress;
    button = Qt::LeftButton;
    buttons = Qt::LeftButton;
  } else if (type == QEvent::TabletRelease) {
    type = QEvent::MouseButtonRelease;
    button = Qt::LeftButton;
    buttons = Qt::NoButton;
  }
  const QPointF global = pointer->globalPosition();
  QMouseEvent copy(type, to->mapFromGlobal(global), pointer->scenePosition(), global, button, buttons,
                   pointer->modifiers(), pointer->pointingDevice());
  // Two presses make a double click by their times (the title bar's).
  copy.setTimestamp(pointer->timestamp());
  QApplication::sendEvent(to, &copy);
}

bool isPointerRelease(QEvent *event) {
  return event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::TabletRelease;
}

// Behind pointer events held back, every move and release waits its turn:
// a hover that overtook the held moves of a stroke would tell the canvas
// the button is up before the stroke's last points came.
bool waitsBehindHeldPointer(QEvent *event) {
  const QEvent::Type t = event->type();
  return t == QEvent::MouseMove || t == QEvent::TabletMove || isPointerRelease(event);
}

// The gestures whose held-back press was dropped when it was handed over
// (what it was aimed at is no longer shown): their moves and release go
// with it.
Qt::MouseButtons g_droppedMouse;
bool g_droppedTablet = false;

// Whether a held-back pointer event is to be dropped because its gesture's
// press was; notes the press dropped when `dropPress`.
bool dropWithItsGesture(QEvent *event, bool dropPress) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      const Qt::MouseButton b = static_cast<QMouseEvent *>(event)->button();
      if (dropPress) g_droppedMouse |= b;
      return dropPress || g_droppedMouse.testFlag(b);
    }
    case QEvent::MouseMove:
      return (g_droppedMouse & static_cast<QMouseEvent *>(event)->buttons()) != Qt::NoButton;
    case QEvent::MouseButtonRelease: {
      const Qt::MouseButton b = static_cast<QMouseEvent *>(event)->button();
      const bool dropped = g_droppedMouse.testFlag(b);
      g_droppedMouse &= ~Qt::MouseButtons(b);
      return dropped;
    }
    case QEvent::TabletPress:
      if (dropPress) g_droppedTablet = true;
      return g_droppedTablet;
    case QEvent::TabletMove:
      return g_droppedTablet;
    case QEvent::TabletRelease: {
      const bool dropped = g_droppedTablet;
      g_droppedTablet = false;
      return dropped;
    }
    default:
      return false;
  }
}

void notePress(QEvent *event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      g_mouseDown |= static_cast<QMouseEvent *>(event)->button();
      break;
    case QEvent::TabletPress:
      g_tabletDown = true;
      break;
    case QEvent::TouchBegin:
      g_touchDown = true;
      break;
    default:
      break;
  }
}
}  // namespace

bool leftHandedPref = false;
std::function<void()> restoreCanvasCursorHook;
std::function<void()> rebuildRootHook;
int rootRebuilds = 0;

void loadShellPrefs() {
  leftHandedPref = getPrefs("lefthanded", false);
}

void restoreCanvasCursor() {
  if (restoreCanvasCursorHook) restoreCanvasCursorHook();
}

void rebuildRoot() {
  ++rootRebuilds;
  if (rebuildRootHook) rebuildRootHook();
}

XoProgressBar &hud() {
  if (!g_hud) g_hud = new XoProgressBar(g_shell ? g_shell->window() : nullptr);
  return *g_hud;
}

Shell *Shell::instance() {
  return g_shell;
}

Shell *Shell::install(QWidget *window, std::function<void()> restoreCursor) {
  if (g_shell) return g_shell;
  g_shell = new Shell(window);
  restoreCanvasCursorHook = std::move(restoreCursor);
  loadShellPrefs();
  return g_shell;
}

Shell::Shell(QWidget *window) : QObject(window), window_(window) {
  // The hud lives over the whole window, above every screen.
  if (g_hud && !g_hud->parentWidget()) {
    delete g_hud;
    g_hud = nullptr;
  }
  g_hud = new XoProgressBar(window);
  cover_ = new QLabel(window);
  // The pointer passes through the picture: hover reaches the controls
  // below, and the filter below takes the presses.
  cover_->setAttribute(Qt::WA_TransparentForMouseEvents);
  cover_->hide();
  resetter_ = new CursorResetter(window);
  window->installEventFilter(this);
  qApp->installEventFilter(this);
  clock_.start();
  watch_.setInterval(500);
  QObject::connect(&watch_, &QTimer::timeout, this, [this] { watchTick(); });
  // A dialog in a window of its own opened by a step (the save panel, a
  // question) takes the keys typed while it was on its way: the step waits
  // for the dialog, so they would otherwise reach the screen only after it
  // has gone, as commands nobody meant.
  QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *focus) {
    if (focus && window_ && focus != window_->windowHandle() && focus == QGuiApplication::modalWindow())
      handKeysToDialog();
  });
  QObject::connect(window, &QObject::destroyed, [] {
    g_shell = nullptr;
    g_hud = nullptr;
    restoreCanvasCursorHook = nullptr;
  });
}

void Shell::placeOverlays() {
  if (!window_) return;
  cover_->setGeometry(window_->rect());
  if (g_hud) g_hud->setGeometry(window_->rect());
  cover_->raise();
  if (g_hud) g_hud->raise();
  for (QObject *child : window_->children())
    if (child->isWidgetType() && child->property("aboveFreeze").toBool())
      static_cast<QWidget *>(child)->raise();
}

void Shell::freezeUI(bool canvas, std::source_location where) {
  if (debugLogOn()) {
    const bool running = actionRunning();
    freezes_.push_back({codePlace(where), running ? currentActionOrigin() : QStringLiteral("no action"),
                        running ? actionsStarted() : 0, false});
    if (freezeCount_ == 0) {
      frozenSinceMs_ = clock_.elapsed();
      frozenReportedMs_ = 0;
    }
    startWatch();
  }
  if (freezeCount_++ > 0 || !window_) return;
  // The picture of the interface stands in for it while it is rebuilt.
  const bool hudShown = g_hud && g_hud->QWidget::isVisible();
  if (g_hud) g_hud->QWidget::hide();
  // The canvas stays visible through a hole in the picture, showing what it
  // recorded.
  frozenClipRect_ = canvas && recordCanvas ? recordCanvas() : QRect();
  // A freeze comes with every step of a held key: what the screen shows is
  // copied as the picture, where rendering every control again would cost
  // more than the step. The hud, which stays above the picture, must not be
  // in it.
  QPixmap shot = hudShown ? QPixmap() : screenShot();
  if (shot.isNull() && window_->isVisible()) {
    // Rendered at the window's device pixel ratio, so the picture is as
    // sharp as the interface; the canvas shows through the hole, so it is
    // left out.
    const qreal dpr = window_->devicePixelRatioF();
    shot = QPixmap((QSizeF(window_->size()) * dpr).toSize());
    shot.setDevicePixelRatio(dpr);
    shot.fill(Qt::transparent);
    window_->render(&shot, QPoint(), QRegion(window_->rect()).subtracted(QRegion(frozenClipRect_)),
                    QWidget::DrawWindowBackground | QWidget::DrawChildren | QWidget::IgnoreMask);
  }
  static_cast<QLabel *>(cover_)->setPixmap(shot);
  static_cast<QLabel *>(cover_)->setScaledContents(true);
  if (frozenClipRect_.isEmpty())
    cover_->clearMask();
  else
    cover_->setMask(QRegion(window_->rect()).subtracted(QRegion(frozenClipRect_)));
  placeOverlays();
  cover_->show();
  if (g_hud && g_hud->isVisible) g_hud->QWidget::show();
  placeOverlays();
}

QPixmap Shell::screenShot() const {
  if (!window_ || !window_->isVisible() || !windowPainted_) return {};
  QWidget *top = window_->window();
  QBackingStore *store = top->backingStore();
  QPaintDevice *device = store ? store->paintDevice() : nullptr;
  if (!device || device->devType() != QInternal::Image) return {};
  const QImage &screen = *static_cast<const QImage *>(device);
  const qreal dpr = window_->devicePixelRatioF();
  // A store not yet brought to the window's size holds nothing of it.
  if (screen.isNull() || screen.size() != (QSizeF(top->size()) * dpr).toSize() ||
      !qFuzzyCompare(screen.devicePixelRatio(), dpr))
    return {};
  const QRect area(window_->mapTo(top, QPoint(0, 0)) * dpr, (QSizeF(window_->size()) * dpr).toSize());
  if (!screen.rect().contains(area)) return {};
  QImage copy = screen.copy(area);
  copy.setDevicePixelRatio(dpr);
  return QPixmap::fromImage(std::move(copy));
}

void Shell::unfreezeUI() {
  if (freezeCount_ == 0) return;
  if (freezeCount_ == 1 && frozenSinceMs_ >= 0) {
    const qint64 lasted = clock_.elapsed() - frozenSinceMs_;
    if (lasted > liftedFreezeMs)
      debugLog(QStringLiteral("freeze lifted after %1 s: %2")
                   .arg(double(lasted) / 1000.0, 0, 'f', 2)
                   .arg(describeFreezes()));
    frozenSinceMs_ = -1;
  }
  // Levels are not named when they go: the latest is taken for the one.
  if (!freezes_.empty()) freezes_.pop_back();
  if (--freezeCount_ > 0) return;
  cover_->hide();
  // Until the window paints again, its pixels may still be those of the
  // picture: a freeze meanwhile renders the controls.
  windowPainted_ = false;
  cover_->clearMask();
  static_cast<QLabel *>(cover_)->setPixmap(QPixmap());
  if (!frozenClipRect_.isEmpty()) {
    frozenClipRect_ = QRect();
    if (releaseCanvas) releaseCanvas();
  }
  if (window_) window_->update();
  // After the step that lifted the freeze has given the event loop back:
  // the keys act as if they had just come in.
  if (!heldBackKeys_.empty()) QTimer::singleShot(0, this, [this] { handOverKeys(); });
}

std::shared_ptr<void> Shell::holdKeys(bool panelsToo) {
  ++keyHolds_;
  if (panelsToo) {
    ++panelKeyHolds_;
    panelKeysHeld_ = true;
  }
  QPointer<Shell> self(this);
  return std::shared_ptr<void>(new char, [self, panelsToo](char *token) {
    delete token;
    if (!self || self->keyHolds_ == 0) return;
    if (panelsToo && self->panelKeyHolds_ > 0) --self->panelKeyHolds_;
    if (self->panelKeyHolds_ == 0 && self->heldBackKeys_.empty()) self->panelKeysHeld_ = false;
    if (--self->keyHolds_ == 0 && self->freezeCount_ == 0 && !self->heldBackKeys_.empty())
      QTimer::singleShot(0, self, [self] {
        if (self) self->handOverKeys();
      });
  });
}

void Shell::actWhileFrozen(QWidget *control) {
  std::erase_if(g_liveControls, [](const QPointer<QWidget> &c) { return !c; });
  g_liveControls.emplace_back(control);
}

bool Shell::actsWhileFrozen(const QWidget *control) {
  return std::any_of(g_liveControls.begin(), g_liveControls.end(),
                     [control](const QPointer<QWidget> &c) { return c == control; });
}

bool Shell::aboveFreeze(QWidget *w) const {
  return panelAbove(w) != nullptr;
}

QObject *Shell::panelAbove(QObject *o) const {
  if (!o || !o->isWidgetType()) return nullptr;
  for (QWidget *up = static_cast<QWidget *>(o); up && up != window_; up = up->parentWidget())
    if (up->property("aboveFreeze").toBool()) return up;
  return nullptr;
}

void Shell::holdBack(QObject *target, QEvent *event) {
  heldBackKeys_.push_back(HeldBackKey{target, std::unique_ptr<QEvent>(event->clone())});
  if (debugLogOn()) {
    if (isPointerButton(event))
      debugLog(QStringLiteral("input held back: ") + describeEvent(event, target) +
               (freezeCount_ > 0 ? QStringLiteral("; window frozen by ") + describeFreezes()
                                 : QStringLiteral("; behind input held back earlier")));
    const QEvent *held = heldBackKeys_.back().event.get();
    // The place of an event dropped unseen may be taken by this one.
    std::erase_if(heldSince_, [held](const std::pair<const QEvent *, qint64> &h) { return h.first == held; });
    heldSince_.emplace_back(held, clock_.elapsed());
    startWatch();
  }
  event->accept();
}

void Shell::noteHandedOver(const QEvent *event, const QObject *target) {
  const auto it =
      std::find_if(heldSince_.begin(), heldSince_.end(),
                   [event](const std::pair<const QEvent *, qint64> &h) { return h.first == event; });
  if (it == heldSince_.end()) return;
  // -1: already written while it waited; its wait is not known any more.
  if (it->second >= 0 && clock_.elapsed() - it->second > oldHeldBackMs)
    debugLog(QStringLiteral("input handed over after %1 s: %2")
                 .arg(double(clock_.elapsed() - it->second) / 1000.0, 0, 'f', 1)
                 .arg(describeEvent(event, target)));
  else if (it->second < 0)
    debugLog(QStringLiteral("input handed over: ") + describeEvent(event, target));
  heldSince_.erase(it);
}

void Shell::startWatch() {
  if (!watch_.isActive()) watch_.start();
}

QString Shell::describeFreezes() const {
  QStringList parts;
  for (const FreezeRecord &r : freezes_) parts << r.where + QStringLiteral(" during ") + r.action;
  return parts.isEmpty() ? QStringLiteral("no freeze level recorded") : parts.join(QStringLiteral("; "));
}

void Shell::watchTick() {
  if (!debugLogOn()) {
    watch_.stop();
    return;
  }
  const qint64 now = clock_.elapsed();
  if (freezeCount_ > 0 && frozenSinceMs_ >= 0) {
    const qint64 lasted = now - frozenSinceMs_;
    if (lasted > longFreezeMs && (frozenReportedMs_ == 0 || now - frozenReportedMs_ >= kStillFrozenMs)) {
      frozenReportedMs_ = now;
      debugLog(QStringLiteral("window frozen for %1 s (%2 levels): %3")
                   .arg(double(lasted) / 1000.0, 0, 'f', 1)
                   .arg(freezeCount_)
                   .arg(describeFreezes()));
    }
    // A level taken by a queued action that has ended is left behind by
    // a step that lost its way out.
    for (FreezeRecord &r : freezes_) {
      if (r.outlivedReported || r.actionNumber == 0) continue;
      if (actionRunning() && actionsStarted() == r.actionNumber) continue;
      r.outlivedReported = true;
      debugLog(QStringLiteral("freeze outlived its action: ") + r.where + QStringLiteral(" during ") +
               r.action);
    }
  }
  // Events still waiting: written once each when they pass the limit.
  std::erase_if(heldSince_, [this](const std::pair<const QEvent *, qint64> &h) {
    return std::none_of(heldBackKeys_.begin(), heldBackKeys_.end(),
                        [&h](const HeldBackKey &k) { return k.event.get() == h.first; });
  });
  for (auto &[event, since] : heldSince_) {
    if (since < 0 || now - since <= oldHeldBackMs) continue;
    const auto it = std::find_if(heldBackKeys_.begin(), heldBackKeys_.end(),
                                 [e = event](const HeldBackKey &k) { return k.event.get() == e; });
    debugLog(QStringLiteral("input held back for %1 s: %2; %3")
                 .arg(double(now - since) / 1000.0, 0, 'f', 1)
                 .arg(describeEvent(event, it->target))
                 .arg(freezeCount_ > 0 ? QStringLiteral("window frozen by ") + describeFreezes()
                                       : QStringLiteral("window not frozen, waiting for its turn")));
    since = -1;  // written once
  }
  if (freezeCount_ == 0 && heldSince_.empty()) watch_.stop();
}

bool Shell::pointerHeldBack() const {
  for (const HeldBackKey &k : heldBackKeys_)
    if (k.event->type() != QEvent::KeyPress && k.event->type() != QEvent::KeyRelease) return true;
  return false;
}

void Shell::handOverKeys() {
  // In the order they came; a key that freezes the window again holds the
  // rest back until that freeze lifts in turn.
  std::vector<HeldBackKey> keys = std::move(heldBackKeys_);
  heldBackKeys_.clear();
  if (!keys.empty()) ++handOvers_;
  // Whatever is held again from here is held anew.
  if (panelKeyHolds_ == 0) panelKeysHeld_ = false;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (freezeCount_ > 0 || keyHolds_ > 0) {
      heldBackKeys_.insert(heldBackKeys_.begin(), std::make_move_iterator(keys.begin() + qsizetype(i)),
                           std::make_move_iterator(keys.end()));
      return;
    }
    QObject *target = keys[i].target;
    QEvent *event = keys[i].event.get();
    if (!heldSince_.empty()) noteHandedOver(event, target);
    const QEvent::Type type = event->type();
    const bool keyEvent = type == QEvent::KeyPress || type == QEvent::KeyRelease;
    // Input acts on the screen it was aimed at, or on nothing: what it was
    // aimed at may have gone, or been hidden with its screen (a project
    // switched away from, reverted or closed while the step ran).
    const bool shown = target && (!target->isWidgetType() || static_cast<QWidget *>(target)->isVisible());
    if (keyEvent) {
      // A key goes where keys go now; a panel opened meanwhile takes
      // what was typed while it was being opened, even over another panel
      // (a refusal's message over its dialog). So does a key that came to
      // the bare window, nothing in it holding the keys then (a dialog had
      // just closed over a screen that was on its way out).
      QWidget *focus = QApplication::focusWidget();
      if (!shown || (target == window_ && focus && focus->window() == window_) ||
          (focus && focus->window() == window_ && aboveFreeze(focus) && panelAbove(focus) != panelAbove(target)))
        target = focus;
      if (!target) target = window_;
    } else if (dropWithItsGesture(event, startsGesture(event) && !shown)) {
      // A press aimed at a control that is no longer shown reaches nothing
      // else, and neither do its moves and release.
      if (debugLogOn() && startsGesture(event))
        debugLog(QStringLiteral("input dropped: ") + describeEvent(event, target));
      continue;
    } else if (!shown && !(target && isPointerRelease(event))) {
      // The release of a press that went through still ends its gesture,
      // wherever that control is now; nothing else reaches a hidden one.
      continue;
    }
    if (!target) continue;
    if (debugLogOn() && isPointerButton(event))
      debugLog(QStringLiteral("input handed over: ") + describeEvent(event, target));
    handingOver_ = event;
    QApplication::sendEvent(target, event);
    handingOver_ = nullptr;
  }
}

void Shell::handKeysToDialog() {
  std::vector<HeldBackKey> held = std::move(heldBackKeys_);
  heldBackKeys_.clear();
  std::vector<HeldBackKey> rest;
  bool stopped = false;
  for (HeldBackKey &k : held) {
    const QEvent::Type type = k.event->type();
    const bool key = type == QEvent::KeyPress || type == QEvent::KeyRelease;
    // Pointer input stays aimed at the window behind; so does every key
    // after the dialog has gone (a key that closed it ends the hand-over).
    // The dialog's own field for the keys, even before the toolkit has
    // moved its focus there.
    QWidget *dialog = QApplication::activeModalWidget();
    QWidget *to = dialog && dialog->focusWidget() ? dialog->focusWidget() : dialog;
    if (key && (!to || to->window() == window_ || !to->isVisible())) stopped = true;
    if (!key || stopped) {
      rest.push_back(std::move(k));
      continue;
    }
    if (!heldSince_.empty()) noteHandedOver(k.event.get(), to);
    QApplication::sendEvent(to, k.event.get());
  }
  // Anything held while the keys were handed over comes after these.
  for (HeldBackKey &k : heldBackKeys_) rest.push_back(std::move(k));
  heldBackKeys_ = std::move(rest);
}

bool Shell::eventFilter(QObject *watched, QEvent *event) {
  if (watched == window_ && event->type() == QEvent::Resize) placeOverlays();
  if (watched == window_ && event->type() == QEvent::Paint) windowPainted_ = true;
  if (!watched->isWidgetType()) return false;
  auto *w = static_cast<QWidget *>(watched);
  // A control that came or went (the hud among them) is on the screen only
  // once the window has painted again.
  if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && window_ &&
      w->window() == window_->window())
    windowPainted_ = false;
  if (w->window() != window_) return false;
  const bool penButton = event->type() == QEvent::TabletPress || event->type() == QEvent::TabletRelease;
  if (isMouseEvent(event) || penButton) {
    const auto *mouse = static_cast<QSinglePointEvent *>(event);
    // The release of a press handed to a control that acts while frozen
    // goes to it too, wherever the pointer is now.
    if ((event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::TabletRelease) &&
        g_liveGesture && g_livePen == penButton) {
      QPointer<QWidget> to = std::exchange(g_liveGesture, nullptr);
      if (to && (to != w || penButton)) {
        sendMouseTo(to, mouse);
        event->accept();
        return true;
      }
    }
    if (freezeCount_ > 0 && !continuesHeldGesture(event)) {
      // Its press, moves and release go through together, ahead of whatever
      // is held back: held for after the step, the close would wait as long
      // as the step (for ever when it waits on an ffmpeg that never ends).
      if (actsWhileFrozen(w) && !penButton) {
        if (debugLogOn() && isPointerButton(event))
          debugLog(QStringLiteral("input taken while frozen: ") + describeEvent(event, w));
        return false;
      }
      // The progress overlay takes every click over the window, those over
      // such a control too: they reach the control all the same. A pen's
      // tap reaches it as a click, as it does when the window is live.
      QWidget *live =
          startsGesture(event) && !aboveFreeze(w) ? liveControlAt(mouse->globalPosition()) : nullptr;
      if (live) {
        g_liveGesture = live;
        g_livePen = penButton;
        sendMouseTo(live, mouse);
        event->accept();
        return true;
      }
    }
  }
  const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
  // A popup over the frozen picture takes its own input; a field of one that
  // has just closed (the keys still aimed at it, now meant for the screen the
  // closing command shows) is no popup's any more. Its keys wait while its
  // Okay is on its way, and behind those that waited for that.
  const bool panelKeysWait = key && (panelKeyHolds_ > 0 || (panelKeysHeld_ && !heldBackKeys_.empty()));
  const bool ownInput = aboveFreeze(w) && w->isVisible() && !panelKeysWait;
  // Escape stops a long step at once, keys held back or not, and so does a quit.
  const bool pressed = freezeCount_ > 0 && event->type() == QEvent::KeyPress;
  const auto *keyEvent = pressed ? static_cast<QKeyEvent *>(event) : nullptr;
  const bool escapes = keyEvent && escapeWhileFrozen && keyEvent->key() == Qt::Key_Escape;
  const bool quits = keyEvent && quitWhileFrozen && keyEvent->key() == Qt::Key_F4 &&
                     (keyEvent->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier &&
                     !keyEvent->isAutoRepeat();
  const bool stops = escapes || quits;
  if (!heldBackKeys_.empty() && !stops && event != handingOver_ && !ownInput) {
    // Keys held back come first: this one waits behind them (and no
    // shortcut jumps the queue).
    if (key) {
      holdBack(watched, event);
      return true;
    }
    // So do presses, and the rest of a gesture whose press is held back.
    if (startsGesture(event) || continuesHeldGesture(event)) {
      noteHeld(event);
      holdBack(watched, event);
      return true;
    }
    // The moves of a gesture whose press went through come after its moves
    // held back, and so does its release.
    if (waitsBehindHeldPointer(event) && pointerHeldBack()) {
      endsDeliveredPress(event);
      holdBack(watched, event);
      return true;
    }
    if (event->type() == QEvent::ShortcutOverride) {
      event->accept();
      return true;
    }
  }
  if (freezeCount_ == 0 && keyHolds_ > 0 && event != handingOver_ && !ownInput) {
    // A panel is on its way: its keys wait for it, and no shortcut runs.
    if (key) {
      holdBack(watched, event);
      return true;
    }
    if (event->type() == QEvent::ShortcutOverride) {
      event->accept();
      return true;
    }
  }
  if (freezeCount_ == 0) {
    notePress(event);
    if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::TabletRelease ||
        event->type() == QEvent::TouchEnd || event->type() == QEvent::TouchCancel)
      endsDeliveredPress(event);
    return false;
  }
  // A popup shown over the frozen picture takes its own input.
  const bool own = ownInput || event == handingOver_;
  // The moves of a gesture whose press went through before the freeze are
  // kept, and handed over in order when it lifts: a stroke or a lasso
  // outline keeps every point from its press. Its release waits behind them.
  if (!own && (continuesDeliveredGesture(event) || (waitsBehindHeldPointer(event) && pointerHeldBack()))) {
    endsDeliveredPress(event);
    noteHeld(event);
    holdBack(watched, event);
    return true;
  }
  // A press that went through before the freeze gets its release: the
  // gesture it started ends (its handlers queue their steps behind the
  // running one), and nothing is left half pressed.
  if (endsDeliveredPress(event)) return false;
  if (own) return false;
  // Keys that are up again reach whatever waits for them (a repeat, the
  // hold-to-pan switch), unless keys held back come before them.
  if (event->type() == QEvent::KeyRelease && heldBackKeys_.empty()) return false;
  if (stops) {
    // A copy: the handler may clear the hook.
    std::function<void()> handler = escapes ? escapeWhileFrozen : quitWhileFrozen;
    handler();
    event->accept();
    return true;
  }
  if (key) {
    // Held back, not dropped: a key pressed while a step runs acts when the
    // window is live again, in order with the others.
    holdBack(watched, event);
    return true;
  }
  if (startsGesture(event) || continuesHeldGesture(event)) {
    // A click or a drag started while a step runs is not lost either: its
    // press, moves and release act when the window is live again, where
    // they were aimed, in order with the keys.
    noteHeld(event);
    holdBack(watched, event);
    return true;
  }
  switch (event->type()) {
    // Frozen: the window takes no further input.
    case QEvent::MouseButtonRelease:
    case QEvent::Wheel:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      event->accept();
      return true;
    case QEvent::MouseMove:
      // Hover reaches the controls below (their cursors change); a drag
      // that started before the freeze goes no further.
      if (static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton) return false;
      event->accept();
      return true;
    default:
      return false;
  }
}

}  // namespace zt
