#pragma once

#include <QDialog>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/dialogs/ProjectBrowser.h"
#include "document/ImportProject.h"

class QPushButton;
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
  QSize sizeHint() const override { return QSize(600, 53); }
  size_t index() const { return index_; }

 signals:
  void toggled();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  ImportProjectDialog2State &state_;
  size_t index_;
};

// The layer chooser of another project: 736 x 514, "Select layers to
// import:", Select all / Select none, the layers topmost first, Cancel and
// Okay. Only one is shown at a time.
class ImportProjectDialog2 : public QDialog {
  Q_OBJECT
 public:
  ImportProjectDialog2(std::shared_ptr<ImportProjectDialog2State> state, QWidget *parent);
  ~ImportProjectDialog2() override;
  static ImportProjectDialog2 *shown();
  ImportProjectDialog2State &state() { return *state_; }
  // Rebuilds the rows from the state.
  void rebuild();
  std::vector<ImportLayerRow *> rowWidgets() const { return rows_; }

 private:
  std::shared_ptr<ImportProjectDialog2State> state_;
  QVBoxLayout *list_ = nullptr;
  std::vector<ImportLayerRow *> rows_;
};

// The project chooser of the import: a project browser over the folders,
// in which the project being edited cannot be picked. A pick closes it with
// the chosen folder; Cancel closes it with none.
class ImportProjectDialog : public QDialog, public ProjectBrowserDelegate {
  Q_OBJECT
 public:
  ImportProjectDialog(DocumentHost *host, const QString &currentProject, QWidget *parent);
  ~ImportProjectDialog() override;
  static ImportProjectDialog *shown();
  std::shared_ptr<ProjectBrowser> browser;
  // The picked project folder; empty until one is picked.
  QString chosen;
  void didSelectProject() override;
};

}  // namespace zt
