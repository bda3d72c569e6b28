#pragma once

// The settings dialog: every application setting in one scrolling list.
// A change is stored at once, sets the application-wide value the rest of
// the program reads, and is applied at once where the screen shows it.
// There is no Okay: what was changed stays changed.

#include <QPointer>
#include <QWidget>
#include <map>

#include "controls/Containers.h"

namespace zt {

class App;
class PreferencesDialog;
class XoSettingsList;

class PreferencesDialogState {
 public:
  explicit PreferencesDialogState(App &app);

  XoSlider onionOpacitySlider{100};
  XoSlider minSizeSlider{100};
  XoSlider minFlowSlider{100};
  const std::map<int, QString> previewScaleNames{
      {1, QStringLiteral("Full")}, {2, QStringLiteral("Half")}, {4, QStringLiteral("Quarter")}};
  static const QStringList &interfaceScaleEntries();
  static const QStringList &tintEntries();

  // The entry the preview-scale choice shows: the nearest divisor's.
  QString previewScaleName() const;
  // The interface scale as a whole percentage ("50" ... "120"); empty when
  // the value is none of the entries.
  QString interfaceScaleEntry() const;

  void choosePreviewScale(int divisor);
  void toggleAntialias();
  void toggleFlipCanvas();
  void toggleScrollByDrawing();
  void toggleStepByFrame();
  void toggleAllowForward();
  void toggleUndoRedoTaps();
  void chooseTint(bool before, const QString &tint);
  void chooseInterfaceScale(int percent);
  void toggleLeftHanded();
  void togglePenOnly();
  void onionOpacityChanged();
  void minSizeChanged();
  void minFlowChanged();

  void rebuild();
  QPointer<PreferencesDialog> view;
  App &app;
};

class PreferencesDialog : public QWidget {
 public:
  explicit PreferencesDialog(std::shared_ptr<PreferencesDialogState> state);
  std::shared_ptr<PreferencesDialogState> state;
  XoSettingsList *list = nullptr;
  void rebuild();
  // The slider rows' trailing cells: onion opacity, minimum size, minimum flow.
  QWidget *sliderCell(int i) const { return cells_[i]; }

  // Opens the dialog over the root window unless it is up already.
  static void showPreferencesDialog(App &app);
  static PreferencesDialog *shown();
  // The settings shown when the interface scale changed in them are built
  // again at the new scale, at the same place in the list.
  static void reopenAtNewScale();

 private:
  QPointer<QWidget> cells_[3];
};

}  // namespace zt
