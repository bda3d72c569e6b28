/*
 * Declares a check box and a colour swatch, each as a pair: a control object with the values and
 * callback, and a widget that paints them and takes the mouse. The control creates its widget and
 * deletes it in its destructor, so the widget's raw pointer back stays valid while the widget
 * lives.
 */
#pragma once

#include <QPointer>

#include "controls/Kit.h"

namespace zt {

class CheckboxButton;
class ColorButton;

class CheckboxButtonWidget : public XoView {
 public:
  explicit CheckboxButtonWidget(CheckboxButton *c);
  CheckboxButton *control;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void showEvent(QShowEvent *event) override;
};

// A labelled check box; a tap anywhere on its area toggles the mark and then
// runs onChange.
class CheckboxButton {
 public:
  explicit CheckboxButton(const QString &text, Qt::Alignment alignment = Qt::AlignVCenter | Qt::AlignLeft);
  ~CheckboxButton();
  // Guarded, because a parent widget may delete it before the control goes.
  QPointer<CheckboxButtonWidget> widget;
  // Null until the widget is first shown, then the same widget; invalidate works through this one.
  QPointer<CheckboxButtonWidget> state;
  Callback onChange = emptyCallback;
  QString text;
  Qt::Alignment alignment;
  double fontSize = 12;
  bool isChecked = false;

  void setChecked(bool v);
  void invalidate() { rebuildIfShown(state); }
  void tap();
};

class ColorButtonWidget : public XoView {
 public:
  explicit ColorButtonWidget(ColorButton *c);
  ColorButton *control;

 protected:
  void paintEvent(QPaintEvent *) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void showEvent(QShowEvent *event) override;
};

// A colour swatch that runs onTap when tapped.
class ColorButton {
 public:
  ColorButton();
  ~ColorButton();
  QPointer<ColorButtonWidget> widget;
  QPointer<ColorButtonWidget> state;
  Callback onTap = emptyCallback;
  QRgb color = 0xFF000000;
  void invalidate() { rebuildIfShown(state); }
};

}  // namespace zt
