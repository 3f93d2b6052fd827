// The older generation's session against the simulated device: sequence numbers,
// retries, the status request, pauses, the control claim and the cue strobe.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "hd_memory/VK_MEM.h"
#include "link/HdDevice.h"
#include "link/ITF_VK.h"
#include "platform/Clock.h"
#include "platform/ScriptedOperator.h"

namespace zantor {
namespace {

using devsim::Direction;
using testing::Datagram;
using testing::SimulatedDevice;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

bool IsStatusRequest(const Datagram& d) { return Datagram(wire::kStatusRequest.begin(), wire::kStatusRequest.end()) == d; }
// Bit 7 of the second byte marks a write and the low four bits hold the sequence, so 0x83 is a
// write with sequence 3. The size check covers the 4-byte header and the 8-byte address block,
// which is there even in a write without payload.
bool IsWriteOf(const Datagram& d, std::uint8_t command) { return d.size() >= 12 && d[0] == command && (d[1] & 0x80); }
// Tests only size and command, so a four-byte read request with the same command would match too;
// callers check the direction first.
bool IsAckOf(const Datagram& d, std::uint8_t command) { return d.size() == 4 && d[0] == command; }

// Compares whole datagrams, so a later write of the same payload under another sequence is not
// counted as a resend.
int CountEqual(const std::vector<Datagram>& log, const Datagram& d) {
  return static_cast<int>(std::count(log.begin(), log.end(), d));
}

// Records every pause the session makes with the number of requests the device had seen.
struct PauseLog {
  struct Entry {
    std::chrono::microseconds duration;
    std::size_t requestsSeen;
  };
  std::vector<Entry> entries;
};

// Tests that use a device make it before the session, so the session is destroyed while the device
// is still there. The operator and the pause log are fixture members and outlive both.
class HdSession : public ::testing::Test {
 protected:
  std::unique_ptr<SimulatedDevice> StartDevice(bool claimed = false) {
    auto device = std::make_unique<SimulatedDevice>(wire::Generation::HD, claimed);
    // A non-fatal check, since the ASSERT macros need a function that returns void. After a failed
    // start the test goes on with a device that is not running.
    EXPECT_TRUE(device->Start()) << device->sim->LastError();
    return device;
  }
  std::unique_ptr<ITF_VK> Connect(SimulatedDevice& device) {
    ITF_VK::Options options;
    // The count is taken before the sleep, so it tells how many requests had reached the tap when
    // the pause began. The device is captured by reference and must outlive the session.
    options.pause = [this, &device](std::chrono::microseconds d) {
      pauses_.entries.push_back({d, device.tap.Incoming().size()});
      platform::PreciseSleep(d);
    };
    return std::make_unique<ITF_VK>(device.endpoint.deviceAddress, device.endpoint.port, op_, options);
  }

  platform::ScriptedOperator op_;
  PauseLog pauses_;
};

const Datagram kCycleHeader{1, 0, 1, 0};

TEST_F(HdSession, SequenceNumbersRunOneToFifteenThenZeroAndStatusCarriesNone) {
  auto device = StartDevice();
  auto session = Connect(*device);
  ASSERT_EQ(session->LastFailed(), 0);
  while (device->tap.Incoming().size() < 17) ASSERT_TRUE(session->Write(0x87, nullptr, kCycleHeader));

  // The start-up requests are in this log as well, which is why it begins at 1. Seventeen entries
  // are one more than the sixteen values of the four-bit sequence, so the wrap from 15 to 0 and
  // the step back to 1 both show.
  std::vector<int> sequences;
  for (const Datagram& d : device->tap.Incoming()) {
    ASSERT_FALSE(IsStatusRequest(d)) << "no status request on a clean link";
    sequences.push_back(d[1] & 0x0F);
  }
  sequences.resize(17);
  EXPECT_THAT(sequences, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1));

