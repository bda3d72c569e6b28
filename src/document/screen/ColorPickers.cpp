#include "document/screen/ColorPickers.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QVBoxLayout>

#include "controls/Kit.h"

namespace zt {

using color::Hsv;

// ---- pointer handling ---------------------------------------------------------------------

PickerArea::PickerArea(QWidget *parent) : QWidget(parent) {
  setAttribute(Qt::WA_AcceptTouchEvents, true);
}

bool PickerArea::event(QEvent *event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
      auto *t = static_cast<QTouchEvent *>(event);
      // A trackpad's fingers scroll and pinch; they pick nothing.
      if (t->device() && t->device()->type() == QInputDevice::DeviceType::TouchPad) {
        event->ignore();
        return true;
      }
      if (!t->points().isEmpty() && event->type() != QEvent::TouchEnd)
        pick(mapFromGlobal(t->points().first().globalPosition()));
      event->accept();
      return true;
    }
    case QEvent::Wheel:
    case QEvent::NativeGesture:
      event->ignore();
      return true;
    default:
      return QWidget::event(event);
  }
}

void PickerArea::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) return;
  pick(event->position());
}

void PickerArea::mouseMoveEvent(QMouseEvent *event) {
  if (event->buttons() & Qt::LeftButton) pick(event->position());
}

void PickerArea::tabletEvent(QTabletEvent *event) {
  if (event->type() == QEvent::TabletPress || (event->type() == QEvent::TabletMove && event->buttons()))
    pick(event->position());
  event->accept();
}

namespace {
// A pointer on a pixel of an area `length` pixels long, as a position from
// 0 to `length`: the first pixel is the start and the last the end, so a
// click reaches both ends (a palette's pure hue, a strip's 360).
double reaching(double local, double length) {
  return length > 1 ? local * length / (length - 1) : local;
}

// A dot of `fill` in a white ring edged with black.
void paintThumb(QPainter &p, QPointF c, QRgb fill) {
  const double r = kit::scaled(PaletteHuePicker::thumbRadius);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(fill | 0xFF000000u));
  p.drawEllipse(c, r, r);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Qt::black, 3));
  p.drawEllipse(c, r, r);
  p.setPen(QPen(Qt::white, 2));
  p.drawEllipse(c, r, r);
}
}  // namespace

// ---- palette ------------------------------------------------------------------------------

PalettePicker::PalettePicker(QWidget *parent) : PickerArea(parent) {
  setObjectName(QStringLiteral("palettePicker"));
}

void PalettePicker::pick(QPointF local) {
  const QPointF at(reaching(local.x(), width()), reaching(local.y(), height()));
  if (onChanged) onChanged(color::paletteSaturationValueAt(at, QSizeF(size())));
}

void PalettePicker::paintEvent(QPaintEvent *) {
  QPainter p(this);
  const QRectF r(rect());
  // The gradients run from the first pixel's centre to the last one's, so
  // each pixel shows the colour a click on it picks.
  QLinearGradient across(QPointF(0.5, 0), QPointF(std::max(0.5, width() - 0.5), 0));
  across.setColorAt(0, Qt::white);
  across.setColorAt(1, QColor::fromRgba(color::hsvToRgb({hue, 1, 1, 1})));
  p.fillRect(r, across);
  QLinearGradient down(QPointF(0, 0.5), QPointF(0, std::max(0.5, height() - 0.5)));
  down.setColorAt(0, QColor(0, 0, 0, 0));
  down.setColorAt(1, Qt::black);
  p.fillRect(r, down);
  const Hsv shown{hue, position.x(), position.y(), 1};
  paintThumb(p, color::paletteThumbAt(shown, QSizeF(size())), color::hsvToRgb(shown));
}

// ---- hue strip ----------------------------------------------------------------------------

SliderPicker::SliderPicker(QWidget *parent) : PickerArea(parent) {
  setObjectName(QStringLiteral("huePicker"));
}

void SliderPicker::pick(QPointF local) {
  if (onChanged) onChanged(color::stripHueAt(reaching(local.x(), width()), width()));
}

void SliderPicker::paintEvent(QPaintEvent *) {
  QPainter p(this);
  const QRectF r(rect());
  QLinearGradient g(QPointF(0.5, 0), QPointF(std::max(0.5, width() - 0.5), 0));
  const auto colours = color::hueStripColors();
  for (size_t i = 0; i < colours.size(); ++i) g.setColorAt(double(i) / 6.0, QColor::fromRgba(colours[i]));
  p.fillRect(r, g);
  paintThumb(p, QPointF(color::stripThumbX(value, width()), height() / 2.0),
             color::hsvToRgb({value, 1, 1, 1}));
}

// ---- the picker ---------------------------------------------------------------------------

PaletteHuePicker::PaletteHuePicker(QWidget *parent) : QWidget(parent) {
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  palette_ = new PalettePicker(this);
  strip_ = new SliderPicker(this);
  column->addWidget(palette_);
  column->addWidget(strip_);
  // A new hue keeps saturation, value and alpha; a palette point keeps the hue.
  strip_->onChanged = [this](double hue) {
    Hsv c = color_;
    c.h = hue;
    if (onChanged) onChanged(c);
  };
  palette_->onChanged = [this](QPointF sv) {
    if (onChanged) onChanged(Hsv{color_.h, sv.x(), sv.y(), color_.a});
  };
  setHeights(172, 32);
}

void PaletteHuePicker::setHeights(double paletteHeight, double hueHeight) {
  // Interface units: a margin of 2 around the picker and 10 between its parts.
  const int margin = kit::scaledPx(2);
  setContentsMargins(margin, margin, margin, margin);
  layout()->setSpacing(kit::scaledPx(10));
  palette_->setFixedHeight(std::max(1, kit::scaledPx(paletteHeight)));
  strip_->setFixedHeight(std::max(1, kit::scaledPx(hueHeight)));
}

void PaletteHuePicker::setColor(const Hsv &c) {
  color_ = c;
  palette_->hue = c.h;
  palette_->position = QPointF(c.s, c.v);
  strip_->value = c.h;
  palette_->update();
  strip_->update();
}

}  // namespace zt
