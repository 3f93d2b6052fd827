#include "link/ITF_VK_BASE.h"

#include <algorithm>
#include <thread>

namespace zantor {
namespace {

using std::chrono::microseconds;

std::uint64_t Digest(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 1469598103934665603ull;
  for (const std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

}  // namespace

ITF_VK_BASE::ITF_VK_BASE(std::string_view address, std::uint16_t port, UdpSocket::OnReceiveFn onReceive,
                         int waitAck)
    : socket_(std::make_unique<UdpSocket>(address, port, std::move(onReceive))), waitAck_(waitAck) {}

ITF_VK_BASE::~ITF_VK_BASE() = default;

// Only the IP address is replaced; the port stays that of the socket's remote address.
sockaddr_in ITF_VK_BASE::Destination(std::uint32_t target) const {
  sockaddr_in destination = socket_->RemoteAddress();
  if (target != 0) destination.sin_addr.s_addr = target;
  return destination;
}

bool ITF_VK_BASE::InDoubt() const { return Clock_::now() < doubtUntil_; }

void ITF_VK_BASE::PassOver(int filed) {
  strayReplies_ += std::max(filed, 1);
  doubtUntil_ = Clock_::now() + kDoubtSpan;
}

bool ITF_VK_BASE::WriteSucceeded(std::uint8_t command) {
  ok_ = 1;
  ++writeCount_;
  if (command == wire::Command::Register) SleepMicroseconds(kRegisterPauseUs);
  return true;
}

bool ITF_VK_BASE::WriteFailed() {
  ok_ = 0;
  ++sendFailures_;
  return false;
}

void ITF_VK_BASE::Quiet(const sockaddr_in& destination) {
  const auto limit = Clock_::now() + std::chrono::milliseconds(kQuietLimitMs);
  while (Clock_::now() < limit) {
    const UdpSocket::Taken late = socket_->TakeReply(destination, reply_, kDoubtReplyWait);
    if (late.length == 0) return;
    PassOver(late.filed);
  }
}

void ITF_VK_BASE::Drain(const sockaddr_in& destination) {
  const UdpSocket::Taken waiting = socket_->TakeReply(destination, reply_, 0);
  // Acknowledgements of writes sent without waiting are due; anything else is late.
  if (ackUnclaimed_ && waiting.length == static_cast<int>(wire::kAckSize)) {
    ackUnclaimed_ = false;
  } else if (waiting.length > 0) {
    PassOver(waiting.filed);
  }
}

ITF_VK_BASE::Reply ITF_VK_BASE::Await(const sockaddr_in& destination, Shape shape, Clock_::time_point sent,
                                      bool sentOnce, Clock_::time_point windowEnd) {
  // On a link in doubt a reply is waited for longer: sent again early, a request is
  // answered twice, and the second answer lands in a later exchange.
  const auto wait = InDoubt() ? std::max<microseconds>(clock_.Wait(), kDoubtReplyWait) : clock_.Wait();
  // Inside its window a wait ends with the window; a try the window no longer holds (the
  // few every window allows) waits its whole time.
  auto deadline = sent + wait;
  if (windowEnd > sent) deadline = std::min(deadline, std::max(windowEnd, sent + kReplyWaitFloor));
  // The acknowledgement a status request behind a write may meet first.
  int ackDue = shape.behindWrite ? 1 : 0;
  for (;;) {
    const auto left = std::chrono::ceil<microseconds>(deadline - Clock_::now());
    const UdpSocket::Taken taken = socket_->TakeReply(destination, reply_, std::max(left, microseconds(0)));
    if (taken.length == 0) {
      // Most often lost. Should it only be late, it arrives while nobody waits for it and
      // puts the link in doubt then.
      clock_.TimedOut();
      return Reply::Silent;
    }
    const auto length = static_cast<std::size_t>(taken.length);
    const bool fits = shape.exact ? length == shape.length : length >= shape.length;
    if (fits && reply_[0] == shape.command) {
      if (taken.filed > 1 + ackDue) PassOver(taken.filed - 1 - ackDue);
      if (sentOnce && taken.filed == 1) clock_.Sample(std::chrono::duration_cast<microseconds>(Clock_::now() - sent));
      return Reply::Match;
    }
    // A status request sent behind a write is answered behind the write's acknowledgement.
    if (ackDue > 0 && taken.filed == 1 && length == wire::kAckSize) {
      ackDue = 0;
      continue;
    }
    PassOver(taken.filed);
  }
}

bool ITF_VK_BASE::Write(std::uint8_t command, const wire::AddressBlock* block, std::span<const std::uint8_t> data,
                        std::uint32_t target) {
  if (!socket_) {
    ok_ = 0;
    return false;
  }
  // A socket that could not be opened gets no reply: the request fails without waiting.
  if (socket_->Handle() < 0) return WriteFailed();
  const sockaddr_in destination = Destination(target);
  sequence_ = wire::NextSequence(static_cast<std::uint8_t>(sequence_));
  wire::Frame frame;
  if (!wire::BuildWriteRequest(wire::Generation::Plus, command, static_cast<std::uint8_t>(sequence_), block,
                               static_cast<std::uint8_t>(boardNumber_), data, frame))
    return WriteFailed();
  const Shape ack{command, wire::kAckSize, false};
  const int sends = InDoubt() ? kDoubtSends : kWriteSends;
  for (int send = 0; send < sends; ++send) {
    Drain(destination);
    // A late acknowledgement of an earlier write looks like this one's: on a link in doubt
    // the status reply, which carries the sequence, decides. A register write keeps its
    // pause before anything else goes out, so only it waits for the acknowledgement first.
    const bool doubt = InDoubt();
    const bool confirm = waitAck_ && (doubt || Clock_::now() < ackOwedUntil_);
    if (confirm && command != wire::Command::Register) {
      socket_->SendTo(destination, frame.View());
      ++doubtChecks_;
      // Twice in doubt: a late status reply of a write sixteen sequences back says the same.
      int status = Status(destination, true);
      if (status == 1 && doubt) status = Status(destination, false);
      if (status == -1) break;
      if (status == 1) return WriteSucceeded(command);
      continue;  // the same frame again: a repeat is acknowledged, not executed twice
    }
    const auto sent = Clock_::now();
    socket_->SendTo(destination, frame.View());
    if (!waitAck_) {
      ackUnclaimed_ = true;
      return true;
    }
    const Reply reply = Await(destination, ack, sent, send == 0, sent + std::chrono::milliseconds(kReplyWaitMs));
    // Only late, the acknowledgement of this send would come after the one of the next.
    if (reply != Reply::Match || send > 0) ackOwedUntil_ = Clock_::now() + kDoubtSpan;
    if (reply == Reply::Match) {
      replyFormat_ = wire::AckReplyFormat(reply_);
      if (!confirm) return WriteSucceeded(command);
      // A register write in doubt: its pause first, then the status reply decides.
      ++doubtChecks_;
      SleepMicroseconds(kRegisterPauseUs);
      int status = Status(destination, false);
      if (status == 1) status = Status(destination, false);
      if (status == -1) break;
      if (status == 0) continue;
      ok_ = 1;
      ++writeCount_;
      return true;
    }
    const int status = Status(destination, false);
    if (status == -1) break;
    if (status == 1) {
      ++pingConfirms_;
      return WriteSucceeded(command);
    }
  }
  return WriteFailed();
}

bool ITF_VK_BASE::Read(std::uint8_t command, std::span<std::uint8_t> buffer, std::uint32_t target) {
  if (buffer.empty() || !socket_) {
    ok_ = 0;
    return false;
  }
  if (socket_->Handle() < 0) {
    ok_ = 0;
    ++readFailures_;
    return false;
  }
  const sockaddr_in destination = Destination(target);
  sequence_ = wire::NextSequence(static_cast<std::uint8_t>(sequence_));
  const std::size_t expected = wire::ReadReplyLength(wire::Generation::Plus, command, buffer.size(), replyFormat_);
  if (expected > wire::kMaxDatagram) {
    ok_ = 0;
    ++readFailures_;
    return false;
  }
  const auto request =
      wire::BuildReadRequest(wire::Generation::Plus, command, static_cast<std::uint8_t>(sequence_), expected);
  // The same request (same sequence) is answered with the same bytes, so it may be sent
  // again as often as the window allows.
  Drain(destination);
  const auto windowEnd = Clock_::now() + std::chrono::milliseconds(kReadWindowMs);
  int sends = 0;
  bool held = false;  // firstAnswer_ holds an answer of this read that waits for its twin
  int quiets = 0;
  bool waitedInVain = false;  // a wait of this read ended empty: its answer may come twice
  while (ReadOnce(destination, request, command, expected, windowEnd, sends, waitedInVain)) {
    // In doubt an answer counts when the next one to the same request has the same bytes:
    // a late reply of another read would have to equal the device's own answer.
    const bool twin = held && std::equal(reply_.begin(), reply_.begin() + expected, firstAnswer_.begin());
    // Twice an answer a recent read took is what that read's late copies (a read sent
    // again is answered again) would give: it counts only when it comes twice again once
    // the link has gone quiet; the answers before the quiet are forgotten.
    const std::uint64_t digest = Digest(std::span(reply_).first(expected));
    const bool asBefore = twin && (OwedAnswer(command, expected, digest) ||
                                   std::ranges::any_of(recentReads_, [&](const RecentRead& read) {
                                     return read.command == command && read.length == expected && read.digest == digest;
                                   }));
    if (asBefore && quiets < kQuietsPerRead) {
      Quiet(destination);
      ++quiets;
      held = false;
      sends = 0;
      continue;
    }
    if (twin || (!held && !InDoubt() && !OwedAnswer(command, expected, digest))) {
      const auto data = wire::ReadReplyData(wire::Generation::Plus, std::span(reply_).first(expected), command,
                                            expected, buffer.size());
      std::copy(data->begin(), data->end(), buffer.begin());
      recentReads_[nextRecent_] = {command, expected, digest};
      nextRecent_ = (nextRecent_ + 1) % recentReads_.size();
      if (waitedInVain) {
        owedReads_[nextOwed_] = {{command, expected, digest}, Clock_::now() + kDoubtSpan};
        nextOwed_ = (nextOwed_ + 1) % owedReads_.size();
      }
      ok_ = 1;
      ++readCount_;
      return true;
    }
    if (!held) ++doubtChecks_;
    std::copy_n(reply_.begin(), expected, firstAnswer_.begin());
    held = true;
  }
  ok_ = 0;
  ++readFailures_;
  return false;
}

bool ITF_VK_BASE::ReadOnce(const sockaddr_in& destination, std::span<const std::uint8_t> request,
                           std::uint8_t command, std::size_t expected, Clock_::time_point windowEnd, int& sends,
                           bool& waitedInVain) {
  while (sends < kWindowSends || Clock_::now() < windowEnd) {
    Drain(destination);
    const auto sent = Clock_::now();
    socket_->SendTo(destination, request);
    const bool once = sends++ == 0;
    if (Await(destination, {command, expected, false}, sent, once, windowEnd) == Reply::Match) return true;
    waitedInVain = true;
  }
  return false;
}

bool ITF_VK_BASE::OwedAnswer(std::uint8_t command, std::size_t length, std::uint64_t digest) const {
  const auto now = Clock_::now();
  return std::ranges::any_of(owedReads_, [&](const OwedRead& owed) {
    return now < owed.until && owed.read.command == command && owed.read.length == length && owed.read.digest == digest;
  });
}

int ITF_VK_BASE::Status(const sockaddr_in& device, bool behindWrite) {
  if (!behindWrite) Drain(device);
  const auto windowEnd = Clock_::now() + std::chrono::milliseconds(kStatusWindowMs);
  int answer = -1;
  int mismatches = 0;
  for (int send = 0; send < kWindowSends || Clock_::now() < windowEnd; ++send) {
    if (send > 0) Drain(device);
    const auto sent = Clock_::now();
    socket_->SendTo(device, wire::kStatusRequest);
    const Shape shape{wire::Command::Status, wire::kStatusReplySize, false, behindWrite && send == 0};
    if (Await(device, shape, sent, send == 0 && !behindWrite, windowEnd) != Reply::Match) continue;
    const auto sequence = wire::StatusReplySequence(wire::Generation::Plus, std::span(reply_).first(wire::kStatusReplySize));
    if (!sequence) continue;
    if (*sequence == sequence_) return 1;
    answer = 0;
    // On a link in doubt an earlier status reply may have come late: ask again.
    if (!InDoubt() || ++mismatches >= kDoubtStatusTries) return 0;
  }
  return answer;
}

int ITF_VK_BASE::Ping() {
  if (!socket_ || socket_->Handle() < 0) return -1;
  const int status = Status(socket_->RemoteAddress(), false);
  if (status == 1) ++pingConfirms_;
  return status;
}

bool ITF_VK_BASE::WriteAt(std::uint8_t command, std::span<const std::uint8_t> data, std::uint16_t address,
                          std::uint32_t target) {
  const wire::AddressBlock block = wire::AddressBlock::At(address);
  return Write(command, &block, data, target);
}

bool ITF_VK_BASE::ReadAt(std::uint8_t command, std::span<std::uint8_t> buffer, std::uint16_t address,
                         std::uint32_t target) {
  // The empty write carries only the address. If it fails, no read is sent and the buffer stays
  // untouched.
  if (!WriteAt(command, {}, address, target)) return false;
  return Read(command, buffer, target);
}

}  // namespace zantor
