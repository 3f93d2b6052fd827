/*
 * Walks a stored clip frame by frame and unpacks its pages into planes and sound. The constructor
 * takes the start row and frame count from the directory entry; each read then fetches pages
 * relative to row_, and Advance moves row_ to the linked frame. ReadNext and ReadNextAudio share
 * that position, so a call to either consumes a frame for both. The page buffers are members and
 * are reused from frame to frame.
 */
#include "plus_flash/ClipReader.h"

#include <algorithm>

#include "codec/Modeling.h"
#include "platform/LittleEndian.h"
#include "plus_flash/TFlash.h"

namespace zantor::plus {
namespace {

// Skips the slot's leading byte. Slot 14, the last on a page, covers bytes 6735 to 7214 and so
// ends before the link fields at 7220.
std::span<const std::uint8_t> SlotRow(const std::array<std::uint8_t, 8192>& page, int j) {
  return std::span<const std::uint8_t>(page).subspan(static_cast<std::size_t>(j) * FramePage::kLineSlotBytes + 1,
                                                     FramePage::kLineSlotRowBytes);
}

int LayerModeOfChannel(int channel) {
  return channel == 3 ? LayerMode::FillAlpha : channel == 2 ? LayerMode::FillAlphaWipe : LayerMode::Fill;
}

}  // namespace

// Codes are differences, so a row can only be decoded from its first sample on. With one nibble
// selected, codes needs a byte per sample; otherwise a byte serves two samples.
void DecodeDeltaRow(std::span<const std::uint8_t> codes, bool highNibbleOnly, bool lowNibbleOnly, std::uint8_t start,
                    std::span<std::uint8_t> samples) {
  int p = start;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    std::uint8_t code = 0;
    if (highNibbleOnly)
      code = static_cast<std::uint8_t>(codes[k] >> 4);
    else if (lowNibbleOnly)
      code = codes[k] & 0x0F;
    else
      code = (k % 2 == 0) ? (codes[k / 2] & 0x0F) : static_cast<std::uint8_t>(codes[k / 2] >> 4);
    // Bits 1 to 3 pick the step size and bit 0 the direction, 1 for up. Code 5 is therefore step 2
    // added.
    const int step = kDeltaSteps[(code >> 1) & 7];
    // The clamped value is carried on, not the raw sum: from 250, a step of 10 up gives 255, and
    // 10 down then gives 245.
    p = std::clamp((code & 1) ? p + step : p - step, 0, 255);
    samples[k] = static_cast<std::uint8_t>(p);
  }
}

// For a bad channel or an entry that is not stored, stored_ stays false and every read returns
// false. The flash manager is held by reference and must outlive the reader.
ClipReader::ClipReader(TFlash& flash, int channel, int media)
    : flash_(flash), channel_(channel), layerMode_(LayerModeOfChannel(channel)) {
  const FAT& fat = flash.Fat();
  if (channel < 0 || channel >= TFlash::kChannelCount || !fat.IsStored(media)) return;
  const FatEntry& entry = fat.Directory()[static_cast<std::size_t>(media)];
  stored_ = true;
  frames_ = entry.Frames();
  row_ = entry.FirstPage();
}

ClipReader::~ClipReader() = default;

// The row is checked before the read because it may come from a link on the device. A link of
// 0xFFFFFFFF is refused at page 0, which both readers fetch first, before adding a page number
// could wrap it round to row 0.
bool ClipReader::ReadPage(int chip, int page, PageArray& into) {
  const std::uint32_t row = row_ + static_cast<std::uint32_t>(page);
  if (row >= static_cast<std::uint32_t>(flash_.PagesPerBlock() * flash_.BlocksPerChip())) return false;
  return flash_.ReadChipPage(chip, into, row, true, false);
}

bool ClipReader::ReadFramePages(int chip, std::vector<PageArray>& pages) {
  pages.resize(FramePage::kPagesPerFrame);
  for (int p = 0; p < FramePage::kPagesPerFrame; ++p)
    if (!ReadPage(chip, p, pages[static_cast<std::size_t>(p)])) return false;
  return true;
}

// Position changes only when the frame end mark is present, so after a failed read the next call
// tries the same frame again.
bool ClipReader::Advance(const PageArray& lastPage) {
  const FramePage::Links end = FramePage::ReadLinks(lastPage);
  if (end.FrameEndMark != FramePage::kFrameEnd) return false;
  row_ = end.PageLink;
  ++next_;
  return true;
}

