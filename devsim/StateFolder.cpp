/*
 * Saves a device's flash and registers as a manifest plus one page file for each chip that holds
 * pages, and loads them back after checking sizes, geometry and checksums. Each save takes the
 * next save number, which appears in the manifest and in the chip file names, so new chip files
 * are written beside the old ones. Renaming the new manifest into place switches to the new set,
 * and only then are older chip files removed. Load fills a separate store and touches the caller's
 * flash and registers only once everything has passed.
 */
#include "devsim/StateFolder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "devsim/Crc32.h"
#include "platform/LittleEndian.h"

namespace zantor::devsim {
namespace {

// Shared by the manifest and the chip file headers; Load refuses a file carrying any other number.
constexpr std::uint32_t kVersion = 1;

// Manifest layout.
constexpr std::array<std::uint8_t, 8> kManifestMagic{'Z', 'D', 'E', 'V', 'S', 'I', 'M', 0};
// Byte offsets of four-byte little-endian fields, starting right after the eight magic bytes.
constexpr std::size_t kManifestVersion = 8;
constexpr std::size_t kManifestGeneration = 12;
constexpr std::size_t kManifestChips = 16;
constexpr std::size_t kManifestPageSize = 20;
constexpr std::size_t kManifestPagesPerBlock = 24;
constexpr std::size_t kManifestBlocks = 28;
constexpr std::size_t kManifestRegisterSize = 32;
constexpr std::size_t kManifestSaveNumber = 36;
constexpr std::size_t kManifestRegisters = 40;
// The register bytes sit between the fixed fields and the page counts: with 1440 of them the
// counts start at 40 + 1440 = 1480.
constexpr std::size_t kManifestPageCounts = kManifestRegisters + kRegisterSize;
// One four-byte count per chip and a closing checksum: two chips need 1480 + 8 + 4 = 1492 bytes.
constexpr std::size_t ManifestSize(int chips) { return kManifestPageCounts + 4 * static_cast<std::size_t>(chips) + 4; }

// Chip file layout.
constexpr std::array<std::uint8_t, 8> kChipMagic{'Z', 'D', 'S', 'P', 'A', 'G', 'E', 'S'};
constexpr std::size_t kChipVersion = 8;
constexpr std::size_t kChipNumber = 12;
constexpr std::size_t kChipPageCount = 16;
constexpr std::size_t kChipPageSize = 20;
// Covers the 24 bytes before it, so a new header field has to go in front of it to be protected.
constexpr std::size_t kChipHeaderCrc = 24;
constexpr std::size_t kChipHeaderSize = 28;
constexpr std::size_t kRecordRow = 0;
constexpr std::size_t kRecordCrc = 4;
constexpr std::size_t kRecordHeaderSize = 8;
constexpr std::size_t kRecordSize = kRecordHeaderSize + kPageSize;

// These codes are stored in manifests, so changing them would make existing state folders load as
// the wrong generation or not at all.
std::uint32_t GenerationCode(wire::Generation generation) { return generation == wire::Generation::HD ? 0 : 1; }
const char* GenerationName(std::uint32_t code) { return code == 0 ? "HD" : code == 1 ? "Plus" : "unknown"; }

// The row takes part in the checksum, so a page filed under an altered row number fails the check
// just as an altered page does.
std::uint32_t RecordCrc(std::span<const std::uint8_t> rowBytes, const Page& page) {
  return Crc32(page, Crc32(rowBytes));
}

bool IsChipFileName(const std::string& name) {
  // A temporary file ends in .pages.tmp and therefore does not match, so one left by an
  // interrupted save is not mistaken for saved pages.
  return name.rfind("chip-", 0) == 0 && name.size() > 6 && name.substr(name.size() - 6) == ".pages";
}

bool ReadWhole(const std::filesystem::path& path, std::vector<std::uint8_t>& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path.string();
    return false;
  }
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::size_t>(in.tellg());
  in.seekg(0);
  out.resize(size);
  if (!in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size))) {
    error = "cannot read " + path.string();
    return false;
  }
  return true;
}

