#pragma once

#include <QPointer>
#include <optional>
#include <vector>

#include "controls/Kit.h"

class QBoxLayout;
class QPainter;

namespace zt {

class XoSlider;
class LinearLayout;

class XoSliderWidget : public XoView {
 public:
  explicit XoSliderWidget(XoSlider *s);
  XoSlider *control;
  QSize sizeHint() const override { return QSize(100, 20); }

 protected:
  void paintEvent(QPaintEvent *) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void showEvent(QShowEvent *event) override;

 private:
  // A press's distance from the slider's start (its right edge when mirrored).
  double pressX(double x) const;
};

// A horizontal slider with a round thumb on a two-coloured track.
class XoSlider {
 public:
  explicit XoSlider(double max);
  ~XoSlider();
  XoSlider(const XoSlider &) = delete;
  XoSlider &operator=(const XoSlider &) = delete;

  QPointer<XoSliderWidget> widget;
  QPointer<XoSliderWidget> state;
  QRgb activeColor = 0xFF78ADFF;
  QRgb trackColor = 0xFF505050;
  QRgb thumbColor = 0xFFFFF5D5;
  bool wholeNumbers = true;
  double min = 0;
  double max;
  Callback onChange;
  double sizeFactor = 1;
  double value = 0;
  // Drawn and pressed left to right mirrored: the value grows towards the
  // left (the onion skin's count of drawings before).
  bool mirrored = false;

  void setValue(double v);
  void slide(double fraction);
  void setAndTrigger(double v);
  void invalidate() { rebuildIfShown(state); }
};

class LinearLayoutWidget : public XoView {
 public:
  explicit LinearLayoutWidget(LinearLayout *l);
  LinearLayout *control;
  void rebuild() override;
  QWidget *veil = nullptr;

 protected:
  void showEvent(QShowEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
};

// A row or column of views with optional fixed size, rounded clipping, outer
// space and a dimming veil.
class LinearLayout {
 public:
  LinearLayout();
  ~LinearLayout();
  LinearLayout(const LinearLayout &) = delete;
  LinearLayout &operator=(const LinearLayout &) = delete;

  QPointer<LinearLayoutWidget> widget;
  QPointer<LinearLayoutWidget> state;
  std::vector<QPointer<QWidget>> children;
  bool horizontal = true;
  std::optional<double> width, height;
  double radius = 0;
  QMarginsF padding;
  double opacity = 1;
  bool isVisible = true;

  void addView(QWidget *child, std::optional<int> index = std::nullopt);
  void removeView(QWidget *child);
  void swapViews(QWidget *a, QWidget *b);
  void setVisible(bool v);
  void invalidate();
  // The veil's alpha for the opacity: nearest integer to (1 - opacity) x 255.
  static int veilAlpha(double opacity);
  // Draws the veil of a container at `opacity` over `box` (nothing at 1).
  // Containers drawn by their owner (the timeline's rows) use it too.
  static void paintVeil(QPainter &p, const QRectF &box, double opacity);
  // A picture of the row from the current fields (the floating copy of a
  // dragged layer row).
  QPixmap detachedCopy() const;
};

// Shows its child normally, dimmed to 0.1 (still taking the pointer), or not
// at all (no space).
class DisableableWidget : public QWidget {
 public:
  explicit DisableableWidget(QWidget *child, QWidget *parent = nullptr);
  QPointer<DisableableWidget> state;
  QWidget *child;
  bool isVisible = true;
  bool isEnabled = true;
  void setEnabled_(bool v);
  void setVisible_(bool v);
  void invalidate();

 protected:
  void showEvent(QShowEvent *event) override;
};

}  // namespace zt
