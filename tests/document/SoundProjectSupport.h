#pragma once

// A sound layer with a generated tone, written into a project folder.

#include "DocumentTestSupport.h"
#include "SoundTestSupport.h"

namespace zt::test {

struct SoundLayer {
  double seconds = 3.0;  // of the generated tone
  qint64 leadIn = 12, clip = 12;
  QString inPoint = "0";
  int opacity = 100;
  int hz = 440;
};

inline void addSoundLayer(const QString &folder, int index, const SoundLayer &s) {
  const QString dir = folder + "/" + padNumber(index, 4);
  ASSERT_TRUE(makeTone(dir + "/tone.wav", s.seconds, s.hz));
  writeFile(dir + "/layerData.txt",
            QString("layerName:Sound\nlayerOpacity:%1\naudio:tone.wav\nlayerLocked:false\n"
                    "0000:%2:0:\n0001:%3:0:%4\n")
                .arg(s.opacity)
                .arg(padNumber(s.leadIn, 4), padNumber(s.clip, 4), s.inPoint)
                .toUtf8());
}

}  // namespace zt::test
