// The newer generation's transport and session: reply slots, the reader thread, and the
// exchanges against the simulated device.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "link/HdDevice.h"
#include "link/ITF_VK_BASE.h"
#include "link/PlusUdpSocket.h"

namespace zantor {
namespace {

using devsim::Direction;
using testing::Datagram;
using testing::SimulatedDevice;
using ::testing::ElementsAre;

// A raw peer on a loopback address that sends to the host's port.
class Peer {
 public:
  Peer(const std::string& address, std::uint16_t port) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Several sockets in these tests use the same port number on different addresses. Reuse has to
    // be turned on before bind to have an effect. The bound address is what the receiver sees as
    // the sender.
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  ~Peer() { ::close(fd_); }
  void SendToHost(const Datagram& d) const {
    sockaddr_in host{};
    host.sin_family = AF_INET;
    host.sin_port = htons(port_);
    ::inet_pton(AF_INET, "127.0.0.1", &host.sin_addr);
    ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&host), sizeof host);
  }

 private:
  int fd_ = -1;
  std::uint16_t port_;
};

// Waits look a reply up by its sender, and this builds the address they are given.
sockaddr_in AddressOf(const std::string& text, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, text.c_str(), &sa.sin_addr);
  return sa;
}

// Waits (bounded) until the reader thread has filed what was sent.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

// A socket on its own endpoint, the device that answers it and a stranger beside it.
struct SocketWithPeers {
  // The order of the members counts: the endpoint is drawn first because the initialisers below
  // use it. The socket and both peers then share its port number.
  testing::LoopbackEndpoint endpoint = testing::NextLoopbackEndpoint();
  UdpSocket socket{endpoint.deviceAddress, endpoint.port};
  Peer device{endpoint.deviceAddress, endpoint.port};
  Peer stranger{testing::NextLoopbackAddress(), endpoint.port};
  sockaddr_in deviceAddress = AddressOf(endpoint.deviceAddress, endpoint.port);
};

TEST(PlusReplySlots, SlotRules) {
  SocketWithPeers peers;
  // The steps below share one socket, so each leaves the device's slot empty for the next.
  auto& [endpoint, socket, device, stranger, deviceAddress] = peers;
  std::array<std::uint8_t, 8> buffer{};

  // A reply that arrives before the wait is still returned.
  device.SendToHost({1, 2, 3, 4});
  Settle();
  // The result is the number of bytes copied, or 0 when the wait ran out. The last argument says
  // whether the reply is taken out of its slot.
  ASSERT_EQ(socket.WaitReply(deviceAddress, std::span(buffer).first(4), 50, true), 4);
  EXPECT_THAT(std::span(buffer).first(4), ElementsAre(1, 2, 3, 4));
  EXPECT_EQ(socket.WaitReply(deviceAddress, buffer, 20, true), 0) << "consumed";

  // Only the newest reply of a sender is kept.
  device.SendToHost({0xA1, 0, 0, 0});
  device.SendToHost({0xA2, 0, 0, 0, 9});
  Settle();
  ASSERT_EQ(socket.WaitReply(deviceAddress, buffer, 50, true), 5);
  EXPECT_EQ(buffer[0], 0xA2);

  // A longer reply is cut to the size asked; without consume it stays for the next wait.
  device.SendToHost({7, 7, 7, 7, 7, 7});
  Settle();
  EXPECT_EQ(socket.WaitReply(deviceAddress, std::span(buffer).first(4), 50, false), 4);
  // With room for eight bytes the same reply now comes back whole: the cut to four had shortened
  // only the copy.
  EXPECT_EQ(socket.WaitReply(deviceAddress, buffer, 50, true), 6);

  // Another loopback address never satisfies a wait for the device.
  stranger.SendToHost({0x88, 0, 0, 0});
  EXPECT_EQ(socket.WaitReply(deviceAddress, buffer, 60, true), 0);

  // Replies of ended exchanges are dropped before a new request.
  device.SendToHost({5, 5, 5, 5});
  Settle();
  // Takes the bare IPv4 address in network byte order, without a port.
  socket.DiscardReplies(deviceAddress.sin_addr.s_addr);
  EXPECT_EQ(socket.WaitReply(deviceAddress, buffer, 20, true), 0);
}

