/*
 * Brings a copied project folder of an older layout up to the current one, working directly on its
 * files. update() is the gate: it checks where the folder lies, reads its version and looks for
 * links and a blocking background folder before anything is written. A 1.x folder then passes
 * through two steps, first the rewrite of data.txt and the layer folders, then the sound step that
 * 2.x folders enter directly. The steps share no state beyond the folder path, the version to
 * stamp and the sound callbacks; they hand results on through data.txt on disk, so their order
 * matters.
 */
#include "model/ProjectFormatUpdater.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "model/ProjectFormat.h"
#include "utils/BoundedRead.h"
#include "utils/Utils.h"

namespace zt {

namespace {

// Takes a bare entry name, not a path: "0012" matches, "12" and "00012" do not.
bool isLayerFolderName(const QString &name) {
  static const QRegularExpression re(QStringLiteral("^\\d\\d\\d\\d$"));
  return re.match(name).hasMatch();
}

// Halves away from zero, as every rounding of the upgrade.
qint64 roundHalfAway(double v) {
  return static_cast<qint64>(std::llround(v));
}

// Judges by the name alone, on a lower-cased copy, so "Song.WAV" counts; whether the file really
// opens is found out later by openSound.
bool isSoundFileName(const QString &name) {
  const QString lower = name.toLower();
  for (const char *ext : {".wav", ".mp3", ".aif", ".aiff", ".m4a"})
    if (lower.endsWith(QLatin1String(ext))) return true;
  return false;
}

// A bare real number with nothing else on the line: the 1.x frame rate line.
bool isBareNumber(const QString &line) {
  if (line.contains(':')) return false;
  bool ok = false;
  line.trimmed().toDouble(&ok);
  return ok;
}

}  // namespace

// Both leading parts must be integers before they are joined and compared as one decimal: "2.12.3"
// gives "2.12", while "1.4", "2.x" or an unset version falls through to the last line.
QString ProjectFormatUpdater::runningAppVersion() {
  const QStringList parts = QCoreApplication::applicationVersion().split('.');
  bool ok1 = false, ok2 = false;
  if (parts.size() >= 2) {
    parts[0].toInt(&ok1);
    parts[1].toInt(&ok2);
  }
  // The program's own version counts apart from the layouts it writes: a
  // version below the current layout's first (or none) still writes that
  // layout, and must not mark the folder as an earlier one.
  if (ok1 && ok2 && (parts[0] + "." + parts[1]).toDouble() >= 2.09) return parts[0] + "." + parts[1];
  return QStringLiteral("2.09");
}

// The version is compared as a decimal number and the first appVersion line decides. The 0 for
// missing data makes update() stop, since it accepts nothing below 1.
double ProjectFormatUpdater::getProjectAppVersion() const {
  const QStringList lines = readTextFile(combinePath(folderPath, "data.txt"));
  if (lines.isEmpty()) return 0;
  for (const QString &line : lines) {
    const QStringList parts = line.split(':');
    if (parts.size() >= 2 && parts[0] == QLatin1String("appVersion")) return stringToDouble(parts[1]);
  }
  // This 1 falls in the range of the 1.x upgrade, so update() still has to ask isVersion1Layout()
  // whether the folder is really that old.
  return 1;
}

bool ProjectFormatUpdater::isVersion1Layout() const {
  const QStringList lines = readTextFile(combinePath(folderPath, "data.txt"));
  // The empty test must stay first, because first() on an empty list is not allowed.
  if (lines.isEmpty() || !isBareNumber(lines.first())) return false;
  for (const QString &line : lines) {
    const QStringList parts = line.split(':');
    if (parts.size() >= 2 && parts[0] == QLatin1String("appVersion")) return false;
  }
  for (const QString &name : contentsOfDir(folderPath)) {
    if (!isLayerFolderName(name)) continue;
    const QString dir = combinePath(folderPath, name);
    if (fileExists(combinePath(dir, "layerData.txt"))) return false;
  }
  return true;
}

// Canonical paths have links and ".." resolved, so the comparison is between real locations. A
// path that does not exist comes back empty and counts as outside.
bool ProjectFormatUpdater::insideTempFolder() const {
  const QString folder = QFileInfo(folderPath).canonicalFilePath();
  if (folder.isEmpty()) return false;
  // Our copies live in the temporary folder or in a scratch folder beside it.
  for (const QString &place : {tempFolder(), scratchArea()}) {
    const QString own = QFileInfo(place).canonicalFilePath();
    // An empty place has to be skipped, as the prefix would shrink to "/" and match every absolute
    // Unix path. The added slash keeps "/tmp/ab" from passing as lying inside "/tmp/a", and also
    // excludes the place itself.
    if (!own.isEmpty() && folder.startsWith(own + "/")) return true;
  }
  return false;
}

// Walks the tree with a list of folders still to visit instead of recursion. Only entries below
// the folder are tested, not the folder itself.
QString ProjectFormatUpdater::linkBelowRoot() const {
  QStringList pending{folderPath};
  while (!pending.isEmpty()) {
    const QString dir = pending.takeLast();
    QStringList names;
    QString why;
    // A folder that cannot be listed ends the walk with the reason from listFolder, since links
    // inside it could not be ruled out.
    if (!listFolder(dir, names, &why)) return why;
    for (const QString &name : names) {
      const QString path = combinePath(dir, name);
      const QFileInfo info(path);
      // Must come before isDir(), which follows links: a link to a folder would otherwise be
      // walked, leading outside the tree or round in a loop.
      if (info.isSymLink()) return "\"" + path + "\" is a link";
      if (info.isDir()) pending.append(path);
    }
  }
  return QString();
}

QString ProjectFormatUpdater::version1Obstacle() const {
  // The background moves from the root into the new folder "0000", which
  // must not exist yet: as an earlier layer folder it would already hold
  // that layer's drawings under the same names.
  const QString background = combinePath(folderPath, "0000");
  if (fileExists(background))
    return "\"" + background + "\" is in the place of the new background layer folder";
  return QString();
}

QCoro::Task<bool> ProjectFormatUpdater::update() {
  failure.clear();
  if (!insideTempFolder()) {
    qInfo().noquote() << "not upgrading" << folderPath
                      << "- only copies in the temporary folder are upgraded";
    failure = "Only copies in the temporary folder are upgraded: " + folderPath;
    co_return false;
  }
  const double v = getProjectAppVersion();
  // These cases return false with failure still empty, because they are not refusals: too few
  // entries, no version data, or a folder already at 2.09 or later.
  if (contentsOfDir(folderPath).size() < 3 || v < 1 || v >= 2.09) co_return false;
  // The upgrade renames and deletes below the folder: a link would take
  // that outside it.
  if (const QString link = linkBelowRoot(); !link.isEmpty()) {
    failure = "The project from an earlier version cannot be upgraded: " + link + ".";
    qInfo().noquote() << failure;
    co_return false;
  }
  // Asked before the first write, because updateFromVersion1() creates the "0000" folder only at
  // its very end, when the other drawings have already been renamed.
  if (v < 2 && isVersion1Layout()) {
    if (const QString obstacle = version1Obstacle(); !obstacle.isEmpty()) {
      failure =
          "The project from an earlier version cannot be upgraded without losing drawings: " + obstacle + ".";
      qInfo().noquote() << failure;
      co_return false;
    }
  }
  if (v < 2) {
    // The 1.x upgrade is destructive; a folder that only lacks its version
    // line opens as it is.
    auto step = updateFromVersion1();
    const bool upgraded = co_await step;
    if (!upgraded) co_return false;
  }
  // v is the value read at the start and is not read again, so a folder at 1 runs both steps and
  // one at 2.08 only this one. The result is true even without a sound file, as data.txt is
  // written again.
  if (v < 2.09) {
    auto step = updateFromVersion208();
    co_await step;
    co_return true;
  }
  co_return false;
}

QCoro::Task<bool> ProjectFormatUpdater::updateFromVersion1() {
  // Has to precede the writing below: the new data.txt begins with an appVersion line, so a folder
  // whose upgrade broke off halfway is no longer recognised here.
  if (!isVersion1Layout()) {
    qInfo().noquote() << "not an earlier layout, left as it is:" << folderPath;
    co_return false;
  }
  const QString root = folderPath;
  const QStringList old = readTextFile(combinePath(root, "data.txt"));
  QString text = "appVersion:" + appVersion + "\n";

  // Needed for the CYCLE offsets further down. Without a readable background size they stay at 1
  // and data.txt gets no canvas lines.
  double W = 1, H = 1;
  const QString background = combinePath(root, "0000.png");
  if (fileExists(background)) {
    // Only the size is needed, which the header gives without decoding.
    QFile file;
    const QSize size =
        openRegularFile(file, background) == ReadFailure::None ? QImageReader(&file).size() : QSize();
    if (size.isValid() && !size.isEmpty()) {
      W = size.width();
      H = size.height();
      text += "canvasWidth:" + QString::number(size.width()) + "\n";
      text += "canvasHeight:" + QString::number(size.height()) + "\n";
    }
  }
  if (old.size() >= 1) text += "framesPerSecond:" + old[0] + "\n";
  if (old.size() >= 2) text += "backgroundColor:" + old[1] + "\n";

  // Index 0 is the background and index 1 the first layer folder, the same numbering that the
  // blanks entries and the counter i use.
  std::vector<qint64> opacities;
  bool backgroundBlank = false;
  QSet<QPair<qint64, qint64>> blanks;
  bool inBlanks = false;
  for (int i = 2; i < old.size(); ++i) {
    const QString &line = old[i];
    const QStringList parts = line.split(':');
    if (parts.size() >= 2 &&
        (parts[0] == QLatin1String("startFrame") || parts[0] == QLatin1String("endFrame"))) {
      text += line + "\n";
    } else if (line == QLatin1String("blanks")) {
      inBlanks = true;
    } else if (inBlanks) {
      // An entry is "layer.drawing": "3.12" marks drawing 12 of layer 3, and layer 0 stands for
      // the background.
      const QStringList ld = line.split('.');
      if (ld.size() < 2) continue;
      const qint64 layer = stringToInt(ld[0]);
      const qint64 drawing = stringToInt(ld[1]);
      if (layer == 0)
        backgroundBlank = true;
      else
        blanks.insert({layer, drawing});
    } else {
      // Scales 0..255 to 0..100, so 128 becomes 50 (50.2 rounded). Clamping and the finite test
      // come first because llround has no defined result for NaN or values out of range.
      const double old255 = stringToDouble(line);
      opacities.push_back(
          std::isfinite(old255) ? roundHalfAway(std::clamp(old255, 0.0, 255.0) * 100.0 / 255.0) : 100);
    }
  }
  writeTextFile(combinePath(root, "data.txt"), text);

  const QStringList rootEntries = contentsOfDir(root);
  // Fills up with full opacity and guarantees at least one element, which the background's
  // opacities[0] at the end relies on.
  while (opacities.size() < static_cast<size_t>(rootEntries.size()) || opacities.empty())
    opacities.push_back(100);

  // Counts layer folders in listing order and ignores the number in their names, so it advances
  // only for entries that pass the test below.
  qint64 i = 1;
  for (const QString &entry : rootEntries) {
    const QString dir = combinePath(root, entry);
    if (!isLayerFolderName(entry) || !isDirectory(dir)) continue;
    const QStringList files = contentsOfDir(dir);
    QStringList labels = readTextFile(combinePath(dir, "labels.txt"));
    QString name;
    // The listing includes labels.txt, so size minus one is the number of drawings. With three
    // drawings, a fourth label line is the layer's name; with three lines the name stays empty.
    if (labels.size() > files.size() - 1) name = labels.takeLast();
    const qint64 opacity = i < static_cast<qint64>(opacities.size()) ? opacities[i] : 100;
    QString layerText = "layerName:" + name + "\n" + "layerOpacity:" + QString::number(opacity) + "\n";

    // Numbers the drawings from 0 and ties together label, blank entry and new file name.
    // labels.txt is skipped without advancing it.
    qint64 k = 0;
    // Drawings are renamed in two passes through names no drawing has, so
    // no rename lands on a file that is still to be moved.
    std::vector<std::pair<QString, QString>> parked;
    const QString tag = uniqueId().left(8);
    for (const QString &file : files) {
      const QString path = combinePath(dir, file);
      if (file == QLatin1String("labels.txt")) {
        auto removal = deleteFileOrDir(path);
        co_await removal;
        continue;
      }
      QString label = k < labels.size() ? labels[k] : QString();
      QStringList words = label.split(' ');
      if (words.size() >= 5 && words[0] == QLatin1String("CYCLE")) {
        // Old cycles were offset from the scaled picture's corner; the
        // current ones from the canvas centre.
        const double dx = stringToInt(words[2]);
        const double dy = stringToInt(words[3]);
        const double s = stringToInt(words[4]);
        // On a canvas 1000 wide, scale 50 and offset 100 give 250 + 100 - 500 = -150. At scale 100
        // the halves cancel and the offset stays as it was.
        words[2] = QString::number(roundHalfAway(W / 2 * s / 100 + dx - W / 2));
        words[3] = QString::number(roundHalfAway(s / 100 * H / 2 + dy - H / 2));
        label = words.join(' ');
      }
      // The length is the second dot-separated part: "0003.0012.png" gives "0012".
      const QStringList nameParts = file.split('.');
      // A name without a length part came from no known version; one frame
      // is the length of a fresh drawing.
      const QString length = nameParts.size() >= 2 ? nameParts[1] : QStringLiteral("0001");
      const bool blank = blanks.contains({i, k});
      layerText += padNumber(k, 4) + ":" + length + ":" + (blank ? "0" : "1") + ":" + label + "\n";
      const QString target = combinePath(dir, padNumber(k, 4) + ".png");
      const QString temp = combinePath(dir, "upgrade-" + tag + "-" + QString::number(k));
      auto move = moveFile(path, temp);
      const bool moved = co_await move;
      // If the first move failed, the file is still under its old name, so the second pass takes
      // it from there.
      parked.emplace_back(moved ? temp : path, target);
      ++k;
    }
    for (const auto &[from, to] : parked) {
      auto move = moveFile(from, to);
      co_await move;
    }
    writeTextFile(combinePath(dir, "layerData.txt"), layerText);
    ++i;
  }

  const QString backgroundDir = combinePath(root, "0000");
  createDir(backgroundDir);
  const QString backgroundTarget = combinePath(backgroundDir, "0000.png");
  auto move = moveFile(background, backgroundTarget);
  co_await move;
  writeTextFile(combinePath(backgroundDir, "layerData.txt"),
                "layerName:Background\nlayerOpacity:" + QString::number(opacities[0]) +
                    "\n0000:0000:" + (backgroundBlank ? "0" : "1") + ":\n");
  co_return true;
}

// Tells two outcomes apart: no value means the file cannot be opened, 0 means it opened with
// unknown length. The path is taken by value because a coroutine can outlive a caller's temporary.
QCoro::Task<std::optional<double>> ProjectFormatUpdater::openSound(QString path) {
  if (!soundDuration) co_return std::nullopt;
  auto probe = soundDuration(path);
  const std::optional<double> duration = co_await probe;
  co_return duration;
}

// Finds a sound file in the project root, opens it directly or through a WAV conversion, and moves
// it into a new layer folder numbered one above the highest. The version line is updated last,
// whether or not a sound was found.
QCoro::Task<void> ProjectFormatUpdater::updateFromVersion208() {
  const QString root = folderPath;
  qint64 highest = 0;
  QString soundName;
  // With several sound files in the root, the last one listed is used and the others stay where
  // they are.
  for (const QString &entry : contentsOfDir(root)) {
    const QString path = combinePath(root, entry);
    if (isLayerFolderName(entry) && isDirectory(path))
      highest = std::max(highest, stringToInt(entry));
    else if (!isDirectory(path) && isSoundFileName(entry))
      soundName = entry;
  }

  if (!soundName.isEmpty()) {
    const QString soundPath = combinePath(root, soundName);
    QString use = soundPath;
    double duration = 0;
    auto firstOpen = openSound(soundPath);
    std::optional<double> opened = co_await firstOpen;
    if (opened) {
      duration = *opened;
    } else {
      // The added underscore keeps the output apart from the source, so converting a .wav does not
      // write over the file being read.
      const QString converted = deletingPathExtension(soundPath) + "_." + "wav";
      if (convertSound) {
        auto conversion = convertSound(soundPath, converted);
        co_await conversion;
      }
      opened.reset();
      if (fileExists(converted)) {
        auto secondOpen = openSound(converted);
        opened = co_await secondOpen;
      }
      // The original is deleted only once the converted file has opened. Otherwise whatever the
      // conversion left is removed and the original stays in the root.
      if (opened) {
        auto removal = deleteFileOrDir(soundPath);
        co_await removal;
        use = converted;
        duration = *opened;
      } else {
        auto removal = deleteFileOrDir(converted);
        co_await removal;
        duration = 0;
      }
    }

    // A length of 0 gives no layer, because the number of frames could not be worked out.
    if (duration != 0) {
      double fps = 1;
      for (const QString &line : readTextFile(combinePath(root, "data.txt"))) {
        const QStringList parts = line.split(':');
        if (parts.size() >= 2 && parts[0] == QLatin1String("framesPerSecond")) {
          fps = stringToDouble(parts[1]);
          break;
        }
      }
      const QString layerDir = combinePath(root, padNumber(highest + 1, 4));
      createDir(layerDir);
      const QString usedName = lastPathComponent(use);
      const QString target = combinePath(layerDir, usedName);
      auto move = moveFile(use, target);
      co_await move;
      const double exact = duration * fps;
      // 10.5 seconds at 24 frames per second make 252 frames. The clamp holds the result to the
      // longest drawing the format reads, and a value that is not finite becomes 0.
      const qint64 frames =
          std::isfinite(exact) ? roundHalfAway(std::clamp(exact, 0.0, double(format::kMaxDrawingLength))) : 0;
      // Drawing 0000 is the lead-in gap, here empty, and drawing 0001 carries the sound's length.
      // The layer keeps the original file name as its name, while the audio line names the file
      // actually moved, which may be the converted one.
      writeTextFile(combinePath(layerDir, "layerData.txt"),
                    "layerName:" + soundName + "\nlayerOpacity:100\naudio:" + usedName +
                        "\n0000:0000:0:\n0001:" + padNumber(frames, 4) + ":0:0\n");
    }
  }
  updateData();
}

// Replaces the first appVersion line, for example "appVersion:2.08" by "appVersion:2.12", and
// writes the other lines back as read. Without such a line none is added.
void ProjectFormatUpdater::updateData() {
  const QString path = combinePath(folderPath, "data.txt");
  QStringList lines = readTextFile(path);
  for (QString &line : lines) {
    const QStringList parts = line.split(':');
    if (parts.size() >= 2 && parts[0] == QLatin1String("appVersion")) {
      line = "appVersion:" + appVersion;
      break;
    }
  }
  writeTextFile(path, lines.join('\n'));
}

}  // namespace zt
