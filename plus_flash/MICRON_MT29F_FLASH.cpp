#include "plus_flash/MICRON_MT29F_FLASH.h"

#include <algorithm>
#include <bit>

#include "codec/HammingCodec.h"
#include "link/ITF_VK_BASE.h"
#include "link/PlusUdpSocket.h"
#include "link/Protocol.h"

namespace zantor::plus {
namespace {

// Every driver request goes to device address 0.
constexpr std::uint16_t kNandAddress = 0;
// Pause between loading a page and reading it out (yields the time slice).
constexpr std::int64_t kReadSettleUs = 100;

}  // namespace

MICRON_MT29F_FLASH::MICRON_MT29F_FLASH(ITF_VK_BASE* session) : session_(session) {}

void MICRON_MT29F_FLASH::Begin(int n) {
  count_ = 0;
  capacity_ = std::clamp(n, 0, kMaxPairs);
}

void MICRON_MT29F_FLASH::Add(CycleKind kind, std::uint8_t value) {
  if (count_ >= capacity_) return;
  pairs_[static_cast<std::size_t>(count_) * kPairBytes] = static_cast<std::uint8_t>(kind);
  pairs_[static_cast<std::size_t>(count_) * kPairBytes + 1] = value;
  ++count_;
}

bool MICRON_MT29F_FLASH::Flush(bool busy) {
  header_.SetBusy(busy);
  const bool complete = count_ == capacity_;
  std::array<std::uint8_t, CycleHeader::kSize + kMaxPairs * kPairBytes> list{};
  std::copy(header_.bytes.begin(), header_.bytes.end(), list.begin());
  const std::size_t pairBytes = static_cast<std::size_t>(capacity_) * kPairBytes;
  std::copy_n(pairs_.begin(), pairBytes, list.begin() + CycleHeader::kSize);
  Begin(0);
  if (!session_ || !complete) return false;
  return session_->WriteAt(wire::Command::NandCycles, std::span(list).first(CycleHeader::kSize + pairBytes), kNandAddress);
}

bool MICRON_MT29F_FLASH::WriteData(std::span<const std::uint8_t> data) {
  return session_->WriteAt(wire::Command::NandData, data, kNandAddress);
}

bool MICRON_MT29F_FLASH::ReadData(std::span<std::uint8_t> data) {
  return session_->ReadAt(wire::Command::NandData, data, kNandAddress);
}

std::int32_t MICRON_MT29F_FLASH::Strays() const { return session_ ? session_->StrayReplies() : 0; }

bool MICRON_MT29F_FLASH::SetChip(int chip, bool active) {
  header_.SetChip(chip);
  header_.SetActive(active);
  // A selection starts nothing: the busy flag of an erase or program that failed before
  // its status was read must not travel on.
  header_.SetBusy(false);
  if (!session_) return Fail(DriverFailure::LinkSilent);
  // A header alone changes nothing but the selection, so sending it again is harmless.
  for (int attempt = 0; attempt < attempts_; ++attempt) {
    if (attempt > 0) ++retries_.ChipSelects;
    if (session_->WriteAt(wire::Command::NandCycles, header_.bytes, kNandAddress)) return true;
  }
  return Fail(DriverFailure::LinkSilent);
}

bool MICRON_MT29F_FLASH::ReadId(std::span<std::uint8_t, 4> destination) {
  if (!session_) return false;
  for (int attempt = 0; attempt < attempts_; ++attempt) {
    if (attempt > 0) ++retries_.Reads;
    Begin(2);
    Add(CycleKind::Command, NandCommand::ReadId);
    Add(CycleKind::Address, 0x00);
    // The ID read starts over from its first byte after every 90 00.
    if (Flush(false) && ReadData(destination)) return true;
  }
  return false;
}

MICRON_MT29F_FLASH::Status MICRON_MT29F_FLASH::PollStatus() {
  GTimer timer;
  Status last = Status::Silent;
  do {
    Begin(1);
    Add(CycleKind::Command, NandCommand::ReadStatus);
    std::array<std::uint8_t, 1> status{};
    // Without an acknowledged 70 the next read would return page data, not the status.
    if (!Flush(false) || !ReadData(status)) {
      last = Status::Silent;
      continue;
    }
    if (StatusPasses(status[0])) return Status::Passed;
    // Ready with a failure bit: the operation has ended and failed; polling cannot change it.
    if ((status[0] & kStatusReadyBit) != 0 && (status[0] & kStatusFailBits) != 0) return Status::Failed;
    last = Status::Busy;
  } while (timer.ElapsedMs() < kReadyWindowMs);
  return last;
}

MICRON_MT29F_FLASH::Status MICRON_MT29F_FLASH::AwaitStatus() {
  const Status status = PollStatus();
  // Lost status replies may have eaten a window that ended busy: a chip still at work
  // gets one window more before anything is concluded.
  return status == Status::Busy ? PollStatus() : status;
}

bool MICRON_MT29F_FLASH::WaitReady() {
  if (!session_) return false;
  return PollStatus() == Status::Passed;
}

void MICRON_MT29F_FLASH::BeginRowList(std::uint8_t command, std::uint32_t row, bool withColumn, int extraPairs) {
  Begin(1 + (withColumn ? 2 : 0) + 3 + extraPairs);
  Add(CycleKind::Command, command);
  if (withColumn) {
    Add(CycleKind::Address, 0);
    Add(CycleKind::Address, 0);
  }
  Add(CycleKind::Address, static_cast<std::uint8_t>(row));
  Add(CycleKind::Address, static_cast<std::uint8_t>(row >> 8));
  Add(CycleKind::Address, static_cast<std::uint8_t>(row >> 16));
}

bool MICRON_MT29F_FLASH::LoadPage(std::uint32_t row, std::size_t column) {
  Begin(7);
  Add(CycleKind::Command, NandCommand::ReadPage);
  Add(CycleKind::Address, static_cast<std::uint8_t>(column));
  Add(CycleKind::Address, static_cast<std::uint8_t>(column >> 8));
  Add(CycleKind::Address, static_cast<std::uint8_t>(row));
  Add(CycleKind::Address, static_cast<std::uint8_t>(row >> 8));
  Add(CycleKind::Address, static_cast<std::uint8_t>(row >> 16));
  Add(CycleKind::Command, NandCommand::ReadConfirm);
  if (!Flush(false)) return false;
  SleepMicroseconds(kReadSettleUs);
  return true;
}

bool MICRON_MT29F_FLASH::ReadPage(Page buffer, std::uint32_t row, bool firstPiece) {
  if (!session_) return Fail(DriverFailure::LinkSilent);
  const int pieces = firstPiece ? 1 : kPiecesPerPage;
  bool loaded = false;
  int failures = 0;  // in a row, on the piece now due
  for (int piece = 0; piece < pieces;) {
    const std::size_t column = static_cast<std::size_t>(piece) * kPieceBytes;
    // A lost reply may have moved the chip's column on: load the page again, its column
    // set to the piece that is due, and go on from there.
    const bool ok = loaded ? ReadData(buffer.subspan(column, kPieceBytes)) : LoadPage(row, column);
    if (ok) {
      if (loaded) {
        ++piece;
        failures = 0;
      }
      loaded = true;
      continue;
    }
    loaded = false;
    if (++failures >= attempts_) return Fail(DriverFailure::LinkSilent);
    ++retries_.Reads;
  }
  return true;
}

bool MICRON_MT29F_FLASH::ReadPageByMajority(Page buffer, std::uint32_t row) {
  const Page second(moreReads_[0]), third(moreReads_[1]);
  if (!ReadPage(buffer, row, false) || !ReadPage(second, row, false)) return false;
  if (std::ranges::equal(buffer, second)) return true;
  if (!ReadPage(third, row, false)) return false;
  for (std::size_t i = 0; i < buffer.size(); ++i)
    buffer[i] = static_cast<std::uint8_t>((buffer[i] & second[i]) | (buffer[i] & third[i]) | (second[i] & third[i]));
  return true;
}

MICRON_MT29F_FLASH::Outcome MICRON_MT29F_FLASH::ProgramOnce(ConstPage buffer, std::uint32_t row) {
  BeginRowList(NandCommand::Program, row, true, 0);
  if (!Flush(false)) return Outcome::Again;
  for (int i = 0; i < kPiecesPerPage; ++i)
    if (!WriteData(buffer.subspan(static_cast<std::size_t>(i) * kPieceBytes, kPieceBytes))) return Outcome::Again;
  Begin(1);
  Add(CycleKind::Command, NandCommand::ProgramConfirm);
  if (!Flush(true)) return Outcome::Verify;
  switch (AwaitStatus()) {
    case Status::Passed: return Outcome::Done;
    // A window that ends busy says as little as a silent one: status replies lost on the
    // way may have eaten it. Only the page can tell.
    case Status::Busy:
    case Status::Silent: return Outcome::Verify;
    case Status::Failed: break;
  }
  return Outcome::Refused;
}

MICRON_MT29F_FLASH::Outcome MICRON_MT29F_FLASH::VerifyProgram(ConstPage buffer, std::uint32_t row, bool coded) {
  ++retries_.Verifies;
  if (!ReadPage(readBack_, row, false)) return Outcome::Lost;
  if (std::ranges::equal(buffer, readBack_)) return Outcome::Done;
  std::size_t fromErased = 0;
  for (const std::uint8_t byte : readBack_)
    fromErased += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(0xFFu ^ byte)));
  // Nothing programmed: a few bits read wrong do not change that, and a program of a page
  // that took after all is refused by the chip.
  if (fromErased <= kVerifyToleranceBits) return Outcome::Again;
  // Programmed: it must be this image, exactly. A coded page is compared by its data, so
  // read errors the page code repairs do not count; a thumbnail page has no code.
  if (coded) {
    std::copy(buffer.begin(), buffer.end(), image_.begin());
    HammingCodec::DecodePage(image_);
    HammingCodec::DecodePage(readBack_);
    return std::ranges::equal(image_, readBack_) ? Outcome::Done : Outcome::Refused;
  }
  // A thumbnail page has no code: a bit the read flipped is told apart by reading again.
  if (!ReadPageByMajority(readBack_, row)) return Outcome::Lost;
  if (std::ranges::equal(buffer, readBack_)) return Outcome::Done;
  // Partly programmed or foreign data can only be mended by an erase of the whole block.
  return Outcome::Refused;
}

