// The system area of a chip on an in-memory chip: the directory record, what is written
// where, what reads as an empty index, and stopping at the first failed page.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "hd_clipstore/ChipLayout.h"
#include "hd_clipstore/FakeFlashPages.h"
#include "platform/LittleEndian.h"

namespace zantor::hd {
namespace {

using testing::FakeFlashPages;
using Page = FakeFlashPages::Page;
using Op = FakeFlashPages::Op;

// Frames and SourceFrames differ by ten for the same index (107 and 97 for index 7), so a record
// that swaps the two fields cannot pass a comparison. The caller picks firstPage, because that
// value helps decide whether the entry counts as stored.
DirectoryEntry StoredEntry(int index, std::uint32_t firstPage) {
  DirectoryEntry entry;
  entry.FirstPage = firstPage;
  entry.Width = 1920;
  entry.Height = 1080;
  entry.Frames = static_cast<std::uint16_t>(100 + index);
  entry.Kind = 1;
  entry.Audio = 1;
  entry.ClipNumber = static_cast<std::uint16_t>(index);
  entry.SourceFrames = static_cast<std::uint16_t>(90 + index);
  entry.SetComment("15.12.2025 - clip " + std::to_string(index));
  return entry;
}

// The comment is kept in its single-byte form and cut there: 49 characters, never part of
// one; a character the form lacks becomes '?'.
TEST(DirectoryEntry, CommentIsCutToFortyNineSingleByteCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::string kept;  // UTF-8
    std::size_t bytes;
  };
  // Two bytes in UTF-8 but one in the stored form, so the cut must count converted characters: 60
  // of them are 120 bytes going in, and the 49 kept come back as 98.
  const std::string e = "\xC3\xA9";  // é
  std::string accented;
  for (int i = 0; i < 60; ++i) accented += e;
  std::string accentedKept;
  for (int i = 0; i < 49; ++i) accentedKept += e;
  const std::vector<Case> cases{
      {"Ascii", std::string(80, 'x'), std::string(49, 'x'), 49},
      {"AccentedCharactersAreOneByteEach", accented, accentedKept, 49},
      {"AccentAtTheCut", std::string(48, 'a') + e + "bc", std::string(48, 'a') + e, 49},
      {"OutsideTheSingleByteForm", "\xE2\x82\xAC 5", "? 5", 3},
      {"Empty", "", "", 0},
  };
  for (const Case& c : cases) {
    DirectoryEntry entry;
    entry.SetComment(c.text);
    EXPECT_EQ(entry.CommentText(), c.kept) << c.name;
    // The distance to the first zero is the stored length. It is checked apart from the text
    // because CommentText returns UTF-8, whose length differs once an accent is kept.
    EXPECT_EQ(std::find(entry.Comment.begin(), entry.Comment.end(), 0) - entry.Comment.begin(),
              static_cast<std::ptrdiff_t>(c.bytes))
        << c.name;
    // The last byte of the field stays zero even for a text that was cut, so a reader that stops
    // at a zero never runs past the comment.
    EXPECT_EQ(entry.Comment[49], 0) << c.name;
  }
}

// Indexes from stored data or settings never throw: outside their range an entry or a
// thumbnail reads empty and what is written there is dropped.
TEST(ChipLayoutIndexes, OutOfRangeReadsEmptyAndDropsWrites) {
  testing::FakeFlashPages pages;
  ChipLayout layout(pages);
  const ChipLayout& view = layout;
  for (const int index : {-1, 100, 1000}) {
    SCOPED_TRACE("index " + std::to_string(index));
    // The assignment goes through the reference that Entry returns, so a bad index still needs
    // something to write to. The two reads after it show that the value does not linger there,
    // through either the mutable or the const overload.
    EXPECT_NO_THROW(layout.Entry(index) = StoredEntry(1, 768));
    EXPECT_EQ(layout.Entry(index), DirectoryEntry{});
    EXPECT_EQ(view.Entry(index), DirectoryEntry{});
    EXPECT_NO_THROW(layout.Thumbnail(index)[0] = 0x55);
    EXPECT_EQ(layout.Thumbnail(index)[0], 0);
    EXPECT_EQ(view.Thumbnail(index)[0], 0);
    EXPECT_FALSE(layout.IsStored(index));
  }
  EXPECT_EQ(layout.StoredIndices(), std::vector<int>{});
  // Reading the bad index back as empty is not enough: the dropped 0x55 could have landed in a
  // real slot, so the whole area is searched for it.
  EXPECT_TRUE(std::all_of(layout.ThumbnailArea().begin(), layout.ThumbnailArea().end(),
                          [](std::uint8_t b) { return b == 0; }));
  // -1 and 12 lie just outside the accepted chip numbers; 11, set below, is the highest one that
  // keeps its selection.
  for (const int chip : {-1, 12}) {
    EXPECT_NO_THROW(layout.SetSelectedClip(chip, 5));
    EXPECT_EQ(layout.SelectedClip(chip), ChipLayout::kNoClip);
  }
  layout.SetSelectedClip(11, 5);
  EXPECT_EQ(layout.SelectedClip(11), 5);
}

TEST(DirectoryEntry, FieldsSitAtTheirOffsets) {
  DirectoryEntry entry = StoredEntry(7, 0x000ABCDE);
  std::array<std::uint8_t, kDirectoryEntryBytes> bytes;
  // A filler that is neither zero nor all ones exposes each byte ToBytes leaves alone. The
  // reserved bytes and the comment's end must therefore be written as zeros, not merely happen to
  // be zero.
  bytes.fill(0xEE);
  entry.ToBytes(bytes);
  const std::vector<std::uint8_t> head(bytes.begin(), bytes.begin() + 22);
  // Multi-byte fields are stored low byte first: 0x000ABCDE becomes DE BC 0A 00, 1920 (0x0780)
  // becomes 80 07 and 1080 (0x0438) becomes 38 04.
  EXPECT_EQ(head, (std::vector<std::uint8_t>{0xDE, 0xBC, 0x0A, 0x00,  // FirstPage
                                             0x80, 0x07, 0x38, 0x04,  // 1920 x 1080
                                             107, 0, 1, 1,            // Frames, Kind, Audio
                                             7, 0, 97, 0,             // ClipNumber, SourceFrames
                                             0, 0, 0, 0, 0, 0}));     // reserved
  // The comment starts at offset 22 and the string is built up to its first zero. Byte 71 is the
  // field's last one (22 + 49).
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[22])), "15.12.2025 - clip 7");
  EXPECT_EQ(bytes[71], 0);
  EXPECT_EQ(DirectoryEntry::FromBytes(bytes), entry);
}

