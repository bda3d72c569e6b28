#pragma once

#include <QPointer>
#include <QScrollBar>
#include <QVariantAnimation>
#include <functional>

#include "controls/Kit.h"

namespace zt {

// The bar's geometry for a scroll range, the movie's length and the zoom.
struct ScrollBarGeometry {
  bool empty = true;      // nothing to scroll: no bar
  double offset = 0;      // p, clamped to the range
  double content = 0;     // C
  double stripWidth = 0;  // W
  double start = 0;       // s
  double length = 0;      // t
  double thumbX() const { return start * stripWidth; }
  double thumbWidth() const { return length * stripWidth; }
  // -1 before the thumb, +1 after it, 0 on it, for a press at x in the strip.
  int pagingDirection(double x) const;
  // The offset a drag of dx window pixels gives from dragStartOffset.
  double dragOffset(double dragStartOffset, double dx) const;
};
ScrollBarGeometry scrollBarGeometry(double minimum, double maximum, double offset, qint64 movieLength,
                                    double frameWidth, double stripWidth);

// What the bar reads of its document.
struct ScrollBarDocument {
  std::function<qint64()> movieLength;
  std::function<double()> frameWidth;
};

// The thin bar under the timeline rows: its thumb shows the part of the
// timeline in view; dragging the thumb scrolls, pressing beside it pages by
// 0.9 of a screen. It measures in interface units, like the timeline's
// offsets it moves.
class XoScrollBar : public XoView {
 public:
  XoScrollBar(ScrollBarDocument document, QScrollBar *scrollController, QWidget *parent = nullptr);

  ScrollBarDocument document;
  QPointer<XoScrollBar> state;
  QPointer<QScrollBar> scrollController;
  double dragStartOffset = 0;
  double dragStartX = 0;

  void invalidate();
  // After a change of the interface scale: its height in the window's pixels.
  void rebuild() override;
  ScrollBarGeometry geometryNow() const;
  QRectF stripRect() const;  // in units
  static constexpr int pageMs = 300;

 protected:
  void paintEvent(QPaintEvent *) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void showEvent(QShowEvent *event) override;

 private:
  QVariantAnimation paging_;
  bool onThumb_ = false;
};

}  // namespace zt
