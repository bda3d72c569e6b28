#pragma once

#include <QImage>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <optional>

#include "controls/Kit.h"

namespace zt {

class XoButton;

struct CornerRadii {
  double topLeft = 6, topRight = 6, bottomRight = 6, bottomLeft = 6;
  static CornerRadii all(double r) { return {r, r, r, r}; }
};

// The colours of a button's look: background and foreground.
struct ButtonLook {
  QColor background;
  QColor foreground;
};
// Normal, tinted, pressed (wins over tinted), then the hover wash on top.
ButtonLook buttonLook(QRgb color, bool tinted, bool pressed, bool hovered);

// The view of a button: draws the look, takes the pointer and hover.
class XoButtonWidget : public XoView {
 public:
  explicit XoButtonWidget(XoButton *button);
  XoButton *button;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  void rebuild() override;
  // The box inside the outer padding, in interface units.
  QRectF boxRect() const;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void showEvent(QShowEvent *event) override;
  bool event(QEvent *event) override;

 private:
  friend class XoButton;
  XoMouseRegion *region_ = nullptr;
  QImage contentImage(const QColor &foreground, QSizeF units, QPointF &at) const;
};

// The kit's push button. One press at a time across all buttons: a press
// takes the latch, leaving the box ends it, and the action runs on a release
// inside. Fields follow the order in which owners usually set them.
class XoButton {
 public:
  struct Options {
    double arrowWidth = 40;
    CornerRadii borderRadius;
    bool dropdown = false;
    std::optional<QString> image;
    double leftPadding = 20;
    QString text;
  };
  XoButton();
  explicit XoButton(Options options);
  explicit XoButton(const QString &text);
  virtual ~XoButton();
  XoButton(const XoButton &) = delete;
  XoButton &operator=(const XoButton &) = delete;

  QPointer<XoButtonWidget> widget;
  QPointer<XoButtonWidget> state;
  Callback pressAction = emptyCallback;
  Callback longOkay;  // empty: none
  QPointer<QWidget> leftChild;
  QPointer<QWidget> fillChild;
  QImage bitmap;
  std::optional<QString> image;
  QString text;
  bool isPressed = false;
  CornerRadii borderRadius;
  bool dropdown = false;
  double leftPadding = 20;
  double arrowWidth = 40;
  QWidget *boxKey() const;
  QRgb color = kit::buttonGrey;
  double imagePadding = 0;
  qint64 tag = 0;
  std::optional<double> width, height;
  QMarginsF padding;
  bool rawPointerMode = false;
  Callback onHoverEnter = emptyCallback, onHoverExit = emptyCallback;
  std::function<void(QPointF)> onRawDown = [](QPointF) {}, onRawMove = [](QPointF) {};
  Callback onRawUp = emptyCallback;
  std::optional<QCursor> cursor;
  bool inMenuBar = false;
  Qt::Alignment textAlign = Qt::AlignHCenter;
  bool wasLongPressed = false;
  double disabledOpacity = 0.1;
  bool mirrored = false;
  bool isVisible = true;
  bool isEnabled = true;
  bool isTinted = false;
  bool isHovered = false;
  bool pressedShown = false;
  QFont font = kit::defaultFont();  // the text style of the surroundings

  void invalidate();
  void setEnabled(bool v);
  void setVisible(bool v);
  void setTinted(bool v);
  void setHovered(bool v);
  void setText(const QString &t);

  // Press handling; the view's pointer handlers call these.
  void pointerDown();
  // pos relative to the box with its padding, box the size of that area.
  void pointerMove(QPointF pos, QSizeF box);
  void pointerUp();
  void pointerCancel();
  void tapDown();
  void tapUp();
  void longPressed();
  // The hover rules: entering with a button held changes nothing.
  void hoverEnter(bool buttonsDown);
  void hoverExit();

  // The process-wide press latch: held by the one active press.
  static bool buttonPressLatch;
  static void resetLatchForTests();
  static constexpr int unpressDelayMs = 50;
  static constexpr int longPressMs = 1000;

  // Whether the content is painted in the foreground colour.
  bool recolorsContent(const QColor &foreground) const;

 protected:
  virtual bool keepsRawWhenDisabled() const { return false; }
  friend class XoButtonWidget;

 private:
  void freeLatchOf(quint64 press);
  quint64 press_ = 0;  // the token of this button's current press
  ExtraLongDetector *longDetector_ = nullptr;
  static quint64 latchPress_;
  static quint64 nextPress_;
};

}  // namespace zt
