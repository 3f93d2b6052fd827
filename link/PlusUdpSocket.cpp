#include "link/PlusUdpSocket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Clock.h"

namespace zantor {
namespace {

std::atomic<int> readerThreadCount{0};
// A write asks again within microseconds of a reply; the reader stays out of the way
// that long after a wait, and looks again this often.
constexpr auto kWaiterLinger = std::chrono::milliseconds(50);
constexpr auto kReaderPause = std::chrono::milliseconds(5);

bool WaitFor(int handle, short events) {
  if (handle < 0) return false;
  pollfd pfd{handle, events, 0};
  // poll also wakes for POLLERR, POLLHUP and POLLNVAL, which were not asked for; the mask keeps
  // those alone from counting as ready.
  return ::poll(&pfd, 1, GSocket::kReadinessWaitMs) > 0 && (pfd.revents & events) != 0;
}

}  // namespace

void GTimer::Restart() { startMs_ = platform::TickCountMs(); }

std::int64_t GTimer::ElapsedMs() const {
  std::this_thread::yield();
  return platform::TickCountMs() - startMs_;
}

void SleepMicroseconds(std::int64_t microseconds) {
  // Whole milliseconds only: 2500 sleeps 2 ms, 999 gives 0 and just yields.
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
  filedAt = 0;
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
  // Reading SO_ERROR also clears it, so a pending error is seen by one call and a second call may
  // find none.
  if (::getsockopt(handle_, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return true;
  return error != 0;
}

bool GSocket::IsWritable() const { return WaitFor(handle_, POLLOUT) && !HasError(); }
bool GSocket::IsReadable() const { return WaitFor(handle_, POLLIN) && !HasError(); }

void GSocket::Close() {
  if (handle_ >= 0) {
    ::close(handle_);
    // Makes a second Close harmless: ~GSocket calls it again after ~UdpSocket already has.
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
    // Without the port no reply would ever arrive: say so, and send nothing.
    if (::bind(handle_, reinterpret_cast<const sockaddr*>(&local_), sizeof local_) != 0) {
      const int error = errno;
      openError_ = "port " + std::to_string(port) +
                   (error == EADDRINUSE ? " is taken by another program" : " cannot be opened") + " (" +
                   std::strerror(error) + ")";
      Close();
    }
  } else {
    openError_ = std::string("no socket (") + std::strerror(errno) + ")";
  }
  if (onOpen) onOpen(*this);
  reader_ = std::thread([this] { ReaderLoop(); });
}

UdpSocket::~UdpSocket() {
  stop_ = true;
  // The reader uses handle_, the slots and both mutexes, so it must be gone before the descriptor
  // is closed and the members are destroyed. It notices stop_ after its current pass, which can
  // include a readiness wait of 50 ms.
  if (reader_.joinable()) reader_.join();
  Close();
}

int UdpSocket::ReaderThreadCount() { return readerThreadCount.load(); }

bool UdpSocket::WaiterOwnsSocket() const {
  if (waiters_.load() > 0) return true;
  // Both values are raw steady_clock ticks, so the linger is converted to the same unit below. A
  // wait that ended 30 ms ago still keeps the reader away; one that ended 60 ms ago does not.
  const auto since = std::chrono::steady_clock::now().time_since_epoch().count() - lastWaitEnd_.load();
  return since < std::chrono::duration_cast<std::chrono::steady_clock::duration>(kWaiterLinger).count();
}

void UdpSocket::ReaderLoop() {
  ++readerThreadCount;
  while (!stop_) {
    if (handle_ < 0 || WaiterOwnsSocket()) {
      std::this_thread::sleep_for(handle_ < 0 ? std::chrono::milliseconds(kReadinessWaitMs) : kReaderPause);
      continue;
    }
    if (!IsReadable() || WaiterOwnsSocket()) continue;
    Filed filed;
    {
      std::lock_guard lock(receiveMutex_);
      ReceiveLocked(std::chrono::microseconds(0), filed);
    }
    Report(filed);
  }
  --readerThreadCount;
}

void UdpSocket::ReceiveLocked(std::chrono::microseconds wait, Filed& filed) {
  if (handle_ < 0) return;
  // The wait is a ppoll: a socket's receive time-out counts in scheduler ticks (several
  // milliseconds here), far coarser than a device's answer.
  if (wait.count() > 0) {
    pollfd pfd{handle_, POLLIN, 0};
    const timespec limit{static_cast<time_t>(wait.count() / 1000000), static_cast<long>(wait.count() % 1000000) * 1000};
    if (::ppoll(&pfd, 1, &limit, nullptr) <= 0) return;
  }
  constexpr int flags = MSG_DONTWAIT;
  std::array<sockaddr_in, kBatch> from{};
  std::array<iovec, kBatch> pieces{};
  std::array<mmsghdr, kBatch> headers{};
  for (;;) {
    for (std::size_t i = 0; i < headers.size(); ++i) {
      pieces[i] = {inbox_[i].data(), inbox_[i].size()};
      headers[i] = {};
      headers[i].msg_hdr.msg_name = &from[i];
      headers[i].msg_hdr.msg_namelen = sizeof from[i];
      headers[i].msg_hdr.msg_iov = &pieces[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    const int received = ::recvmmsg(handle_, headers.data(), static_cast<unsigned>(headers.size()), flags, nullptr);
    if (received <= 0) return;  // nothing held (or an error the next send reports)
    {
      std::lock_guard lock(slotsMutex_);
      for (int i = 0; i < received; ++i) {
        const auto index = static_cast<std::size_t>(i);
        const auto length = std::min<std::size_t>(headers[index].msg_len, wire::kMaxDatagram);
        if (onReceive_) filed.lengths.push_back(static_cast<int>(length));
        StoreReply(from[index].sin_addr.s_addr, std::span(inbox_[index]).first(length));
      }
    }
    // A full batch may have left more behind: everything that came before this call is
    // filed before anything is taken.
    if (received < kBatch) return;
  }
}

// Must be called with neither mutex held: the callback receives the socket and may call TakeReply
// or DiscardReplies, which lock the same non-recursive mutexes.
void UdpSocket::Report(const Filed& filed) {
  if (!onReceive_) return;
  for (const int length : filed.lengths)
    if (length > 0) onReceive_(length, *this);
}

void UdpSocket::StoreReply(std::uint32_t sender, std::span<const std::uint8_t> datagram) {
  if (datagram.empty()) return;
  int matching = -1;
  int free = -1;
  int oldestForeign = -1;
  for (int i = 0; i < kSlotCount; ++i) {
    if (slots_[i].sender == sender) matching = i;
    if (slots_[i].sender == 0) free = i;
    if (slots_[i].sender != 0 && slots_[i].sender != remote_.sin_addr.s_addr &&
        (oldestForeign < 0 || slots_[i].filedAt < slots_[oldestForeign].filedAt))
      oldestForeign = i;
  }
  int chosen = matching >= 0 ? matching : free;
  // Nobody takes a foreign sender's slot: five strangers would hold every slot for good.
  // The device's datagram takes the one filed longest ago.
  if (chosen < 0 && sender == remote_.sin_addr.s_addr) chosen = oldestForeign;
  if (chosen < 0) return;  // another sender while five hold slots: dropped
  ReplySlot& slot = slots_[chosen];
  slot.filedAt = ++filings_;
  slot.sender = sender;
  slot.length = static_cast<std::int32_t>(datagram.size());
  ++slot.filed;
  std::copy(datagram.begin(), datagram.end(), slot.data.begin());
}

int UdpSocket::SendTo(const sockaddr_in& destination, std::span<const std::uint8_t> data) {
  if (handle_ < 0) return 0;
  const auto send = [&] {
    return ::sendto(handle_, data.data(), data.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&destination),
                    sizeof destination);
  };
  ssize_t sent = send();
  // A full send buffer: wait for room as long as a readiness wait lasts, once; nothing is
  // sent when none comes.
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) sent = IsWritable() ? send() : 0;
  return static_cast<int>(sent);
}

int UdpSocket::WaitReply(const sockaddr_in& destination, std::span<std::uint8_t> buffer, int timeoutMs,
                         bool consume) {
  return Wait(destination, buffer, std::chrono::milliseconds(timeoutMs), consume).copied;
}

UdpSocket::Taken UdpSocket::TakeReply(const sockaddr_in& destination, std::span<std::uint8_t> buffer,
                                      int timeoutMs) {
  return Wait(destination, buffer, std::chrono::milliseconds(timeoutMs), true);
}

UdpSocket::Taken UdpSocket::TakeReply(const sockaddr_in& destination, std::span<std::uint8_t> buffer,
                                      std::chrono::microseconds timeout) {
  return Wait(destination, buffer, timeout, true);
}

UdpSocket::Taken UdpSocket::Wait(const sockaddr_in& destination, std::span<std::uint8_t> buffer,
                                 std::chrono::microseconds timeout, bool consume) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::uint32_t sender = destination.sin_addr.s_addr;
  ++waiters_;
  struct Leave {
    UdpSocket& socket;
    ~Leave() {
      socket.lastWaitEnd_ = std::chrono::steady_clock::now().time_since_epoch().count();
      --socket.waiters_;
    }
  } leave{*this};
  const auto held = [&] {
    return std::any_of(slots_.begin(), slots_.end(),
                       [&](const ReplySlot& slot) { return slot.sender == sender && slot.length != 0; });
  };
  // The first slot of the sender that holds a datagram; nothing copied when there is none.
  const auto take = [&]() -> Taken {
    for (ReplySlot& slot : slots_) {
      if (slot.sender != sender || slot.length == 0) continue;
      const auto size = std::min<std::size_t>(static_cast<std::size_t>(slot.length), wire::kMaxDatagram);
      Taken taken;
      taken.copied = static_cast<int>(std::min(size, buffer.size()));
      taken.length = static_cast<int>(size);
      taken.filed = slot.filed;
      std::copy_n(slot.data.begin(), taken.copied, buffer.begin());
      if (consume) slot.Clear();
      return taken;
    }
    return {};
  };
  for (;;) {
    // The waiting thread receives itself: a loopback device answers within microseconds,
    // and a hand-over to another thread would cost as much again.
    Filed filed;
    {
      std::lock_guard receiving(receiveMutex_);
      bool holds = false;
      {
        std::lock_guard lock(slotsMutex_);
        holds = held();
      }
      const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      // What already came is filed first (a newer datagram replaces an older one).
      const auto wait = holds || timeout.count() <= 0 ? std::chrono::microseconds(0)
                                                      : std::max(left, std::chrono::microseconds(0));
      if (handle_ >= 0)
        ReceiveLocked(wait, filed);
      else if (wait.count() > 0)
        std::this_thread::sleep_for(wait);
    }
    Report(filed);
    Taken taken;
    {
      std::lock_guard lock(slotsMutex_);
      taken = take();
    }
    if (taken.length > 0 || timeout.count() <= 0 || std::chrono::steady_clock::now() >= deadline) return taken;
  }
}

int UdpSocket::DiscardReplies(std::uint32_t sender) {
  Filed arrived;
  int filed = 0;
  {
    std::lock_guard receiving(receiveMutex_);
    ReceiveLocked(std::chrono::microseconds(0), arrived);
    std::lock_guard lock(slotsMutex_);
    for (ReplySlot& slot : slots_)
      if (slot.sender == sender) {
        filed += slot.filed;
        if (slot.length != 0)
          slot.Clear();
        else
          slot.filed = 0;
      }
  }
  Report(arrived);
  return filed;
}

int UdpSocket::FiledSince(std::uint32_t sender) {
  Filed arrived;
  int filed = 0;
  {
    std::lock_guard receiving(receiveMutex_);
    ReceiveLocked(std::chrono::microseconds(0), arrived);
    std::lock_guard lock(slotsMutex_);
    for (const ReplySlot& slot : slots_)
      if (slot.sender == sender) filed += slot.filed;
  }
  Report(arrived);
  return filed;
}

}  // namespace zantor
