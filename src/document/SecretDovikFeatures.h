#pragma once

// Shortcuts for one production, switched on by a marker file in the user's
// documents folder: cycle tools, two camera-driven canvas operations, the
// preparation of one project per reference video and an export of the
// layout at the playhead.

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zt {

class Document;
class DocumentHost;

// Set once at start from the marker file; fixed for the whole run.
extern bool hiddenFeaturesEnabled;
// The marker's name in the documents folder.
inline constexpr const char *hiddenFeaturesMarker = "secretDovikFeatures.txt";
// Reads the marker into hiddenFeaturesEnabled (start-up).
void readHiddenFeaturesMarker();

class SecretDovikFeatures {
 public:
  // The hidden-features menu, in order; an empty title is a divider.
  struct MenuEntry {
    QString title;
    std::function<QCoro::Task<void>(Document &)> run;
  };
  static std::vector<MenuEntry> secretDovikMenu();

  static QCoro::Task<void> threeDrawingCycle(Document &d);
  static QCoro::Task<void> copyCycle(Document &d);
  static QCoro::Task<void> pasteCycle(Document &d);
  static QCoro::Task<void> editCycle(Document &d);
  static QCoro::Task<void> scaleUp(Document &d);
  static QCoro::Task<void> cropToCamera(Document &d);

  // The layout export folder: the preference "layoutExportFolder", by default
  // the downloads folder.
  static QString layoutExportFolder();
  // The background, the characters and the camera frame of the run of
  // identical frames at the playhead, as three PNG files; the paths written.
  static QCoro::Task<QStringList> exportLayout(Document &d);

  // The shot preparation: asks for videos, writes the new-project defaults
  // and prepares one project per video.
  static QCoro::Task<void> importPimbleRef(DocumentHost &host);
  static QCoro::Task<void> importPimbleRef2(DocumentHost &host, QStringList videos, int index);
  // "<folder>/<name up to -ref.mov>-v01.zt".
  static QString preparedProjectPath(const QString &video);

 private:
  // The cycle of the current drawing: [first, last] of the drawings it
  // repeats; none when the drawing is no cycle and lies in none.
  static std::optional<std::pair<qint64, qint64>> currentCycleRange(Document &d);
};

}  // namespace zt
