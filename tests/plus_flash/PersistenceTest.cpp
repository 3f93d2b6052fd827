// A clip written, the device switched off and on again on its state folder, and the
// channel read back: everything is where it was written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "PlusFlashDevice.h"
#include "support/TempDir.h"

namespace zantor::plus {
namespace {

using flashtest::Bytes;
using flashtest::DataPage;
using flashtest::MakeHeader;
using flashtest::MarkEmptyFormatted;
using flashtest::PlusFlashDevice;
using flashtest::RawPage;
using flashtest::WriteClip;

using ChipPages = std::map<std::uint32_t, Bytes>;

ChipPages Snapshot(const devsim::DeviceSimulator& sim, int chip) {
  ChipPages pages;
  for (std::uint32_t row : sim.ProgrammedRows(chip)) pages[row] = RawPage(sim, chip, row);
  return pages;
}

// Follows the page links from `first` as the device plays the clip, decoding each page
// from the stored copy; returns the first rows of the frames it passed, in order.
std::vector<std::uint32_t> PlayFrames(const ChipPages& pages, std::uint32_t first, int frames) {
  std::vector<std::uint32_t> starts;
  std::uint32_t row = first;
  for (int f = 0; f < frames; ++f) {
    starts.push_back(row);
    for (int p = 0; p < 73; ++p) {
      const auto it = pages.find(row);
      if (it == pages.end()) return starts;
      Bytes page = it->second;
      HammingCodec::DecodePage(std::span<std::uint8_t, 8192>(page.data(), 8192));
      const auto links = FramePage::ReadLinks(page);
      if ((links.FrameEndMark == 0xFF) != (p == 72) || links.LinkSum != FramePage::LinkSum(page)) return starts;
      row = links.PageLink;
    }
  }
  return starts;
}

TEST(ClipPersistence, ChannelReadsBackAfterTheDeviceRestarts) {
  zantor::testing::TempDir dir;
  PlusFlashDevice dev([&](devsim::DeviceConfig& c) { c.stateFolder = dir.Path() / "state"; });
  TFlash& writer = *dev.flash;
  MarkEmptyFormatted(writer.Fat());
  ASSERT_TRUE(writer.Format(0, true));

  const int clip = 12;
  const ClipHeader header = MakeHeader(LayerMode::Fill, 7, 0, 1);  // 4 frames, 3 hold frames
  const auto icon = writer.Icons().Item(clip);
  for (std::size_t i = 0; i < icon.size(); ++i) icon[i] = static_cast<std::uint8_t>(i * 31 + 5);
  ASSERT_EQ(WriteClip(writer, 0, clip, header, -1, true), std::nullopt);
  ASSERT_TRUE(writer.WriteChannelTable(0));
  const std::array<ChipPages, 2> written{Snapshot(*dev.sim, 0), Snapshot(*dev.sim, 1)};
  ASSERT_EQ(written[0].size(), 309u + 7 * 73);

  ASSERT_TRUE(dev.sim->Stop()) << dev.sim->LastError();
  dev.sim.reset();
  dev.StartSimulator();

  TFlash reader(TFlash::kNandDevice, dev.session.get());
  ASSERT_TRUE(reader.ReadChannel(0));
  EXPECT_EQ(reader.Fat().Signature(), 0x55AA);
  EXPECT_TRUE(std::ranges::equal(reader.Fat().Directory(), writer.Fat().Directory()));
  EXPECT_TRUE(std::ranges::equal(reader.Fat().BlockMap(), writer.Fat().BlockMap()));
  EXPECT_TRUE(std::ranges::equal(reader.Icons().Data(), writer.Icons().Data()));
  const FatEntry& entry = reader.Fat().Directory()[clip];
  EXPECT_EQ(entry.FirstPage(), 768u);
  EXPECT_EQ(entry.Frames(), 4);
  EXPECT_EQ(entry.Audio(), 1);
  EXPECT_EQ(reader.Fat().FirstFreeEntry(), 0);
  EXPECT_EQ(reader.Fat().FirstFreeBlock(), 6);

  // Every page, read through the device, is the page that was written.
  std::array<std::uint8_t, 8192> page{};
  for (int chip = 0; chip < 2; ++chip) {
    EXPECT_EQ(dev.sim->ProgrammedRows(chip).size(), written[chip].size());
    for (const auto& [row, bytes] : written[chip]) {
      ASSERT_TRUE(reader.ReadChipPage(chip, page, row, false, false)) << "chip " << chip << " row " << row;
      ASSERT_TRUE(std::ranges::equal(page, bytes)) << "chip " << chip << " row " << row;
    }
  }
  // The chain the device follows: 4 frames, 3 hold frames, then back to the last frame.
  EXPECT_THAT(PlayFrames(written[1], entry.FirstPage(), 9),
              ::testing::ElementsAre(768u, 841u, 914u, 1024u, 1097u, 1170u, 1280u, 1024u, 1097u));
}

}  // namespace
}  // namespace zantor::plus
