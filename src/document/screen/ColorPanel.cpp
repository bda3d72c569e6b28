#include "document/screen/ColorPanel.h"

#include <QDateTime>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "controls/FadedScrollArea.h"
#include "controls/Kit.h"
#include "controls/Shell.h"
#include "document/Await.h"
#include "document/Document.h"
#include "document/canvas/ToolSettings.h"
#include "document/screen/ColorPickers.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

double ColorPanel::savedColorsScrollOffset = 0;
std::function<qint64()> SavedColorsGrid::clock = [] { return QDateTime::currentMSecsSinceEpoch(); };

namespace {
constexpr double columnWidth = 190;
}

XoButton::Options splitButtonOptions(const QString &text, CornerRadii radii) {
  XoButton::Options o;
  o.text = text;
  o.borderRadius = radii;
  return o;
}

TextSlider::Options channelFieldOptions(const QString &prefix) {
  TextSlider::Options o;
  o.max = 255;
  o.min = 0;
  o.prefix = prefix;
  return o;
}

// ---- the panel ----------------------------------------------------------------------------

ColorPanel::ColorPanel(Document &d) : document(d) {
  hsvColor = color::rgbToHsv(color);
  hexTextbox.textAlign = Qt::AlignHCenter;
  hexTextbox.borderColor = 0xFF999999;
  QFont mono(QStringLiteral("Noto Sans Mono"));
  mono.setPixelSize(14);
  mono.setWeight(QFont::DemiBold);
  hexTextbox.style = mono;
  hexTextbox.width = 76;
  hexTextbox.setText(rgbToHex(color));
  fgButton.padding = QMarginsF(0, 0, 1, 0);
  bgButton.padding = QMarginsF(1, 0, 0, 0);
  for (TextSlider *s : {&redSlider, &greenSlider, &blueSlider}) s->onChange = [this] { setcolor(); };
  TextSlider::chain({&redSlider, &greenSlider, &blueSlider});
  hexTextbox.onBlur = [this] { hexTextboxChanged(); };
  fgButton.setTinted(true);
  fgButton.pressAction = [this] { fgPressed(); };
  bgButton.pressAction = [this] { bgPressed(); };
  // Whoever changes the brush or background colour elsewhere tells the panel.
  document.onColorSourceChanged = [this] { setSourceColor(); };
  document.colorPanelBackgroundMode = false;
}

ColorPanel::~ColorPanel() {
  document.onColorSourceChanged = nullptr;
  delete view.data();
}

ColorPanelView *ColorPanel::ensureView() {
  if (!view) {
    view = new ColorPanelView(*this);
    rebuild();
  }
  return view;
}

void ColorPanel::showFields() {
  redSlider.set(qRed(color));
  greenSlider.set(qGreen(color));
  blueSlider.set(qBlue(color));
  hexTextbox.setText(rgbToHex(color));
}

void ColorPanel::rebuild() {
  if (view) view->rebuild();
}

void ColorPanel::load(QRgb c) {
  color = c | 0xFF000000u;
  hsvColor = color::rgbToHsv(color);
  showFields();
  rebuild();
}

void ColorPanel::setSourceColor() {
  if (updating) return;
  if (bgMode) {
    load(document.backgroundColor);
  } else {
    load(document.brushColor());
  }
}

void ColorPanel::setcolor() {
  color = qRgb(int(redSlider.value), int(greenSlider.value), int(blueSlider.value));
  hsvColor = color::rgbToHsv(color);
  rebuild();
  setcolor2();
}

void ColorPanel::setcolor2() {
  updating = true;
  hexTextbox.setText(rgbToHex(color));
  if (bgMode) {
    // The edit changes red, green and blue; a translucent background stays
    // translucent. Queued like every change of the project, and folded with
    // the steps of the same drag into one undo step.
    const QRgb next = (color & 0x00FFFFFFu) | (document.backgroundColor & 0xFF000000u);
    std::weak_ptr<Document> weak = document.weak_from_this();
    detach(doInOrder([weak, next]() -> QCoro::Task<void> {
      if (auto d = weak.lock()) {
        auto change = d->changeBgColor(next);
        co_await change;
      }
    }));
  } else {
    document.setBrushRgb(color);
    if (ToolSettings *t = document.toolSettings) t->setBrushColor(true);
    // An immediate change: the swatch shows the new colour while dragging.
    document.refreshScreen();
  }
  updating = false;
}

