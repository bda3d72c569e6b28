/*
 * Draws a dark box with a caption over the parent widget, with either a bar and a percentage or a
 * turning arc, and holds back pointer input under it. start() sets the caption and mode, resets
 * the progress and shows the overlay; later setProgress() calls turn counts into a fraction and a
 * text and ask for a repaint. Visibility goes through setVisible_(), which also runs or stops the
 * timer that turns the arc. Layout is worked out in interface units and scaled to pixels by the
 * painter or boxRect().
 */
#include "controls/XoProgressBar.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "controls/Kit.h"

namespace zt {

ProgressText progressFor(qint64 done, qint64 total) {
  ProgressText t;
  // done is clamped to 0..total before the division, so the fraction stays between 0 and 1: 150 of
  // 100 gives 1, -5 of 100 gives 0.
  t.fraction = total > 0 ? double(std::min(std::max<qint64>(done, 0), total)) / double(total) : 0.0;
  // The tiny addition keeps binary rounding from losing a percent: 29 of 100 gives
  // 28.999999999999996 after the multiplication, which floor alone would turn into 28.
  t.percentText = QString::number(qint64(std::floor(t.fraction * 100 + 1e-9))) + "%";
  return t;
}

XoProgressBar::XoProgressBar(QWidget *parent) : QWidget(parent) {
  // The debug log names the overlay where a click held back by a step
  // landed on it.
  setObjectName(QStringLiteral("progressOverlay"));
  setAttribute(Qt::WA_NoSystemBackground);
  // Hidden explicitly, so that showing the parent does not bring the overlay up with it.
  QWidget::hide();
  spin_.setInterval(16);
  QObject::connect(&spin_, &QTimer::timeout, this, [this] {
    // 6 degrees per 16 ms tick make a full turn in 60 ticks, a little under a second.
    angle_ = std::fmod(angle_ + 6, 360);
    update();
  });
}

void XoProgressBar::start(const QString &c, bool s) {
  caption = c;
  spinner = s;
  // The mode must be set before this call: with a spinner setProgress() returns at once, with a
  // bar it clears what an earlier run left.
  setProgress(0, 100);
  show();
}

void XoProgressBar::setProgress(qint64 done, qint64 total) {
  if (spinner) return;
  const ProgressText t = progressFor(done, total);
  fraction = t.fraction;
  percentText = t.percentText;
  invalidate();
}

void XoProgressBar::show() {
  isVisible = true;
  setVisible_(true);
}

void XoProgressBar::hide() {
  setVisible_(false);
}

void XoProgressBar::setVisible_(bool visible) {
  isVisible = visible;
  if (!parentWidget()) return;  // detached: nothing to show or block
  if (visible) {
    if (parentWidget()) setGeometry(parentWidget()->rect());
    QWidget::show();
    raise();
  } else {
    QWidget::hide();
  }
  if (spinner && visible)
    spin_.start();
  else
    spin_.stop();
  invalidate();
}

void XoProgressBar::invalidate() {
  // The isVisible field hides QWidget::isVisible(), hence the qualified call; the field is also
  // true on an overlay without a parent that was told to show.
  if (state && QWidget::isVisible()) rebuild();
}

void XoProgressBar::showEvent(QShowEvent *event) {
  state = this;
  QWidget::showEvent(event);
}

bool XoProgressBar::event(QEvent *event) {
  switch (event->type()) {
    // The overlay swallows the pointer over its whole area.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
      // Accepting and returning true ends the event here; Qt would pass an ignored one on to the
      // parent.
      event->accept();
      return true;
    default:
      return QWidget::event(event);
  }
}

QRectF XoProgressBar::boxRect() const {
  const QRectF u = unitBox();
  const double k = kit::interfaceScale();
  return QRectF(u.topLeft() * k, u.size() * k);
}

QRectF XoProgressBar::unitBox() const {
  const QFontMetricsF cap(kit::font(17.5, 600));
  const QFontMetricsF pct(kit::font(13.5, 500));
  // The widest of indicator, caption and percentage sets the width, plus 20 on either side: a bar
  // with a 90 unit caption gives 120 + 40 = 160, which starts at x = 320 in an area 800 wide.
  double content = spinner ? 28 + 8 : 120;
  content = std::max(content, cap.horizontalAdvance(caption));
  if (!spinner) content = std::max(content, pct.horizontalAdvance(percentText));
  const double w = content + 40;
  const QRectF all = kit::unitRect(this);
  return QRectF((all.width() - w) / 2, (all.height() - 100) / 2.0, w, 100);
}

void XoProgressBar::paintEvent(QPaintEvent *) {
  if (!isVisible) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(kit::interfaceScale(), kit::interfaceScale());
  const QRectF box = unitBox();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(0xCC000000));
  p.drawRoundedRect(box, 10, 10);

  const QFont capFont = kit::font(17.5, 600);
  const QFont pctFont = kit::font(13.5, 500);
  const double capH = QFontMetricsF(capFont).height();
  const double pctH = spinner ? 0 : QFontMetricsF(pctFont).height() + 3;
  const double indH = spinner ? 36 : 19;
  // Centres the stack of indicator, caption and percentage in the box; pctH already holds the gap
  // of 3 above the percentage.
  double y = box.center().y() - (indH + 3 + capH + pctH) / 2;
  const double cx = box.center().x();
  if (spinner) {
    QPen pen(Qt::white, 3);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // drawArc() counts in sixteenths of a degree, anticlockwise, so the negated angle turns the
    // three-quarter arc clockwise.
    p.drawArc(QRectF(cx - 14, y + 4, 28, 28), int(-angle_ * 16), 270 * 16);
  } else {
    const QRectF area(cx - 60, y, 120, 19);
    p.setPen(QPen(Qt::white, 2.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(area, 10, 10);
    // The fill is inset by 3.5 on both sides, hence the 7: half done gives 53 units, all done 113.
    // Below about 6% the width is not positive and no fill is drawn.
    const QRectF fill(area.left() + 3.5, area.top() + 3.5, fraction * 120 - 7, 19 - 7);
    if (fill.width() > 0) {
      QPainterPath path;
      path.addRoundedRect(fill, std::min(10.0, fill.height() / 2), std::min(10.0, fill.height() / 2));
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      p.drawPath(path);
    }
    p.setPen(QPen(QColor::fromRgba(0xCC000000), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(area.adjusted(2.5, 2.5, -2.5, -2.5), 10, 10);
  }
  y += indH + 3;
  p.setPen(Qt::white);
  p.setFont(capFont);
  p.drawText(QRectF(box.left(), y, box.width(), capH), Qt::AlignCenter, caption);
  if (!spinner) {
    y += capH + 3;
    p.setFont(pctFont);
    p.drawText(QRectF(box.left(), y, box.width(), pctH), Qt::AlignHCenter | Qt::AlignTop, percentText);
  }
}

}  // namespace zt
