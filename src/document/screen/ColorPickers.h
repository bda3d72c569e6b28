#pragma once

// The colour panel's picker: a saturation/value palette for the current hue
// above a hue strip. The picker holds no colour of its own between
// rebuilds: the panel gives it an HSV colour and is told every change, so a
// hue survives at value 0 or saturation 0, where RGB alone would lose it.
//
// Presses and drags come from the mouse, a touch screen or a pen; a
// trackpad's scroll and pinch gestures change nothing.

#include <QWidget>
#include <functional>

#include "paint/ColorMath.h"

namespace zt {

// The pointer handling both picker areas share: every press and every move
// of a held pointer reports its position in the area.
class PickerArea : public QWidget {
 public:
  explicit PickerArea(QWidget *parent = nullptr);

 protected:
  virtual void pick(QPointF local) = 0;
  bool event(QEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void tabletEvent(QTabletEvent *event) override;
};

// A palette of two crossed gradients: white to the pure hue from left to
// right, and transparent to black from top to bottom. A point (x, y) picks
// (hue, x / w, 1 - y / h) of a w x h palette, with the pixels stretched so
// that the first and the last pixel of a row or column are its two ends:
// each pixel shows what a click on it picks, and a click reaches the pure
// hue, white and black.
class PalettePicker : public PickerArea {
 public:
  explicit PalettePicker(QWidget *parent = nullptr);
  double hue = 0;
  QPointF position;  // (saturation, value)
  std::function<void(QPointF)> onChanged;

 protected:
  void pick(QPointF local) override;
  void paintEvent(QPaintEvent *event) override;
};

// The hue strip: red, yellow, green, cyan, blue, magenta and red again; a
// point picks local x / w x 360, its last pixel 360.
class SliderPicker : public PickerArea {
 public:
  explicit SliderPicker(QWidget *parent = nullptr);
  double value = 0;  // hue
  std::function<void(double)> onChanged;

 protected:
  void pick(QPointF local) override;
  void paintEvent(QPaintEvent *event) override;
};

class PaletteHuePicker : public QWidget {
 public:
  explicit PaletteHuePicker(QWidget *parent = nullptr);
  // The shown colour; setting it rebuilds both parts.
  void setColor(const color::Hsv &c);
  color::Hsv color() const { return color_; }
  // Heights in interface units.
  void setHeights(double paletteHeight, double hueHeight);
  std::function<void(color::Hsv)> onChanged;

  PalettePicker *palette() const { return palette_; }
  SliderPicker *strip() const { return strip_; }

  // The thumbs' radius.
  static constexpr double thumbRadius = 6.0;

 private:
  color::Hsv color_;
  PalettePicker *palette_;
  SliderPicker *strip_;
};

}  // namespace zt