void ColorPanel::setHsvColor(const color::Hsv &c) {
  hsvColor = c;
  color = color::hsvToRgb(c) | 0xFF000000u;
  redSlider.set(qRed(color));
  greenSlider.set(qGreen(color));
  blueSlider.set(qBlue(color));
  setcolor2();
  rebuild();
}

void ColorPanel::hexTextboxChanged() {
  // Left as it was shown: nothing to apply (in background mode an apply
  // would be an undo step of its own).
  if (hexTextbox.getText() == hexTextbox.textAtFocus) return;
  if (auto c = color::parseHexField(hexTextbox.getText())) {
    redSlider.set(qRed(*c));
    greenSlider.set(qGreen(*c));
    blueSlider.set(qBlue(*c));
  }
  setcolor();
}

void ColorPanel::fgPressed() {
  fgButton.setTinted(true);
  bgButton.setTinted(false);
  bgMode = false;
  document.colorPanelBackgroundMode = false;
  setSourceColor();
}

void ColorPanel::bgPressed() {
  fgButton.setTinted(false);
  bgButton.setTinted(true);
  bgMode = true;
  document.colorPanelBackgroundMode = true;
  setSourceColor();
}

void ColorPanel::loadSavedColors() {
  savedColors = getPrefs(QStringLiteral("savedcolors2"), QStringList());
  setupSavedColors();
}

void ColorPanel::setupSavedColors() {
  while (savedColors.size() < SavedColorsGrid::count) savedColors << QStringLiteral("000000");
  if (view && view->grid) view->grid->update();
}

void ColorPanel::pickSavedColor(int index) {
  if (index < 0 || index >= savedColors.size()) return;
  const QRgb c = hexToRgb(savedColors[index]);
  redSlider.set(qRed(c));
  greenSlider.set(qGreen(c));
  blueSlider.set(qBlue(c));
  setcolor();
}

void ColorPanel::replaceSavedColor(int index) {
  if (index < 0 || index >= savedColors.size()) return;
  savedColors[index] = rgbToHex(color);
  // The whole list, entries past the 200 shown included.
  savePrefsNow({{QStringLiteral("savedcolors2"), PrefValue(savedColors)}});
  setupSavedColors();
  rebuild();
}

void ColorPanel::restoreSavedColorsScrollPosition() {
  // A view built anew shows its list at the top until it has been laid out
  // and can take the offset: the still picture of the window stands in for
  // it until then, so the list is never seen jumping. The freeze is lifted
  // on the shell that took it, whatever became of the document meanwhile.
  // A list already at the offset has no jump to hide; a view yet to be
  // built (the panel about to show) has.
  const bool jumps =
      !view || !view->scroll || view->scroll->verticalScrollBar()->value() != qRound(savedColorsScrollOffset);
  QPointer<Shell> shell = jumps ? Shell::instance() : nullptr;
  if (shell) shell->freezeUI(false);
  detach([](QPointer<ColorPanelView> view, QPointer<Shell> shell) -> QCoro::Task<void> {
    // One frame period: by then the rebuilt view has been shown and laid
    // out. A fixed wait rather than a wait for a drawn frame, so the freeze
    // is always lifted, whether or not the window draws meanwhile.
    ZT_AWAIT(delay(16));
    if (view && view->scroll && view->scroll->widget())
      view->scroll->verticalScrollBar()->setValue(qRound(savedColorsScrollOffset));
    if (shell) shell->unfreezeUI();
  }(view, shell));
}

// ---- swatches -----------------------------------------------------------------------------

