/*
 * Draws a scrolling list of settings in groups of tiles, with a slim scroll bar of its own. The
 * list builds its tiles once from the sections it is given; each tile then paints its title,
 * subtitle and trailing part itself and turns a tap into one of the callbacks it was handed.
 * Switch and choice values are not stored here but asked for at each paint, so refresh() must be
 * called when a setting changes elsewhere. The scroll bar keeps no position either: it reads and
 * sets the scroll area's hidden bar.
 */
#include "app/dialogs/SettingsTiles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

#include "controls/PrintLayout.h"
#include "controls/Kit.h"
#include "controls/PopupMenu.h"
#include "utils/ActionQueue.h"

namespace zt {

namespace {
// Sizes in interface units: the list is drawn at the interface scale.
constexpr int kInset = 16;     // the groups' distance from the list's sides
// Section captions and the dividers between tiles start at this same distance, so they line up
// with the titles.
constexpr int kTextLeft = 16;  // text inside a tile
constexpr int kTrailingRight = 14;
constexpr double kRadius = 10;
// Subtitles take 0.8 of this, 12.8 units.
constexpr double kTitleSize = 16;

int px(double units) {
  return kit::scaledPx(units);
}
QFont titleFont() {
  return kit::scaledFont(kit::font(kTitleSize, 400));
}
QFont subtitleFont() {
  return kit::scaledFont(kit::font(kTitleSize * 0.8, 400));
}
QSize switchSize() {
  return QSize(px(51), px(31));
}
}  // namespace

// ---- scroll bar ---------------------------------------------------------------------------

SettingsScrollBar::SettingsScrollBar(QScrollBar *controller, QWidget *parent)
    : QWidget(parent), scrollController(controller) {
  setObjectName(QStringLiteral("settingsScrollBar"));
  // The hidden bar may be moved by the wheel or by a resize, so its signals drive the repaint, not
  // only drags on this widget.
  connect(controller, &QScrollBar::valueChanged, this, [this] { update(); });
  connect(controller, &QScrollBar::rangeChanged, this, [this] { update(); });
}

// The thumb's share of the track equals the page's share of the content, but at least 20 pixels.
// With a height of 408, a page of 400 and a range of 0 to 600, the track is 400 and the thumb 400
// * 400 / 1000 = 160 long; at value 300 it starts at 4 + 0.5 * 240 = 124. When everything fits,
// the thumb fills the track. The result is empty without a controller or any track.
QRectF SettingsScrollBar::thumbRect() const {
  const double margin = 4;
  const double track = height() - 2 * margin;
  if (!scrollController || track <= 0) return {};
  const double page = scrollController->pageStep();
  const double total = page + scrollController->maximum() - scrollController->minimum();
  const double length = total > 0 ? std::max(20.0, track * page / total) : track;
  const double range = scrollController->maximum() - scrollController->minimum();
  const double at = range > 0 ? (scrollController->value() - scrollController->minimum()) / range : 0;
  return QRectF(width() - 1 - 6, margin + at * (track - length), 6, std::min(length, track));
}

void SettingsScrollBar::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 0x80));
  const QRectF thumb = thumbRect();
  // Rounded ends: the radius is held to half the thickness.
  const double r = std::min(8.0, thumb.width() / 2);
  p.drawRoundedRect(thumb, r, r);
}

void SettingsScrollBar::mousePressEvent(QMouseEvent *event) {
  event->accept();
  const QRectF thumb = thumbRect();
  // The thumb is widened sideways to make it easier to hit. A press above or below it leaves
  // onThumb_ false, so the drag that follows does nothing.
  onThumb_ = thumb.adjusted(-6, 0, 6, 0).contains(event->position());
  // Remembering where the thumb was grabbed keeps it from jumping to the pointer on the first
  // move.
  grabOffset_ = event->position().y() - thumb.top();
}

// The inverse of thumbRect(); the 8 and 4 here are its margins and must change with them. In the
// example there, the free travel is 408 - 8 - 160 = 240, and a thumb grabbed 10 below its top with
// the pointer at 134 gives (134 - 10 - 4) / 240 = 0.5, so value 300. Pointers beyond the ends are
// clamped.
void SettingsScrollBar::mouseMoveEvent(QMouseEvent *event) {
  event->accept();
  if (!onThumb_ || !scrollController || !(event->buttons() & Qt::LeftButton)) return;
  const QRectF thumb = thumbRect();
  const double track = height() - 8 - thumb.height();
  // No free travel means there is nothing to scroll, and the division below would be by zero.
  if (track <= 0) return;
  const double at = std::clamp((event->position().y() - grabOffset_ - 4) / track, 0.0, 1.0);
  const int range = scrollController->maximum() - scrollController->minimum();
  scrollController->setValue(scrollController->minimum() + int(std::lround(at * range)));
}

