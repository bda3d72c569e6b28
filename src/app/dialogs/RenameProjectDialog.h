#pragma once

// The name dialog: one name, for a project or a folder. The project
// browser's new-folder button opens it to make a folder in the browser's
// current folder.

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

#include "controls/XoTextbox.h"

class QLabel;

namespace zt {

class PopupFrame;
class ProjectBrowser;
class RenameProjectDialog;

class RenameProjectDialogState {
 public:
  XoTextbox nameField;
  QString titleText;
  QString labelText;
  qint64 mode = 0;

  // Refuses an empty name with "Name is blank"; otherwise runs the mode's
  // action, which closes the dialog when it succeeds.
  QCoro::Task<void> okay();

  std::weak_ptr<ProjectBrowser> browser;
  QPointer<PopupFrame> frame;
  QPointer<RenameProjectDialog> control;
};

class RenameProjectDialog : public QWidget {
 public:
  static constexpr qint64 newFolderMode = 2;
  RenameProjectDialog(qint64 mode, std::shared_ptr<RenameProjectDialogState> state);
  qint64 mode;
  std::shared_ptr<RenameProjectDialogState> state;
  QLabel *title = nullptr;
  QLabel *label = nullptr;

  // Shows the dialog over the window unless it is up already; completes at
  // once.
  static QCoro::Task<void> showRenameProjectDialog(QWidget *window, qint64 mode,
                                                   std::weak_ptr<ProjectBrowser> browser);
  static RenameProjectDialog *shown();
  static const QString key;
};

// Why a new folder of this name cannot be made in `folder`; empty when it can.
QString newFolderRefusal(const QString &folder, const QString &name);

}  // namespace zt
