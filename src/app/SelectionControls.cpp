#include "app/SelectionControls.h"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QStatusBar>
#include <algorithm>

#include "document/QueueCommand.h"
#include "controls/OutsideText.h"
#include "document/Document.h"
#include "document/SelectionBox.h"

namespace zt {

SelectionControls::SelectionControls(QMainWindow &window) : QObject(&window), window_(window) {
  status_ = plainLabel(new QLabel(&window));  // names from the project
  status_->setObjectName("selectionStatus");
  window.statusBar()->addPermanentWidget(status_);

  auto key = [this, &window](const QKeySequence &keys, std::function<void()> slot) {
    auto *a = new QAction(this);
    a->setShortcut(keys);
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, slot);
    window.addAction(a);
    return a;
  };
  key(QKeySequence(Qt::SHIFT | Qt::Key_Right), [this] { step(1, 0); });
  key(QKeySequence(Qt::SHIFT | Qt::Key_Left), [this] { step(-1, 0); });
  key(QKeySequence(Qt::SHIFT | Qt::Key_Up), [this] { step(0, 1); });
  key(QKeySequence(Qt::SHIFT | Qt::Key_Down), [this] { step(0, -1); });
  finish_ = key(QKeySequence(Qt::Key_Return),
                [this] { queue([](Document &d) { return d.selectionBox->pointerReleased(); }); });
  finish_->setObjectName("finishSelection");
  finishByEnter_ = key(QKeySequence(Qt::Key_Enter), [this] { finish_->trigger(); });
  cancel_ = key(QKeySequence(Qt::Key_Escape),
                [this] { queue([](Document &d) { return d.ifSelectingThenCancel(); }); });
  cancel_->setObjectName("cancelSelection");
  refresh();
}

void SelectionControls::attach(std::shared_ptr<Document> document) {
  document_ = std::move(document);
  if (document_) {
    // Every command that changes what is selected tells the timing
    // controls; the label listens too.
    QPointer<SelectionControls> self(this);
    auto before = document_->timingShown;
    document_->timingShown = [before, self] {
      if (before) before();
      if (self) self->refresh();
    };
  }
  refresh();
}

void SelectionControls::queue(std::function<QCoro::Task<void>(Document &)> command) {
  queueCommand(document_, this, std::move(command), [this] { refresh(); });
}

void SelectionControls::step(int frames, int layers) {
  // In the queue's order, so a key pressed right after "Edit multiple" finds
  // the band started.
  QPointer<SelectionControls> self(this);
  queue([self, frames, layers](Document &d) -> QCoro::Task<void> {
    if (self) self->stepNow(d, frames, layers);
    co_return;
  });
}

void SelectionControls::stepNow(Document &document, int frames, int layers) {
  if (!document.selectionBox->active) return;
  SelectionBox &box = *document.selectionBox;
  if (!anchored_) {
    // The first key of a band presses on the cell it starts from, as the
    // pointer would.
    anchored_ = true;
    pointer_ = box.cellCentre(box.range[0], box.range[1]);
    box.onPointerDown(pointer_);
  }
  // Held on the timeline as the pointer's cell is, so that coming back
  // takes as many presses as going out did.
  const qint64 n = qint64(document.layers.size());
  const double fw = box.frameStep();
  const qint64 frameSteps = qint64(std::llround((pointer_.x() - box.downPoint.x()) / fw)) + frames;
  const qint64 layerSteps =
      qint64(std::llround((box.downPoint.y() - pointer_.y()) / SelectionBox::rowHeight)) + layers;
  const qint64 frame =
      std::clamp<qint64>(box.anchorFrame + frameSteps, 0, std::max<qint64>(document.movieLength - 1, 0));
  const qint64 layer = std::clamp<qint64>(box.anchorLayer + layerSteps, 0, std::max<qint64>(n - 1, 0));
  pointer_ = box.downPoint + QPointF(double(frame - box.anchorFrame) * fw,
                                     -double(layer - box.anchorLayer) * SelectionBox::rowHeight);
  // Already in the queue: the move's own step runs now.
  box.pointerMoved(pointer_);
}

void SelectionControls::refresh() {
  Document *d = document_.get();
  const bool active = d && d->selectionBox->active;
  finish_->setEnabled(active);
  finishByEnter_->setEnabled(active);
  cancel_->setEnabled(active);
  if (active != selecting_) {
    selecting_ = active;
    // A new band: the keys start from its first cell.
    anchored_ = false;
    emit selectingChanged(active);
  }
  QString text;
  if (d) {
    const qint64 count = qint64(d->selectedDrawings.size());
    const auto &r = d->selectionBox->range;
    if (active)
      text = QStringLiteral("Selecting frames %1-%2, layers %3-%4: %5 drawing%6")
                 .arg(r[0] + 1)
                 .arg(r[2] + 1)
                 .arg(r[1])
                 .arg(r[3])
                 .arg(count)
                 .arg(count == 1 ? "" : "s");
    else if (count >= 2)
      text = QStringLiteral("%1 drawings selected").arg(count);
  }
  status_->setText(text);
}

}  // namespace zt
