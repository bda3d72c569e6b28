#include "app/ImportControls.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QUrl>

#include "app/FilePanels.h"
#include "app/MainWindow.h"
#include "app/QueueCommand.h"
#include "app/dialogs/ImportProjectDialog2.h"
#include "document/Await.h"
#include "document/Document.h"
#include "document/ImportProject.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

// ---- panels -----------------------------------------------------------------------------

namespace {

QString filterFor(const QStringList &extensions) {
  QStringList patterns;
  // The file system is case-sensitive; "PHOTO.JPG" is as welcome as "photo.jpg".
  for (const QString &e : extensions) patterns << "*." + e << "*." + e.toUpper();
  return QStringLiteral("Files (%1)").arg(patterns.join(' '));
}

QString startFolder() {
  const QString recent = projectPanelFolder(getPrefs(QStringLiteral("recentfolder"), QString()));
  if (!recent.isEmpty() && QFileInfo(recent).isDir()) return recent;
  return ProjectSaveDialog::startFolder();
}

// The project open panel: a ".zt" folder is a project, chosen rather than
// entered.
class ProjectOpenDialog : public QFileDialog {
 public:
  ProjectOpenDialog(const QString &title) : QFileDialog(nullptr, title) {
    setObjectName(QStringLiteral("projectOpenPanel"));
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::Directory);
    setDirectory(startFolder());
    connect(this, &QFileDialog::directoryEntered, this, [this](const QString &dir) {
      if (dir.endsWith(QLatin1String(".zt"), Qt::CaseInsensitive) && chosen.isEmpty()) {
        chosen = QDir::cleanPath(dir);
        QDialog::accept();
      }
    });
  }
  QString chosen;
  void accept() override {
    const QString typed = selectedFiles().value(0);
    if (typed.endsWith(QLatin1String(".zt"), Qt::CaseInsensitive) && QFileInfo(typed).isDir()) {
      chosen = QDir::cleanPath(typed);
      QDialog::accept();
      return;
    }
    // Only a project can be chosen here: any other folder is entered.
    if (QFileInfo(typed).isDir()) setDirectory(typed);
  }
};

}  // namespace

QCoro::Task<std::optional<QString>> AppHost::openPanel(QString title, QStringList extensions) {
  if (extensions == QStringList{QStringLiteral("zt")}) {
    ProjectOpenDialog dialog(title);
    if (dialog.exec() != QDialog::Accepted) co_return std::nullopt;
    const QString path = dialog.chosen.isEmpty() ? dialog.selectedFiles().value(0) : dialog.chosen;
    if (path.isEmpty()) co_return std::nullopt;
    rememberProjectFolder(path);
    co_return path;
  }
  QFileDialog dialog(nullptr, title);
  dialog.setObjectName(QStringLiteral("importPanel"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(filterFor(extensions));
  dialog.setDirectory(startFolder());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) co_return std::nullopt;
  co_return dialog.selectedFiles().first();
}

QCoro::Task<std::optional<QStringList>> AppHost::openPanelMultiple(QString title, QStringList extensions) {
  QFileDialog dialog(nullptr, title);
  dialog.setObjectName(QStringLiteral("importPanel"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilter(filterFor(extensions));
  dialog.setDirectory(startFolder());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) co_return std::nullopt;
  co_return dialog.selectedFiles();
}

QCoro::Task<void> AppHost::showImportProjectDialog2(std::shared_ptr<Document> document, QString folder) {
  if (ImportProjectDialog2::shown()) co_return;
  auto state = std::make_shared<ImportProjectDialog2State>(document, folder);
  ZT_AWAIT(state->setup());
  bool accepted = false;
  {
    ImportProjectDialog2 dialog(state, nullptr);
    accepted = dialog.exec() == QDialog::Accepted;
  }
  if (accepted) ZT_AWAIT(state->okay());
}

QCoro::Task<std::optional<QString>> AppHost::chooseProjectToImport(std::shared_ptr<Document> document) {
  if (ImportProjectDialog::shown()) co_return std::nullopt;
  // The project being edited is not offered: its layers are here already.
  const QString own = document && !document->untitled ? document->savedPath : QString();
  ImportProjectDialog chooser(this, own, nullptr);
  if (chooser.exec() != QDialog::Accepted || chooser.chosen.isEmpty()) co_return std::nullopt;
  co_return chooser.chosen;
}

// ---- menu and drops -----------------------------------------------------------------------

ImportControls::ImportControls(QMainWindow &window) : QObject(&window), window_(window) {
  QMenuBar *bar = window.menuBar();
  for (QAction *m : bar->actions())
    if (m->menu() && m->text() == QLatin1String("File")) menu_ = m->menu();
  if (!menu_) {
    menu_ = new QMenu(QStringLiteral("File"), bar);
    const auto existing = bar->actions();
    bar->insertMenu(existing.isEmpty() ? nullptr : existing.first(), menu_);
  }
  auto add = [this](const QString &text, std::function<QCoro::Task<void>(Document &)> command) {
    QAction *a = menu_->addAction(text);
    connect(a, &QAction::triggered, this, [this, command] { queueImport(command); });
  };
  add(QStringLiteral("Import image(s)"), [](Document &d) { return d.importImagesAction(); });
  add(QStringLiteral("Import video"), [](Document &d) { return d.importVideoAction(); });
  add(QStringLiteral("Import audio"), [](Document &d) { return d.importAudioAction(); });
  add(QStringLiteral("Import project"), [](Document &d) { return d.importProject(); });
}

void ImportControls::attach(std::shared_ptr<Document> document) {
  document_ = std::move(document);
}

QAction *ImportControls::entry(const QString &text) const {
  for (QAction *a : menu_->actions())
    if (a->text() == text) return a;
  return nullptr;
}

void ImportControls::queueImport(std::function<QCoro::Task<void>(Document &)> command) {
  QPointer<QMainWindow> w(&window_);
  queueCommand(document_, this, std::move(command), [w] {
    if (w && w->centralWidget()) w->centralWidget()->update();
  });
}

}  // namespace zt
