#include "app/TitleBar.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyleHints>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/App.h"
#include "app/MainMenu.h"
#include "controls/Kit.h"
#include "controls/LayoutLines.h"
#include "controls/PopupMenu.h"
#include "controls/Shell.h"
#include "document/Await.h"
#include "document/Document.h"
#include "document/canvas/PointerTrail.h"
#include "utils/ActionQueue.h"
#include "utils/DebugLog.h"
#include "utils/PressHold.h"
#include "utils/Utils.h"

namespace zt {

// ---- drag areas ---------------------------------------------------------------------------

namespace {

xcb_connection_t *x11Connection() {
  auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t *connection) {
  const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  return screens.rem > 0 && screens.data ? screens.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

// An atom the server already knows (none when it does not).
xcb_atom_t knownAtom(xcb_connection_t *connection, const char *name) {
  xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

// Whether a window manager runs that maximises windows when asked (it says
// so on the root window). Without one, asking changes nothing on the screen.
bool askWindowManagerMaximises() {
  xcb_connection_t *connection = x11Connection();
  // Not X11: the platform does it.
  if (!connection) return true;
  const xcb_window_t root = rootWindow(connection);
  const xcb_atom_t supported = knownAtom(connection, "_NET_SUPPORTED");
  const xcb_atom_t maximised = knownAtom(connection, "_NET_WM_STATE_MAXIMIZED_VERT");
  if (root == XCB_WINDOW_NONE || supported == XCB_ATOM_NONE || maximised == XCB_ATOM_NONE) return false;
  xcb_get_property_reply_t *reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr);
  if (!reply) return false;
  const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
  const int count = reply->format == 32 ? xcb_get_property_value_length(reply) / 4 : 0;
  const bool found = std::find(atoms, atoms + count, maximised) != atoms + count;
  std::free(reply);
  return found;
}

// Asked again at most once a second (the caption button asks at every
// paint): a window manager started or ended meanwhile is seen soon enough.
bool windowManagerMaximises() {
  static QElapsedTimer asked;
  static bool answer = true;
  if (!asked.isValid() || asked.elapsed() > 1000) {
    answer = askWindowManagerMaximises();
    asked.start();
  }
  return answer;
}

// The window's size and place before the program maximised it itself.
constexpr char restoredGeometry[] = "zeltraRestoredGeometry";

}  // namespace

QRect fitWindowInto(const QRect &wanted, const QRect &area) {
  if (!area.isValid()) return wanted;
  QRect fitted(wanted.topLeft(), wanted.size().boundedTo(area.size()));
  fitted.moveLeft(std::clamp(fitted.left(), area.left(), area.right() + 1 - fitted.width()));
  fitted.moveTop(std::clamp(fitted.top(), area.top(), area.bottom() + 1 - fitted.height()));
  return fitted;
}

DragArea::DragArea(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("dragArea"));
  // A double click maximises or restores, and a drag moves the window, at
  // once while a step runs, as the caption buttons do: they touch only the
  // window, and held for the end of the step they would come too late.
  Shell::actWhileFrozen(this);
}

bool DragArea::isMaximised(const QWidget *window) {
  if (!window) return false;
  if (windowManagerMaximises()) return window->isMaximized();
  // With no window manager the window is maximised when it covers the
  // screen's free area: the toolkit may call it maximised (it was asked to
  // be) while nothing changed it.
  const QScreen *screen = window->screen();
  return screen && window->geometry() == screen->availableGeometry();
}

void DragArea::toggleMaximized(QWidget *window) {
  if (!window) return;
  if (debugLogOn())
    debugLog(QStringLiteral("title bar: toggle (maximised now: %1)").arg(isMaximised(window) ? 1 : 0));
  if (windowManagerMaximises()) {
    if (window->isMaximized())
      window->showNormal();
    else
      window->showMaximized();
    return;
  }
  // No window manager to ask: the window takes the screen's free area
  // itself, and gives it back.
  const QScreen *screen = window->screen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  if (!isMaximised(window)) {
    window->setProperty(restoredGeometry, window->geometry());
    window->setGeometry(area);
  } else {
    QRect back = window->property(restoredGeometry).toRect();
    // Never restored yet: three quarters of the area, in its middle.
    if (!back.isValid() || back == area) {
      back = QRect(0, 0, area.width() * 3 / 4, area.height() * 3 / 4);
      back.moveCenter(area.center());
    }
    window->setGeometry(fitWindowInto(back, area));
  }
  // The maximise button shows the window's new state.
  window->update();
}

void DragArea::mousePressEvent(QMouseEvent *event) {
  // The debug log says what the bar made of each press and release, with
  // the window system's time of each: a gesture gone wrong on a busy
  // machine is told from one that never came as a double click.
  if (debugLogOn())
    debugLog(QStringLiteral("title bar %1: press %2 at %3,%4 time %5 (first press %6)")
                 .arg(objectName())
                 .arg(int(event->button()))
                 .arg(event->globalPosition().x())
                 .arg(event->globalPosition().y())
                 .arg(event->timestamp())
                 .arg(firstPress_ ? qint64(firstPress_->first) : -1));
  // A press of another button between two clicks makes them no double
  // click, as the toolkit has it.
  if (event->button() != Qt::LeftButton) {
    firstPress_.reset();
    return;
  }
  // A second press soon after the first and near it is a double click, by
  // the events' own times (the toolkit's rule), also where the toolkit made
  // no double click of it: it makes none while the window is frozen under a
  // long step.
  // The second press of a double click already acted on (the mouse's own
  // records told it before it came) starts nothing.
  if (keptPress_ != 0 && event->timestamp() == keptPress_) {
    firstPress_.reset();
    gesture_ = Gesture::none;
    return;
  }
  const QPoint at = event->globalPosition().toPoint();
  const QStyleHints *hints = QGuiApplication::styleHints();
  if (firstPress_ && event->timestamp() - firstPress_->first < quint64(hints->mouseDoubleClickInterval()) &&
      (at - firstPress_->second).manhattanLength() <= hints->mouseDoubleClickDistance()) {
    firstPress_.reset();
    gesture_ = Gesture::none;
    lastDoublePress_ = event->timestamp();
    if (debugLogOn()) debugLog(QStringLiteral("title bar: double click by the presses' own times"));
    toggleMaximized(window());
    return;
  }
  firstPress_ = std::make_pair(event->timestamp(), at);
  // A press alone is a click (two make a double click): the window moves
  // only once the pointer does. Handed to the window manager at the press, a
  // move would take the pointer from the window until the manager had seen
  // the release, and on a busy machine the second press of a double click
  // would go to the manager instead.
  gesture_ = Gesture::pressed;
  pressedAt_ = event->globalPosition().toPoint();
  QWidget *w = window();
  grab_ = pressedAt_ - (w ? w->pos() : QPoint());
}

bool DragArea::buttonStillDown() {
  // The events may be read long after they happened: the window system
  // knows whether the button is still down now.
  if (PressHold::systemButtonDown)
    if (const std::optional<bool> down = PressHold::systemButtonDown()) return *down;
  return true;
}

void DragArea::cancelSystemMove(QWidget *window) {
  xcb_connection_t *connection = x11Connection();
  if (!connection || !window || !window->windowHandle()) return;
  const xcb_window_t root = rootWindow(connection);
  const xcb_atom_t moveResize = knownAtom(connection, "_NET_WM_MOVERESIZE");
  if (root == XCB_WINDOW_NONE || moveResize == XCB_ATOM_NONE) return;
  // As the window manager's conventions ask: a client message to the root,
  // its action _NET_WM_MOVERESIZE_CANCEL (11).
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = xcb_window_t(window->winId());
  message.type = moveResize;
  message.data.data32[2] = 11;
  message.data.data32[3] = XCB_BUTTON_INDEX_1;
  message.data.data32[4] = 1;  // asked by the program
  xcb_send_event(connection, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char *>(&message));
  xcb_flush(connection);
}

void DragArea::mouseMoveEvent(QMouseEvent *event) {
  if (gesture_ == Gesture::none || !(event->buttons() & Qt::LeftButton)) return;
  QWidget *w = window();
  if (!w) return;
  const QPoint at = event->globalPosition().toPoint();
  if (gesture_ == Gesture::pressed) {
    if ((at - pressedAt_).manhattanLength() < QApplication::startDragDistance()) return;
    // The window manager moves the window itself where there is one, as long
    // as the button is still down: started after the release (a move read
    // late), its move would have no release to end it and would carry the
    // window with the pointer until the next click. Otherwise, and without a
    // window manager, the window follows the pointer's moves.
    QWindow *handle = w->windowHandle();
    if (buttonStillDown() && handle && handle->startSystemMove()) {
      if (debugLogOn()) debugLog(QStringLiteral("title bar: window manager's move started"));
      gesture_ = Gesture::systemMove;
      return;
    }
    if (debugLogOn()) debugLog(QStringLiteral("title bar: the window follows the pointer"));
    gesture_ = Gesture::following;
  }
  if (gesture_ != Gesture::following || isMaximised(w)) return;
  w->move(at - grab_);
}

void DragArea::mouseReleaseEvent(QMouseEvent *event) {
  if (debugLogOn())
    debugLog(QStringLiteral("title bar %1: release %2 time %3")
                 .arg(objectName())
                 .arg(int(event->button()))
                 .arg(event->timestamp()));
  if (event->button() != Qt::LeftButton) return;
  if (gesture_ == Gesture::pressed && firstPress_ && doubleClickKeptBack(event->timestamp())) {
    gesture_ = Gesture::none;
    firstPress_.reset();
    lastDoublePress_ = keptPress_;
    if (debugLogOn())
      debugLog(QStringLiteral("title bar: double click whose second press the window manager kept"));
    toggleMaximized(window());
    return;
  }
  // The window manager takes the pointer for its move, release included:
  // a release that reaches the window came before the manager took it, and
  // the move it is starting would have no release to end it.
  if (std::exchange(gesture_, Gesture::none) != Gesture::systemMove) return;
  QWidget *w = window();
  cancelSystemMove(w);
  // The cancel puts the window back where the manager found it; the drag
  // ends where the button came up.
  if (w && !isMaximised(w)) w->move(event->globalPosition().toPoint() - grab_);
}

bool DragArea::doubleClickKeptBack(quint64 releaseTime) {
  // A window manager that holds the pointer still after a press on the
  // window (to focus it) may keep the release of a quick click and the
  // next press for itself, under a load: the window then gets one long
  // click, press to the second release. The mouse's own events, recorded
  // as they came, tell the second press.
  const std::optional<PointerTrail::Entry> next =
      PointerTrail::instance().nextPress(QPointF(firstPress_->second), firstPress_->first, releaseTime);
  if (!next || next->time <= lastDoublePress_) return false;
  keptPress_ = next->time;
  const QStyleHints *hints = QGuiApplication::styleHints();
  return next->time - firstPress_->first < quint64(hints->mouseDoubleClickInterval()) &&
         (next->global.toPoint() - firstPress_->second).manhattanLength() <=
             hints->mouseDoubleClickDistance();
}

void DragArea::mouseDoubleClickEvent(QMouseEvent *event) {
  if (debugLogOn())
    debugLog(QStringLiteral("title bar %1: double click %2 time %3 (first press %4)")
                 .arg(objectName())
                 .arg(int(event->button()))
                 .arg(event->timestamp())
                 .arg(firstPress_ ? qint64(firstPress_->first) : -1));
  if (event->button() != Qt::LeftButton) return;
  // The second press of a double click toggles, once (the toolkit tells the
  // double click from two clicks by the events' own times, however late
  // they are read); it starts no move.
  gesture_ = Gesture::none;
  firstPress_.reset();
  if (keptPress_ != 0 && event->timestamp() == keptPress_) return;
  lastDoublePress_ = event->timestamp();
  toggleMaximized(window());
}

// ---- logo ---------------------------------------------------------------------------------

LogoArea::LogoArea(QWidget *parent) : DragArea(parent) {
  setObjectName(QStringLiteral("logoArea"));
  setFixedSize(TitleBar::rowHeight, TitleBar::rowHeight);
}

QImage LogoArea::logo() {
  // Our mark: a cream rounded square with a dark "Z" stroke, drawn at 64
  // pixels high.
  static const QImage image = [] {
    QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kit::cream));
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
    QPainterPath z;
    z.moveTo(18, 18);
    z.lineTo(46, 18);
    z.lineTo(18, 46);
    z.lineTo(46, 46);
    QPen pen(QColor::fromRgba(0xFF333333), 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.strokePath(z, pen);
    return img;
  }();
  return image;
}

