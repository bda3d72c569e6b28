// Sound layers: the mix of every sound layer into "mixedAudio.wav", a layer's
// duration and waveform, the split of a clip at the playhead, the colours of
// a sound layer's row and the undo of clip timing.

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include "document/Await.h"
#include "document/Document.h"
#include "document/DocumentUpgrade.h"
#include "document/EditGuard.h"
#include "document/MovieLength.h"
#include "document/XoAudioPlayer.h"
#include "media/FFmpeg.h"
#include "media/MixBounds.h"
#include "media/SoundMix.h"
#include "model/ProjectFormat.h"
#include "utils/ActionQueue.h"
#include "utils/BoundedRead.h"
#include "utils/Utils.h"

namespace zt {

namespace {

QString mixedAudioPath(const Document &d) {
  return combinePath(d.getWorkingPathOfThisProject(), QStringLiteral("mixedAudio.wav"));
}

// One ffmpeg run over inputs of `inputBytes` in all, within the time they
// take at most; false when the program could not be started, failed or ran
// out of time.
QCoro::Task<bool> runFFmpeg(QStringList arguments, qint64 inputBytes) {
  try {
    FFmpeg runner;
    runner.withTimeLimit(FFmpeg::timeLimitFor(inputBytes));
    auto run = runner.execute(std::move(arguments));
    const int code = co_await run;
    co_return code == 0;
  } catch (const FFmpegError &e) {
    qInfo().noquote() << e.what();
    co_return false;
  }
}

QCoro::Task<void> mixTask(std::weak_ptr<Document> weak, quint64 generation,
                          std::vector<sound::MixInput> inputs, double fps, QString target, qint64 skipped) {
  auto stillNewest = [&]() {
    auto d = weak.lock();
    return d && d->mixGeneration == generation;
  };
  if (inputs.empty()) {
    if (!stillNewest()) co_return;
    ZT_AWAIT(deleteFileOrDir(target));
    if (auto d = weak.lock(); d && d->mixGeneration == generation) d->mixingAudio = false;
    co_return;
  }
  // Each request writes its own file: two mixes in flight never write into
  // one file, and the one in place is always whole.
  const QString scratch = combinePath(tempFolder(), "mix-" + uniqueId() + ".wav");
  // Its work grows with what it reads and with the length of sound it
  // writes (at most a second of 48 kHz 16-bit stereo for each second of
  // the clips).
  qint64 inputBytes = 0;
  for (const sound::MixInput &in : inputs)
    inputBytes += QFileInfo(in.path).size() + qint64(double(std::max<qint64>(0, in.leadIn + in.clipLength)) /
                                                     std::max(fps, 1.0) * 192000.0);
  auto run = runFFmpeg(sound::mixArguments(inputs, fps, scratch), inputBytes);
  const bool ran = co_await run;
  if (!stillNewest()) {
    deleteFileOrDirSync(scratch);
    co_return;
  }
  auto player = std::make_shared<XoAudioPlayer>();
  bool loaded = false;
  if (skipped > 0 && ran && QFile::exists(scratch)) {
    // A mix that leaves out part of its lead-in is the player's own and
    // stays in the temporary folder: saved as the project's mix, it would
    // be played from the movie's start. The project keeps no mix then, and
    // the next open makes it again.
    deleteFileOrDirSync(target);
    player->deleteFileWithPlayer = true;
    const auto lead = std::chrono::microseconds(qint64(double(skipped) / fps * 1e6));
    auto load = player->setSourceDeviceFile(scratch, lead);
    loaded = co_await load;
  } else if (ran && QFile::exists(scratch) && publishFile(scratch, target)) {
    auto load = player->setSourceDeviceFile(target);
    loaded = co_await load;
  } else {
    deleteFileOrDirSync(scratch);
  }
  auto d = weak.lock();
  if (!d || d->mixGeneration != generation) co_return;
  if (loaded) {
    d->audioPlayer = player;
    d->audioDuration = player->getDuration();
  } else {
    d->audioPlayer.reset();
    d->audioDuration.reset();
    deleteFileOrDirSync(target);
  }
  d->mixingAudio = false;
}

}  // namespace

std::vector<sound::MixInput> Document::mixInputs() {
  std::vector<sound::MixInput> inputs;
  const qint64 movie = movieLengthOf(layers);
  for (qint64 i = 0; i < qint64(layers.size()); ++i) {
    const Layer &l = layers[size_t(i)];
    if (!l.audioFile || l.opacity <= 0 || l.drawings.size() < 2) continue;
    const std::optional<QString> found = format::soundFileIn(getLayerDir(i), *l.audioFile);
    if (!found || !fileExists(*found)) continue;
    const QString path = *found;
    sound::MixInput in;
    in.path = path;
    in.inPoint = stringToInt(l.drawings[1].label);
    in.clipLength = l.drawings[1].length;
    in.leadIn = l.drawings[0].length;
    in.volume = double(l.opacity) / 100.0;
    std::optional<qint64> soundMs;
    if (l.soundDuration) soundMs = qint64(l.soundDuration->count());
    if (!sound::boundToMovie(in, movie, framesPerSecond, soundMs)) continue;
    inputs.push_back(in);
  }
  return inputs;
}

void Document::mixAudio() {
  const quint64 generation = ++mixGeneration;
  mixingAudio = true;
  if (audioPlayer) {
    auto old = std::move(audioPlayer);
    audioPlayer.reset();
    detach([](std::shared_ptr<XoAudioPlayer> p) -> QCoro::Task<void> {
      ZT_AWAIT(p->stop());
      ZT_AWAIT(p->release());
    }(old));
  }
  audioDuration.reset();
  std::vector<sound::MixInput> inputs = mixInputs();
  const qint64 skipped = sound::skipLeadIn(inputs, framesPerSecond);
  detach(mixTask(weak_from_this(), generation, std::move(inputs), framesPerSecond, mixedAudioPath(*this),
                 skipped));
}

QCoro::Task<bool> Document::openMixedAudio(QString path) {
  auto keep = weak_from_this().lock();
  auto player = std::make_shared<XoAudioPlayer>();
  auto load = player->setSourceDeviceFile(path);
  if (!co_await load) co_return false;
  audioPlayer = player;
  audioDuration = player->getDuration();
  // Silent while the saved position is restored; set-up pauses it and turns
  // it up again at its end.
  ZT_AWAIT(player->setVolume(0));
  co_return true;
}

QCoro::Task<void> Document::getWaveform(qint64 layer) {
  auto keep = weak_from_this().lock();
  if (!validLayer(layer) || !layers[size_t(layer)].audioFile) co_return;
  const QString name = *layers[size_t(layer)].audioFile;
  const std::optional<QString> found = format::soundFileIn(getLayerDir(layer), name);
  if (!found) co_return;
  const QString file = *found;
  auto probe = platformSoundDuration(file);
  const std::optional<double> seconds = co_await probe;
  if (!seconds) co_return;
  // The layers may have been renumbered meanwhile: the result belongs to the
  // layer that still holds this sound.
  const std::function<Layer *()> owner = [&]() -> Layer * {
    for (Layer &l : layers)
      if (l.audioFile == name && combinePath(getLayerDirWithoutCreating(l.index), name) == file) return &l;
    return nullptr;
  };
  if (Layer *l = owner()) l->soundDuration = std::chrono::milliseconds(qint64(*seconds * 1000.0 + 0.5));
  // A file of its own for each run: runs for several layers may overlap.
  const QString scratch = combinePath(tempFolder(), "waveformData-" + uniqueId());
  auto run = runFFmpeg(sound::waveformArguments(file, scratch), QFileInfo(file).size());
  const bool ran = co_await run;
  QFile f;
  if (ran && openRegularFile(f, scratch) == ReadFailure::None) {
    const QByteArray bytes = f.readAll();
    if (Layer *l = owner()) l->waveform = sound::waveformFromSamples(bytes);
  }
  f.close();
  deleteFileOrDirSync(scratch);
}

std::optional<Document::RowColours> Document::greenAudioLayer(qint64 layer) {
  if (layer <= 0 || !validLayer(layer)) return std::nullopt;
  RowColours c = layers[size_t(layer)].isSoundLayer() ? RowColours{0xFF384D37, 0xFF7FAD7D}
                                                      : RowColours{0xFF2B2B2B, 0xFF797979};
  if (rowColoursChanged) rowColoursChanged(layer, c);
  return c;
}

QCoro::Task<void> Document::splitAudio() {
  auto keep = weak_from_this().lock();
  if (!mayEditLayer(*this, currentLayer, LayerEdit::properties) ||
      !layers[size_t(currentLayer)].isSoundLayer() || layers[size_t(currentLayer)].drawings.size() < 2)
    co_return;
  const qint64 source = currentLayer;
  const qint64 t = playhead;
  const Layer &l = layers[size_t(source)];
  const qint64 a = l.drawings[0].length, b = l.drawings[1].length, c = stringToInt(l.drawings[1].label);
  if (!(a < t && t < a + b)) co_return;

  layersReady = false;
  history.appendDirect(std::make_unique<BeginAction>());
  ZT_AWAIT(addLayerPressed(2, source));
  layersReady = false;

  auto out = std::make_unique<AudioDurationAction>();
  out->dragType = DragType::outPoint;
  out->int1 = a;
  out->int2 = b;
  out->int3 = c;
  out->int4 = source;
  out->int6 = t - a - b;
  AudioDurationAction &outRef = *out;
  addAction(std::move(out));
  redo_audioDuration(outRef);

  auto in = std::make_unique<AudioDurationAction>();
  in->dragType = DragType::inPoint;
  in->int1 = a;
  in->int2 = b;
  in->int3 = c;
  in->int4 = currentLayer;
  in->int6 = t - a;
  AudioDurationAction &inRef = *in;
  addAction(std::move(in));
  redo_audioDuration(inRef);

  history.appendDirect(std::make_unique<EndAction>());
  layersReady = true;
  mixAudio();
  updateChanged();
  ZT_AWAIT(refreshLayers());
  timingChanged();
}

void Document::applyAudioDuration(qint64 layer, std::optional<qint64> leadIn, std::optional<qint64> clip,
                                  std::optional<qint64> inPoint) {
  Layer &l = layers[size_t(layer)];
  if (leadIn) l.drawings[0].length = std::max<qint64>(0, *leadIn);
  if (clip) l.drawings[1].length = std::max<qint64>(1, *clip);
  if (inPoint) l.drawings[1].label = QString::number(std::max<qint64>(0, *inPoint));
  saveLayerData(layer);
  refreshFrames();
  // The clip may have made the movie longer or shorter: the range's end
  // field and the frame counter follow.
  refreshMovieLength();
  mixAudio();
  if (invalidateCell && validDrawing(currentLayer, currentDrawing))
    invalidateCell(currentLayer, currentDrawing);
  timingChanged();
}

bool Document::undo_audioDuration(AudioDurationAction &a) {
  const qint64 i1 = a.int1.value_or(0), i2 = a.int2.value_or(1), i3 = a.int3.value_or(0),
               i4 = a.int4.value_or(-1);
  if (!validDrawing(i4, 1)) return false;
  switch (a.dragType) {
    case DragType::inPoint:
      applyAudioDuration(i4, i1, i2, i3);
      break;
    case DragType::outPoint:
      applyAudioDuration(i4, std::nullopt, i2, std::nullopt);
      break;
    case DragType::move:
      applyAudioDuration(i4, i1, std::nullopt, std::nullopt);
      break;
  }
  return true;
}

bool Document::redo_audioDuration(AudioDurationAction &a) {
  const qint64 i1 = a.int1.value_or(0), i2 = a.int2.value_or(1), i3 = a.int3.value_or(0),
               i4 = a.int4.value_or(-1);
  if (!validDrawing(i4, 1)) return false;
  const qint64 d = a.int6.value_or(0);
  switch (a.dragType) {
    case DragType::inPoint:
      applyAudioDuration(i4, i1 + d, i2 - d, i3 + d);
      break;
    case DragType::outPoint:
      applyAudioDuration(i4, std::nullopt, i2 + d, std::nullopt);
      break;
    case DragType::move:
      applyAudioDuration(i4, i1 + d, std::nullopt, std::nullopt);
      break;
  }
  return true;
}

}  // namespace zt
