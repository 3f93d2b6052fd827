#include "link/PlusUdpSocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/Clock.h"

namespace zantor {
namespace {

std::atomic<int> readerThreadCount{0};
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(200);

bool WaitFor(int handle, short events) {
  if (handle < 0) return false;
  pollfd pfd{handle, events, 0};
  return ::poll(&pfd, 1, GSocket::kReadinessWaitMs) > 0 && (pfd.revents & events) != 0;
}

}  // namespace

void GTimer::Restart() { startMs_ = platform::TickCountMs(); }

std::int64_t GTimer::ElapsedMs() const {
  std::this_thread::yield();
  return platform::TickCountMs() - startMs_;
}

void SleepMicroseconds(std::int64_t microseconds) {
  const std::int64_t ms = microseconds / 1000;
  if (ms <= 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void ReplySlot::Clear() {
  sender = 0;
  length = 0;
  filed = 0;
  data.fill(0);
}

GSocket::GSocket() {
  local_.sin_family = AF_INET;
  remote_.sin_family = AF_INET;
  source_.sin_family = AF_INET;
}

GSocket::~GSocket() { Close(); }

bool GSocket::HasError() const {
  if (handle_ < 0) return true;
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(handle_, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return true;
  return error != 0;
}

bool GSocket::IsWritable() const { return WaitFor(handle_, POLLOUT) && !HasError(); }
bool GSocket::IsReadable() const { return WaitFor(handle_, POLLIN) && !HasError(); }

void GSocket::Close() {
  if (handle_ >= 0) {
    ::close(handle_);
    handle_ = -1;
  }
}

UdpSocket::UdpSocket(std::optional<std::string_view> address, std::uint16_t port, OnReceiveFn onReceive,
                     OnOpenFn onOpen)
    : onReceive_(std::move(onReceive)) {
  remote_.sin_port = htons(port);
  if (address) {
    const std::string text(*address);
    if (::inet_pton(AF_INET, text.c_str(), &remote_.sin_addr) != 1) remote_.sin_addr.s_addr = INADDR_NONE;
  }
  local_.sin_port = htons(port);
  local_.sin_addr.s_addr = htonl(INADDR_ANY);

  handle_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (handle_ >= 0) {
    // A simulator on a loopback address may hold the same port on this machine.
    const int on = 1;
    ::setsockopt(handle_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    (void)::bind(handle_, reinterpret_cast<const sockaddr*>(&local_), sizeof local_);
  }
  if (onOpen) onOpen(*this);
  reader_ = std::thread([this] { ReaderLoop(); });
}

UdpSocket::~UdpSocket() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  Close();
}

int UdpSocket::ReaderThreadCount() { return readerThreadCount.load(); }

void UdpSocket::ReaderLoop() {
  ++readerThreadCount;
  while (!stop_) {
    const int n = Receive();
    if (n > 0 && onReceive_) onReceive_(n, *this);
    if (handle_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(kReadinessWaitMs));
  }
  --readerThreadCount;
}

int UdpSocket::Receive() {
  if (!IsReadable() || handle_ < 0) return 0;
  socklen_t fromLen = sizeof source_;
  const ssize_t n = ::recvfrom(handle_, staging_.data.data(), staging_.data.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&source_), &fromLen);
  const auto length = static_cast<std::int32_t>(std::clamp<ssize_t>(n, 0, wire::kMaxDatagram));
  staging_.length = length;
  staging_.sender = source_.sin_addr.s_addr;
  StoreReply();
  return length;
}

void UdpSocket::StoreReply() {
  {
    std::lock_guard lock(slotsMutex_);
    int matching = -1;
    int free = -1;
    for (int i = 0; i < kSlotCount; ++i) {
      if (slots_[i].sender == staging_.sender) matching = i;
      if (slots_[i].sender == 0) free = i;
    }
    const int chosen = matching >= 0 ? matching : free;
    if (chosen >= 0 && staging_.length > 0) {
      ReplySlot& slot = slots_[chosen];
      slot.sender = staging_.sender;
      slot.length = staging_.length;
      ++slot.filed;
      std::copy_n(staging_.data.begin(), staging_.length, slot.data.begin());
    }
    // Raised under the lock: a waiter that found nothing and read the count cannot miss it.
    ++storedCount_;
  }
  replyStored_.notify_all();
  // The staging slot is the reader's own: clear only what was used.
  std::fill_n(staging_.data.begin(), staging_.length, std::uint8_t{0});
  staging_.sender = 0;
  staging_.length = 0;
}

int UdpSocket::SendTo(const sockaddr_in& destination, std::span<const std::uint8_t> data) {
  if (handle_ < 0 || !IsWritable()) return 0;
  return static_cast<int>(::sendto(handle_, data.data(), data.size(), 0,
                                   reinterpret_cast<const sockaddr*>(&destination), sizeof destination));
}

int UdpSocket::WaitReply(const sockaddr_in& destination, std::span<std::uint8_t> buffer, int timeoutMs,
                         bool consume) {
  return Wait(destination, buffer, timeoutMs, consume).copied;
}

UdpSocket::Taken UdpSocket::TakeReply(const sockaddr_in& destination, std::span<std::uint8_t> buffer,
                                      int timeoutMs) {
  return Wait(destination, buffer, timeoutMs, true);
}

UdpSocket::Taken UdpSocket::Wait(const sockaddr_in& destination, std::span<std::uint8_t> buffer, int timeoutMs,
                                 bool consume) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const std::uint32_t sender = destination.sin_addr.s_addr;
  std::unique_lock lock(slotsMutex_);
  // The first slot of the sender that holds a datagram; nothing copied when there is none.
  const auto take = [&]() -> Taken {
    for (ReplySlot& slot : slots_) {
      if (slot.sender != sender || slot.length == 0) continue;
      const auto held = std::min<std::size_t>(static_cast<std::size_t>(slot.length), wire::kMaxDatagram);
      Taken taken;
      taken.copied = static_cast<int>(std::min(held, buffer.size()));
      taken.length = static_cast<int>(held);
      taken.filed = slot.filed;
      std::copy_n(slot.data.begin(), taken.copied, buffer.begin());
      if (consume) slot.Clear();
      return taken;
    }
    return {};
  };
  for (;;) {
    if (const Taken taken = take(); taken.length > 0 || timeoutMs <= 0) return taken;
    // A loopback device answers within tens of microseconds: watch for the next filed
    // datagram for a moment before sleeping, which saves a thread wake-up per exchange.
    const std::uint64_t seen = storedCount_.load();
    lock.unlock();
    const auto spinUntil = std::min(deadline, std::chrono::steady_clock::now() + kSpinBeforeSleep);
    while (storedCount_.load() == seen && std::chrono::steady_clock::now() < spinUntil) std::this_thread::yield();
    lock.lock();
    if (storedCount_.load() != seen) continue;
    if (replyStored_.wait_until(lock, deadline) == std::cv_status::timeout) return take();
  }
}

int UdpSocket::DiscardReplies(std::uint32_t sender) {
  std::lock_guard lock(slotsMutex_);
  int filed = 0;
  for (ReplySlot& slot : slots_)
    if (slot.sender == sender) {
      filed += slot.filed;
      if (slot.length != 0)
        slot.Clear();
      else
        slot.filed = 0;
    }
  return filed;
}

int UdpSocket::FiledSince(std::uint32_t sender) {
  std::lock_guard lock(slotsMutex_);
  int filed = 0;
  for (const ReplySlot& slot : slots_)
    if (slot.sender == sender) filed += slot.filed;
  return filed;
}

}  // namespace zantor
