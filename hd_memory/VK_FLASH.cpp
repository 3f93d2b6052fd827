#include "hd_memory/VK_FLASH.h"

#include <algorithm>

#include "codec/HammingCodec.h"

namespace zantor {

static_assert(VK_FLASH::kPageBytes == HammingCodec::kPageBytes);

void VK_FLASH_CYCLE::Begin(int n) {
  count_ = 0;
  capacity_ = n > 0 ? n : 0;
  pairs_.assign(static_cast<std::size_t>(capacity_) * kPairBytes, 0);
}

void VK_FLASH_CYCLE::Add(CycleKind kind, std::uint8_t value) {
  if (count_ >= capacity_) return;
  pairs_[static_cast<std::size_t>(count_) * kPairBytes] = static_cast<std::uint8_t>(kind);
  pairs_[static_cast<std::size_t>(count_) * kPairBytes + 1] = value;
  ++count_;
}

bool VK_FLASH_CYCLE::Flush(bool busy) {
  const bool complete = count_ == capacity_ && capacity_ <= kMaxPairs;
  bool ok = false;
  if (complete) {
    CycleHeader sent = header_;
    sent.SetBusy(busy);
    std::copy(sent.bytes.begin(), sent.bytes.end(), frame_.begin());
    std::copy(pairs_.begin(), pairs_.end(), frame_.begin() + CycleHeader::kSize);
    const std::size_t size = CycleHeader::kSize + pairs_.size();
    ok = exchange_.Write(wire::Command::NandCycles, nullptr, std::span(frame_).first(size));
  }
  Begin(0);
  return ok;
}

bool VK_FLASH::SendHeader() {
  return exchange_.Write(wire::Command::NandCycles, nullptr, header_.bytes);
}

bool VK_FLASH::SelectChip(int chip) {
  if (chip < 0 || chip > 0xFE) return false;
  header_.SetChip(chip);
  return SendHeader();
}

bool VK_FLASH::SetChipActive(bool on) {
  header_.SetActive(on);
  return SendHeader();
}

std::optional<std::uint8_t> VK_FLASH::QueryStatus() {
  cycle_.Begin(1);
  cycle_.Add(CycleKind::Command, NandCommand::ReadStatus);
  if (!cycle_.Flush(false)) return std::nullopt;
  std::uint8_t status = 0;
  if (!exchange_.Read(wire::Command::NandData, std::span(&status, 1))) return std::nullopt;
  return status;
}

std::uint8_t VK_FLASH::ReadStatus() { return QueryStatus().value_or(0); }

// Row bits 0-7, 8-15, 16-23: three address cycles, low byte first.
void VK_FLASH::AddRow(std::uint32_t row) {
  cycle_.Add(CycleKind::Address, static_cast<std::uint8_t>(row));
  cycle_.Add(CycleKind::Address, static_cast<std::uint8_t>(row >> 8));
  cycle_.Add(CycleKind::Address, static_cast<std::uint8_t>(row >> 16));
}

bool VK_FLASH::WaitReady(int polls) {
  int failedInARow = 0;
  for (int poll = 0; poll < polls; ++poll) {
    const auto status = QueryStatus();
    if (!status) {
      // The session already retried this exchange; a few more in a row and the link is
      // gone, and polling on would hold the caller for up to a thousand more time-outs.
      if (++failedInARow >= kStatusExchangeFailures) return false;
      continue;
    }
    failedInARow = 0;
    if (StatusPasses(*status)) return true;
    exchange_.DelayShort();
  }
  return false;
}

bool VK_FLASH::ReadPage(std::span<std::uint8_t, kPageBytes> buffer, std::uint32_t row, bool useCode) {
  if (row > kMaxRow) return false;
  bool held = false;  // confirm_ holds an earlier read of this page that was in doubt
  for (int attempt = 0; attempt < kPageReadAttempts; ++attempt) {
    const ReplyMarks marks = Marks();
    // A read that failed on a lossy link starts over from the read command; a piece that
    // may be another's has the page read again.
    if (!ReadPageOnce(buffer, row) || !Accounted(marks)) continue;
    if (ReadInDoubt(marks)) {
      // Nothing shows whether a copy stood in for a lost request's reply: the page counts
      // once two such reads agree.
      const bool agrees = held && std::ranges::equal(buffer, confirm_);
      std::ranges::copy(buffer, confirm_.begin());
      held = true;
      if (!agrees) continue;
    }
    if (useCode) correctedBits_ += HammingCodec::DecodePage(buffer);
    return true;
  }
  return false;
}

ReplyMarks VK_FLASH::Marks() const { return ReplyMarks::Of(exchange_); }

// A read that took a reply equal to the one before it while the link was unsure (a
// duplicate may have stood in for the reply to a lost request, and the status request
// behind it cannot show that), or that sent a request again or waited in vain for a reply
// (a late copy may have been taken for a later piece's).
bool VK_FLASH::ReadInDoubt(const ReplyMarks& before) const {
  return (exchange_.Twins() != before.twins && exchange_.Unsure()) || before.Resent(exchange_) ||
         exchange_.TimeOuts() != before.timeOuts;
}

bool VK_FLASH::Accounted(const ReplyMarks& before) {
  // A stray during the operation: some reply may have been taken one exchange early.
  if (exchange_.Strays() != before.strays) return false;
  // A clean link needs no proof. A twin, or a link that has lately shown strays or late,
  // doubled or missing replies, gets a status request behind the operation: its reply
  // comes after every reply sent before it, so a reply taken one exchange early (a
  // held-back copy taken for the last one's) leaves the true answer stray ahead of it.
  // Without it the operation would be over before the next exchange's drain found that.
  if (exchange_.Twins() == before.twins && !exchange_.Unsure()) return true;
  return exchange_.InStep();
}

bool VK_FLASH::ReadPageOnce(std::span<std::uint8_t, kPageBytes> buffer, std::uint32_t row) {
  cycle_.Begin(7);
  cycle_.Add(CycleKind::Command, NandCommand::ReadPage);
  cycle_.Add(CycleKind::Address, 0);  // two column cycles: always the page start
  cycle_.Add(CycleKind::Address, 0);
  AddRow(row);
  cycle_.Add(CycleKind::Command, NandCommand::ReadConfirm);
  if (!cycle_.Flush(false)) return false;
  // The chip needs a moment to move the page into its page register.
  exchange_.DelayShort();
  for (int piece = 0; piece < kPiecesPerPage; ++piece) {
    if (!exchange_.Read(wire::Command::NandData, buffer.subspan(piece * kDataPieceBytes, kDataPieceBytes))) {
      return false;
    }
  }
  return true;
}

bool VK_FLASH::LoadPageRegister(std::span<const std::uint8_t, kPageBytes> buffer, std::uint32_t row) {
  cycle_.Begin(6);
  cycle_.Add(CycleKind::Command, NandCommand::Program);
  cycle_.Add(CycleKind::Address, 0);
  cycle_.Add(CycleKind::Address, 0);
  AddRow(row);
  if (!cycle_.Flush(false)) return false;
  for (int piece = 0; piece < kPiecesPerPage; ++piece) {
    if (!exchange_.Write(wire::Command::NandData, nullptr, buffer.subspan(piece * kDataPieceBytes, kDataPieceBytes))) {
      return false;
    }
  }
  return true;
}

bool VK_FLASH::ReadsBackAs(std::span<const std::uint8_t, kPageBytes> sent, std::uint32_t row, bool coded) {
  // A coded page counts by the data its code gives: a bit the read flipped is repaired
  // there, while a page that was stored wrong decodes wrong.
  if (coded) {
    std::ranges::copy(sent, image_.begin());
    HammingCodec::DecodePage(image_);
  }
  // A bit may flip in a read; a page that was stored wrong reads wrong every time.
  for (int attempt = 0; attempt < kReadBackAttempts; ++attempt) {
    if (!ReadPage(readBack_, row, false)) return false;
    if (coded) HammingCodec::DecodePage(readBack_);
    if (std::ranges::equal(readBack_, coded ? std::span<const std::uint8_t, kPageBytes>(image_) : sent)) return true;
  }
  return false;
}

bool VK_FLASH::ProgramPage(std::span<std::uint8_t, kPageBytes> buffer, std::uint32_t row, bool useCode) {
  if (row > kMaxRow) return false;
  if (useCode) HammingCodec::EncodePage(buffer);
  const ReplyMarks marks = Marks();
  // Data pieces carry no column: a piece the chip took twice moves every later one along.
  // The program command starts the page register afresh at column 0, so a load during
  // which a request went out again, or which failed on a lossy link, is made once more
  // (the last one is checked below).
  for (int attempt = 1;; ++attempt) {
    const ReplyMarks load = Marks();
    const bool loaded = LoadPageRegister(buffer, row);
    if (!loaded && attempt >= kPageLoadAttempts) return false;
    if (loaded && (!load.Resent(exchange_) || attempt >= kPageLoadAttempts)) break;
  }
  cycle_.Begin(1);
  cycle_.Add(CycleKind::Command, NandCommand::ProgramConfirm);
  if (!cycle_.Flush(true)) return false;
  if (!WaitReady(kProgramStatusPolls)) return false;
  // A late or doubled acknowledgement may have stood in for a lost request's: the page
  // counts only when it holds what was sent. A page that does not is a write error.
  if (marks.Doubtful(exchange_) && !ReadsBackAs(buffer, row, useCode)) return false;
  if (pageTap_) pageTap_(header_.Chip(), row, buffer, useCode);
  return true;
}

bool VK_FLASH::ReadId(std::span<std::uint8_t, 4> destination) {
  cycle_.Begin(2);
  cycle_.Add(CycleKind::Command, NandCommand::ReadId);
  cycle_.Add(CycleKind::Address, 0);
  if (!cycle_.Flush(false)) return false;
  return exchange_.Read(wire::Command::NandData, destination);
}

bool VK_FLASH::EraseBlock(std::uint32_t row) {
  if (row > kMaxRow) return false;
  cycle_.Begin(5);
  cycle_.Add(CycleKind::Command, NandCommand::Erase);
  AddRow(row);
  cycle_.Add(CycleKind::Command, NandCommand::EraseConfirm);
  const ReplyMarks marks = Marks();
  if (!cycle_.Flush(true)) return false;
  if (!WaitReady(kEraseStatusPolls)) return false;
  if (Accounted(marks)) return true;
  // The passing status may have been an earlier reply's duplicate: ask the chip again.
  const ReplyMarks again = Marks();
  return WaitReady(kEraseStatusPolls) && Accounted(again);
}

}  // namespace zantor