// Right after a wait the reader thread leaves the socket alone, so a backlog builds up in
// the socket; a take must still see everything that came before it, however much came.
TEST(PlusReplySlots, ATakeFilesTheWholeBacklogFirst) {
  SocketWithPeers peers;
  auto& [endpoint, socket, device, stranger, deviceAddress] = peers;
  std::array<std::uint8_t, 4> buffer{};
  // Finds nothing and is called for its side effect: it starts the time in which the reader thread
  // holds back.
  ASSERT_EQ(socket.WaitReply(deviceAddress, buffer, 1, true), 0);
  for (std::uint8_t i = 0; i < 20; ++i) stranger.SendToHost({0x88, i, 0, 0});
  device.SendToHost({0xD0, 1, 2, 3});
  // A timeout of 0 leaves no time for anything to be filed later. The call itself has to work
  // through the stranger's 20 datagrams before it reaches the device's reply behind them.
  ASSERT_EQ(socket.WaitReply(deviceAddress, buffer, 0, true), 4);
  EXPECT_EQ(buffer[0], 0xD0);
}

TEST(PlusReplySlots, DatagramsFromASixthSenderAreDropped) {
  const auto endpoint = testing::NextLoopbackEndpoint();
  UdpSocket socket(endpoint.deviceAddress, endpoint.port);
  std::vector<std::unique_ptr<Peer>> peers;
  std::vector<std::string> addresses;
  for (int i = 0; i < 6; ++i) {
    addresses.push_back(testing::NextLoopbackAddress());
    peers.push_back(std::make_unique<Peer>(addresses.back(), endpoint.port));
    peers.back()->SendToHost({static_cast<std::uint8_t>(i)});
    // Waiting after each send fixes the order of arrival, so senders 0 to 4 take the five slots
    // and sender 5 comes last.
    Settle();
  }
  std::array<std::uint8_t, 1> b{};
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(socket.WaitReply(AddressOf(addresses[i], endpoint.port), b, 20, false), 1) << i;
    EXPECT_EQ(b[0], i);
  }
  EXPECT_EQ(socket.WaitReply(AddressOf(addresses[5], endpoint.port), b, 20, false), 0);
}

// Five strangers hold every slot; nobody ever takes theirs. The device's reply still gets
// one, again and again, while the strangers keep sending.
TEST(PlusReplySlots, FiveStrangersDoNotShutTheDeviceOut) {
  const auto endpoint = testing::NextLoopbackEndpoint();
  UdpSocket socket(endpoint.deviceAddress, endpoint.port);
  Peer device(endpoint.deviceAddress, endpoint.port);
  const sockaddr_in deviceAddress = AddressOf(endpoint.deviceAddress, endpoint.port);
  std::vector<std::unique_ptr<Peer>> strangers;
  for (int i = 0; i < UdpSocket::kSlotCount; ++i)
    strangers.push_back(std::make_unique<Peer>(testing::NextLoopbackAddress(), endpoint.port));
  std::array<std::uint8_t, 4> b{};
  for (std::uint8_t round = 0; round < 3; ++round) {
    for (const auto& stranger : strangers) stranger->SendToHost({0x88, round, 0, 0});
    Settle();
    device.SendToHost({0x87, round, 0, 0});
    ASSERT_EQ(socket.WaitReply(deviceAddress, b, 100, true), 4) << "round " << int(round);
    EXPECT_THAT(b, ElementsAre(0x87, round, 0, 0));
  }
}

