/*
 * Loads saved device states into memory and compares two of them byte by byte. Pages are visited
 * chip by chip over the rows stored in either image, and the result carries the places that differ
 * and can describe itself in one line.
 */
#include "devsim/StateCompare.h"

#include <algorithm>
#include <iterator>

#include "devsim/StateFolder.h"

namespace zantor::devsim {

std::unique_ptr<DeviceImage> LoadDeviceImage(const std::filesystem::path& folder, wire::Generation generation,
                                             std::string& error) {
  std::error_code ec;
  // StateFolder::Load accepts a folder without any saved state as a new device, so without this
  // check a mistyped path would come back as an empty image.
  if (!std::filesystem::is_directory(folder, ec)) {
    error = "no state folder " + folder.string();
    return nullptr;
  }
  auto image = std::make_unique<DeviceImage>(generation);
  if (!StateFolder(folder).Load(generation, image->flash, image->registers, error)) return nullptr;
  return image;
}

std::string ImageDifferences::Summary(std::size_t listed) const {
  if (Same()) return "same (" + std::to_string(pagesCompared) + " pages)";
  std::string text = std::to_string(pages.size()) + " of " + std::to_string(pagesCompared) + " pages differ";
  // With six differing pages and listed at 4, four are described and ", ..." follows. Of the
  // registers only the count and the lowest address are given.
  for (std::size_t i = 0; i < pages.size() && i < listed; ++i)
    text += (i == 0 ? ": " : ", ") + std::string("chip ") + std::to_string(pages[i].chip) + " row " +
            std::to_string(pages[i].row) + " (" + std::to_string(pages[i].bytes) + " bytes from " +
            std::to_string(pages[i].firstByte) + ")";
  if (pages.size() > listed) text += ", ...";
  if (!registers.empty())
    text += "; " + std::to_string(registers.size()) + " register bytes differ from " +
            std::to_string(registers.front());
  return text;
}

ImageDifferences CompareImages(const DeviceImage& a, const DeviceImage& b, const PageFilter& filter,
                               bool compareRegisters) {
  ImageDifferences out;
  Page erased;
  erased.fill(0xFF);
  const int chips = std::max(a.flash.Chips(), b.flash.Chips());
  for (int chip = 0; chip < chips; ++chip) {
    const auto rowsA = a.flash.Rows(chip);
    const auto rowsB = b.flash.Rows(chip);
    std::vector<std::uint32_t> rows;
    // set_union needs both row lists in ascending order. Rows {1, 5} and {5, 9} give 1, 5, 9, so a
    // page held by both sides is compared once.
    std::set_union(rowsA.begin(), rowsA.end(), rowsB.begin(), rowsB.end(), std::back_inserter(rows));
    for (const std::uint32_t row : rows) {
      if (filter && !filter(chip, row)) continue;
      ++out.pagesCompared;
      const Page* pageA = a.flash.Find(chip, row);
      const Page* pageB = b.flash.Find(chip, row);
      const Page& left = pageA ? *pageA : erased;
      const Page& right = pageB ? *pageB : erased;
      // firstByte starts above every valid index so that min takes the first mismatch: differences
      // at bytes 3 and 7 give firstByte 3 and bytes 2.
      PageDifference difference{chip, row, kPageSize, 0};
      for (std::size_t i = 0; i < kPageSize; ++i) {
        if (left[i] == right[i]) continue;
        difference.firstByte = std::min(difference.firstByte, i);
        ++difference.bytes;
      }
      if (difference.bytes > 0) out.pages.push_back(difference);
    }
  }
  if (compareRegisters) {
    const auto regsA = a.registers.Bytes();
    const auto regsB = b.registers.Bytes();
    for (std::size_t i = 0; i < regsA.size() && i < regsB.size(); ++i)
      if (regsA[i] != regsB[i]) out.registers.push_back(i);
  }
  return out;
}

}  // namespace zantor::devsim
