#include "link/ITF_VK_BASE.h"

#include <algorithm>
#include <chrono>

namespace zantor {

ITF_VK_BASE::ITF_VK_BASE(std::string_view address, std::uint16_t port, UdpSocket::OnReceiveFn onReceive,
                         int waitAck)
    : socket_(std::make_unique<UdpSocket>(address, port, std::move(onReceive))), waitAck_(waitAck) {}

ITF_VK_BASE::~ITF_VK_BASE() = default;

sockaddr_in ITF_VK_BASE::Destination(std::uint32_t target) const {
  sockaddr_in destination = socket_->RemoteAddress();
  if (target != 0) destination.sin_addr.s_addr = target;
  return destination;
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

bool ITF_VK_BASE::RepeatsLastReply(const UdpSocket::Taken& taken) const {
  return taken.filed == 1 && taken.length == lastReplyLength_ &&
         std::equal(reply_.begin(), reply_.begin() + taken.length, lastReply_.begin());
}

void ITF_VK_BASE::Settle(const sockaddr_in& destination) {
  if (!unsettled_) {
    const UdpSocket::Taken waiting = socket_->TakeReply(destination, reply_, 0);
    const bool expected = waiting.length == 0 || ackUnclaimed_ || RepeatsLastReply(waiting);
    ackUnclaimed_ = false;
    if (expected) return;
    strayReplies_ += waiting.filed;
  }
  // Whatever an ended exchange still has on the way lands meanwhile and is dropped.
  GTimer timer;
  while (socket_->TakeReply(destination, reply_, kSettleQuietMs).length > 0) {
    ++strayReplies_;
    if (timer.ElapsedMs() >= kSettleLimitMs) break;  // still noisy: the next reply is judged anyway
  }
  unsettled_ = false;
}

ITF_VK_BASE::Reply ITF_VK_BASE::Await(const sockaddr_in& destination, std::size_t length, std::uint8_t command) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyWaitMs);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const UdpSocket::Taken taken = socket_->TakeReply(destination, reply_, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (taken.length == 0) {
      unsettled_ = true;
      return Reply::Silent;
    }
    if (static_cast<std::size_t>(taken.length) == length && reply_[0] == command) {
      // On a settled link nothing but this request's reply (or its copy) can follow the
      // previous reply's copy, and the slot keeps the newest datagram.
      std::copy_n(reply_.begin(), taken.length, lastReply_.begin());
      lastReplyLength_ = taken.length;
      return Reply::Match;
    }
    // The previous reply sent twice: the one for this request may still come.
    if (RepeatsLastReply(taken)) continue;
    strayReplies_ += taken.filed;
    unsettled_ = true;
    return Reply::Stray;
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
  for (int send = 0; send < kWriteSends; ++send) {
    Settle(destination);
    socket_->SendTo(destination, frame.View());
    if (!waitAck_) {
      ackUnclaimed_ = true;
      return true;
    }
    switch (Await(destination, wire::kAckSize, command)) {
      case Reply::Match:
        replyFormat_ = wire::AckReplyFormat(reply_);
        return WriteSucceeded(command);
      case Reply::Stray:
        continue;  // the same request again: a repeat is acknowledged, not executed twice
      case Reply::Silent:
        break;
    }
    const int status = Ping();
    if (status == -1) break;
    if (status == 1) return WriteSucceeded(command);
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
  // again as often as the window allows; a settle opens a new window.
  for (int settles = 0; settles <= kReadSettles; ++settles) {
    Settle(destination);
    GTimer timer;
    bool stray = false;
    do {
      socket_->SendTo(destination, request);
      const Reply reply = Await(destination, expected, command);
      if (reply == Reply::Match) {
        const auto data = wire::ReadReplyData(wire::Generation::Plus, std::span(reply_).first(expected), command,
                                              expected, buffer.size());
        if (data) {
          std::copy(data->begin(), data->end(), buffer.begin());
          ok_ = 1;
          ++readCount_;
          return true;
        }
      }
      stray = reply == Reply::Stray;
    } while (!stray && timer.ElapsedMs() < kReadWindowMs);
    if (!stray) break;  // the device stayed silent for the whole window
  }
  ok_ = 0;
  ++readFailures_;
  return false;
}

int ITF_VK_BASE::Ping() {
  if (!socket_ || socket_->Handle() < 0) return -1;
  const sockaddr_in device = socket_->RemoteAddress();
  Settle(device);
  socket_->SendTo(device, wire::kStatusRequest);
  if (Await(device, wire::kStatusReplySize, wire::Command::Status) != Reply::Match) return -1;
  const auto sequence = wire::StatusReplySequence(wire::Generation::Plus, std::span(reply_).first(wire::kStatusReplySize));
  if (!sequence) return -1;
  if (*sequence != sequence_) return 0;
  ++pingConfirms_;
  return 1;
}

bool ITF_VK_BASE::WriteAt(std::uint8_t command, std::span<const std::uint8_t> data, std::uint16_t address,
                          std::uint32_t target) {
  const wire::AddressBlock block = wire::AddressBlock::At(address);
  return Write(command, &block, data, target);
}

bool ITF_VK_BASE::ReadAt(std::uint8_t command, std::span<std::uint8_t> buffer, std::uint16_t address,
                         std::uint32_t target) {
  if (!WriteAt(command, {}, address, target)) return false;
  return Read(command, buffer, target);
}

}  // namespace zantor
