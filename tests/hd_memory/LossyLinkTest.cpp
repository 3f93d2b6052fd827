// Page reads and programs over a link that delays, duplicates or loses the device's
// replies. Replies carry no sequence number, so a late or duplicated reply must never
// stand in for the answer to a later request: every read gives the page's own bytes or
// fails, every program that reports success stored exactly what was sent.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "codec/HammingCodec.h"
#include "hd_memory/HdDevice.h"
#include "hd_memory/VK_FLASH.h"

namespace zantor {
namespace {

using testing::CodedData;
using testing::HdDevice;
using Page = std::array<std::uint8_t, VK_FLASH::kPageBytes>;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kFirstRow = 9 * 256;   // an erase block to program
constexpr std::uint32_t kReadRow = 10 * 256;   // another, with pages to read
constexpr int kPages = 6;

// The first 1024-byte piece in which the pages differ, -1 when they are equal.
int FirstWrongPiece(std::span<const std::uint8_t> got, std::span<const std::uint8_t> expected) {
  if (got.size() != expected.size()) return 0;
  for (std::size_t at = 0; at < got.size(); at += VK_FLASH::kDataPieceBytes) {
    const std::size_t n = std::min(VK_FLASH::kDataPieceBytes, got.size() - at);
    if (!std::equal(got.begin() + at, got.begin() + at + n, expected.begin() + at)) return static_cast<int>(at / n);
  }
  return -1;
}

struct LinkCase {
  std::string name;
  std::function<void(devsim::FaultSettings&, double)> set;
  double rate;
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

void Delayed(devsim::FaultSettings& f, double rate) {
  f.delayOutgoingMs = 170;  // longer than the session's reply poll
  f.delayOutgoingRate = rate;
}
void Duplicated(devsim::FaultSettings& f, double rate) { f.duplicateRate = rate; }
void Lost(devsim::FaultSettings& f, double rate) { f.dropOutgoingRate = rate; }
void AllThree(devsim::FaultSettings& f, double rate) {
  Delayed(f, rate);
  Duplicated(f, rate);
  Lost(f, rate);
}

class FlashOverFaultyLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(FlashOverFaultyLink, ReadsGiveThePageOrFailAndProgramsStoreWhatWasSent) {
  HdDevice device;
  ASSERT_TRUE(device.Start()) << device.Error();
  VK_FLASH& flash = device.Flash();
  // The pages to read back later are put on the chip directly.
  std::vector<Page> data;
  for (int p = 0; p < kPages; ++p) {
    data.push_back(CodedData(100 + p));
    Page coded = data.back();
    HammingCodec::EncodePage(coded);
    device.Sim().PokePage(0, kReadRow + p, coded);
  }
  ASSERT_TRUE(flash.EraseBlock(kFirstRow));

  devsim::FaultSettings faults;
  faults.seed = 11;
  GetParam().set(faults, GetParam().rate);
  device.Sim().SetFaults(faults);

