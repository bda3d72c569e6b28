#pragma once

#include <QPointer>
#include <QTimer>
#include <optional>

#include "controls/Kit.h"

namespace zt {

class XoTextbox;
class RasterizedWidget;

class XoTextboxWidget : public XoView {
 public:
  explicit XoTextboxWidget(XoTextbox *t);
  XoTextbox *control;
  QSize sizeHint() const override;
  void rebuild() override;
  QWidget *box = nullptr;  // the editable box (drawn through a picture)
  RasterizedWidget *picture = nullptr;

 protected:
  void paintEvent(QPaintEvent *) override;
  void showEvent(QShowEvent *event) override;
};

// One-line text: an editable dark box, or a label of the same size and style.
// Keys typed into it never reach the window's shortcuts; handlers read
// getText() from onChange (every edit) and onBlur (every loss of focus).
class XoTextbox {
 public:
  XoTextbox();
  ~XoTextbox();
  XoTextbox(const XoTextbox &) = delete;
  XoTextbox &operator=(const XoTextbox &) = delete;

  QPointer<XoTextboxWidget> widget;
  QPointer<XoTextboxWidget> state;
  QString textAtFocus;
  // Owned by the view: gone once a parent has deleted the view.
  QPointer<KeyBarrierLineEdit> textController;  // the text and its focus
  Callback onBlur;
  Callback onChange;
  // Where Tab and Shift+Tab (false) go from the box, when its owner says
  // (answers whether it took the key); else the window's traversal order.
  std::function<bool(bool forward)> tabAction;
  QFont style = kit::font(14, 400);
  QColor styleColor = QColor::fromRgba(kit::cream);
  Qt::Alignment textAlign = Qt::AlignLeft;
  QRgb borderColor = 0x46999999;
  qint64 tag = 0;
  std::optional<double> width;
  std::optional<double> height = 40;
  QMarginsF padding;
  QRgb boxColor = kit::fieldColor;
  bool autofocus = false;
  bool paddedLabel = true;
  QPointer<QWidget> leading;
  QTimer caretTicker;
  double disabledOpacity = 0.1;
  bool labelShadow = false;
  bool digitsOnly = false;
  bool decimalOnly = false;
  bool isEditable = true;
  bool isEnabled = true;
  bool isVisible = true;

  QString getText() const;
  void setText(const QString &text);
  void invalidate();
  void setEditable(bool v);
  void setEnabled(bool v);
  void setVisible(bool v);
  // A copy of the view from the current fields, not tied to this control.
  QWidget *detachedCopy() const;

  // An edit by the user, passed through the filters; the end of editing.
  void edited(const QString &text);
  void focusLost();

 private:
  QString lastAccepted_;
};

}  // namespace zt
