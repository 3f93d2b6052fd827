/*
 * Keeps each chip's pages in a hash map from row to page, where a missing row means erased.
 * Program and Poke add pages, EraseBlock and Clear remove them, and the queries read the same
 * maps.
 */
#include "devsim/FlashStore.h"

#include <algorithm>

namespace zantor::devsim {

FlashStore::FlashStore(int chips) : chips_(static_cast<std::size_t>(chips)) {}

const Page* FlashStore::Find(int chip, std::uint32_t row) const {
  if (!Contains(chip, row)) return nullptr;
  const auto& pages = chips_[static_cast<std::size_t>(chip)];
  const auto it = pages.find(row);
  return it == pages.end() ? nullptr : it->second.get();
}

// Also returns false for an out-of-range row. Programming 3C over a stored F0 leaves 30.
bool FlashStore::Program(int chip, std::uint32_t row, const Page& data) {
  if (!Contains(chip, row)) return false;
  auto& slot = chips_[static_cast<std::size_t>(chip)][row];
  if (!slot) {
    // An erased page is all FF, and FF & data is data, so a plain copy suffices.
    slot = std::make_unique<Page>(data);
    return true;
  }
  for (std::size_t i = 0; i < kPageSize; ++i) (*slot)[i] &= data[i];
  return false;
}

void FlashStore::EraseBlock(int chip, std::uint32_t block) {
  if (chip < 0 || chip >= Chips() || block >= kBlocksPerChip) return;
  auto& pages = chips_[static_cast<std::size_t>(chip)];
  if (pages.empty()) return;
  // Block 2 covers rows 512 to 767.
  const std::uint32_t first = block * kPagesPerBlock;
  for (std::uint32_t row = first; row < first + kPagesPerBlock; ++row) pages.erase(row);
}

void FlashStore::Poke(int chip, std::uint32_t row, std::span<const std::uint8_t> data) {
  if (!Contains(chip, row)) return;
  auto page = std::make_unique<Page>();
  page->fill(0xFF);
  // Data beyond one page is cut off.
  std::copy_n(data.begin(), std::min(data.size(), kPageSize), page->begin());
  chips_[static_cast<std::size_t>(chip)][row] = std::move(page);
}

void FlashStore::Clear() {
  for (auto& pages : chips_) pages.clear();
}

std::vector<std::uint32_t> FlashStore::Rows(int chip) const {
  std::vector<std::uint32_t> rows;
  if (chip < 0 || chip >= Chips()) return rows;
  for (const auto& [row, page] : chips_[static_cast<std::size_t>(chip)]) rows.push_back(row);
  // The hash map has no useful order of its own.
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::size_t FlashStore::PageCount(int chip) const {
  return chip < 0 || chip >= Chips() ? 0 : chips_[static_cast<std::size_t>(chip)].size();
}

// Walks a snapshot of the rows but looks each page up again, so the visitor must not remove pages.
void FlashStore::ForEachPage(int chip, const std::function<void(std::uint32_t, const Page&)>& visit) const {
  for (const std::uint32_t row : Rows(chip)) visit(row, *Find(chip, row));
}

}  // namespace zantor::devsim
