/*
 * Provides a vertical scroll view whose content fades out at an end that has more to show, with a
 * slim draggable thumb in place of the scroll bar. The toolkit's hidden scroll bar holds the one
 * position they share: the fade and the thumb read it, dragging writes to it, and its change
 * signals repaint both. The thumb is a child of the area rather than of the viewport, so it
 * neither scrolls nor fades with the content.
 */
#include "controls/FadedScrollArea.h"

#include <QEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace zt {

namespace {
// The thumb never gets shorter than this, however long the content.
constexpr double minimumThumbLength = 20;
// Room to the thumb's left that still takes a press on it.
constexpr int grabMargin = 3;
}  // namespace

// ---- the fades ----------------------------------------------------------------------------

EdgeFadeEffect::EdgeFadeEffect(FadedScrollArea &area) : QGraphicsEffect(&area), area_(area) {}

// Renders the viewport into an image, multiplies its alpha by a vertical gradient and draws the
// result. When neither end fades, the source is drawn directly, which saves the copy.
void EdgeFadeEffect::draw(QPainter *painter) {
  const bool top = area_.topFaded(), bottom = area_.bottomFaded();
  if (!top && !bottom) {
    drawSource(painter);
    return;
  }
  QPoint offset;
  const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
  if (source.isNull()) return;
  QImage content = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const double dpr = content.devicePixelRatio();
  // The size in logical units: an image 400 px high at a pixel ratio of 2 gives 200.
  const QRectF area(QPointF(0, 0), QSizeF(content.size()) / dpr);
  const double h = area.height();
  if (h > 0) {
    // Only the alpha of the gradient counts: the content keeps its colour
    // and loses its cover towards a faded end.
    const double f = std::clamp(area_.fadeFraction, 0.0, 0.5);
    QLinearGradient mask(QPointF(0, 0), QPointF(0, h));
    mask.setColorAt(0, top ? Qt::transparent : Qt::black);
    mask.setColorAt(f, Qt::black);
    mask.setColorAt(1 - f, Qt::black);
    mask.setColorAt(1, bottom ? Qt::transparent : Qt::black);
    QPainter p(&content);
    // Keeps what is already in the image, scaled by the alpha painted over it.
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.fillRect(area, mask);
  }
  const QTransform saved = painter->worldTransform();
  painter->drawImage(offset, content);
  painter->setWorldTransform(saved);
}

// ---- the thumb ----------------------------------------------------------------------------

FadedScrollThumb::FadedScrollThumb(FadedScrollArea &area) : QWidget(&area), area_(area) {
  setObjectName(QStringLiteral("fadedScrollThumb"));
  setAttribute(Qt::WA_NoSystemBackground);
}

// The length is the track times the visible share of the content. With a track of 200, a page of
// 200 and a range of 600 it is 50; at value 300, half way, the thumb starts 75 below the end gap.
// The result is empty when there is nothing to scroll, and callers take that as no thumb.
QRectF FadedScrollThumb::thumbRect() const {
  const QScrollBar *bar = area_.verticalScrollBar();
  const double track = height() - 2 * area_.thumbEndGap;
  const double range = bar->maximum() - bar->minimum();
  if (track <= 0 || range <= 0) return {};
  const double page = bar->pageStep();
  // The track wins over the minimum, so a track of 12 gets a thumb of 12, not 20.
  const double length = std::min(track, std::max(minimumThumbLength, track * page / (page + range)));
  const double at = (bar->value() - bar->minimum()) / range;
  return QRectF(width() - area_.thumbEdgeGap - area_.thumbThickness,
                area_.thumbEndGap + at * (track - length), area_.thumbThickness, length);
}

void FadedScrollThumb::paintEvent(QPaintEvent *) {
  const QRectF thumb = thumbRect();
  if (thumb.isEmpty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(area_.thumbColor));
  const double r = std::min(area_.thumbRadius, thumb.width() / 2);
  p.drawRoundedRect(thumb, r, r);
}

