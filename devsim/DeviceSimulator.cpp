/*
 * Puts a DeviceCore behind a loopback UDP socket, served by a single receiving thread. Start loads
 * any saved state, binds the socket and launches Run, which hands each datagram to HandleDatagram:
 * sender check, hook, incoming faults, core, reply faults, then sending now or queueing in
 * delayed_. mutex_ guards the core, the fault settings, the power state and the hook pointer, and
 * is free while a hook runs or a reply is sent. delayed_ has no lock: the receiving thread works
 * on it, and Stop clears it after joining that thread.
 */
#include "devsim/DeviceSimulator.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "devsim/StateFolder.h"

namespace zantor::devsim {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kIdlePollMs = 100;      // Stop() wakes the thread at once (wakeFd_, receive shut down)
constexpr int kDatagramsPerWake = 64;
constexpr std::size_t kReceiveBuffer = 2048;  // larger than any datagram of the protocol

}  // namespace

bool DeviceSimulator::IsLoopbackSender(in_addr address) { return (ntohl(address.s_addr) >> 24) == 127; }

// The core is built from config_, not from the parameter, which has been moved from by then;
// config_ must therefore stay declared before core_.
DeviceSimulator::DeviceSimulator(DeviceConfig config)
    : config_(std::move(config)), core_(std::make_unique<DeviceCore>(config_)) {
  faults_.Set(config_.faults);
}

// The result of Stop is dropped here, so a caller who needs to know whether the state was saved
// calls Stop first.
DeviceSimulator::~DeviceSimulator() { Stop(); }

