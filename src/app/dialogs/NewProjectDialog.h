#pragma once

// The new project dialog: frame rate, camera size and margins of the next
// untitled project. What it shows comes from the five "default..."
// preferences every time it opens; an accepted Okay stores them (the project
// set-up reads the same keys) and opens the new project.

#include <qcoro/qcorotask.h>

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "controls/XoButton.h"
#include "controls/XoTextbox.h"

namespace zt {

class App;
class NewProjectDialog;

class NewProjectDialogState {
 public:
  explicit NewProjectDialogState(App &app);

  XoTextbox framerateField;
  XoTextbox widthField, heightField, marginXField, marginYField;
  qint64 canvasWidth = 0, canvasHeight = 0;
  XoButton framerateButton, sizeButton;
  // The rows the preset menus open at.
  QPointer<QWidget> framerateAnchor, sizeAnchor;

  // Checks the fields, stores them, closes the dialog and opens the new
  // project; a refusal leaves the dialog up as it was. `bypass` (Okay held)
  // lets the canvas grow beyond 4096 after a warning.
  QCoro::Task<void> newProject(bool bypass);
  void sizeChanged();
  void framerateChanged();
  void setSize(qint64 width, qint64 height);

  QPointer<NewProjectDialog> view;
  std::function<void()> close;

  // The preset entries, in menu order: the menu text and what it sets.
  struct RatePreset {
    QString entry, text;
  };
  struct SizePreset {
    QString entry;
    qint64 width, height;
  };
  static const std::vector<RatePreset> &ratePresets();
  static const std::vector<SizePreset> &sizePresets();

  // Why a canvas of this size cannot be made (empty: it can): beyond what
  // an image can hold, or beyond the memory of this machine.
  static QString canvasAllocationProblem(qint64 width, qint64 height);

 private:
  App &app_;
};

class NewProjectDialog : public QWidget {
 public:
  explicit NewProjectDialog(std::shared_ptr<NewProjectDialogState> state);
  std::shared_ptr<NewProjectDialogState> state;
  void rebuild();
  QLabel *canvasWidthLabel = nullptr, *canvasHeightLabel = nullptr;

  // Opens the dialog over the root window unless it is up already.
  static QCoro::Task<void> showNewProjectDialog(App &app);
  // The dialog shown now, if any.
  static NewProjectDialog *shown();
};

}  // namespace zt
