#pragma once

// A vertical scroll view whose ends fade out, with a thin thumb of its own
// laid over its edge instead of the toolkit's scroll bar.
//
// The content fades to nothing over `fadeFraction` of the visible height at
// an end while more of it lies beyond that end: at the top of the list only
// the bottom end fades, at the bottom only the top one, in between both. The
// thumb is always shown, drawn over the content near the right edge, and can
// be dragged; the wheel scrolls as in any scroll view. `verticalScrollBar()`
// stays the scroll position (it is never shown).

#include <QGraphicsEffect>
#include <QPointer>
#include <QRgb>
#include <QScrollArea>

class QScrollBar;

namespace zt {

class FadedScrollArea;

// Masks the viewport's content with the two fades.
class EdgeFadeEffect : public QGraphicsEffect {
 public:
  explicit EdgeFadeEffect(FadedScrollArea &area);

 protected:
  void draw(QPainter *painter) override;

 private:
  FadedScrollArea &area_;
};

// The thumb, a child of the scroll view above its viewport.
class FadedScrollThumb : public QWidget {
 public:
  explicit FadedScrollThumb(FadedScrollArea &area);
  // The thumb in this widget's coordinates (empty when nothing scrolls).
  QRectF thumbRect() const;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  FadedScrollArea &area_;
  bool dragging_ = false;
  double grabOffset_ = 0;
};

class FadedScrollArea : public QScrollArea {
 public:
  explicit FadedScrollArea(QWidget *parent = nullptr);

  // Share of the visible height each fade covers.
  double fadeFraction = 0.1;
  // The thumb: its thickness, corner radius (held to half the thickness),
  // its gap to the right edge and to the top and bottom ends, its colour.
  double thumbThickness = 4;
  double thumbRadius = 8;
  double thumbEdgeGap = 2;
  double thumbEndGap = 2;
  QRgb thumbColor = 0x80FFFFFF;

  // Whether content lies beyond the top or the bottom of the visible part,
  // so that end fades.
  bool topFaded() const;
  bool bottomFaded() const;
  // The thumb in the scroll view's own coordinates.
  QRectF thumbRect() const;
  FadedScrollThumb *thumb() const { return thumb_; }
  // Puts `content` in the view. Its ground must not be filled (the toolkit
  // fills it for a scroll view's widget): what fades out shows the ground
  // under the view, not a fading copy of the content's own.
  void setContent(QWidget *content);
  // Room left free beside the content, inside the scroll view (the thumb
  // may lie over it).
  void setSideMargins(int left, int right) { setViewportMargins(left, 0, right, 0); }
  // Changes to the sizes or the colour above show once this is called.
  void refresh();

 protected:
  void resizeEvent(QResizeEvent *event) override;

 private:
  void placeThumb();
  FadedScrollThumb *thumb_ = nullptr;
  EdgeFadeEffect *fade_ = nullptr;
};

}  // namespace zt