// Writes through a temporary file that is renamed into place only when all went well.
class AtomicFile {
 public:
  // The temporary file sits in the target's own folder, so the later rename stays within one
  // directory. A failed open is not reported here; it shows when Write returns false.
  explicit AtomicFile(std::filesystem::path path) : path_(std::move(path)), temp_(path_) {
    temp_ += ".tmp";
    out_.open(temp_, std::ios::binary | std::ios::trunc);
  }
  ~AtomicFile() {
    if (!committed_) {
      // The file is closed before removal because some platforms refuse to delete an open one. The
      // error_code overload keeps the destructor from throwing.
      out_.close();
      std::error_code ignored;
      std::filesystem::remove(temp_, ignored);
    }
  }
  bool Write(std::span<const std::uint8_t> bytes) {
    out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream keeps its failed state, so after one failed write the later ones and Commit fail
    // as well.
    return static_cast<bool>(out_);
  }
  bool Commit(std::string& error) {
    // Closing writes out what is still buffered, so a full disk may show only here; the state has
    // to be tested after it and before the rename.
    out_.close();
    std::error_code ec;
    if (!out_.fail()) std::filesystem::rename(temp_, path_, ec);
    committed_ = !out_.fail() && !ec;
    if (!committed_) error = "cannot write " + path_.string();
    return committed_;
  }

 private:
  std::filesystem::path path_, temp_;
  std::ofstream out_;
  bool committed_ = false;
};

// The save number of a readable manifest, 0 without one.
std::uint32_t CurrentSaveNumber(const std::filesystem::path& manifestPath) {
  // Reads only the fixed fields and checks only the magic, not the checksum. Without a usable
  // manifest the result is 0, which makes the next save number 1.
  std::ifstream in(manifestPath, std::ios::binary);
  std::array<std::uint8_t, kManifestRegisters> head{};
  if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return 0;
  if (!std::equal(kManifestMagic.begin(), kManifestMagic.end(), head.begin())) return 0;
  return GetU32LE(head, kManifestSaveNumber);
}

}  // namespace

std::filesystem::path StateFolder::ChipPath(int chip, std::uint32_t saveNumber) const {
  char name[40];
  // Load and Save both build names here, so they agree: chip 3 of save 26 is
  // chip-03-0000001A.pages.
  std::snprintf(name, sizeof name, "chip-%02d-%08X.pages", chip, saveNumber);
  return folder_ / name;
}

