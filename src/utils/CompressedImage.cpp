/*
 * Keeps an image either decoded or as compressed bytes, and keeps clones in step. Each instance
 * enters itself in a registry under its id when constructed; setImage and compress change their
 * own fields, then use forOthers to write the same state into the instances sharing that id.
 * dispose, also run by the destructor, takes the entry out again.
 */
#include "utils/CompressedImage.h"

#include <QHash>
#include <mutex>

#include "utils/RawImage.h"
#include "utils/Utils.h"

namespace zt {

namespace {
// Every live instance by identity, so a change through one clone reaches
// them all.
struct Registry {
  // Guards byId; the functions here hold it for each lookup or change.
  std::mutex mutex;
  QMultiHash<QString, CompressedImage *> byId;
};
Registry &registry() {
  static Registry r;
  return r;
}

// Runs f with the registry locked. The mutex is not recursive, so f must not construct, clone or
// dispose an instance.
template <typename F>
void forOthers(const CompressedImage *self, const QString &id, F &&f) {
  Registry &r = registry();
  std::lock_guard lock(r.mutex);
  for (auto it = r.byId.find(id); it != r.byId.end() && it.key() == id; ++it)
    if (it.value() != self) f(it.value());
}
}  // namespace

CompressedImage::CompressedImage(const QImage &image, const QByteArray &bytes)
    : image_(image),
      bytes_(bytes),
      width_(image.isNull() ? 1 : image.width()),
      height_(image.isNull() ? 1 : image.height()),
      id_(uniqueId()) {
  Registry &r = registry();
  std::lock_guard lock(r.mutex);
  r.byId.insert(id_, this);
  registered_ = true;
}

// The delegated constructor registers the instance and, given a null image, sets the size to 1 by
// 1; the real size replaces that afterwards, since getImage needs it to decode.
CompressedImage::CompressedImage(const QByteArray &bytes, int width, int height)
    : CompressedImage(QImage(), bytes) {
  width_ = width;
  height_ = height;
}

CompressedImage::CompressedImage(CloneTag, const CompressedImage &from)
    : image_(from.image_), bytes_(from.bytes_), width_(from.width_), height_(from.height_), id_(from.id_) {
  Registry &r = registry();
  std::lock_guard lock(r.mutex);
  r.byId.insert(id_, this);
  registered_ = true;
}

CompressedImage::~CompressedImage() {
  dispose();
}

void CompressedImage::setImage(const QImage &image) {
  image_ = image;
  bytes_.clear();
  // Qt images share their pixels until one holder draws on its copy, so
  // each instance has its own image without paying for a copy up front.
  forOthers(this, id_, [&](CompressedImage *o) {
    o->image_ = image;
    o->bytes_.clear();
  });
}

void CompressedImage::compress() {
  // With no decoded image there is nothing to encode, and the bytes already held are shared again.
  if (!image_.isNull()) {
    QByteArray stored = zt::compress(image_);
    // A failed compression keeps the pixels decoded instead of losing them.
    if (stored.isEmpty()) return;
    bytes_ = stored;
  }
  image_ = QImage();
  forOthers(this, id_, [&](CompressedImage *o) {
    o->image_ = QImage();
    o->bytes_ = bytes_;
  });
}

QImage CompressedImage::getImage() const {
  if (!image_.isNull()) return image_;
  // The decoded image is not stored, so each call on compressed pixels decodes anew.
  if (!bytes_.isEmpty()) return uncompress(bytes_, width_, height_);
  return QImage();
}

std::unique_ptr<CompressedImage> CompressedImage::clone() const {
  // make_unique cannot reach the private constructor.
  return std::unique_ptr<CompressedImage>(new CompressedImage(CloneTag{}, *this));
}

void CompressedImage::dispose() {
  image_ = QImage();
  bytes_.clear();
  // Makes a second call harmless, such as the destructor's after an explicit dispose.
  if (!registered_) return;
  Registry &r = registry();
  std::lock_guard lock(r.mutex);
  // Removes this pointer only, leaving clones listed under the id. It must go before the memory
  // does, or forOthers would write through a dangling pointer.
  r.byId.remove(id_, this);
  registered_ = false;
}

int CompressedImage::liveCount() {
  Registry &r = registry();
  std::lock_guard lock(r.mutex);
  return int(r.byId.size());
}

int CompressedImage::liveCountWithId(const QString &id) {
  Registry &r = registry();
  std::lock_guard lock(r.mutex);
  return int(r.byId.count(id));
}

}  // namespace zt
