#include "document/screen/LayerRows.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>

#include "document/Await.h"
#include "document/ControlStates.h"
#include "document/screen/LayerMenu.h"
#include "document/screen/MenuImages.h"
#include "document/timeline/TimelineView.h"
#include "document/QueueCommand.h"
#include "utils/ActionQueue.h"

namespace zt {

namespace {


// The style names are measured in to size their column.
QFont measuringFont() {
  QFont f = kit::font(16, 700, 0.4);
  return f;
}

// The name column: paints the mark of clipped layers beside their boxes.
class NamesColumn : public QWidget {
 public:
  explicit NamesColumn(QWidget *parent) : QWidget(parent) {}
  std::vector<double> clippedRowsY;

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.scale(kit::interfaceScale(), kit::interfaceScale());
    p.setPen(QColor::fromRgba(kit::cream));
    p.setFont(kit::font(14, 600));
    for (double y : clippedRowsY) p.drawText(QRectF(2, y, 20, layerrows::rowHeight), Qt::AlignCenter, "↳");
  }
};

// The rows measure in interface units.
using kit::place;

rules::LayerButtonLook layerButtonLookOf(const Layer &L) {
  return rules::layerButtonLook(L.locked, L.blendMode ? QString::fromUtf8(L.blendMode->name) : QString());
}

}  // namespace

void showMenuButtonLook(LayerRow &r, const rules::LayerButtonLook &look) {
  if (!r.menuButton) return;
  XoButton &m = *r.menuButton;
  const std::optional<QString> image =
      look.image.isEmpty() ? std::nullopt : std::optional<QString>(look.image);
  if (m.image == image && m.text == look.caption) return;
  m.image = image;
  m.bitmap = image ? menuImage(*image, 60) : QImage();
  m.font = kit::font(15, 700);
  m.text = look.caption;
  m.invalidate();
}

// ---- one row -----------------------------------------------------------------------------

LayerRow::LayerRow(std::weak_ptr<Document> document, qint64 index) : tag(index), document_(document) {
  // The looks every row starts with.
  XoButton::Options mo;
  mo.image = QStringLiteral("images/icons8-three-dots-60.png");
  menuButton = std::make_unique<XoButton>(mo);
  menuButton->imagePadding = 6;
  menuButton->bitmap = menuImage(*mo.image, 60);
  opacitySlider = std::make_unique<TextSlider>();
  opacitySlider->disabledOpacity = 0.5;
  nameBox = std::make_unique<XoTextbox>();
  nameBox->disabledOpacity = 0.5;
  changeIDTo(index);
}

LayerRow::~LayerRow() {
  dropViews();
}

void LayerRow::dropViews() {
  // The controls first: each lets its view go, then the row's box.
  menuButton.reset();
  opacitySlider.reset();
  nameBox.reset();
  delete controlsRow.data();
  controlsRow = nullptr;
}

void LayerRow::changeIDTo(qint64 index) {
  tag = index;
  if (menuButton) menuButton->tag = index;
  if (opacitySlider) opacitySlider->tag = index;
  if (nameBox) nameBox->tag = index;
}

QString LayerRow::nameText() const {
  if (nameBox && nameBox->widget) return nameBox->getText();
  auto d = document_.lock();
  return d && d->validLayer(tag) ? d->layers[size_t(tag)].name : QString();
}

// ---- the columns -------------------------------------------------------------------------

double layerrows::namesColumnWidth(const std::vector<std::pair<QString, bool>> &names) {
  const QFontMetricsF fm(measuringFont());
  double w = minNamesWidth;
  for (const auto &[name, clipped] : names)
    w = std::max(w, fm.horizontalAdvance(name) + 24 + 8 + (clipped ? 20 : 0));
  return std::min(w, maxNamesWidth);
}

LayerRows::LayerRows(std::shared_ptr<Document> document, QWidget *parent)
    : QObject(parent), document_(std::move(document)) {
  controlsColumn = new QWidget(parent);
  controlsColumn->setObjectName(QStringLiteral("layerControlsColumn"));
  namesColumn = new NamesColumn(parent);
  namesColumn->setObjectName(QStringLiteral("layerNamesColumn"));
  document_->layerRowsHost = this;
  // The document tells a layer's new look (lock, blend mode) as it changes.
  document_->layerButtonLookChanged = [this](qint64 layer, rules::LayerButtonLook look) {
    if (LayerRow *r = row(layer)) showMenuButtonLook(*r, look);
  };
}

