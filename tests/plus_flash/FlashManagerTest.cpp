// TFlash's chip operations: chip selection, channel erase, and the page code applied on
// the way to and from the chips.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "PlusFlashDevice.h"

namespace zantor::plus {
namespace {

using flashtest::Bytes;
using flashtest::PlusFlashDevice;
using flashtest::RawPage;
using Kind = wire::Request::Kind;

// Cycle-list payloads that are a header alone (chip selection).
std::vector<Bytes> Headers(const PlusFlashDevice& dev) {
  std::vector<Bytes> out;
  // Cycle lists that carry commands use the same 0x87 write, so the payload length of 4 is what
  // sets a bare header apart. Byte 0 is the chip number plus one and byte 2 is 1 to select, 0 to
  // release.
  for (const auto& r : dev.Requests())
    if (r.kind == Kind::Write && r.command == 0x87 && r.payloadSize == 4) out.emplace_back(r.Payload().begin(), r.Payload().end());
  return out;
}

// Chips that got an erase list (60 .. D0), in order.
std::vector<int> ErasedChips(const PlusFlashDevice& dev) {
  std::vector<int> out;
  // An erase list is the 4-byte header plus 10 more bytes, with the first command at offset 5. The
  // length is tested before the payload is indexed, so short headers are never read past their
  // end. Subtracting 1 turns the header's chip number back into a zero-based one.
  for (const auto& r : dev.Requests())
    if (r.kind == Kind::Write && r.command == 0x87 && r.payloadSize == 14 && r.Payload()[5] == 0x60)
      out.push_back(r.Payload()[0] - 1);
  return out;
}

TEST(ChipSelection, SendsHeadersOnlyWhenTheChipChanges) {
  PlusFlashDevice dev;
  TFlash& flash = *dev.flash;

  // Valid chips are 0 to 10. Both neighbours of that range must be refused before a request goes
  // out.
  EXPECT_FALSE(flash.SelectChip(11));
  EXPECT_FALSE(flash.SelectChip(-1));
  EXPECT_TRUE(dev.Requests().empty());

  EXPECT_TRUE(flash.SelectChip(5));
  EXPECT_TRUE(flash.SelectChip(5));
  EXPECT_THAT(Headers(dev), ::testing::ElementsAre(Bytes{0x06, 0x00, 0x01, 0x00}));

  // Each clear limits the next check to what follows it. Here it drops chip 5's selection, and the
  // one after the move to chip 0 hides that move's headers.
  dev.sim->ClearRequestLog();
  EXPECT_TRUE(flash.SelectChip(0));
  dev.sim->ClearRequestLog();
  EXPECT_TRUE(flash.SelectChip(2));
  // Moving from one chip to another releases the old one first: 01 00 00 00 lets chip 0 go, then
  // 03 00 01 00 takes chip 2.
  EXPECT_THAT(Headers(dev), ::testing::ElementsAre(Bytes{0x01, 0x00, 0x00, 0x00}, Bytes{0x03, 0x00, 0x01, 0x00}));
  EXPECT_EQ(flash.SelectedChip(), 2);

  dev.sim->ClearRequestLog();
  // Releasing with nothing selected succeeds and sends nothing, so two calls leave one header in
  // the log.
  EXPECT_TRUE(flash.ReleaseChip());
  EXPECT_TRUE(flash.ReleaseChip());
  EXPECT_THAT(Headers(dev), ::testing::ElementsAre(Bytes{0x03, 0x00, 0x00, 0x00}));
  EXPECT_EQ(flash.SelectedChip(), -1);
}

// A selection whose header went missing is not taken for done: the next one sends again.
TEST(ChipSelection, FailedSelectionIsSentAgainNextTime) {
  PlusFlashDevice dev;
  TFlash& flash = *dev.flash;
  flash.Driver()->SetAttempts(1);
  // The filter returns false for the one datagram to drop. Its 16 bytes are 12 of request header
  // and the 4-byte payload, so d[12] is the payload's first byte, and 0x05 there means chip 4.
  // With a single attempt set above, no repeat can hide the loss.
  dev.tap.SetFilter([](devsim::Direction direction, const zantor::testing::Datagram& d) {
    return !(direction == devsim::Direction::Incoming && d.size() == 16 && d[0] == 0x87 && d[12] == 0x05);
  });
  EXPECT_FALSE(flash.SelectChip(4));
  EXPECT_EQ(flash.SelectedChip(), -1);
  dev.tap.SetFilter({});
  EXPECT_TRUE(flash.SelectChip(4));
  // One header is expected: the dropped one never reached the device's log, and no release
  // precedes the second try because no chip counted as selected.
  EXPECT_THAT(Headers(dev), ::testing::ElementsAre(Bytes{0x05, 0x00, 0x01, 0x00}));
}

TEST(ChannelErase, ErasesEveryChipOfTheChannelInOrder) {
  PlusFlashDevice dev;
  EXPECT_TRUE(dev.flash->EraseChannelBlock(2, 9));
  EXPECT_THAT(ErasedChips(dev), ::testing::ElementsAre(4, 5, 6, 7));
  dev.sim->ClearRequestLog();
  // Channel 4 lies past the last channel. The call has no chips to erase, so it reports success
  // without a request.
  EXPECT_TRUE(dev.flash->EraseChannelBlock(4, 9));
  EXPECT_TRUE(dev.Requests().empty());
}

TEST(ChannelErase, StopsAtTheFirstChipThatFails) {
  // Block 9 is bad on chip 5, the second of channel 2's four chips. That leaves one chip before
  // the failure and two after it.
  PlusFlashDevice dev([](devsim::DeviceConfig& c) { c.faults.badBlocks = {{5, 9}}; });
  const Bytes data(8192, 0x3C);
  dev.sim->PokePage(6, 9 * 256, data);
  EXPECT_FALSE(dev.flash->EraseChannelBlock(2, 9));
  EXPECT_THAT(ErasedChips(dev), ::testing::ElementsAre(4, 5));
  // Chip 5 still appears in the erase list because its failure shows after the command was sent.
  // Chip 6 was filled beforehand, so its unchanged page proves the loop stopped there.
  EXPECT_EQ(RawPage(*dev.sim, 6, 9 * 256), data);
}

TEST(PageCode, WriteLeavesTheCodedImageInTheCallersBuffer) {
  PlusFlashDevice dev;
  std::array<std::uint8_t, 8192> page{};
  for (std::size_t i = 0; i < 7280; ++i) page[i] = static_cast<std::uint8_t>(i * 13);
  // The copy has to be taken before the write, which encodes the page in place and overwrites the
  // plain data.
  const std::array<std::uint8_t, 8192> data = page;
  ASSERT_TRUE(dev.flash->WriteChipPage(3, page, 4000, true));

  const Bytes stored = RawPage(*dev.sim, 3, 4000);
  EXPECT_TRUE(std::equal(page.begin(), page.end(), stored.begin()));
  // 910 groups of 9 bytes fill 8190 of the page's 8192, so the last two bytes stay 0.
  EXPECT_EQ(page[8190], 0);
  EXPECT_EQ(page[8191], 0);
  // Group 1, for example, has data bytes 8 to 15 at page offsets 9 to 16 and its check byte at 17.
  for (std::size_t g = 0; g < 910; ++g)  // groups of 8 data bytes and their check byte
    ASSERT_TRUE(std::equal(page.begin() + 9 * g, page.begin() + 9 * g + 8, data.begin() + 8 * g)) << g;

  std::array<std::uint8_t, 8192> back{};
  // Decoding closes the gaps left by the check bytes, giving 910 * 8 = 7280 data bytes, and clears
  // the rest of the buffer. With the code switched off, as in the later read, the stored image
  // comes back unchanged.
  ASSERT_TRUE(dev.flash->ReadChipPage(3, back, 4000, true, false));
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 7280, data.begin()));
  EXPECT_TRUE(std::all_of(back.begin() + 7280, back.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(dev.flash->CorrectedBits(), 0);

  ASSERT_TRUE(dev.flash->ReadChipPage(3, back, 4000, false, false));
  EXPECT_TRUE(std::equal(back.begin(), back.end(), stored.begin()));
}

TEST(PageCode, ReadRepairsFlippedBitsAndCountsThem) {
  PlusFlashDevice dev([](devsim::DeviceConfig& c) {
    // The fixed seed makes the flips the same from run to run, so the test does not pass or fail
    // by chance.
    c.faults.bitFlipRate = 0.2;
    c.faults.seed = 7;
  });
  std::array<std::uint8_t, 8192> page{};
  for (std::size_t i = 0; i < 7280; ++i) page[i] = static_cast<std::uint8_t>(i * 5 + 1);
  const std::array<std::uint8_t, 8192> data = page;
  ASSERT_TRUE(dev.flash->WriteChipPage(0, page, 900, true));

  std::array<std::uint8_t, 8192> back{};
  ASSERT_TRUE(dev.flash->ReadChipPage(0, back, 900, true, false));
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 7280, data.begin()));
  const auto flips = dev.sim->GetCounters().bitFlips;
  EXPECT_GT(dev.flash->CorrectedBits(), 0);
  // Flips in check bits are recognised but repair nothing.
  EXPECT_LE(static_cast<std::uint64_t>(dev.flash->CorrectedBits()), flips);
}

