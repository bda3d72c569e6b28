#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "app/dialogs/ProjectBrowser.h"
#include "controls/Popup.h"
#include "controls/XoButton.h"
#include "document/ImportProject.h"

class QVBoxLayout;

namespace zt {
class DocumentHost;
}

namespace zt {

// One listed layer: its tick box, thumbnail and name; a click anywhere on
// the row flips the tick.
class ImportLayerRow : public QWidget {
  Q_OBJECT
 public:
  ImportLayerRow(ImportProjectDialog2State &state, size_t index, QWidget *parent);
  QSize sizeHint() const override;
  size_t index() const { return index_; }

 signals:
  void toggled();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  // Says where it lies to a test driving the program from outside.
  void moveEvent(QMoveEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void printPlace();

 private:
  ImportProjectDialog2State &state_;
  size_t index_;
};

// The layer chooser of another project, in a 736 x 514 popup: "Select
// layers to import:", Select all / Select none, the layers topmost first,
// the popup's Cancel and Okay. Only one is shown at a time.
class ImportProjectDialog2 : public QWidget {
  Q_OBJECT
 public:
  ImportProjectDialog2(std::shared_ptr<ImportProjectDialog2State> state, QWidget *parent);
  ~ImportProjectDialog2() override;
  static ImportProjectDialog2 *shown();
  ImportProjectDialog2State &state() { return *state_; }
  // Rebuilds the rows from the state.
  void rebuild();
  std::vector<ImportLayerRow *> rowWidgets() const { return rows_; }
  XoButton selectAllButton{QStringLiteral("Select all")};
  XoButton selectNoneButton{QStringLiteral("Select none")};
  // The popup it is shown in (its Okay and Cancel).
  QPointer<PopupFrame> frame;

 private:
  std::shared_ptr<ImportProjectDialog2State> state_;
  QVBoxLayout *list_ = nullptr;
  std::vector<ImportLayerRow *> rows_;
};

// The project chooser of the import, shown in a popup: a project browser
// over the folders, in which the project being edited cannot be picked. A
// pick ends it with the chosen folder; Cancel (or Escape) with none.
class ImportProjectDialog : public QWidget, public ProjectBrowserDelegate {
  Q_OBJECT
 public:
  ImportProjectDialog(DocumentHost *host, const QString &currentProject, QWidget *parent);
  ~ImportProjectDialog() override;
  static ImportProjectDialog *shown();
  std::shared_ptr<ProjectBrowser> browser;
  // The picked project folder; empty until one is picked.
  QString chosen;
  XoButton cancelButton{QStringLiteral("Cancel")};
  // Runs once a project is picked or Cancel pressed (none: the chooser
  // hides itself).
  std::function<void()> onDone;
  void didSelectProject() override;
};

}  // namespace zt
