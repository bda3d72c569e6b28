/*
 * Runs the open panels and the project import popups for the application host. The two panel
 * methods block in exec and finish without suspending, answering an empty optional when the user
 * cancels. The popup methods do suspend: they turn away a request while their dialog is already
 * shown, find a window to open in, and watch the dialog through a QPointer since it may be gone
 * when a callback runs. A folder ending in ".zt" counts as one selectable project, which is why
 * opening projects has its own file dialog class.
 */
#include "app/ImportControls.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include "app/FilePanels.h"
#include "app/MainWindow.h"
#include "app/dialogs/ImportProjectDialog2.h"
#include "controls/OutsideText.h"
#include "controls/Popup.h"
#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/ImportProject.h"
#include "document/timeline/TimelineView.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

// ---- panels -----------------------------------------------------------------------------

namespace import_controls {

// The list "png", "jpg" gives "Files (*.png *.PNG *.jpg *.JPG)".
QString filterFor(const QStringList &extensions) {
  QStringList patterns;
  // The file system is case-sensitive; "PHOTO.JPG" is as welcome as "photo.jpg".
  for (const QString &e : extensions) patterns << "*." + e << "*." + e.toUpper();
  return QStringLiteral("Files (%1)").arg(patterns.join(' '));
}

QString startFolder() {
  return projectPanelStartFolder();
}

// The project open panel: a ".zt" folder is a project, chosen rather than
// entered.
class ProjectOpenDialog : public QFileDialog {
 public:
  ProjectOpenDialog(const QString &title) : QFileDialog(nullptr, title) {
    setObjectName(QStringLiteral("projectOpenPanel"));
    // Qt's own widget dialog is forced, so that the accept override below decides what may be
    // chosen; a native panel would not go through it.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::Directory);
    setDirectory(startFolder());
    connect(this, &QFileDialog::directoryEntered, this, [this](const QString &dir) {
      // Entering a project folder chooses it. The test on chosen keeps a second signal from
      // accepting again, and QDialog::accept is called directly because the override would judge
      // the selection instead of the folder entered.
      if (dir.endsWith(QLatin1String(".zt"), Qt::CaseInsensitive) && chosen.isEmpty()) {
        chosen = QDir::cleanPath(dir);
        QDialog::accept();
      }
    });
  }
  QString chosen;
  void accept() override {
    // With nothing selected, value(0) gives an empty string: the project test fails and the empty
    // check further down returns with the panel still open.
    const QString typed = selectedFiles().value(0);
    if (typed.endsWith(QLatin1String(".zt"), Qt::CaseInsensitive) && QFileInfo(typed).isDir()) {
      chosen = QDir::cleanPath(typed);
      QDialog::accept();
      return;
    }
    // Only a project can be chosen here: any other folder gets the reason,
    // and the panel stays up to choose again.
    if (typed.isEmpty()) return;
    const QString folder = QDir::cleanPath(typed);
    showPlainMessage(
        this, QMessageBox::Information, QString(),
        DocumentHost::refusalToOpen(folder, true).value_or("This is not a project folder\n\n" + folder));
  }
};

}  // namespace import_controls
using namespace import_controls;

QCoro::Task<std::optional<QString>> AppHost::openPanel(QString title, QStringList extensions) {
  // Exactly this one-element list asks for a project; any other list, even one with "zt" among
  // others, gets the plain file panel.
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

namespace {
// The window the document is shown in, where its popups open.
QWidget *windowOf(const std::shared_ptr<Document> &document) {
  // Preference goes to the window with the document's own rows, then to the active window unless
  // it is itself a popup, then to the first visible main window. Null means none was found, and
  // both callers then give up.
  if (document)
    if (auto *view = dynamic_cast<TimelineView *>(document->timeline); view && view->rows)
      return view->rows->window();
  if (QWidget *active = QApplication::activeWindow(); active && active->windowType() != Qt::Popup)
    return active;
  for (QWidget *top : QApplication::topLevelWidgets())
    if (top->isVisible() && top->inherits("QMainWindow")) return top;
  return nullptr;
}
}  // namespace

QCoro::Task<void> AppHost::showImportProjectDialog2(std::shared_ptr<Document> document, QString folder) {
  if (ImportProjectDialog2::shown()) co_return;
  auto state = std::make_shared<ImportProjectDialog2State>(document, folder);
  ZT_AWAIT(state->setup());
  QWidget *window = windowOf(document);
  // Checked after setup, which may have waited: the state can have been given up meanwhile, and
  // then no dialog is made.
  if (!window || state->givenUp) co_return;
  auto *dialog = new ImportProjectDialog2(state, nullptr);
  QPointer<ImportProjectDialog2> weak = dialog;
  PopupFrame::Options options;
  options.dismissable = false;
  // The value passed to closePopup is what marks the okay: a popup that ends without one leaves
  // result empty, and the state's okay step at the end is skipped.
  options.okay = [weak] {
    if (weak && weak->frame) weak->frame->closePopup(true);
  };
  auto shown = showPopup(window, 736, 514, dialog, options);
  // The frame is made before the popup's first wait.
  if (weak) weak->frame = PopupFrame::enclosing(weak);
  const std::optional<QVariant> result = co_await shown;
  if (result) ZT_AWAIT(state->okay());
}

QCoro::Task<std::optional<QString>> AppHost::chooseProjectToImport(std::shared_ptr<Document> document) {
  if (ImportProjectDialog::shown()) co_return std::nullopt;
  QWidget *window = windowOf(document);
  if (!window) co_return std::nullopt;
  // The project being edited is not offered: its layers are here already.
  const QString own = document && !document->untitled ? document->savedPath : QString();
  auto *chooser = new ImportProjectDialog(this, own, nullptr);
  QPointer<ImportProjectDialog> weak = chooser;
  // The frame is looked up when the callback runs, as the chooser is not in one yet. An empty
  // choice closes the popup with no value, which gives the same empty optional as cancelling.
  chooser->onDone = [weak] {
    if (!weak) return;
    if (PopupFrame *frame = PopupFrame::enclosing(weak))
      frame->closePopup(weak->chosen.isEmpty() ? std::nullopt : std::optional<QVariant>(weak->chosen));
  };
  PopupFrame::Options options;
  options.dismissable = false;
  const std::optional<QVariant> result = co_await showPopup(window, 736, 514, chooser, options);
  if (!result || result->toString().isEmpty()) co_return std::nullopt;
  co_return result->toString();
}

}  // namespace zt
