#include "document/XoAudioPlayer.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QDebug>
#include <QMediaDevices>
#include <cstring>
#include <functional>

namespace zt {

// The samples of the file from the position last sought, and silence while
// paused or past the end: the sink keeps running, so a resume costs no
// stream start and is heard at once.
class XoAudioPlayer::Source {
 public:
  Source(const QString &path, const sound::WavInfo &info) : file_(path), info_(info) {}
  bool openFile() { return file_.open(QIODevice::ReadOnly); }
  // `silence` bytes of silence come first, then the file from the offset.
  void seekTo(qint64 byteOffset, qint64 silence = 0) {
    pos_ = byteOffset;
    file_.seek(byteOffset);
    delivered_ = 0;
    silence_ = silence;
  }
  bool playing = false;
  // Bytes of sound handed to the sink since the last seek.
  qint64 delivered_ = 0;
  std::function<void()> ended;

  // Fills `max` bytes (whole frames) with sound or silence.
  qint64 read(char *data, qint64 max) {
    max -= max % std::max(1, info_.bytesPerFrame);
    qint64 n = 0;
    const char silence = info_.sample == sound::WavInfo::Sample::UInt8 ? char(0x80) : 0;
    if (playing && silence_ > 0) {
      n = std::min(max, silence_);
      std::memset(data, silence, size_t(n));
      silence_ -= n;
      delivered_ += n;
    }
    if (playing && n < max) {
      const qint64 want = std::min(max - n, end() - pos_);
      const qint64 got = want > 0 ? file_.read(data + n, want) : 0;
      if (got > 0) {
        pos_ += got;
        delivered_ += got;
        n += got;
      }
      if (pos_ >= end() && playing) {
        playing = false;
        if (ended) ended();
      }
    }
    if (n < max) std::memset(data + n, silence, size_t(max - n));
    return max;
  }

 private:
  qint64 end() const { return info_.dataOffset + info_.frames * info_.bytesPerFrame; }
  QFile file_;
  sound::WavInfo info_;
  qint64 pos_ = 0;
  qint64 silence_ = 0;
};

XoAudioPlayer::XoAudioPlayer() {
  // The sink is fed here rather than pulling from a device: a sound server
  // starts a stream only once its buffer has been filled, and Qt's pull mode
  // with a short buffer can stop after its first read. Keeping the buffer
  // full from a fine timer plays at the device's own pace, and the short
  // buffer keeps a seek or a snippet's end close to its time.
  feed_.setTimerType(Qt::PreciseTimer);
  feed_.setInterval(5);
  connect(&feed_, &QTimer::timeout, this, &XoAudioPlayer::feed);
}

void XoAudioPlayer::feed() {
  if (!sink_ || !output_ || !source_) return;
  const qint64 frame = std::max(1, info_->bytesPerFrame);
  qint64 room = sink_->bytesFree();
  room -= room % frame;
  if (room <= 0) return;
  if (qint64(buffer_.size()) < room) buffer_.resize(size_t(room));
  const qint64 n = source_->read(buffer_.data(), room);
  output_->write(buffer_.data(), n);
}

XoAudioPlayer::~XoAudioPlayer() {
  stopSink();
  source_.reset();
  if (deleteFileWithPlayer && !sourcePath.isEmpty()) QFile::remove(sourcePath);
}

QCoro::Task<bool> XoAudioPlayer::setSourceDeviceFile(QString path, std::chrono::microseconds lead) {
  stopSink();
  playing_ = false;
  sourcePath = path;
  leadUs_ = std::max<qint64>(0, lead.count());
  source_.reset();
  info_ = sound::readWavFile(path);
  if (!info_) co_return false;
  auto source = std::make_unique<Source>(path, *info_);
  source->ended = [this] { playing_ = false; };
  if (!source->openFile()) {
    info_.reset();
    co_return false;
  }
  source_ = std::move(source);
  // The stream starts at once with silence, so the first snippet is not
  // held back by the sound server's start of a stream.
  ensureSink();
  co_return true;
}

std::optional<std::chrono::microseconds> XoAudioPlayer::getDuration() const {
  if (!info_) return std::nullopt;
  return std::chrono::microseconds(leadUs_ + info_->durationUs());
}

bool XoAudioPlayer::hasSink() const {
  return sink_ && sink_->error() == QAudio::NoError;
}

void XoAudioPlayer::stopSink() {
  if (source_) source_->playing = false;
  feed_.stop();
  output_ = nullptr;
  if (!sink_) return;
  sink_->stop();
  delete sink_;
  sink_ = nullptr;
}

void XoAudioPlayer::startSink(qint64 us) {
  if (!source_ || !info_) return;
  if (us < leadUs_) {
    // Before the file: the rest of the lead-in as silence, then the file.
    const qint64 frames = qint64((__int128)(leadUs_ - us) * info_->sampleRate / 1000000);
    source_->seekTo(info_->dataOffset, frames * info_->bytesPerFrame);
  } else {
    source_->seekTo(info_->byteOffsetAt(us - leadUs_));
  }
  source_->playing = true;
  ensureSink();  // when running, the next feed reads from the new place
}

void XoAudioPlayer::ensureSink() {
  if (sink_ || !source_ || !info_) return;
  QAudioFormat format;
  format.setSampleRate(info_->sampleRate);
  format.setChannelCount(info_->channels);
  switch (info_->sample) {
    case sound::WavInfo::Sample::UInt8:
      format.setSampleFormat(QAudioFormat::UInt8);
      break;
    case sound::WavInfo::Sample::Int16:
      format.setSampleFormat(QAudioFormat::Int16);
      break;
    case sound::WavInfo::Sample::Int32:
      format.setSampleFormat(QAudioFormat::Int32);
      break;
    case sound::WavInfo::Sample::Float32:
      format.setSampleFormat(QAudioFormat::Float);
      break;
  }
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull()) return;
  sink_ = new QAudioSink(device, format, this);
  sink_->setVolume(volume_);
  // About 50 ms: short enough for a snippet, long enough to ride out a
  // busy moment of the interface thread.
  sink_->setBufferSize(std::max(2048, info_->sampleRate * info_->bytesPerFrame / 20));
  output_ = sink_->start();
  if (!output_) return;
  feed();
  feed_.start();
}

