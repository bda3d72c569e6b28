#include "document/DocumentHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <algorithm>
#include <exception>
#include <stdexcept>

#include "document/Await.h"
#include "document/Document.h"
#include "model/ProjectFormat.h"
#include "utils/BoundedRead.h"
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
  for (Document *d : std::exchange(madeDocuments_, {})) d->hostGone();
}

QCoro::Task<void> DocumentHost::myalert(QString text, QString title) {
  qInfo().noquote() << (title.isEmpty() ? QString() : title + ":") << text;
  co_return;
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
  recentFiles.removeAll(path);
  recentFiles.prepend(path);
  while (recentFiles.size() > 20) recentFiles.removeLast();
}

std::shared_ptr<Document> DocumentHost::makeDocument() {
  return std::make_shared<Document>(this);
}

DocumentHost::FreezeScope::FreezeScope(DocumentHost &host, bool recordCanvas) : host_(&host) {
  host.freezeUI(recordCanvas);
}

DocumentHost::FreezeScope::~FreezeScope() {
  release();
}

void DocumentHost::FreezeScope::release() {
  if (!host_) return;
  DocumentHost *host = host_;
  host_ = nullptr;
  host->unfreezeUI();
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

std::optional<QString> DocumentHost::refusalToOpen(const QString &path, bool byName) {
  // The texts name the path, so a mistyped one can be told apart.
  if (!fileExists(path)) return "File doesn't exist\n\n" + path;
  // Every project, of any version, describes itself in data.txt; a folder
  // without one would open as a blank project and be saved over. (A
  // data.txt that is not a file is a damaged project: the open says so.)
  const QFileInfo data(combinePath(path, QStringLiteral("data.txt")));
  const bool described = data.exists() || data.isSymLink();
  // Blank means no bytes but white space: a data.txt of damaged text is
  // still a project, which the open repairs.
  const BoundedRead text = readRegularFile(data.filePath(), readLimit::projectText);
  const bool blank = data.isFile() && text.ok() && text.bytes.trimmed().isEmpty();
  if (!isDirectory(path) || (byName && !path.endsWith(QLatin1String(".zt"), Qt::CaseInsensitive)) ||
      !described || blank)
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
  if (path) {
    if (const std::optional<QString> why = refusalToOpen(*path)) {
      ZT_AWAIT(myalert(*why));
      co_return std::shared_ptr<Document>();
    }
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
      // The working copy shares the project's files rather than copying
      // them: nothing ever writes into a file in place, so neither side can
      // change the other, and opening costs one link a file.
      QString why;
      if (!linkTree(*path, document->getWorkingPathOfThisProject(), &why))
        throw std::runtime_error(why.isEmpty() ? std::string("Cannot copy the project folder")
                                               : why.toStdString());
      addRecentFile(*path);
    }
    ZT_AWAIT(document->setup());
  } catch (const std::exception &e) {
    error = QString::fromUtf8(e.what());
  }
  if (!error.isEmpty()) {
    removeProject(document.get());
    deleteFileOrDirSync(working);
    if (previous) currentDocument = previous;
    frozen.release();
    ZT_AWAIT(myalert("Cannot open the project\n\n" + error));
    co_return std::shared_ptr<Document>();
  }
  document->changed = false;
  projectPickerInvalidate();
  co_return document;
}

}  // namespace zt
