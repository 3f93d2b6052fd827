// Every input the fuzzers kept (fuzz/regressions/<target>/) goes through the reader it
// once broke, by path and by stream alike; under the sanitizer build an overread or a
// misuse of memory fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "plus_pipeline/TgaReader.h"
#include "plus_pipeline/WavReader.h"
#include "tests/plus_pipeline/ReaderFixtures.h"

namespace zantor::testing {
namespace {

// Takes only the regular files directly in the target's folder. A missing folder throws from the
// iterator; an empty one gives an empty list, which both tests reject so that they cannot pass
// without input.
std::vector<std::filesystem::path> Inputs(const char* target) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(ZANTOR_FUZZ_REGRESSIONS) / target))
    if (entry.is_regular_file()) files.push_back(entry.path());
  // Directory order is unspecified; sorting keeps the order of the traces the same from run to
  // run.
  std::sort(files.begin(), files.end());
  return files;
}

// The stream holds its own copy of the bytes, so callers may pass a temporary.
std::unique_ptr<std::istream> StreamOf(const Bytes& bytes) {
  return std::make_unique<std::istringstream>(std::string(bytes.begin(), bytes.end()));
}

TEST(FuzzRegressions, TgaInputsFailCleanlyOrReadWhole) {
  const auto inputs = Inputs("FuzzTga");
  ASSERT_FALSE(inputs.empty());
  for (const auto& path : inputs) {
    SCOPED_TRACE(path.filename().string());
    TgaImage fromFile;
    const int result = ReadTga(path, fromFile);
    TgaImage fromStream;
    EXPECT_EQ(ReadTga(*StreamOf(ReadFile(path)), fromStream), result);
    EXPECT_EQ(fromStream.Pixels, fromFile.Pixels);
    if (result != kTgaOk) {
      EXPECT_TRUE(fromFile.Pixels.empty());
      continue;
    }
    // Starting from size_t keeps the product from wrapping: 65535 x 65535 x 4 does not fit in 32
    // bits.
    EXPECT_EQ(fromFile.Pixels.size(), std::size_t{fromFile.Width} * fromFile.Height * fromFile.BytesPerPixel());
    // The flips' results are not compared; they run so that the sanitizers see their accesses on
    // odd picture sizes.
    FlipVertical(fromFile);
    FlipHorizontal(fromFile);
  }
}

TEST(FuzzRegressions, WavInputsFailCleanlyOrReadWithinTheirData) {
  const auto inputs = Inputs("FuzzWav");
  ASSERT_FALSE(inputs.empty());
  for (const auto& path : inputs) {
    SCOPED_TRACE(path.filename().string());
    auto wav = WavOpen(path);
    // A bad file still has to give a reader object; the failure is told by Error().
    ASSERT_TRUE(wav);
    auto same = WavOpen(StreamOf(ReadFile(path)));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->Error(), wav->Error());
    EXPECT_EQ(same->Channels(), wav->Channels());
    if (wav->Error() != kWavNoError) {
      EXPECT_EQ(wav->Channels(), 0);
      continue;
    }
    ASSERT_LE(wav->Channels(), 64) << "kept inputs are small";
    std::vector<Bytes> storage(wav->Channels(), Bytes(1920 * wav->ContainerBytes()));
    std::vector<std::span<std::byte>> arrays;
    // The spans point into storage, which must not be resized while they are in use.
    for (Bytes& s : storage) arrays.push_back(std::as_writable_bytes(std::span(s)));
    std::uint64_t frames = 0;
    // The cap ends the test even if the reader never returns 0.
    for (int round = 0; round < 1000; ++round) {
      const std::size_t got = wav->WavRead(arrays, 1920);
      if (got == 0) break;
      frames += got;
    }
    // Each sample takes at least one byte, so this holds for any container size: 64 bytes of
    // 16-bit stereo give 16 frames, 32 samples.
    EXPECT_LE(frames * static_cast<std::uint64_t>(wav->Channels()), wav->DataSize());
  }
}

}  // namespace
}  // namespace zantor::testing