// Needs page 0 of both chips in the buffers. Sample 1, for example, takes luma bytes 2 and 3 to
// audio bytes 4 and 5, and chroma bytes 2 and 3 to 6 and 7.
void ClipReader::InterleaveAudio(std::array<std::uint8_t, FramePage::kAudioBytes>& audio) const {
  // Left samples on the luma chip's audio page, right on the chroma chip's.
  for (int i = 0; i < FramePage::kAudioSamples; ++i) {
    const auto s = static_cast<std::size_t>(i);
    audio[4 * s] = luma_[0][2 * s];
    audio[4 * s + 1] = luma_[0][2 * s + 1];
    audio[4 * s + 2] = chroma_[0][2 * s];
    audio[4 * s + 3] = chroma_[0][2 * s + 1];
  }
}

bool ClipReader::ReadNextAudio(std::array<std::uint8_t, FramePage::kAudioBytes>& audio) {
  if (!stored_ || next_ >= frames_) return false;
  const int c = TFlash::FirstChip(channel_);
  luma_.resize(FramePage::kPagesPerFrame);
  chroma_.resize(FramePage::kPagesPerFrame);
  // Bound after the resize, which may move the buffers.
  PageArray& last = luma_.back();
  // Three page reads replace the 146 of a full frame.
  if (!ReadPage(c, 0, luma_[0]) || !ReadPage(c + 1, 0, chroma_[0]) || !ReadPage(c, FramePage::kPicturePages, last))
    return false;
  InterleaveAudio(audio);
  return Advance(last);
}

bool ClipReader::ReadNext(ClipFrame& frame) {
  if (!stored_ || next_ >= frames_) return false;
  const int c = TFlash::FirstChip(channel_);
  if (!ReadFramePages(c, luma_) || !ReadFramePages(c + 1, chroma_)) return false;
  // Tested before the frame is touched, so a failed ReadNext leaves the caller's frame as it was.
  if (FramePage::ReadLinks(luma_.back()).FrameEndMark != FramePage::kFrameEnd) return false;

  const bool coded = layerMode_ != LayerMode::FillAlpha;
  frame.columns = coded ? 960 : 480;
  frame.chromaColumns = frame.columns / 2;
  const auto rows = static_cast<std::size_t>(FramePage::kStoredRows);
  frame.Y.assign(rows * static_cast<std::size_t>(frame.columns), 0);
  frame.Cr.assign(rows * static_cast<std::size_t>(frame.chromaColumns), 128);
  frame.Cb.assign(rows * static_cast<std::size_t>(frame.chromaColumns), 128);
  for (int p = 1; p <= FramePage::kPicturePages; ++p) {
    for (int j = 0; j < FramePage::kLineSlotsPerPage; ++j) {
      const auto r = static_cast<std::size_t>((p - 1) * FramePage::kLineSlotsPerPage + j);
      const auto luma = SlotRow(luma_[static_cast<std::size_t>(p)], j);
      const auto chroma = SlotRow(chroma_[static_cast<std::size_t>(p)], j);
      const auto y = std::span(frame.Y).subspan(r * static_cast<std::size_t>(frame.columns), static_cast<std::size_t>(frame.columns));
      const auto cr = std::span(frame.Cr).subspan(r * static_cast<std::size_t>(frame.chromaColumns),
                                                  static_cast<std::size_t>(frame.chromaColumns));
      const auto cb = std::span(frame.Cb).subspan(r * static_cast<std::size_t>(frame.chromaColumns),
                                                  static_cast<std::size_t>(frame.chromaColumns));
      if (coded) {
        // 480 luma bytes give 960 samples. Each chroma byte holds a Cr code in its high nibble and
        // a Cb code in its low one, giving 480 samples of each.
        DecodeDeltaRow(luma, false, false, kLumaLineStart, y);
        DecodeDeltaRow(chroma, true, false, kChromaLineStart, cr);
        DecodeDeltaRow(chroma, false, true, kChromaLineStart, cb);
      } else {
        std::copy(luma.begin(), luma.begin() + frame.columns, y.begin());
        for (int i = 0; i < frame.chromaColumns; ++i) {
          cr[static_cast<std::size_t>(i)] = chroma[static_cast<std::size_t>(2 * i)];
          cb[static_cast<std::size_t>(i)] = chroma[static_cast<std::size_t>(2 * i + 1)];
        }
      }
    }
  }
  InterleaveAudio(frame.Audio);
  return Advance(luma_.back());
}

}  // namespace zantor::plus
