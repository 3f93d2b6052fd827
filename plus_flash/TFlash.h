#pragma once
// The newer device's clip memory as the program sees it: eleven NAND chips grouped into
// four channels, each channel carrying its allocation table (FAT, FAT_ICONS) on every
// one of its chips, and clips written as chains of 73-page frames in parallel on the
// channel's chips.
//
//   channel 0 "Clip 1"     chips 0, 1
//   channel 1 "Clip 2"     chips 2, 3
//   channel 2 "SuperWipe"  chips 4, 5, 6, 7
//   channel 3 "Logo"       chips 8, 9, 10
//
// Owns the chip driver, the table, the thumbnails and the one page buffer; the session
// is not owned and must outlive the manager. Every operation reports by its result.
// Single-threaded (the window's thread).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "plus_flash/Channels.h"
#include "plus_flash/ClipHeader.h"
#include "plus_flash/FAT.h"
#include "plus_flash/FramePage.h"
#include "plus_flash/MICRON_MT29F_FLASH.h"

namespace zantor {
class ITF_VK_BASE;
}

namespace zantor::plus {

// The planes of one frame as the conversion makes them, rows in stored order (sizes in
// FramePage::PlaneBytes). Alpha and Wipe may be empty where the channel has no such
// chip. Audio: 1920 interleaved stereo pairs of signed 16-bit little-endian samples
// (7680 bytes), or empty for a clip without sound.
struct FramePlanes {
  std::span<const std::uint8_t> Y;
  std::span<const std::uint8_t> Cr;
  std::span<const std::uint8_t> Cb;
  std::span<const std::uint8_t> Alpha;
  std::span<const std::uint8_t> Wipe;
  std::span<const std::uint8_t> Audio;
};

class TFlash {
 public:
  static constexpr int kNandDevice = 1;
  static constexpr int kChipCount = 11;
  static constexpr int kChannelCount = plus::kChannelCount;
  static constexpr int kEntryCount = 100;
  static constexpr int kIconWidth = 90;
  static constexpr int kIconHeight = 72;
  static constexpr std::int64_t kPagesPerFrame = FramePage::kPagesPerFrame;
  static constexpr std::int64_t kFramesPerBlock = 3;
  static constexpr std::int64_t kBlocksPerAllocation = 1;
  // Data bytes of a page before a first-piece read ends: whole code groups only.
  static constexpr std::size_t kFirstPieceCodedBytes = (1024 / 9) * 9;

  using Page = MICRON_MT29F_FLASH::Page;
  // Format progress: (block index, block count); false stops a full format.
  using ProgressFn = std::function<bool(int block, int blockCount)>;

  // `deviceKind` 1 is the NAND device; any other kind has no driver and every device
  // operation fails.
  TFlash(int deviceKind, ITF_VK_BASE* session);
  ~TFlash();
  TFlash(const TFlash&) = delete;
  TFlash& operator=(const TFlash&) = delete;

  // The channel's chips in table order; empty outside 0 .. 3.
  static std::span<const int> ChannelChips(int channel);
  // -1 outside 0 .. 3.
  static int FirstChip(int channel);

  // ---- chips (true on success) ----
  // Sends headers only when the chip changes: the old chip inactive, the new one active.
  bool SelectChip(int chip);
  bool ReleaseChip();
  bool ReadChipId(int chip, std::span<std::uint8_t, 4> destination);
  // The identification of chip 11, which only the older generation's device has: on this
  // generation's device nobody drives the bus there.
  bool ReadOlderGenerationChipId(std::span<std::uint8_t, 4> destination);
  bool EraseChipBlock(int chip, int block);
  // With `decode` the page is decoded in place (7280 data bytes, then zeros) and repaired
  // bits add to CorrectedBits(). A first-piece read decodes only the code groups it read.
  bool ReadChipPage(int chip, Page buffer, std::uint32_t row, bool decode, bool firstPiece);
  // With `encode` the buffer is coded in place first: the caller's buffer then holds the
  // coded page image.
  bool WriteChipPage(int chip, Page buffer, std::uint32_t row, bool encode);
  // Sees every page a chip took through WriteChipPage: chip, row, the bytes as sent (the
  // coded page image when `coded`). A verify keeps what it needs of them.
  using PageTap = std::function<void(int chip, std::uint32_t row, std::span<const std::uint8_t> sent, bool coded)>;
  void SetPageTap(PageTap tap) { pageTap_ = std::move(tap); }
  // Erases the block on the channel's chips in order, stopping at the first failure.
  // A channel outside 0 .. 3 does nothing and succeeds.
  bool EraseChannelBlock(int channel, int block);