bool StateFolder::Load(wire::Generation generation, FlashStore& flash, RegisterMemory& registers,
                       std::string& error) const {
  const int chips = flash.Chips();
  std::error_code ec;
  // Without a manifest, an empty folder succeeds and leaves flash and registers as the caller
  // passed them. Chip files without one are an error: taken as a new device, the folder would lose
  // them to the cleanup of its next Save.
  if (!std::filesystem::exists(ManifestPath(), ec)) {
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
      if (IsChipFileName(entry.path().filename().string())) {
        error = "state folder " + folder_.string() + " holds chip pages but no device.zds";
        return false;
      }
    }
    return true;  // a new device
  }

  std::vector<std::uint8_t> manifest;
  if (!ReadWhole(ManifestPath(), manifest, error)) return false;
  const std::string where = "state file " + ManifestPath().string() + ": ";
  // This minimum length keeps the fixed-offset reads below inside the buffer; the exact length is
  // checked once the chip count has been compared.
  if (manifest.size() < kManifestPageCounts + 4 ||
      !std::equal(kManifestMagic.begin(), kManifestMagic.end(), manifest.begin())) {
    error = where + "not a device state file";
    return false;
  }
  // The remaining offsets hold for this version only, so it is checked before any other field is
  // used.
  if (GetU32LE(manifest, kManifestVersion) != kVersion) {
    error = where + "unknown version " + std::to_string(GetU32LE(manifest, kManifestVersion));
    return false;
  }
  const std::uint32_t storedGeneration = GetU32LE(manifest, kManifestGeneration);
  if (storedGeneration != GenerationCode(generation)) {
    error = where + "holds a " + GenerationName(storedGeneration) + " device, not " +
            GenerationName(GenerationCode(generation));
    return false;
  }
  if (GetU32LE(manifest, kManifestChips) != static_cast<std::uint32_t>(chips) ||
      manifest.size() != ManifestSize(chips) || GetU32LE(manifest, kManifestPageSize) != kPageSize ||
      GetU32LE(manifest, kManifestPagesPerBlock) != kPagesPerBlock ||
      GetU32LE(manifest, kManifestBlocks) != kBlocksPerChip ||
      GetU32LE(manifest, kManifestRegisterSize) != kRegisterSize) {
    error = where + "geometry or size does not match";
    return false;
  }
  const std::size_t crcAt = manifest.size() - 4;
  // The checksum covers everything before its own four bytes, registers and page counts included.
  if (Crc32(std::span(manifest).first(crcAt)) != GetU32LE(manifest, crcAt)) {
    error = where + "checksum mismatch (file damaged)";
    return false;
  }
  const std::uint32_t saveNumber = GetU32LE(manifest, kManifestSaveNumber);

  // Pages collect here, so a failure at a later chip leaves the caller's flash as it was.
  FlashStore loaded(chips);
  Page page{};
  std::array<std::uint8_t, kChipHeaderSize> header{};
  std::array<std::uint8_t, kRecordHeaderSize> record{};
  for (int chip = 0; chip < chips; ++chip) {
    const std::uint32_t count = GetU32LE(manifest, kManifestPageCounts + 4 * static_cast<std::size_t>(chip));
    // Save writes no file for a chip without pages, so none is looked for.
    if (count == 0) continue;
    const std::filesystem::path path = ChipPath(chip, saveNumber);
    const std::string chipWhere = "state file " + path.string() + ": ";
    if (count > kRowsPerChip) {
      error = where + "impossible page count";
      return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      error = chipWhere + "missing";
      return false;
    }
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(in.tellg());
    in.seekg(0);
    // The order matters: the length is compared first, and the header fields are looked at only
    // after the header has been read. Chip number and page count must agree with the manifest,
    // which catches a file renamed from another chip. The 64-bit product cannot overflow for a
    // count within kRowsPerChip.
    if (size != kChipHeaderSize + static_cast<std::uint64_t>(count) * kRecordSize ||
        !in.read(reinterpret_cast<char*>(header.data()), header.size()) ||
        !std::equal(kChipMagic.begin(), kChipMagic.end(), header.begin()) ||
        Crc32(std::span(header).first(kChipHeaderCrc)) != GetU32LE(header, kChipHeaderCrc) ||
        GetU32LE(header, kChipVersion) != kVersion ||
        GetU32LE(header, kChipNumber) != static_cast<std::uint32_t>(chip) ||
        GetU32LE(header, kChipPageCount) != count || GetU32LE(header, kChipPageSize) != kPageSize) {
      error = chipWhere + "truncated or not matching device.zds";
      return false;
    }
    std::unordered_set<std::uint32_t> seen;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!in.read(reinterpret_cast<char*>(record.data()), record.size()) ||
          !in.read(reinterpret_cast<char*>(page.data()), page.size())) {
        error = chipWhere + "truncated";
        return false;
      }
      const std::uint32_t row = GetU32LE(record, kRecordRow);
      if (RecordCrc(std::span(record).first(4), page) != GetU32LE(record, kRecordCrc)) {
        error = chipWhere + "checksum mismatch in page " + std::to_string(i) + " (file damaged)";
        return false;
      }
      // The file holds exactly count records, so a repeated row would mean fewer distinct pages
      // than the manifest promises.
      if (row >= kRowsPerChip || !seen.insert(row).second) {
        error = chipWhere + "bad or repeated row " + std::to_string(row);
        return false;
      }
      loaded.Poke(chip, row, page);
    }
  }
  flash = std::move(loaded);
  // Poke restores the bytes without recording cue strobes.
  registers.Poke(0, std::span(manifest).subspan(kManifestRegisters, kRegisterSize));
  return true;
}

