#pragma once

// The colour panel of one document: it edits the brush colour (foreground
// mode) or the canvas background colour (background mode), shown at once as
// six hex digits, a palette with a hue strip and three fields for red, green
// and blue, above a grid of 200 saved colours that a tap picks and a
// 1200 ms hold replaces.
//
// Edits go into the document at once: the brush colour through the tool
// settings, the background through the action queue (one undo step per
// drag). Loading a colour into the panel (the mode buttons, a change made
// elsewhere) never writes it back.

#include <QPointer>
#include <QScrollArea>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>

#include "controls/TextSlider.h"
#include "controls/XoButton.h"
#include "controls/XoTextbox.h"
#include "paint/ColorMath.h"

namespace zt {

class Document;
class PaletteHuePicker;
class ColorPanel;
class FadedScrollArea;

// A button of a split pair (rounded on one side) and a 0..255 channel field.
XoButton::Options splitButtonOptions(const QString &text, CornerRadii radii);
TextSlider::Options channelFieldOptions(const QString &prefix);

// The 200 swatches, five to a row. A press released before the hold time is
// a tap; a hold that reaches it replaces the swatch and is no tap.
class SavedColorsGrid : public QWidget {
 public:
  SavedColorsGrid(ColorPanel &panel, QWidget *parent);
  static constexpr int columns = 5, rows = 40, count = columns * rows;
  static constexpr int holdMs = 1200;
  static constexpr double swatchWidth = 31, swatchHeight = 31.5, margin = 2;
  // The milliseconds clock holds are measured by; tests step it.
  static std::function<qint64()> clock;
  // The swatch under a point, or -1.
  int indexAt(QPointF p) const;
  QRectF swatchRect(int index) const;
  // What the hold timer runs: a press held long enough replaces its swatch.
  void checkHold();
  QSize sizeHint() const override;
  // All 40 rows keep their height: the list scrolls rather than squeezing them.
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  ColorPanel &panel_;
  QTimer holdTimer_;
  int pressed_ = -1;
  qint64 downAt_ = 0;
  QPointF downPos_;
  bool held_ = false;
};

class ColorPanelView : public QWidget {
 public:
  ColorPanelView(ColorPanel &panel, QWidget *parent = nullptr);
  ColorPanel &panel;
  PaletteHuePicker *picker = nullptr;
  SavedColorsGrid *grid = nullptr;
  FadedScrollArea *scroll = nullptr;
  // The height scale: H / 470 below 470, else 1 (H in interface units).
  double scale() const;
  void rebuild();
  // Sizes everything for the interface scale and the panel's height; the
  // screen calls it again when the interface scale changes.
  void applyScale();

 protected:
  void resizeEvent(QResizeEvent *event) override;

 private:
  QVBoxLayout *column_ = nullptr;
  QVBoxLayout *top_ = nullptr;
  QWidget *topBlock_ = nullptr;
  // Widgets with their height in interface units: those that also follow
  // the panel's height scale, and the gaps around the saved colours.
  std::vector<std::pair<QWidget *, double>> scaled_, fixedGaps_;
  bool applying_ = false;
};

class ColorPanel {
 public:
  explicit ColorPanel(Document &document);
  ~ColorPanel();
  ColorPanel(const ColorPanel &) = delete;
  ColorPanel &operator=(const ColorPanel &) = delete;

  Document &document;
  QPointer<ColorPanelView> view;
  XoButton fgButton{splitButtonOptions(QStringLiteral("FG"), {6, 0, 0, 6})};
  XoButton bgButton{splitButtonOptions(QStringLiteral("BG"), {0, 6, 6, 0})};
  XoTextbox hexTextbox;
  TextSlider redSlider{channelFieldOptions(QStringLiteral("R:"))};
  TextSlider greenSlider{channelFieldOptions(QStringLiteral("G:"))};
  TextSlider blueSlider{channelFieldOptions(QStringLiteral("B:"))};
  bool bgMode = false;
  bool updating = false;
  QStringList savedColors;
  QRgb color = 0xFF000000;
  color::Hsv hsvColor;

  // The last scroll offset of any panel's saved colours, shared by all.
  static double savedColorsScrollOffset;

  // The panel's view, made when first asked for (or again after its parent
  // took it away).
  ColorPanelView *ensureView();

  // Loads the document's colour of the current mode; nothing is written back.
  void setSourceColor();
  // The colour from the three fields: the picker follows and the colour goes
  // into the document.
  void setcolor();
  // Pushes `color` into the document and shows its hex digits.
  void setcolor2();
  // The picker's change: kept as given, so hue and saturation survive black
  // and grey.
  void setHsvColor(const color::Hsv &c);
  void hexTextboxChanged();
  void fgPressed();
  void bgPressed();
  // Reads "savedcolors2" and builds the grid.
  void loadSavedColors();
  void setupSavedColors();
  void pickSavedColor(int index);
  void replaceSavedColor(int index);
  void restoreSavedColorsScrollPosition();

 private:
  // Shows `c` without pushing it anywhere.
  void load(QRgb c);
  void showFields();
  void rebuild();
};

}  // namespace zt
