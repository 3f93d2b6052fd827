#pragma once
// What the register memory and the flash access need from the device session: the
// acknowledged exchanges and the short pauses between them. The HD session (ITF_VK)
// implements it and owns the objects that use it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/Protocol.h"

namespace zantor {

class HdExchange {
 public:
  virtual ~HdExchange() = default;

  // Write request; `block` null sends an address block of kind 0.
  virtual bool Write(std::uint8_t command, const wire::AddressBlock* block,
                     std::span<const std::uint8_t> payload) = 0;
  // Read request of buffer.size() bytes; nothing is copied on failure.
  virtual bool Read(std::uint8_t command, std::span<std::uint8_t> buffer) = 0;
  // Write with an address block of kind 1.
  virtual bool WriteAt(std::uint8_t command, std::span<const std::uint8_t> payload, std::uint16_t address) = 0;
  // Address write without payload, then (only if that worked) a read.
  virtual bool ReadAt(std::uint8_t command, std::span<std::uint8_t> buffer, std::uint16_t address) = 0;

  // Pauses between requests: DelayMs(n) and DelayShort (about 0.1 ms).
  virtual void DelayMs(int ms) = 0;
  virtual void DelayShort() = 0;

  // Replies carry no sequence number, so a duplicated or late reply can be taken for the
  // answer to a later request. Strays counts datagrams that came when no reply was owed
  // (and were not the exact twin of the reply just taken): exchanges during which it moved
  // may have been answered one reply behind. Twins counts read replies taken that equal
  // the reply taken before them, or a data reply seen lately: a duplicate (perhaps one held
  // back on the way), or two equal answers. Watchful is true while the link has lately
  // shown strays. InStep sends a status request and is true once its reply arrives with
  // nothing stray ahead of it: every reply before it is accounted for.
  virtual std::uint32_t Strays() const { return 0; }
  virtual std::uint32_t Twins() const { return 0; }
  virtual bool Watchful() const { return false; }
  virtual bool InStep() { return true; }

  // Resends counts requests sent again within their exchange (a write whose status reply
  // showed it not taken, a read whose reply did not come): the device may have had the
  // first send too, and a data piece taken twice moves the page register on. TimeOuts
  // counts reply waits that ended without the reply: it may still come, and stand in for
  // the reply to a later request that was lost. Unsure is true while the link has lately
  // delivered late or doubled replies (or strays) or let a reply wait time out: such a
  // copy, or the reply that did not come in time, can stand in for a lost request's reply
  // with nothing to show for it in the exchange that takes it.
  virtual std::uint32_t Resends() const { return 0; }
  virtual std::uint32_t TimeOuts() const { return 0; }
  virtual bool Unsure() const { return false; }
};

// Where the session's reply bookkeeping stood before an operation.
struct ReplyMarks {
  std::uint32_t strays = 0;
  std::uint32_t twins = 0;
  std::uint32_t resends = 0;
  std::uint32_t timeOuts = 0;

  static ReplyMarks Of(const HdExchange& exchange) {
    return {exchange.Strays(), exchange.Twins(), exchange.Resends(), exchange.TimeOuts()};
  }
  bool Resent(const HdExchange& exchange) const { return exchange.Resends() != resends; }
  // Whether an acknowledgement the operation took may have been another request's, or a
  // request may have reached the device twice: what it wrote is then to be checked.
  bool Doubtful(const HdExchange& exchange) const {
    return exchange.Strays() != strays || exchange.Twins() != twins || Resent(exchange) ||
           exchange.TimeOuts() != timeOuts || exchange.Unsure();
  }
};

}  // namespace zantor
