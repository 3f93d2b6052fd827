// The chip layout on the simulated device, through the page wrappers, the flash access
// and a real HD session: the system area survives a rewrite, a restart of program and
// device, and the failures are reported the way the window shows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "hd_clipstore/ChipLayout.h"
#include "hd_clipstore/FlashWrappers.h"
#include "codec/HammingCodec.h"
#include "hd_memory/HdDevice.h"
#include "support/TempDir.h"

namespace zantor::hd {
namespace {

using testing::HdDevice;
using Bytes = std::vector<std::uint8_t>;

constexpr int kChip = 2;

DirectoryEntry StoredEntry(int index) {
  DirectoryEntry entry;
  entry.FirstPage = (12u + 8u * static_cast<std::uint32_t>(index)) * kPagesPerBlock;
  entry.Width = 1920;
  entry.Height = 1080;
  entry.Frames = static_cast<std::uint16_t>(10 + index);
  entry.Kind = static_cast<std::uint8_t>(index % 3);
  entry.Audio = static_cast<std::uint8_t>(index % 2);
  entry.ClipNumber = static_cast<std::uint16_t>(index);
  entry.SourceFrames = static_cast<std::uint16_t>(10 + index);
  entry.SetComment("15.12.2025 - take " + std::to_string(index));
  return entry;
}

// The connected chip as the main window holds it: wrappers and layout on one session.
struct Connected {
  Connected(HdDevice& device)
      : wrappers(device.Flash(), device.Op(),
                 [&device] {
                   return LinkCounters{device.Session().PingConfirms(), device.Session().SendFailures(),
                                       device.Session().ReadFailures(), 0};
                 }),
        layout(wrappers) {
    device.Flash().SelectChip(kChip);
  }
  FlashWrappers wrappers;
  ChipLayout layout;
};

class LayoutOnDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = std::make_unique<HdDevice>([this](devsim::DeviceConfig& config) { config.stateFolder = state_.Path(); });
    ASSERT_TRUE(device_->Start()) << device_->Error();
    chip_ = std::make_unique<Connected>(*device_);
  }

  // Three clips, blocks of two of them pending, a thumbnail pattern in every slot.
  void FillModels() {
    ChipLayout& layout = chip_->layout;
    for (int i : {0, 1, 57, 99}) layout.Entry(i) = StoredEntry(i);
    BlockEntry used;
    used.SetAllocated(true);
    layout.BeginChipWrite();
    for (int b = 12; b < 12 + 40; ++b) {
      used.SetClipIndex(b < 32 ? 0 : 57);
      layout.PendingMap().Set(b, used);
    }
    BlockEntry bad;
    bad.SetBad(true);
    for (int b = 400; b < 404; ++b) layout.BlockMap().Set(b, bad);
    for (int i = 0; i < kDirectoryEntries; ++i) {
      auto slot = layout.Thumbnail(i);
      for (std::size_t j = 0; j < slot.size(); ++j) slot[j] = static_cast<std::uint8_t>(j * 31 + i);
    }
  }

  void ExpectSameModels(const ChipLayout& a, const ChipLayout& b) {
    for (int i = 0; i < kDirectoryEntries; ++i) EXPECT_EQ(a.Entry(i), b.Entry(i)) << "entry " << i;
    EXPECT_EQ(a.BlockMap(), b.BlockMap());
    EXPECT_TRUE(std::equal(a.Thumbnail(0).data(), a.Thumbnail(0).data() + kThumbnailAreaBytes, b.Thumbnail(0).data()));
  }

  zantor::testing::TempDir state_;
  std::unique_ptr<HdDevice> device_;
  std::unique_ptr<Connected> chip_;
};

