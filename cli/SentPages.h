#pragma once
// `--verify`: what a write sent, page by page, and the check that the device holds it.
// Only a fingerprint of each page's data is kept (64-bit FNV-1a of the 7280 data bytes of
// a coded page, of all 8192 bytes of a plain one), so a long clip costs little memory; the
// last page sent to a row counts. Rows below `firstDataRow` (the chips' tables, rewritten
// as a whole by every write) are left out.
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zantor::cli {

struct PageMismatch {
  int chip = 0;
  std::uint32_t row = 0;
  std::string what;  // "differs" or "read failed"
};

struct VerifyReport {
  int pages = 0;                  // pages read back
  std::int64_t repairedBits = 0;  // bits the page code repaired on the way
  std::vector<PageMismatch> mismatches;
  bool Passed() const { return mismatches.empty(); }
};

class SentPages {
 public:
  // Reads one page into the buffer; with `decode` the page code is applied (7280 data
  // bytes, then zeros). False when the read failed.
  using PageReader = std::function<bool(int chip, std::uint32_t row, std::span<std::uint8_t, 8192> page, bool decode)>;

  explicit SentPages(std::uint32_t firstDataRow) : firstDataRow_(firstDataRow) {}

  // What a page tap sees: the bytes as sent, the coded page image when `coded`.
  void Record(int chip, std::uint32_t row, std::span<const std::uint8_t> sent, bool coded);
  std::size_t Size() const { return pages_.size(); }

  // Reads every recorded page back and compares; `correctedBits` is the flash access's
  // counter of repaired bits (read before and after).
  VerifyReport Check(const PageReader& read, const std::function<std::int64_t()>& correctedBits) const;

 private:
  struct Sent {
    std::uint64_t fingerprint = 0;
    bool coded = false;
  };
  std::uint32_t firstDataRow_;
  std::map<std::pair<int, std::uint32_t>, Sent> pages_;
};

}  // namespace zantor::cli
