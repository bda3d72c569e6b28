#pragma once

// What the layer chooser of another project knows and does, without its
// view: the listed layers with their names and thumbnails, the ticks, and
// the import that Okay starts. The chooser's window shows this state and
// passes the artist's ticks to it.
//
// The chosen folder is read, never written: a project of an earlier format
// is copied into "tempForImport" and the copy is upgraded and read instead;
// links inside the folder are neither listed nor followed.

#include <qcoro/qcorotask.h>

#include <QImage>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace zt {

class Document;

class ImportProjectDialog2State {
 public:
  ImportProjectDialog2State(std::shared_ptr<Document> document, QString folder);

  struct Row {
    bool ticked = false;
    QImage thumbnail;  // fitted into 80 x 80; null: no picture
    QString name;      // empty when the layer has no name line
    bool sound = false;
    qint64 number = 0;  // of the layer folder: numbers may have gaps
  };

  std::weak_ptr<Document> document;
  QString folder;       // the chosen project folder
  QString folderInUse;  // the folder listed: the chosen one or its upgraded copy
  QString tempForImport;
  int thumbnailSize = 40;
  // One row for each layer folder, in ascending number; the view shows the
  // last row first.
  std::vector<Row> rows;
  bool idle = true;
  // The setup was given up (Escape, a quit, or a conversion out of time):
  // the chooser is not shown and nothing is imported.
  bool givenUp = false;

  QCoro::Task<void> setup();
  void selectAll();
  void selectNone();
  void toggle(size_t row);
  // Imports the ticked layers as one undo step; the chooser has closed.
  QCoro::Task<void> okay();

  // The rows of a project folder, read as setup reads them (for tests and
  // the view's rebuilds).
  static std::vector<Row> readRows(const QString &projectFolder);
};

}  // namespace zt
