// Publishing the working copy, closing and reverting.

#include <QDateTime>
#include <QDir>
#include <stdexcept>
#include <tuple>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "model/ProjectFormat.h"
#include "utils/CopyJournal.h"
#include "utils/ActionQueue.h"
#include "utils/DebugLog.h"
#include "utils/Utils.h"

using namespace std::chrono_literals;

namespace zt {

namespace {

struct SaveError : std::runtime_error {
  explicit SaveError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// `name` in `parent` (the folder of a project, which may be a bare name's
// empty folder).
QString besideFolder(const QString &parent, const QString &name) {
  if (parent.isEmpty()) return name;
  return parent.endsWith('/') ? parent + name : parent + "/" + name;
}

// The sibling folder that keeps a replaced project's old contents until the
// new copy is in place: Walk.zt -> Walk.20250303140509.zt.
QString parkedFolderName(const QString &target) {
  const QString stamp = "." + QDateTime::currentDateTime().toString("yyyyMMddHHmmss");
  const QString parent = deletingLastPathComponent(target);
  const QString project = deletingPathExtension(lastPathComponent(target));
  auto beside = [&](const QString &suffix) { return besideFolder(parent, nameWithSuffix(project, suffix)); };
  QString name = beside(stamp + ".zt");
  // A parked folder left by a failed save holds an earlier version: never
  // reuse its name.
  for (int n = 2; fileExists(name); ++n) name = beside(stamp + "-" + QString::number(n) + ".zt");
  return name;
}

// How long a close waits for the keys that asked for it to be let go.
constexpr int kCloseKeysWaitMs = 3000;

// Every command that saves, closes or reverts a project says in the debug
// log what asked for it: a key, a menu, a button, a host message, a signal.
void logCommand(const QString &what, const QString &path) {
  if (!debugLogOn()) return;
  // The command runs inside the queued action (whose origin it is) or, for
  // a call from outside the queue, beside it.
  QStringList origin;
  if (const QString input = InputOrigin::current(); !input.isEmpty())
    origin << QStringLiteral("input being dispatched: ") + input;
  if (actionRunning()) origin << QStringLiteral("in the action of ") + currentActionOrigin();
  if (origin.isEmpty()) origin << QStringLiteral("no input, outside the action queue");
  debugLog(what + QStringLiteral(" \"") + path + QStringLiteral("\" (") + origin.join(QStringLiteral("; ")) +
           QLatin1Char(')'));
}

}  // namespace

void Document::updateChanged() {
  changed = true;
  host_->projectPickerInvalidate();
  // Undo and redo of layer properties end here too: the rows show them.
  if (layerRowsHost) layerRowsHost->rowsChanged();
}

QCoro::Task<void> Document::save() {
  auto keep = weak_from_this().lock();
  logCommand(QStringLiteral("save"), savedPath);
  if (untitled || savedPath.isEmpty())
    ZT_AWAIT(saveAs());
  else
    ZT_AWAIT(saveTo(savedPath));
}

QCoro::Task<void> Document::saveAs() {
  auto keep = weak_from_this().lock();
  logCommand(QStringLiteral("save as"), savedPath);
  QString folder, name;
  if (!savedPath.isEmpty()) {
    folder = deletingLastPathComponent(savedPath);
    name = lastPathComponent(savedPath);
  }
  const QStringList extensions{QStringLiteral("zt")};
  auto panel = host_->savePanel(extensions, QString(), folder, name);
  const std::optional<QString> chosen = co_await panel;
  if (!chosen || chosen->isEmpty()) co_return;
  QString path = *chosen;
  if (pathExtension(path).toLower() != ".zt") path += ".zt";
  if (isDirectory(path)) {
    const QStringList buttons{"Replace", "Cancel"};
    const QString question = "\"" + lastPathComponent(path) + "\" already exists, do you want to replace it?";
    auto ask = host_->askQuestion(QString(), question, buttons);
    const QString answer = co_await ask;
    if (answer != "Replace") co_return;
  }
  ZT_AWAIT(saveTo(path));
  host_->projectPickerInvalidate();
}

QCoro::Task<bool> Document::saveTo(QString folder) {
  auto keep = weak_from_this().lock();
  logCommand(QStringLiteral("save to"), folder);
  bool restoreSelection = false;
  QString staging;
  QString parked;
  bool oldMoved = false;
  // The folder replaced is the one this project was opened from or last
  // saved to (or one the artist chose to replace): else it is kept.
  bool replacesOwn = true;
  QString error;
  saveRunning_ = true;
  try {
    // Every drawing the open left for later is in the working copy before
    // anything of it is written or copied.
    ZT_AWAIT(waitForDeferredLinks());
    claimAllFiles();
    if (deferredLinks && !deferredLinks->failure().isEmpty())
      throw SaveError("The working copy of the project lacks files that could not be shared from it (" +
                      deferredLinks->failure() + "); the saved project is left as it is.");
    if (canvasInLassoMode()) ZT_AWAIT(selectNonePressed());
    ZT_AWAIT(ifSelectingThenCancel());
    if (!selectedDrawings.empty()) {
      ZT_AWAIT(deselectDrawings(true));
      restoreSelection = true;
    }
    auto saveDrawing = saveCurrentDrawing(true);
    bool written = co_await saveDrawing;
    // Drawings whose writes failed before are written again.
    std::vector<std::tuple<qint64, qint64, QImage>> again;
    for (const auto &[l, d] : unwrittenDrawings())
      again.emplace_back(l, d, layers[size_t(l)].drawings[size_t(d)].write->image);
    for (const auto &[l, d, image] : again) {
      auto rewrite = saveToFile(l, d, image, true);
      written = co_await rewrite && written;
    }
    for (qint64 i = 0; i < qint64(layers.size()); ++i) written = saveLayerData(i) && written;
    written = saveData() && written;
    ZT_AWAIT(waitUntilNothingSaving());
    // Files that the drawing commands could not renumber no longer follow
    // the timeline: published, they would show the wrong drawings.
    if (const QString failed = fileWork.failure(); !failed.isEmpty())
      throw SaveError(failed +
                      " The working copy's drawing files no longer follow the timeline; the saved project is "
                      "left as it is.");
    // The temporary folder itself, or the working copy's folder, replaced
    // (by a link elsewhere) is the cause of every write refused and every
    // file then missing.
    if (const QString cause =
            notOwnFolderCause(combinePath(combinePath(tempFolder(), workingId), "data.txt"));
        !cause.isEmpty())
      throw SaveError("The working copy of the project cannot be read: " + cause +
                      ". The saved project is left as it is.");
    // Never published: a working copy missing a drawing whose write failed,
    // or missing files the project lists (removed outside the program).
    if (const auto unwritten = unwrittenDrawings(); !unwritten.empty()) {
      QStringList which;
      for (const auto &[l, d] : unwritten) which << padNumber(l, 4) + "/" + format::drawingFileName(d);
      const auto &[l, d] = unwritten.front();
      const QString cause =
          notOwnFolderCause(combinePath(getLayerDirWithoutCreating(l), format::drawingFileName(d)));
      throw SaveError((cause.isEmpty()
                           ? QStringLiteral("These drawings could not be written (the disk may be full):")
                           : "These drawings could not be written, since " + cause + ":") +
                      "\n" + which.join('\n'));
    }
    // Before the write errors: a file written into a linked folder fails,
    // and the folder is named here.
    if (QStringList missing = missingFromWorkingCopy(); !missing.isEmpty()) {
      if (missing.size() > 12) {
        const qsizetype more = missing.size() - 12;
        missing.resize(12);
        missing << QStringLiteral("and %1 more").arg(more);
      }
      throw SaveError(
          "The working copy of the project lacks these files, which were removed outside the "
          "program; the saved project is left as it is:\n" +
          missing.join('\n'));
    }
    if (!written) throw SaveError("The project's files could not be written.");
    ZT_AWAIT(fixredundantfiles());
    ZT_AWAIT(waitUntilNothingSaving());

    // The new copy is made beside the target and swapped in by renames, so
    // at every instant either the old or the new project is whole on disk.
    const QString parent = deletingLastPathComponent(folder);
    if (!parent.isEmpty() && !createDir(parent)) throw SaveError("Cannot create the folder " + parent);
    if (fileExists(folder) && !isDirectory(folder)) throw SaveError(folder + " is not a folder.");
    if (lastPathComponent(folder).toUtf8().size() > kMaxNameBytes)
      throw SaveError("The name \"" + lastPathComponent(folder) + "\" is too long: a name takes at most " +
                      QString::number(kMaxNameBytes) + " bytes.");
    // Named after the project, within the length of a name however long
    // the project's own name is.
    staging =
        besideFolder(parent, nameWithSuffix(lastPathComponent(folder), ".saving-" + uniqueId().left(8)));
    deleteFileOrDirSync(staging);
    if (!copyFolder(getWorkingPathOfThisProject(), staging))
      throw SaveError("Cannot copy the project to " + staging);
    if (isDirectory(folder)) {
      replacesOwn = folder != savedPath ||
                    (!savedFolderIdentity.isEmpty() && folderIdentity(folder) == savedFolderIdentity);
      parked = parkedFolderName(folder);
      if (!moveFolder(folder, parked)) {
        parked.clear();
        throw SaveError("Cannot move the old version aside");
      }
      oldMoved = true;
    }
    if (!moveFolder(staging, folder)) throw SaveError("Cannot move the new version into " + folder);
    staging.clear();
  } catch (const std::exception &e) {
    error = QString::fromUtf8(e.what());
  }
  saveRunning_ = false;

  if (!error.isEmpty()) {
    if (!staging.isEmpty()) deleteFileOrDirSync(staging);
    // Put the old version back where it was; if even that fails, the parked
    // folder keeps it.
    if (oldMoved && !fileExists(folder) && moveFolder(parked, folder)) parked.clear();
    if (restoreSelection) ZT_AWAIT(undoAction());
    ZT_AWAIT(host_->myalert("Save failed! Try again\n\n" + error));
    co_return false;
  }

  if (restoreSelection) ZT_AWAIT(undoAction());
  savedPath = folder;
  savedFolderIdentity = folderIdentity(folder);
  untitled = false;
  changed = false;
  host_->projectPickerInvalidate();
  if (!parked.isEmpty() && replacesOwn) ZT_AWAIT(deleteFileOrDir(parked));
  host_->addRecentFile(folder);
  if (!parked.isEmpty() && !replacesOwn)
    ZT_AWAIT(host_->myalert("Another folder had been put at \"" + lastPathComponent(folder) +
                            "\" in place of the project. It was kept, as \"" + lastPathComponent(parked) +
                            "\" beside it, and the project was saved as \"" + lastPathComponent(folder) +
                            "\".\n\n" + parked));
  co_return true;
}

QCoro::Task<void> Document::tryToClose() {
  auto keep = weak_from_this().lock();
  logCommand(host_->isQuitting ? QStringLiteral("close (quitting)") : QStringLiteral("close"), savedPath);
  // A key whose release never reached us (it went to another window) must
  // not hold the close, and the queue behind it, for ever.
  for (int waited = 0; host_->closeKeysHeld(); waited += 10) {
    if (waited >= kCloseKeysWaitMs) {
      debugLog(QStringLiteral("close: the close keys still read as held; going on"));
      break;
    }
    ZT_AWAIT(delay(10));
  }
  if (changed) {
    const QStringList buttons{"Don't save", "Save", "Cancel"};
    const QString title = "Save changes to project \"" + projectName() + "\"?";
    // The question names the project in its text too: a window manager cuts
    // long titles, and without one there is no title at all, so with several
    // changed projects the user could not tell which one is asked about.
    const QString text = title + QStringLiteral("\n\n") +
                         QString::fromUtf8("Your changes will be lost if you don\u2019t save them.");
    // Enter saves: a key pressed out of habit never throws the work away.
    auto ask = host_->askQuestion(title, text, buttons, QStringLiteral("Save"));
    const QString answer = co_await ask;
    if (debugLogOn())
      debugLog(QStringLiteral("close: the question about unsaved changes was answered \"") + answer + '"');
    if (answer == "Save") {
      ZT_AWAIT(save());
      if (changed) {
        host_->isQuitting = false;
        co_return;
      }
    } else if (answer != "Don't save") {
      host_->isQuitting = false;
      co_return;
    }
  }
  ZT_AWAIT(close());
}

QCoro::Task<void> Document::close() {
  auto keep = weak_from_this().lock();
  logCommand(QStringLiteral("closing"), savedPath);
  DocumentHost *host = host_;
  // A step of this project still frozen (one that waits for something the
  // close takes away) lets go of the window now.
  host->liftFreezesOf(this);
  auto frozen = std::make_unique<DocumentHost::FreezeScope>(*host, false);
  imagesCache.clearCache();
  host->removeProject(this);
  ZT_AWAIT(stopRecoveryWrites());
  if (host->openProjects.empty()) ZT_AWAIT(viewWillDisappear());
  // A PNG still being written would land in a deleted folder; so would a
  // link the open left for later.
  ZT_AWAIT(waitUntilNothingSaving());
  if (deferredLinks) deferredLinks->cancel();
  copy_journal::untrack(getWorkingPathOfThisProject());
  ZT_AWAIT(deleteFileOrDir(combinePath(tempFolder(), workingId)));
  // The undo backups live beside the working copy and go with it.
  ZT_AWAIT(waitForBackups());
  QStringList backups;
  for (const auto *list : {&history.actions(), &history.undoneActions()})
    for (const auto &a : *list)
      if (a->backupId && !a->backupId->isEmpty()) backups << *a->backupId;
  history.emptyBoth();
  for (const QString &id : backups) ZT_AWAIT(deleteFileOrDir(combinePath(tempFolder(), id)));
  if (!host->openProjects.empty()) {
    ZT_AWAIT(host->switchTo(host->openProjects.front()));
  } else {
    host->showHomeScreen();
    host->projectPickerInvalidate();
  }
  frozen.reset();
  if (host->isQuitting) {
    if (host->openProjects.empty())
      host->exitProcess(0);
    else
      ZT_AWAIT(host->openProjects.front()->tryToClose());
  }
}

QCoro::Task<void> Document::revertToSaved() {
  auto keep = weak_from_this().lock();
  logCommand(QStringLiteral("revert"), savedPath);
  const QStringList buttons{"Revert", "Cancel"};
  const QString question =
      "Do you want to revert to the most recently saved version of the document \"" + projectName() + "\"?";
  auto ask = host_->askQuestion(QString(), question, buttons);
  const QString answer = co_await ask;
  if (answer != "Revert") co_return;
  // Without a saved folder there is nothing to return to: keep the edits.
  if (untitled || !isDirectory(savedPath)) {
    ZT_AWAIT(host_->myalert("The saved version of \"" + projectName() + "\" cannot be found."));
    co_return;
  }
  DocumentHost *host = host_;
  auto frozen = std::make_unique<DocumentHost::FreezeScope>(*host, false);
  // Pending PNG writes finish before anything is read or removed.
  ZT_AWAIT(waitUntilNothingSaving());
  imagesCache.clearCache();
  auto open = host->openFromUrl(savedPath, true);
  const std::shared_ptr<Document> reopened = co_await open;
  if (!reopened) {
    co_return;  // the open reported why; this document stays as it was
  }
  host->liftFreezesOf(this);
  host->removeProject(this);
  ZT_AWAIT(stopRecoveryWrites());
  ZT_AWAIT(waitUntilNothingSaving());
  if (deferredLinks) deferredLinks->cancel();
  copy_journal::untrack(getWorkingPathOfThisProject());
  ZT_AWAIT(deleteFileOrDir(combinePath(tempFolder(), workingId)));
}

}  // namespace zt
