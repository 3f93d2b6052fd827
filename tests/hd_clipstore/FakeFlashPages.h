#pragma once
// An in-memory chip behind the page operations of the clip store: pages are stored as
// programmed (coded when asked), erased pages read as 0xFF, erase groups are 256 rows.
// Records every operation, can fail the n-th one and notes pages programmed twice
// without an erase.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "hd_clipstore/ChipLayout.h"
#include "hd_clipstore/FlashWrappers.h"
#include "codec/HammingCodec.h"

namespace zantor::testing {

class FakeFlashPages final : public hd::FlashPages {
 public:
  using Page = std::array<std::uint8_t, hd::kPageBytes>;
  enum class Op { Erase, Read, Write };
  struct Call {
    Op op;
    std::uint32_t row;
    bool check;
  };

  int failCall = -1;  // index into calls that fails; -1 none
  std::vector<Call> calls;
  std::vector<std::uint32_t> programmedTwice;
  std::map<std::uint32_t, Page> pages;  // raw page images

  bool ErasePages(std::uint32_t pageRow) override {
    if (Record(Op::Erase, pageRow, false)) return false;
    const std::uint32_t first = pageRow - pageRow % hd::kPagesPerEraseGroup;
    pages.erase(pages.lower_bound(first), pages.lower_bound(first + hd::kPagesPerEraseGroup));
    return true;
  }

  bool ReadFlashPage(std::span<std::uint8_t, hd::kPageBytes> buffer, std::uint32_t pageRow, bool check) override {
    if (Record(Op::Read, pageRow, check)) return false;
    const Page raw = Raw(pageRow);
    std::copy(raw.begin(), raw.end(), buffer.begin());
    if (check) HammingCodec::DecodePage(buffer);
    return true;
  }

  bool WriteFlashPage(std::span<std::uint8_t, hd::kPageBytes> buffer, std::uint32_t pageRow, bool check) override {
    if (Record(Op::Write, pageRow, check)) return false;
    if (check) HammingCodec::EncodePage(buffer);
    if (pages.count(pageRow)) programmedTwice.push_back(pageRow);
    std::copy(buffer.begin(), buffer.end(), pages[pageRow].begin());
    return true;
  }

  Page Raw(std::uint32_t row) const {
    const auto it = pages.find(row);
    if (it != pages.end()) return it->second;
    Page erased;
    erased.fill(0xFF);
    return erased;
  }

  // Stores `data` as a coded page image, as a write with the code would.
  void PokeCoded(std::uint32_t row, Page data) {
    HammingCodec::EncodePage(data);
    pages[row] = data;
  }

  std::vector<std::uint32_t> Rows(Op op) const {
    std::vector<std::uint32_t> rows;
    for (const Call& call : calls) {
      if (call.op == op) rows.push_back(call.row);
    }
    return rows;
  }

 private:
  // True when this call is the one to fail.
  bool Record(Op op, std::uint32_t row, bool check) {
    calls.push_back({op, row, check});
    return static_cast<int>(calls.size()) - 1 == failCall;
  }
};

// The block map entry of a block that holds part of clip `clip`.
inline hd::BlockEntry Allocated(int clip) {
  hd::BlockEntry entry;
  entry.SetAllocated(true);
  entry.SetClipIndex(clip);
  return entry;
}

}  // namespace zantor::testing
