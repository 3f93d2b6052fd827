#pragma once
// What a chip write leaves behind so that it can be continued after a cancel, an error, a
// power cut of the device or the end of the program:
//  - [Safe write] in "quillon.ini" (settings folder): clip, comment, medium, chip, the last
//    odd frame written, Active while a chip write is unfinished, and LayoutSum, the
//    checksum of the chip's directory and BlockMap as the write found them, and the
//    sources it was made from (FillFile, FillSize, FillTime, FillFrames; the same for
//    Alpha and Wipe), so that it is continued only with the sources it began with;
//  - the progress file "quillon.sav" (data folder): one line "medium chip frame";
//  - "quillon.chip" (data folder): the chip's directory, BlockMap and thumbnails as the
//    write found them, so that a write cut off while the system area was being rewritten
//    can still find its blocks again.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "hd_clipstore/ChipLayout.h"
#include "platform/IniFile.h"

namespace zantor::hd {

inline constexpr const char* kSettingsFile = "quillon.ini";
inline constexpr const char* kProgressFileName = "quillon.sav";
inline constexpr const char* kChipSnapshotName = "quillon.chip";

// A source file as a stopped write knows it: where it is, its size and modification time
// as the write began, and the frames it holds. Another file, or the same one changed, is
// not the source of the stopped write.
struct SourceRecord {
  std::string file;  // absolute
  std::uintmax_t size = 0;
  std::int64_t modified = 0;  // the file system's time stamp, in its clock's ticks
  int frames = 0;

  bool operator==(const SourceRecord&) const = default;
  // The file as it is now; nothing when it cannot be examined.
  static std::optional<SourceRecord> Of(const std::filesystem::path& file, int frames);
};

// By source slot: fill, alpha, wipe. A slot the medium does not use holds nothing.
using SourceRecords = std::array<std::optional<SourceRecord>, 3>;

// [Safe write] through the settings file; every access opens and closes the file.
class SafeWrite {
 public:
  static constexpr const char* kSection = "Safe write";
  static constexpr const char* kNoComment = "No comment";
  static constexpr const char* kLayoutChanged = "changed";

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
  // The write stores its clip over a stored clip of the same number, which it keeps until
  // each chip lists the new one.
  bool Replace() const { return ini_.ReadInteger(kSection, "Replace", 0) != 0; }
  bool TimeCode() const { return ini_.ReadInteger(kSection, "TimeCode", 0) != 0; }
  // The sources recorded at the start of the chip write.
  SourceRecords Sources() const;

  struct Start {
    int clipIndex = 0;
    std::string comment;
    int medium = 0;
    int chip = 0;
    std::uint32_t layoutSum = 0;
    bool loop = true;
    bool timecode = false;
    SourceRecords sources;
    bool replace = false;
  };
  // At the start of a chip write. False when the file could not be written.
  bool Begin(const Start& start);
  bool SetFrame(int frame) { return ini_.WriteInteger(kSection, "Frame", frame); }
  // When a chip write completes and the medium's next chip is still to come: Chip = that
  // chip, Frame = 0, no LayoutSum (the chip is not begun); Active stays 1.
  bool PassTo(int nextChip);
  // The chip of the write was changed on purpose (deleted from, formatted): it is no
  // longer the chip the write found, and a continue writes it in full. LayoutSum then
  // says so instead of holding a checksum.
  bool ForgetLayout() { return ini_.WriteString(kSection, "LayoutSum", kLayoutChanged); }
  bool LayoutChanged() const { return ini_.ReadString(kSection, "LayoutSum", "") == kLayoutChanged; }
  // When the medium's last chip completes: Active = 0, Frame = 0.
  bool Complete();
  // A replace about to list its clip chip by chip: Tables names, by chip, the first page of
  // the new clip, so that a stop between two tables tells which chips list the new clip.
  // A continue adds its chips to those of the stopped write; a new write forgets them.
  bool BeginTables(const std::map<int, std::uint32_t>& firstPages);
  bool ForgetTables();
  std::map<int, std::uint32_t> Tables() const;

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
