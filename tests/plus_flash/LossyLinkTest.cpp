// A clip written over a link that loses 5 % of the datagrams in each direction ends on
// the flash exactly as over a perfect link; with nothing repeated above the session the
// same link fails the write, but never leaves a wrong page behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>

#include "PlusFlashDevice.h"

namespace zantor::plus {
namespace {

using flashtest::Bytes;
using flashtest::MakeHeader;
using flashtest::MarkEmptyFormatted;
using flashtest::PlusFlashDevice;
using flashtest::RawPage;
using flashtest::WriteClip;

constexpr int kChannel = 0;
constexpr int kClip = 2;
constexpr int kFrames = 12;

using Flash = std::array<std::map<std::uint32_t, Bytes>, 2>;  // the channel's two chips

struct WriteRun {
  std::optional<int> failedFrame;
  bool tableWritten = false;
  Flash flash;
};

// A formatted channel (its table written over a clean link), then the clip with `loss`
// in each direction, then the table again.
WriteRun WriteClipOver(double loss, int attempts, std::uint64_t seed, PlusFlashDevice& dev) {
  WriteRun run;
  TFlash& flash = *dev.flash;
  MarkEmptyFormatted(flash.Fat());
  EXPECT_TRUE(flash.Format(kChannel, true));

  flash.Driver()->SetAttempts(attempts);
  devsim::FaultSettings faults;
  faults.dropIncomingRate = loss;
  faults.dropOutgoingRate = loss;
  faults.seed = seed;
  dev.sim->SetFaults(faults);
  const ClipHeader header = MakeHeader(LayerMode::Fill, kFrames, 1, 1);
  run.failedFrame = WriteClip(flash, kChannel, kClip, header, -1, true);
  dev.sim->SetFaults({});
  if (!run.failedFrame) run.tableWritten = flash.WriteChannelTable(kChannel);

  for (int chip = 0; chip < 2; ++chip)
    for (std::uint32_t row : dev.sim->ProgrammedRows(chip)) run.flash[chip][row] = RawPage(*dev.sim, chip, row);
  return run;
}

void Report(const char* what, const PlusFlashDevice& dev, double seconds) {
  const auto& s = *dev.session;
  const auto& r = dev.flash->Driver()->Retries();
  const auto c = dev.sim->GetCounters();
  std::printf("[ %s ] %.1f s; lost %llu requests and %llu replies; session: %d writes, %d reads, S-%d R-%d C-%d; "
              "repeated: %d programs, %d erases, %d piece reads, %d chip selects, %d read-backs\n",
              what, seconds, static_cast<unsigned long long>(c.droppedIncoming),
              static_cast<unsigned long long>(c.droppedOutgoing), s.WriteCount(), s.ReadCount(), s.SendFailures(),
              s.ReadFailures(), s.PingConfirms(), r.Programs, r.Erases, r.Reads, r.ChipSelects, r.Verifies);
  ::testing::Test::RecordProperty(std::string(what) + "_seconds", std::to_string(seconds));
}

TEST(LossyLink, TwelveFrameClipEndsByteIdenticalToALossFreeWrite) {
  PlusFlashDevice clean;
  const WriteRun reference = WriteClipOver(0.0, MICRON_MT29F_FLASH::kDefaultAttempts, 1, clean);
  ASSERT_EQ(reference.failedFrame, std::nullopt);
  ASSERT_TRUE(reference.tableWritten);
  ASSERT_EQ(reference.flash[0].size(), 309u + kFrames * 73);

  PlusFlashDevice lossy;
  const auto start = std::chrono::steady_clock::now();
  const WriteRun run = WriteClipOver(0.05, MICRON_MT29F_FLASH::kDefaultAttempts, 20240611, lossy);
  Report("5% loss", lossy, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  ASSERT_EQ(run.failedFrame, std::nullopt);
  ASSERT_TRUE(run.tableWritten);

  for (int chip = 0; chip < 2; ++chip) {
    ASSERT_EQ(run.flash[chip].size(), reference.flash[chip].size()) << "chip " << chip;
    for (const auto& [row, page] : reference.flash[chip]) {
      const auto it = run.flash[chip].find(row);
      ASSERT_NE(it, run.flash[chip].end()) << "chip " << chip << " row " << row;
      ASSERT_EQ(it->second, page) << "chip " << chip << " row " << row;
    }
  }
  EXPECT_EQ(lossy.sim->GetCounters().programNotErased, 0u);
  EXPECT_GT(lossy.sim->GetCounters().droppedIncoming + lossy.sim->GetCounters().droppedOutgoing, 0u);
  EXPECT_GT(lossy.flash->Driver()->Retries().Programs, 0);
  EXPECT_TRUE(std::ranges::equal(lossy.flash->Fat().BlockMap(), clean.flash->Fat().BlockMap()));
  EXPECT_TRUE(std::ranges::equal(lossy.flash->Fat().Directory(), clean.flash->Fat().Directory()));
}

// The session's own two sends and one status try cannot carry a frame's 2000-odd
// requests over this link; the write fails, and every frame page it did program is
// right (the table area still holds the formatted table).
TEST(LossyLink, WithoutRepeatsTheWriteFailsButLeavesNoWrongPage) {
  PlusFlashDevice clean;
  const WriteRun reference = WriteClipOver(0.0, 1, 1, clean);
  ASSERT_EQ(reference.failedFrame, std::nullopt);

  PlusFlashDevice lossy;
  const auto start = std::chrono::steady_clock::now();
  const WriteRun run = WriteClipOver(0.05, 1, 20240611, lossy);
  Report("5% loss, no repeats", lossy, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  ASSERT_NE(run.failedFrame, std::nullopt);
  for (int chip = 0; chip < 2; ++chip)
    for (const auto& [row, page] : run.flash[chip]) {
      if (row < TableArea::kSystemBlocks * 256u) continue;
      const auto it = reference.flash[chip].find(row);
      ASSERT_NE(it, reference.flash[chip].end()) << "chip " << chip << " row " << row;
      ASSERT_EQ(page, it->second) << "chip " << chip << " row " << row;
    }
  EXPECT_EQ(lossy.sim->GetCounters().programNotErased, 0u);
}

}  // namespace
}  // namespace zantor::plus
