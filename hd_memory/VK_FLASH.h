#pragma once
// NAND flash access of the older generation. The host drives the chips cycle by cycle:
// lists of command and address cycles go out with command 0x87, page data moves in
// 1024-byte pieces with command 0x88, always for the chip named in the cycle header.
//
//   cycle header : chip + 1, 0, flags (bit 0 active, bit 1 busy), 0
//   cycle pair   : kind (1 command, 2 address), value
//
// One VK_FLASH per session: it owns the cycle header, so the selected chip and the active
// bit stay as set for every later list of that session. Single-threaded.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "hd_memory/HdExchange.h"
#include "link/NandCycles.h"
#include "link/Protocol.h"

namespace zantor {


// Collects the cycles of one list and sends it behind the header.
class VK_FLASH_CYCLE {
 public:
  static constexpr std::size_t kPairBytes = 2;
  static constexpr std::size_t kFrameBytes = wire::kMaxDatagram;
  // Header and pairs must fit in one write request.
  static constexpr int kMaxPairs = static_cast<int>((wire::kMaxPayload - CycleHeader::kSize) / kPairBytes);

  // Both references belong to the VK_FLASH that owns this list and outlive it.
  VK_FLASH_CYCLE(HdExchange& exchange, CycleHeader& header) : exchange_(exchange), header_(header) {}

  // Starts a list of n pairs (0 drops the list).
  void Begin(int n);
  // Stores the pair while fewer than the announced number were added; ignores it after.
  void Add(CycleKind kind, std::uint8_t value);
  // Sends header (busy bit set to `busy` in this list only; the stored header never keeps
  // it) and pairs as one 0x87 write, then drops the list. A list with fewer pairs than announced (or too many to fit) is not sent: the
  // device would take the gaps for cycles.
  bool Flush(bool busy);

  int Count() const { return count_; }
  int Capacity() const { return capacity_; }

 private:
  HdExchange& exchange_;
  CycleHeader& header_;
  std::vector<std::uint8_t> pairs_;
  int capacity_ = 0;
  int count_ = 0;
  std::array<std::uint8_t, kFrameBytes> frame_{};
};

class VK_FLASH {
 public:
  static constexpr std::size_t kPageBytes = 8192;
  static constexpr std::size_t kDataPieceBytes = 1024;
  static constexpr int kPiecesPerPage = static_cast<int>(kPageBytes / kDataPieceBytes);
  // Rows travel as three address cycles.
  static constexpr std::uint32_t kMaxRow = 0x00FFFFFF;
  static constexpr int kProgramStatusPolls = 30;
  static constexpr int kEraseStatusPolls = 1000;
  // A lossy link loses a status exchange now and then; only this many in a row mean the
  // link is gone.
  static constexpr int kStatusExchangeFailures = 3;
  // Reads of one page whose replies could not all be accounted for are made again.
  static constexpr int kPageReadAttempts = 6;
  // Loads of a page register during which a request was sent again are made again.
  static constexpr int kPageLoadAttempts = 3;
  static constexpr int kReadBackAttempts = 3;
  // Status bits tested: 6 ready, 5 array ready, 1 previous operation failed, 0 failed.
  static constexpr std::uint8_t kStatusMask = 0x63;
  static constexpr std::uint8_t kStatusReady = 0x60;

  // The exchange is the session that owns this object and outlives it.
  explicit VK_FLASH(HdExchange& exchange) : exchange_(exchange), cycle_(exchange, header_) {}
  VK_FLASH(const VK_FLASH&) = delete;
  VK_FLASH& operator=(const VK_FLASH&) = delete;

  // Ready with no failure bit: the only status after which a program or erase counts.
  static constexpr bool StatusPasses(std::uint8_t status) { return (status & kStatusMask) == kStatusReady; }

