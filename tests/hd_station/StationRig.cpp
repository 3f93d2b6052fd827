/*
 * Builds the bench the HD station tests run on: a simulated device, plus a replaceable operator,
 * session and station that talk to it over a loopback endpoint. The constructor starts the device,
 * blanks its chips and then calls Reopen, which makes the program side. The device's flash
 * outlives each Reopen, so a test can stop a program run and look at what the next one finds. The
 * helpers that prepare or inspect chips go straight to the simulator's pages and bypass session
 * and station.
 */
#include "hd_station/StationRig.h"

#include "platform/LittleEndian.h"

#include <gtest/gtest.h>

#include "codec/HammingCodec.h"
#include "platform/IniFile.h"

namespace zantor::testing {
namespace {

// StampTimecode and the fonts need a GUI application; offscreen is enough.
void EnsureGuiApplication() {
  static int argc = 1;
  static char name[] = "hd_station_tests";
  static char* argv[] = {name, nullptr};
  // QGuiApplication keeps references to argc and argv, so these are static too. An instance that
  // already exists is reused, since Qt allows only one.
  static QGuiApplication* app = QGuiApplication::instance() == nullptr ? new QGuiApplication(argc, argv) : nullptr;
  (void)app;
}

std::uint64_t Fnv1a(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 1469598103934665603ull;
  for (std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

// Page access straight into the simulator's storage, for preparing and inspecting chips.
class SimPages final : public hd::FlashPages {
 public:
  explicit SimPages(devsim::DeviceSimulator& sim) : sim_(sim) {}
  // The page calls carry no chip number, so they go to the chip last set here. One adapter serves
  // the whole rig, and ReadLayout switches it before loading.
  int chip = 0;
  bool ErasePages(std::uint32_t pageRow) override {
    const std::vector<std::uint8_t> erased(hd::kPageBytes, 0xFF);
    // Starts at exactly the row given, without rounding down to a group boundary.
    for (std::uint32_t p = 0; p < hd::kPagesPerEraseGroup; ++p) sim_.PokePage(chip, pageRow + p, erased);
    return true;
  }
  bool ReadFlashPage(std::span<std::uint8_t, hd::kPageBytes> buffer, std::uint32_t pageRow, bool check) override {
    // A page the simulator has no data for reads as 0xFF bytes, the same as an erased one.
    const auto page = sim_.ReadPage(chip, pageRow).value_or(std::vector<std::uint8_t>(hd::kPageBytes, 0xFF));
    std::copy(page.begin(), page.end(), buffer.begin());
    if (check) HammingCodec::DecodePage(buffer);
    return true;
  }
  bool WriteFlashPage(std::span<std::uint8_t, hd::kPageBytes> buffer, std::uint32_t pageRow, bool check) override {
    // Encodes in place, so the caller's buffer is changed too.
    if (check) HammingCodec::EncodePage(buffer);
    sim_.PokePage(chip, pageRow, buffer);
    return true;
  }

 private:
  devsim::DeviceSimulator& sim_;
};

}  // namespace

std::unique_ptr<hd::ChipLayout> StationRig::ReadLayout(int chip) {
  static_cast<SimPages&>(*simPages_).chip = chip;
  auto layout = std::make_unique<hd::ChipLayout>(*simPages_);
  // A failed load marks the test as failed but still returns the layout.
  EXPECT_TRUE(layout->LoadChip(chip));
  return layout;
}

// Loads the whole system area, changes one entry and its blocks, and writes it back, so records
// stored earlier stay. With firstBlock 12 and blocks 3, blocks 12, 13 and 14 are marked as
// belonging to the clip.
void StationRig::StoreClipRecord(int chip, int index, int kind, int frames, int firstBlock, int blocks) {
  auto layout = ReadLayout(chip);
  hd::DirectoryEntry& entry = layout->Entry(index);
  entry.FirstPage = hd::FirstPageRowOfBlock(static_cast<std::uint32_t>(firstBlock));
  entry.Width = hd::kStoredWidth;
  entry.Height = hd::kStoredHeight;
  entry.Frames = static_cast<std::uint16_t>(frames);
  entry.Kind = static_cast<std::uint8_t>(kind);
  entry.ClipNumber = static_cast<std::uint16_t>(index);
  entry.SourceFrames = static_cast<std::uint16_t>(frames);
  for (int b = firstBlock; b < firstBlock + blocks; ++b) {
    hd::BlockEntry used;
    used.SetAllocated(true);
    used.SetClipIndex(index);
    layout->BlockMap().Set(b, used);
  }
  EXPECT_TRUE(layout->WriteSystemArea());
}

StationRig::StationRig(const std::function<void(devsim::DeviceConfig&)>& tweak) {
  EnsureGuiApplication();
  endpoint_ = NextLoopbackEndpoint();
  devsim::DeviceConfig config;
  config.generation = wire::Generation::HD;
  config.bindAddress = endpoint_.deviceAddress;
  config.port = endpoint_.port;
  // Runs after the defaults are set, so it can override them. Reopen connects to endpoint_, not to
  // this config, so address and port must stay as they are.
  if (tweak) tweak(config);
  sim_ = std::make_unique<devsim::DeviceSimulator>(config);
  if (!sim_->Start()) ADD_FAILURE() << sim_->LastError();
  simPages_ = std::make_unique<SimPages>(*sim_);
  BlankChips({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  Reopen();
}

StationRig::~StationRig() { CloseProgram(); }

// The station goes first because it was built on a reference to the session. The operator stays,
// so its messages can still be read, but Station() and Session() must not be used until Reopen.
void StationRig::CloseProgram() {
  station_.reset();
  session_.reset();
}

void StationRig::Reopen() {
  // Must come before op_ is replaced, as the old session and station refer to the old operator.
  CloseProgram();
  op_ = std::make_unique<platform::ScriptedOperator>();
  session_ = std::make_unique<ITF_VK>(endpoint_.deviceAddress, endpoint_.port, *op_);
  hd::HdStationOptions options;
  // Steps first, then returns: from 0 with a step of 40 the readings are 40, 80, 120. With step 0
  // the clock stands still.
  options.clockMs = [this] { return clockMs_ += clockStepMs_; };
  options.today = [] { return std::string("15.12.2026"); };
  options.settlePause = std::chrono::milliseconds(0);
  if (writeChoice_) options.writeChoice = [this] { return writeChoice_(); };
  station_ = std::make_unique<hd::HdStation>(*session_, *op_, options);
}

void StationRig::Prepare(hd::WhatMedia medium, const std::filesystem::path& fill, const std::filesystem::path& alpha,
                         const std::filesystem::path& wipe) {
  station_->SelectMedium(medium);
  station_->LoadFillSource(fill);
  if (!alpha.empty()) station_->LoadAlphaSource(alpha);
  if (!wipe.empty()) station_->LoadWipeSource(wipe);
}

void StationRig::WriteNew(const std::string& number, const std::string& comment) {
  // Both answers are queued before the command that asks for them, number first.
  op_->QueueText(number);
  op_->QueueText(comment);
  station_->WriteCommand();
}

int StationRig::SafeWriteValue(const char* key, int fallback) const {
  return platform::IniFile("quillon.ini").ReadInteger("Safe write", key, fallback);
}

void StationRig::BlankChips(const std::vector<int>& chips) {
  std::vector<std::uint8_t> zero(HammingCodec::kPageBytes, 0);
  std::vector<std::uint8_t> coded = zero;
  HammingCodec::EncodePage(std::span<std::uint8_t, HammingCodec::kPageBytes>(coded.data(), coded.size()));
  std::vector<std::uint8_t> map = zero;
  // Entries are two bytes, little-endian: block 11 sits at bytes 22 and 23. The bits must be set
  // before EncodePage so the check bytes cover them.
  for (std::size_t b = 0; b < hd::kSystemBlocks; ++b) PutU16LE(map, 2 * b, hd::kBlockSystemBit);
  HammingCodec::EncodePage(std::span<std::uint8_t, HammingCodec::kPageBytes>(map.data(), map.size()));
  for (int chip : chips) {
    for (std::uint32_t row = 0; row < hd::kDirectoryEntries; ++row) sim_->PokePage(chip, row, coded);
    for (std::uint32_t k = 0; k < hd::kBlockMapPages; ++k) sim_->PokePage(chip, hd::kBlockMapFirstPage + k, k == 0 ? map : coded);
    // Thumbnail pages are stored as plain zeros, without encoding.
    for (std::uint32_t p = 0; p < hd::kThumbnailPages; ++p) sim_->PokePage(chip, hd::kThumbnailFirstPage + p, zero);
  }
}

FlashPicture StationRig::Flash(const std::vector<int>& chips) const {
  FlashPicture picture;
  for (int chip : chips) {
    // Creates the chip's entry even when no page is programmed, so pictures of the same chips
    // always have the same keys.
    ChipPages& pages = picture[chip];
    for (std::uint32_t row : sim_->ProgrammedRows(chip)) {
      const auto page = sim_->ReadPage(chip, row);
      if (page) pages[row] = Fnv1a(*page);
    }
  }
  return picture;
}

std::vector<std::uint8_t> StationRig::DecodedPage(int chip, std::uint32_t row) const {
  std::vector<std::uint8_t> page = sim_->ReadPage(chip, row).value_or(std::vector<std::uint8_t>(8192, 0xFF));
  // The fixed-size span below needs exactly kPageBytes bytes.
  page.resize(HammingCodec::kPageBytes, 0xFF);
  HammingCodec::DecodePage(std::span<std::uint8_t, HammingCodec::kPageBytes>(page.data(), page.size()));
  return page;
}

std::filesystem::path Source(const std::string& name, int frames, int audioRate, int width, int height) {
  MediaFile file;
  file.name = name;
  file.frames = frames;
  file.audioRate = audioRate;
  file.width = width;
  file.height = height;
  return MediaFixtures::Get().Make(file);
}

std::vector<std::uint32_t> FrameRows(const StationRig& rig, int chip, std::uint32_t firstPage, int frames) {
  std::vector<std::uint32_t> rows;
  std::uint32_t row = firstPage;
  for (int n = 0; n < frames; ++n) {
    rows.push_back(row);
    // The page 72 rows after a frame's first page holds the link to the next frame: for a frame at
    // row 1000, the link is read from row 1072.
    const auto last = rig.DecodedPage(chip, row + 72);
    row = GetU32LE(last, hd::kPageLinkOffset);
  }
  return rows;
}

}  // namespace zantor::testing
