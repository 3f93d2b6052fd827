// The NAND chip driver against the simulated device: the cycle lists it sends, the status
// test, and what a lost request does to a program or an erase.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include <atomic>
#include <limits>
#include <mutex>

#include "PlusFlashDevice.h"

namespace zantor::plus {
namespace {

using devsim::Direction;
using flashtest::Bytes;
using flashtest::PlusFlashDevice;
using flashtest::RawPage;
using zantor::testing::Datagram;
using Kind = wire::Request::Kind;

// Frame bytes: header (4), address block (8), then the payload.
constexpr std::size_t kPayloadAt = 12;
constexpr std::size_t kFirstCycleValueAt = kPayloadAt + 4 + 1;
// A one-byte NAND data read is answered with 4 + 8 + 7 + 1 bytes.
constexpr std::size_t kStatusReplySize = 20;

bool IsList(const Datagram& d, std::uint8_t firstCommand) {
  return d.size() > kFirstCycleValueAt && d[0] == 0x87 && (d[1] & 0x80) && d[kFirstCycleValueAt] == firstCommand;
}
bool IsDataPiece(const Datagram& d, std::uint8_t firstByte) {
  return d.size() == kPayloadAt + 1024 && d[0] == 0x88 && (d[1] & 0x80) && d[kPayloadAt] == firstByte;
}

struct Traffic {
  std::vector<Bytes> lists;      // 0x87 payloads in order
  int dataWrites = 0;            // 0x88 writes carrying data
  std::vector<std::size_t> reads;  // data bytes asked by each 0x88 read
};

Traffic TrafficOf(const PlusFlashDevice& dev) {
  Traffic t;
  for (const auto& r : dev.Requests()) {
    if (r.kind == Kind::Write && r.command == 0x87) t.lists.emplace_back(r.Payload().begin(), r.Payload().end());
    if (r.kind == Kind::Write && r.command == 0x88 && r.payloadSize > 0) ++t.dataWrites;
    if (r.kind == Kind::Read && r.command == 0x88) t.reads.push_back(r.lengthField - 19u);
  }
  return t;
}

// ---- cycle lists ---------------------------------------------------------------------

struct ListCase {
  const char* name;
  std::function<bool(MICRON_MT29F_FLASH&)> action;
  std::vector<Bytes> lists;
  int dataWrites;
  std::vector<std::size_t> reads;
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class DriverLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(DriverLists, SendsTheChipsCycles) {
  const ListCase& c = GetParam();
  PlusFlashDevice dev;
  MICRON_MT29F_FLASH driver(dev.session.get());
  EXPECT_TRUE(c.action(driver));
  const Traffic t = TrafficOf(dev);
  EXPECT_EQ(t.lists, c.lists);
  EXPECT_EQ(t.dataWrites, c.dataWrites);
  EXPECT_EQ(t.reads, c.reads);
  EXPECT_EQ(dev.sim->GetCounters().busyFlagMismatches, 0u);
  EXPECT_EQ(dev.sim->GetCounters().nandSequenceErrors, 0u);
}

const Bytes kStatusList{0x01, 0x00, 0x01, 0x00, 0x01, 0x70};

INSTANTIATE_TEST_SUITE_P(
    Operations, DriverLists,
    ::testing::Values(
        ListCase{"ReadPageRow12345",
                 [](MICRON_MT29F_FLASH& d) {
                   std::array<std::uint8_t, 8192> page{};
                   return d.ReadPage(page, 0x12345, false);
                 },
                 {{0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x02, 0x45, 0x02, 0x23, 0x02, 0x01, 0x01,
                   0x30}},
                 0,
                 {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024}},
        ListCase{"ReadPageFirstPiece",
                 [](MICRON_MT29F_FLASH& d) {
                   std::array<std::uint8_t, 8192> page{};
                   return d.ReadPage(page, 0x12345, true);
                 },
                 {{0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x02, 0x45, 0x02, 0x23, 0x02, 0x01, 0x01,
                   0x30}},
                 0,
                 {1024}},
        ListCase{"EraseBlock5",
                 [](MICRON_MT29F_FLASH& d) { return d.EraseBlock(5 * 256); },
                 {{0x01, 0x00, 0x03, 0x00, 0x01, 0x60, 0x02, 0x00, 0x02, 0x05, 0x02, 0x00, 0x01, 0xD0}, kStatusList},
                 0,
                 {1}},
        ListCase{"ProgramPage",
                 [](MICRON_MT29F_FLASH& d) {
                   std::array<std::uint8_t, 8192> page{};
                   return d.ProgramPage(page, 0x000302);
                 },
                 {{0x01, 0x00, 0x01, 0x00, 0x01, 0x80, 0x02, 0x00, 0x02, 0x00, 0x02, 0x02, 0x02, 0x03, 0x02, 0x00},
                  {0x01, 0x00, 0x03, 0x00, 0x01, 0x10},
                  kStatusList},
                 8,
                 {1}},
        ListCase{"ReadId",
                 [](MICRON_MT29F_FLASH& d) {
                   std::array<std::uint8_t, 4> id{};
                   return d.ReadId(id) && id == std::array<std::uint8_t, 4>{0x2C, 0x88, 0x04, 0x4B};
                 },
                 {{0x01, 0x00, 0x01, 0x00, 0x01, 0x90, 0x02, 0x00}},
                 0,
                 {4}},
        ListCase{"SetChip3Active", [](MICRON_MT29F_FLASH& d) { return d.SetChip(3, true); }, {{0x04, 0x00, 0x01, 0x00}},
                 0, {}},
        ListCase{"SetChip3Inactive", [](MICRON_MT29F_FLASH& d) { return d.SetChip(3, false); },
                 {{0x04, 0x00, 0x00, 0x00}}, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DriverStatus, PassesOnlyReadyWithoutFailure) {
  struct Row {
    std::uint8_t status;
    bool passes;
  };
  for (const Row row : {Row{0xE0, true}, Row{0x60, true}, Row{0xE1, false}, Row{0xE2, false}, Row{0xA0, false},
                        Row{0x80, false}, Row{0xFF, false}})
    EXPECT_EQ(MICRON_MT29F_FLASH::StatusPasses(row.status), row.passes) << std::hex << int(row.status);
}

TEST(DriverWithoutSession, FailsEveryOperation) {
  MICRON_MT29F_FLASH driver(nullptr);
  std::array<std::uint8_t, 8192> page{};
  std::array<std::uint8_t, 4> id{};
  EXPECT_FALSE(driver.SetChip(1, true));
  EXPECT_FALSE(driver.ReadId(id));
  EXPECT_FALSE(driver.WaitReady());
  EXPECT_FALSE(driver.ReadPage(page, 0, false));
  EXPECT_FALSE(driver.ProgramPage(page, 0));
  EXPECT_FALSE(driver.EraseBlock(0));
  driver.Begin(1);
  driver.Add(CycleKind::Command, 0x70);
  EXPECT_FALSE(driver.Flush(false));
}

// A list announced with more pairs than were added is not sent.
TEST(DriverListBuilding, IncompleteListIsNotSent) {
  PlusFlashDevice dev;
  MICRON_MT29F_FLASH driver(dev.session.get());
  driver.Begin(3);
  driver.Add(CycleKind::Command, 0x00);
  EXPECT_FALSE(driver.Flush(false));
  EXPECT_EQ(driver.Capacity(), 0);
  EXPECT_TRUE(TrafficOf(dev).lists.empty());
}

// ---- lost requests -------------------------------------------------------------------

// Drops chosen datagrams: each rule loses the first `count` that match it, and may wait
// until an earlier incoming datagram armed it. A rule for one request loses every send of
// the first matching request (the session repeats it byte for byte, sequence included)
// and ends at the first matching datagram that differs: the driver's next attempt. How
// often the session sent it depends on reply timing; which request it was does not.
class Losses {
 public:
  struct Rule {
    Direction direction;
    std::function<bool(const Datagram&)> matches;
    int count;
    std::function<bool(const Datagram&)> armedBy;     // empty: armed from the start
    std::function<bool(const Datagram&)> disarmedBy;  // empty: until `count` are lost
    int disarmAfter = 1;  // incoming datagrams matching disarmedBy that end the rule
    bool oneRequest = false;  // lose every send of the first matching request, no more
    bool armed = false;
    Datagram request{};
  };

  void Add(Rule rule) {
    rule.armed = !rule.armedBy;
    rules_.push_back(std::move(rule));
  }
  zantor::testing::WireTap::Filter Filter() {
    return [this](Direction direction, const Datagram& d) {
      std::lock_guard lock(mutex_);
      for (Rule& rule : rules_) {
        if (direction != Direction::Incoming) continue;
        if (!rule.armed && rule.armedBy && rule.armedBy(d)) rule.armed = true;
        if (rule.disarmedBy && rule.disarmedBy(d) && --rule.disarmAfter <= 0) rule.count = 0;
      }
      for (Rule& rule : rules_) {
        if (rule.armed && rule.count > 0 && rule.direction == direction && rule.matches(d)) {
          if (rule.oneRequest) {
            if (rule.request.empty()) rule.request = d;
            if (d != rule.request) {
              rule.count = 0;
              continue;
            }
          }
          --rule.count;
          ++dropped_;
          return false;
        }
      }
      return true;
    };
  }
  int Dropped() {
    std::lock_guard lock(mutex_);
    return dropped_;
  }

 private:
  std::mutex mutex_;
  std::vector<Rule> rules_;
  int dropped_ = 0;
};

constexpr std::uint32_t kRow = 7 * 256 + 5;

// Piece i of the page is filled with 0x10 + i, so each data write can be told apart.
std::array<std::uint8_t, 8192> PieceImage() {
  std::array<std::uint8_t, 8192> page{};
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(0x10 + i / 1024);
  return page;
}

// What the row holds afterwards. Spoiled: the foreign data programmed over with the image
// (bits only go from 1 to 0), as a chip leaves a page it refused to program.
enum class PageAfter { Image, Erased, Foreign, Spoiled };

struct LossCase {
  const char* name;
  bool erase;  // EraseBlock of the row's block, else ProgramPage of the row
  int attempts;
  std::function<void(Losses&)> lose;  // empty: nothing is lost
  bool preProgrammed;  // the row holds foreign data before the operation
  bool badBlock;       // the row's block refuses to erase
  bool succeeds;
  PageAfter after;
  RetryCounts retries;
  bool confirmSent = true;
};
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class DriverLosses : public ::testing::TestWithParam<LossCase> {};

TEST_P(DriverLosses, OperationCountsOnlyWhenEveryRequestArrived) {
  const LossCase& c = GetParam();
  PlusFlashDevice dev([&](devsim::DeviceConfig& config) {
    if (c.badBlock) config.faults.badBlocks = {{0, kRow / 256}};
  });
  const Bytes foreign(8192, 0x5A);
  if (c.preProgrammed) dev.sim->PokePage(0, kRow, foreign);
  MICRON_MT29F_FLASH driver(dev.session.get());
  driver.SetAttempts(c.attempts);
  Losses losses;
  if (c.lose) c.lose(losses);
  dev.tap.SetFilter(losses.Filter());

  const auto image = PieceImage();
  const bool ok = c.erase ? driver.EraseBlock(kRow / 256 * 256) : driver.ProgramPage(image, kRow);
  dev.tap.SetFilter({});
  EXPECT_EQ(ok, c.succeeds);
  if (c.lose) {
    EXPECT_GT(losses.Dropped(), 0);
  }

  const Bytes page = RawPage(*dev.sim, 0, kRow);
  switch (c.after) {
    case PageAfter::Image: EXPECT_TRUE(std::equal(page.begin(), page.end(), image.begin())); break;
    case PageAfter::Erased: EXPECT_EQ(page, Bytes(8192, 0xFF)); break;
    case PageAfter::Foreign: EXPECT_EQ(page, foreign); break;
    case PageAfter::Spoiled:
      for (std::size_t i = 0; i < page.size(); ++i) ASSERT_EQ(page[i], foreign[i] & image[i]) << i;
      break;
  }
  EXPECT_EQ(driver.Retries().Programs, c.retries.Programs);
  EXPECT_EQ(driver.Retries().Erases, c.retries.Erases);
  EXPECT_EQ(driver.Retries().Verifies, c.retries.Verifies);
  const auto lists = TrafficOf(dev).lists;
  const bool confirmSent = std::any_of(lists.begin(), lists.end(), [](const Bytes& l) {
    return l.size() == 6 && (l[4] == 0x01 && (l[5] == 0x10 || l[5] == 0xD0));
  });
  if (!c.erase) {
    EXPECT_EQ(confirmSent, c.confirmSent);
  }
}

// Every send of a request lost: the session gives it up, however often it sent it.
void LoseRequest(Losses& l, std::function<bool(const Datagram&)> matches) {
  l.Add({Direction::Incoming, std::move(matches), std::numeric_limits<int>::max(), {}, {}, 1, true});
}
// The device executed the request, but its acknowledgement and the status reply that
// would have confirmed it are lost.
// The request's acknowledgement and every status reply the session asks for it: the
// status window holds several tries.
void LoseAnswers(Losses& l, std::function<bool(const Datagram&)> request) {
  l.Add({Direction::Outgoing, [](const Datagram& d) { return d.size() == 4 && d[0] == 0x87; }, 1, request, {}});
  const auto seen = std::make_shared<bool>(false);
  const auto armed = [request, seen](const Datagram& d) { return *seen = *seen || request(d); };
  const auto nextRequest = [request, seen](const Datagram& d) {
    return *seen && !(d.size() == 4 && d[0] == 0xFF) && !request(d);
  };
  l.Add({Direction::Outgoing, [](const Datagram& d) { return d.size() == 5 && d[0] == 0xFF; }, 1000, armed,
         nextRequest});
}

bool StatusReply(const Datagram& d) { return d.size() == kStatusReplySize && d[0] == 0x88; }

constexpr int kRetry = MICRON_MT29F_FLASH::kDefaultAttempts;

INSTANTIATE_TEST_SUITE_P(
    Requests, DriverLosses,
    ::testing::Values(
        // Without the mend a lost piece left the register short and the page was
        // programmed corrupt with a passing status.
        LossCase{"DataPieceLostFailsTheProgram", false, 1,
                 [](Losses& l) { LoseRequest(l, [](const Datagram& d) { return IsDataPiece(d, 0x13); }); }, false,
                 false, false, PageAfter::Erased, {}, false},
        LossCase{"DataPieceLostIsSentAgain", false, kRetry,
                 [](Losses& l) { LoseRequest(l, [](const Datagram& d) { return IsDataPiece(d, 0x13); }); }, false,
                 false, true, PageAfter::Image, {.Programs = 1}},
        LossCase{"ProgramSetupLostIsSentAgain", false, kRetry,
                 [](Losses& l) { LoseRequest(l, [](const Datagram& d) { return IsList(d, 0x80); }); }, false, false,
                 true, PageAfter::Image, {.Programs = 1}},
        LossCase{"ConfirmAnswersLostReadBackFindsThePage", false, kRetry,
                 [](Losses& l) { LoseAnswers(l, [](const Datagram& d) { return IsList(d, 0x10); }); }, false, false,
                 true, PageAfter::Image, {.Verifies = 1}},
        LossCase{"ConfirmLostReadBackFindsItErased", false, kRetry,
                 [](Losses& l) { LoseRequest(l, [](const Datagram& d) { return IsList(d, 0x10); }); }, false, false,
                 true, PageAfter::Image, {.Programs = 1, .Verifies = 1}},
        LossCase{"StatusReadsLostReadBackFindsThePage", false, kRetry,
                 [](Losses& l) { l.Add({Direction::Outgoing, StatusReply, 1000, {}, {}}); }, false, false, true,
                 PageAfter::Image, {.Verifies = 1}},
        // A page that was not erased: the chip fails the program; asking again cannot help.
        LossCase{"ChipRefusalIsNotRepeated", false, kRetry, {}, true, false, false, PageAfter::Spoiled, {}},
        // Without the mend the status of the previous operation passed for the erase.
        LossCase{"EraseListLostFailsTheErase", true, 1,
                 [](Losses& l) { LoseRequest(l, [](const Datagram& d) { return IsList(d, 0x60); }); }, true, false,
                 false, PageAfter::Foreign, {}},
        LossCase{"EraseListLostIsSentAgain", true, kRetry,
                 [](Losses& l) { LoseRequest(l, [](const Datagram& d) { return IsList(d, 0x60); }); }, true, false,
                 true, PageAfter::Erased, {.Erases = 1}},
        // Every status read of the first erase is lost, until the erase is sent again.
        LossCase{"EraseStatusLostIsErasedAgain", true, kRetry,
                 [](Losses& l) {
                   l.Add({Direction::Outgoing, StatusReply, 1000, {}, [](const Datagram& d) { return IsList(d, 0x60); }, 2});
                 },
                 true, false, true, PageAfter::Erased, {.Erases = 1}},
        LossCase{"BadBlockIsNotErasedAgain", true, kRetry, {}, true, true, false, PageAfter::Foreign, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// After an erase the chip refused, the next selection starts nothing: no busy flag.
TEST(DriverBusyFlag, SelectionAfterAFailedEraseCarriesNoBusyFlag) {
  PlusFlashDevice dev([](devsim::DeviceConfig& c) { c.faults.badBlocks = {{0, 9}}; });
  MICRON_MT29F_FLASH driver(dev.session.get());
  ASSERT_TRUE(driver.SetChip(0, true));
  ASSERT_FALSE(driver.EraseBlock(9 * 256));
  EXPECT_EQ(driver.LastFailure(), DriverFailure::ChipRefused);
  ASSERT_TRUE(driver.SetChip(0, false));
  EXPECT_EQ(TrafficOf(dev).lists.back(), (Bytes{0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(dev.sim->GetCounters().busyFlagMismatches, 0u);
}

// A chip whose status window ends busy has not refused anything: the status replies that
// would have shown it ready may have been lost on the way. A program is judged by its page,
// an erase is made again; neither counts as a refused (bad) block.
TEST(DriverBusyWindow, EndingBusyIsADoubtNotARefusal) {
  struct Case {
    const char* name;
    bool program;
    bool succeeds;
    DriverFailure failure;
  };
  const std::vector<Case> cases{
      {"program: the page holds the image", true, true, DriverFailure::None},
      {"erase: erased again, then the link is blamed", false, false, DriverFailure::LinkSilent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Busy for every status read the windows can make.
    PlusFlashDevice dev([](devsim::DeviceConfig& config) { config.busyPolls = std::numeric_limits<int>::max(); });
    MICRON_MT29F_FLASH driver(dev.session.get());
    driver.SetAttempts(2);
    ASSERT_TRUE(driver.SetChip(0, true));
    Bytes image(8192);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
    const std::uint32_t row = 12 * 256;
    const bool ok = c.program ? driver.ProgramPage(std::span<const std::uint8_t, 8192>(image.data(), 8192), row)
                              : driver.EraseBlock(row);
    EXPECT_EQ(ok, c.succeeds);
    EXPECT_EQ(driver.LastFailure(), c.failure);
    if (c.program) EXPECT_EQ(RawPage(*dev.sim, 0, row), image);
  }
}

// A program whose confirm answers went missing is judged by reading the page back: only
// the exact image counts as programmed. A page a few bits off was not programmed by this
// sequence (the page holds other data, for a thumbnail page nothing would ever repair it).
// A raw page read back with bits flipped by the reads themselves (flip rate) is still the
// image: the reads outvote the flips.
TEST(DriverVerify, ReadBackMustMatchExactly) {
  struct Case {
    int bitsOff;        // stored bits that differ from the image
    double flipRate;    // bits flipped while reading, per code group
  };
  for (const Case c : {Case{0, 0.0}, Case{1, 0.0}, Case{40, 0.0}, Case{0, 0.01}, Case{1, 0.01}}) {
    SCOPED_TRACE(::testing::Message() << c.bitsOff << " bits off, flip rate " << c.flipRate);
    PlusFlashDevice dev;
    MICRON_MT29F_FLASH driver(dev.session.get());
    ASSERT_TRUE(driver.SetChip(0, true));
    const auto image = PieceImage();
    Bytes held(image.begin(), image.end());
    for (int i = 0; i < c.bitsOff; ++i) held[static_cast<std::size_t>(i * 97)] &= 0xEF;
    dev.sim->PokePage(0, kRow, held);
    devsim::FaultSettings faults;
    faults.bitFlipRate = c.flipRate;
    dev.sim->SetFaults(faults);
    // The confirm's acknowledgement and status reply are lost, so the driver reads back.
    Losses losses;
    LoseAnswers(losses, [](const Datagram& d) { return IsList(d, 0x10); });
    dev.tap.SetFilter(losses.Filter());
    const bool ok = driver.ProgramPage(image, kRow);
    dev.tap.SetFilter({});
    EXPECT_EQ(driver.Retries().Verifies, 1);
    EXPECT_EQ(ok, c.bitsOff == 0);
    if (!ok) {
      EXPECT_EQ(driver.LastFailure(), DriverFailure::ChipRefused);
    }
  }
}

}  // namespace
}  // namespace zantor::plus