  int programmed = 0;
  for (int p = 0; p < kPages; ++p) {
    Page buffer = CodedData(200 + p);
    if (!flash.ProgramPage(buffer, kFirstRow + p, true)) continue;
    ++programmed;
    const auto stored = device.Sim().ReadPage(0, kFirstRow + p);
    ASSERT_TRUE(stored.has_value()) << "page " << p << " reported programmed";
    EXPECT_EQ(FirstWrongPiece(*stored, buffer), -1) << "page " << p;
  }
  int read = 0;
  for (int round = 0; round < 2; ++round) {
    for (int p = 0; p < kPages; ++p) {
      Page buffer{};
      if (!flash.ReadPage(buffer, kReadRow + p, true)) continue;
      ++read;
      EXPECT_EQ(FirstWrongPiece(buffer, data[static_cast<std::size_t>(p)]), -1) << "round " << round << " page " << p;
    }
  }
  EXPECT_GT(device.Sim().GetCounters().faultsInjected, 0u);
  // A lossy link slows the work down; it must not stop most of it.
  EXPECT_GE(programmed, kPages / 2);
  EXPECT_GE(read, kPages);
}

// Sends datagrams to the host as if from the device (its loopback address, another port),
// now or after a while: a reply held back on the way, or a second copy of one.
class ReplyCourier {
 public:
  explicit ReplyCourier(const std::string& deviceAddress, std::uint16_t hostPort) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, deviceAddress.c_str(), &local.sin_addr);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    host_.sin_family = AF_INET;
    host_.sin_port = htons(hostPort);
    ::inet_pton(AF_INET, "127.0.0.1", &host_.sin_addr);
  }
  ~ReplyCourier() {
    for (std::thread& t : late_) t.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool Bound() const { return bound_; }
  void Send(Bytes datagram) const {
    ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&host_), sizeof host_);
  }
  // Called on the simulator's thread only.
  void SendLater(Bytes datagram, std::chrono::milliseconds after) {
    late_.emplace_back([this, datagram = std::move(datagram), after] {
      std::this_thread::sleep_for(after);
      Send(datagram);
    });
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
  sockaddr_in host_{};
  std::vector<std::thread> late_;
};

// One page load, scripted: the acknowledgement of the fourth data piece comes late (after
// the reply wait, before the settle gives up), the status reply of the request that asks
// after it comes twice, and the fifth piece never reaches the device. The second status
// copy must not pay for the late acknowledgement, or that acknowledgement is taken for the
// fifth piece's and the page is stored one piece short. On a link that has lately
// delivered a late or doubled reply the session waits such replies out, and nothing is
// lost; on a link quiet until then it does not wait (a lost reply would cost two reply
// waits), and the page read back shows the stand-in: a write error, never a wrong page.
TEST(FlashOverScriptedLink, LateAcknowledgementDoesNotStandInForALostPiece) {
  for (const bool latelyLate : {true, false}) {
    SCOPED_TRACE(latelyLate ? "link lately late" : "link quiet until then");
    HdDevice device;
    ASSERT_TRUE(device.Start()) << device.Error();
    VK_FLASH& flash = device.Flash();
    ASSERT_TRUE(flash.EraseBlock(kFirstRow));
    ReplyCourier courier(device.Endpoint().deviceAddress, device.Endpoint().port);
    ASSERT_TRUE(courier.Bound());
    if (latelyLate) {
      device.Sim().SetHook([&](devsim::Direction direction, std::span<const std::uint8_t> d) {
        if (direction == devsim::Direction::Outgoing) courier.Send(Bytes(d.begin(), d.end()));
        return true;
      });
      flash.ReadStatus();  // its reply comes twice
      device.Sim().SetHook({});
    }

    enum class Step { CountAcks, DoubleStatus, LosePiece, Done };
    std::atomic<Step> step{Step::CountAcks};
    int dataAcks = 0;
    const auto isDataWrite = [](std::span<const std::uint8_t> d) {
      return d.size() > 12 && d[0] == wire::Command::NandData && (d[1] & 0x80) != 0;
    };
    device.Sim().SetHook([&](devsim::Direction direction, std::span<const std::uint8_t> d) {
      const Bytes copy(d.begin(), d.end());
      if (direction == devsim::Direction::Outgoing) {
        if (step == Step::CountAcks && d.size() == 4 && d[0] == wire::Command::NandData && ++dataAcks == 4) {
          // Past the 150 ms reply wait, well before the settle's 300 ms run out.
          courier.SendLater(copy, std::chrono::milliseconds(190));
          step = Step::DoubleStatus;
          return false;
        }
        if (step == Step::DoubleStatus && d.size() == 5 && d[0] == 0xFF) {
          courier.Send(copy);  // goes out ahead of the simulator's own copy: order does not matter
          step = Step::LosePiece;
        }
        return true;
      }
      if (step == Step::LosePiece && isDataWrite(d)) {
        step = Step::Done;
        return false;
      }
      return true;
    });

    Page buffer = CodedData(500);
    const bool programmed = flash.ProgramPage(buffer, kFirstRow, true);
    device.Sim().SetHook({});
    ASSERT_EQ(step.load(), Step::Done) << "the script ran to its end";
    const auto stored = device.Sim().ReadPage(0, kFirstRow);
    ASSERT_TRUE(stored.has_value());
    if (programmed) {
      EXPECT_EQ(FirstWrongPiece(*stored, buffer), -1) << "reported programmed";
    }
    // Waited out, the late acknowledgement paid for its own piece; the lost piece was sent
    // again and the page loaded afresh.
    if (latelyLate) {
      EXPECT_TRUE(programmed);
    }
  }
}

// A doubled reply whose second copy is held back comes long after its twin, while a later
// read of the same shape waits: the copy is taken for that read's reply, and the true
// reply comes one exchange late. When that read is the last piece of a page, nothing of
// the page's own exchanges shows it; the page must still never read as right. Scripted:
// reading page B, a copy of page A's last piece reply goes out right ahead of the reply
// to B's last piece; on a link quiet until then, and on one that lately doubled a reply.
TEST(FlashOverScriptedLink, ALateCopyOfAnEarlierPieceDoesNotStandInForTheLast) {
  struct Row {
    const char* name;
    bool latelyDoubled;
  };
  for (const Row row : {Row{"link quiet until then", false}, Row{"link lately doubled", true}}) {
    SCOPED_TRACE(row.name);
    HdDevice device;
    ASSERT_TRUE(device.Start()) << device.Error();
    VK_FLASH& flash = device.Flash();
    const Page dataA = CodedData(610), dataB = CodedData(611);
    for (const auto& [data, offset] : {std::pair{&dataA, 0u}, std::pair{&dataB, 1u}}) {
      Page coded = *data;
      HammingCodec::EncodePage(coded);
      device.Sim().PokePage(0, kReadRow + offset, coded);
    }
    ReplyCourier courier(device.Endpoint().deviceAddress, device.Endpoint().port);
    ASSERT_TRUE(courier.Bound());
    if (row.latelyDoubled) {
      device.Sim().SetHook([&](devsim::Direction direction, std::span<const std::uint8_t> d) {
        if (direction == devsim::Direction::Outgoing) courier.Send(Bytes(d.begin(), d.end()));
        return true;
      });
      flash.ReadStatus();  // its reply comes twice
      device.Sim().SetHook({});
    }

    // Reading A, then B: the copy of A's last piece reply goes out again right ahead of
    // the reply to B's last piece.
    Bytes late;
    std::atomic<bool> sent{false};
    int seen = 0;  // on the simulator's thread only
    device.Sim().SetHook([&](devsim::Direction direction, std::span<const std::uint8_t> d) {
      if (direction != devsim::Direction::Outgoing || d.size() < VK_FLASH::kDataPieceBytes) return true;
      ++seen;
      if (seen == VK_FLASH::kPiecesPerPage && late.empty()) late.assign(d.begin(), d.end());
      if (seen == 2 * VK_FLASH::kPiecesPerPage && !sent) {
        courier.Send(late);  // ahead of the simulator's own reply
        sent = true;
      }
      return true;
    });
    Page back{};
    ASSERT_TRUE(flash.ReadPage(back, kReadRow, true));
    ASSERT_EQ(back, dataA);
    Page pageB{};
    const bool read = flash.ReadPage(pageB, kReadRow + 1, true);
    device.Sim().SetHook({});
    ASSERT_TRUE(sent.load()) << "the script ran to its end";
    if (read) {
      EXPECT_EQ(FirstWrongPiece(pageB, dataB), -1) << "reported read";
    }
    // The true reply, one exchange late, is caught, and the page read again.
    EXPECT_TRUE(read);
    Page again{};
    ASSERT_TRUE(flash.ReadPage(again, kReadRow + 1, true));
    EXPECT_EQ(again, dataB);
  }
}

// The same for the status polls of an erase or a program: a held-back copy of an earlier
// "ready" status goes out right ahead of the first poll's true reply, on a link that
// lately doubled a reply. The chip fails the operation (a worn-out block, a page not
// erased); a stale "ready" must not pass it.
TEST(FlashOverScriptedLink, AStaleReadyStatusDoesNotPassAFailedOperation) {
  constexpr std::uint32_t kBadBlock = 12;
  struct Row {
    const char* name;
    std::function<bool(VK_FLASH&, HdDevice&)> operation;
  };
  const Row rows[] = {
      {"erase of a worn-out block", [](VK_FLASH& flash, HdDevice&) { return flash.EraseBlock(kBadBlock * 256); }},
      {"program of a page not erased",
       [](VK_FLASH& flash, HdDevice& device) {
         Page zeros{};
         device.Sim().PokePage(0, kFirstRow, zeros);
         Page buffer = CodedData(620);
         return flash.ProgramPage(buffer, kFirstRow, true);
       }},
  };
  const std::size_t statusReply = wire::ReadReplyLength(wire::Generation::HD, wire::Command::NandData, 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HdDevice device([](devsim::DeviceConfig& config) { config.faults.badBlocks = {{0, kBadBlock}}; });
    ASSERT_TRUE(device.Start()) << device.Error();
    VK_FLASH& flash = device.Flash();
    ReplyCourier courier(device.Endpoint().deviceAddress, device.Endpoint().port);
    ASSERT_TRUE(courier.Bound());
    // A "ready" status read whose reply comes twice: the copy kept is sent again later.
    Bytes ready;
    std::mutex readyMutex;
    device.Sim().SetHook([&](devsim::Direction direction, std::span<const std::uint8_t> d) {
      if (direction != devsim::Direction::Outgoing) return true;
      if (d.size() == statusReply) {
        std::lock_guard lock(readyMutex);
        ready.assign(d.begin(), d.end());  // before the copy below can end the read
      }
      courier.Send(Bytes(d.begin(), d.end()));
      return true;
    });
    ASSERT_TRUE(VK_FLASH::StatusPasses(flash.ReadStatus()));
    device.Sim().SetHook({});
    {
      std::lock_guard lock(readyMutex);
      ASSERT_FALSE(ready.empty());
    }

    std::atomic<bool> sent{false};
    device.Sim().SetHook([&](devsim::Direction direction, std::span<const std::uint8_t> d) {
      if (direction == devsim::Direction::Outgoing && d.size() == statusReply && !sent) {
        courier.Send(ready);  // ahead of the simulator's own reply
        sent = true;
      }
      return true;
    });
    const bool passed = row.operation(flash, device);
    device.Sim().SetHook({});
    ASSERT_TRUE(sent.load()) << "the script ran to its end";
    EXPECT_FALSE(passed);
  }
}

// The bookkeeping costs a clean link no request: no status request is sent while no
// reply goes astray (pages of equal pieces, where a duplicate could hide, aside).
TEST(FlashOverCleanLink, SendsNoStatusRequest) {
  HdDevice device;
  ASSERT_TRUE(device.Start()) << device.Error();
  ASSERT_TRUE(device.Flash().EraseBlock(kFirstRow));
  const std::uint64_t before = device.Sim().GetCounters().statusRequests;
  for (int p = 0; p < kPages; ++p) {
    Page buffer = CodedData(300 + p);
    ASSERT_TRUE(device.Flash().ProgramPage(buffer, kFirstRow + p, true));
    Page back{};
    ASSERT_TRUE(device.Flash().ReadPage(back, kFirstRow + p, true));
    EXPECT_EQ(back, CodedData(300 + p));
  }
  EXPECT_EQ(device.Sim().GetCounters().statusRequests, before);
  EXPECT_EQ(device.Session().Strays(), 0u);
}

// A reply's copy that comes while another reply is awaited is no sign of loss: the wait
// goes on for the reply it awaits. Every acknowledgement comes a second time 2 ms late,
// in the middle of the next exchange (often a status read): no reply wait may end for it,
// and nothing is sent again.
TEST(FlashOverDoublingLink, ALateCopyOfAnAcknowledgementCostsNoTimeOut) {
  HdDevice device;
  ASSERT_TRUE(device.Start()) << device.Error();
  ASSERT_TRUE(device.Flash().EraseBlock(kFirstRow));
  ReplyCourier courier(device.Endpoint().deviceAddress, device.Endpoint().port);
  ASSERT_TRUE(courier.Bound());
  std::atomic<int> doubled{0};
  device.Sim().SetHook([&](devsim::Direction direction, std::span<const std::uint8_t> d) {
    if (direction == devsim::Direction::Outgoing && d.size() == 4) {
      courier.SendLater(Bytes(d.begin(), d.end()), std::chrono::milliseconds(2));
      ++doubled;
    }
    return true;
  });
  const auto timeOuts = device.Session().TimeOuts();
  const auto resends = device.Session().Resends();
  for (int p = 0; p < 2; ++p) {
    Page buffer = CodedData(400 + p);
    ASSERT_TRUE(device.Flash().ProgramPage(buffer, kFirstRow + p, true)) << "page " << p;
    const auto stored = device.Sim().ReadPage(0, kFirstRow + p);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(FirstWrongPiece(*stored, buffer), -1) << "page " << p;
  }
  device.Sim().SetHook({});
  EXPECT_GT(doubled.load(), 0);
  EXPECT_EQ(device.Session().TimeOuts(), timeOuts);
  EXPECT_EQ(device.Session().Resends(), resends);
}

INSTANTIATE_TEST_SUITE_P(Replies, FlashOverFaultyLink,
                         ::testing::Values(LinkCase{"Delayed5", Delayed, 0.05}, LinkCase{"Delayed20", Delayed, 0.20},
                                           LinkCase{"Duplicated5", Duplicated, 0.05},
                                           LinkCase{"Duplicated20", Duplicated, 0.20},
                                           LinkCase{"Lost5", Lost, 0.05}, LinkCase{"Lost20", Lost, 0.20},
                                           LinkCase{"AllThree10", AllThree, 0.10}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zantor
