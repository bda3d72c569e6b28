#include "controls/PopupMenu.h"

#include <qcoro/qcorosignal.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "controls/LayoutLines.h"
#include "controls/OutsideText.h"
#include "controls/Shell.h"
#include "controls/XoProgressBar.h"
#include "utils/ActionQueue.h"
#include "utils/ActionQueueSignals.h"
#include "utils/DebugLog.h"

namespace zt {

PopupAnchorPoint popupAnchorPoint(PopupDirection direction, QRectF a, double H, double M,
                                  double windowWidth) {
  const bool rightHalf = a.left() > windowWidth / 2;
  const double L = a.left(), Tp = a.top(), R = a.right(), Bt = a.bottom();
  PopupAnchorPoint at;
  switch (direction) {
    case PopupDirection::down:
      at.point = QPointF(rightHalf ? R : L, Bt + 2);
      break;
    case PopupDirection::up:
      at.point = QPointF(rightHalf ? R : L, Tp - H - 2);
      break;
    case PopupDirection::right:
      at.point = QPointF(rightHalf ? R + 2 + M : R + 2, Tp);
      break;
    case PopupDirection::left:
      at.point = QPointF(rightHalf ? L - 2 : L - 2 - M, Tp);
      break;
  }
  at.rightAligned = at.point.x() > windowWidth / 2;
  return at;
}

QRectF placePopup(const PopupAnchorPoint &at, QSizeF menu, QSizeF window) {
  QRectF r(QPointF(at.rightAligned ? at.point.x() - menu.width() : at.point.x(), at.point.y()), menu);
  if (r.right() > window.width()) r.moveRight(window.width());
  if (r.bottom() > window.height()) r.moveBottom(window.height());
  if (r.left() < 0) r.moveLeft(0);
  if (r.top() < 0) r.moveTop(0);
  return r;
}

// ---- entries ------------------------------------------------------------------------------

XoPopupMenuItem::XoPopupMenuItem(QWidget *c, Callback a, Options o)
    : child(c),
      action(std::move(a)),
      enabled(o.enabled),
      dismiss(o.dismiss),
      child2(o.child2),
      child2TakesPointer(o.child2TakesPointer) {
  XoButton::Options bo;
  bo.borderRadius = CornerRadii::all(2);
  button = std::make_unique<XoButton>(bo);
  button->font = kit::font(15, 600);
  (void)o.withKey;
}

QWidget *XoPopupMenuItem::makeView(std::function<void()> closeMenu) {
  XoButton &b = *button;
  b.textAlign = Qt::AlignLeft;
  b.leftPadding = 12;
  b.setEnabled(enabled);
  b.pressAction = [this, closeMenu] {
    button->setHovered(false);
    if (dismiss) {
      closeMenu();
      action();
    } else {
      action();
    }
  };
  if (b.text.isEmpty() && child) b.leftChild = child;
  auto *box = new QWidget;
  auto *l = new QVBoxLayout(box);
  l->setContentsMargins(1, 1, 1, 1);
  b.height = 48;
  l->addWidget(b.widget);
  b.widget->setVisible(b.isVisible);
  if (child2) {
    child2->setParent(b.widget);
    if (!child2TakesPointer) child2->setAttribute(Qt::WA_TransparentForMouseEvents);
    child2->show();
  }
  box->setFixedHeight(kit::scaledPx(height));
  box->setProperty("xoPopupItemButton", QVariant::fromValue(quintptr(button.get())));
  key = box;
  return box;
}

// ---- the menu layer -----------------------------------------------------------------------

namespace {

class MenuLayer;
std::vector<QPointer<MenuLayer>> g_menus;

// Covers the window: a press outside the panel closes the menu, keys go
// nowhere but Escape, which closes the top-most menu.
class MenuLayer : public QWidget {
  Q_OBJECT
 public:
  explicit MenuLayer(QWidget *window) : QWidget(window), focusBefore(QApplication::focusWidget()) {
    setGeometry(window->rect());
    setFocusPolicy(Qt::StrongFocus);
    // Every key is the menu's while it is up (see kit::keepsItsKeys).
    setProperty("keepsItsKeys", true);
    panel = new QWidget(this);
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(kit::panelColor));
    panel->setPalette(pal);
    auto *l = new QVBoxLayout(panel);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
  }
  ~MenuLayer() override {
    // Gone without a close (its window went): the entries still outlive it.
    for (auto &w : keep)
      if (w) w->setParent(nullptr);
  }
  void close() {
    if (closed_) return;
    closed_ = true;
    if (debugLogOn()) debugLog(QStringLiteral("menu: closed"));
    // The keys go back to what had them before the menu opened, before the
    // menu hides: hiding the focused menu would pass them on to the first
    // field in the tab order.
    if (QWidget *f = QApplication::focusWidget(); f && (f == this || isAncestorOf(f)))
      kit::returnFocus(window(), focusBefore);
    hide();
    // Entries outlive their menu (a submenu opens again from the same list).
    for (auto &w : keep)
      if (w) w->setParent(nullptr);
    emit closed();
    deleteLater();
  }
  // Closed: gone from the screen, though its opener has not yet resumed.
  bool isClosed() const { return closed_; }
  QWidget *panel;
  std::vector<QPointer<QWidget>> keep;
  QPointer<QWidget> focusBefore;

