#pragma once

// Timing rules of drawings on layers: what a length change does under the
// link setting, which add types are offered, how a split divides a drawing,
// which files a command renames and how selected blocks move. Pure functions
// on the model; the document orchestrates them.

#include <QString>
#include <QtGlobal>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "model/Model.h"

namespace zt::timing {

// The longest a drawing may be held. Lengths are typed into a numeric field;
// per-frame work (playback's frame list, the ruler) must stay within what
// the program can hold, so the field and every length change stop here.
inline constexpr qint64 maxDrawingDuration = 100000;

// Link settings.
inline constexpr int linkIndependent = 0;
inline constexpr int linkSync = 1;
inline constexpr int linkPrevious = 2;
inline constexpr int linkMaintain = 3;

// The text of the link button for a setting (empty for 2).
QString linkSettingButtonText(int setting);

qint64 layerLength(const Layer &layer);
// The sum of the lengths of the drawings before `drawing`.
qint64 firstFrameOf(const Layer &layer, qint64 drawing);
// The drawing showing frame `frame`, or none past the layer's end.
std::optional<qint64> drawingAtFrame(const Layer &layer, qint64 frame);

// The covering drawing of a layer at end E: the first drawing whose own end
// is at or after E. Its start is that drawing's first frame, or the layer's
// total length when no drawing reaches E.
struct Covering {
  std::optional<qint64> drawing;
  qint64 start = 0;
};
Covering coveringAt(const Layer &layer, qint64 end);

struct DurationRequest {
  qint64 layer = 0;
  qint64 drawing = 0;
  qint64 length = 1;
  int linkSetting = linkIndependent;
  bool affectCamera = true;
  bool hasSelection = false;  // two or more selected drawings
  std::vector<qint64> ignoredLayers;
};

struct DurationResult {
  qint64 applied = 0;                 // the length the drawing was given
  std::vector<qint64> changedLayers;  // ascending; always holds the drawing's layer
  bool cameraConsidered = false;      // camera.txt must be written
};

// Sets a drawing's length under the link setting, changing the other layers,
// neighbours and camera keys as the setting says. Requests that would leave
// a neighbour or a covering drawing without frames are capped.
DurationResult setDrawingDuration(std::vector<Layer> &layers, std::map<qint64, Keyframe> &keys,
                                  const DurationRequest &request);

// The one change of length that all selected drawings `onLayer` of the
// current layer take for a requested length of the current drawing, raised
// until every drawing keeps a frame and, when the setting was Sync layers,
// until no covering drawing of an unignored layer or camera key is cut.
qint64 commonDelta(const std::vector<Layer> &layers, const std::map<qint64, Keyframe> &keys,
                   const std::vector<std::pair<qint64, qint64>> &onLayer, const std::vector<qint64> &ignored,
                   qint64 requestedLength, qint64 currentLength, bool wasSync);

// Add types: 0 add after, 1 add split halfway, 2 add split at the playhead,
// 3 duplicate after, 4 duplicate split halfway, 5 duplicate split at the
// playhead.
bool addTypeOffered(const std::vector<Layer> &layers, qint64 currentLayer, qint64 currentDrawing,
                    qint64 playhead, bool hasSelection, int type);

// The two parts of a split of a drawing of length `a`: at the playhead the
// first part ends at the playhead (`offset` frames into the drawing),
// otherwise at half, rounded up.
std::pair<qint64, qint64> splitSizes(qint64 a, qint64 offset, bool atPlayhead);

// Renames of drawing files inside one layer folder, in an order in which no
// rename lands on a file that is still to be moved. Names are the drawing
// file names ("0003.png") or "temp.png".
using Renames = std::vector<std::pair<QString, QString>>;
QString drawingFile(qint64 index);
// A drawing inserted at `index` of `count`: the later files move up by one,
// the last first.
Renames renamesForInsert(qint64 count, qint64 index);
// Drawing `index` of `count` removed (its own file already gone): the later
// files move down by one, the first first.
Renames renamesForDelete(qint64 count, qint64 index);
// The drawings marked in `removed` taken out at once (their own files
// already gone): every later one moves down to its place among those kept,
// the first first.
Renames renamesForRemoval(const std::vector<bool> &removed);
// Drawing `from` moved to `to`: parked as "temp.png", the ones between shift
// toward `from`, then the parked file takes `to`.
Renames renamesForMove(qint64 from, qint64 to);

// One of the three renumberings above told in a few numbers: the run of
// drawing numbers whose files it touches (besides "temp.png" for a move) and
// where the drawing of each number goes, so that whoever follows the files
// (the cache, the paths being saved) works on the run, not file by file.
struct Renumbering {
  enum class Kind { insert, remove, move };
  Kind kind = Kind::insert;
  // insert and remove: the count before and the index; move: from and to.
  qint64 a = 0, b = 0;
  // The numbers touched; empty when last < first.
  qint64 first = 0, last = -1;
  static Renumbering forInsert(qint64 count, qint64 index);
  static Renumbering forDelete(qint64 count, qint64 index);
  static Renumbering forMove(qint64 from, qint64 to);
  bool empty() const { return last < first; }
  // The number the file of drawing `n` (inside the run) has afterwards; -1
  // when it is no longer there (renamed over, or parked away).
  qint64 after(qint64 n) const;
  Renames renames() const;
};

// How many neighbour drawings each layer's selected block jumps to move one
// place back (earlier) or forward, every block by the same number of frames;
// one entry per layer of `layers`. None when no such move exists.
std::optional<std::vector<qint64>> canMoveMultiple(const std::vector<Layer> &layers,
                                                   const std::vector<std::pair<qint64, qint64>> &selection,
                                                   bool back);

// Rounds to the nearest whole number, halves away from zero.
qint64 roundHalfAway(double value);

// A sound layer's timing at another frame rate.
struct SoundTiming {
  qint64 leadIn = 0;
  qint64 clip = 0;
  QString inPoint;  // the clip's label
  bool operator==(const SoundTiming &) const = default;
};
SoundTiming rescaleSound(const SoundTiming &timing, double ratio);

// Keys shifted for a change of `delta` frames at end E: later keys move with
// the end; for a shortening the keys in the removed frames go.
void shiftKeys(std::map<qint64, Keyframe> &keys, qint64 end, qint64 delta);

}  // namespace zt::timing