TEST_F(LayoutOnDevice, SystemAreaRoundTripsAcrossRestart) {
  FillModels();
  chip_->wrappers.ClaimFlash();
  ASSERT_TRUE(chip_->layout.WriteSystemArea());
  chip_->wrappers.ReleaseFlash();

  // Exactly the system pages of the chip were programmed, each once.
  std::vector<std::uint32_t> expectedRows(100);
  std::iota(expectedRows.begin(), expectedRows.end(), 0u);
  for (std::uint32_t row = 200; row < 208; ++row) expectedRows.push_back(row);
  for (std::uint32_t row = 256; row < 456; ++row) expectedRows.push_back(row);
  EXPECT_EQ(device_->Sim().ProgrammedRows(kChip), expectedRows);
  EXPECT_TRUE(device_->Sim().ProgrammedRows(0).empty());
  EXPECT_TRUE(device_->Sim().ProgramFaults().empty());
  // A page operation processes pending events: 3 erases, 308 writes, 308 reads (the 200
  // raw thumbnail pages twice).
  EXPECT_EQ(device_->Op().PumpCount(), 3 + 308 + 308 + 200);

  EXPECT_EQ(chip_->layout.StoredIndices(), (std::vector<int>{0, 1, 57, 99}));
  EXPECT_EQ(chip_->layout.BlockMap().At(31).ClipIndex(), 0);
  EXPECT_TRUE(chip_->layout.BlockMap().At(31).Allocated());
  EXPECT_EQ(chip_->layout.BlockMap().At(32).ClipIndex(), 57);
  EXPECT_TRUE(chip_->layout.BlockMap().At(403).Bad());
  EXPECT_TRUE(chip_->layout.BlockMap().At(11).System());
  EXPECT_EQ(chip_->layout.PendingMap(), BlockMap{});

  // A second model of the same chip reads the same (the chip made active again, as a
  // connect does).
  Connected again(*device_);
  again.wrappers.ClaimFlash();
  ASSERT_TRUE(again.layout.ReadSystemArea());
  {
    SCOPED_TRACE("second model");
    ExpectSameModels(chip_->layout, again.layout);
  }

  // Program and device restart; the chip's state folder keeps the flash.
  const ChipLayout& before = chip_->layout;
  ASSERT_TRUE(device_->Restart()) << device_->Error();
  EXPECT_EQ(device_->Sim().ProgrammedRows(kChip), expectedRows) << "the state folder kept the flash";
  Connected restarted(*device_);
  ASSERT_TRUE(restarted.layout.ReadSystemArea());
  {
    SCOPED_TRACE("after restart");
    ExpectSameModels(before, restarted.layout);
  }

  // Rewriting erases first: no page is programmed twice.
  ASSERT_TRUE(restarted.layout.WriteSystemArea());
  EXPECT_TRUE(device_->Sim().ProgramFaults().empty());
  {
    SCOPED_TRACE("after rewrite");
    ExpectSameModels(before, restarted.layout);
  }
  EXPECT_TRUE(device_->Op().Messages().empty());
}

// A directory page that holds no clip of this device reads as an empty index, and the
// next rewrite stores it as an all-zero page.
TEST_F(LayoutOnDevice, DirectoryPageNotStoredReadsEmptyAndIsWrittenZero) {
  ASSERT_TRUE(chip_->layout.WriteSystemArea());
  struct Case {
    const char* name;
    std::uint32_t row;
    std::uint32_t firstPage;
    std::uint16_t width, height;
  };
  const std::vector<Case> cases{{"FirstPageBeyondChip", 3, 0x00100000, 1920, 1080},
                                {"SmallPicture", 4, 768, 720, 576},
                                {"WrongHeight", 5, 768, 1920, 1088}};
  for (const Case& c : cases) {
    DirectoryEntry entry = StoredEntry(static_cast<int>(c.row));
    entry.FirstPage = c.firstPage;
    entry.Width = c.width;
    entry.Height = c.height;
    std::array<std::uint8_t, kPageBytes> page{};
    entry.ToBytes(std::span(page).first<kDirectoryEntryBytes>());
    HammingCodec::EncodePage(page);
    device_->Sim().PokePage(kChip, c.row, page);
  }
  std::array<std::uint8_t, kPageBytes> good{};
  StoredEntry(6).ToBytes(std::span(good).first<kDirectoryEntryBytes>());
  HammingCodec::EncodePage(good);
  device_->Sim().PokePage(kChip, 6, good);

  ASSERT_TRUE(chip_->layout.ReadSystemArea());
  for (const Case& c : cases) {
    EXPECT_FALSE(chip_->layout.IsStored(static_cast<int>(c.row))) << c.name;
    EXPECT_EQ(chip_->layout.Entry(static_cast<int>(c.row)), DirectoryEntry{}) << c.name;
  }
  EXPECT_EQ(chip_->layout.Entry(6), StoredEntry(6));
  EXPECT_EQ(chip_->layout.FirstFreeIndex(), 0);

  ASSERT_TRUE(chip_->layout.WriteSystemArea());
  for (const Case& c : cases) {
    EXPECT_EQ(device_->Sim().ReadPage(kChip, c.row), Bytes(kPageBytes, 0)) << c.name;
  }
  EXPECT_NE(device_->Sim().ReadPage(kChip, 6), Bytes(kPageBytes, 0));
}

