#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

namespace zt {

// Shows its child through a picture taken at the device pixel ratio. The
// child stays alive (laid out, takes input, keeps its state) but its own
// paints are held back; the view paints the picture in their place and takes
// a new one at every rebuild: on hover, and when a control inside asks for it
// (invalidate), once in the next frame. Only the outermost view takes
// pictures; nested views pass their child through.
class RasterizedWidget : public QWidget {
 public:
  explicit RasterizedWidget(QWidget *child, QWidget *parent = nullptr);

  QWidget *child() const { return child_; }
  // A new picture after the current frame, when still shown; several calls
  // in one frame make one picture.
  void invalidate();
  // Another snapshot-drawn view lies above this one.
  bool isNested() const;
  // The picture of the child at pixel ratio dpr (empty for a zero size).
  QImage takePicture(qreal dpr);

  // The outermost snapshot-drawn view above w, or none.
  static RasterizedWidget *outermostAbove(const QWidget *w);
  static void invalidateAbove(const QWidget *w);

  static constexpr bool shouldRasterizeWidgets = true;
  int pictures = 0;  // pictures taken so far
  QSize lastPictureSize;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void childEvent(QChildEvent *event) override;

 private:
  void watch(QObject *o);
  QWidget *child_;
  bool rendering_ = false;
  bool pending_ = false;
};

}  // namespace zt
