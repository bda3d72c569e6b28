#pragma once

// The window's own title row (the window has no system frame): the logo,
// the menu bar, a drag area, the project switcher, a second drag area and
// the caption buttons, 32 physical pixels high at every interface scale.

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

namespace zt {

class App;
class MenuBarView;

// `wanted` made to fit `area` (a screen's free area): no larger than it, and
// moved into it where it stuck out. Without a window manager nothing else
// keeps a window's caption buttons on a small screen.
QRect fitWindowInto(const QRect &wanted, const QRect &area);

// Pressing and dragging moves the window (through the window manager where
// there is one and the button is still down, else by following the
// pointer); a press that does not move is a click, and a double click
// maximises the window, or restores it when it is maximised.
class DragArea : public QWidget {
 public:
  explicit DragArea(QWidget *parent = nullptr);
  // Maximised <-> restored: by the window manager, or by the program itself
  // where none runs.
  static void toggleMaximized(QWidget *window);
  // Whether the window is maximised as the screen shows it.
  static bool isMaximised(const QWidget *window);

 protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;

 private:
  // Whether the main button is down now, as the window system knows it
  // (true when it cannot tell).
  static bool buttonStillDown();
  // Ends a move asked of the window manager that it has not begun yet.
  static void cancelSystemMove(QWidget *window);
  // Whether the click that ends with a release at `releaseTime` was a
  // double click whose first release and second press the window never
  // got.
  bool doubleClickKeptBack(quint64 releaseTime);
  enum class Gesture { none, pressed, systemMove, following };
  Gesture gesture_ = Gesture::none;
  QPoint pressedAt_;
  QPoint grab_;
  // The last press that was not part of a double click: its time (the
  // window system's) and place on the screen.
  std::optional<std::pair<quint64, QPoint>> firstPress_;
  // The time of the second press of the last double click acted on: a
  // press is never the second of two.
  quint64 lastDoublePress_ = 0;
  // The second press doubleClickKeptBack() found last: when it comes after
  // all, it is no press of its own.
  quint64 keptPress_ = 0;
};

// The logo area: a drag area as wide as the bar is high.
class LogoArea : public DragArea {
 public:
  explicit LogoArea(QWidget *parent = nullptr);
  // The logo drawn at 64 pixels high (scaled down to fit when shown).
  static QImage logo();

 protected:
  void paintEvent(QPaintEvent *event) override;
};

// The six colours of a caption button.
struct CaptionColors {
  QRgb background, backgroundHovered, backgroundPressed;
  QRgb icon, iconHovered, iconPressed;
};
const CaptionColors &buttonColors();
const CaptionColors &closeButtonColors();

class CaptionButton : public QWidget {
 public:
  enum Kind { minimise, maximise, close };
  CaptionButton(Kind kind, std::function<void()> action, QWidget *parent = nullptr);
  static constexpr int width = 46;
  Kind kind() const { return kind_; }
  const CaptionColors &colors() const;
  // The background and icon colours of the state shown now.
  QRgb currentBackground() const;
  QRgb currentIcon() const;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  Kind kind_;
  std::function<void()> action_;
  bool hovered_ = false;
  bool pressed_ = false;
};

// The row of the three caption buttons.
class WindowButtons : public QWidget {
 public:
  WindowButtons(QWidget *window, std::function<void()> close, QWidget *parent = nullptr);
  CaptionButton *minimiseButton = nullptr;
  CaptionButton *maximiseButton = nullptr;
  CaptionButton *closeButton = nullptr;
};

class ProjectPickerView;

// The project switcher: which project is current, whether it has unsaved
// changes, its frame rate and canvas size; a tap lists the open projects and
// switches to the one chosen. It keeps no data of its own: everything is
// read from the application at each rebuild.
class ProjectPicker {
 public:
  static ProjectPicker &projectPicker();
  QPointer<ProjectPickerView> view;
  QPointer<ProjectPickerView> viewState;
  // A new label; nothing while the view is not shown.
  void invalidate();

  // The three texts of the label (empty with no current document).
  struct Texts {
    QString name, info, more;
  };
  static Texts labelTexts(const App &app);
  // A frame rate as the label shows it: whole as an integer, otherwise the
  // shortest decimal text of the number.
  static QString frameRateText(double fps);
  // The popup's entries: the mark of the current project and the caption.
  struct Entry {
    bool current;
    QString caption;
  };
  static std::vector<Entry> popupEntries(const App &app);
  // Opens the popup by the label.
  void showPopup();
};

class ProjectPickerView : public QWidget {
 public:
  ProjectPickerView(App &app, QWidget *parent = nullptr);
  void rebuild();
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  const ProjectPicker::Texts &texts() const { return texts_; }
  static constexpr QRgb textColor = 0xFFD0D0D0;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void showEvent(QShowEvent *event) override;

 private:
  App &app_;
  ProjectPicker::Texts texts_;
};

class TitleBar : public QWidget {
 public:
  TitleBar(App &app, QWidget *window, QWidget *parent = nullptr);
  static constexpr int rowHeight = 32;
  static constexpr QRgb color = 0xFF333333;
  MenuBarView *menuBar() const { return menuBar_; }
  LogoArea *logoArea() const { return logo_; }
  DragArea *leftDragArea() const { return left_; }
  DragArea *rightDragArea() const { return right_; }
  ProjectPickerView *picker() const { return picker_; }
  WindowButtons *windowButtons() const { return buttons_; }

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  // With ZELTRA_PRINT_LAYOUT set: where the menus and buttons lie.
  void printLayout();
  MenuBarView *menuBar_ = nullptr;
  LogoArea *logo_ = nullptr;
  DragArea *left_ = nullptr;
  DragArea *right_ = nullptr;
  ProjectPickerView *picker_ = nullptr;
  WindowButtons *buttons_ = nullptr;
};

}  // namespace zt
