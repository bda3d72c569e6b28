/*
 * Treats a layer as a list of drawing lengths: no start frame is stored, so positions are summed
 * from the front and a change to one length moves all that follows it on that layer.
 * setDrawingDuration and shiftKeys edit the model in place, while commonDelta, canMoveMultiple and
 * the rename functions only work out a plan for the caller to carry out. coveringAt ties layers
 * together: both the Sync branch of setDrawingDuration and commonDelta use it to find how far an
 * end may move back. Frames count from 0, and an end is the first frame after a drawing.
 */
#include "timeline/Timing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zt::timing {

QString linkSettingButtonText(int setting) {
  switch (setting) {
    case linkIndependent:
      return QStringLiteral("Independent");
    case linkSync:
      return QStringLiteral("Sync layers");
    case linkMaintain:
      return QStringLiteral("Maintain\noverall");
    default:
      return QString();
  }
}

qint64 layerLength(const Layer &layer) {
  qint64 total = 0;
  for (const Drawing &d : layer.drawings) total += d.length;
  return total;
}

qint64 firstFrameOf(const Layer &layer, qint64 drawing) {
  qint64 frame = 0;
  // An index past the last drawing gives the layer's total length, and a negative one gives 0.
  for (qint64 i = 0; i < drawing && i < qint64(layer.drawings.size()); ++i)
    frame += layer.drawings[size_t(i)].length;
  return frame;
}

std::optional<qint64> drawingAtFrame(const Layer &layer, qint64 frame) {
  qint64 start = 0;
  for (qint64 i = 0; i < qint64(layer.drawings.size()); ++i) {
    start += layer.drawings[size_t(i)].length;
    // By now start is the end of drawing i, hence the strict test: with lengths 3 and 2, frame 2
    // is in drawing 0, frame 3 in drawing 1, and frame 5 in none.
    if (frame < start) return i;
  }
  return std::nullopt;
}

Covering coveringAt(const Layer &layer, qint64 end) {
  qint64 start = 0;
  for (qint64 i = 0; i < qint64(layer.drawings.size()); ++i) {
    const qint64 stop = start + layer.drawings[size_t(i)].length;
    // A drawing that ends exactly at the wanted end covers it. With lengths 4 and 4, end 4 gives
    // drawing 0 from frame 0, end 5 gives drawing 1 from frame 4, and end 9 gives no drawing and
    // start 8.
    if (stop >= end) return {i, start};
    start = stop;
  }
  return {std::nullopt, start};
}