// An entry counts as a clip only with a first page from 1 up to the chip's last row and a picture
// of exactly 1920 x 1080. The chip has 16384 blocks of 64 pages, so 1048575 is the last row and
// 1048576 the first one refused. An erased page, all ones, fails on each of these fields.
TEST(DirectoryEntry, IsStored) {
  struct Case {
    const char* name;
    std::uint32_t firstPage;
    std::uint16_t width, height;
    bool stored;
  };
  const std::vector<Case> cases{
      {"Clip", 768, 1920, 1080, true},           {"LastRowOfChip", 1048575, 1920, 1080, true},
      {"NoFirstPage", 0, 1920, 1080, false},     {"FirstPageBeyondChip", 1048576, 1920, 1080, false},
      {"ErasedPage", 0xFFFFFFFF, 0xFFFF, 0xFFFF, false}, {"WrongWidth", 768, 1919, 1080, false},
      {"WrongHeight", 768, 1920, 1081, false},   {"Empty", 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    DirectoryEntry entry;
    entry.FirstPage = c.firstPage;
    entry.Width = c.width;
    entry.Height = c.height;
    EXPECT_EQ(entry.IsStored(), c.stored) << c.name;
  }
}

// Runs a layout on an in-memory chip and logs its three callbacks into one list, so a test can
// compare their order as well as their number.
class SystemArea : public ::testing::Test {
 protected:
  void SetUp() override {
    layout_.Subscribe({[this](const std::string& hint) { events_.push_back("hint " + hint); },
                       [this] { events_.push_back("strip"); }, [this] { events_.push_back("map"); }});
  }

  FakeFlashPages pages_;
  // Must stay declared after pages_, since members are constructed in declaration order and the
  // layout is built on that object.
  ChipLayout layout_{pages_};
  std::vector<std::string> events_;
};

TEST_F(SystemArea, FirstFreeIndexAndStoredIndices) {
  EXPECT_EQ(layout_.FirstFreeIndex(), 0);
  for (int i = 0; i < kDirectoryEntries; ++i) layout_.Entry(i) = StoredEntry(i, 768 + 128 * i);
  EXPECT_EQ(layout_.FirstFreeIndex(), -1);
  layout_.Entry(37) = DirectoryEntry{};
  // A wrong width alone turns an entry into a free index, so two of the hundred are now free: 98
  // remain stored, and the lower one, 37, is the first free.
  layout_.Entry(80).Width = 720;
  EXPECT_EQ(layout_.FirstFreeIndex(), 37);
  const std::vector<int> stored = layout_.StoredIndices();
  EXPECT_EQ(stored.size(), 98u);
  EXPECT_TRUE(std::is_sorted(stored.begin(), stored.end()));
  EXPECT_FALSE(layout_.IsStored(-1));
  EXPECT_FALSE(layout_.IsStored(100));
}

TEST_F(SystemArea, WriteErasesThenWritesEveryPageInOrder) {
  layout_.Entry(4) = StoredEntry(4, 768);
  ASSERT_TRUE(layout_.WriteSystemArea());

  // One erase covers four blocks, 256 rows, so three of them clear rows 0 to 767. Row 768, the
  // first page used for clips in these tests, stays untouched.
  EXPECT_EQ(pages_.Rows(Op::Erase), (std::vector<std::uint32_t>{0, 256, 512}));
  std::vector<std::uint32_t> expectedWrites(100);
  std::iota(expectedWrites.begin(), expectedWrites.end(), 0u);
  for (std::uint32_t k = 200; k < 208; ++k) expectedWrites.push_back(k);
  for (std::uint32_t p = 256; p < 456; ++p) expectedWrites.push_back(p);
  EXPECT_EQ(pages_.Rows(Op::Write), expectedWrites);
  for (const auto& call : pages_.calls) {
    if (call.op == Op::Write) {
      // Directory and map pages, below row 256, are written with the check flag and thumbnail
      // pages without it. A thumbnail page therefore has no code to correct a flipped bit, which
      // is why it is read twice below.
      EXPECT_EQ(call.check, call.row < 256) << "row " << call.row;
    }
  }
  EXPECT_TRUE(pages_.programmedTwice.empty());
  // ...and the whole area is read back at the end, the raw thumbnail pages twice.
  EXPECT_EQ(pages_.Rows(Op::Read).size(), 308u + 200u);
}

TEST_F(SystemArea, DirectoryPageOfAClipLinksToItsFirstFrame) {
  layout_.Entry(4) = StoredEntry(4, 0x0001F400);
  ASSERT_TRUE(layout_.WriteSystemArea());

  // Raw gives the page as it lies on the chip, so it is decoded before its bytes are compared with
  // the plain record.
  Page page = pages_.Raw(4);
  HammingCodec::DecodePage(page);
  std::array<std::uint8_t, kDirectoryEntryBytes> expectedEntry;
  StoredEntry(4, 0x0001F400).ToBytes(expectedEntry);
  EXPECT_TRUE(std::equal(expectedEntry.begin(), expectedEntry.end(), page.begin()));
  // The link repeats the entry's first page, 0x0001F400 or 128000, which is the start of block
  // 2000. It has to follow FirstPage whenever that changes.
  EXPECT_EQ(GetU32LE(page, kPageLinkOffset), 0x0001F400u);
  EXPECT_EQ(page[kFrameEndMarkOffset], 0xFF);
  EXPECT_EQ(page[kClipEndMarkOffset], 0x00);
  // Nothing may be left between the end of the record and the link; a page buffer reused from
  // another entry would show up here.
  EXPECT_TRUE(std::all_of(page.begin() + kDirectoryEntryBytes, page.begin() + kPageLinkOffset,
                          [](std::uint8_t b) { return b == 0; }));
  // Empty indices are all-zero pages (the code of zeros is zeros).
  const Page empty = pages_.Raw(5);
  EXPECT_TRUE(std::all_of(empty.begin(), empty.end(), [](std::uint8_t b) { return b == 0; }));
}

// Directory pages that hold no clip of this device read as empty indices and are written
// back as all-zero pages.
TEST_F(SystemArea, DirectoryPageThatIsNotStoredReadsEmpty) {
  struct Case {
    const char* name;
    std::uint32_t firstPage;
    std::uint16_t width, height;
  };
  const std::vector<Case> cases{{"FirstPageBeyondChip", 1048576, 1920, 1080},
                                {"FirstPageFarBeyondChip", 0xFFFFFFFF, 1920, 1080},
                                {"SmallerPicture", 768, 720, 576},
                                {"WrongHeight", 768, 1920, 1088},
                                {"NoFirstPage", 0, 1920, 1080}};
  // Case i goes to row i, because a directory index is also its page's row. ToBytes stores even an
  // entry that IsStored refuses, so the rejection under test has to happen on reading.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    DirectoryEntry entry = StoredEntry(static_cast<int>(i), cases[i].firstPage);
    entry.Width = cases[i].width;
    entry.Height = cases[i].height;
    Page page{};
    entry.ToBytes(std::span(page).first<kDirectoryEntryBytes>());
    pages_.PokeCoded(static_cast<std::uint32_t>(i), page);
  }
  // A valid record among the rejected ones proves that the reader judges each page by itself and
  // does not simply return empty entries.
  pages_.PokeCoded(20, [] {
    Page page{};
    StoredEntry(20, 768).ToBytes(std::span(page).first<kDirectoryEntryBytes>());
    return page;
  }());

  ASSERT_TRUE(layout_.ReadSystemArea());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Comparing with a default entry asks for more than IsStored being false: the comment, frame
    // counts and other fields of the refused record must be gone too. Otherwise the rewrite below
    // could not produce all-zero pages.
    EXPECT_EQ(layout_.Entry(static_cast<int>(i)), DirectoryEntry{}) << cases[i].name;
  }
  EXPECT_EQ(layout_.Entry(20), StoredEntry(20, 768));

  pages_.calls.clear();
  ASSERT_TRUE(layout_.WriteSystemArea());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Page raw = pages_.Raw(static_cast<std::uint32_t>(i));
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](std::uint8_t b) { return b == 0; })) << cases[i].name;
  }
}