  // Header chip byte = chip + 1, sent alone; later lists go to that chip.
  bool SelectChip(int chip);
  // Header active bit, sent alone; on before a series of page operations, off after.
  bool SetChipActive(bool on);
  // The chip's status byte (0x70); 0 when an exchange fails, which fails the status test.
  std::uint8_t ReadStatus();
  // Loads the page at `row` and reads its 8192 bytes. With `useCode` the page is decoded
  // in place (7280 data bytes, then zeros) and repaired bits add to CorrectedBits. True
  // only when every piece is surely the page's own: a read during which an exchange failed
  // or the link showed a stray reply, or a read in doubt (ReadInDoubt) that no equal read
  // confirms, is made again (up to kPageReadAttempts); after the last, part of the buffer
  // may be filled.
  bool ReadPage(std::span<std::uint8_t, kPageBytes> buffer, std::uint32_t row, bool useCode);
  // Programs the page at `row`. With `useCode` the buffer is encoded in place first, so the
  // caller's buffer holds the coded page image afterwards. True once the status passes;
  // false after 30 polls without it, or when kStatusExchangeFailures status exchanges in a
  // row fail. When the link showed a stray reply meanwhile, the page is read back and
  // true only when it holds what was sent (a coded page: the same data after decoding; an
  // acknowledgement may have been another's).
  // The same holds after a resent request or a reply wait that timed out, and while the
  // session is unsure of its link; a load during which a request was sent again, or an
  // exchange failed, is started once more from the program command (up to
  // kPageLoadAttempts).
  bool ProgramPage(std::span<std::uint8_t, kPageBytes> buffer, std::uint32_t row, bool useCode);
  // Erases the erase block holding `row`. True once the status passes (up to 1000 polls).
  bool EraseBlock(std::uint32_t row);
  // The 4 identification bytes of the selected chip (90 00).
  bool ReadId(std::span<std::uint8_t, 4> destination);

  // Sees every page the chip took (after its status passed): chip, row, the bytes as sent
  // (the coded page image when `coded`). A verify keeps what it needs of them.
  using PageTap = std::function<void(int chip, std::uint32_t row, std::span<const std::uint8_t> sent, bool coded)>;
  void SetPageTap(PageTap tap) { pageTap_ = std::move(tap); }

  // Data bits repaired by the page code since this object was made ("B-").
  std::int32_t CorrectedBits() const { return correctedBits_; }
  const CycleHeader& Header() const { return header_; }
  VK_FLASH_CYCLE& Cycle() { return cycle_; }

 private:
  bool SendHeader();
  // The status byte, nothing when an exchange failed.
  std::optional<std::uint8_t> QueryStatus();
  void AddRow(std::uint32_t row);
  bool WaitReady(int polls);
  bool ReadPageOnce(std::span<std::uint8_t, kPageBytes> buffer, std::uint32_t row);
  // Whether the page at `row` reads back as `sent` (a few reads); a `coded` page is
  // compared by what the page code decodes of both.
  bool ReadsBackAs(std::span<const std::uint8_t, kPageBytes> sent, std::uint32_t row, bool coded);
  // Program command, row and the eight data pieces.
  bool LoadPageRegister(std::span<const std::uint8_t, kPageBytes> buffer, std::uint32_t row);
  // Where the session's reply bookkeeping stood before an operation, and whether every
  // reply the operation took was surely its own.
  ReplyMarks Marks() const;
  bool Accounted(const ReplyMarks& before);
  bool ReadInDoubt(const ReplyMarks& before) const;

  HdExchange& exchange_;
  CycleHeader header_;
  VK_FLASH_CYCLE cycle_;
  std::int32_t correctedBits_ = 0;
  std::array<std::uint8_t, kPageBytes> readBack_{};
  std::array<std::uint8_t, kPageBytes> confirm_{};
  std::array<std::uint8_t, kPageBytes> image_{};  // the data a coded page image decodes to
  PageTap pageTap_;
};

}  // namespace zantor
