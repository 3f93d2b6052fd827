#pragma once
// A simulated device on a loopback UDP endpoint: the peer of every integration test,
// benchmark and demo, and what an operator rehearses against without hardware.
//
// Start() binds addr:port (SO_REUSEADDR, so a host bound to 0.0.0.0:port shares the
// machine) and runs a receive thread; replies go to port `port` of the sender's address.
// Only senders in 127.0.0.0/8 are answered. Stop() ends the thread and saves the flash
// and registers when a state folder is set; the destructor stops.
//
// Start, Stop, Running and LastError belong to the owning thread. Every other public
// method may be called from any thread at any time (one mutex shared with the receive
// thread); the inspection methods return copies.
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "devsim/Config.h"
#include "devsim/DeviceCore.h"
#include "devsim/LinkFaults.h"
#include "devsim/Records.h"

namespace zantor::devsim {

enum class Direction { Incoming, Outgoing };
// Sees every request as it arrives and every reply as it leaves; returns false to drop it.
// Runs on the receive thread, outside the simulator's lock (it may call the simulator).
using DatagramHook = std::function<bool(Direction, std::span<const std::uint8_t>)>;

class DeviceSimulator {
 public:
  explicit DeviceSimulator(DeviceConfig config);
  ~DeviceSimulator();
  DeviceSimulator(const DeviceSimulator&) = delete;
  DeviceSimulator& operator=(const DeviceSimulator&) = delete;

  // Loads the state folder (if set), binds and starts answering. False, with LastError(),
  // when the address is not loopback, the port cannot be bound or the state is unreadable.
  // Switching on: register byte 0 (control claim) is 1 when configured `claimed`, else 0,
  // and all volatile state (page registers, pointers, remembered requests) is fresh.
  bool Start();
  // Stops answering; saves the state when a folder is set. False when saving failed.
  bool Stop();
  bool Running() const { return thread_.joinable(); }
  const std::string& LastError() const { return lastError_; }
  const DeviceConfig& Config() const { return config_; }
  // Saves now (the receive thread waits meanwhile). False without a state folder.
  bool SaveState();

  // ---- faults ----
  void SetFaults(const FaultSettings& faults);
  FaultSettings Faults() const;
  void DropNextIncoming(std::uint32_t n);
  void DropNextOutgoing(std::uint32_t n);
  void SetBusyPolls(int polls);
  // The power fails right after the n-th request from now (0: never): the device stops
  // answering and loses its volatile state; the flash and registers survive.
  void SetPowerCutAfter(std::uint64_t requests);
  // The same, counting only write requests carried out (resends the device had already
  // taken do not count): the cut falls at the same piece of work however often the host asks.
  void SetPowerCutAfterWrites(std::uint64_t writes);
  void CutPower();
  void RestorePower();
  bool Powered() const;
  void SetHook(DatagramHook hook);  // an empty function removes it

  // ---- registers ----
  std::vector<std::uint8_t> Registers() const;  // all 1440 bytes
  std::uint8_t Register(std::size_t address) const;
  void PokeRegisters(std::size_t address, std::span<const std::uint8_t> data);
  std::vector<CueEvent> CueLog() const;
  std::optional<std::uint8_t> OnAir(std::size_t k) const;  // clip on air on cue register 800 + k
  std::optional<BoardSelection> Board() const;

  // ---- flash ----
  std::optional<std::vector<std::uint8_t>> ReadPage(int chip, std::uint32_t row) const;  // nullopt: erased
  std::vector<std::uint32_t> ProgrammedRows(int chip) const;
  void PokePage(int chip, std::uint32_t row, std::span<const std::uint8_t> data);
  std::vector<ProgramFault> ProgramFaults() const;

  // ---- traffic ----
  std::vector<LoggedRequest> RequestLog() const;
  void ClearRequestLog();
  Counters GetCounters() const;

  static bool IsLoopbackSender(in_addr address);

 private:
  struct DelayedReply {
    std::chrono::steady_clock::time_point due;
    wire::Frame frame;
    sockaddr_in to;
  };

  void Run();
  void HandleDatagram(std::span<const std::uint8_t> datagram, bool truncated, const sockaddr_in& from,
                      wire::Frame& reply);
  void Send(const wire::Frame& frame, const sockaddr_in& to);
  void SendDueReplies();
  void CutPowerLocked();
  void CloseSockets();

  const DeviceConfig config_;
  mutable std::mutex mutex_;
  std::unique_ptr<DeviceCore> core_;
  LinkFaults faults_;
  bool powered_ = true;
  std::uint64_t powerCutAfter_ = 0;
  std::uint64_t requestsSinceArmed_ = 0;
  std::uint64_t powerCutAfterWrites_ = 0;
  std::uint64_t writesWhenArmed_ = 0;
  std::shared_ptr<const DatagramHook> hook_;

  std::string lastError_;
  int socket_ = -1;
  int wakeFd_ = -1;
  in_addr boundAddress_{};
  std::atomic<bool> stopRequested_{false};
  std::atomic<std::uint64_t> answered_{0};
  std::atomic<std::uint64_t> hookDropped_{0};
  std::deque<DelayedReply> delayed_;  // receive thread only
  std::thread thread_;
};

}  // namespace zantor::devsim
