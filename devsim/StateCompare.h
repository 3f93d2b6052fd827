#pragma once
// Compares what two devices hold, page by page and register by register: the proof that a
// write under faults (lost datagrams, power cuts, a killed host) left the flash exactly as
// a write on a clean link did. Images are loaded from state folders.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devsim/FlashStore.h"
#include "devsim/Geometry.h"
#include "devsim/RegisterMemory.h"
#include "link/Protocol.h"

namespace zantor::devsim {

struct DeviceImage {
  explicit DeviceImage(wire::Generation g) : generation(g), flash(ChipCount(g)) {}
  wire::Generation generation;
  FlashStore flash;
  RegisterMemory registers;
};

// The device a state folder holds; nothing, with `error` set, when it cannot be read.
std::unique_ptr<DeviceImage> LoadDeviceImage(const std::filesystem::path& folder, wire::Generation generation,
                                             std::string& error);

struct PageDifference {
  int chip = 0;
  std::uint32_t row = 0;
  std::size_t firstByte = 0;  // first differing byte of the page
  std::size_t bytes = 0;      // differing bytes
  bool operator==(const PageDifference&) const = default;
};

struct ImageDifferences {
  std::vector<PageDifference> pages;   // by chip, then row
  std::vector<std::size_t> registers;  // differing register addresses, ascending
  std::size_t pagesCompared = 0;       // pages programmed on either side that passed the filter

  bool Same() const { return pages.empty() && registers.empty(); }
  // "same (N pages)" or the count of differences and the first few places.
  std::string Summary(std::size_t listed = 4) const;
};

// Pages that take part; every page when empty.
using PageFilter = std::function<bool(int chip, std::uint32_t row)>;

// Compares every page programmed on either side (an erased page reads as all FF, so a page
// programmed with FF alone equals an erased one) and, when asked, all register bytes.
ImageDifferences CompareImages(const DeviceImage& a, const DeviceImage& b, const PageFilter& filter = {},
                               bool compareRegisters = true);

}  // namespace zantor::devsim
