// Frames of a clip on the channel's chips: where they go, how their pages link, what the
// pages hold, the replay of a resumed write, and what WriteFrame refuses before it
// touches anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "PlusFlashDevice.h"
#include "platform/LittleEndian.h"

namespace zantor::plus {
namespace {

using flashtest::Bytes;
using flashtest::DataPage;
using flashtest::MakeHeader;
using flashtest::MarkEmptyFormatted;
using flashtest::PlusFlashDevice;
using flashtest::TestFrame;
using flashtest::WriteClip;

// Fill is 0 and gives two layers, FillAlpha three, FillAlphaWipe four. Each layer takes one chip,
// counted from the channel's first, so the result is also the number of chips a frame uses. The
// mode is not range-checked here.
int LayerCount(std::int32_t layerMode) { return layerMode + 2; }

// ---- rows and links ------------------------------------------------------------------

struct FrameExpect {
  int frame;
  // A frame takes 73 pages and a block of 256 holds three frames, so frame f of a clip in
  // consecutive blocks from 3 starts at 768 + 256 * (f / 3) + 73 * (f % 3). Frame 5 gives 768 +
  // 256 + 146 = 1170.
  std::uint32_t firstRow;
  std::uint32_t nextRow;  // page 72's PageLink
  // Expected on page 72 alone; the other pages of the frame must carry 0.
  std::uint8_t clipEndMark;
};

struct ClipCase {
  const char* name;
  int channel;
  std::int32_t layerMode;
  // The count in the clip header, with hold frames included.
  int frames;
  int loop;
  int entryFrames;  // the directory entry's count (hold frames left out)
  std::vector<FrameExpect> expect;
};
// GoogleTest finds PrintTo by argument-dependent lookup and uses it in failure messages, where it
// would otherwise dump the struct's raw bytes.
void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

class FrameChain : public ::testing::TestWithParam<ClipCase> {};

// Writes a whole clip through WriteClip and then reads the chips back directly, following the
// links as a reader of the clip would. The directory entry, the block map and the page links have
// to agree on where each frame lies.
TEST_P(FrameChain, RowsLinksAndMarks) {
  const ClipCase& c = GetParam();
  PlusFlashDevice dev;
  TFlash& flash = *dev.flash;
  MarkEmptyFormatted(flash.Fat());
  const int clip = 21;
  const ClipHeader header = MakeHeader(c.layerMode, c.frames, c.loop);
  ASSERT_EQ(WriteClip(flash, c.channel, clip, header), std::nullopt);

  const FatEntry& entry = flash.Fat().Directory()[clip];
  // Block 3 is the first free one, and 3 * 256 = 768.
  EXPECT_EQ(entry.FirstPage(), 768u);
  EXPECT_EQ(entry.Frames(), c.entryFrames);
  EXPECT_EQ(entry.FramesAgain(), c.entryFrames);
  EXPECT_EQ(entry.Width(), 1920);
  EXPECT_EQ(entry.Height(), 1080);
  EXPECT_TRUE(flash.Fat().IsStored(clip));

  const int first = TFlash::FirstChip(c.channel);
  for (const FrameExpect& f : c.expect) {
    SCOPED_TRACE(::testing::Message() << "frame " << f.frame);
    // Integer division turns a row into its block: rows 768, 841 and 914 all fall in block 3.
    const BlockEntry block = flash.Fat().BlockMap()[f.firstRow / 256];
    EXPECT_TRUE(block.Allocated());
    EXPECT_EQ(block.ClipIndex(), clip);
    // The layers of a frame sit at the same rows on neighbouring chips, so the links must be
    // identical on each of them.
    for (int chip = first; chip < first + LayerCount(c.layerMode); ++chip) {
      for (int p = 0; p < 73; ++p) {
        const Bytes data = DataPage(*dev.sim, chip, f.firstRow + p);
        const FramePage::Links links = FramePage::ReadLinks(data);
        const bool end = p == 72;
        // Within a frame each page points to the row after it, and page 72 leaves the frame. Frame
        // 2 begins at 914, so its page 72 is row 986 and jumps to 1024, skipping the 37 rows at
        // the end of the block that cannot hold another frame.
        ASSERT_EQ(links.PageLink, end ? f.nextRow : f.firstRow + p + 1) << "chip " << chip << " page " << p;
        ASSERT_EQ(links.FrameEndMark, end ? 0xFF : 0x00) << "chip " << chip << " page " << p;
        ASSERT_EQ(links.ClipEndMark, end ? f.clipEndMark : 0x00) << "chip " << chip << " page " << p;
        ASSERT_EQ(data[FramePage::kLinkZeroAt], 0);
        // Six bytes are enough here: the seventh byte the sum covers was just checked to be 0. The
        // total can pass 255, so it is cut to a byte before the comparison.
        const unsigned sum = data[7220] + data[7221] + data[7222] + data[7223] + data[7224] + data[7225];
        ASSERT_EQ(links.LinkSum, static_cast<std::uint8_t>(sum));
      }
    }
  }
  // The simulator counts protocol mistakes instead of failing on them. A non-zero programNotErased
  // would mean a page was written on top of old contents.
  const auto counters = dev.sim->GetCounters();
  EXPECT_EQ(counters.programNotErased, 0u);
  EXPECT_EQ(counters.nandSequenceErrors, 0u);
  EXPECT_EQ(counters.busyFlagMismatches, 0u);
}

// A looping clip ends with a link to its first row, 768. A clip that does not loop ends in hold
// frames, whose last one links back to the last real frame: with 7 real frames that is frame 6 at
// 1280, and with 2 it is frame 1 at 841. The 0xA5 mark is expected just at the end of the super
// wipe clip.
INSTANTIATE_TEST_SUITE_P(
    Clips, FrameChain,
    ::testing::Values(
        // Blocks 0 .. 2 hold the table: the first frame takes block 3; frame 2 links to
        // the block frame 3 will take.
        ClipCase{"Clip1LoopingSixFrames", 0, LayerMode::Fill, 6, 1, 6,
                 {{0, 768, 841, 0}, {1, 841, 914, 0}, {2, 914, 1024, 0}, {3, 1024, 1097, 0}, {5, 1170, 768, 0}}},
        ClipCase{"LoopingFourFramesEndsOnFirstPage", 1, LayerMode::Fill, 4, 1, 4,
                 {{2, 914, 1024, 0}, {3, 1024, 768, 0}}},
        // 7 real frames and 3 hold frames: the last hold frame links to frame 6.
        ClipCase{"HoldingTenFrames", 0, LayerMode::Fill, 10, 0, 7,
                 {{5, 1170, 1280, 0}, {6, 1280, 1353, 0}, {8, 1426, 1536, 0}, {9, 1536, 1280, 0}}},
        ClipCase{"SuperWipeClipEndOnAllFourChips", 2, LayerMode::FillAlphaWipe, 5, 0, 2,
                 {{0, 768, 841, 0}, {3, 1024, 1097, 0}, {4, 1097, 841, 0xA5}}},
        ClipCase{"LogoOnThreeChips", 3, LayerMode::FillAlpha, 2, 1, 2, {{0, 768, 841, 0}, {1, 841, 768, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- page contents -------------------------------------------------------------------

struct LayoutCase {
  const char* name;
  int channel;
  std::int32_t layerMode;
  // Whether the frame is built with samples and the header announces them.
  bool audio;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class FrameLayout : public ::testing::TestWithParam<LayoutCase> {};

// Slot j of a picture page holds a 0 byte and then the 480 bytes of stored row
// 15 (p - 1) + j; everything up to the link fields that no slot covers is 0.
void ExpectSlots(const Bytes& data, int p, const std::function<std::uint8_t(std::size_t row, std::size_t x)>& byte) {
  // 15 slots of 481 bytes take 7215 bytes, which leaves offsets 7215 to 7219 as padding before the
  // link fields at 7220. A failed ASSERT returns from this helper but not from its caller, so
  // later pages are still compared.
  for (int j = 0; j < 15; ++j) {
    // Pages 1 to 72 cover 72 * 15 = 1080 rows. Page 2 starts with row 15, and slot 14 of page 72
    // holds row 1079.
    const std::size_t row = static_cast<std::size_t>(15 * (p - 1) + j);
    ASSERT_EQ(data[481 * j], 0) << "slot " << j;
    for (std::size_t x = 0; x < 480; ++x) ASSERT_EQ(data[481 * j + 1 + x], byte(row, x)) << "row " << row << " x " << x;
  }
  for (std::size_t i = 15 * 481; i < 7220; ++i) ASSERT_EQ(data[i], 0) << i;
}

// Writes a single frame and compares the sound page and the outermost picture pages byte by byte
// with the planes it was made from. The first frame starts at row 768, so page p is found at 768 +
// p on the chip of its layer.
TEST_P(FrameLayout, PagesHoldAudioAndRowsOfTheirLayer) {
  const LayoutCase& c = GetParam();
  PlusFlashDevice dev;
  MarkEmptyFormatted(dev.flash->Fat());
  const ClipHeader header = MakeHeader(c.layerMode, 1, 1, c.audio ? 1 : 0);
  const TestFrame frame(c.layerMode, 0, c.audio);
  ASSERT_TRUE(dev.flash->WriteFrame(c.channel, 0, 0, -1, &header, frame.Planes()));

  const int first = TFlash::FirstChip(c.channel);
  // Coded planes have 480 bytes per luma row and 240 per chroma row. FillAlpha takes full-size
  // planes with strides of 1920 and 960, yet a slot still holds 480 bytes, so what is expected
  // there is the first 480 bytes of each luma row.
  const bool coded = c.layerMode != LayerMode::FillAlpha;
  const std::size_t yStride = coded ? 480 : 1920;
  const std::size_t cStride = coded ? 240 : 960;

  // Page 0: left samples on the luma chip, right ones on the chroma chip, none on keys.
  for (int l = 0; l < LayerCount(c.layerMode); ++l) {
    SCOPED_TRACE(::testing::Message() << "layer " << l);
    const Bytes data = DataPage(*dev.sim, first + l, 768);
    // The source interleaves 16-bit left and right samples, four bytes per pair, and each chip
    // keeps one side. For i = 1 on the chroma chip, page bytes 2 and 3 come from audio bytes 6 and
    // 7. 1920 samples fill 3840 bytes, and the rest up to the links is 0.
    for (std::size_t i = 0; i < 1920; ++i) {
      const bool sound = c.audio && l < 2;
      ASSERT_EQ(data[2 * i], sound ? frame.audio[4 * i + 2 * l] : 0) << i;
      ASSERT_EQ(data[2 * i + 1], sound ? frame.audio[4 * i + 2 * l + 1] : 0) << i;
    }
    for (std::size_t i = 3840; i < 7220; ++i) ASSERT_EQ(data[i], 0) << i;
  }

  // Two 4-bit codes share a byte with the earlier one in the low nibble: k = 2 reads the low half
  // of byte 1 and k = 3 its high half. The offset at is where the row starts in the plane.
  const auto code = [](const Bytes& plane, std::size_t at, std::size_t k) {
    const std::uint8_t b = plane[at + k / 2];
    return k % 2 == 0 ? (b & 0x0F) : (b >> 4);
  };
  // Stepping by 71 visits pages 1 and 72, so both ends of the row numbering are covered without
  // comparing the pages between.
  for (int p = 1; p <= 72; p += 71) {  // the first and the last picture page
    SCOPED_TRACE(::testing::Message() << "page " << p);
    ExpectSlots(DataPage(*dev.sim, first, 768 + p), p,
                [&](std::size_t row, std::size_t x) { return frame.y[row * yStride + x]; });
    // 240 bytes of Cr codes and 240 of Cb codes per row give 480 pairs, one per slot byte. Uncoded
    // chroma alternates whole bytes instead, Cr at even positions and Cb at odd ones.
    ExpectSlots(DataPage(*dev.sim, first + 1, 768 + p), p, [&](std::size_t row, std::size_t x) -> std::uint8_t {
      if (coded) return static_cast<std::uint8_t>(code(frame.cr, row * cStride, x) << 4 | code(frame.cb, row * cStride, x));
      return x % 2 == 0 ? frame.cr[row * cStride + x / 2] : frame.cb[row * cStride + x / 2];
    });
    // The comparison relies on the order of the modes: alpha is present from FillAlpha upwards,
    // while the wipe plane belongs to the highest mode alone.
    if (c.layerMode >= LayerMode::FillAlpha)
      ExpectSlots(DataPage(*dev.sim, first + 2, 768 + p), p,
                  [&](std::size_t row, std::size_t x) { return frame.alpha[row * yStride + x]; });
    if (c.layerMode == LayerMode::FillAlphaWipe)
      ExpectSlots(DataPage(*dev.sim, first + 3, 768 + p), p,
                  [&](std::size_t row, std::size_t x) { return frame.wipe[row * yStride + x]; });
  }
  // Chips past the layer mode's are left alone.
  for (int chip = first + LayerCount(c.layerMode); chip < 11; ++chip) EXPECT_TRUE(dev.sim->ProgrammedRows(chip).empty());
}

// The audio cases on three and four chips matter most for page 0, since they show that the key
// layers stay silent while the first two carry sound.
INSTANTIATE_TEST_SUITE_P(Modes, FrameLayout,
                         ::testing::Values(LayoutCase{"ClipWithAudio", 0, LayerMode::Fill, true},
                                           LayoutCase{"ClipWithoutAudio", 1, LayerMode::Fill, false},
                                           LayoutCase{"LogoUncoded", 3, LayerMode::FillAlpha, true},
                                           LayoutCase{"SuperWipe", 2, LayerMode::FillAlphaWipe, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Chroma codes of the same position share a byte: Cr in the high nibble, Cb in the low.
TEST(FramePageLayout, ChromaCodesInterleave) {
  Bytes cr(240 * 1080, 0), cb(240 * 1080, 0), page(7280, 0);
  cr[0] = 0x21;  // codes 1, 2
  cb[0] = 0x43;  // codes 3, 4
  FramePage::PackChroma(page, cr, cb, LayerMode::Fill, 1);
  // Byte 0 is the slot's leading zero. Position 0 pairs Cr code 1 with Cb code 3 as 0x13, and
  // position 1 pairs 2 with 4 as 0x24.
  EXPECT_THAT(std::span(page).subspan(0, 3), ::testing::ElementsAre(0x00, 0x13, 0x24));

  Bytes crFull(960 * 1080, 0), cbFull(960 * 1080, 0);
  crFull[0] = 0x11, cbFull[0] = 0x22, crFull[1] = 0x33, cbFull[1] = 0x44;
  // The same page buffer is packed again, so the bytes of the coded layout must be overwritten,
  // not merged with the new ones.
  FramePage::PackChroma(page, crFull, cbFull, LayerMode::FillAlpha, 1);
  EXPECT_THAT(std::span(page).subspan(0, 5), ::testing::ElementsAre(0x00, 0x11, 0x22, 0x33, 0x44));
}

TEST(FramePageLayout, LinkSumCoversTheSevenBytesBeforeIt) {
  Bytes page(7280, 0);
  FramePage::PutLinks(page, 0x01020304, 0xFF, 0xA5);
  // The link is stored low byte first. Its four bytes add up to 0x0A, and with 0xFF and 0xA5 the
  // sum is 0x1AE, of which 0xAE is kept.
  EXPECT_THAT(std::span(page).subspan(7220, 8), ::testing::ElementsAre(0x04, 0x03, 0x02, 0x01, 0xFF, 0xA5, 0x00,
                                                                      (0x0A + 0xFF + 0xA5) & 0xFF));
}

// ---- resuming ------------------------------------------------------------------------

// An interrupted write leaves the flash table without the clip; the window reads the
// table again and resumes at a block boundary. Frames below the resume frame are only
// accounted; the first frame written again erases its block on every chip first.
TEST(FrameWriterResume, ReplaysWithoutRequestsAndErasesAtTheResumeFrame) {
  PlusFlashDevice dev;
  TFlash& flash = *dev.flash;
  // Nine frames fill blocks 3, 4 and 5 exactly, three to a block, so frame 6 is the first one in
  // block 5.
  const ClipHeader header = MakeHeader(LayerMode::Fill, 9, 1);
  MarkEmptyFormatted(flash.Fat());
  for (int b = 0; b < 8; ++b) {  // the write stops inside frame 8's block
    const TestFrame frame(header.LayerMode, b, false);
    ASSERT_TRUE(flash.WriteFrame(0, 7, b, -1, &header, frame.Planes()));
  }
  // Taken after eight written frames and compared further down with the entry after six replayed
  // ones. They match because the entry does not depend on how far the write has got.
  const auto interrupted = flash.Fat().Directory()[7];

  // Puts the table back to its state without the clip. The chips keep their programmed pages,
  // which is what makes the erase at the resume frame necessary.
  MarkEmptyFormatted(flash.Fat());
  dev.sim->ClearRequestLog();
  for (int b = 0; b < 6; ++b) {
    const TestFrame frame(header.LayerMode, b, false);
    ASSERT_TRUE(flash.WriteFrame(0, 7, b, 6, &header, frame.Planes()));
    ASSERT_TRUE(dev.Requests().empty()) << "frame " << b;
  }
  EXPECT_EQ(flash.Fat().Directory()[7], interrupted);

  for (int b = 6; b < 9; ++b) {
    const TestFrame frame(header.LayerMode, b, false);
    ASSERT_TRUE(flash.WriteFrame(0, 7, b, 6, &header, frame.Planes()));
  }
  // Cycle lists in order: the erases of block 5 (row 1280) on chips 0 and 1 come first.
  std::vector<std::pair<int, std::uint8_t>> lists;  // chip, first command
  for (const auto& r : dev.Requests()) {
    const auto payload = r.Payload();
    // The size test skips the 4-byte selection headers, so that payload[5] exists and is the
    // list's first command.
    if (r.command == 0x87 && payload.size() > 5) lists.emplace_back(payload[0] - 1, payload[5]);
  }
  // An ASSERT, because the lines below index into the list and a shorter one would be read out of
  // bounds.
  ASSERT_GE(lists.size(), 3u);
  EXPECT_EQ(lists[0], std::make_pair(0, std::uint8_t{0x60}));
  EXPECT_EQ(lists[2], std::make_pair(1, std::uint8_t{0x60}));  // after chip 0's status poll
  std::vector<std::uint32_t> erasedRows;
  for (const auto& r : dev.Requests())
    if (r.command == 0x87 && r.payloadSize == 14 && r.Payload()[5] == 0x60)
      erasedRows.push_back(r.Payload()[7] | r.Payload()[9] << 8 | r.Payload()[11] << 16);
  // The row is spread over payload bytes 7, 9 and 11, lowest first; 1280 is 0x0500, so byte 9
  // holds 5. Two erases mean one per chip: frames 7 and 8 share the block with frame 6 and must
  // not erase it again.
  EXPECT_THAT(erasedRows, ::testing::ElementsAre(1280u, 1280u));

  // Frames 6 .. 8 went where the first write put them; nothing was programmed twice.
  EXPECT_EQ(FramePage::ReadLinks(DataPage(*dev.sim, 0, 1280 + 72)).PageLink, 1353u);
  // Frame 8 is the last of a looping clip, so its page 72 leads back to the clip's first row.
  // Looking at chip 1 here and chip 0 above covers both layers.
  EXPECT_EQ(FramePage::ReadLinks(DataPage(*dev.sim, 1, 1426 + 72)).PageLink, 768u);
  EXPECT_EQ(dev.sim->GetCounters().programNotErased, 0u);
  // Page 1 of frame 8 begins with the leading zero of slot 0, so byte 1 is the first luma byte of
  // row 0.
  EXPECT_EQ(DataPage(*dev.sim, 0, 1426 + 1)[1], TestFrame(LayerMode::Fill, 8, false).y[0]);
}

// The continue contract: a resume frame inside a block is refused (its block was erased
// only up to the frame the interrupted write reached), and a continue whose replayed
// allocation lands elsewhere than the clip's first page says so.
TEST(FrameWriterResume, ContinueContractIsGuarded) {
  PlusFlashDevice dev;
  TFlash& flash = *dev.flash;
  const ClipHeader header = MakeHeader(LayerMode::Fill, 9, 1);
  MarkEmptyFormatted(flash.Fat());
  const TestFrame first(header.LayerMode, 0, false);
  // None of these is a multiple of three, the number of frames in a block. Frame 3 starts a block
  // and is accepted further down.
  for (const int resume : {1, 2, 4, 5, 7}) {
    EXPECT_FALSE(flash.WriteFrame(0, 7, 0, resume, &header, first.Planes())) << resume;
    EXPECT_EQ(flash.LastWriteFailure(), TFlash::WriteFailure::ResumeNotAtBlock) << resume;
  }
  EXPECT_TRUE(dev.Requests().empty());

  // With resume frame 3, frame 0 is replayed, not written, but it still allocates its block. That
  // makes ClipFirstPage known before anything is sent.
  ASSERT_TRUE(flash.WriteFrame(0, 7, 0, 3, &header, first.Planes()));
  const std::uint32_t firstPage = flash.ClipFirstPage();
  EXPECT_EQ(firstPage, 768u);

  // Another clip took block 3 meanwhile: the replay would start at block 4.
  MarkEmptyFormatted(flash.Fat());
  // With block 3 taken, the replay would allocate block 4 and start at 1024, while the expected
  // first page is 768. Going on would mix new frames with ones that lie elsewhere.
  flash.Fat().BlockMap()[3].SetAllocated(true);
  flash.ExpectFirstPage(firstPage);
  EXPECT_FALSE(flash.WriteFrame(0, 7, 0, 3, &header, first.Planes()));
  EXPECT_EQ(flash.LastWriteFailure(), TFlash::WriteFailure::AllocationChanged);
  // Started anew, the clip is written wherever the table now has room.
  EXPECT_TRUE(flash.WriteFrame(0, 7, 0, -1, &header, first.Planes()));
  EXPECT_EQ(flash.ClipFirstPage(), 1024u);
}

// ---- refusals ------------------------------------------------------------------------

struct FrameCall {
  int channel = 0;
  int clip = 3;
  int frame = 0;
  ClipHeader header = MakeHeader(LayerMode::Fill, 4, 1);
  bool withHeader = true;
  FramePlanes planes;
};

struct RefusalCase {
  const char* name;
  // Receives the call to alter, the device for cases that need some table state first, and a frame
  // with all four layers for the super wipe cases.
  std::function<void(FrameCall&, TFlash&, const TestFrame&)> change;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class FrameRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(FrameRefusal, FailsBeforeTouchingTableOrChips) {
  PlusFlashDevice dev;
  TFlash& flash = *dev.flash;
  MarkEmptyFormatted(flash.Fat());
  // FramePlanes holds views into these frames, so both have to live until WriteFrame has returned.
  const TestFrame fill(LayerMode::Fill, 0, true);
  const TestFrame superWipe(LayerMode::FillAlphaWipe, 0, true);
  FrameCall call;
  call.planes = fill.Planes();
  // The change must run before the snapshots below, because a case may alter the table itself, as
  // the one with a frame past the clip does when it replays frame 0.
  GetParam().change(call, flash, superWipe);
  const std::vector<BlockEntry> map(flash.Fat().BlockMap().begin(), flash.Fat().BlockMap().end());
  const std::vector<FatEntry> directory(flash.Fat().Directory().begin(), flash.Fat().Directory().end());
  dev.sim->ClearRequestLog();

  EXPECT_FALSE(flash.WriteFrame(call.channel, call.clip, call.frame, -1, call.withHeader ? &call.header : nullptr,
                                call.planes));
  EXPECT_TRUE(dev.Requests().empty());
  EXPECT_TRUE(std::equal(map.begin(), map.end(), flash.Fat().BlockMap().begin()));
  EXPECT_TRUE(std::equal(directory.begin(), directory.end(), flash.Fat().Directory().begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FrameRefusal,
    ::testing::Values(
        RefusalCase{"NoHeader", [](FrameCall& c, TFlash&, const TestFrame&) { c.withHeader = false; }},
        RefusalCase{"SignatureZero", [](FrameCall&, TFlash& f, const TestFrame&) { f.Fat().SetSignature(0); }},
        // A map cleared in memory (signature kept) would hand out the table's own blocks.
        RefusalCase{"SystemBlocksNotMarked", [](FrameCall&, TFlash& f, const TestFrame&) { f.Fat().Clear(); }},
        RefusalCase{"FewerFreeBlocksThanTheClipNeeds",
                    [](FrameCall& c, TFlash& f, const TestFrame&) {
                      c.header = MakeHeader(LayerMode::Fill, 10, 1);  // four blocks
                      const auto map = f.Fat().BlockMap();
                      for (std::size_t b = 3; b + 3 < map.size(); ++b) map[b].SetBad(true);
                    }},
        RefusalCase{"ChannelFour", [](FrameCall& c, TFlash&, const TestFrame&) { c.channel = 4; }},
        RefusalCase{"ClipIndex100", [](FrameCall& c, TFlash&, const TestFrame&) { c.clip = 100; }},
        RefusalCase{"NegativeClipIndex", [](FrameCall& c, TFlash&, const TestFrame&) { c.clip = -1; }},
        RefusalCase{"CrMissing", [](FrameCall& c, TFlash&, const TestFrame&) { c.planes.Cr = {}; }},
        RefusalCase{"ShortLumaPlane", [](FrameCall& c, TFlash&, const TestFrame&) { c.planes.Y = c.planes.Y.first(480 * 1079); }},
        RefusalCase{"ShortAudio", [](FrameCall& c, TFlash&, const TestFrame&) { c.planes.Audio = c.planes.Audio.first(3840); }},
        RefusalCase{"SuperWipeWithoutWipe",
                    [](FrameCall& c, TFlash&, const TestFrame& sw) {
                      c.channel = 2;
                      c.header = MakeHeader(LayerMode::FillAlphaWipe, 4, 0);
                      c.planes = sw.Planes();
                      c.planes.Wipe = {};
                    }},
        RefusalCase{"LogoWithoutAlpha",
                    [](FrameCall& c, TFlash&, const TestFrame&) {
                      c.channel = 3;
                      c.planes.Alpha = {};
                    }},
        // Four layers on a two-chip channel would land on the next channel's chips.
        RefusalCase{"SuperWipeModeOnClip1",
                    [](FrameCall& c, TFlash&, const TestFrame& sw) {
                      c.header = MakeHeader(LayerMode::FillAlphaWipe, 4, 0);
                      c.planes = sw.Planes();
                    }},
        RefusalCase{"UnknownLayerMode", [](FrameCall& c, TFlash&, const TestFrame&) { c.header.LayerMode = 3; }},
        RefusalCase{"FrameOneBeforeFrameZero", [](FrameCall& c, TFlash&, const TestFrame&) { c.frame = 1; }},
        RefusalCase{"FramePastTheClip",
                    [](FrameCall& c, TFlash& f, const TestFrame&) {
                      c.header.Frames = 1;
                      ASSERT_TRUE(f.WriteFrame(0, c.clip, 0, 1, &c.header, c.planes));  // replayed only
                      c.frame = 1;
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a full channel --------------------------------------------------------------------

struct FullCase {
  const char* name;
  int freeBlocks;  // at the channel's end
  int frames;
  // Index of the first frame whose write is refused, or empty when the whole clip fits.
  std::optional<int> failingFrame;
};
void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class FrameAllocation : public ::testing::TestWithParam<FullCase> {};

// Replayed frames (resume frame past the clip) allocate exactly as written ones do.
TEST_P(FrameAllocation, TakesFreeBlocksUntilNoneIsLeft) {
  const FullCase& c = GetParam();
  // No driver is needed, since replayed frames change the table and send nothing.
  TFlash flash(TFlash::kNandDevice, nullptr);
  MarkEmptyFormatted(flash.Fat());
  const auto map = flash.Fat().BlockMap();
  // Fills the blocks from 3 up to the free ones at the end. With one free block the loop marks 3
  // to 4094 and leaves 4095. The count is added to b, not taken from the size, so the unsigned
  // arithmetic cannot wrap below zero.
  for (std::size_t b = 3; b + static_cast<std::size_t>(c.freeBlocks) < map.size(); ++b) map[b] = BlockEntry(0x0321);
  const ClipHeader header = MakeHeader(LayerMode::Fill, c.frames, 1);
  EXPECT_EQ(WriteClip(flash, 0, 4, header, c.frames), c.failingFrame);
  if (!c.failingFrame) {
    // For one free block the clip has to start at 4095 * 256 = 1048320. No free block may be left
    // afterwards, which shows that the clip used up what there was.
    EXPECT_EQ(flash.Fat().Directory()[4].FirstPage(), static_cast<std::uint32_t>(4096 - c.freeBlocks) * 256);
    EXPECT_EQ(flash.Fat().FirstFreeBlock(), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Channel, FrameAllocation,
                         ::testing::Values(FullCase{"LastBlockTakesAThreeFrameClip", 1, 3, std::nullopt},
                                           // Refused before its first block is erased.
                                           FullCase{"FourFramesInOneBlockRefusedAtFrameZero", 1, 4, 0},
                                           FullCase{"SevenFramesInTwoBlocksRefusedAtFrameZero", 2, 7, 0},
                                           FullCase{"TwoBlocksTakeSixFrames", 2, 6, std::nullopt},
                                           FullCase{"NoFreeBlockAtAll", 0, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- blocks that went bad after the format --------------------------------------------

struct WentBadCase {
  const char* name;
  std::vector<devsim::BadBlock> refusing;  // free in the table, refusing the erase
  std::vector<int> clipBlocks;             // where the six frames land
};
void PrintTo(const WentBadCase& c, std::ostream* os) { *os << c.name; }

class BlockWentBad : public ::testing::TestWithParam<WentBadCase> {};

// A block that refuses its erase is marked Bad, on the device's table at once, and the
// clip takes the next free one; nothing links into the bad block, and a continue's replay
// from the device's table lands where the write went.
TEST_P(BlockWentBad, IsMarkedAndPassedOver) {
  const WentBadCase& c = GetParam();
  PlusFlashDevice dev([&](devsim::DeviceConfig& config) { config.faults.badBlocks = c.refusing; });
  TFlash& flash = *dev.flash;
  MarkEmptyFormatted(flash.Fat());
  const ClipHeader header = MakeHeader(LayerMode::Fill, 6, 1);
  ASSERT_EQ(WriteClip(flash, 0, 7, header), std::nullopt);
  EXPECT_EQ(flash.Fat().BlocksOf(7), c.clipBlocks);
  for (const auto& bad : c.refusing) EXPECT_TRUE(flash.Fat().BlockMap()[bad.block].Bad()) << bad.block;
  const auto first = static_cast<std::uint32_t>(c.clipBlocks[0] * 256);
  const auto second = static_cast<std::uint32_t>(c.clipBlocks[1] * 256);
  EXPECT_EQ(flash.Fat().Directory()[7].FirstPage(), first);
  EXPECT_EQ(FramePage::ReadLinks(DataPage(*dev.sim, 0, first + 146 + 72)).PageLink, second);
  EXPECT_EQ(FramePage::ReadLinks(DataPage(*dev.sim, 1, second + 146 + 72)).PageLink, first);
  EXPECT_EQ(dev.sim->GetCounters().programNotErased, 0u);

  // The device's table knows the marks but not the clip, which was never saved.
  flash.Fat().Clear();
  ASSERT_TRUE(flash.ReadChannelTable(0));
  ASSERT_TRUE(flash.Fat().Formatted());
  EXPECT_FALSE(flash.Fat().IsStored(7));
  for (const auto& bad : c.refusing) EXPECT_TRUE(flash.Fat().BlockMap()[bad.block].Bad()) << bad.block;
  ASSERT_EQ(WriteClip(flash, 0, 7, header, header.Frames), std::nullopt);  // replayed only
  EXPECT_EQ(flash.Fat().BlocksOf(7), c.clipBlocks);
}

INSTANTIATE_TEST_SUITE_P(
    Channel, BlockWentBad,
    ::testing::Values(WentBadCase{"FirstBlock", {{0, 3}}, {4, 5}},
                      WentBadCase{"NextBlockOnTheChromaChip", {{1, 4}}, {3, 5}},
                      WentBadCase{"TwoInARow", {{0, 4}, {1, 5}}, {3, 6}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the clip header -----------------------------------------------------------------

TEST(ClipHeaderRecord, SeventeenLittleEndianFieldsInOrder) {
  ClipHeader h = MakeHeader(LayerMode::FillAlphaWipe, 103, 0, 1);
  h.WrapFrames = 1;
  h.SourceWidth = 720;
  h.SourceHeight = 576;
  const auto bytes = h.ToBytes();
  EXPECT_THAT(std::span(bytes).first(8), ::testing::ElementsAre(0xFF, 0x11, 0xAA, 0x55, 2, 0, 0, 0));
  // Seventeen fields of four bytes make a 68-byte record. Most neighbouring fields differ, but the
  // run of ones from index 2 to 6 would not reveal a swap among those five.
  const std::vector<std::uint32_t> fields{0x55AA11FF, 2, 1, 1, 1, 1, 1, 103, 0, 960, 1080, 720, 576, 1920, 1080, 90, 72};
  for (std::size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(GetU32LE(bytes, 4 * i), fields[i]) << "field " << i;
  EXPECT_EQ(ClipHeader::Parse(bytes), h);
}

TEST(ClipHeaderRecord, ParseRejectsWrongMagicAndShortRecords) {
  auto bytes = MakeHeader(LayerMode::Fill, 4, 1).ToBytes();
  // One byte short of the full 68, with the magic still intact, so the length alone must cause the
  // refusal.
  EXPECT_EQ(ClipHeader::Parse(std::span(bytes).first(67)), std::nullopt);
  // Byte 3 is the highest byte of the little-endian magic, 0x55 in a valid record. The length is
  // right this time, which leaves the magic as the reason.
  bytes[3] = 0x56;
  EXPECT_EQ(ClipHeader::Parse(bytes), std::nullopt);
}

}  // namespace
}  // namespace zantor::plus
