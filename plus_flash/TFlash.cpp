/*
 * Gives the rest of TFlash access to single chips and pages through one NAND driver. Page and
 * block operations first go through SelectChip, which remembers the active chip in selectedChip_,
 * so consecutive operations on one chip send the selection once. The page code is applied here,
 * between the caller's buffer and the driver, which moves raw pages.
 */
#include "plus_flash/TFlash.h"

#include <algorithm>

#include "codec/HammingCodec.h"

namespace zantor::plus {
TFlash::TFlash(int deviceKind, ITF_VK_BASE* session)
    : deviceKind_(deviceKind),
      pageSize_(MICRON_MT29F_FLASH::kPageSize),
      pagesPerBlock_(MICRON_MT29F_FLASH::kPagesPerBlock),
      blocksPerChip_(MICRON_MT29F_FLASH::kBlocksPerChip),
      chipIds_(kChipCount),
      pageBuffer_(std::make_unique<PageArray>()) {
  // For another device kind driver_ stays null: the geometry keeps the values above, and selecting
  // a chip fails.
  if (deviceKind_ == kNandDevice) {
    driver_ = std::make_unique<MICRON_MT29F_FLASH>(session);
    pageSize_ = driver_->PageSize();
    pagesPerBlock_ = driver_->PagesPerBlock();
    blocksPerChip_ = driver_->BlocksPerChip();
  }
  fat_ = std::make_unique<FAT>(kEntryCount, static_cast<int>(blocksPerChip_));
  icons_ = std::make_unique<FAT_ICONS>(kEntryCount, kIconWidth, kIconHeight);
}

TFlash::~TFlash() = default;

std::span<const int> TFlash::ChannelChips(int channel) {
  const ChannelKind* kind = ChannelOf(channel);
  return kind ? kind->Chips() : std::span<const int>{};
}

int TFlash::FirstChip(int channel) {
  const ChannelKind* kind = ChannelOf(channel);
  return kind ? kind->FirstChip() : -1;
}

std::span<const std::uint8_t, 4> TFlash::ChipId(int chip) const {
  static constexpr std::array<std::uint8_t, 4> kNone{};
  if (chip < 0 || chip >= kChipCount) return kNone;
  return chipIds_[static_cast<std::size_t>(chip)];
}

bool TFlash::SelectChip(int chip) {
  if (chip < 0 || chip >= kChipCount) return false;
  // selectedChip_ takes a chip number only after driver_ accepted it, so callers use driver_
  // unchecked once this succeeds.
  if (chip == selectedChip_) return true;
  if (!driver_) return false;
  ReleaseChip();
  if (!driver_->SetChip(chip, true)) {
    // Not known to be selected: the next selection sends the header again.
    selectedChip_ = -1;
    return false;
  }
  selectedChip_ = chip;
  return true;
}

bool TFlash::ReleaseChip() {
  if (selectedChip_ < 0) return true;
  const int chip = selectedChip_;
  // Cleared before the request, so even if that fails the next SelectChip sends a header again.
  selectedChip_ = -1;
  return driver_ && driver_->SetChip(chip, false);
}

bool TFlash::ReadChipId(int chip, std::span<std::uint8_t, 4> destination) {
  if (!SelectChip(chip)) return false;
  const bool ok = driver_->ReadId(destination);
  ReleaseChip();
  return ok;
}

bool TFlash::ReadOlderGenerationChipId(std::span<std::uint8_t, 4> destination) {
  if (!driver_ || !ReleaseChip()) return false;
  // kChipCount is one past the last index SelectChip accepts, so the driver is addressed directly
  // and selectedChip_ stays -1.
  const bool ok = driver_->SetChip(kChipCount, true) && driver_->ReadId(destination);
  driver_->SetChip(kChipCount, false);
  return ok;
}

bool TFlash::EraseChipBlock(int chip, int block) {
  if (block < 0 || block >= blocksPerChip_) return false;
  if (!SelectChip(chip)) return false;
  // The driver wants the block's first page row: with 256 pages per block, block 3 starts at row
  // 768.
  return driver_->EraseBlock(static_cast<std::uint32_t>(block * pagesPerBlock_));
}

bool TFlash::ReadChipPage(int chip, Page buffer, std::uint32_t row, bool decode, bool firstPiece) {
  if (!SelectChip(chip)) return false;
  if (!driver_->ReadPage(buffer, row, firstPiece)) return false;
  if (decode) {
    // Past the first piece the buffer holds an older page: zero groups cannot count as
    // repaired bits, and the data there is not this page's anyway.
    if (firstPiece) std::fill(buffer.begin() + kFirstPieceCodedBytes, buffer.end(), std::uint8_t{0});
    correctedBits_ += HammingCodec::DecodePage(buffer);
  }
  return true;
}

bool TFlash::WriteChipPage(int chip, Page buffer, std::uint32_t row, bool encode) {
  if (!SelectChip(chip)) return false;
  // Encoding works in the caller's buffer, so afterwards it holds the coded image, which pageTap_
  // also receives.
  if (encode) HammingCodec::EncodePage(buffer);
  if (!driver_->ProgramPage(buffer, row, encode)) return false;
  if (pageTap_) pageTap_(chip, row, buffer, encode);
  return true;
}

bool TFlash::EraseChannelBlock(int channel, int block) {
  // Stops at the first chip that fails; chips before it are already erased. A channel without
  // chips yields true with nothing erased; WriteFrame rejects those earlier through CheckFrame.
  for (const int chip : ChannelChips(channel))
    if (!EraseChipBlock(chip, block)) return false;
  return true;
}

}  // namespace zantor::plus
