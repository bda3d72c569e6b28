#pragma once

// A scrolling list of settings: sections under a caption, each a rounded
// group of tiles with a title, an optional subtitle and a trailing control
// (a switch, a choice that opens a menu of entries, a ">" button or any
// view). Drawn the grouped way on a dark theme, whatever the platform, with a
// thin always-visible scroll bar of its own.

#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <functional>
#include <vector>

namespace zt {

struct SettingsTheme {
  QRgb listBackground = 0x00000000;
  QRgb tileBackground = 0xFF545454;
  QRgb pressedTile = 0xFF747474;  // 0x30FFFFFF over the tile
  QRgb text = 0xFFFFFFFF;
  QRgb captionText = 0xFFAEAEB2;
  QRgb divider = 0xFF6A6A6A;
  QRgb switchOn = 0xFF2196F3;
  QRgb switchOff = 0xFF39393D;
};

struct SettingsTile {
  enum Kind { Switch, Choice, Button, Custom };
  Kind kind = Switch;
  QString title;
  QString subtitle;
  // Read again at every refresh: a switch's state, a choice's shown entry.
  std::function<bool()> isOn;
  std::function<QString()> shownChoice;
  // A choice's entries, in order; picking one runs onChoose with its index.
  QStringList entries;
  std::function<void(int)> onChoose;
  std::function<void()> onToggle, onPressed;
  // The trailing view of a custom tile (the tile takes it as a child).
  QWidget *trailing = nullptr;
};

struct SettingsSection {
  QString title;  // empty: no caption
  std::vector<SettingsTile> tiles;
  QWidget *header = nullptr;  // a section that is one view (a title)
};

class SettingsTileView;

// The thin bar beside the list: always shown, its thumb dragged to scroll.
class SettingsScrollBar : public QWidget {
 public:
  SettingsScrollBar(QScrollBar *scrollController, QWidget *parent);
  QPointer<QScrollBar> scrollController;
  QRectF thumbRect() const;

 protected:
  void paintEvent(QPaintEvent *) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;

 private:
  double grabOffset_ = 0;
  bool onThumb_ = false;
};

class XoSettingsList : public QWidget {
 public:
  XoSettingsList(std::vector<SettingsSection> sections, SettingsTheme theme, QWidget *parent = nullptr);
  // Shows every tile's present value again.
  void refresh();
  QScrollArea *scrollArea() const { return area_; }
  QScrollBar *scrollController() const { return area_->verticalScrollBar(); }
  SettingsScrollBar *scrollBar() const { return bar_; }
  // The tile with this title (tests and the dialog find tiles by it).
  SettingsTileView *tile(const QString &title) const;
  // Every tile, in list order.
  const std::vector<SettingsTileView *> &tiles() const { return tiles_; }
  const SettingsTheme theme;

 protected:
  void resizeEvent(QResizeEvent *event) override;

 private:
  QScrollArea *area_ = nullptr;
  SettingsScrollBar *bar_ = nullptr;
  std::vector<SettingsTileView *> tiles_;
};

class SettingsTileView : public QWidget {
 public:
  SettingsTileView(SettingsTile tile, const SettingsTheme &theme, bool first, bool last, QWidget *parent);
  SettingsTile tile;
  void refresh();
  QSize sizeHint() const override;
  // Where the trailing control sits (a choice's text, a switch).
  QRect trailingRect() const;

 protected:
  void paintEvent(QPaintEvent *) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  SettingsTheme theme_;
  bool first_, last_, pressed_ = false;
};

}  // namespace zt
