#pragma once
// "Zantor_Plus.ini", the newer tool's settings file, with the defaults a first start
// uses. Sections and keys match without case and every call opens and closes the file
// (platform::IniFile), so the continue state survives the program and a crash.
//
//   [File]      WorkDir, FillFile, AlphaFile, WipeFile
//   [Form]      Left, Top, Width, Height (20, 20, 1024, 768), TabIndex (0)
//   [Data]      Channel (0)
//   [Continue]  Channel, Clip, Frame, Source (-1 each): the write that may be continued;
//               FirstPage: where its clip begins (missing in settings of an older version)
//               Replaces: where the stored clip it replaces begins (-1: none)
//   [Continue0] .. [Continue3]  the same keys: a write kept on that channel while another
//               channel is written (TakeContinue)
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/IniFile.h"

namespace zantor::plus {

// The three AVI sources of the "AVI" page.
enum class SourceSlot { Fill = 0, Alpha = 1, Wipe = 2 };
inline constexpr int kSourceSlots = 3;

struct FormBounds {
  int Left = 20;
  int Top = 20;
  int Width = 1024;
  int Height = 768;
  bool operator==(const FormBounds&) const = default;
};

// What a write reads its frames from; a continue reads from the same.
enum class WriteSource { Unknown = -1, Avi = 0, Tga = 1, Raw = 2 };

// Which write may be continued: channel 0 .. 3 and 0-based media number of the write,
// Frame the last block boundary its progress reached (-1: nothing to continue), and the
// kind of source it was written from (Unknown in settings of an older version).
struct ContinueState {
  int Channel = -1;
  int Clip = -1;
  int Frame = -1;
  WriteSource Source = WriteSource::Unknown;
  bool operator==(const ContinueState&) const = default;
};

class PlusSettings {
 public:
  static constexpr std::string_view kFileName = "Zantor_Plus.ini";

  explicit PlusSettings(std::string_view fileName = kFileName) : ini_(fileName) {}

  std::filesystem::path WorkDir() const;
  void SetWorkDir(const std::filesystem::path& dir);
  // The TGA folder choice stores the same key, spelled "Workdir".
  void SetTgaFolder(const std::filesystem::path& dir);
  std::filesystem::path SourcePath(SourceSlot slot) const;
  void SetSourcePath(SourceSlot slot, const std::filesystem::path& path);

  FormBounds Bounds() const;
  void SetBounds(const FormBounds& bounds);
  int TabIndex() const;
  void SetTabIndex(int index);
  int Channel() const;
  void SetChannel(int channel);

  // Makes [Continue] the state of `channel` and returns it: a write kept there for another
  // channel is parked in that channel's own section, and the one parked for `channel`, if
  // any, comes back. Every channel thus keeps its interrupted write.
  ContinueState TakeContinue(int channel);
  ContinueState Continue() const;
  void SetContinue(const ContinueState& state);
  void SetContinueFrame(int frame);
  // The first page row of the clip the recorded write gives (its directory entry's
  // FirstPage): a continue that would land elsewhere must start anew. Nothing when not
  // recorded yet or in older settings.
  std::optional<std::uint32_t> ContinueFirstPage() const;
  void SetContinueFirstPage(std::optional<std::uint32_t> row);
  // The first page row of the stored clip the recorded write replaces: that clip stays
  // listed, its blocks taken by nobody, until the table that lists the new one is saved.
  std::optional<std::uint32_t> ContinueReplaces() const;
  void SetContinueReplaces(std::optional<std::uint32_t> row);
  // What the write read: each source file's path, size and modification time; empty when
  // not known (settings of an older version).
  std::string ContinueSources() const;
  void SetContinueSources(const std::string& sources);

  const std::filesystem::path& Path() const { return ini_.Path(); }
  // Why the settings file cannot be written (its path and the cause); nothing when it can.
  std::optional<std::string> WriteProblem() const {
    if (auto problem = ini_.WriteProblem()) return ini_.Path().string() + ": " + *problem;
    return std::nullopt;
  }

 private:
  // A page row of the [Continue] section; -1 on file for none.
  std::optional<std::uint32_t> ReadRow(std::string_view key) const;
  void WriteRow(std::string_view key, std::optional<std::uint32_t> row);
  void CopyContinue(std::string_view from, std::string_view to);

  platform::IniFile ini_;
};

}  // namespace zantor::plus
