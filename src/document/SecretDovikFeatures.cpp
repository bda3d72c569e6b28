/*
 * Runs sequences of ordinary Document commands: building, copying, pasting and selecting cycles,
 * resizing the canvas by the camera, exporting a layout and preparing projects from videos. The
 * cycle tools that work on an existing cycle find it through currentCycleRange, and copyCycle
 * hands its range to pasteCycle in the document's copiedCycleRange. The longer tools are
 * coroutines that wait for each command before the next, since later steps build on the current
 * layer, playhead or canvas size left by earlier ones. importPimbleRef saves the defaults and then
 * passes the chosen videos to importPimbleRef2.
 */
#include "document/SecretDovikFeatures.h"

#include <QDebug>
#include <QFileInfo>
#include <QPainter>
#include <QStandardPaths>
#include <cmath>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentHost.h"
#include "document/EditGuard.h"
#include "document/SelectionBox.h"
#include "timeline/Camera.h"
#include "timeline/Timing.h"
#include "utils/Png.h"
#include "utils/Prefs.h"
#include "utils/Utils.h"

namespace zt {

bool hiddenFeaturesEnabled = false;

void readHiddenFeaturesMarker() {
  // An empty path means the system names no documents folder, and the features stay off. Only the
  // marker's existence counts; its content is not read.
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  hiddenFeaturesEnabled =
      !documents.isEmpty() && QFileInfo::exists(combinePath(documents, hiddenFeaturesMarker));
}

std::vector<SecretDovikFeatures::MenuEntry> SecretDovikFeatures::secretDovikMenu() {
  // The divider has a null `run`, and calling an empty std::function throws, so a caller must test
  // the title or the function first.
  return {
      {QStringLiteral("Three drawing cycle"), threeDrawingCycle},
      {QStringLiteral("Copy cycle"), copyCycle},
      {QStringLiteral("Paste cycle"), pasteCycle},
      {QStringLiteral("Edit cycle"), editCycle},
      {QString(), nullptr},
      {QStringLiteral("Scale up"), scaleUp},
      {QStringLiteral("Crop to camera"), cropToCamera},
  };
}

std::optional<std::pair<qint64, qint64>> SecretDovikFeatures::currentCycleRange(Document &d) {
  if (!d.validDrawing(d.currentLayer, d.currentDrawing)) return std::nullopt;
  if (d.isValidCycle(d.currentLayer, d.currentDrawing))
    return d.getCycleRange(d.currentLayer, d.currentDrawing);
  // The current drawing is no cycle itself but may be one that a cycle repeats; `owner` is then
  // the index of that cycle's drawing, and negative when there is none.
  const qint64 owner = d.findPartofcycle(d.currentLayer, d.currentDrawing);
  if (owner < 0) return std::nullopt;
  return d.getCycleRange(d.currentLayer, owner);
}

// ---- cycles --------------------------------------------------------------------------------

QCoro::Task<void> SecretDovikFeatures::threeDrawingCycle(Document &d) {
  // Holds a share of the document across the suspensions below, so that closing it elsewhere
  // cannot destroy `d` halfway.
  auto keep = d.weak_from_this().lock();
  const Drawing *cell = d.currentCell();
  // A length of at least 7 keeps start + 6, the last place a drawing is added, inside the original
  // drawing. Leaving here, before BeginAction, means no group is left open in the history.
  if (!cell || cell->length <= 6 || !mayEditCurrentLayer(d, LayerEdit::timing)) co_return;
  DocumentHost::FreezeScope frozen(*d.host(), true, &d);
  const qint64 start = d.firstFrameOfDrawing(d.currentLayer, d.currentDrawing);
  d.history.appendDirect(std::make_unique<BeginAction>());
  // For a drawing that starts at frame 10, the playhead visits 12, 14 and 16. Each scrub is
  // awaited so that addDrawing works at the new position.
  for (qint64 k : {2, 4, 6}) {
    d.setPlayhead(start + k);
    ZT_AWAIT(d.scrub());
    ZT_AWAIT(d.addDrawing(2));
  }
  ZT_AWAIT(d.makeCycle(3));
  d.setPlayhead(start + 2);
  ZT_AWAIT(d.scrub());
  d.history.appendDirect(std::make_unique<EndAction>());
  frozen.release();
}

QCoro::Task<void> SecretDovikFeatures::copyCycle(Document &d) {
  // Stores the pair of indices and no pictures; pasteCycle loads those when it runs. Without a
  // cycle at the current drawing, the range copied earlier stays.
  if (auto range = currentCycleRange(d)) d.copiedCycleRange = range;
  co_return;
}

QCoro::Task<void> SecretDovikFeatures::pasteCycle(Document &d) {
  auto keep = d.weak_from_this().lock();
  const auto target = currentCycleRange(d);
  if (!target || !d.copiedCycleRange || !mayEditCurrentLayer(d, LayerEdit::timing)) co_return;
  DocumentHost::FreezeScope frozen(*d.host(), true, &d);
  // Taken before the clicks below, so the playhead can be put back at the end and every step stays
  // on the same layer.
  const qint64 frame = d.playhead;
  const qint64 layer = d.currentLayer;
  d.history.appendDirect(std::make_unique<BeginAction>());
  qint64 i = d.copiedCycleRange->first, j = target->first;
  // Both ranges advance together and the shorter one ends the loop. With 2 to 4 copied onto 7 to
  // 11, the pairs are 2 to 7, 3 to 8 and 4 to 9, and drawings 10 and 11 keep their pictures.
  for (; i <= d.copiedCycleRange->second && j <= target->second; ++i, ++j) {
    if (!d.validDrawing(layer, i) || !d.validDrawing(layer, j)) break;
    ZT_AWAIT(d.performClick(layer, j));
    auto load = d.loadFromFile(layer, i);
    // A picture that is not as wide as the canvas is not pasted; d.blank goes in its place.
    const QImage picture = co_await load;
    // The copied drawing floats over the whole canvas and is put down at once.
    ZT_AWAIT(d.pasteImage(picture.width() == d.canvasWidth ? picture : d.blank));
    ZT_AWAIT(d.selectNonePressed());
  }
  // After the loop `j` is one past the last drawing filled, which may not exist.
  if (d.validDrawing(layer, j)) ZT_AWAIT(d.performClick(layer, j));
  d.setPlayhead(frame);
  ZT_AWAIT(d.scrub());
  d.history.appendDirect(std::make_unique<EndAction>());
  frozen.release();
}

QCoro::Task<void> SecretDovikFeatures::editCycle(Document &d) {
  auto keep = d.weak_from_this().lock();
  const auto range = currentCycleRange(d);
  if (!range || !mayEditCurrentLayer(d, LayerEdit::timing)) co_return;
  DocumentHost::FreezeScope frozen(*d.host(), true, &d);
  d.history.appendDirect(std::make_unique<BeginAction>());
  const qint64 layer = d.currentLayer;
  ZT_AWAIT(d.performClick(layer, range->first));
  // Cleared after the click, so that the selection ends up holding the cycle's drawings and
  // nothing the click itself selected.
  d.selectedDrawings.clear();
  for (qint64 k = range->first; k <= range->second; ++k) d.selectedDrawings.emplace_back(layer, k);
  d.tintSelectedDrawings();
  ZT_AWAIT(d.loadSelectedDrawings());
  d.history.appendDirect(std::make_unique<EndAction>());
  frozen.release();
}

// ---- canvas operations driven by the camera -------------------------------------------------

QCoro::Task<void> SecretDovikFeatures::scaleUp(Document &d) {
  auto keep = d.weak_from_this().lock();
  const double s = d.keyAtFrame(d.playhead).zoom / 100.0;
  // Written as !(s > 0) so that a NaN is turned away along with zero and negative zooms. A zoom of
  // 100 leaves nothing to scale, while one below 100 goes on and shrinks the canvas.
  if (!(s > 0) || s == 1) co_return;
  const qint64 camW = d.cameraWidth, camH = d.cameraHeight;
  auto resize = d.setResolution(std::llround(double(d.canvasWidth) * s),
                                std::llround(double(d.canvasHeight) * s), false, 4, camW, camH);
  co_await resize;
  // The camera keeps its pixel size and sees the same picture.
  d.cameraWidth = std::llround(double(d.cameraWidth) / s);
  d.cameraHeight = std::llround(double(d.cameraHeight) / s);
  // Dividing all keys by one factor keeps their proportions: at a playhead zoom of 200, s is 2, so
  // 200 becomes 100 and a key of 300 becomes 150.
  for (auto &[frame, key] : d.keyframes) key.zoom /= s;
  d.staticCamera.zoom /= s;
  d.saveCameraKeyframes();
  d.updateChanged();
}

QCoro::Task<void> SecretDovikFeatures::cropToCamera(Document &d) {
  auto keep = d.weak_from_this().lock();
  const Keyframe k = d.keyAtFrame(d.playhead);
  const double z = k.zoom / 100.0;
  if (!(z > 0)) co_return;
  const qint64 camW = d.cameraWidth, camH = d.cameraHeight;
  // The camera's centre is the canvas centre moved by k.x and k.y, and it sees its size divided by
  // z. With a 2120 x 1280 canvas, a 1920 x 1080 camera, zoom 200 and no offset, left is 580 and
  // top is 370, so the first size is 1640 x 1010 and the second 1160 x 740.
  const qint64 left = std::llround(double(d.canvasWidth) / 2 + k.x - double(camW) / z / 2);
  const qint64 top = std::llround(double(d.canvasHeight) / 2 + k.y - double(camH) / z / 2);
  // First the camera's corner to 100 px from the left and top edges, then
  // the size of what it sees with 100 px all round.
  auto first = d.setResolution(d.canvasWidth - left + 100, d.canvasHeight - top + 100, true, 8, camW, camH);
  co_await first;
  auto second = d.setResolution(std::llround(double(camW) / z) + 200, std::llround(double(camH) / z) + 200,
                                true, 0, camW, camH);
  co_await second;
}

// ---- layout export ---------------------------------------------------------------------------

QString SecretDovikFeatures::layoutExportFolder() {
  const QString chosen = getPrefs(QStringLiteral("layoutExportFolder"), QString());
  // An empty preference counts as none chosen.
  return chosen.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) : chosen;
}

