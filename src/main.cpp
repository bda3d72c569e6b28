#include <QByteArray>
#include <QtGlobal>

#include "app/Application.h"
#include "utils/SystemInfo.h"

int main(int argc, char **argv) {
  // Before any thread runs: every process started from here on carries it.
  zt::markOwnProcesses();
  // The GStreamer sound backend crashes on common Linux set-ups; FFmpeg's is
  // the one every other media path here already relies on.
  if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", QByteArray("ffmpeg"));
  return zt::runApplication(argc, argv);
}
