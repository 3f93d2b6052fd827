#pragma once
// The newer generation's transport: one UDP socket bound to the protocol port that both
// sends requests and receives replies. Every datagram is filed, in arrival order, into a
// small table of reply slots keyed by the sender's IPv4 address. A thread waiting for its
// device's slot receives from the socket itself, so a reply costs no hand-over between
// threads; while nobody has waited lately, a reader thread files what arrives.
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "link/Protocol.h"

namespace zantor {

// Elapsed milliseconds since Restart.
class GTimer {
 public:
  GTimer() { Restart(); }
  void Restart();
  // Yields the processor first, then reports the milliseconds since Restart.
  std::int64_t ElapsedMs() const;

 private:
  std::int64_t startMs_ = 0;
};

// Sleeps microseconds / 1000 whole milliseconds; values below 1000 only yield.
void SleepMicroseconds(std::int64_t microseconds);

struct ReplySlot {
  std::uint32_t sender = 0;  // IPv4 address in network order; 0 = free
  std::int32_t length = 0;   // 0 = nothing held
  std::int32_t filed = 0;    // datagrams filed here since the last take or discard
  std::uint64_t filedAt = 0;  // when the newest was filed, in filings of the socket
  std::array<std::uint8_t, wire::kMaxDatagram> data{};

  void Clear();
};

class GSocket {
 public:
  GSocket(const GSocket&) = delete;
  GSocket& operator=(const GSocket&) = delete;
  virtual ~GSocket();

  // True when there is no socket or it reports a pending error.
  bool HasError() const;
  // Wait up to 50 ms until the socket can be written / has input.
  bool IsWritable() const;
  bool IsReadable() const;
  void Close();

  int Handle() const { return handle_; }
  const sockaddr_in& LocalAddress() const { return local_; }
  const sockaddr_in& RemoteAddress() const { return remote_; }

  static constexpr int kReadinessWaitMs = 50;

 protected:
  GSocket();

  int handle_ = -1;
  sockaddr_in local_{};
  sockaddr_in remote_{};
  sockaddr_in source_{};
  int addrLen_ = sizeof(sockaddr_in);
};

class UdpSocket final : public GSocket {
 public:
  static constexpr int kSlotCount = 5;
  using OnReceiveFn = std::function<void(int length, UdpSocket& socket)>;
  using OnOpenFn = std::function<void(UdpSocket& socket)>;

  // Binds port on all local addresses, then starts the reader thread. When the port
  // cannot be bound (another program holds it) the socket is closed and OpenError says
  // why: no reply could ever arrive.
  UdpSocket(std::optional<std::string_view> address, std::uint16_t port, OnReceiveFn onReceive = {},
            OnOpenFn onOpen = {});
  // Ends the reader thread before anything it uses goes away.
  ~UdpSocket() override;

  // One datagram to `destination` when the socket is writable; 0 when nothing was sent.
  int SendTo(const sockaddr_in& destination, std::span<const std::uint8_t> data);
  // What one take found. `length` is the datagram's own length before it was cut to the
  // buffer; `filed` counts the datagrams filed into the slot since the previous take or
  // discard, so more than 1 means a datagram was overwritten unseen.
  struct Taken {
    int copied = 0;  // 0: nothing arrived within the time-out
    int length = 0;
    int filed = 0;
  };
  // The newest datagram of the destination's address, cut to buffer.size(); waits up to
  // timeoutMs for one. Returns the bytes copied, 0 on time-out.
  int WaitReply(const sockaddr_in& destination, std::span<std::uint8_t> buffer, int timeoutMs, bool consume);
  // WaitReply with consume, telling the session enough to judge whether the datagram can
  // be the reply it waits for.
  Taken TakeReply(const sockaddr_in& destination, std::span<std::uint8_t> buffer, int timeoutMs);
  // The same with a wait finer than a millisecond: a loopback or LAN device answers in
  // tens of microseconds.
  Taken TakeReply(const sockaddr_in& destination, std::span<std::uint8_t> buffer, std::chrono::microseconds timeout);
  // Drops what the sender's slot holds (replies of exchanges that have ended). Returns the
  // datagrams filed there since the previous take or discard.
  int DiscardReplies(std::uint32_t sender);
  // Datagrams filed for the sender since the slot was last taken or discarded, without
  // taking anything.
  int FiledSince(std::uint32_t sender);

  // Why the socket could not be opened; empty when it was.
  const std::string& OpenError() const { return openError_; }

  // Reader loops running in this process.
  static int ReaderThreadCount();

 private:
  // Lengths of the datagrams one receive filed, kept only for the receive callback.
  struct Filed {
    std::vector<int> lengths;
  };
  static constexpr int kBatch = 8;  // datagrams one receive call takes
  // Files everything the socket holds, waiting up to `wait` for the first datagram; 0 does
  // not wait. receiveMutex_ held.
  void ReceiveLocked(std::chrono::microseconds wait, Filed& filed);
  void StoreReply(std::uint32_t sender, std::span<const std::uint8_t> datagram);
  void Report(const Filed& filed);
  Taken Wait(const sockaddr_in& destination, std::span<std::uint8_t> buffer, std::chrono::microseconds timeout,
             bool consume);
  // True while a thread waits for a reply or did so lately: the reader leaves the socket
  // to it.
  bool WaiterOwnsSocket() const;
  void ReaderLoop();

  OnReceiveFn onReceive_;
  std::array<std::array<std::uint8_t, wire::kMaxDatagram>, kBatch> inbox_{};  // under receiveMutex_
  std::array<ReplySlot, kSlotCount> slots_{};
  std::uint64_t filings_ = 0;  // under slotsMutex_
  std::string openError_;
  // One receiver at a time, so that datagrams are filed in the order they arrived.
  std::mutex receiveMutex_;
  std::mutex slotsMutex_;
  std::atomic<int> waiters_{0};
  std::atomic<std::chrono::steady_clock::rep> lastWaitEnd_{0};
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace zantor
