#include "document/DocumentHost.h"

#include <qcoro/qcorofuture.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSysInfo>
#include <algorithm>
#include <exception>
#include <stdexcept>

#include "document/Await.h"
#include "document/Document.h"
#include "model/ProjectFormat.h"
#include "utils/ActionQueue.h"
#include "utils/BoundedRead.h"
#include "utils/DebugLog.h"
#include "utils/DeferredLinks.h"
#include "utils/ImagesCache.h"
#include "utils/Utils.h"

namespace zt {

// The memory check of image loading asks about the current document of the
// most recently made host (the application has one).
static DocumentHost *g_memoryHost = nullptr;

DocumentHost::DocumentHost() {
  g_memoryHost = this;
  setMemoryStateProvider([]() -> std::optional<MemoryState> {
    if (!g_memoryHost || !g_memoryHost->currentDocument) return std::nullopt;
    const Document &d = *g_memoryHost->currentDocument;
    return MemoryState{d.imagesCache.budget(), d.imagesCache.totalSize(), d.previewQueueBytes};
  });
}

DocumentHost::~DocumentHost() {
  if (g_memoryHost == this) g_memoryHost = nullptr;
  // A scope in a coroutine that outlives the host must not reach for it.
  for (FreezeScope *scope : std::exchange(scopes_, {})) scope->host_ = nullptr;
  for (Document *d : std::exchange(madeDocuments_, {})) d->hostGone();
}

QCoro::Task<void> DocumentHost::myalert(QString text, QString title) {
  qInfo().noquote() << (title.isEmpty() ? QString() : title + ":") << text;
  co_return;
}

QCoro::Task<void> DocumentHost::refusalMessage(QString text) {
  co_await myalert(std::move(text));
}

QCoro::Task<void> DocumentHost::showError(QString reason, QString details) {
  qInfo().noquote() << reason;
  if (!details.isEmpty()) qInfo().noquote() << details;
  co_return;
}

QCoro::Task<QString> DocumentHost::askQuestion(QString title, QString text, QStringList buttons,
                                               QString defaultButton) {
  (void)title;
  (void)text;
  (void)buttons;
  (void)defaultButton;
  co_return QString();
}

QCoro::Task<std::optional<QString>> DocumentHost::savePanel(QStringList extensions, QString title,
                                                            QString folder, QString fileName) {
  (void)extensions;
  (void)title;
  (void)folder;
  (void)fileName;
  co_return std::nullopt;
}

QString DocumentHost::appVersionString() const {
  // Project folders written with a version below the current layout would be
  // upgraded again at the next open, so never write an older number.
  const QString running = format::versionFirstTwo(QCoreApplication::applicationVersion());
  bool ok = false;
  const double v = running.toDouble(&ok);
  if (ok && v >= QString(format::kCurrentFormatVersion).toDouble()) return running;
  return QString::fromLatin1(format::kCurrentFormatVersion);
}

QString DocumentHost::osName() const {
  return QSysInfo::prettyProductName();
}

QStringList DocumentHost::openProjectNames() const {
  QStringList names;
  for (const auto &d : openProjects) names << d->projectName();
  return names;
}

void DocumentHost::removeProject(const Document *document) {
  openProjects.erase(
      std::remove_if(openProjects.begin(), openProjects.end(),
                     [document](const std::shared_ptr<Document> &d) { return d.get() == document; }),
      openProjects.end());
  if (currentDocument.get() == document) currentDocument.reset();
  // The switcher shows how many projects are open.
  projectPickerInvalidate();
}

void DocumentHost::addRecentFile(const QString &path) {
  // The list is kept one path a line: a name with a line break in it would
  // come back as other paths.
  if (path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r'))) return;
  recentFiles.removeAll(path);
  recentFiles.prepend(path);
  while (recentFiles.size() > 20) recentFiles.removeLast();
}

std::shared_ptr<Document> DocumentHost::makeDocument() {
  return std::make_shared<Document>(this);
}

DocumentHost::FreezeScope::FreezeScope(DocumentHost &host, bool recordCanvas, const Document *owner,
                                       std::source_location where)
    : host_(&host), owner_(owner) {
  host.scopes_.push_back(this);
  host.freezePlace = where;
  host.freezeUI(recordCanvas);
  host.freezePlace.reset();
}

DocumentHost::FreezeScope::~FreezeScope() {
  release();
}

void DocumentHost::FreezeScope::release() {
  if (!host_) return;
  DocumentHost *host = host_;
  host_ = nullptr;
  std::erase(host->scopes_, this);
  host->unfreezeUI();
}

void DocumentHost::liftFreezesOf(const Document *document) {
  if (!document) return;
  // A copy: each release takes its scope off the list.
  const std::vector<FreezeScope *> scopes = scopes_;
  for (FreezeScope *scope : scopes) {
    if (scope->owner_ != document || !scope->host_) continue;
    debugLog(QStringLiteral("freeze lifted as its project closes: ") + document->projectName());
    scope->release();
  }
}

namespace {
// The path a folder is known by whatever way it was spelt: the canonical path
// when it exists, else the cleaned absolute path.
QString projectKey(const QString &path) {
  const QFileInfo info(path);
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}
}  // namespace

std::shared_ptr<Document> DocumentHost::openDocumentAt(const QString &path) const {
  const QString key = projectKey(path);
  for (const auto &d : openProjects)
    if (!d->untitled && !d->savedPath.isEmpty() && projectKey(d->savedPath) == key) return d;
  return nullptr;
}

QCoro::Task<void> DocumentHost::switchTo(std::shared_ptr<Document> document) {
  if (!document) co_return;
  FreezeScope frozen(*this, false);
  if (currentDocument && currentDocument != document) {
    currentDocument->ifPlayingThenStop();
    ZT_AWAIT(currentDocument->viewWillDisappear());
  }
  openProjects.erase(std::remove(openProjects.begin(), openProjects.end(), document), openProjects.end());
  openProjects.insert(openProjects.begin(), document);
  currentDocument = document;
}

namespace {

// Whether the description file at `path` is there with something in it.
// Blank means no bytes but white space: a file of damaged text still
// describes, and the open repairs it. (One that is not a file at all is a
// damaged project too: the open says so.)
bool describes(const QString &path) {
  const QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) return false;
  if (!info.isFile()) return true;
  const BoundedRead text = readRegularFile(path, readLimit::projectText);
  return !text.ok() || !text.bytes.trimmed().isEmpty();
}

// The layer folders of `root` ("0000", "0001", ...) that hold drawings.
QStringList layerFoldersWithDrawings(const QString &root) {
  QStringList found;
  for (const QString &name : contentsOfDir(root)) {
    const QString folder = combinePath(root, name);
    if (!format::isLayerFolderName(name) || !isDirectory(folder)) continue;
    if (!QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files).isEmpty()) found << name;
  }
  return found;
}

// A description that is a link (dangling, to /dev/null or to a file
// elsewhere) or no file at all (a FIFO, a device) is neither read nor
// carried into the working copy: the project opens with defaults in its
// place. (A folder in its place refuses the open instead.)
bool standsIn(const QString &path) {
  const QFileInfo info(path);
  return info.isSymLink() || (info.exists() && !info.isFile() && !info.isDir());
}

// A project whose data.txt is missing or empty but whose layer folders
// still hold drawings lost its descriptions, not its work: it opens with
// the default values. The text names the description files that were
// missing or empty, and any that something else stood in for; none for a
// project that describes itself.
std::optional<QString> lostDescriptions(const QString &root) {
  const QString data = combinePath(root, QStringLiteral("data.txt"));
  const bool dataLost = !describes(data) || standsIn(data);
  QStringList lost;
  auto look = [&](const QString &relative) {
    const QString path = combinePath(root, relative);
    if (standsIn(path))
      lost << relative + QStringLiteral(" (not a plain file)");
    else if (dataLost && !describes(path))
      lost << relative;
  };
  look(QStringLiteral("data.txt"));
  look(QStringLiteral("camera.txt"));
  for (const QString &name : contentsOfDir(root))
    if (format::isLayerFolderName(name) && isDirectory(combinePath(root, name)))
      look(name + QStringLiteral("/layerData.txt"));
  if (lost.isEmpty()) return std::nullopt;
  // A folder of a thousand layers must still fit on the screen.
  constexpr qsizetype shown = 12;
  if (lost.size() > shown) {
    const qsizetype more = lost.size() - shown;
    lost.resize(shown);
    lost << QStringLiteral("and %1 more").arg(more);
  }
  const bool standIns =
      std::any_of(lost.begin(), lost.end(), [](const QString &l) { return l.endsWith(')'); });
  return QStringLiteral("The project was damaged: these files were ") +
         (standIns ? QStringLiteral("missing, empty or not plain files")
                   : QStringLiteral("missing or empty")) +
         QStringLiteral(
             ", so it opened with default values in their place. Its drawings are all there.\n\n") +
         lost.join(QLatin1Char('\n'));
}

// Once the drawings left for later are all linked (or given up), says
// which could not be taken from the project folder: the project shows them
// empty and cannot be saved over its folder while they are missing. Holds
// neither the document nor its links meanwhile.
QCoro::Task<void> tellUnlinkedDrawings(DocumentHost *host, std::weak_ptr<Document> owner,
                                       std::weak_ptr<DeferredLinks> of, QString folder) {
  QFuture<void> done;
  if (const auto links = of.lock()) done = links->allDone();
  co_await done;
  const auto document = owner.lock();
  const auto links = of.lock();
  // The host is looked at only while the document says it is there.
  if (!document || !links || !document->hasHost() ||
      std::find(host->openProjects.begin(), host->openProjects.end(), document) == host->openProjects.end())
    co_return;
  const auto failed = links->failedFolders();
  if (failed.empty()) co_return;
  QStringList which;
  for (const auto &[name, count] : failed)
    which << QStringLiteral("%1 drawing%2 from %3")
                 .arg(count)
                 .arg(count == 1 ? QString() : QStringLiteral("s"))
                 .arg(combinePath(folder, name));
  ZT_AWAIT(
      host->myalert("Drawings of \"" + document->projectName() +
                    "\" could not be taken from its project folder, so they are missing here:\n\n" +
                    which.join('\n') + "\n\n" + links->failure() +
                    "\n\nThe project cannot be saved while they are missing; its folder is left as it is."));
}

}  // namespace

