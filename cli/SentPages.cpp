/*
 * Hashes the data of each page sent, then reads the same pages back and compares the hashes.
 * Record keeps one entry per chip and row, and Check walks them by chip, then row, going on after
 * a failed read so that the report covers the whole write.
 */
#include "cli/SentPages.h"

#include <algorithm>
#include <array>

#include "codec/HammingCodec.h"

namespace zantor::cli {
namespace {

std::uint64_t Fingerprint(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (const std::uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

using PageBuffer = std::array<std::uint8_t, HammingCodec::kPageBytes>;

std::span<const std::uint8_t> DataOf(const PageBuffer& page, bool coded) {
  return std::span<const std::uint8_t>(page).first(coded ? HammingCodec::kDataBytes : HammingCodec::kPageBytes);
}

}  // namespace

void SentPages::Record(int chip, std::uint32_t row, std::span<const std::uint8_t> sent, bool coded) {
  if (row < firstDataRow_ || sent.size() != HammingCodec::kPageBytes) return;
  PageBuffer page;
  std::copy(sent.begin(), sent.end(), page.begin());
  // The check bytes are stripped from a copy, so the hash covers the same 7280 data bytes that a
  // decoding read returns in Check.
  if (coded) HammingCodec::DecodePage(page);
  pages_[{chip, row}] = Sent{Fingerprint(DataOf(page, coded)), coded};
}

VerifyReport SentPages::Check(const PageReader& read, const std::function<std::int64_t()>& correctedBits) const {
  VerifyReport report;
  const std::int64_t bitsBefore = correctedBits();
  PageBuffer page;
  for (const auto& [key, sent] : pages_) {
    const auto [chip, row] = key;
    ++report.pages;
    // Cleared each time, so data of the page before cannot stand in for what this read leaves
    // unwritten.
    page.fill(0);
    if (!read(chip, row, page, sent.coded)) {
      report.mismatches.push_back({chip, row, "read failed"});
      continue;
    }
    if (Fingerprint(DataOf(page, sent.coded)) != sent.fingerprint) report.mismatches.push_back({chip, row, "differs"});
  }
  report.repairedBits = correctedBits() - bitsBefore;
  return report;
}

}  // namespace zantor::cli
