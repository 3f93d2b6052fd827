#include "link/ITF_VK.h"

#include <algorithm>

#include "hd_memory/VK_FLASH.h"
#include "hd_memory/VK_MEM.h"
#include "platform/Clock.h"
#include "platform/Operator.h"

namespace zantor {
namespace {

constexpr std::string_view kTakeOverQuestion = "Device is managed by another program. Take the device control?";

}  // namespace

ITF_VK::ITF_VK(std::string_view address, std::uint16_t port, platform::Operator& op)
    : ITF_VK(address, port, op, Options{}) {}

ITF_VK::ITF_VK(std::string_view address, std::uint16_t port, platform::Operator& op, Options options)
    : timing_(options.storedTiming.Halved()), pause_(std::move(options.pause)) {
  if (!pause_) pause_ = [](std::chrono::microseconds d) { platform::PreciseSleep(d); };

  client_ = std::make_unique<TClientUDPSocket>(address, port);
  server_ = std::make_unique<TServerUDPSocket>(port, op, client_->Address().sin_addr);
  if (!client_->IsValid() || !server_->IsValid()) linkDown_ = 1;
  // Only the device's own datagrams are replies.
  server_->AcceptOnlyFrom(client_->Address().sin_addr);

  mem_ = std::make_unique<VK_MEM>(*this);
  flash_ = std::make_unique<VK_FLASH>(*this);
  lastFailed_ = 1;
  FillBoardTable();
  StartUp(op);
}

void ITF_VK::StartUp(platform::Operator& op) {
  if (!SelectBoard(0)) return;
  mem_->ReadByte(0, 2, registerByte2_);  // read at start, not interpreted
  if (!mem_->ReadByte(0, 0, claimByte_)) return;
  mem_->ReadAll();
  if (claimByte_ != 0) {
    if (!op.AskYesNo(platform::Ask::TakeOver, kTakeOverQuestion)) {
      // The other program keeps its claim: this one ends without touching byte 0.
      declinedTakeOver_ = true;
      mem_->RefuseCues();
      op.RequestTermination();
    }
    return;
  }
  claimByte_ = 1;
  mem_->WriteByte(0, 0, 1);
}

ITF_VK::~ITF_VK() {
  if (claimByte_ != 0 && !declinedTakeOver_) {
    claimByte_ = 0;
    mem_->WriteByte(0, 0, 0);
  }
  mem_.reset();
  flash_.reset();
  server_.reset();
  client_.reset();
}

void ITF_VK::FillBoardTable() {
  static const BoardEntry rows[kBoardTableSize] = {
      {"IN_Board 1", 21, 3},  {"IN_Board 2", 23, 2},  {"IN_Board 3", 25, 1},  {"IN_Board 4", 22, 3},
      {"IN_Board 5", 24, 2},  {"IN_Board 6", 26, 1},  {"CPU", 1, 0},          {"OUT_Board 1", 41, 3},
      {"OUT_Board 2", 42, 2}, {"OUT_Board 3", 43, 1}, {"OUT_Board 4", 44, 3}, {"OPT_Board 1", 55, 2},
      {"OPT_Board 2", 56, 1}, {"Unknown", 0, 0},      {"Unknown", 0, 0},      {"Unknown", 0, 0},
      {"Unknown", 0, 0},      {"Unknown", 0, 0},      {"Unknown", 0, 0},      {"Unknown", 0, 0},
      {"OUT-on-IN 1", 31, 3}, {"OUT-on-IN 2", 33, 2}, {"OUT-on-IN 3", 35, 1}, {"OUT-on-IN 4", 32, 3},
      {"OUT-on-IN 5", 34, 2}, {"OUT-on-IN 6", 36, 1}};
  for (int i = 0; i < kBoardTableSize; ++i) boardTable_[i] = rows[i];
}

bool ITF_VK::SelectBoard(int index) {
  boardNumber_ = static_cast<std::uint8_t>(index + 1);
  boardType_ = 0;
  for (const BoardEntry& row : boardTable_) {
    if (row.Code == boardNumber_) {
      boardType_ = static_cast<std::uint8_t>(row.Type);
      break;
    }
  }
  const std::array<std::uint8_t, 2> payload{boardNumber_, boardType_};
  return Write(wire::Command::BoardSelect, nullptr, payload);
}

void ITF_VK::Send(std::span<const std::uint8_t> data) {
  if (client_) client_->SendTo(data);
}

int ITF_VK::Receive(TServerUDPSocket::Buffer& buffer) {
  return server_ ? server_->ReceiveFrom(buffer, timing_.ReplyPollMs) : 0;
}

void ITF_VK::Pause(std::chrono::microseconds duration) { pause_(duration); }
void ITF_VK::DelayMs(int ms) { Pause(std::chrono::milliseconds(ms)); }
void ITF_VK::DelayShort() { Pause(std::chrono::microseconds(100)); }

void ITF_VK::MarkFailed(std::int32_t& counter) {
  ++counter;
  lastFailed_ = 1;
}

// ---- reply bookkeeping ---------------------------------------------------------------

namespace {

bool IsStatusReply(std::span<const std::uint8_t> datagram) {
  return wire::StatusReplySequence(wire::Generation::HD, datagram).has_value();
}

}  // namespace

void ITF_VK::SendRequest(std::span<const std::uint8_t> frame) {
  Send(frame);
  const auto now = std::chrono::steady_clock::now();
  if (std::ranges::equal(frame, wire::kStatusRequest)) {
    ++owedStatus_;
    lastStatusSend_ = now;
  } else {
    ++owed_;
    lastSend_ = now;
  }
}

bool ITF_VK::IsTwinOfLastReply(int n) const {
  return static_cast<std::size_t>(n) == lastReplySize_ &&
         std::equal(receiveBuffer_.begin(), receiveBuffer_.begin() + n, lastReply_.begin());
}

bool ITF_VK::EchoesRecentReply(int n, std::size_t dataBytes) {
  if (dataBytes < kRememberedReplyMinBytes) return false;
  // Later than this a reply counts as lost (see Settle).
  const auto window = std::chrono::milliseconds(kLateReplyPolls * timing_.ReplyPollMs);
  return recentReplies_.SeenWithin({receiveBuffer_.data(), static_cast<std::size_t>(n)},
                                   std::chrono::steady_clock::now(), window);
}

// The datagram in receiveBuffer_ answers the exchange in progress.
void ITF_VK::Taken(int n) {
  if (owed_ > 0) --owed_;
  std::copy_n(receiveBuffer_.begin(), n, lastReply_.begin());
  lastReplySize_ = static_cast<std::size_t>(n);
  if (watchful_ > 0) --watchful_;
}

// Waits one reply poll for the datagram `isReply` accepts; whatever else comes meanwhile
// (a duplicate, a late reply of an ended exchange) is accounted for and the wait goes on:
// it is no sign that the request or its reply was lost. 0 when none came in time.
int ITF_VK::ReceiveReply(const ReplyTest& isReply, int awaited) {
  if (!server_) return 0;
  const platform::StopWatch watch;
  for (int left = timing_.ReplyPollMs; left >= 0; left = timing_.ReplyPollMs - static_cast<int>(watch.ElapsedMs())) {
    const int n = server_->ReceiveFrom(receiveBuffer_, left);
    if (n <= 0) return 0;
    if (isReply({receiveBuffer_.data(), static_cast<std::size_t>(n)})) return n;
    Unasked(n, awaited);
  }
  return 0;
}

// The datagram in receiveBuffer_ is no answer to what the caller waits for (`awaited`
// replies to requests other than the status request: 1 while a write or read waits for
// its reply, 0 otherwise). While more such replies are owed than awaited it is one of them
// (a request sent twice, a late acknowledgement). Status replies are owed and paid apart:
// a doubled status reply must not pay for a late acknowledgement, which would then be
// waited for no longer and could stand in for a later request's. A status reply or an
// exact twin of the last reply taken cannot have misled anything. Anything else is stray:
// some reply was taken one exchange too early.
// Either way a reply came late or twice: a copy of it may yet stand in for the reply to a
// lost request, so the session stays unsure for a while.
void ITF_VK::Unasked(int n, int awaited) {
  unsure_ = kUnsureExchanges;
  lateReplies_ = kUnsureExchanges;
  // Its held-back twin, should one come, must be known too.
  if (static_cast<std::size_t>(n) >= kRememberedReplyMinBytes) {
    recentReplies_.Remember({receiveBuffer_.data(), static_cast<std::size_t>(n)}, std::chrono::steady_clock::now());
  }
  const std::span<const std::uint8_t> datagram{receiveBuffer_.data(), static_cast<std::size_t>(n)};
  if (IsStatusReply(datagram)) {
    if (owedStatus_ > 0) --owedStatus_;
    return;
  }
  if (owed_ > awaited) {
    --owed_;
    return;
  }
  if (IsTwinOfLastReply(n)) return;
  ++strays_;
  settleFirst_ = true;
  watchful_ = kWatchfulExchanges;
}

// Replies owed by ended exchanges are waited out (bounded in count and time) and dropped:
// until all have come, or until their last request is kLateReplyPolls reply polls old and
// what is still missing counts as lost. Only while the link has lately delivered late or
// doubled replies: on a link that only loses datagrams a missing reply never comes, and
// waiting for it would double the cost of every loss. A reply that comes late all the
// same is caught as stray or twin, and the doubt a time-out leaves has the operation
// checked (see Unsure). Status replies are waited for only before InStep: they cannot be
// taken for any other reply.
void ITF_VK::Settle(bool statusToo) {
  using namespace std::chrono;
  if (lateReplies_ > 0) {
    const auto poll = milliseconds(kLateReplyPolls * timing_.ReplyPollMs);
    const platform::StopWatch watch;
    for (int taken = 0; taken < kMaxSettledDatagrams && watch.ElapsedMs() < kSettleLimitMs; ++taken) {
      // Once nothing is owed, only a duplicate right behind its twin is still waited for.
      const auto now = steady_clock::now();
      std::int64_t left = kTwinWaitMs;
      if (owed_ > 0) left = duration_cast<milliseconds>(lastSend_ + poll - now).count() + 1;
      if (statusToo && owedStatus_ > 0) {
        left = std::max(left, duration_cast<milliseconds>(lastStatusSend_ + poll - now).count() + 1);
      }
      if (left <= 0) break;
      const int n = server_->ReceiveFrom(receiveBuffer_, static_cast<int>(left));
      if (n <= 0) break;
      Unasked(n, 0);
    }
  }
  owed_ = 0;
  if (statusToo) owedStatus_ = 0;
  settleFirst_ = false;
}

// Datagrams already waiting belong to exchanges that have ended. Bounded: a stream of
// datagrams must not hold the session here.
void ITF_VK::Drain() {
  for (int taken = 0; taken < kMaxDrainedDatagrams; ++taken) {
    const int n = server_->ReceiveFrom(receiveBuffer_, 0);
    if (n <= 0) break;
    Unasked(n, 0);
  }
}

void ITF_VK::BeginExchange(bool statusToo) {
  if (unsure_ > 0) --unsure_;
  if (lateReplies_ > 0) --lateReplies_;
  if (settleFirst_ || owed_ > 0 || (statusToo && owedStatus_ > 0)) Settle(statusToo);
  Drain();
  // A stray found by the drain leaves the next request to wait for the rest.
  if (settleFirst_) Settle(statusToo);
}

void ITF_VK::EndExchange() {
  if (owed_ > 0) settleFirst_ = true;
}

// A reply wait ended without the reply: it may yet come and be taken for a later one.
void ITF_VK::TimedOut() {
  ++timeOuts_;
  unsure_ = kUnsureExchanges;
}

bool ITF_VK::InStep() {
  if (linkDown_ || !client_->IsValid() || !server_->IsValid()) return false;
  const std::uint32_t straysBefore = strays_;
  for (int attempt = 0; attempt < kInStepAttempts; ++attempt) {
    BeginExchange(true);
    SendRequest(wire::kStatusRequest);
    const int n = ReceiveReply(IsStatusReply, 0);
    if (n > 0 && owedStatus_ > 0) --owedStatus_;
    EndExchange();
    if (n > 0) return strays_ == straysBefore;
  }
  return false;
}

// ---- exchanges -----------------------------------------------------------------------

bool ITF_VK::Write(std::uint8_t command, const wire::AddressBlock* block, std::span<const std::uint8_t> payload) {
  if (linkDown_) {
    MarkFailed(sendFailures_);
    return false;
  }
  sequence_ = wire::NextSequence(sequence_);
  wire::Frame frame;
  if (!wire::BuildWriteRequest(wire::Generation::HD, command, sequence_, block, boardNumber_, payload, frame)) {
    MarkFailed(sendFailures_);
    return false;
  }
  BeginExchange();
  bool accepted = false;
  for (int attempt = 0; attempt < timing_.WriteAttempts && !accepted; ++attempt) {
    if (attempt > 0) ++resends_;
    SendRequest(frame.View());
    const int n = ReceiveReply(
        [command](std::span<const std::uint8_t> reply) {
          return wire::IsAcknowledgement(wire::Generation::HD, reply, command);
        },
        1);
    if (n > 0) {
      Taken(n);
      accepted = true;
      break;
    }
    TimedOut();
    const int status = Ping();
    if (status == -1) break;
    if (status == 1) {
      accepted = true;
      break;
    }
    // The device never took this send: no reply to it is on the way.
    if (owed_ > 0) --owed_;
    DelayMs(kRetryPauseMs);
  }
  EndExchange();
  if (!accepted) {
    MarkFailed(sendFailures_);
    return false;
  }
  lastFailed_ = 0;
  return true;
}

bool ITF_VK::Read(std::uint8_t command, std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return false;
  if (linkDown_) {
    MarkFailed(readFailures_);
    return false;
  }
  sequence_ = wire::NextSequence(sequence_);
  const std::size_t expected = wire::ReadReplyLength(wire::Generation::HD, command, buffer.size());
  const auto request = wire::BuildReadRequest(wire::Generation::HD, command, sequence_, expected);
  BeginExchange();
  const platform::StopWatch window;
  bool resend = false;
  do {
    if (resend) ++resends_;
    resend = true;
    SendRequest(request);
    const auto dataOf = [&](std::span<const std::uint8_t> reply) {
      return wire::ReadReplyData(wire::Generation::HD, reply, command, expected, buffer.size());
    };
    const int n = ReceiveReply([&](std::span<const std::uint8_t> reply) { return dataOf(reply).has_value(); }, 1);
    if (n > 0) {
      const auto data = dataOf({receiveBuffer_.data(), static_cast<std::size_t>(n)});
      std::copy(data->begin(), data->end(), buffer.begin());
      // A duplicate of the last reply looks exactly like it; so may a true answer. A copy
      // held back on the way comes long after its twin, when a later read of the same
      // shape may be waiting: nothing in that read's own exchange shows it.
      const bool echo = EchoesRecentReply(n, buffer.size());
      if (IsTwinOfLastReply(n) || echo) ++twins_;
      Taken(n);
      EndExchange();
      lastFailed_ = 0;
      return true;
    }
    TimedOut();
    DelayMs(kRetryPauseMs);
  } while (window.ElapsedMs() < timing_.ReadWindowMs);
  EndExchange();
  MarkFailed(readFailures_);
  return false;
}

bool ITF_VK::WriteAt(std::uint8_t command, std::span<const std::uint8_t> payload, std::uint16_t address) {
  const wire::AddressBlock block = wire::AddressBlock::At(address);
  return Write(command, &block, payload);
}

bool ITF_VK::ReadAt(std::uint8_t command, std::span<std::uint8_t> buffer, std::uint16_t address) {
  if (!WriteAt(command, {}, address)) return false;
  return Read(command, buffer);
}

int ITF_VK::Ping() {
  if (linkDown_ || !client_->IsValid() || !server_->IsValid()) return 0;
  const platform::StopWatch window;
  do {
    SendRequest(wire::kStatusRequest);
    const int n = ReceiveReply(IsStatusReply, 0);
    if (n > 0) {
      if (owedStatus_ > 0) --owedStatus_;
      if (wire::StatusReplySequence(wire::Generation::HD, {receiveBuffer_.data(), std::size_t(n)}) != sequence_) {
        return 0;
      }
      ++pingConfirms_;
      return 1;
    }
    // Counted, but no doubt: a status reply cannot be taken for another reply, and one
    // that comes late still tells the device's state when it was sent.
    ++timeOuts_;
    DelayMs(kRetryPauseMs);
  } while (window.ElapsedMs() < timing_.PingWindowMs);
  return -1;
}

bool CueClip(VK_MEM& mem, int chip, std::uint8_t clipValue) { return mem.CueClip(chip, clipValue); }

}  // namespace zantor
