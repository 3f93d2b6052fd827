#pragma once
// The newer generation's connection to the device: runs the acknowledged exchanges over
// the one UdpSocket and keeps the counters and the last-request flag the main window
// shows. It sends nothing by itself.
//
// All requests come from one thread, one at a time; the socket's reader thread only
// fills the reply slots.
//
// Reply waits follow the device: a running estimate of its reply time (ReplyClock) sets
// each wait, between a floor and the fixed 50 ms the device was sized for, so a lost
// datagram costs about one round trip, not 50 ms. A window (the read window, the status
// window) holds as many tries as fit.
//
// Replies carry no sequence number, so a late or duplicated reply of an ended exchange
// can arrive while another one waits:
// - While the link is in doubt (it lately delivered a datagram nobody waited for) a read counts only when the device gave the same bytes twice: the
//   same request is sent again, which the device answers from the same data, and a late
//   reply of another read would have to match the device's answer to be taken.
// - An acknowledgement is four fixed bytes and cannot be told apart. While the link is
//   in doubt a write counts only once the status reply shows the device accepted its
//   sequence.
// - A request sent again after a wait that ended empty may have been answered twice (the
//   first answer only late), and the second answer can still come after the exchange
//   has ended. For a while after such a read, a later read whose answer equals that one
//   counts only as in doubt; after such a write, writes count only once the status reply
//   names their sequence.
// Anything else that arrives is passed over (`StrayReplies` counts it); a caller can
// compare the count across an operation to learn whether the operation met one and check
// its result (the NAND driver reads the page back).
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "link/PlusUdpSocket.h"
#include "link/Protocol.h"
#include "link/ReplyClock.h"

namespace zantor {

class ITF_VK_BASE {
 public:
  static constexpr int kReplyWaitMs = 50;
  static constexpr int kReadWindowMs = 50;
  static constexpr int kStatusWindowMs = 50;
  static constexpr int kWriteSends = 2;
  // Sends of a write on a link in doubt: a status reply that names another sequence may
  // be a late one.
  static constexpr int kDoubtSends = 4;
  // Status replies with another sequence that end a status window on a link in doubt.
  static constexpr int kDoubtStatusTries = 3;
  // Sends a read or status window allows however long its waits: before the device's pace
  // is known a wait is the whole window.
  static constexpr int kWindowSends = 3;
  // The longest a read waits for the link to go quiet, and how often one read may (each
  // quiet costs a link in doubt at least kDoubtReplyWait).
  static constexpr int kQuietLimitMs = 8 * kReplyWaitMs;
  static constexpr int kQuietsPerRead = 1;
  static constexpr std::int64_t kRegisterPauseUs = 4000;
  // The shortest reply wait: well above a device's answer on a LAN (tens of microseconds)
  // and the host's own scheduling, well below the fixed wait.
  static constexpr std::chrono::microseconds kReplyWaitFloor{1000};
  // The shortest reply wait on a link in doubt: beyond the few milliseconds a busy
  // network holds a datagram back.
  static constexpr std::chrono::microseconds kDoubtReplyWait{10000};
  // How long the link stays in doubt after it surprised the session.
  static constexpr std::chrono::milliseconds kDoubtSpan{1000};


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
  // Datagrams from the device that were not taken as a reply.
  std::int32_t StrayReplies() const { return strayReplies_; }
  // Writes checked by a status reply and reads by a second answer because the link was
  // in doubt.
  std::int32_t DoubtChecks() const { return doubtChecks_; }
  bool InDoubt() const;
  const ReplyClock& Clock() const { return clock_; }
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
  using Clock_ = std::chrono::steady_clock;
  enum class Reply { Match, Silent };
  // What a datagram must look like to be the reply: its command byte and its length
  // (exact, or at least that long); `behindWrite`: a status request sent right behind a
  // write, whose acknowledgement comes first.
  struct Shape {
    std::uint8_t command = 0;
    std::size_t length = 0;
    bool exact = false;
    bool behindWrite = false;
  };

  sockaddr_in Destination(std::uint32_t target) const;
  // Drops what waits in the slot: nothing can answer a request not sent yet.
  void Drain(const sockaddr_in& destination);
  // Drops what arrives until nothing has for a doubtful reply wait (at most kQuietLimitMs).
  void Quiet(const sockaddr_in& destination);
  // Takes datagrams for up to one reply wait until one has the shape; others are passed
  // over. A reply to a request sent once is a round trip for the clock.
  Reply Await(const sockaddr_in& destination, Shape shape, Clock_::time_point sent, bool sentOnce,
              Clock_::time_point windowEnd);
  // Datagrams not taken: counted, and the link in doubt for a while.
  void PassOver(int filed);
  // Sends the read request until a reply comes or the window (and its few sends) is
  // used up; `sends` counts over the whole read.
  bool ReadOnce(const sockaddr_in& destination, std::span<const std::uint8_t> request, std::uint8_t command,
                std::size_t expected, Clock_::time_point windowEnd, int& sends, bool& waitedInVain);
  // The answer of a read sent again may still come once more.
  bool OwedAnswer(std::uint8_t command, std::size_t length, std::uint64_t digest) const;
  // The status window: -1 silent, 1 current sequence, 0 another. While in doubt a reply
  // with another sequence is asked again: it may be an earlier status reply's copy.
  int Status(const sockaddr_in& device, bool behindWrite);
  bool WriteSucceeded(std::uint8_t command);
  bool WriteFailed();

  std::int32_t ok_ = 0;
  std::int32_t writeCount_ = 0;
  std::int32_t readCount_ = 0;
  std::int32_t sendFailures_ = 0;
  std::int32_t readFailures_ = 0;
  std::int32_t pingConfirms_ = 0;
  std::int32_t strayReplies_ = 0;
  std::int32_t doubtChecks_ = 0;
  bool ackUnclaimed_ = false;  // a write went out without waiting for its acknowledgement
  std::unique_ptr<UdpSocket> socket_;
  std::int32_t boardNumber_ = 1;
  std::int32_t sequence_ = 0;
  std::int32_t replyFormat_ = 0;
  std::int32_t waitAck_ = 1;
  // A lost datagram says little of the device's pace: waits lengthen by half, so a window
  // holds as many tries as it can.
  ReplyClock clock_{kReplyWaitFloor, std::chrono::milliseconds(kReplyWaitMs), 15};
  Clock_::time_point doubtUntil_{};
  std::array<std::uint8_t, wire::kMaxDatagram> reply_{};
  std::array<std::uint8_t, wire::kMaxDatagram> firstAnswer_{};  // a read's first answer, in doubt
  // The answers recent reads took (a digest of their bytes).
  struct RecentRead {
    std::uint8_t command = 0;
    std::size_t length = 0;
    std::uint64_t digest = 0;
  };
  std::array<RecentRead, 64> recentReads_{};
  std::size_t nextRecent_ = 0;
  // Answers of reads that were sent again, until when a second copy of them may come.
  struct OwedRead {
    RecentRead read;
    Clock_::time_point until{};
  };
  std::array<OwedRead, 64> owedReads_{};
  std::size_t nextOwed_ = 0;
  // Until when the acknowledgement of a write sent again may still come once more.
  Clock_::time_point ackOwedUntil_{};
};

}  // namespace zantor