 signals:
  void closed();

 protected:
  void mousePressEvent(QMouseEvent *event) override {
    const bool outside = !panel->geometry().contains(event->position().toPoint());
    if (debugLogOn())
      debugLog(QStringLiteral("menu: a press %1 at %2,%3")
                   .arg(outside ? QStringLiteral("outside its entries closes it")
                                : QStringLiteral("between its entries"))
                   .arg(event->position().x())
                   .arg(event->position().y()));
    if (outside) close();
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent *event) override {
    if (debugLogOn())
      debugLog(
          QStringLiteral("menu: a release at %1,%2").arg(event->position().x()).arg(event->position().y()));
    event->accept();
  }
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0, 0, 100), 1));
    p.drawRoundedRect(QRectF(panel->geometry()).adjusted(-0.5, -0.5, 0.5, 0.5), 2, 2);
  }
  bool event(QEvent *event) override {
    if (event->type() == QEvent::ShortcutOverride) {
      event->accept();
      return true;
    }
    if (event->type() == QEvent::KeyPress) {
      auto *k = static_cast<QKeyEvent *>(event);
      if (k->key() == Qt::Key_Escape && !k->isAutoRepeat() && !g_menus.empty() && g_menus.back() == this)
        close();
      return true;
    }
    if (event->type() == QEvent::KeyRelease) return true;
    return QWidget::event(event);
  }

 private:
  bool closed_ = false;
};

QRectF windowBoxOf(QWidget *w) {
  return QRectF(QRectF(w->mapTo(w->window(), QPoint(0, 0)), QSizeF(w->size())));
}

// Tests that drive the real program from outside find a menu's entries
// through this: with ZELTRA_PRINT_LAYOUT set, one line per text entry,
// "layout popup:CAPTION X Y WIDTH HEIGHT" in the window's pixels, blanks in
// the caption written as underscores.
void printEntries(MenuLayer &layer, const std::vector<PopupEntry> &items) {
  if (!printingLayout()) return;
  if (QLayout *l = layer.panel->layout()) l->activate();
  QByteArray out;
  for (const auto &e : items) {
    const auto *item = std::get_if<std::shared_ptr<XoPopupMenuItem>>(&e);
    if (!item || !*item || !(*item)->button || !(*item)->button->widget) continue;
    QString caption = (*item)->button->text.trimmed();
    // An entry with a picture shows its caption in a label beside it.
    if (caption.isEmpty())
      if (QWidget *content = (*item)->button->leftChild)
        for (QLabel *l : content->findChildren<QLabel *>())
          if (!l->text().trimmed().isEmpty()) caption = l->text().trimmed();
    if (caption.isEmpty()) continue;
    caption.replace(QLatin1Char(' '), QLatin1Char('_')).replace(QLatin1Char('\n'), QLatin1Char('_'));
    out += layoutLine("popup:" + caption, (*item)->button->widget);
  }
  printLayoutLines(out);
}

