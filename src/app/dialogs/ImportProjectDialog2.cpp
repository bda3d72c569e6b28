/*
 * Two panels for choosing what to import. The layer chooser lists the rows of a shared state; each
 * row paints itself straight from that state, and a click changes the state first and then signals
 * the chooser to refresh. The project chooser wraps a project browser, stores the picked folder
 * and reports through a callback, or hides itself when no callback is set. A file-level pointer
 * for each panel records the latest instance built, which the static lookups return.
 */
#include "app/dialogs/ImportProjectDialog2.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "controls/Kit.h"
#include "controls/PrintLayout.h"

namespace zt {

namespace {
const QColor cream = QColor::fromRgba(0xFFFFF5D5);
const QColor soundGreen = QColor::fromRgba(0xFF7FAD7D);
// Neither pointer owns its widget. A constructor overwrites it, and a destructor clears it only
// while it still points to the dying object.
ImportProjectDialog2 *current = nullptr;
ImportProjectDialog *currentChooser = nullptr;

}  // namespace

ImportLayerRow::ImportLayerRow(ImportProjectDialog2State &state, size_t index, QWidget *parent)
    : QWidget(parent), state_(state), index_(index) {
  // 53 units are 52 of content and 1 for the divider at the bottom, which is why the painting
  // centres things in height - 1.
  setFixedHeight(kit::scaledPx(53));
  setObjectName(QStringLiteral("importRow%1").arg(index));
}

QSize ImportLayerRow::sizeHint() const {
  return kit::scaledSize(QSizeF(600, 53));
}

void ImportLayerRow::paintEvent(QPaintEvent *) {
  // The row keeps an index, not a copy of the layer, so a state that has shrunk since the last
  // rebuild leaves it with nothing to draw.
  if (index_ >= state_.rows.size()) return;
  const auto &row = state_.rows[index_];
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Drawn in interface units.
  p.scale(kit::interfaceScale(), kit::interfaceScale());
  // The painter is scaled, so the widget's size is needed in the same units rather than in pixels.
  const QRectF units = kit::unitRect(this);
  const double width = units.width(), height = units.height();
  // The tick box: 21 x 21 centred in a 36 x 36 area after 8 of space.
  const QRectF box(8 + 7.5, (height - 1 - 21) / 2.0, 21, 21);
  QPainterPath rounded;
  rounded.addRoundedRect(box, 6, 6);
  p.fillPath(rounded, QColor::fromRgba(0xFF2B2B2B));
  p.setPen(QPen(QColor::fromRgba(0xFF999999), 1));
  p.drawPath(rounded);
  if (row.ticked) {
    p.setPen(QPen(cream, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c = box.center();
    // At the full height of 53 the box starts at 15.5, 15.5 and its centre is 26, 26, so the tick
    // runs from 20, 26 down to 24, 31 and up to 32, 21.
    p.drawPolyline(QPolygonF{c + QPointF(-6, 0), c + QPointF(-2, 5), c + QPointF(6, -5)});
  }
  // The thumbnail in 40 x 40.
  const QRectF thumb(8 + 36 + 8, (height - 1 - state_.thumbnailSize) / 2.0, state_.thumbnailSize,
                     state_.thumbnailSize);
  // Without a thumbnail its space stays empty and the name keeps its place, so the names line up
  // in all rows.
  if (!row.thumbnail.isNull()) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(thumb, row.thumbnail);
  }
  QFont f(QStringLiteral("Roboto"));
  f.setPixelSize(17);
  f.setWeight(row.ticked ? QFont::Bold : QFont::Normal);
  p.setFont(f);
  p.setPen(row.sound ? soundGreen : cream);
  // With a 40 wide thumbnail ending at 92, the text starts at 100 and is width - 108 wide, which
  // leaves 8 free at the right end.
  const QRectF text(thumb.right() + 8, 0, width - thumb.right() - 16, height - 1);
  p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, row.name);
  // The divider, 8 in from both ends.
  p.fillRect(QRectF(8, height - 1, width - 16, 1), QColor::fromRgba(0xFF808080));
}

// Moving, resizing and showing each report the place anew, because the layout and the scrolling
// can shift a row after it was first placed.
void ImportLayerRow::moveEvent(QMoveEvent *event) {
  QWidget::moveEvent(event);
  printPlace();
}

void ImportLayerRow::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  printPlace();
}

void ImportLayerRow::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  printPlace();
}

void ImportLayerRow::printPlace() {
  // By the layer's name; the last place said is where it lies.
  if (index_ >= state_.rows.size()) return;
  // Works on a copy, since replace changes the string in place and would otherwise rename the
  // layer in the state. "Layer 1" is reported as importLayer:Layer_1.
  const QString name = QString(state_.rows[index_].name).replace(' ', '_');
  printDialogLayout({{QStringLiteral("importLayer:") + name, this}});
}

void ImportLayerRow::mouseReleaseEvent(QMouseEvent *event) {
  // A release outside the row does nothing, so a press can be taken back by dragging off it.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  // The state must change before the signal goes out: the chooser's handler repaints the rows from
  // it.
  state_.toggle(index_);
  emit toggled();
}