LayerRows::~LayerRows() {
  if (document_->layerRowsHost == this) {
    document_->layerRowsHost = nullptr;
    document_->layerButtonLookChanged = nullptr;
  }
  // The views go with the columns; the rows stay with their layers, hollow,
  // until other columns give those layers new rows.
  for (auto &w : made_)
    if (auto r = w.lock()) r->dropViews();
}

LayerRow *LayerRows::row(qint64 layer) const {
  if (!document_->validLayer(layer)) return nullptr;
  auto *r = dynamic_cast<LayerRow *>(document_->layers[size_t(layer)].rowControls.get());
  if (!r || !r->hasViews()) return nullptr;
  for (const auto &w : made_)
    if (w.lock().get() == r) return r;
  return nullptr;
}

std::shared_ptr<LayerRow> LayerRows::makeRow(qint64 i) {
  auto r = std::make_shared<LayerRow>(document_, i);
  Document &d = *document_;
  const Layer &L = d.layers[size_t(i)];
  r->controlsRow = new QWidget(controlsColumn);

  // Opacity field: 112 x 31 inside 4 left and right, 1 above and below.
  TextSlider &o = *r->opacitySlider;
  o.width = 112;
  o.height = 31 - 2;
  o.padding = QMarginsF(4, 1, 4, 1);
  o.pixelsPerStep = 1.2;
  o.max = 100;
  o.suffix = QStringLiteral("%");
  o.freezeTimelineScroll = true;
  o.widget->setParent(r->controlsRow);
  o.setValue(L.opacity);

  // Name box: 115 x 29 inside 4 left and right, 2 above, 1 below.
  XoTextbox &n = *r->nameBox;
  n.width = 115;
  n.height = 29 - 3;
  n.padding = QMarginsF(4, 2, 4, 1);
  n.style = kit::font(16, 700, 0.4);
  n.setText(L.name);
  n.widget->setParent(namesColumn);
  if (i == 0) {
    n.setEditable(false);
  } else {
    n.borderColor = kit::outlineGrey;
  }

  // Menu button: 26 x 30 inside 4 left, 1 above, 2 right, 1 below.
  XoButton &m = *r->menuButton;
  m.width = 26;
  m.height = 30 - 2;
  m.padding = QMarginsF(4, 1, 2, 1);
  m.widget->setParent(r->controlsRow);
  wire(*r);
  made_.push_back(r);
  return r;
}

void LayerRows::wire(LayerRow &row) {
  std::weak_ptr<Document> weak = document_;
  TextSlider *o = row.opacitySlider.get();
  XoTextbox *n = row.nameBox.get();
  XoButton *m = row.menuButton.get();
  o->onChange = [weak, o] {
    auto d = weak.lock();
    if (!d) return;
    const qint64 layer = o->tag;
    const int value = int(o->value);
    // A sound layer's mix waits for the release of a drag.
    d->opacityFieldDragging = o->dragging;
    // The release repeats the drag's last value to start that mix; a step
    // that left the value as it was (">" at 100) has nothing to mix.
    const bool dragReleased = o->dragged && !o->dragging;
    queueCommand(weak, [layer, value, dragReleased](Document &doc) -> QCoro::Task<void> {
      if (!dragReleased && doc.validLayer(layer) && doc.layers[size_t(layer)].opacity == value) co_return;
      ZT_AWAIT(doc.changeOpacity(layer, value, true));
    });
  };
  // Tab and Shift+Tab go down and up the layers' opacity fields (the
  // layers come and go, so the rows are read at the time); never on to a
  // name box, which would take the next key as a new name. The rows list the
  // top layer first: forward is down the layers.
  QPointer<LayerRows> rows(this);
  o->tabAction = [rows, o](bool forward) {
    if (rows) rows->editOpacityFrom(forward ? o->tag - 1 : o->tag + 1, forward, o);
    return true;
  };
  // From a name box, the name stands before its row's field in reading
  // order: Tab goes on to the next row's opacity field and Shift+Tab back to
  // its own row's.
  n->tabAction = [rows, n](bool forward) {
    if (rows) rows->editOpacityFrom(forward ? n->tag - 1 : n->tag, forward, nullptr);
    return true;
  };
  n->onChange = [weak] {
    if (auto d = weak.lock()) d->resizeTimeline();
  };
  std::weak_ptr<LayerRow> self = row.weak_from_this();
  n->onBlur = [weak, n, self] {
    auto d = weak.lock();
    auto r = self.lock();
    if (!d || !r) return;
    const qint64 layer = n->tag;
    const QString name = n->getText();
    // Leaving a box without a change records nothing (and so keeps what can
    // be redone); a change waits its turn on the queue, the box keeping the
    // typed name meanwhile.
    if (layer != 0 && d->validLayer(layer) && d->layers[size_t(layer)].name != name) {
      r->pendingName = name;
      queueCommand(weak, [layer, name, self](Document &doc) -> QCoro::Task<void> {
        ZT_AWAIT(doc.layerNameChanged(layer, name));
        if (auto row = self.lock()) row->pendingName.reset();
        doc.resizeTimeline();
      });
    }
    // Escape puts the old text back without an edit: size the column again.
    d->resizeTimeline();
  };
  m->pressAction = [weak, m] {
    if (auto d = weak.lock()) showLayerMenu(*d, *m);
  };
}

