/*
 * Keeps on disk what a chip write needs to be continued after a stop: keys in the settings file, a
 * one-line progress file and a binary snapshot of the chip's system area. Begin records the
 * choices and sources of the write, ProgressFile::Save follows its frames, and PassTo or Complete
 * moves the record on when a chip is done. The checksum links the parts: RestoreInto accepts a
 * snapshot only when its directory and BlockMap give the sum the caller passes. Text or files that
 * fail their checks here count as absent, and the saving methods report failure through their bool
 * result.
 */
#include "hd_station/SafeWrite.h"

#include <zlib.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/LittleEndian.h"

namespace zantor::hd {
namespace {

constexpr std::size_t kDirectoryBytes = kDirectoryEntries * kDirectoryEntryBytes;
// The snapshot holds the magic at offset 0, the checksum at 4, the models from 8 and the
// thumbnails last. Save and RestoreInto both rely on this order, so a change to it makes snapshots
// already on disk unusable.
constexpr std::array<std::uint8_t, 4> kSnapshotMagic{'Z', 'H', 'D', 'S'};
constexpr std::size_t kSnapshotSumOffset = kSnapshotMagic.size();
constexpr std::size_t kSnapshotModelsOffset = kSnapshotSumOffset + 4;
constexpr std::size_t kSnapshotBytes = kSnapshotModelsOffset + kDirectoryBytes + kBlockMapBytes + kThumbnailAreaBytes;

// Directory entries then BlockMap, as the chip stores them: the bytes of ChipLayout's
// SystemAreaChecksum.
std::vector<std::uint8_t> ModelBytes(const ChipLayout& layout) {
  // The entries fill the first kDirectoryBytes and the map pages follow without a gap. The
  // checksum depends on this order, and RestoreInto slices the file in the same way.
  std::vector<std::uint8_t> bytes(kDirectoryBytes + kBlockMapBytes);
  auto out = std::span(bytes);
  for (int i = 0; i < kDirectoryEntries; ++i) {
    layout.Entry(i).ToBytes(out.subspan(static_cast<std::size_t>(i) * kDirectoryEntryBytes).first<kDirectoryEntryBytes>());
  }
  for (std::uint32_t k = 0; k < kBlockMapPages; ++k) {
    layout.BlockMap().ToPageBytes(
        k, out.subspan(kDirectoryBytes + k * kBlockMapBytesPerPage).first<kBlockMapBytesPerPage>());
  }
  return bytes;
}

// The order matches the slots of SourceRecords, because Sources and Begin use one index for both
// arrays. Each name is a key prefix: "Fill" and "Size" give "FillSize".
constexpr std::array<const char*, 3> kSourceKeys{"Fill", "Alpha", "Wipe"};
constexpr const char* kTablesKey = "Tables";

std::string Key(const char* source, const char* field) { return std::string(source) + field; }

// Accepts the text only when the number takes up all of it, so "12 " and "12x" give nothing. A
// value too large for the type gives nothing too: "4294967296" does not fit a 32-bit sum.
template <typename Number>
std::optional<Number> ParseNumber(const std::string& text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The inner call with Z_NULL yields zlib's starting value, from which the outer call runs over the
// bytes.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

}  // namespace

// ---- [Safe write] ----------------------------------------------------------------------

std::optional<SourceRecord> SourceRecord::Of(const std::filesystem::path& file, int frames) {
  if (file.empty()) return std::nullopt;
  std::error_code error;
  // Made absolute and normalized, so that one file named through different relative paths gives
  // the same text when records are compared.
  const std::filesystem::path absolute = std::filesystem::absolute(file, error).lexically_normal();
  if (error) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(absolute, error);
  if (error) return std::nullopt;
  const auto modified = std::filesystem::last_write_time(absolute, error);
  if (error) return std::nullopt;
  // The tick count is only good for comparing with another stamp of the same file system clock; it
  // is not a calendar time.
  return SourceRecord{absolute.string(), size, static_cast<std::int64_t>(modified.time_since_epoch().count()), frames};
}

// Nothing comes back for a missing key, as PassTo leaves it, and also for the word ForgetLayout
// stores; LayoutChanged tells these two apart.
std::optional<std::uint32_t> SafeWrite::LayoutSum() const {
  return ParseNumber<std::uint32_t>(ini_.ReadString(kSection, "LayoutSum", ""));
}

SourceRecords SafeWrite::Sources() const {
  SourceRecords records;
  for (std::size_t i = 0; i < kSourceKeys.size(); ++i) {
    const char* source = kSourceKeys[i];
    std::string file = ini_.ReadString(kSection, Key(source, "File"), "");
    const auto size = ParseNumber<std::uintmax_t>(ini_.ReadString(kSection, Key(source, "Size"), ""));
    const auto modified = ParseNumber<std::int64_t>(ini_.ReadString(kSection, Key(source, "Time"), ""));
    const auto frames = ParseNumber<int>(ini_.ReadString(kSection, Key(source, "Frames"), ""));
    // A record counts only with all four fields. A slot with one missing or unparsable field stays
    // empty, so it cannot equal the record of an open source.
    if (file.empty() || !size || !modified || !frames) continue;
    records[i] = SourceRecord{std::move(file), *size, *modified, *frames};
  }
  return records;
}

// Each call stands before "&& ok", so the remaining keys are still written after one has failed,
// and the result is true only if all succeeded. Frame and Tables are not touched here; they have
// their own methods.
bool SafeWrite::Begin(const Start& start) {
  bool ok = ini_.WriteInteger(kSection, "ClipNum", start.clipIndex);
  ok = ini_.WriteString(kSection, "Comment", start.comment) && ok;
  ok = ini_.WriteInteger(kSection, "Active", 1) && ok;
  ok = ini_.WriteInteger(kSection, "WhatMedia", start.medium) && ok;
  ok = ini_.WriteInteger(kSection, "Chip", start.chip) && ok;
  ok = ini_.WriteString(kSection, "LayoutSum", std::to_string(start.layoutSum)) && ok;
  ok = ini_.WriteInteger(kSection, "Loop", start.loop ? 1 : 0) && ok;
  ok = ini_.WriteInteger(kSection, "TimeCode", start.timecode ? 1 : 0) && ok;
  ok = ini_.WriteInteger(kSection, "Replace", start.replace ? 1 : 0) && ok;
  for (std::size_t i = 0; i < kSourceKeys.size(); ++i) {
    const char* source = kSourceKeys[i];
    const std::optional<SourceRecord>& record = start.sources[i];
    if (!record) {
      // Without this, the fields of an earlier write that used the slot would remain, and Sources
      // would report a source this write does not have.
      for (const char* field : {"File", "Size", "Time", "Frames"}) ok = ini_.DeleteKey(kSection, Key(source, field)) && ok;
      continue;
    }
    ok = ini_.WriteString(kSection, Key(source, "File"), record->file) && ok;
    ok = ini_.WriteString(kSection, Key(source, "Size"), std::to_string(record->size)) && ok;
    ok = ini_.WriteString(kSection, Key(source, "Time"), std::to_string(record->modified)) && ok;
    ok = ini_.WriteInteger(kSection, Key(source, "Frames"), record->frames) && ok;
  }
  return ok;
}

bool SafeWrite::PassTo(int nextChip) {
  bool ok = ini_.WriteInteger(kSection, "Chip", nextChip);
  ok = ini_.WriteInteger(kSection, "Frame", 0) && ok;
  return ini_.DeleteKey(kSection, "LayoutSum") && ok;
}

// Active is cleared first, so a stop between these steps already leaves the write marked as
// finished.
bool SafeWrite::Complete() {
  bool ok = ini_.WriteInteger(kSection, "Active", 0);
  ok = ini_.DeleteKey(kSection, kTablesKey) && ok;
  return ini_.WriteInteger(kSection, "Frame", 0) && ok;
}

bool SafeWrite::ForgetTables() { return ini_.DeleteKey(kSection, kTablesKey); }

// Starts from the stored tables and lets the new pages win for the same chip. With "0:5120" stored
// and chip 1 added at page 640, the line becomes "0:5120 1:640", in rising chip order because the
// map is sorted.
bool SafeWrite::BeginTables(const std::map<int, std::uint32_t>& firstPages) {
  std::map<int, std::uint32_t> all = Tables();
  for (const auto& [chip, page] : firstPages) all[chip] = page;
  std::string text;
  for (const auto& [chip, page] : all) {
    if (!text.empty()) text += ' ';
    text += std::to_string(chip) + ':' + std::to_string(page);
  }
  return ini_.WriteString(kSection, kTablesKey, text);
}

// Reads back the "chip:page" items split at blanks. One item without a colon or a readable number
// empties the whole result, even if earlier items were good; a missing key gives an empty map as
// well.
std::map<int, std::uint32_t> SafeWrite::Tables() const {
  std::map<int, std::uint32_t> tables;
  std::istringstream in(ini_.ReadString(kSection, kTablesKey, ""));
  std::string item;
  while (in >> item) {
    const auto colon = item.find(':');
    if (colon == std::string::npos) return {};
    int chip = 0;
    std::uint32_t page = 0;
    const char* end = item.data() + item.size();
    if (std::from_chars(item.data(), item.data() + colon, chip).ec != std::errc() ||
        std::from_chars(item.data() + colon + 1, end, page).ec != std::errc())
      return {};  // a damaged line tells nothing
    tables[chip] = page;
  }
  return tables;
}

// ---- progress file ---------------------------------------------------------------------

bool ProgressFile::Save(int medium, int chip, int frame) const {
  // An even frame reports success without touching the file, so true does not mean that the frame
  // was recorded. After frames 7 and 8 the file still says 7.
  if (frame % 2 == 0) return true;
  std::FILE* file = std::fopen(path_.c_str(), "w");
  if (file == nullptr) return false;
  bool ok = std::fprintf(file, "%d %d %d\n", medium, chip, frame) > 0;
  ok = std::fflush(file) == 0 && ok;
  // The file is closed even when printing or flushing failed, and a failed close counts as a
  // failed save.
  return std::fclose(file) == 0 && ok;
}

// The saved frame and those before it are covered: with "0 2 7" on file, medium 0 and chip 2 cover
// frame 7 but not frame 8.
bool ProgressFile::Covers(int medium, int chip, int frame) const {
  std::FILE* file = std::fopen(path_.c_str(), "r");
  if (file == nullptr) return false;
  char line[81] = {};
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  int savedMedium = 0, savedChip = 0, savedFrame = 0;
  // A line cut short covers nothing: what it does not say was not written.
  if (!read || std::sscanf(line, "%d %d %d", &savedMedium, &savedChip, &savedFrame) != 3) return false;
  return savedMedium == medium && savedChip == chip && frame <= savedFrame;
}

void ProgressFile::Delete() const {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

// ---- chip snapshot ---------------------------------------------------------------------

bool ChipSnapshot::Save(const ChipLayout& layout) const {
  const std::vector<std::uint8_t> models = ModelBytes(layout);
  std::array<std::uint8_t, kSnapshotModelsOffset> head{};
  std::copy(kSnapshotMagic.begin(), kSnapshotMagic.end(), head.begin());
  PutU32LE(head, kSnapshotSumOffset, Crc32(models));
  // Written beside the real file and renamed over it only when complete, so a failed save leaves
  // the previous snapshot in place.
  std::filesystem::path temporary = path_;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    out.write(reinterpret_cast<const char*>(models.data()), static_cast<std::streamsize>(models.size()));
    for (int i = 0; i < kDirectoryEntries; ++i) {
      const auto slot = layout.Thumbnail(i);
      out.write(reinterpret_cast<const char*>(slot.data()), static_cast<std::streamsize>(slot.size()));
    }
    out.flush();
    // One test is enough for opening, writing and flushing, since a stream that failed once stays
    // failed. The block ends before the rename so that the file is closed by then.
    if (!out) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, path_, error);
  return !error;
}

// All checks come before the first change to the layout, which is what keeps it untouched when the
// result is false.
bool ChipSnapshot::RestoreInto(ChipLayout& layout, std::uint32_t sum) const {
  std::ifstream in(path_, std::ios::binary);
  std::vector<std::uint8_t> bytes(kSnapshotBytes);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A shorter or missing file fails the read, and a longer one still has a byte to peek at; only
  // the exact size passes.
  if (!in || in.peek() != std::ifstream::traits_type::eof()) return false;
  const auto all = std::span<const std::uint8_t>(bytes);
  if (!std::equal(kSnapshotMagic.begin(), kSnapshotMagic.end(), all.begin())) return false;
  const auto models = all.subspan(kSnapshotModelsOffset, kDirectoryBytes + kBlockMapBytes);
  // The sum in the header shows whether the file belongs to the wanted chip state, the recomputed
  // one whether its bytes still match it.
  if (GetU32LE(all, kSnapshotSumOffset) != sum || Crc32(models) != sum) return false;
  for (int i = 0; i < kDirectoryEntries; ++i) {
    layout.Entry(i) = DirectoryEntry::FromBytes(
        models.subspan(static_cast<std::size_t>(i) * kDirectoryEntryBytes).first<kDirectoryEntryBytes>());
  }
  for (std::uint32_t k = 0; k < kBlockMapPages; ++k) {
    layout.BlockMap().FromPageBytes(
        k, models.subspan(kDirectoryBytes + k * kBlockMapBytesPerPage).first<kBlockMapBytesPerPage>());
  }
  const auto thumbnails = all.subspan(kSnapshotModelsOffset + models.size());
  for (int i = 0; i < kDirectoryEntries; ++i) {
    // Save writes the slots one after another in index order, so ThumbnailSlotOffset has to count
    // from the start of the thumbnail area in that same order.
    const auto from = thumbnails.subspan(ThumbnailSlotOffset(i), kThumbnailSlotBytes);
    std::copy(from.begin(), from.end(), layout.Thumbnail(i).begin());
  }
  return true;
}

void ChipSnapshot::Delete() const {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace zantor::hd
