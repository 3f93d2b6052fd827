#pragma once
// A stored Plus clip as the export reads it: pictures of 960 × 540 from the first field of
// the planes read back (the luma plane in grey, or with --colour luma and chroma together
// through the viewer's colour formulas) and each frame's stereo sound. The clip is read
// from the device as the export asks: one walk of the chain for the sound, one for the
// pictures; a frame that cannot be read is black and marks the export failed.
#include <memory>

#include "hd_viewer/VideoExport.h"
#include "plus_flash/ClipReader.h"

namespace zantor::cli {

class PlusExportSource final : public viewer::ExportSource {
 public:
  PlusExportSource(plus::TFlash& flash, int channel, int media, bool colour);
  int Frames() const override { return pictures_.Frames(); }
  QSize PictureSize() const override { return {960, 540}; }
  void Picture(int frame, QImage& picture) override;
  void Sound(int frame, std::span<std::uint8_t, viewer::kFrameAudioBytes> stereo) override;
  // Every frame asked for was read.
  bool Failed() const { return failed_; }

 private:
  plus::ClipReader sound_;
  plus::ClipReader pictures_;
  bool colour_;
  bool failed_ = false;
  plus::ClipFrame frame_;
  std::array<std::uint8_t, plus::FramePage::kAudioBytes> audio_{};
};

}  // namespace zantor::cli
