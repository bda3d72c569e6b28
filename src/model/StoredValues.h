#pragma once

// Values the program keeps in its preference store, as the program uses
// them. The store is a file anyone can edit (or an earlier version wrote):
// a value outside what the settings themselves offer is brought back into
// that range here, before anything is sized or divided by it.

#include <QtGlobal>

namespace zt::stored {

// The interface scale choices run from 50 % to 120 %.
inline constexpr double minInterfaceScale = 0.5, maxInterfaceScale = 2.0;
// A scale held within the choices; one that is not a number is 100 %.
double interfaceScale(double stored);

// Previews are drawn at full, half or quarter size (divisor 1, 2, 4). A
// positive divisor reads as the nearest of them (the smaller on a tie); zero
// or less is no divisor at all and reads as half, the default.
int previewScale(qint64 stored);

// What a new project starts with, from the new-project preferences.
struct NewProjectDefaults {
  double framesPerSecond = 24;
  qint64 cameraWidth = 1920, cameraHeight = 1080;
  qint64 canvasWidth = 1920, canvasHeight = 1080;
};
// The frame rate within the 1 to 30 the new-project dialog accepts (24 when
// outside or not a number), rounded to three decimals; negative margins as
// none; a camera or canvas that no image can hold gives 1920 x 1080 without
// margins. No sum here can overflow, whatever the stored numbers.
NewProjectDefaults newProjectDefaults(double framesPerSecond, qint64 cameraWidth, qint64 cameraHeight,
                                      qint64 marginX, qint64 marginY);

}  // namespace zt::stored
