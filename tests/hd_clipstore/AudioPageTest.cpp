/*
 * Checks how one channel of interleaved 16-bit stereo is laid into the first 8192-byte page of a
 * frame buffer. Stereo builds the input from two sample formulas, and the parameterized test
 * recomputes the same formulas to judge the page word by word. The rest of that page must be zero
 * and the next page must keep its marker bytes. A separate test covers a buffer too short for a
 * page.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Pictures.h"
#include "hd_clipstore/FrameConversion.h"

namespace zantor {
namespace {

using testing::kUntouched;
using testing::MarkedFrameBuffer;
using testing::PageOf;

// The two channels run in opposite directions with different steps, so a swapped channel or
// shifted sample shows up. The cast wraps large values: sample 1697 is 32789 and becomes -32747,
// which exercises the full 16-bit range.
std::int16_t LeftSample(int i) { return static_cast<std::int16_t>(i * 37 - 30000); }
std::int16_t RightSample(int i) { return static_cast<std::int16_t>(20000 - i * 53); }

// Interleaved little-endian stereo: left, right, left, right, ...
std::vector<std::uint8_t> Stereo(int pairs) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < pairs; ++i) {
    for (std::int16_t s : {LeftSample(i), RightSample(i)}) {
      bytes.push_back(static_cast<std::uint8_t>(s & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
    }
  }
  return bytes;
}

struct AudioCase {
  std::string name;
  int stereoPairs;
  // 0 picks the left samples and 1 the right; with hd::kNoAudio the page is expected silent
  // although stereo data is present.
  int channel;
  int audibleSamples;  // samples of the channel expected at the start of the page
};
void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.name; }

class FillAudioPageTest : public ::testing::TestWithParam<AudioCase> {};

TEST_P(FillAudioPageTest, PageHoldsOneChannelThenZeros) {
  const AudioCase& c = GetParam();
  std::vector<std::uint8_t> buffer = MarkedFrameBuffer();
  const std::vector<std::uint8_t> stereo = Stereo(c.stereoPairs);
  ASSERT_TRUE(FillAudioPage(buffer, stereo, c.channel));

  const auto page = PageOf(buffer, 0);
  // One frame takes 1920 samples, or 3840 bytes. With 100 input pairs, samples 100 to 1919 must
  // read 0; with 2500 pairs, the surplus is ignored.
  for (int i = 0; i < 1920; ++i) {
    const auto word = static_cast<std::int16_t>(page[2 * i] | (page[2 * i + 1] << 8));
    const std::int16_t expected = i < c.audibleSamples ? (c.channel == 0 ? LeftSample(i) : RightSample(i)) : 0;
    ASSERT_EQ(word, expected) << "sample " << i;
  }
  for (std::size_t i = 3840; i < 8192; ++i) ASSERT_EQ(page[i], 0) << "byte " << i;
  for (std::uint8_t b : PageOf(buffer, 1)) ASSERT_EQ(b, kUntouched);
}

INSTANTIATE_TEST_SUITE_P(
    Channels, FillAudioPageTest,
    ::testing::Values(AudioCase{"LeftChannelForLumaChips", 1920, 0, 1920},
                      AudioCase{"RightChannelForChromaChips", 1920, 1, 1920},
                      AudioCase{"NoAudioGivesSilence", 0, 0, 0},
                      AudioCase{"ChipWithoutAudioGetsSilence", 1920, hd::kNoAudio, 0},
                      AudioCase{"ShortAudioEndsInSilence", 100, 1, 100},
                      AudioCase{"LongerAudioTakesOneFrame", 2500, 0, 1920}),
    [](const ::testing::TestParamInfo<AudioCase>& info) { return info.param.name; });

TEST(FillAudioPage, RefusesABufferShorterThanAPage) {
  // One byte short of a page; the refusal must come before anything is written.
  std::vector<std::uint8_t> buffer(8191, kUntouched);
  EXPECT_FALSE(FillAudioPage(buffer, Stereo(1920), 0));
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(8191, kUntouched));
}

}  // namespace
}  // namespace zantor