SavedColorsGrid::SavedColorsGrid(ColorPanel &panel, QWidget *parent) : QWidget(parent), panel_(panel) {
  setObjectName(QStringLiteral("savedColors"));
  holdTimer_.setSingleShot(true);
  holdTimer_.setInterval(holdMs);
  QObject::connect(&holdTimer_, &QTimer::timeout, this, [this] { checkHold(); });
}

QSize SavedColorsGrid::sizeHint() const {
  return QSize(kit::scaledPx(columns * (swatchWidth + 2 * margin)),
               qCeil(kit::scaled(rows * (swatchHeight + 2 * margin))));
}

QSize SavedColorsGrid::minimumSizeHint() const {
  return QSize(0, sizeHint().height());
}

QRectF SavedColorsGrid::swatchRect(int index) const {
  const int r = index / columns, c = index % columns;
  // Equal free space before, between and after the five swatches of a row;
  // the sizes are interface units.
  const double k = kit::interfaceScale();
  const double cell = (swatchWidth + 2 * margin) * k;
  const double gap = std::max(0.0, (width() - columns * cell) / (columns + 1));
  return {gap + c * (cell + gap) + margin * k, r * (swatchHeight + 2 * margin) * k + margin * k,
          swatchWidth * k, swatchHeight * k};
}

int SavedColorsGrid::indexAt(QPointF p) const {
  for (int i = 0; i < count; ++i)
    if (swatchRect(i).contains(p)) return i;
  return -1;
}

void SavedColorsGrid::paintEvent(QPaintEvent *event) {
  QPainter p(this);
  const QRectF dirty(event->rect());
  for (int i = 0; i < count && i < panel_.savedColors.size(); ++i) {
    const QRectF r = swatchRect(i);
    if (!r.intersects(dirty)) continue;
    p.fillRect(r, QColor::fromRgba(hexToRgb(panel_.savedColors[i])));
    p.setPen(QPen(Qt::black, 1));
    p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
  }
}

void SavedColorsGrid::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = indexAt(event->position());
  held_ = false;
  downPos_ = event->position();
  downAt_ = clock();
  if (pressed_ >= 0) holdTimer_.start();
}

void SavedColorsGrid::mouseMoveEvent(QMouseEvent *event) {
  if (pressed_ < 0 || held_) return;
  const QPointF d = event->position() - downPos_;
  // Moving away gives the gesture up: neither a tap nor a hold.
  if (std::hypot(d.x(), d.y()) > QGuiApplication::styleHints()->startDragDistance()) {
    pressed_ = -1;
    holdTimer_.stop();
  }
}

void SavedColorsGrid::checkHold() {
  if (pressed_ < 0 || held_) return;
  if (clock() - downAt_ < holdMs) {
    holdTimer_.start(int(holdMs - (clock() - downAt_)));
    return;
  }
  held_ = true;
  holdTimer_.stop();
  panel_.replaceSavedColor(pressed_);
}

void SavedColorsGrid::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) return;
  holdTimer_.stop();
  const int index = pressed_;
  pressed_ = -1;
  if (index < 0 || held_) return;
  if (indexAt(event->position()) == index) panel_.pickSavedColor(index);
}

// ---- the view -----------------------------------------------------------------------------

