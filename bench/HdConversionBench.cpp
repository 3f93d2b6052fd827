// HD frame conversion on one core: one 1080p frame to the 73 pages of a chip, the page code
// included, as the write pipeline does it for every frame of every chip.
#include <benchmark/benchmark.h>

#include <QImage>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "hd_clipstore/FrameConversion.h"
#include "hd_clipstore/FrameLayout.h"
#include "codec/Modeling.h"
#include "codec/HammingCodec.h"
#include "platform/LittleEndian.h"

#include "RealisticPicture.h"

namespace {

using namespace zantor;

using bench::RealisticPicture;

// The fixed seed gives each run the same noise as audio, so timings stay comparable. Only the low
// byte of each random number is kept.
std::vector<std::uint8_t> StereoFrame() {
  std::vector<std::uint8_t> stereo(hd::kStereoFrameBytes);
  std::mt19937 random(48000);
  for (auto& b : stereo) b = static_cast<std::uint8_t>(random());
  return stereo;
}

// The links of a frame starting at `first`, and the page code on a copy of each page, as
// the page wrapper hands them to the flash.
void CodeFramePages(std::vector<std::uint8_t>& frame, std::uint32_t first,
                    std::array<std::uint8_t, HammingCodec::kPageBytes>& coded) {
  for (std::uint32_t page = 0; page < hd::kFramePages; ++page) {
    // A view into the frame buffer, not a copy: the link and marks below are written into the
    // frame itself, while the page code touches only `coded`.
    const std::span<std::uint8_t> bytes(frame.data() + hd::FramePageOffset(page), hd::kPageBytes);
    // Each page links to the number after its own. With `first` = 768, page 0 stores 769 and page
    // 72, the last of 73, stores 841.
    PutU32LE(bytes, hd::kPageLinkOffset, first + page + 1);
    // Both marks are written on every page, zeros included, so they never depend on what the
    // reused buffer held before.
    bytes[hd::kFrameEndMarkOffset] = page == hd::kLastFramePage ? hd::kFrameEndMark : 0;
    bytes[hd::kClipEndMarkOffset] = 0;
    std::copy(bytes.begin(), bytes.end(), coded.begin());
    HammingCodec::EncodePage(coded);
  }
  // Each page overwrites `coded`, so only the last one is left here. Passing its address out keeps
  // the compiler from dropping the coding as unused work.
  benchmark::DoNotOptimize(coded.data());
}

// Picture, audio and buffers are made before the timed loop, so an iteration covers conversion,
// audio fill, links and page code. The same frame buffer is used again by every iteration.
void ChipFrame(benchmark::State& state, hd::LineType type, hd::WhatMedia medium, int audioChannel) {
  const QImage picture = RealisticPicture(hd::kPictureWidth, hd::kPictureHeight);
  const std::vector<std::uint8_t> stereo = StereoFrame();
  std::vector<std::uint8_t> frame(hd::kFrameBufferBytes, 0);
  std::array<std::uint8_t, HammingCodec::kPageBytes> coded{};
  for (auto _ : state) {
    ConvertFrame(frame, picture, type, medium);
    // Without audio the fill still runs, but gets an empty span.
    FillAudioPage(frame, audioChannel == hd::kNoAudio ? std::span<const std::uint8_t>() : stereo, audioChannel);
    CodeFramePages(frame, 64 * 12, coded);
    benchmark::ClobberMemory();
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * hd::kFrameBytes);
}

// Luma takes channel 0 and chroma channel 1 of the same stereo buffer.
void BM_LumaChipFrame(benchmark::State& state) { ChipFrame(state, hd::LineType::Luma, hd::WhatMedia::Clip1, 0); }
void BM_ChromaChipFrame(benchmark::State& state) { ChipFrame(state, hd::LineType::Chroma, hd::WhatMedia::Clip1, 1); }
void BM_KeyChipFrame(benchmark::State& state) {
  ChipFrame(state, hd::LineType::AlphaKey, hd::WhatMedia::SuperWipe, hd::kNoAudio);
}
void BM_LogoChromaChipFrame(benchmark::State& state) {
  ChipFrame(state, hd::LineType::Chroma, hd::WhatMedia::Logo, hd::kNoAudio);
}

// The parts on their own.
void ConvertOnly(benchmark::State& state, hd::LineType type) {
  // Conversion without audio, links or page code, for comparison with the whole-frame runs.
  const QImage picture = RealisticPicture(hd::kPictureWidth, hd::kPictureHeight);
  std::vector<std::uint8_t> frame(hd::kFrameBufferBytes, 0);
  for (auto _ : state) {
    ConvertFrame(frame, picture, type, hd::WhatMedia::Clip1);
    benchmark::ClobberMemory();
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_ConvertFrameLumaOnly(benchmark::State& state) { ConvertOnly(state, hd::LineType::Luma); }
void BM_ConvertFrameChromaOnly(benchmark::State& state) { ConvertOnly(state, hd::LineType::Chroma); }

// The links, marks and page copies are part of this time too, since it runs the same helper as the
// whole-frame runs.
void BM_PageCodeOnly(benchmark::State& state) {
  std::vector<std::uint8_t> frame(hd::kFrameBufferBytes, 0x5A);
  std::array<std::uint8_t, HammingCodec::kPageBytes> coded{};
  for (auto _ : state) CodeFramePages(frame, 64 * 12, coded);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_EncodeDeltaLine960(benchmark::State& state) {
  std::mt19937 random(960);
  std::vector<std::uint8_t> source(hd::kReducedSamples);
  int level = 128;
  for (auto& s : source) {
    // A random walk with steps from -15 to 15, held within a byte: 250 plus 12 stays at 255. The
    // cast to int comes before the subtraction, as unsigned arithmetic would wrap for negative
    // steps.
    level = std::clamp(level + static_cast<int>(random() % 31) - 15, 0, 255);
    s = static_cast<std::uint8_t>(level);
  }
  std::vector<std::uint8_t> samples(source.size());
  std::array<std::uint8_t, hd::kLineBytes> codes{};
  for (auto _ : state) {
    // The encoder gets a writable buffer, so it is refilled to start every iteration from the same
    // samples. The copy is included in the time.
    std::copy(source.begin(), source.end(), samples.begin());
    EncodeDeltaLine(samples, 16, codes);
    benchmark::DoNotOptimize(codes.data());
  }
  // Items are samples, so the reported rate is samples per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * hd::kReducedSamples);
}

void FitOnly(benchmark::State& state, int width, int height, hd::MediaKind kind) {
  const QImage source = RealisticPicture(width, height);
  QImage working;
  for (auto _ : state) {
    FitToFrame(working, source, kind);
    // constBits() reads the pixels without detaching the image; bits() could add a deep copy to
    // the time.
    benchmark::DoNotOptimize(working.constBits());
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_FitToFramePal720x576(benchmark::State& state) { FitOnly(state, 720, 576, hd::MediaKind::Clip); }
void BM_FitToFrameFullHd(benchmark::State& state) { FitOnly(state, 1920, 1080, hd::MediaKind::Clip); }

}  // namespace

BENCHMARK(BM_LumaChipFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChromaChipFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyChipFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogoChromaChipFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertFrameLumaOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertFrameChromaOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageCodeOnly)->Unit(benchmark::kMillisecond);
// Microseconds here, because an iteration codes a single line and not a whole frame.
BENCHMARK(BM_EncodeDeltaLine960)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FitToFramePal720x576)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitToFrameFullHd)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