QCoro::Task<void> openMenu(QWidget *anchorView, XoButton *tint, std::vector<PopupEntry> items,
                           PopupMenu::Options options) {
  if (!anchorView || !anchorView->window()) co_return;
  QWidget *window = anchorView->window();
  // Entry heights and the asked width are interface units; the placement
  // works in the window's pixels.
  double H = 0;
  for (const auto &e : items)
    H += kit::scaledPx(std::holds_alternative<PopupDivider>(e) ? std::get<PopupDivider>(e).height
                                                               : XoPopupMenuItem::height);
  QRectF box = windowBoxOf(anchorView);
  box.setLeft(box.left() + (tint ? kit::scaled(tint->padding.left()) : 0));
  const double M = options.width ? kit::scaled(*options.width) : box.width();
  const PopupAnchorPoint at = popupAnchorPoint(options.direction, box, H, M, window->width());

  const bool wasTinted = tint ? tint->isTinted : false;
  if (tint) tint->setTinted(true);

  auto *layer = new MenuLayer(window);
  g_menus.push_back(layer);
  auto *l = static_cast<QVBoxLayout *>(layer->panel->layout());
  QPointer<MenuLayer> guard = layer;
  for (const auto &e : items) {
    if (std::holds_alternative<PopupDivider>(e)) {
      auto *d = new QWidget;
      d->setFixedHeight(kit::scaledPx(std::get<PopupDivider>(e).height));
      l->addWidget(d);
    } else {
      auto item = std::get<std::shared_ptr<XoPopupMenuItem>>(e);
      l->addWidget(item->makeView([guard] {
        if (guard) guard->close();
      }));
      layer->keep.push_back(item->button->widget.data());
    }
  }
  double width = M;
  if (options.expand) width = std::max(M, double(layer->panel->sizeHint().width()));
  layer->panel->setFixedWidth(int(std::lround(width)));
  layer->panel->setFixedHeight(int(std::lround(H)));
  const QRectF r = placePopup(at, QSizeF(width, H), QSizeF(window->size()));
  layer->panel->setGeometry(r.toRect());
  layer->show();
  layer->raise();
  if (auto *h = &hud(); h->parentWidget() == window && h->isVisible) h->raise();
  layer->setFocus();
  if (debugLogOn())
    debugLog(QStringLiteral("menu: shown with %1 entries at %2,%3 %4x%5")
                 .arg(items.size())
                 .arg(layer->panel->x())
                 .arg(layer->panel->y())
                 .arg(layer->panel->width())
                 .arg(layer->panel->height()));
  printEntries(*layer, items);

  // Woken by the close, or by the layer's end without one (its window went
  // with the menu still up): an await on the layer's own signal would never
  // resume once the layer is gone, and its caller would wait for ever.
  QPointer<XoButtonWidget> tintView = tint ? tint->widget : nullptr;
  auto ended = std::make_shared<detail::Completion>();
  auto end = [e = ended.get()] {
    if (!e->finished) e->finish();
  };
  QObject::connect(layer, &MenuLayer::closed, ended.get(), end);
  QObject::connect(layer, &QObject::destroyed, ended.get(), end);
  if (!ended->finished) co_await qCoro(ended.get(), &detail::Completion::completed);
  std::erase_if(g_menus, [&guard](const QPointer<MenuLayer> &m) { return !m || m == guard; });
  // The menu below takes the keys again.
  if (!g_menus.empty() && g_menus.back()) g_menus.back()->setFocus();
  // The tinted button may have gone with its screen while the menu was up.
  if (tint && tintView) tint->setTinted(wasTinted);
  QTimer::singleShot(16, [] { restoreCanvasCursor(); });
}

}  // namespace

namespace PopupMenu {

QCoro::Task<void> showPopupMenu(XoButton *anchor, std::vector<PopupEntry> items, Options options) {
  XoButton *tint = options.button ? options.button : anchor;
  QWidget *view = anchor ? anchor->boxKey() : nullptr;
  if (!view && anchor) view = anchor->widget;
  auto task = openMenu(view, tint, std::move(items), options);
  co_await task;
}

QCoro::Task<void> showPopupMenu(QWidget *anchor, std::vector<PopupEntry> items, Options options) {
  XoButton *tint = options.button;
  if (!tint && anchor)
    tint = reinterpret_cast<XoButton *>(anchor->property("xoPopupItemButton").value<quintptr>());
  auto task = openMenu(anchor, tint, std::move(items), options);
  co_await task;
}

std::shared_ptr<XoPopupMenuItem> menuItem(const QString &text, Callback action, ItemOptions o) {
  QWidget *content = nullptr;
  if (o.image) {
    content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(o.image);
    auto *label = plainLabel(new QLabel(text));  // layer and preset names
    kit::setUnitFont(label, kit::font(15, 600));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(kit::cream));
    label->setPalette(pal);
    row->addWidget(label);
    row->addStretch();
  }
  const bool sub = !o.subMenuItems.empty();
  XoPopupMenuItem::Options io;
  io.dismiss = !sub;
  io.enabled = o.enabled;
  io.withKey = sub;
  auto item = std::make_shared<XoPopupMenuItem>(content, std::move(action), io);
  if (sub) {
    std::weak_ptr<XoPopupMenuItem> weak = item;
    auto subItems = o.subMenuItems;
    auto direction = o.direction;
    item->action = [weak, subItems, direction] {
      auto self = weak.lock();
      if (!self || !self->key) return;
      const PopupDirection d =
          direction ? *direction : (leftHandedPref ? PopupDirection::left : PopupDirection::right);
      Options opened;
      opened.direction = d;
      detach(showPopupMenu(self->key.data(), subItems, opened));
    };
  }
  if (!o.image) item->button->text = text;
  return item;
}

void closeAll() {
  const auto menus = g_menus;
  for (auto it = menus.rbegin(); it != menus.rend(); ++it)
    if (*it) (*it)->close();
}

std::vector<QWidget *> openMenus() {
  std::vector<QWidget *> v;
  // A menu closed a moment ago stays listed until its opener resumes: it
  // takes no keys any more.
  for (auto &m : g_menus)
    if (m && !m->isClosed()) v.push_back(m);
  return v;
}

}  // namespace PopupMenu

}  // namespace zt

#include "PopupMenu.moc"
