#include "app/TimingControls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <cmath>

#include "document/QueueCommand.h"
#include "controls/OutsideText.h"
#include "controls/XoTextbox.h"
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

namespace {
// A caption of the frame-rate popup.
QLabel *creamCaption(const QString &text, QWidget *parent) {
  auto *l = plainLabel(new QLabel(text, parent));
  kit::setUnitFont(l, kit::font(17, 400));
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(kit::cream));
  l->setPalette(pal);
  return l;
}
}  // namespace

PopupFrame *TimingControls::makePopup(const QString &caption, const QString &text, std::function<void(QString)> okay,
                                      PopupFrame::Options options, const std::function<void(XoTextbox &)> &shape) {
  if (frame_) frame_->closePopup();
  // The field lives with the content: the popup owns both.
  auto *content = new QWidget;
  auto field = std::make_shared<XoTextbox>();
  auto *row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  if (!caption.isEmpty()) row->addWidget(creamCaption(caption, content));
  field->setText(text);
  shape(*field);
  field->widget->setParent(content);
  field->textController->setObjectName(QStringLiteral("popupField"));
  row->addWidget(field->widget, 1);
  // Kept alive by the content, which the popup deletes when it goes.
  QObject::connect(content, &QObject::destroyed, [field] {});
  field_ = field;
  options.okay = [field, okay] { okay(field->getText()); };
  options.key = QStringLiteral("timingPopup");
  auto *frame = new PopupFrame(window_.window(), options.placed ? 0 : 540, options.placed ? 0 : 137, content,
                               options);
  if (frame->okayButton()) frame->okayButton()->widget->setObjectName(QStringLiteral("popupOkay"));
  frame_ = frame;
  popup_ = frame->panel();
  return frame;
}

void TimingControls::labelDrawingPressed() {
  if (!document_ || !document_->labelEnabled()) return;
  // Over the current cell, scrolled into view first: the box is centred on
  // the cell, as high as it and at least 100 wide, on a panel 10 wider on
  // every side. Without a shown timeline it sits low in the middle of the
  // window.
  document_->scrollToDrawing();
  QWidget *top = window_.window();
  const int edge = kit::scaledPx(10);
  QRect box;
  auto *view = dynamic_cast<TimelineView *>(document_->timeline);
  if (view && view->rows && view->rows->isVisible()) {
    // The timeline measures in interface units: the cell in the window's
    // pixels.
    const double k = kit::interfaceScale();
    const QRectF cell = view->cellBox(document_->currentLayer, document_->currentDrawing);
    const QRectF shown((cell.x() - view->scrollX()) * k, (cell.y() - view->scrollY()) * k, cell.width() * k,
                       cell.height() * k);
    const QPoint cellTopLeft = view->rows->mapTo(top, shown.topLeft().toPoint());
    const int width = std::max(kit::scaledPx(100), int(std::lround(shown.width())));
    const int height = std::max(int(std::lround(shown.height())), kit::scaledPx(24));
    box = QRect(cellTopLeft.x() + int(shown.width() / 2) - width / 2,
                cellTopLeft.y() + int(shown.height() / 2) - height / 2, width, height);
  } else {
    box = QRect(top->width() / 2 - kit::scaledPx(110), top->height() - kit::scaledPx(80), kit::scaledPx(220),
                kit::scaledPx(30));
  }
  QRect panel = box.adjusted(-edge, -edge, edge, edge);
  panel.moveLeft(std::max(0, panel.left()));
  panel.moveTop(std::max(0, panel.top()));
  PopupFrame::Options options;
  options.placed = panel;
  options.padding = QMargins(10, 10, 10, 10);
  options.buttonRow = false;
  options.dismissable = true;
  // Whatever ends the editing (Enter, a click elsewhere) applies the text;
  // Escape leaves the label as it was.
  options.tapOutsideIsOkay = true;
  QPointer<TimingControls> self(this);
  makePopup(
      QString(), document_->getCurrentDrawing().label,
      [self](QString text) {
        if (!self) return;
        if (self->frame_) self->frame_->closePopup();
        self->queue([text](Document &d) -> QCoro::Task<void> {
          // The layer may have been locked, or the drawing made a cycle,
          // while the box was open.
          if (!d.labelEnabled()) co_return;
          // The box left as it was is no edit: nothing to undo, nothing to
          // save.
          if (!d.labelDiffers(text)) co_return;
          ZT_AWAIT(d.setLabel(text));
          d.updateChanged();
        });
      },
      options,
      [&box](XoTextbox &field) {
        field.textAlign = Qt::AlignCenter;
        field.borderColor = 0xFF999999;
        field.height = kit::unscaled(box.height());
      });
}

void TimingControls::changeFrameratePressed() {
  if (!document_) return;
  PopupFrame::Options options;
  options.dismissable = false;
  QPointer<TimingControls> self(this);
  makePopup(
      QStringLiteral("New framerate:   "), document_->framerateText(),
      [self](QString text) {
        if (!self) return;
        QPointer<PopupFrame> popup = self->frame_;
        // A refused rate leaves the popup up for another one.
        self->queue([text, popup](Document &d) -> QCoro::Task<void> {
          auto change = d.changeFrameratePressed(text);
          if (co_await change && popup) popup->closePopup();
        });
      },
      options,
      [](XoTextbox &field) {
        field.style = kit::font(15, 400);
        field.height = 30;
        field.decimalOnly = true;
      });
}

}  // namespace zt
