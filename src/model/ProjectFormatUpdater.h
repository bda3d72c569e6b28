#pragma once

#include <qcoro/qcorotask.h>

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

namespace zt {

// Rewrites a project folder of an earlier layout into the current one, in
// place, before anything reads it.
//
// Two earlier layouts are known:
//  - 1.x: bare values in data.txt, the background drawing as "0000.png" in the
//    project root, labels in labels.txt, drawing lengths in the file names;
//  - 2.08: the project's one sound file lying in the project root instead of
//    in a sound layer.
//
// An upgrade moves, renames and deletes files, and an interrupted or mistaken
// one cannot be undone. So the folder given here must always be a copy: the
// document's working copy, or a scratch copy made for an import or a
// thumbnail. Never pass the artist's own project folder. As a last guard,
// update() refuses any folder that does not lie inside the temporary folder
// (tempFolder()), where every working and scratch copy is made.
class ProjectFormatUpdater {
 public:
  // Converts the sound file `in` to the WAV file `out` (an encoder run). The
  // result only says whether the run completed; success is judged by opening
  // `out` afterwards.
  using ConvertSound = std::function<QCoro::Task<bool>(QString in, QString out)>;
  // Opens a sound file with the platform's audio player: the duration in
  // seconds (0 when the player cannot tell), or nothing when the file cannot
  // be opened at all.
  using SoundDuration = std::function<QCoro::Task<std::optional<double>>(QString path)>;

  explicit ProjectFormatUpdater(QString workingCopy) : folderPath(std::move(workingCopy)) {}

  // The folder to upgrade: a working or scratch copy (see above).
  QString folderPath;
  // The running version as written into data.txt ("2.12"); by default the
  // first two numbers of the application's version.
  QString appVersion = runningAppVersion();
  // The platform pieces of the sound upgrade. Without them an old project's
  // sound file cannot be opened and stays where it is.
  ConvertSound convertSound;
  SoundDuration soundDuration;

  // Upgrades the folder as far as needed. True when it was changed.
  QCoro::Task<bool> update();
  // Why the last update() refused to upgrade a folder that needed it (a
  // link below the folder, a layout whose upgrade would lose a drawing);
  // empty when it did not refuse. A refused folder is left as it was.
  QString failure;

  // The folder's version from the appVersion line of data.txt: 0 when the file
  // is missing or empty, 1 when it has lines but no appVersion line.
  double getProjectAppVersion() const;

  // True when the folder has the 1.x layout: data.txt starts with a bare frame
  // rate, and no layer folder holds a layerData.txt (every folder of a later
  // layout has at least the Background's). A later folder that merely lost
  // its appVersion line is not one, and must not go through the 1.x upgrade,
  // which renames every drawing and rewrites every description file.
  bool isVersion1Layout() const;

  // Steps of update(). updateFromVersion1 refuses (false, nothing touched) a
  // folder that isVersion1Layout() does not recognise.
  QCoro::Task<bool> updateFromVersion1();
  QCoro::Task<void> updateFromVersion208();
  void updateData();

  // The first two dot-separated numbers of QCoreApplication's version.
  static QString runningAppVersion();

 private:
  bool insideTempFolder() const;
  // The first link (or unreadable folder) below the folder, described; empty
  // when there is none.
  QString linkBelowRoot() const;
  // Why the 1.x upgrade of this folder would leave a drawing behind; empty
  // when it would not.
  QString version1Obstacle() const;
  QCoro::Task<std::optional<double>> openSound(QString path);
};

}  // namespace zt
