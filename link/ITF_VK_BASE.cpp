#include "link/ITF_VK_BASE.h"

#include <algorithm>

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

bool ITF_VK_BASE::Write(std::uint8_t command, const wire::AddressBlock* block, std::span<const std::uint8_t> data,
                        std::uint32_t target) {
  if (!socket_) {
    ok_ = 0;
    return false;
  }
  const sockaddr_in destination = Destination(target);
  sequence_ = wire::NextSequence(static_cast<std::uint8_t>(sequence_));
  wire::Frame frame;
  if (!wire::BuildWriteRequest(wire::Generation::Plus, command, static_cast<std::uint8_t>(sequence_), block,
                               static_cast<std::uint8_t>(boardNumber_), data, frame))
    return WriteFailed();
  // Replies still waiting belong to exchanges that have ended.
  socket_->DiscardReplies(destination.sin_addr.s_addr);
  for (int send = 0; send < kWriteSends; ++send) {
    socket_->SendTo(destination, frame.View());
    if (!waitAck_) return true;
    std::array<std::uint8_t, wire::kAckSize> ack{};
    const int n = socket_->WaitReply(destination, ack, kReplyWaitMs, true);
    if (n == static_cast<int>(wire::kAckSize) && wire::IsAcknowledgement(wire::Generation::Plus, ack, command)) {
      replyFormat_ = wire::AckReplyFormat(ack);
      return WriteSucceeded(command);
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
  socket_->DiscardReplies(destination.sin_addr.s_addr);
  GTimer timer;
  do {
    socket_->SendTo(destination, request);
    const int n = socket_->WaitReply(destination, std::span(reply_).first(expected), kReplyWaitMs, true);
    const auto data = wire::ReadReplyData(wire::Generation::Plus, std::span(reply_).first(std::size_t(std::max(n, 0))),
                                          command, expected, buffer.size());
    if (data) {
      std::copy(data->begin(), data->end(), buffer.begin());
      ok_ = 1;
      ++readCount_;
      return true;
    }
  } while (timer.ElapsedMs() < kReadWindowMs);
  ok_ = 0;
  ++readFailures_;
  return false;
}

int ITF_VK_BASE::Ping() {
  if (!socket_) return -1;
  const sockaddr_in device = socket_->RemoteAddress();
  socket_->SendTo(device, wire::kStatusRequest);
  std::array<std::uint8_t, wire::kStatusReplySize> reply{};
  const int n = socket_->WaitReply(device, reply, kReplyWaitMs, true);
  if (n != static_cast<int>(wire::kStatusReplySize)) return -1;
  const auto sequence = wire::StatusReplySequence(wire::Generation::Plus, reply);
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