  // A status request goes out as FF 00 05 00 whatever the sequence.
  device->tap.Clear();
  EXPECT_EQ(session->Ping(), 1) << "the device accepted the last write";
  ASSERT_EQ(device->tap.Incoming().size(), 1u);
  EXPECT_TRUE(IsStatusRequest(device->tap.Incoming()[0]));
}

// One lossy exchange and what it must leave behind. The counters let a filter lose just the first
// match: with acks++ == 0 the first acknowledgement reads 0 and is dropped, the second reads 1 and
// passes. Because of the short-circuit they advance on matching datagrams only.
struct ExchangeFault {
  const char* name;
  // Decides which datagrams are lost; gets a counter per direction.
  std::function<bool(Direction, const Datagram&, int& writesIn, int& acksOut)> keep;
  bool writeSucceeds;
  // Byte-identical copies of the write in the device's log, dropped ones included.
  int sendsOfTheWrite;
  int pingConfirms;
  // Counts failed writes, not failed sends: a write sent twice in vain adds one.
  int sendFailures;
};

class HdExchangeFaults : public HdSession, public ::testing::WithParamInterface<ExchangeFault> {};

TEST_P(HdExchangeFaults, WriteOutcomeFollowsTheStatusRequest) {
  const ExchangeFault& row = GetParam();
  auto device = StartDevice();
  auto session = Connect(*device);
  ASSERT_EQ(session->LastFailed(), 0);
  // Start-up traffic is cleared away so that the first logged datagram is the write under test.
  device->tap.Clear();
  int writesIn = 0, acksOut = 0;
  device->tap.SetFilter([&](Direction direction, const Datagram& d) { return row.keep(direction, d, writesIn, acksOut); });

  const int confirmsBefore = session->PingConfirms();
  EXPECT_EQ(session->Write(0x87, nullptr, kCycleHeader), row.writeSucceeds);
  // The filter refers to the two local counters, so it has to go before they do: the session can
  // still send when it is destroyed at the end of the test.
  device->tap.SetFilter({});

  const auto incoming = device->tap.Incoming();
  ASSERT_FALSE(incoming.empty());
  const Datagram write = incoming.front();
  ASSERT_TRUE(IsWriteOf(write, 0x87));
  EXPECT_EQ(CountEqual(incoming, write), row.sendsOfTheWrite) << "resends carry the same bytes and sequence";
  EXPECT_EQ(session->PingConfirms() - confirmsBefore, row.pingConfirms);
  EXPECT_EQ(session->SendFailures(), row.sendFailures);
  EXPECT_EQ(session->LastFailed(), row.writeSucceeds ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HdExchangeFaults,
    ::testing::Values(
        ExchangeFault{"AckLostStatusConfirms",
                      [](Direction dir, const Datagram& d, int&, int& acks) {
                        // The device has carried out the write, and its answer to the status
                        // request confirms that. One send and one confirmation are enough.
                        return !(dir == Direction::Outgoing && IsAckOf(d, 0x87) && acks++ == 0);
                      },
                      true, 1, 1, 0},
        ExchangeFault{"RequestLostOnceResent",
                      [](Direction dir, const Datagram& d, int& writes, int&) {
                        // The status answer does not confirm this write, so the session sends it
                        // again. The second copy is acknowledged directly, hence two sends and no
                        // confirmation by status.
                        return !(dir == Direction::Incoming && IsWriteOf(d, 0x87) && writes++ == 0);
                      },
                      true, 2, 0, 0},
        ExchangeFault{"RequestLostTwiceFails",
                      [](Direction dir, const Datagram& d, int&, int&) {
                        // Status requests still get through here, but both copies of the write are
                        // lost and there is no third attempt.
                        return !(dir == Direction::Incoming && IsWriteOf(d, 0x87));
                      },
                      false, 2, 0, 1},
        ExchangeFault{"StatusUnansweredFailsWithoutResend",
                      [](Direction dir, const Datagram& d, int&, int&) {
                        // The write does reach the device; only its acknowledgement and the status
                        // request are lost. Without a status answer the session cannot tell a lost
                        // write from a lost reply, so it reports failure and does not send again.
                        if (dir == Direction::Incoming) return !IsStatusRequest(d);
                        return !IsAckOf(d, 0x87);
                      },
                      false, 1, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HdSession, ReadRepliesOneByteShortAreIgnoredUntilTheWindowEnds) {
  auto device = StartDevice();
  auto session = Connect(*device);
  device->sim->PokeRegisters(100, Datagram{0xAB, 0xCD});
  // Filled with values other than the expected ones, so that an untouched buffer can be told from
  // a filled one.
  std::array<std::uint8_t, 2> buffer{0x11, 0x22};
  ASSERT_TRUE(session->ReadAt(0x82, buffer, 100));
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 2>{0xAB, 0xCD}));

  // Fetched, changed and set as a whole, so the other fault settings keep their values.
  auto faults = device->sim->Faults();
  faults.shortenReadReplies = true;
  device->sim->SetFaults(faults);
  device->tap.Clear();
  buffer = {0x11, 0x22};
  EXPECT_FALSE(session->ReadAt(0x82, buffer, 100));
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 2>{0x11, 0x22})) << "nothing copied on failure";
  EXPECT_EQ(session->ReadFailures(), 1);
  EXPECT_EQ(session->SendFailures(), 0);
  int readRequests = 0;
  // The write that sets the read address also starts with 0x82 but has at least 12 bytes; the size
  // of four picks out the read itself.
  for (const Datagram& d : device->tap.Incoming()) readRequests += (d.size() == 4 && d[0] == 0x82);
  EXPECT_GT(readRequests, 1) << "the read is repeated within its window";
  for (const Datagram& d : device->tap.Incoming()) EXPECT_FALSE(IsStatusRequest(d)) << "reads never ask the status";
}

