#pragma once

// The project browser: the sub-folders of one folder, each project (a
// folder whose name ends in ".zt") with a 50 x 50 picture of its first
// frame; plain folders are opened, "<" goes up, the list sorts by name or by
// date, and a tap picks a project for the owner. The current folder and the
// sort order are kept in the preferences under the key prefix.
//
// The listed folders are only read: pictures are composed from the project
// folders themselves and cached as PNG files in the settings folder.

#include <qcoro/qcorotask.h>

#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "controls/XoButton.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace zt {

class DocumentHost;
class ProjectBrowser;

// Told when the artist has picked a project; the owner reads the entry at
// selectedIndex.
class ProjectBrowserDelegate {
 public:
  virtual ~ProjectBrowserDelegate() = default;
  virtual void didSelectProject() = 0;
};

// One listed entry: the picture (a spinner while it loads) and the name.
class ProjectBrowserRow : public QWidget {
 public:
  ProjectBrowserRow(ProjectBrowser &browser, int index, QWidget *parent);
  int index() const { return index_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  // Says where it lies to a test driving the program from outside.
  void moveEvent(QMoveEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void printPlace();

 private:
  ProjectBrowser &browser_;
  int index_;
};

class ProjectBrowserView : public XoView {
 public:
  explicit ProjectBrowserView(ProjectBrowser &browser);
  void rebuild() override;
  std::vector<ProjectBrowserRow *> rows() const { return rows_; }
  QScrollArea *list() const { return list_; }
  QLabel *title() const { return title_; }
  void scrollToTop();

 protected:
  void showEvent(QShowEvent *event) override;

 private:
  ProjectBrowser &browser_;
  QLabel *title_ = nullptr;
  QScrollArea *list_ = nullptr;
  QVBoxLayout *rowsLayout_ = nullptr;
  std::vector<ProjectBrowserRow *> rows_;
  int builtFor_ = -1;
};

class ProjectBrowser : public std::enable_shared_from_this<ProjectBrowser> {
 public:
  // Made through create(): its tasks keep it alive while they wait.
  static std::shared_ptr<ProjectBrowser> create(DocumentHost *host = nullptr);
  ~ProjectBrowser();

  QPointer<ProjectBrowserView> view;
  QPointer<ProjectBrowserView> viewState;
  XoButton sortByNameButton;
  XoButton sortByDateButton;
  XoButton backButton;
  XoButton newFolderButton;
  QString keyPrefix = QStringLiteral("import");
  ProjectBrowserDelegate *owner = nullptr;
  QStringList entries;
  std::optional<int> selectedIndex;
  std::vector<std::optional<QImage>> thumbnailImages;
  QStringList pathComponents;
  QImage folderIcon;
  QString thumbnailsFolder;
  // The folder of a project that may not be picked (the one being edited);
  // compared by canonical path.
  QString excludedWorkingPath;
  bool firstRefresh = true;
  bool setupDone = false;
  DocumentHost *host = nullptr;

  QCoro::Task<void> setup();
  QCoro::Task<void> refreshProjects();
  // "/" followed by the path components joined with "/"; the top level is
  // the root folder.
  QString currentFolder() const;
  QCoro::Task<void> selectProject(int index);
  void selectProjectByName(const QString &name);
  QCoro::Task<void> sortbyname();
  QCoro::Task<void> sortbydate();
  QCoro::Task<void> goBack();
  void scrollToTop();
  void invalidate();
  QCoro::Task<QImage> getThumbnail(QString entry);
  // The name a row shows: the folder's name, without ".zt" for a project.
  // Any other dot is part of the name (tmp.a1b2, Walk.v2).
  static QString shownName(const QString &entry);
  // The cache file of an entry's picture.
  QString thumbnailPath(const QString &entry) const;
  // Whether the entry is the excluded project.
  bool isExcluded(const QString &entry) const;
  // Refreshes in progress or waiting (tests wait for none).
  int busy = 0;

 private:
  ProjectBrowser() = default;
  QCoro::Task<void> sortBy(bool byDate);
  int generation_ = 0;
};

// Our own pictures for plain folders and the new-folder button.
QImage folderPicture(int size);
QImage addFolderPicture(int size);

}  // namespace zt
