#pragma once
// Reading a stored clip back from the device (what the window's "View" never did): its
// frames in chain order, the same page rows on every chip of the channel, each unpacked
// into the planes and the sound the device plays, with the delta codes rebuilt exactly as
// the device rebuilds them. Works on the channel's table as the flash manager holds it
// (ReadChannel first). Frames are read one at a time; nothing of the clip is kept.
//
// Planes hold the stored rows in stored order (row n is picture row 2n for n < 540, the
// second field after). Clips and super wipes keep 960 luma samples a row and 480 Cr and Cb
// samples; logos keep the 480 luma samples and 240 Cr, Cb pairs their line slots carry.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "plus_flash/FramePage.h"

namespace zantor::plus {

class TFlash;

struct ClipFrame {
  int columns = 0;        // luma samples a row
  int chromaColumns = 0;  // Cr (and Cb) samples a row
  std::vector<std::uint8_t> Y;   // kStoredRows × columns
  std::vector<std::uint8_t> Cr;  // kStoredRows × chromaColumns
  std::vector<std::uint8_t> Cb;
  std::array<std::uint8_t, FramePage::kAudioBytes> Audio{};  // 48 kHz 16-bit stereo, interleaved
};

class ClipReader {
 public:
  // Media `media` (0-based) of the channel as the manager's table in memory lists it.
  ClipReader(TFlash& flash, int channel, int media);
  ~ClipReader();

  bool Stored() const { return stored_; }
  int Frames() const { return frames_; }
  int LayerModeOf() const { return layerMode_; }

  // Reads the next frame of the chain (0, 1, 2, ...). False when a page read failed, the
  // chain leaves the chip, the frame's last page carries no frame end, or all frames are read.
  bool ReadNext(ClipFrame& frame);
  // The same walk reading only what the sound needs (the audio pages and the frame end).
  bool ReadNextAudio(std::array<std::uint8_t, FramePage::kAudioBytes>& audio);

 private:
  using PageArray = std::array<std::uint8_t, 8192>;
  bool ReadFramePages(int chip, std::vector<PageArray>& pages);
  bool ReadPage(int chip, int page, PageArray& into);
  // The frame end on page 72 of the luma chip: follows its link.
  bool Advance(const PageArray& lastPage);
  void InterleaveAudio(std::array<std::uint8_t, FramePage::kAudioBytes>& audio) const;

  TFlash& flash_;
  int channel_;
  int layerMode_ = 0;
  bool stored_ = false;
  int frames_ = 0;
  int next_ = 0;
  std::uint32_t row_ = 0;
  std::vector<PageArray> luma_, chroma_;
};

// Rebuilds a row of 4-bit codes (low nibble first) from `start`, as the device does.
void DecodeDeltaRow(std::span<const std::uint8_t> codes, bool highNibbleOnly, bool lowNibbleOnly, std::uint8_t start,
                    std::span<std::uint8_t> samples);

}  // namespace zantor::plus
