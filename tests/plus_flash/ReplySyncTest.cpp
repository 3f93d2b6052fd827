// Replies carry no sequence number: a duplicated, late or lost reply must never be taken
// for the reply to another request. Over links that duplicate, delay (past the reply wait,
// or by a few milliseconds, so that a late copy lands in a later exchange) or lose the
// device's replies, every page read returns the chip's bytes or fails, and
// every page program stores exactly what was sent (or fails with the page untouched).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include "PlusFlashDevice.h"
#include "plus_flash/MICRON_MT29F_FLASH.h"

namespace zantor::plus {
namespace {

using flashtest::Bytes;
using flashtest::PlusFlashDevice;
using flashtest::RawPage;

struct LinkCase {
  const char* name;
  double duplicate;
  double delay;  // share of replies held back
  double lose;
  std::uint32_t delayMs = 70;  // past the fixed reply wait
};

class ReplySync : public ::testing::TestWithParam<LinkCase> {};

constexpr int kChip = 0;
constexpr int kBlock = 40;
constexpr int kPages = 5;

TEST_P(ReplySync, ReadsReturnTheChipsBytesAndWritesStoreWhatWasSent) {
  const LinkCase& c = GetParam();
  PlusFlashDevice dev;
  TFlash& flash = *dev.flash;
  const std::uint32_t first = kBlock * 256u;

  // The reference pages, programmed over a clean link.
  std::mt19937 random(7);
  std::vector<Bytes> pages(kPages, Bytes(8192));
  for (auto& page : pages)
    for (auto& b : page) b = static_cast<std::uint8_t>(random());
  ASSERT_TRUE(flash.EraseChipBlock(kChip, kBlock));
  for (int p = 0; p < kPages; ++p) {
    Bytes image = pages[static_cast<std::size_t>(p)];
    ASSERT_TRUE(flash.WriteChipPage(kChip, std::span<std::uint8_t, 8192>(image.data(), 8192), first + p, false));
  }

  devsim::FaultSettings faults;
  faults.duplicateRate = c.duplicate;
  faults.dropOutgoingRate = c.lose;
  faults.delayOutgoingMs = c.delay > 0 ? c.delayMs : 0;
  faults.delayOutgoingRate = c.delay;
  faults.seed = 20261215;
  dev.sim->SetFaults(faults);

  // Reads of the pages, each page twice, interleaved so that a stale reply of one page
  // would land in another's read.
  int readsOk = 0;
  Bytes buffer(8192);
  for (int round = 0; round < 2; ++round)
    for (int p = 0; p < kPages; ++p) {
      const auto row = first + static_cast<std::uint32_t>(p);
      if (!flash.ReadChipPage(kChip, std::span<std::uint8_t, 8192>(buffer.data(), 8192), row, false, false)) continue;
      ++readsOk;
      EXPECT_EQ(buffer, pages[static_cast<std::size_t>(p)]) << "page " << p << " round " << round;
    }

  // Programs of a fresh block, each checked against what the chip holds.
  int writesOk = 0;
  const bool erased = flash.EraseChipBlock(kChip, kBlock + 1);
  for (int p = 0; erased && p < kPages; ++p) {
    const auto row = (kBlock + 1) * 256u + static_cast<std::uint32_t>(p);
    Bytes image = pages[static_cast<std::size_t>(kPages - 1 - p)];
    const Bytes sent = image;
    const bool ok = flash.WriteChipPage(kChip, std::span<std::uint8_t, 8192>(image.data(), 8192), row, false);
    const Bytes held = RawPage(*dev.sim, kChip, row);
    if (ok) {
      ++writesOk;
      EXPECT_EQ(held, sent) << "page " << p;
    } else {
      EXPECT_TRUE(held == sent || held == Bytes(8192, 0xFF)) << "page " << p << " holds foreign bytes";
    }
  }

  const auto counters = dev.sim->GetCounters();
  std::printf("[ %s ] %d of %d reads, %d of %d programs; %llu replies duplicated, %llu delayed, %llu lost; "
              "session: %d stray replies, R-%d S-%d C-%d\n",
              c.name, readsOk, 2 * kPages, writesOk, kPages, static_cast<unsigned long long>(counters.duplicated),
              static_cast<unsigned long long>(counters.delayed), static_cast<unsigned long long>(counters.droppedOutgoing),
              dev.session->StrayReplies(), dev.session->ReadFailures(), dev.session->SendFailures(),
              dev.session->PingConfirms());
  EXPECT_GT(counters.faultsInjected, 0u);
  // The link is bad, not dead: the driver's repeats carry most operations through.
  EXPECT_GT(readsOk, 0);
  EXPECT_TRUE(erased);
  EXPECT_GT(writesOk, 0);
}

INSTANTIATE_TEST_SUITE_P(Links, ReplySync,
                         ::testing::Values(LinkCase{"Duplicated5", 0.05, 0, 0}, LinkCase{"Duplicated20", 0.20, 0, 0},
                                           LinkCase{"Delayed5", 0, 0.05, 0}, LinkCase{"Delayed20", 0, 0.20, 0},
                                           LinkCase{"Lost5", 0, 0, 0.05}, LinkCase{"Lost20", 0, 0, 0.20},
                                           LinkCase{"AllThree5", 0.05, 0.05, 0.05},
                                           LinkCase{"AllThree20", 0.20, 0.20, 0.20},
                                           // Copies a few milliseconds late: dozens of exchanges later.
                                           LinkCase{"ShortDelayDuplicated30", 0.30, 0.30, 0, 3},
                                           LinkCase{"ShortDelayDuplicatedLossy", 0.30, 0.30, 0.003, 3},
                                           LinkCase{"ShortDelayAllThree5", 0.05, 0.05, 0.05, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A channel table read over a link that duplicates replies finds the formatted table.
TEST(ReplySyncTable, DuplicatedRepliesDoNotUnformatAChannel) {
  PlusFlashDevice dev;
  flashtest::MarkEmptyFormatted(dev.flash->Fat());
  ASSERT_TRUE(dev.flash->WriteChannelTable(0));
  devsim::FaultSettings faults;
  faults.duplicateRate = 0.05;
  faults.seed = 5;
  dev.sim->SetFaults(faults);
  ASSERT_TRUE(dev.flash->ReadChannelTable(0));
  EXPECT_TRUE(dev.flash->Fat().Formatted());
  EXPECT_GT(dev.sim->GetCounters().duplicated, 0u);
}

// The device answers a request sent again twice when its first answer was only late. The
// second copy can come after the exchange has ended, right behind the next request: it must
// not be taken for the answer to that one. Here the first answer of one exchange is held
// back (the session waits in vain and sends again), then handed in from the device's
// address just as the next request of the same kind arrives, and, for a write, that next
// request is lost, so the copy is all that answers it.
class LateSecondAnswer {
 public:
  explicit LateSecondAnswer(PlusFlashDevice& dev) : dev_(dev) {
    injector_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, dev.endpoint.deviceAddress.c_str(), &from.sin_addr);
    EXPECT_EQ(::bind(injector_, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
    host_.sin_family = AF_INET;
    host_.sin_port = htons(dev.endpoint.port);
    host_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~LateSecondAnswer() {
    dev_.sim->SetHook({});
    ::close(injector_);
  }

  // Arms the device for the next exchange of page data (a piece read or written); `loseNext`:
  // the request the copy answers never reaches the device.
  void Arm(wire::Request::Kind kind, bool loseNext) {
    dev_.sim->SetHook([this, kind, loseNext](devsim::Direction direction, std::span<const std::uint8_t> datagram) {
      const std::lock_guard lock(mutex_);
      if (direction == devsim::Direction::Incoming) {
        const wire::Request r = wire::ParseRequest(wire::Generation::Plus, datagram);
        const std::size_t bytes = kind == wire::Request::Kind::Read ? r.lengthField : r.payload.size();
        if (r.kind != kind || bytes < MICRON_MT29F_FLASH::kPieceBytes) return true;
        const Bytes request(datagram.begin(), datagram.end());
        if (stage_ == Stage::Armed) first_ = request;
        if (stage_ == Stage::Held && request != first_) {
          ::sendto(injector_, late_.data(), late_.size(), 0, reinterpret_cast<const sockaddr*>(&host_), sizeof host_);
          // The device's own answer comes a moment after the copy, which is taken first.
          if (!loseNext) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          stage_ = Stage::Done;
          return !loseNext;
        }
        return true;
      }
      if (stage_ == Stage::Armed && !first_.empty()) {
        late_.assign(datagram.begin(), datagram.end());
        stage_ = Stage::Held;
        return false;
      }
      return true;
    });
  }
  bool Injected() {
    const std::lock_guard lock(mutex_);
    return stage_ == Stage::Done;
  }

 private:
  enum class Stage { Armed, Held, Done };
  PlusFlashDevice& dev_;
  int injector_ = -1;
  sockaddr_in host_{};
  std::mutex mutex_;
  Stage stage_ = Stage::Armed;
  Bytes first_, late_;
};

TEST(ReplySyncLate, ASecondAnswerOfAReadSentAgainIsNotTakenByTheNextRead) {
  PlusFlashDevice dev;
  const std::uint32_t row = kBlock * 256u;
  std::mt19937 random(11);
  Bytes page(8192);
  for (auto& b : page) b = static_cast<std::uint8_t>(random());
  ASSERT_TRUE(dev.flash->EraseChipBlock(kChip, kBlock));
  Bytes image = page;
  ASSERT_TRUE(dev.flash->WriteChipPage(kChip, std::span<std::uint8_t, 8192>(image.data(), 8192), row, false));

  LateSecondAnswer late(dev);
  late.Arm(wire::Request::Kind::Read, false);
  Bytes buffer(8192);
  const bool read = dev.flash->ReadChipPage(kChip, std::span<std::uint8_t, 8192>(buffer.data(), 8192), row, false, false);
  ASSERT_TRUE(late.Injected());
  if (read) EXPECT_EQ(buffer, page) << "a piece of the page holds another piece's bytes";
}

TEST(ReplySyncLate, ASecondAcknowledgementOfAWriteSentAgainDoesNotAnswerALostWrite) {
  PlusFlashDevice dev;
  const std::uint32_t row = (kBlock + 2) * 256u;
  std::mt19937 random(12);
  Bytes page(8192);
  for (auto& b : page) b = static_cast<std::uint8_t>(random());
  ASSERT_TRUE(dev.flash->EraseChipBlock(kChip, kBlock + 2));

  LateSecondAnswer late(dev);
  late.Arm(wire::Request::Kind::Write, true);
  Bytes image = page;
  const bool written = dev.flash->WriteChipPage(kChip, std::span<std::uint8_t, 8192>(image.data(), 8192), row, false);
  ASSERT_TRUE(late.Injected());
  if (written) EXPECT_EQ(RawPage(*dev.sim, kChip, row), page) << "a write counted as done that the device never took";
}

}  // namespace
}  // namespace zantor::plus