TEST_F(SystemArea, PendingMapIsMergedWholeAndEmptied) {
  // Pending blocks are merged only while a chip write is open; without this call the entries set
  // below would not reach the BlockMap.
  layout_.BeginChipWrite();
  BlockEntry mine;
  mine.SetAllocated(true);
  mine.SetClipIndex(9);
  BlockEntry bad;
  bad.SetBad(true);
  BlockEntry indexOnly;
  // Has a clip index but no allocated bit. The merge must go by whether the entry is free as a
  // whole, since testing the allocated bit alone would lose block 17.
  indexOnly.SetClipIndex(2);
  layout_.BlockMap().Set(16, bad);
  layout_.BlockMap().Set(40, mine);           // stays: its pending entry is free
  layout_.PendingMap().Set(12, mine);
  layout_.PendingMap().Set(13, mine);
  layout_.PendingMap().Set(17, indexOnly);     // in use: copied with all its bits
  ASSERT_TRUE(layout_.WriteSystemArea());

  // WriteSystemArea ends by reading the chip again, so these values have been through the flash
  // pages and are not just what the merge left in memory.
  EXPECT_EQ(layout_.BlockMap().At(12), mine);
  EXPECT_EQ(layout_.BlockMap().At(13), mine);
  EXPECT_EQ(layout_.BlockMap().At(16), bad);
  EXPECT_EQ(layout_.BlockMap().At(17), indexOnly);
  EXPECT_EQ(layout_.BlockMap().At(40), mine);
  // The test never sets blocks 0 to 11; the layout itself marks them as system, with no other bit,
  // so they cannot be given to a clip.
  for (int b = 0; b < 12; ++b) EXPECT_EQ(layout_.BlockMap().At(b).Value(), kBlockSystemBit) << "block " << b;
  EXPECT_EQ(layout_.PendingMap(), BlockMap{});
}

