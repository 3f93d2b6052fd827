// TFlash: writing the frames of a clip. Every block holds three frames at rows 0, 73 and
// 146 of the block (rows 219 .. 255 stay unused); a clip's first frame starts a new block.
// Each frame is 73 pages at the same rows on every chip in use, each page linking to the
// next; page 72 links to the next frame, and the clip's last frame to the LoopTarget:
// its first page when it loops, else the first page of its last real frame, so that the
// device cycles over that frame and the three hold frames behind it.
//
// Allocation depends only on the in-memory block map (the flash table is written after a
// complete clip), so replaying frames below the resume frame without writing them gives
// the same blocks and rows as the interrupted write.
#include <algorithm>

#include "plus_flash/TFlash.h"

namespace zantor::plus {
namespace {

constexpr int kHoldFrames = 3;

// Chips a layer mode writes: luma, chroma, then alpha and wipe keys.
int LayersOf(std::int32_t layerMode) {
  switch (layerMode) {
    case LayerMode::Fill: return 2;
    case LayerMode::FillAlpha: return 3;
    case LayerMode::FillAlphaWipe: return 4;
    default: return 0;
  }
}

constexpr std::array<FramePage::Layer, 4> kLayers{FramePage::Layer::Luma, FramePage::Layer::Chroma,
                                                  FramePage::Layer::Alpha, FramePage::Layer::Wipe};

std::span<const std::uint8_t> PlaneOf(const FramePlanes& planes, FramePage::Layer layer) {
  switch (layer) {
    case FramePage::Layer::Luma: return planes.Y;
    case FramePage::Layer::Alpha: return planes.Alpha;
    case FramePage::Layer::Wipe: return planes.Wipe;
    case FramePage::Layer::Chroma: break;
  }
  return planes.Cr;
}

// The directory entry of a clip of `header` starting at page row `firstPage`.
FatEntry ClipEntry(const ClipHeader& header, std::uint32_t firstPage) {
  const int realFrames = std::max(header.Frames - (header.Loop == 0 ? kHoldFrames : 0), 0);
  FatEntry entry;
  entry.SetFirstPage(firstPage);
  entry.SetWidth(static_cast<std::uint16_t>(header.StoredWidth));
  entry.SetHeight(static_cast<std::uint16_t>(header.StoredHeight));
  entry.SetFrames(static_cast<std::uint16_t>(realFrames));
  entry.SetAudio(static_cast<std::uint8_t>(header.Audio));
  return entry;
}

}  // namespace

bool TFlash::CheckFrame(int channel, int clipIndex, int frame, const ClipHeader* header,
                        const FramePlanes& planes) const {
  if (!header || !fat_->Formatted()) return false;
  const auto chips = ChannelChips(channel);
  if (chips.empty() || clipIndex < 0 || clipIndex >= fat_->EntryCount()) return false;
  // A layer mode with more layers than the channel has chips would write into the next
  // channel's chips.
  const int layers = LayersOf(header->LayerMode);
  if (layers == 0 || layers > static_cast<int>(chips.size())) return false;
  if (frame < 0 || frame >= header->Frames || (frame != 0 && frame != nextFrame_)) return false;

  // Planes the channel needs, and every plane the layer mode packs at its full size.
  if (planes.Y.empty() || planes.Cr.empty() || planes.Cb.empty()) return false;
  const ChannelKind& kind = *ChannelOf(channel);
  if (kind.CarriesAlpha() && planes.Alpha.empty()) return false;
  if (kind.CarriesWipe() && planes.Wipe.empty()) return false;
  for (int l = 0; l < layers; ++l) {
    const auto layer = kLayers[static_cast<std::size_t>(l)];
    if (PlaneOf(planes, layer).size() < FramePage::PlaneBytes(header->LayerMode, layer)) return false;
  }
  if (planes.Cb.size() < FramePage::PlaneBytes(header->LayerMode, FramePage::Layer::Chroma)) return false;
  return planes.Audio.empty() || planes.Audio.size() >= FramePage::kAudioBytes;
}

TFlash::WriteFailure TFlash::DeviceFailure() const {
  return driver_ && driver_->LastFailure() == DriverFailure::ChipRefused ? WriteFailure::ChipRefused
                                                                         : WriteFailure::LinkSilent;
}

bool TFlash::WriteFrame(int channel, int clipIndex, int frame, int resumeFrame, const ClipHeader* header,
                        const FramePlanes& planes) {
  writeFailure_ = WriteFailure::None;
  // Allocating from a map without its System blocks would take the table's own blocks.
  if (!fat_->Formatted() || !fat_->SystemAreaMarked()) return FrameFailed(WriteFailure::TableNotLoaded);
  if (!CheckFrame(channel, clipIndex, frame, header, planes)) return FrameFailed(WriteFailure::BadFrame);
  // Past the clip's end nothing is written: a replay of the allocation only.
  if (resumeFrame > 0 && resumeFrame < header->Frames && resumeFrame % kFramesPerBlock != 0)
    return FrameFailed(WriteFailure::ResumeNotAtBlock);
  nextFrame_ = -1;  // until this frame has been handled
  if (frame == 0 && expectedListed_) {
    const FatEntry listed = *expectedListed_;
    expectedListed_.reset();
    const int first = fat_->FirstFreeBlock(static_cast<int>(kBlocksPerAllocation));
    const bool same = first >= 0 && ClipEntry(*header, static_cast<std::uint32_t>(first * pagesPerBlock_)) == listed;
    return FrameFailed(same ? WriteFailure::AlreadyWritten : WriteFailure::AllocationChanged);
  }

  const int realFrames = std::max(header->Frames - (header->Loop == 0 ? kHoldFrames : 0), 0);
  const bool lastFrame = frame == header->Frames - 1;
  const int q = frame % static_cast<int>(kFramesPerBlock);
  const bool write = frame >= resumeFrame;
  const auto map = fat_->BlockMap();

  // A clip that cannot fit is refused before its first block is erased: found at a later
  // frame it would leave a write to continue that can never end.
  const int blocksNeeded = (header->Frames + static_cast<int>(kFramesPerBlock) - 1) / static_cast<int>(kFramesPerBlock);
  if (frame == 0 && fat_->FreeBlockCount() < blocksNeeded) return FrameFailed(WriteFailure::ChannelFull);

  if (frame == 0) {
    tableBeforeClip_ = std::make_unique<FAT>(*fat_);
    aheadBlock_ = -1;
  }
  if (q == 0) {
    int block = aheadBlock_;  // erased with the frame before, which links to it
    aheadBlock_ = -1;
    if (block < 0 && write && frame == 0) {
      const auto taken = TakeErasedBlock(channel);
      if (!taken) return false;
      block = *taken;
    } else if (block < 0) {
      block = fat_->FirstFreeBlock(static_cast<int>(kBlocksPerAllocation));
      if (block < 0 || block >= blocksPerChip_) return FrameFailed(WriteFailure::ChannelFull);
      if (frame == 0 && resumeFrame > 0 && expectedFirstPage_ &&
          *expectedFirstPage_ != static_cast<std::uint32_t>(block * pagesPerBlock_)) {
        expectedFirstPage_.reset();
        return FrameFailed(WriteFailure::AllocationChanged);
      }
      // The first frame written by a continue: the frame before it, on the device already,
      // links into this block, so no other block can take its place.
      if (write && !EraseChannelBlock(channel, block)) return FrameFailed(DeviceFailure());
    }
    currentPage_ = static_cast<std::uint32_t>(block * pagesPerBlock_);
    BlockEntry entry;
    entry.SetClipIndex(clipIndex);
    entry.SetAllocated(true);
    map[static_cast<std::size_t>(block)] = entry;
  } else {
    currentPage_ += static_cast<std::uint32_t>(kPagesPerFrame);
  }

  std::uint32_t nextRow = currentPage_ + static_cast<std::uint32_t>(kPagesPerFrame);
  // The block the next frame will take. The clip's last frame links elsewhere, so a clip
  // that fills the channel exactly still fits.
  // A frame that is written erases that block first, so that a block which refuses the
  // erase can still be passed over before anything links to it.
  if (q == kFramesPerBlock - 1 && !lastFrame) {
    int block = -1;
    if (write) {
      const auto taken = TakeErasedBlock(channel);
      if (!taken) return false;
      block = aheadBlock_ = *taken;
    } else {
      block = fat_->FirstFreeBlock(static_cast<int>(kBlocksPerAllocation));
      if (block < 0) return FrameFailed(WriteFailure::ChannelFull);
    }
    nextRow = static_cast<std::uint32_t>(block * pagesPerBlock_);
  }

  if (frame == 0) {
    expectedFirstPage_.reset();
    clipFirstPage_ = currentPage_;
    loopTarget_ = currentPage_;
    fat_->Directory()[static_cast<std::size_t>(clipIndex)] = ClipEntry(*header, currentPage_);
  }
  if (frame == realFrames - 1 && header->Loop == 0) loopTarget_ = currentPage_;
  if (lastFrame) nextRow = loopTarget_;

  if (write && !WriteFramePages(channel, *header, planes, nextRow, lastFrame)) return FrameFailed(DeviceFailure());
  nextFrame_ = frame + 1;
  return true;
}

std::optional<int> TFlash::TakeErasedBlock(int channel) {
  for (;;) {
    const int block = fat_->FirstFreeBlock(static_cast<int>(kBlocksPerAllocation));
    if (block < 0 || block >= blocksPerChip_) {
      FrameFailed(WriteFailure::ChannelFull);
      return std::nullopt;
    }
    if (EraseChannelBlock(channel, block)) return block;
    if (DeviceFailure() != WriteFailure::ChipRefused || !KeepBadBlock(channel, block)) {
      FrameFailed(DeviceFailure());
      return std::nullopt;
    }
  }
}

bool TFlash::KeepBadBlock(int channel, int block) {
  fat_->BlockMap()[static_cast<std::size_t>(block)].SetBad(true);
  if (!tableBeforeClip_) return false;
  // The device's table learns the mark now, without the clip being written: a continue
  // replays its allocation from that table and must pass over the block as this write did.
  tableBeforeClip_->BlockMap()[static_cast<std::size_t>(block)].SetBad(true);
  std::swap(*fat_, *tableBeforeClip_);
  const bool saved = WriteChannelTable(channel);
  std::swap(*fat_, *tableBeforeClip_);
  return saved;
}

bool TFlash::WriteFramePages(int channel, const ClipHeader& header, const FramePlanes& planes,
                             std::uint32_t nextRow, bool lastFrame) {
  const int c = FirstChip(channel);
  const int layers = LayersOf(header.LayerMode);
  PageArray& page = *pageBuffer_;

  // Page 0: the chips' audio (left on the luma chip, right on the chroma chip).
  for (int l = 0; l < layers; ++l) {
    page.fill(0);
    if (l < 2) FramePage::PackAudio(page, planes.Audio, l);
    FramePage::PutLinks(page, currentPage_ + 1, 0, 0);
    if (!WriteChipPage(c + l, page, currentPage_, true)) return false;
  }

  const std::uint8_t clipEnd = lastFrame && header.LayerMode == LayerMode::FillAlphaWipe ? FramePage::kClipEnd : 0;
  for (int p = 1; p <= FramePage::kPicturePages; ++p) {
    const bool frameEnd = p == FramePage::kPicturePages;
    const std::uint32_t row = currentPage_ + static_cast<std::uint32_t>(p);
    for (int l = 0; l < layers; ++l) {
      const auto layer = kLayers[static_cast<std::size_t>(l)];
      page.fill(0);
      if (layer == FramePage::Layer::Chroma)
        FramePage::PackChroma(page, planes.Cr, planes.Cb, header.LayerMode, p);
      else
        FramePage::PackRows(page, PlaneOf(planes, layer), FramePage::RowBytes(header.LayerMode, layer), p);
      if (frameEnd)
        FramePage::PutLinks(page, nextRow, FramePage::kFrameEnd, clipEnd);
      else
        FramePage::PutLinks(page, row + 1, 0, 0);
      if (!WriteChipPage(c + l, page, row, true)) return false;
    }
  }
  return true;
}

}  // namespace zantor::plus
