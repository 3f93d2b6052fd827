// Plus frame conversion on one core, as the pipelines run it for every frame: a 1080p
// picture into coded Y, Cr, Cb planes of a clip (half width), into the full-width uncoded
// planes and alpha key of a logo, a PAL picture through the pillarbox, and a 32-bit TGA
// image with its alpha; then the parts on their own.
#include <benchmark/benchmark.h>

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "plus_pipeline/PlusConversion.h"
#include "plus_pipeline/PlusConversionFixtures.h"  // tests/

#include "RealisticPicture.h"

namespace {

using namespace zantor;
using namespace zantor::plus;

using bench::RealisticPicture;

// The same picture as a top-down 32-bit TGA image with a soft alpha ramp.
TgaImage RealisticTga(int width, int height) {
  const QImage picture = RealisticPicture(width, height);
  TgaImage image;
  image.ImageType = 2;
  image.Width = static_cast<std::uint16_t>(width);
  image.Height = static_cast<std::uint16_t>(height);
  image.PixelDepth = 32;
  image.Descriptor = kTgaTopDown;
  image.Pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = picture.constScanLine(y);
    std::uint8_t* out = image.Pixels.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      std::copy(in + 4 * x, in + 4 * x + 3, out + 4 * x);
      out[4 * x + 3] = static_cast<std::uint8_t>(x * 255 / width);
    }
  }
  return image;
}

using testing::PlusHeader;

void FramesPerSecond(benchmark::State& state) {
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A clip frame: fill picture -> Y, Cr, Cb at half width, then coded. Arguments: the
// source's width and height (720 x 576 is pillarboxed into 1920 x 1080 first).
void BM_ClipFrame(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const ClipHeader h = PlusHeader(LayerMode::Fill, width, height);
  const QImage picture = RealisticPicture(width, height);
  std::optional<PlaneSet> planes = PlaneSet::Allocate(h);
  for (auto _ : state) {
    ConvertPicture(picture, h, planes->Fill(), planes->PillarboxPicture());
    planes->Encode();
    benchmark::DoNotOptimize(planes->Stored(PlaneSet::Plane::Y).data());
  }
  FramesPerSecond(state);
}

// A logo frame: fill picture -> full-width Y, Cr, Cb and alpha picture -> key, uncoded.
void BM_LogoFrame1080(benchmark::State& state) {
  const ClipHeader h = PlusHeader(LayerMode::FillAlpha, 1920, 1080);
  const QImage fill = RealisticPicture(1920, 1080);
  const QImage alpha = RealisticPicture(1920, 1080);
  std::optional<PlaneSet> planes = PlaneSet::Allocate(h);
  for (auto _ : state) {
    ConvertPicture(fill, h, planes->Fill(), planes->PillarboxPicture());
    ConvertPicture(alpha, h, planes->KeyOnly(PlaneSet::Plane::Alpha), planes->PillarboxPicture());
    planes->Encode();  // nothing for a logo; kept so the loop is the pipeline's
    benchmark::DoNotOptimize(planes->Stored(PlaneSet::Plane::Alpha).data());
  }
  FramesPerSecond(state);
}

// A super wipe frame from a TGA sequence: colour and alpha from one image, all coded.
void BM_TgaSuperWipeFrame1080(benchmark::State& state) {
  const ClipHeader h = PlusHeader(LayerMode::FillAlphaWipe, 1920, 1080);
  const TgaImage image = RealisticTga(1920, 1080);
  std::optional<PlaneSet> planes = PlaneSet::Allocate(h);
  for (auto _ : state) {
    ConvertPicture(image, h, planes->FillAndAlpha());
    planes->Encode();
    benchmark::DoNotOptimize(planes->Stored(PlaneSet::Plane::Alpha).data());
  }
  FramesPerSecond(state);
}

// The parts on their own.
// Argument: the layer mode (Fill: half width into Y, Cr, Cb; FillAlpha: full width).
void BM_ConvertOnly1080(benchmark::State& state) {
  const ClipHeader h = PlusHeader(static_cast<std::int32_t>(state.range(0)), 1920, 1080);
  const QImage picture = RealisticPicture(1920, 1080);
  std::optional<PlaneSet> planes = PlaneSet::Allocate(h);
  for (auto _ : state) {
    ConvertPicture(picture, h, planes->Fill(), planes->PillarboxPicture());
    benchmark::ClobberMemory();
  }
  FramesPerSecond(state);
}

void BM_EncodeOnlyClipYCrCb(benchmark::State& state) {
  const ClipHeader h = PlusHeader(LayerMode::Fill, 1920, 1080);
  std::optional<PlaneSet> planes = PlaneSet::Allocate(h);
  ConvertPicture(RealisticPicture(1920, 1080), h, planes->Fill(), planes->PillarboxPicture());
  for (auto _ : state) {
    planes->Encode();  // the planes hold the reconstruction after the first round; same work
    benchmark::ClobberMemory();
  }
  FramesPerSecond(state);
}

void BM_PillarboxSdOnly(benchmark::State& state) {
  const QImage picture = RealisticPicture(720, 576);
  QImage boxed;
  for (auto _ : state) {
    PillarboxSd(picture, boxed);
    benchmark::DoNotOptimize(boxed.constBits());
  }
  FramesPerSecond(state);
}

}  // namespace

BENCHMARK(BM_ClipFrame)->Args({1920, 1080})->Args({720, 576})->ArgNames({"width", "height"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogoFrame1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TgaSuperWipeFrame1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertOnly1080)
    ->Arg(LayerMode::Fill)
    ->Arg(LayerMode::FillAlpha)
    ->ArgName("layerMode")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeOnlyClipYCrCb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PillarboxSdOnly)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
