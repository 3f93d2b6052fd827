#pragma once
// What the simulator lets a test look at: counters, the request log, cue strobes,
// flash faults. Copies; nothing here refers back into the running device.
#include <array>
#include <cstdint>
#include <span>

#include "link/Protocol.h"
#include "platform/Clock.h"

namespace zantor::devsim {

struct Counters {
  std::uint64_t received = 0;            // datagrams read from the socket
  std::uint64_t answered = 0;            // replies handed to the socket (duplicates included)
  std::uint64_t writes = 0;              // write requests executed
  std::uint64_t reads = 0;               // read requests answered from fresh data
  std::uint64_t statusRequests = 0;
  std::uint64_t pagesProgrammed = 0;     // program operations carried out (failed ones included)
  std::uint64_t blocksErased = 0;        // erase operations carried out (refused ones included)
  std::uint64_t invalid = 0;             // datagrams that are no request
  std::uint64_t retransmissionsReacknowledged = 0;  // repeated writes acknowledged, not executed
  std::uint64_t readsRepeated = 0;       // repeated reads answered with the same reply
  std::uint64_t nonLoopbackIgnored = 0;
  std::uint64_t ignoredWhilePoweredOff = 0;
  std::uint64_t hookDropped = 0;         // datagrams the test hook dropped
  std::uint64_t faultsInjected = 0;      // sum of the fault counts below
  std::uint64_t droppedIncoming = 0;
  std::uint64_t droppedOutgoing = 0;
  std::uint64_t duplicated = 0;
  std::uint64_t delayed = 0;
  std::uint64_t statusIgnored = 0;
  std::uint64_t shortened = 0;
  std::uint64_t bitFlips = 0;
  std::uint64_t eraseFailures = 0;       // erases refused by bad blocks
  std::uint64_t powerCuts = 0;
  std::uint64_t programNotErased = 0;    // pages programmed twice without an erase
  std::uint64_t nandSequenceErrors = 0;  // cycles or data the chip could not make sense of
  std::uint64_t busyFlagMismatches = 0;  // busy flag not set exactly for lists ending in 10 / D0
};

// One request as the device saw it (after incoming faults).
struct LoggedRequest {
  static constexpr std::size_t kPayloadHead = 64;
  wire::Request::Kind kind = wire::Request::Kind::Invalid;
  std::uint8_t command = 0;
  std::uint8_t control = 0;
  std::uint8_t sequence = 0;
  bool repeated = false;                  // a retransmission answered without executing it
  std::uint16_t size = 0;                 // datagram bytes
  std::uint16_t lengthField = 0;
  wire::AddressBlock block{};             // writes only
  std::uint16_t payloadSize = 0;          // whole payload; the first kPayloadHead bytes are kept
  std::array<std::uint8_t, kPayloadHead> payloadHead{};
  platform::SteadyClock::time_point received{};

  std::span<const std::uint8_t> Payload() const {
    return {payloadHead.data(), payloadSize < kPayloadHead ? payloadSize : kPayloadHead};
  }
};

// A cue strobe: clip value written to cue register 800 + k with strobe byte 1.
struct CueEvent {
  std::size_t k = 0;
  std::uint8_t clip = 0;
  bool operator==(const CueEvent&) const = default;
};

// A page programmed while it still held data from an earlier program.
struct ProgramFault {
  int chip = 0;
  std::uint32_t row = 0;
  bool operator==(const ProgramFault&) const = default;
};

struct BoardSelection {
  std::uint8_t board = 0;
  std::uint8_t type = 0;
  bool operator==(const BoardSelection&) const = default;
};

}  // namespace zantor::devsim
