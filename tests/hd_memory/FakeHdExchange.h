#pragma once
// A session stand-in for the device memory services: records every exchange and pause in
// order, answers reads from a callback and can fail the n-th exchange.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "hd_memory/HdExchange.h"

namespace zantor::testing {

struct ExchangeCall {
  enum class Kind { Write, Read, DelayMs, DelayShort };
  Kind kind = Kind::Write;
  std::uint8_t command = 0;
  bool hasAddressBlock = false;
  std::vector<std::uint8_t> payload;  // writes
  std::size_t readSize = 0;           // reads
  int ms = 0;                         // DelayMs
};

class FakeHdExchange final : public HdExchange {
 public:
  // Reply data for a read of `size` bytes; nothing makes the read fail. Unset: 1-byte
  // reads answer 0xE0 (ready), longer ones 0xFF.
  std::function<std::optional<std::vector<std::uint8_t>>(std::uint8_t command, std::size_t size)> readReply;
  // Called with every write's payload after it was recorded.
  std::function<void(std::uint8_t command, const std::vector<std::uint8_t>& payload)> onWrite;
  // Exchanges (writes and reads, counted from 0) that fail; -1 = none.
  int failExchange = -1;
  // Fail every exchange from this one on; -1 = none.
  int failFromExchange = -1;
  // More exchanges that fail.
  std::vector<int> failExchanges;
  // The session's doubt about its link (Unsure): every write is then checked.
  bool unsure = false;

  std::vector<ExchangeCall> calls;
  int exchanges = 0;

  bool Write(std::uint8_t command, const wire::AddressBlock* block, std::span<const std::uint8_t> payload) override {
    ExchangeCall call;
    call.kind = ExchangeCall::Kind::Write;
    call.command = command;
    call.hasAddressBlock = block != nullptr;
    call.payload.assign(payload.begin(), payload.end());
    calls.push_back(call);
    if (Fails()) return false;
    if (onWrite) onWrite(command, calls.back().payload);
    return true;
  }

  bool Read(std::uint8_t command, std::span<std::uint8_t> buffer) override {
    ExchangeCall call;
    call.kind = ExchangeCall::Kind::Read;
    call.command = command;
    call.readSize = buffer.size();
    calls.push_back(call);
    if (Fails()) return false;
    std::optional<std::vector<std::uint8_t>> reply;
    if (readReply) {
      reply = readReply(command, buffer.size());
    } else {
      reply = std::vector<std::uint8_t>(buffer.size(), buffer.size() == 1 ? 0xE0 : 0xFF);
    }
    if (!reply || reply->size() != buffer.size()) return false;
    std::copy(reply->begin(), reply->end(), buffer.begin());
    return true;
  }

  bool WriteAt(std::uint8_t command, std::span<const std::uint8_t> payload, std::uint16_t address) override {
    const wire::AddressBlock block = wire::AddressBlock::At(address);
    return Write(command, &block, payload);
  }

  bool ReadAt(std::uint8_t command, std::span<std::uint8_t> buffer, std::uint16_t address) override {
    return WriteAt(command, {}, address) && Read(command, buffer);
  }

  void DelayMs(int ms) override {
    ExchangeCall call;
    call.kind = ExchangeCall::Kind::DelayMs;
    call.ms = ms;
    calls.push_back(call);
  }

  void DelayShort() override {
    ExchangeCall call;
    call.kind = ExchangeCall::Kind::DelayShort;
    calls.push_back(call);
  }

  bool Unsure() const override { return unsure; }

  std::vector<ExchangeCall> Writes(std::uint8_t command) const {
    std::vector<ExchangeCall> out;
    for (const auto& call : calls) {
      if (call.kind == ExchangeCall::Kind::Write && call.command == command) out.push_back(call);
    }
    return out;
  }

  int Count(ExchangeCall::Kind kind) const {
    int n = 0;
    for (const auto& call : calls) n += call.kind == kind ? 1 : 0;
    return n;
  }

 private:
  bool Fails() {
    const int index = exchanges++;
    return index == failExchange || (failFromExchange >= 0 && index >= failFromExchange) ||
           std::ranges::find(failExchanges, index) != failExchanges.end();
  }
};

}  // namespace zantor::testing