bool MICRON_MT29F_FLASH::ProgramPage(ConstPage buffer, std::uint32_t row, bool coded) {
  if (!session_) return Fail(DriverFailure::LinkSilent);
  for (int attempt = 0; attempt < attempts_; ++attempt) {
    if (attempt > 0) ++retries_.Programs;
    const std::int32_t strays = Strays();
    Outcome outcome = ProgramOnce(buffer, row);
    // A stray reply may have been taken for an acknowledgement of this sequence: only the
    // page itself can tell whether every piece arrived.
    if (outcome == Outcome::Done && Strays() != strays) outcome = Outcome::Verify;
    if (outcome == Outcome::Verify) outcome = VerifyProgram(buffer, row, coded);
    if (outcome == Outcome::Done) return true;
    if (outcome == Outcome::Refused) return Fail(DriverFailure::ChipRefused);
    if (outcome == Outcome::Lost) return Fail(DriverFailure::LinkSilent);
  }
  return Fail(DriverFailure::LinkSilent);
}

bool MICRON_MT29F_FLASH::EraseBlock(std::uint32_t row) {
  if (!session_) return Fail(DriverFailure::LinkSilent);
  for (int attempt = 0; attempt < attempts_; ++attempt) {
    if (attempt > 0) ++retries_.Erases;
    BeginRowList(NandCommand::Erase, row, false, 1);
    Add(CycleKind::Command, NandCommand::EraseConfirm);
    // Without an acknowledged list the status would be the previous operation's.
    if (!Flush(true)) continue;
    switch (AwaitStatus()) {
      case Status::Passed: return true;
      // Still busy when the window ended is no refusal; erasing again is harmless.
      case Status::Busy:
      case Status::Silent: continue;
      case Status::Failed: return Fail(DriverFailure::ChipRefused);
    }
  }
  return Fail(DriverFailure::LinkSilent);
}

}  // namespace zantor::plus
