#include "app/dialogs/ImportProjectDialog2.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zt {

namespace {
const QColor cream = QColor::fromRgba(0xFFFFF5D5);
const QColor soundGreen = QColor::fromRgba(0xFF7FAD7D);
ImportProjectDialog2 *current = nullptr;
ImportProjectDialog *currentChooser = nullptr;
}  // namespace

ImportLayerRow::ImportLayerRow(ImportProjectDialog2State &state, size_t index, QWidget *parent)
    : QWidget(parent), state_(state), index_(index) {
  setFixedHeight(53);
  setObjectName(QStringLiteral("importRow%1").arg(index));
}

void ImportLayerRow::paintEvent(QPaintEvent *) {
  if (index_ >= state_.rows.size()) return;
  const auto &row = state_.rows[index_];
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The tick box: 21 x 21 centred in a 36 x 36 area after 8 of space.
  const QRectF box(8 + 7.5, (height() - 1 - 21) / 2.0, 21, 21);
  QPainterPath rounded;
  rounded.addRoundedRect(box, 6, 6);
  p.fillPath(rounded, QColor::fromRgba(0xFF2B2B2B));
  p.setPen(QPen(QColor::fromRgba(0xFF999999), 1));
  p.drawPath(rounded);
  if (row.ticked) {
    p.setPen(QPen(cream, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c = box.center();
    p.drawPolyline(QPolygonF{c + QPointF(-6, 0), c + QPointF(-2, 5), c + QPointF(6, -5)});
  }
  // The thumbnail in 40 x 40.
  const QRectF thumb(8 + 36 + 8, (height() - 1 - state_.thumbnailSize) / 2.0, state_.thumbnailSize,
                     state_.thumbnailSize);
  if (!row.thumbnail.isNull()) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(thumb, row.thumbnail);
  }
  QFont f(QStringLiteral("Roboto"));
  f.setPixelSize(17);
  f.setWeight(row.ticked ? QFont::Bold : QFont::Normal);
  p.setFont(f);
  p.setPen(row.sound ? soundGreen : cream);
  const QRectF text(thumb.right() + 8, 0, width() - thumb.right() - 16, height() - 1);
  p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, row.name);
  // The divider, 8 in from both ends.
  p.fillRect(QRectF(8, height() - 1, width() - 16, 1), QColor::fromRgba(0xFF808080));
}

void ImportLayerRow::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  state_.toggle(index_);
  emit toggled();
}

ImportProjectDialog2::ImportProjectDialog2(std::shared_ptr<ImportProjectDialog2State> state, QWidget *parent)
    : QDialog(parent), state_(std::move(state)) {
  current = this;
  setObjectName(QStringLiteral("importProjectDialog2"));
  setWindowTitle(QStringLiteral("Import project"));
  setFixedSize(736, 514);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(0xFF35383C));
  pal.setColor(QPalette::WindowText, cream);
  setPalette(pal);
  setAutoFillBackground(true);

  auto *outer = new QVBoxLayout(this);
  auto *title = new QLabel(QStringLiteral("Select layers to import:"), this);
  QFont tf(QStringLiteral("Roboto"));
  tf.setPixelSize(21);
  tf.setWeight(QFont::Bold);
  title->setFont(tf);
  outer->addWidget(title);
  outer->addSpacing(8);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  auto *all = new QPushButton(QStringLiteral("Select all"), this);
  auto *none = new QPushButton(QStringLiteral("Select none"), this);
  all->setObjectName(QStringLiteral("selectAll"));
  none->setObjectName(QStringLiteral("selectNone"));
  for (QPushButton *b : {all, none}) b->setFixedSize(191, 30);
  buttons->addWidget(all);
  buttons->addSpacing(8);
  buttons->addWidget(none);
  buttons->addStretch();
  outer->addLayout(buttons);
  outer->addSpacing(8);
  auto *scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("importList"));
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { border: 1px solid black; }"));
  auto *inner = new QWidget(scroll);
  list_ = new QVBoxLayout(inner);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(0);
  scroll->setWidget(inner);
  outer->addWidget(scroll, 1);
  outer->addSpacing(12);
  auto *box = new QDialogButtonBox(this);
  QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  QPushButton *okay = box->addButton(QStringLiteral("Okay"), QDialogButtonBox::AcceptRole);
  cancel->setObjectName(QStringLiteral("cancel"));
  okay->setObjectName(QStringLiteral("okay"));
  outer->addWidget(box);
  connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(all, &QPushButton::clicked, this, [this] {
    state_->selectAll();
    rebuild();
  });
  connect(none, &QPushButton::clicked, this, [this] {
    state_->selectNone();
    rebuild();
  });
  rebuild();
}

ImportProjectDialog2::~ImportProjectDialog2() {
  if (current == this) current = nullptr;
}

ImportProjectDialog2 *ImportProjectDialog2::shown() {
  return current;
}

void ImportProjectDialog2::rebuild() {
  if (rows_.size() != state_->rows.size()) {
    for (ImportLayerRow *r : rows_) delete r;
    rows_.clear();
    // The topmost layer first, as on the timeline.
    for (size_t i = state_->rows.size(); i-- > 0;) {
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
    : QDialog(parent) {
  currentChooser = this;
  setObjectName(QStringLiteral("importProjectDialog"));
  setWindowTitle(QStringLiteral("Select project to import"));
  setFixedSize(736, 514);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(0xFF35383C));
  pal.setColor(QPalette::WindowText, cream);
  setPalette(pal);
  setAutoFillBackground(true);
  browser = ProjectBrowser::create(host);
  browser->owner = this;
  browser->newFolderButton.setVisible(false);
  browser->excludedWorkingPath = currentProject;
  auto *outer = new QVBoxLayout(this);
  browser->view->setParent(this);
  outer->addWidget(browser->view, 1);
  outer->addSpacing(12);
  auto *box = new QDialogButtonBox(this);
  QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancel"));
  outer->addWidget(box);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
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
  if (!browser->selectedIndex || *browser->selectedIndex >= browser->entries.size()) return;
  chosen = browser->entries[*browser->selectedIndex];
  accept();
}

}  // namespace zt
