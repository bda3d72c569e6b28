#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QVector>
#include <map>

#include "paint/Dab.h"
#include "utils/Utils.h"

namespace zt {

// The brush shapes by index: 0 and 1 the solid shape (1 is always stamped as a
// circle), 2 a soft round shape, 3 a grainy round shape, then the custom
// shapes in the order of the settings file "brushes". Also the pre-rendered
// aliased circles used when antialiasing is off.
class BrushShapes {
 public:
  static constexpr int builtinCount = 4;
  static constexpr int customSide = 300;  // custom shape images are square
  static constexpr int padding = 30;      // margin of a padded custom shape

  // The built-in shape images, drawn by code: 300 x 300, black, the shape in
  // the alpha.
  static QImage builtinShape(int index);

  // Fills aliasedCircles for each diameter 1..300.
  void setupAliasedCircles();
  // Rebuilds brushImages and paddedBrushImages from the built-in shapes and
  // the custom shapes listed in `folder`/brushes.
  void loadbrushes(const QString &folder);
  // The same from the settings folder.
  void loadbrushes() { loadbrushes(libraryFolder()); }

  // The ids of the custom shapes, in order; empty lines are skipped.
  static QStringList customIds(const QString &folder);
  // A picked image fitted into 300 x 300 (aspect kept, centred, unfiltered)
  // and made black with the same alpha.
  static QImage fitShape(const QImage &picked);
  // Writes `shape` as <id>.png into `folder` and appends the id to the
  // "brushes" file. Returns the new id, or an empty string when writing failed
  // (then the list is left as it was).
  static QString addBrush(const QString &folder, const QImage &shape);
  // Removes the custom shape of brush index `index` (4 and up) from the list
  // and deletes its image; `brushType` and `eraseType` step down by one when
  // they are at or above `index`. Returns false (changing nothing) when
  // `index` names no custom shape.
  static bool deleteBrush(const QString &folder, int index, int &brushType, int &eraseType);

  const QVector<QImage> &brushImages() const { return brushImages_; }
  const QVector<QImage> &paddedBrushImages() const { return paddedBrushImages_; }
  const std::map<int, QImage> &aliasedCircles() const { return aliasedCircles_; }
  int count() const { return brushImages_.size(); }

  // Stamper masks of brushImages and paddedBrushImages (null for an unknown
  // index).
  const ShapeMask &mask(int index) const;
  const ShapeMask &paddedMask(int index) const;
  // The aliased circle of diameter d (1..300), or a null image.
  const QImage &aliasedCircle(int d) const;

 private:
  QVector<QImage> brushImages_;
  QVector<QImage> paddedBrushImages_;
  std::vector<ShapeMask> masks_;
  std::vector<ShapeMask> paddedMasks_;
  // Filled on first use when setupAliasedCircles has not run: opening a
  // project need not wait for masks that only aliased strokes use.
  mutable std::map<int, QImage> aliasedCircles_;
  static void buildAliasedCircles(std::map<int, QImage> &circles);
};

}  // namespace zt
