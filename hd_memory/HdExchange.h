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
  // the reply taken before them: a duplicate, or two equal answers. Watchful is true while
  // the link has lately shown strays. InStep sends a status request and is true once its
  // reply arrives with nothing stray ahead of it: every reply before it is accounted for.
  virtual std::uint32_t Strays() const { return 0; }
  virtual std::uint32_t Twins() const { return 0; }
  virtual bool Watchful() const { return false; }
  virtual bool InStep() { return true; }
};

}  // namespace zantor