void LogoArea::paintEvent(QPaintEvent *) {
  // A margin of 5 either side; the picture scaled down to fit.
  const QRectF box = QRectF(rect()).adjusted(5, 5, -5, -5);
  const double side = std::min(box.width(), box.height());
  const QRectF target(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, logo());
}

// ---- caption buttons ----------------------------------------------------------------------

const CaptionColors &buttonColors() {
  static const CaptionColors c{0x00000000, 0x80FFF5D5, 0xFFFFFCDC, 0xFFFFF5D5, 0xFFFFF5D5, 0xFF545454};
  return c;
}

const CaptionColors &closeButtonColors() {
  static const CaptionColors c{0x00000000, 0xFFB71C1C, 0xFFD32F2F, 0xFFFFF5D5, 0xFFFFF5D5, 0xFFF0F0F0};
  return c;
}

CaptionButton::CaptionButton(Kind kind, std::function<void()> action, QWidget *parent)
    : QWidget(parent), kind_(kind), action_(std::move(action)) {
  static const char *names[] = {"minimiseButton", "maximiseButton", "closeButton"};
  setObjectName(QString::fromLatin1(names[kind]));
  setFixedSize(width, TitleBar::rowHeight);
  setAttribute(Qt::WA_Hover);
}

const CaptionColors &CaptionButton::colors() const {
  return kind_ == close ? closeButtonColors() : buttonColors();
}

