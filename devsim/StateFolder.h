#pragma once
// Keeps a device's flash and register memory in a folder between runs.
//
//   device.zds       manifest: magic, version, generation, chip count, geometry, the 1440
//                    register bytes, the page count of every chip, CRC-32 of all of it
//   chip-NN-EEEEEEEE.pages   one per chip that holds pages, of save number E: magic,
//                    version, chip, page count, CRC-32 of that header; then per page: row,
//                    CRC-32 (row and data), 8192 bytes
//
// A save writes new chip files under the next save number, then renames the manifest that
// names that number into place, then removes the older chip files: a save cut short leaves
// the previous state whole. Loading checks sizes, ranges and every CRC and refuses the
// whole folder on any doubt.
#include <cstdint>
#include <filesystem>
#include <string>

#include "devsim/FlashStore.h"
#include "devsim/RegisterMemory.h"
#include "link/Protocol.h"

namespace zantor::devsim {

class StateFolder {
 public:
  explicit StateFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Replaces `flash` and the register bytes with the folder's. A folder without any state
  // file (or none at all) is a new device: nothing changes, true. On failure nothing
  // changes, `error` says why and the result is false.
  bool Load(wire::Generation generation, FlashStore& flash, RegisterMemory& registers, std::string& error) const;
  bool Save(wire::Generation generation, const FlashStore& flash, const RegisterMemory& registers,
            std::string& error) const;

  std::filesystem::path ManifestPath() const { return folder_ / "device.zds"; }
  std::filesystem::path ChipPath(int chip, std::uint32_t saveNumber) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace zantor::devsim
