#pragma once

// What every control of the kit shares: its colours and faces, the empty
// callback, the base of the views (rebuild only while shown), the mouse
// region that remembers the last cursor, the key barrier of text fields and
// the long-press detector.

#include <QCursor>
#include <QFont>
#include <QImage>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <functional>
#include <optional>

namespace zt {

using Callback = std::function<void()>;
// The default of every optional callback of buttons, check boxes and swatches.
extern const Callback emptyCallback;

namespace kit {
constexpr QRgb cream = 0xFFFFF5D5;
constexpr QRgb buttonGrey = 0xFF545454;
constexpr QRgb pressedCream = 0xFFFFFCDC;
constexpr QRgb fieldColor = 0xFF2B2B2B;
constexpr QRgb panelColor = 0xFF35383C;
constexpr QRgb windowColor = 0xFF222222;
constexpr QRgb outlineGrey = 0xFF999999;
constexpr QRgb hoverWash = 0x10FFFFFF;

// Roboto at a pixel size (the interface's sizes are logical pixels).
QFont font(double pixelSize, int weight = 600, double letterSpacing = 0);
// The interface's default text style: Roboto weight 600, size 12.5.
QFont defaultFont();
// `over` composited source-over onto the opaque colour `under`.
QColor compositeOver(QRgb under, QRgb over);
// The interface scale every control size and font multiplies: 0.77 of the
// "interfaceScale" setting, kept to two decimals. 1 until the application
// sets it.
double interfaceScale();
void setInterfaceScale(double scale);
// A size given in interface units, in the window's pixels.
inline double scaled(double units) {
  return units * interfaceScale();
}
inline int scaledPx(double units) {
  return int(std::lround(units * interfaceScale()));
}
QSize scaledSize(QSizeF units);
// The interface units a length in the window's pixels holds.
inline double unscaled(double pixels) {
  return pixels / interfaceScale();
}
// A view's own rectangle in interface units: views paint through a painter
// scaled by the interface scale, so their drawing code keeps the unscaled
// sizes.
QRectF unitRect(const QWidget *view);
// A rectangle in interface units on the window's pixels. Each edge rounds to
// the nearest pixel, so parts that meet in units meet on the screen.
QRect pixelRect(const QRectF &units);
// Puts `w` on the window's pixels of a rectangle in interface units.
void place(QWidget *w, double x, double y, double width, double height);
// A face sized for widgets that draw text themselves (line editors).
QFont scaledFont(QFont font);
// Gives a plain widget (a label) `font` at the interface scale and keeps the
// unscaled face, so that a later change of the scale can apply it again.
void setUnitFont(QWidget *widget, const QFont &font);
// Applies the interface scale again to the faces given by setUnitFont in
// `root` and everything inside it.
void rescaleUnitFonts(QWidget *root);
}  // namespace kit

// Base of the kit's views: a rebuild asks for a new layout and paint; a view
// inside a snapshot-drawn view also asks that view for a new picture.
class XoView : public QWidget {
 public:
  using QWidget::QWidget;
  virtual void rebuild();
};

// Rebuilds the live view of a control when it exists and is shown; a control
// that is hidden or was never shown does nothing and queues nothing.
template <class W>
bool rebuildIfShown(const QPointer<W> &state) {
  if (!state || !state->isVisible()) return false;
  state->rebuild();
  return true;
}

// A mouse cursor as the kit remembers it: a system shape, a named image
// cursor, or "defer" (leave the cursor to what lies behind).
struct XoMouseCursor {
  enum Kind { System, Image, Defer } kind = System;
  Qt::CursorShape shape = Qt::ArrowCursor;
  QCursor image;
  QString name;
  // An image cursor's picture (device pixels at a ratio of 2) and hot spot
  // (logical pixels).
  QImage sourceImage;
  QPoint hotSpot;
  static XoMouseCursor system(Qt::CursorShape s) {
    XoMouseCursor c;
    c.shape = s;
    return c;
  }
  static XoMouseCursor defer() {
    XoMouseCursor c;
    c.kind = Defer;
    return c;
  }
  // A cursor from one of the application's drawn images ("@2x" names, drawn
  // at twice the logical size), hot spot (x, y) in logical pixels; the
  // platform scales both to the display. An unknown name gives the arrow.
  static XoMouseCursor fromAsset(const QString &path, int x, int y);
  // A cursor from an image taken at a pixel ratio of 2, hot spot at its top
  // left (a 1 x 1 clear image hides the pointer).
  static XoMouseCursor fromImage(const QImage &image);
  // What a release re-applies: "defer" shows as the arrow.
  QCursor toCursor() const {
    return kind == Image ? image : QCursor(kind == System ? shape : Qt::ArrowCursor);
  }
};

// The hover region of a control: shows its cursor over the view and runs the
// enter, hover and exit callbacks. The cursor of the region entered last is
// remembered so that the window can put it back after every release.
class XoMouseRegion : public QObject {
 public:
  XoMouseRegion(QWidget *target, XoMouseCursor cursor);
  void setCursor(XoMouseCursor cursor);
  std::function<void(QEvent *)> onEnter, onHover, onExit;

