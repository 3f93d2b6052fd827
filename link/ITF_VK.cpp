#include "link/ITF_VK.h"

#include "hd_memory/VK_FLASH.h"
#include "hd_memory/VK_MEM.h"
#include "platform/Clock.h"
#include "platform/Operator.h"

namespace zantor {
namespace {

ITF_VK* currentSession = nullptr;

constexpr std::string_view kTakeOverQuestion = "Device is managed by another program. Take the device control?";

}  // namespace

ITF_VK* ITF_VK::CurrentSession() { return currentSession; }

ITF_VK::ITF_VK(std::string_view address, std::uint16_t port, platform::Operator& op)
    : ITF_VK(address, port, op, Options{}) {}

ITF_VK::ITF_VK(std::string_view address, std::uint16_t port, platform::Operator& op, Options options)
    : timing_(options.storedTiming.Halved()), pause_(std::move(options.pause)) {
  if (!pause_) pause_ = [](std::chrono::microseconds d) { platform::PreciseSleep(d); };
  currentSession = this;

  client_ = std::make_unique<TClientUDPSocket>(address, port);
  server_ = std::make_unique<TServerUDPSocket>(port, op);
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
    if (!op.AskYesNo(kTakeOverQuestion)) {
      // The other program keeps its claim: this one ends without touching byte 0.
      declinedTakeOver_ = true;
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
  if (currentSession == this) currentSession = nullptr;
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
  // Replies still waiting belong to exchanges that have ended.
  server_->Discard();
  for (int attempt = 0; attempt < timing_.WriteAttempts; ++attempt) {
    Send(frame.View());
    const int n = Receive(receiveBuffer_);
    if (n > 0 && wire::IsAcknowledgement(wire::Generation::HD, {receiveBuffer_.data(), std::size_t(n)}, command)) {
      lastFailed_ = 0;
      return true;
    }
    const int status = Ping();
    if (status == -1) break;
    if (status == 1) {
      lastFailed_ = 0;
      return true;
    }
    DelayMs(kRetryPauseMs);
  }
  MarkFailed(sendFailures_);
  return false;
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
  server_->Discard();
  const platform::StopWatch window;
  do {
    Send(request);
    const int n = Receive(receiveBuffer_);
    const auto data = wire::ReadReplyData(wire::Generation::HD, {receiveBuffer_.data(), std::size_t(n > 0 ? n : 0)},
                                          command, expected, buffer.size());
    if (data) {
      std::copy(data->begin(), data->end(), buffer.begin());
      lastFailed_ = 0;
      return true;
    }
    DelayMs(kRetryPauseMs);
  } while (window.ElapsedMs() < timing_.ReadWindowMs);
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
    Send(wire::kStatusRequest);
    const int n = Receive(receiveBuffer_);
    if (n > 0) {
      if (const auto seq = wire::StatusReplySequence(wire::Generation::HD, {receiveBuffer_.data(), std::size_t(n)})) {
        if (*seq != sequence_) return 0;
        ++pingConfirms_;
        return 1;
      }
    }
    DelayMs(kRetryPauseMs);
  } while (window.ElapsedMs() < timing_.PingWindowMs);
  return -1;
}

bool CueClip(int chip, std::uint8_t clipValue) {
  ITF_VK* session = ITF_VK::CurrentSession();
  return session && session->Mem().CueClip(chip, clipValue);
}

}  // namespace zantor
