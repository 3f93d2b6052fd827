#pragma once
// The commands of `zantor hd`, over the HD station (HdStation with its writer, maintenance
// and read-back) and the clip viewer's decoding. One object per program run: it opens the
// session to the device (taking the control claim as the window does) and gives it back
// when destroyed.
#include <memory>
#include <optional>

#include "cli/Context.h"

namespace zantor {
class ITF_VK;
namespace hd {
class HdStation;
}
}  // namespace zantor

namespace zantor::cli {

class SentPages;

class HdTool {
 public:
  explicit HdTool(Context& ctx);
  ~HdTool();

  // Opens the session; nothing when it failed (the exit code is then said).
  // (`medium` is not needed to open; it is there so both tools open alike.)
  std::optional<ExitCode> Open(const std::string& command, std::optional<int> medium = std::nullopt);

  ExitCode Status();
  ExitCode List(std::optional<int> medium);
  ExitCode Write(const WriteRequest& request);
  ExitCode Delete(int medium, int number);
  ExitCode Format(int medium, bool full);
  ExitCode Cue(int medium, int number);
  ExitCode Export(const ExportRequest& request);

  // For `load`: clip `number` is stored on every chip of the medium.
  bool ClipStored(int medium, int number);
  // What tells this stored clip from another written there later: its directory entry on
  // every chip of the medium, as bytes; empty when a chip cannot be read.
  std::string ClipIdentity(int medium, int number);
  // A chip of the medium holds no formatted system area with free blocks.
  bool NeedsFullFormat(int medium);
  // The interrupted write that [Safe write] keeps is clip `number` of the medium.
  bool PendingWrite(int medium, int number);

 private:
  bool SelectMedium(int medium);
  // Why the station failed, from the session's state: silent device or a failure.
  ExitCode DeviceFailure(const std::string& command, const std::string& text);
  void FollowProgress(const std::string& verb);
  ExitCode Verify(const SentPages& sent, nlohmann::json& result, std::string& human);
  std::optional<ExitCode> ReadBack(int chip, int index, std::filesystem::path& file);

  Context& ctx_;
  std::unique_ptr<ITF_VK> session_;
  std::unique_ptr<hd::HdStation> station_;
};

}  // namespace zantor::cli
