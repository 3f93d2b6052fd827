#pragma once
// A clip in colour for the export: the read-back files of its luma chip and its chroma chip
// (the same clip index on chips 0 and 1, 2 and 3, 4 and 5, or 8 and 9) decoded together,
// with the luma chip's sound on the left and the chroma chip's on the right.
#include <array>
#include <memory>

#include "hd_viewer/ReadBackFile.h"
#include "hd_viewer/VideoExport.h"

namespace zantor::viewer {

class ColourSource final : public ExportSource {
 public:
  ColourSource(const ReadBackFile& luma, const ReadBackFile& chroma, QSize pictureSize);
  // The picture the device plays at its full size, 1920 × 1080 with both fields.
  static ColourSource DevicePicture(const ReadBackFile& luma, const ReadBackFile& chroma);
  // Both files hold every frame of the same frame count.
  bool Complete() const;
  int Frames() const override { return luma_.Frames(); }
  QSize PictureSize() const override { return pictureSize_; }
  void Picture(int frame, QImage& picture) override;
  void Sound(int frame, std::span<std::uint8_t, kFrameAudioBytes> stereo) override;

 private:
  using Record = std::array<std::uint8_t, hd::kFrameBytes>;
  const ReadBackFile& luma_;
  const ReadBackFile& chroma_;
  QSize pictureSize_;
  bool devicePicture_ = false;
  PlaneFormat format_;
  std::unique_ptr<Record> lumaRecord_, chromaRecord_;
  QImage plane_;
};

}  // namespace zantor::viewer
