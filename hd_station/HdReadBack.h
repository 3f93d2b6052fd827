#pragma once
// View of the HD station: reading the selected clip back from the connected chip, page by
// page along its chain, into the read-back file "avistream/<index>.<chip>" that the clip
// viewer opens. The file is written as the pages arrive under a temporary name in the same
// folder and takes its real name only when complete, so a stopped read-back never leaves a
// file the viewer could take for the clip.
//
//   offset 0   u32 directory index
//   offset 4   bytes 4 .. 71 of the clip's directory entry
//   offset 72  per frame in chain order: audio page, 72 picture pages, 8192 bytes each as
//              read with the page code (7280 data bytes, then zeros)
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/Outcome.h"

namespace zantor::hd {

class HdStation;
struct ReadBackResult;

class HdReadBack {
 public:
  static constexpr std::size_t kHeaderBytes = 72;

  explicit HdReadBack(HdStation& station) : station_(station) {}

  ReadBackResult ViewCommand();
  // Reads clip `index` of the connected chip into its read-back file. Done when the file
  // is complete; NoClip (no file is written) when the index holds no clip.
  platform::Outcome ReadBackClip(int index);
  std::filesystem::path FileFor(int index, int chip) const;

 private:
  HdStation& station_;
};

// The read-back file's size for a clip of `frames` frames.
constexpr std::uint64_t ReadBackFileBytes(int frames) {
  return HdReadBack::kHeaderBytes + static_cast<std::uint64_t>(frames) * 73u * 8192u;
}

}  // namespace zantor::hd
