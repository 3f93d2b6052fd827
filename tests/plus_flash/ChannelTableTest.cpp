// A channel's allocation table: the in-memory rules of FAT and FAT_ICONS, and the table
// area as TFlash writes, reads and formats it on the simulated chips.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <map>

#include "PlusFlashDevice.h"
#include "platform/LittleEndian.h"

namespace zantor::plus {
namespace {

using flashtest::Bytes;
using flashtest::DataPage;
using flashtest::MarkEmptyFormatted;
using flashtest::PlusFlashDevice;
using flashtest::RawPage;
using Kind = wire::Request::Kind;

FatEntry Entry(std::uint32_t firstPage, std::uint16_t width, std::uint16_t height, std::uint16_t frames) {
  FatEntry e;
  e.SetFirstPage(firstPage);
  e.SetWidth(width);
  e.SetHeight(height);
  e.SetFrames(frames);
  return e;
}

// ---- FAT in memory -------------------------------------------------------------------

TEST(FatEntryRecord, SixteenLittleEndianBytes) {
  FatEntry e = Entry(0x00012300, 1920, 1080, 7);
  e.SetAudio(1);
  EXPECT_THAT(e.Bytes(), ::testing::ElementsAre(0x00, 0x23, 0x01, 0x00, 0x80, 0x07, 0x38, 0x04, 0x07, 0x00, 0x00, 0x01,
                                                0x00, 0x00, 0x07, 0x00));
}

struct StoredCase {
  const char* name;
  std::uint32_t firstPage;
  std::uint16_t width, height, frames;
  bool stored;
};
void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

class FatEntryStored : public ::testing::TestWithParam<StoredCase> {};

TEST_P(FatEntryStored, NeedsEveryFieldNeitherZeroNorAllOnes) {
  const StoredCase& c = GetParam();
  EXPECT_EQ(Entry(c.firstPage, c.width, c.height, c.frames).IsStored(), c.stored);
}

INSTANTIATE_TEST_SUITE_P(Fields, FatEntryStored,
                         ::testing::Values(StoredCase{"Clip", 768, 1920, 1080, 7, true},
                                           StoredCase{"Empty", 0, 0, 0, 0, false},
                                           StoredCase{"FirstPageZero", 0, 1920, 1080, 7, false},
                                           StoredCase{"FirstPageAllOnes", 0xFFFFFFFF, 1920, 1080, 7, false},
                                           StoredCase{"WidthAllOnes", 768, 0xFFFF, 1080, 7, false},
                                           StoredCase{"HeightZero", 768, 1920, 0, 7, false},
                                           StoredCase{"FramesAllOnes", 768, 1920, 1080, 0xFFFF, false},
                                           StoredCase{"ErasedPage", 0xFFFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FatDirectory, FirstFreeEntryIsTheLowestNotStored) {
  FAT fat(100, 4096);
  EXPECT_EQ(fat.FirstFreeEntry(), 0);
  for (int i = 0; i < 100; ++i) fat.Directory()[i] = Entry(768 + 256 * i, 1920, 1080, 3);
  EXPECT_EQ(fat.FirstFreeEntry(), -1);
  fat.Directory()[40] = Entry(768, 1920, 1080, 0xFFFF);
  fat.ClearEntry(60);
  fat.ClearEntry(100);  // no such entry: nothing happens
  EXPECT_EQ(fat.FirstFreeEntry(), 40);
  EXPECT_FALSE(fat.IsStored(60));
  EXPECT_FALSE(fat.IsStored(100));
  EXPECT_FALSE(fat.IsStored(-1));
}

TEST(FatBlockMap, FirstFreeBlockSkipsAllocatedBadAndSystemBlocks) {
  FAT fat(100, 16);
  const auto map = fat.BlockMap();
  map[0] = BlockEntry(0x0004);
  map[1] = BlockEntry(0x0002);
  map[2] = BlockEntry(0x0151);
  map[4] = BlockEntry(0x0008);  // reserved bit only: free
  map[5] = BlockEntry(0x0001);
  EXPECT_EQ(fat.FirstFreeBlock(), 3);
  EXPECT_EQ(fat.FirstFreeBlock(2), 3);
  EXPECT_EQ(fat.FirstFreeBlock(3), 6);
  EXPECT_EQ(fat.FirstFreeBlock(10), 6);
  EXPECT_EQ(fat.FirstFreeBlock(11), -1);
}

TEST(FatBlockMap, EntryFields) {
  BlockEntry e;
  e.SetClipIndex(21);
  e.SetAllocated(true);
  EXPECT_EQ(e.Value(), 0x0151);
  e.SetClipIndex(0x1FF);  // only 8 bits are kept
  EXPECT_EQ(e.Value(), 0x0FF1);
  EXPECT_FALSE(e.IsFree());
}

TEST(FatDelete, FreesOnlyThatClipsPlainBlocks) {
  FAT fat(100, 4096);
  const auto map = fat.BlockMap();
  fat.Directory()[21] = Entry(768, 1920, 1080, 4);
  fat.Directory()[22] = Entry(1024, 1920, 1080, 4);
  map[3] = BlockEntry(0x0151);  // clip 21
  map[4] = BlockEntry(0x0153);  // clip 21, also Bad
  map[5] = BlockEntry(0x0155);  // clip 21, also System
  map[6] = BlockEntry(0x0161);  // clip 22
  map[7] = BlockEntry(0x0151);

  fat.DeleteClip(21);
  EXPECT_FALSE(fat.IsStored(21));
  EXPECT_TRUE(fat.IsStored(22));
  EXPECT_EQ(map[3].Value(), 0);
  EXPECT_EQ(map[4].Value(), 0x0153);
  EXPECT_EQ(map[5].Value(), 0x0155);
  EXPECT_EQ(map[6].Value(), 0x0161);
  EXPECT_EQ(map[7].Value(), 0);

  // An entry that is not stored is left alone, blocks included.
  map[8] = BlockEntry(0x0171);
  fat.Directory()[23] = Entry(1280, 1920, 1080, 0xFFFF);
  fat.DeleteClip(23);
  EXPECT_EQ(map[8].Value(), 0x0171);
  EXPECT_EQ(fat.Directory()[23].Frames(), 0xFFFF);
  fat.DeleteClip(100);
}

TEST(FatIcons, ItemsAndTheirBounds) {
  FAT_ICONS icons(100, 90, 72);
  EXPECT_EQ(icons.BytesPerIcon(), 12960);
  EXPECT_EQ(icons.Item(99).size(), 12960u);
  EXPECT_TRUE(icons.Item(100).empty());
  EXPECT_TRUE(icons.Item(-1).empty());
  std::fill(icons.Data().begin(), icons.Data().end(), std::uint8_t{7});
  icons.ClearItem(1);
  icons.ClearItem(100);
  EXPECT_EQ(icons.Item(0)[12959], 7);
  EXPECT_TRUE(std::all_of(icons.Item(1).begin(), icons.Item(1).end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(icons.Item(2)[0], 7);
  icons.ClearAll();
  EXPECT_TRUE(std::all_of(icons.Data().begin(), icons.Data().end(), [](std::uint8_t b) { return b == 0; }));
}

// ---- the table area on the chips -------------------------------------------------------

// Thumbnail i: a pattern that differs by entry.
void FillIcon(std::span<std::uint8_t> icon, int i) {
  for (std::size_t k = 0; k < icon.size(); ++k) icon[k] = static_cast<std::uint8_t>(k * 3 + i * 17 + 1);
}

// A table with clips 0 and 5 (audio), a bad block and clip blocks.
void FillTable(TFlash& flash) {
  FAT& fat = flash.Fat();
  MarkEmptyFormatted(fat);
  fat.Directory()[0] = Entry(768, 1920, 1080, 4);
  fat.Directory()[5] = Entry(1280, 1920, 1080, 7);
  fat.Directory()[5].SetAudio(1);
  fat.Directory()[9] = Entry(0, 0, 0, 0xFFFF);  // not stored, but written as it is
  fat.BlockMap()[3] = BlockEntry(0x0001);
  fat.BlockMap()[4] = BlockEntry(0x0001);
  fat.BlockMap()[5] = BlockEntry(0x0051);
  fat.BlockMap()[1000] = BlockEntry(0x0002);
  fat.BlockMap()[4095] = BlockEntry(0x0051);
  FillIcon(flash.Icons().Item(0), 0);
  FillIcon(flash.Icons().Item(5), 5);
  FillIcon(flash.Icons().Item(9), 9);
}

TEST(ChannelTable, WrittenToEveryChipAndReadBack) {
  PlusFlashDevice dev([](devsim::DeviceConfig& c) {
    c.nandIds = std::vector<devsim::NandId>(11, devsim::kDefaultNandId);
    c.nandIds[4] = {0x2C, 0x88, 0x04, 0x4B};
    c.nandIds[7] = {0x2C, 0x68, 0x00, 0x27};
  });
  FillTable(*dev.flash);
  ASSERT_TRUE(dev.flash->WriteChannelTable(2));

  // Every chip of the channel holds the same table area; chips of other channels nothing.
  for (int chip = 5; chip <= 7; ++chip)
    EXPECT_EQ(dev.sim->ProgrammedRows(chip), dev.sim->ProgrammedRows(4)) << chip;
  EXPECT_EQ(dev.sim->ProgrammedRows(4).size(), 1u + 100 + 8 + 200);
  EXPECT_TRUE(dev.sim->ProgrammedRows(3).empty());
  EXPECT_TRUE(dev.sim->ProgrammedRows(8).empty());
  for (std::uint32_t row : dev.sim->ProgrammedRows(4)) ASSERT_EQ(RawPage(*dev.sim, 7, row), RawPage(*dev.sim, 4, row)) << row;

  // The layout, decoded apart from the code under test.
  const Bytes signature = DataPage(*dev.sim, 4, 255);
  EXPECT_THAT(std::span(signature).first(2), ::testing::ElementsAre(0xAA, 0x55));
  const Bytes dir5 = DataPage(*dev.sim, 4, 5);
  EXPECT_EQ(FatEntry::FromBytes(std::span(dir5).first<16>()), dev.flash->Fat().Directory()[5]);
  EXPECT_EQ(FramePage::ReadLinks(dir5), (FramePage::Links{1280, 0xFF, 0, static_cast<std::uint8_t>(0x05 + 0xFF)}));
  const Bytes map1 = DataPage(*dev.sim, 4, 201);  // blocks 512 .. 1023
  EXPECT_THAT(std::span(map1).subspan(8 * (1000 - 512), 8), ::testing::ElementsAre(2, 0, 2, 0, 2, 0, 2, 0));
  const Bytes map0 = DataPage(*dev.sim, 4, 200);
  EXPECT_THAT(std::span(map0).first(24), ::testing::ElementsAre(4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0,
                                                                4, 0, 4, 0, 4, 0));
  const auto icon5 = dev.flash->Icons().Item(5);
  EXPECT_TRUE(std::equal(icon5.begin(), icon5.begin() + 8192, RawPage(*dev.sim, 4, 266).begin()));
  const Bytes tail = RawPage(*dev.sim, 4, 267);
  EXPECT_TRUE(std::equal(icon5.begin() + 8192, icon5.end(), tail.begin()));

  // A second manager on the same device reads what the first wrote.
  TFlash reader(TFlash::kNandDevice, dev.session.get());
  FillIcon(reader.Icons().Item(9), 33);  // entry 9 is not stored: its thumbnail is not read
  ASSERT_TRUE(reader.ReadChannel(2));
  EXPECT_EQ(reader.Fat().Signature(), 0x55AA);
  EXPECT_EQ(reader.SelectedChip(), -1);
  EXPECT_TRUE(std::equal(reader.Fat().Directory().begin(), reader.Fat().Directory().end(),
                         dev.flash->Fat().Directory().begin()));
  EXPECT_TRUE(std::equal(reader.Fat().BlockMap().begin(), reader.Fat().BlockMap().end(),
                         dev.flash->Fat().BlockMap().begin()));
  EXPECT_TRUE(std::ranges::equal(reader.Icons().Item(0), dev.flash->Icons().Item(0)));
  EXPECT_TRUE(std::ranges::equal(reader.Icons().Item(5), dev.flash->Icons().Item(5)));
  std::vector<std::uint8_t> icon9(12960);
  FillIcon(icon9, 33);
  EXPECT_TRUE(std::ranges::equal(reader.Icons().Item(9), icon9));
  EXPECT_THAT(reader.ChipId(4), ::testing::ElementsAre(0x2C, 0x88, 0x04, 0x4B));
  EXPECT_THAT(reader.ChipId(7), ::testing::ElementsAre(0x2C, 0x68, 0x00, 0x27));
  EXPECT_EQ(dev.sim->GetCounters().nandSequenceErrors, 0u);
}

TEST(ChannelTable, ReadsThumbnailsOfStoredEntriesOnly) {
  PlusFlashDevice dev;
  FillTable(*dev.flash);
  ASSERT_TRUE(dev.flash->WriteChannelTable(0));
  dev.sim->ClearRequestLog();
  ASSERT_TRUE(dev.flash->ReadChannelTable(0));
  std::vector<std::uint32_t> rows;  // rows loaded for reading, in order
  for (const auto& r : dev.Requests())
    if (r.kind == Kind::Write && r.command == 0x87 && r.payloadSize == 18 && r.Payload()[5] == 0x00)
      rows.push_back(r.Payload()[11] | r.Payload()[13] << 8 | r.Payload()[15] << 16);
  // A piece whose reply came too late (a loaded machine) makes the driver load its row
  // again; which rows are read does not depend on that.
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  ASSERT_EQ(rows.size(), 1u + 100 + 8 + 4);
  EXPECT_EQ(rows.front(), 255u);
  EXPECT_THAT(std::vector(rows.end() - 4, rows.end()), ::testing::ElementsAre(256u, 257u, 266u, 267u));
}

TEST(ChannelTable, UnformattedChannelHasNoSignature) {
  PlusFlashDevice dev;
  dev.flash->Fat().SetSignature(0x55AA);
  EXPECT_TRUE(dev.flash->ReadChannel(1));
  EXPECT_NE(dev.flash->Fat().Signature(), 0x55AA);
  EXPECT_FALSE(dev.flash->ReadChannel(4));
  EXPECT_EQ(dev.flash->Fat().Signature(), 0);
}

// A table read that breaks off is not a formatted table: writing it back (after a delete
// or a clip) would drop every clip and block it had not reached.
TEST(ChannelTable, BrokenOffReadLeavesNoSignature) {
  PlusFlashDevice dev;
  FillTable(*dev.flash);
  ASSERT_TRUE(dev.flash->WriteChannelTable(0));
  dev.flash->Driver()->SetAttempts(2);
  dev.sim->SetPowerCutAfter(250);  // after the signature and part of the directory
  EXPECT_FALSE(dev.flash->ReadChannel(0));
  EXPECT_EQ(dev.flash->Fat().Signature(), 0);
  EXPECT_EQ(dev.session->Ok(), 0);
  EXPECT_FALSE(dev.flash->Format(0, true));
}

TEST(ChannelTable, WriteStopsAtTheFirstChipThatFails) {
  PlusFlashDevice dev([](devsim::DeviceConfig& c) { c.faults.badBlocks = {{1, 2}}; });
  FillTable(*dev.flash);
  EXPECT_FALSE(dev.flash->WriteChannelTable(0));
  EXPECT_EQ(dev.sim->ProgrammedRows(0).size(), 309u);
  EXPECT_TRUE(dev.sim->ProgrammedRows(1).empty());
  EXPECT_FALSE(dev.flash->WriteChannelTable(-1));
}

// Thumbnail pages carry no page code, and every write puts the thumbnails back as they
// were read: a bit flipped while reading must not reach memory.
TEST(ChannelTable, ThumbnailsReadWholeWhileBitsFlipInTheReads) {
  PlusFlashDevice dev;
  FillTable(*dev.flash);
  ASSERT_TRUE(dev.flash->WriteChannelTable(0));
  devsim::FaultSettings faults;
  faults.bitFlipRate = 0.01;  // some nine bits a page load
  dev.sim->SetFaults(faults);

  TFlash reader(TFlash::kNandDevice, dev.session.get());
  ASSERT_TRUE(reader.ReadChannel(0));
  ASSERT_GT(dev.sim->GetCounters().bitFlips, 100u);
  EXPECT_EQ(reader.Fat().Signature(), 0x55AA);
  EXPECT_TRUE(std::ranges::equal(reader.Icons().Item(0), dev.flash->Icons().Item(0)));
  EXPECT_TRUE(std::ranges::equal(reader.Icons().Item(5), dev.flash->Icons().Item(5)));
  EXPECT_TRUE(std::equal(reader.Fat().Directory().begin(), reader.Fat().Directory().end(),
                         dev.flash->Fat().Directory().begin()));
}

// ---- formatting ----------------------------------------------------------------------

TEST(ChannelFormat, FullFormatErasesEveryBlockAndMarksTheBadOnes) {
  PlusFlashDevice dev([](devsim::DeviceConfig& c) { c.faults.badBlocks = {{1, 7}, {0, 2000}}; });
  const Bytes old(8192, 0x11);
  dev.sim->PokePage(0, 3000 * 256 + 4, old);  // an old frame page
  dev.sim->PokePage(1, 10, old);              // an old directory page
  FillTable(*dev.flash);
  dev.flash->Fat().SetSignature(0);  // full format needs no formatted table

  std::vector<int> progress;
  ASSERT_TRUE(dev.flash->Format(0, false, [&](int b, int count) {
    EXPECT_EQ(count, 4096);
    progress.push_back(b);
    return true;
  }));
  ASSERT_EQ(progress.size(), 4096u);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 4095);
  EXPECT_EQ(dev.flash->SelectedChip(), -1);

  for (int chip : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "chip " << chip);
    for (std::uint32_t i = 0; i < 100; ++i) {
      const Bytes dir = DataPage(*dev.sim, chip, i);
      ASSERT_TRUE(std::all_of(dir.begin(), dir.begin() + 16, [](std::uint8_t b) { return b == 0; })) << i;
      ASSERT_EQ(FramePage::ReadLinks(dir), (FramePage::Links{0, 0xFF, 0, 0xFF})) << i;
    }
    const Bytes map0 = DataPage(*dev.sim, chip, 200);
    for (int b = 0; b < 3; ++b) EXPECT_EQ(GetU16LE(map0, 8 * b), 0x0004) << b;
    EXPECT_EQ(GetU16LE(map0, 8 * 7), 0x0002);
    EXPECT_EQ(GetU16LE(map0, 8 * 3), 0x0000);
    EXPECT_EQ(RawPage(*dev.sim, chip, 3000 * 256 + 4), Bytes(8192, 0xFF));
  }
  const auto map = dev.flash->Fat().BlockMap();
  for (int b = 0; b < 4096; ++b) {
    const std::uint16_t want = b < 3 ? 0x0004 : (b == 7 || b == 2000) ? 0x0002 : 0x0000;
    ASSERT_EQ(map[b].Value(), want) << b;
  }
  EXPECT_EQ(dev.flash->Fat().FirstFreeEntry(), 0);
  EXPECT_TRUE(std::all_of(dev.flash->Icons().Data().begin(), dev.flash->Icons().Data().end(),
                          [](std::uint8_t b) { return b == 0; }));
}

// A device that stopped answering: the full format stops at the first block instead of
// trying every block for minutes and marking them all Bad; memory keeps the table.
TEST(ChannelFormat, FullFormatStopsOnASilentLink) {
  PlusFlashDevice dev;
  FillTable(*dev.flash);
  const auto map = std::vector<BlockEntry>(dev.flash->Fat().BlockMap().begin(), dev.flash->Fat().BlockMap().end());
  dev.flash->Driver()->SetAttempts(1);
  dev.sim->CutPower();
  int calls = 0;
  EXPECT_FALSE(dev.flash->Format(0, false, [&](int, int) { return ++calls, true; }));
  EXPECT_EQ(dev.flash->FormatFailure(), DriverFailure::LinkSilent);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(std::ranges::equal(dev.flash->Fat().BlockMap(), map));
  EXPECT_TRUE(dev.flash->Fat().IsStored(5));
}

// The operator stops a full format: the blocks not reached keep their marks, the clips
// are forgotten and the table is written.
TEST(ChannelFormat, FullFormatStopsWhenProgressSaysSo) {
  PlusFlashDevice dev([](devsim::DeviceConfig& c) { c.faults.badBlocks = {{1, 4}}; });
  FillTable(*dev.flash);
  EXPECT_FALSE(dev.flash->Format(0, false, [](int block, int) { return block < 9; }));
  EXPECT_EQ(dev.flash->FormatFailure(), DriverFailure::Cancelled);
  const auto map = dev.flash->Fat().BlockMap();
  EXPECT_TRUE(map[4].Bad()) << "refused by chip 1";
  EXPECT_FALSE(map[5].Allocated());
  EXPECT_TRUE(map[1000].Bad()) << "not reached: keeps its mark";
  EXPECT_FALSE(map[4095].Bad());
  EXPECT_FALSE(dev.flash->Fat().IsStored(5));
  TFlash reader(TFlash::kNandDevice, dev.session.get());
  ASSERT_TRUE(reader.ReadChannelTable(0));
  EXPECT_TRUE(reader.Fat().Formatted());
  EXPECT_TRUE(std::ranges::equal(reader.Fat().BlockMap(), dev.flash->Fat().BlockMap()));
}

TEST(ChannelFormat, QuickFormatForgetsClipsButKeepsBadBlocks) {
  PlusFlashDevice dev;
  FillTable(*dev.flash);
  dev.flash->Fat().BlockMap()[21] = BlockEntry(0x0151);
  dev.flash->Fat().BlockMap()[22] = BlockEntry(0x0153);
  ASSERT_TRUE(dev.flash->Format(1, true));

  const auto map = dev.flash->Fat().BlockMap();
  EXPECT_EQ(map[21].Value(), 0x0000);
  EXPECT_EQ(map[22].Value(), 0x0002);
  EXPECT_EQ(map[1000].Value(), 0x0002);
  EXPECT_EQ(map[5].Value(), 0x0000);
  EXPECT_EQ(map[0].Value(), 0x0004);
  EXPECT_FALSE(dev.flash->Fat().IsStored(5));
  EXPECT_TRUE(dev.flash->Icons().Item(5)[0] == 0);
  // Only the table blocks were erased: 3 per chip.
  int erases = 0;
  for (const auto& r : dev.Requests())
    if (r.kind == Kind::Write && r.command == 0x87 && r.payloadSize == 14 && r.Payload()[5] == 0x60) ++erases;
  EXPECT_EQ(erases, 6);
  EXPECT_EQ(GetU16LE(DataPage(*dev.sim, 3, 201), 8 * (1000 - 512)), 0x0002);
}

TEST(ChannelFormat, QuickFormatRefusesAnUnformattedChannel) {
  PlusFlashDevice dev;
  dev.flash->Fat().BlockMap()[9] = BlockEntry(0x0151);
  EXPECT_FALSE(dev.flash->Format(0, true));
  EXPECT_TRUE(dev.Requests().empty());
  EXPECT_EQ(dev.flash->Fat().BlockMap()[9].Value(), 0x0151);
  EXPECT_FALSE(dev.flash->Format(4, false));
}

// ---- a table write cut off by a power failure ---------------------------------------------

// The table after clip 5 was deleted and clip 7 written (blocks 6 and 7).
void ChangeTable(TFlash& flash) {
  FAT& fat = flash.Fat();
  fat.Directory()[5] = FatEntry{};
  fat.BlockMap()[5] = BlockEntry(0);
  fat.BlockMap()[4095] = BlockEntry(0);
  fat.Directory()[7] = Entry(1536, 1920, 1080, 3);
  fat.BlockMap()[6] = BlockEntry(0x0071);
  fat.BlockMap()[7] = BlockEntry(0x0071);
  FillIcon(flash.Icons().Item(7), 7);
}

struct TableImage {
  std::vector<FatEntry> directory;
  std::vector<BlockEntry> map;
  bool operator==(const TableImage&) const = default;
};

TableImage ImageOf(const TFlash& flash) {
  return {{flash.Fat().Directory().begin(), flash.Fat().Directory().end()},
          {flash.Fat().BlockMap().begin(), flash.Fat().BlockMap().end()}};
}

// The old table as the chips of channel 0 hold it, and the requests one whole write of
// the changed table sends.
// Cuts are counted in writes the device carried out: resends on a busy machine add requests,
// never executed writes, so a cut falls at the same piece of the save in every run.
struct TableWrite {
  std::array<std::map<std::uint32_t, Bytes>, 2> oldPages;
  std::uint64_t writes = 0;
};

TableWrite MeasureTableWrite() {
  TableWrite w;
  PlusFlashDevice dev;
  FillTable(*dev.flash);
  EXPECT_TRUE(dev.flash->WriteChannelTable(0));
  for (int chip = 0; chip < 2; ++chip)
    for (const std::uint32_t row : dev.sim->ProgrammedRows(chip)) w.oldPages[chip][row] = RawPage(*dev.sim, chip, row);
  ChangeTable(*dev.flash);
  const auto before = dev.sim->GetCounters().writes;
  EXPECT_TRUE(dev.flash->WriteChannelTable(0));
  w.writes = dev.sim->GetCounters().writes - before;
  return w;
}

// The power fails after write n of the new table's save: cuts spread over both chips'
// writes, and on the last requests of each chip's write, where the signature goes. The
// channel then reads either the old table or the new one, formatted, never a broken one.
TEST(ChannelTableCut, ReadsTheOldOrTheNewTableAfterAPowerCutAnywhere) {
  const TableWrite w = MeasureTableWrite();
  const std::uint64_t total = w.writes;
  ASSERT_GT(total, 100u);
  std::vector<std::uint64_t> cuts;
  for (std::uint64_t k = 1; k < 10; ++k) cuts.push_back(total * k / 10);
  for (const std::uint64_t i : {1, 4, 9, 16}) {
    cuts.push_back(total / 2 - i);
    cuts.push_back(total - i);
  }

  int oldSeen = 0;
  int newSeen = 0;
  for (const std::uint64_t cut : cuts) {
    PlusFlashDevice dev;
    for (int chip = 0; chip < 2; ++chip)
      for (const auto& [row, page] : w.oldPages[chip]) dev.sim->PokePage(chip, row, page);
    FillTable(*dev.flash);
    const TableImage oldTable = ImageOf(*dev.flash);
    ChangeTable(*dev.flash);
    const TableImage newTable = ImageOf(*dev.flash);

    dev.flash->Driver()->SetAttempts(1);
    dev.sim->SetPowerCutAfterWrites(cut);
    const bool written = dev.flash->WriteChannelTable(0);
    dev.sim->RestorePower();

    TFlash reader(TFlash::kNandDevice, dev.session.get());
    ASSERT_TRUE(reader.ReadChannelTable(0)) << "cut after write " << cut;
    EXPECT_TRUE(reader.Fat().Formatted()) << "cut after write " << cut;
    const TableImage read = ImageOf(reader);
    if (read == oldTable) {
      ++oldSeen;
      EXPECT_FALSE(written) << "cut after write " << cut;
    } else if (read == newTable) {
      ++newSeen;
    } else {
      ADD_FAILURE() << "cut after write " << cut << " left a table that is neither the old nor the new one";
    }
  }
  EXPECT_GT(oldSeen, 0);
  EXPECT_GT(newSeen, 0);
}

// Two saves in a row each cut off by the power: the first on the second chip (the first
// chip holds the new table, the second none), the second early in its write. A table must
// still be there, the one of the first save or of the second.
TEST(ChannelTableCut, TwoCutSavesInARowLeaveATable) {
  const TableWrite w = MeasureTableWrite();
  for (const double second : {0.05, 0.25, 0.45}) {
    PlusFlashDevice dev;
    for (int chip = 0; chip < 2; ++chip)
      for (const auto& [row, page] : w.oldPages[chip]) dev.sim->PokePage(chip, row, page);
    FillTable(*dev.flash);
    ChangeTable(*dev.flash);
    const TableImage firstTable = ImageOf(*dev.flash);
    dev.flash->Driver()->SetAttempts(1);
    dev.sim->SetPowerCutAfterWrites(w.writes * 3 / 4);
    EXPECT_FALSE(dev.flash->WriteChannelTable(0));
    dev.sim->RestorePower();

    TFlash reader(TFlash::kNandDevice, dev.session.get());
    ASSERT_TRUE(reader.ReadChannelTable(0));
    ASSERT_TRUE(ImageOf(reader) == firstTable) << "the first save's cut should leave its table on the first chip";
    reader.Fat().Directory()[9] = FatEntry{};
    FillIcon(reader.Icons().Item(7), 3);
    const TableImage secondTable = ImageOf(reader);
    reader.Driver()->SetAttempts(1);
    dev.sim->SetPowerCutAfterWrites(static_cast<std::uint64_t>(second * static_cast<double>(w.writes)));
    EXPECT_FALSE(reader.WriteChannelTable(0));
    dev.sim->RestorePower();

    TFlash after(TFlash::kNandDevice, dev.session.get());
    ASSERT_TRUE(after.ReadChannelTable(0)) << "second cut at " << second;
    EXPECT_TRUE(after.Fat().Formatted()) << "second cut at " << second << ": no chip holds a table";
    const TableImage read = ImageOf(after);
    EXPECT_TRUE(read == firstTable || read == secondTable) << "second cut at " << second;
  }
}

}  // namespace
}  // namespace zantor::plus
