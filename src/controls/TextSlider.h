#pragma once

#include <QPointer>
#include <QTimer>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>

#include "controls/Kit.h"

namespace zt {

class TextSlider;
class RasterizedWidget;

// What a numeric field needs of the open document: its timeline stops
// scrolling while a field with freezeTimelineScroll is pressed.
struct TimelineScrollHook {
  std::function<bool()> hasCurrentDocument;
  std::function<void()> disable, enable;
};
extern TimelineScrollHook timelineScrollHook;

class TextSliderWidget : public XoView {
 public:
  explicit TextSliderWidget(TextSlider *s);
  TextSlider *control;
  QWidget *box = nullptr;
  RasterizedWidget *picture = nullptr;
  QSize sizeHint() const override;
  void rebuild() override;

 protected:
  void showEvent(QShowEvent *event) override;
};

// A field for one whole number: drag sideways to step it, "<" and ">" at its
// ends, a click to type, and an optional bar in proportion to the value.
class TextSlider {
 public:
  struct Options {
    std::optional<qint64> max;
    qint64 min = 0;
    std::optional<QString> prefix;
    bool showOverlay = true;
    std::optional<QString> suffix;
  };
  TextSlider() : TextSlider(Options{}) {}
  explicit TextSlider(Options options);
  ~TextSlider();
  TextSlider(const TextSlider &) = delete;
  TextSlider &operator=(const TextSlider &) = delete;

  QPointer<TextSliderWidget> widget;
  QPointer<TextSliderWidget> state;
  qint64 min = 0;
  qint64 max = std::numeric_limits<qint64>::max();
  std::optional<QString> prefix;
  std::optional<QString> suffix;
  std::optional<QString> singularSuffix;
  std::optional<QString> pluralSuffix;
  // Owned by the view: gone once a parent has deleted the view.
  QPointer<KeyBarrierLineEdit> textController;
  double pixelsPerStep = 5;
  bool dragged = false;
  double dragStartX = 0;
  qint64 dragStartValue = 0;
  qint64 lastDragValue = 0;
  Callback onChange;
  QString textAtFocus;
  QFont style = kit::font(14.5, 500, 0.3);
  qint64 tag = 0;
  bool dragging = false;
  std::optional<double> width;
  double height = 40;
  QMarginsF padding;
  QRgb boxColor = kit::fieldColor;
  QRgb overlayColor = 0xFF797979;
  bool freezeTimelineScroll = false;
  bool liveOnChange = true;
  QTimer caretTicker;
  double disabledOpacity = 0.1;
  bool showOverlay = true;
  bool isEnabled = true;
  qint64 value = 0;
  // The number fields of one panel, in the order the panel shows them: Tab
  // and Shift+Tab go round them (skipping the disabled and hidden ones)
  // instead of leaving the panel. None for a field standing alone.
  TextSlider *nextField = nullptr;
  TextSlider *previousField = nullptr;
  static void chain(std::initializer_list<TextSlider *> fields);
  // For fields that come and go (a layer's row), where Tab goes is asked at
  // the time, instead of the chain: true when the key was taken (the editor
  // may stay where it is).
  std::function<bool(bool forward)> tabAction;

  void setValue(qint64 v);
  void set(qint64 v) { setValue(v); }
  // Shows no number (the value is kept); the next setValue shows one again.
  void clearText();
  bool textCleared() const;
  void setAndTrigger(qint64 v);
  void setEnabled(bool v);
  void setShowOverlay(bool v);
  QString getSuffix() const;
  void invalidate();

  // Press handling in coordinates of the pressed area.
  void onPointerDown(double x);
  void onPointerMove(double x);
  // action: the stepper's (value - 1 or + 1), none for the drag area. The box
  // size is the laid-out size of the box (0 by 0 when not laid out).
  void onPointerUp(QPointF position, QSizeF box, std::function<void()> action = {});

  // The look's derived numbers for a box w wide.
  double stepperWidth(double boxWidth) const { return std::min(0.2 * boxWidth, 60.0); }
  void layoutFor(double boxWidth);

  // Opens the editor with the whole number selected, as a click does.
  void startEditing();
  // Whether the field can take the keys now: enabled and on the screen.
  bool canEdit() const;
  // The typed text is committed: read as a 64-bit integer, clamped. The
  // change handler runs only when the user changed the value: a field left
  // as it was (by Enter, Escape, Tab or a click elsewhere) changes nothing.
  void focusLost();
  // Tab (forward) or Shift+Tab from the editor: the next field of the chain
  // that can take the keys starts editing. False for a field in no chain
  // and without a tab action, whose Tab goes on to the next control of the
  // window.
  bool tabToNeighbour(bool forward);
  // A command about to read `value` while the field is still being typed
  // in: what the field shows is applied first, as leaving the field does.
  // Nothing happens when no typing is under way.
  void commitTyping();
};

}  // namespace zt
