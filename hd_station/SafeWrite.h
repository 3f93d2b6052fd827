#pragma once
// What a chip write leaves behind so that it can be continued after a cancel, an error, a
// power cut of the device or the end of the program:
//  - [Safe write] in "quillon.ini" (settings folder): clip, comment, medium, chip, the last
//    odd frame written, Active while a chip write is unfinished, and LayoutSum, the
//    checksum of the chip's directory and BlockMap as the write found them;
//  - the progress file "quillon.sav" (data folder): one line "medium chip frame";
//  - "quillon.chip" (data folder): the chip's directory, BlockMap and thumbnails as the
//    write found them, so that a write cut off while the system area was being rewritten
//    can still find its blocks again.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "hd_clipstore/ChipLayout.h"
#include "platform/IniFile.h"

namespace zantor::hd {

inline constexpr const char* kSettingsFile = "quillon.ini";
inline constexpr const char* kProgressFileName = "quillon.sav";
inline constexpr const char* kChipSnapshotName = "quillon.chip";

// [Safe write] through the settings file; every access opens and closes the file.
class SafeWrite {
 public:
  static constexpr const char* kSection = "Safe write";
  static constexpr const char* kNoComment = "No comment";

  explicit SafeWrite(platform::IniFile& ini) : ini_(ini) {}

  int ClipNum() const { return ini_.ReadInteger(kSection, "ClipNum", 0); }
  std::string Comment() const { return ini_.ReadString(kSection, "Comment", kNoComment); }
  bool Active() const { return ini_.ReadInteger(kSection, "Active", 0) != 0; }
  int WhatMedia() const { return ini_.ReadInteger(kSection, "WhatMedia", 0); }
  int Chip() const { return ini_.ReadInteger(kSection, "Chip", 0); }
  int Frame() const { return ini_.ReadInteger(kSection, "Frame", 0); }
  std::optional<std::uint32_t> LayoutSum() const;
  // The Loop and Timecode choices the write was made with (they decide its frames).
  bool Loop() const { return ini_.ReadInteger(kSection, "Loop", 1) != 0; }
  bool TimeCode() const { return ini_.ReadInteger(kSection, "TimeCode", 0) != 0; }

  struct Start {
    int clipIndex = 0;
    std::string comment;
    int medium = 0;
    int chip = 0;
    std::uint32_t layoutSum = 0;
    bool loop = true;
    bool timecode = false;
  };
  // At the start of a chip write. False when the file could not be written.
  bool Begin(const Start& start);
  bool SetFrame(int frame) { return ini_.WriteInteger(kSection, "Frame", frame); }
  // When a chip write completes and the medium's next chip is still to come: Chip = that
  // chip, Frame = 0, no LayoutSum (the chip is not begun); Active stays 1.
  bool PassTo(int nextChip);
  // When the medium's last chip completes: Active = 0, Frame = 0.
  bool Complete();

 private:
  platform::IniFile& ini_;
};

// "quillon.sav": the last odd frame whose pages are on the chip.
class ProgressFile {
 public:
  explicit ProgressFile(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& Path() const { return path_; }

  // Rewrites the line "medium chip frame" for an odd frame; even frames are not recorded.
  // False when the file could not be written.
  bool Save(int medium, int chip, int frame) const;
  // The file names this medium and chip and a frame at or after `frame`. A missing,
  // unreadable or incomplete line covers nothing.
  bool Covers(int medium, int chip, int frame) const;
  void Delete() const;

 private:
  std::filesystem::path path_;
};

// The system area models of one chip kept in a file while its write runs.
class ChipSnapshot {
 public:
  explicit ChipSnapshot(std::filesystem::path path) : path_(std::move(path)) {}
  // False when the file could not be written.
  bool Save(const ChipLayout& layout) const;
  // Puts directory, BlockMap and thumbnails of the file into the layout when the file is
  // complete and its directory and map have the checksum `sum` (ChipLayout's
  // SystemAreaChecksum); false (layout untouched)
  // otherwise.
  bool RestoreInto(ChipLayout& layout, std::uint32_t sum) const;
  void Delete() const;

 private:
  std::filesystem::path path_;
};

}  // namespace zantor::hd
