#include "document/XoAudioPlayer.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QDebug>
#include <QMediaDevices>

namespace zt {

// The samples of the file from a byte offset to the end of its data.
class XoAudioPlayer::Source : public QIODevice {
 public:
  Source(const QString &path, const sound::WavInfo &info) : file_(path), info_(info) {}
  bool openFile() { return file_.open(QIODevice::ReadOnly); }
  void seekTo(qint64 byteOffset) {
    pos_ = byteOffset;
    file_.seek(byteOffset);
  }
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override { return end() - pos_ + QIODevice::bytesAvailable(); }

 protected:
  qint64 readData(char *data, qint64 max) override {
    const qint64 n = std::min(max, end() - pos_);
    if (n <= 0) return 0;
    const qint64 got = file_.read(data, n);
    if (got > 0) pos_ += got;
    return std::max<qint64>(got, 0);
  }
  qint64 writeData(const char *, qint64) override { return -1; }

 private:
  qint64 end() const { return info_.dataOffset + info_.frames * info_.bytesPerFrame; }
  QFile file_;
  sound::WavInfo info_;
  qint64 pos_ = 0;
};

XoAudioPlayer::XoAudioPlayer() = default;

XoAudioPlayer::~XoAudioPlayer() {
  stopSink();
}

QCoro::Task<bool> XoAudioPlayer::setSourceDeviceFile(QString path) {
  stopSink();
  playing_ = false;
  sourcePath = path;
  source_.reset();
  info_ = sound::readWavFile(path);
  if (!info_) co_return false;
  auto source = std::make_unique<Source>(path, *info_);
  if (!source->openFile()) {
    info_.reset();
    co_return false;
  }
  source_ = std::move(source);
  co_return true;
}

std::optional<std::chrono::microseconds> XoAudioPlayer::getDuration() const {
  if (!info_) return std::nullopt;
  return std::chrono::microseconds(info_->durationUs());
}

bool XoAudioPlayer::hasSink() const {
  return sink_ && sink_->error() == QAudio::NoError;
}

void XoAudioPlayer::stopSink() {
  if (!sink_) return;
  sink_->stop();
  delete sink_;
  sink_ = nullptr;
  if (source_ && source_->isOpen()) source_->close();
}

void XoAudioPlayer::startSink(qint64 us) {
  stopSink();
  if (!source_ || !info_) return;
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
  source_->seekTo(info_->byteOffsetAt(us));
  source_->open(QIODevice::ReadOnly);
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull()) return;
  sink_ = new QAudioSink(device, format, this);
  sink_->setVolume(volume_);
  // A short buffer keeps a snippet's end close to its timer.
  sink_->setBufferSize(std::max(4096, info_->sampleRate * info_->bytesPerFrame / 20));
  connect(sink_, &QAudioSink::stateChanged, this, [this](QAudio::State s) {
    if (s == QAudio::IdleState && sink_ && sink_->error() == QAudio::NoError) playing_ = false;
  });
  sink_->start(source_.get());
}

QCoro::Task<void> XoAudioPlayer::seekAndResume(std::chrono::microseconds position) {
  const qint64 us = std::max<qint64>(0, position.count());
  seeks.push_back(us);
  startUs_ = us;
  clock_.start();
  playing_ = info_.has_value() && us < info_->durationUs();
  if (playing_) startSink(us);
  co_return;
}

qint64 XoAudioPlayer::positionUs() const {
  if (!playing_) return startUs_;
  if (hasSink()) return startUs_ + sink_->processedUSecs();
  return startUs_ + clock_.nsecsElapsed() / 1000;
}

QCoro::Task<void> XoAudioPlayer::pause() {
  if (playing_) startUs_ = positionUs();
  playing_ = false;
  // Stopping drops what the sink has buffered, so a snippet ends on time.
  stopSink();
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