// Thumbnail pages have no page code, and each rewrite stores what the last read gave: a
// bit that flips in a read must not end up stored. About one flip per page read here.
TEST_F(LayoutOnDevice, ThumbnailsSurviveBitFlipsInTheirReads) {
  FillModels();
  ASSERT_TRUE(chip_->layout.WriteSystemArea());
  std::vector<std::uint8_t> written(chip_->layout.ThumbnailArea().begin(), chip_->layout.ThumbnailArea().end());

  devsim::FaultSettings faults;
  faults.bitFlipRate = 1.0 / 1000;
  faults.seed = 5;
  device_->Sim().SetFaults(faults);
  for (int rewrite = 0; rewrite < 2; ++rewrite) {
    SCOPED_TRACE("rewrite " + std::to_string(rewrite));
    ASSERT_TRUE(chip_->layout.WriteSystemArea());
    EXPECT_TRUE(std::ranges::equal(chip_->layout.ThumbnailArea(), written)) << "as read";
    for (std::uint32_t p = 0; p < kThumbnailPages; ++p) {
      const auto stored = device_->Sim().ReadPage(kChip, kThumbnailFirstPage + p);
      ASSERT_TRUE(stored.has_value());
      ASSERT_TRUE(std::equal(stored->begin(), stored->end(), written.begin() + p * kPageBytes)) << "page " << p;
    }
  }
  EXPECT_GT(device_->Sim().GetCounters().bitFlips, 100u);
}

// An erased chip (never formatted) reads, but offers no space: its map pages read as
// all ones, and its directory holds nothing.
TEST_F(LayoutOnDevice, BlankChipHasNoClipsAndNoFreeSpace) {
  std::vector<std::string> hints;
  chip_->layout.Subscribe({[&](const std::string& hint) { hints.push_back(hint); }, {}, {}});
  ASSERT_TRUE(chip_->layout.ReadSystemArea());
  EXPECT_TRUE(chip_->layout.StoredIndices().empty());
  EXPECT_EQ(chip_->layout.CountFreeBlocks(), 0);
  EXPECT_EQ(chip_->layout.FindFreeRun(2, 0), -1);
  EXPECT_EQ(hints, (std::vector<std::string>{"0% (0 frames free)"}));
}

TEST_F(LayoutOnDevice, FailuresAreReportedOnceByTheWrappers) {
  struct Case {
    const char* name;
    std::function<void(devsim::DeviceSimulator&)> fault;
    std::function<bool(ChipLayout&)> operation;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases{
      {"ReadWithDeviceOff", [](devsim::DeviceSimulator& sim) { sim.CutPower(); },
       [](ChipLayout& l) { return l.ReadSystemArea(); }, {"Read error. Try again."}},
      {"EraseWithDeviceOffIsLeftToTheCaller", [](devsim::DeviceSimulator& sim) { sim.CutPower(); },
       [](ChipLayout& l) { return l.WriteSystemArea(); }, {}},
      // Three erases take 9 requests; the power goes during the first directory page.
      {"WriteCutInTheDirectory", [](devsim::DeviceSimulator& sim) { sim.SetPowerCutAfter(12); },
       [](ChipLayout& l) { return l.WriteSystemArea(); }, {"Write error. Try again."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = device_->Op().Messages().size();
    device_->Op().SetWaitCursor(true);
    c.fault(device_->Sim());
    EXPECT_FALSE(c.operation(chip_->layout));
    const std::vector<std::string> all = device_->Op().Messages();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.messages);
    if (!c.messages.empty()) {
      EXPECT_FALSE(device_->Op().WaitCursor()) << "default cursor with the message";
    }
    device_->Sim().RestorePower();
    device_->Flash().SelectChip(kChip);  // the device lost its volatile state
    // The window connects again before anything else is written.
    ASSERT_TRUE(chip_->layout.LoadChip(kChip));
  }
}

}  // namespace
}  // namespace zantor::hd
