#pragma once
// The newer generation's connection to the device: runs the acknowledged exchanges over
// the one UdpSocket (50 ms reply waits, two sends per write, one status try) and keeps
// the counters and the last-request flag the main window shows. It sends nothing by itself.
//
// All requests come from one thread, one at a time; the socket's reader thread only
// fills the reply slots.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "link/PlusUdpSocket.h"
#include "link/Protocol.h"

namespace zantor {

class ITF_VK_BASE {
 public:
  static constexpr int kReplyWaitMs = 50;
  static constexpr int kReadWindowMs = 50;
  static constexpr int kWriteSends = 2;
  static constexpr std::int64_t kRegisterPauseUs = 4000;

  // `waitAck` 0: writes succeed as soon as they are sent.
  ITF_VK_BASE(std::string_view address, std::uint16_t port, UdpSocket::OnReceiveFn onReceive = {},
              int waitAck = 1);
  ~ITF_VK_BASE();
  ITF_VK_BASE(const ITF_VK_BASE&) = delete;
  ITF_VK_BASE& operator=(const ITF_VK_BASE&) = delete;

  // `target` (IPv4, network order) replaces the device address for this exchange when
  // not 0. A successful register write (0x82) is followed by a 4 ms sleep.
  bool Write(std::uint8_t command, const wire::AddressBlock* block, std::span<const std::uint8_t> data,
             std::uint32_t target = 0);
  bool Read(std::uint8_t command, std::span<std::uint8_t> buffer, std::uint32_t target = 0);
  // -1: no valid status reply; 1: the device accepted the current sequence; 0: it did not.
  int Ping();
  bool WriteAt(std::uint8_t command, std::span<const std::uint8_t> data, std::uint16_t address,
               std::uint32_t target = 0);
  bool ReadAt(std::uint8_t command, std::span<std::uint8_t> buffer, std::uint16_t address,
              std::uint32_t target = 0);

  std::int32_t Ok() const { return ok_; }
  std::int32_t WriteCount() const { return writeCount_; }
  std::int32_t ReadCount() const { return readCount_; }
  std::int32_t SendFailures() const { return sendFailures_; }
  std::int32_t ReadFailures() const { return readFailures_; }
  std::int32_t PingConfirms() const { return pingConfirms_; }
  std::int32_t BoardNumber() const { return boardNumber_; }
  std::int32_t Sequence() const { return sequence_; }
  std::int32_t ReplyFormat() const { return replyFormat_; }
  std::int32_t WaitAck() const { return waitAck_; }
  void SetWaitAck(int waitAck) { waitAck_ = waitAck; }
  UdpSocket* Socket() { return socket_.get(); }

 private:
  sockaddr_in Destination(std::uint32_t target) const;
  bool WriteSucceeded(std::uint8_t command);
  bool WriteFailed();

  std::int32_t ok_ = 0;
  std::int32_t writeCount_ = 0;
  std::int32_t readCount_ = 0;
  std::int32_t sendFailures_ = 0;
  std::int32_t readFailures_ = 0;
  std::int32_t pingConfirms_ = 0;
  std::unique_ptr<UdpSocket> socket_;
  std::int32_t boardNumber_ = 1;
  std::int32_t sequence_ = 0;
  std::int32_t replyFormat_ = 0;
  std::int32_t waitAck_ = 1;
  std::array<std::uint8_t, wire::kMaxDatagram> reply_{};
};

}  // namespace zantor
