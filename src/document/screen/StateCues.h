#pragma once

// The faces and captions that tell the document's state at a glance, beyond
// which controls are enabled: the stop face of the play button while
// playing, the plus on "next" where it adds a drawing, the plural caption of
// "Delete drawings" over a multi-selection and the emptied duration field
// on the Background and on a sound layer.

namespace zt {

class Document;
class DocumentScreen;

// Asset names of the faces.
namespace cues {
inline constexpr const char *playImage = "images/ic_action_play@2x.png";
inline constexpr const char *stopImage = "images/ic_action_stop@2x.png";
inline constexpr const char *nextImage = "images/ic_next@2x.png";
inline constexpr const char *nextPlusImage = "images/ic_nextplus@2x.png";
inline constexpr const char *previousImage = "images/ic_previous@2x.png";
}  // namespace cues

// Puts the cues of `d` on the screen's controls, from the rules the refresh
// has just worked out (`d.controlStates`); each control is
// rebuilt only when its face changes.
void showStateCues(DocumentScreen &screen, Document &d);

}  // namespace zt