TEST_F(HdSession, RegisterWritesPauseFourMsAndCarryTheBoard) {
  auto device = StartDevice();
  auto session = Connect(*device);
  device->tap.Clear();
  pauses_.entries.clear();

  // Record 1, offset 3 is register 1 * 32 + 3 = 35. The 0x87 write after it shows that the pause
  // belongs to register writes: two requests go out, yet only one pause is logged.
  ASSERT_TRUE(session->Mem().WriteByte(1, 3, 0x5A));
  ASSERT_TRUE(session->Write(0x87, nullptr, kCycleHeader));
  EXPECT_EQ(device->sim->Register(35), 0x5A);

  const auto incoming = device->tap.Incoming();
  ASSERT_EQ(incoming.size(), 2u);
  const Datagram& reg = incoming[0];
  // In order: command, write bit with sequence, length 13 low byte first (12 bytes of header and
  // address block plus one of payload), 1 because an address is given, address 35, then board 1
  // after the 0xFE. The sequence is taken from the datagram itself because it depends on how many
  // requests start-up made.
  EXPECT_THAT(Datagram(reg.begin(), reg.begin() + 12),
              ElementsAre(0x82, 0x80 | (reg[1] & 0x0F), 13, 0, 1, 35, 0, 0, 0xFE, 0x01, 0, 0));
  // Board bytes also in a write without address.
  EXPECT_THAT(Datagram(incoming[1].begin() + 4, incoming[1].begin() + 12), ElementsAre(0, 0, 0, 0, 0xFE, 0x01, 0, 0));
  // The 4 ms pause comes after the register write and before the next request.
  ASSERT_EQ(pauses_.entries.size(), 1u);
  EXPECT_EQ(pauses_.entries[0].duration, std::chrono::milliseconds(4));
  EXPECT_EQ(pauses_.entries[0].requestsSeen, 1u);
}

TEST_F(HdSession, ReadByteAndWriteByteAddressRecordTimesThirtyTwoPlusOffset) {
  auto device = StartDevice();
  auto session = Connect(*device);
  device->sim->PokeRegisters(2, Datagram{0x77});
  device->tap.Clear();
  std::uint8_t value = 0;
  // ReadByte sends the address in a write of its own before it reads, so the first entry in the
  // log is that write.
  ASSERT_TRUE(session->Mem().ReadByte(0, 2, value));
  EXPECT_EQ(value, 0x77);
  const Datagram addressWrite = device->tap.Incoming().at(0);
  EXPECT_EQ(addressWrite[5], 2);
  EXPECT_EQ(addressWrite.size(), 12u) << "the address write carries no payload";
  // 45 * 32 + 0 = 1440, the first address after the valid range 0 to 1439.
  EXPECT_FALSE(session->Mem().WriteByte(45, 0, 1)) << "past the 1440 bytes";
}

