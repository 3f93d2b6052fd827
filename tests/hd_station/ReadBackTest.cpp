// Reading a clip back into the read-back file: its bytes, and every way it can stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "hd_station/StationTexts.h"
#include "hd_station/HdReadBack.h"
#include "hd_station/StationRig.h"
#include "platform/LittleEndian.h"

namespace zantor::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::filesystem::path& path) {
  // A file that cannot be opened gives an empty vector, which the caller's size check then
  // catches.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(StationReadBack, SixtyFrameClipGivesTheFileOfItsPagesAndStopsCleanly) {
  StationRig rig;
  rig.Prepare(hd::WhatMedia::Clip1, Source("loop10.avi", 10));
  // Chip 0 alone is enough to read back from.
  rig.Op().QueueText("4");
  rig.Op().QueueText("view me");
  ASSERT_TRUE(rig.Station().WriteChip(hd::MediaKind::Clip, -1).Done()) << rig.Op().Messages().front();
  rig.Station().ConnectChip(0);
  // The name is made of the zero-based entry and the chip: number 4 typed at the prompt is entry
  // 3, here on chip 0. The caption below counts both from one.
  const std::filesystem::path expected = rig.Home().DataDir() / "avistream" / "3.0";

  // Cancel during the first frame: no file at all.
  rig.Station().StripClick(0, false);
  // The cancel is already pending when the read starts, so it takes effect before a frame is
  // complete.
  rig.Op().RequestCancel();
  EXPECT_EQ(rig.Station().ViewCommand().outcome.result, platform::Result::Cancelled);
  rig.Op().ClearCancel();
  EXPECT_EQ(rig.Op().Messages(), std::vector<std::string>{hd::kReadBackCanceled});
  // is_empty throws for a missing path, so the folder itself must exist even after a cancelled
  // read.
  EXPECT_TRUE(std::filesystem::is_empty(rig.Home().DataDir() / "avistream"));

  const hd::ReadBackResult read = rig.Station().ViewCommand();
  ASSERT_TRUE(read.outcome.Done());
  EXPECT_EQ(read.outcome.frames, 60);
  const auto& file = read.file;
  ASSERT_TRUE(file);
  EXPECT_EQ(file->path, expected);
  EXPECT_EQ(file->tag, 3);
  EXPECT_EQ(file->caption, "Clip-4  Chip-1");
  EXPECT_EQ(rig.Op().Title(), "Kestrovan");
  const Bytes bytes = ReadFile(expected);
  // 60 frames of 598016 bytes are 35880960, and the directory entry in front adds 72. The
  // comparisons below index into these bytes unchecked, so this has to stop the test first.
  ASSERT_EQ(bytes.size(), 35881032u);
  EXPECT_EQ(GetU32LE(bytes, 0), 3u);
  const hd::DirectoryEntry entry = rig.Station().Layout().Entry(3);
  std::array<std::uint8_t, hd::kDirectoryEntryBytes> record{};
  entry.ToBytes(record);
  // The first four bytes of the file hold the entry number checked above, so the stored record is
  // compared from byte 4 on.
  EXPECT_TRUE(std::equal(record.begin() + 4, record.end(), bytes.begin() + 4));
  // Each frame's first row is looked up, and its pages follow that row one after another; the file
  // holds the frames in playing order.
  const auto rows = FrameRows(rig, 0, entry.FirstPage, 60);
  std::size_t offset = hd::kDirectoryEntryBytes;
  for (int f = 0; f < 60; ++f) {
    for (std::uint32_t k = 0; k < hd::kFramePages; ++k, offset += hd::kPageBytes) {
      const Bytes page = rig.DecodedPage(0, rows[static_cast<std::size_t>(f)] + k);
      ASSERT_TRUE(std::equal(page.begin(), page.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset)))
          << "frame " << f << " page " << k;
    }
  }
  std::filesystem::remove(expected);

  // A read-back file that cannot be made is reported and gives no viewer.
  std::filesystem::remove_all(rig.Home().DataDir() / "avistream");
  // A plain file now has the folder's name, so the folder cannot be made. The clip is still
  // selected from before, which leaves the file as the only obstacle.
  std::ofstream(rig.Home().DataDir() / "avistream") << "not a folder";
  EXPECT_EQ(rig.Station().ViewCommand().outcome.result, platform::Result::FileFailed);
  EXPECT_EQ(rig.Op().Messages().back(), "Can't write the read-back file " + expected.string() + ".");
}

TEST(StationReadBack, ReadErrorShowsTheDisconnectedStateAndLeavesNoFile) {
  StationRig rig;
  rig.StoreClipRecord(0, 0, 0, 2, 12, 4);
  rig.Station().SelectMedium(hd::WhatMedia::Clip1);
  rig.Station().StripClick(0, false);
  // The power goes only after the clip is listed and selected, so the failure falls in the read
  // itself.
  rig.Sim().CutPower();
  EXPECT_EQ(rig.Station().ViewCommand().outcome.result, platform::Result::DeviceLost);
  rig.Sim().RestorePower();
  EXPECT_EQ(rig.Op().Messages(), std::vector<std::string>{"Read error. Try again."});
  // The device has its power back by now, yet the station stays disconnected until something
  // connects it again.
  EXPECT_FALSE(rig.Station().Connected());
  EXPECT_TRUE(std::filesystem::is_empty(rig.Home().DataDir() / "avistream"));
}

}  // namespace
}  // namespace zantor::testing
