/*
 * Plays the device's side of the protocol: Handle parses one datagram, logs it, carries it out and
 * builds the reply. Writes go through Execute to the board selection, the registers or a flash
 * chip, and reads go through ReadData to the same registers and chips. A cycle list selects the
 * chip that later data transfers use, so the order of requests matters. The last write and the
 * last read are remembered, so that a repeated datagram is answered without being carried out
 * twice.
 */
#include "devsim/DeviceCore.h"

#include <algorithm>

namespace zantor::devsim {
namespace {

using wire::Request;

// Cycle list: 4-byte header, then (kind, value) pairs.
constexpr std::size_t kCycleHeaderSize = 4;
constexpr std::size_t kCycleHeaderChip = 0;
constexpr std::size_t kCycleHeaderFlags = 2;
constexpr std::uint8_t kFlagActive = 0x01;
// Expected in the header exactly when the list ends in a program or erase confirm; ExecuteCycles
// counts disagreements.
constexpr std::uint8_t kFlagBusy = 0x02;
constexpr std::uint8_t kCycleCommand = 1;
constexpr std::uint8_t kCycleAddress = 2;
// Confirm cycles that start an internal operation (program, erase).
constexpr std::uint8_t kProgramConfirm = 0x10;
constexpr std::uint8_t kEraseConfirm = 0xD0;

}  // namespace

// bus_ holds addresses of this object's own members, so a plain copy of it would still point into
// the old core. The log gets at least one entry because its index is taken modulo its size.
DeviceCore::DeviceCore(const DeviceConfig& config)
    : generation_(config.generation),
      replyFormat_(config.replyFormat & 3),
      store_(devsim::ChipCount(config.generation)),
      log_(std::max<std::size_t>(config.requestLogCapacity, 1)) {
  bus_.store = &store_;
  bus_.faults = &chipFaults_;
  bus_.counters = &counters_;
  bus_.programFaults = &programFaults_;
  bus_.busyPolls = config.busyPolls;
  const int chips = devsim::ChipCount(config.generation);
  chips_.reserve(static_cast<std::size_t>(chips));
  for (int chip = 0; chip < chips; ++chip) {
    const auto i = static_cast<std::size_t>(chip);
    chips_.emplace_back(chip, i < config.nandIds.size() ? config.nandIds[i] : kDefaultNandId, &bus_);
  }
  SetChipFaults(config.faults);
}

// This also reseeds the bit-flip generator, so applying the same settings again restarts the same
// sequence of flips.
void DeviceCore::SetChipFaults(const FaultSettings& faults) {
  chipFaults_.Set(faults.bitFlipRate, faults.seed, faults.badBlocks);
}

// Forgets the chip selection and the remembered datagrams, so a write repeated after power-on is
// carried out again. The board selection, counters and request log are not reset here.
void DeviceCore::PowerOn() {
  for (NandChip& chip : chips_) chip.Reset();
  registers_.ResetReadAddress();
  selectedChip_ = -1;
  chipActive_ = false;
  lastWriteSequence_ = 0;
  haveLastWrite_ = false;
  haveLastRead_ = false;
}

// The second field of the result tells whether reply was filled and is to be sent; when it is
// false, reply must not be used.
DeviceCore::Outcome DeviceCore::Handle(std::span<const std::uint8_t> datagram, platform::SteadyClock::time_point now,
                                       wire::Frame& reply) {
  const Request request = wire::ParseRequest(generation_, datagram);
  switch (request.kind) {
    case Request::Kind::Invalid:
      ++counters_.invalid;
      Log(request, datagram, false, now);
      return {request.kind, false};

    case Request::Kind::Status: {
      ++counters_.statusRequests;
      Log(request, datagram, false, now);
      // Reports the sequence of the last write carried out, or 0 if there was none since power-on.
      // A status request leaves the remembered write and read in place.
      const auto status = wire::BuildStatusReply(lastWriteSequence_);
      std::copy(status.begin(), status.end(), reply.bytes.begin());
      reply.size = status.size();
      return {request.kind, true};
    }

    case Request::Kind::Write: {
      // The whole datagram must match, sequence included. A match means the host probably missed
      // the acknowledgement, so it is sent again, but running the write twice could repeat a
      // program or data transfer.
      const bool repeated = haveLastWrite_ && datagram.size() == lastWriteSize_ &&
                            std::equal(datagram.begin(), datagram.end(), lastWrite_.begin());
      // Even a repeated write ends the remembered read, so the same read request afterwards
      // fetches fresh data.
      haveLastRead_ = false;
      Log(request, datagram, repeated, now);
      if (repeated) {
        ++counters_.retransmissionsReacknowledged;
      } else {
        Execute(request);
        ++counters_.writes;
        std::copy(datagram.begin(), datagram.end(), lastWrite_.begin());
        lastWriteSize_ = datagram.size();
        haveLastWrite_ = true;
        lastWriteSequence_ = request.sequence;
      }
      const auto ack = wire::BuildAcknowledgement(request.command, replyFormat_);
      std::copy(ack.begin(), ack.end(), reply.bytes.begin());
      reply.size = ack.size();
      return {request.kind, true};
    }

    case Request::Kind::Read: {
      // Only the first lastRead_.size() bytes are compared. A match returns the saved reply
      // without calling ReadData, so the repeat does not act on the registers or chip again.
      const bool repeated = haveLastRead_ && std::equal(lastRead_.begin(), lastRead_.end(), datagram.begin());
      Log(request, datagram, repeated, now);
      if (repeated) {
        ++counters_.readsRepeated;
        reply = lastReadReply_;
        return {request.kind, true};
      }
      const std::size_t overhead = wire::ReadReplyOverhead(generation_, request.command, replyFormat_);
      // The length field counts the overhead too: with an overhead of 4, a length of 5 asks for
      // one byte. Smaller lengths must stop here, or the unsigned subtraction below could wrap
      // round.
      if (request.lengthField < overhead + 1) {
        ++counters_.invalid;  // asks for no data at all
        return {Request::Kind::Invalid, false};
      }
      const std::size_t n = request.lengthField - overhead;
      const std::span<std::uint8_t> data(readScratch_.data(), n);
      ReadData(request.command, data);
      if (!wire::BuildReadReply(request.command, request.lengthField, data, reply)) {
        ++counters_.invalid;
        return {Request::Kind::Invalid, false};
      }
      ++counters_.reads;
      // Remembered only once the reply has been built, so a refused read is never replayed.
      std::copy_n(datagram.begin(), lastRead_.size(), lastRead_.begin());
      lastReadReply_ = reply;
      haveLastRead_ = true;
      return {request.kind, true};
    }
  }
  return {Request::Kind::Invalid, false};
}

void DeviceCore::Execute(const Request& request) {
  const auto& payload = request.payload;
  switch (request.command) {
    case wire::Command::BoardSelect:
      if (payload.size() >= 2) board_ = BoardSelection{payload[0], payload[1]};
      return;
    case wire::Command::Register:
      if (request.block.Kind() != 1) return;  // register bytes are always addressed
      // An empty payload only sets the address for a later register read.
      if (payload.empty())
        registers_.SetReadAddress(request.block.Address());
      else
        registers_.Write(request.block.Address(), payload);
      return;
    case wire::Command::NandCycles:
      ExecuteCycles(payload);
      return;
    case wire::Command::NandData:
      if (payload.empty()) return;  // the newer host's address write before a read
      if (NandChip* chip = ActiveChip())
        chip->WriteData(payload);
      else
        ++counters_.nandSequenceErrors;
      return;
    default:
      return;  // accepted, nothing behind it
  }
}

// Null until a cycle list has named an existing chip with the active flag set; callers count that
// as a sequence error.
NandChip* DeviceCore::ActiveChip() {
  if (selectedChip_ < 0 || !chipActive_) return nullptr;
  return &chips_[static_cast<std::size_t>(selectedChip_)];
}

// Payload 03 00 03 00 01 D0 selects chip index 2 with the active and busy flags set, then sends
// the erase confirm as a command cycle.
void DeviceCore::ExecuteCycles(std::span<const std::uint8_t> payload) {
  if (payload.size() < kCycleHeaderSize) {
    ++counters_.nandSequenceErrors;
    return;
  }
  const std::uint8_t chipByte = payload[kCycleHeaderChip];
  const std::uint8_t flags = payload[kCycleHeaderFlags];
  // The header counts chips from 1; 0 or a number beyond the last chip deselects. The selection
  // stays for later NandData requests.
  selectedChip_ = chipByte >= 1 && chipByte <= ChipCount() ? chipByte - 1 : -1;
  chipActive_ = (flags & kFlagActive) != 0;

  std::span<const std::uint8_t> pairs = payload.subspan(kCycleHeaderSize);
  if (pairs.size() % 2 != 0) {
    ++counters_.nandSequenceErrors;
    // The odd byte is dropped and the complete pairs still run.
    pairs = pairs.first(pairs.size() - 1);
  }
  if (pairs.empty()) return;  // a header alone selects the chip

  const std::uint8_t lastKind = pairs[pairs.size() - 2];
  const std::uint8_t lastValue = pairs[pairs.size() - 1];
  const bool startsOperation =
      lastKind == kCycleCommand && (lastValue == kProgramConfirm || lastValue == kEraseConfirm);
  // A wrong busy flag is only counted; the cycles run all the same.
  if (startsOperation != ((flags & kFlagBusy) != 0)) ++counters_.busyFlagMismatches;

  NandChip* chip = ActiveChip();
  if (!chip) {
    ++counters_.nandSequenceErrors;
    return;
  }
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (pairs[i] == kCycleCommand)
      chip->Command(pairs[i + 1]);
    else if (pairs[i] == kCycleAddress)
      chip->Address(pairs[i + 1]);
    else
      ++counters_.nandSequenceErrors;
  }
}

