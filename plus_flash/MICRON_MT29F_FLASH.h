#pragma once
// NAND chip driver of the newer generation: the MT29F chips are driven cycle by cycle
// through the device session. Cycle lists (command 0x87) carry a 4-byte header that
// selects the chip, page data moves in 1024-byte pieces (command 0x88, address 0).
//
//   cycle header : chip + 1, 0, flags (bit 0 active, bit 1 busy), 0
//   cycle pair   : kind (1 command, 2 address), value
//   row          : block * 256 + page in block, sent as three address cycles (bits 0-23)
//
// It knows nothing of clips or the page code; TFlash owns one driver and picks the chip.
// A program or erase counts only when every request of its sequence was acknowledged and
// the chip reported ready without failure. Failed sequences are repeated up to Attempts()
// times where that is safe (see ProgramPage). Single-threaded; the session is not owned.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/NandCycles.h"

namespace zantor {
class ITF_VK_BASE;
}

namespace zantor::plus {

// Sequences repeated after a failed request, by kind. `Verifies`: page read-backs made
// to learn whether a program whose confirm or status was lost took place.
struct RetryCounts {
  std::int32_t Programs = 0;
  std::int32_t Erases = 0;
  std::int32_t Reads = 0;
  std::int32_t ChipSelects = 0;
  std::int32_t Verifies = 0;
};

// Why the last operation failed: the link stayed silent (no acknowledgement or status
// came, so the chip's answer is unknown), the chip itself refused (reported failure), or
// the operator stopped it (TFlash::Format).
enum class DriverFailure { None, LinkSilent, ChipRefused, Cancelled };

class MICRON_MT29F_FLASH {
 public:
  static constexpr std::int64_t kPageSize = 8192;
  static constexpr std::int64_t kPagesPerBlock = 256;
  static constexpr std::int64_t kBlocksPerChip = 4096;
  static constexpr std::size_t kPieceBytes = 1024;
  static constexpr int kPiecesPerPage = static_cast<int>(kPageSize / kPieceBytes);
  static constexpr int kMaxPairs = 20;
  static constexpr std::size_t kPairBytes = 2;
  // Status bits tested: 6 ready, 5 array ready, 1 and 0 failed.
  static constexpr std::uint8_t kStatusMask = 0x63;
  static constexpr std::uint8_t kStatusReady = 0x60;
  static constexpr std::uint8_t kStatusReadyBit = 0x40;
  static constexpr std::uint8_t kStatusFailBits = 0x03;
  static constexpr int kReadyWindowMs = 200;
  // Sequences tried per operation (for a page read: tries per piece). 1 is the plain
  // behaviour: nothing repeated here.
  static constexpr int kDefaultAttempts = 6;
  // Bits of a read-back page allowed to differ from erased when it is taken for erased
  // (programming it again is harmless: a page that was programmed after all refuses).
  static constexpr std::size_t kVerifyToleranceBits = 64;

  using Page = std::span<std::uint8_t, static_cast<std::size_t>(kPageSize)>;
  using ConstPage = std::span<const std::uint8_t, static_cast<std::size_t>(kPageSize)>;

  // Without a session every operation fails and nothing is sent.
  explicit MICRON_MT29F_FLASH(ITF_VK_BASE* session);
  MICRON_MT29F_FLASH(const MICRON_MT29F_FLASH&) = delete;
  MICRON_MT29F_FLASH& operator=(const MICRON_MT29F_FLASH&) = delete;

  // Ready with no failure bit: the only status after which a program or erase counts.
  static constexpr bool StatusPasses(std::uint8_t status) { return (status & kStatusMask) == kStatusReady; }

  // Starts a list of n pairs (n <= 20).
  void Begin(int n);
  // Stores the pair while fewer than the announced number were added; ignores it after.
  void Add(CycleKind kind, std::uint8_t value);
  // Sends the header (busy bit = `busy`) and the pairs as one 0x87 write, then starts an
  // empty list. A list with fewer pairs than announced is not sent (the chip would take
  // the gap for cycles). False when nothing was sent or the write failed.
  bool Flush(bool busy);

