/*
 * Plays a NAND flash chip as a state machine: a command cycle picks an operation, address cycles
 * are collected for it, and a confirm command runs it only when the expected cycles have arrived.
 * Page data passes through one page register with a column that WriteData and ReadData both
 * advance, while the stored pages are reached through the shared bus. Cycles that do not fit the
 * current state are counted as sequence errors, not reported to the caller. Program and erase end
 * by latching a status, which the host sees after sending 70.
 */
#include "devsim/NandChip.h"

#include <algorithm>

namespace zantor::devsim {
namespace {

namespace Nand {
constexpr std::uint8_t ReadSetup = 0x00;
constexpr std::uint8_t ReadConfirm = 0x30;
constexpr std::uint8_t ProgramSetup = 0x80;
constexpr std::uint8_t ProgramConfirm = 0x10;
constexpr std::uint8_t EraseSetup = 0x60;
constexpr std::uint8_t EraseConfirm = 0xD0;
constexpr std::uint8_t ReadStatus = 0x70;
constexpr std::uint8_t ReadId = 0x90;
constexpr std::uint8_t Reset = 0xFF;
}  // namespace Nand

constexpr std::uint8_t kOnfiIdAddress = 0x20;
constexpr NandId kOnfiSignature{'O', 'N', 'F', 'I'};
constexpr std::size_t kProgramFaultLogLimit = 4096;

}  // namespace

NandChip::NandChip(int index, NandId id, NandBus* bus)
    : index_(index), id_(id), bus_(bus), register_(std::make_unique<Page>()) {
  register_->fill(0xFF);
}

void NandChip::Reset() {
  register_->fill(0xFF);
  setup_ = Setup::None;
  addressCount_ = 0;
  programArmed_ = false;
  output_ = Output::Data;
  column_ = 0;
  status_ = kStatusReady;
  busyPollsLeft_ = 0;
}

void NandChip::SequenceError() { ++bus_->counters->nandSequenceErrors; }

// Page operations send two column bytes before the row and an erase sends none, so setup_ decides
// where the row starts. Low byte first: addresses 00 00 41 01 00 of a read and 41 01 00 of an
// erase both give row 0x000141, that is 321.
std::uint32_t NandChip::Row() const {
  const std::size_t first = setup_ == Setup::Erase ? 0 : 2;
  return static_cast<std::uint32_t>(addresses_[first]) | (static_cast<std::uint32_t>(addresses_[first + 1]) << 8) |
         (static_cast<std::uint32_t>(addresses_[first + 2]) << 16);
}

std::uint32_t NandChip::Column() const {
  return static_cast<std::uint32_t>(addresses_[0]) | (static_cast<std::uint32_t>(addresses_[1]) << 8);
}

void NandChip::Command(std::uint8_t command) {
  switch (command) {
    case Nand::ReadSetup:
      setup_ = Setup::Read;
      addressCount_ = 0;
      programArmed_ = false;
      return;
    case Nand::ReadConfirm:
      if (setup_ == Setup::Read && addressCount_ == 5)
        LoadPage();
      else
        SequenceError();
      setup_ = Setup::None;
      return;
    case Nand::ProgramSetup:
      setup_ = Setup::Program;
      addressCount_ = 0;
      programArmed_ = false;
      // Bytes the host does not send stay FF and so clear no bits when the page is programmed.
      register_->fill(0xFF);
      column_ = 0;
      output_ = Output::Data;
      return;
    case Nand::ProgramConfirm:
      if (setup_ == Setup::Program && programArmed_)
        ProgramPage();
      else
        SequenceError();
      setup_ = Setup::None;
      programArmed_ = false;
      return;
    case Nand::EraseSetup:
      setup_ = Setup::Erase;
      addressCount_ = 0;
      programArmed_ = false;
      return;
    case Nand::EraseConfirm:
      // EraseBlock has to run before setup_ is cleared: Row() would otherwise skip two bytes and
      // take the row from the wrong place.
      if (setup_ == Setup::Erase && addressCount_ == 3)
        EraseBlock();
      else
        SequenceError();
      setup_ = Setup::None;
      return;
    case Nand::ReadStatus:
      // Leaves setup_ and the collected addresses alone. Reads keep returning the status until a
      // page load, a program setup, an ID address or a reset selects another output.
      output_ = Output::Status;
      return;
    case Nand::ReadId:
      setup_ = Setup::ReadId;
      addressCount_ = 0;
      programArmed_ = false;
      return;
    case Nand::Reset:
      Reset();
      return;
    default:
      SequenceError();
      setup_ = Setup::None;
      programArmed_ = false;
      return;
  }
}

void NandChip::Address(std::uint8_t address) {
  std::size_t wanted = 0;
  switch (setup_) {
    case Setup::Read:
    case Setup::Program: wanted = 5; break;
    case Setup::Erase: wanted = 3; break;
    case Setup::ReadId: wanted = 1; break;
    case Setup::None: wanted = 0; break;
  }
  // A surplus cycle is counted and dropped; the addresses already collected stay valid, so a
  // confirm after it still runs.
  if (addressCount_ >= wanted || addressCount_ >= addresses_.size()) {
    SequenceError();
    return;
  }
  addresses_[addressCount_++] = address;
  if (setup_ == Setup::Program && addressCount_ == 5) {
    programArmed_ = true;
    // A column past the page is held at kPageSize, which leaves WriteData no room instead of an
    // index outside the register.
    column_ = std::min<std::size_t>(Column(), kPageSize);
  } else if (setup_ == Setup::ReadId) {
    output_ = Output::Id;
    idAddress_ = address;
    column_ = 0;
    // One address completes the ID request, so a second one is a sequence error. From here column_
    // counts ID bytes, not page bytes.
    setup_ = Setup::None;
  }
}

void NandChip::LoadPage() {
  const std::uint32_t row = Row();
  output_ = Output::Data;
  column_ = std::min<std::size_t>(Column(), kPageSize);
  const Page* stored = bus_->store->Find(index_, row);
  if (stored)
    *register_ = *stored;
  else
    register_->fill(0xFF);
  if (row >= kRowsPerChip) {
    SequenceError();
    return;
  }
  // Flips are applied to the register copy after loading, so they also hit the FF bytes of a page
  // that was never programmed. Each flip counts twice: under its own counter and in the sum of
  // faults.
  if (const std::uint64_t flips = bus_->faults->FlipBits(*register_)) {
    bus_->counters->bitFlips += flips;
    bus_->counters->faultsInjected += flips;
  }
}

void NandChip::ProgramPage() {
  const std::uint32_t row = Row();
  if (row >= kRowsPerChip) {
    SequenceError();
    Finish(false);
    return;
  }
  ++bus_->counters->pagesProgrammed;
  const bool wasErased = bus_->store->Program(index_, row, *register_);
  if (!wasErased) {
    ++bus_->counters->programNotErased;
    // The log stops growing at the limit while the counter goes on, so the counter can exceed the
    // number of logged faults.
    if (bus_->programFaults->size() < kProgramFaultLogLimit) bus_->programFaults->push_back({index_, row});
  }
  Finish(wasErased);
}

void NandChip::EraseBlock() {
  const std::uint32_t row = Row();
  if (row >= kRowsPerChip) {
    SequenceError();
    Finish(false);
    return;
  }
  // Any row inside a block selects the whole block: rows 0 to kPagesPerBlock - 1 all give block 0.
  const std::uint32_t block = row / kPagesPerBlock;
  ++bus_->counters->blocksErased;
  if (bus_->faults->IsBadBlock(index_, block)) {
    ++bus_->counters->eraseFailures;
    ++bus_->counters->faultsInjected;
    Finish(false);
    return;
  }
  bus_->store->EraseBlock(index_, block);
  Finish(true);
}

// The work is already done when this runs; only the status is held back. With busyPolls at 2, two
// status reads return busy and the third returns the result. LoadPage does not come here, so a
// read keeps the status of the last program or erase.
void NandChip::Finish(bool ok) {
  status_ = ok ? kStatusReady : kStatusFailed;
  busyPollsLeft_ = bus_->busyPolls;
}

void NandChip::WriteData(std::span<const std::uint8_t> data) {
  if (data.empty()) return;  // an address-only write of the newer host moves nothing
  if (setup_ != Setup::Program || !programArmed_) {
    SequenceError();
    return;
  }
  // Data that overruns the page is cut: at column kPageSize - 2, five bytes store two, drop three
  // and count one sequence error.
  const std::size_t room = column_ < kPageSize ? kPageSize - column_ : 0;
  const std::size_t n = std::min(room, data.size());
  std::copy_n(data.begin(), n, register_->begin() + static_cast<std::ptrdiff_t>(column_));
  column_ += n;
  if (n < data.size()) SequenceError();
}

void NandChip::ReadData(std::span<std::uint8_t> out) {
  switch (output_) {
    case Output::Status: {
      std::uint8_t status = status_;
      // Counts down once per call, not per byte, so a long status read uses up a single busy poll.
      if (busyPollsLeft_ > 0) {
        --busyPollsLeft_;
        status = kStatusBusy;
      }
      std::fill(out.begin(), out.end(), status);
      return;
    }
    case Output::Id: {
      const NandId& id = idAddress_ == kOnfiIdAddress ? kOnfiSignature : id_;
      for (std::uint8_t& b : out) {
        b = column_ < id.size() ? id[column_] : 0x00;
        ++column_;
      }
      return;
    }
    case Output::Data: {
      const std::size_t available = column_ < kPageSize ? kPageSize - column_ : 0;
      const std::size_t n = std::min(available, out.size());
      std::copy_n(register_->begin() + static_cast<std::ptrdiff_t>(column_), n, out.begin());
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), std::uint8_t{0xFF});
      column_ += n;
      return;
    }
  }
}

}  // namespace zantor::devsim
