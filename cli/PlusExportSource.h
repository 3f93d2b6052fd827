#pragma once
// A stored Plus clip as the export reads it: the luma plane in grey, 960 × 540 from the
// first field, or with --colour the picture the device plays, 1920 × 1080 with both fields
// woven together, each stored sample on the pixels it stands for and luma and chroma
// together through the viewer's colour formulas; and each frame's stereo sound. The clip is read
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
  QSize PictureSize() const override { return colour_ ? QSize(1920, 1080) : QSize(960, 540); }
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