// ---- tile ---------------------------------------------------------------------------------

SettingsTileView::SettingsTileView(SettingsTile t, const SettingsTheme &theme, bool first, bool last,
                                   QWidget *parent)
    : QWidget(parent), tile(std::move(t)), theme_(theme), first_(first), last_(last) {
  setObjectName(tile.title);
  setAttribute(Qt::WA_Hover);
  if (tile.kind != SettingsTile::Custom) setCursor(Qt::PointingHandCursor);
  if (tile.trailing) {
    tile.trailing->setParent(this);
    // setParent() hides a widget, so it has to be shown again.
    tile.trailing->show();
  }
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Fixed once from the texts given at construction; refresh() does not work it out again.
  setFixedHeight(sizeHint().height());
}

// Height comes from the text alone, with a floor of 46 units. At scale 1, a 20 pixel title with
// two subtitle lines of 16 gives 20 + 24 + 32 + 2 = 78, while a lone title gives 44 and is raised
// to 46. Subtitle lines are counted by line breaks, as in paintEvent(), since the text is never
// wrapped.
QSize SettingsTileView::sizeHint() const {
  int h = QFontMetrics(titleFont()).height() + px(24);
  if (!tile.subtitle.isEmpty())
    h += QFontMetrics(subtitleFont()).height() * int(tile.subtitle.count('\n') + 1) + px(2);
  return QSize(px(400), std::max(h, px(46)));
}

// Both the painting and the placing of a custom control use this rectangle, and the title ends 8
// units before it. In a tile 400 wide at scale 1, a switch starts at 400 - 14 - 51 = 335, so the
// text ends at 327. A choice is measured from its current text, so its width changes with the
// value.
QRect SettingsTileView::trailingRect() const {
  QSize s;
  switch (tile.kind) {
    case SettingsTile::Switch:
      s = switchSize();
      break;
    case SettingsTile::Choice: {
      const QString text = tile.shownChoice ? tile.shownChoice() : QString();
      s = QSize(QFontMetrics(titleFont()).horizontalAdvance(text) + px(22), height());
      break;
    }
    case SettingsTile::Button:
      s = QSize(px(16), height());
      break;
    case SettingsTile::Custom:
      s = tile.trailing ? tile.trailing->sizeHint() : QSize();
      break;
  }
  return QRect(width() - px(kTrailingRight) - s.width(), (height() - s.height()) / 2, s.width(), s.height());
}

void SettingsTileView::refresh() {
  if (tile.trailing) tile.trailing->setGeometry(trailingRect());
  update();
}

void SettingsTileView::resizeEvent(QResizeEvent *) {
  refresh();
}