QRgb CaptionButton::currentBackground() const {
  const CaptionColors &c = colors();
  return pressed_ ? c.backgroundPressed : hovered_ ? c.backgroundHovered : c.background;
}

QRgb CaptionButton::currentIcon() const {
  const CaptionColors &c = colors();
  return pressed_ ? c.iconPressed : hovered_ ? c.iconHovered : c.icon;
}

void CaptionButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(currentBackground()));
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(QColor::fromRgba(currentIcon()), 1);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QPointF c(width / 2.0, TitleBar::rowHeight / 2.0);
  switch (kind_) {
    case minimise:
      p.drawLine(QPointF(c.x() - 5, c.y() + 0.5), QPointF(c.x() + 5, c.y() + 0.5));
      break;
    case maximise:
      if (DragArea::isMaximised(window())) {
        p.drawRect(QRectF(c.x() - 5, c.y() - 3, 8, 8));
        p.drawPolyline(QPolygonF({QPointF(c.x() - 3, c.y() - 3), QPointF(c.x() - 3, c.y() - 5),
                                  QPointF(c.x() + 5, c.y() - 5), QPointF(c.x() + 5, c.y() + 3),
                                  QPointF(c.x() + 3, c.y() + 3)}));
      } else {
        p.drawRect(QRectF(c.x() - 5, c.y() - 5, 10, 10));
      }
      break;
    case close:
      p.drawLine(QPointF(c.x() - 5, c.y() - 5), QPointF(c.x() + 5, c.y() + 5));
      p.drawLine(QPointF(c.x() + 5, c.y() - 5), QPointF(c.x() - 5, c.y() + 5));
      break;
  }
}

