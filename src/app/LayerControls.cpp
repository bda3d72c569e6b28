#include "app/LayerControls.h"

#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>

#include "document/QueueCommand.h"
#include "controls/OutsideText.h"
#include "document/Await.h"
#include "document/Document.h"
#include "timeline/Timing.h"
#include "utils/ActionQueue.h"
#include "utils/Utils.h"

namespace zt {

namespace {

const QString checkMark = QStringLiteral("\u2713  ");

// An entry's text as the user reads it: without a check mark or the
// ampersand that marks its keyboard letter.
QString withoutMark(QString text) {
  if (text.startsWith(checkMark)) text.remove(0, checkMark.size());
  text.remove(QLatin1Char('&'));
  return text;
}

// The drawing of a layer at the playhead (its last one past its end; the
// clip on a sound layer).
qint64 drawingAtPlayhead(const Document &d, qint64 layer) {
  const Layer &l = d.layers[size_t(layer)];
  if (l.drawings.empty()) return 0;
  if (l.isSoundLayer()) return std::min<qint64>(1, qint64(l.drawings.size()) - 1);
  return timing::drawingAtFrame(l, d.playhead).value_or(qint64(l.drawings.size()) - 1);
}

}  // namespace

LayerControls::LayerControls(QMainWindow &window) : QObject(&window), window_(window) {
  status_ = plainLabel(new QLabel(&window));  // names from the project
  status_->setObjectName("layerStatus");
  window.statusBar()->addPermanentWidget(status_);

  // Every entry has a keyboard letter (Alt+L opens the menu), so the menu
  // works without a pointer.
  menu_ = window.menuBar()->addMenu(QStringLiteral("&Layer"));
  auto add = [this](const QString &text, std::function<QCoro::Task<void>(Document &, qint64)> command) {
    QAction *a = menu_->addAction(text);
    a->setProperty("label", text);
    connect(a, &QAction::triggered, this, [this, command] {
      if (!document_) return;
      // The layer the menu was opened for, as a layer row's menu is.
      const qint64 layer = document_->currentLayer;
      queue([command, layer](Document &d) { return command(d, layer); });
    });
    return a;
  };
  add(QStringLiteral("&Add empty layer"), [](Document &d, qint64) { return d.addLayerPressed(1); });
  add(QStringLiteral("&Duplicate layer"), [](Document &d, qint64) { return d.addLayerPressed(2); });
  add(QStringLiteral("Duplicate layer &timing to blank drawings"),
      [](Document &d, qint64) { return d.addLayerPressed(3); });
  // Its text follows the selection; on a sound layer the entry splits the
  // clip at the playhead.
  QAction *lift = add(QStringLiteral("Move selected drawing to new layer"),
                      [](Document &d, qint64 layer) { return d.addLayerPressed(4, layer); });
  lift->setObjectName("liftEntry");
  menu_->addSeparator();

  blendMenu_ = menu_->addMenu(QStringLiteral("&Blend mode: Normal"));
  for (const XoBlendMode *mode : XoBlendMode::blendModes()) {
    QAction *a = blendMenu_->addAction(QString::fromUtf8(mode->name));
    a->setCheckable(true);
    connect(a, &QAction::triggered, this, [this, mode] {
      if (!document_) return;
      const qint64 layer = document_->currentLayer;
      queue([mode, layer](Document &d) { return d.chooseBlendMode(layer, mode); });
    });
  }
  add(QStringLiteral("Mas&k to layer below"), [](Document &d, qint64 l) { return d.toggleClippingMask(l); });
  add(QStringLiteral("&Lock layer"), [](Document &d, qint64 l) { return d.toggleLayerLocked(l); });
  menu_->addSeparator();
  add(QStringLiteral("&Merge down"), [](Document &d, qint64 l) { return d.addLayerPressed(5, l); });
  add(QStringLiteral("D&elete layer"), [](Document &d, qint64 l) { return d.addLayerPressed(6, l); });
  menu_->addSeparator();
  add(QStringLiteral("Move layer &up"), [](Document &d, qint64 l) { return d.moveLayerUp(l); });
  add(QStringLiteral("Move layer do&wn"), [](Document &d, qint64 l) { return d.moveLayerDown(l); });
  add(QStringLiteral("Layer abo&ve"), [](Document &d, qint64 l) -> QCoro::Task<void> {
    if (d.validLayer(l + 1)) ZT_AWAIT(d.drawingButtonPressed(l + 1, drawingAtPlayhead(d, l + 1)));
  });
  add(QStringLiteral("Layer bel&ow"), [](Document &d, qint64 l) -> QCoro::Task<void> {
    if (l >= 1) ZT_AWAIT(d.drawingButtonPressed(l - 1, drawingAtPlayhead(d, l - 1)));
  });
  menu_->addSeparator();
  menu_->addAction(QStringLiteral("O&pacity..."), this, [this] { opacityPressed(); });
  menu_->addAction(QStringLiteral("Layer &name..."), this, [this] { namePressed(); });
  menu_->addAction(QStringLiteral("Background &colour..."), this, [this] { backgroundPressed(); });
  connect(menu_, &QMenu::aboutToShow, this, [this] { updateMenu(); });
  updateMenu();
}

void LayerControls::attach(std::shared_ptr<Document> document) {
  document_ = std::move(document);
  if (!document_) return;
  QPointer<LayerControls> self = this;
  auto before = document_->timingShown;
  document_->timingShown = [before, self] {
    if (before) before();
    if (self) self->refresh();
  };
  refresh();
}

QAction *LayerControls::entry(const QString &text) const {
  for (QAction *a : menu_->actions())
    if (withoutMark(a->text()) == text || (a->menu() && withoutMark(a->text()).startsWith(text))) return a;
  for (QAction *a : blendMenu_->actions())
    if (a->text() == text) return a;
  return nullptr;
}

void LayerControls::queue(std::function<QCoro::Task<void>(Document &)> command) {
  queueCommand(document_, this, std::move(command), [this] { refresh(); });
}

void LayerControls::updateMenu() {
  const bool open = document_ != nullptr;
  const qint64 i = open ? document_->currentLayer : -1;
  const Document::LayerMenuState s = open ? document_->layerMenuState(i) : Document::LayerMenuState{};
  const Layer *l = open && document_->validLayer(i) ? &document_->layers[size_t(i)] : nullptr;
  auto set = [this](const QString &text, bool enabled, std::optional<bool> checked = std::nullopt) {
    QAction *a = entry(text);
    if (!a) return;
    a->setEnabled(enabled);
    if (checked) a->setText((*checked ? checkMark : QString()) + a->property("label").toString());
  };
  set("Add empty layer", open && document_->addLayerKindEnabled(1));
  set("Duplicate layer", open && document_->addLayerKindEnabled(2));
  set("Duplicate layer timing to blank drawings", open && document_->addLayerKindEnabled(3));
  for (QAction *a : menu_->actions())
    if (a->objectName() == "liftEntry") {
      if (open) a->setText(document_->liftEntryText());
      a->setEnabled(open && l && document_->addLayerKindEnabled(4));
    }
  const QString modeName =
      l && l->blendMode ? QString::fromUtf8(l->blendMode->name) : QStringLiteral("Normal");
  blendMenu_->setTitle(QStringLiteral("&Blend mode: ") + modeName);
  blendMenu_->menuAction()->setEnabled(s.blendMode);
  blendMenu_->menuAction()->setVisible(i != 0);
  for (QAction *a : blendMenu_->actions()) a->setChecked(a->text() == modeName);
  set("Mask to layer below", s.clippingMask, l && l->clippingMask);
  set("Lock layer", open && s.lock, l && l->locked);
  set("Merge down", s.mergeDown);
  set("Delete layer", s.remove);
  set("Move layer up", s.moveUp);
  set("Move layer down", s.moveDown);
  set("Layer above", open && document_->validLayer(i + 1));
  set("Layer below", open && i >= 1);
  set("Opacity...", open && i > 0 && l && !l->locked);
  set("Layer name...", open && i > 0 && l && !l->locked);
  set("Background colour...", open);
}

void LayerControls::refresh() {
  if (!document_ || !document_->validLayer(document_->currentLayer)) {
    status_->clear();
    return;
  }
  const Document &d = *document_;
  const Layer &l = d.layers[size_t(d.currentLayer)];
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
  updateMenu();
}

QDialog *LayerControls::makePopup(const QString &caption, const QString &text,
                                  std::function<void(QString)> okay, bool closeOnFocusLoss) {
  if (popup_) popup_->close();
  auto *dialog = new QDialog(&window_, closeOnFocusLoss ? Qt::Popup : Qt::Dialog);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto *row = new QHBoxLayout(dialog);
  row->addWidget(new QLabel(caption, dialog));
  auto *field = new QLineEdit(text, dialog);
  field->setObjectName("popupField");
  field->selectAll();
  row->addWidget(field);
  if (closeOnFocusLoss) {
    // The name box: every end of editing (Enter, Escape, a click elsewhere)
    // is a loss of focus and records the name, changed or not.
    // Escape first puts back the text the box opened with.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), field, nullptr, nullptr, Qt::WidgetShortcut);
    connect(escape, &QShortcut::activated, dialog, [field, dialog, text] {
      field->setText(text);
      dialog->reject();
    });
    connect(field, &QLineEdit::returnPressed, dialog, [dialog] { dialog->accept(); });
    connect(dialog, &QDialog::finished, dialog, [field, okay] { okay(field->text()); });
  } else {
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    auto *ok = new QPushButton(QStringLiteral("Okay"), dialog);
    ok->setObjectName("popupOkay");
    ok->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(ok);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(ok, &QPushButton::clicked, dialog, [field, okay, dialog] {
      okay(field->text());
      dialog->accept();
    });
  }
  popup_ = dialog;
  dialog->show();
  field->setFocus();
  return dialog;
}

void LayerControls::opacityPressed() {
  if (!document_ || document_->currentLayer < 1) return;
  const qint64 layer = document_->currentLayer;
  makePopup(
      QStringLiteral("Opacity (%):"), QString::number(document_->layers[size_t(layer)].opacity),
      [this, layer](QString text) {
        bool ok = false;
        const int value = text.trimmed().toInt(&ok);
        if (!ok) return;
        queue(
            [layer, value](Document &d) { return d.changeOpacity(layer, std::clamp(value, 0, 100), true); });
      },
      false);
}

void LayerControls::namePressed() {
  if (!document_ || document_->currentLayer < 1) return;
  const qint64 layer = document_->currentLayer;
  QDialog *dialog = makePopup(
      QStringLiteral("Name:"), document_->layers[size_t(layer)].name,
      [this, layer](QString text) {
        queue([layer, text](Document &d) { return d.layerNameChanged(layer, text); });
      },
      true);
  dialog->resize(320, dialog->sizeHint().height());
  dialog->move(window_.mapToGlobal(QPoint(window_.width() / 2 - 160, window_.height() - 80)));
}

void LayerControls::backgroundPressed() {
  if (!document_) return;
  makePopup(
      QStringLiteral("Background colour (#RRGGBB):"),
      QColor::fromRgba(document_->backgroundColor).name(QColor::HexRgb),
      [this](QString text) {
        const QColor c = QColor::fromString(text.trimmed());
        if (!c.isValid()) return;
        const QRgb colour = c.rgb() | 0xFF000000u;
        queue([colour](Document &d) { return d.changeBgColor(colour); });
      },
      false);
}

}  // namespace zt
