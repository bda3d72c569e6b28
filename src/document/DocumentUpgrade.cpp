// Bringing a working copy written by an earlier version into the current
// layout before anything reads it. The upgrade itself is pure file work; the
// document supplies the two platform pieces it needs for an old project's
// sound file: the audio player that opens it and the encoder that converts it.

#include "document/DocumentUpgrade.h"

#include <qcoro/qcorotimer.h>

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>
#include <chrono>
#include <stdexcept>

#include "document/Document.h"
#include "document/DocumentHost.h"
#include "media/FFmpeg.h"
#include "model/ProjectFormatUpdater.h"
#include "utils/OnExit.h"

namespace zt {

using namespace std::chrono_literals;

QCoro::Task<std::optional<double>> platformSoundDuration(QString path) {
  QMediaPlayer player;
  player.setSource(QUrl::fromLocalFile(path));
  // The player loads in the background; a file it cannot read ends as
  // invalid media. The limit only keeps a stuck backend from stalling the
  // open for ever.
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    const auto status = player.mediaStatus();
    if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
        status == QMediaPlayer::EndOfMedia)
      break;
    if (status == QMediaPlayer::InvalidMedia || player.error() != QMediaPlayer::NoError ||
        clock.elapsed() > 10000)
      co_return std::nullopt;
    auto tick = QCoro::sleepFor(10ms);
    co_await tick;
  }
  // Some backends report the duration just after the media is loaded.
  clock.restart();
  while (player.duration() <= 0 && clock.elapsed() < 1000) {
    auto tick = QCoro::sleepFor(10ms);
    co_await tick;
  }
  co_return player.duration() > 0 ? player.duration() / 1000.0 : 0.0;
}

QCoro::Task<bool> ffmpegConvertSound(QString in, QString out, std::shared_ptr<FFmpegControl> runs) {
  QStringList arguments;
  arguments << "-i" << FFmpeg::fileArgument(in) << FFmpeg::fileArgument(out);
  if (!runs) runs = std::make_shared<FFmpegControl>();
  FFmpeg runner;
  runner.withTimeLimit(FFmpeg::timeLimitFor(QFileInfo(in).size()));
  try {
    auto run = runner.execute(arguments, {}, runs);
    const int code = co_await run;
    // What a stopped run left is no sound.
    if (code != 0 && runs->stopped()) QFile::remove(out);
    co_return true;
  } catch (const FFmpegError &e) {
    qInfo().noquote() << e.what();
  }
  co_return false;
}

ProjectFormatUpdater makeProjectFormatUpdater(const QString &copy, std::shared_ptr<FFmpegControl> runs) {
  ProjectFormatUpdater updater(copy);
  updater.soundDuration = platformSoundDuration;
  updater.convertSound = [runs](QString in, QString out) { return ffmpegConvertSound(in, out, runs); };
  return updater;
}

QCoro::Task<void> Document::upgradeWorkingCopy() {
  auto keep = weak_from_this().lock();
  // An old project's sound may be converted on the way: Escape stops that
  // (the project then opens without the sound).
  auto runs = std::make_shared<FFmpegControl>();
  ProjectFormatUpdater updater = makeProjectFormatUpdater(getWorkingPathOfThisProject(), runs);
  updater.appVersion = host()->appVersionString();
  DocumentHost *h = host();
  h->setEscapeHandler([runs] {
    if (!runs->cancelled()) qInfo() << "sound conversion stopped";
    runs->cancel();
  });
  OnExit noEscape([h] { h->setEscapeHandler({}); });
  auto upgrade = updater.update();
  co_await upgrade;
  // A refused upgrade leaves the copy as it was; opening it as if it were
  // current would read an earlier layout wrongly.
  if (!updater.failure.isEmpty()) {
    // Name the project folder the artist opened, not the working copy.
    QString why = updater.failure;
    if (!untitled && !savedPath.isEmpty()) why.replace(getWorkingPathOfThisProject(), savedPath);
    throw std::runtime_error(why.toStdString());
  }
}

}  // namespace zt