void FadedScrollThumb::mousePressEvent(QMouseEvent *event) {
  const QRectF thumb = thumbRect();
  if (event->button() != Qt::LeftButton || thumb.isEmpty() ||
      !thumb.adjusted(-grabMargin, 0, area_.thumbEdgeGap, 0).contains(event->position())) {
    event->ignore();
    return;
  }
  dragging_ = true;
  // Remembers where the thumb was gripped, so it does not jump to the pointer on the first move.
  grabOffset_ = event->position().y() - thumb.top();
  event->accept();
}

void FadedScrollThumb::mouseMoveEvent(QMouseEvent *event) {
  if (!dragging_) {
    event->ignore();
    return;
  }
  event->accept();
  QScrollBar *bar = area_.verticalScrollBar();
  const QRectF thumb = thumbRect();
  // The way the thumb can travel; zero when it fills the track, where the division below would
  // fail.
  const double free = height() - 2 * area_.thumbEndGap - thumb.height();
  if (free <= 0) return;
  // The reverse of thumbRect: with 150 free, a thumb top 75 below the end gap gives 0.5, and a
  // range of 600 then gives 300 above the minimum. A pointer beyond either end stays at that end.
  const double at = std::clamp((event->position().y() - grabOffset_ - area_.thumbEndGap) / free, 0.0, 1.0);
  bar->setValue(bar->minimum() + int(std::lround(at * (bar->maximum() - bar->minimum()))));
}

void FadedScrollThumb::mouseReleaseEvent(QMouseEvent *event) {
  if (!dragging_) {
    event->ignore();
    return;
  }
  dragging_ = false;
  event->accept();
}

// ---- the scroll view ----------------------------------------------------------------------

FadedScrollArea::FadedScrollArea(QWidget *parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The thumb below stands for the scroll bar; the toolkit's stays the
  // position only.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With no background painted, what lies behind the area shows through where the content fades.
  viewport()->setAutoFillBackground(false);
  fade_ = new EdgeFadeEffect(*this);
  viewport()->setGraphicsEffect(fade_);
  thumb_ = new FadedScrollThumb(*this);
  QScrollBar *bar = verticalScrollBar();
  auto changed = [this] {
    fade_->update();
    thumb_->update();
  };
  connect(bar, &QScrollBar::valueChanged, this, changed);
  // Content that grows or shrinks alters the thumb's length and the fades even when the position
  // stays.
  connect(bar, &QScrollBar::rangeChanged, this, changed);
  placeThumb();
}

bool FadedScrollArea::topFaded() const {
  // False at the very top, and also when everything fits, as value and minimum are then equal.
  return verticalScrollBar()->value() > verticalScrollBar()->minimum();
}

bool FadedScrollArea::bottomFaded() const {
  return verticalScrollBar()->value() < verticalScrollBar()->maximum();
}

void FadedScrollArea::setContent(QWidget *content) {
  setWidget(content);
  // Has to follow setWidget, which turns the background fill on. setWidget also takes ownership
  // and deletes the content set before.
  if (content) content->setAutoFillBackground(false);
}

QRectF FadedScrollArea::thumbRect() const {
  // From the thumb widget's coordinates to those of the area.
  return thumb_->thumbRect().translated(thumb_->pos());
}

// Needed after changing the thumb's thickness or edge gap, as the strip's width is worked out from
// them; scrolling updates by itself.
void FadedScrollArea::refresh() {
  placeThumb();
  fade_->update();
  thumb_->update();
}

void FadedScrollArea::placeThumb() {
  // Rounded up so the thumb is not cut: a thickness of 4 and a gap of 2.5 give 7, plus 3 for the
  // grab margin.
  const int w = int(std::ceil(thumbThickness + thumbEdgeGap)) + grabMargin;
  thumb_->setGeometry(width() - w, 0, w, height());
  thumb_->raise();
  thumb_->show();
}

void FadedScrollArea::resizeEvent(QResizeEvent *event) {
  QScrollArea::resizeEvent(event);
  placeThumb();
}

}  // namespace zt