// out is a scratch buffer reused between reads, so a new branch must fill all of it or bytes of an
// earlier read would go out.
void DeviceCore::ReadData(std::uint8_t command, std::span<std::uint8_t> out) {
  switch (command) {
    case wire::Command::Register:
      registers_.Read(out);
      return;
    case wire::Command::NandData:
      if (NandChip* chip = ActiveChip()) {
        chip->ReadData(out);
      } else {
        ++counters_.nandSequenceErrors;
        std::fill(out.begin(), out.end(), std::uint8_t{0xFF});  // nobody drives the bus
      }
      return;
    default:
      std::fill(out.begin(), out.end(), std::uint8_t{0});
      return;
  }
}

// Overwrites the oldest entry once the ring is full. payloadHead is not cleared, so only its first
// payloadSize bytes, up to kPayloadHead, belong to this request.
void DeviceCore::Log(const Request& request, std::span<const std::uint8_t> datagram, bool repeated,
                     platform::SteadyClock::time_point now) {
  LoggedRequest& entry = log_[logNext_];
  entry.kind = request.kind;
  entry.command = datagram.size() > wire::kHeaderCommand ? datagram[wire::kHeaderCommand] : 0;
  entry.control = datagram.size() > wire::kHeaderControl ? datagram[wire::kHeaderControl] : 0;
  entry.sequence = request.sequence;
  entry.repeated = repeated;
  entry.size = static_cast<std::uint16_t>(datagram.size());
  entry.lengthField = static_cast<std::uint16_t>(request.lengthField);
  entry.block = request.block;
  entry.payloadSize = static_cast<std::uint16_t>(request.payload.size());
  std::copy_n(request.payload.begin(), std::min(request.payload.size(), LoggedRequest::kPayloadHead),
              entry.payloadHead.begin());
  entry.received = now;
  logNext_ = (logNext_ + 1) % log_.size();
  logCount_ = std::min(logCount_ + 1, log_.size());
}

std::vector<LoggedRequest> DeviceCore::RequestLog() const {
  std::vector<LoggedRequest> out;
  out.reserve(logCount_);
  // Index of the oldest entry. With 4 slots and 6 requests logged, logNext_ is 2 and logCount_ is
  // 4, giving 2; adding the size first keeps the unsigned difference from wrapping.
  const std::size_t first = (logNext_ + log_.size() - logCount_) % log_.size();
  for (std::size_t i = 0; i < logCount_; ++i) out.push_back(log_[(first + i) % log_.size()]);
  return out;
}

void DeviceCore::ClearRequestLog() {
  logNext_ = 0;
  logCount_ = 0;
}

}  // namespace zantor::devsim
