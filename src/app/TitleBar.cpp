#include "app/TitleBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWindow>
#include <charconv>
#include <cmath>

#include "app/App.h"
#include "app/MainMenu.h"
#include "controls/Kit.h"
#include "controls/LayoutLines.h"
#include "controls/PopupMenu.h"
#include "controls/Shell.h"
#include "document/Await.h"
#include "document/Document.h"
#include "utils/ActionQueue.h"
#include "utils/DebugLog.h"
#include "utils/Utils.h"

namespace zt {

// ---- drag areas ---------------------------------------------------------------------------

DragArea::DragArea(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("dragArea"));
}

void DragArea::toggleMaximized(QWidget *window) {
  if (!window) return;
  if (window->isMaximized())
    window->showNormal();
  else
    window->showMaximized();
}

void DragArea::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) return;
  QWidget *w = window();
  // The window system moves the window itself where it can; where it cannot
  // (no window manager), the window follows the pointer.
  QWindow *handle = w ? w->windowHandle() : nullptr;
  following_ = !(handle && handle->startSystemMove());
  grab_ = event->globalPosition().toPoint() - (w ? w->pos() : QPoint());
}

void DragArea::mouseMoveEvent(QMouseEvent *event) {
  if (!following_ || !(event->buttons() & Qt::LeftButton)) return;
  QWidget *w = window();
  if (!w || w->isMaximized()) return;
  w->move(event->globalPosition().toPoint() - grab_);
}

void DragArea::mouseReleaseEvent(QMouseEvent *) {
  following_ = false;
}

void DragArea::mouseDoubleClickEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) return;
  following_ = false;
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
      if (window() && window()->isMaximized()) {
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
  // as the quit keys do, never waits for its end.
  Shell::actWhileFrozen(closeButton);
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
  print(QStringLiteral("closeButton"), buttons_->closeButton, buttons_->closeButton->rect());
  print(QStringLiteral("maximiseButton"), buttons_->maximiseButton, buttons_->maximiseButton->rect());
  printLayoutLines(out);
}

void TitleBar::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(color));
}

}  // namespace zt
