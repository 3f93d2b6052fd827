/*
 * Lists a folder once, sorts the names it keeps and hands them to the processor. The frames are
 * counted before any is added, because SetFileList sets the room beyond which AddFile drops names.
 */
#include "plus_pipeline/TgaFolder.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "plus_pipeline/TTgaProc.h"

namespace zantor::plus {
namespace {

// The platform's "archive attribute only": a plain file, writable by its owner.
bool IsPlainWritableFile(const std::filesystem::directory_entry& entry) {
  std::error_code error;
  // Looks at the entry itself, so a symbolic link is refused even when it points to a regular
  // file.
  const auto status = entry.symlink_status(error);
  if (error || status.type() != std::filesystem::file_type::regular) return false;
  return (status.permissions() & std::filesystem::perms::owner_write) != std::filesystem::perms::none;
}

}  // namespace

int ScanTgaFolder(const std::filesystem::path& folder, TTgaProc& proc) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (IsPlainWritableFile(*it)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());

  const auto frames = static_cast<int>(
      std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.find("tga") != std::string::npos; }));
  proc.SetWavPath({});
  proc.SetFileList(frames, folder);
  // A name holding both tga and wav serves as a frame and as the WAV path.
  for (const std::string& name : names) {
    if (name.find("tga") != std::string::npos) proc.AddFile(name);
    if (name.find("wav") != std::string::npos) proc.SetWavPath(folder / name);
  }
  return frames;
}

}  // namespace zantor::plus