void LayerRows::editOpacityFrom(qint64 from, bool forward, const TextSlider *leaving) {
  const qint64 n = qint64(document_->layers.size());
  if (n == 0) return;
  qint64 at = from;
  for (qint64 step = 0; step < n; ++step, at += forward ? -1 : 1) {
    at = (at % n + n) % n;
    LayerRow *r = row(at);
    if (!r || !r->opacitySlider || r->opacitySlider.get() == leaving || !r->opacitySlider->canEdit()) continue;
    // The keys go only where the user can see them go.
    if (showRow) showRow(at);
    r->opacitySlider->startEditing();
    return;
  }
}

void LayerRows::layerAdded(qint64 index) {
  (void)index;
  sync();
}

void LayerRows::rowsChanged() {
  sync();
}

void LayerRows::sync() {
  if (syncing_) return;
  syncing_ = true;
  Document &d = *document_;
  const qint64 n = qint64(d.layers.size());
  // Every layer gets a row of these columns; a row that two layers share (a
  // copy of a layer) stays with the first.
  std::vector<LayerRow *> shown;
  for (qint64 i = 0; i < n; ++i) {
    Layer &L = d.layers[size_t(i)];
    LayerRow *r = row(i);
    if (r && std::find(shown.begin(), shown.end(), r) != shown.end()) r = nullptr;
    if (!r) {
      L.rowControls = makeRow(i);
      r = static_cast<LayerRow *>(L.rowControls.get());
    }
    if (r->tag != i) r->changeIDTo(i);
    shown.push_back(r);
  }
  made_.erase(std::remove_if(made_.begin(), made_.end(),
                             [](const std::weak_ptr<LayerRow> &w) { return w.expired(); }),
              made_.end());
  // Rows of layers that left the list (kept by undo records) are hidden.
  for (auto &w : made_) {
    auto r = w.lock();
    if (r && std::find(shown.begin(), shown.end(), r.get()) == shown.end() && r->hasViews()) {
      r->controlsRow->hide();
      if (r->nameBox && r->nameBox->widget) r->nameBox->widget->hide();
    }
  }

  std::vector<std::pair<QString, bool>> names;
  for (qint64 i = 0; i < n; ++i)
    names.emplace_back(shown[size_t(i)]->nameText(), d.layers[size_t(i)].clippingMask);
  const double w = layerrows::namesColumnWidth(names);
  const bool widthMoved = w != namesWidth_;
  namesWidth_ = w;

  const double sy = scrollY();
  const qint64 hidden = hiddenLayer();
  auto *column = static_cast<NamesColumn *>(namesColumn);
  column->clippedRowsY.clear();
  for (qint64 i = 0; i < n; ++i) {
    LayerRow &r = *shown[size_t(i)];
    const Layer &L = d.layers[size_t(i)];
    const double y = double(n - 1 - i) * layerrows::rowHeight - sy;
    const bool visible = i != hidden;
    // Values from the model, except a name being typed.
    if (!r.opacitySlider->dragging && r.opacitySlider->value != L.opacity)
      r.opacitySlider->setValue(L.opacity);
    const bool typing = r.pendingName || (r.nameBox->textController && r.nameBox->textController->hasFocus());
    if (!typing && r.nameBox->getText() != L.name) r.nameBox->setText(L.name);
    const bool editable = !L.locked;
    if (r.opacitySlider->isEnabled != editable) r.opacitySlider->setEnabled(editable);
    if (r.nameBox->isEnabled != editable) r.nameBox->setEnabled(editable);
    if (auto c = d.greenAudioLayer(i)) {
      if (r.opacitySlider->boxColor != c->background || r.opacitySlider->overlayColor != c->overlay) {
        r.opacitySlider->boxColor = c->background;
        r.opacitySlider->overlayColor = c->overlay;
        r.opacitySlider->invalidate();
      }
      if (r.nameBox->boxColor != c->background) {
        r.nameBox->boxColor = c->background;
        r.nameBox->invalidate();
      }
    }
    // The menu button shows a lock on a locked layer, the first letter of
    // any blend mode but Normal.
    showMenuButtonLook(r, layerButtonLookOf(L));
    // Placed at every sync, so a change of the interface scale reaches them.
    place(r.controlsRow, 0, y, layerrows::controlsWidth, 31);
    place(r.menuButton->widget, 0, 0, 4 + 26 + 2, 31);
    place(r.opacitySlider->widget, 4 + 26 + 2, 0, 4 + 112 + 4, 31);
    r.controlsRow->setVisible(visible);
    const double clip = L.clippingMask ? 20 : 0;
    if (L.clippingMask && visible) column->clippedRowsY.push_back(y);
    const double boxWidth = std::max(1.0, w - 8 - clip);
    if (r.nameBox->width != boxWidth) {
      r.nameBox->width = boxWidth;
      r.nameBox->invalidate();
    }
    place(r.nameBox->widget, clip, y, boxWidth + 8, 29);
    r.nameBox->widget->setVisible(visible);
  }
  column->update();
  syncing_ = false;
  if (widthMoved && namesWidthChanged) namesWidthChanged(w);
  if (synced) synced();
}