// Only the first 1024 bytes come from the chip: what the buffer held past them belongs
// to another page and must neither be passed on nor count as repaired bits.
TEST(PageCode, FirstPieceReadDecodesOnlyTheGroupsItRead) {
  PlusFlashDevice dev;
  std::array<std::uint8_t, 8192> page{};
  for (std::size_t i = 0; i < 7280; ++i) page[i] = static_cast<std::uint8_t>(i + 3);
  const std::array<std::uint8_t, 8192> data = page;
  ASSERT_TRUE(dev.flash->WriteChipPage(0, page, 255, true));

  std::array<std::uint8_t, 8192> buffer;
  buffer.fill(0x01);  // every group of this has a wrong check byte
  ASSERT_TRUE(dev.flash->ReadChipPage(0, buffer, 255, true, true));
  EXPECT_EQ(dev.flash->CorrectedBits(), 0);
  // 1024 / 9 gives 113 whole groups in 1017 bytes. The remaining 7 bytes are a cut-off group and
  // are dropped, which leaves 113 * 8 = 904 data bytes.
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 904, data.begin()));  // 113 whole groups
  EXPECT_TRUE(std::all_of(buffer.begin() + 904, buffer.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(ChipIds, ReadThroughTheChipThenReleaseIt) {
  PlusFlashDevice dev([](devsim::DeviceConfig& c) { c.nandIds = std::vector<devsim::NandId>(11, {0x2C, 0x68, 0x00, 0x27}); });
  std::array<std::uint8_t, 4> id{};
  ASSERT_TRUE(dev.flash->ReadChipId(9, id));
  EXPECT_THAT(id, ::testing::ElementsAre(0x2C, 0x68, 0x00, 0x27));
  EXPECT_EQ(dev.flash->SelectedChip(), -1);
  // Reading an id selects chip 9 (0x0A) and releases it again afterwards, so the caller is left
  // with no chip selected.
  EXPECT_THAT(Headers(dev), ::testing::ElementsAre(Bytes{0x0A, 0x00, 0x01, 0x00}, Bytes{0x0A, 0x00, 0x00, 0x00}));
}

TEST(DeviceKinds, OnlyTheNandDeviceHasChips) {
  // A device of kind 2 with no driver: chip calls must fail without reaching for the null driver,
  // while the sizes and the table remain usable.
  TFlash other(2, nullptr);
  std::array<std::uint8_t, 8192> page{};
  EXPECT_EQ(other.Driver(), nullptr);
  EXPECT_FALSE(other.SelectChip(0));
  EXPECT_FALSE(other.ReadChipPage(0, page, 0, true, false));
  EXPECT_FALSE(other.ReadChannel(0));
  // The product is 2 to the power 33, so the ll suffix is needed to keep the multiplication out of
  // int.
  EXPECT_EQ(other.ChipBytes(), 8192ll * 256 * 4096);
  EXPECT_EQ(other.Fat().BlockCount(), 4096);
  EXPECT_EQ(other.Icons().BytesPerIcon(), 12960);
}

}  // namespace
}  // namespace zantor::plus
