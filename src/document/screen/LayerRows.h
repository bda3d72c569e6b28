#pragma once

// The layer rows beside the timeline: for each layer a row of controls (its
// menu button and opacity field; the timeline's drag handle sits at the
// row's end) and, in a column of its own, its name box. The columns list the
// top layer first. Every handler finds its layer through the tags of its
// controls, which Layer::changeIDTo keeps equal to the layer's index.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "controls/TextSlider.h"
#include "controls/XoButton.h"
#include "controls/XoTextbox.h"
#include "document/ControlStates.h"
#include "document/Document.h"

namespace zt {

class TimelineView;

// The row controls of one layer. The views live as long as the row, or as
// long as the columns that show them, whichever ends first.
class LayerRow : public LayerRowControls, public std::enable_shared_from_this<LayerRow> {
 public:
  LayerRow(std::weak_ptr<Document> document, qint64 index);
  ~LayerRow() override;
  void changeIDTo(qint64 index) override;
  // Lets the views go (the columns that show them are going away).
  void dropViews();
  bool hasViews() const { return controlsRow != nullptr; }

  qint64 tag = 0;
  QPointer<QWidget> controlsRow;
  std::unique_ptr<XoButton> menuButton;
  std::unique_ptr<TextSlider> opacitySlider;
  std::unique_ptr<XoTextbox> nameBox;
  // A typed name on its way to the layer (its command is queued).
  std::optional<QString> pendingName;
  // The name box's text, or the layer's name once the box is gone.
  QString nameText() const;

 private:
  std::weak_ptr<Document> document_;
};

// Sizes of the rows, in interface units.
namespace layerrows {
constexpr double rowHeight = 32;
constexpr double controlsWidth = 192;
constexpr double minNamesWidth = 123;
constexpr double maxNamesWidth = 300;
// The width of the name column for the names shown, each measured in the
// names' measuring style; a clipped layer adds 20 to its own width.
double namesColumnWidth(const std::vector<std::pair<QString, bool>> &namesAndClipped);
}  // namespace layerrows

// Builds, wires and places the rows of one document's layers.
class LayerRows : public QObject, public LayerRowsHost {
 public:
  // `parent` holds both columns (the timeline's name area).
  LayerRows(std::shared_ptr<Document> document, QWidget *parent);
  ~LayerRows() override;

  QWidget *controlsColumn = nullptr;
  QWidget *namesColumn = nullptr;
  // Where the rows stand: the vertical offset of the timeline rows and the
  // layer whose row is being dragged (-1: none).
  std::function<double()> scrollY = [] { return 0.0; };
  std::function<qint64()> hiddenLayer = [] { return qint64(-1); };
  // The name column's width changed.
  std::function<void(double)> namesWidthChanged;
  // The rows show the layers' values again (after every edit, undo and
  // screen refresh).
  std::function<void()> synced;
  // Scrolls the rows so that a layer's row is wholly in view.
  std::function<void(qint64)> showRow;

  void layerAdded(qint64 index) override;
  void rowsChanged() override;
  // Gives every layer its row, shows the model's values and places the rows.
  void sync();
  double namesWidth() const { return namesWidth_; }
  // The row of a layer, when it has one from these columns.
  LayerRow *row(qint64 layer) const;

 private:
  std::shared_ptr<LayerRow> makeRow(qint64 index);
  void wire(LayerRow &row);
  // Tab in the rows: the keys go into the first opacity field that can take
  // them, from `from` on (down the rows when `forward`, up otherwise, round
  // at the ends), scrolled into view. `leaving` is the field Tab left.
  void editOpacityFrom(qint64 from, bool forward, const TextSlider *leaving);
  std::shared_ptr<Document> document_;
  std::vector<std::weak_ptr<LayerRow>> made_;
  double namesWidth_ = layerrows::minNamesWidth;
  bool syncing_ = false;
};

// Shows a layer's menu button look on its row: an image, or a one-letter
// caption.
void showMenuButtonLook(LayerRow &row, const rules::LayerButtonLook &look);

// Puts the layer rows into a timeline panel's name area; the panel keeps
// them. Answers the rows.
LayerRows *installLayerRows(TimelineView &timeline, std::shared_ptr<Document> document);

}  // namespace zt
