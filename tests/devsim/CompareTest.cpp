// Comparing two devices' contents: what the fault soak relies on to call a write exact.
#include <gtest/gtest.h>

#include "devsim/Fixture.h"
#include "devsim/StateCompare.h"
#include "devsim/StateFolder.h"
#include "support/TempDir.h"

namespace zantor::devsim::testing {
namespace {

using wire::Generation;

// Both images start with the same two pages, then only the second is changed, so each reported
// difference comes from the case itself.
TEST(DevsimCompare, FindsEveryDifferingPageAndRegister) {
  struct Case {
    const char* name;
    std::function<void(DeviceImage&)> change;  // applied to the second image
    // Each entry gives the page's two coordinates, the offset of the first differing byte and the
    // number of differing bytes. Flipping bytes 100 and 8191 therefore yields 100 and 2.
    std::vector<PageDifference> pages;
    std::vector<std::size_t> registers;
  };
  Bytes patched = PatternPage(1);
  // XOR with a nonzero mask guarantees a different byte whatever the pattern holds there.
  patched[100] ^= 0x01;
  patched[8191] ^= 0x80;
  const std::vector<Case> cases = {
      {"identical", [](DeviceImage&) {}, {}, {}},
      {"two bytes of one page", [&](DeviceImage& d) { d.flash.Poke(2, 300, patched); }, {{2, 300, 100, 2}}, {}},
      {"a page the other side never programmed",
       [](DeviceImage& d) { d.flash.Poke(10, 5, Bytes(16, 0x00)); },
       {{10, 5, 0, 16}},
       {}},
      {"a page erased on one side", [](DeviceImage& d) { d.flash.EraseBlock(0, 0); }, {{0, 7, 0, kPageSize}}, {}},
      {"a page programmed with FF equals an erased one",
       [](DeviceImage& d) { d.flash.Poke(4, 4, Bytes(kPageSize, 0xFF)); },
       {},
       {}},
      {"register bytes",
       [](DeviceImage& d) { d.registers.Poke(800, Bytes{3, 1}); },
       {},
       {800, 801}},
  };
  for (const Case& c : cases) {
    DeviceImage a(Generation::Plus), b(Generation::Plus);
    for (DeviceImage* d : {&a, &b}) {
      // All zeros differ from erased flash in every byte, so the erase case can expect a count of
      // kPageSize; a patterned page contains some FF bytes that would match.
      d->flash.Poke(0, 7, Bytes(kPageSize, 0x00));
      d->flash.Poke(2, 300, PatternPage(1));
    }
    c.change(b);
    const ImageDifferences found = CompareImages(a, b);
    EXPECT_EQ(found.pages, c.pages) << c.name;
    EXPECT_EQ(found.registers, c.registers) << c.name;
    EXPECT_EQ(found.Same(), c.pages.empty() && c.registers.empty()) << c.name << ": " << found.Summary();
  }
}

// Row 10 and register 0 differ, yet the images count as the same while the filter and the false
// flag exclude them. The final comparison uses the defaults and must see the differences again.
TEST(DevsimCompare, TheFilterChoosesThePagesAndRegistersCanBeLeftOut) {
  DeviceImage a(Generation::HD), b(Generation::HD);
  a.flash.Poke(0, 10, PatternPage(1));  // the system area, rewritten by every write
  b.flash.Poke(0, 10, PatternPage(2));
  a.flash.Poke(0, 5000, PatternPage(3));
  b.flash.Poke(0, 5000, PatternPage(3));
  b.registers.Poke(0, Bytes{1});
  const auto outsideSystemArea = [](int, std::uint32_t row) { return row >= 768; };
  const ImageDifferences found = CompareImages(a, b, outsideSystemArea, false);
  EXPECT_TRUE(found.Same()) << found.Summary();
  // Only row 5000 passes the filter, which shows that the result comes from a real comparison and
  // that pages programmed on neither side are not counted.
  EXPECT_EQ(found.pagesCompared, 1u);
  EXPECT_FALSE(CompareImages(a, b).Same());
}

// A failed load returns null and leaves a message, so a missing folder can't pass for an empty
// device. A folder saved for HD is also refused when loaded as Plus.
TEST(DevsimCompare, ImagesLoadFromStateFoldersAndAMissingFolderIsAnError) {
  zantor::testing::TempDir dir;
  DeviceImage saved(Generation::HD);
  saved.flash.Poke(11, 99, PatternPage(9));
  saved.registers.Poke(1439, Bytes{0x42});
  std::string error;
  ASSERT_TRUE(StateFolder(dir.Path() / "a").Save(Generation::HD, saved.flash, saved.registers, error)) << error;

  const auto loaded = LoadDeviceImage(dir.Path() / "a", Generation::HD, error);
  ASSERT_NE(loaded, nullptr) << error;
  EXPECT_TRUE(CompareImages(saved, *loaded).Same());
  EXPECT_EQ(LoadDeviceImage(dir.Path() / "missing", Generation::HD, error), nullptr);
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
  EXPECT_EQ(LoadDeviceImage(dir.Path() / "a", Generation::Plus, error), nullptr) << "another generation's state";
}

}  // namespace
}  // namespace zantor::devsim::testing