bool DeviceSimulator::Start() {
  if (Running()) return true;
  lastError_.clear();
  in_addr address{};
  // inet_pton accepts numeric addresses and no host names, so "localhost" is refused too.
  if (::inet_pton(AF_INET, config_.bindAddress.c_str(), &address) != 1 || !IsLoopbackSender(address)) {
    lastError_ = "the simulator listens only on a loopback address (127.0.0.0/8), not '" + config_.bindAddress + "'";
    return false;
  }
  // Binding port 0 would let the system pick a port, but replies are also sent to config_.port, so
  // the number has to be a real one.
  if (config_.port == 0) {
    lastError_ = "port 0 is no device port";
    return false;
  }
  {
    // State is loaded before the socket exists, so no request can meet a half-loaded core. The
    // lock is for callers on other threads.
    std::lock_guard lock(mutex_);
    if (config_.stateFolder) {
      std::error_code ec;
      std::filesystem::create_directories(*config_.stateFolder, ec);
      if (ec) {
        lastError_ = "cannot create state folder " + config_.stateFolder->string() + ": " + ec.message();
        return false;
      }
      if (!StateFolder(*config_.stateFolder)
               .Load(config_.generation, core_->Flash(), core_->Registers(), lastError_))
        return false;
    }
    // Poked after the load, so the configured claim replaces the value that came from the state
    // folder.
    const std::uint8_t claim = config_.claimed ? 1 : 0;
    core_->Registers().Poke(kClaimRegister, std::span(&claim, 1));
    core_->PowerOn();
    powered_ = true;
    // Starting disarms both power cuts, so they have to be armed after Start has returned.
    powerCutAfter_ = 0;
    powerCutAfterWrites_ = 0;
  }

  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (socket_ < 0 || wakeFd_ < 0) {
    lastError_ = std::string("cannot create a socket: ") + std::strerror(errno);
    CloseSockets();
    return false;
  }
  const int on = 1;
  ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // The microsecond field must stay below 1,000,000, so kIdlePollMs must stay below 1000; 100
  // gives 100,000.
  const timeval idle{0, kIdlePollMs * 1000};
  ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(config_.port);
  local.sin_addr = address;
  if (::bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    lastError_ = "cannot bind " + config_.bindAddress + ":" + std::to_string(config_.port) + ": " + std::strerror(errno);
    CloseSockets();
    return false;
  }
  // Set before the thread exists, because HandleDatagram compares senders with it.
  boundAddress_ = address;
  stopRequested_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

// The order matters: the flag is set before the wake-ups so that the woken thread sees it, and the
// sockets close after the join so that the thread never uses a closed descriptor. Replies still
// held back are discarded. Without a state folder the result is true.
bool DeviceSimulator::Stop() {
  if (!Running()) return true;
  stopRequested_ = true;
  // Run can wait in two places: the event ends a poll, the shutdown ends a blocking receive.
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
  ::shutdown(socket_, SHUT_RD);  // wakes a receive that is waiting (on a datagram socket too)
  thread_.join();
  CloseSockets();
  delayed_.clear();
  if (!config_.stateFolder) return true;
  return SaveState();
}

// Can be called while the thread runs; the lock keeps requests from changing flash or registers
// halfway through the save. Without a state folder it returns false and leaves lastError_ alone.
bool DeviceSimulator::SaveState() {
  if (!config_.stateFolder) return false;
  std::lock_guard lock(mutex_);
  std::string error;
  if (StateFolder(*config_.stateFolder).Save(config_.generation, core_->Flash(), core_->Registers(), error))
    return true;
  lastError_ = error;
  return false;
}

// Also cleans up after a Start that got only one descriptor. Resetting to -1 keeps a second call
// from closing a number the system has since reused.
void DeviceSimulator::CloseSockets() {
  if (socket_ >= 0) ::close(socket_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  socket_ = -1;
  wakeFd_ = -1;
}

void DeviceSimulator::Run() {
  // One receive call takes every datagram waiting (up to kDatagramsPerWake), so a lone
  // request costs the device no second call that finds nothing.
  std::vector<std::array<std::uint8_t, kReceiveBuffer>> buffers(kDatagramsPerWake);
  std::vector<sockaddr_in> senders(kDatagramsPerWake);
  std::vector<iovec> pieces(kDatagramsPerWake);
  std::vector<mmsghdr> headers(kDatagramsPerWake);
  wire::Frame reply;
  while (!stopRequested_) {
    // The kernel overwrites name lengths, flags and sizes on each receive, so the headers are
    // rebuilt every round.
    for (std::size_t i = 0; i < headers.size(); ++i) {
      pieces[i] = {buffers[i].data(), buffers[i].size()};
      headers[i] = {};
      headers[i].msg_hdr.msg_name = &senders[i];
      headers[i].msg_hdr.msg_namelen = sizeof senders[i];
      headers[i].msg_hdr.msg_iov = &pieces[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    int received = 0;
    if (delayed_.empty()) {
      // Nothing due later: the thread sleeps in the receive itself (for kIdlePollMs at most;
      // Stop shuts the receiving side down), as a device waits on its port.
      received = ::recvmmsg(socket_, headers.data(), static_cast<unsigned>(headers.size()), MSG_WAITFORONE | MSG_TRUNC,
                            nullptr);
      if (stopRequested_) break;
    } else {
      // Rounded up, since 0.4 ms cut to 0 would make the loop spin until the reply is due. An
      // overdue reply gives 0, because poll takes a negative timeout as forever; one due in 250 ms
      // gives 100, and later rounds wait out the rest.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(delayed_.front().due - Clock::now()).count();
      const int timeoutMs = static_cast<int>(std::clamp<std::int64_t>(wait, 0, kIdlePollMs));
      pollfd fds[2] = {{socket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeoutMs);
      if (stopRequested_) break;
      // Due replies leave before newly arrived requests are handled.
      SendDueReplies();
      if (ready <= 0 || (fds[0].revents & POLLIN) == 0) continue;
      // Must not block even though poll reported data: the datagram may turn out to be unreadable,
      // and held-back replies would then be late.
      received = ::recvmmsg(socket_, headers.data(), static_cast<unsigned>(headers.size()), MSG_DONTWAIT | MSG_TRUNC,
                            nullptr);
    }
    // A timeout or error returns -1, so the loop body does not run.
    for (int i = 0; i < received; ++i) {
      const auto at = static_cast<std::size_t>(i);
      const std::size_t size = headers[at].msg_len;
      // With MSG_TRUNC the length is that of the whole datagram: 3000 bytes arriving report 3000,
      // count as truncated, and the span is cut to 2048.
      const bool truncated = size > kReceiveBuffer || (headers[at].msg_hdr.msg_flags & MSG_TRUNC) != 0;
      HandleDatagram(std::span(buffers[at].data(), std::min(size, kReceiveBuffer)), truncated, senders[at], reply);
    }
  }
}

void DeviceSimulator::HandleDatagram(std::span<const std::uint8_t> datagram, bool truncated, const sockaddr_in& from,
                                     wire::Frame& reply) {
  const auto now = Clock::now();
  std::shared_ptr<const DatagramHook> hook;
  {
    std::lock_guard lock(mutex_);
    Counters& counters = core_->MutableCounters();
    ++counters.received;
    if (!IsLoopbackSender(from.sin_addr)) {
      ++counters.nonLoopbackIgnored;
      return;
    }
    if (from.sin_addr.s_addr == boundAddress_.s_addr && ntohs(from.sin_port) == config_.port) {
      ++counters.invalid;  // our own reply come back: never answer ourselves
      return;
    }
    // The copied pointer keeps the hook alive if SetHook replaces it meanwhile, and calling it
    // unlocked lets it use the simulator's own locking methods.
    hook = hook_;
  }
  if (hook && !(*hook)(Direction::Incoming, datagram)) {
    ++hookDropped_;
    return;
  }

  bool sendCopy[2] = {false, false};
  bool delayCopy[2] = {false, false};
  std::uint32_t delayMs = 0;
  {
    std::lock_guard lock(mutex_);
    Counters& counters = core_->MutableCounters();
    // Tested after the hook, so a hook that cuts the power already affects this datagram.
    if (!powered_) {
      ++counters.ignoredWhilePoweredOff;
      return;
    }
    if (faults_.DropIncoming()) {
      ++counters.droppedIncoming;
      ++counters.faultsInjected;
      return;
    }
    DeviceCore::Outcome outcome;
    // A truncated datagram keeps the default outcome, Invalid without a reply, but still counts
    // towards a cut armed by requests.
    if (truncated)
      ++counters.invalid;
    else
      outcome = core_->Handle(datagram, now, reply);
    // The cut follows the handling: with a limit of 3 the third request is executed and may still
    // be answered, and the fourth is ignored. A cut clears both limits, so the next test cannot
    // cut again.
    if (powerCutAfter_ > 0 && ++requestsSinceArmed_ >= powerCutAfter_) CutPowerLocked();
    if (powerCutAfterWrites_ > 0 && counters.writes - writesWhenArmed_ >= powerCutAfterWrites_) CutPowerLocked();
    if (!outcome.reply) return;

    const FaultSettings& settings = faults_.Settings();
    // The core has already handled the request; what gets lost is the answer.
    if (outcome.kind == wire::Request::Kind::Status && faults_.DropStatus()) {
      ++counters.statusIgnored;
      ++counters.faultsInjected;
      return;
    }
    if (outcome.kind == wire::Request::Kind::Read && settings.shortenReadReplies && reply.size > 1) {
      --reply.size;
      ++counters.shortened;
      ++counters.faultsInjected;
    }
    const int copies = faults_.Duplicate() ? 2 : 1;
    if (copies == 2) {
      ++counters.duplicated;
      ++counters.faultsInjected;
    }
    // Each copy is dropped or delayed on its own, so a duplicated reply may still arrive just
    // once.
    for (int c = 0; c < copies; ++c) {
      sendCopy[c] = !faults_.DropOutgoing();
      if (!sendCopy[c]) {
        ++counters.droppedOutgoing;
        ++counters.faultsInjected;
      }
    }
    delayMs = settings.delayOutgoingMs;
    for (int c = 0; c < copies; ++c) {
      delayCopy[c] = sendCopy[c] && faults_.Delay();
      if (delayCopy[c]) {
        ++counters.delayed;
        ++counters.faultsInjected;
      }
    }
    hook = hook_;
  }

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = from.sin_addr;
  // Replies go to the sender's address but to the device port, whatever port the request came
  // from.
  to.sin_port = htons(config_.port);
  for (int c = 0; c < 2; ++c) {
    if (!sendCopy[c]) continue;
    if (hook && !(*hook)(Direction::Outgoing, reply.View())) {
      ++hookDropped_;
      continue;
    }
    // The delay counts from the arrival of the request, not from this point.
    if (delayCopy[c])
      delayed_.push_back({now + std::chrono::milliseconds(delayMs), reply, to});
    else
      Send(reply, to);
  }
}

// A failed send is not retried or reported, it just goes uncounted. Both copies of a duplicated
// reply count.
void DeviceSimulator::Send(const wire::Frame& frame, const sockaddr_in& to) {
  const ssize_t sent =
      ::sendto(socket_, frame.bytes.data(), frame.size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (sent == static_cast<ssize_t>(frame.size)) ++answered_;
}

// Looks at the front alone, so replies leave in queue order. If the delay is lowered from 500 to
// 10 ms, a newer reply waits behind an older one.
void DeviceSimulator::SendDueReplies() {
  const auto now = Clock::now();
  while (!delayed_.empty() && delayed_.front().due <= now) {
    Send(delayed_.front().frame, delayed_.front().to);
    delayed_.pop_front();
  }
}

// The caller holds mutex_.
void DeviceSimulator::CutPowerLocked() {
  powered_ = false;
  powerCutAfter_ = 0;
  powerCutAfterWrites_ = 0;
  ++core_->MutableCounters().powerCuts;
  core_->PowerOn();  // what the device holds when it comes back: the flash, nothing volatile
}

// ---- faults ----

void DeviceSimulator::SetFaults(const FaultSettings& faults) {
  // One lock covers both parts, so no datagram is handled with a mix of old and new settings.
  std::lock_guard lock(mutex_);
  faults_.Set(faults);
  core_->SetChipFaults(faults);
}

FaultSettings DeviceSimulator::Faults() const {
  std::lock_guard lock(mutex_);
  return faults_.Settings();
}

void DeviceSimulator::DropNextIncoming(std::uint32_t n) {
  std::lock_guard lock(mutex_);
  faults_.DropNextIncoming(n);
}

void DeviceSimulator::DropNextOutgoing(std::uint32_t n) {
  std::lock_guard lock(mutex_);
  faults_.DropNextOutgoing(n);
}

void DeviceSimulator::SetBusyPolls(int polls) {
  std::lock_guard lock(mutex_);
  core_->SetBusyPolls(polls);
}

// Counting restarts at each call, and 0 disarms. Requests lost to the incoming hook or fault do
// not count.
void DeviceSimulator::SetPowerCutAfter(std::uint64_t requests) {
  std::lock_guard lock(mutex_);
  powerCutAfter_ = requests;
  requestsSinceArmed_ = 0;
}

void DeviceSimulator::SetPowerCutAfterWrites(std::uint64_t writes) {
  std::lock_guard lock(mutex_);
  powerCutAfterWrites_ = writes;
  // The write counter keeps running, so the start value is remembered: armed at 40 with a limit of
  // 5, the power fails at 45.
  writesWhenArmed_ = core_->MutableCounters().writes;
}

void DeviceSimulator::CutPower() {
  std::lock_guard lock(mutex_);
  // Without this test a second call would count another power cut.
  if (powered_) CutPowerLocked();
}

void DeviceSimulator::RestorePower() {
  std::lock_guard lock(mutex_);
  // The flag is enough, as the cut has already reset the volatile state.
  powered_ = true;
}

bool DeviceSimulator::Powered() const {
  std::lock_guard lock(mutex_);
  return powered_;
}

// An empty hook removes the current one. A call already under way may outlast this method, so
// whatever the old hook refers to must live on until that call ends.
void DeviceSimulator::SetHook(DatagramHook hook) {
  std::lock_guard lock(mutex_);
  hook_ = hook ? std::make_shared<const DatagramHook>(std::move(hook)) : nullptr;
}

// ---- registers ----

std::vector<std::uint8_t> DeviceSimulator::Registers() const {
  std::lock_guard lock(mutex_);
  const auto bytes = core_->Registers().Bytes();
  return {bytes.begin(), bytes.end()};
}

std::uint8_t DeviceSimulator::Register(std::size_t address) const {
  std::lock_guard lock(mutex_);
  const auto bytes = core_->Registers().Bytes();
  // An address past the end reads as 0, just like a register that holds 0.
  return address < bytes.size() ? bytes[address] : 0;
}

void DeviceSimulator::PokeRegisters(std::size_t address, std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  core_->Registers().Poke(address, data);
}

std::vector<CueEvent> DeviceSimulator::CueLog() const {
  std::lock_guard lock(mutex_);
  return core_->Registers().CueLog();
}

std::optional<std::uint8_t> DeviceSimulator::OnAir(std::size_t k) const {
  std::lock_guard lock(mutex_);
  return core_->Registers().OnAir(k);
}

std::optional<BoardSelection> DeviceSimulator::Board() const {
  std::lock_guard lock(mutex_);
  return core_->Board();
}

// ---- flash ----

std::optional<std::vector<std::uint8_t>> DeviceSimulator::ReadPage(int chip, std::uint32_t row) const {
  std::lock_guard lock(mutex_);
  const Page* page = core_->Flash().Find(chip, row);
  if (!page) return std::nullopt;
  // Copied under the lock, because the thread may change the stored page once it is released.
  return std::vector<std::uint8_t>(page->begin(), page->end());
}

std::vector<std::uint32_t> DeviceSimulator::ProgrammedRows(int chip) const {
  std::lock_guard lock(mutex_);
  return core_->Flash().Rows(chip);
}

void DeviceSimulator::PokePage(int chip, std::uint32_t row, std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  core_->Flash().Poke(chip, row, data);
}

std::vector<ProgramFault> DeviceSimulator::ProgramFaults() const {
  std::lock_guard lock(mutex_);
  return core_->ProgramFaults();
}

// ---- traffic ----

std::vector<LoggedRequest> DeviceSimulator::RequestLog() const {
  std::lock_guard lock(mutex_);
  return core_->RequestLog();
}

void DeviceSimulator::ClearRequestLog() {
  std::lock_guard lock(mutex_);
  core_->ClearRequestLog();
}

Counters DeviceSimulator::GetCounters() const {
  std::lock_guard lock(mutex_);
  Counters counters = core_->GetCounters();
  // These two are counted outside the lock, apart from the core's counters, and are merged into
  // the copy here.
  counters.answered = answered_;
  counters.hookDropped = hookDropped_;
  return counters;
}

}  // namespace zantor::devsim