  // Header chip byte = chip + 1, active bit = `active`, sent alone; later lists go there.
  bool SetChip(int chip, bool active);
  // The chip's 4 identification bytes (90 00).
  bool ReadId(std::span<std::uint8_t, 4> destination);
  // Polls the status (70) until it passes or 200 ms have gone by. True when it passed.
  bool WaitReady();
  // Loads the page at `row` and reads it raw: all 8192 bytes, or only the first 1024 with
  // `firstPiece`. The first load starts at column 0; after a failed request the page is
  // loaded again at the column of the piece that is due (up to Attempts() tries a piece).
  bool ReadPage(Page buffer, std::uint32_t row, bool firstPiece);
  // A whole page read so that a bit flipped while reading is not kept, for pages without
  // the page code (thumbnails): two reads that agree are taken, otherwise a third decides
  // every bit by majority.
  bool ReadPageByMajority(Page buffer, std::uint32_t row);
  // Programs the page at `row` with the buffer's 8192 bytes. The confirm cycle is sent
  // only after all eight data pieces were acknowledged, so a lost piece never programs a
  // corrupt page. A sequence that failed before its confirm is simply sent again; when
  // the confirm or every status read went missing, or the session met a stray reply
  // during the sequence, the page is read back: exactly the intended image means done
  // (for a `coded` page, the same data after both are decoded; a raw page is read by
  // majority, as nothing repairs a bit the read flipped), an erased page means
  // program again, anything else fails. A chip that reports a failed program is not
  // asked again.
  bool ProgramPage(ConstPage buffer, std::uint32_t row, bool coded = false);
  // Erases the block whose first page is `row`. Erasing is repeatable, so a lost list or
  // lost status reads lead to another erase; a chip that reports failure (bad block) fails.
  bool EraseBlock(std::uint32_t row);

  std::int64_t PageSize() const { return kPageSize; }
  std::int64_t PagesPerBlock() const { return kPagesPerBlock; }
  std::int64_t BlocksPerChip() const { return kBlocksPerChip; }
  int Capacity() const { return capacity_; }
  int Count() const { return count_; }
  const CycleHeader& Header() const { return header_; }
  ITF_VK_BASE* Session() const { return session_; }

  int Attempts() const { return attempts_; }
  void SetAttempts(int attempts) { attempts_ = attempts < 1 ? 1 : attempts; }
  const RetryCounts& Retries() const { return retries_; }
  // Why the last SetChip, ReadPage, ProgramPage or EraseBlock failed.
  DriverFailure LastFailure() const { return lastFailure_; }

 private:
  enum class Status { Passed, Failed, Busy, Silent };
  enum class Outcome { Done, Again, Verify, Refused, Lost };

  // Polls until the status passes, shows a finished failed operation, or the window ends.
  // Silent: the last status read went missing.
  Status PollStatus();
  // PollStatus, with a second window when the first ended busy.
  Status AwaitStatus();
  // Begins a list of the command, the column cycles (both 0) when asked, the three row
  // cycles and room for `extraPairs` more.
  void BeginRowList(std::uint8_t command, std::uint32_t row, bool withColumn, int extraPairs);
  // 00, column, row, 30: the page register is loaded and data reads start at `column`.
  bool LoadPage(std::uint32_t row, std::size_t column);
  Outcome ProgramOnce(ConstPage buffer, std::uint32_t row);
  Outcome VerifyProgram(ConstPage buffer, std::uint32_t row, bool coded);
  bool Fail(DriverFailure failure) {
    lastFailure_ = failure;
    return false;
  }
  std::int32_t Strays() const;
  bool WriteData(std::span<const std::uint8_t> data);
  bool ReadData(std::span<std::uint8_t> data);

  ITF_VK_BASE* session_;
  std::array<std::uint8_t, kMaxPairs * kPairBytes> pairs_{};
  int capacity_ = 0;
  int count_ = 0;
  CycleHeader header_;
  int attempts_ = kDefaultAttempts;
  RetryCounts retries_;
  DriverFailure lastFailure_ = DriverFailure::None;
  std::array<std::uint8_t, static_cast<std::size_t>(kPageSize)> readBack_{};
  std::array<std::uint8_t, static_cast<std::size_t>(kPageSize)> image_{};
  std::array<std::array<std::uint8_t, static_cast<std::size_t>(kPageSize)>, 2> moreReads_{};  // by majority
};

}  // namespace zantor::plus
