#pragma once
// What a window built on HdStation must redraw, and the clip strip's entries as data.
// The station calls Redraw after it changed the part; the window reads the station's
// state for it and maps it onto its widgets. Every call comes from the station's thread.
#include <QImage>

namespace zantor::hd {

enum class StationPart {
  Layout,      // medium, Loop and which source containers and open commands are shown
  Sources,     // file names, information lists, frames
  TrackBar,    // position and maximum of the preview track bar
  Connection,  // connected or not, current chip, "Chip N" caption, popups, Write enabled
  Strip,       // the strip's entries or its selection
  Map,         // the allocation map picture
  Busy,        // controls locked or unlocked, Cancel button shown or hidden
};

class StationView {
 public:
  virtual ~StationView() = default;
  virtual void Redraw(StationPart part) = 0;
};

// One entry of the clip strip: the stored clip's thumbnail (90 x 72, with the audio icon
// at (1, 1) when the clip has sound, marked "pending" while the medium's other chips do not
// hold it yet) and what the strip shows under it.
struct StripEntry {
  QImage picture;
  int key = 0;          // directory index
  int frameCount = 0;   // SourceFrames when Frames is not 0, else 0
  int kind = 0;         // stored Kind
  int partnerNumber = 0;  // ClipNumber
  bool audio = false;
  bool pending = false;  // the stopped write's clip: on this chip, not yet on every chip
};

}  // namespace zantor::hd
