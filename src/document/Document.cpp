#include "document/Document.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "document/DocumentHost.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

Document::Document(DocumentHost *host) : host_(host) {
  if (!host_) {
    ownHost_ = std::make_unique<DocumentHost>();
    host_ = ownHost_.get();
  }
  workingId = uniqueId();
  previewDivisor = static_cast<int>(getPrefs("previewscale", qint64(2)));
  if (previewDivisor != 1 && previewDivisor != 2 && previewDivisor != 4) previewDivisor = 2;
}

Document::~Document() = default;

// ---- image cache stand-in ------------------------------------------------------

std::optional<QImage> Document::cacheGet(const QString &key) const {
  auto it = cache_.constFind(key);
  if (it == cache_.constEnd()) return std::nullopt;
  return *it;
}

void Document::cacheAdd(const QString &key, const QImage &image) {
  if (!cache_.contains(key)) cacheOrder_.append(key);
  cache_.insert(key, image);
}

void Document::cacheRemove(const QString &key) {
  if (cache_.remove(key) > 0) cacheOrder_.removeOne(key);
}

void Document::clearCache() {
  cache_.clear();
  cacheOrder_.clear();
}

// ---- drawing files -----------------------------------------------------------------

QCoro::Task<QImage> Document::decodeDrawingFile(QString path, int width, int height) {
  QImageReader reader(path);
  reader.setAutoTransform(false);
  if (width > 0 && height > 0) reader.setScaledSize(QSize(width, height));
  QImage image = reader.read();
  if (image.isNull()) {
    image = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    co_return image;
  }
  co_return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QCoro::Task<bool> Document::encodeDrawingFile(QImage image, QString path) {
  // The file is replaced only once the new one is complete, so a failed
  // write never leaves a truncated drawing behind.
  auto future = QtConcurrent::run([image, path]() -> bool {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QImage straight = image.convertToFormat(QImage::Format_ARGB32);
    if (!straight.save(&file, "PNG")) {
      file.cancelWriting();
      return false;
    }
    return file.commit();
  });
  const bool ok = co_await future;
  savingRemove(path);
  if (!ok) qInfo().noquote() << "cannot write" << path;
  co_return ok;
}

bool Document::copyFolder(const QString &from, const QString &to) { return copyDirSync(from, to); }

bool Document::moveFolder(const QString &from, const QString &to) { return QDir().rename(from, to); }

}  // namespace zt
