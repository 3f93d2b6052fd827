// Pages per second through EncodePage + DecodePage: the table-driven codec against the
// bit-by-bit reference, run side by side, with the ratio printed at the end.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "codec/HammingCodec.h"
#include "support/HammingReference.h"

namespace {

using Page = std::array<std::uint8_t, zantor::HammingCodec::kPageBytes>;

Page RandomPage() {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  Page page{};
  for (std::size_t i = 0; i < zantor::HammingCodec::kDataBytes; ++i) page[i] = static_cast<std::uint8_t>(byte(random));
  return page;
}

// One page written and read back per iteration, with one repaired bit in every 8th group
// so the correction path is part of the measure.
template <typename Code>
void EncodeDecode(benchmark::State& state) {
  Page page = RandomPage();
  for (auto _ : state) {
    Code::EncodePage(page);
    for (std::size_t g = 0; g < zantor::HammingCodec::kGroups; g += 8) page[g * 9 + (g / 8) % 8] ^= 0x10;
    benchmark::DoNotOptimize(Code::DecodePage(page));
    benchmark::ClobberMemory();
  }
  state.counters["pages_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                          benchmark::Counter::kIsRate);
}

void BM_TableDriven(benchmark::State& state) { EncodeDecode<zantor::HammingCodec>(state); }
void BM_BitByBit(benchmark::State& state) { EncodeDecode<zantor::testing::HammingReference>(state); }

BENCHMARK(BM_TableDriven);
BENCHMARK(BM_BitByBit);

// Console output as usual, plus the page rate of each run kept for the summary line.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const auto counter = run.counters.find("pages_per_second");
      if (counter != run.counters.end()) pagesPerSecond_[run.run_name.function_name] = counter->second.value;
    }
  }
  double PagesPerSecond(const std::string& name) const {
    const auto it = pagesPerSecond_.find(name);
    return it == pagesPerSecond_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> pagesPerSecond_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double fast = reporter.PagesPerSecond("BM_TableDriven");
  const double slow = reporter.PagesPerSecond("BM_BitByBit");
  if (fast > 0.0 && slow > 0.0) {
    std::printf("page code encode+decode: table-driven %.0f pages/s, bit-by-bit %.0f pages/s, ratio %.1fx\n",
                fast, slow, fast / slow);
  }
  return 0;
}