QCoro::Task<QStringList> SecretDovikFeatures::exportLayout(Document &d) {
  auto keep = d.weak_from_this().lock();
  QStringList written;
  const std::vector<UniqueFrame> runs = d.getUniqueFrames(d.playhead + 1, d.playhead + 1, true);
  if (runs.empty()) co_return written;
  // A reference into `runs`, which lives in the coroutine's frame and so outlasts the awaits
  // below.
  const UniqueFrame &run = runs.front();
  const QString folder = layoutExportFolder();
  createDir(folder);
  const int W = int(d.canvasWidth), H = int(d.canvasHeight);
  const std::function<QImage()> canvas = [W, H] {
    QImage img(W, H, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
  };
  // A file that cannot be written is logged and left out of the result, and the remaining ones are
  // still tried, so the caller may get fewer than three paths.
  const std::function<void(const QImage &, const QString &)> save = [&written](const QImage &img,
                                                                               const QString &path) {
    if (writePngFile(path, img))
      written << path;
    else
      qInfo().noquote() << "cannot write" << path;
  };

  // The background drawing.
  {
    QImage bg = canvas();
    auto load = d.loadFromFile(0, 0);
    const QImage image = co_await load;
    QPainter p(&bg);
    p.setOpacity(hundredTo255(d.layers[0].opacity) / 255.0);
    // An image of 1 x 1 stands for a drawing without a picture; stretching it over the canvas
    // would be wrong, so the file stays transparent.
    if (image.width() > 1 || image.height() > 1) p.drawImage(QRect(0, 0, W, H), image);
    p.end();
    save(bg, combinePath(folder, d.projectName() + "-bg-v01.png"));
  }
  // The characters: every target of the run, bottom to top, with its
  // layer's opacity and cycle transform; no blend modes or clipping.
  {
    QImage chars = canvas();
    QPainter p(&chars);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const CycleTarget &t : run.targets) {
      // Layer 0 is left out because the background has a file of its own.
      if (t.size() < 2 || t[0] == 0 || !d.validDrawing(t[0], t[1])) continue;
      auto load = d.loadFromFile(t[0], t[1]);
      const QImage image = co_await load;
      if (image.width() <= 1 && image.height() <= 1) continue;
      const QRectF r = d.transformDrawingsForCycleAndResize(t, QRectF(0, 0, W, H));
      p.setOpacity(hundredTo255(d.layers[size_t(t[0])].opacity) / 255.0);
      // Only the position loses its fraction, towards zero: 12.7 becomes 12 and -3.6 becomes -3.
      // The size stays as computed.
      p.drawImage(QRectF(std::trunc(r.x()), std::trunc(r.y()), r.width(), r.height()), image);
    }
    p.end();
    save(chars, combinePath(folder, "characters.png"));
  }
  // The camera frame of the run's first frame.
  {
    QImage frame = canvas();
    const Keyframe k = d.keyAtFrame(run.firstFrame);
    QPainter p(&frame);
    // QPainter applies the last transform first: the outline is scaled and turned about the canvas
    // centre, then moved by the key. At zoom 200 a 1920 x 1080 camera is drawn 960 x 540, and the
    // pen shrinks with it.
    p.translate(k.x, k.y);
    p.translate(W / 2.0, H / 2.0);
    p.rotate(k.rotation);
    p.scale(1 / (k.zoom / 100.0), 1 / (k.zoom / 100.0));
    p.translate(-W / 2.0, -H / 2.0);
    p.setPen(QPen(Qt::black, 2));
    p.drawRect(QRect(int((d.canvasWidth - d.cameraWidth) / 2), int((d.canvasHeight - d.cameraHeight) / 2),
                     int(d.cameraWidth), int(d.cameraHeight)));
    p.end();
    save(frame, combinePath(folder, "frame.png"));
  }
  co_return written;
}