  // ---- the channel's table ----
  // Chip IDs of the channel (results ignored), then the table; releases the chip on success.
  bool ReadChannel(int channel);
  // Directory, block map, signature and the thumbnails of stored entries from the
  // channel's first chip whose table is whole (signed, no reserved bits in the map); a
  // chip whose table write was cut off is passed over for the next. The signature is
  // kept only when everything was read, so a partly read table is never taken for a
  // formatted one. False when the link failed.
  bool ReadChannelTable(int channel);
  // Erases blocks 0 .. 2 of the chip and writes the table area from memory, the
  // signature page last. Refused (nothing sent) when blocks 0 .. 2 are not marked System
  // in memory: such a map was not read from the channel, and saving it would lose every
  // clip.
  bool WriteChipTable(int chip);
  // The chip's signature page reads as a signed table.
  bool ChipTableSigned(int chip);
  // WriteChipTable on every chip of the channel, stopping at the first failure.
  bool WriteChannelTable(int channel);
  // Full: erases every block of the channel, marking those whose chip refuses as Bad.
  // Quick (only on a formatted table): forgets the clips and keeps the Bad marks. Then
  // writes the table. A full format stops at the first block the link fails on (nothing
  // is marked Bad for it, memory keeps the table as it was: FormatFailure() LinkSilent);
  // a false from `progress` stops the erasing, and the table is written with the blocks
  // not reached keeping their marks (FormatFailure() Cancelled, result false).
  bool Format(int channel, bool quick, const ProgressFn& progress = {});
  DriverFailure FormatFailure() const { return formatFailure_; }

  // ---- clips ----
  // Why the last WriteFrame failed.
  enum class WriteFailure {
    None,
    BadFrame,          // a header, channel, clip index, frame order or plane the writer cannot take
    TableNotLoaded,    // the table in memory is not a formatted channel's (unsigned, or no System blocks)
    ResumeNotAtBlock,  // a continue must start at a block boundary (a multiple of 3)
    AllocationChanged, // the replayed frames took other blocks than the write being continued
    ChannelFull,       // no free block left, or (at frame 0) fewer than the clip needs
    LinkSilent,        // the device stopped answering
    ChipRefused,       // a chip refused an erase or a program
    AlreadyWritten,    // the table lists the clip just as this write makes it: nothing was sent
  };

  // Writes frame `frame` of clip `clipIndex` into the channel (see FrameWriter.cpp).
  // Frames below `resumeFrame` are accounted (blocks, directory entry) but not written;
  // -1 writes every frame. Call for frames 0, 1, 2, ... of one clip in order. A continue
  // (0 < resumeFrame < Frames) is refused unless resumeFrame is a block boundary, since
  // the block it lands in was erased by the write being continued only up to that frame.
  bool WriteFrame(int channel, int clipIndex, int frame, int resumeFrame, const ClipHeader* header,
                  const FramePlanes& planes);
  WriteFailure LastWriteFailure() const { return writeFailure_; }
  // The continue contract: the first page of the clip being written (its directory
  // entry's FirstPage), kept with the continue state; before a continue, ExpectFirstPage
  // with that row makes frame 0 fail with AllocationChanged when the replayed allocation
  // lands elsewhere (a delete or format came between), and the write must start anew.
  std::uint32_t ClipFirstPage() const { return clipFirstPage_; }
  void ExpectFirstPage(std::optional<std::uint32_t> row) { expectedFirstPage_ = row; }
  // A continue of a write whose table save reached the device finds its clip listed. The
  // listed entry, taken out of the table in memory so that the replay retraces its
  // blocks, is given here: frame 0, before anything is erased, fails with AlreadyWritten
  // when the clip it makes is that entry, and with AllocationChanged when it is another
  // clip's (whose pages must not be written over).
  void ExpectListed(std::optional<FatEntry> entry) { expectedListed_ = entry; }
  std::uint32_t CurrentPage() const { return currentPage_; }
  std::uint32_t LoopTarget() const { return loopTarget_; }

