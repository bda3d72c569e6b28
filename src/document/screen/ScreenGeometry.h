#pragma once

// The sizes of the document screen that follow from the room it has and from
// the project; pure arithmetic, so the layout code only places what these say.

#include <QRectF>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace zt::screen {

constexpr double toolbarWidth = 120;
constexpr double colorColumnWidth = 190;
constexpr double toolOptionsWidth = 230.01;
constexpr double rowHeight = 32;
constexpr double zoomSliderMaximum = 6.2;

// The height of the layer rows' viewport: the preferred number of rows, at
// least 1 and at most the number of layers, 32 pixels each; while the
// interface is frozen the height it had when the freeze began.
double timelineHeight(double preferredRows, qint64 layerCount, int freezeCount, double frozenHeight);

// One layer's name as the name column measures it.
struct LayerNameWidth {
  double textWidth = 0;
  bool clipped = false;
};
// The layer-name column's width: 123 to 300.
double layerNamesWidth(const std::vector<LayerNameWidth> &layers);
// The width of a name in the column's measuring style (Roboto 700, 16 px,
// letter spacing 0.4).
double measureLayerName(const QString &name);

// Height factors: the toolbar below 800 pixels, the tool options area below
// 440; the width factor of the timeline controls row below 1100. More room
// never enlarges anything.
double toolbarScale(double height);
double optionsScale(double height);
double controlsRowScale(double width);

// The first timeline zoom of a movie: its whole length fitted into the
// visible width, 0.1 to 30 pixels a frame; none while there is no movie.
std::optional<double> firstFrameWidth(double visibleWidth, qint64 movieLength);
// The zoom slider: its minimum fits the movie (at most 5 pixels a frame),
// its value is ln(10 x frame width) kept within the minimum and 6.2.
double zoomSliderMinimum(double visibleWidth, qint64 movieLength);
double zoomSliderValue(double frameWidth, double minimum);
// The frame width a slider value asks for.
double frameWidthForSlider(double value);

// The regions of the screen in its own coordinates. A hidden region has an
// empty rectangle and takes no room.
struct LayoutInput {
  double width = 0, height = 0;
  bool panelsVisible = true, timelineVisible = true, toolOptionsVisible = true, colorPanelVisible = false;
  bool leftHanded = false;
  // The height of the timeline under the controls row (ruler, rows, strip).
  double timelineContentHeight = 0;
};
struct Layout {
  QRectF toolbar, timelineBlock, toolOptions, colorColumn, canvas;
};
// The timeline block's height for a timeline of that height: 8 pixels, the
// controls row (40), 5 pixels and a 0.75-pixel line above the timeline.
double timelineBlockHeight(double timelineContentHeight);
Layout layoutScreen(const LayoutInput &in);

}  // namespace zt::screen