void CaptionButton::enterEvent(QEnterEvent *) {
  hovered_ = true;
  update();
}

void CaptionButton::leaveEvent(QEvent *) {
  hovered_ = false;
  pressed_ = false;
  update();
}

void CaptionButton::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = true;
  update();
}

void CaptionButton::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  update();
  if (rect().contains(event->position().toPoint()) && action_) {
    // A copy: the action may take this button away.
    const std::function<void()> run = action_;
    run();
  }
}

WindowButtons::WindowButtons(QWidget *window, std::function<void()> close, QWidget *parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("windowButtons"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  QPointer<QWidget> w(window);
  minimiseButton = new CaptionButton(CaptionButton::minimise, [w] {
    if (w) w->showMinimized();
  });
  maximiseButton = new CaptionButton(CaptionButton::maximise, [w] { DragArea::toggleMaximized(w); });
  closeButton = new CaptionButton(CaptionButton::close, std::move(close));
  // The close is the quit of a window without a frame: it stops a long step
  // as the quit keys do, never waits for its end. Minimising and maximising
  // touch only the window, never the project, so they act at once too:
  // held for the end of a step they came too late to be wanted.
  for (CaptionButton *b : {minimiseButton, maximiseButton, closeButton}) Shell::actWhileFrozen(b);
  for (QWidget *b : {static_cast<QWidget *>(minimiseButton), static_cast<QWidget *>(maximiseButton),
                     static_cast<QWidget *>(closeButton)})
    row->addWidget(b);
  setFixedSize(3 * CaptionButton::width, TitleBar::rowHeight);
}

// ---- the project switcher -----------------------------------------------------------------

ProjectPicker &ProjectPicker::projectPicker() {
  static ProjectPicker picker;
  return picker;
}

void ProjectPicker::invalidate() {
  if (viewState && viewState->isVisible()) viewState->rebuild();
}

QString ProjectPicker::frameRateText(double fps) {
  if (std::isfinite(fps) && fps == std::floor(fps) && std::abs(fps) < 1e15)
    return QString::number(qint64(fps));
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, fps);
  return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

ProjectPicker::Texts ProjectPicker::labelTexts(const App &app) {
  Texts t;
  const auto &d = app.currentDocument;
  if (!d) return t;
  t.name = (d->changed ? QStringLiteral("* ") : QString()) + d->projectName() + QStringLiteral(" - ");
  t.info = frameRateText(d->framesPerSecond) + QStringLiteral("fps - ") + QString::number(d->canvasWidth) +
           "x" + QString::number(d->canvasHeight);
  if (app.openProjects.size() >= 2) t.more = QStringLiteral("    \u25BC");
  return t;
}

std::vector<ProjectPicker::Entry> ProjectPicker::popupEntries(const App &app) {
  std::vector<Entry> out;
  for (const auto &d : app.openProjects) {
    const QString name =
        d->savedPath.isEmpty() ? QString() : deletingPathExtension(lastPathComponent(d->savedPath));
    out.push_back({d == app.currentDocument, (d->changed ? QStringLiteral("* ") : QString()) + name});
  }
  return out;
}

void ProjectPicker::showPopup() {
  App *app = App::instance();
  if (!app || !viewState) return;
  std::vector<PopupEntry> items;
  const std::vector<Entry> entries = popupEntries(*app);
  for (size_t i = 0; i < entries.size(); ++i) {
    std::weak_ptr<Document> weak = app->openProjects[i];
    auto *mark = new QLabel(entries[i].current ? QStringLiteral("\u2713") : QString());
    mark->setObjectName(QStringLiteral("currentMark"));
    mark->setFixedWidth(30);
    mark->setAlignment(Qt::AlignCenter);
    mark->setFont(kit::font(15 * kit::interfaceScale(), 600));
    QPalette pal = mark->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(kit::cream));
    mark->setPalette(pal);
    PopupMenu::ItemOptions options;
    options.image = mark;
    items.push_back(PopupMenu::menuItem(
        entries[i].caption,
        [app, weak] {
          // Switching to it makes it current and first, and rebuilds the root
          // and this switcher.
          detach(doInOrder([app, weak]() -> QCoro::Task<void> {
            auto d = weak.lock();
            if (!d) co_return;
            ZT_AWAIT(app->switchTo(d));
          }));
        },
        options));
  }
  detach(PopupMenu::showPopupMenu(viewState.data(), std::move(items)));
}

