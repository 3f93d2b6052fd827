// Headers that announce far more data than their file holds must not make the readers
// allocate for it. A counting operator new (for this whole test program) records the
// largest single request while a reader runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <ostream>
#include <span>

#include "plus_pipeline/TgaReader.h"
#include "plus_pipeline/WavReader.h"
#include "support/TempDir.h"
#include "tests/plus_pipeline/ReaderFixtures.h"

namespace {
std::atomic<std::size_t> largestRequest{0};
}  // namespace

// Not inlined, so the compiler does not pair a free() here with a new at the call site.
[[gnu::noinline]] void* operator new(std::size_t size) {
  std::size_t seen = largestRequest.load(std::memory_order_relaxed);
  while (size > seen && !largestRequest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return ::operator new(size); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace zantor::testing {

void ResetLargestAllocation() { largestRequest.store(0); }
std::size_t LargestAllocation() { return largestRequest.load(); }

namespace {

constexpr std::size_t kSmallAllocation = 1 << 20;

enum class Reader { kTga, kWav };

struct LargeClaim {
  const char* name;
  Reader reader;
  Bytes file;
};
void PrintTo(const LargeClaim& c, std::ostream* os) { *os << c.name; }

Bytes Repeat(std::size_t count, const Bytes& unit) {
  Bytes b;
  for (std::size_t i = 0; i < count; ++i) Append(b, unit);
  return b;
}

// Reads the file to its end as the pipeline would; returns the largest request meanwhile.
std::size_t LargestWhileReading(Reader reader, const std::filesystem::path& path) {
  ResetLargestAllocation();
  if (reader == Reader::kTga) {
    TgaImage image;
    ReadTga(path, image);
  } else {
    auto wav = WavOpen(path);
    std::array<std::array<std::byte, 1920 * 4>, 2> storage{};
    const std::array<std::span<std::byte>, 2> arrays{storage[0], storage[1]};
    for (int i = 0; i < 100 && wav && wav->WavRead(arrays, 1920) > 0; ++i) {
    }
  }
  return LargestAllocation();
}

class LargeClaimTest : public ::testing::TestWithParam<LargeClaim> {};

TEST_P(LargeClaimTest, AllocatesLittle) {
  TempDir dir;
  const auto path = dir.Path() / "claim";
  WriteFile(path, GetParam().file);
  EXPECT_LT(LargestWhileReading(GetParam().reader, path), kSmallAllocation);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, LargeClaimTest,
    ::testing::Values(
        LargeClaim{"tga_65535x65535_raw_on_100_bytes", Reader::kTga,
                   TgaFile({.width = 65535, .height = 65535, .pixelDepth = 32}, Bytes(100, 7))},
        // 200 repeat packets of 128 pixels: a valid start of a picture of 4 G pixels.
        LargeClaim{"tga_65535x65535_run_length_on_1000_bytes", Reader::kTga,
                   TgaFile({.imageType = 10, .width = 65535, .height = 65535, .pixelDepth = 32},
                           Repeat(200, {0xFF, 1, 2, 3, 4}))},
        LargeClaim{"tga_id_and_colour_map_past_the_end", Reader::kTga,
                   TgaFile({.idLength = 255, .colorMapType = 1, .imageType = 1, .colorMapLength = 65535,
                            .colorMapDepth = 32, .width = 65535, .height = 65535, .pixelDepth = 8},
                           Bytes(64, 0))},
        LargeClaim{"wav_data_of_4_gib_on_a_small_file", Reader::kWav,
                   RiffWave({Chunk("fmt ", Pcm16StereoFormat()), ChunkClaiming("data", 0xFFFFFFF0u, Bytes(64, 1))})},
        LargeClaim{"wav_list_of_4_gib_before_the_data", Reader::kWav,
                   RiffWave({Chunk("fmt ", Pcm16StereoFormat()), ChunkClaiming("LIST", 0xFFFFFFFFu, Bytes(16, 'x')),
                             Chunk("data", Bytes(64, 1))})}),
    [](const auto& info) { return std::string(info.param.name); });

// The probe itself: a real full-size frame is one allocation of its pixel size.
TEST(AllocationProbe, SeesTheAllocationOfARealFrame) {
  TempDir dir;
  const auto path = dir.Path() / "frame.tga";
  ASSERT_TRUE(RunTool("convert -size 1920x1080 xc:'#204060' -alpha set -type TrueColorAlpha -compress RLE " +
                      Quoted(path)));
  EXPECT_GE(LargestWhileReading(Reader::kTga, path), std::size_t{1920} * 1080 * 4);
}

}  // namespace
}  // namespace zantor::testing
