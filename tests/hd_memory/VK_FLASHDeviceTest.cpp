// The flash access against the simulated device, through a real HD session: what the
// chip stores, what comes back through bit errors, and the faults a chip reports.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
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

constexpr std::uint32_t kEraseBlockRows = 256;

class FlashOnDevice : public ::testing::Test {
 protected:
  void Start(const std::function<void(devsim::DeviceConfig&)>& tweak = {}) {
    device_ = std::make_unique<HdDevice>(tweak);
    ASSERT_TRUE(device_->Start()) << device_->Error();
  }
  void TearDown() override {
    if (!device_ || !expectCleanTraffic_) return;
    // Whatever the test did, the device understood every list and piece of data.
    const devsim::Counters counters = device_->Sim().GetCounters();
    EXPECT_EQ(counters.nandSequenceErrors, 0u);
    EXPECT_EQ(counters.busyFlagMismatches, 0u);
  }
  VK_FLASH& Flash() { return device_->Flash(); }
  devsim::DeviceSimulator& Sim() { return device_->Sim(); }

  std::unique_ptr<HdDevice> device_;
  bool expectCleanTraffic_ = true;
};

TEST_F(FlashOnDevice, CodedPageIsStoredCodedAndReadBackExact) {
  Start();
  const std::uint32_t row = 0x12345;
  const Page data = CodedData(1);
  ASSERT_TRUE(Flash().EraseBlock(row));
  Page buffer = data;
  ASSERT_TRUE(Flash().ProgramPage(buffer, row, true));

  const auto stored = Sim().ReadPage(0, row);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, Bytes(buffer.begin(), buffer.end())) << "the chip holds the coded image";

  Page back{};
  ASSERT_TRUE(Flash().ReadPage(back, row, true));
  EXPECT_EQ(back, data);
  Page raw{};
  ASSERT_TRUE(Flash().ReadPage(raw, row, false));
  EXPECT_EQ(raw, buffer);
  EXPECT_EQ(Flash().CorrectedBits(), 0);
}

TEST_F(FlashOnDevice, CodedPageComesBackExactThroughBitFlips) {
  Start([](devsim::DeviceConfig& config) {
    config.faults.bitFlipRate = 0.25;
    config.faults.seed = 7;
  });
  const std::uint32_t row = 5 * kEraseBlockRows + 3;
  ASSERT_TRUE(Flash().EraseBlock(row));
  const Page data = CodedData(2);
  Page buffer = data;
  ASSERT_TRUE(Flash().ProgramPage(buffer, row, true));

  for (int read = 0; read < 4; ++read) {
    Page back{};
    ASSERT_TRUE(Flash().ReadPage(back, row, true));
    EXPECT_EQ(back, data) << "read " << read;
  }
  // A flip in a check bit is recognised but repairs no data bit.
  const std::uint64_t flips = Sim().GetCounters().bitFlips;
  ASSERT_GT(flips, 0u);
  EXPECT_GT(Flash().CorrectedBits(), 0);
  EXPECT_LE(static_cast<std::uint64_t>(Flash().CorrectedBits()), flips);
  EXPECT_EQ(*Sim().ReadPage(0, row), Bytes(buffer.begin(), buffer.end())) << "flips never touch the stored page";
}

// Programming a page that still holds data is a device fault: the status fails, the
// simulator logs it, and the program reports false. After an erase the page takes data.
TEST_F(FlashOnDevice, ProgramOfAPageNotErasedIsCaught) {
  Start();
  const std::uint32_t row = 40 * kEraseBlockRows + 17;
  Page first = CodedData(3);
  ASSERT_TRUE(Flash().ProgramPage(first, row, true));
  EXPECT_TRUE(Sim().ProgramFaults().empty());

  Page second = CodedData(4);
  EXPECT_FALSE(Flash().ProgramPage(second, row, true));
  EXPECT_EQ(Sim().ProgramFaults(), (std::vector<devsim::ProgramFault>{{0, row}}));
  EXPECT_EQ(Sim().GetCounters().programNotErased, 1u);

  ASSERT_TRUE(Flash().EraseBlock(row));
  Page third = CodedData(5);
  const Page expected = third;
  EXPECT_TRUE(Flash().ProgramPage(third, row, true));
  Page back{};
  ASSERT_TRUE(Flash().ReadPage(back, row, true));
  EXPECT_EQ(back, expected);
  EXPECT_EQ(Sim().ProgramFaults().size(), 1u);
}

TEST_F(FlashOnDevice, SelectedChipTakesThePages) {
  Start();
  const std::uint32_t row = 777;
  ASSERT_TRUE(Flash().SelectChip(5));
  ASSERT_TRUE(Flash().EraseBlock(row));
  Page page = CodedData(6);
  ASSERT_TRUE(Flash().ProgramPage(page, row, false));
  EXPECT_TRUE(Sim().ReadPage(5, row).has_value());
  EXPECT_FALSE(Sim().ReadPage(0, row).has_value());
  EXPECT_EQ(Sim().ProgrammedRows(5), (std::vector<std::uint32_t>{row}));

  // An inactive chip is not driven: the list is lost on the device, so nothing is stored.
  ASSERT_TRUE(Flash().SetChipActive(false));
  Page other = CodedData(7);
  EXPECT_FALSE(Flash().ProgramPage(other, row + 1, false));
  EXPECT_EQ(Sim().ProgrammedRows(5), (std::vector<std::uint32_t>{row}));
  // The device counted those cycles as addressed to nobody.
  EXPECT_GT(Sim().GetCounters().nandSequenceErrors, 0u);
  expectCleanTraffic_ = false;
}

TEST_F(FlashOnDevice, StatusAfterEraseIsReady) {
  Start([](devsim::DeviceConfig& config) { config.faults.badBlocks = {{0, 9}}; });
  ASSERT_TRUE(Flash().EraseBlock(8 * kEraseBlockRows));
  EXPECT_EQ(Flash().ReadStatus(), 0xE0);
  // A worn-out block keeps failing the status test until the poll limit.
  EXPECT_FALSE(Flash().EraseBlock(9 * kEraseBlockRows + 100));
  EXPECT_EQ(Flash().ReadStatus(), 0xE1);
  EXPECT_EQ(Sim().GetCounters().eraseFailures, 1u);
}

TEST_F(FlashOnDevice, BusyChipIsPolledUntilReady) {
  Start([](devsim::DeviceConfig& config) { config.busyPolls = 5; });
  Page page = CodedData(8);
  EXPECT_TRUE(Flash().ProgramPage(page, 3, true));
  EXPECT_TRUE(Flash().EraseBlock(3));
}

}  // namespace
}  // namespace zantor
