/*
 * Runs the name dialog from opening to result: it shows one popup with a text field and, when the
 * name is accepted, makes a folder in the browser's current folder and refreshes the browser. The
 * popup's okay action and the dialog share one state object, which refers back to popup, dialog
 * and browser only through weak or guarded pointers, so no ownership cycle forms. A refused name
 * or a failed mkdir leaves the popup up for another try.
 */
#include "app/dialogs/RenameProjectDialog.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "controls/Popup.h"
#include "app/dialogs/ProjectBrowser.h"
#include "controls/OutsideText.h"
#include "document/Await.h"
#include "document/DocumentHost.h"
#include "utils/ActionQueue.h"
#include "utils/Utils.h"

namespace zt {

namespace {

// Guarded pointer: it turns null by itself when the dialog is destroyed, so shown() then returns
// null.
QPointer<RenameProjectDialog> g_shown;

QLabel *creamLabel(const QString &text, QWidget *parent, int weight, double size) {
  auto *l = plainLabel(new QLabel(text, parent));
  l->setFont(kit::font(size * kit::interfaceScale(), weight));
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(kit::cream));
  l->setPalette(pal);
  return l;
}

// The locked pointer stays in the coroutine, which keeps the browser alive until the alert is
// done. Without a browser or a host the text goes to the log.
QCoro::Task<void> tell(std::weak_ptr<ProjectBrowser> browser, QString text) {
  auto b = browser.lock();
  if (b && b->host) {
    ZT_AWAIT(b->host->myalert(text));
  } else {
    qInfo().noquote() << text;
  }
}

}  // namespace

const QString RenameProjectDialog::key = QStringLiteral("renameProjectDialogKey");

QString newFolderRefusal(const QString &folder, const QString &name) {
  // The name is one folder inside the current one: nothing that climbs out
  // of it or names it again.
  if (name == QLatin1String(".") || name == QLatin1String("..") || name.contains('/') ||
      name.contains(QChar(0)))
    return QStringLiteral("\"%1\" cannot be the name of a folder").arg(name);
  // exists() follows links and is false for a dangling one, so isSymLink() is needed to catch a
  // name taken by a broken link.
  if (QFileInfo::exists(combinePath(folder, name)) || QFileInfo(combinePath(folder, name)).isSymLink())
    return QStringLiteral("\"%1\" already exists").arg(name);
  return {};
}

QCoro::Task<void> RenameProjectDialogState::okay() {
  const QString name = nameField.getText();
  if (name.isEmpty()) {
    ZT_AWAIT(tell(browser, QStringLiteral("Name is blank")));
    co_return;
  }
  if (mode != RenameProjectDialog::newFolderMode) {
    // The other modes have no opener in this program.
    if (frame) frame->closePopup();
    co_return;
  }
  auto b = browser.lock();
  if (!b) co_return;
  // Read once, so the check, the mkdir and the message all speak of the same folder.
  const QString folder = b->currentFolder();
  const QString refusal = newFolderRefusal(folder, name);
  if (!refusal.isEmpty()) {
    ZT_AWAIT(tell(browser, refusal));
    co_return;
  }
  // Still fails where the check passed, for instance without write permission.
  if (!QDir(folder).mkdir(name)) {
    // The two-argument arg() fills both places in one pass, so a name containing "%2" is shown as
    // typed.
    ZT_AWAIT(tell(browser, QStringLiteral("The folder \"%1\" could not be made in %2").arg(name, folder)));
    co_return;
  }
  // After closing, only the local b is used, not the state's members; it also keeps the browser
  // alive through the refresh.
  if (frame) frame->closePopup();
  ZT_AWAIT(b->refreshProjects());
}

RenameProjectDialog::RenameProjectDialog(qint64 m, std::shared_ptr<RenameProjectDialogState> s)
    : mode(m), state(std::move(s)) {
  setObjectName(key);
  state->control = this;
  state->mode = mode;
  if (mode == newFolderMode) {
    state->titleText = QStringLiteral("New folder");
    state->labelText = QStringLiteral("Name:");
  }
  // Spacings are cut to whole pixels: at a scale of 1.25, 24 becomes 30 and 10 becomes 12.
  const double k = kit::interfaceScale();
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  title = creamLabel(state->titleText, this, 700, 21);
  column->addWidget(title);
  column->addSpacing(int(24 * k));
  auto *row = new QHBoxLayout();
  row->setSpacing(0);
  label = creamLabel(state->labelText, this, 400, 17);
  row->addWidget(label);
  row->addSpacing(int(10 * k));
  state->nameField.height = 30;
  state->nameField.autofocus = true;
  state->nameField.widget->setParent(this);
  state->nameField.widget->setObjectName(QStringLiteral("nameField"));
  row->addWidget(state->nameField.widget, 1);
  column->addLayout(row);
  column->addSpacing(int(24 * k));
  column->addStretch(1);
}

RenameProjectDialog *RenameProjectDialog::shown() {
  return g_shown.data();
}

QCoro::Task<void> RenameProjectDialog::showRenameProjectDialog(QWidget *window, qint64 mode,
                                                               std::weak_ptr<ProjectBrowser> browser) {
  if (!window || PopupFrame::isUp(key)) co_return;
  auto state = std::make_shared<RenameProjectDialogState>();
  state->browser = std::move(browser);
  auto *dialog = new RenameProjectDialog(mode, state);
  g_shown = dialog;
  PopupFrame::Options options;
  options.dismissable = false;
  options.key = key;
  // The state lives as long as the popup: its okay holds it.
  options.okay = [state] { detach(state->okay()); };
  auto *frame = new PopupFrame(window, 540, 183, dialog, options);
  // Can be set only once the popup exists, which is why okay() tests frame before closing it.
  state->frame = frame;
  frame->setObjectName(QStringLiteral("renameProjectPopup"));
}

}  // namespace zt