QCoro::Task<void> XoAudioPlayer::seekAndResume(std::chrono::microseconds position) {
  const qint64 us = std::max<qint64>(0, position.count());
  seeks.push_back(us);
  startUs_ = us;
  clock_.start();
  playing_ = info_.has_value() && us < leadUs_ + info_->durationUs();
  if (playing_) startSink(us);
  co_return;
}

qint64 XoAudioPlayer::positionUs() const {
  if (!playing_ || !info_) return startUs_;
  if (hasSink() && source_) {
    // What has been heard: what was handed over since the seek less what
    // still waits in the sink.
    const qint64 waiting = std::max<qint64>(0, sink_->bufferSize() - sink_->bytesFree());
    const qint64 heard = std::max<qint64>(0, source_->delivered_ - waiting);
    return startUs_ + heard / std::max(1, info_->bytesPerFrame) * 1000000 / info_->sampleRate;
  }
  return startUs_ + clock_.nsecsElapsed() / 1000;
}

bool XoAudioPlayer::positionSettled() const {
  return playing_ && hasSink() && source_ && source_->delivered_ >= sink_->bufferSize();
}

QCoro::Task<void> XoAudioPlayer::pause() {
  if (playing_) startUs_ = positionUs();
  playing_ = false;
  // Silence from the next pull on; the sink keeps running for the next resume.
  if (source_) source_->playing = false;
  co_return;
}

QCoro::Task<void> XoAudioPlayer::stop() {
  playing_ = false;
  startUs_ = 0;
  stopSink();
  co_return;
}

QCoro::Task<void> XoAudioPlayer::setVolume(double volume) {
  volume_ = std::clamp(volume, 0.0, 1.0);
  if (sink_) sink_->setVolume(volume_);
  co_return;
}

QCoro::Task<void> XoAudioPlayer::release() {
  playing_ = false;
  stopSink();
  source_.reset();
  info_.reset();
  co_return;
}

}  // namespace zt