  static std::optional<XoMouseCursor> latestCursor;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QWidget *target_;
  XoMouseCursor cursor_;
};

// After every pointer release in the window, re-applies the latest region
// cursor, so a cursor changed during a drag does not stay behind. Widgets
// that set their own cursor (the canvas) keep it.
class CursorResetter : public QObject {
 public:
  explicit CursorResetter(QWidget *window);
  int resets = 0;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QWidget *window_;
};

// Calls `callback` once the pointer has stayed down on `child` for `holdMs`
// without moving farther than the platform's touch slop.
// The hold is measured on `clock` (milliseconds), which tests step by hand;
// a release after the full hold counts as the long press even when the
// timer has not looked yet.
class ExtraLongDetector : public QObject {
 public:
  ExtraLongDetector(QWidget *child, int holdMs, Callback callback);
  void setEnabled(bool on);
  static std::function<qint64()> clock;
  static void useSteadyClock();

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void check();
  QWidget *child_;
  QTimer timer_;
  QPointF downAt_;
  qint64 downTime_ = 0;
  int holdMs_;
  bool down_ = false;
  bool enabled_ = true;
  Callback callback_;
};

namespace kit {
// Tab and Shift+Tab typed into `editor` go first to `take` (forward: Tab),
// which answers whether it moved the keys; else the editor's own traversal.
void routeTab(QWidget *editor, std::function<bool(bool forward)> take);
// The keyboard's owner of a screen: the widget that holds the focus whenever
// no field of that screen is being edited. A screen marks its own; the
// keyboard never goes to nobody while one is shown.
void markFocusScope(QWidget *scope);
bool isFocusScope(const QWidget *w);
// The owner the focus goes back to from `w`: the nearest marked ancestor,
// else the dialog `w` sits in, else the marked screen shown in `w`'s window;
// none when there is none of them.
QWidget *focusScopeOf(const QWidget *w);
// Gives the keyboard back after a popup, panel or menu of `window` closed:
// to `previous` while it can still take it, else to the window's focus
// scope. Called before the popup hides, so the toolkit never passes the
// focus on to whichever field comes first in the tab order.
void returnFocus(QWidget *window, const QPointer<QWidget> &previous);
// Whether `w` lies in a menu or dialog that takes every key itself (marked
// with the property "keepsItsKeys" or "takesDialogKeys"), up to `until`.
bool keepsItsKeys(const QWidget *w, const QWidget *until = nullptr);
}  // namespace kit

// The one-line editor of text fields: every key typed into it stays in it
// (no window shortcut sees it); Tab goes to the next control, Enter leaves
// the field (which applies it) and Escape puts back the text shown at focus
// and leaves it; leaving hands the keyboard to the screen's focus scope. In a
// dialog (a dialog window, or a widget with the property "takesDialogKeys")
// Enter and Escape then go on to the dialog: Okay, Cancel.
// A field holds the keys only once the user clicked or tabbed into it: when
// the window comes back and the toolkit offers the focus to a field that was
// not being edited when the window went, the field passes it on to its scope.
class KeyBarrierLineEdit : public QLineEdit {
 public:
  explicit KeyBarrierLineEdit(QWidget *parent = nullptr);
  QString textAtFocus;
  std::function<void()> onFocusIn, onFocusOut;
  // Leaves the field the way Enter does (applies it; the focus goes to the
  // scope).
  void leave();

 protected:
  bool event(QEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void keyReleaseEvent(QKeyEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;

 private:
  bool editingWhenWindowLeft_ = false;
  bool passingOn_ = false;
};

namespace kit {
// The images the application draws itself, by their asset names.
QImage assetImage(const QString &path);
// The application-wide image cursors, made at start-up (none before: users
// fall back to the system's resize cursors).
extern std::optional<XoMouseCursor> leftRightCursor, upDownCursor;
void makeStartupCursors();
}  // namespace kit

}  // namespace zt