namespace {

bool contains(const std::vector<qint64> &list, qint64 v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// The last key in [from, to), if any.
std::optional<qint64> lastKeyIn(const std::map<qint64, Keyframe> &keys, qint64 from, qint64 to) {
  if (to <= from) return std::nullopt;
  // lower_bound finds the first key at or after the excluded end, so the entry before it is the
  // last candidate.
  auto it = keys.lower_bound(to);
  if (it == keys.begin()) return std::nullopt;
  --it;
  if (it->first >= from) return it->first;
  return std::nullopt;
}

void addChanged(std::vector<qint64> &changed, qint64 layer) {
  if (!contains(changed, layer)) changed.push_back(layer);
}

}  // namespace

void shiftKeys(std::map<qint64, Keyframe> &keys, qint64 end, qint64 delta) {
  if (delta == 0) return;
  // Rebuilt in a second map because a map's keys cannot be changed in place. With end 10 and delta
  // -3, key 5 stays, keys 7 to 9 go and key 10 becomes 7; dropping that range first means a
  // shifted key never meets a kept one.
  std::map<qint64, Keyframe> out;
  for (const auto &[frame, key] : keys) {
    if (frame < end) {
      // A shortening removes the frames end + delta .. end - 1.
      if (delta < 0 && frame >= end + delta) continue;
      out.emplace(frame, key);
    } else {
      out.emplace(frame + delta, key);
    }
  }
  keys = std::move(out);
}

DurationResult setDrawingDuration(std::vector<Layer> &layers, std::map<qint64, Keyframe> &keys,
                                  const DurationRequest &r) {
  DurationResult result;
  // A bad layer or drawing index changes nothing and returns applied 0 with no changed layers.
  if (r.layer < 0 || r.layer >= qint64(layers.size())) return result;
  Layer &L = layers[size_t(r.layer)];
  if (r.drawing < 0 || r.drawing >= qint64(L.drawings.size())) return result;
  // Capped before the link rules run, so neighbours and other layers are adjusted for the length
  // really given.
  qint64 length = std::min(r.length, maxDrawingDuration);
  const qint64 oldLength = L.drawings[size_t(r.drawing)].length;
  const qint64 count = qint64(L.drawings.size());

  if (r.linkSetting == linkSync) {
    const qint64 F = firstFrameOf(L, r.drawing);
    const qint64 E = F + oldLength;
    qint64 delta = length - oldLength;
    std::vector<std::pair<qint64, Covering>> candidates;
    // G is the latest frame that must survive; the new end has to stay beyond it.
    qint64 G = F;
    for (qint64 i = 1; i < qint64(layers.size()); ++i) {
      if (i == r.layer || layers[size_t(i)].locked || contains(r.ignoredLayers, i)) continue;
      const Covering c = coveringAt(layers[size_t(i)], E);
      candidates.emplace_back(i, c);
      // A layer that ends before E has no drawing to change, but its total length still counts
      // here, so a shortening stops one frame past that layer's end.
      G = std::max(G, c.start);
    }
    if (r.affectCamera)
      if (auto k = lastKeyIn(keys, G, E)) G = *k;
    // Example: F 10, E 16 and G 13 with a requested length of 2 give a new end of 12, so the
    // length becomes 4 and delta -2. A covering drawing on frames 13 to 15 then keeps one frame,
    // and shiftKeys finds no key to drop.
    if (E + delta <= G) {
      length = G - F + 1;
      delta = length - oldLength;
    }
    for (const auto &[i, c] : candidates) {
      if (!c.drawing) continue;
      Layer &other = layers[size_t(i)];
      // A sound layer follows only through its lead-in; its clip keeps its
      // length so the sound is not cut.
      if (other.isSoundLayer() && *c.drawing != 0) continue;
      other.drawings[size_t(*c.drawing)].length += delta;
      addChanged(result.changedLayers, i);
    }
    if (r.affectCamera) {
      // E is still the old end, as shiftKeys expects, and delta is the capped one.
      shiftKeys(keys, E, delta);
      result.cameraConsidered = true;
    }
  } else if (r.linkSetting == linkPrevious && r.drawing > 0 && !r.hasSelection) {
    Drawing &previous = L.drawings[size_t(r.drawing - 1)];
    // The pair's total S stays fixed, so only the boundary between the two moves. With a previous
    // length of 5 and an old length of 3, a request for 10 is cut to 7 and leaves the previous
    // drawing 1 frame.
    const qint64 S = previous.length + oldLength;
    if (length >= S) length = S - 1;
    previous.length = S - length;
  } else if (r.linkSetting == linkMaintain && r.drawing < count - 1 && !r.hasSelection) {
    Drawing &next = L.drawings[size_t(r.drawing + 1)];
    // The same trade with the following drawing: this one's start and everything after the pair
    // keep their frames.
    const qint64 S = next.length + oldLength;
    if (length >= S) length = S - 1;
    next.length = S - length;
  }
  L.drawings[size_t(r.drawing)].length = length;
  addChanged(result.changedLayers, r.layer);
  // The drawing's own layer was added last, so the list needs sorting to be ascending.
  std::sort(result.changedLayers.begin(), result.changedLayers.end());
  result.applied = length;
  return result;
}

qint64 commonDelta(const std::vector<Layer> &layers, const std::map<qint64, Keyframe> &keys,
                   const std::vector<std::pair<qint64, qint64>> &onLayer, const std::vector<qint64> &ignored,
                   qint64 requestedLength, qint64 currentLength, bool wasSync) {
  qint64 delta = requestedLength - currentLength;
  for (const auto &[layer, drawing] : onLayer) {
    if (layer < 0 || layer >= qint64(layers.size())) continue;
    const Layer &L = layers[size_t(layer)];
    if (drawing < 0 || drawing >= qint64(L.drawings.size())) continue;
    const qint64 length = L.drawings[size_t(drawing)].length;
    // Each test can only raise delta, so the order of the drawings does not matter. Going from 5
    // to 1 asks for -4, but a selected drawing of 2 frames raises that to -1.
    if (length + delta < 1) delta = 1 - length;
    if (!wasSync) continue;
    const qint64 F = firstFrameOf(L, drawing);
    const qint64 E = F + length;
    qint64 G = F;
    for (qint64 i = 1; i < qint64(layers.size()); ++i) {
      if (i == layer || layers[size_t(i)].isSoundLayer() || contains(ignored, i)) continue;
      G = std::max(G, coveringAt(layers[size_t(i)], E).start);
    }
    if (auto k = lastKeyIn(keys, G, E)) G = *k;
    // The same limit as in setDrawingDuration, expressed as a delta: E 16 and G 13 allow no less
    // than -2.
    if (E + delta <= G) delta = G - E + 1;
  }
  return delta;
}

bool addTypeOffered(const std::vector<Layer> &layers, qint64 currentLayer, qint64 currentDrawing,
                    qint64 playhead, bool hasSelection, int type) {
  if (type < 0 || type > 5) return false;
  if (currentLayer < 0 || currentLayer >= qint64(layers.size())) return false;
  // A multi-selection is duplicated whichever layer is current: the
  // selection itself passes over locked and sound layers.
  if (hasSelection) return type == 3;
  if (currentLayer < 1) return false;
  const Layer &L = layers[size_t(currentLayer)];
  if (L.isSoundLayer() || L.locked) return false;
  if (currentDrawing < 0 || currentDrawing >= qint64(L.drawings.size())) return false;
  const qint64 length = L.drawings[size_t(currentDrawing)].length;
  // Halving a single frame would leave the second part with none.
  if (type == 1 || type == 4) return length > 1;
  // At the drawing's first frame the part before the playhead would be empty.
  if (type == 2 || type == 5) return playhead > firstFrameOf(L, currentDrawing);
  // Adding after doubles the drawing first: the doubled length must fit.
  return length * 2 <= maxDrawingDuration;
}

std::pair<qint64, qint64> splitSizes(qint64 a, qint64 offset, bool atPlayhead) {
  if (atPlayhead) return {offset, a - offset};
  // The two parts add up to a: 7 gives 4 and 3.
  return {(a + 1) / 2, a / 2};
}

QString drawingFile(qint64 index) {
  QString n = QString::number(index);
  while (n.size() < 4) n.prepend(QLatin1Char('0'));
  return n + QStringLiteral(".png");
}

Renames renamesForInsert(qint64 count, qint64 index) {
  Renames out;
  // With count 4 and index 2 this gives 3 to 4, then 2 to 3, which frees number 2. Inserting at
  // the end renames nothing.
  for (qint64 d = count - 1; d >= index; --d) out.emplace_back(drawingFile(d), drawingFile(d + 1));
  return out;
}

Renames renamesForDelete(qint64 count, qint64 index) {
  Renames out;
  for (qint64 d = index + 1; d < count; ++d) out.emplace_back(drawingFile(d), drawingFile(d - 1));
  return out;
}

Renames renamesForRemoval(const std::vector<bool> &removed) {
  Renames out;
  qint64 kept = 0;
  for (qint64 d = 0; d < qint64(removed.size()); ++d) {
    if (removed[size_t(d)]) continue;
    // With drawings 1 and 3 of five removed, 2 goes to 1 and 4 to 2. kept never exceeds d, so the
    // target name is already free.
    if (kept != d) out.emplace_back(drawingFile(d), drawingFile(kept));
    ++kept;
  }
  return out;
}

Renames renamesForMove(qint64 from, qint64 to) {
  Renames out;
  if (from == to) return out;
  const QString temp = QStringLiteral("temp.png");
  // Parking the moved file frees its name for the first shift. A move from 1 to 3 runs 1 to temp,
  // 2 to 1, 3 to 2, temp to 3.
  out.emplace_back(drawingFile(from), temp);
  if (from < to)
    for (qint64 i = from + 1; i <= to; ++i) out.emplace_back(drawingFile(i), drawingFile(i - 1));
  else
    for (qint64 i = from - 1; i >= to; --i) out.emplace_back(drawingFile(i), drawingFile(i + 1));
  out.emplace_back(temp, drawingFile(to));
  return out;
}

Renumbering Renumbering::forInsert(qint64 count, qint64 index) {
  Renumbering r;
  r.kind = Kind::insert;
  r.a = count;
  r.b = index;
  // The run includes number count, which the last file moves onto. An insert at the end leaves the
  // run empty.
  if (index < count) {
    r.first = index;
    r.last = count;
  }
  return r;
}

Renumbering Renumbering::forDelete(qint64 count, qint64 index) {
  Renumbering r;
  r.kind = Kind::remove;
  r.a = count;
  r.b = index;
  // The run starts at the removed number because the next file takes that name; removing the last
  // drawing touches none.
  if (index + 1 < count) {
    r.first = index;
    r.last = count - 1;
  }
  return r;
}

Renumbering Renumbering::forMove(qint64 from, qint64 to) {
  Renumbering r;
  r.kind = Kind::move;
  r.a = from;
  r.b = to;
  if (from != to) {
    r.first = std::min(from, to);
    r.last = std::max(from, to);
  }
  return r;
}

qint64 Renumbering::after(qint64 n) const {
  if (n < first || n > last) return n;
  switch (kind) {
    case Kind::insert:
      // The file past the end is renamed over.
      return n < a ? n + 1 : -1;
    case Kind::remove:
      // The removed drawing's number is renamed over.
      return n > b ? n - 1 : -1;
    case Kind::move:
      // The moved drawing must be tested before the shift: for a move from 1 to 3, 1 becomes 3, 2
      // becomes 1 and 3 becomes 2.
      if (n == a) return b;
      return a < b ? n - 1 : n + 1;
  }
  return n;
}

Renames Renumbering::renames() const {
  if (empty()) return {};
  switch (kind) {
    case Kind::insert:
      return renamesForInsert(a, b);
    case Kind::remove:
      return renamesForDelete(a, b);
    case Kind::move:
      return renamesForMove(a, b);
  }
  return {};
}

std::optional<std::vector<qint64>> canMoveMultiple(const std::vector<Layer> &layers,
                                                   const std::vector<std::pair<qint64, qint64>> &selection,
                                                   bool back) {
  struct Block {
    qint64 layer;
    qint64 edge;  // first selected drawing (back) or last (forward)
    qint64 frames = 0;
  };
  std::vector<Block> blocks;
  auto blockOf = [&](qint64 layer) -> Block & {
    for (Block &b : blocks)
      if (b.layer == layer) return b;
    blocks.push_back({layer, -1, 0});
    return blocks.back();
  };
  if (selection.empty()) return std::nullopt;
  for (const auto &[layer, drawing] : selection) {
    if (layer < 0 || layer >= qint64(layers.size())) return std::nullopt;
    const Layer &L = layers[size_t(layer)];
    if (drawing < 0 || drawing >= qint64(L.drawings.size())) return std::nullopt;
    // A block already at the layer's edge has nothing to jump. This also keeps edge + step a valid
    // index below.
    if (back ? drawing == 0 : drawing == qint64(L.drawings.size()) - 1) return std::nullopt;
    // The reference lasts only until the next blockOf call, whose push_back may move the blocks.
    Block &b = blockOf(layer);
    b.frames += L.drawings[size_t(drawing)].length;
    if (b.edge < 0 || (back ? drawing < b.edge : drawing > b.edge)) b.edge = drawing;
  }
  if (blocks.size() >= 2)
    for (const Block &b : blocks)
      if (b.frames != blocks.front().frames) return std::nullopt;
  const qint64 step = back ? -1 : 1;
  // D is the distance in frames to jump. It starts at the longest adjacent neighbour, since each
  // block must pass at least one whole drawing.
  qint64 D = 0;
  for (const Block &b : blocks)
    D = std::max(D, layers[size_t(b.layer)].drawings[size_t(b.edge + step)].length);
  std::vector<qint64> counts(blocks.size(), 0);
  // Seeks the smallest D that each block can cover in whole drawings. Neighbours 2, 2, 2 on one
  // layer and 3, 3 on another raise D from 3 to 4 to 6, giving counts 3 and 2. D grows with each
  // restart, so the search ends in a match or runs out of drawings.
  for (;;) {
    bool raised = false;
    for (size_t k = 0; k < blocks.size() && !raised; ++k) {
      const Layer &L = layers[size_t(blocks[k].layer)];
      qint64 sum = 0, n = 0;
      for (qint64 i = blocks[k].edge + step; sum < D; i += step) {
        if (i < 0 || i >= qint64(L.drawings.size())) return std::nullopt;
        sum += L.drawings[size_t(i)].length;
        ++n;
      }
      counts[k] = n;
      if (sum > D) {
        D = sum;
        // Counts made for the smaller D no longer hold, so the blocks are walked again from the
        // first.
        std::fill(counts.begin(), counts.end(), 0);
        raised = true;
      }
    }
    if (!raised) break;
  }
  std::vector<qint64> out(layers.size(), 0);
  for (size_t k = 0; k < blocks.size(); ++k) out[size_t(blocks[k].layer)] = counts[k];
  return out;
}

qint64 roundHalfAway(double value) {
  if (!std::isfinite(value)) return 0;
  const double r = std::round(value);  // std::round rounds halves away from zero
  // As a double the largest qint64 rounds up to 2^63, which does not fit, so equality must be
  // clamped too.
  if (r >= double(std::numeric_limits<qint64>::max())) return std::numeric_limits<qint64>::max();
  if (r <= double(std::numeric_limits<qint64>::min())) return std::numeric_limits<qint64>::min();
  return qint64(r);
}

SoundTiming rescaleSound(const SoundTiming &t, double ratio) {
  SoundTiming out;
  // Each value is rounded on its own, so sums can drift: 5 and 5 at ratio 0.5 become 3 and 3.
  out.leadIn = roundHalfAway(double(t.leadIn) * ratio);
  out.clip = roundHalfAway(double(t.clip) * ratio);
  bool ok = false;
  const double in = t.inPoint.toDouble(&ok);
  // A label that does not parse as a number counts as 0.
  out.inPoint = QString::number(roundHalfAway((ok ? in : 0.0) * ratio));
  return out;
}

}  // namespace zt::timing