// Register 0 of the device holds the claim: 1 while a program manages it, 0 when it is free. The
// first expected value is compared while the session lives, the second after its destructor has
// run.
struct ClaimCase {
  const char* name;
  bool claimed;
  std::optional<bool> answer;  // nothing: no question expected
  std::uint8_t byte0AfterStart;
  std::uint8_t byte0AfterExit;
  bool termination;
};

class HdClaim : public HdSession, public ::testing::WithParamInterface<ClaimCase> {};

TEST_P(HdClaim, StartAndExit) {
  const ClaimCase& row = GetParam();
  auto device = StartDevice(row.claimed);
  // Queued ahead of Connect, because the question is put inside the session's constructor.
  if (row.answer) op_.QueueYesNo(*row.answer);
  {
    // The inner scope ends the session before the device, so whatever the session does to register
    // 0 on exit is done when the last check reads it.
    auto session = Connect(*device);
    EXPECT_EQ(device->sim->Register(0), row.byte0AfterStart);
    EXPECT_EQ(session->TerminationRequested(), row.termination);
    EXPECT_EQ(op_.TerminationRequested(), row.termination);
    if (row.answer)
      EXPECT_THAT(op_.Questions(), ElementsAre("Device is managed by another program. Take the device control?"));
    else
      EXPECT_THAT(op_.Questions(), IsEmpty());
    EXPECT_EQ(session->Mem().Mirror()[0], 1) << "read at start, or written when the claim was taken";
    // After a declined take-over the other program has the device on air: no cue from here.
    device->tap.Clear();
    // After a declined take-over CueClip returns false and sends nothing; in the other rows chip 0
    // goes on air with clip 7.
    EXPECT_EQ(CueClip(session->Mem(), 0, 7), !row.termination);
    EXPECT_EQ(device->tap.Incoming().empty(), row.termination);
    if (!row.termination) {
      EXPECT_EQ(device->sim->OnAir(0), 7);
    }
  }
  EXPECT_EQ(device->sim->Register(0), row.byte0AfterExit);
}

