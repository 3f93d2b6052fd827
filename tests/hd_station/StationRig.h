#pragma once
// The HD station against the in-process simulator, driven the way the window drives it:
// a settings and data home of its own, a simulated device on its own loopback endpoint,
// and per program run a scripted operator, a session and a station. Reopen() is what a new
// run of the program on the same device looks like.
#include <QGuiApplication>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devsim/DeviceSimulator.h"
#include "hd_station/HdStation.h"
#include "link/ITF_VK.h"
#include "media/MediaFixtures.h"
#include "platform/ScriptedOperator.h"
#include "support/Loopback.h"
#include "support/TempDir.h"

namespace zantor::testing {

// One chip's programmed pages: page row -> hash of the page's bytes.
using ChipPages = std::map<std::uint32_t, std::uint64_t>;
using FlashPicture = std::map<int, ChipPages>;

class StationRig {
 public:
  explicit StationRig(const std::function<void(devsim::DeviceConfig&)>& tweak = {});
  ~StationRig();

  // A new program run: operator, session and station made anew (the device keeps running).
  void Reopen();
  void CloseProgram();
  // What the continue dialog answers from the next Reopen() on; none: the Yes/No question.
  void SetWriteChoice(std::function<hd::WriteChoice()> choice) { writeChoice_ = std::move(choice); }

  devsim::DeviceSimulator& Sim() { return *sim_; }
  platform::ScriptedOperator& Op() { return *op_; }
  hd::HdStation& Station() { return *station_; }
  ITF_VK& Session() { return *session_; }
  const ScopedSettingsHome& Home() const { return home_; }
  const LoopbackEndpoint& Endpoint() const { return endpoint_; }
  // The milliseconds the station's clock shows; each reading moves it on by ClockStepMs().
  std::int64_t& ClockMs() { return clockMs_; }
  std::int64_t& ClockStepMs() { return clockStepMs_; }

  // Gives the chips an empty system area (directory, BlockMap with blocks 0 .. 11 marked
  // System, thumbnails), as a quick format would: a new device has erased chips.
  void BlankChips(const std::vector<int>& chips);
  // Stores a clip record on the chip directly in the device's system area (no frames):
  // directory entry `index` of `kind` and `frames`, blocks first .. first + blocks - 1.
  void StoreClipRecord(int chip, int index, int kind, int frames, int firstBlock, int blocks);
  // The chip's system area as the device holds it.
  std::unique_ptr<hd::ChipLayout> ReadLayout(int chip);

  // Selects the medium and opens the sources (alpha and wipe only where given).
  void Prepare(hd::WhatMedia medium, const std::filesystem::path& fill, const std::filesystem::path& alpha = {},
               const std::filesystem::path& wipe = {});
  // Write command of a fresh write with the number and comment given.
  void WriteNew(const std::string& number, const std::string& comment = "take");
  // The [Safe write] value of the settings file.
  int SafeWriteValue(const char* key, int fallback = -99) const;

  FlashPicture Flash(const std::vector<int>& chips) const;
  // The page as the device holds it, decoded (7280 data bytes, then zeros).
  std::vector<std::uint8_t> DecodedPage(int chip, std::uint32_t row) const;

 private:
  ScopedSettingsHome home_;
  LoopbackEndpoint endpoint_;
  std::unique_ptr<devsim::DeviceSimulator> sim_;
  std::unique_ptr<hd::FlashPages> simPages_;
  std::unique_ptr<platform::ScriptedOperator> op_;
  std::unique_ptr<ITF_VK> session_;
  std::unique_ptr<hd::HdStation> station_;
  std::int64_t clockMs_ = 0;
  std::int64_t clockStepMs_ = 0;
  std::function<hd::WriteChoice()> writeChoice_;
};

// Source files made with the ffmpeg tool (frame-number pictures, 48 kHz stereo pattern).
std::filesystem::path Source(const std::string& name, int frames, int audioRate = 48000, int width = 320,
                             int height = 240);

// Page row of frame n's first page on a chip, following the chain from the clip's first page.
std::vector<std::uint32_t> FrameRows(const StationRig& rig, int chip, std::uint32_t firstPage, int frames);

}  // namespace zantor::testing