TEST_F(SystemArea, RoundTripAndNotifications) {
  for (int i : {0, 4, 99}) layout_.Entry(i) = StoredEntry(i, 768 + 128u * static_cast<std::uint32_t>(i));
  BlockEntry used;
  used.SetAllocated(true);
  used.SetClipIndex(4);
  layout_.BeginChipWrite();
  for (int b = 12; b < 412; ++b) layout_.PendingMap().Set(b, used);
  for (int i = 0; i < kDirectoryEntries; ++i) {
    auto slot = layout_.Thumbnail(i);
    // The factor 7 is odd, so the hundred slots begin with a hundred different byte values, and a
    // slot stored in another's place is noticed.
    for (std::size_t j = 0; j < slot.size(); ++j) slot[j] = static_cast<std::uint8_t>(i * 7 + j * 13);
  }
  const std::uint8_t* area = layout_.Thumbnail(0).data();
  // Copied before the write, because its closing read fills the same area again; a later copy
  // would only compare the chip with itself. Taking the whole area from slot 0 relies on the slots
  // lying one after another.
  const std::vector<std::uint8_t> thumbnails(area, area + kThumbnailAreaBytes);
  ASSERT_TRUE(layout_.WriteSystemArea());
  // Taken after the write, so it already includes the 400 merged pending blocks and the 12 system
  // blocks that the second model should find.
  const hd::BlockMap map = layout_.BlockMap();

  // A fresh model of the same chip sees the same.
  ChipLayout other(pages_);
  std::vector<std::string> otherEvents;
  other.Subscribe({[&](const std::string& hint) { otherEvents.push_back("hint " + hint); },
                   [&] { otherEvents.push_back("strip"); }, [&] { otherEvents.push_back("map"); }});
  ASSERT_TRUE(other.ReadSystemArea());
  for (int i = 0; i < kDirectoryEntries; ++i) EXPECT_EQ(other.Entry(i), layout_.Entry(i)) << "entry " << i;
  EXPECT_EQ(other.StoredIndices(), (std::vector<int>{0, 4, 99}));
  EXPECT_EQ(other.BlockMap(), map);
  EXPECT_TRUE(std::equal(thumbnails.begin(), thumbnails.end(), other.Thumbnail(0).data()));
  // 16384 - 12 system - 400 used blocks = 15972 free: 97 %, 7986 frames.
  const std::vector<std::string> expected{"hint 97% (7986 frames free)", "strip", "map"};
  // 15972 of 16384 is 97.48 %, shown rounded down, and a frame takes two blocks. Each callback
  // comes once per completed read, the hint first.
  EXPECT_EQ(otherEvents, expected);
  EXPECT_EQ(events_, expected) << "WriteSystemArea ends by reading the area back";
}

