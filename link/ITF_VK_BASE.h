#pragma once
// The newer generation's connection to the device: runs the acknowledged exchanges over
// the one UdpSocket (50 ms reply waits, two sends per write, one status try) and keeps
// the counters and the last-request flag the main window shows. It sends nothing by itself.
//
// All requests come from one thread, one at a time; the socket's reader thread only
// fills the reply slots.
//
// Replies carry no sequence number, so a duplicated or late reply of an ended exchange
// looks like the reply to the next one. The session therefore keeps the link settled:
// after any exchange that met something unexplained (a reply that did not come, a datagram
// of the wrong shape, one waiting before the request went out that is not a copy of the
// reply accepted last) it drops datagrams until the device has been quiet for a whole
// reply wait before it sends again. On a settled link only the reply accepted last can
// still come again, so a datagram of exactly the expected shape (length and command byte)
// is the reply, a copy of the last reply is passed over, and anything else is a stray:
// the session settles and sends the same request again, which the device answers
// without executing a write twice and with the same bytes for a read. `StrayReplies`
// counts them; a caller can compare it across an operation to learn whether the
// operation met one and check its result (the NAND driver reads the page back).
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
  // Quiet time that settles the link, and the longest a settle may take.
  static constexpr int kSettleQuietMs = kReplyWaitMs;
  static constexpr int kSettleLimitMs = 8 * kReplyWaitMs;
  // Settles within one read before it fails.
  static constexpr int kReadSettles = 2;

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
  // Datagrams from the device that were not taken as a reply, and exchanges whose reply
  // did not come: each one made the session settle the link.
  std::int32_t StrayReplies() const { return strayReplies_; }
  std::int32_t BoardNumber() const { return boardNumber_; }
  std::int32_t Sequence() const { return sequence_; }
  std::int32_t ReplyFormat() const { return replyFormat_; }
  std::int32_t WaitAck() const { return waitAck_; }
  void SetWaitAck(int waitAck) { waitAck_ = waitAck; }
  UdpSocket* Socket() { return socket_.get(); }
  // Why the socket could not be opened (the port taken by another program); empty when
  // it was. Every request then fails at once.
  const std::string& OpenError() const { return socket_->OpenError(); }

 private:
  enum class Reply { Match, Silent, Stray };

  sockaddr_in Destination(std::uint32_t target) const;
  // Drops what waits in the slot; when that was a stray or the link is unsettled, waits
  // until the device is quiet.
  void Settle(const sockaddr_in& destination);
  // Takes datagrams for up to one reply wait and judges them against the reply expected;
  // a copy of the reply accepted last is passed over.
  Reply Await(const sockaddr_in& destination, std::size_t length, std::uint8_t command);
  // The datagram just taken into reply_ is the only one filed and repeats the last reply.
  bool RepeatsLastReply(const UdpSocket::Taken& taken) const;
  bool WriteSucceeded(std::uint8_t command);
  bool WriteFailed();

  std::int32_t ok_ = 0;
  std::int32_t writeCount_ = 0;
  std::int32_t readCount_ = 0;
  std::int32_t sendFailures_ = 0;
  std::int32_t readFailures_ = 0;
  std::int32_t pingConfirms_ = 0;
  std::int32_t strayReplies_ = 0;
  bool unsettled_ = false;
  bool ackUnclaimed_ = false;  // a write went out without waiting for its acknowledgement
  std::unique_ptr<UdpSocket> socket_;
  std::int32_t boardNumber_ = 1;
  std::int32_t sequence_ = 0;
  std::int32_t replyFormat_ = 0;
  std::int32_t waitAck_ = 1;
  std::array<std::uint8_t, wire::kMaxDatagram> reply_{};
  std::array<std::uint8_t, wire::kMaxDatagram> lastReply_{};  // the reply accepted last
  int lastReplyLength_ = 0;
};

}  // namespace zantor
