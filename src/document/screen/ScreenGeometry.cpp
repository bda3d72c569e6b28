/*
 * Computes sizes and rectangles from plain numbers, without touching a widget or keeping state.
 * The timeline's content height goes through timelineBlockHeight into layoutScreen, which takes
 * the toolbar off the width, then the timeline block off the height, and gives the canvas what the
 * side columns leave.
 */
#include "document/screen/ScreenGeometry.h"

#include <QFont>
#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

namespace zt::screen {

double timelineHeight(double preferredRows, qint64 layerCount, int freezeCount, double frozenHeight) {
  if (freezeCount >= 1 && frozenHeight > 0) return frozenHeight;
  double rows = preferredRows < 1 ? 1 : preferredRows;
  // The cap comes after the floor of 1, so no layers means height 0. Fractions survive: 2.5 rows
  // of 4 layers give 80.
  if (rows > double(layerCount)) rows = double(layerCount);
  return rows * rowHeight;
}

double layerNamesWidth(const std::vector<LayerNameWidth> &layers) {
  double w = 123;
  // A clipped name 100 wide needs 152; the cap of 300 is applied only after the widest is found.
  for (const LayerNameWidth &l : layers) w = std::max(w, l.textWidth + 24 + 8 + (l.clipped ? 20 : 0));
  return std::min(w, 300.0);
}

double measureLayerName(const QString &name) {
  QFont f(QStringLiteral("Roboto"));
  f.setPixelSize(16);
  f.setWeight(QFont::Bold);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
  // Qt 6.4 has no font features, so figures are Roboto's default ones.
  return QFontMetricsF(f).horizontalAdvance(name);
}

double toolbarScale(double height) {
  // Full size from 800 up, 0.75 at 600, and never negative.
  return std::max(0.0, std::min(height, 800.0)) / 800;
}
double optionsScale(double height) {
  return std::max(0.0, std::min(height, 440.0)) / 440;
}
double controlsRowScale(double width) {
  return std::max(0.0, std::min(width, 1100.0)) / 1100;
}

std::optional<double> firstFrameWidth(double visibleWidth, qint64 movieLength) {
  if (movieLength <= 0) return std::nullopt;
  // A width of 1020 and 100 frames give 10 pixels a frame.
  return std::clamp((visibleWidth - 20) / double(movieLength), 0.1, 30.0);
}

double zoomSliderMinimum(double visibleWidth, qint64 movieLength) {
  const double m = movieLength > 0 ? std::clamp((visibleWidth - 20) / double(movieLength), 0.1, 5.0) : 5.0;
  // Since m is at least 0.1, the logarithm never falls below 0; at m = 5 it is about 3.91.
  return std::log(10 * m);
}

double zoomSliderValue(double frameWidth, double minimum) {
  const double v = frameWidth > 0 ? std::log(10 * frameWidth) : minimum;
  // std::clamp needs its bounds in order, hence the inner min for a minimum above the slider's
  // maximum.
  return std::clamp(v, std::min(minimum, zoomSliderMaximum), zoomSliderMaximum);
}

double frameWidthForSlider(double value) {
  // Inverse of the slider's logarithm: 0 gives 0.1 pixels a frame, 6.2 about 49.3.
  return std::exp(value) / 10;
}

double timelineBlockHeight(double timelineContentHeight) {
  return 8 + 40 + 5 + 0.75 + timelineContentHeight;
}

Layout layoutScreen(const LayoutInput &in) {
  Layout l;
  const bool panels = in.panelsVisible;
  const double bar = panels ? toolbarWidth : 0;
  const double mainLeft = in.leftHanded ? 0 : bar;
  const double mainWidth = std::max(0.0, in.width - bar);
  if (panels) l.toolbar = QRectF(in.leftHanded ? in.width - bar : 0, 0, bar, in.height);
  double top = 0;
  if (panels && in.timelineVisible) {
    // A block taller than the screen is cut to it, leaving the work row no height.
    const double h = std::min(in.height, timelineBlockHeight(in.timelineContentHeight));
    l.timelineBlock = QRectF(mainLeft, 0, mainWidth, h);
    top = h;
  }
  const double workHeight = std::max(0.0, in.height - top);
  // The work row: tool options and colour column at the toolbar's side.
  const double options = panels && in.toolOptionsVisible ? toolOptionsWidth : 0;
  // The colour column shows only together with the tool options, whatever its own flag says.
  const double colour = panels && in.toolOptionsVisible && in.colorPanelVisible ? colorColumnWidth : 0;
  const double canvasWidth = std::max(0.0, mainWidth - options - colour);
  if (!in.leftHanded) {
    if (options > 0) l.toolOptions = QRectF(mainLeft, top, options, workHeight);
    if (colour > 0) l.colorColumn = QRectF(mainLeft + options, top, colour, workHeight);
    l.canvas = QRectF(mainLeft + options + colour, top, canvasWidth, workHeight);
  } else {
    // Left-handed order is mirrored. At width 1000 with both columns open, the canvas takes 0 to
    // 459.99, the colour column ends at 649.99, the options at 880, and the toolbar fills the
    // rest.
    l.canvas = QRectF(mainLeft, top, canvasWidth, workHeight);
    if (colour > 0) l.colorColumn = QRectF(mainLeft + canvasWidth, top, colour, workHeight);
    if (options > 0) l.toolOptions = QRectF(mainLeft + canvasWidth + colour, top, options, workHeight);
  }
  return l;
}

}  // namespace zt::screen