ImportProjectDialog2::ImportProjectDialog2(std::shared_ptr<ImportProjectDialog2State> state, QWidget *parent)
    : QWidget(parent), state_(std::move(state)) {
  current = this;
  setObjectName(QStringLiteral("importProjectDialog2"));
  // The title label takes its colour from this palette; the rows paint their names with their own
  // pens.
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, cream);
  setPalette(pal);

  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto *title = new QLabel(QStringLiteral("Select layers to import:"), this);
  QFont tf(QStringLiteral("Roboto"));
  tf.setPixelSize(21);
  tf.setWeight(QFont::Bold);
  kit::setUnitFont(title, tf);
  outer->addWidget(title);
  outer->addSpacing(kit::scaledPx(8));
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  selectAllButton.widget->setObjectName(QStringLiteral("selectAll"));
  selectNoneButton.widget->setObjectName(QStringLiteral("selectNone"));
  for (XoButton *b : {&selectAllButton, &selectNoneButton}) {
    b->width = 191;
    b->height = 30;
    b->widget->setParent(this);
  }
  buttons->addWidget(selectAllButton.widget);
  buttons->addSpacing(kit::scaledPx(8));
  buttons->addWidget(selectNoneButton.widget);
  buttons->addStretch();
  outer->addLayout(buttons);
  outer->addSpacing(kit::scaledPx(8));
  auto *scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("importList"));
  // Lets the content widget follow the viewport's width, so the rows stretch with the panel.
  scroll->setWidgetResizable(true);
  // A bar that is always there keeps the rows equally wide whether or not the list needs
  // scrolling.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The list lies on the panel's own colour: its names are cream.
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea { border: 1px solid black; background: #35383C; }"
                     " #qt_scrollarea_viewport, #importListContent { background: #35383C; }"));
  auto *inner = new QWidget(scroll);
  inner->setObjectName(QStringLiteral("importListContent"));
  list_ = new QVBoxLayout(inner);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(0);
  scroll->setWidget(inner);
  outer->addWidget(scroll, 1);
  outer->addSpacing(kit::scaledPx(12));
  selectAllButton.pressAction = [this] {
    state_->selectAll();
    rebuild();
  };
  selectNoneButton.pressAction = [this] {
    state_->selectNone();
    rebuild();
  };
  rebuild();
}

ImportProjectDialog2::~ImportProjectDialog2() {
  // If a second chooser was built before this one went, the pointer already names the second and
  // must stay.
  if (current == this) current = nullptr;
}

ImportProjectDialog2 *ImportProjectDialog2::shown() {
  return current;
}

// Rows are made anew only when their number differs from the state's. Otherwise a repaint is
// enough, because a row reads its name, tick and thumbnail while painting.
void ImportProjectDialog2::rebuild() {
  if (rows_.size() != state_->rows.size()) {
    // Deleting a widget also takes it out of its parent and its layout.
    for (ImportLayerRow *r : rows_) delete r;
    rows_.clear();
    // The topmost layer first, as on the timeline.
    for (size_t i = state_->rows.size(); i-- > 0;) {
      // The index counts down, so three layers give rows for 2, 1 and 0, and an empty state gives
      // none.
      auto *row = new ImportLayerRow(*state_, i, list_->parentWidget());
      connect(row, &ImportLayerRow::toggled, this, [this] { rebuild(); });
      list_->addWidget(row);
      rows_.push_back(row);
    }
    list_->addStretch();
  }
  for (ImportLayerRow *r : rows_) r->update();
}

// ---- the project chooser ------------------------------------------------------------------

ImportProjectDialog::ImportProjectDialog(DocumentHost *host, const QString &currentProject, QWidget *parent)
    : QWidget(parent) {
  currentChooser = this;
  setObjectName(QStringLiteral("importProjectDialog"));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(0xFF35383C));
  pal.setColor(QPalette::WindowText, cream);
  setPalette(pal);
  browser = ProjectBrowser::create(host);
  // A plain back pointer, which the destructor has to clear because the browser is shared and may
  // outlive this panel.
  browser->owner = this;
  browser->newFolderButton.setVisible(false);
  browser->excludedWorkingPath = currentProject;
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  browser->view->setParent(this);
  outer->addWidget(browser->view, 1);
  outer->addSpacing(kit::scaledPx(12));
  // A pick is the choice: Cancel alone closes it without one.
  cancelButton.height = 50;
  cancelButton.widget->setObjectName(QStringLiteral("cancel"));
  cancelButton.widget->setParent(this);
  cancelButton.widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  outer->addWidget(cancelButton.widget);
  // The choice is emptied before the callback runs, so an empty path tells it that nothing was
  // picked.
  cancelButton.pressAction = [this] {
    chosen.clear();
    if (onDone) onDone();
    else hide();
  };
  // Alone (not in a popup) it takes the popup's room.
  resize(kit::scaledSize(QSizeF(736 - 32, 514 - 28)));
  // Comes last, when the owner and the excluded project are already set.
  browser->invalidate();
}

ImportProjectDialog::~ImportProjectDialog() {
  if (currentChooser == this) currentChooser = nullptr;
  browser->owner = nullptr;
}

ImportProjectDialog *ImportProjectDialog::shown() {
  return currentChooser;
}

void ImportProjectDialog::didSelectProject() {
  // The selection may be unset or lie past the end of the entries; then nothing is chosen and the
  // panel stays.
  if (!browser->selectedIndex || *browser->selectedIndex >= browser->entries.size()) return;
  // Stored before onDone runs, so the callback can read it.
  chosen = browser->entries[*browser->selectedIndex];
  if (onDone) onDone();
  else hide();
}

}  // namespace zt