std::optional<QString> DocumentHost::refusalToOpen(const QString &path, bool byName) {
  // The texts name the path, so a mistyped one can be told apart.
  if (!fileExists(path)) return "File doesn't exist\n\n" + path;
  if (!isDirectory(path) || (byName && !path.endsWith(QLatin1String(".zt"), Qt::CaseInsensitive)))
    return "This is not a project folder\n\n" + path;
  // Every project, of any version, describes itself in data.txt; a folder
  // with neither a description nor layer folders of drawings would open as
  // a blank project and be saved over.
  if (!describes(combinePath(path, QStringLiteral("data.txt"))) && layerFoldersWithDrawings(path).isEmpty())
    return "This is not a project folder\n\n" + path;
  return std::nullopt;
}

QCoro::Task<std::shared_ptr<Document>> DocumentHost::openFromUrl(std::optional<QString> path, bool reopen) {
  if (path && !reopen) {
    if (auto d = openDocumentAt(*path)) {
      ZT_AWAIT(switchTo(d));
      co_return d;
    }
  }
  if (!noWorkingFolder.isEmpty()) {
    ZT_AWAIT(myalert(noWorkingFolder));
    co_return std::shared_ptr<Document>();
  }
  std::optional<QString> damaged;
  if (path) {
    if (const std::optional<QString> why = refusalToOpen(*path)) {
      ZT_AWAIT(myalert(*why));
      co_return std::shared_ptr<Document>();
    }
    damaged = lostDescriptions(*path);
  }
  FreezeScope frozen(*this, false);
  auto previous = currentDocument;
  if (previous) {
    previous->ifPlayingThenStop();
    ZT_AWAIT(previous->viewWillDisappear());
  }
  auto document = makeDocument();
  document->workingId = document->documentId;
  document->readStartupPrefs();
  const QString working = combinePath(tempFolder(), document->workingId);
  deleteFileOrDirSync(working);
  openProjects.insert(openProjects.begin(), document);
  currentDocument = document;

  QString error;
  try {
    if (!path) {
      document->savedPath = newUntitledName(openProjectNames()) + ".zt";
      document->untitled = true;
    } else {
      document->savedPath = *path;
      // The folder opened: a save replaces this one and no other put here.
      document->savedFolderIdentity = Document::folderIdentity(*path);
      // The working copy shares the project's files rather than copying
      // them: nothing ever writes into a file in place, so neither side can
      // change the other, and opening costs one link a file.
      // The drawings of the layer folders are linked behind the first
      // frame: each reader claims its own (Document::getFilePath), the
      // queue's next action and every save wait for them all.
      QString why;
      QElapsedTimer sharing;
      sharing.start();
      auto links = std::make_shared<DeferredLinks>(*path, document->getWorkingPathOfThisProject());
      if (!links->linkFirst(&why))
        throw std::runtime_error(why.isEmpty() ? std::string("Cannot copy the project folder")
                                               : why.toStdString());
      document->deferredLinks = links;
      if (debugLogOn())
        debugLog(QString("working copy of %1 shared in %2 ms, its drawings left for later")
                     .arg(*path)
                     .arg(sharing.elapsed()));
      addRecentFile(*path);
    }
    ZT_AWAIT(document->setup());
  } catch (const std::exception &e) {
    error = QString::fromUtf8(e.what());
  }
  if (!error.isEmpty()) {
    removeProject(document.get());
    if (document->deferredLinks) document->deferredLinks->cancel();
    deleteFileOrDirSync(working);
    if (previous) currentDocument = previous;
    frozen.release();
    ZT_AWAIT(myalert("Cannot open the project\n\n" + error));
    co_return std::shared_ptr<Document>();
  }
  document->changed = false;
  document->noteFilesMissingAtOpen();
  // The first frame is loaded: the rest of the drawings are linked once it
  // is on the screen (Document::startDeferredLinks), or as soon as anything
  // waits for them all; the queue's next action does.
  // Without a screen to paint it, the first frame is this one.
  if (document->deferredLinks) {
    detach(tellUnlinkedDrawings(this, document, document->deferredLinks, *path));
    if (document->prefetchAfterFirstFrame)
      document->deferredLinks->enlist();
    else
      document->startDeferredLinks();
  }
  projectPickerInvalidate();
  if (damaged) {
    // Told once the project is on the screen, behind no freeze.
    frozen.release();
    ZT_AWAIT(myalert(*damaged));
  }
  co_return document;
}

}  // namespace zt