void SettingsTileView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  QPainterPath shape;
  // Only the group's outer corners are rounded.
  const double radius = kit::scaled(kRadius);
  const double top = first_ ? radius : 0, bottom = last_ ? radius : 0;
  // The outline runs clockwise from the left side; the negative sweeps are clockwise in Qt. Where
  // a radius is 0, the straight lines meet in a square corner. A tile alone in its group is both
  // first and last and gets all four corners rounded.
  shape.moveTo(r.left(), r.top() + top);
  shape.arcTo(QRectF(r.left(), r.top(), 2 * top, 2 * top), 180, -90);
  shape.lineTo(r.right() - top, r.top());
  shape.arcTo(QRectF(r.right() - 2 * top, r.top(), 2 * top, 2 * top), 90, -90);
  shape.lineTo(r.right(), r.bottom() - bottom);
  shape.arcTo(QRectF(r.right() - 2 * bottom, r.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 0, -90);
  shape.lineTo(r.left() + bottom, r.bottom());
  shape.arcTo(QRectF(r.left(), r.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 270, -90);
  shape.closeSubpath();
  const bool showPressed = pressed_ && tile.kind != SettingsTile::Custom;
  p.fillPath(shape, QColor::fromRgba(showPressed ? theme_.pressedTile : theme_.tileBackground));
  if (!last_) {
    p.setPen(QPen(QColor::fromRgba(theme_.divider), 1));
    // Half a pixel up puts the one-pixel line exactly on the tile's last pixel row.
    p.drawLine(QPointF(px(kTextLeft), r.bottom() - 0.5), QPointF(r.right(), r.bottom() - 0.5));
  }

  const QRect trailing = trailingRect();
  const int textRight = trailing.left() - px(8);
  const int textLeft = px(kTextLeft);
  const QFontMetrics tm(titleFont()), sm(subtitleFont());
  const int lines = tile.subtitle.isEmpty() ? 0 : int(tile.subtitle.count('\n') + 1);
  // The same sum as in sizeHint() without the padding, so title and subtitle are centred as one
  // block.
  const int block = tm.height() + (lines ? lines * sm.height() + px(2) : 0);
  int y = (height() - block) / 2;
  p.setPen(QColor::fromRgba(theme_.text));
  p.setFont(titleFont());
  // Only the title is shortened with an ellipsis; a subtitle has to be broken into lines by
  // whoever supplies it.
  p.drawText(QRect(textLeft, y, textRight - textLeft, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
             tm.elidedText(tile.title, Qt::ElideRight, textRight - textLeft));
  y += tm.height() + px(2);
  if (lines) {
    p.setFont(subtitleFont());
    p.setPen(QColor::fromRgba(theme_.captionText));
    p.drawText(QRect(textLeft, y, textRight - textLeft, lines * sm.height()), Qt::AlignLeft | Qt::AlignTop,
               tile.subtitle);
  }

  switch (tile.kind) {
    case SettingsTile::Switch: {
      // A switch without an isOn callback is drawn as off.
      const bool on = tile.isOn && tile.isOn();
      const QRectF track = trailing;
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(on ? theme_.switchOn : theme_.switchOff));
      p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
      const double gap = kit::scaled(2);
      const double d = track.height() - 2 * gap;
      p.setBrush(Qt::white);
      // At scale 1 the 51 x 31 track leaves a knob of 31 - 4 = 27, two pixels from the right end
      // when on and from the left when off.
      p.drawEllipse(QRectF(on ? track.right() - d - gap : track.left() + gap, track.top() + gap, d, d));
      break;
    }
    case SettingsTile::Choice: {
      p.setFont(titleFont());
      p.setPen(QColor::fromRgba(theme_.captionText));
      const QString text = tile.shownChoice ? tile.shownChoice() : QString();
      // Keeps 18 units free for the marks; trailingRect() adds 22 to the text's width to make room
      // for them.
      p.drawText(trailing.adjusted(0, 0, -px(18), 0), Qt::AlignRight | Qt::AlignVCenter, text);
      // The up-down marks of a menu.
      const double k = kit::interfaceScale();
      const double x = trailing.right() - 7 * k, c = trailing.center().y();
      p.setPen(QPen(QColor::fromRgba(theme_.captionText), 1.5 * k));
      p.drawPolyline(
          QPolygonF({QPointF(x - 4 * k, c - 2 * k), QPointF(x, c - 6 * k), QPointF(x + 4 * k, c - 2 * k)}));
      p.drawPolyline(
          QPolygonF({QPointF(x - 4 * k, c + 2 * k), QPointF(x, c + 6 * k), QPointF(x + 4 * k, c + 2 * k)}));
      break;
    }
    case SettingsTile::Button: {
      p.setFont(titleFont());
      p.setPen(QColor::fromRgba(theme_.captionText));
      p.drawText(trailing, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral(">"));
      break;
    }
    case SettingsTile::Custom:
      break;
  }
}

void SettingsTileView::mousePressEvent(QMouseEvent *event) {
  event->accept();
  // pressed_ stays false, so the release does nothing either: a custom tile leaves input to its
  // own control.
  if (tile.kind == SettingsTile::Custom) return;
  pressed_ = true;
  update();
}

// Acts on release, and only if the press began on this tile and the pointer is still inside, so
// sliding off cancels the tap.
void SettingsTileView::mouseReleaseEvent(QMouseEvent *event) {
  event->accept();
  const bool was = pressed_;
  pressed_ = false;
  // Only queues the repaint, so a value that onToggle changes at once is normally seen by it.
  update();
  if (!was || !rect().contains(event->position().toPoint())) return;
  switch (tile.kind) {
    case SettingsTile::Switch:
      if (tile.onToggle) tile.onToggle();
      break;
    case SettingsTile::Choice: {
      std::vector<PopupEntry> items;
      for (int i = 0; i < tile.entries.size(); ++i) {
        // The menu entry keeps its own copy of the callback, so choosing does not depend on this
        // tile still existing.
        auto choose = tile.onChoose;
        items.push_back(PopupMenu::menuItem(tile.entries[i], [choose, i] {
          if (choose) choose(i);
        }));
      }
      PopupMenu::Options options;
      options.width = 200;
      // Nothing waits for the menu here; the choice arrives later through onChoose with the
      // entry's index.
      detach(PopupMenu::showPopupMenu(static_cast<QWidget *>(this), items, options));
      printMenuLayoutLater(QStringLiteral("settingsMenu"));
      break;
    }
    case SettingsTile::Button:
      if (tile.onPressed) tile.onPressed();
      break;
    case SettingsTile::Custom:
      break;
  }
}

// ---- list ---------------------------------------------------------------------------------

XoSettingsList::XoSettingsList(std::vector<SettingsSection> sections, SettingsTheme t, QWidget *parent)
    : QWidget(parent), theme(t) {
  setObjectName(QStringLiteral("settingsList"));
  area_ = new QScrollArea(this);
  area_->setFrameShape(QFrame::NoFrame);
  // Makes the content follow the viewport's width, so the tiles stretch with the window.
  area_->setWidgetResizable(true);
  // The list's own bar replaces the platform's.
  area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto *content = new QWidget;
  content->setObjectName(QStringLiteral("settingsContent"));
  QPalette pal = content->palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(theme.listBackground));
  content->setPalette(pal);
  content->setAutoFillBackground(false);
  area_->setAutoFillBackground(false);
  area_->viewport()->setAutoFillBackground(false);
  auto *column = new QVBoxLayout(content);
  column->setContentsMargins(px(kInset), 0, px(kInset), px(16));  // no space at the top
  column->setSpacing(0);
  for (SettingsSection &section : sections) {
    // A section with a header contributes that widget alone; its title and tiles are not used.
    if (section.header) {
      section.header->setParent(content);
      column->addWidget(section.header);
      continue;
    }
    column->addSpacing(px(22));
    if (!section.title.isEmpty()) {
      auto *caption = new QLabel(section.title, content);
      // The prefix keeps a caption's object name apart from that of a tile with the same title.
      caption->setObjectName(QStringLiteral("section:") + section.title);
      kit::setUnitFont(caption, kit::font(13, 400));
      QPalette cp = caption->palette();
      cp.setColor(QPalette::WindowText, QColor::fromRgba(theme.captionText));
      caption->setPalette(cp);
      caption->setContentsMargins(px(kTextLeft), 0, 0, px(6));
      column->addWidget(caption);
    }
    for (size_t i = 0; i < section.tiles.size(); ++i) {
      auto *tile = new SettingsTileView(std::move(section.tiles[i]), theme, i == 0,
                                        i + 1 == section.tiles.size(), content);
      // For lookup and refresh only; the tiles belong to the content widget.
      tiles_.push_back(tile);
      column->addWidget(tile);
    }
  }
  // Takes up spare height, so a short list stays at the top.
  column->addStretch(1);
  // Set only after the column is in place, since QScrollArea expects the widget's layout to exist
  // by then.
  area_->setWidget(content);
  // A child of the list, not of the scroll area, so it stays put while the content moves. The
  // platform's bar still tracks the range and value while hidden.
  bar_ = new SettingsScrollBar(area_->verticalScrollBar(), this);
  bar_->raise();
}

// No layout manages these two children. The area takes the full width and the bar lies over its
// right edge, within the inset beside the tiles, so it must be raised above the area.
void XoSettingsList::resizeEvent(QResizeEvent *) {
  area_->setGeometry(rect());
  bar_->setGeometry(width() - 8, 0, 8, height());
  bar_->raise();
}

// Repaints every tile, which asks its callbacks for current values, and places custom controls
// anew.
void XoSettingsList::refresh() {
  for (SettingsTileView *t : tiles_) t->refresh();
  bar_->update();
}

// Exact match on the title; with equal titles in several sections the earliest tile is returned,
// and null if there is none.
SettingsTileView *XoSettingsList::tile(const QString &title) const {
  for (SettingsTileView *t : tiles_)
    if (t->tile.title == title) return t;
  return nullptr;
}

}  // namespace zt
