#pragma once

// The keyboard shortcut editor: one row per command of the live table. A
// row at its default starts recording when its button is pressed; the next
// key press becomes the command's combination unless another command or an
// application key already uses it. A row with a combination of its own goes
// back to its default in one press. Every change is saved at once.

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "controls/XoButton.h"
#include "document/keys/Hotkeys.h"

class QLabel;
class QScrollArea;

namespace zt {

class HotkeyEditorDialog;

// One row: the command's title and its button.
class HotkeyEditor : public QWidget {
  Q_OBJECT
 public:
  HotkeyEditor(const QString &id, HotkeyEditorDialog &dialog, QWidget *parent);
  QString id() const { return id_; }
  bool recording() const { return recording_; }
  XoButton &button() { return *button_; }
  // The row's look from the live table.
  void rebuild();
  void pressed();
  void stopRecording();

 protected:
  // While recording the row has the keys (the recorder).
  void keyPressEvent(QKeyEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

 private:
  // Puts the default back, unless another command took it meanwhile.
  void resetToDefault();
  QString id_;
  HotkeyEditorDialog &dialog_;
  std::unique_ptr<XoButton> button_;
  QLabel *title_ = nullptr;
  bool recording_ = false;
  bool refused_ = false;
  bool groupTop_ = false, groupBottom_ = false;
};

class HotkeyEditorDialog : public QWidget {
  Q_OBJECT
 public:
  static constexpr QRgb defaultColour = 0xFF545454;
  static constexpr QRgb customColour = 0xFF4A5E7C;

  explicit HotkeyEditorDialog(QWidget *parent = nullptr);
  // Shows the editor over the window (600 x 800); nothing while it is shown.
  // Completes when it closes.
  static QCoro::Task<void> showHotkeyEditorDialog(QWidget *window);
  static HotkeyEditorDialog *shown();

  HotkeyEditor *row(const QString &id) const;
  HotkeyEditor *recordingRow() const { return recording_; }
  void setRecordingRow(HotkeyEditor *row) { recording_ = row; }
  QScrollArea *list() const { return scroll_; }
  // For tests that drive the program from outside (ZELTRA_PRINT_LAYOUT):
  // where each row's button lies, named "hotkeyButton:ID".
  void printLayout() const;

 protected:
  // While a row records, Tab and Shift+Tab are keys to record, not moves
  // of the focus.
  bool focusNextPrevChild(bool next) override;

 private:
  std::vector<HotkeyEditor *> rows_;
  QPointer<HotkeyEditor> recording_;
  QScrollArea *scroll_ = nullptr;
};

}  // namespace zt
