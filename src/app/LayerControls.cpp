/*
 * Keeps a permanent status bar label that describes the current layer of the attached document.
 * Attaching hooks refresh into the document's timingShown callback, so the text is rebuilt
 * whenever that runs.
 */
#include "app/LayerControls.h"

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QStatusBar>

#include "controls/OutsideText.h"
#include "document/Document.h"

namespace zt {

LayerControls::LayerControls(QMainWindow &window) : QObject(&window) {
  status_ = plainLabel(new QLabel(&window));  // names from the project
  status_->setObjectName("layerStatus");
  window.statusBar()->addPermanentWidget(status_);
}

void LayerControls::attach(std::shared_ptr<Document> document) {
  document_ = std::move(document);
  if (!document_) return;
  QPointer<LayerControls> self = this;
  // The callback already there is kept and runs first. The document may outlive this object, so
  // self is tested on each run.
  auto before = document_->timingShown;
  document_->timingShown = [before, self] {
    if (before) before();
    if (self) self->refresh();
  };
  refresh();
}

void LayerControls::refresh() {
  if (!document_ || !document_->validLayer(document_->currentLayer)) {
    status_->clear();
    return;
  }
  const Document &d = *document_;
  const Layer &l = d.layers[size_t(d.currentLayer)];
  // With four layers the last reads "Layer 3 of 3". The name is put in last, so that "%1" inside
  // it is not taken for a placeholder.
  QString text =
      QStringLiteral("Layer %1 of %2: %3").arg(d.currentLayer).arg(qint64(d.layers.size()) - 1).arg(l.name);
  if (d.currentLayer > 0) {
    text += QStringLiteral(", %1%").arg(l.opacity);
    if (l.blendMode && l.blendMode != &XoBlendMode::normal)
      text += ", " + QString::fromUtf8(l.blendMode->name);
    if (l.clippingMask) text += QStringLiteral(", masked");
    if (l.locked) text += QStringLiteral(", locked");
  }
  status_->setText(text);
}

}  // namespace zt