// The port held by another program (bound without sharing): the socket says so, and a
// session on it fails every request at once instead of waiting for replies that cannot come.
TEST(PlusReplySlots, ATakenPortIsAnErrorThatSaysSo) {
  const auto endpoint = testing::NextLoopbackEndpoint();
  const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(endpoint.port);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  {
    ITF_VK_BASE session(endpoint.deviceAddress, endpoint.port);
    EXPECT_THAT(session.OpenError(), ::testing::HasSubstr("is taken by another program"));
    EXPECT_THAT(session.OpenError(), ::testing::HasSubstr(std::to_string(endpoint.port)));
    const std::array<std::uint8_t, 2> value{1, 2};
    EXPECT_FALSE(session.WriteAt(0x82, value, 800));
    std::array<std::uint8_t, 2> back{};
    EXPECT_FALSE(session.ReadAt(0x82, back, 800));
    EXPECT_EQ(session.Ping(), -1);
    EXPECT_EQ(session.SendFailures(), 2);
    EXPECT_EQ(session.Ok(), 0);
  }
  ::close(holder);
  const auto free = testing::NextLoopbackEndpoint();
  ITF_VK_BASE session(free.deviceAddress, free.port);
  EXPECT_EQ(session.OpenError(), "");
}

TEST(PlusReplySlots, DestructionEndsTheReaderWhileDatagramsKeepArriving) {
  const auto endpoint = testing::NextLoopbackEndpoint();
  Peer device(endpoint.deviceAddress, endpoint.port);
  std::atomic<bool> flooding{true};
  std::atomic<int> received{0};
  std::atomic<int> sent{0};
  std::thread flood([&] {
    for (int i = 0; i < 200000 && flooding; ++i) {
      device.SendToHost(Datagram(1000, 0x55));
      ++sent;
    }
  });
  while (sent < 100) std::this_thread::yield();
  // A baseline instead of an assumed 0, so readers of other sockets would not upset the comparison
  // at the end.
  const int before = UdpSocket::ReaderThreadCount();
  for (int round = 0; round < 20; ++round) {
    // Each round creates and destroys a socket in the middle of the stream. The counter is atomic
    // because the callback and the test run on different threads, and it outlives every socket.
    UdpSocket socket(endpoint.deviceAddress, endpoint.port, [&](int, UdpSocket&) { ++received; });
    // Even rounds destroy the socket after about 1 ms, soon after its reader started, and odd ones
    // after about 20 ms, when it has had time to receive.
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 2 ? 20 : 1));
  }
  flooding = false;
  // The thread sends through the local device peer, so it must have ended before that goes out of
  // scope.
  flood.join();
  EXPECT_EQ(UdpSocket::ReaderThreadCount(), before);
  EXPECT_GT(received.load(), 0) << "the callback ran on the reader thread";
}

// Tests call Start themselves, so each can choose the reply format; it replaces the device made in
// SetUp. The session is declared after the device and is therefore destroyed first.
class PlusSession : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = std::make_unique<SimulatedDevice>(wire::Generation::Plus);
    device_->config.replyFormat = replyFormat_;
  }
  void Start(int replyFormat = 0) {
    device_ = std::make_unique<SimulatedDevice>(wire::Generation::Plus);
    device_->config.replyFormat = replyFormat;
    // The SimulatedDevice constructor has already built a simulator with the default reply format,
    // so another is made from the changed config, and it needs the hook attached again.
    device_->sim = std::make_unique<devsim::DeviceSimulator>(device_->config);
    device_->sim->SetHook(device_->tap.Hook());
    ASSERT_TRUE(device_->Start()) << device_->sim->LastError();
    session_ = std::make_unique<ITF_VK_BASE>(device_->endpoint.deviceAddress, device_->endpoint.port);
  }
  // Picks the reads out of the log. Writes have bit 7 set in the second byte; the status request
  // is four bytes long without that bit, so it has to be excluded by its 0xFF.
  std::vector<Datagram> ReadRequests() const {
    std::vector<Datagram> reads;
    for (const Datagram& d : device_->tap.Incoming())
      if (d.size() == 4 && !(d[1] & 0x80) && d[0] != 0xFF) reads.push_back(d);
    return reads;
  }

  int replyFormat_ = 0;
  std::unique_ptr<SimulatedDevice> device_;
  std::unique_ptr<ITF_VK_BASE> session_;
};