// The first two rows end with 0 because a session that holds the claim gives it back. In the third
// the register stays 1 throughout, since the claim belongs to the other program.
INSTANTIATE_TEST_SUITE_P(Table, HdClaim,
                         ::testing::Values(ClaimCase{"FreeIsTakenAndGivenBack", false, std::nullopt, 1, 0, false},
                                           ClaimCase{"TakenOverOnYes", true, true, 1, 0, false},
                                           ClaimCase{"DeclinedLeavesTheOtherClaim", true, false, 1, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The device is set up as claimed, so a session able to read the claim byte would have to ask the
// operator. As no request gets through, the byte stays 0 on the session's side and no question
// comes up.
TEST_F(HdSession, SilentDeviceAsksNothingAndEndsStartUpAfterTheBoardSelect) {
  auto device = StartDevice(true);
  // Drops requests before the simulator can act on them. The tap has logged them by then, so they
  // can still be counted below.
  device->tap.SetFilter([](Direction dir, const Datagram&) { return dir == Direction::Outgoing; });
  const platform::StopWatch watch;
  auto session = Connect(*device);
  // Goes into the test report only; no time limit is checked.
  RecordProperty("construction_ms", std::to_string(watch.ElapsedMs()));

  EXPECT_THAT(op_.Questions(), IsEmpty());
  EXPECT_EQ(session->LastFailed(), 1);
  EXPECT_EQ(session->SendFailures(), 1);
  EXPECT_EQ(session->ClaimByte(), 0);
  const auto incoming = device->tap.Incoming();
  ASSERT_FALSE(incoming.empty());
  EXPECT_TRUE(IsWriteOf(incoming[0], 0x80));
  EXPECT_THAT(Datagram(incoming[0].begin() + 12, incoming[0].end()), ElementsAre(1, 0)) << "board 1, CPU, type 0";
  // The status requests go unanswered too, and as in the fault table above that rules out a resend
  // of the board select.
  for (std::size_t i = 1; i < incoming.size(); ++i) EXPECT_TRUE(IsStatusRequest(incoming[i])) << "one send only";

  // Later requests try again on their own and keep counting.
  EXPECT_FALSE(session->Write(0x87, nullptr, kCycleHeader));
  std::array<std::uint8_t, 1> b{};
  EXPECT_FALSE(session->Read(0x88, b));
  // Start-up caused the first send failure and this write the second; the failed read goes to its
  // own counter.
  EXPECT_EQ(session->SendFailures(), 2);
  EXPECT_EQ(session->ReadFailures(), 1);
  session.reset();
  EXPECT_EQ(device->sim->Register(0), 1) << "a program that never held the claim does not release it";
}

TEST_F(HdSession, DatagramsFromAnotherLoopbackAddressNeverCountAsReplies) {
  auto device = StartDevice();
  auto session = Connect(*device);
  // The device goes silent; a stranger on another loopback address answers instead.
  device->tap.SetFilter([](Direction dir, const Datagram&) { return dir == Direction::Outgoing; });
  const std::string strangerAddress = testing::NextLoopbackAddress();
  const int stranger = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(stranger, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, strangerAddress.c_str(), &local.sin_addr);
  ASSERT_EQ(::bind(stranger, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  sockaddr_in host{};
  host.sin_family = AF_INET;
  host.sin_port = htons(device->endpoint.port);
  ::inet_pton(AF_INET, "127.0.0.1", &host.sin_addr);

  // The sequence the coming write will carry. A status reply with this value in its fifth byte
  // would confirm that write, so the forged one below would turn the failure into a success if the
  // sender were ignored.
  const std::uint8_t nextSequence = wire::NextSequence(session->Sequence());
  std::atomic<bool> done{false};
  // Sends a well-formed acknowledgement and status reply about every 3 ms, for at most 400 rounds
  // or some 1.2 seconds, so that forgeries keep arriving while the write waits. The flag ends it
  // sooner.
  std::thread forger([&] {
    const std::array<std::uint8_t, 4> ack{0x87, 0, 0, 0};
    const std::array<std::uint8_t, 5> status{0xFF, 0, 0, 0, nextSequence};
    for (int i = 0; i < 400 && !done; ++i) {
      ::sendto(stranger, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&host), sizeof host);
      ::sendto(stranger, status.data(), status.size(), 0, reinterpret_cast<sockaddr*>(&host), sizeof host);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  const bool written = session->Write(0x87, nullptr, kCycleHeader);
  done = true;
  // Joined before the socket is closed, since the thread sends through that descriptor.
  forger.join();
  ::close(stranger);
  EXPECT_FALSE(written);
  // The failed write shows that the forged acknowledgement was ignored, and the zero here that the
  // forged status reply was ignored as well.
  EXPECT_EQ(session->PingConfirms(), 0);
  EXPECT_EQ(session->SendFailures(), 1);
}

struct CueCase {
  int chip;
  std::uint8_t value;
  std::optional<std::uint16_t> address;  // nothing: no cue register
};

TEST_F(HdSession, CueClipStrobesTheChipsCueRegister) {
  auto device = StartDevice();
  auto session = Connect(*device);
  // Chips 0, 8 and 10 have their registers at 800, 816 and 824, so the address cannot come from
  // one fixed step per chip. For chips 1 and 11, which have none, CueClip reports success without
  // sending.
  const std::vector<CueCase> rows = {{8, 5, 816}, {0, 9, 800}, {10, 42, 824}, {1, 5, std::nullopt}, {11, 5, std::nullopt}};
  for (const CueCase& row : rows) {
    SCOPED_TRACE("chip " + std::to_string(row.chip));
    device->tap.Clear();
    pauses_.entries.clear();
    EXPECT_TRUE(CueClip(session->Mem(), row.chip, row.value));
    const auto incoming = device->tap.Incoming();
    if (!row.address) {
      EXPECT_THAT(incoming, IsEmpty());
      continue;
    }
    ASSERT_EQ(incoming.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      const Datagram& d = incoming[i];
      EXPECT_TRUE(IsWriteOf(d, 0x82));
      // Bytes 5 and 6 hold the address, low byte first: 816 is 0x0330 and is sent as 0x30, 0x03.
      EXPECT_EQ(d[5] | (d[6] << 8), *row.address);
      // The value goes out twice, followed by 1 the first time and by 0 the second, which makes
      // the strobe.
      EXPECT_THAT(Datagram(d.begin() + 12, d.end()), ElementsAre(row.value, i == 0 ? 1 : 0));
    }
    ASSERT_EQ(pauses_.entries.size(), 2u);
    EXPECT_EQ(pauses_.entries[0].duration, std::chrono::milliseconds(4));
    // Each half of the strobe is followed by its own pause: one request had been seen at the first
    // pause and two at the second.
    EXPECT_EQ(pauses_.entries[0].requestsSeen, 1u);
    EXPECT_EQ(pauses_.entries[1].requestsSeen, 2u);
    // OnAir counts from register 800, so the cue for chip 8 is looked up at 816 - 800 = 16.
    EXPECT_EQ(device->sim->OnAir(*row.address - 800), row.value);
  }
}

TEST_F(HdSession, SelectBoardLooksUpTheType) {
  auto device = StartDevice();
  auto session = Connect(*device);
  struct Row {
    int index;
    std::uint8_t board, type;
  };
  // The index counts from 0 and the board number from 1, so index 20 selects board 21. The type
  // does not follow from the number by a simple rule: 20 and 40 give 3, 35 gives 1, and 0 and 99
  // give 0.
  for (const Row& row : std::vector<Row>{{0, 1, 0}, {20, 21, 3}, {40, 41, 3}, {35, 36, 1}, {99, 100, 0}}) {
    ASSERT_TRUE(session->SelectBoard(row.index));
    EXPECT_EQ(session->BoardNumber(), row.board);
    EXPECT_EQ(session->BoardType(), row.type);
    EXPECT_EQ(device->sim->Board(), (devsim::BoardSelection{row.board, row.type}));
    // The log is not cleared between rows, so the select just sent is its last entry.
    const Datagram select = device->tap.Incoming().back();
    EXPECT_EQ(select[9], row.board) << "the new board is already in this request's address block";
  }
}

TEST_F(HdSession, PortTakenByAnotherProgramLeavesTheLinkDown) {
  // Another program holds the reply port without sharing it, so no device can answer here.
  const testing::LoopbackEndpoint endpoint = testing::NextLoopbackEndpoint();
  // SO_REUSEADDR is not set here, so the session's bind to the same port fails for as long as this
  // socket is open.
  const int other = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(endpoint.port);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  auto session = std::make_unique<ITF_VK>(endpoint.deviceAddress, endpoint.port, op_);

  EXPECT_THAT(op_.Messages(), ElementsAre("Can't bind to the socket."));
  EXPECT_EQ(session->LinkDown(), 1);
  EXPECT_EQ(session->LastFailed(), 1);
  EXPECT_EQ(session->Sequence(), 0) << "no request was made, not even the board select";
  EXPECT_FALSE(session->Write(0x87, nullptr, kCycleHeader));
  std::array<std::uint8_t, 1> b{};
  EXPECT_FALSE(session->Read(0x88, b));
  EXPECT_EQ(session->Ping(), 0);
  // Write, Read and Ping have all failed without drawing a sequence number, while the failure
  // counters keep counting.
  EXPECT_EQ(session->Sequence(), 0);
  EXPECT_EQ(session->SendFailures(), 2);
  EXPECT_EQ(session->ReadFailures(), 1);
  char probe = 0;
  // MSG_DONTWAIT makes the call return at once, with -1 when no datagram is queued.
  EXPECT_LT(::recv(other, &probe, 1, MSG_DONTWAIT), 0) << "nothing reached the port";
  ::close(other);
}

// The reply port is shared only with a simulator on loopback; against a real device a
// second program on the port is refused, since the kernel would hand it the replies.
TEST_F(HdSession, ReplyPortIsSharedOnlyForADeviceOnLoopback) {
  struct Case {
    const char* name;
    const char* device;
    bool secondBinds;
  };
  for (const Case& c : {Case{"RealDevice", "192.0.2.10", false}, Case{"SimulatorOnLoopback", "127.0.0.2", true}}) {
    SCOPED_TRACE(c.name);
    const testing::LoopbackEndpoint endpoint = testing::NextLoopbackEndpoint();
    in_addr device{};
    ASSERT_EQ(::inet_pton(AF_INET, c.device, &device), 1);
    platform::ScriptedOperator firstOp, secondOp;
    // The first socket stays open while the second one tries to bind. Both get the same port, and
    // only the device address passed in differs between the two cases.
    TServerUDPSocket first(endpoint.port, firstOp, device);
    ASSERT_TRUE(first.IsValid());
    TServerUDPSocket second(endpoint.port, secondOp, device);
    EXPECT_EQ(second.IsValid(), c.secondBinds);
    if (c.secondBinds)
      EXPECT_THAT(secondOp.Messages(), IsEmpty());
    else
      EXPECT_THAT(secondOp.Messages(), ElementsAre("Can't bind to the socket."));
  }
}

// Dropping waiting datagrams stops after a bound: a stream to the port cannot hold the
// session there.
TEST_F(HdSession, DiscardStopsAtItsLimit) {
  const testing::LoopbackEndpoint endpoint = testing::NextLoopbackEndpoint();
  in_addr device{};
  ASSERT_EQ(::inet_pton(AF_INET, endpoint.deviceAddress.c_str(), &device), 1);
  TServerUDPSocket server(endpoint.port, op_, device);
  ASSERT_TRUE(server.IsValid());
  const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(endpoint.port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // 36 over the limit, so one call cannot empty the queue and the second has an exact remainder to
  // report. The datagrams are a single byte each; the whole backlog has to fit the receive buffer
  // or the counts come out short.
  const int sent = TServerUDPSocket::kDiscardLimit + 36;
  for (int i = 0; i < sent; ++i) {
    const std::uint8_t byte = static_cast<std::uint8_t>(i);
    ASSERT_EQ(::sendto(sender, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 1);
  }
  ::close(sender);
  EXPECT_EQ(server.Discard(), TServerUDPSocket::kDiscardLimit);
  EXPECT_EQ(server.Discard(), 36);
}

TEST_F(HdSession, DuplicatedRepliesLeaveRegistersExact) {
  auto device = StartDevice();
  auto faults = device->sim->Faults();
  // A rate of 1.0 doubles every reply. It is set before Connect, so start-up has to cope with
  // duplicates as well.
  faults.duplicateRate = 1.0;
  device->sim->SetFaults(faults);
  auto session = Connect(*device);
  ASSERT_EQ(session->LastFailed(), 0);
  for (int i = 0; i < 40; ++i) {
    // The cast wraps i * 7 from i = 37 on: 37 * 7 = 259 is stored as 3.
    const std::array<std::uint8_t, 3> values{std::uint8_t(i), std::uint8_t(i * 7), std::uint8_t(255 - i)};
    // Each round uses three new registers, from 200 up to 319. Write and read share command 0x82,
    // so a leftover duplicate taken for the reply to a later request could show up as wrong bytes.
    ASSERT_TRUE(session->WriteAt(0x82, values, static_cast<std::uint16_t>(200 + 3 * i)));
    std::array<std::uint8_t, 3> back{};
    ASSERT_TRUE(session->ReadAt(0x82, back, static_cast<std::uint16_t>(200 + 3 * i)));
    EXPECT_EQ(back, values) << "register " << 200 + 3 * i;
  }
  EXPECT_EQ(session->SendFailures(), 0);
  EXPECT_EQ(session->ReadFailures(), 0);
}

}  // namespace
}  // namespace zantor