ProjectPickerView::ProjectPickerView(App &app, QWidget *parent) : QWidget(parent), app_(app) {
  setObjectName(QStringLiteral("projectPicker"));
  ProjectPicker &picker = ProjectPicker::projectPicker();
  picker.view = this;
  picker.viewState = this;
  setFixedHeight(TitleBar::rowHeight);
  texts_ = ProjectPicker::labelTexts(app_);
}

namespace {
QFont pickerFont(int size) {
  QFont f(QStringLiteral("Roboto"));
  f.setPixelSize(size);
  f.setWeight(QFont::Weight(600));
  return f;
}
constexpr int pickerSizes[3] = {14, 10, 8};
constexpr int pickerMargin = 5;
}  // namespace

void ProjectPickerView::rebuild() {
  texts_ = ProjectPicker::labelTexts(app_);
  updateGeometry();
  update();
}

void ProjectPickerView::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // What changed while hidden shows now.
  ProjectPicker::projectPicker().viewState = this;
  rebuild();
}

QSize ProjectPickerView::sizeHint() const {
  // With no current document the switcher takes no room.
  if (texts_.name.isEmpty()) return QSize(0, TitleBar::rowHeight);
  int w = 2 * pickerMargin;
  const QString parts[3] = {texts_.name, texts_.info, texts_.more};
  for (int i = 0; i < 3; ++i) w += QFontMetrics(pickerFont(pickerSizes[i])).horizontalAdvance(parts[i]);
  return QSize(w, TitleBar::rowHeight);
}

