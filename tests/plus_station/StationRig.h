#pragma once
// A Plus station on its own simulated device: a fresh settings folder whose "itf_ip.ini"
// points at a simulator on a loopback endpoint of its own, a scripted person at the
// controls (its prompts' proposals kept), and helpers to format a channel, make sources
// and take the channel's flash for comparison.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "devsim/DeviceSimulator.h"
#include "link/ITF_VK_BASE.h"
#include "platform/IniFile.h"
#include "platform/ScriptedOperator.h"
#include "plus_flash/TFlash.h"
#include "plus_pipeline/TTgaProc.h"
#include "plus_pipeline/PipelineFixtures.h"
#include "plus_station/PlusStation.h"
#include "support/Loopback.h"
#include "support/TempDir.h"

namespace zantor::plus::stationtest {

// The scripted person, with the proposed text of every input box kept. `whileAsked` runs
// while a question or prompt is open, as the window's idle events do.
class PromptRecorder final : public platform::Operator {
 public:
  platform::ScriptedOperator script;
  std::vector<std::string> proposals;
  std::function<void(platform::Ask)> whileAsked;

  void ShowMessage(std::string_view text) override { script.ShowMessage(text); }
  bool AskYesNo(platform::Ask ask, std::string_view text) override {
    Asked(ask);
    return script.AskYesNo(ask, text);
  }
  bool AskYesNoTitled(platform::Ask ask, std::string_view title, std::string_view text) override {
    Asked(ask);
    return script.AskYesNoTitled(ask, title, text);
  }
  std::optional<std::string> AskText(platform::Ask ask, std::string_view caption, std::string_view prompt,
                                     std::string_view initial) override {
    proposals.emplace_back(initial);
    Asked(ask);
    return script.AskText(ask, caption, prompt, initial);
  }
  std::optional<std::filesystem::path> ChooseOpenFile(platform::Ask ask, std::string_view filter,
                                                      const std::filesystem::path& start) override {
    return script.ChooseOpenFile(ask, filter, start);
  }
  std::optional<std::filesystem::path> ChooseSaveFile(platform::Ask ask, std::string_view filter,
                                                      const std::filesystem::path& start) override {
    return script.ChooseSaveFile(ask, filter, start);
  }
  std::optional<std::filesystem::path> ChooseFolder(platform::Ask ask, const std::filesystem::path& start) override {
    return script.ChooseFolder(ask, start);
  }
  void ReportProgress(const platform::ProgressEvent& event) override { script.ReportProgress(event); }
  void SetStatusText(int panel, std::string_view text) override { script.SetStatusText(panel, text); }
  void SetProgress(int position, int maximum) override { script.SetProgress(position, maximum); }
  void SetTitle(std::string_view title) override { script.SetTitle(title); }
  void SetWaitCursor(bool on) override { script.SetWaitCursor(on); }
  void Pump() override { script.Pump(); }
  bool CancelRequested() override { return script.CancelRequested(); }
  void RequestTermination() override { script.RequestTermination(); }

 private:
  void Asked(platform::Ask ask) {
    if (whileAsked) whileAsked(ask);
  }
};

struct ViewLog final : StationObserver {
  std::vector<StationView> seen;
  void Changed(StationView view) override { seen.push_back(view); }
  int Count(StationView view) const { return static_cast<int>(std::count(seen.begin(), seen.end(), view)); }
};

// Every programmed page of the given chips: (chip, row) -> bytes.
using FlashImage = std::map<std::pair<int, std::uint32_t>, std::vector<std::uint8_t>>;

inline FlashImage TakeFlash(const devsim::DeviceSimulator& sim, std::span<const int> chips) {
  FlashImage image;
  for (const int chip : chips)
    for (const std::uint32_t row : sim.ProgrammedRows(chip)) image[{chip, row}] = *sim.ReadPage(chip, row);
  return image;
}

// The first difference of two flash images, or empty.
inline std::string FirstDifference(const FlashImage& expected, const FlashImage& actual) {
  for (const auto& [key, bytes] : expected) {
    const auto it = actual.find(key);
    if (it == actual.end()) return "chip " + std::to_string(key.first) + " row " + std::to_string(key.second) + " missing";
    if (it->second != bytes) return "chip " + std::to_string(key.first) + " row " + std::to_string(key.second) + " differs";
  }
  for (const auto& [key, bytes] : actual)
    if (!expected.count(key))
      return "chip " + std::to_string(key.first) + " row " + std::to_string(key.second) + " extra";
  return {};
}

class StationRig {
 public:
  explicit StationRig(const std::function<void(devsim::DeviceConfig&)>& tweak = {}) {
    config.generation = wire::Generation::Plus;
    config.bindAddress = endpoint.deviceAddress;
    config.port = endpoint.port;
    if (tweak) tweak(config);
    sim = std::make_unique<devsim::DeviceSimulator>(config);
    EXPECT_TRUE(sim->Start()) << sim->LastError();
    platform::IniFile ip("itf_ip.ini");
    ip.WriteString("IP Address", "Addr", endpoint.deviceAddress);
    options.Port = endpoint.port;
    station = std::make_unique<PlusStation>(person, options);
    station->SetObserver(&views);
  }

  PlusStation& Station() { return *station; }
  TFlash& Flash() { return *station->Flash(); }
  platform::ScriptedOperator& Script() { return person.script; }
  std::vector<std::string> Messages() const { return person.script.Messages(); }
  std::vector<std::string> Questions() const { return person.script.Questions(); }

  // An empty formatted table on the channel's chips, written the quick way (in memory,
  // then saved), and read back by the station.
  void FormatChannel(int channel) {
    FAT& fat = Flash().Fat();
    fat.Clear();
    for (int b = 0; b < TableArea::kSystemBlocks; ++b) fat.BlockMap()[static_cast<std::size_t>(b)].SetSystem(true);
    fat.SetSignature(TableArea::kSignature);
    Flash().Icons().ClearAll();
    ASSERT_TRUE(Flash().WriteChannelTable(channel));
    Flash().ReleaseChip();
  }

  FlashImage Image(int channel) const { return TakeFlash(*sim, TFlash::ChannelChips(channel)); }

  testing::ScopedSettingsHome home;  // first: the settings the station reads live here
  testing::LoopbackEndpoint endpoint = testing::NextLoopbackEndpoint();
  devsim::DeviceConfig config;
  std::unique_ptr<devsim::DeviceSimulator> sim;
  PromptRecorder person;
  ViewLog views;
  StationOptions options;
  std::unique_ptr<PlusStation> station;
};

// Text drawing needs a GUI application (offscreen in these tests); a suite that draws
// text makes one for its length.
class GuiApplicationSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QCoreApplication::instance() != nullptr) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QGuiApplication>(argc_, argv_);
  }
  static void TearDownTestSuite() { app_.reset(); }

 private:
  static inline int argc_ = 1;
  static inline char name_[] = "plus_station_tests";
  static inline char* argv_[] = {name_, nullptr};
  static inline std::unique_ptr<QGuiApplication> app_;
};

}  // namespace zantor::plus::stationtest
