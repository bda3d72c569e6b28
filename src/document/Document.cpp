#include "document/Document.h"

#include <QDir>
#include <algorithm>

#include "document/DocumentHost.h"
#include "document/SelectionBox.h"
#include "model/StoredValues.h"
#include "utils/CopyJournal.h"
#include "utils/ActionQueue.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

Document::Document(DocumentHost *host) : host_(host) {
  if (!host_) {
    ownHost_ = std::make_unique<DocumentHost>();
    host_ = ownHost_.get();
  }
  host_->madeDocuments_.push_back(this);
  documentId = uniqueId();
  // Opening names the working copy after documentId; a document that is never
  // opened names it too, so it can never point at the temporary folder itself.
  workingId = documentId;
  previewDivisor = stored::previewScale(getPrefs("previewscale", qint64(2)));
  selectionBox = std::make_unique<SelectionBox>(*this);
  // The chain calls this only while the document lives (it is a member).
  fileWork.onFailure = [this](const QString &why) {
    if (hostGone_) return;
    const QString text = why +
                         "\n\nThe working copy's drawing files no longer follow the timeline, so the project "
                         "cannot be saved: close it without saving or revert to the saved version.";
    detach(host_->myalert(text));
  };
}

Document::~Document() {
  // A document that goes while playing or exporting gives its hold back.
  keepDisplayAwake(false);
  if (!workingId.isEmpty()) copy_journal::untrack(combinePath(tempFolder(), workingId));
  if (!hostGone_) {
    host_->liftFreezesOf(this);
    std::erase(host_->madeDocuments_, this);
  }
}

void Document::hostGone() {
  hostGone_ = true;
  recoveryStopped_ = true;
  recoveryTimer.cancel();
}

// The staging folder of a save shares the working copy's files (see linkTree),
// so a save costs one link a file however large the drawings are.
bool Document::copyFolder(const QString &from, const QString &to) {
  return linkTree(from, to);
}

bool Document::moveFolder(const QString &from, const QString &to) {
  return QDir().rename(from, to);
}

}  // namespace zt