ColorPanelView::ColorPanelView(ColorPanel &p, QWidget *parent) : QWidget(parent), panel(p) {
  setObjectName(QStringLiteral("colorPanel"));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(kit::panelColor));
  setPalette(pal);
  setFocusPolicy(Qt::ClickFocus);

  // Every size below is in interface units: applyScale turns them into the
  // window's pixels, so the whole panel fits its column at any interface
  // scale.
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);

  topBlock_ = new QWidget(this);
  top_ = new QVBoxLayout(topBlock_);
  top_->setSpacing(0);
  auto gap = [this](QWidget *parent, QVBoxLayout *l, double h, bool heightScaled) {
    auto *g = new QWidget(parent);
    l->addWidget(g);
    (heightScaled ? scaled_ : fixedGaps_).emplace_back(g, h);
  };

  auto *row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  for (XoButton *b : {&panel.fgButton, &panel.bgButton}) {
    b->width = 41;
    b->widget->setParent(topBlock_);
    row->addWidget(b->widget);
    scaled_.emplace_back(b->widget, 40);
  }
  row->addStretch(1);
  panel.hexTextbox.widget->setParent(topBlock_);
  row->addWidget(panel.hexTextbox.widget);
  scaled_.emplace_back(panel.hexTextbox.widget, 40);
  top_->addLayout(row);
  gap(topBlock_, top_, 16, true);

  picker = new PaletteHuePicker(topBlock_);
  picker->onChanged = [this](color::Hsv c) { panel.setHsvColor(c); };
  top_->addWidget(picker);
  gap(topBlock_, top_, 18, true);
  bool first = true;
  for (TextSlider *s : {&panel.redSlider, &panel.greenSlider, &panel.blueSlider}) {
    if (!first) gap(topBlock_, top_, 12, true);
    first = false;
    s->widget->setParent(topBlock_);
    top_->addWidget(s->widget);
    scaled_.emplace_back(s->widget, 40);
  }
  column_->addWidget(topBlock_);
  gap(this, column_, 16, false);
  auto *line = new QFrame(this);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette black = line->palette();
  black.setColor(QPalette::Window, Qt::black);
  line->setPalette(black);
  column_->addWidget(line);
  gap(this, column_, 22, false);
  auto *caption = new QLabel(QStringLiteral("Saved colors (long press to replace):"), this);
  caption->setObjectName(QStringLiteral("savedColorsCaption"));
  caption->setAlignment(Qt::AlignHCenter);
  kit::setUnitFont(caption, kit::font(10.5, 400));
  QPalette cream = caption->palette();
  cream.setColor(QPalette::WindowText, QColor::fromRgba(kit::cream));
  caption->setPalette(cream);
  column_->addWidget(caption);
  gap(this, column_, 5, false);

  // The list spans the panel, so its thumb sits 2 from the panel's edge;
  // the swatches keep 5 from either side.
  scroll = new FadedScrollArea(this);
  scroll->setObjectName(QStringLiteral("savedColorsScroll"));
  scroll->setWidgetResizable(true);
  grid = new SavedColorsGrid(panel, scroll);
  scroll->setContent(grid);
  QObject::connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, scroll,
                   [](int v) { ColorPanel::savedColorsScrollOffset = v; });
  column_->addWidget(scroll, 1);
  gap(this, column_, 5, false);
  applyScale();
}

double ColorPanelView::scale() const {
  const double h = kit::unscaled(height());
  return h > 0 && h < 470 ? h / 470.0 : 1.0;
}

void ColorPanelView::applyScale() {
  if (applying_) return;
  applying_ = true;
  const double s = scale();
  setFixedWidth(kit::scaledPx(columnWidth));
  const int margin = kit::scaledPx(7);
  top_->setContentsMargins(margin, margin, margin, margin);
  for (auto &[w, h] : scaled_) w->setFixedHeight(std::max(1, kit::scaledPx(h * s)));
  for (auto &[w, h] : fixedGaps_) w->setFixedHeight(std::max(1, kit::scaledPx(h)));
  for (TextSlider *t : {&panel.redSlider, &panel.greenSlider, &panel.blueSlider}) {
    t->height = 40 * s;
    t->invalidate();
  }
  for (XoButton *b : {&panel.fgButton, &panel.bgButton}) {
    b->height = 40 * s;
    b->invalidate();
  }
  panel.hexTextbox.height = 40 * s;
  panel.hexTextbox.invalidate();
  picker->setHeights(172 * s, 32 * s);
  const int side = kit::scaledPx(5);
  scroll->setSideMargins(side, side);
  grid->updateGeometry();
  applying_ = false;
}

void ColorPanelView::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  applyScale();
}

void ColorPanelView::rebuild() {
  picker->setColor(panel.hsvColor);
  if (grid) grid->update();
}

}  // namespace zt
