#pragma once

// What a document needs from the application around it: message boxes, the
// project save panel, the list of open projects, the interface freeze and the
// recent-files list. The application shell subclasses it with real dialogs;
// the default is headless (questions are answered "Cancel", the save panel is
// cancelled, alerts are printed), which is also what tests build on.

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <vector>

namespace zt {

class Document;

class DocumentHost {
 public:
  DocumentHost();
  virtual ~DocumentHost();
  DocumentHost(const DocumentHost &) = delete;
  DocumentHost &operator=(const DocumentHost &) = delete;

  // ---- dialogs ------------------------------------------------------------------
  // A message box with one button to dismiss it.
  virtual QCoro::Task<void> myalert(QString text, QString title = QString());
  // The message that answers a value a dialog refused. The dialog is still
  // up and its field is to be typed into again as soon as it is answered.
  virtual QCoro::Task<void> refusalMessage(QString text);
  // An error: a short reason, with the long account (a program's log) kept
  // behind it for whoever wants to read it.
  virtual QCoro::Task<void> showError(QString reason, QString details);
  // A question with custom buttons; answers the chosen button's title, or ""
  // when the box was closed without a choice. Enter chooses `defaultButton`
  // (none: no default); Escape and closing the box answer "".
  virtual QCoro::Task<QString> askQuestion(QString title, QString text, QStringList buttons,
                                           QString defaultButton = QString());
  // The project save panel; the chosen path, or none when cancelled.
  virtual QCoro::Task<std::optional<QString>> savePanel(QStringList extensions, QString title, QString folder,
                                                        QString fileName);

  // ---- import panels ------------------------------------------------------------
  // A single-file open panel for the extensions (without dots); for exactly
  // {"zt"} the project open panel, which chooses a ".zt" folder. None when
  // cancelled; headless: always cancelled.
  virtual QCoro::Task<std::optional<QString>> openPanel(QString title, QStringList extensions);
  // A multi-file open panel; none when cancelled.
  virtual QCoro::Task<std::optional<QStringList>> openPanelMultiple(QString title, QStringList extensions);
  // The layer chooser of another project's folder: shows it unless one is
  // shown, and completes once it has closed and any import it started has
  // ended. Headless: nothing is chosen.
  virtual QCoro::Task<void> showImportProjectDialog2(std::shared_ptr<Document> document, QString folder);
  // The project chooser of the import: a project folder other than the
  // document's own, or none. By default the project open panel.
  virtual QCoro::Task<std::optional<QString>> chooseProjectToImport(std::shared_ptr<Document> document);

  // ---- application state ---------------------------------------------------------
  std::vector<std::shared_ptr<Document>> openProjects;  // current first
  std::shared_ptr<Document> currentDocument;
  bool isQuitting = false;
  QStringList recentFiles;  // most recent first, at most 20
  // Set when this run has no temporary folder of its own: why, in words for
  // the artist. No project is opened or made then (a working copy in a
  // folder another program empties would be lost).
  QString noWorkingFolder;

  virtual QString appVersionString() const;
  virtual QString osName() const;

  // Makes the document object for an open; the shell makes its screen here.
  virtual std::shared_ptr<Document> makeDocument();

  // Opens a project folder (or a new project when the path is none) into a
  // fresh working copy and sets it up; the new document becomes current and
  // first in openProjects. None when the folder is missing or the open failed;
  // nothing is then added to openProjects. With reopen, a project that is
  // already open is opened a second time instead of being switched to.
  virtual QCoro::Task<std::shared_ptr<Document>> openFromUrl(std::optional<QString> path,
                                                             bool reopen = false);
  // Why the path cannot be opened as a project (nothing there, or a folder
  // without a project's description file), in words for the artist; none
  // when it can. With byName, a path not named like a project (".zt") is
  // refused too.
  static std::optional<QString> refusalToOpen(const QString &path, bool byName = false);
  // Makes an open document current and shows it.
  virtual QCoro::Task<void> switchTo(std::shared_ptr<Document> document);
  // The home screen takes the place of the last closed document.
  virtual void showHomeScreen() {}
  virtual void addRecentFile(const QString &path);
  // Title bar: name, changed mark, info.
  virtual void projectPickerInvalidate() {}
  virtual void freezeUI(bool recordCanvas = true) { (void)recordCanvas; }
  virtual void unfreezeUI() {}
  // The progress overlay of long operations.
  virtual void hudStart(const QString &caption) { (void)caption; }
  virtual void hudSetProgress(qint64 done, qint64 total) {
    (void)done;
    (void)total;
  }
  virtual void hudHide() {}
  // What Escape does while the interface is frozen (none: nothing); a long
  // operation that can be stopped sets it for its duration.
  virtual void setEscapeHandler(std::function<void()> handler) { escapeHandler = std::move(handler); }
  std::function<void()> escapeHandler;
  // True while a key of the close shortcuts is still held down.
  virtual bool closeKeysHeld() const { return false; }
  // A quit closed the last project.
  virtual void exitProcess(int code) { exitCode = code; }
  std::optional<int> exitCode;

  // One level of freezing for as long as it lives, so an error on the way,
  // a cancelled coroutine or an early return can never leave the interface
  // frozen. A step of a document names it as the owner: when the document
  // closes the level goes with it, even if the step waits for something
  // that will never come.
  class FreezeScope {
   public:
    explicit FreezeScope(DocumentHost &host, bool recordCanvas = true, const Document *owner = nullptr,
                         std::source_location where = std::source_location::current());
    ~FreezeScope();
    FreezeScope(const FreezeScope &) = delete;
    FreezeScope &operator=(const FreezeScope &) = delete;
    // Leaves the level now rather than at the end of the scope.
    void release();
    bool held() const { return host_ != nullptr; }

   private:
    friend class DocumentHost;
    DocumentHost *host_;
    const Document *owner_;
  };
  // Lifts every level that steps of the document still hold (it closes or
  // goes); the keys held back meanwhile are handed over as at any lift.
  void liftFreezesOf(const Document *document);
  // Levels held by scopes now (tests).
  int heldFreezeScopes() const { return int(scopes_.size()); }

  // The open document whose project folder is `path`, compared as canonical
  // paths ("Walk.zt/", "./Walk.zt" and a link to it are one project).
  std::shared_ptr<Document> openDocumentAt(const QString &path) const;

  // The names of the open projects, for the next "Untitled" name.
  QStringList openProjectNames() const;
  void removeProject(const Document *document);

 protected:
  // Where the freeze being taken now was asked for, when a scope asked
  // (the debug log names it); a shell reads it in freezeUI.
  std::optional<std::source_location> freezePlace;

 private:
  friend class Document;
  // Every document made for this host and still there: a host that goes
  // first stops their background work, which would reach for it.
  std::vector<Document *> madeDocuments_;
  std::vector<FreezeScope *> scopes_;
};

}  // namespace zt
