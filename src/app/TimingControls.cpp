#include "app/TimingControls.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>
#include <cmath>

#include "document/QueueCommand.h"
#include "controls/OutsideText.h"
#include "document/Await.h"
#include "document/Document.h"
#include "document/timeline/TimelineView.h"
#include "timeline/Timing.h"
#include "utils/ActionQueue.h"

namespace zt {

TimingControls::TimingControls(QMainWindow &window) : QObject(&window), window_(window) {
  status_ = plainLabel(new QLabel(&window));  // names from the project
  status_->setObjectName("timingStatus");
  window.statusBar()->addWidget(status_, 1);

  // The timing keys are the document screen's bindings (DocumentBindings);
  // its buttons and fields hold the timing commands.
}

void TimingControls::attach(std::shared_ptr<Document> document) {
  document_ = std::move(document);
  if (!document_) return;
  QPointer<TimingControls> self = this;
  document_->timingShown = [self] {
    if (self) self->refresh();
  };
  document_->linkButtonText = timing::linkSettingButtonText(document_->linkSetting);
  document_->updateFrameCounter();
}

void TimingControls::queue(std::function<QCoro::Task<void>(Document &)> command) {
  queueCommand(document_, this, std::move(command), [this] { refresh(); });
}

void TimingControls::refresh() {
  if (!document_) return;
  Document &d = *document_;
  QString text = d.frameCounter;
  if (d.durationFieldEnabled())
    text += QStringLiteral("    Drawing %1 of layer %2: %3 %4")
                .arg(d.currentDrawing + 1)
                .arg(d.currentLayer)
                .arg(d.durationField)
                .arg(d.durationField == 1 ? "frame" : "frames");
  text += QStringLiteral("    Link: ") + QString(d.linkButtonText).replace('\n', ' ');
  if (!d.progressText.isEmpty()) text += "    " + d.progressText;
  status_->setText(text);
}

QDialog *TimingControls::makePopup(const QString &caption, const QString &text,
                                   std::function<void(QString)> okay, bool closeOnFocusLoss) {
  if (popup_) popup_->close();
  auto *dialog = new QDialog(&window_, closeOnFocusLoss ? Qt::Popup : Qt::Dialog);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto *row = new QHBoxLayout(dialog);
  if (!caption.isEmpty()) row->addWidget(new QLabel(caption, dialog));
  auto *field = new QLineEdit(text, dialog);
  field->setObjectName("popupField");
  field->selectAll();
  row->addWidget(field);
  if (closeOnFocusLoss) {
    row->setContentsMargins(0, 0, 0, 0);
    field->setAlignment(Qt::AlignCenter);
    field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #999999; }"));
    // The label box: whatever ends the editing (Enter, a click elsewhere)
    // applies the text; Escape leaves the label as it was.
    auto applied = std::make_shared<bool>(false);
    auto apply = [field, okay, applied] {
      if (std::exchange(*applied, true)) return;
      okay(field->text());
    };
    connect(field, &QLineEdit::returnPressed, dialog, [dialog] { dialog->accept(); });
    connect(dialog, &QDialog::accepted, dialog, apply);
    connect(dialog, &QDialog::finished, dialog, [apply, dialog](int result) {
      if (result == QDialog::Accepted || !dialog->property("escaped").toBool()) apply();
    });
    field->installEventFilter(this);
  } else {
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    auto *ok = new QPushButton(QStringLiteral("Okay"), dialog);
    ok->setObjectName("popupOkay");
    ok->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(ok);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(ok, &QPushButton::clicked, dialog, [field, okay] { okay(field->text()); });
  }
  popup_ = dialog;
  dialog->show();
  field->setFocus();
  return dialog;
}

void TimingControls::labelDrawingPressed() {
  if (!document_ || !document_->labelEnabled()) return;
  QDialog *dialog = makePopup(
      QString(), document_->getCurrentDrawing().label,
      [this](QString text) {
        queue([text](Document &d) -> QCoro::Task<void> {
          // The layer may have been locked, or the drawing made a cycle,
          // while the box was open.
          if (!d.labelEnabled()) co_return;
          ZT_AWAIT(d.setLabel(text));
          d.updateChanged();
        });
      },
      true);
  // Over the current cell, scrolled into view first: the box is centred on
  // the cell, as high as it and at least 100 wide. Without a shown timeline
  // it sits low in the middle of the window.
  document_->scrollToDrawing();
  auto *view = dynamic_cast<TimelineView *>(document_->timeline);
  if (view && view->rows && view->rows->isVisible()) {
    // The timeline measures in interface units: the cell in the window's
    // pixels.
    const double k = kit::interfaceScale();
    const QRectF cell = view->cellBox(document_->currentLayer, document_->currentDrawing);
    const QRectF box((cell.x() - view->scrollX()) * k, (cell.y() - view->scrollY()) * k, cell.width() * k,
                     cell.height() * k);
    const QPoint cellTopLeft = view->rows->mapTo(&window_, box.topLeft().toPoint());
    const int width = std::max(kit::scaledPx(100), int(std::lround(box.width())));
    const int height = std::max(int(std::lround(box.height())), dialog->minimumSizeHint().height());
    const QPoint place(std::max(0, cellTopLeft.x() + int(box.width() / 2) - width / 2),
                       std::max(0, cellTopLeft.y() + int(box.height() / 2) - height / 2));
    dialog->setFixedSize(width, height);
    if (auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("popupField")))
      field->setFixedHeight(height);
    dialog->move(window_.mapToGlobal(place));
  } else {
    dialog->resize(220, dialog->sizeHint().height());
    dialog->move(window_.mapToGlobal(QPoint(window_.width() / 2 - 110, window_.height() - 80)));
  }
}

void TimingControls::changeFrameratePressed() {
  if (!document_) return;
  QDialog *dialog = makePopup(
      QStringLiteral("New framerate:   "), document_->framerateText(),
      [this](QString text) {
        QPointer<QDialog> popup = popup_;
        queue([text, popup](Document &d) -> QCoro::Task<void> {
          auto change = d.changeFrameratePressed(text);
          if (co_await change && popup) popup->close();
        });
      },
      false);
  dialog->resize(540, 137);
}

bool TimingControls::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
      popup_) {
    popup_->setProperty("escaped", true);
    popup_->reject();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace zt