TEST_F(PlusSession, RegisterRoundTripAndCounters) {
  Start();
  EXPECT_EQ(session_->Ok(), 0) << "0 until the first request";
  const Datagram values{9, 8, 7};
  ASSERT_TRUE(session_->WriteAt(0x82, values, 300));
  std::array<std::uint8_t, 3> back{};
  ASSERT_TRUE(session_->ReadAt(0x82, back, 300));
  EXPECT_THAT(back, ElementsAre(9, 8, 7));
  EXPECT_EQ(session_->Ok(), 1);
  // Two writes for one WriteAt and one ReadAt, because ReadAt first sends its address in a write
  // of its own.
  EXPECT_EQ(session_->WriteCount(), 2);
  EXPECT_EQ(session_->ReadCount(), 1);
  // Every write of this generation carries an address block with board 1.
  const Datagram first = device_->tap.Incoming().front();
  // 300 is 1 * 256 + 44, so the address bytes are 44 and then 1.
  EXPECT_THAT(Datagram(first.begin() + 4, first.begin() + 12), ElementsAre(1, 44, 1, 0, 0xFE, 0x01, 0, 0));
}

TEST_F(PlusSession, ReplyFormatFromTheAcknowledgementShortensReads) {
  Start(3);
  // Has to come before the read: the session learns the reply format from the acknowledgement of a
  // write.
  ASSERT_TRUE(session_->WriteAt(0x87, Datagram{1, 0, 1, 0}, 0));
  EXPECT_EQ(session_->ReplyFormat(), 3);
  std::array<std::uint8_t, 1024> page{};
  ASSERT_TRUE(session_->Read(0x88, page));
  const auto reads = ReadRequests();
  ASSERT_EQ(reads.size(), 1u);
  // 1024 bytes of data plus 12 make 1036; with format 0 below it is 1024 + 19 = 1043, seven more.
  EXPECT_EQ(reads[0][2] | (reads[0][3] << 8), 1036) << "no extra bytes while the reply format is 3";

  // A second Start brings a new device with an empty log, so the read below is again the first one
  // in it.
  Start(0);
  ASSERT_TRUE(session_->WriteAt(0x87, Datagram{1, 0, 1, 0}, 0));
  ASSERT_TRUE(session_->Read(0x88, page));
  EXPECT_EQ(ReadRequests().at(0)[2] | (ReadRequests().at(0)[3] << 8), 1043);
}

TEST_F(PlusSession, WithoutWaitingForAcknowledgementsAWriteSucceedsAtOnce) {
  Start();
  // Loses traffic both ways, but the tap still logs it, which is how the single send is counted
  // below.
  device_->tap.SetFilter([](Direction, const Datagram&) { return false; });
  session_->SetWaitAck(0);
  EXPECT_TRUE(session_->WriteAt(0x87, Datagram{1, 0, 1, 0}, 0));
  // WriteAt may return before the simulator's thread has seen the datagram, so the log is polled
  // for up to 100 * 30 ms, about 3 seconds.
  for (int i = 0; i < 100 && device_->tap.Incoming().empty(); ++i) Settle();
  EXPECT_EQ(session_->Ok(), 0);
  // Nothing was acknowledged, so this count and Ok stay at 0 although the write reported success.
  EXPECT_EQ(session_->WriteCount(), 0);
  EXPECT_EQ(session_->SendFailures(), 0);
  EXPECT_EQ(device_->tap.Incoming().size(), 1u) << "sent once, nothing awaited";
}

TEST_F(PlusSession, ReadAtWhoseAddressWriteFailsSendsNoRead) {
  Start();
  // Drops requests with the write bit, which stops the address write on both attempts; status
  // requests and reads would pass.
  device_->tap.SetFilter([](Direction dir, const Datagram& d) { return !(dir == Direction::Incoming && (d[1] & 0x80)); });
  std::array<std::uint8_t, 2> b{};
  EXPECT_FALSE(session_->ReadAt(0x82, b, 10));
  EXPECT_TRUE(ReadRequests().empty());
  // The lost address write counts as a send failure. ReadFailures stays at 0 because the read
  // itself never began.
  EXPECT_EQ(session_->SendFailures(), 1);
  EXPECT_EQ(session_->ReadFailures(), 0);
  EXPECT_EQ(session_->Ok(), 0);
}

struct PlusFault {
  const char* name;
  // Returns false to lose the datagram. The counter starts at 0 in each test and lets a filter
  // lose its first match only.
  std::function<bool(Direction, const Datagram&, int& count)> keep;
  bool succeeds;
  int sends;
  int pingConfirms;
};