// ---- the shot preparation --------------------------------------------------------------------

QString SecretDovikFeatures::preparedProjectPath(const QString &video) {
  const QFileInfo info(video);
  QString name = info.fileName();
  const QString tail = QStringLiteral("-ref.mov");
  // "a12-ref.mov" gives "a12-v01.zt". Any other name keeps its extension, so "a12.mp4" gives
  // "a12.mp4-v01.zt"; the match is case-sensitive.
  if (name.endsWith(tail)) name.chop(tail.size());
  return combinePath(info.absolutePath(), name + "-v01.zt");
}

QCoro::Task<void> SecretDovikFeatures::importPimbleRef(DocumentHost &host) {
  auto ask = host.openPanelMultiple(QStringLiteral("Import video"), {"mov", "mp4", "m4v"});
  const std::optional<QStringList> videos = co_await ask;
  // A cancelled panel ends here, before any preference is changed.
  if (!videos || videos->isEmpty()) co_return;
  // Named first: temporaries built inside a coroutine's statement are
  // not to be trusted with this compiler.
  const std::vector<std::pair<QString, PrefValue>> defaults{
      {QStringLiteral("defaultframerate"), PrefValue(23.976)},
      {QStringLiteral("defaultwidth"), PrefValue(qint64(1920))},
      {QStringLiteral("defaultheight"), PrefValue(qint64(1080))},
      {QStringLiteral("defaultMarginX"), PrefValue(qint64(0))},
      {QStringLiteral("defaultMarginY"), PrefValue(qint64(0))}};
  savePrefsNow(defaults);
  ZT_AWAIT(importPimbleRef2(host, *videos, 0));
}

