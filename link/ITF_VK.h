#pragma once
// The older generation's one connection to the device. It owns the two UDP sockets,
// runs the acknowledged request/response exchanges with their retries and time-outs,
// counts failures for the status bar, selects the board that requests go to and, at
// start-up, checks and takes the device's control claim (register byte 0).
//
// Single-threaded: the user-interface thread creates it and runs every exchange.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "hd_memory/HdExchange.h"
#include "link/HdUdpSocket.h"
#include "link/RecentReplies.h"

namespace zantor {
namespace platform {
class Operator;
}
class VK_MEM;
class VK_FLASH;

// Stored timing settings of the older link; the session halves each once (integer
// division) when it is created, so 150 ms / 500 ms / 2 sends / 500 ms are in force.
struct HdLinkTiming {
  int ReplyPollMs = 300;   // wait for one reply datagram
  int PingWindowMs = 1000;  // status request window
  int WriteAttempts = 4;   // sends per write request
  int ReadWindowMs = 1000;  // read request window

  HdLinkTiming Halved() const { return {ReplyPollMs / 2, PingWindowMs / 2, WriteAttempts / 2, ReadWindowMs / 2}; }
};

struct BoardEntry {
  std::string Name;
  std::int32_t Code = 0;
  std::int32_t Type = 0;
};

class ITF_VK final : public HdExchange {
 public:
  static constexpr int kBoardTableSize = 26;
  static constexpr int kRetryPauseMs = 10;

  struct Options {
    HdLinkTiming storedTiming{};
    // Every pause between requests goes through here (tests record them).
    std::function<void(std::chrono::microseconds)> pause;
  };

  // Opens the sockets for the device at address:port and runs the start-up exchanges:
  // board select, register reads, the claim check (asking the operator when another
  // program holds the device) and taking the claim.
  ITF_VK(std::string_view address, std::uint16_t port, platform::Operator& op);
  ITF_VK(std::string_view address, std::uint16_t port, platform::Operator& op, Options options);
  // Gives the claim back (register byte 0 = 0) when this program holds it.
  ~ITF_VK() override;
  ITF_VK(const ITF_VK&) = delete;
  ITF_VK& operator=(const ITF_VK&) = delete;

  // Exchanges. Write/Read report success; Ping gives -1 (no status reply), 1 (the device
  // accepted the current sequence number) or 0 (it did not).
  bool Write(std::uint8_t command, const wire::AddressBlock* block, std::span<const std::uint8_t> payload) override;
  bool Read(std::uint8_t command, std::span<std::uint8_t> buffer) override;
  bool WriteAt(std::uint8_t command, std::span<const std::uint8_t> payload, std::uint16_t address) override;
  bool ReadAt(std::uint8_t command, std::span<std::uint8_t> buffer, std::uint16_t address) override;
  int Ping();

  // Board number = index + 1; its type comes from the first row of the board table with
  // that code (0 when none); sends board select 0x80 with (number, type).
  bool SelectBoard(int index);

  void Send(std::span<const std::uint8_t> data);
  int Receive(TServerUDPSocket::Buffer& buffer);

  void DelayMs(int ms) override;
  void DelayShort() override;

  std::uint32_t Strays() const override { return strays_; }
  std::uint32_t Twins() const override { return twins_; }
  bool Watchful() const override { return watchful_ > 0; }
  bool InStep() override;
  std::uint32_t Resends() const override { return resends_; }
  std::uint32_t TimeOuts() const override { return timeOuts_; }
  bool Unsure() const override { return unsure_ > 0 || watchful_ > 0; }

  // Bounds of the reply bookkeeping. A reply later than kLateReplyPolls reply polls after
  // its request counts as lost.
  static constexpr int kLateReplyPolls = 2;
  static constexpr int kMaxDrainedDatagrams = 64;     // per drain before a request
  static constexpr int kMaxSettledDatagrams = 256;    // per settle
  static constexpr int kSettleLimitMs = 2000;         // per settle
  static constexpr int kInStepAttempts = 3;
  static constexpr int kTwinWaitMs = 3;               // a duplicate travels right behind its twin
  static constexpr int kWatchfulExchanges = 2000;     // exchanges watched after a stray
  static constexpr int kUnsureExchanges = 2000;       // exchanges unsure after a late or doubled reply
                                                      // or a time-out
  // Data replies remembered (taken or drained): a held-back copy of one, taken for a later
  // read's reply within kLateReplyPolls reply polls, is known by its bytes. Replies this
  // short (status, identification) repeat by nature.
  static constexpr int kRememberedReplies = 4096;
  static constexpr std::size_t kRememberedReplyMinBytes = 64;