bool StateFolder::Save(wire::Generation generation, const FlashStore& flash, const RegisterMemory& registers,
                       std::string& error) const {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) {
    error = "cannot create state folder " + folder_.string() + ": " + ec.message();
    return false;
  }
  // With save 7 on disk the new files carry number 8, so the files the current manifest names are
  // not overwritten while this save is under way.
  const std::uint32_t saveNumber = CurrentSaveNumber(ManifestPath()) + 1;
  const int chips = flash.Chips();
  std::vector<std::uint8_t> manifest(ManifestSize(chips), 0);
  std::copy(kManifestMagic.begin(), kManifestMagic.end(), manifest.begin());
  PutU32LE(manifest, kManifestVersion, kVersion);
  PutU32LE(manifest, kManifestGeneration, GenerationCode(generation));
  PutU32LE(manifest, kManifestChips, static_cast<std::uint32_t>(chips));
  PutU32LE(manifest, kManifestPageSize, kPageSize);
  PutU32LE(manifest, kManifestPagesPerBlock, kPagesPerBlock);
  PutU32LE(manifest, kManifestBlocks, kBlocksPerChip);
  PutU32LE(manifest, kManifestRegisterSize, kRegisterSize);
  PutU32LE(manifest, kManifestSaveNumber, saveNumber);
  std::copy(registers.Bytes().begin(), registers.Bytes().end(), manifest.begin() + kManifestRegisters);

  std::array<std::uint8_t, kChipHeaderSize> header{};
  std::array<std::uint8_t, kRecordHeaderSize> record{};
  std::vector<std::filesystem::path> written;
  for (int chip = 0; chip < chips; ++chip) {
    const auto count = static_cast<std::uint32_t>(flash.PageCount(chip));
    // The count is recorded even when it is 0, because Load relies on it to skip the chip.
    PutU32LE(manifest, kManifestPageCounts + 4 * static_cast<std::size_t>(chip), count);
    if (count == 0) continue;
    AtomicFile file(ChipPath(chip, saveNumber));
    std::copy(kChipMagic.begin(), kChipMagic.end(), header.begin());
    PutU32LE(header, kChipVersion, kVersion);
    PutU32LE(header, kChipNumber, static_cast<std::uint32_t>(chip));
    PutU32LE(header, kChipPageCount, count);
    PutU32LE(header, kChipPageSize, kPageSize);
    // Computed after the other fields are set, since it covers them. The header buffer is reused
    // from chip to chip, but the old checksum lies outside the covered bytes.
    PutU32LE(header, kChipHeaderCrc, Crc32(std::span(header).first(kChipHeaderCrc)));
    bool ok = file.Write(header);
    // The callback has no way to end the walk, so after a failed write ok turns the remaining
    // calls into no-ops. The row goes into the record first because the checksum reads it from
    // there.
    flash.ForEachPage(chip, [&](std::uint32_t row, const Page& page) {
      PutU32LE(record, kRecordRow, row);
      PutU32LE(record, kRecordCrc, RecordCrc(std::span(record).first(4), page));
      ok = ok && file.Write(record) && file.Write(page);
    });
    if (!ok || !file.Commit(error)) {
      error = "cannot write " + ChipPath(chip, saveNumber).string();
      return false;
    }
    written.push_back(ChipPath(chip, saveNumber));
  }
  const std::size_t crcAt = manifest.size() - 4;
  // Has to wait until the loop has filled in all page counts.
  PutU32LE(manifest, crcAt, Crc32(std::span(manifest).first(crcAt)));
  {
    // This commit is the moment the save takes effect. If it fails, the previous manifest still
    // names its own chip files, and the new ones are removed again.
    AtomicFile file(ManifestPath());
    if (!file.Write(manifest) || !file.Commit(error)) {
      error = "cannot write " + ManifestPath().string();
      for (const auto& path : written) std::filesystem::remove(path, ec);
      return false;
    }
  }
  // The new manifest is in place: chip files of earlier saves are no longer named by it.
  std::vector<std::filesystem::path> stale;
  // Names are gathered first and removed afterwards, so the folder does not change while it is
  // being walked. Entries come back as folder_ / name, the form ChipPath builds, which lets them
  // be compared with written.
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    const std::string name = entry.path().filename().string();
    if (IsChipFileName(name) && std::find(written.begin(), written.end(), entry.path()) == written.end())
      stale.push_back(entry.path());
  }
  // A failed removal does not fail the save: the leftover file is not named by the manifest, and
  // the next save tries to remove it again.
  for (const auto& path : stale) std::filesystem::remove(path, ec);
  return true;
}

}  // namespace zantor::devsim
