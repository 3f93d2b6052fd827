#pragma once
// The flash contents of all chips, sparse: only programmed pages exist; an erased page
// reads as all FF. Callers pass chips and rows in range (checked; out of range is a no-op).
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "devsim/Geometry.h"

namespace zantor::devsim {

class FlashStore {
 public:
  explicit FlashStore(int chips);

  int Chips() const { return static_cast<int>(chips_.size()); }
  bool Contains(int chip, std::uint32_t row) const {
    return chip >= 0 && chip < Chips() && row < kRowsPerChip;
  }

  // The stored page, or nullptr while it is erased.
  const Page* Find(int chip, std::uint32_t row) const;
  // NAND programming: bits only go from 1 to 0 (stored &= data). Returns false when the
  // page had already been programmed since its block was last erased.
  bool Program(int chip, std::uint32_t row, const Page& data);
  void EraseBlock(int chip, std::uint32_t block);
  // Replaces a page outright (shorter data is padded with FF); for tests and loading.
  void Poke(int chip, std::uint32_t row, std::span<const std::uint8_t> data);
  void Clear();

  std::vector<std::uint32_t> Rows(int chip) const;  // ascending
  std::size_t PageCount(int chip) const;
  void ForEachPage(int chip, const std::function<void(std::uint32_t row, const Page&)>& visit) const;

 private:
  std::vector<std::unordered_map<std::uint32_t, std::unique_ptr<Page>>> chips_;
};

}  // namespace zantor::devsim
