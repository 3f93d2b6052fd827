#pragma once
// The commands of `zantor plus`, over the Plus station (PlusStation and its write
// workflow) and, for `export`, the clip reader of the flash manager.
#include <memory>
#include <optional>

#include "cli/Context.h"

namespace zantor::plus {
class PlusStation;
}

namespace zantor::cli {

class SentPages;

class PlusTool {
 public:
  explicit PlusTool(Context& ctx);
  ~PlusTool();

  // Checks that the device answers, then starts the station on `channel` (nothing: the
  // channel the settings remember).
  std::optional<ExitCode> Open(const std::string& command, std::optional<int> channel);

  ExitCode Status();
  ExitCode List(std::optional<int> channel);
  ExitCode Write(const WriteRequest& request);
  ExitCode Delete(int channel, int number);
  ExitCode Format(int channel, bool full);
  ExitCode Cue(int channel, int number);
  ExitCode Export(const ExportRequest& request);
  // Converts the sources into a raw file; touches no device.
  ExitCode MakeRaw(const WriteRequest& request, const std::filesystem::path& out);

  // For `load`: media `number` is listed in the channel's table.
  bool ClipStored(int channel, int number);
  // What tells this stored clip from another written there later: its table entry and its
  // thumbnail, as bytes; empty when not stored.
  std::string ClipIdentity(int channel, int number);
  // The channel's table could not be read or is not formatted.
  bool NeedsFullFormat(int channel);
  // The continue state names media `number` of the channel.
  bool PendingWrite(int channel, int number);
  // Selects the channel (reads its table); false when it could not be read.
  bool SelectChannel(int channel);

 private:
  // Why the station failed: silent device or a failure with `text`.
  ExitCode DeviceFailure(const std::string& command, const std::string& text);
  std::optional<ExitCode> ChannelReady(const std::string& command, int channel);
  // Opens the request's sources in the station, as the person would: the AVI files, or
  // the TGA folder on the "TGA sequence" page.
  void OpenSources(const WriteRequest& request);
  ExitCode Verify(const SentPages& sent, nlohmann::json& result, std::string& human);

  Context& ctx_;
  std::unique_ptr<plus::PlusStation> station_;
};

}  // namespace zantor::cli
