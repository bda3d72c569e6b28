#pragma once

#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>
#include <list>
#include <optional>

namespace zt {

// A document's decoded drawing images, full size and preview size, within a
// memory budget. Entries leave in the order their keys were first added:
// reading an entry does not renew it and replacing an image keeps the
// entry's place. (Drawings are visited in timeline order, so age of arrival
// predicts the next unneeded image better than recency of use would.)
class ImagesCache {
 public:
  // Budget: half the installed memory.
  ImagesCache();
  explicit ImagesCache(qint64 budgetBytes);

  // Half of `installedMegabytes` x 1,048,576, by integer division.
  static qint64 budgetFor(qint64 installedMegabytes);
  // width x height x 4, times 4/3, truncated: what one image is counted as.
  static qint64 entrySize(int width, int height);
  static qint64 entrySize(const QImage &image) { return entrySize(image.width(), image.height()); }
  // "layer.drawing", with ".halfsize" for a preview-size image; `layer` is
  // what names the layer for as long as the program runs.
  static QString key(quint64 layer, qint64 drawing, bool halfSize = false);

  // The cached image; null when there is none.
  QImage getImage(const QString &key) const;
  bool contains(const QString &key) const { return entries_.contains(key); }
  // Puts the image under the key (an empty key keeps nothing), then evicts the oldest entries while the
  // total is over budget (an image larger than the whole budget is not kept).
  void addImage(const QString &key, const QImage &image);
  void removeImage(const QString &key);
  // Every entry whose key starts with `layer` followed by a dot.
  void removeLayer(quint64 layer);
  // The layer's entries of drawings `first` to `last` follow their files:
  // each goes under the number `after` gives (keeping its place in the
  // order of leaving), or leaves when that is negative. `after` maps the
  // run onto itself one to one. Costs one pass over the entries, however
  // many drawings the run holds.
  void renumber(quint64 layer, qint64 first, qint64 last, const std::function<qint64(qint64)> &after);
  void clearCache();

  qint64 budget() const { return budget_; }
  qint64 totalSize() const { return total_; }
  int count() const { return int(entries_.size()); }
  // Keys, oldest first.
  QStringList keys() const;

 private:
  void evictOver(qint64 budget);

  struct Entry {
    QImage image;
    qint64 size = 0;
    std::list<QString>::iterator place;
  };
  qint64 budget_;
  qint64 total_ = 0;
  std::list<QString> order_;
  QHash<QString, Entry> entries_;
};

// What decides whether more images can be loaded: the current document's
// cache budget and present total, and the bytes of preview images already
// queued for loading.
struct MemoryState {
  qint64 budget = 0;
  qint64 cached = 0;
  qint64 queued = 0;
};

// True when at least `wiggleRoom` more images of width x height fit in the
// budget; prints "not enough memory" when not. No state (no current
// document) means there is nothing to protect: true.
bool isThereEnoughMemoryFor(const std::optional<MemoryState> &state, int width, int height,
                            int wiggleRoom = 50);
// The same for the current document, as told by the provider the document
// layer installs (none installed: no current document).
bool isThereEnoughMemoryFor(int width, int height, int wiggleRoom = 50);
void setMemoryStateProvider(std::function<std::optional<MemoryState>()> provider);

// The largest image any reader decodes: the canvas limit.
inline constexpr qint64 kMaxImagePixels = qint64(16384) * 16384;
// The longest side any reader decodes: the painter draws only within 32767
// pixels of the origin, so a longer side is never a drawing.
inline constexpr qint64 kMaxImageSide = 32767;
// Whether an image file that declares width x height may be decoded: both
// sides positive and no longer than the side limit, no more pixels than the
// canvas limit, and room for the one
// image in the current document's budget (the cache gives way to new images,
// so its present contents do not count). Asked before any pixel memory is
// taken.
bool mayDecodeImage(qint64 width, qint64 height);

}  // namespace zt
