#pragma once
// The device side of the protocol, without sockets: one datagram in, at most one reply
// out. Owns the register memory, the chips and the flash, the retransmission memory, the
// request log and the counters. Not thread-safe; the simulator serialises access.
//
// Retransmissions: a write equal to the last accepted one (same sequence, same bytes) is
// acknowledged again but not executed again; a read equal to the previous read (same
// sequence, command and length) with no write in between gets the same reply again,
// without advancing any pointer.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "devsim/ChipFaults.h"
#include "devsim/Config.h"
#include "devsim/FlashStore.h"
#include "devsim/NandChip.h"
#include "devsim/Records.h"
#include "devsim/RegisterMemory.h"
#include "link/Protocol.h"
#include "platform/Clock.h"

namespace zantor::devsim {

class DeviceCore {
 public:
  explicit DeviceCore(const DeviceConfig& config);
  DeviceCore(const DeviceCore&) = delete;
  DeviceCore& operator=(const DeviceCore&) = delete;

  struct Outcome {
    wire::Request::Kind kind = wire::Request::Kind::Invalid;
    bool reply = false;  // `reply` holds the answer
  };
  Outcome Handle(std::span<const std::uint8_t> datagram, platform::SteadyClock::time_point now, wire::Frame& reply);

  // Volatile state as after switching on: no chip selected, page registers and pointers
  // cleared, no write or read remembered. Flash and registers stay.
  void PowerOn();
  void SetChipFaults(const FaultSettings& faults);
  void SetBusyPolls(int polls) { bus_.busyPolls = polls; }

  wire::Generation Generation() const { return generation_; }
  int ChipCount() const { return static_cast<int>(chips_.size()); }
  RegisterMemory& Registers() { return registers_; }
  const RegisterMemory& Registers() const { return registers_; }
  FlashStore& Flash() { return store_; }
  const FlashStore& Flash() const { return store_; }
  Counters& MutableCounters() { return counters_; }
  const Counters& GetCounters() const { return counters_; }
  const std::vector<ProgramFault>& ProgramFaults() const { return programFaults_; }
  std::optional<BoardSelection> Board() const { return board_; }
  std::uint8_t LastWriteSequence() const { return lastWriteSequence_; }
  std::vector<LoggedRequest> RequestLog() const;  // oldest first
  void ClearRequestLog();

 private:
  void Execute(const wire::Request& request);
  void ExecuteCycles(std::span<const std::uint8_t> payload);
  void ReadData(std::uint8_t command, std::span<std::uint8_t> out);
  NandChip* ActiveChip();
  void Log(const wire::Request& request, std::span<const std::uint8_t> datagram, bool repeated,
           platform::SteadyClock::time_point now);

  wire::Generation generation_;
  int replyFormat_;
  Counters counters_;
  FlashStore store_;
  ChipFaults chipFaults_;
  std::vector<ProgramFault> programFaults_;
  NandBus bus_;
  std::vector<NandChip> chips_;
  RegisterMemory registers_;
  int selectedChip_ = -1;
  bool chipActive_ = false;
  std::optional<BoardSelection> board_;

  std::uint8_t lastWriteSequence_ = 0;
  bool haveLastWrite_ = false;
  std::array<std::uint8_t, wire::kMaxDatagram> lastWrite_{};
  std::size_t lastWriteSize_ = 0;
  bool haveLastRead_ = false;
  std::array<std::uint8_t, wire::kHeaderSize> lastRead_{};
  wire::Frame lastReadReply_;
  std::array<std::uint8_t, wire::kMaxDatagram> readScratch_{};

  std::vector<LoggedRequest> log_;
  std::size_t logNext_ = 0;
  std::size_t logCount_ = 0;
};

}  // namespace zantor::devsim