LayerRows *installLayerRows(TimelineView &timeline, std::shared_ptr<Document> document) {
  auto *rows = new LayerRows(document, timeline.names);
  QPointer<TimelineView> view(&timeline);
  rows->scrollY = [view] { return view ? view->scrollY() : 0.0; };
  rows->hiddenLayer = [view] {
    return view && view->layerDrag.isDragging ? view->layerDrag.tag : qint64(-1);
  };
  rows->showRow = [view, document](qint64 layer) {
    if (!view || !document->validLayer(layer)) return;
    const double top = double(qint64(document->layers.size()) - 1 - layer) * layerrows::rowHeight;
    const double shown = view->rowsVisibleHeight();
    const double y = view->scrollY();
    if (top < y)
      view->jumpToY(top);
    else if (top + layerrows::rowHeight > y + shown)
      view->jumpToY(top + layerrows::rowHeight - shown);
  };
  rows->namesWidthChanged = [view](double w) {
    if (view) view->setNamesWidth(layerrows::controlsWidth + w);
  };
  QPointer<LayerRows> guard(rows);
  timeline.onRowsPlaced = [guard, view] {
    if (!view || !guard) return;
    LayerRows *rows = guard.data();
    const int h = view->names->height();
    const QRect controls = kit::pixelRect(QRectF(0, 0, layerrows::controlsWidth, 1));
    rows->controlsColumn->setGeometry(controls.x(), 0, controls.width(), h);
    const QRect names =
        kit::pixelRect(QRectF(layerrows::controlsWidth, 0, std::round(rows->namesWidth()), 1));
    rows->namesColumn->setGeometry(names.x(), 0, names.width(), h);
    rows->controlsColumn->lower();
    rows->sync();
  };
  rows->sync();
  timeline.setNamesWidth(layerrows::controlsWidth + rows->namesWidth());
  return rows;
}

}  // namespace zt