// `videos` is taken by value so that the coroutine owns the list while it is suspended.
QCoro::Task<void> SecretDovikFeatures::importPimbleRef2(DocumentHost &host, QStringList videos, int index) {
  for (; index < videos.size(); ++index) {
    const QString video = videos[index];
    const QString target = preparedProjectPath(video);
    // An earlier prepared project is never replaced.
    if (QFileInfo::exists(target)) {
      ZT_AWAIT(host.myalert(QStringLiteral("%1 already exists; it was left as it is.").arg(target)));
      continue;
    }
    auto opening = host.openFromUrl(std::nullopt);
    std::shared_ptr<Document> doc = co_await opening;
    // Without a document the whole run ends, and the videos after this one are not prepared.
    if (!doc) co_return;
    Document &d = *doc;
    ZT_AWAIT(d.importVideo2({video}, true));
    // Fits the movie into the visible timeline with 20 px to spare, so it has to follow the import
    // that sets movieLength. A width of 1220 and 600 frames give 2 px per frame; 10 frames would
    // give 120 and are held at 30.
    d.setTimelineZoom(
        std::clamp((d.visibleTimelineWidth - 20) / double(std::max<qint64>(d.movieLength, 1)), 0.1, 30.0), 0);
    {
      auto record = std::make_unique<LinkSettingAction>();
      // int3 takes the setting before the change and int6 the one after it, so the record must be
      // filled on both sides of the assignment.
      record->int3 = d.linkSetting;
      d.linkSetting = timing::linkMaintain;
      record->int6 = d.linkSetting;
      d.addAction(std::move(record));
      d.setLinkSettingButton();
    }
    // A video without sound makes no sound layer: its name is skipped.
    if (d.validLayer(3) && d.layers[3].isSoundLayer())
      ZT_AWAIT(d.layerNameChanged(3, QStringLiteral("audio")));
    if (d.validLayer(2)) ZT_AWAIT(d.layerNameChanged(2, QStringLiteral("boards")));
    if (d.validDrawing(1, 0)) {
      // The click makes this drawing current before its duration is set to the whole movie. The
      // layer moves up last, because the steps before it address it as layer 1.
      ZT_AWAIT(d.performClick(1, 0));
      d.durationField = d.movieLength;
      ZT_AWAIT(d.drawingDurationSliderChanged());
      ZT_AWAIT(d.layerNameChanged(1, QStringLiteral("layout")));
      if (d.validLayer(2)) ZT_AWAIT(d.moveLayerUp(1));
    }
    for (qint64 l : {2, 1, 0})
      if (d.validLayer(l) && !d.layers[size_t(l)].isSoundLayer()) ZT_AWAIT(d.changeOpacity(l, 50, true));
    d.playbackStartField = 25;
    ZT_AWAIT(d.playbackRangeStartChanged());
    // A movie of 240 frames plays from 25 to 216.
    d.playbackEndField = d.movieLength - 24;
    ZT_AWAIT(d.playbackRangeEndChanged());
    auto resize = d.setResolution(2120, 1280, true, 4, 1920, 1080);
    co_await resize;
    d.untitled = false;
    d.savedPath = target;
    auto saving = d.saveTo(target);
    const bool saved = co_await saving;
    // After a failed save the document still counts as changed.
    if (saved) d.changed = false;
    host.projectPickerInvalidate();
    // Each project is closed before the next video's turn, except that of the last video in the
    // list, which stays open.
    if (videos.size() > 1 && index < videos.size() - 1) ZT_AWAIT(d.close());
  }
}

}  // namespace zt