// A read that fails takes nothing: no model changes and nothing is redrawn.
TEST_F(SystemArea, ReadStopsAtFirstFailedPage) {
  struct Case {
    const char* name;
    int failingCall;  // 0 .. 99 directory, 100 .. 107 map, 108 .. 307 thumbnails
    std::vector<std::string> events;
  };
  const std::vector<Case> cases{{"Directory", 0, {}},
                                {"LastDirectoryPage", 99, {}},
                                {"BlockMap", 103, {}},
                                {"Thumbnails", 200, {}},
                                {"LastThumbnail", 307, {}}};
  for (const Case& c : cases) {
    FakeFlashPages pages;
    for (std::uint32_t k = 200; k < 208; ++k) pages.PokeCoded(k, Page{});
    pages.failCall = c.failingCall;
    ChipLayout layout(pages);
    std::vector<std::string> events;
    layout.Subscribe({[&](const std::string& hint) { events.push_back("hint " + hint); },
                      [&] { events.push_back("strip"); }, [&] { events.push_back("map"); }});
    EXPECT_FALSE(layout.ReadSystemArea()) << c.name;
    // Calls count from 0, so a failure at call 103, the fourth map page, must end the read after
    // 104 calls.
    EXPECT_EQ(pages.calls.size(), static_cast<std::size_t>(c.failingCall + 1)) << c.name;
    // In the later cases the whole directory has already been read well, yet no callback fires:
    // the notifications wait until the last page is in.
    EXPECT_EQ(events, c.events) << c.name;
  }
}

TEST_F(SystemArea, WriteStopsAtFirstFailure) {
  // Calls of a write: 3 erases (0, 4, 8 of the 12 prepared blocks), 100 + 8 + 200 writes.
  const std::vector<std::pair<const char*, int>> cases{
      {"FirstErase", 0}, {"ThirdErase", 2}, {"Directory", 3}, {"BlockMap", 105}, {"Thumbnail", 300}};
  for (const auto& [name, failing] : cases) {
    // Each case starts with its own chip and layout, since a write that stops halfway leaves the
    // chip erased and only partly written.
    FakeFlashPages pages;
    pages.failCall = failing;
    ChipLayout layout(pages);
    EXPECT_FALSE(layout.WriteSystemArea()) << name;
    // No call may follow the failed one: a failed erase is not followed by programming, and the
    // closing read is skipped as well.
    EXPECT_EQ(pages.calls.size(), static_cast<std::size_t>(failing + 1)) << name;
  }
}

}  // namespace
}  // namespace zantor::hd
