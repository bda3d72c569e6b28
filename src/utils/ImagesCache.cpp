/*
 * Keeps decoded images in a hash by key, next to a list of the same keys in order of arrival, and
 * evicts from the front of that list when the counted bytes exceed the budget. Each entry holds an
 * iterator to its place in the list, so it can be removed or renamed without a search. Every
 * change must keep the hash, the list and the running total in step. The free functions at the end
 * answer whether more images fit, from a state fetched through an installed provider.
 */
#include "utils/ImagesCache.h"

#include <QDebug>
#include <cmath>
#include <vector>

#include "utils/SystemInfo.h"

namespace zt {

ImagesCache::ImagesCache() : ImagesCache(budgetFor(installedMemoryMegabytes())) {}
ImagesCache::ImagesCache(qint64 budgetBytes) : budget_(budgetBytes) {}

qint64 ImagesCache::budgetFor(qint64 installedMegabytes) {
  // Multiplied before halving, so an odd count loses nothing: 3 megabytes give 1,572,864 bytes.
  return installedMegabytes * 1048576 / 2;
}

qint64 ImagesCache::entrySize(int width, int height) {
  const qint64 bytes = qint64(width) * qint64(height) * 4;
  // For example, 100 x 100 is 40,000 bytes and counts as 53,333.
  return qint64(double(bytes) * (4.0 / 3.0));
}

QString ImagesCache::key(quint64 layer, qint64 drawing, bool halfSize) {
  QString k = QString::number(layer) + "." + QString::number(drawing);
  if (halfSize) k += ".halfsize";
  return k;
}

QImage ImagesCache::getImage(const QString &key) const {
  auto it = entries_.constFind(key);
  return it == entries_.constEnd() ? QImage() : it->image;
}

void ImagesCache::addImage(const QString &key, const QImage &image) {
  if (key.isEmpty()) return;
  const qint64 size = entrySize(image);
  auto it = entries_.find(key);
  // A replaced image swaps its old size for the new one in the total and stays where it was in the
  // list, so it may be the next to leave.
  if (it != entries_.end()) {
    total_ -= it->size;
    it->image = image;
    it->size = size;
  } else {
    order_.push_back(key);
    entries_.insert(key, Entry{image, size, std::prev(order_.end())});
  }
  total_ += size;
  // A new key stands last in the list, so it is evicted only after all the others have gone.
  evictOver(budget_);
}

void ImagesCache::removeImage(const QString &key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  total_ -= it->size;
  // The list node goes first, because the iterator to it is stored in the entry erased next.
  order_.erase(it->place);
  entries_.erase(it);
}

void ImagesCache::removeLayer(quint64 layer) {
  // The dot keeps layer 1 from matching the keys of layer 12.
  const QString prefix = QString::number(layer) + '.';
  for (auto it = order_.begin(); it != order_.end();) {
    if (!it->startsWith(prefix)) {
      ++it;
      continue;
    }
    auto entry = entries_.find(*it);
    if (entry != entries_.end()) {
      total_ -= entry->size;
      entries_.erase(entry);
    }
    it = order_.erase(it);
  }
}

void ImagesCache::renumber(quint64 layer, qint64 first, qint64 last,
                           const std::function<qint64(qint64)> &after) {
  if (last < first || entries_.isEmpty()) return;
  const QString prefix = QString::number(layer) + '.';
  static const QLatin1String half(".halfsize");
  struct Moved {
    std::list<QString>::iterator place;
    qint64 to;
    bool halfSize;
  };
  // The two vectors run in parallel: moved[i] says where the entry in taken[i] goes.
  std::vector<Moved> moved;
  std::vector<Entry> taken;
  for (auto it = order_.begin(); it != order_.end(); ++it) {
    if (!it->startsWith(prefix)) continue;
    QStringView rest = QStringView(*it).mid(prefix.size());
    const bool halfSize = rest.endsWith(half);
    if (halfSize) rest.chop(half.size());
    bool ok = false;
    const qint64 n = rest.toLongLong(&ok);
    if (!ok || n < first || n > last) continue;
    auto entry = entries_.find(*it);
    if (entry == entries_.end()) continue;
    moved.push_back({it, after(n), halfSize});
    taken.push_back(std::move(*entry));
    entries_.erase(entry);
  }
  // Every key of the run is out before any goes back in, so none is taken
  // by a neighbour's entry on its way.
  for (size_t i = 0; i < moved.size(); ++i) {
    const Moved &m = moved[i];
    // The entry has already left the hash, so only its size and its list node remain to be
    // removed.
    if (m.to < 0) {
      total_ -= taken[i].size;
      order_.erase(m.place);
      continue;
    }
    *m.place = key(layer, m.to, m.halfSize);
    taken[i].place = m.place;
    entries_.insert(*m.place, std::move(taken[i]));
  }
}

void ImagesCache::clearCache() {
  // The total is not negative, so a budget of -1 empties the list to the end, entries of size 0
  // included.
  evictOver(-1);
}

void ImagesCache::evictOver(qint64 budget) {
  while (total_ > budget && !order_.empty()) {
    auto it = entries_.find(order_.front());
    if (it != entries_.end()) {
      total_ -= it->size;
      entries_.erase(it);
    }
    order_.pop_front();
  }
  if (order_.empty()) total_ = 0;
}

QStringList ImagesCache::keys() const {
  return QStringList(order_.begin(), order_.end());
}

namespace {
std::function<std::optional<MemoryState>()> &provider() {
  // A static inside the function is built on first use, so a provider can be installed whatever
  // the order of start-up.
  static std::function<std::optional<MemoryState>()> p;
  return p;
}
}  // namespace

void setMemoryStateProvider(std::function<std::optional<MemoryState>()> p) {
  provider() = std::move(p);
}

bool isThereEnoughMemoryFor(int width, int height, int wiggleRoom) {
  const auto &p = provider();
  return isThereEnoughMemoryFor(p ? p() : std::nullopt, width, height, wiggleRoom);
}

bool isThereEnoughMemoryFor(const std::optional<MemoryState> &state, int width, int height, int wiggleRoom) {
  if (!state) return true;
  const double estimate = double(qint64(width) * qint64(height) * 4) * (4.0 / 3.0);
  // How many such images still fit: 1000 x 1000 counts as about 5,333,333 bytes, so 300,000,000
  // free bytes give 56.25, enough for the default of 50.
  const double room = double(state->budget - (state->queued + state->cached)) / estimate;
  // Zero free bytes divided by an image of no area is NaN, which would compare as false below; it
  // is answered here explicitly.
  if (std::isnan(room)) return true;
  if (room < wiggleRoom) {
    qInfo() << "not enough memory";
    return false;
  }
  return true;
}

bool mayDecodeImage(qint64 width, qint64 height) {
  // A thin strip may hold few enough pixels and still be miles long: 4 x
  // 33 million is within the pixel limit, and half a gigabyte.
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) return false;
  // The side limit was checked first, so the product cannot overflow and both casts to int below
  // keep their values.
  if (width * height > kMaxImagePixels) return false;
  const auto &p = provider();
  std::optional<MemoryState> state = p ? p() : std::nullopt;
  // Changes only this copy of the state; bytes queued for loading still count against the budget.
  if (state) state->cached = 0;
  return isThereEnoughMemoryFor(state, int(width), int(height), 1);
}

}  // namespace zt
