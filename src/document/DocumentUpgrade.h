#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <memory>
#include <optional>

#include "model/ProjectFormatUpdater.h"

namespace zt {

class FFmpegControl;

// An upgrader of `copy` with the platform's audio player and the encoder
// installed. `copy` must be a working or scratch copy in the temporary
// folder, never the artist's own project folder: the upgrade moves and
// rewrites files. The layer import and the thumbnail maker copy the project
// first and upgrade the copy. `runs`, when given, stops its conversions.
ProjectFormatUpdater makeProjectFormatUpdater(const QString &copy, std::shared_ptr<FFmpegControl> runs = {});

// The duration in seconds of a sound file as the platform's audio player
// reads it (0 when it cannot tell); nothing when the player cannot open it.
QCoro::Task<std::optional<double>> platformSoundDuration(QString path);

// Converts a sound file to WAV with the encoder, within a time set by the
// file's size. False when the encoder could not be started; the output, if
// any, is judged by opening it (a stopped run leaves none that opens).
QCoro::Task<bool> ffmpegConvertSound(QString in, QString out, std::shared_ptr<FFmpegControl> runs = {});

}  // namespace zt