class PlusExchangeFaults : public PlusSession, public ::testing::WithParamInterface<PlusFault> {};

TEST_P(PlusExchangeFaults, WriteOutcome) {
  const PlusFault& row = GetParam();
  Start();
  int count = 0;
  device_->tap.SetFilter([&](Direction dir, const Datagram& d) { return row.keep(dir, d, count); });
  EXPECT_EQ(session_->WriteAt(0x87, Datagram{1, 0, 1, 0}, 0), row.succeeds);
  // The filter holds a reference to count, which ends with this function, while the session and
  // the device live on in the fixture.
  device_->tap.SetFilter({});
  // The simulator's thread may still be taking the last send off its socket on a busy machine.
  const auto sends = [&] {
    const auto incoming = device_->tap.Incoming();
    // Counts by command alone, whatever the sequence. The comparison with the first datagram
    // further down then shows that the copies are identical.
    return std::count_if(incoming.begin(), incoming.end(), [](const Datagram& d) { return d.size() > 0 && d[0] == 0x87; });
  };
  for (int i = 0; i < 100 && sends() < row.sends; ++i) Settle();
  const auto incoming = device_->tap.Incoming();
  ASSERT_FALSE(incoming.empty()) << "the write never reached the device";
  EXPECT_EQ(sends(), row.sends);
  EXPECT_EQ(std::count(incoming.begin(), incoming.end(), incoming.front()), row.sends) << "resends keep their sequence";
  EXPECT_EQ(session_->PingConfirms(), row.pingConfirms);
  EXPECT_EQ(session_->SendFailures(), row.succeeds ? 0 : 1);
  EXPECT_EQ(session_->Ok(), row.succeeds ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlusExchangeFaults,
    ::testing::Values(
        PlusFault{"AckLostStatusConfirms",
                  [](Direction dir, const Datagram& d, int& n) {
                    // The first acknowledgement finds n at 0 and is lost. The status answer then
                    // settles the write without a second send.
                    return !(dir == Direction::Outgoing && d.size() == 4 && d[0] == 0x87 && n++ == 0);
                  },
                  true, 1, 1},
        PlusFault{"RequestLostOnceResent",
                  [](Direction dir, const Datagram& d, int& n) {
                    // The first copy is lost and leaves n at 1, so the resent one passes and is
                    // acknowledged directly.
                    return !(dir == Direction::Incoming && d[0] == 0x87 && n++ == 0);
                  },
                  true, 2, 0},
        PlusFault{"RequestLostTwiceFails",
                  [](Direction dir, const Datagram& d, int&) { return !(dir == Direction::Incoming && d[0] == 0x87); },
                  false, 2, 0},
        PlusFault{"StatusUnansweredFails",
                  [](Direction dir, const Datagram& d, int&) {
                    // The device receives the write, but its acknowledgement and the status
                    // requests are lost. With no status answer the write fails after one send.
                    return dir == Direction::Incoming ? d[0] != 0xFF : !(d.size() == 4 && d[0] == 0x87);
                  },
                  false, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlusSession, DuplicatedRepliesLeaveRegistersExact) {
  Start();
  auto faults = device_->sim->Faults();
  faults.duplicateRate = 1.0;
  device_->sim->SetFaults(faults);
  for (int i = 0; i < 40; ++i) {
    const std::array<std::uint8_t, 3> values{std::uint8_t(i), std::uint8_t(i * 7), std::uint8_t(255 - i)};
    // ReadAt follows at once with the same command, so a second copy of this write's
    // acknowledgement may still arrive. It must not pass for the reply to the next request, or the
    // values read back could differ.
    ASSERT_TRUE(session_->WriteAt(0x82, values, static_cast<std::uint16_t>(200 + 3 * i)));
    std::array<std::uint8_t, 3> back{};
    ASSERT_TRUE(session_->ReadAt(0x82, back, static_cast<std::uint16_t>(200 + 3 * i)));
    EXPECT_EQ(back, values) << "register " << 200 + 3 * i;
  }
}

}  // namespace
}  // namespace zantor