void ProjectPickerView::mouseReleaseEvent(QMouseEvent *event) {
  if (debugLogOn()) debugLog(QStringLiteral("project switcher: a release"));
  QWidget::mouseReleaseEvent(event);
}

void ProjectPickerView::paintEvent(QPaintEvent *) {
  if (texts_.name.isEmpty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(QColor::fromRgba(textColor));
  // One baseline for the three sizes, the whole row centred vertically.
  const QFontMetrics big(pickerFont(pickerSizes[0]));
  const int baseline = (height() + big.ascent() - big.descent()) / 2;
  int x = pickerMargin;
  const QString parts[3] = {texts_.name, texts_.info, texts_.more};
  for (int i = 0; i < 3; ++i) {
    const QFont f = pickerFont(pickerSizes[i]);
    p.setFont(f);
    p.drawText(x, baseline, parts[i]);
    x += QFontMetrics(f).horizontalAdvance(parts[i]);
  }
}

void ProjectPickerView::mousePressEvent(QMouseEvent *event) {
  if (debugLogOn())
    debugLog(QStringLiteral("project switcher: a press (%1 open menus)").arg(PopupMenu::openMenus().size()));
  if (event->button() != Qt::LeftButton || texts_.name.isEmpty()) return;
  ProjectPicker::projectPicker().showPopup();
}

// ---- the row ------------------------------------------------------------------------------

TitleBar::TitleBar(App &app, QWidget *window, QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("titleBar"));
  setFixedHeight(rowHeight);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  logo_ = new LogoArea(this);
  menuBar_ = new MenuBarView(this);
  left_ = new DragArea(this);
  left_->setObjectName(QStringLiteral("leftDragArea"));
  picker_ = new ProjectPickerView(app, this);
  right_ = new DragArea(this);
  right_->setObjectName(QStringLiteral("rightDragArea"));
  App *a = &app;
  buttons_ = new WindowButtons(
      window,
      [a] {
        const InputOrigin origin(debugLogOn() ? QStringLiteral("button close (title bar)") : QString());
        detach(a->quitAction());
      },
      this);
  row->addWidget(logo_);
  row->addWidget(menuBar_);
  // The two drag areas share the free width, so the switcher sits centred
  // between the menus and the caption buttons.
  row->addWidget(left_, 1);
  row->addWidget(picker_);
  row->addWidget(right_, 1);
  row->addWidget(buttons_);
}

void TitleBar::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // After the row has placed its children.
  if (qEnvironmentVariableIsSet("ZELTRA_PRINT_LAYOUT"))
    QTimer::singleShot(0, this, [this] { printLayout(); });
}

void TitleBar::printLayout() {
  // Tests that drive the real program from outside find the menus and the
  // caption buttons through this (window coordinates).
  QByteArray out;
  auto print = [&](const QString &name, QWidget *w, QRect r) { out += layoutLine(name, w, r); };
  print(QStringLiteral("titleBar"), this, rect());
  for (const QString &title : menuBar_->titles())
    print("menu:" + title.trimmed(), menuBar_, menuBar_->titleRect(title));
  print(QStringLiteral("leftDragArea"), left_, left_->rect());
  print(QStringLiteral("rightDragArea"), right_, right_->rect());
  print(QStringLiteral("minimiseButton"), buttons_->minimiseButton, buttons_->minimiseButton->rect());
  print(QStringLiteral("closeButton"), buttons_->closeButton, buttons_->closeButton->rect());
  print(QStringLiteral("maximiseButton"), buttons_->maximiseButton, buttons_->maximiseButton->rect());
  printLayoutLines(out);
}

void TitleBar::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(color));
}

}  // namespace zt