  // ---- parts and figures ----
  FAT& Fat() { return *fat_; }
  const FAT& Fat() const { return *fat_; }
  FAT_ICONS& Icons() { return *icons_; }
  const FAT_ICONS& Icons() const { return *icons_; }
  MICRON_MT29F_FLASH* Driver() { return driver_.get(); }
  // ChipIds: the read-ID bytes of every chip, zero until read (ReadChannel).
  std::span<const std::array<std::uint8_t, 4>> ChipIds() const { return chipIds_; }
  std::span<const std::uint8_t, 4> ChipId(int chip) const;
  std::span<std::uint8_t> PageBuffer() { return *pageBuffer_; }
  // Data bits repaired by the page code (HammingCodec, the manager's Codec) since the
  // manager was made ("B-").
  std::int64_t CorrectedBits() const { return correctedBits_; }

  int DeviceKind() const { return deviceKind_; }
  std::int64_t PageSize() const { return pageSize_; }
  std::int64_t PagesPerBlock() const { return pagesPerBlock_; }
  std::int64_t BlocksPerChip() const { return blocksPerChip_; }
  std::int64_t ChipBytes() const { return pageSize_ * pagesPerBlock_ * blocksPerChip_; }
  std::int64_t PagesPerFrame() const { return kPagesPerFrame; }
  std::int64_t FramesPerBlock() const { return kFramesPerBlock; }
  std::int64_t BlocksPerAllocation() const { return kBlocksPerAllocation; }
  int EntryCount() const { return kEntryCount; }
  int ChipCount() const { return kChipCount; }
  int ChannelCount() const { return kChannelCount; }
  int SelectedChip() const { return selectedChip_; }

 private:
  using PageArray = std::array<std::uint8_t, static_cast<std::size_t>(MICRON_MT29F_FLASH::kPageSize)>;
  enum class TableRead { Whole, Broken, Failed };

  TableRead ReadChipTable(int chip);

  bool CheckFrame(int channel, int clipIndex, int frame, const ClipHeader* header, const FramePlanes& planes) const;
  bool WriteFramePages(int channel, const ClipHeader& header, const FramePlanes& planes, std::uint32_t nextRow,
                       bool lastFrame);
  // The first free block, erased on the channel's chips; a block a chip refuses to erase
  // is marked Bad (KeepBadBlock) and the next one taken. Nothing (writeFailure_ set) when
  // none is left or the link failed.
  std::optional<int> TakeErasedBlock(int channel);
  // Marks the block Bad in memory and in the table the clip started from, and saves that
  // table (without the clip) to the channel.
  bool KeepBadBlock(int channel, int block);
  bool WriteTablePage(int chip, std::uint32_t row, bool encode);

  int deviceKind_;
  std::int64_t pageSize_ = 0;
  std::int64_t pagesPerBlock_ = 0;
  std::int64_t blocksPerChip_ = 0;
  std::unique_ptr<MICRON_MT29F_FLASH> driver_;
  std::unique_ptr<FAT> fat_;
  std::unique_ptr<FAT_ICONS> icons_;
  std::vector<std::array<std::uint8_t, 4>> chipIds_;
  std::unique_ptr<PageArray> pageBuffer_;
  int selectedChip_ = -1;
  std::int64_t correctedBits_ = 0;
  DriverFailure formatFailure_ = DriverFailure::None;
  PageTap pageTap_;

  // Frame writer: first row of the frame last handled, where the clip's last frame
  // links to, and the frame expected next (-1: a clip must start at frame 0).
  std::uint32_t currentPage_ = 0;
  std::uint32_t loopTarget_ = 0;
  int nextFrame_ = -1;
  std::uint32_t clipFirstPage_ = 0;
  std::optional<std::uint32_t> expectedFirstPage_;
  std::optional<FatEntry> expectedListed_;
  WriteFailure writeFailure_ = WriteFailure::None;
  int aheadBlock_ = -1;                    // erased for the next frame, -1 for none
  std::unique_ptr<FAT> tableBeforeClip_;   // the table as frame 0 found it

  bool FrameFailed(WriteFailure failure) {
    writeFailure_ = failure;
    return false;
  }
  WriteFailure DeviceFailure() const;
};

}  // namespace zantor::plus