  std::int32_t SendFailures() const { return sendFailures_; }
  std::int32_t ReadFailures() const { return readFailures_; }
  std::int32_t PingConfirms() const { return pingConfirms_; }
  std::int32_t LastFailed() const { return lastFailed_; }
  std::uint8_t ClaimByte() const { return claimByte_; }
  std::int32_t LinkDown() const { return linkDown_; }
  std::uint8_t BoardNumber() const { return boardNumber_; }
  std::uint8_t BoardType() const { return boardType_; }
  std::uint8_t Sequence() const { return sequence_; }
  std::uint8_t RegisterByte2() const { return registerByte2_; }
  const std::array<BoardEntry, kBoardTableSize>& BoardTable() const { return boardTable_; }
  const HdLinkTiming& Timing() const { return timing_; }
  // True when the operator declined to take the device over: the program must end.
  bool TerminationRequested() const { return declinedTakeOver_; }

  VK_MEM& Mem() { return *mem_; }
  VK_FLASH& Flash() { return *flash_; }

 private:
  void FillBoardTable();
  void StartUp(platform::Operator& op);
  void Pause(std::chrono::microseconds duration);
  void MarkFailed(std::int32_t& counter);

  // Reply bookkeeping: every request sent owes one reply; every datagram read is either
  // the reply an exchange takes or accounted for by Unasked.
  void SendRequest(std::span<const std::uint8_t> frame);
  void BeginExchange(bool statusToo = false);
  void EndExchange();
  void Settle(bool statusToo);
  void TimedOut();
  void Drain();
  void Taken(int n);
  void Unasked(int n, int awaited);
  bool IsTwinOfLastReply(int n) const;
  // Whether the data reply in receiveBuffer_ equals one seen lately; remembers it.
  bool EchoesRecentReply(int n, std::size_t dataBytes);
  using ReplyTest = std::function<bool(std::span<const std::uint8_t>)>;
  int ReceiveReply(const ReplyTest& isReply, int awaited);

  int owed_ = 0;                // replies still owed for requests already sent (not status)
  int owedStatus_ = 0;          // status replies still owed
  std::chrono::steady_clock::time_point lastSend_{};        // last request other than status
  std::chrono::steady_clock::time_point lastStatusSend_{};
  bool settleFirst_ = false;    // replies of ended exchanges may still be on the way
  std::uint32_t strays_ = 0;
  std::uint32_t twins_ = 0;     // read replies equal to the reply taken before them
  int watchful_ = 0;            // exchanges left that prove their reads after a stray
  std::uint32_t resends_ = 0;   // requests sent again within their exchange
  std::uint32_t timeOuts_ = 0;  // reply waits that ended without the reply
  int unsure_ = 0;              // exchanges left after a late or doubled reply or a time-out
  int lateReplies_ = 0;         // exchanges left after a late or doubled reply was seen
  TServerUDPSocket::Buffer lastReply_{};
  RecentReplies recentReplies_{kRememberedReplies};
  std::size_t lastReplySize_ = 0;

  std::int32_t sendFailures_ = 0;
  std::int32_t readFailures_ = 0;
  std::int32_t pingConfirms_ = 0;
  std::int32_t lastFailed_ = 1;
  std::uint8_t claimByte_ = 0;
  std::uint8_t boardNumber_ = 0;
  std::uint8_t boardType_ = 0;
  std::uint8_t sequence_ = 0;
  std::uint8_t registerByte2_ = 0;
  std::int32_t linkDown_ = 0;
  bool declinedTakeOver_ = false;
  HdLinkTiming timing_;
  std::function<void(std::chrono::microseconds)> pause_;
  std::array<BoardEntry, kBoardTableSize> boardTable_{};
  std::unique_ptr<TClientUDPSocket> client_;
  std::unique_ptr<TServerUDPSocket> server_;
  std::unique_ptr<VK_MEM> mem_;
  std::unique_ptr<VK_FLASH> flash_;
  TServerUDPSocket::Buffer receiveBuffer_{};
};

// Cues a clip through the register memory of the session that owns `mem`: clip value with
// strobe 1, then strobe 0, to the chip's cue register. Chips without a cue register report
// success, sending nothing; after a declined take-over the session refuses (false).
bool CueClip(VK_MEM& mem, int chip, std::uint8_t clipValue);

}  // namespace zantor
